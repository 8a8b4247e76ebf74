// Copies between objects and between values hold exactly what the source's
// saved form loaded into a fresh object would hold, for every kind of value
// and from sources in unusual states; objects that copy each other from two
// threads at once both finish.

#include "KxGenObject.h"
#include "KxObjectList.h"
#include "KxString.h"
#include "KxVariant.h"
#include "KxVariantList.h"
#include "SavedForm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace KxTest;

namespace {

const Kx::Guid kCopyCat = Kx::Guid::FromHex("0d0000000000000000000000000000dd");
const Kx::Guid kOtherCat = Kx::Guid::FromHex("0e0000000000000000000000000000ee");

CKxPtr<CKxGenObject> Fresh() { return CKxPtr<CKxGenObject>(new CKxGenObject()); }
IKxSerialization* SerOf(CKxGenObject* o) { return static_cast<IKxSerialization*>(o); }

CKxPtr<CKxVariant> U64(uint64_t n) { return CKxPtr<CKxVariant>(new CKxVariant(n)); }

// What a copy must hold: the source saved and loaded into a fresh object.
Bytes ThroughSavedForm(CKxGenObject* source)
{
    CKxPtr<CKxGenObject> loaded = Fresh();
    EXPECT_EQ(LoadFrom(SerOf(loaded), Saved(SerOf(source))), Kx::KX_OK);
    return Saved(SerOf(loaded));
}

struct ValueCase {
    const char* name;
    std::function<void(CKxVariant*)> fill;
};

} // namespace

// Every kind of value, including large and cut-down blocks, text with NULs,
// objects and lists held in a value, and a value lent from a buffer.
TEST(ObjectCopy, DirectCopyAndTakeHoldWhatTheSavedFormCarriesForEveryValueKind)
{
    // A value that lends its bytes from the buffer it was loaded from.
    auto lentSource = std::make_shared<Bytes>();
    {
        CKxVariant big;
        std::string bytes(200 * 1024, 'x');
        bytes[7] = '\0';
        ASSERT_EQ(big.SetBytes(static_cast<uint32_t>(bytes.size()), bytes.data()), Kx::KX_OK);
        *lentSource = Saved(static_cast<IKxSerialization*>(&big));
    }
    const ValueCase cases[] = {
            {"number", [](CKxVariant* v) { ASSERT_EQ(v->SetUInt64(0x0123456789ABCDEFull), Kx::KX_OK); }},
            {"text with NULs",
             [](CKxVariant* v) {
                 const char16_t text[] = u"a\0b\0c";
                 ASSERT_EQ(v->SetBytes(sizeof(text), text), Kx::KX_OK);
             }},
            {"large blob",
             [](CKxVariant* v) {
                 std::string bytes(3 * 1024 * 1024 + 5, '\0');
                 for (size_t i = 0; i < bytes.size(); ++i)
                     bytes[i] = static_cast<char>(i * 31);
                 ASSERT_EQ(v->SetBytes(static_cast<uint32_t>(bytes.size()), bytes.data()), Kx::KX_OK);
             }},
            {"cut-down block",
             [](CKxVariant* v) {
                 ASSERT_NE(v->AllocateBlock(Kx::VarType::Blob, 4096), nullptr);
                 v->KeepFirst(3);
             }},
            {"type without bytes", [](CKxVariant* v) { ASSERT_EQ(v->SetText(u""), Kx::KX_OK); }},
            {"object in a value",
             [](CKxVariant* v) {
                 CKxPtr<CKxGenObject> inner = Fresh();
                 ASSERT_EQ(inner->SetName(u"inner"), Kx::KX_OK);
                 ASSERT_EQ(inner->SetProperty({kOtherCat, 16}, U64(5)), Kx::KX_OK);
                 ASSERT_EQ(v->SetObject(static_cast<IKxObject*>(inner.Get())), Kx::KX_OK);
             }},
            {"object list",
             [](CKxVariant* v) {
                 CKxPtr<CKxObjectList> list(new CKxObjectList());
                 for (int i = 0; i < 3; ++i) {
                     CKxPtr<CKxGenObject> o = Fresh();
                     ASSERT_EQ(o->SetProperty({kOtherCat, 16}, U64(uint64_t(i))), Kx::KX_OK);
                     ASSERT_EQ(list->Add(static_cast<IKxObject*>(o.Get())), Kx::KX_OK);
                 }
                 ASSERT_EQ(v->SetObjectList(list), Kx::KX_OK);
             }},
            {"variant list",
             [](CKxVariant* v) {
                 CKxPtr<CKxVariantList> list(new CKxVariantList());
                 ASSERT_EQ(list->Add(U64(1)), Kx::KX_OK);
                 ASSERT_EQ(list->Add(CKxPtr<CKxVariant>(new CKxVariant(u"two"))), Kx::KX_OK);
                 ASSERT_EQ(v->SetVariantList(list), Kx::KX_OK);
             }},
            {"lent from a buffer",
             [&](CKxVariant* v) {
                 Bytes& b = *lentSource;
                 CKxBufferStreamer s(b.data(), static_cast<uint32_t>(b.size()));
                 s.LendRuns(std::shared_ptr<const void>(lentSource, b.data()));
                 ASSERT_EQ(v->Load(&s), Kx::KX_OK);
             }},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        CKxPtr<CKxGenObject> src = Fresh();
        ASSERT_EQ(src->SetOid(kCopyCat), Kx::KX_OK);
        ASSERT_EQ(src->SetAttributes(0x11), Kx::KX_OK);
        for (const Kx::Guid& cat : {kCopyCat, Kx::kHiddenCategory, Kx::kTransientCategory}) {
            CKxPtr<CKxVariant> v(new CKxVariant());
            c.fill(v);
            ASSERT_EQ(src->SetPropertyImpl({cat, 32}, v, 1), Kx::KX_OK);
        }
        const Bytes expected = ThroughSavedForm(src);

        // A copy, into an object that held values of its own and transient ones.
        CKxPtr<CKxGenObject> copy = Fresh();
        ASSERT_EQ(copy->SetProperty({kOtherCat, 48}, U64(9)), Kx::KX_OK);
        ASSERT_EQ(copy->SetPropertyImpl({Kx::kTransientCategory, 64}, U64(2), 1), Kx::KX_OK);
        ASSERT_EQ(copy->CopyFrom(static_cast<IKxObject*>(src.Get())), Kx::KX_OK);
        EXPECT_EQ(Saved(SerOf(copy)), expected);
        CKxPtr<IKxVariant> got;
        EXPECT_EQ(copy->GetPropertyImpl({Kx::kTransientCategory, 64}, got.ResetForOutput(), 1),
                  Kx::EKX_PROP_ID_NOT_FOUND);
        EXPECT_EQ(copy->GetPropertyImpl({Kx::kTransientCategory, 32}, got.ResetForOutput(), 1),
                  Kx::EKX_PROP_ID_NOT_FOUND);

        // A value copied on its own equals the one read from the copy.
        CKxPtr<IKxVariant> fromSource;
        ASSERT_EQ(src->GetPropertyImpl({kCopyCat, 32}, fromSource.ResetForOutput(), 1), Kx::KX_OK);
        CKxPtr<CKxVariant> single(new CKxVariant());
        ASSERT_EQ(single->CopyFrom(fromSource), Kx::KX_OK);
        EXPECT_EQ(Saved(static_cast<IKxSerialization*>(single.Get())),
                  Saved(static_cast<IKxSerialization*>(static_cast<CKxVariant*>(fromSource.Get()))));

        // Taken into a third object: the same; then the source is changed
        // and dropped, and neither copy moves.
        CKxPtr<CKxGenObject> taken = Fresh();
        ASSERT_EQ(taken->TakeContentOf(*src), Kx::KX_OK);
        EXPECT_EQ(Saved(SerOf(taken)), expected);
        ASSERT_EQ(src->SetPropertyImpl({kCopyCat, 32}, U64(1), 1), Kx::KX_OK);
        ASSERT_EQ(src->SetPropertyImpl({Kx::kHiddenCategory, 32}, U64(1), 1), Kx::KX_OK);
        src = nullptr;
        EXPECT_EQ(Saved(SerOf(copy)), expected);
        EXPECT_EQ(Saved(SerOf(taken)), expected);
    }
}

