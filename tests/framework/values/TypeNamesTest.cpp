/*
 * Checks a fixed table of type ids and names, and the two searches over it, from id to name and
 * from name to id. Ids are unique and strictly ascending, but a few names are shared, so the
 * search by name must settle on the lowest id. Names match only exactly, with case and blanks
 * counting. A search that finds nothing reports so and leaves the caller's output as it was. Most
 * searches by name go through ByName, which runs the UTF-8 and the UTF-16 form side by side and
 * demands the same answer.
 */
#include "KxTypeNames.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

using Kx::Guid;

// Widens char by char, which is right only for ASCII; the table test holds all names to that
// range.
std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Both forms of the search by name must agree; answers the common result.
Kx::Result ByName(const std::string& name, Guid* id)
{
    // Both outputs start from the same marker, so they stay equal when neither form writes on a
    // miss, and differ if just one of them does. After a miss the caller receives the marker.
    Guid fromUtf8 = Guid::FromString("{11111111-1111-1111-1111-111111111111}");
    Guid fromUtf16 = fromUtf8;
    const Kx::Result r8 = Kx::TypeGuidByDescription(std::string_view(name), &fromUtf8);
    // The temporary string lives until the end of this statement, so its pointer is valid for the
    // whole call.
    const Kx::Result r16 = Kx::TypeGuidByDescription(Utf16(name).c_str(), &fromUtf16);
    EXPECT_EQ(r8, r16) << '"' << name << '"';
    EXPECT_EQ(fromUtf8, fromUtf16) << '"' << name << '"';
    *id = fromUtf8;
    return r8;
}

TEST(TypeNameTable, Holds183RowsInKeyOrderWithOneNamePerId)
{
    const auto table = Kx::TypeNameTable();
    ASSERT_EQ(table.size(), 183u);

    std::set<Guid> ids;
    std::map<std::string, int> uses;
    std::set<std::string> endingInBlank;
    for (size_t i = 0; i < table.size(); ++i) {
        // Strict order alone would rule out repeats, but the set also finds two equal ids that are
        // not neighbours, and names them.
        EXPECT_TRUE(ids.insert(table[i].typeId).second) << "repeated id " << table[i].typeId.ToString();
        if (i > 0) {
            EXPECT_LT(table[i - 1].typeId, table[i].typeId) << i;
        }
        const std::string name = table[i].name;
        // Must stop the test here, since back() below is undefined on an empty string.
        ASSERT_FALSE(name.empty());
        for (char c : name)
            EXPECT_TRUE(c >= 0x20 && c < 0x7f) << name;
        ++uses[name];
        if (name.back() == ' ')
            endingInBlank.insert(name);
    }
    // The repeats account for the row count: network has two rows too many and appointment one, so
    // 183 rows hold 180 distinct names.
    for (const auto& [name, count] : uses) {
        if (name == "network")
            EXPECT_EQ(count, 3);
        else if (name == "appointment")
            EXPECT_EQ(count, 2);
        else
            EXPECT_EQ(count, 1) << name;
    }
    // These trailing blanks belong to the names. Comparing the whole set catches a blank trimmed
    // away as well as one added.
    EXPECT_EQ(endingInBlank, (std::set<std::string>{"calendarservice ", "messagingservice ", "bookmarkservice ",
                                                    "backupservice "}));
}

TEST(TypeDescriptionByGuid, NamesOfKnownIds)
{
    struct Case {
        const char* id;
        const char* name;
    } cases[] = {
        {"{b7bff22d-4df0-8343-a72c-1c17cd5fe53b}", "managedbus"},
        {"{3c8b0128-6ae7-914c-bb1b-7efad4cedb5a}", "calendarservice "},
        {"{326b780d-b5bd-0b4e-a20b-38ab6c26a4eb}", "abstracttask"},
        {"{f7cba4ee-28f7-3d4c-836b-edb699dd051a}", "Sis"},
        {"{b4277acf-043b-184e-b97c-a277881a7a05}", "generic"},
        {"{de399eda-4010-854e-8e27-e85015c4a3bc}", "vcontactgroup"},
        {"{b94835df-f530-b842-bd40-612b7d7f3a18}", "network"},
        {"{d5b74133-90c4-e169-1c62-b390b014fc94}", "Zune"},
    };
    for (const Case& c : cases) {
        const char* name = nullptr;
        ASSERT_EQ(Kx::TypeDescriptionByGuid(Guid::FromString(c.id), &name), Kx::KX_OK) << c.id;
        EXPECT_STREQ(name, c.name);
    }
}

