#pragma once
// A storage object on the engine's real SQLite database and its items, for
// the suites and fuzz targets that drive an in-process engine. Free of the
// test framework, so that a fuzz target can use it too.

#include "KxEngineObject.h"
#include "KxStorageObject.h"
#include "KxStorageSession.h"

#include <string>
#include <utility>
#include <vector>

namespace KxTest {

// An item of a harness storage: an engine object with its resources and
// internal interface, written to and read from the database.
class EngineItem : public CKxEngineObjectImpl {
public:
    Kx::Result Initialize() override { return SetClass(Kx::kClassItem); }

protected:
    // Like the engine's add copy, an item goes without a tear-down.
    void Retire() override {}
};

// A storage object on the engine's real database; its source lists no
// children, so what it holds is what a test adds.
class EngineDbStorage : public CKxStorageObjectImpl {
public:
    Kx::Result LoadChildren(uint32_t, IKxStorageSession*) override { return Kx::KX_OK; }
    Kx::Result AllocateObject(Kx::Guid, uint32_t, Kx::Guid, Kx::Guid, IKxObject** out) override
    {
        *out = NewItem().Detach();
        return Kx::KX_OK;
    }
    // What the store reads from the database is handed the storage's
    // interfaces (its store and database), as a source's children are.
    Kx::Result InitializeObject(IKxObject* object) override { return InitializeChild(object); }
    // Nothing outside the database holds the children: every operation is
    // the store's own to write; a new child gets an id of its own, as a
    // source names what it makes.
    Kx::Result ApplyOperation(void*, CKxOperItem* item, IKxStorageSession*) override
    {
        if (item->Kind() == Kx::kOperAdd && item->Object())
            return item->Object()->SetOid(Kx::NewGuid());
        if (item->Kind() == Kx::kOperCopy)
            item->SetTargetId(Kx::NewGuid());
        return Kx::KX_OK;
    }
    // The storage's items; a suite's storage may make its own kind.
    virtual CKxPtr<IKxObject> NewItem() { return CKxPtr<IKxObject>(new EngineItem()); }
    // Adds named items of `type` under the storage in one commit.
    Kx::Result AddItems(const std::vector<std::pair<Kx::Guid, std::u16string>>& items, const Kx::Guid& type)
    {
        CKxPtr<IKxStorageSession> s;
        Kx::CheckResult(Store()->OpenManageSession(Kx::Guid(), s.ResetForOutput()));
        Kx::Guid sid;
        Kx::CheckResult(GetOid(&sid));
        for (const auto& [id, name] : items) {
            CKxPtr<IKxObject> item = NewItem();
            Kx::CheckResult(item->SetOid(id));
            Kx::CheckResult(item->SetPid(sid));
            Kx::CheckResult(item->SetSid(sid));
            Kx::CheckResult(item->SetClass(Kx::kClassItem));
            Kx::CheckResult(item->SetType(type));
            Kx::CheckResult(item->SetName(name.c_str()));
            // As a source's children: with the storage's interfaces (its
            // store and database) in their map.
            Kx::CheckResult(InitializeChild(item));
            Kx::CheckResult(s->AddObject(item, 0));
        }
        const Kx::Result committed = Store()->CommitSession(s, true);
        const Kx::Result closed = Store()->CloseSession(s);
        return Kx::Failed(committed) ? committed : closed;
    }
};

} // namespace KxTest