// Two objects that copy each other from two threads while a third thread
// changes one of them: every copy finishes (no thread waits on the other's
// lock while holding its own), and each object ends with a whole state.
TEST(ObjectCopy, TwoObjectsCopyingEachOtherFromTwoThreadsBothFinish)
{
    CKxPtr<CKxGenObject> a = Fresh(), b = Fresh();
    ASSERT_EQ(a->SetProperty({kCopyCat, 16}, U64(1)), Kx::KX_OK);
    ASSERT_EQ(b->SetProperty({kCopyCat, 16}, U64(2)), Kx::KX_OK);
    std::atomic<int> failures{0};
    constexpr int kRounds = 20000;
    std::thread ab([&] {
        for (int i = 0; i < kRounds; ++i)
            failures += Kx::Failed(a->CopyFrom(static_cast<IKxObject*>(b.Get())));
    });
    std::thread ba([&] {
        for (int i = 0; i < kRounds; ++i)
            failures += Kx::Failed(b->CopyFrom(static_cast<IKxObject*>(a.Get())));
    });
    std::thread change([&] {
        for (int i = 0; i < kRounds; ++i)
            failures += Kx::Failed(a->SetProperty({kCopyCat, 16}, U64(uint64_t(i))));
    });
    ab.join();
    ba.join();
    change.join();
    EXPECT_EQ(failures.load(), 0);
    for (CKxGenObject* o : {a.Get(), b.Get()}) {
        CKxPtr<IKxVariant> got;
        ASSERT_EQ(o->GetPropertyImpl({kCopyCat, 16}, got.ResetForOutput(), 1), Kx::KX_OK);
        uint64_t n = 0;
        EXPECT_EQ(got->GetUInt64(&n), Kx::KX_OK);
    }
}

