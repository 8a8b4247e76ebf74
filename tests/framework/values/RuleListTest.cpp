// Property descriptions, description lists and rule lists: saved forms,
// loads that add, and loads that stop at the first failed read.

#include "KxPropIdList.h"
#include "KxPropInfo.h"
#include "KxRuleList.h"
#include "KxVariant.h"
#include "SavedForm.h"

#include <gtest/gtest.h>

using namespace KxTest;

namespace {

// Every property key in these tests uses this guid, so keys differ by their number alone.
const Kx::Guid kRuleCat = Kx::Guid::FromHex("0100000000000000aaaaaaaaaaaaaaaa");

// A missing entry answers 0xdead, which no description here has as its flags, so a failed lookup
// cannot pass a comparison. EXPECT is used because gtest's ASSERT macros need a function returning
// void.
uint32_t FlagsAt(IKxPropInfoList* list, Kx::PropKey key)
{
    CKxPtr<IKxPropInfo> info;
    if (Kx::Failed(list->GetPropInfo(key, info.ResetForOutput())))
        return 0xdead;
    uint32_t f = 0;
    EXPECT_EQ(info->GetFlags(&f), Kx::KX_OK);
    return f;
}

} // namespace

TEST(PropInfo, BoundsKindsAndSavedForm)
{
    CKxPtr<CKxPropInfo> def(new CKxPropInfo());
    uint64_t bound = 7;
    // A description built without bounds says so by its result code, so a bound of 0 remains a
    // real value. The object below has minimum 0 and answers KX_OK, overwriting the 7 in bound.
    EXPECT_EQ(def->GetMinValue(&bound), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(def->GetMaxValue(&bound), Kx::EKX_NOT_SUPPORTED);
    uint32_t kind = 0;
    ASSERT_EQ(def->GetKind(&kind), Kx::KX_OK);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(def->GetAllowedValues(nullptr, nullptr), Kx::EKX_NOT_SUPPORTED);

    CKxPtr<CKxPropInfo> info(new CKxPropInfo(1, 300, 0x103, "ab", 0, 255));
    EXPECT_EQ(info->GetMinValue(&bound), Kx::KX_OK);
    EXPECT_EQ(bound, 0u);
    // Kind and type keep their low byte only.
    const Bytes golden = Hex("01 2C 03010000 04000000 61006200 0000000000000000 ff00000000000000 00");
    EXPECT_EQ(Saved(info), golden);
    ExpectSaveStopsAtFirstFailure(info.Get(), "description");
    // The cut-short forms are loaded into def, which leaves info untouched for the description
    // checks below.
    ExpectEveryPrefixFails(def.Get(), golden, "description");

    // The description string is shared, not copied.
    CKxPtr<IKxString> a, b;
    ASSERT_EQ(info->GetDescription(a.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(info->GetDescription(b.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(std::u16string(a->GetBuffer()), u"ab");
}

// Only SetPropInfo overwrites an entry. Merge and CopyFrom just fill in keys the receiving list
// lacks, so the receiver's own description wins.
TEST(PropInfoList, SetReplacesMergeAndCopyKeepExisting)
{
    CKxPtr<CKxPropInfoList> list(new CKxPropInfoList());
    list->Add({kRuleCat, 16}, 1, 30, 0x1, u"one", Kx::kNoBound, Kx::kNoBound, 0);
    CKxPtr<CKxPropInfo> second(new CKxPropInfo(19, 0x3, u"two"));
    EXPECT_EQ(list->SetPropInfo({kRuleCat, 16}, second), Kx::KX_OK);
    EXPECT_EQ(list->GetCount(), 1u);
    EXPECT_EQ(FlagsAt(list, {kRuleCat, 16}), 0x3u);

    CKxPtr<CKxPropInfoList> other(new CKxPropInfoList());
    other->Add({kRuleCat, 16}, 1, 30, 0x7, "seven", Kx::kNoBound, Kx::kNoBound, 0);
    other->Add({kRuleCat, 32}, 1, 30, 0x207, "tag", Kx::kNoBound, Kx::kNoBound, 0);
    EXPECT_EQ(list->Merge(nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(list->Merge(other), Kx::KX_OK);
    // Key 16 keeps 0x3 although the merged list offers 0x7; key 32 was absent and comes in with
    // 0x207.
    EXPECT_EQ(FlagsAt(list, {kRuleCat, 16}), 0x3u);
    EXPECT_EQ(FlagsAt(list, {kRuleCat, 32}), 0x207u);

    CKxPtr<CKxPropInfoList> target(new CKxPropInfoList());
    target->Add({kRuleCat, 32}, 1, 30, 0x1, "kept", Kx::kNoBound, Kx::kNoBound, 0);
    // Despite its name, CopyFrom does not empty the target first: key 32 stays at 0x1, key 16 is
    // added, and the count is 2 rather than 3.
    ASSERT_EQ(target->CopyFrom(static_cast<IKxPropInfoList*>(other.Get())), Kx::KX_OK);
    EXPECT_EQ(target->GetCount(), 2u);
    EXPECT_EQ(FlagsAt(target, {kRuleCat, 32}), 0x1u);
    EXPECT_EQ(FlagsAt(target, {kRuleCat, 16}), 0x7u);
    ExpectSaveStopsAtFirstFailure(other.Get(), "description list");
}

TEST(PropInfoList, LoadAddsAndStopsAtTheFirstFailedEntry)
{
    CKxPtr<CKxPropInfoList> source(new CKxPropInfoList());
    source->Add({kRuleCat, 16}, 1, 30, 0x1, "a", Kx::kNoBound, Kx::kNoBound, 0);
    source->Add({kRuleCat, 32}, 1, 30, 0x2, "b", Kx::kNoBound, Kx::kNoBound, 0);
    const Bytes saved = Saved(source);
    CKxPtr<CKxPropInfoList> list(new CKxPropInfoList());
    list->Add({kRuleCat, 48}, 1, 30, 0x4, "c", Kx::kNoBound, Kx::kNoBound, 0);
    // The second entry is cut short: the first is added, the failure answered.
    LimitedStream s(0, saved.substr(0, saved.size() - 3));
    // This code is LimitedStream's own answer to a read past its end, so Load must hand the
    // stream's error on unchanged.
    EXPECT_EQ(list->Load(&s), Kx::EKX_BUFFER_TOO_SMALL);
    // The two entries are key 48, there before the load, and key 16, read whole before the cut.
    // Load neither clears the list nor rolls back on failure.
    EXPECT_EQ(list->GetCount(), 2u);
    EXPECT_EQ(FlagsAt(list, {kRuleCat, 16}), 0x1u);
    EXPECT_EQ(FlagsAt(list, {kRuleCat, 48}), 0x4u);
    ExpectEveryPrefixFails(list.Get(), saved, "description list");
    // The bytes claim 0xFFFFFFFF entries and supply none; the load has to end with the missing
    // data instead of trusting the count.
    EXPECT_EQ(LoadFrom(list, Hex("ffffffff")), Kx::EKX_BUFFER_TOO_SMALL);

    CKxPtr<IKxPropIdList> ids;
    // All keys share the guid passed as the filter, so the filtered ids must be as many as the
    // entries.
    ASSERT_EQ(list->GetPropIds(ids.ResetForOutput(), &kRuleCat), Kx::KX_OK);
    EXPECT_EQ(ids->GetCount(), list->GetCount());
}

TEST(RuleList, SavedFormCopyAddsAfterExistingAndClearKeepsOperator)
{
    CKxPtr<CKxRuleList> source(new CKxRuleList());
    ASSERT_EQ(source->SetOperator(Kx::kRuleOr), Kx::KX_OK);
    CKxPtr<CKxVariant> text(new CKxVariant());
    ASSERT_EQ(text->SetText(u"a"), Kx::KX_OK);
    ASSERT_EQ(source->AddRule(Kx::kRuleTextEqual, {kRuleCat, 96}, text), Kx::KX_OK);
    ASSERT_EQ(source->AddRule(Kx::kRuleEqual, {kRuleCat, 112}, nullptr), Kx::KX_OK);
    // The operator byte comes first, then the rule count. Each rule is condition, guid, property
    // number (0x60 is 96), value type, value length in bytes and the value. Text in a rule
    // includes its terminator, so "a" takes 4 bytes, unlike the description text above. A null
    // value is written as type 0 with length 0.
    const Bytes golden = Hex("02 02000000") + Hex("08000000") + GuidBytes(kRuleCat) + Hex("60000000 1E 04000000 61000000")
        + Hex("01000000") + GuidBytes(kRuleCat) + Hex("70000000 00 00000000");
    EXPECT_EQ(Saved(source), golden);
    ExpectSaveStopsAtFirstFailure(source.Get(), "rule list");

    CKxPtr<CKxRuleList> list(new CKxRuleList());
    ASSERT_EQ(list->AddRule(Kx::kRuleGreater, {kRuleCat, 16}, text), Kx::KX_OK);
    ASSERT_EQ(list->CopyFrom(static_cast<IKxRuleList*>(source.Get())), Kx::KX_OK);
    // One rule of its own plus two copied. The operator, which this list never set, is taken over
    // from the source.
    EXPECT_EQ(list->GetCount(), 3u);
    uint8_t op = 0;
    ASSERT_EQ(list->GetOperator(&op), Kx::KX_OK);
    EXPECT_EQ(op, Kx::kRuleOr);
    uint32_t condition = 0;
    Kx::PropKey key;
    CKxPtr<IKxVariant> value;
    // Index 2 is the source's second rule, as copied rules go behind existing ones. Its value was
    // added as null but comes back as an object that can be asked for its type.
    ASSERT_EQ(list->GetRule(2, &condition, &key, value.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(condition, 1u);
    EXPECT_EQ(key.number, 112u);
    EXPECT_EQ(value->GetType(), 0u); // an empty value: objects lacking the property
    // Valid indexes end at count minus one, so 3 is the first one refused.
    EXPECT_EQ(list->GetRule(3, &condition, &key, value.ResetForOutput()), Kx::EKX_OUT_OF_RANGE);
    ASSERT_EQ(list->Clear(), Kx::KX_OK);
    ASSERT_EQ(list->GetOperator(&op), Kx::KX_OK);
    EXPECT_EQ(op, Kx::kRuleOr);
    EXPECT_EQ(list->GetCount(), 0u);
}

TEST(RuleList, LoadStopsAtTheFirstFailedRule)
{
    CKxPtr<CKxRuleList> source(new CKxRuleList());
    CKxPtr<CKxVariant> n(new CKxVariant());
    ASSERT_EQ(n->SetUInt32(3), Kx::KX_OK);
    ASSERT_EQ(source->AddRule(Kx::kRuleEqual, {kRuleCat, 16}, n), Kx::KX_OK);
    ASSERT_EQ(source->AddRule(Kx::kRuleLess, {kRuleCat, 32}, n), Kx::KX_OK);
    const Bytes saved = Saved(source);
    CKxPtr<CKxRuleList> list(new CKxRuleList());
    // One missing byte falls inside the second rule's value. The first rule is complete and stays
    // in the list, although Load reports the failure.
    LimitedStream s(0, saved.substr(0, saved.size() - 1));
    EXPECT_EQ(list->Load(&s), Kx::EKX_BUFFER_TOO_SMALL);
    EXPECT_EQ(list->GetCount(), 1u);
    ExpectEveryPrefixFails(list.Get(), saved, "rule list");
    // Operator 1 and a claimed count of 0x00FFFFFF, or 16,777,215 rules, with no rule data behind
    // it.
    EXPECT_EQ(LoadFrom(list, Hex("01 ffffff00")), Kx::EKX_BUFFER_TOO_SMALL);
}
