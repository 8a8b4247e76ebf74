// The iTunes storage: the installation and version check with the folder it
// finds, the storage in an engine of this process (children, allocator,
// child operations) and the module's factory.
#include "KxConnectorTestSupport.h"
#include "KxEngineHarness.h"
#include "KxPluginExports.h"
#include "KxScopedEnv.h"
#include "KxSmartViewIds.h"
#include "KxTestModule.h"
#include "KxTestStorage.h"
#include "KxiTunesChildren.h"
#include "KxiTunesFile.h"
#include "ITunesTestPrint.h"
#include "KxiTunesIds.h"
#include "KxiTunesLibraryFile.h"
#include "KxiTunesStorage.h"

#include <QDir>
#include <QFile>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

using namespace Kx::ITunes;
using Kx::Guid;
using KxTest::ListChildren;
using KxTest::ToldNameOf;
using KxTest::OidOf;
using KxTest::ScopedEnv;
namespace fs = std::filesystem;

namespace {

// KX_ITUNES_FIXTURES has to be a string literal itself: it is joined to the file name at compile
// time.
QString LibraryFixture() { return QStringLiteral(KX_ITUNES_FIXTURES "/library.xml"); }

} // namespace

// Each test gets a settings file, a home folder with a copy of the library fixture and a wait
// schedule that only counts. The library folder and the schedule are set through free functions
// and outlive a fixture object, so SetUp and TearDown both reset the folder and TearDown puts the
// default schedule back.
class ITunesStorageTest : public EngineTest {
protected:
    void SetUp() override
    {
        m_machine.emplace("KX_MACHINE_CONFIG", (m_home.Root() / "machine.conf").string());
        // The file holds iTunes followed by two backslashes, which QSettings reads as one. The
        // folder found from it is the Music folder plus "iTunes/", the same as m_folder below.
        WriteMachineConfig("ProgramFolder=iTunes\\\\\n");
        // The closing slash matters twice: LibraryPath() appends the file name directly, and the
        // tests compare this string with LibraryFolder(), which ends in a slash too.
        m_folder = QString::fromStdString((m_home.Root() / "home" / "Music" / "iTunes").string()) + u'/';
        QDir().mkpath(m_folder);
        ASSERT_TRUE(QFile::copy(LibraryFixture(), LibraryPath()));
        // No real waits: the schedule counts them.
        SetLibraryOpenSchedule({5, std::chrono::milliseconds(500), [this](std::chrono::milliseconds) { ++m_waits; },
                                nullptr});
        // Clears a folder that an earlier test in this process may have found.
        SetLibraryFolder(QString());
        EngineTest::SetUp();
    }
    void TearDown() override
    {
        // The storages are uninitialized while the engine still stands; their pointers are dropped
        // only after the base class has finished its own teardown.
        for (auto& storage : m_storages)
            EXPECT_EQ(storage->Uninitialize(), Kx::KX_OK);
        EngineTest::TearDown();
        m_storages.clear();
        // The schedule's callback captures this fixture, so it must not stay installed once the
        // fixture is destroyed.
        SetLibraryOpenSchedule({});
        SetLibraryFolder(QString());
    }

