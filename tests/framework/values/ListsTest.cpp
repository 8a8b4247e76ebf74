// GUID, string, variant and object lists: contents, saved forms, loads from
// bad input, and the variant's getters for them.

#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxObjectList.h"
#include "KxString.h"
#include "KxStringList.h"
#include "KxTestObjects.h"
#include "KxVariant.h"
#include "KxVariantList.h"
#include "KxVariantValues.h"
#include "SavedForm.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using namespace KxTest;

namespace {

// The first bytes 01, 02 and 03 give the order kA, kB, kC, which the object map's walks below rely
// on.
const Kx::Guid kA = Kx::Guid::FromHex("0100000000000000aa00000000000000");
const Kx::Guid kB = Kx::Guid::FromHex("0200000000000000bb00000000000000");
const Kx::Guid kC = Kx::Guid::FromHex("0300000000000000cc00000000000000");

// Fills the header fields that the round-trip test reads back. The attributes depend on the class
// (class 7 gives 0x47), so objects of different classes differ there too; without a name argument
// the name is left unset.
CKxPtr<CKxGenObject> MakeObject(const Kx::Guid& oid, uint32_t cls, const char16_t* name = nullptr)
{
    CKxPtr<CKxGenObject> o(new CKxGenObject());
    EXPECT_EQ(o->SetOid(oid), Kx::KX_OK);
    EXPECT_EQ(o->SetSid(kC), Kx::KX_OK);
    EXPECT_EQ(o->SetPid(kB), Kx::KX_OK);
    EXPECT_EQ(o->SetClass(cls), Kx::KX_OK);
    EXPECT_EQ(o->SetType(kA), Kx::KX_OK);
    EXPECT_EQ(o->SetFormat(kB), Kx::KX_OK);
    EXPECT_EQ(o->SetAttributes(0x40u + cls), Kx::KX_OK);
    if (name) {
        EXPECT_EQ(o->SetName(name), Kx::KX_OK);
    }
    return o;
}

using KxTest::NameOf;

} // namespace

TEST(GuidList, DuplicatesKeptRemoveTakesFirstAndSavedFormIsGolden)
{
    CKxPtr<CKxGuidList> list(new CKxGuidList());
    ASSERT_EQ(list->Add(kA), Kx::KX_OK);
    ASSERT_EQ(list->Add(kB), Kx::KX_OK);
    ASSERT_EQ(list->Add(kA), Kx::KX_OK);
    // The list is A, B, A; removing the first A leaves B, A, as the saved form below confirms.
    EXPECT_EQ(list->Remove(kA), Kx::KX_OK);
    ASSERT_EQ(list->GetCount(), 2u);
    Kx::Guid g;
    ASSERT_EQ(list->GetAt(0, &g), Kx::KX_OK);
    EXPECT_EQ(g, kB);
    // With two entries, 2 is the first index past the end.
    EXPECT_EQ(list->GetAt(2, &g), Kx::EKX_OUT_OF_RANGE);
    EXPECT_EQ(list->Remove(kC), Kx::EKX_NOT_FOUND);
    // The saved form is a four-byte count, low byte first, followed by the 16 bytes of each id in
    // list order.
    EXPECT_EQ(Saved(list), Hex("02000000") + GuidBytes(kB) + GuidBytes(kA));
    ExpectSaveStopsAtFirstFailure(list.Get(), "guid list");
}

TEST(GuidList, LoadEndingInThirdElementKeepsTwoAndAnswersFailure)
{
    CKxPtr<CKxGuidList> list(new CKxGuidList());
    // A count of 3, two whole ids and 7 of the third's 16 bytes: 43 bytes in all.
    const Bytes bytes = Hex("03000000") + GuidBytes(kA) + GuidBytes(kB) + GuidBytes(kC).substr(0, 7);
    // A stream that does not say what is left: the count passes, the third
    // element's read fails.
    LimitedStream s(0, bytes);
    EXPECT_EQ(list->Load(&s), Kx::EKX_BUFFER_TOO_SMALL);
    // The ids read before the failure stay in the list, so a caller must go by the result and not
    // by the contents.
    EXPECT_EQ(list->GetCount(), 2u);
}

