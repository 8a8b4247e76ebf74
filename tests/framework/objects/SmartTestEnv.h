/*
 * Gives a test what a smart object takes from its surroundings. SmartTestEnv opens its store on an
 * owner item, and Give passes the engine access, the store and, where there is one, the database
 * to an object; MakeLibrary does this between setting the parent id and calling Initialize.
 * AddItem puts the same item into the store and the database, so an id returned by a query can be
 * looked up again through Object. Children runs one complete enumeration, and IdsOf reduces its
 * result to ids that can be compared.
 */
#pragma once
// A storage stand-in for the smart view and virtual container suites: a
// fixed-set store holding shared items, the engine access and a database,
// handed to the objects under test as a parent would hand its map.

#include "FakeDatabase.h"
#include "KxEnumeratorItf.h"
#include "KxObjectStorageStatic.h"
#include "KxPropIdList.h"
#include "KxRuleList.h"
#include "KxSmartContainer.h"
#include "KxSmartViewLibrary.h"
#include "KxString.h"
#include "KxTestObjects.h"
#include "KxVariant.h"
#include "TestTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KxTest {

inline const Kx::Guid kStorageId = TestId(0x51, 0x5707);
inline const Kx::Guid kFolderId = TestId(0xF0, 0xF01D);

// Helpers that return a value check with EXPECT, because the ASSERT macros need a void function.
// After a failed check they still hand the value back.
inline CKxPtr<IKxVariant> TextValue(const char16_t* text)
{
    CKxPtr<IKxVariant> v(new CKxVariant());
    EXPECT_EQ(v->SetText(text), Kx::KX_OK);
    return v;
}

inline CKxPtr<IKxVariant> DateValue(int64_t seconds)
{
    CKxPtr<IKxVariant> v(new CKxVariant());
    EXPECT_EQ(v->SetDateTimeValue(seconds), Kx::KX_OK);
    return v;
}

inline Kx::Guid PidOf(IKxObject* o)
{
    Kx::Guid id;
    EXPECT_EQ(o->GetPid(&id), Kx::KX_OK);
    return id;
}

// The store of a storage as far as a library needs it: allocators are
// recorded and AddObject adds, as a caching store does.
class LibraryStore : public CKxObjectStorageStatic {
public:
    Kx::Result RegisterAllocator(uint32_t, Kx::Guid, Kx::Guid format, IKxObjectAllocator* allocator) override
    {
        allocators.emplace_back(format, allocator);
        return Kx::KX_OK;
    }
    // Wraps the single add in a session of its own. The commit is reached only if the add
    // succeeded, but the close follows both outcomes. The earliest failure is returned, and a
    // failed close shows only when everything before it went well.
    Kx::Result AddObject(IKxObject* object) override
    {
        CKxPtr<IKxStorageSession> session;
        Kx::Result r = OpenManageSession(Kx::Guid(), session.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        r = session->AddObject(object, 0);
        if (Kx::Succeeded(r))
            r = CommitSession(session, true);
        const Kx::Result closed = CloseSession(session);
        return Kx::Succeeded(r) && Kx::Failed(closed) ? closed : r;
    }
    // Format id and plain pointer. No reference is taken, so an entry does not keep its allocator
    // alive.
    std::vector<std::pair<Kx::Guid, IKxObjectAllocator*>> allocators;
};

struct SmartTestEnv {
    // The database may be null; Give and AddItem then leave out their database step.
    explicit SmartTestEnv(IKxDatabase* database)
        : engine(new FakeEngineAccess()), owner(new TestItem()), store(new LibraryStore()), db(database)
    {
        EXPECT_EQ(owner->SetOid(kStorageId), Kx::KX_OK);
        EXPECT_EQ(store->Initialize(static_cast<IKxObject*>(owner.Get()), kStorageId, false, false, true), Kx::KX_OK);
    }
    // Runs before the members are released, so the owner and the engine are still referenced while
    // the store closes.
    ~SmartTestEnv() { EXPECT_EQ(store->Close(), Kx::KX_OK); }