    // iTunes' key as a machine's settings written by QSettings hold it.
    void WriteMachineConfig(const std::string& values, const std::string& more = "")
    {
        // In the section name %20 is a space, %2C a comma, and each backslash separates two levels
        // of the key. Opening the file truncates it, so every call replaces the earlier settings.
        // `more` comes last and can therefore open a section of its own. The temporary stream is
        // closed at the end of the statement, before anything reads the file.
        std::ofstream((m_home.Root() / "machine.conf").string())
            << "[SOFTWARE\\Apple%20Computer%2C%20Inc.\\iTunes]\n" << values << more;
    }
    QString LibraryPath() const { return m_folder + QString::fromUtf16(kLibraryFileName); }
    // The library with another "Application Version" line.
    void WriteVersion(const QString& keyLine)
    {
        QFile in(LibraryFixture());
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QByteArray text = in.readAll();
        // The pattern must match the fixture to the byte, line break and tab included. Without a
        // match nothing is replaced and the library keeps its version 9.2.1, whatever keyLine
        // says.
        text.replace("<key>Application Version</key>\n\t<string>9.2.1</string>", keyLine.toUtf8());
        QFile out(LibraryPath());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text);
    }

    // Makes a storage and initializes it, checking for `expected`. One that is expected to fail is
    // returned unregistered and is not kept for TearDown; one that is expected to start is placed
    // in the tree store, so that the engine can reach it.
    CKxPtr<CKxiTunesStorage> MakeStorage(Kx::Result expected)
    {
        CKxPtr<CKxiTunesStorage> storage(new CKxiTunesStorage());
        EXPECT_EQ(storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_engine.get())),
                  Kx::KX_OK);
        EXPECT_EQ(storage->Initialize(), expected);
        if (Kx::Failed(expected))
            return storage;
        // The tree store is made and registered with the first storage; later storages of the same
        // test go into the same one.
        if (!m_tree) {
            m_tree.Assign(new TreeStore());
            EXPECT_EQ(m_engine->RegisterStorage(m_treeId, static_cast<IKxObjectStorage*>(m_tree.Get())), Kx::KX_OK);
        }
        EXPECT_EQ(m_tree->AddStaticObject(static_cast<IKxObject*>(storage.Get())), Kx::KX_OK);
        m_storages.emplace_back(storage.Get());
        return storage;
    }

    std::optional<ScopedEnv> m_machine;
    QString m_folder;
    // Counted up by the schedule's callback in place of sleeping; a test that checks more than one
    // wait sets it back to 0 itself.
    int m_waits = 0;
    std::vector<CKxPtr<CKxiTunesStorage>> m_storages;
};

TEST_F(ITunesStorageTest, VersionGate)
{
    // 7.7 is the lowest version accepted. The parts count as whole numbers: 7.10 passes because 10
    // is more than 7, though as a decimal fraction it would be below 7.7. A lone 8 passes and a
    // lone 7 does not, as if the missing part were 0. The key's case is ignored, and a good 9.0
    // does not help when an unclosed element follows it.
    const struct {
        const char* line;
        Kx::Result result;
    } kCases[] = {
        {"<key>Application Version</key><string>7.7</string>", Kx::KX_OK},
        {"<key>Application Version</key><string>7.10</string>", Kx::KX_OK},
        {"<key>Application Version</key><string>8</string>", Kx::KX_OK},
        {"<key>Application Version</key><string>10.1</string>", Kx::KX_OK},
        {"<key>application version</key><string>7.7</string>", Kx::KX_OK},
        {"<key>Application Version</key><string>7.6</string>", Kx::EKX_NOT_SUPPORTED_VERSION},
        {"<key>Application Version</key><string>6.9</string>", Kx::EKX_NOT_SUPPORTED_VERSION},
        {"<key>Application Version</key><string></string>", Kx::EKX_NOT_SUPPORTED_VERSION},
        {"<key>Application Version</key><string>abc</string>", Kx::EKX_NOT_SUPPORTED_VERSION},
        {"<key>Application Version</key><string>7</string>", Kx::EKX_NOT_SUPPORTED_VERSION},
        {"<key>Other</key><string>9.0</string>", Kx::EKX_NOT_SUPPORTED_VERSION},
        {"<key>Application Version</key><string>9.0</string><broken>", Kx::EKX_NOT_SUPPORTED_VERSION},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        WriteVersion(QString::fromUtf8(c.line));
        // Without this, a refused version would still show the folder found by the accepted case
        // before it.
        SetLibraryFolder(QString());
        EXPECT_EQ(CheckLibrary(), c.result);
        EXPECT_EQ(LibraryFolder(), c.result == Kx::KX_OK ? m_folder : QString());
    }
    // A library that declares entities is refused as such.
    WriteVersion("<key>Application Version</key><string>9.0</string>");
    QFile f(LibraryPath());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray text = f.readAll();
    // XML allows one DOCTYPE only. A new one with an entity goes in before the plist element, and
    // the two replacements below turn the file's own into a comment. They do not touch the new
    // one, which is named x, not plist.
    text.replace("<plist version", "<!DOCTYPE x [<!ENTITY e \"9.0\">]><plist version");
    text.replace("<!DOCTYPE plist PUBLIC", "<!-- ");
    text.replace("PropertyList-1.0.dtd\">", " -->");
    // Reading left the position at the end of the file. Shrinking to 0 moves it back to the start,
    // so the write below replaces the whole text.
    ASSERT_TRUE(f.resize(0));
    f.write(text);
    // Closing flushes the text to disk; the check opens the file by itself.
    f.close();
    // Version 9.0 would pass the gate, so this refusal comes from the entity declaration, and its
    // code differs from that of a bad version.
    EXPECT_EQ(CheckLibrary(), Kx::EKX_NOT_SUPPORTED_FORMAT);
}

