// The gallery's settings, the system version text, the extension table,
// the folder helpers and the module's factory, without an engine.
#include "KxMSLPGGallery.h"
#include "KxMSLPGIds.h"
#include "KxScopedEnv.h"
#include "KxTestModule.h"
#include "KxTestTempDir.h"
#include "MSLPGFixture.h"

#include <dlfcn.h>

#include <optional>

using namespace Kx::MSLPG;
using MslpgTest::GallerySettings;
using MslpgTest::Q;
namespace fs = std::filesystem;

namespace {

// Calls the gallery's helper functions directly, most of them over a table of cases, and compares
// their answers with settings and folders the test has just written. The fixture gives each test
// its own temporary directory and points the machine settings, the user settings and the home
// folder into it, so the helpers read what m_settings writes. The members depend on one another in
// the order they are declared. The last test goes through the module's exported load function
// instead, and its answer depends on the same installed entry.
class GalleryTest : public ::testing::Test {
protected:
    KxTest::TempDir m_dir;
    // Canonical, because expected paths are built from it and compared with what the helpers
    // return; a temporary directory reached through a link could otherwise differ in text. It
    // reads m_dir and so must be declared after it.
    fs::path m_root = fs::canonical(m_dir.Path());
    KxTest::ScopedEnv m_machine{"KX_MACHINE_CONFIG", (m_root / "machine.conf").string()};
    KxTest::ScopedEnv m_config{"XDG_CONFIG_HOME", (m_root / "config").string()};
    // The directory itself is not created here, so the user's folders are missing until a test
    // makes them.
    KxTest::ScopedEnv m_home{"HOME", (m_root / "home").string()};
    // These must stay the same two files the variables above lead to, or the tests would write
    // settings that the helpers never read.
    GallerySettings m_settings{m_root / "machine.conf", m_root / "config" / "Halvern" / "Kestrix.conf"};
};

} // namespace

TEST_F(GalleryTest, InstalledOnlyWithAnApplicationNameEntry)
{
    EXPECT_FALSE(IsPhotoGalleryInstalled()); // no settings file at all
    const struct {
        // No value and an empty text are different cases: the first means not installed, the
        // second installed. The stored kind matters too, as the last two rows hold a value and
        // still count as not installed.
        std::optional<std::string> text;
        bool installed;
    } kCases[] = {
        {std::nullopt, false},               // no value
        {"Photo Gallery", true},             // a text value
        {"", true},                          // an empty text still counts
        {"Gallery, Viewer", true},           // a multi-string
        {"@Invalid()", false},               // an empty multi-string, as the settings write one
        {"@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1)", false}, // a number
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text.value_or("<none>"));
        m_settings.SetInstalled(c.text);
        EXPECT_EQ(IsPhotoGalleryInstalled(), c.installed);
    }
}

