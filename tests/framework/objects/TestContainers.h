/*
 * Runs change sets in memory, from loading a folder to committing a session, with two storages
 * over one World. Loading takes children from World into a session through LoadChildren. A commit
 * reaches World through ApplyOperation and the store's own objects through CommitSession, so a
 * test can compare the two sides. Stores and folders keep plain pointers to World, which must
 * outlive them. A child added to World is unknown to the store until the folder is loaded.
 */
#pragma once
// Containers for the change-set suites: folders in two storages whose
// "real source" is a map the test can read, a store that writes a session
// the way the database-backed store does (failed and skipped items left out,
// a write that fails sets the item's kind to 0), and a sink that records
// what a commit reports.

#include "FakeCopyEngine.h"
#include "KxContainer.h"
#include "KxGenObject.h"
#include "KxVariant.h"
#include "KxObjectStorageStatic.h"
#include "KxStorageSession.h"
#include "TestTree.h"

#include "CKxAutoLock.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace KxTest {

// World's hook takes a folder pointer before the class can be defined.
class TestFolder;

// One call of ApplyOperation as it came in, noted before the hook runs, so refused operations are
// listed too.
struct OperRecord {
    uint32_t kind;
    uint32_t flags;
    Kx::Guid id;
};

// Shared by the folders of both storages and guarded by no lock of its own.
struct World {
    std::map<Kx::Guid, std::vector<CKxPtr<IKxObject>>> children; // by parent id
    // Ids for objects made by an add. A test that picks ids from 1000 up for its own children can
    // collide with them.
    uint64_t next = 1000;
    // Grows over all commits and folders in call order; nothing here empties it.
    std::vector<OperRecord> applied;
    // Asked first for every ApplyOperation; Kx::EKX_NOT_IMPLEMENTED runs the default.
    std::function<Kx::Result(TestFolder*, CKxOperItem*)> onApply;
    // Runs before the base class ends the commit, so a test can look or step in at that point.
    std::function<void()> onEndCommit;

    // Looks at direct children only. Asking about an unknown parent leaves an empty list for it in
    // the map.
    bool Holds(const Kx::Guid& parent, const Kx::Guid& id)
    {
        for (auto& c : children[parent]) {
            Kx::Guid oid;
            EXPECT_EQ(c->GetOid(&oid), Kx::KX_OK);
            if (oid == id)
                return true;
        }
        return false;
    }
    // Takes the id out from under every parent. The children of a removed folder stay in the map
    // under that folder's id.
    void Remove(const Kx::Guid& id)
    {
        for (auto& [parent, list] : children)
            std::erase_if(list, [&](const CKxPtr<IKxObject>& c) {
                Kx::Guid oid;
                EXPECT_EQ(c->GetOid(&oid), Kx::KX_OK);
                return oid == id;
            });
    }
};

// Hands out a new instance on every look-up, as the database-backed store
// does for all but self-caching objects, so that a commit that renames the
// object it was given never renames what the store holds.
class TestStore : public CKxObjectStorageStatic {
public:
    explicit TestStore(World* world) : m_world(world) {}
    Kx::Result GetObject(Kx::Guid id, IKxObject** out, IKxPropIdList* properties) override;
    Kx::Result LoadObject(Kx::Guid id, IKxObject** out) override { return GetObject(id, out, nullptr); }
    // Answers KX_OK even when single items fail; such a failure shows in the item's kind. Only a
    // session that cannot be resolved or a lock not had in time fails the call, and then the
    // record of the previous commit stays.
    Kx::Result CommitSession(IKxStorageSession* session, bool clear) override
    {
        CKxStorageSession* inner = nullptr;
        const Kx::Result found = InnerSession(session, &inner);
        if (Kx::Failed(found))
            return found;
        CKxAutoLock guard(&m_storeLock);
        if (Kx::Failed(guard.Lock(Kx::kStoreLockTimeoutMs)))
            return Kx::EKX_BUSY;
        applied.clear();
        size_t index = 0;
        for (const auto& item : inner->Operations()) {
            // Counts every item, skipped ones included, so the indexes in failWriteAt are
            // positions in Operations().
            const size_t at = index++;
            if (item->Result() < 0 || (item->Flags() & Kx::kOperFlagSkipCommit)) {
                // A skipped item keeps its kind in the record, whereas a failed write is recorded
                // as kOperNone.
                applied.push_back({item->Kind(), item->Result()});
                continue;
            }
            // A forced failure changes the kind but not the result, so the record shows kOperNone
            // beside the result the item already had.
            if (failWriteAt.count(at) && item->Kind() != Kx::kOperNone) {
                item->SetKind(Kx::kOperNone);
                applied.push_back({item->Kind(), item->Result()});
                continue;
            }
            Kx::Result written = Kx::KX_OK;
            switch (item->Kind()) {
            case Kx::kOperAdd:
                // Object() is the template of an add, as ApplyOperation uses it, so the object to
                // store is asked for with CurrentObject(). An add or update without an object
                // writes nothing and still counts as written.
                if (IKxObject* object = item->CurrentObject())
                    written = AddStaticObject(object);
                break;
            case Kx::kOperUpdate:
                if (item->Object())
                    written = UpdateStaticObject(item->Object());
                break;
            case Kx::kOperDelete:
                written = RemoveStaticObject(item->ObjectId());
                break;
            default:
                break;
            }
            if (Kx::Failed(written))
                item->SetKind(Kx::kOperNone);
            applied.push_back({item->Kind(), item->Result()});
        }
        // Counts commits that ran to the end, those with failed items too, but not those answered
        // busy.
        ++commits;
        if (clear)
            inner->ClearOperations();
        return Kx::KX_OK;
    }
    std::set<size_t> failWriteAt; // items whose write fails, by index
    // Emptied at the start of each commit, unlike World::applied, which keeps growing.
    std::vector<std::pair<uint32_t, int32_t>> applied; // kind and result of each item of the last commit
    int commits = 0;

protected:
    // Protected, so a store cannot live on the stack or be deleted directly; it is held through
    // CKxPtr.
    ~TestStore() override = default;

private:
    World* m_world;
};

