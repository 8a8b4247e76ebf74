/*
 * Pins the contents of the property description table, the lookup that searches it and four short
 * entry lists that describe some of the same keys with texts, kinds and bounds of their own. The
 * first tests walk the table itself, for its shape, unique keys and counts. The next ones send
 * known, absent and null keys through FindPropertyDescription, and the last two read the entry
 * lists and require the lookup to find each listed key. Expected numbers are written out here, so
 * adding or changing a row usually means changing a count or a set as well.
 */
#include "KxPropDescTable.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>

namespace {

using Kx::Guid;
using Kx::PropDescription;
using Kx::PropKey;

const Guid kCommon = Guid::FromString("{b4277acf-043b-184e-b97c-a277881a7a05}");
const Guid kDevice = Guid::FromString("{34501017-1eef-384e-b37f-91bfc3ba52d4}");
const Guid kLibrarySettings = Guid::FromString("{9249793b-6ff1-ec4b-bc07-d54b728e5051}");
const Guid kContactNumbers = Guid::FromString("{8e3553da-a0c1-0648-9adb-6b60de13458f}");
const Guid kMedia = Guid::FromString("{ce7a4115-640b-c149-a055-4bf3d069c9ed}");
const Guid kAudio = Guid::FromString("{5a811f27-5818-f743-8450-0d5deb5e2534}");
const Guid kVideo = Guid::FromString("{5805292b-724f-9847-ab6d-ee6062725490}");
const Guid kSmartViews = Guid::FromString("{5c480dd5-0ef1-e04e-86c1-332d4ed92d7c}");
const Guid kFolder = Guid::FromString("{16cddd7c-bb39-ce4a-b974-4b3eb2f741b6}");
const Guid kNote = Guid::FromString("{5b8ee047-c733-954b-b296-5a2cb3b1d2f0}");

// The contact categories: the only ones with limits or several values.
const std::set<Guid> kContactCategories = {
    Guid::FromString("{1da1009c-af74-9745-bfd6-a6ad3513d3d0}"), kContactNumbers,
    Guid::FromString("{9f36a5da-36f6-7b4e-8825-86c23e3f69b2}"), Guid::FromString("{16950b57-5055-ba40-97ac-317bdfd9a7d7}"),
    Guid::FromString("{a50e53dd-145e-bd4d-8b90-5676598b36cd}"), Guid::FromString("{0fd3d21d-85f3-e04a-b999-4e23069485fb}"),
    Guid::FromString("{af3c2d9d-c9ea-0449-9d01-c6f662fe4aae}"),
};

// Every variant type code there is.
const std::set<uint32_t> kVariantTypes = {0, 1, 2, 3, 4, 6, 7, 8, 10, 11, 17, 18, 19, 20, 28, 29, 30, 32, 33,
                                          58, 61, 62, 63, 64, 66, 67, 68, 69, 70, 80, 81};

// Needs a null-terminated text, since only the terminator ends the loop. A character of 0x80 or
// more fails the test but does not stop the conversion; its upper bits are cut off in the result.
std::string Utf8(const char16_t* text)
{
    std::string out;
    for (; *text; ++text) {
        EXPECT_LT(*text, 0x80) << "descriptions are plain English";
        out += static_cast<char>(*text);
    }
    return out;
}

// The pair gives std::set and std::map an order to sort by: category first, then number.
std::pair<Guid, uint32_t> KeyOf(const PropKey& key) { return {key.category, key.number}; }

TEST(PropDescriptionTable, HoldsOneRowPerKeyThenTheNullTerminator)
{
    const auto table = Kx::PropDescriptionTable();
    ASSERT_EQ(table.size(), 398u); // 397 keys and the terminator

    std::set<std::pair<Guid, uint32_t>> keys;
    // Stops one short of the end, so with 398 rows the last index checked is 396 and the
    // terminator, whose category is null, is left out.
    for (size_t i = 0; i + 1 < table.size(); ++i) {
        const PropDescription& row = table[i];
        EXPECT_FALSE(row.key.category.IsNull()) << i;
        // insert() reports false when the pair is already there, which is how a repeated key
        // shows.
        EXPECT_TRUE(keys.insert(KeyOf(row.key)).second) << "repeated key at row " << i;
        ASSERT_NE(row.description, nullptr) << i;
        EXPECT_TRUE(kVariantTypes.count(row.valueType)) << "row " << i << " type " << row.valueType;
    }

    const PropDescription& last = table.back();
    EXPECT_EQ(last.key, PropKey());
    EXPECT_EQ(last.valueType, 0u);
    EXPECT_EQ(last.header, 0u);
    EXPECT_EQ(last.flags, 0u);
    EXPECT_EQ(last.minimum, 0u);
    EXPECT_EQ(last.maximum, 0u);
    // The terminator's description is an empty text and not a null pointer, so it can be read like
    // that of any other row.
    ASSERT_NE(last.description, nullptr);
    EXPECT_EQ(last.description[0], u'\0');
}

// Counts that pin the transcription of flags, header marks and limits.
TEST(PropDescriptionTable, FlagsHeaderMarksAndLimitsFallWhereDescribed)
{
    const auto table = Kx::PropDescriptionTable();
    // The terminator must stay out: its flags are 0, so it would land in the unreadable set below
    // with an empty text.
    const auto rows = table.first(table.size() - 1);

    std::set<uint32_t> headerNumbers;
    std::set<std::string> live, unreadable, naming;
    size_t multiValue = 0, wide = 0;
    std::set<std::string> narrow;
    for (const PropDescription& row : rows) {
        const std::string text = Utf8(row.description);
        // Header marks are 1 or 0 and occur only in the common category; the nine marked numbers
        // are compared after the loop.
        if (row.header) {
            EXPECT_EQ(row.header, 1u);
            EXPECT_EQ(row.key.category, kCommon) << text;
            headerNumbers.insert(row.key.number);
        }
        if (row.flags & Kx::PROP_ACCESS_LIVE)
            live.insert(text);
        // The test is inverted: this collects the rows that lack the read bit. "Audio AAC profile"
        // has flags 0x2, without 0x1, and is the only such row.
        if (!(row.flags & Kx::PROP_ACCESS_READ))
            unreadable.insert(text);
        if (row.flags & Kx::PROP_ACCESS_MANDATORY)
            naming.insert(text);
        if (row.flags & Kx::PROP_ACCESS_MULTI_VALUE) {
            ++multiValue;
            EXPECT_TRUE(kContactCategories.count(row.key.category)) << text;
        }
        // One nonzero limit is enough to enter, so a row with a maximum but no minimum fails the
        // check for 1, and a row with a minimum but no maximum reaches ADD_FAILURE.
        if (row.minimum || row.maximum) {
            EXPECT_TRUE(kContactCategories.count(row.key.category)) << text;
            EXPECT_EQ(row.minimum, 1u) << text;
            if (row.maximum == 255)
                ++wide;
            else if (row.maximum == 3)
                narrow.insert(text);
            else
                ADD_FAILURE() << text << " maximum " << row.maximum;
        }
        // 0x327 is 0x200 + 0x100 + 0x20 + 0x4 + 0x2 + 0x1, the bits a row may use. Any other bit
        // fails here.
        EXPECT_EQ(row.flags & ~0x327u, 0u) << text;
        // Row numbers are multiples of 16. A number such as 0x11 therefore has no row, which the
        // test of missing keys relies on.
        EXPECT_EQ(row.key.number & 0xf, 0u) << text;
    }
    EXPECT_EQ(headerNumbers, (std::set<uint32_t>{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90}));
    EXPECT_EQ(live, (std::set<std::string>{"IMSI code", "ICCID code", "Media types", "Battery level", "Charging status",
                                           "Network level"}));
    EXPECT_EQ(unreadable, std::set<std::string>{"Audio AAC profile"});
    EXPECT_EQ(naming, std::set<std::string>{"Object name"});
    // These two count rows, while the sets hold texts, where rows sharing a text would count once.
    EXPECT_EQ(multiValue, 48u);
    EXPECT_EQ(wide, 75u);
    EXPECT_EQ(narrow, (std::set<std::string>{"Sync option", "Gender"}));
}

TEST(FindPropertyDescription, AnswersTheRowOfTheExactKey)
{
    // Flags in the cases are sums of bits: 0x103 for "Object name" is 0x100 (mandatory) + 0x2 +
    // 0x1 (read), and 0x21 for "Battery level" is 0x20 (live) + 0x1. The video row 0x70 has an
    // empty text and type 0 too, but flags 0x1, so an empty text alone does not mark the
    // terminator.
    struct Case {
        PropKey key;
        const char* description;
        uint32_t valueType;
        uint32_t flags;
        uint32_t header;
    } cases[] = {
        {{kCommon, 0x60}, "Object name", 30, 0x103, 1},
        // Not the device list's "USB Device Personality" under the same key.
        {{kCommon, 0x10}, "Object identifier", 28, 0x1, 1},
        {{kCommon, 0x6a0}, "Object original oid", 28, 0x1, 0},
        {{kLibrarySettings, 0x80}, "Last time updated", 10, 0x1, 0},
        {{kLibrarySettings, 0x10}, "Search locations", 66, 0x7, 0},
        {{kMedia, 0x3c0}, "Media Qilo album id", 30, 0x1, 0},
        {{kAudio, 0xf0}, "Audio AAC profile", 17, 0x2, 0},
        {{kDevice, 0x320}, "Battery level", 17, 0x21, 0},
        {{kContactNumbers, 0x10}, "Telephone", 30, 0x207, 0},
        {{kContactNumbers, 0x150}, "Default number", 30, 0x7, 0},
        {{kVideo, 0x70}, "", 0, 0x1, 0},
        {{kSmartViews, 0x40}, "Period in days to show in recent items view.", 18, 0x7, 0},
        // The null key finds the terminator: an empty description.
        {{}, "", 0, 0x0, 0},
    };
    for (const Case& c : cases) {
        const PropDescription* row = nullptr;
        ASSERT_EQ(Kx::FindPropertyDescription(c.key, &row), Kx::KX_OK) << c.description;
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->key, c.key);
        EXPECT_EQ(Utf8(row->description), c.description);
        EXPECT_EQ(row->valueType, c.valueType) << c.description;
        EXPECT_EQ(row->flags, c.flags) << c.description;
        EXPECT_EQ(row->header, c.header) << c.description;
    }
}

