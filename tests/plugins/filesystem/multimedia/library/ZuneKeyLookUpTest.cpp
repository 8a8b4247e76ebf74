// The Zune storage in an engine of this process, over the real common file
// repository, its Zune folders holding an album folder with a picture and a
// Zune playlist: when the storage's database cannot answer a path's key
// look-up (its lock wait expired behind another thread's commit, or it is
// closing), a listing of the albums or the playlists and the members of an
// album answer the look-up's failure, and nothing gets a fresh id or a
// second object.
#include "KxKeyLookUpCases.h"
#include "KxScopedEnv.h"
#include "KxZuneIds.h"
#include "KxZuneStorage.h"
#include "MediaStorageFixture.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

using Kx::Guid;
namespace fs = std::filesystem;

class ZuneKeyLookUp : public MediaStorageTest<CKxZuneStorage> {
protected:
    void SetUp() override
    {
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
        StartStorage();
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
};

TEST_F(ZuneKeyLookUp, AKeyLookUpThatFailsGivesNoPathAFreshId)
{
    CKxPtr<IKxObject> albums = Child(m_storage, Kx::Zune::kZuneAlbumLibraryId);
    CKxPtr<IKxObject> playlists = Child(m_storage, Kx::Zune::kZunePlaylistLibraryId);
    CKxPtr<IKxObject> library = Child(m_storage, Kx::Zune::kZuneMediaLibraryId);
    ASSERT_TRUE(albums && playlists && library);
    const auto folders = KxTest::ChildIds(albums), lists = KxTest::ChildIds(playlists);
    ASSERT_EQ(folders.count(u"Holiday"), 1u) << folders.size();
    ASSERT_EQ(lists.size(), 1u);
    CKxPtr<IKxObject> holiday = Child(albums, folders.at(u"Holiday"));
    ASSERT_TRUE(holiday);
    const std::vector<Guid> members = Members(holiday);
    ASSERT_EQ(members.size(), 1u);
    const auto files = KxTest::ChildIds(library);

    KxTest::ExpectKeyLookUpFailuresAnswered(
        {
            {"a listing of the albums", {albums}, {}, [&] { return KxTest::RefreshedListing(albums); }},
            {"a listing of the playlists", {playlists}, {}, [&] { return KxTest::RefreshedListing(playlists); }},
            {"the members of an album", {holiday}, KxTest::KeyIs((m_photos / "Holiday" / "beach.jpg").string()), [&] {
                 CKxPtr<IKxGuidList> list;
                 return holiday->GetReferences(list.ResetForOutput(), Kx::kReferencesFull);
             }},
        },
        [&] {
            EXPECT_EQ(KxTest::ChildIds(albums), folders);
            EXPECT_EQ(KxTest::ChildIds(playlists), lists);
            EXPECT_EQ(KxTest::ChildIds(library), files);
        });
    EXPECT_EQ(Members(holiday), members);
}