class TestFolder : public CKxContainerObjectImpl {
public:
    explicit TestFolder(World* world) : m_world(world) {}

    // Offers the session the children World lists for this folder. An id the session already knows
    // is passed over, so it is not added a second time.
    Kx::Result LoadChildren(uint32_t, IKxStorageSession* session) override
    {
        return Kx::Guard([&] {
            Kx::Guid own;
            Kx::CheckResult(GetOid(&own));
            // A copy of the list, which keeps its own references: the loop stays valid if World
            // changes while the session takes a child.
            auto list = m_world->children[own];
            for (auto& child : list) {
                Kx::Guid id;
                Kx::CheckResult(child->GetOid(&id));
                if (!session->IsKnownObject(id))
                    Kx::CheckResult(session->AddObject(child, 0));
            }
        });
    }

    Kx::Result ApplyOperation(void*, CKxOperItem* item, IKxStorageSession*) override
    {
        m_world->applied.push_back({item->Kind(), item->Flags(), item->ObjectId()});
        if (m_world->onApply) {
            // Any answer but EKX_NOT_IMPLEMENTED is final, success included: the default below is
            // skipped and World stays as the hook left it.
            const Kx::Result r = m_world->onApply(this, item);
            if (r != Kx::EKX_NOT_IMPLEMENTED)
                return r;
        }
        return Kx::Guard([&]() -> Kx::Result {
            Kx::Guid own;
            Kx::CheckResult(GetOid(&own));
            switch (item->Kind()) {
            case Kx::kOperAdd: {
                IKxObject* tmpl = item->Object();
                uint32_t cls = Kx::kClassItem;
                Kx::Guid type;
                Kx::CheckResult(tmpl->GetClass(&cls));
                Kx::CheckResult(tmpl->GetType(&type));
                // The template gives just its class and type; its other properties are not copied.
                // Every class but the container becomes a TestItem.
                CKxPtr<IKxObject> made = cls == Kx::kClassContainer ? CKxPtr<IKxObject>(new TestFolder(m_world))
                                                                    : CKxPtr<IKxObject>(new TestItem());
                // Each add takes a fresh id: the first gives TestId(1000), the next TestId(1001).
                Kx::CheckResult(made->SetOid(TestId(m_world->next++)));
                Kx::CheckResult(InitializeChild(made));
                Kx::CheckResult(made->SetType(type));
                m_world->children[own].push_back(made);
                // The item now holds the very object that World lists, with its new id, in place
                // of the template.
                return item->HoldReplacement(made);
            }
            case Kx::kOperDelete:
                // Deleting an id that World does not list is still a success.
                m_world->Remove(item->ObjectId());
                return Kx::KX_OK;
            // Updates and other kinds leave World untouched and answer success.
            default:
                return Kx::KX_OK;
            }
        });
    }

    Kx::Result EndCommit(void* handle, IKxStorageSession* session, IKxObjectManagerNtf* sink) override
    {
        if (m_world->onEndCommit)
            m_world->onEndCommit();
        return CKxContainerObjectImpl::EndCommit(handle, session, sink);
    }