TEST(TypeDescriptionByGuid, EveryRowIsFoundAndUnknownIdsAreNot)
{
    for (const Kx::TypeName& row : Kx::TypeNameTable()) {
        const char* name = nullptr;
        ASSERT_EQ(Kx::TypeDescriptionByGuid(row.typeId, &name), Kx::KX_OK) << row.typeId.ToString();
        EXPECT_EQ(name, row.name);
    }

    const char* untouched = "untouched";
    // The two extremes of the id range, then the id of managedbus with its last digit changed from
    // b to c, which a comparison that stopped early would accept.
    for (const char* id : {"{00000000-0000-0000-0000-000000000000}", "{ffffffff-ffff-ffff-ffff-ffffffffffff}",
                           "{b7bff22d-4df0-8343-a72c-1c17cd5fe53c}"}) {
        const char* name = untouched;
        EXPECT_EQ(Kx::TypeDescriptionByGuid(Guid::FromString(id), &name), Kx::EKX_NOT_FOUND) << id;
        // Compares pointers, not text: a miss must not store anything, not even null.
        EXPECT_EQ(name, untouched);
    }
    // The id is a known one, so the error can come only from the null output.
    EXPECT_EQ(Kx::TypeDescriptionByGuid(Guid::FromString("{b7bff22d-4df0-8343-a72c-1c17cd5fe53b}"), nullptr),
              Kx::EKX_INVALID_PARAMETER);
}

