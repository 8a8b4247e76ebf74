// Adding one or several objects to a container in a change set of their own.
#include "KxAddObjectHandler.h"
#include "KxAddObjectsHandler.h"
#include "KxEngineHarness.h"
#include "KxGuidList.h"
#include "KxObjectList.h"
#include "KxString.h"
#include "KxTestCommitSink.h"
#include "KxTestObjects.h"
#include "KxTestStorage.h"

#include <gtest/gtest.h>

#include <set>

using namespace Kx;

namespace {

const Guid kStorageId = Guid::FromString("{5d3c1b0a-2f4e-4a6b-8c9d-0e1f2a3b4c5d}");
const Guid kTypeAudio = Guid::FromString("{3763c459-b1fd-4844-ab9d-d54d34eca627}");
const Guid kExisting = Guid::FromString("{11111111-2222-3333-4444-555555555555}");

using KxTest::NameOf;

// A storage that knows "dup" already (as kExisting, or, named "ghost",
// under an id it does not hold), refuses "bad" when it commits and
// "refused" when it is queued.
class Library : public KxTest::EngineDbStorage {
public:
    Result AddObject(CKxManageContext* ctx, IKxObject* object, uint32_t flags) override
    {
        if (object && NameOf(object) == u"refused")
            return EKX_INVALID_FILE_NAME;
        return EngineDbStorage::AddObject(ctx, object, flags);
    }
    Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override
    {
        if (item->Kind() == kOperAdd && item->Object()) {
            const std::u16string name = NameOf(item->Object());
            if (name == u"dup" || name == u"ghost") {
                CheckResult(item->Object()->SetOid(name == u"dup" ? kExisting : NewGuid()));
                return EKX_ALREADY_EXIST;
            }
            if (name == u"bad")
                return EKX_INVALID_FILE_NAME;
        }
        return EngineDbStorage::ApplyOperation(handle, item, session);
    }
};

// Records what reaches it.
class Receiver : public KxTest::QuietCommitSink {
public:
    Result OnCommitAdded(int32_t result, IKxObject*) override
    {
        added.push_back(result);
        return KX_OK;
    }
    Result OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString*) override
    {
        progress.push_back({kind, value});
        return KX_OK;
    }
    std::vector<int32_t> added;
    std::vector<std::pair<uint32_t, uint32_t>> progress;
};

class AddHandlers : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        library = AddDbStorage<Library>(kStorageId);
        ASSERT_EQ(library->AddItems({{kExisting, u"dup"}}, kTypeAudio), KX_OK);
        session.Assign(new CKxStorageSession());
        receiver.Assign(new Receiver());
        session->SetManagerNtf(receiver);
    }
    static CKxPtr<IKxObject> Item(const char16_t* name)
    {
        CKxPtr<IKxObject> item(new KxTest::EngineItem());
        EXPECT_EQ(item->SetClass(kClassItem), KX_OK);
        EXPECT_EQ(item->SetType(kTypeAudio), KX_OK);
        EXPECT_EQ(item->SetName(name), KX_OK);
        EXPECT_EQ(item->SetOid(NewGuid()), KX_OK);
        return item;
    }
    bool Holds(const Guid& id)
    {
        CKxPtr<IKxObject> found;
        return Succeeded(library->GetObject(id, found.ResetForOutput())) && found;
    }

    Library* library = nullptr;
    CKxPtr<CKxStorageSession> session;
    CKxPtr<Receiver> receiver;
};