    using CKxContainerObjectImpl::CreateGenObject;

private:
    World* m_world;
};

// Defined down here because it creates a TestFolder, which needs the whole class.
inline Kx::Result TestStore::GetObject(Kx::Guid id, IKxObject** out, IKxPropIdList* properties)
{
    CKxPtr<IKxObject> live;
    const Kx::Result r = CKxObjectStorageStatic::GetObject(id, live.ResetForOutput(), properties);
    // Without an out pointer the call only tells whether the look-up works, and no copy is made.
    if (Kx::Failed(r) || !out)
        return r;
    return Kx::Guard([&] {
        uint32_t cls = 0;
        Kx::CheckResult(live->GetClass(&cls));
        CKxPtr<IKxObject> copy =
            cls == Kx::kClassContainer ? CKxPtr<IKxObject>(new TestFolder(m_world)) : CKxPtr<IKxObject>(new TestItem());
        Kx::CheckResult(copy->CopyFrom(live));
        // Interfaces are carried over before Initialize, the same order as in MakeRoot. An object
        // that is not built on CKxObject is left without this step.
        if (auto* from = dynamic_cast<CKxObject<IKxObject>*>(live.Get()))
            if (auto* to = dynamic_cast<CKxObject<IKxObject>*>(copy.Get()))
                Kx::CheckResult(from->Interfaces().CopyTo(to->Interfaces()));
        Kx::CheckResult(copy->Initialize());
        *out = copy.Detach();
    });
}

struct SinkEvent {
    std::string what; // "added", "updated", "deleted", "recovered", "copied", "moved", "progress"
    int32_t result;   // the value for progress
    // For added, updated and recovered, a is the object's id and b stays empty; for deleted, b is
    // the parent's id; copied and moved keep both ids in the order reported.
    Kx::Guid a, b;
};

class RecordingSink : public CKxSingleInterfaceT<IKxObjectManagerNtf> {
public:
    Kx::Result OnCommitAdded(int32_t r, IKxObject* o) override { return Record("added", r, Oid(o), {}); }
    Kx::Result OnCommitUpdated(int32_t r, IKxObject* o) override { return Record("updated", r, Oid(o), {}); }
    Kx::Result OnCommitDeleted(int32_t r, IKxObject* o) override
    {
        Kx::Guid pid;
        // A null object is recorded with empty ids instead of failing the test.
        if (o) {
            EXPECT_EQ(o->GetPid(&pid), Kx::KX_OK);
        }
        return Record("deleted", r, Oid(o), pid);
    }
    Kx::Result OnCommitRecovered(int32_t r, IKxObject* o) override { return Record("recovered", r, Oid(o), {}); }
    Kx::Result OnCommitCopied(int32_t r, Kx::Guid a, Kx::Guid b) override { return Record("copied", r, a, b); }
    Kx::Result OnCommitMoved(int32_t r, Kx::Guid a, Kx::Guid b) override { return Record("moved", r, a, b); }
    Kx::Result OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString*) override
    {
        // Other kinds are neither recorded nor put to the answer function.
        if (kind != 1)
            return Kx::KX_OK;
        return Record("progress", static_cast<int32_t>(value), {}, {});
    }

    // The values went in through a signed cast; casting back gives the same number, even above
    // 2147483647.
    std::vector<uint32_t> Progress() const
    {
        std::vector<uint32_t> out;
        for (auto& e : events)
            if (e.what == "progress")
                out.push_back(static_cast<uint32_t>(e.result));
        return out;
    }
    // Everything but progress, still in the order of arrival.
    std::vector<SinkEvent> Results() const
    {
        std::vector<SinkEvent> out;
        for (auto& e : events)
            if (e.what != "progress")
                out.push_back(e);
        return out;
    }

    std::vector<SinkEvent> events;
    // Decides the answer to each event (default: Kx::KX_OK).
    std::function<Kx::Result(const SinkEvent&)> answer;

private:
    static Kx::Guid Oid(IKxObject* o)
    {
        Kx::Guid id;
        if (o) {
            EXPECT_EQ(o->GetOid(&id), Kx::KX_OK);
        }
        return id;
    }
    Kx::Result Record(const char* what, int32_t r, Kx::Guid a, Kx::Guid b)
    {
        // Stored before the answer is asked for, so a refused event is on record too. The function
        // gets a reference into the vector, valid until events grows or is cleared.
        events.push_back({what, r, a, b});
        return answer ? answer(events.back()) : Kx::KX_OK;
    }
};

