// The listing of a drive's folders: objects by kind of entry, stable ids,
// updates of changed entries only, and the facts a file's object carries
// next to what stat(1) says of it.
#include "FsTreeFixture.h"
#include "KxObjectNtf.h"
#include "KxToolOutput.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <sstream>

using namespace FsTest;
using namespace Kx::FileSystem;

namespace {

// What the drive's store tells of the objects it writes.
class ObjectEvents : public CKxSingleInterfaceT<IKxObjectNotify> {
public:
    Kx::Result OnObjectAdded(IKxObject* o) override { return Record(added, o); }
    Kx::Result OnObjectUpdated(IKxObject* o) override { return Record(updated, o); }
    Kx::Result OnObjectDeleted(IKxObject* o) override { return Record(deleted, o); }
    std::vector<Guid> added, updated, deleted;

private:
    static Kx::Result Record(std::vector<Guid>& to, IKxObject* o)
    {
        Guid id;
        if (o && o->GetOid(&id) == Kx::KX_OK)
            to.push_back(id);
        return Kx::KX_OK;
    }
};

class Listing : public Tree {
protected:
    void SetUp() override
    {
        Tree::SetUp();
        std::filesystem::create_directories(m_root / "sub" / "deeper");
        std::filesystem::create_directories(m_root / ".hiddendir");
        WriteFile(m_root / "notes.txt", "text");
        WriteFile(m_root / "song.MP3", "not really audio");
        WriteFile(m_root / ".hidden", "x");
        WriteFile(m_root / "sub" / "photo.jpg", "jpeg?");
        std::filesystem::create_symlink(m_root / "notes.txt", m_root / "linkfile");
        std::filesystem::create_symlink(m_root / "sub", m_root / "linkdir");
        std::filesystem::create_symlink(m_root / "gone", m_root / "dangling");
        std::filesystem::create_symlink(m_root / "loop2", m_root / "loop1");
        std::filesystem::create_symlink(m_root / "loop1", m_root / "loop2");
    }
};

} // namespace

TEST_F(Listing, EntriesBecomeObjectsByKind)
{
    auto all = AllOf(CKxPtr<IKxObjectEnumerator>(EnumeratorOf(Drive())));
    std::multiset<std::u16string> names;
    std::set<Guid> ids;
    for (const auto& o : all) {
        names.insert(NameOf(o));
        ids.insert(OidOf(o));
    }
    const std::u16string linkName = QString::fromStdString(P("linkfile")).toStdU16String();
    // Hidden entries, the dangling link and the loop never appear; the link
    // to a folder is a second folder object at the folder it leads to.
    EXPECT_EQ(names, (std::multiset<std::u16string>{u"notes.txt", u"song.MP3", u"sub", u"sub", linkName}));
    EXPECT_EQ(ids.size(), all.size()) << "every entry has an id of its own";
    auto children = List(Drive());

    EXPECT_EQ(TypeOf(children[u"song.MP3"]), kTypeAudio);
    EXPECT_EQ(TypeOf(children[u"notes.txt"]), kTypeFile);
    EXPECT_EQ(TypeOf(children[u"sub"]), kTypeFolder);
    IKxObject* link = children[linkName].Get();
    ASSERT_TRUE(link);
    EXPECT_EQ(TypeOf(link), kTypeSymlink);
    EXPECT_EQ(Text(link, kKeySymlinkTarget), QString::fromStdString(P("notes.txt")).toStdU16String());
    EXPECT_EQ(link->Refresh(3), Kx::EKX_NOT_SUPPORTED);

    EXPECT_EQ(KeyOf(OidOf(children[u"notes.txt"])), P("notes.txt"));
    EXPECT_EQ(KeyOf(OidOf(link)), P("linkfile"));

    // A folder lists its own entries.
    auto inSub = List(children[u"sub"]);
    ASSERT_EQ(inSub.size(), 2u);
    EXPECT_EQ(TypeOf(inSub[u"photo.jpg"]), kTypeImage);
    EXPECT_EQ(TypeOf(inSub[u"deeper"]), kTypeFolder);
}

