/*
 * Gives each test a fresh bus and small helpers to read it back. Tests call Initialize themselves,
 * list children with List, fetch one with Child, and compare ids with what PathId derives from a
 * device path. RecordingNotify and CancellingReceiver play the client's side, as a notification
 * sink and as a progress callback that cancels. TearDown closes the bus and requires the engine's
 * registrations to be back at zero, so a registration left behind fails the test that caused it.
 */
#pragma once
// A WpdBus over a private folder of simulated phones and the fake engine,
// with a model table of the suite's own.

#include "FakeEngineAccess.h"
#include "KxGenObject.h"
#include "KxObjectNtf.h"
#include "KxString.h"
#include "KxVariant.h"
#include "KxWpdIds.h"
#include "PdTestPhones.h"
#include "WpdBus.h"
#include "WpdDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace WpdTest {

using namespace Kx;
using namespace Kx::Wpd;
namespace pd = Kx::Platform::pd;
namespace sim = Kx::Platform::pd::sim;

inline const PhoneModelTable& TestModels()
{
    // Static because the table is built over a span, which refers to these rows without owning
    // them, and MakeBus puts the table's address in the bus's options.
    static constexpr PhoneModelRow kRows[] = {
        {100, u"Alpha", kFamilyCodeVexa}, {200, u"Beta", kFamilyCodeOrlix}, {300, u"Gamma", kFamilyCodeTirra}};
    static const PhoneModelTable table{std::span<const PhoneModelRow>(kRows)};
    return table;
}

inline Guid PathId(const std::u16string& path)
{
    Guid id;
    EXPECT_EQ(MakeNameId(path.c_str(), &id), KX_OK);
    return id;
}

// A small phone: no sample files, contacts or icon.
inline sim::PhoneOptions Phone(std::u16string path)
{
    sim::PhoneOptions o;
    o.devicePath = std::move(path);
    o.sampleTree = false;
    o.contacts = false;
    o.icon = false;
    return o;
}

inline std::u16string Text(IKxObject* object, const PropKey& key)
{
    CKxPtr<IKxVariant> value;
    CKxPtr<IKxString> text;
    if (object->GetProperty(key, value.ResetForOutput()) != KX_OK || !value
        || value->GetString(text.ResetForOutput()) != KX_OK || !text || !text->GetBuffer())
        return u"<none>";
    return text->GetBuffer();
}

// Records the objects the bus reports, with their class codes.
class RecordingNotify : public CKxSingleInterfaceT<IKxObjectNotify> {
public:
    Result OnObjectAdded(IKxObject* o) override { return Record(added, o); }
    Result OnObjectUpdated(IKxObject* o) override { return Record(updated, o); }
    Result OnObjectDeleted(IKxObject* o) override { return Record(deleted, o); }

    // `list` is one of this sink's own vectors, read under the lock so that a test can poll while
    // events are still being recorded.
    bool Has(const std::vector<std::pair<Guid, uint32_t>>& list, const Guid& id)
    {
        std::lock_guard<std::mutex> g(m_lock);
        return std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.first == id; });
    }
    // The first entry for the id wins; 0 means that the id was not reported.
    uint32_t ClassOf(const std::vector<std::pair<Guid, uint32_t>>& list, const Guid& id)
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (const auto& e : list)
            if (e.first == id)
                return e.second;
        return 0;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return added.size() + updated.size() + deleted.size();
    }

    std::vector<std::pair<Guid, uint32_t>> added, updated, deleted;
    std::atomic<bool> closed{false}; // set once the bus is uninitialised
    std::atomic<int> late{0};        // events after that

private:
    Result Record(std::vector<std::pair<Guid, uint32_t>>& to, IKxObject* o)
    {
        // A late event is counted and still recorded below, so `late` is the figure to check after
        // closing.
        if (closed)
            ++late;
        Guid id;
        uint32_t cls = 0;
        EXPECT_EQ(o->GetOid(&id), KX_OK);
        EXPECT_EQ(o->GetClass(&cls), KX_OK);
        std::lock_guard<std::mutex> g(m_lock);
        to.emplace_back(id, cls);
        return KX_OK;
    }
    std::mutex m_lock;
};

// Answers EKX_CANCELLED from the n-th progress call on (0: the first).
class CancellingReceiver : public CKxSingleInterfaceT<IKxObjectEnumeratorNtf> {
public:
    explicit CancellingReceiver(int from) : m_from(from) {}
    // The count is taken before it is raised: with m_from 2, calls 0 and 1 answer KX_OK and the
    // third cancels.
    Result OnEnumProgress(uint32_t) override { return m_calls++ >= m_from ? EKX_CANCELLED : KX_OK; }
    Result OnEnumResult(IKxObject*) override { return KX_OK; }

private:
    int m_from;
    int m_calls = 0;
};

class BusTest : public ::testing::Test {
protected:
    void SetUp() override { bus = MakeBus(); }
    void TearDown() override
    {
        // Null when the test has closed and released the bus itself; the registration check below
        // runs either way.
        if (bus) {
            EXPECT_EQ(bus->Uninitialize(), KX_OK);
            bus.Release();
        }
        EXPECT_EQ(engine->RegisteredCount(), 0u);
    }

    CKxPtr<WpdBus> MakeBus()
    {
        WpdBusOptions o;
        // Captures the fixture, so a bus made here must not ask for a manager once `phones` is
        // gone.
        o.makeManager = [this] { return phones.Manager(); };
        o.models = &TestModels();
        CKxPtr<WpdBus> made(new WpdBus(o));
        EXPECT_EQ(made->SetInterface(IID_IKxEngineAccess, engine.Get()), KX_OK);
        return made;
    }

    // The ids an enumeration lists.
    std::vector<Guid> List(uint32_t options = 0, Result expect = KX_OK)
    {
        CKxEnumContext* ctx = nullptr;
        std::vector<Guid> out;
        const Result begun = bus->EnumObjectsBegin(options, nullptr, nullptr, &ctx);
        EXPECT_EQ(begun, expect);
        // A Begin that fails is not paired with an End; the list is then empty.
        if (Failed(begun))
            return out;
        CKxPtr<IKxObject> child;
        while (bus->EnumObjectsNext(ctx, child.ResetForOutput()) == KX_OK && child) {
            Guid id;
            EXPECT_EQ(child->GetOid(&id), KX_OK);
            out.push_back(id);
        }
        EXPECT_EQ(bus->EnumObjectsEnd(ctx), KX_OK);
        // Sorted so that the order of the walk does not matter; expected lists of several ids go
        // through Sorted.
        std::sort(out.begin(), out.end());
        return out;
    }

    CKxPtr<IKxObject> Child(const Guid& id)
    {
        CKxPtr<IKxObject> child;
        EXPECT_EQ(bus->GetObject(id, child.ResetForOutput()), KX_OK);
        return child;
    }

    static std::vector<Guid> Sorted(std::vector<Guid> ids)
    {
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Declared first and so destroyed last: the bus goes before the engine and the phones it uses.
    PdTest::PhoneRoot phones;
    CKxPtr<KxTest::FakeEngineAccess> engine{new KxTest::FakeEngineAccess()};
    CKxPtr<WpdBus> bus;
};

} // namespace WpdTest