    void Give(IKxObject* o)
    {
        EXPECT_EQ(o->SetInterface(IID_IKxEngineAccess, engine.Get()), Kx::KX_OK);
        EXPECT_EQ(o->SetInterface(IID_IKxObjectStorage, static_cast<IKxObjectStorage*>(store.Get())), Kx::KX_OK);
        if (db) {
            EXPECT_EQ(o->SetInterface(IID_IKxDatabase, db.Get()), Kx::KX_OK);
        }
    }

    // A shared item in the store, child of the folder, written to the
    // database with its properties.
    CKxPtr<IKxObject> AddItem(const Kx::Guid& id, std::vector<std::pair<Kx::PropKey, CKxPtr<IKxVariant>>> props = {})
    {
        CKxPtr<IKxObject> item(new TestItem());
        EXPECT_EQ(item->SetOid(id), Kx::KX_OK);
        EXPECT_EQ(item->SetPid(kFolderId), Kx::KX_OK);
        EXPECT_EQ(item->SetSid(kStorageId), Kx::KX_OK);
        EXPECT_EQ(item->SetClass(Kx::kClassItem), Kx::KX_OK);
        // The properties are set before the item is stored and written, so the database gets the
        // complete item.
        for (auto& [key, value] : props)
            EXPECT_EQ(item->SetPropertyImpl(key, value, 1), Kx::KX_OK);
        EXPECT_EQ(store->AddObject(item), Kx::KX_OK);
        if (db) {
            EXPECT_EQ(db->WriteObject(item, 0x1000000), Kx::KX_OK);
        }
        return item;
    }

    // A library below the folder, initialised as its parent would.
    CKxPtr<SmartViewLibrary> MakeLibrary(const Kx::Guid& parent = kFolderId)
    {
        CKxPtr<SmartViewLibrary> library(new SmartViewLibrary());
        EXPECT_EQ(library->SetPid(parent), Kx::KX_OK);
        Give(library);
        EXPECT_EQ(library->Initialize(), Kx::KX_OK);
        return library;
    }

    // Gives null both for an id the store does not find and for an object of another type than T.
    template <class T>
    CKxPtr<T> Object(const Kx::Guid& id)
    {
        CKxPtr<IKxObject> o;
        if (Kx::Failed(store->GetObject(id, o.ResetForOutput(), nullptr)))
            return {};
        return CKxPtr<T>(dynamic_cast<T*>(o.Get()));
    }

    CKxPtr<FakeEngineAccess> engine;
    CKxPtr<TestItem> owner;
    CKxPtr<LibraryStore> store;
    CKxPtr<IKxDatabase> db;
};

// Every child of an enumerable object.
inline std::vector<CKxPtr<IKxObject>> Children(IKxObjectEnumerator* e, uint32_t options = Kx::kEnumOptRefresh,
                                               Kx::Result expected = Kx::KX_OK)
{
    std::vector<CKxPtr<IKxObject>> out;
    CKxEnumContext* ctx = nullptr;
    const Kx::Result r = e->EnumObjectsBegin(options, nullptr, nullptr, &ctx);
    // The expected result is compared with the start of the enumeration. A start that fails
    // returns an empty list and skips EnumObjectsEnd, even if the failure was the expected one.
    EXPECT_EQ(r, expected);
    if (Kx::Failed(r))
        return out;
    for (;;) {
        CKxPtr<IKxObject> child;
        // The end of the list and a failure both stop the loop, so a test that depends on
        // completeness compares the number or the ids of the children.
        if (e->EnumObjectsNext(ctx, child.ResetForOutput()) != Kx::KX_OK || !child)
            break;
        out.push_back(child);
    }
    EXPECT_EQ(e->EnumObjectsEnd(ctx), Kx::KX_OK);
    return out;
}

inline std::vector<Kx::Guid> IdsOf(const std::vector<CKxPtr<IKxObject>>& objects)
{
    std::vector<Kx::Guid> ids;
    for (auto& o : objects)
        ids.push_back(OidOf(o));
    return ids;
}

} // namespace KxTest
