// The music storage's playlist library in an engine of this process, over
// the real common file repository, its music folder holding a song and an
// M3U playlist of it: when the storage's database cannot answer a path's
// key look-up (its lock wait expired behind another thread's commit, or it
// is closing), a listing of the playlists, the members of a playlist and a
// playlist added over one of its name answer the look-up's failure, and
// nothing gets a fresh id, a second object or a changed file.
#include "KxConnectorCommitSink.h"
#include "KxConnectorTestRepository.h"
#include "KxConnectorTestSupport.h"
#include "KxEngineHarness.h"
#include "KxFileSystemService.h"
#include "KxGatedDatabase.h"
#include "KxGenObject.h"
#include "KxMultiMediaIds.h"
#include "KxMultiMediaStorage.h"
#include "KxResourceManager.h"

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

class PlaylistKeyLookUp : public EngineTest {
protected:
    void SetUp() override
    {
        CKxBufResourceManager::InstallAsDefault(); // as the engine does at start
        m_music = m_home.Root() / "home" / "Music";
        fs::create_directories(m_music);
        std::ofstream(m_home.Root() / "config" / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Music\"\n";
        fs::copy_file(fs::path(KX_FIXTURES) / "mp3" / "cbr.mp3", m_music / "Song.mp3");
        m_music = fs::canonical(m_music);
        std::ofstream(m_music / "Mix.m3u", std::ios::binary) << (m_music / "Song.mp3").string() << "\r\n";
        EngineTest::SetUp();
        m_repository = KxTest::StartRepository(m_engine.get());
        m_storage.Assign(new CKxMultiMediaStorage());
        ASSERT_EQ(m_storage->SetOid(Kx::MultiMedia::kMusicStorageId), Kx::KX_OK);
        ASSERT_EQ(m_storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_engine.get())),
                  Kx::KX_OK);
        ASSERT_EQ(m_storage->SetInterface(IID_IKxCommonFileRepository,
                                          static_cast<IKxCommonFileRepository*>(m_repository.Get())),
                  Kx::KX_OK);
        ASSERT_EQ(m_storage->SetInterface(IID_IKxDeviceAccess, static_cast<IKxDeviceAccess*>(m_computer.Get())),
                  Kx::KX_OK);
        ASSERT_EQ(m_storage->Initialize(), Kx::KX_OK);
        m_tree.Assign(new TreeStore());
        ASSERT_EQ(m_engine->RegisterStorage(m_treeId, static_cast<IKxObjectStorage*>(m_tree.Get())), Kx::KX_OK);
        ASSERT_EQ(m_tree->AddStaticObject(static_cast<IKxObject*>(m_storage.Get())), Kx::KX_OK);
        KxTest::ListChildren(m_storage);
    }
    void TearDown() override
    {
        if (m_storage) {
            EXPECT_EQ(m_storage->Uninitialize(), Kx::KX_OK);
        }
        m_storage.Release();
        EngineTest::TearDown();
        if (m_repository) {
            EXPECT_EQ(m_repository->Shutdown(), Kx::KX_OK);
        }
        m_repository.Release();
    }

    CKxPtr<IKxObject> Child(IKxObject* container, const Guid& id)
    {
        CKxPtr<IKxObjectEnumerator> e;
        CKxPtr<IKxObject> out;
        EXPECT_EQ(e.QueryFrom(container), Kx::KX_OK);
        EXPECT_EQ(e->GetObject(id, out.ResetForOutput()), Kx::KX_OK);
        return out;
    }
    // The children of `container` by name with their ids, listed afresh.
    static std::map<std::u16string, Guid> Ids(IKxObject* container)
    {
        std::map<std::u16string, Guid> out;
        for (auto& child : KxTest::ListChildren(container))
            out[KxTest::ToldNameOf(child)] = KxTest::OidOf(child);
        return out;
    }
    // A refreshing listing of `container`: the answer of its begin.
    static Kx::Result Refreshed(IKxObject* container)
    {
        CKxPtr<IKxObjectEnumerator> e;
        EXPECT_EQ(e.QueryFrom(container), Kx::KX_OK);
        CKxEnumContext* ctx = nullptr;
        const Kx::Result begun = e->EnumObjectsBegin(Kx::kEnumOptRefresh, nullptr, nullptr, &ctx);
        if (Kx::Succeeded(begun)) {
            EXPECT_EQ(e->EnumObjectsEnd(ctx), Kx::KX_OK);
        }
        return begun;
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
    CKxPtr<CKxCommonFileRepository> m_repository;
    CKxPtr<Computer> m_computer{new Computer()};
    CKxPtr<CKxMultiMediaStorage> m_storage;
};

TEST_F(PlaylistKeyLookUp, AKeyLookUpThatFailsGivesNoPathAFreshId)
{
    CKxPtr<IKxObject> library = Child(m_storage, Kx::MultiMedia::kMusicLibraryId);
    CKxPtr<IKxObject> playlists = Child(m_storage, Kx::MultiMedia::kPlaylistLibraryId);
    ASSERT_TRUE(library && playlists);
    const auto songs = Ids(library), lists = Ids(playlists);
    ASSERT_EQ(songs.count(u"Song.mp3"), 1u) << songs.size();
    ASSERT_EQ(lists.count(u"Mix"), 1u) << lists.size();
    CKxPtr<IKxObject> mix = Child(playlists, lists.at(u"Mix"));
    ASSERT_TRUE(mix);
    const std::string file = ReadBytes(m_music / "Mix.m3u");

    auto pathIs = [](const fs::path& path) {
        const std::u16string key = QString::fromStdString(path.string()).toStdU16String();
        return [key](const std::u16string& asked) { return asked == key; };
    };
    const struct {
        const char* what;
        IKxObject* holder; // whose look-ups fail
        std::function<bool(const std::u16string&)> failing; // empty: every key
        std::function<Kx::Result()> act;
    } cases[] = {
        {"a listing of the playlists", playlists, {}, [&] { return Refreshed(playlists); }},
        {"the members of a playlist", mix, pathIs(m_music / "Song.mp3"), [&] {
             CKxPtr<IKxGuidList> members;
             return mix->GetReferences(members.ResetForOutput(), Kx::kReferencesFull);
         }},
        {"a playlist added over one of its name", playlists, pathIs(m_music / "Mix.m3u"),
         [&] { return AddPlaylist(playlists, u"Mix", 0x1); }},
    };
    for (const Kx::Result failure : {Kx::EKX_FAILED_TIMEOUT, Kx::EKX_NOT_INITIALIZED}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " meeting " + Kx::ResultName(failure));
            CKxPtr<KxTest::GatedDatabase> gate = KxTest::FailKeyLookUps(c.holder, failure, c.failing);
            ASSERT_TRUE(gate);
            EXPECT_EQ(c.act(), failure);
            gate->keyAnswer.store(Kx::KX_OK);
            EXPECT_EQ(ReadBytes(m_music / "Mix.m3u"), file);
            EXPECT_EQ(Ids(library), songs);
            EXPECT_EQ(Ids(playlists), lists);
        }
    }
    CKxPtr<IKxGuidList> members;
    ASSERT_EQ(mix->GetReferences(members.ResetForOutput(), Kx::kReferencesFull), Kx::KX_OK);
    ASSERT_TRUE(members);
    ASSERT_EQ(members->GetCount(), 1u);
    Guid first;
    ASSERT_EQ(members->GetAt(0, &first), Kx::KX_OK);
    EXPECT_EQ(first, songs.at(u"Song.mp3"));
}