// Two storages, each with a store and a root folder, sharing one engine.
class ContainerFixture {
public:
    static constexpr uint64_t kSidA = 0xA;
    static constexpr uint64_t kSidB = 0xB;

    ContainerFixture()
    {
        // Engine and stores come first, because MakeRoot hands them to the folders.
        engine = new FakeCopyEngine();
        storeA = new TestStore(&world);
        storeB = new TestStore(&world);
        folderA = MakeRoot(storeA, TestId(kSidA, 1), TestId(0xA0));
        folderB = MakeRoot(storeB, TestId(kSidB, 1), TestId(0xB0));
    }
    // Closes the stores while their folders still stand, then shuts the folders down. World's
    // children are dropped last, with stores and engine still alive.
    ~ContainerFixture()
    {
        EXPECT_EQ(storeA->Close(), Kx::KX_OK);
        EXPECT_EQ(storeB->Close(), Kx::KX_OK);
        EXPECT_EQ(folderA->Uninitialize(), Kx::KX_OK);
        EXPECT_EQ(folderB->Uninitialize(), Kx::KX_OK);
        world.children.clear();
    }

    CKxPtr<TestFolder> MakeRoot(TestStore* store, const Kx::Guid& sid, const Kx::Guid& oid)
    {
        CKxPtr<TestFolder> f(new TestFolder(&world));
        // The ids have to be there before the store is initialized with this folder as its owner.
        EXPECT_EQ(f->SetOid(oid), Kx::KX_OK);
        EXPECT_EQ(f->SetSid(sid), Kx::KX_OK);
        EXPECT_EQ(store->Initialize(static_cast<IKxObject*>(f.Get()), sid, false, false, true), Kx::KX_OK);
        EXPECT_EQ(f->SetInterface(IID_IKxObjectStorage, static_cast<IKxObjectStorage*>(store)), Kx::KX_OK);
        EXPECT_EQ(f->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(engine.Get())), Kx::KX_OK);
        // Last, once the folder can reach its storage and the engine.
        EXPECT_EQ(f->Initialize(), Kx::KX_OK);
        return f;
    }

    // A child in the real source of `parent` (an item unless folder).
    CKxPtr<IKxObject> AddChild(TestFolder* parent, uint64_t n, bool folder = false, uint64_t size = 0)
    {
        CKxPtr<IKxObject> child = folder ? CKxPtr<IKxObject>(new TestFolder(&world)) : CKxPtr<IKxObject>(new TestItem());
        EXPECT_EQ(child->SetOid(TestId(n)), Kx::KX_OK);
        EXPECT_EQ(parent->InitializeChild(child), Kx::KX_OK);
        // Zero means that no size is set at all, not a file of size zero.
        if (size) {
            CKxPtr<CKxVariant> v(new CKxVariant());
            EXPECT_EQ(v->SetUInt64(size), Kx::KX_OK);
            EXPECT_EQ(child->SetPropertyImpl(Kx::kKeyFileSize, v, 1), Kx::KX_OK);
        }
        Kx::Guid pid;
        EXPECT_EQ(parent->GetOid(&pid), Kx::KX_OK);
        // Goes into World alone; call Load on the parent to let the store learn of it.
        world.children[pid].push_back(child);
        return child;
    }

    // Lets the store learn the real source (a refresh of the folder).
    static void Load(IKxObjectEnumerator* folder)
    {
        CKxEnumContext* ctx = nullptr;
        // The refresh happens while the enumeration begins, so nothing is read from it. If it
        // cannot begin, there is nothing to end and the test goes on.
        if (Kx::Succeeded(folder->EnumObjectsBegin(Kx::kEnumOptRefresh, nullptr, nullptr, &ctx))) {
            EXPECT_EQ(folder->EnumObjectsEnd(ctx), Kx::KX_OK);
        }
    }

    // The starting object for an add: it has a class but no id, since ApplyOperation gives one to
    // the object it makes.
    static CKxPtr<IKxObject> Template(uint32_t cls = Kx::kClassItem)
    {
        CKxPtr<IKxObject> t(new CKxGenObject());
        EXPECT_EQ(t->SetClass(cls), Kx::KX_OK);
        return t;
    }

    // Declared first and so destroyed last: the stores and folders below point to it until they
    // go.
    World world;
    CKxPtr<FakeCopyEngine> engine;
    CKxPtr<TestStore> storeA, storeB;
    CKxPtr<TestFolder> folderA, folderB;
};

} // namespace KxTest
