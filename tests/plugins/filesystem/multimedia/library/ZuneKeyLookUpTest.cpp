// The Zune storage in an engine of this process, over the real common file
// repository, its Zune folders holding an album folder with a picture and a
// Zune playlist: when the storage's database cannot answer a path's key
// look-up (its lock wait expired behind another thread's commit, or it is
// closing), a listing of the albums or the playlists and the members of an
// album answer the look-up's failure, and nothing gets a fresh id or a
// second object.
#include "KxConnectorTestRepository.h"
#include "KxConnectorTestSupport.h"
#include "KxEngineHarness.h"
#include "KxGatedDatabase.h"
#include "KxResourceManager.h"
#include "KxScopedEnv.h"
#include "KxZuneIds.h"
#include "KxZuneStorage.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

using Kx::Guid;
namespace fs = std::filesystem;

class ZuneKeyLookUp : public EngineTest {
protected:
    void SetUp() override
    {
        CKxBufResourceManager::InstallAsDefault(); // as the engine does at start
        const fs::path root = m_home.Root();
        m_machine.emplace("KX_MACHINE_CONFIG", (root / "machine.conf").string());
        std::ofstream(root / "machine.conf")
            << "[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zune]\nDisplayName=Zune\n";
        const fs::path zune = root / "home" / "Zune";
        for (const char* folder : {"Music", "Pictures", "Videos"})
            fs::create_directories(zune / folder);
        m_rip = fs::canonical(zune / "Music");
        m_photos = fs::canonical(zune / "Pictures");
        fs::create_directories(root / "config" / "Microsoft");
        std::ofstream(root / "config" / "Microsoft" / "Zune.conf")
            << "[Groveler]\nRipDirectory=" << m_rip.string() << "\nPhotoMediaFolder=" << m_photos.string()
            << "\nVideoMediaFolder=" << fs::canonical(zune / "Videos").string() << "\n";
        fs::create_directories(m_photos / "Holiday");
        fs::copy_file(fs::path(KX_FIXTURES) / "images" / "jpeg" / "grey.jpg", m_photos / "Holiday" / "beach.jpg");
        std::ofstream(m_rip / "Mix.zpl") << "<?zpl version=\"2.0\"?><smil><head><title>Mix</title></head>"
                                            "<body><seq/></body></smil>";
        EngineTest::SetUp();
        m_repository = KxTest::StartRepository(m_engine.get());
        m_storage.Assign(new CKxZuneStorage());
        ASSERT_EQ(m_storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_engine.get())),
                  Kx::KX_OK);
        ASSERT_EQ(m_storage->SetInterface(IID_IKxCommonFileRepository,
                                          static_cast<IKxCommonFileRepository*>(m_repository.Get())),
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
    static std::map<std::u16string, Guid> Ids(IKxObject* container)
    {
        std::map<std::u16string, Guid> out;
        for (auto& child : KxTest::ListChildren(container))
            out[KxTest::ToldNameOf(child)] = KxTest::OidOf(child);
        return out;
    }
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
    static std::vector<Guid> Members(IKxObject* album)
    {
        CKxPtr<IKxGuidList> list;
        EXPECT_EQ(album->GetReferences(list.ResetForOutput(), Kx::kReferencesFull), Kx::KX_OK);
        std::vector<Guid> out;
        for (uint32_t i = 0; list && i < list->GetCount(); ++i) {
            Guid id;
            EXPECT_EQ(list->GetAt(i, &id), Kx::KX_OK);
            out.push_back(id);
        }
        return out;
    }

    std::optional<KxTest::ScopedEnv> m_machine;
    fs::path m_rip, m_photos;
    CKxPtr<CKxCommonFileRepository> m_repository;
    CKxPtr<CKxZuneStorage> m_storage;
};

TEST_F(ZuneKeyLookUp, AKeyLookUpThatFailsGivesNoPathAFreshId)
{
    CKxPtr<IKxObject> albums = Child(m_storage, Kx::Zune::kZuneAlbumLibraryId);
    CKxPtr<IKxObject> playlists = Child(m_storage, Kx::Zune::kZunePlaylistLibraryId);
    CKxPtr<IKxObject> library = Child(m_storage, Kx::Zune::kZuneMediaLibraryId);
    ASSERT_TRUE(albums && playlists && library);
    const auto folders = Ids(albums), lists = Ids(playlists);
    ASSERT_EQ(folders.count(u"Holiday"), 1u) << folders.size();
    ASSERT_EQ(lists.size(), 1u);
    CKxPtr<IKxObject> holiday = Child(albums, folders.at(u"Holiday"));
    ASSERT_TRUE(holiday);
    const std::vector<Guid> members = Members(holiday);
    ASSERT_EQ(members.size(), 1u);
    const auto files = Ids(library);

    const std::u16string picture = QString::fromStdString((m_photos / "Holiday" / "beach.jpg").string()).toStdU16String();
    const struct {
        const char* what;
        IKxObject* holder; // whose look-ups fail
        std::function<bool(const std::u16string&)> failing; // empty: every key
        std::function<Kx::Result()> act;
    } cases[] = {
        {"a listing of the albums", albums, {}, [&] { return Refreshed(albums); }},
        {"a listing of the playlists", playlists, {}, [&] { return Refreshed(playlists); }},
        {"the members of an album", holiday, [&](const std::u16string& key) { return key == picture; }, [&] {
             CKxPtr<IKxGuidList> list;
             return holiday->GetReferences(list.ResetForOutput(), Kx::kReferencesFull);
         }},
    };
    for (const Kx::Result failure : {Kx::EKX_FAILED_TIMEOUT, Kx::EKX_NOT_INITIALIZED}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " meeting " + Kx::ResultName(failure));
            CKxPtr<KxTest::GatedDatabase> gate = KxTest::FailKeyLookUps(c.holder, failure, c.failing);
            ASSERT_TRUE(gate);
            EXPECT_EQ(c.act(), failure);
            gate->keyAnswer.store(Kx::KX_OK);
            EXPECT_EQ(Ids(albums), folders);
            EXPECT_EQ(Ids(playlists), lists);
            EXPECT_EQ(Ids(library), files);
        }
    }
    EXPECT_EQ(Members(holiday), members);
}
