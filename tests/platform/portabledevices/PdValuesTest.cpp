// Values, statuses, dates and format codes of the device API.

#include "PdTestPhones.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>

namespace {

using namespace PdTest;
using pd::PropValue;
using pd::ValueKind;

TEST(PdStatus, EveryStatusHasItsOwnNameThatReadsBack)
{
    std::set<std::string> names;
    for (uint8_t i = 0; i < pd::kStatusCount; ++i) {
        const auto s = static_cast<Status>(i);
        const std::string name = pd::StatusName(s);
        EXPECT_TRUE(names.insert(name).second) << name;
        Status back = Status::Ok;
        EXPECT_TRUE(pd::ParseStatus(name, &back)) << name;
        EXPECT_EQ(back, s);
    }
    Status unused = Status::Ok;
    EXPECT_FALSE(pd::ParseStatus("gone", &unused));
    EXPECT_TRUE(pd::IsSuccess(Status::False));
    EXPECT_TRUE(pd::IsFailure(Status::Cancelled));
}

TEST(PdValues, EachKindKeepsItsValueAndAnswersNothingForOthers)
{
    struct Case {
        PropValue value;
        ValueKind kind;
        std::function<bool(const PropValue&)> holds;
    };
    const Case cases[] = {
        {PropValue(), ValueKind::Empty, [](const PropValue& v) { return v.IsEmpty(); }},
        {PropValue::NullValue(), ValueKind::Null, [](const PropValue& v) { return !v.IsEmpty(); }},
        {PropValue::FromError(Status::Busy), ValueKind::Error, [](const PropValue& v) { return v.ErrorValue() == Status::Busy; }},
        {PropValue::FromBool(true), ValueKind::Bool, [](const PropValue& v) { return v.BoolValue(); }},
        {PropValue::FromInt8(-128), ValueKind::Int8, [](const PropValue& v) { return v.SignedValue() == -128; }},
        {PropValue::FromInt16(-32768), ValueKind::Int16, [](const PropValue& v) { return v.SignedValue() == -32768; }},
        {PropValue::FromInt32(INT32_MIN), ValueKind::Int32, [](const PropValue& v) { return v.SignedValue() == INT32_MIN; }},
        {PropValue::FromInt64(INT64_MIN), ValueKind::Int64, [](const PropValue& v) { return v.SignedValue() == INT64_MIN; }},
        {PropValue::FromUInt8(255), ValueKind::UInt8, [](const PropValue& v) { return v.UnsignedValue() == 255; }},
        {PropValue::FromUInt16(65535), ValueKind::UInt16, [](const PropValue& v) { return v.UnsignedValue() == 65535; }},
        {PropValue::FromUInt32(UINT32_MAX), ValueKind::UInt32, [](const PropValue& v) { return v.UnsignedValue() == UINT32_MAX; }},
        {PropValue::FromUInt64(UINT64_MAX), ValueKind::UInt64, [](const PropValue& v) { return v.UnsignedValue() == UINT64_MAX; }},
        {PropValue::FromFloat(1.5f), ValueKind::Float, [](const PropValue& v) { return v.RealValue() == 1.5; }},
        {PropValue::FromDouble(-2.25), ValueKind::Double, [](const PropValue& v) { return v.RealValue() == -2.25; }},
        {PropValue::FromDate(40617.5), ValueKind::Date, [](const PropValue& v) { return v.RealValue() == 40617.5; }},
        {PropValue::FromFileTime(1ull << 60), ValueKind::FileTime, [](const PropValue& v) { return v.UnsignedValue() == 1ull << 60; }},
        {PropValue::FromString(u"caf\u00e9"), ValueKind::String, [](const PropValue& v) { return v.Text() == u"caf\u00e9"; }},
        {PropValue::FromGuid(pd::kServiceContacts), ValueKind::Guid, [](const PropValue& v) { return v.GuidValue() == pd::kServiceContacts; }},
        {PropValue::FromBytes({1, 0, 2}), ValueKind::Bytes, [](const PropValue& v) { return v.BytesValue().size() == 3; }},
        {PropValue::FromCollection({PropValue::FromString(u"o1"), PropValue()}), ValueKind::Collection,
         [](const PropValue& v) { return v.Items().size() == 2 && v.Items()[0].Text() == u"o1"; }},
    };
    const PropValue other = PropValue::FromUInt32(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(c.value.Kind(), c.kind);
        EXPECT_TRUE(c.holds(c.value));
        EXPECT_EQ(c.value, c.value);
        if (c.kind != ValueKind::UInt32) {
            EXPECT_NE(c.value, other);
            EXPECT_EQ(c.value.UnsignedValue() == 7, false);
        }
    }
    // Readers of another kind answer nothing: a string is no number, a
    // signed value no unsigned one.
    EXPECT_EQ(PropValue::FromString(u"42").UnsignedValue(), 0u);
    EXPECT_EQ(PropValue::FromInt32(-1).UnsignedValue(), 0u);
    EXPECT_TRUE(PropValue::FromUInt32(1).Text().empty());
    EXPECT_EQ(PropValue::FromUInt32(3).ErrorValue(), Status::Ok);
}

TEST(PdValues, ScalarsOfOneBitPatternStayApartByKind)
{
    // A double's bits as an integer, and a Guid whose first bytes are those
    // same bits: each reader answers only its own kind.
    const double real = 1.0;
    uint64_t bits = 0;
    std::memcpy(&bits, &real, sizeof bits);
    Kx::Guid guid;
    std::memcpy(guid.bytes.data(), &bits, sizeof bits);
    const PropValue asWord = PropValue::FromUInt64(bits);
    const PropValue asReal = PropValue::FromDouble(real);
    const PropValue asGuid = PropValue::FromGuid(guid);
    EXPECT_EQ(asWord.RealValue(), 0.0);
    EXPECT_EQ(asWord.GuidValue(), Kx::Guid());
    EXPECT_EQ(asReal.UnsignedValue(), 0u);
    EXPECT_EQ(asReal.GuidValue(), Kx::Guid());
    EXPECT_EQ(asGuid.UnsignedValue(), 0u);
    EXPECT_EQ(asGuid.RealValue(), 0.0);
    EXPECT_EQ(asGuid.GuidValue(), guid);
    EXPECT_NE(asWord, asReal);
    EXPECT_NE(asWord, asGuid);
    EXPECT_NE(asReal, asGuid);
    EXPECT_NE(PropValue::FromInt64(5), PropValue::FromUInt64(5));
}

TEST(PdValues, CopiesOfBytesAndCollectionsOutliveAndEqualTheirOriginal)
{
    PropValue copyOfBytes, copyOfItems;
    {
        PropValue bytes = PropValue::FromBytes({9, 8, 7});
        PropValue items = PropValue::FromCollection({PropValue::FromString(u"a"), PropValue::FromBytes({1})});
        copyOfBytes = bytes;
        copyOfItems = items;
        EXPECT_EQ(copyOfBytes, bytes);
        EXPECT_EQ(copyOfItems, items);
        // Moving an original away leaves the copy whole.
        PropValue moved = std::move(bytes);
        EXPECT_EQ(moved, copyOfBytes);
    }
    EXPECT_EQ(copyOfBytes.BytesValue(), (std::vector<uint8_t>{9, 8, 7}));
    ASSERT_EQ(copyOfItems.Items().size(), 2u);
    EXPECT_EQ(copyOfItems.Items()[1].BytesValue(), std::vector<uint8_t>{1});
    // Equal contents made apart compare equal; other contents do not; an
    // empty collection is no empty byte list.
    EXPECT_EQ(PropValue::FromBytes({9, 8, 7}), copyOfBytes);
    EXPECT_NE(PropValue::FromBytes({9, 8}), copyOfBytes);
    EXPECT_NE(PropValue::FromBytes({}), PropValue::FromCollection({}));
    EXPECT_TRUE(PropValue::FromBytes({1}).Items().empty());
    EXPECT_TRUE(PropValue::FromCollection({PropValue()}).BytesValue().empty());
}

TEST(PdValues, TypedReadsTellAbsentFromOtherKind)
{
    pd::Values v;
    v.SetUInt32(pd::kDevicePowerLevel, 80);
    v.SetString(pd::kObjectName, u"x");
    uint32_t n = 0;
    uint64_t wide = 0;
    std::u16string text;
    EXPECT_EQ(v.GetUInt32(pd::kDevicePowerLevel, &n), Status::Ok);
    EXPECT_EQ(n, 80u);
    EXPECT_EQ(v.GetUInt64(pd::kDevicePowerLevel, &wide), Status::InvalidData); // no widening
    EXPECT_EQ(v.GetString(pd::kObjectId, &text), Status::NotFound);
    EXPECT_EQ(v.GetString(pd::kObjectName, &text), Status::Ok);
    EXPECT_EQ(text, u"x");
    EXPECT_TRUE(v.Remove(pd::kObjectName));
    EXPECT_EQ(v.GetString(pd::kObjectName, &text), Status::NotFound);
}

// Whatever order values are set, overwritten and removed in, the set holds
// one value per key, the last one set, and lists them in key order, as a
// plain ordered map of the same steps does.
TEST(PdValues, AnyOrderOfSetsAndRemovalsKeepsOneValuePerKeyInKeyOrder)
{
    const Kx::Guid other = Kx::Guid::FromString("{00000001-0000-0000-0000-000000000000}");
    // Step n: key number n % 7 of one of two categories set to n, or, for
    // a negative n, key -n removed.
    const std::vector<std::pair<const char*, std::vector<int>>> cases = {
        {"ascending", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {"descending", {13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {"interleaved with overwrites", {7, 0, 12, 3, 8, 14, 1, 21, 10, 5}},
        {"removals first, middle and last", {1, 2, 3, 4, 5, -1, -3, -5, 6, -6, -99, 3}},
        {"removed then set again", {4, -4, 4, 11, -11, 18}},
    };
    for (const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        const auto keyOf = [&](int n) {
            return Kx::PropKey(n % 2 ? other : pd::kObjectPropertySet, static_cast<uint32_t>(n % 7));
        };
        pd::Values v;
        std::map<Kx::PropKey, uint32_t> model;
        for (const int n : steps) {
            if (n < 0) {
                EXPECT_EQ(v.Remove(keyOf(-n)), model.erase(keyOf(-n)) == 1);
                continue;
            }
            v.SetUInt32(keyOf(n), static_cast<uint32_t>(n));
            model[keyOf(n)] = static_cast<uint32_t>(n);
        }
        ASSERT_EQ(v.Count(), model.size());
        auto expected = model.begin();
        for (const auto& [key, value] : v.Items()) {
            EXPECT_EQ(key, expected->first);
            EXPECT_EQ(value.UnsignedValue(), expected->second);
            ++expected;
        }
        for (int n = 0; n < 14; ++n) {
            const auto found = model.find(keyOf(n));
            const PropValue* got = v.Find(keyOf(n));
            ASSERT_EQ(got != nullptr, found != model.end()) << n;
            if (got) {
                EXPECT_EQ(got->UnsignedValue(), found->second) << n;
            }
        }
        // The same values set in reverse key order make an equal set.
        pd::Values reversed;
        for (auto it = model.rbegin(); it != model.rend(); ++it)
            reversed.SetUInt32(it->first, it->second);
        EXPECT_EQ(reversed, v);
    }
}

// Keys whose categories differ in one byte (the highest and lowest of each
// half, a byte with its top bit set), in both halves, or not at all, and
// numbers from 0 to the largest: a set lists them in the order keys have
// always had (category, most significant byte of its first eight bytes
// read little-endian first, then of its last eight, then the number), set in
// any order, each pair compared both ways as a plain key compare does.
TEST(PdValues, KeysAreOrderedAsTheCategoryBytesAndNumberAlwaysWere)
{
    // The byte order of the old compare: bytes 7..0, then 15..8, then the
    // number, each as an unsigned value.
    const auto reference = [](const Kx::PropKey& k) {
        std::vector<uint64_t> tuple;
        for (int i = 7; i >= 0; --i)
            tuple.push_back(k.category.bytes[static_cast<size_t>(i)]);
        for (int i = 15; i >= 8; --i)
            tuple.push_back(k.category.bytes[static_cast<size_t>(i)]);
        tuple.push_back(k.number);
        return tuple;
    };
    std::vector<Kx::Guid> categories = {Kx::Guid(), pd::kObjectPropertySet};
    for (const size_t at : {0u, 6u, 7u, 8u, 14u, 15u}) {
        for (const uint8_t byte : {uint8_t{0x01}, uint8_t{0x7f}, uint8_t{0x80}, uint8_t{0xff}}) {
            Kx::Guid g;
            g.bytes[at] = byte;
            categories.push_back(g);
            Kx::Guid h = pd::kObjectPropertySet;
            h.bytes[at] = byte;
            categories.push_back(h);
        }
    }
    Kx::Guid all;
    all.bytes.fill(0xff);
    categories.push_back(all);
    const uint32_t numbers[] = {0, 1, 2, 0x7fffffffu, 0x80000000u, 0xffffffffu};
    std::vector<Kx::PropKey> keys;
    for (const Kx::Guid& g : categories)
        for (const uint32_t n : numbers)
            keys.emplace_back(g, n);
    for (const Kx::PropKey& a : keys) {
        for (const Kx::PropKey& b : keys) {
            ASSERT_EQ(a < b, reference(a) < reference(b));
            if (a == b)
                continue;
            pd::Values ab, ba;
            ab.SetUInt32(a, 1);
            ab.SetUInt32(b, 2);
            ba.SetUInt32(b, 2);
            ba.SetUInt32(a, 1);
            ASSERT_EQ(ab, ba);
            ASSERT_EQ(ab.Count(), 2u);
            ASSERT_EQ(ab.Items().front().first, reference(a) < reference(b) ? a : b);
        }
    }
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(keys.begin(), keys.end(), random);
        pd::Values v;
        for (size_t i = 0; i < keys.size(); ++i)
            v.SetUInt32(keys[i], static_cast<uint32_t>(i));
        ASSERT_EQ(v.Count(), keys.size());
        for (size_t i = 1; i < v.Items().size(); ++i)
            ASSERT_LT(reference(v.Items()[i - 1].first), reference(v.Items()[i].first)) << round << " " << i;
        for (size_t i = 0; i < keys.size(); ++i) {
            const PropValue* found = v.Find(keys[i]);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->UnsignedValue(), i);
        }
    }
}

TEST(PdDates, OleDatesAndUnixSecondsConvertBothWays)
{
    struct Case {
        double ole;
        int64_t seconds;
    };
    const Case cases[] = {
        {25569.0, 0},          {25570.0, 86400},     {25569.5, 43200},
        {25568.0, -86400},     {2.0, -2208988800LL}, {2958465.0, 253402214400LL}, // 9999-12-31
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pd::UnixSecondsFromOleDate(c.ole), c.seconds) << c.ole;
        EXPECT_EQ(pd::UnixSecondsFromOleDate(pd::OleDateFromUnixSeconds(c.seconds)), c.seconds) << c.seconds;
    }
    // Fractions of a second are cut toward zero, on both sides of 1970.
    EXPECT_EQ(pd::UnixSecondsFromOleDate(25569.0 + 1.5 / 86400), 1);
    EXPECT_EQ(pd::UnixSecondsFromOleDate(25569.0 - 1.5 / 86400), -1);
    // Dates no 64-bit count of seconds holds end at its limits.
    EXPECT_EQ(pd::UnixSecondsFromOleDate(1e300), INT64_MAX);
    EXPECT_EQ(pd::UnixSecondsFromOleDate(-1e300), INT64_MIN);
    EXPECT_EQ(pd::UnixSecondsFromOleDate(std::nan("")), 0);
}

TEST(PdFormats, PatternFormatsCarryTheirCode)
{
    uint16_t code = 0;
    EXPECT_TRUE(pd::MtpFormatCode(pd::kFormatMp3, &code));
    EXPECT_EQ(code, 0x3009);
    EXPECT_TRUE(pd::MtpFormatCode(pd::MtpFormat(0xBA05), &code));
    EXPECT_EQ(code, 0xBA05);
    EXPECT_EQ(pd::kFormatMp3, Kx::Guid::FromString("{30090000-AE6C-4804-98BA-C57B46965FE7}"));
    EXPECT_FALSE(pd::MtpFormatCode(pd::kFormatAll, &code));
    EXPECT_FALSE(pd::MtpFormatCode(pd::kFormatContactGroup, &code));
}

} // namespace