TEST(FindPropertyDescription, LimitsOfTheContactRows)
{
    const PropDescription* row = nullptr;
    ASSERT_EQ(Kx::FindPropertyDescription({kContactNumbers, 0x20}, &row), Kx::KX_OK);
    EXPECT_EQ(row->minimum, 1u);
    EXPECT_EQ(row->maximum, 255u);
    // In the table, 0 and 0 mean that the row has no limits. The entry list gives the same key the
    // bounds 1 and 255, so the two sources must not be expected to agree.
    ASSERT_EQ(Kx::FindPropertyDescription({kCommon, 0x60}, &row), Kx::KX_OK);
    EXPECT_EQ(row->minimum, 0u);
    EXPECT_EQ(row->maximum, 0u);
}

TEST(FindPropertyDescription, KeyWithoutRowIsNotFoundAndLeavesOutputAlone)
{
    // Each key misses in its own way. Number 0 is no wildcard for a category, and a null category
    // with number 0x10, or an almost null one with number 0, does not match the terminator.
    const PropKey missing[] = {
        {kContactNumbers, 0x11}, // second telephone value: the number is compared whole
        {kCommon, 0x61},
        {kCommon, 0},
        {Guid(), 0x10},
        {Guid::FromString("{00000000-0000-0000-0000-000000000001}"), 0},
        {kFolder, 0x30},
    };
    // Its address lies outside the table, so an output still pointing here proves that the failed
    // lookup wrote nothing.
    const PropDescription sentinel{};
    for (const PropKey& key : missing) {
        const PropDescription* row = &sentinel;
        EXPECT_EQ(Kx::FindPropertyDescription(key, &row), Kx::EKX_NOT_FOUND) << key.category.ToString() << " " << key.number;
        EXPECT_EQ(row, &sentinel);
    }
    // The key has a row, so the error can only come from the null output pointer.
    EXPECT_EQ(Kx::FindPropertyDescription({kCommon, 0x60}, nullptr), Kx::EKX_INVALID_POINTER);
}

