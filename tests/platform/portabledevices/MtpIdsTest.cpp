// The persistent ids of a real phone's objects, over a scripted phone: a
// phone numbers its object handles afresh at each session, and an id the
// engine keeps from one session must never name another file in the next.

#include "KxMtpIds.h"
#include "KxPdUtil.h"
#include "KxString.h"
#include "PdTestPhones.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

using namespace PdTest;

constexpr uint32_t kPhoneMemory = 0x10001;
constexpr uint32_t kCard = 0x20001;

// One object as the test writes it: "<storage>:<path>", a folder's path
// ending in '/', a '\\' standing for a '/' inside a name; uid is the
// phone's identifier (0xDC41), empty for none.
struct Entry {
    Entry(std::u16string p, uint64_t s = 0, int64_t m = 0, std::u16string u = {})
        : path(std::move(p)), size(s), modified(m), uid(std::move(u))
    {
    }
    std::u16string path;
    uint64_t size;
    int64_t modified;
    std::u16string uid;
};

// One session of a scripted phone: what libmtp would tell of it.
class ScriptedSession : public pd::MtpObjectSource {
public:
    // handles[i] is the handle entries[i] has in this session.
    ScriptedSession(const std::vector<Entry>& entries, const std::vector<uint32_t>& handles)
    {
        std::map<std::u16string, uint32_t> folders; // "<storage>:<path>/" -> handle
        for (size_t i = 0; i < entries.size(); ++i) {
            std::u16string path = entries[i].path;
            const uint32_t storage = path.starts_with(u"card:") ? kCard : kPhoneMemory;
            const std::u16string prefix = path.substr(0, path.find(u':') + 1);
            pd::MtpObjectFacts f;
            f.storage = storage;
            f.folder = path.ends_with(u'/');
            f.size = entries[i].size;
            f.modified = entries[i].modified;
            const std::u16string bare = f.folder ? path.substr(0, path.size() - 1) : path;
            const size_t slash = bare.rfind(u'/');
            const size_t nameStart = slash == std::u16string::npos ? prefix.size() : slash + 1;
            f.name = bare.substr(nameStart);
            std::replace(f.name.begin(), f.name.end(), u'\\', u'/');
            f.parent = slash == std::u16string::npos ? 0 : folders.at(bare.substr(0, slash + 1));
            if (f.folder)
                folders[path] = handles[i];
            m_objects[handles[i]] = f;
            if (!entries[i].uid.empty())
                m_uids[handles[i]] = entries[i].uid;
            m_paths[handles[i]] = path;
        }
    }

    Status Facts(uint32_t handle, pd::MtpObjectFacts* out) override
    {
        const auto it = m_objects.find(handle);
        if (it == m_objects.end())
            return Status::NotFound;
        *out = it->second;
        return Status::Ok;
    }
    std::u16string UniqueObjectId(uint32_t handle, const pd::MtpObjectFacts&) override
    {
        const auto it = m_uids.find(handle);
        return it != m_uids.end() ? it->second : std::u16string();
    }
    Status Storages(std::vector<uint32_t>* out) override
    {
        *out = {kPhoneMemory, kCard};
        return Status::Ok;
    }
    std::u16string StorageKey(uint32_t storage) override
    {
        return storage == kPhoneMemory ? u"vol-phone" : storage == kCard ? u"vol-card" : u"";
    }
    Status Children(uint32_t storage, uint32_t parent, std::vector<uint32_t>* handles) override
    {
        handles->clear();
        for (const auto& [handle, f] : m_objects)
            if (f.storage == storage && f.parent == parent)
                handles->push_back(handle);
        return Status::Ok;
    }

    const std::u16string& PathOf(uint32_t handle) const { return m_paths.at(handle); }

private:
    std::map<uint32_t, pd::MtpObjectFacts> m_objects;
    std::map<uint32_t, std::u16string> m_uids;
    std::map<uint32_t, std::u16string> m_paths;
};

