// Identification of a phone from its device values, one table of cases,
// over a model table of the test's own.
#include "KxPdKeys.h"
#include "KxWpdIdentify.h"
#include "KxWpdIds.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Kx;
using namespace Kx::Wpd;
namespace pd = Kx::Platform::pd;

namespace {

// Checks what IdentifyDevice makes of a set of device values: a family, a name, a device type and
// the properties to store. Each case fills a fresh value set, runs the identification against the
// small model table below and compares all four results, so a result that should stay unset is
// tested as well. A second test pins the list of keys to be asked for. The table has repeats that
// the cases rely on: 120 stands twice, and its first row answers a look-up by number, while "Beta"
// stands twice, and its last row, 777, answers a look-up by name. Row 555 has a family but an
// empty name.
constexpr PhoneModelRow kRows[] = {
    {100, u"Alpha", kFamilyCodeVexa},  {101, u"Beta", kFamilyCodeOrlix}, {120, u"Gamma", kFamilyCodeTirra},
    {120, u"Gamma Two", kFamilyCodeSundo}, {555, u"", kFamilyCodeSundo}, {777, u"Beta", kFamilyCodeTirra},
};

// The table is built on the first call and shared by all cases. It is made from a span, which owns
// nothing; kRows has static storage, so the rows outlive the table.
const PhoneModelTable& Models()
{
    static const PhoneModelTable table{std::span<const PhoneModelRow>(kRows)};
    return table;
}

// The case texts call these three vendor properties by their numbers, 0xD102, 0xD311 and 0xD312.
// 0xD102 carries raw UTF-16 bytes with tags in them, the other two carry plain strings.
const PropKey kD102 = pd::VendorDeviceProperty(kVendorPropDescription);
const PropKey kD311 = pd::VendorDeviceProperty(kVendorPropModelCode);
const PropKey kD312 = pd::VendorDeviceProperty(kVendorPropProductCode);

// UTF-16 little-endian bytes of a text, with a closing NUL unless told.
std::vector<uint8_t> Utf16Bytes(std::u16string_view text, bool terminator = true)
{
    std::vector<uint8_t> bytes;
    for (char16_t c : text) {
        // Low byte first: '<' (0x3C) becomes 3C 00. Splitting by shifts gives the same bytes
        // whatever the byte order of the machine running the test.
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    // The reader gives up the last unit of the bytes, taking it for the terminator. Without the
    // NUL, "</MODEL>" loses its '>' and no closing tag is found, which one case below expects.
    if (terminator)
        bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

struct Value {
    PropKey key;
    pd::PropValue value;
};

using Props = std::map<PropKey, std::u16string>;

// An empty optional means the identification must leave that result undecided, which differs from
// deciding on an empty text.
struct Case {
    const char* what;
    std::vector<Value> values;
    std::optional<Guid> family;
    std::optional<std::u16string> name;
    Props properties; // exactly the properties stored
    // Last and defaulted, so that a case can leave it out; such a case then also checks that no
    // type was set.
    std::optional<Guid> type = std::nullopt;
};

// Takes a counted string, so a case can hand over text with a NUL inside it.
pd::PropValue S(std::u16string text) { return pd::PropValue::FromString(std::move(text)); }

// The cases fix which source wins. The table row of 0xD311 replaces a family decided earlier but
// keeps a friendly name. A designator in the device model fills in only a missing family or name,
// and with both decided the table is not asked, so no model name is stored. A designator in 0xD102
// replaces the stored model code, yet leaves the family and name that 0xD311 gave.
TEST(Identify, CasesFromTheDeviceValues)
{
    // Expected as manufacturer where the phone is recognised by an Orlix name, a designator or a
    // 0xD102 tag; a long serial number alone decides the family without storing a manufacturer.
    const std::u16string maker = kMakerName;
    // Leading zeros of a serial number go only while more than 15 digits remain: 19 digits with
    // five zeros lose four, 20 zeros lose five. A designator is "TD-" and three more characters,
    // so "TD-10" and "TD-1000" are none. Texts with an inner NUL are built with an explicit
    // length, because a string made from a bare pointer would end at the NUL and the case would
    // test nothing: "HALVERN", the NUL and "tail" make 7 + 1 + 4 = 12.
    const Case cases[] = {
        {"19 digits with five leading zeros: four dropped, a Vexa phone",
         {{pd::kDeviceSerialNumber, S(u"0000012345678901234")}},
         kFamilyVexa, std::nullopt, {{kPropSerialNumber, u"012345678901234"}}},
        {"16 digits without zeros: kept, a Vexa phone",
         {{pd::kDeviceSerialNumber, S(u"1234567890123456")}},
         kFamilyVexa, std::nullopt, {{kPropSerialNumber, u"1234567890123456"}}},
        {"all zeros: cut to 15",
         {{pd::kDeviceSerialNumber, S(u"00000000000000000000")}},
         kFamilyVexa, std::nullopt, {{kPropSerialNumber, u"000000000000000"}}},
        {"14 digits: kept, nothing decided",
         {{pd::kDeviceSerialNumber, S(u"12345678901234")}}, std::nullopt, std::nullopt,
         {{kPropSerialNumber, u"12345678901234"}}},
        {"a letter in the serial number: not stored", {{pd::kDeviceSerialNumber, S(u"1234567890123456A")}},
         std::nullopt, std::nullopt, {}},
        {"the empty serial number passes", {{pd::kDeviceSerialNumber, S(u"")}}, std::nullopt, std::nullopt,
         {{kPropSerialNumber, u""}}},
        {"a serial number of another kind is passed over",
         {{pd::kDeviceSerialNumber, pd::PropValue::FromUInt32(12)}}, std::nullopt, std::nullopt, {}},
        {"friendly name HALVERN: the object name, no friendly name, no family",
         {{pd::kDeviceFriendlyName, S(u"HALVERN")}, {pd::kObjectName, S(u"Obj")}},
         std::nullopt, u"Obj", {}},
        {"friendly name Orlix Handset: an Orlix phone named by its object name",
         {{pd::kDeviceFriendlyName, S(u"Orlix Handset")}, {pd::kObjectName, S(u"Obj")}},
         kFamilyOrlix, u"Obj", {{kPropManufacturer, maker}}},
        {"a placeholder without an object name sets no name",
         {{pd::kDeviceFriendlyName, S(u"HALVERN")}}, std::nullopt, std::nullopt, {}},
        {"another friendly name is the name",
         {{pd::kDeviceFriendlyName, S(u"halvern")}, {pd::kObjectName, S(u"Obj")}}, std::nullopt, u"halvern",
         {{kPropFriendlyName, u"halvern"}}},
        {"manufacturer Orlix is stored as the maker",
         {{pd::kDeviceManufacturer, S(u"Orlix")}}, kFamilyOrlix, std::nullopt, {{kPropManufacturer, maker}}},
        {"any other manufacturer is stored as it stands",
         {{pd::kDeviceManufacturer, S(u"halvern")}}, std::nullopt, std::nullopt, {{kPropManufacturer, u"halvern"}}},
        {"0xD311 wins over the marketing model, which is not looked up",
         {{kD311, S(u"TD-100")}, {pd::kDeviceModel, S(u"Beta")}},
         kFamilyVexa, u"Alpha",
         {{kPropModelCode, u"TD-100"}, {kPropManufacturer, maker}, {kPropModelName, u"Beta"}}},
        {"0xD311 overrides a family decided before and keeps the friendly name",
         {{pd::kDeviceManufacturer, S(u"Orlix")}, {pd::kDeviceFriendlyName, S(u"Mine")}, {kD311, S(u"TD-120")}},
         kFamilyTirra, u"Mine",
         {{kPropManufacturer, maker}, {kPropFriendlyName, u"Mine"}, {kPropModelCode, u"TD-120"},
          {kPropModelName, u"Gamma"}}},
        {"0xD311 of another length is passed over", {{kD311, S(u"TD-10")}}, std::nullopt, std::nullopt, {}},
        {"0xD311 missing from the table: code and maker only",
         {{kD311, S(u"TD-999")}}, std::nullopt, std::nullopt,
         {{kPropModelCode, u"TD-999"}, {kPropManufacturer, maker}}},
        {"0xD311 with an empty table name names nothing",
         {{kD311, S(u"TD-555")}}, kFamilySundo, std::nullopt,
         {{kPropModelCode, u"TD-555"}, {kPropManufacturer, maker}, {kPropModelName, u""}}},
        {"a designator model: looked up, first row of its number",
         {{pd::kDeviceModel, S(u"TD-120")}}, kFamilyTirra, u"Gamma",
         {{kPropModelCode, u"TD-120"}, {kPropManufacturer, maker}, {kPropModelName, u"Gamma"}}},
        {"a designator model with family and name decided is not looked up",
         {{pd::kDeviceManufacturer, S(u"Orlix")}, {pd::kDeviceFriendlyName, S(u"Mine")},
          {pd::kDeviceModel, S(u"TD-100")}},
         kFamilyOrlix, u"Mine",
         {{kPropManufacturer, maker}, {kPropFriendlyName, u"Mine"}, {kPropModelCode, u"TD-100"}}},
        {"a designator model sets only what is undecided",
         {{pd::kDeviceManufacturer, S(u"Orlix")}, {pd::kDeviceModel, S(u"TD-100")}},
         kFamilyOrlix, u"Alpha",
         {{kPropManufacturer, maker}, {kPropModelCode, u"TD-100"}, {kPropModelName, u"Alpha"}}},
        {"a 7-character TD- model is a marketing name",
         {{pd::kDeviceModel, S(u"TD-1000")}}, std::nullopt, std::nullopt, {{kPropModelName, u"TD-1000"}}},
        {"a marketing name finds its designator, last row first",
         {{pd::kDeviceModel, S(u"Beta")}}, std::nullopt, std::nullopt,
         {{kPropModelName, u"Beta"}, {kPropModelCode, u"TD-777"}}},
        {"the product code needs exactly 7 characters",
         {{kD312, S(u"0712345")}, {pd::kDeviceFirmwareVersion, S(u"1.2")}}, std::nullopt, std::nullopt,
         {{kPropProductCode, u"0712345"}, {kPropSwVersion, u"1.2"}}},
        {"a product code of 6 characters is passed over", {{kD312, S(u"071234")}}, std::nullopt, std::nullopt, {}},
        {"0xD102 model designator: code, maker, family and name from the table",
         {{kD102, pd::PropValue::FromBytes(Utf16Bytes(u"x<MODEL>TD-101</MODEL>y"))}},
         kFamilyOrlix, u"Beta", {{kPropModelCode, u"TD-101"}, {kPropManufacturer, maker}}},
        {"0xD102 model designator beside 0xD311: 0xD311's table row stands",
         {{kD311, S(u"TD-100")}, {kD102, pd::PropValue::FromBytes(Utf16Bytes(u"<MODEL>TD-120</MODEL>"))}},
         kFamilyVexa, u"Alpha",
         {{kPropModelCode, u"TD-120"}, {kPropManufacturer, maker}, {kPropModelName, u"Alpha"}}},
        {"0xD102 Orlix_ model makes an undecided phone an Orlix phone",
         {{kD102, pd::PropValue::FromBytes(Utf16Bytes(u"<MODEL>Orlix_9</MODEL>"))}},
         kFamilyOrlix, std::nullopt, {{kPropManufacturer, maker}}},
        {"0xD102 Orlix_ model leaves a decided family",
         {{pd::kDeviceSerialNumber, S(u"1234567890123456")},
          {kD102, pd::PropValue::FromBytes(Utf16Bytes(u"<MODEL>Orlix_9</MODEL>"))}},
         kFamilyVexa, std::nullopt, {{kPropSerialNumber, u"1234567890123456"}}},
        {"0xD102 Vexa name with its closing tag",
         {{kD102, pd::PropValue::FromBytes(Utf16Bytes(u"<NAME>Vexa 3</NAME>"))}},
         kFamilyVexa, std::nullopt, {{kPropManufacturer, maker}}},
        {"0xD102 Vexa name without its closing tag decides nothing",
         {{kD102, pd::PropValue::FromBytes(Utf16Bytes(u"<NAME>Vexa 3"))}}, std::nullopt, std::nullopt, {}},
        {"0xD102 without its terminator loses its last unit: no closing tag",
         {{kD102, pd::PropValue::FromBytes(Utf16Bytes(u"<MODEL>TD-101</MODEL>", false))}},
         std::nullopt, std::nullopt, {}},
        {"0xD102 of an odd byte count: the odd byte is no unit",
         {{kD102, [] {
               std::vector<uint8_t> b = Utf16Bytes(u"<MODEL>Orlix_1</MODEL>");
               // The text has 22 units, 23 with its NUL, so 46 bytes; this one makes 47. Halving
               // rounds down to 23 units, the NUL is still the last of them, and the closing tag
               // survives.
               b.push_back('x');
               return pd::PropValue::FromBytes(b);
           }()}},
         kFamilyOrlix, std::nullopt, {{kPropManufacturer, maker}}},
        {"0xD102 of 3 bytes is passed over", {{kD102, pd::PropValue::FromBytes({'<', 0, 'M'})}}, std::nullopt,
         std::nullopt, {}},
        {"0xD102 cut at an inner NUL",
         {{kD102, pd::PropValue::FromBytes(Utf16Bytes(std::u16string(u"<MODEL>Orl\0ix_1</MODEL>", 23)))}},
         std::nullopt, std::nullopt, {}},
        {"a text ends at its NUL: the placeholder friendly name",
         {{pd::kDeviceFriendlyName, S(std::u16string(u"HALVERN\0tail", 12))}, {pd::kObjectName, S(u"Obj")}},
         std::nullopt, u"Obj", {}},
        {"a text ends at its NUL: the digits of a serial number",
         {{pd::kDeviceSerialNumber, S(std::u16string(u"1234567890123456\0x", 18))}}, kFamilyVexa, std::nullopt,
         {{kPropSerialNumber, u"1234567890123456"}}},
        {"a text ends at its NUL: a model of four characters is a marketing name",
         {{pd::kDeviceModel, S(std::u16string(u"TD-1\0\0", 6))}}, std::nullopt, std::nullopt,
         {{kPropModelName, u"TD-1"}}},
        {"a generic device is a physical one", {{pd::kDeviceType, pd::PropValue::FromUInt32(0)}}, std::nullopt,
         std::nullopt, {}, kTypePhysical},
        {"a phone is a mobile one", {{pd::kDeviceType, pd::PropValue::FromUInt32(3)}}, std::nullopt, std::nullopt,
         {}, kTypeMobile},
        {"nothing readable decides nothing", {}, std::nullopt, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        // New for each case, so no value of an earlier case can decide a later one.
        pd::Values values;
        for (const Value& v : c.values)
            values.Set(v.key, v.value);
        const DeviceIdentity id = IdentifyDevice(values, Models());
        // EXPECT rather than ASSERT lets the remaining checks and cases run after a mismatch; the
        // case's text tells which one failed.
        EXPECT_EQ(id.family, c.family) << c.what;
        EXPECT_EQ(id.name, c.name) << c.what;
        // Compares the whole map, so a property stored beyond the expected ones fails the case
        // just as a missing one does.
        EXPECT_EQ(id.properties, c.properties) << c.what;
        EXPECT_EQ(id.type, c.type) << c.what;
    }
}

// The cases above put values under these same ten keys, so a key dropped from the list would leave
// its rule without input from a phone.
TEST(Identify, AsksForTheTenKeysInOrder)
{
    // The order is that of the request, not of precedence: 0xD311 comes after the device model
    // here, yet its table row wins over it.
    const pd::KeyCollection expected = {pd::kDeviceSerialNumber, pd::kDeviceType,     pd::kDeviceManufacturer,
                                        pd::kDeviceFirmwareVersion, pd::kDeviceFriendlyName, pd::kObjectName,
                                        pd::kDeviceModel,         kD102,                 kD311,
                                        kD312};
    EXPECT_EQ(IdentificationKeys(), expected);
}

} // namespace
