/*
 * Checks when counted objects are counted, let go and destroyed, and how CKxPtr and
 * CKxInterfaceMap share them. The probe's destructor raises a global tally that the fixture zeroes
 * before a test, so a test reads off when an object went, while RefCountForTest tells who still
 * holds it. The expected numbers build on each other, so the order of statements inside a test
 * matters. The closing tests use one map from four threads, with a class that counts atomically,
 * and from destructors that run while the map lets their object go.
 */
#include "KxRefCount.h"
#include "KxValueBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

// A plain int is enough because the objects that raise it die on the test's own thread; the
// threaded test counts with the atomics of CCounted instead.
int g_interfacesDestroyed = 0;

class IKxProbe : public IKxUnknown {
public:
    // The probe answers to the string id, so the typed map.Get(got) below, which is passed no id,
    // finds what was stored under IID_IKxString.
    KX_DECLARE_IID(IID_IKxString)
    virtual uint32_t Value() = 0;
};

class CProbe : public CKxValueT<IKxProbe> {
public:
    uint32_t Value() override { return 7; }
    Kx::Result Save(IKxStream* s) override { return s->WriteUInt32(m_v); }
    Kx::Result Load(IKxStream* s) override { return s->ReadUInt32(&m_v); }
    // Copies through the source's saved form, so only what Save writes and Load reads back
    // travels. A new field must be added to both, in the same order.
    Kx::Result CopyFrom(IKxUnknown* source) { return CopyFromSaved(source); }
    uint32_t m_v = 0;
    ~CProbe() override { ++g_interfacesDestroyed; }
};

class InterfaceTest : public ::testing::Test {
protected:
    void SetUp() override { g_interfacesDestroyed = 0; }
};

} // namespace

TEST_F(InterfaceTest, CountStartsAtZeroAndLastReleaseDestroys)
{
    // A new object starts at count 0, not 1, so the pointer from new holds no reference until
    // AddRef answers 1.
    auto* p = new CProbe;
    EXPECT_EQ(p->AddRef(), 1u);
    EXPECT_EQ(p->Release(), 0u);
    EXPECT_EQ(g_interfacesDestroyed, 1);

    auto* never = new CProbe; // never counted
    EXPECT_EQ(never->Release(), 0u);
    EXPECT_EQ(g_interfacesDestroyed, 2);
}

// A one-interface object (an atomic count) keeps the same rule: a release
// with no count left destroys it and answers 0. A count that wrapped round
// instead would keep the object for ever and answer four billion.
TEST_F(InterfaceTest, OneInterfaceObjectReleasedAtZeroGoesInsteadOfWrapping)
{
    // The base supplies the counting, so only Value is left to write here.
    class Sink : public CKxSingleInterfaceT<IKxProbe> {
    public:
        uint32_t Value() override { return 1; }
        ~Sink() override { ++g_interfacesDestroyed; }
    };
    auto* p = new Sink;
    EXPECT_EQ(p->AddRef(), 1u);
    EXPECT_EQ(p->Release(), 0u);
    EXPECT_EQ(g_interfacesDestroyed, 1);

    auto* never = new Sink; // never counted
    EXPECT_EQ(never->Release(), 0u);
    EXPECT_EQ(g_interfacesDestroyed, 2);

    // The bare helper on a bare counter: from 0 it answers 0 and leaves 0, from 2 it answers and
    // leaves 1.
    std::atomic<uint32_t> count{0};
    EXPECT_EQ(Kx::DropCount(count), 0u);
    EXPECT_EQ(count.load(), 0u);
    count = 2;
    EXPECT_EQ(Kx::DropCount(count), 1u);
    EXPECT_EQ(count.load(), 1u);

    // The hand-written counts of the engine, client and plug-in objects
    // release through one helper with the same rule.
    struct Counted {
        ~Counted() { ++g_interfacesDestroyed; }
        std::atomic<uint32_t> count{0};
    };
    auto* held = new Counted;
    // From 2 the first release answers 1 and does not run the callback, so the tally stays 2; the
    // second answers 0 and runs it. The callback frees the object that holds the count, so
    // held->count must not be read after that.
    held->count = 2;
    EXPECT_EQ(Kx::CountedRelease(held->count, [&] { delete held; }), 1u);
    EXPECT_EQ(g_interfacesDestroyed, 2);
    EXPECT_EQ(Kx::CountedRelease(held->count, [&] { delete held; }), 0u);
    EXPECT_EQ(g_interfacesDestroyed, 3);
    auto* uncounted = new Counted; // never counted
    EXPECT_EQ(Kx::CountedRelease(uncounted->count, [&] { delete uncounted; }), 0u);
    EXPECT_EQ(g_interfacesDestroyed, 4);
}