// Every object's id as a client's walk finds them, listing one folder at a
// time, by the object's scripted path; every id of every listing is checked
// to be its own.
std::map<std::u16string, std::u16string> ListAll(ScriptedSession& phone, pd::MtpIdRule& rule)
{
    std::map<std::u16string, std::u16string> ids;
    std::set<std::u16string> all;
    std::vector<std::pair<uint32_t, uint32_t>> folders{{kPhoneMemory, 0}, {kCard, 0}};
    while (!folders.empty()) {
        const auto [storage, parent] = folders.back();
        folders.pop_back();
        std::vector<uint32_t> handles;
        EXPECT_EQ(phone.Children(storage, parent, &handles), Status::Ok);
        const std::vector<std::u16string> listed = rule.IdsOf(handles);
        EXPECT_EQ(listed.size(), handles.size());
        for (size_t i = 0; i < handles.size(); ++i) {
            EXPECT_FALSE(listed[i].empty());
            EXPECT_TRUE(all.insert(listed[i]).second) << "two objects share an id";
            ids[phone.PathOf(handles[i])] = listed[i];
            pd::MtpObjectFacts f;
            EXPECT_EQ(phone.Facts(handles[i], &f), Status::Ok);
            if (f.folder)
                folders.emplace_back(storage, handles[i]);
        }
    }
    return ids;
}

std::vector<uint32_t> Numbered(size_t n, uint32_t first, int32_t step)
{
    std::vector<uint32_t> handles;
    for (size_t i = 0; i < n; ++i)
        handles.push_back(static_cast<uint32_t>(static_cast<int64_t>(first) + step * static_cast<int64_t>(i)));
    return handles;
}

// The ids a first session gives content, its handles numbered from 1.
std::map<std::u16string, std::u16string> FirstSession(const std::vector<Entry>& content)
{
    ScriptedSession first(content, Numbered(content.size(), 1, 1));
    pd::MtpIdRule rule(&first, 1);
    return ListAll(first, rule);
}

// The phone's identifiers are given or left out on every entry.
std::vector<Entry> WithUids(std::vector<Entry> entries, bool uids)
{
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i].uid = uids ? u"a1b2c3d4" + Kx::Platform::pd::HexId(0, i + 1) : u"";
    return entries;
}

const std::vector<Entry> kLibrary = {
    {u"phone:Music/"},
    {u"phone:Music/Album/"},
    {u"phone:Music/a.mp3", 4000, 1700000000},
    {u"phone:Music/Album/b.mp3", 5000, 1700000100},
    {u"phone:Pictures/"},
    {u"phone:Pictures/c.jpg", 300, 1700000200},
    {u"phone:d.txt", 12, 1700000300},
    {u"card:Music/"},
    {u"card:Music/a.mp3", 4000, 1700000000}, // like phone:Music/a.mp3, on the card
};

TEST(MtpIds, TheSameObjectsKeepTheirIdsWhenThePhoneNumbersItsHandlesAfresh)
{
    for (const bool uids : {true, false}) {
        SCOPED_TRACE(uids ? "the phone gives its identifiers" : "the phone gives none");
        const std::vector<Entry> content = WithUids(kLibrary, uids);
        const auto before = FirstSession(content);
        ASSERT_EQ(before.size(), content.size());

        // Reversed and shifted: every old handle now names another object,
        // or nothing.
        ScriptedSession second(content, Numbered(content.size(), static_cast<uint32_t>(content.size()), -1));
        pd::MtpIdRule secondRule(&second, 2);
        EXPECT_EQ(ListAll(second, secondRule), before);
        ScriptedSession third(content, Numbered(content.size(), 0x40, 7));
        pd::MtpIdRule thirdRule(&third, 3);
        EXPECT_EQ(ListAll(third, thirdRule), before);
    }
}

