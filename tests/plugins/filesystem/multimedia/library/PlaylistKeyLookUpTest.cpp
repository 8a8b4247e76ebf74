// The music storage's playlist library in an engine of this process, over
// the real common file repository, its music folder holding a song and an
// M3U playlist of it: when the storage's database cannot answer a path's
// key look-up (its lock wait expired behind another thread's commit, or it
// is closing), a listing of the playlists, the members of a playlist and a
// playlist added over one of its name answer the look-up's failure, and
// nothing gets a fresh id, a second object or a changed file.
#include "KxConnectorCommitSink.h"
#include "KxFileSystemService.h"
#include "KxGenObject.h"
#include "KxKeyLookUpCases.h"
#include "KxMultiMediaIds.h"
#include "KxMultiMediaStorage.h"
#include "MediaStorageFixture.h"

#include <QFile>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

using Kx::Guid;
namespace fs = std::filesystem;

namespace {

// The computer the storage lies below: it hands out its file-system service.
class Computer : public CKxSingleInterfaceT<IKxDeviceAccess> {
public:
    Kx::Result GetService(Kx::Guid, Kx::Guid, IKxObject** out) override
    {
        return m_service->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
    }
    Kx::Result GetXCodingProfiles(IKxDeviceXCodingProfiles**) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Lock() override { return Kx::KX_OK; }
    bool IsLocked() override { return false; }
    Kx::Result Unlock() override { return Kx::KX_OK; }

private:
    CKxPtr<CKxFileSystemService> m_service{new CKxFileSystemService()};
};

std::string ReadBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

class PlaylistKeyLookUp : public MediaStorageTest<CKxMultiMediaStorage> {
protected:
    void SetUp() override
    {
        m_music = m_home.Root() / "home" / "Music";
        fs::create_directories(m_music);
        std::ofstream(m_home.Root() / "config" / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Music\"\n";
        fs::copy_file(fs::path(KX_FIXTURES) / "mp3" / "cbr.mp3", m_music / "Song.mp3");
        m_music = fs::canonical(m_music);
        std::ofstream(m_music / "Mix.m3u", std::ios::binary) << (m_music / "Song.mp3").string() << "\r\n";
        StartStorage(m_computer, Kx::MultiMedia::kMusicStorageId);
    }

    // A new M3U playlist of `title` added to `library` in a change set of its
    // own, with `flags`: the commit's answer, or the add's failure.
    static Kx::Result AddPlaylist(IKxObject* library, const char16_t* title, uint32_t flags)
    {
        CKxPtr<CKxGenObject> source(new CKxGenObject());
        EXPECT_EQ(source->SetClass(Kx::kClassContainer), Kx::KX_OK);
        EXPECT_EQ(source->SetType(Kx::kTypePlaylist), Kx::KX_OK);
        EXPECT_EQ(source->SetFormat(Kx::MultiMedia::kFormatM3u), Kx::KX_OK);
        EXPECT_EQ(source->SetName(title), Kx::KX_OK);
        CKxPtr<IKxObjectManager> manager;
        EXPECT_EQ(manager.QueryFrom(library), Kx::KX_OK);
        CKxManageContext* ctx = nullptr;
        EXPECT_EQ(manager->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
        Kx::Result r = manager->AddObject(ctx, static_cast<IKxObject*>(source.Get()), flags);
        CKxPtr<KxTest::CommitResults> sink(new KxTest::CommitResults());
        if (Kx::Succeeded(r))
            r = manager->CommitChanges(ctx, sink);
        EXPECT_EQ(manager->ManageObjectsEnd(ctx), Kx::KX_OK);
        const int32_t failed = sink->LastFailure();
        return failed < 0 ? static_cast<Kx::Result>(failed) : r;
    }

    fs::path m_music;
    CKxPtr<Computer> m_computer{new Computer()};
};

TEST_F(PlaylistKeyLookUp, AKeyLookUpThatFailsGivesNoPathAFreshId)
{
    CKxPtr<IKxObject> library = Child(m_storage, Kx::MultiMedia::kMusicLibraryId);
    CKxPtr<IKxObject> playlists = Child(m_storage, Kx::MultiMedia::kPlaylistLibraryId);
    ASSERT_TRUE(library && playlists);
    const auto songs = KxTest::ChildIds(library), lists = KxTest::ChildIds(playlists);
    ASSERT_EQ(songs.count(u"Song.mp3"), 1u) << songs.size();
    ASSERT_EQ(lists.count(u"Mix"), 1u) << lists.size();
    CKxPtr<IKxObject> mix = Child(playlists, lists.at(u"Mix"));
    ASSERT_TRUE(mix);
    const std::string file = ReadBytes(m_music / "Mix.m3u");

    using KxTest::KeyIs;
    KxTest::ExpectKeyLookUpFailuresAnswered(
        {
            {"a listing of the playlists", {playlists}, {}, [&] { return KxTest::RefreshedListing(playlists); }},
            {"the members of a playlist", {mix}, KeyIs((m_music / "Song.mp3").string()), [&] {
                 CKxPtr<IKxGuidList> members;
                 return mix->GetReferences(members.ResetForOutput(), Kx::kReferencesFull);
             }},
            {"a playlist added over one of its name", {playlists}, KeyIs((m_music / "Mix.m3u").string()),
             [&] { return AddPlaylist(playlists, u"Mix", 0x1); }},
        },
        [&] {
            EXPECT_EQ(ReadBytes(m_music / "Mix.m3u"), file);
            EXPECT_EQ(KxTest::ChildIds(library), songs);
            EXPECT_EQ(KxTest::ChildIds(playlists), lists);
        });
    CKxPtr<IKxGuidList> members;
    ASSERT_EQ(mix->GetReferences(members.ResetForOutput(), Kx::kReferencesFull), Kx::KX_OK);
    ASSERT_TRUE(members);
    ASSERT_EQ(members->GetCount(), 1u);
    Guid first;
    ASSERT_EQ(members->GetAt(0, &first), Kx::KX_OK);
    EXPECT_EQ(first, songs.at(u"Song.mp3"));
}