TEST(TypeGuidByDescription, ExactNamesOnly)
{
    // The misses are close to real names: "task" ends abstracttask, "netw" begins network, and
    // others differ by one blank or in case. A search by prefix, by substring or with trimming
    // would find them.
    struct Case {
        std::string name;
        const char* id; // nullptr: not found
    } cases[] = {
        {"calendarservice ", "{3c8b0128-6ae7-914c-bb1b-7efad4cedb5a}"},
        {"calendarservice", nullptr}, // the blank is part of the name
        {"network", "{d1afa742-bb22-3f45-9c6c-d2aa25446592}"},
        {"Network", nullptr},
        {"appointment", "{305f2d47-4bc0-2448-9412-09fa97274f8d}"},
        {"abstracttask", "{326b780d-b5bd-0b4e-a20b-38ab6c26a4eb}"},
        {"task", nullptr},
        {"Sis", "{f7cba4ee-28f7-3d4c-836b-edb699dd051a}"},
        {"sis", nullptr},
        {"iTunes", "{51e706ef-7fad-7d41-a01e-4b85b90778be}"},
        {"itunes", nullptr},
        {" network", nullptr},
        {"network ", nullptr},
        {"netw", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        Guid id;
        const Kx::Result r = ByName(c.name, &id);
        if (c.id) {
            ASSERT_EQ(r, Kx::KX_OK) << '"' << c.name << '"';
            EXPECT_EQ(id, Guid::FromString(c.id)) << '"' << c.name << '"';
        } else {
            EXPECT_EQ(r, Kx::EKX_NOT_FOUND) << '"' << c.name << '"';
        }
    }
}

TEST(TypeGuidByDescription, SharedNamesGiveTheFirstIdInKeyOrder)
{
    // Works out the expected ids by a plain walk over the table, independent of the search under
    // test.
    std::map<std::string, Guid> first;
    for (const Kx::TypeName& row : Kx::TypeNameTable()) {
        auto [it, added] = first.emplace(row.name, row.typeId);
        // emplace keeps the entry already there, so a lower id has to be put in by hand; the
        // result does not depend on row order. Lower means by Guid's own operator, not by the
        // printed text: for network, {d1afa742-...} wins over {b94835df-...}.
        if (!added && row.typeId < it->second)
            it->second = row.typeId;
    }
    ASSERT_EQ(first.size(), 180u);
    for (const auto& [name, expected] : first) {
        Guid id;
        ASSERT_EQ(ByName(name, &id), Kx::KX_OK) << name;
        EXPECT_EQ(id, expected) << name;
    }
}

// Case is compared, never mapped: a name in another case is found only when
// the table holds that very spelling.
TEST(TypeGuidByDescription, LetterCaseCounts)
{
    std::set<std::string> names;
    for (const Kx::TypeName& row : Kx::TypeNameTable())
        names.insert(row.name);

    // 0 maps to upper case, 1 to lower case, and 2 swaps the two: "Sis" becomes "SIS", "sis" and
    // "sIS". Both flags are taken before c changes, so a swapped letter is not swapped back.
    auto mapAscii = [](std::string s, int how) {
        for (char& c : s) {
            const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
            if ((how == 0 && lower) || (how == 2 && lower))
                c = static_cast<char>(c - 'a' + 'A');
            else if ((how == 1 && upper) || (how == 2 && upper))
                c = static_cast<char>(c - 'A' + 'a');
        }
        return s;
    };
    int tried = 0;
    for (const std::string& name : names) {
        for (int how = 0; how < 3; ++how) {
            const std::string variant = mapAscii(name, how);
            // A variant may be a name itself, as when a name in small letters is mapped to lower
            // case; finding it would then be correct.
            if (names.count(variant))
                continue;
            Guid id;
            EXPECT_EQ(ByName(variant, &id), Kx::EKX_NOT_FOUND) << '"' << variant << '"';
            ++tried;
        }
    }
    // Guards against a loop that skips nearly everything and so proves nothing; 180 names in three
    // variants give at most 540 tries.
    EXPECT_GT(tried, 300);
}

TEST(TypeGuidByDescription, Utf16NamesMatchOnlyTheirAsciiSpelling)
{
    Guid id;
    // A unit whose low byte spells the name must not match.
    EXPECT_EQ(Kx::TypeGuidByDescription(u"\u016dobile", &id), Kx::EKX_NOT_FOUND);
    // An accented letter must not be folded to its base letter, which would also give "mobile".
    EXPECT_EQ(Kx::TypeGuidByDescription(u"mobil\u00e9", &id), Kx::EKX_NOT_FOUND);
    // A high surrogate with only the terminator after it: the search has to answer not found for
    // text that is not valid UTF-16.
    const char16_t lone[] = {u'm', 0xD800, 0};
    EXPECT_EQ(Kx::TypeGuidByDescription(lone, &id), Kx::EKX_NOT_FOUND);
    // Shows that "mobile" is in the table, so the misses above are due to the odd units alone.
    ASSERT_EQ(Kx::TypeGuidByDescription(u"mobile", &id), Kx::KX_OK);
    EXPECT_EQ(id, Guid::FromString("{6f44280c-d385-a643-a5eb-e3a2d42ac75a}"));
}

TEST(TypeGuidByDescription, NullArguments)
{
    Guid id = Guid::FromString("{11111111-1111-1111-1111-111111111111}");
    // A null name counts as a name that is not there, while a null output, below, is a wrong
    // argument in both forms.
    EXPECT_EQ(Kx::TypeGuidByDescription(static_cast<const char16_t*>(nullptr), &id), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(id, Guid::FromString("{11111111-1111-1111-1111-111111111111}"));
    EXPECT_EQ(Kx::TypeGuidByDescription(u"mobile", nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(Kx::TypeGuidByDescription(std::string_view("mobile"), nullptr), Kx::EKX_INVALID_PARAMETER);
}

} // namespace