namespace {

// Room ahead of the value or object part, so that part lies away from the
// start of the whole: a copy that misreads where it lies reads the padding.
struct Padding {
    virtual ~Padding() = default;
    uint64_t bytes[3] = {0xAAAAAAAAAAAAAAAAull, 0xBBBBBBBBBBBBBBBBull, 0xCCCCCCCCCCCCCCCCull};
};
class ShiftedVariant : public Padding, public CKxVariant {};
class ShiftedObject : public Padding, public CKxGenObject {};

CKxPtr<CKxGenObject> Filled(CKxGenObject* object, uint64_t n)
{
    EXPECT_EQ(object->SetOid(Kx::Guid::FromHex("0f00000000000000000000000000000f")), Kx::KX_OK);
    EXPECT_EQ(object->SetName(u"a name"), Kx::KX_OK);
    EXPECT_EQ(object->SetPropertyImpl({kCopyCat, 32}, U64(n), 1), Kx::KX_OK);
    EXPECT_EQ(object->SetPropertyImpl({kCopyCat, 33}, CKxPtr<CKxVariant>(new CKxVariant(u"text")), 1), Kx::KX_OK);
    return CKxPtr<CKxGenObject>(object);
}

} // namespace

// A copy finds its source whichever of its interfaces it is handed through,
// and whether the source is of the copy's own class, of a class derived
// from it, or of another class, and wherever the copied part lies in it.
TEST(ObjectCopy, CopiesReadTheSourceThroughAnyInterfaceAndFromEveryRelatedClass)
{
    CKxPtr<CKxVariant> plain(new CKxVariant(u"some text"));
    CKxPtr<ShiftedVariant> shifted(new ShiftedVariant());
    ASSERT_EQ(shifted->SetText(u"some text"), Kx::KX_OK);
    const Bytes text = Saved(static_cast<IKxSerialization*>(plain.Get()));
    struct ValueSource {
        const char* name;
        IKxUnknown* source;
    };
    const ValueSource values[] = {
            {"a variant as its main interface", plain->Unknown()},
            {"a variant as its saved form", static_cast<IKxSerialization*>(plain.Get())},
            {"a derived variant", shifted->Unknown()},
            {"a derived variant as its saved form", static_cast<IKxSerialization*>(shifted.Get())},
    };
    for (const ValueSource& c : values) {
        SCOPED_TRACE(c.name);
        CKxPtr<CKxVariant> into(new CKxVariant(uint64_t{7}));
        ASSERT_EQ(into->CopyFrom(c.source), Kx::KX_OK);
        EXPECT_EQ(Saved(static_cast<IKxSerialization*>(into.Get())), text);
        CKxPtr<ShiftedVariant> intoShifted(new ShiftedVariant());
        ASSERT_EQ(intoShifted->CopyFrom(c.source), Kx::KX_OK);
        EXPECT_EQ(Saved(static_cast<IKxSerialization*>(intoShifted.Get())), text);
        EXPECT_EQ(intoShifted->bytes[0], 0xAAAAAAAAAAAAAAAAull);
        EXPECT_TRUE(into->IsEqual(c.source));
    }

    CKxPtr<CKxGenObject> plainObject = Filled(new CKxGenObject(), 41);
    CKxPtr<CKxGenObject> shiftedObject = Filled(new ShiftedObject(), 41);
    const Bytes expected = ThroughSavedForm(plainObject);
    ASSERT_EQ(ThroughSavedForm(shiftedObject), expected);
    struct ObjectSource {
        const char* name;
        IKxUnknown* source;
    };
    const ObjectSource objects[] = {
            {"an object of the same class", static_cast<IKxObject*>(plainObject.Get())},
            {"an object as its saved form", SerOf(plainObject)},
            {"an object of a derived class", static_cast<IKxObject*>(shiftedObject.Get())},
            {"a derived object as its saved form", SerOf(shiftedObject)},
    };
    for (const ObjectSource& c : objects) {
        SCOPED_TRACE(c.name);
        for (CKxGenObject* into : {static_cast<CKxGenObject*>(new CKxGenObject()),
                                   static_cast<CKxGenObject*>(new ShiftedObject())}) {
            CKxPtr<CKxGenObject> held(into);
            ASSERT_EQ(held->SetPropertyImpl({kOtherCat, 48}, U64(9), 1), Kx::KX_OK);
            ASSERT_EQ(held->CopyFrom(c.source), Kx::KX_OK);
            EXPECT_EQ(Saved(SerOf(held)), expected);
        }
    }
    auto* shiftedHeld = static_cast<ShiftedObject*>(shiftedObject.Get());
    EXPECT_EQ(shiftedHeld->bytes[2], 0xCCCCCCCCCCCCCCCCull) << "the padding of a copied object stays";
}