TEST_F(ITunesStorageTest, LibraryFolderFromSettings)
{
    const QString home = QString::fromStdString((m_home.Root() / "home").string());
    // ProgramFolder is taken below the user's music folder, whose place depends on WindowsVersion:
    // XP has its own, while Vista and no entry give Music. Backslashes become slashes and a
    // missing last one is added. A value of 255 characters is still used; one of 256 counts as
    // absent, which leaves the music folder itself.
    const struct {
        std::string values;
        std::string more;
        Kx::Result result;
        QString folder;
    } kCases[] = {
        {"ProgramFolder=iTunes\\\\\n", "", Kx::KX_OK, home + "/Music/iTunes/"},
        {"ProgramFolder=iTunes\\\\\n", "[Platform]\nWindowsVersion=XP\n", Kx::KX_OK,
         home + "/My Documents/My Music/iTunes/"},
        {"ProgramFolder=iTunes\\\\\n", "[Platform]\nWindowsVersion=Vista\n", Kx::KX_OK, home + "/Music/iTunes/"},
        {"ProgramFolder=Apps\\\\iTunes\n", "", Kx::KX_OK, home + "/Music/Apps/iTunes/"},
        {"Other=1\n", "", Kx::KX_OK, home + "/Music/"},
        {"ProgramFolder=" + std::string(256, 'x') + "\n", "", Kx::KX_OK, home + "/Music/"},
        {"ProgramFolder=" + std::string(255, 'x') + "\n", "", Kx::KX_OK,
         home + "/Music/" + QString(255, u'x') + "/"},
    };
    for (const auto& c : kCases) {
        WriteMachineConfig(c.values, c.more);
        QString folder;
        // Only the settings decide here: the test creates no folder for the other cases, and the
        // answer is still KX_OK.
        EXPECT_EQ(FindLibraryFolder(&folder), c.result);
        EXPECT_EQ(folder, c.folder) << c.values.substr(0, 40) << c.more;
    }
    // Without iTunes' key (or any settings) there is no iTunes.
    std::ofstream((m_home.Root() / "machine.conf").string()) << "[SOFTWARE\\Other]\nProgramFolder=x\n";
    // The library file is still in its place, so the answer rests on the settings alone; a
    // ProgramFolder under another key does not count.
    EXPECT_EQ(CheckLibrary(), Kx::EKX_NOT_INITIALIZED);
    fs::remove(m_home.Root() / "machine.conf");
    EXPECT_EQ(CheckLibrary(), Kx::EKX_NOT_INITIALIZED);
}

TEST_F(ITunesStorageTest, LibraryFileWaitedFor)
{
    // Missing for the whole wait: five attempts, four waits.
    ASSERT_TRUE(QFile::remove(LibraryPath()));
    EXPECT_EQ(CheckLibrary(), Kx::EKX_FILE_OPENING_FAILED);
    EXPECT_EQ(m_waits, 4);
    // Held open by another program for the whole wait.
    ASSERT_TRUE(QFile::copy(LibraryFixture(), LibraryPath()));
    // The last entry is the test for a file in use. Answering true each time makes every attempt
    // fail although the file exists.
    SetLibraryOpenSchedule({5, std::chrono::milliseconds(500), [this](std::chrono::milliseconds) { ++m_waits; },
                            [](int) { return true; }});
    EXPECT_EQ(CheckLibrary(), Kx::EKX_FILE_OPENING_FAILED);
    // Appears during the wait: the check goes on.
    ASSERT_TRUE(QFile::remove(LibraryPath()));
    // Drops the waits counted by the two checks above.
    m_waits = 0;
    SetLibraryOpenSchedule({5, std::chrono::milliseconds(500),
                            [this](std::chrono::milliseconds) {
                                // Attempts one and two find no file. The second wait puts it there
                                // and the third attempt opens it, which makes two waits in all.
                                if (++m_waits == 2) {
                                    ASSERT_TRUE(QFile::copy(LibraryFixture(), LibraryPath()));
                                }
                            },
                            nullptr});
    EXPECT_EQ(CheckLibrary(), Kx::KX_OK);
    EXPECT_EQ(m_waits, 2);
}