TEST_F(InterfaceTest, QueryInterfaceCountsExceptForTheBorrowedSerialisation)
{
    CKxPtr<CProbe> p(new CProbe);
    void* out = nullptr;
    // The NoRef id lends the pointer: the count stays 1, so out must not be released and is good
    // only while p holds the object.
    ASSERT_EQ(p->QueryInterface(IID_IKxSerializationNoRef, &out), Kx::KX_OK);
    EXPECT_EQ(p->RefCountForTest(), 1u);

    void* ser = nullptr;
    ASSERT_EQ(p->QueryInterface(IID_IKxSerialization, &ser), Kx::KX_OK);
    EXPECT_EQ(p->RefCountForTest(), 2u);
    // Serialisation is another sub-object than IKxProbe, hence another address, yet both
    // serialisation ids must give the same one.
    EXPECT_NE(ser, static_cast<void*>(static_cast<IKxProbe*>(p.Get())));
    EXPECT_EQ(ser, out);
    static_cast<IKxSerialization*>(ser)->Release();

    // A made-up address that is only compared, never followed; it shows that a refused query
    // leaves the caller's pointer as it was.
    void* untouched = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(p->QueryInterface(IID_IKxVariant, &untouched), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(p->RefCountForTest(), 1u);
    // A null out pointer is refused, whichever id it asks, and counts nothing.
    for (const Kx::Guid& iid : {IID_IKxUnknown, IID_IKxSerialization, IID_IKxSerializationNoRef, IID_IKxVariant})
        EXPECT_EQ(p->QueryInterface(iid, nullptr), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(p->RefCountForTest(), 1u);
}

TEST_F(InterfaceTest, PtrAssignKeepsTheCountOfTheSamePointer)
{
    auto* raw = new CProbe;
    CKxPtr<CProbe> a(raw);
    CKxPtr<CProbe> b(raw);
    EXPECT_EQ(raw->RefCountForTest(), 2u);
    // Both pointers already hold raw, so assigning it again must neither leak a reference nor drop
    // one: the count stays 2.
    a.Assign(raw);
    EXPECT_EQ(raw->RefCountForTest(), 2u);
    EXPECT_EQ(g_interfacesDestroyed, 0);
    const CKxPtr<CProbe>& self = a; // through a reference: the compiler would flag "a = a"
    a = self;                       // self-assignment changes nothing
    EXPECT_EQ(raw->RefCountForTest(), 2u);
}

TEST_F(InterfaceTest, PtrAssignReleasesTheOldObjectFirst)
{
    CKxPtr<CProbe> a(new CProbe);
    auto* second = new CProbe;
    // Stays -1 if the new object is never counted; 0 would mean it was counted while the old
    // object still lived, 1 that the old one went first.
    int destroyedBeforeAddRef = -1;
    struct Watch : CProbe {
        int* seen;
        uint32_t InnerAddRef() override
        {
            *seen = g_interfacesDestroyed;
            return CProbe::InnerAddRef();
        }
    };
    delete second;
    // The delete above raised the tally. From zero, only the object held by a can raise it before
    // w is counted.
    g_interfacesDestroyed = 0;
    auto* w = new Watch;
    // Must be set before Assign, since InnerAddRef writes through this pointer.
    w->seen = &destroyedBeforeAddRef;
    a.Assign(w);
    EXPECT_EQ(destroyedBeforeAddRef, 1);
    CKxPtr<CProbe> empty;
    EXPECT_EQ(empty.Release(), 0u);
}

TEST_F(InterfaceTest, ResetForOutputTakesACountedPointer)
{
    CKxPtr<CProbe> a(new CProbe);
    CProbe** slot = a.ResetForOutput();
    EXPECT_EQ(g_interfacesDestroyed, 1);
    auto* fresh = new CProbe;
    // The slot takes the pointer over without counting it, so the writer brings the reference
    // along; that one reference is the count of 1 checked below.
    fresh->AddRef();
    *slot = fresh;
    EXPECT_EQ(a->RefCountForTest(), 1u);
}

TEST_F(InterfaceTest, InterfaceMapHoldsOneReferencePerEntry)
{
    CKxInterfaceMap map;
    CKxPtr<CProbe> first(new CProbe), second(new CProbe);
    ASSERT_EQ(map.SetInterface(IID_IKxString, first->Unknown()), Kx::KX_OK);
    // One reference is the test's pointer, the other the map's entry.
    EXPECT_EQ(first->RefCountForTest(), 2u);
    ASSERT_EQ(map.SetInterface(IID_IKxString, second->Unknown()), Kx::KX_OK);
    EXPECT_EQ(first->RefCountForTest(), 1u);
    EXPECT_EQ(second->RefCountForTest(), 2u);

    CKxPtr<IKxProbe> got;
    ASSERT_EQ(map.Get(got), Kx::KX_OK);
    EXPECT_EQ(static_cast<IKxProbe*>(second.Get()), got.Get());
    // Held by second, by the map's entry and by got, which Get counted for its caller.
    EXPECT_EQ(second->RefCountForTest(), 3u);

    // Storing the pointer that is already stored keeps it alive.
    ASSERT_EQ(map.SetInterface(IID_IKxString, second->Unknown()), Kx::KX_OK);
    EXPECT_EQ(second->RefCountForTest(), 3u);

    // The map answers null arguments with EKX_INVALID_PARAMETER, where QueryInterface answers
    // EKX_INVALID_POINTER.
    EXPECT_EQ(map.SetInterface(IID_IKxDate, nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(map.GetInterface(IID_IKxString, nullptr), Kx::EKX_INVALID_PARAMETER);
    void* out = nullptr;
    EXPECT_EQ(map.GetInterface(IID_IKxDate, &out), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(map.HasInterface(IID_IKxDate), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(map.HasInterface(IID_IKxString), Kx::KX_OK);
    EXPECT_EQ(map.RemoveInterface(IID_IKxDate), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(map.GetCount(), 1u);

    CKxInterfaceMap child;
    ASSERT_EQ(map.CopyTo(child), Kx::KX_OK);
    // The copy takes its own reference to the same object; values are shared between maps, not
    // cloned. Clearing both maps leaves second and got, hence 2.
    EXPECT_EQ(second->RefCountForTest(), 4u);
    map.Clear();
    child.Clear();
    EXPECT_EQ(second->RefCountForTest(), 2u);
}

TEST_F(InterfaceTest, CopyBySerialisationReplacesTheValue)
{
    CKxPtr<CProbe> a(new CProbe), b(new CProbe);
    a->m_v = 42;
    ASSERT_EQ(b->CopyFrom(a->Unknown()), Kx::KX_OK);
    EXPECT_EQ(b->m_v, 42u);
    // A null source counts as success and leaves the value alone.
    EXPECT_EQ(b->CopyFrom(nullptr), Kx::KX_OK);
    EXPECT_EQ(b->m_v, 42u);
}

namespace {

// A value whose last release runs a hook: a destructor that reaches the map
// that held it.
class CHooked : public CProbe {
public:
    ~CHooked() override
    {
        // Calling an empty std::function throws, which must not happen in a destructor, so a probe
        // without a hook skips it.
        if (onGone)
            onGone();
    }
    std::function<void()> onGone;
};

// A service shared by threads (values count their references for one
// thread only): counts its lives.
class CCounted : public IKxUnknown {
public:
    CCounted() { ++made; }
    ~CCounted() override { ++gone; }
    // Answers whatever id is asked with the one object it has, counted for the caller.
    Kx::Result QueryInterface(Kx::Guid, void** out) override
    {
        AddRef();
        *out = static_cast<IKxUnknown*>(this);
        return Kx::KX_OK;
    }
    uint32_t AddRef() override { return ++m_count; }
    uint32_t Release() override { return Kx::CountedRelease(m_count, [this] { delete this; }); }
    static inline std::atomic<int> made{0};
    static inline std::atomic<int> gone{0};

private:
    // Starts at 1, unlike the probes: the maker holds a reference from the start and must release
    // it.
    std::atomic<uint32_t> m_count{1};
};

// Byte 0 keeps only the low eight bits, so it does not rise with n: 6 gives 222, while 7 gives
// 259, stored as 3.
Kx::Guid SlotId(int n)
{
    Kx::Guid g;
    g.bytes[0] = static_cast<uint8_t>(n * 37);
    g.bytes[15] = static_cast<uint8_t>(n);
    return g;
}

} // namespace

// Entries set, replaced, removed, read, listed and copied from several
// threads: every reference the map took is let go once (all values die
// with the maps), and a listing stays in id order.
TEST_F(InterfaceTest, InterfaceMapServesSeveralThreads)
{
    CCounted::made = 0;
    CCounted::gone = 0;
    {
        // The inner scope ends the maps, and with them their last references, before the tallies
        // are compared.
        CKxInterfaceMap map, copy;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 3000; ++i) {
                    // Four threads share nine ids and six actions, so they keep meeting on the
                    // same entries. Thread 0 sets slot 0 at i = 0 and removes slot 7 at i = 1.
                    const Kx::Guid id = SlotId((i * 7 + t) % 9);
                    switch ((i + t) % 6) {
                    case 0: {
                        IKxUnknown* value = new CCounted;
                        EXPECT_EQ(map.SetInterface(id, value), Kx::KX_OK);
                        // Drops the maker's reference; from here the value lives only through the
                        // map or whoever fetched it.
                        value->Release();
                        break;
                    }
                    case 1:
                        Kx::IgnoreResult(map.RemoveInterface(id)); // another thread may have taken it
                        break;
                    case 2: {
                        IKxUnknown* got = nullptr;
                        // Only a successful get hands out a reference, so only then is there one
                        // to release.
                        if (Kx::Succeeded(map.GetInterface(id, reinterpret_cast<void**>(&got))))
                            got->Release();
                        break;
                    }
                    case 3: {
                        const auto listed = map.Snapshot();
                        // The strict comparison also rules out an id listed twice.
                        for (size_t k = 1; k < listed.size(); ++k)
                            EXPECT_TRUE(listed[k - 1].first < listed[k].first);
                        break;
                    }
                    case 4:
                        EXPECT_EQ(map.CopyTo(copy), Kx::KX_OK);
                        break;
                    default: {
                        // Storing again the very pointer the map holds.
                        const auto listed = map.Snapshot();
                        // Another thread may have replaced or removed the entry since the listing;
                        // the listing's own reference keeps the pointer good for this call.
                        if (!listed.empty()) {
                            EXPECT_EQ(map.SetInterface(listed[0].first, listed[0].second.Get()), Kx::KX_OK);
                        }
                    }
                    }
                }
            });
        for (auto& thread : threads)
            thread.join();
    }
    EXPECT_GT(CCounted::made.load(), 0);
    EXPECT_EQ(CCounted::gone.load(), CCounted::made.load());
}

// The last reference of a replaced, removed or cleared value is let go
// outside the map's lock: its destructor may set and remove entries of the
// same map.
TEST_F(InterfaceTest, ValueLetGoByTheMapMayReachTheMap)
{
    CKxInterfaceMap map;
    auto hooked = [&](const Kx::Guid& adds) {
        CKxPtr<CHooked> value(new CHooked);
        // The id is captured by value because the hook runs long after the parameter is gone.
        value->onGone = [&map, adds] {
            CKxPtr<CProbe> added(new CProbe);
            EXPECT_EQ(map.SetInterface(adds, added->Unknown()), Kx::KX_OK);
            EXPECT_EQ(map.RemoveInterface(SlotId(99)), Kx::EKX_NOT_FOUND);
        };
        return value;
    };
    ASSERT_EQ(map.SetInterface(SlotId(1), hooked(SlotId(11))->Unknown()), Kx::KX_OK);
    CKxPtr<CProbe> plain(new CProbe);
    // The temporary pointer from hooked() died with its statement, so the map held the only
    // reference. Replacing the entry ends the object here, and its destructor adds slot 11.
    ASSERT_EQ(map.SetInterface(SlotId(1), plain->Unknown()), Kx::KX_OK);
    EXPECT_EQ(map.HasInterface(SlotId(11)), Kx::KX_OK);

    ASSERT_EQ(map.SetInterface(SlotId(2), hooked(SlotId(12))->Unknown()), Kx::KX_OK);
    ASSERT_EQ(map.RemoveInterface(SlotId(2)), Kx::KX_OK);
    EXPECT_EQ(map.HasInterface(SlotId(12)), Kx::KX_OK);

    ASSERT_EQ(map.SetInterface(SlotId(3), hooked(SlotId(13))->Unknown()), Kx::KX_OK);
    map.Clear();
    EXPECT_EQ(map.HasInterface(SlotId(13)), Kx::KX_OK);
    // Clear drops slots 1, 11 and 12 as well; the entry that the dying value added afterwards is
    // the only one left.
    EXPECT_EQ(map.GetCount(), 1u);
}
