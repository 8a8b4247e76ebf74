/*
 * Checks the command-set and parameter tables against fixed expectations. One test saves a command
 * and compares the key bytes inside its header; the others walk the tables entry by entry, then
 * query the lookup functions with keys and ids that are present and absent. The tests share no
 * state and can run in any order. Adding or removing a set or parameter means updating the
 * expected counts here.
 */
#include "KxCommandSets.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace Kx;

// Keys built anywhere are the same 20 bytes: the set GUID in its stored
// (registry, first three groups little-endian) order, then the code.
TEST(CommandSets, KeysSaveByteExactInTheCommandHeader)
{
    CKxPtr<CKxCommand> command;
    command.Attach(new CKxCommand(Cmd::kOpenSession));
    std::basic_string<uint8_t> bytes;
    ASSERT_EQ(Kx::SaveToBytes(command.Get(), &bytes), Kx::KX_OK);
    // The key occupies offsets 16 to 35, so a shorter result must stop the test before the
    // iterators below run past the end.
    ASSERT_GE(bytes.size(), 36u);
    const std::vector<uint8_t> key(bytes.begin() + 16, bytes.begin() + 36);
    // The last four bytes are the code, low byte first: 0x30 is stored as 30 00 00 00.
    const std::vector<uint8_t> expected = {0xb5, 0x41, 0x9d, 0x5b, 0x3a, 0x9a, 0x82, 0xe5, 0x45, 0xa9,
                                           0x07, 0xae, 0xe7, 0x28, 0x21, 0xa3, 0x30, 0x00, 0x00, 0x00};
    EXPECT_EQ(key, expected);
}

TEST(CommandSets, TableHoldsEverySetOnceWithAscendingCodesInSteps)
{
    const auto sets = Cmd::CommandSets();
    ASSERT_EQ(sets.size(), 14u);
    std::set<Guid> bases;
    for (size_t i = 0; i < sets.size(); ++i) {
        const auto& set = sets[i];
        EXPECT_FALSE(set.base.IsNull()) << set.name;
        EXPECT_TRUE(bases.insert(set.base).second) << set.name;
        // Only the first eleven sets must have consecutive letters, index 0 giving A and index 10
        // giving K.
        if (i < 11) {
            EXPECT_EQ(set.letter, static_cast<char>('A' + i));
        }
        ASSERT_FALSE(set.codes.empty()) << set.name;
        for (size_t c = 0; c < set.codes.size(); ++c) {
            EXPECT_EQ(set.codes[c] % 0x10, 0u) << set.name;
            if (c > 0) {
                EXPECT_LT(set.codes[c - 1], set.codes[c]) << set.name;
            }
        }
        // Compares addresses, so the lookup must return the table's own entry rather than an equal
        // copy.
        EXPECT_EQ(Cmd::FindCommandSet(set.base), &set);
    }
    EXPECT_EQ(Cmd::FindCommandSet(Guid()), nullptr);
}

TEST(CommandSets, SetsAreChosenByGuidAndKeysByCode)
{
    struct Case {
        KxCmdId key;
        char letter;
        bool defined;
    } cases[] = {
        {Cmd::kReset, 'A', true},
        {{Cmd::kSetEngineControl, 0x70}, 'A', false},
        {{Cmd::kSetSessionObjects, Cmd::SessionObjects::kUnused30}, 'B', true},
        {{Cmd::kSetEnumerator, 0x20}, 'C', true},
        {{Cmd::kSetObject, 0xD0}, 'I', false},
        {{Cmd::kSetObjectManager, Cmd::ObjectManager::kNtfItemProgress}, 'D', true},
        {{Cmd::kSetReserved, 0x10}, 'K', true},
    };
    for (const Case& c : cases) {
        // The set is found by GUID even when the code is undefined: code 0x70 still yields set A,
        // while IsDefined rejects it.
        const auto* set = Cmd::CommandSetOf(c.key);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->letter, c.letter);
        EXPECT_EQ(Cmd::IsDefined(c.key), c.defined) << std::hex << c.key.code;
    }
    EXPECT_FALSE(Cmd::IsDefined({Guid::FromString("{00000000-0000-0000-0000-000000000001}"), 0x10}));
}

TEST(CommandSets, ParameterIdsCarryTheirValueTypes)
{
    const auto params = Cmd::Params();
    ASSERT_EQ(params.size(), 38u);
    for (size_t i = 0; i < params.size(); ++i) {
        EXPECT_GE(params[i].id, 0xff000001u);
        EXPECT_LE(params[i].id, 0xff000050u);
        if (i > 0) {
            // Strict ascent also rules out duplicate ids.
            EXPECT_LT(params[i - 1].id, params[i].id);
        }
    }
    struct Case {
        uint32_t id;
        uint32_t type;
    } cases[] = {
        {0xff000001, VarType::Text},       {0xff000005, VarType::UInt64},  {0xff00000D, VarType::DateTime},
        {0xff00000E, VarType::Empty},      {0xff000028, VarType::PropKey}, {0xff000035, VarType::Bool},
        {0xff000040, VarType::ObjectRecord}, {0xff000047, VarType::GuidList}, {0xff000049, VarType::Blob},
        {0xff000050, VarType::ObjectRecord},
    };
    for (const Case& c : cases) {
        const auto* info = Cmd::FindParam(c.id);
        ASSERT_NE(info, nullptr) << std::hex << c.id;
        EXPECT_EQ(info->type, c.type) << std::hex << c.id;
    }
    // The id range has 80 places for 38 entries, so an id inside it can still be unknown.
    EXPECT_EQ(Cmd::FindParam(0xff000008), nullptr);
    EXPECT_EQ(Cmd::FindParam(0xff000023), nullptr);
}