TEST(FindPropertyDescription, EveryRowIsFoundInPlace)
{
    // Iterates by reference because the test compares addresses; a copied row would never match.
    // The terminator is included, and unique keys are what make each row findable in place.
    for (const PropDescription& expected : Kx::PropDescriptionTable()) {
        const PropDescription* row = nullptr;
        ASSERT_EQ(Kx::FindPropertyDescription(expected.key, &row), Kx::KX_OK);
        EXPECT_EQ(row, &expected) << "the row itself, not a copy";
    }
}

TEST(PropInfoEntries, ListsHoldTheirEntryCounts)
{
    const auto common = Kx::CommonPropInfoEntries();
    const auto device = Kx::MobileDevicePropInfoEntries();
    const auto folder = Kx::FolderPropInfoEntries();
    const auto note = Kx::NotePropInfoEntries();
    ASSERT_EQ(common.size(), 6u);
    ASSERT_EQ(device.size(), 29u);
    ASSERT_EQ(folder.size(), 1u);
    ASSERT_EQ(note.size(), 1u);

    // A list stores one description per key; the lists are built from the
    // common entries followed by their own.
    auto distinctKeys = [](std::initializer_list<std::span<const Kx::PropInfoEntry>> parts) {
        // The set drops repeats, so 35 for common and device together (6 + 29) shows that no key
        // occurs in both lists or twice in one.
        std::set<std::pair<Guid, uint32_t>> keys;
        for (auto part : parts)
            for (const auto& e : part)
                keys.insert(KeyOf(e.key));
        return keys.size();
    };
    EXPECT_EQ(distinctKeys({common, device}), 35u);
    EXPECT_EQ(distinctKeys({common, folder}), 7u);
    EXPECT_EQ(distinctKeys({note}), 1u);

    for (auto part : {common, device, folder, note}) {
        for (const auto& e : part) {
            EXPECT_TRUE(kVariantTypes.count(e.valueType)) << e.description;
            EXPECT_TRUE(e.kind == 1 || e.kind == 2) << e.description;
            ASSERT_NE(e.description, nullptr);
            // Every listed key is also described by the table.
            const PropDescription* row = nullptr;
            EXPECT_EQ(Kx::FindPropertyDescription(e.key, &row), Kx::KX_OK) << e.description;
        }
    }
}