TEST(Lists, CountsBeyondTheInputAreRefusedBeforeAnyElementIsMade)
{
    // The count promises 4294967295 elements while only four more bytes follow; a loader that made
    // room from the count alone would ask for a huge block.
    const Bytes huge = Hex("ffffffff 00000000");
    CKxPtr<CKxGuidList> guids(new CKxGuidList());
    CKxPtr<CKxStringList> strings(new CKxStringList());
    CKxPtr<CKxVariantList> variants(new CKxVariantList());
    CKxPtr<CKxObjectList> objects(new CKxObjectList());
    CKxPtr<CKxObjectMap> map(new CKxObjectMap());
    // Plain pointers that hold no references of their own; the smart pointers above keep the five
    // objects alive through the loop.
    IKxSerialization* all[] = {guids, strings, variants, objects, map};
    for (IKxSerialization* s : all)
        EXPECT_EQ(LoadFrom(s, huge), Kx::EKX_BUFFER_TOO_SMALL);
    EXPECT_EQ(guids->GetCount() + strings->GetCount() + variants->GetCount() + objects->GetCount() + map->GetCount(), 0u);
}

TEST(StringList, RemoveIsCaseSensitiveAndSavedFormIsGolden)
{
    CKxPtr<CKxStringList> list(new CKxStringList());
    // Null is refused, but the empty string added below is an ordinary entry.
    EXPECT_EQ(list->Add(nullptr), Kx::EKX_INVALID_PARAMETER);
    ASSERT_EQ(list->Add(u"ab"), Kx::KX_OK);
    ASSERT_EQ(list->Add(u""), Kx::KX_OK);
    ASSERT_EQ(list->Add(u"Cd"), Kx::KX_OK);
    EXPECT_EQ(list->Remove(u"cd"), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(list->SetAt(7, nullptr), Kx::EKX_INVALID_PARAMETER); // null tested before the index
    EXPECT_EQ(list->SetAt(7, u"x"), Kx::EKX_OUT_OF_RANGE);
    // After the count, each string is its length in bytes and then its UTF-16 text without a
    // terminator: "ab" has length 4, and the empty string is just a length of 0.
    EXPECT_EQ(Saved(list), Hex("03000000 04000000 61006200 00000000 04000000 43006400"));
    EXPECT_EQ(list->Remove(u"ab"), Kx::KX_OK);
    CKxPtr<IKxString> s;
    // With "ab" removed, the empty string is at index 0 and "Cd" has moved from 2 to 1.
    ASSERT_EQ(list->GetAt(1, s.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(std::u16string(s->GetBuffer()), u"Cd");
    // The handed-out string is a copy.
    ASSERT_EQ(s->SetText(u"zz"), Kx::KX_OK);
    CKxPtr<IKxString> again;
    ASSERT_EQ(list->GetAt(1, again.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(std::u16string(again->GetBuffer()), u"Cd");
    ExpectSaveStopsAtFirstFailure(list.Get(), "string list");
    ExpectEveryPrefixFails(list.Get(), Saved(list), "string list");
}

TEST(VariantList, NullAddAndNullSetAtAndSavedForm)
{
    CKxPtr<CKxVariantList> list(new CKxVariantList());
    // This list answers a null value with EKX_NOT_ENOUGH_MEMORY, unlike the string and object
    // lists, which answer EKX_INVALID_PARAMETER.
    EXPECT_EQ(list->Add(nullptr), Kx::EKX_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(list->GetCount(), 0u);
    CKxPtr<CKxVariant> v(new CKxVariant());
    ASSERT_EQ(v->SetUInt32(7), Kx::KX_OK);
    ASSERT_EQ(list->Add(v), Kx::KX_OK);
    // A null here succeeds and changes nothing: the saved form still holds the 7.
    EXPECT_EQ(list->SetAt(0, nullptr), Kx::KX_OK);
    // The count 1, then the entry: one leading byte, a data length of 4 and the value 7, low byte
    // first.
    EXPECT_EQ(Saved(list), Hex("01000000 13 04000000 07000000"));
    CKxPtr<IKxVariant> out;
    ASSERT_EQ(list->GetAt(0, out.ResetForOutput()), Kx::KX_OK);
    uint32_t n = 0;
    EXPECT_EQ(out->GetUInt32(&n), Kx::KX_OK);
    EXPECT_EQ(n, 7u);
    ExpectSaveStopsAtFirstFailure(list.Get(), "variant list");
    ExpectEveryPrefixFails(list.Get(), Saved(list), "variant list");
}

TEST(Lists, CopyFromNullKeepsAndFromAnObjectWithoutBorrowedIdRefuses)
{
    CKxPtr<CKxGuidList> list(new CKxGuidList());
    ASSERT_EQ(list->Add(kA), Kx::KX_OK);
    EXPECT_EQ(list->CopyFrom(nullptr), Kx::KX_OK);
    CKxPtr<CKxGenObject> o = MakeObject(kB, 7);
    // The object has several IKxUnknown bases, so the cast names the one to pass. The refusal must
    // come before the list is emptied, which the count of 1 checks.
    EXPECT_EQ(list->CopyFrom(static_cast<IKxObject*>(o.Get())), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(list->GetCount(), 1u);
    // Copying onto itself keeps the contents.
    EXPECT_EQ(list->CopyFrom(static_cast<IKxGuidList*>(list.Get())), Kx::KX_OK);
    // A copy that emptied the list before reading its source would leave 0 here.
    EXPECT_EQ(list->GetCount(), 1u);
}

TEST(ObjectList, RoundTripsIntoInMemoryObjectsWithSameHeadersAndValues)
{
    CKxPtr<CKxObjectList> list(new CKxObjectList());
    // The higher id goes in first, so the checks below also show that the list keeps the order of
    // adding and does not sort.
    ASSERT_EQ(list->Add(MakeObject(kC, 7, u"third")), Kx::KX_OK);
    ASSERT_EQ(list->Add(MakeObject(kA, 6, u"first")), Kx::KX_OK);
    // The 25 bytes compared below are the count (4), the first object's class (4) and type (16),
    // and the first byte of its own form.
    const Bytes saved = Saved(list);
    // Per object: class and type ahead of the object's own form.
    EXPECT_EQ(saved.substr(0, 4 + 4 + 16 + 1), Hex("02000000 07000000") + GuidBytes(kA) + Hex("01"));

    CKxPtr<CKxObjectList> copy(new CKxObjectList());
    // No allocator is set on this list, so the load makes the in-memory objects by itself.
    ASSERT_EQ(copy->CopyFrom(static_cast<IKxObjectList*>(list.Get())), Kx::KX_OK);
    ASSERT_EQ(copy->GetCount(), 2u);
    const Kx::Guid ids[] = {kC, kA};
    for (uint32_t i = 0; i < 2; ++i) {
        CKxPtr<IKxObject> a, b;
        ASSERT_EQ(list->GetAt(i, a.ResetForOutput()), Kx::KX_OK);
        ASSERT_EQ(copy->GetAt(i, b.ResetForOutput()), Kx::KX_OK);
        EXPECT_NE(a.Get(), b.Get()); // new objects, never shared
        Kx::Guid oid, sid, pid, type, format;
        uint32_t cls = 0, attributes = 0;
        ASSERT_EQ(b->GetOid(&oid), Kx::KX_OK);
        ASSERT_EQ(b->GetSid(&sid), Kx::KX_OK);
        ASSERT_EQ(b->GetPid(&pid), Kx::KX_OK);
        ASSERT_EQ(b->GetClass(&cls), Kx::KX_OK);
        ASSERT_EQ(b->GetType(&type), Kx::KX_OK);
        ASSERT_EQ(b->GetFormat(&format), Kx::KX_OK);
        ASSERT_EQ(b->GetAttributes(&attributes), Kx::KX_OK);
        EXPECT_EQ(oid, ids[i]);
        EXPECT_EQ(sid, kC);
        EXPECT_EQ(pid, kB);
        // The classes follow the order of adding: 7 for the first object, 6 for the second.
        EXPECT_EQ(cls, i == 0 ? 7u : 6u);
        EXPECT_EQ(type, kA);
        EXPECT_EQ(format, kB);
        EXPECT_EQ(attributes, 0x40u + cls);
        EXPECT_EQ(NameOf(b), NameOf(a));
    }
    // Saving the copy must give the same bytes, which also covers whatever the field checks above
    // do not read.
    EXPECT_EQ(Saved(copy), saved);
    ExpectSaveStopsAtFirstFailure(list.Get(), "object list");
    ExpectEveryPrefixFails(copy.Get(), saved, "object list");
}

TEST(ObjectMap, OrdersByIdDropsRepeatedIdsAndRefusesDuplicateAdd)
{
    CKxPtr<CKxObjectList> list(new CKxObjectList());
    ASSERT_EQ(list->Add(MakeObject(kC, 7, u"c")), Kx::KX_OK);
    ASSERT_EQ(list->Add(MakeObject(kA, 7, u"a1")), Kx::KX_OK);
    ASSERT_EQ(list->Add(MakeObject(kA, 7, u"a2")), Kx::KX_OK);
    CKxPtr<CKxObjectMap> map(new CKxObjectMap());
    // The map reads the saved form of a list, so the two kinds must keep one format. Of three
    // entries the second kA is dropped without an error.
    ASSERT_EQ(map->CopyFrom(static_cast<IKxObjectList*>(list.Get())), Kx::KX_OK);
    ASSERT_EQ(map->GetCount(), 2u);
    CKxPtr<IKxObject> first;
    ASSERT_EQ(map->GetAt(0, first.ResetForOutput()), Kx::KX_OK);
    // Index 0 is the lowest id, not the first one added, and of the two objects with kA the
    // earlier one was kept.
    EXPECT_EQ(NameOf(first), u"a1");
    // Unlike a load, which passes over a repeated id, Add reports it and leaves the map as it was.
    EXPECT_EQ(map->Add(MakeObject(kA, 7)), Kx::EKX_ALREADY_EXIST);
    EXPECT_EQ(map->GetCount(), 2u);
    EXPECT_TRUE(map->Contains(kC));
    EXPECT_EQ(map->GetById(kB, first.ResetForOutput()), Kx::EKX_NOT_FOUND);
    // kA is present, so only the null out pointer can be the reason for the refusal.
    EXPECT_EQ(map->GetById(kA, nullptr), Kx::EKX_INVALID_PARAMETER);
    // Replace keeps the key whatever the new object's id.
    EXPECT_EQ(map->Replace(kC, MakeObject(kB, 7, u"b")), Kx::KX_OK);
    // The entry stays under kC although its object now says kB; lookups go by the key and not by
    // the object's own id.
    EXPECT_TRUE(map->Contains(kC));
    EXPECT_FALSE(map->Contains(kB));
    EXPECT_EQ(map->UninitializeAll(), Kx::KX_OK);
}

// A walk by index sees every change made between two walks: ids that came,
// went or got a new object.
TEST(ObjectMap, WalkByIndexFollowsAddRemoveAndReplace)
{
    CKxPtr<CKxObjectMap> map(new CKxObjectMap());
    ASSERT_EQ(map->Add(MakeObject(kC, 7, u"c")), Kx::KX_OK);
    ASSERT_EQ(map->Add(MakeObject(kA, 7, u"a")), Kx::KX_OK);
    // Walks from index 0 until GetAt fails, joining the names. ResetForOutput lets the previous
    // object go before each call, so o can serve the whole walk.
    const auto names = [&] {
        std::u16string all;
        CKxPtr<IKxObject> o;
        for (uint32_t i = 0; map->GetAt(i, o.ResetForOutput()) == Kx::KX_OK; ++i)
            all += NameOf(o);
        return all;
    };
    EXPECT_EQ(names(), u"ac");
    // The new id falls between the other two, so the object named c moves from index 1 to index 2.
    ASSERT_EQ(map->Add(MakeObject(kB, 7, u"b")), Kx::KX_OK);
    EXPECT_EQ(names(), u"abc");
    ASSERT_EQ(map->Remove(kA), Kx::KX_OK);
    EXPECT_EQ(names(), u"bc");
    // Neither the ids nor the count change here, only the object, so a walk that looked only for
    // those would still give the old name.
    ASSERT_EQ(map->Replace(kC, MakeObject(kC, 7, u"d")), Kx::KX_OK);
    EXPECT_EQ(names(), u"bd");
    CKxPtr<IKxObject> o;
    EXPECT_EQ(map->GetAt(2, o.ResetForOutput()), Kx::EKX_OUT_OF_RANGE);
    ASSERT_EQ(map->Clear(), Kx::KX_OK);
    EXPECT_EQ(map->GetAt(0, o.ResetForOutput()), Kx::EKX_OUT_OF_RANGE);
    // One entry after Clear: the walk must start afresh and show nothing of what was there before.
    ASSERT_EQ(map->Add(MakeObject(kB, 7, u"e")), Kx::KX_OK);
    EXPECT_EQ(names(), u"e");
}

// An object told to uninitialise may take itself or others out of the map,
// or empty it: every object held when the walk began is told once, in id
// order, and none is used after it went.
TEST(ObjectMap, UninitializeAllTellsEveryObjectWhileTheyLeaveTheMap)
{
    struct Leaving : CKxGenObject {
        std::function<void()> onUninitialize;
        Kx::Result Uninitialize() override
        {
            // The hook is taken out of the member before it is called, so it runs at most once,
            // even if Uninitialize is called again while the hook is running or later.
            if (onUninitialize)
                std::exchange(onUninitialize, nullptr)();
            return CKxGenObject::Uninitialize();
        }
    };
    CKxPtr<CKxObjectMap> map(new CKxObjectMap());
    std::u16string told;
    // Added in the order c, a, b, so that the result "abc" can only come from the id order.
    for (const auto& [id, name] : {std::pair{kC, u'c'}, std::pair{kA, u'a'}, std::pair{kB, u'b'}}) {
        CKxPtr<Leaving> o(new Leaving());
        ASSERT_EQ(o->SetOid(id), Kx::KX_OK);
        // Named copies, because a lambda cannot portably capture structured bindings, and the hook
        // runs after this loop is over.
        const Kx::Guid own = id;
        const char16_t label = name;
        o->onUninitialize = [&told, &map, own, label] {
            told += label;
            // The object a removes itself and c, then b empties the map. c is still told although
            // it left two steps earlier, which gives "abc".
            if (label == u'a') {
                EXPECT_EQ(map->Remove(own), Kx::KX_OK);
                EXPECT_EQ(map->Remove(kC), Kx::KX_OK);
            } else if (label == u'b') {
                EXPECT_EQ(map->Clear(), Kx::KX_OK);
            }
        };
        // Once o goes out of scope the map holds the only reference, so an object that removes
        // itself would die inside its own hook unless the walk also held it.
        ASSERT_EQ(map->Add(o.Get()), Kx::KX_OK);
    }
    EXPECT_EQ(map->UninitializeAll(), Kx::KX_OK);
    EXPECT_EQ(told, u"abc");
    EXPECT_EQ(map->GetCount(), 0u);
}

TEST(ObjectList, RemoveTakesFirstOfTwoAndReplaceBySelfKeepsCount)
{
    CKxPtr<CKxObjectList> list(new CKxObjectList());
    CKxPtr<CKxGenObject> x = MakeObject(kA, 7, u"x");
    ASSERT_EQ(list->Add(x), Kx::KX_OK);
    ASSERT_EQ(list->Add(MakeObject(kA, 7, u"y")), Kx::KX_OK);
    // Taken while both x and the list hold the object. Replacing the entry with the same object
    // must add and drop equally.
    const uint32_t before = x->RefCountForTest();
    EXPECT_EQ(list->Replace(kA, x), Kx::KX_OK);
    EXPECT_EQ(x->RefCountForTest(), before);
    // Both objects carry kA; the first, x, goes and y stays.
    EXPECT_EQ(list->Remove(kA), Kx::KX_OK);
    ASSERT_EQ(list->GetCount(), 1u);
    CKxPtr<IKxObject> left;
    ASSERT_EQ(list->GetAt(0, left.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(NameOf(left), u"y");
    EXPECT_EQ(list->Remove(kC), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(list->Add(nullptr), Kx::EKX_INVALID_PARAMETER);
}

namespace {

// Makes in-memory objects and remembers what it was asked for. The test
// holds it on its stack, counted as the one reference from the start.
class RecordingAllocator : public CKxKeptT<Kx::NoBase, IKxObjectAllocator> {
public:
    // A kept object is not deleted when its count falls to zero, which is what allows it to live
    // on the stack.
    RecordingAllocator() { StartCounted(); }
    Kx::Result AllocateObject(Kx::Guid oid, uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObject** out) override
    {
        asked.push_back({cls, type});
        // In a saved list only class and type come ahead of an object's own form, so the id and
        // format are not known yet when the object is asked for; the load fills them in.
        EXPECT_TRUE(oid.IsNull());
        EXPECT_TRUE(format.IsNull());
        CKxPtr<CKxGenObject> o(new CKxGenObject());
        EXPECT_EQ(o->SetAttributes(0x1234), Kx::KX_OK); // overwritten by the load
        // QueryInterface counts for the caller, so the object survives when o lets go at the end
        // of this function.
        return o->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
    }
    Kx::Result InitializeObject(IKxObject*) override { return Kx::KX_OK; }
    std::vector<std::pair<uint32_t, Kx::Guid>> asked;
};

} // namespace

TEST(ObjectList, LoadMakesObjectsThroughTheAllocatorWhenOneIsSet)
{
    // Declared before the lists so that it outlives them; a list refers to its allocator until it
    // goes.
    RecordingAllocator allocator;
    CKxPtr<CKxObjectList> source(new CKxObjectList());
    ASSERT_EQ(source->Add(MakeObject(kA, 5)), Kx::KX_OK);
    CKxPtr<CKxObjectList> list(new CKxObjectList());
    // Must come before the copy, as the objects are made during the load.
    ASSERT_EQ(list->SetAllocator(&allocator), Kx::KX_OK);
    ASSERT_EQ(list->CopyFrom(static_cast<IKxObjectList*>(source.Get())), Kx::KX_OK);
    ASSERT_EQ(allocator.asked.size(), 1u);
    EXPECT_EQ(allocator.asked[0].first, 5u);
    EXPECT_EQ(allocator.asked[0].second, kA);
    list.Release();
    // The list has dropped its reference to the allocator, and only the starting one remains.
    EXPECT_EQ(allocator.RefCountForTest(), 1u);
}

TEST(VariantComposites, ListsAndObjectsComeBackAsNewValues)
{
    CKxPtr<CKxVariant> v(new CKxVariant());
    CKxPtr<CKxStringList> strings(new CKxStringList());
    ASSERT_EQ(strings->Add(u"abc"), Kx::KX_OK);
    ASSERT_EQ(v->SetStringList(strings), Kx::KX_OK);
    EXPECT_EQ(v->GetType(), 68u);
    CKxPtr<IKxStringList> s;
    ASSERT_EQ(Kx::VariantGetStringList(*v, s.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(s->GetCount(), 1u);
    CKxPtr<IKxGuidList> wrong;
    // The variant holds a string list, so asking for a GUID list is refused by type instead of
    // reading the bytes as ids.
    EXPECT_EQ(Kx::VariantGetGuidList(*v, wrong.ResetForOutput()), Kx::EKX_DIFFERENT_VARIANT_TYPE);

    CKxPtr<CKxGuidList> guids(new CKxGuidList());
    ASSERT_EQ(guids->Add(kB), Kx::KX_OK);
    // Setting a value replaces the one before, so the same variant serves for the next kind.
    ASSERT_EQ(v->SetGuidList(guids), Kx::KX_OK);
    CKxPtr<IKxGuidList> g;
    ASSERT_EQ(Kx::VariantGetGuidList(*v, g.ResetForOutput()), Kx::KX_OK);
    EXPECT_TRUE(g->Contains(kB));

    CKxPtr<CKxVariantList> variants(new CKxVariantList());
    // The variant added here itself holds a GUID list, so outer carries a list inside a variant
    // inside a list.
    ASSERT_EQ(variants->Add(v), Kx::KX_OK);
    CKxPtr<CKxVariant> outer(new CKxVariant());
    ASSERT_EQ(outer->SetVariantList(variants), Kx::KX_OK);
    CKxPtr<IKxVariantList> vl;
    ASSERT_EQ(Kx::VariantGetVariantList(*outer, vl.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(vl->GetCount(), 1u);

    CKxPtr<CKxObjectList> objects(new CKxObjectList());
    ASSERT_EQ(objects->Add(MakeObject(kA, 7, u"n")), Kx::KX_OK);
    ASSERT_EQ(outer->SetObjectList(objects), Kx::KX_OK);
    CKxPtr<IKxObjectList> ol;
    ASSERT_EQ(Kx::VariantGetObjectList(*outer, ol.ResetForOutput()), Kx::KX_OK);
    EXPECT_TRUE(ol->Contains(kA));

    CKxPtr<CKxGenObject> object = MakeObject(kC, 3, u"obj");
    ASSERT_EQ(outer->SetObject(static_cast<IKxObject*>(object.Get())), Kx::KX_OK);
    EXPECT_EQ(outer->GetType(), 33u);
    CKxPtr<IKxObject> o;
    ASSERT_EQ(Kx::VariantGetObject(*outer, o.ResetForOutput()), Kx::KX_OK);
    Kx::Guid oid;
    ASSERT_EQ(o->GetOid(&oid), Kx::KX_OK);
    EXPECT_EQ(oid, kC);
    EXPECT_EQ(NameOf(o), u"obj");
    // The object that comes back stands alone in memory: it has no parent to give and nothing to
    // refresh from.
    EXPECT_EQ(o->GetParentObject(nullptr), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(o->Refresh(0), Kx::EKX_NOT_SUPPORTED);

    // Stored bytes that do not load: the load's failure is the answer.
    outer->AllocateBlock(70, 3);
    // Three stored bytes are too few even for the four-byte count that opens a saved list.
    EXPECT_TRUE(Kx::Failed(Kx::VariantGetObjectList(*outer, ol.ResetForOutput())));
}

// The variant's own getters answer through the functions above.
TEST(VariantComposites, VariantGettersHandOutTheValues)
{
    CKxPtr<CKxVariant> v(new CKxVariant());
    CKxPtr<CKxGuidList> guids(new CKxGuidList());
    ASSERT_EQ(guids->Add(kA), Kx::KX_OK);
    ASSERT_EQ(v->SetGuidList(guids), Kx::KX_OK);
    CKxPtr<IKxGuidList> g;
    ASSERT_EQ(v->GetGuidList(g.ResetForOutput()), Kx::KX_OK);
    EXPECT_TRUE(g->Contains(kA));
    CKxPtr<CKxGenObject> object = MakeObject(kC, 3, u"obj");
    // The variant held a GUID list until now; the object takes its place.
    ASSERT_EQ(v->SetObject(static_cast<IKxObject*>(object.Get())), Kx::KX_OK);
    CKxPtr<IKxObject> o;
    ASSERT_EQ(v->GetObject(o.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(NameOf(o), u"obj");
}

// A list record written entry by entry is the record of the list itself,
// byte for byte, however many entries and growths of the block it takes;
// a writer that fails leaves the record without bytes and is the answer.
TEST(VariantComposites, ListRecordWrittenEntryByEntryIsTheListsRecord)
{
    const Kx::Guid listId = Kx::Guid::FromHex("00112233445566778899aabbccddeeff");
    // 0 gives a record without entries, 1 and 3 are small ones, and 700 makes the block grow many
    // times over and needs two bytes to number the ids.
    for (uint32_t n : {0u, 1u, 3u, 700u}) {
        SCOPED_TRACE(n);
        std::vector<CKxPtr<CKxGenObject>> objects;
        CKxPtr<CKxObjectList> list(new CKxObjectList());
        for (uint32_t i = 0; i < n; ++i) {
            const std::u16string name = u"song " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
            Kx::Guid oid = kA;
            // Bytes 14 and 15 carry the index and keep the ids distinct: 699 is stored as 2 and
            // 187.
            oid.bytes[14] = static_cast<uint8_t>(i >> 8);
            oid.bytes[15] = static_cast<uint8_t>(i);
            objects.push_back(MakeObject(oid, i % 5, name.c_str()));
            ASSERT_EQ(list->Add(objects.back().Get()), Kx::KX_OK);
        }
        CKxPtr<CKxVariant> whole(new CKxVariant());
        // The record made in one go from the list is the yardstick for the one written entry by
        // entry.
        ASSERT_EQ(whole->SetObjectRecord(16, listId, static_cast<IKxObjectList*>(list.Get())), Kx::KX_OK);

        CKxPtr<CKxVariant> written(new CKxVariant());
        // Set beforehand to show that writing a record leaves the tag alone.
        ASSERT_EQ(written->SetTag(3), Kx::KX_OK);
        ASSERT_EQ(written->SetObjectListRecord(16, listId,
                                               [&](IKxStream* stream, uint32_t* count) {
                                                   for (auto& object : objects) {
                                                       const Kx::Result r = Kx::SaveObjectEntry(stream, object.Get());
                                                       if (Kx::Failed(r))
                                                           return r;
                                                       // Raised only after an entry is fully written, so
                                                       // the count matches what the stream holds. The
                                                       // record needs this number, since the entries alone
                                                       // do not tell how many there are.
                                                       ++*count;
                                                   }
                                                   return Kx::KX_OK;
                                               }),
                  Kx::KX_OK);
        EXPECT_EQ(Saved(written.Get()), Saved(whole.Get()));
        EXPECT_EQ(written->GetTag(), 3u);

        // Read back as any list record is.
        CKxPtr<CKxObjectList> back(new CKxObjectList());
        uint32_t number = 0;
        Kx::Guid id;
        ASSERT_EQ(written->GetObjectRecord(&number, &id, static_cast<IKxObjectList*>(back.Get())), Kx::KX_OK);
        EXPECT_EQ(number, 16u);
        EXPECT_EQ(id, listId);
        ASSERT_EQ(back->GetCount(), n);
        // For an empty list n - 1 would wrap round to 4294967295.
        if (n) {
            CKxPtr<IKxObject> last;
            ASSERT_EQ(back->GetAt(n - 1, last.ResetForOutput()), Kx::KX_OK);
            EXPECT_EQ(NameOf(last.Get()), NameOf(objects.back().Get()));
        }

        // A writer that fails after writing entries: no bytes, its answer.
        EXPECT_EQ(written->SetObjectListRecord(16, listId,
                                               [&](IKxStream* stream, uint32_t* count) {
                                                   for (auto& object : objects) {
                                                       EXPECT_EQ(Kx::SaveObjectEntry(stream, object.Get()), Kx::KX_OK);
                                                       ++*count;
                                                   }
                                                   // Fails only after every entry went into the stream,
                                                   // so there are written bytes to throw away, and the
                                                   // same variant still holds the good record from
                                                   // before.
                                                   return Kx::EKX_CANCELLED;
                                               }),
                  Kx::EKX_CANCELLED);
        // What is left is the leading byte and a data length of zero; neither the new entries nor
        // the earlier record survive.
        EXPECT_EQ(Saved(written.Get()), Hex("50 00 00 00 00"));
    }
    CKxPtr<CKxVariant> v(new CKxVariant());
    // A missing writer is refused as a bad parameter, while SaveObjectEntry answers null arguments
    // with EKX_INVALID_POINTER.
    EXPECT_EQ(v->SetObjectListRecord(16, listId, nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(Kx::SaveObjectEntry(nullptr, nullptr), Kx::EKX_INVALID_POINTER);
}