TEST_F(ITunesStorageTest, ThreeChildrenOnceAndNoChildOperations)
{
    CKxPtr<CKxiTunesStorage> storage = MakeStorage(Kx::KX_OK);
    EXPECT_EQ(LibraryFolder(), m_folder);
    EXPECT_EQ(OidOf(storage), kiTunesStorageId);
    EXPECT_EQ(ToldNameOf(storage), u"iTunes");
    Guid type, format;
    ASSERT_EQ(storage->GetType(&type), Kx::KX_OK);
    ASSERT_EQ(storage->GetFormat(&format), Kx::KX_OK);
    EXPECT_EQ(type, kMultimediaStorageTypeId);
    EXPECT_EQ(format, kiTunesStorageFormatId);

    const Guid views = Kx::Smart::LibraryId(kiTunesStorageId);
    // The second round shows that listing again neither adds children nor changes their ids or
    // names.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto children = ListChildren(storage);
        std::map<Guid, std::u16string> seen;
        for (auto& child : children) {
            seen[OidOf(child)] = ToldNameOf(child);
            Guid pid;
            ASSERT_EQ(child->GetPid(&pid), Kx::KX_OK);
            EXPECT_EQ(pid, kiTunesStorageId);
            // The smart view library has a type and format of its own, so only its parent, id and
            // name are checked.
            if (OidOf(child) == views)
                continue;
            ASSERT_EQ(child->GetType(&type), Kx::KX_OK);
            ASSERT_EQ(child->GetFormat(&format), Kx::KX_OK);
            EXPECT_EQ(type, kMediaLibraryTypeId);
            EXPECT_EQ(format, OidOf(child) == kiTunesMultimediaLibraryId ? kGenericLibraryFormatId
                                                                      : kPlaylistLibraryFormatId);
        }
        // The map below would merge two children with one id, so the number is checked on the list
        // itself.
        EXPECT_EQ(children.size(), 3u);
        EXPECT_EQ(seen, (std::map<Guid, std::u16string>{{kiTunesMultimediaLibraryId, u"Multimedia Library"},
                                                        {kiTunesPlaylistLibraryId, u"Playlist Library"},
                                                        {views, u"SmartView library"}}));
    }
    CKxPtr<IKxObjectList> supported;
    ASSERT_EQ(storage->GetSupportedObjects(supported.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(supported->GetCount(), 2u);

    // Updates that carry an object are accepted; nothing else.
    CKxPtr<IKxObject> kept(static_cast<IKxObject*>(new CKxiTunesPlaylist()));
    CKxOperItem update(Kx::kOperUpdate);
    EXPECT_EQ(storage->ApplyOperation(nullptr, &update, nullptr), Kx::EKX_INVALID_PARAMETER);
    ASSERT_EQ(update.HoldObject(kept), Kx::KX_OK);
    EXPECT_EQ(storage->ApplyOperation(nullptr, &update, nullptr), Kx::KX_OK);
    // Each of these items carries an object, as the accepted update did, so the refusal is due to
    // the kind of operation.
    for (uint32_t kind : {Kx::kOperAdd, Kx::kOperDelete, Kx::kOperCopy, Kx::kOperMove, Kx::kOperRecover}) {
        CKxOperItem other(kind);
        ASSERT_EQ(other.HoldObject(kept), Kx::KX_OK);
        EXPECT_EQ(storage->ApplyOperation(nullptr, &other, nullptr), Kx::EKX_NOT_SUPPORTED) << kind;
    }
}

TEST_F(ITunesStorageTest, AllocatorRebuildsStoredObjects)
{
    CKxPtr<CKxiTunesStorage> storage = MakeStorage(Kx::KX_OK);
    const Guid unknown = Kx::NewGuid();
    CKxPtr<IKxObject> out;
    // A media file whose path the database does not know: that failure.
    for (const Guid& media : {kAudioMediaClassId, kVideoMediaClassId}) {
        EXPECT_TRUE(Kx::Failed(storage->AllocateObject(unknown, Kx::kClassItem, media, Guid(), out.ResetForOutput())));
        EXPECT_FALSE(out);
    }
    // Type and format together choose the class. The two library formats give different classes,
    // while ordinary and smart playlists share one and differ only in format.
    const struct {
        Guid type, format;
        bool (*is)(IKxObject*);
    } kCases[] = {
        {kMediaLibraryTypeId, kGenericLibraryFormatId,
         [](IKxObject* o) { return dynamic_cast<CKxiTunesMultiMediaLibrary*>(o) != nullptr; }},
        {kMediaLibraryTypeId, kPlaylistLibraryFormatId,
         [](IKxObject* o) { return dynamic_cast<CKxiTunesMusicPlaylists*>(o) != nullptr; }},
        {kPlaylistTypeId, kAbstractPlaylistFormatId,
         [](IKxObject* o) { return dynamic_cast<CKxiTunesPlaylist*>(o) != nullptr; }},
        {kPlaylistTypeId, kiTunesSmartPlaylistFormatId,
         [](IKxObject* o) { return dynamic_cast<CKxiTunesPlaylist*>(o) != nullptr; }},
    };
    for (const auto& c : kCases) {
        ASSERT_EQ(storage->AllocateObject(unknown, Kx::kClassContainer, c.type, c.format, out.ResetForOutput()),
                  Kx::KX_OK);
        EXPECT_TRUE(out && c.is(out));
    }
    EXPECT_EQ(storage->AllocateObject(unknown, 6, Kx::Smart::kTypeLibrary, Guid(), out.ResetForOutput()),
              Kx::EKX_NOT_SUPPORTED);
    // The last round of the loop left an object in `out`; a refused call must not leave it there.
    EXPECT_FALSE(out);
}

TEST_F(ITunesStorageTest, ModuleMakesOnlyItsStorage)
{
    // Declared before the inner block, so that the object made there is released while the module
    // that holds its code is still loaded.
    const KxTest::Module module(KX_ITUNES_MODULE);
    ASSERT_TRUE(module.Loaded()) << ::dlerror();
    auto load = module.Get<Kx::Plugin::LoadObjectFn>("KxLoadObject");
    ASSERT_NE(load, nullptr);
    {
        // A non-null start value, so that the check for nullptr proves that the factory clears the
        // output when it fails.
        void* none = reinterpret_cast<void*>(1);
        EXPECT_EQ(load(Kx::Connectors::kWMPStorageId, IID_IKxObject, &none), Kx::EKX_NOT_FOUND);
        EXPECT_EQ(none, nullptr);
        // The id is known this time and only the interface is not, which has an error code of its
        // own.
        EXPECT_EQ(load(kiTunesStorageId, Kx::NewGuid(), &none), Kx::EKX_NOT_SUPPORTED_INTERFACE);
        CKxPtr<IKxObject> object;
        ASSERT_EQ(load(kiTunesStorageId, IID_IKxObject, reinterpret_cast<void**>(object.ResetForOutput())), Kx::KX_OK);
        ASSERT_EQ(object->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_engine.get())),
                  Kx::KX_OK);
        // Not installed on this machine: the engine drops the storage.
        std::ofstream((m_home.Root() / "machine.conf").string()) << "[General]\nx=1\n";
        // The settings file now lacks iTunes' key, so the start fails even though the factory made
        // the object and the library file exists.
        EXPECT_EQ(object->Initialize(), Kx::EKX_NOT_INITIALIZED);
        EXPECT_EQ(m_engine->UnregisterStorage(kiTunesStorageId), Kx::EKX_NOT_FOUND);
    }
}
