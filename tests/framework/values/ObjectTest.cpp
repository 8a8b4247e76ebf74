// The object base and the in-memory object: the 89-byte header, loads of
// bad input, the interface map and its hand-over, property ids and
// descriptions, references, resources and the count.

#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxResStream.h"
#include "KxPropIdList.h"
#include "KxPropInfo.h"
#include "KxRefCount.h"
#include "KxString.h"
#include "KxVariant.h"
#include "SavedForm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace KxTest;

namespace {

const Kx::Guid kObjA = Kx::Guid::FromHex("0a000000000000000000000000000001");
const Kx::Guid kObjB = Kx::Guid::FromHex("0b000000000000000000000000000002");
const Kx::Guid kCat = Kx::Guid::FromHex("0c0000000000000000000000000000cc");

CKxPtr<CKxGenObject> NewObject() { return CKxPtr<CKxGenObject>(new CKxGenObject()); }

IKxSerialization* Ser(CKxGenObject* o) { return static_cast<IKxSerialization*>(o); }

// An in-memory object with descriptions and a recorded life cycle.
class DescribedObject : public CKxGenObject {
public:
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override
    {
        ++fetches;
        CKxPtr<CKxPropInfoList> list(new CKxPropInfoList());
        list->Add({kCat, 0x60}, 1, 30, 0x3, "Name", Kx::kNoBound, Kx::kNoBound, 0);
        list->Add({kCat, 0x70}, 2, 19, 0x1, "Size", Kx::kNoBound, Kx::kNoBound, 0);
        return list->QueryInterface(IID_IKxPropInfoList, reinterpret_cast<void**>(out));
    }
    Kx::Result Initialize() override { return initResult; }
    Kx::Result Uninitialize() override
    {
        ++uninitialized;
        return CKxGenObject::Uninitialize();
    }
    int fetches = 0;
    int uninitialized = 0;
    Kx::Result initResult = Kx::KX_OK;
};

} // namespace

TEST(Object, NewObjectSavesHeaderAndEmptyPropertyList)
{
    CKxPtr<CKxGenObject> o = NewObject();
    const Bytes saved = Saved(Ser(o));
    ASSERT_EQ(saved.size(), 89u + 4u);
    EXPECT_EQ(saved, Hex("01") + Bytes(88, 0) + Hex("00000000"));

    ASSERT_EQ(o->SetSid(kObjA), Kx::KX_OK);
    ASSERT_EQ(o->SetOid(kObjB), Kx::KX_OK);
    ASSERT_EQ(o->SetPid(kObjA), Kx::KX_OK);
    ASSERT_EQ(o->SetClass(7), Kx::KX_OK);
    ASSERT_EQ(o->SetType(kObjB), Kx::KX_OK);
    ASSERT_EQ(o->SetFormat(kObjA), Kx::KX_OK);
    ASSERT_EQ(o->SetAttributes(0x11223344), Kx::KX_OK);
    const Bytes header = Hex("01") + GuidBytes(kObjA) + GuidBytes(kObjB) + GuidBytes(kObjA) + Hex("07000000") + GuidBytes(kObjB)
        + GuidBytes(kObjA) + Hex("44332211");
    EXPECT_EQ(Saved(Ser(o)), header + Hex("00000000"));
    ExpectSaveStopsAtFirstFailure(Ser(o), "object");
}

