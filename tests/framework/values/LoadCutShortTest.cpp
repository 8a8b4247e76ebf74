// Every list-shaped value loaded from a saved form that ends inside its third
// element answers a failure and keeps the two elements read before it (the
// command's parameter list, which keeps the entry whose value failed too, is
// tested with the command), also
// through the in-memory stream that copies and pipes use, which knows how
// many bytes are left (a count that promises more than that is not refused
// before the elements that did arrive are read).

#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxNumberList.h"
#include "KxObjectList.h"
#include "KxPropIdList.h"
#include "KxPropInfo.h"
#include "KxPropertyList.h"
#include "KxRuleList.h"
#include "KxStringList.h"
#include "KxVariant.h"
#include "KxVariantList.h"
#include "SavedForm.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

using namespace KxTest;

namespace {

// Ids that sort in the order of their number (keyed lists save in key order,
// so the third element added is also the third saved).
Kx::Guid Id(int i)
{
    Kx::Guid g;
    g.bytes[0] = static_cast<uint8_t>(0x10 + i);
    g.bytes[9] = 0xA5;
    return g;
}

CKxPtr<CKxVariant> Text(int i)
{
    CKxPtr<CKxVariant> v(new CKxVariant());
    const std::u16string text = u"value " + std::u16string(static_cast<size_t>(i + 1), u'x');
    EXPECT_EQ(v->SetText(text.c_str()), Kx::KX_OK);
    return v;
}

// Builds the list with its first two and with all three elements, then
// loads every cut of the three-element form from the start of the third
// element to one byte before its end. Each load must fail and leave exactly
// the two-element list (its saved form is compared byte for byte).
template <class List>
void ExpectCutKeepsTwo(const char* name, const std::function<void(List&, int)>& add)
{
    SCOPED_TRACE(name);
    CKxPtr<List> two(new List());
    CKxPtr<List> three(new List());
    for (int i = 0; i < 3; ++i) {
        if (i < 2)
            add(*two, i);
        add(*three, i);
    }
    const Bytes kept = Saved(two.Get());
    const Bytes whole = Saved(three.Get());
    ASSERT_LT(kept.size(), whole.size());
    for (size_t cut = kept.size(); cut < whole.size(); ++cut) {
        CKxPtr<List> loaded(new List());
        const Kx::Result r = LoadFrom(loaded.Get(), whole.substr(0, cut));
        EXPECT_TRUE(Kx::Failed(r)) << "cut at " << cut << " of " << whole.size() << " answered " << r;
        const Bytes got = Saved(loaded.Get());
        if (got != kept) {
            ADD_FAILURE() << "cut at " << cut << " of " << whole.size() << " kept " << ToHex(got) << ", want "
                          << ToHex(kept);
            return;
        }
    }
}

template <class List>
void AddNumber(List& list, int i)
{
    using T = typename std::decay_t<decltype(list.Items())>::value_type;
    EXPECT_EQ(list.Add(static_cast<T>(0x1234567890ABCDEFull >> (8 * i))), Kx::KX_OK);
}

} // namespace

TEST(LoadCutShort, EveryListKeepsTheElementsReadBeforeTheCut)
{
    ExpectCutKeepsTwo<CKxGuidList>("guid list", [](CKxGuidList& l, int i) { EXPECT_EQ(l.Add(Id(i)), Kx::KX_OK); });
    ExpectCutKeepsTwo<CKxUInt8List>("8-bit list", AddNumber<CKxUInt8List>);
    ExpectCutKeepsTwo<CKxUInt16List>("16-bit list", AddNumber<CKxUInt16List>);
    ExpectCutKeepsTwo<CKxUInt32List>("32-bit list", AddNumber<CKxUInt32List>);
    ExpectCutKeepsTwo<CKxUInt64List>("64-bit list", AddNumber<CKxUInt64List>);
    ExpectCutKeepsTwo<CKxDateTimeList>("date-time list", AddNumber<CKxDateTimeList>);
    ExpectCutKeepsTwo<CKxPropIdList>("property-id list",
                                     [](CKxPropIdList& l, int i) { EXPECT_EQ(l.Add({Id(i), 16u * i}), Kx::KX_OK); });
    ExpectCutKeepsTwo<CKxRuleList>("rule list", [](CKxRuleList& l, int i) {
        EXPECT_EQ(l.AddRule(i == 1 ? 9u : 8u, {Id(i), 16}, Text(i)), Kx::KX_OK);
    });
    ExpectCutKeepsTwo<CKxStringList>("string list", [](CKxStringList& l, int i) {
        const std::u16string text = u"name " + std::u16string(static_cast<size_t>(i + 2), u'n');
        EXPECT_EQ(l.Add(text.c_str()), Kx::KX_OK);
    });
    ExpectCutKeepsTwo<CKxVariantList>("variant list", [](CKxVariantList& l, int i) { EXPECT_EQ(l.Add(Text(i)), Kx::KX_OK); });
    ExpectCutKeepsTwo<CKxPropInfoList>("description list", [](CKxPropInfoList& l, int i) {
        l.Add({Id(0), 16u * (i + 1)}, 1, 30, 0x3, "Description", 1, 255, 0);
    });
    ExpectCutKeepsTwo<CKxPropertyList>("property list", [](CKxPropertyList& l, int i) {
        EXPECT_EQ(l.SetValue({Id(i), 16}, Text(i)), Kx::KX_OK);
        EXPECT_EQ(l.SetValue({Id(i), 32}, Text(i + 1)), Kx::KX_OK);
    });
    const auto addObject = [](auto& l, int i) {
        CKxPtr<CKxGenObject> o(new CKxGenObject());
        EXPECT_EQ(o->SetOid(Id(i)), Kx::KX_OK);
        EXPECT_EQ(o->SetClass(7), Kx::KX_OK);
        EXPECT_EQ(o->SetName(u"object"), Kx::KX_OK);
        EXPECT_EQ(l.Add(o.Get()), Kx::KX_OK);
    };
    ExpectCutKeepsTwo<CKxObjectList>("object list", addObject);
    ExpectCutKeepsTwo<CKxObjectMap>("object map", addObject);
}

// The lists that add to what they hold keep their earlier entries too.
TEST(LoadCutShort, AddingListsKeepTheirEarlierEntries)
{
    CKxPtr<CKxRuleList> source(new CKxRuleList());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(source->AddRule(8, {Id(i), 16}, Text(i)), Kx::KX_OK);
    const Bytes whole = Saved(source.Get());
    CKxPtr<CKxRuleList> rules(new CKxRuleList());
    ASSERT_EQ(rules->AddRule(1, {Id(9), 16}, Text(9)), Kx::KX_OK);
    EXPECT_TRUE(Kx::Failed(LoadFrom(rules.Get(), whole.substr(0, whole.size() - 2))));
    EXPECT_EQ(rules->GetCount(), 3u);

    CKxPtr<CKxPropInfoList> described(new CKxPropInfoList());
    CKxPtr<CKxPropInfoList> more(new CKxPropInfoList());
    for (uint32_t n = 1; n <= 3; ++n)
        more->Add({Id(1), 16 * n}, 1, 30, 0x1, "d", 1, 9, 0);
    described->Add({Id(0), 16}, 1, 30, 0x7, "kept", 1, 9, 0);
    const Bytes form = Saved(more.Get());
    EXPECT_TRUE(Kx::Failed(LoadFrom(described.Get(), form.substr(0, form.size() - 2))));
    EXPECT_EQ(described->GetCount(), 3u);
}
