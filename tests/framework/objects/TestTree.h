#pragma once
// A small object tree for the object suites: items, and a bus, device and
// service whose LoadChildren read their children from a list the test
// changes (the "real source").

#include "FakeEngineAccess.h"
#include "KxBusDeviceService.h"
#include "KxObjectNtf.h"
#include "KxStorageSession.h"
#include "KxTestStorage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace KxTest {

// A leaf in the tree; its tear-down must succeed.
class TestItem : public EngineItem {
public:
    uint32_t InnerRelease() override
    {
        bool zero = false;
        const uint32_t n = ReleaseCount(&zero);
        if (zero) {
            EXPECT_EQ(Uninitialize(), Kx::KX_OK);
            delete this;
        }
        return n;
    }
    using CKxEngineObject<IKxObject>::SetLockExempt;
};

// What a test object lists as its children and how it makes them.
struct TestSource {
    std::mutex lock;
    std::vector<Kx::Guid> ids;
    std::function<CKxPtr<IKxObject>(const Kx::Guid&)> make; // null: items
    std::atomic<int> loads{0};
    // Runs at the start of every LoadChildren (may block or fail it).
    std::function<Kx::Result(IKxStorageSession*)> onLoad;
};

// LoadChildren shared by the three: every listed child is checked against
// the store; one it does not know is made, handed the parent's interface
// map and added.
template <class Base>
class TestParent : public CKxObjectImplT<Base> {
public:
    explicit TestParent(TestSource* source) : m_source(source) {}
    Kx::Result LoadChildren(uint32_t, IKxStorageSession* session) override
    {
        ++m_source->loads;
        if (m_source->onLoad) {
            const Kx::Result r = m_source->onLoad(session);
            if (Kx::Failed(r))
                return r;
        }
        std::vector<Kx::Guid> ids;
        {
            std::lock_guard<std::mutex> g(m_source->lock);
            ids = m_source->ids;
        }
        for (const Kx::Guid& id : ids) {
            if (session->IsKnownObject(id))
                continue;
            CKxPtr<IKxObject> child = m_source->make ? m_source->make(id) : CKxPtr<IKxObject>(new TestItem());
            Kx::Result r = child->SetOid(id);
            if (Kx::Succeeded(r))
                r = this->InitializeChild(child);
            if (Kx::Succeeded(r))
                r = session->AddObject(child, 0);
            if (Kx::Failed(r))
                return r;
        }
        return Kx::KX_OK;
    }
    Kx::Result HandleCommand(Kx::PropKey, IKxParamList*) override { return Kx::KX_OK; }

private:
    TestSource* m_source;
};

using TestBus = TestParent<CKxBusObject>;
using TestDevice = TestParent<CKxDeviceObject>;
using TestService = TestParent<CKxServiceObject>;

// Records what an enumeration reports; answers Kx::EKX_CANCELLED at a chosen
// progress call.
class RecordingReceiver : public CKxSingleInterfaceT<IKxObjectEnumeratorNtf> {
public:
    Kx::Result OnEnumProgress(uint32_t percent) override
    {
        progress.push_back(percent);
        if (cancelAtCall >= 0 && static_cast<int>(progress.size()) > cancelAtCall)
            return Kx::EKX_CANCELLED;
        return Kx::KX_OK;
    }
    Kx::Result OnEnumResult(IKxObject*) override
    {
        ++results;
        return Kx::KX_OK;
    }
    std::vector<uint32_t> progress;
    int results = 0;
    int cancelAtCall = -1; // index of the first progress call answered with a cancel

private:
};

// Records the objects a store reports.
class RecordingNotify : public CKxSingleInterfaceT<IKxObjectNotify> {
public:
    Kx::Result OnObjectAdded(IKxObject* o) override { return Record(added, o); }
    Kx::Result OnObjectUpdated(IKxObject* o) override { return Record(updated, o); }
    Kx::Result OnObjectDeleted(IKxObject* o) override { return Record(deleted, o); }
    std::vector<Kx::Guid> added, updated, deleted;

private:
    Kx::Result Record(std::vector<Kx::Guid>& to, IKxObject* o)
    {
        Kx::Guid id;
        EXPECT_EQ(o->GetOid(&id), Kx::KX_OK);
        std::lock_guard<std::mutex> g(m_lock);
        to.push_back(id);
        return Kx::KX_OK;
    }
    std::mutex m_lock;
};

inline Kx::Guid TestId(uint64_t n, uint64_t tag = 0x5445535400000000ull)
{
    Kx::Guid g;
    for (int i = 0; i < 8; ++i) {
        g.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
        g.bytes[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(tag >> (8 * i));
    }
    return g;
}

} // namespace KxTest