TEST_F(GalleryTest, ScopedFoldersAreReadAsStored)
{
    // The old entry shows what happens to the caller's list: a successful read replaces it, even
    // with nothing, while a failed one leaves it alone.
    QStringList folders{"kept"};
    EXPECT_EQ(ReadGalleryScopedFolders(&folders), Kx::KX_OK); // no file
    EXPECT_TRUE(folders.isEmpty());
    const struct {
        std::optional<std::string> text;
        QStringList expected;
    } kCases[] = {
        {std::nullopt, {}},
        {"/home/u/Pictures", {"/home/u/Pictures"}},
        {"C:\\\\Users\\\\u\\\\Pictures", {"C:\\Users\\u\\Pictures"}}, // as the gallery wrote it
        {"/a, /b, /a/c", {"/a", "/b", "/a/c"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text.value_or("<none>"));
        // Filled again for each case, so that a row expecting an empty list proves the list was
        // cleared.
        folders = QStringList{"kept"};
        m_settings.SetScopedText(c.text);
        EXPECT_EQ(ReadGalleryScopedFolders(&folders), Kx::KX_OK);
        EXPECT_EQ(folders, c.expected);
    }
    // A settings file that cannot be read (here: larger than a settings
    // file may be) fails and keeps what the caller had.
    MslpgTest::WriteText(m_root / "config" / "Halvern" / "Kestrix.conf", std::string((1u << 20) + 1, '#'));
    folders = QStringList{"kept"};
    // The file now holds 1,048,577 bytes, one more than 1 MiB.
    EXPECT_EQ(ReadGalleryScopedFolders(&folders), Kx::EKX_FAILED);
    EXPECT_EQ(folders, QStringList{"kept"});
}

TEST_F(GalleryTest, KindOfExtensionFollowsTheTable)
{
    const MediaExtensionTable& table = MediaExtensionTable::Instance();
    // A null id has two meanings in the table below: as the wanted kind it accepts any kind, as
    // the result it says there is no match.
    const Kx::Guid none;
    const struct {
        const char* extension;
        // The wanted kind narrows the answer: "avi" is a video when nothing is asked for, but no
        // match when an image is. Letter case does not matter, as "JPG" and "Dvr-Ms" show.
        Kx::Guid wanted, kind;
    } kCases[] = {
        {"JPG", none, kImageTypeId},          {"jpg", kImageTypeId, kImageTypeId},
        {"avi", kImageTypeId, none},          {"avi", none, kVideoTypeId},
        {"Dvr-Ms", kVideoTypeId, kVideoTypeId}, {"png", kVideoTypeId, none},
        {"mp3", none, none},                  {"jpg", kAudioTypeId, none},
        {"", none, none},                     {"tiff", none, kImageTypeId},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(table.KindOfExtension(c.extension, c.wanted), c.kind);
    }
    EXPECT_EQ(table.ImageNameFilters().first(), "*.bmp");
    EXPECT_EQ(table.ImageNameFilters().size(), 9);
    EXPECT_EQ(table.VideoNameFilters().size(), 28);
    // Images come before videos in the joined list, 9 + 28 = 37 filters. Adding an extension to
    // the table means changing the counts above.
    EXPECT_EQ(table.NameFilters(), table.ImageNameFilters() + table.VideoNameFilters());
}

TEST_F(GalleryTest, AlbumNameIsTheLastComponent)
{
    // Both kinds of slash separate components, a trailing one is ignored, and spaces around the
    // name are trimmed: "/a/ Beach " gives "Beach".
    const struct {
        const char* folder;
        const char* name;
    } kCases[] = {
        {"/", ""},                 // a root is never an album
        {"/a/Holiday", "Holiday"}, {"/a/Holiday/", "Holiday"},
        {"C:\\Pics\\Summer", "Summer"}, {"/a/ Beach ", "Beach"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(AlbumNameOf(c.folder), QString(c.name)) << c.folder;
}

TEST_F(GalleryTest, WindowsVersionDecidesTheAnswerToAddingAFolder)
{
    const struct {
        std::optional<std::string> setting;
        const char* text;
        Kx::Result added;
    } kCases[] = {
        {std::nullopt, "WV_WINDOWS7", Kx::EKX_INVALID_PARAMETER}, // the platform's default
        {"7", "WV_WINDOWS7", Kx::EKX_INVALID_PARAMETER},
        {"XP", "WV_XP", Kx::EKX_NOT_IMPLEMENTED},
        {"10", "Unknown Windows OS version", Kx::EKX_NOT_IMPLEMENTED},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.setting.value_or("<none>"));
        // Both calls below must see the setting of this row; a value remembered from an earlier
        // row would fail the later ones.
        m_settings.SetWindowsVersion(c.setting);
        EXPECT_EQ(GetWindowsVersionText(), QString(c.text));
        // The folder exists in all rows, so the version alone makes the answers differ. No row
        // expects success.
        EXPECT_EQ(AddGalleryFolder(Q(m_root)), c.added);
    }
}

TEST_F(GalleryTest, FolderHelpersLookAtPlainFilesAndCanonicalPaths)
{
    const fs::path a = m_root / "a";
    fs::create_directories(a / "sub");
    MslpgTest::WriteText(a / "sub" / "deep.jpg", "x");
    MslpgTest::WriteText(a / "notes.txt", "x");
    fs::create_symlink(a / "sub" / "deep.jpg", a / "link.jpg");
    EXPECT_FALSE(FolderHasMedia(Q(a))); // a link and a sub-folder's file do not count
    MslpgTest::WriteText(a / "Shot.JPG", "x");
    EXPECT_TRUE(FolderHasMedia(Q(a)));
    // Upper-case "JPG" counts as media, and the file comes back with its full path. The text file,
    // the link and the sub-folder's picture stay out.
    EXPECT_EQ(MediaFilesIn(Q(a)), QStringList{Q(a / "Shot.JPG")});

    // The path of "ab" begins with the text of the path of "a", so comparing plain prefixes would
    // wrongly take it as inside.
    fs::create_directories(m_root / "ab");
    fs::create_directory_symlink(m_root / "ab", a / "out");
    const QStringList roots{Q(a)};
    EXPECT_TRUE(IsInsideFolders(Q(a), roots));
    EXPECT_TRUE(IsInsideFolders(Q(a / "sub"), roots));
    EXPECT_FALSE(IsInsideFolders(Q(m_root / "ab"), roots));  // a sibling with the same prefix
    EXPECT_FALSE(IsInsideFolders(Q(a / "out"), roots));      // a link that leads out
    // The path starts with the root's own text but climbs two levels from "sub" and ends in the
    // sibling "ab".
    EXPECT_FALSE(IsInsideFolders(Q(a / "sub" / ".." / ".." / "ab"), roots));
    EXPECT_FALSE(IsInsideFolders(Q(m_root / "missing"), roots));
}

TEST_F(GalleryTest, UserFoldersAreEmptyWhenMissing)
{
    EXPECT_EQ(GetPicturesFolder(), QString());
    fs::create_directories(m_root / "home" / "Pictures");
    EXPECT_EQ(GetPicturesFolder(), Q(m_root / "home" / "Pictures"));
    // Pictures exists by now but Videos does not, so the one folder does not stand in for the
    // other.
    EXPECT_EQ(GetVideosFolder(), QString());
}

// The module's factory, loaded as the engine loads it.
TEST_F(GalleryTest, FactoryMakesTheStorageOnlyWhereTheGalleryIsInstalled)
{
    const KxTest::Module module(KX_MSLPG_MODULE);
    ASSERT_TRUE(module.Loaded()) << ::dlerror();
    using LoadFn = Kx::Result (*)(Kx::Guid, Kx::Guid, void**);
    auto load = module.Get<LoadFn>("KxLoadObject");
    ASSERT_NE(load, nullptr);
    // The id of a different storage, to show that an installed gallery is not enough: the class
    // must match too.
    const Kx::Guid other = Kx::Connectors::kWMPStorageId;
    const struct {
        std::optional<std::string> installed;
        Kx::Guid classId;
        Kx::Result expected;
    } kCases[] = {
        {std::nullopt, kMSLPGStorageId, Kx::EKX_NOT_FOUND},
        {"@Invalid()", kMSLPGStorageId, Kx::EKX_NOT_FOUND},
        {"Gallery", other, Kx::EKX_NOT_FOUND},
        {"Gallery", kMSLPGStorageId, Kx::KX_OK},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.installed.value_or("<none>"));
        m_settings.SetInstalled(c.installed);
        // Starts as a non-null marker, so the null expected after a failure must have been written
        // by the load function.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(load(c.classId, IID_IKxObject, &out), c.expected);
        if (c.expected == Kx::KX_OK) {
            ASSERT_NE(out, nullptr);
            // The caller owns the reference it was given. The cast fits because IID_IKxObject was
            // the interface asked for, and the release comes while the module is still in scope.
            static_cast<IKxObject*>(out)->Release();
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
}