// A new object takes the library's id; one the library holds already counts
// as added under the existing id, with a whole transfer reported for it;
// an "already there" that names nothing the library holds is a failure.
TEST_F(AddHandlers, OneObjectNewOrAlreadyThere)
{
    CKxPtr<IKxObject> fresh = Item(u"fresh");
    Guid id;
    {
        CKxPtr<CKxAddObjectHandler> handler(new CKxAddObjectHandler(static_cast<IKxStorageSession*>(session.Get())));
        ASSERT_EQ(handler->AddObject(library, fresh, 0, &id), KX_OK);
    }
    EXPECT_FALSE(id.IsNull());
    EXPECT_TRUE(Holds(id));
    Guid carried;
    EXPECT_EQ(fresh->GetOid(&carried), KX_OK);
    EXPECT_EQ(carried, id);
    EXPECT_TRUE(receiver->progress.empty()) << "the inner commit's own percentage stays inside";

    CKxPtr<IKxObject> dup = Item(u"dup");
    {
        CKxPtr<CKxAddObjectHandler> handler(new CKxAddObjectHandler(static_cast<IKxStorageSession*>(session.Get())));
        ASSERT_EQ(handler->AddObject(library, dup, 0, &id), KX_OK);
    }
    EXPECT_EQ(id, kExisting);
    EXPECT_EQ(receiver->progress,
              (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0}, {3, 0}, {3, 100}, {4, 0}}));

    CKxPtr<CKxAddObjectHandler> handler(new CKxAddObjectHandler(nullptr));
    EXPECT_EQ(handler->AddObject(library, Item(u"ghost"), 0, &id), EKX_ALREADY_EXIST);
    EXPECT_EQ(handler->AddObject(library, Item(u"bad"), 0, &id), EKX_INVALID_FILE_NAME);
    EXPECT_EQ(handler->AddObject(nullptr, Item(u"x"), 0, &id), EKX_INVALID_POINTER);
    EXPECT_EQ(handler->AddObject(Item(u"no manager"), Item(u"x"), 0, &id), EKX_NOT_SUPPORTED_INTERFACE);
}

// Several objects in one change set: the ids of what arrived, the existing
// one's for an object already there, none for one refused; the enclosing
// commit's receiver hears every add and the item progress, never the inner
// commit's own percentage. Nothing at all commits an empty change set.
TEST_F(AddHandlers, SeveralObjectsInOneChangeSet)
{
    CKxPtr<CKxObjectList> objects(new CKxObjectList());
    for (const char16_t* name : {u"one", u"dup", u"bad", u"two"})
        ASSERT_EQ(objects->Add(Item(name)), KX_OK);
    CKxPtr<CKxGuidList> ids(new CKxGuidList());
    CKxPtr<CKxObjectList> added(new CKxObjectList());
    CKxPtr<CKxAddObjectsHandler> handler(new CKxAddObjectsHandler(static_cast<IKxStorageSession*>(session.Get())));
    EXPECT_EQ(handler->AddObjects(library, objects, 0, ids, added), KX_OK);
    ASSERT_EQ(ids->GetCount(), 3u);
    std::set<std::u16string> names;
    for (uint32_t i = 0; i < added->GetCount(); ++i) {
        CKxPtr<IKxObject> object;
        ASSERT_EQ(added->GetAt(i, object.ResetForOutput()), KX_OK);
        names.insert(NameOf(object));
        Guid id;
        ASSERT_EQ(ids->GetAt(i, &id), KX_OK);
        EXPECT_TRUE(Holds(id)) << QString::fromStdU16String(NameOf(object)).toStdString();
    }
    EXPECT_EQ(names, (std::set<std::u16string>{u"one", u"dup", u"two"}));
    EXPECT_TRUE(ids->Contains(kExisting));
    EXPECT_EQ(receiver->added.size(), 4u);
    for (const auto& [kind, value] : receiver->progress)
        EXPECT_NE(kind, 1u);

    // An add refused while queued, last in the list, costs the others
    // nothing: they are committed and the refusal is the answer.
    CKxPtr<CKxObjectList> lastRefused(new CKxObjectList());
    ASSERT_EQ(lastRefused->Add(Item(u"three")), KX_OK);
    ASSERT_EQ(lastRefused->Add(Item(u"refused")), KX_OK);
    CKxPtr<CKxGuidList> arrived(new CKxGuidList());
    EXPECT_EQ(handler->AddObjects(library, lastRefused, 0, arrived, nullptr), EKX_INVALID_FILE_NAME);
    ASSERT_EQ(arrived->GetCount(), 1u);
    Guid three;
    ASSERT_EQ(arrived->GetAt(0, &three), KX_OK);
    EXPECT_TRUE(Holds(three));

    CKxPtr<CKxGuidList> none(new CKxGuidList());
    CKxPtr<CKxObjectList> empty(new CKxObjectList());
    EXPECT_EQ(handler->AddObjects(library, empty, 0, none, nullptr), KX_OK);
    EXPECT_EQ(none->GetCount(), 0u);
    EXPECT_EQ(handler->AddObjects(nullptr, empty, 0, none, nullptr), EKX_INVALID_PARAMETER);
    EXPECT_EQ(handler->AddObjects(library, empty, 0, nullptr, nullptr), EKX_INVALID_PARAMETER);
}

} // namespace