TEST(MtpIds, TheIdentifierFollowsAFileTheUserMovedOrChangedAndThePathKeyDoesNot)
{
    for (const bool uids : {true, false}) {
        SCOPED_TRACE(uids ? "the phone gives its identifiers" : "the phone gives none");
        std::vector<Entry> content = WithUids(kLibrary, uids);
        const auto before = FirstSession(content);

        content[2].path = u"phone:Music/Album/renamed.mp3"; // moved and renamed between the sessions
        content[5].size = 301;                            // edited
        ScriptedSession second(content, Numbered(content.size(), 100, 1));
        pd::MtpIdRule secondRule(&second, 2);
        const auto after = ListAll(second, secondRule);
        EXPECT_EQ(after.at(u"phone:Music/Album/renamed.mp3") == before.at(u"phone:Music/a.mp3"), uids);
        EXPECT_EQ(after.at(u"phone:Pictures/c.jpg") == before.at(u"phone:Pictures/c.jpg"), uids);
        EXPECT_EQ(after.at(u"phone:Music/Album/b.mp3"), before.at(u"phone:Music/Album/b.mp3"));
    }
}

TEST(MtpIds, WithoutTheIdentifierAFileThatTookAnOldHandleIsNotTheOldFile)
{
    const std::vector<Entry> content = {
        {u"phone:Music/"},
        {u"phone:Music/a.mp3", 4000, 1700000000},
        {u"phone:Music/keep.mp3", 2000, 1600000000},
    };
    ScriptedSession first(content, {1, 5, 6});
    pd::MtpIdRule firstRule(&first, 1);
    const auto before = ListAll(first, firstRule);
    const std::u16string oldA = before.at(u"phone:Music/a.mp3");

    // a.mp3 is gone; what takes its handle 5 is another file, however like
    // it, while keep.mp3 (unchanged) comes back under another handle.
    struct Case {
        const char* what;
        Entry newcomer;
        bool sameFile;
    };
    const Case cases[] = {
        {"another name", {u"phone:Music/b.mp3", 4000, 1700000000}, false},
        {"the same path, another size", {u"phone:Music/a.mp3", 4001, 1700000000}, false},
        {"the same path, another time", {u"phone:Music/a.mp3", 4000, 1700000001}, false},
        {"the same name in another folder", {u"phone:Other/a.mp3", 4000, 1700000000}, false},
        {"the same path on another storage", {u"card:Music/a.mp3", 4000, 1700000000}, false},
        {"the file itself, unchanged", {u"phone:Music/a.mp3", 4000, 1700000000}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Entry> now = {{u"phone:Music/"}, {u"phone:Other/"}, {u"card:Music/"}, c.newcomer,
                                  {u"phone:Music/keep.mp3", 2000, 1600000000}};
        ScriptedSession second(now, {1, 2, 3, 5, 9});
        pd::MtpIdRule secondRule(&second, 2);
        const auto after = ListAll(second, secondRule);
        EXPECT_EQ(after.at(c.newcomer.path) == oldA, c.sameFile);
        EXPECT_EQ(after.at(u"phone:Music/keep.mp3"), before.at(u"phone:Music/keep.mp3"));
        // Asked for by the old id, the new session answers the file itself
        // or nothing, never the newcomer that took the handle by chance.
        uint32_t handle = 0;
        EXPECT_EQ(secondRule.HandleOf(oldA, &handle), c.sameFile);
        if (c.sameFile) {
            EXPECT_EQ(handle, 5u);
        }
    }
}

TEST(MtpIds, NoTwoObjectsShareAnIdAndKeysThePhoneCannotTellApartNameNothingNextTime)
{
    const std::vector<Entry> content = {
        // The phone gives three files one identifier, and one none.
        {u"phone:Music/"},
        {u"phone:Music/x.mp3", 10, 100, u"77"},
        {u"phone:Music/y.mp3", 11, 100, u"77"},
        {u"phone:Music/z.mp3", 12, 100, u"77"},
        {u"phone:Music/w.mp3", 13, 100, u""},
        // Two files of one name, size and time in one folder.
        {u"phone:Twins/"},
        {u"phone:Twins/t.jpg", 50, 200},
        {u"phone:Twins/t.jpg", 50, 200},
        // Names that would read alike if the key did not escape them, and a
        // file and a folder of one name.
        {u"phone:b/"},
        {u"phone:b/c", 1, 1},
        {u"phone:b/c/"},
        {u"phone:b%2Fc", 1, 1},
        {u"phone:b\\c", 1, 1},
        {u"phone:n|1", 2, 3},
    };
    ScriptedSession first(content, Numbered(content.size(), 1, 1));
    pd::MtpIdRule firstRule(&first, 0x1111);
    std::set<std::u16string> firstIds;
    // ListAll checks that no two objects share an id; its map is keyed by
    // path, so collect the twins' ids by handle.
    const auto before = ListAll(first, firstRule);
    for (uint32_t h = 1; h <= content.size(); ++h)
        EXPECT_TRUE(firstIds.insert(firstRule.IdOf(h)).second);

    ScriptedSession second(content, Numbered(content.size(), 500, -1));
    pd::MtpIdRule secondRule(&second, 0x2222);
    const auto after = ListAll(second, secondRule);
    // The twins (handles 7 and 8 first, 494 and 493 now) could be either
    // one after a reconnect: their ids of the first session name nothing.
    for (uint32_t h : {494u, 493u})
        EXPECT_EQ(firstIds.count(secondRule.IdOf(h)), 0u);
    uint32_t handle = 0;
    EXPECT_FALSE(secondRule.HandleOf(firstRule.IdOf(7), &handle));
    EXPECT_FALSE(secondRule.HandleOf(firstRule.IdOf(8), &handle));
    // The files that share an identifier are told apart as files without
    // one, and the names that would read alike unescaped are kept apart:
    // each the same in both sessions.
    for (const char16_t* path : {u"phone:Music/x.mp3", u"phone:Music/y.mp3", u"phone:Music/z.mp3",
                                 u"phone:Music/w.mp3", u"phone:b/c", u"phone:b/c/", u"phone:b%2Fc", u"phone:b\\c",
                                 u"phone:n|1"}) {
        SCOPED_TRACE(Kx::ToUtf8String(path));
        EXPECT_EQ(after.at(path), before.at(path));
    }
}

TEST(MtpIds, ANewSessionFindsAnObjectByAnIdItHasNotListed)
{
    for (const bool uids : {true, false}) {
        SCOPED_TRACE(uids ? "the phone gives its identifiers" : "the phone gives none");
        const std::vector<Entry> content = WithUids(kLibrary, uids);
        const auto before = FirstSession(content);

        // The same phone after a reconnect, nothing listed yet.
        std::vector<uint32_t> renumbered = Numbered(content.size(), 0x300, -3);
        ScriptedSession second(content, renumbered);
        pd::MtpIdRule secondRule(&second, 2);
        for (const char16_t* path :
             {u"phone:Music/Album/b.mp3", u"phone:Music/Album/", u"card:Music/a.mp3", u"phone:d.txt"}) {
            SCOPED_TRACE(Kx::ToUtf8String(path));
            uint32_t handle = 0;
            ASSERT_TRUE(secondRule.HandleOf(before.at(path), &handle));
            EXPECT_EQ(second.PathOf(handle), path);
        }

        // A file gone since names nothing.
        std::vector<Entry> fewer = content;
        fewer.erase(fewer.begin() + 3); // phone:Music/Album/b.mp3
        renumbered.pop_back();
        ScriptedSession third(fewer, renumbered);
        pd::MtpIdRule thirdRule(&third, 3);
        uint32_t handle = 0;
        EXPECT_FALSE(thirdRule.HandleOf(before.at(u"phone:Music/Album/b.mp3"), &handle));
        EXPECT_TRUE(thirdRule.HandleOf(before.at(u"phone:Pictures/c.jpg"), &handle));
    }
}

} // namespace