TEST_F(Listing, SameIdsTwiceAndOnlyTheTouchedFileUpdated)
{
    CKxPtr<ObjectEvents> events(new ObjectEvents());
    ASSERT_EQ(Drive()->EnableNotifications(IID_IKxObjectNotify, events), Kx::KX_OK);
    auto first = List(Drive());
    EXPECT_EQ(events->added.size(), 5u) << "four names, the folder and the link to it both named sub";
    events->added.clear();
    auto second = List(Drive());
    ASSERT_EQ(second.size(), first.size());
    for (const auto& [name, o] : first)
        EXPECT_EQ(OidOf(second[name]), OidOf(o)) << QString::fromStdU16String(name).toStdString();
    EXPECT_TRUE(events->added.empty() && events->updated.empty()) << "an unchanged listing writes nothing";

    // One file is touched: it alone is filled again and updated, and the
    // link to it, whose facts are its target's.
    struct timeval times[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(::utimes(P("notes.txt").c_str(), times), 0);
    auto third = List(Drive());
    EXPECT_TRUE(events->added.empty());
    const std::u16string link = QString::fromStdString(P("linkfile")).toStdU16String();
    EXPECT_EQ(std::set<Guid>(events->updated.begin(), events->updated.end()),
              (std::set<Guid>{OidOf(first[u"notes.txt"]), OidOf(first[link])}));
    EXPECT_EQ(events->updated.size(), 2u);
    EXPECT_EQ(Time(third[u"notes.txt"], Kx::kKeyModifiedTime), 1500000000);
    EXPECT_EQ(Drive()->DisableNotifications(IID_IKxObjectNotify, events), Kx::KX_OK);
}

TEST_F(Listing, FileFactsMatchStat)
{
    auto children = List(Drive());
    IKxObject* notes = children[u"notes.txt"].Get();
    ASSERT_TRUE(notes);
    std::istringstream stat(KxTest::ToolOutput("stat -c '%W %Y %X %s' " + P("notes.txt")));
    int64_t birth = 0, modified = 0, accessed = 0;
    uint64_t size = 0;
    stat >> birth >> modified >> accessed >> size;
    EXPECT_EQ(Time(notes, Kx::kKeyModifiedTime), modified);
    EXPECT_EQ(Time(notes, Kx::kKeyAccessedTime), accessed);
    // No birth time: "Created time" is not written at all.
    EXPECT_EQ(Time(notes, Kx::kKeyCreatedTime), birth == 0 ? -1 : birth);
    uint64_t stored = 0;
    ASSERT_TRUE(Property(notes, kKeyFileSize));
    EXPECT_EQ(Property(notes, kKeyFileSize)->GetUInt64(&stored), Kx::KX_OK);
    EXPECT_EQ(stored, size);
    EXPECT_EQ(Text(notes, kKeyFileName), u"notes.txt");
    EXPECT_EQ(Text(notes, kKeyFilePath), QString::fromStdString(m_root.string()).toStdU16String());
    uint32_t attributes = 0;
    ASSERT_EQ(notes->GetAttributes(&attributes), Kx::KX_OK);
    EXPECT_EQ(attributes & 0x7u, 0x7u);
}

// A playlist's object carries no size; an empty media file and a plain
// file are never handed to the parser engine.
TEST_F(Listing, WhatIsParsedOnRefresh)
{
    WriteFile(m_root / "list.m3u8", "#EXTM3U\n");
    WriteFile(m_root / "empty.mp3", "");
    WriteFile(m_root / "tune.mp3", "ID3");
    const int before = m_parser->parses;
    auto children = List(Drive());
    IKxObject* list = children[u"list.m3u8"].Get();
    ASSERT_TRUE(list);
    EXPECT_EQ(TypeOf(list), kTypePlaylist);
    EXPECT_FALSE(Property(list, kKeyFileSize));

    for (const char16_t* name : {u"empty.mp3", u"notes.txt"}) {
        const int was = m_parser->parses;
        EXPECT_EQ(children[name]->Refresh(3), Kx::KX_OK);
        EXPECT_EQ(m_parser->parses, was) << QString::fromStdU16String(name).toStdString();
    }
    const int was = m_parser->parses;
    EXPECT_EQ(children[u"tune.mp3"]->Refresh(3), Kx::KX_OK);
    EXPECT_EQ(m_parser->parses, was + 1);
    EXPECT_GE(m_parser->parses, before);
}