TEST(PropInfoEntries, EntriesCarryTheirOwnTextsKindsAndBounds)
{
    // Keeps pointers to the entries themselves, found by text. If two entries had the same text,
    // the later one would replace the earlier.
    std::map<std::string, const Kx::PropInfoEntry*> byText;
    for (auto part : {Kx::CommonPropInfoEntries(), Kx::MobileDevicePropInfoEntries(), Kx::FolderPropInfoEntries(),
                      Kx::NotePropInfoEntries()})
        for (const auto& e : part)
            byText[e.description] = &e;

    // This entry shares its key with the table's "Object identifier" row but has type 17 where
    // that row has 28. at() throws for an unknown text, which fails the test.
    const auto* usb = byText.at("USB Device Personality");
    EXPECT_EQ(usb->key, PropKey(kCommon, 0x10));
    EXPECT_EQ(usb->kind, 2u);
    EXPECT_EQ(usb->valueType, 17u);
    EXPECT_EQ(usb->flags, 0x3u);

    const auto* name = byText.at("Object name");
    EXPECT_EQ(name->minimum, 1u);
    EXPECT_EQ(name->maximum, 255u);
    const auto* folderName = byText.at("Folder Name");
    EXPECT_EQ(folderName->key, PropKey(kFolder, 0x10));
    EXPECT_EQ(folderName->flags, 0x103u);
    EXPECT_EQ(folderName->maximum, 255u);
    const auto* note = byText.at("Note text");
    EXPECT_EQ(note->key, PropKey(kNote, 0x10));
    EXPECT_EQ(note->flags, 0x107u);
    // An entry without bounds holds PROP_NO_BOUND, unlike a table row, which holds 0.
    EXPECT_EQ(note->minimum, Kx::PROP_NO_BOUND);
    EXPECT_EQ(note->maximum, Kx::PROP_NO_BOUND);
    EXPECT_EQ(byText.at("Public Id")->valueType, 32u);

    // Chosen by kind, not by the live flag: the table's six live texts are here, plus two more.
    // "USB Device Personality" has kind 2 although its flags, 0x3, lack 0x20.
    std::set<std::string> live;
    for (const auto& e : Kx::MobileDevicePropInfoEntries())
        if (e.kind == 2)
            live.insert(e.description);
    EXPECT_EQ(live, (std::set<std::string>{"IMSI code", "ICCID code", "Media types", "Battery level",
                                           "Charging status", "Network level", "Public Id",
                                           "USB Device Personality"}));
}

} // namespace