TEST(Object, LoadRefusesNewerVersionAndShortHeaderLeavesHeader)
{
    CKxPtr<CKxGenObject> o = NewObject();
    ASSERT_EQ(o->SetOid(kObjA), Kx::KX_OK);
    ASSERT_EQ(o->SetClass(6), Kx::KX_OK);
    EXPECT_EQ(LoadFrom(Ser(o), Hex("02") + Bytes(92, 0)), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(LoadFrom(Ser(o), Hex("01") + GuidBytes(kObjB) + GuidBytes(kObjB)), Kx::EKX_BUFFER_TOO_SMALL);
    Kx::Guid oid;
    uint32_t cls = 0;
    ASSERT_EQ(o->GetOid(&oid), Kx::KX_OK);
    ASSERT_EQ(o->GetClass(&cls), Kx::KX_OK);
    EXPECT_EQ(oid, kObjA);
    EXPECT_EQ(cls, 6u);
    // Still saves as version 1.
    EXPECT_EQ(Saved(Ser(o))[0], 1);
    ExpectEveryPrefixFails(Ser(NewObject()), Saved(Ser(o)), "object");
}

TEST(Object, CopyFromReplacesHeaderAndValuesButKeepsInterfaceMap)
{
    CKxPtr<CKxGenObject> src = NewObject();
    ASSERT_EQ(src->SetOid(kObjB), Kx::KX_OK);
    ASSERT_EQ(src->SetClass(7), Kx::KX_OK);
    ASSERT_EQ(src->SetAttributes(5), Kx::KX_OK);
    ASSERT_EQ(src->SetName(u"song"), Kx::KX_OK);
    CKxPtr<CKxGenObject> dst = NewObject();
    CKxPtr<CKxGuidList> service(new CKxGuidList());
    ASSERT_EQ(dst->SetInterface(IID_IKxGuidList, static_cast<IKxGuidList*>(service.Get())), Kx::KX_OK);
    ASSERT_EQ(dst->SetName(u"old"), Kx::KX_OK);
    ASSERT_EQ(dst->SetProperty({kCat, 16}, CKxPtr<CKxVariant>(new CKxVariant(uint64_t{1}))), Kx::KX_OK);
    EXPECT_EQ(dst->CopyFrom(nullptr), Kx::EKX_INVALID_POINTER);
    ASSERT_EQ(dst->CopyFrom(static_cast<IKxObject*>(src.Get())), Kx::KX_OK);
    EXPECT_EQ(Saved(Ser(dst)), Saved(Ser(src)));
    EXPECT_EQ(dst->Interfaces().HasInterface(IID_IKxGuidList), Kx::KX_OK);
}

// The copy holds what the source's saved form would carry and nothing
// else: no transient value of either object, values of its own that later
// changes of the source do not reach, and tags as a load leaves them.
TEST(Object, CopyFromHoldsWhatTheSavedFormCarries)
{
    CKxPtr<CKxGenObject> src = NewObject();
    ASSERT_EQ(src->SetOid(kObjA), Kx::KX_OK);
    CKxPtr<CKxVariant> text(new CKxVariant(u"kept"));
    ASSERT_EQ(text->SetTag(4), Kx::KX_OK);
    ASSERT_EQ(src->SetProperty({kCat, 32}, text), Kx::KX_OK);
    ASSERT_EQ(src->SetProperty({kObjB, 48}, CKxPtr<CKxVariant>(new CKxVariant(uint64_t{7}))), Kx::KX_OK);
    ASSERT_EQ(src->SetPropertyImpl({Kx::kTransientCategory, 16}, CKxPtr<CKxVariant>(new CKxVariant(uint64_t{1})), 1),
              Kx::KX_OK);
    CKxPtr<CKxGenObject> dst = NewObject();
    ASSERT_EQ(dst->SetPropertyImpl({Kx::kTransientCategory, 64}, CKxPtr<CKxVariant>(new CKxVariant(uint64_t{2})), 1),
              Kx::KX_OK);

    CKxPtr<CKxGenObject> loaded = NewObject();
    ASSERT_EQ(LoadFrom(Ser(loaded), Saved(Ser(src))), Kx::KX_OK);
    ASSERT_EQ(dst->CopyFrom(static_cast<IKxObject*>(src.Get())), Kx::KX_OK);
    EXPECT_EQ(Saved(Ser(dst)), Saved(Ser(loaded)));
    CKxPtr<IKxVariant> got;
    EXPECT_EQ(dst->GetPropertyImpl({Kx::kTransientCategory, 16}, got.ResetForOutput(), 1), Kx::EKX_PROP_ID_NOT_FOUND);
    EXPECT_EQ(dst->GetPropertyImpl({Kx::kTransientCategory, 64}, got.ResetForOutput(), 1), Kx::EKX_PROP_ID_NOT_FOUND);
    ASSERT_EQ(dst->GetPropertyImpl({kCat, 32}, got.ResetForOutput(), 1), Kx::KX_OK);
    EXPECT_TRUE(got->IsEqual(text->Unknown()));

    // Changing the source afterwards leaves the copy as it was.
    ASSERT_EQ(src->SetProperty({kCat, 32}, CKxPtr<CKxVariant>(new CKxVariant(u"changed"))), Kx::KX_OK);
    EXPECT_EQ(Saved(Ser(dst)), Saved(Ser(loaded)));
    // A copy from itself changes nothing.
    ASSERT_EQ(dst->CopyFrom(static_cast<IKxObject*>(dst.Get())), Kx::KX_OK);
    EXPECT_EQ(Saved(Ser(dst)), Saved(Ser(loaded)));
}

// Taking the content of an object that is dropped next gives what a copy
// gives; the source keeps its header and its transient values only.
TEST(Object, TakeContentOfGivesWhatACopyGives)
{
    CKxPtr<CKxGenObject> src = NewObject();
    ASSERT_EQ(src->SetOid(kObjA), Kx::KX_OK);
    ASSERT_EQ(src->SetClass(3), Kx::KX_OK);
    ASSERT_EQ(src->SetName(u"song"), Kx::KX_OK);
    ASSERT_EQ(src->SetProperty({kObjB, 48}, CKxPtr<CKxVariant>(new CKxVariant(uint64_t{7}))), Kx::KX_OK);
    ASSERT_EQ(src->SetPropertyImpl({Kx::kTransientCategory, 16}, CKxPtr<CKxVariant>(new CKxVariant(uint64_t{1})), 1),
              Kx::KX_OK);
    CKxPtr<CKxGenObject> copied = NewObject();
    ASSERT_EQ(copied->CopyFrom(static_cast<IKxObject*>(src.Get())), Kx::KX_OK);

    CKxPtr<CKxGenObject> dst = NewObject();
    ASSERT_EQ(dst->SetProperty({kCat, 16}, CKxPtr<CKxVariant>(new CKxVariant(uint64_t{9}))), Kx::KX_OK);
    ASSERT_EQ(dst->SetPropertyImpl({Kx::kTransientCategory, 64}, CKxPtr<CKxVariant>(new CKxVariant(uint64_t{2})), 1),
              Kx::KX_OK);
    ASSERT_EQ(dst->TakeContentOf(*src), Kx::KX_OK);
    EXPECT_EQ(Saved(Ser(dst)), Saved(Ser(copied)));
    CKxPtr<IKxVariant> got;
    EXPECT_EQ(dst->GetPropertyImpl({Kx::kTransientCategory, 64}, got.ResetForOutput(), 1), Kx::EKX_PROP_ID_NOT_FOUND);
    EXPECT_EQ(dst->GetPropertyImpl({Kx::kTransientCategory, 16}, got.ResetForOutput(), 1), Kx::EKX_PROP_ID_NOT_FOUND);
    EXPECT_EQ(src->GetPropertyImpl({Kx::kTransientCategory, 16}, got.ResetForOutput(), 1), Kx::KX_OK);
    EXPECT_EQ(src->GetPropertyImpl({kObjB, 48}, got.ResetForOutput(), 1), Kx::EKX_PROP_ID_NOT_FOUND);
    Kx::Guid oid;
    ASSERT_EQ(src->GetOid(&oid), Kx::KX_OK);
    EXPECT_EQ(oid, kObjA);
}

TEST(Object, InterfaceMapSetRemoveAndGet)
{
    CKxPtr<CKxGenObject> o = NewObject();
    EXPECT_EQ(o->SetInterface(kObjA, nullptr), Kx::KX_OK);
    void* p = nullptr;
    EXPECT_EQ(o->GetInterface(kObjA, &p), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(o->GetInterface(kObjA, nullptr), Kx::EKX_INVALID_PARAMETER);
    CKxPtr<CKxGuidList> service(new CKxGuidList());
    ASSERT_EQ(o->SetInterface(IID_IKxGuidList, static_cast<IKxGuidList*>(service.Get())), Kx::KX_OK);
    CKxPtr<IKxGuidList> got;
    ASSERT_EQ(o->GetInterface(IID_IKxGuidList, reinterpret_cast<void**>(got.ResetForOutput())), Kx::KX_OK);
    EXPECT_EQ(got.Get(), static_cast<IKxGuidList*>(service.Get()));
    ASSERT_EQ(o->SetInterface(IID_IKxGuidList, nullptr), Kx::KX_OK);
    EXPECT_EQ(o->GetInterface(IID_IKxGuidList, &p), Kx::EKX_NOT_FOUND);
}

// Setting a service over the one in place swaps them in one step: a query
// from another thread meanwhile finds the old or the new one, never none,
// and setting the very service the object holds again keeps it alive even
// when the object's reference is its only one.
TEST(Object, SettingAServiceOverAnotherLeavesNoMomentWithout)
{
    // A service shared by threads (values count their references for one
    // thread only), which says when it is gone.
    class Shared : public IKxUnknown {
    public:
        explicit Shared(std::atomic<int>* gone) : m_gone(gone) {}
        ~Shared() override { ++*m_gone; }
        Kx::Result QueryInterface(Kx::Guid, void** out) override
        {
            AddRef();
            *out = static_cast<IKxUnknown*>(this);
            return Kx::KX_OK;
        }
        uint32_t AddRef() override { return ++m_count; }
        uint32_t Release() override { return Kx::CountedRelease(m_count, [this] { delete this; }); }

    private:
        std::atomic<uint32_t> m_count{0};
        std::atomic<int>* m_gone;
    };
    const Kx::Guid slot = kObjA;
    std::atomic<int> gone{0};
    {
        CKxPtr<CKxGenObject> o = NewObject();
        auto* only = new Shared(&gone); // counted by the object alone
        ASSERT_EQ(o->SetInterface(slot, only), Kx::KX_OK);
        ASSERT_EQ(o->SetInterface(slot, only), Kx::KX_OK);
        ASSERT_EQ(gone.load(), 0) << "the object let go of the service it was given again";
        IKxUnknown* got = nullptr;
        ASSERT_EQ(o->GetInterface(slot, reinterpret_cast<void**>(&got)), Kx::KX_OK);
        EXPECT_EQ(got, only);
        got->Release();

        CKxPtr<IKxUnknown> first(new Shared(&gone)), second(new Shared(&gone));
        std::atomic<bool> done{false};
        std::thread setter([&] {
            for (int i = 0; i < 20000; ++i)
                EXPECT_EQ(o->SetInterface(slot, i % 2 ? first.Get() : second.Get()), Kx::KX_OK);
            done = true;
        });
        int missing = 0;
        int other = 0;
        while (!done) {
            IKxUnknown* seen = nullptr;
            const Kx::Result r = o->GetInterface(slot, reinterpret_cast<void**>(&seen));
            if (r == Kx::EKX_NOT_FOUND) {
                ++missing;
                continue;
            }
            if (r != Kx::KX_OK || (seen != first.Get() && seen != second.Get() && seen != only))
                ++other;
            if (seen)
                seen->Release();
        }
        setter.join();
        EXPECT_EQ(missing, 0) << "queries found no service while one was being set over another";
        EXPECT_EQ(other, 0);
        EXPECT_EQ(gone.load(), 1) << "the service set over is let go";
    }
    EXPECT_EQ(gone.load(), 3) << "every service dies with its last holder";
}

TEST(Object, InitializeChildHandsOverMapAndParentAndUndoesFailedInitialize)
{
    CKxPtr<CKxGenObject> parent = NewObject();
    ASSERT_EQ(parent->SetOid(kObjA), Kx::KX_OK);
    CKxPtr<CKxGuidList> service(new CKxGuidList());
    ASSERT_EQ(parent->SetInterface(IID_IKxGuidList, static_cast<IKxGuidList*>(service.Get())), Kx::KX_OK);
    CKxPtr<DescribedObject> child(new DescribedObject());
    ASSERT_EQ(parent->InitializeChild(child), Kx::KX_OK);
    Kx::Guid pid;
    ASSERT_EQ(child->GetPid(&pid), Kx::KX_OK);
    EXPECT_EQ(pid, kObjA);
    EXPECT_EQ(child->Interfaces().HasInterface(IID_IKxGuidList), Kx::KX_OK);
    EXPECT_EQ(child->uninitialized, 0);

    CKxPtr<DescribedObject> failing(new DescribedObject());
    failing->initResult = Kx::EKX_INIT_FAILED;
    EXPECT_EQ(parent->InitializeChild(failing), Kx::EKX_INIT_FAILED);
    EXPECT_EQ(failing->uninitialized, 1);
    EXPECT_EQ(failing->Interfaces().GetCount(), 0u);
}

TEST(Object, PropertyIdsByKind)
{
    CKxPtr<CKxGenObject> o = NewObject();
    ASSERT_EQ(o->SetProperty({kCat, 16}, CKxPtr<CKxVariant>(new CKxVariant(uint64_t{1}))), Kx::KX_OK);
    CKxPtr<IKxPropIdList> ids;
    ASSERT_EQ(o->GetPropertyIds(Kx::kIdsWithValues, ids.ResetForOutput(), nullptr), Kx::KX_OK);
    EXPECT_EQ(ids->GetCount(), 1u);
    EXPECT_EQ(o->GetPropertyIds(Kx::kIdsDescribed, ids.ResetForOutput(), nullptr), Kx::EKX_NOT_AVAILABLE);
    EXPECT_EQ(o->GetPropertyIds(3, ids.ResetForOutput(), nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(o->GetPropertyIds(Kx::kIdsStoredList1, ids.ResetForOutput(), nullptr), Kx::EKX_NOT_AVAILABLE);

    // A stored key list; with a category, that category's keys are left out.
    CKxPtr<CKxPropIdList> stored(new CKxPropIdList());
    ASSERT_EQ(stored->Add({kCat, 16}), Kx::KX_OK);
    ASSERT_EQ(stored->Add({kObjA, 32}), Kx::KX_OK);
    CKxPtr<CKxVariant> v(new CKxVariant());
    ASSERT_EQ(v->SetPropIdList(stored), Kx::KX_OK);
    ASSERT_EQ(o->SetProperty(Kx::kKeyStoredIds2, v), Kx::KX_OK);
    ASSERT_EQ(o->GetPropertyIds(Kx::kIdsStoredList2, ids.ResetForOutput(), nullptr), Kx::KX_OK);
    EXPECT_EQ(ids->GetCount(), 2u);
    ASSERT_EQ(o->GetPropertyIds(Kx::kIdsStoredList2, ids.ResetForOutput(), &kCat), Kx::KX_OK);
    ASSERT_EQ(ids->GetCount(), 1u);
    Kx::PropKey k;
    ASSERT_EQ(ids->GetAt(0, &k), Kx::KX_OK);
    EXPECT_EQ(k.category, kObjA);
    // A stored value that is not a key list: the variant's answer.
    ASSERT_EQ(o->SetProperty(Kx::kKeyStoredIds3, CKxPtr<CKxVariant>(new CKxVariant(uint64_t{1}))), Kx::KX_OK);
    EXPECT_EQ(o->GetPropertyIds(Kx::kIdsStoredList3, ids.ResetForOutput(), nullptr), Kx::EKX_DIFFERENT_VARIANT_TYPE);
}

TEST(Object, DescriptionsAreFetchedOnceAndValueIndexIsIgnored)
{
    CKxPtr<DescribedObject> o(new DescribedObject());
    CKxPtr<IKxPropInfo> info;
    ASSERT_EQ(o->GetPropertyInfo({kCat, 0x63}, info.ResetForOutput()), Kx::KX_OK);
    uint32_t type = 0;
    ASSERT_EQ(info->GetValueType(&type), Kx::KX_OK);
    EXPECT_EQ(type, 30u);
    CKxPtr<IKxPropIdList> ids;
    ASSERT_EQ(o->GetPropertyIds(Kx::kIdsDescribed, ids.ResetForOutput(), nullptr), Kx::KX_OK);
    EXPECT_EQ(ids->GetCount(), 2u);
    ASSERT_EQ(o->GetPropertyIds(Kx::kIdsDescribedKind2, ids.ResetForOutput(), nullptr), Kx::KX_OK);
    ASSERT_EQ(ids->GetCount(), 1u);
    Kx::PropKey k;
    ASSERT_EQ(ids->GetAt(0, &k), Kx::KX_OK);
    EXPECT_EQ(k.number, 0x70u);
    EXPECT_EQ(o->fetches, 1);
    CKxPtr<CKxGenObject> plain = NewObject();
    EXPECT_EQ(plain->GetPropertyInfo({kCat, 0x60}, info.ResetForOutput()), Kx::EKX_NOT_SUPPORTED);
}

TEST(GenObject, NameReferencesAndIdentity)
{
    CKxPtr<CKxGenObject> o = NewObject();
    CKxPtr<IKxString> name;
    EXPECT_EQ(o->GetName(name.ResetForOutput()), Kx::EKX_PROP_ID_NOT_FOUND);
    ASSERT_EQ(o->SetName(u"Track"), Kx::KX_OK);
    ASSERT_EQ(o->GetName(name.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(std::u16string(name->GetBuffer()), u"Track");
    CKxPtr<IKxVariant> missing;
    EXPECT_EQ(o->GetProperty({kCat, 16}, missing.ResetForOutput()), Kx::EKX_PROP_ID_NOT_FOUND);

    CKxPtr<IKxGuidList> refs;
    EXPECT_EQ(o->GetReferences(refs.ResetForOutput(), 0), Kx::EKX_NOT_SUPPORTED);
    CKxPtr<CKxGuidList> ids(new CKxGuidList());
    ASSERT_EQ(ids->Add(kObjB), Kx::KX_OK);
    ASSERT_EQ(ids->Add(kObjA), Kx::KX_OK);
    ASSERT_EQ(o->SetReferences(ids, 0), Kx::KX_OK);
    ASSERT_EQ(o->GetReferences(refs.ResetForOutput(), 0), Kx::KX_OK);
    Kx::Guid g;
    ASSERT_EQ(refs->GetAt(0, &g), Kx::KX_OK);
    EXPECT_EQ(g, kObjB);
    ASSERT_EQ(refs->GetAt(1, &g), Kx::KX_OK);
    EXPECT_EQ(g, kObjA);
    // Hidden: saved, but not among the listed keys.
    CKxPtr<IKxPropIdList> keys;
    ASSERT_EQ(o->GetPropertyIds(Kx::kIdsWithValues, keys.ResetForOutput(), nullptr), Kx::KX_OK);
    EXPECT_EQ(keys->GetCount(), 1u);

    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(o->QueryInterface(IID_IKxObjectEnumerator, &p), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(o->QueryInterface(IID_IKxSerializationNoRef, &p), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(p, reinterpret_cast<void*>(1));
    const uint32_t before = o->RefCountForTest();
    CKxPtr<IKxObjectInternal> internal;
    ASSERT_EQ(internal.QueryFrom(static_cast<IKxObject*>(o.Get())), Kx::KX_OK);
    EXPECT_EQ(o->RefCountForTest(), before + 1);
}

TEST(GenObject, ReleaseAtZeroDeletesNothingAndLastReleaseUninitializes)
{
    auto* o = new CKxGenObject();
    EXPECT_EQ(static_cast<IKxObject*>(o)->Release(), 0u);
    EXPECT_EQ(o->RefCountForTest(), 0u); // still alive
    EXPECT_EQ(static_cast<IKxObject*>(o)->AddRef(), 1u);
    EXPECT_EQ(static_cast<IKxResourceManager*>(o)->Release(), 0u); // deleted through another sub-object
}

TEST(GenObject, ResourcesNeedAManager)
{
    CKxPtr<CKxGenObject> o = NewObject();
    CKxPtr<IKxResourceManager> m;
    EXPECT_EQ(o->GetResourceManager(m.ResetForOutput(), false), Kx::EKX_NOT_FOUND);
    CKxPtr<IKxResStream> stream;
    EXPECT_EQ(o->GetResourceStream(kObjA, 1, stream.ResetForOutput(), 0), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(o->GetSupportedResources(nullptr), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(o->ReleaseResources(), Kx::KX_OK);
    EXPECT_EQ(o->SetResourceManager(static_cast<IKxObject*>(o.Get())), Kx::KX_OK); // the object is a manager too
    ASSERT_EQ(o->GetResourceManager(m.ResetForOutput(), false), Kx::KX_OK);
    EXPECT_EQ(m.Get(), static_cast<IKxResourceManager*>(o.Get()));
    m.Release();
    EXPECT_EQ(o->SetResourceManager(static_cast<IKxGuidList*>(CKxPtr<CKxGuidList>(new CKxGuidList()).Get())),
              Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(o->GetResourceManager(m.ResetForOutput(), false), Kx::EKX_NOT_FOUND);
}

TEST(GenObject, TemplateIdsDifferByClassInTheHighHalfOnly)
{
    const Kx::Guid a = CKxGenObject::TemplateId(6, kObjA, kObjB);
    const Kx::Guid b = CKxGenObject::TemplateId(7, kObjA, kObjB);
    EXPECT_EQ(a.Low(), b.Low());
    EXPECT_EQ(b.High() - a.High(), 1u);
    EXPECT_EQ(CKxGenObject::TemplateId(6, kObjA, kObjB), a);
}

// The store skips a write whose digest matches the one it keeps, so an object
// that changed must digest differently. A folder carries its name twice (as
// the object's name and as its folder name): a rename changes two values
// with the same bytes, which must not cancel out, whatever the object's ids.
TEST(GenObject, RenamingAValueKeptTwiceChangesTheDigest)
{
    const Kx::PropKey folderName{Kx::Guid::FromHex("7cddcd1639bb4aceb9744b3eb2f741b6"), 16};
    const Kx::PropKey modified{kCat, 0x80};
    const auto digestOf = [&](uint32_t serial, const char16_t* name) {
        CKxPtr<CKxGenObject> o = NewObject();
        Kx::Guid oid = kObjA, pid = kObjB;
        for (int i = 0; i < 4; ++i) {
            oid.bytes[12 + i] = static_cast<uint8_t>(serial >> (8 * i));
            pid.bytes[i] = static_cast<uint8_t>((serial * 2654435761u) >> (8 * i));
        }
        EXPECT_EQ(o->SetOid(oid), Kx::KX_OK);
        EXPECT_EQ(o->SetPid(pid), Kx::KX_OK);
        EXPECT_EQ(o->SetName(name), Kx::KX_OK);
        EXPECT_EQ(o->SetPropertyImpl(folderName, CKxPtr<CKxVariant>(new CKxVariant(name)), 1), Kx::KX_OK);
        CKxPtr<CKxVariant> time(new CKxVariant());
        EXPECT_EQ(time->SetDateTimeValue(1700000000), Kx::KX_OK);
        EXPECT_EQ(o->SetPropertyImpl(modified, time, 1), Kx::KX_OK);
        // As the store takes it: the object's saved form, digested.
        CKxStreamLenCounter counter(true);
        EXPECT_EQ(Ser(o)->Save(&counter), Kx::KX_OK);
        return counter.Digest();
    };
    const std::pair<const char16_t*, const char16_t*> renames[] = {
        {u"Plain", u"Renamed"}, {u"Box", u"Crate"}, {u"A", u"B"}, {u"music", u"Music"}, {u"Bin", u"Level"}};
    for (const auto& [before, after] : renames) {
        int same = 0;
        for (uint32_t serial = 0; serial < 500; ++serial) {
            EXPECT_EQ(digestOf(serial, before), digestOf(serial, before));
            same += digestOf(serial, before) == digestOf(serial, after);
        }
        EXPECT_EQ(same, 0) << Kx::ToUtf8String(std::u16string(before)) << " renamed "
                           << Kx::ToUtf8String(std::u16string(after));
    }
}
