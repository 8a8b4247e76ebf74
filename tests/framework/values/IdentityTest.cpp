// The identity templates, one small class per kind of object (two
// interfaces each): every id answers on the object's one count, other ids
// are refused, and the last release ends the object as its kind says.

#include "KxGenObject.h"
#include "KxIdentity.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <thread>
#include <vector>

// Named, so that the file's helpers keep apart from those of the test files
// compiled in one batch with it.
namespace KxIdentityTest {
namespace {

constexpr Kx::Guid kProbeAIid = Kx::Guid::FromHex("5d0c4a3e8b1f4e6a9c2d7b3e1f0a4c5d");
constexpr Kx::Guid kProbeBIid = Kx::Guid::FromHex("a1b2c3d4e5f60718293a4b5c6d7e8f90");
constexpr Kx::Guid kProbeViewIid = Kx::Guid::FromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");

class IProbeA : public IKxUnknown {
public:
    KX_DECLARE_IID(kProbeAIid)
    virtual int A() = 0;
};

class IProbeB : public IKxUnknown {
public:
    KX_DECLARE_IID(kProbeBIid)
    virtual int B() = 0;
};

// What happened to the probes, in order ("retire", "uninitialize", "gone").
std::vector<std::string> g_events;

int Count(const std::string& event)
{
    int n = 0;
    for (const std::string& e : g_events)
        n += e == event ? 1 : 0;
    return n;
}

// A base that implements IProbeA already: the template answers it through
// this sub-object instead of adding a second one.
class ProbeABase : public CKxInterface<IProbeA> {
public:
    int A() override { return 1; }
};

class CountedProbe : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IProbeA, IProbeB> {
public:
    int A() override { return 1; }
    int B() override { return 2; }
    ~CountedProbe() override { g_events.push_back("gone"); }

protected:
    void Retire() override { g_events.push_back("retire"); }
};

class ValueCountedProbe : public CKxCountedT<Kx::RefCount, Kx::NoBase, IProbeA, IProbeB> {
public:
    int A() override { return 1; }
    int B() override { return 2; }
    ~ValueCountedProbe() override { g_events.push_back("gone"); }
};

class BaseCountedProbe : public CKxCountedT<Kx::AtomicCount, ProbeABase, IProbeA, IProbeB> {
public:
    int B() override { return 2; }
    ~BaseCountedProbe() override { g_events.push_back("gone"); }
};

// A kind with IProbeA that a second kind extends by IProbeB.
class OneInterfaceProbe : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IProbeA> {
public:
    int A() override { return 1; }
    ~OneInterfaceProbe() override { g_events.push_back("gone"); }
};
class ExtendedProbe : public CKxExtendT<OneInterfaceProbe, IProbeB> {
public:
    int B() override { return 2; }
};

class KeptProbe : public CKxKeptT<Kx::NoBase, IProbeA, IProbeB> {
public:
    int A() override { return 1; }
    int B() override { return 2; }
    // The owner ends a kept object.
    ~KeptProbe() override { g_events.push_back("gone"); }
};

class TreeProbe : public CKxObjectImplT<CKxGenObject, IProbeB> {
public:
    int B() override { return 2; }
    Kx::Result Uninitialize() override
    {
        g_events.push_back("uninitialize");
        return CKxGenObject::Uninitialize();
    }

protected:
    ~TreeProbe() override { g_events.push_back("gone"); }
};

// One answer the object gives: the id and the sub-object it must hand out.
struct Answer {
    Kx::Guid iid;
    void* object;
    IKxUnknown* unknown; // the same sub-object, to release through
};

template <class I, class T>
Answer AnswerOf(T* p)
{
    return {I::Iid(), static_cast<I*>(p), static_cast<I*>(p)};
}

// How each kind answers and ends.
struct CountedKind {
    static constexpr bool kLastReleaseDeletes = true;
    static constexpr bool kUninitializes = false;
    static constexpr bool kReleaseAtZeroDeletes = true;
};
struct KeptKind {
    static constexpr bool kLastReleaseDeletes = false;
    static constexpr bool kUninitializes = false;
    static constexpr bool kReleaseAtZeroDeletes = false;
};
struct TreeKind {
    static constexpr bool kLastReleaseDeletes = true;
    static constexpr bool kUninitializes = true;
    static constexpr bool kReleaseAtZeroDeletes = false;
};

// kShared: the count may be changed from several threads at once (every
// count but the value objects' Kx::RefCount, whose objects one thread uses
// at a time).
template <class T, class Kind, bool kShared = true>
struct Case : Kind {
    using Type = T;
    static constexpr bool kSharedBetweenThreads = kShared;
    static std::vector<Answer> Answers(T* p)
    {
        // IKxUnknown is the first listed interface's sub-object.
        Answer unknown = AnswerOf<IProbeA>(p);
        unknown.iid = IID_IKxUnknown;
        return {unknown, AnswerOf<IProbeA>(p), AnswerOf<IProbeB>(p)};
    }
    // A kept object outlives its count; its owner deletes it.
    static void Dispose(T* p)
    {
        if constexpr (!Kind::kLastReleaseDeletes)
            delete p;
        else
            (void)p;
    }
};

template <>
std::vector<Answer> Case<TreeProbe, TreeKind>::Answers(TreeProbe* p)
{
    Answer unknown = AnswerOf<IKxObject>(p);
    unknown.iid = IID_IKxUnknown;
    return {unknown,
            AnswerOf<IKxObject>(p),
            AnswerOf<IKxResourceManager>(p),
            AnswerOf<IKxObjectInternal>(p),
            AnswerOf<IKxSerialization>(p),
            AnswerOf<IProbeB>(p)};
}

template <class C>
class Identity : public ::testing::Test {
protected:
    void SetUp() override { g_events.clear(); }
};

using Cases = ::testing::Types<Case<CountedProbe, CountedKind>, Case<ValueCountedProbe, CountedKind, false>,
                               Case<BaseCountedProbe, CountedKind>, Case<ExtendedProbe, CountedKind>,
                               Case<KeptProbe, KeptKind>,
                               Case<TreeProbe, TreeKind>>;

class CaseNames {
public:
    template <class C>
    static std::string GetName(int)
    {
        if (std::is_same_v<typename C::Type, CountedProbe>)
            return "Counted";
        if (std::is_same_v<typename C::Type, ValueCountedProbe>)
            return "CountedValue";
        if (std::is_same_v<typename C::Type, BaseCountedProbe>)
            return "CountedOnABase";
        if (std::is_same_v<typename C::Type, ExtendedProbe>)
            return "CountedAndExtended";
        if (std::is_same_v<typename C::Type, KeptProbe>)
            return "Kept";
        return "Tree";
    }
};

} // namespace

TYPED_TEST_SUITE(Identity, Cases, CaseNames);

TYPED_TEST(Identity, EveryInterfaceAnswersOnTheOneCount)
{
    using T = typename TypeParam::Type;
    T* p = new T;
    ASSERT_EQ(p->AddRef(), 1u);
    const std::vector<Answer> answers = TypeParam::Answers(p);
    uint32_t held = 1;
    for (const Answer& a : answers) {
        void* out = nullptr;
        ASSERT_EQ(p->QueryInterface(a.iid, &out), Kx::KX_OK);
        EXPECT_EQ(out, a.object);
        EXPECT_EQ(p->RefCountForTest(), ++held);
    }
    // Every sub-object releases the same count.
    for (const Answer& a : answers)
        EXPECT_EQ(a.unknown->Release(), --held);
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(p->Release(), 0u);
    TypeParam::Dispose(p);
    EXPECT_EQ(Count("gone"), 1);
}

TYPED_TEST(Identity, OtherIdsAndANullOutAreRefusedUncounted)
{
    using T = typename TypeParam::Type;
    T* p = new T;
    ASSERT_EQ(p->AddRef(), 1u);
    void* untouched = &untouched;
    EXPECT_EQ(p->QueryInterface(IID_IKxVariant, &untouched), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(untouched, &untouched);
    EXPECT_EQ(p->QueryInterface(kProbeViewIid, &untouched), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    for (const Answer& a : TypeParam::Answers(p))
        EXPECT_EQ(p->QueryInterface(a.iid, nullptr), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(p->RefCountForTest(), 1u);
    EXPECT_EQ(p->Release(), 0u);
    TypeParam::Dispose(p);
}

TYPED_TEST(Identity, TheLastReleaseEndsTheObjectAsItsKindSays)
{
    using T = typename TypeParam::Type;
    T* p = new T;
    EXPECT_EQ(p->AddRef(), 1u);
    EXPECT_EQ(p->AddRef(), 2u);
    EXPECT_EQ(p->Release(), 1u);
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(p->Release(), 0u);
    if constexpr (TypeParam::kLastReleaseDeletes) {
        EXPECT_EQ(Count("gone"), 1);
        EXPECT_EQ(Count("uninitialize"), TypeParam::kUninitializes ? 1 : 0);
        // The tear-down and Retire run while the object is whole.
        EXPECT_EQ(g_events.back(), "gone");
    } else {
        EXPECT_TRUE(g_events.empty());
        EXPECT_EQ(p->RefCountForTest(), 0u);
        // Counted again after its owner's use, it still stays.
        EXPECT_EQ(p->AddRef(), 1u);
        EXPECT_EQ(p->Release(), 0u);
        EXPECT_TRUE(g_events.empty());
        TypeParam::Dispose(p);
        EXPECT_EQ(Count("gone"), 1);
    }
}

// A release with no reference left answers 0 and never wraps round to four
// billion: a counted object goes (nobody counted it: its maker's release is
// the last), a kept or tree object stays at zero, and the next AddRef
// answers 1.
TYPED_TEST(Identity, AReleasePastZeroDoesNotWrap)
{
    using T = typename TypeParam::Type;
    T* p = new T;
    EXPECT_EQ(p->Release(), 0u);
    if constexpr (TypeParam::kReleaseAtZeroDeletes) {
        EXPECT_EQ(Count("gone"), 1);
        return;
    } else {
        EXPECT_TRUE(g_events.empty());
        EXPECT_EQ(p->RefCountForTest(), 0u);
        EXPECT_EQ(p->Release(), 0u);
        EXPECT_EQ(p->RefCountForTest(), 0u);
        EXPECT_EQ(p->AddRef(), 1u);
        EXPECT_EQ(p->Release(), 0u);
        TypeParam::Dispose(p);
        EXPECT_EQ(Count("gone"), 1);
        EXPECT_EQ(Count("uninitialize"), TypeParam::kUninitializes ? 1 : 0);
    }
}

// Threads that take and drop references at once leave the count where it
// was: the object goes only when its own last reference is dropped.
TYPED_TEST(Identity, ConcurrentReferencesLeaveTheCountWhole)
{
    using T = typename TypeParam::Type;
    if constexpr (!TypeParam::kSharedBetweenThreads)
        return;
    T* p = new T;
    ASSERT_EQ(p->AddRef(), 1u);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([p] {
            for (int i = 0; i < 2000; ++i) {
                p->AddRef();
                p->Release();
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(p->RefCountForTest(), 1u);
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(p->Release(), 0u);
    TypeParam::Dispose(p);
    EXPECT_EQ(Count("gone"), 1);
}

// Retire runs once, before the delete, on the last release only.
TEST(IdentityCounted, RetireRunsOnceBeforeTheObjectGoes)
{
    g_events.clear();
    auto* p = new CountedProbe;
    p->AddRef();
    p->AddRef();
    p->Release();
    EXPECT_EQ(Count("retire"), 0);
    p->Release();
    EXPECT_EQ(g_events, (std::vector<std::string>{"retire", "gone"}));
}

// A kind may answer an interface besides its list through ExtraInterface,
// counted or lent as a view its caller does not release.
TEST(IdentityCounted, ExtraInterfacesAnswerCountedOrLent)
{
    class Lender : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IProbeA, IProbeB> {
    public:
        int A() override { return 1; }
        int B() override { return 2; }

    protected:
        void* ExtraInterface(const Kx::Guid& iid, bool* counted) override
        {
            if (iid == kProbeViewIid) {
                *counted = false;
                return static_cast<IProbeB*>(this);
            }
            if (iid == IID_IKxVariant)
                return static_cast<IProbeA*>(this);
            return nullptr;
        }
    };
    CKxPtr<Lender> p(new Lender);
    void* out = nullptr;
    ASSERT_EQ(p->QueryInterface(kProbeViewIid, &out), Kx::KX_OK);
    EXPECT_EQ(out, static_cast<IProbeB*>(p.Get()));
    EXPECT_EQ(p->RefCountForTest(), 1u);
    ASSERT_EQ(p->QueryInterface(IID_IKxVariant, &out), Kx::KX_OK);
    EXPECT_EQ(out, static_cast<IProbeA*>(p.Get()));
    EXPECT_EQ(p->RefCountForTest(), 2u);
    static_cast<IProbeA*>(out)->Release();
}

// An object of the tree may answer an id besides its interfaces the same
// way (a class id that gives the object itself).
TEST(IdentityTree, ExtraInterfacesAnswerCountedOrLent)
{
    class Lender : public CKxObjectImplT<CKxGenObject> {
    protected:
        void* ExtraInterface(const Kx::Guid& iid, bool* counted) override
        {
            if (iid == kProbeViewIid) {
                *counted = false;
                return this;
            }
            return iid == kProbeAIid ? this : nullptr;
        }
    };
    CKxPtr<Lender> p(new Lender);
    void* out = nullptr;
    ASSERT_EQ(p->QueryInterface(kProbeViewIid, &out), Kx::KX_OK);
    EXPECT_EQ(out, static_cast<void*>(p.Get()));
    EXPECT_EQ(p->RefCountForTest(), 1u);
    ASSERT_EQ(p->QueryInterface(kProbeAIid, &out), Kx::KX_OK);
    EXPECT_EQ(p->RefCountForTest(), 2u);
    static_cast<Lender*>(out)->Release();
    // The object's own interfaces still come first.
    ASSERT_EQ(p->QueryInterface(IID_IKxObject, &out), Kx::KX_OK);
    EXPECT_EQ(out, static_cast<IKxObject*>(p.Get()));
    static_cast<IKxObject*>(out)->Release();
    EXPECT_EQ(p->QueryInterface(IID_IKxVariant, &out), Kx::EKX_NOT_SUPPORTED_INTERFACE);
}

// A class on a base that implements one of its interfaces keeps one
// sub-object per interface (the base's), so every caller holds the same one.
TEST(IdentityCounted, AnInterfaceOfTheBaseIsNotAddedAgain)
{
    CKxPtr<BaseCountedProbe> p(new BaseCountedProbe);
    void* a = nullptr;
    ASSERT_EQ(p->QueryInterface(kProbeAIid, &a), Kx::KX_OK);
    EXPECT_EQ(a, static_cast<IProbeA*>(static_cast<ProbeABase*>(p.Get())));
    EXPECT_EQ(static_cast<IProbeA*>(a)->A(), 1);
    static_cast<IProbeA*>(a)->Release();
}

} // namespace KxIdentityTest
