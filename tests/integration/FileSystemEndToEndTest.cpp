// The PC's own content end to end: the real KxEngine, started by the real
// client library from a scratch install whose plug-in folder holds the
// built file-system plug-in (and the audio parser that reads the tags),
// driven through the client wrapper over real sockets. The user's music
// folder is named by user-dirs.dirs; the media files are made here with
// ffmpeg and read back with ffprobe, cmp and sqlite3 as second opinions.
#include "KxEngineProcess.h"
#include "KxFileSystemIds.h"
#include "KxEnumeratorItf.h"
#include "KxFolders.h"
#include "KxPluginTestInstall.h"
#include "KxTestTmpfs.h"
#include "KxToolOutput.h"
#include "KxTreeIds.h"
#include "QKxApi.h"
#include "QKxContainers.h"
#include "QKxFiles.h"
#include "QKxGuid.h"
#include "QKxManageContext.h"
#include "QKxObjectFactory.h"
#include "QKxResult.h"
#include "QKxServices.h"

#include "KxInstanceLock.h"
#include "KxProcess.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Kx::App;

namespace fs = std::filesystem;
using Kx::KX_OK;

namespace {

const QUuid kComputer = guidToQUuid(Kx::Tree::kLocalComputerId);
const QUuid kFileServiceType = guidToQUuid(QKxTypeId::kFileService);
const QUuid kMultimediaType = guidToQUuid(QKxTypeId::kMultimediaService);

std::string Hex(Kx::Result r)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(r));
    return text;
}

void EnsureApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "filesystem_e2e";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

// What ffprobe reads of a media file: its title tag and its duration in ms.
struct Probed {
    std::string title;
    double durationMs = -1;
};

Probed Probe(const fs::path& file)
{
    const std::string out = KxTest::ToolOutput(
        "ffprobe -v error -show_entries format=duration:format_tags=title -of default=nw=1 '" + file.string() + "'");
    Probed p;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("duration=", 0) == 0)
            p.durationMs = std::atof(line.c_str() + 9) * 1000.0;
        else if (line.rfind("TAG:title=", 0) == 0)
            p.title = line.substr(10);
    }
    return p;
}

bool SameBytes(const fs::path& a, const fs::path& b)
{
    return std::system(("cmp -s '" + a.string() + "' '" + b.string() + "'").c_str()) == 0;
}

// Every socket and every copy's work file (".name.kx-…") below `root`.
std::vector<std::string> Leftovers(const fs::path& root)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_socket(ec) || (name.size() > 1 && name[0] == '.' && name.find(".kx-") != std::string::npos))
            found.push_back(it->path().string());
    }
    return found;
}

// The signals of a batch, from whatever thread; a hook runs on the first
// progress of an item's copy that has started but not finished.
struct BatchSignals {
    explicit BatchSignals(QKxManageContext& batch)
    {
        const auto direct = Qt::DirectConnection;
        QObject::connect(&batch, &QKxManageContext::onCommitStarted, &batch, [this] { Note("started"); }, direct);
        QObject::connect(
            &batch, &QKxManageContext::onCommitProgress, &batch,
            [this](quint32 value) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    progress.push_back(value);
                }
            },
            direct);
        QObject::connect(
            &batch, &QKxManageContext::onCommitItemProgress, &batch,
            [this](quint32 value, QString) {
                if (value > 0 && value < 100 && midway && !fired.exchange(true))
                    midway();
            },
            direct);
        QObject::connect(
            &batch, &QKxManageContext::onCommitEnded, &batch,
            [this](Kx::Result result) { Note("ended " + Hex(result)); }, direct);
    }
    void Note(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(what);
    }
    std::vector<std::string> Seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    std::vector<quint32> Progress()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return progress;
    }

    std::mutex mutex;
    std::vector<std::string> seen;
    std::vector<quint32> progress;
    std::function<void()> midway;
    std::atomic<bool> fired{false};
};

class FileSystemEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        m_install = std::make_unique<KxTest::PluginInstall>(KX_PLUGIN_DIR);
        ASSERT_TRUE(m_install->Ready());
        // The engine outlives the test's pauses however slow the machine.
        ::setenv("KX_ENGINE_IDLE_MS", "600000", 1);
        m_install->AddPlugin("KxFileSystem.so");
        m_install->AddPlugin("KxAVParser.so");
        m_install->LinkEngine(KX_ENGINE_PROGRAM);
        fs::create_symlink(KX_API_LIBRARY, m_install->InstallFolder() / "libKxAPI.so");

        // The music folder is where user-dirs.dirs says, not the usual place.
        m_music = Root() / "home" / "Songs";
        m_outside = Root() / "outside";
        for (const fs::path& folder : {m_music, m_outside}) {
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::owner_all);
        }
        std::ofstream(Root() / "config" / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Songs\"\n";

        MakeSong(m_music / "first.mp3", "First light", 2);
        MakeSong(m_music / "second.mp3", "Second wind", 3);
        // Long enough that the copy reports progress on its way.
        MakeSong(m_outside / "third.wav", "Third time", 240);
        m_third = m_outside / "third.wav";
    }

    void TearDown() override
    {
        m_api.reset();
        KxTest::EndEngineLeftRunning();
        m_install.reset();
    }

    fs::path Root() const { return m_install->Home().Root(); }

    void MakeSong(const fs::path& file, const std::string& title, int seconds)
    {
        const std::string codec = file.extension() == ".wav" ? "pcm_s16le" : "libmp3lame";
        const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration="
                                    + std::to_string(seconds) + " -ac 2 -c:a " + codec + " -metadata title='" + title
                                    + "' '" + file.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        ASSERT_EQ(Probe(file).title, title) << "ffprobe reads the tag ffmpeg wrote";
    }

    // A client session; the client library starts the installed engine.
    void Connect()
    {
        m_api = std::make_unique<QKxApi>();
        const Kx::Result r = m_api->Initialize();
        ASSERT_EQ(r, KX_OK) << "the client library's initialise answered " << Hex(r);
    }

    // The engine that holds the engine lock now.
    uint32_t EnginePid()
    {
        std::string lockPath;
        Kx::Platform::LockHolder holder;
        if (KxEngineLockFilePath(&lockPath) != KX_OK || Kx::Platform::FindLockHolder(lockPath, &holder) != KX_OK)
            return 0;
        return holder.pid;
    }

    // The children of `parent` by name (owned by `keep`).
    std::map<QString, QKxObject*> Children(QKxObject* parent, QKxObjectList& keep, quint32 options = 0)
    {
        keep.clear();
        const Kx::Result r = m_api->enumObjects(parent, options, keep);
        EXPECT_EQ(r, KX_OK) << "listing " << parent->getName().toStdString() << " answered " << Hex(r);
        std::map<QString, QKxObject*> byName;
        for (QKxObject* child : keep)
            byName[child->getName()] = child;
        return byName;
    }

    // The local computer's service of that type.
    std::unique_ptr<QKxObject> Service(const QUuid& type)
    {
        QKxObject* service = nullptr;
        const Kx::Result r = m_api->getService(kComputer, type, &service);
        EXPECT_EQ(r, KX_OK) << "the service " << type.toString().toStdString() << ": " << Hex(r);
        return std::unique_ptr<QKxObject>(r == KX_OK ? service : nullptr);
    }

    // "MyMusic"'s music library.
    std::unique_ptr<QKxObject> MusicLibrary()
    {
        std::unique_ptr<QKxObject> multimedia = Service(kMultimediaType);
        if (!multimedia)
            return {};
        QKxObjectList storages, libraries;
        auto music = Children(multimedia.get(), storages);
        if (!music.count("MyMusic")) {
            ADD_FAILURE() << "no MyMusic";
            return {};
        }
        auto inMusic = Children(music["MyMusic"], libraries);
        if (!inMusic.count("Music library")) {
            ADD_FAILURE() << "no music library under MyMusic";
            return {};
        }
        return std::unique_ptr<QKxObject>(m_api->createObject(inMusic["Music library"]));
    }

    struct Item {
        QString title;
        quint64 durationMs = 0;
        QUuid id;
    };
    // The music library's items by file name; with `refresh` the library
    // walks its folders again instead of answering what its store holds.
    std::map<std::string, Item> Items(QKxObject* library, bool refresh = false)
    {
        QKxObjectList keep;
        std::map<std::string, Item> items;
        for (const auto& [name, object] : Children(library, keep, refresh ? static_cast<quint32>(Kx::kEnumOptRefresh) : 0u)) {
            auto* media = qobject_cast<QKxMediaFile*>(object);
            EXPECT_NE(media, nullptr) << name.toStdString() << " is listed as a media file";
            if (media)
                items[name.toStdString()] = {media->getTitle(), media->getDuration(), media->getOid()};
        }
        return items;
    }

    // The music library's items once every one has its title (with
    // `refresh`, each look walks the folders again).
    std::map<std::string, Item> ParsedItems(QKxObject* library, size_t count, bool refresh = false)
    {
        std::map<std::string, Item> items;
        EXPECT_TRUE(KxTest::WaitUntil(
            std::to_string(count) + " parsed items in the music library",
            [&] {
                items = Items(library, refresh);
                if (items.size() != count)
                    return false;
                for (const auto& [name, item] : items)
                    if (item.title.isEmpty())
                        return false;
                return true;
            },
            std::chrono::minutes(3)));
        return items;
    }

    // The third fixture as the file-system service finds it.
    std::unique_ptr<QKxObject> ThirdFromPath()
    {
        std::unique_ptr<QKxObject> service = Service(kFileServiceType);
        if (!service)
            return {};
        QKxServiceFiles files(service->engineObject());
        QKxObject* found = nullptr;
        const Kx::Result r = files.getObjectFromPath(QString::fromStdString(m_third.string()), &found);
        EXPECT_EQ(r, KX_OK) << "the object at " << m_third << ": " << Hex(r);
        return std::unique_ptr<QKxObject>(r == KX_OK ? found : nullptr);
    }

    // Ends the engine with KxShutDown; nothing of the run stays behind.
    void ShutDownAndCheckNothingRemains()
    {
        const uint32_t pid = EnginePid();
        ASSERT_NE(pid, 0u) << "an engine runs";
        EXPECT_EQ(m_api->Terminate(), KX_OK);
        KxTest::Program tool;
        ASSERT_TRUE(tool.Start(KX_SHUTDOWN_PROGRAM));
        int code = -1;
        ASSERT_TRUE(tool.WaitForExit(&code));
        EXPECT_EQ(code, 0) << "KxShutDown";
        EXPECT_EQ(Kx::Platform::WaitForProcessEnd(pid, 60000), KX_OK) << "the engine (pid " << pid << ") ended";
        EXPECT_EQ(EnginePid(), 0u);
        EXPECT_EQ(Leftovers(Root()), std::vector<std::string>{}) << "no socket or work file remains";
        std::string temp;
        if (Kx::Platform::PrivateTempFolder(&temp) == KX_OK) {
            std::vector<std::string> left;
            std::error_code ec;
            // The engine's lock files stay by design: a lock is the open
            // file's, and removing the file would let two engines lock two
            // different files of one name.
            for (auto it = fs::directory_iterator(temp, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (name != "KxEngine.lock" && name != "KxEngine.start.lock")
                    left.push_back(name);
            }
            EXPECT_EQ(left, std::vector<std::string>{}) << "the private temp folder " << temp;
        }
    }

    std::unique_ptr<KxTest::PluginInstall> m_install;
    std::unique_ptr<QKxApi> m_api;
    fs::path m_music, m_outside, m_third;
};

} // namespace

TEST_F(FileSystemEndToEnd, TheComputerListsItsServicesAndCopiesAFileIntoTheMusicLibrary)
{
    Connect();
    // Every wrapper goes before the client library does.
    {

        // The engine's plug-in scan registered the plug-in's two services.
        const std::string registered = KxTest::Sqlite3(
            m_install->DatabasePath().string(), "SELECT " + KxTest::IdText("c") + " FROM otable o JOIN omtable c ON "
                                                "c.ROWID=o.oid ORDER BY 1");
        for (const Kx::Guid& cls : {Kx::FileSystem::kFileSystemServiceClassId, Kx::FileSystem::kMultiMediaServiceClassId})
            EXPECT_NE(registered.find(Kx::FormatObjectIdUtf8(cls)), std::string::npos) << registered;

        // The computer's services, the multimedia storages, and no Zune storage
        // (its software is not installed).
        QKxObjectList storages, drives;
        std::unique_ptr<QKxObject> files = Service(kFileServiceType);
        std::unique_ptr<QKxObject> multimedia = Service(kMultimediaType);
        ASSERT_TRUE(files && multimedia);
        EXPECT_EQ(files->getName(), "MyFiles");
        EXPECT_EQ(multimedia->getName(), "MyMultimedia");
        std::set<QString> storageNames;
        for (const auto& [name, object] : Children(multimedia.get(), storages))
            storageNames.insert(name);
        EXPECT_EQ(storageNames, (std::set<QString>{"MyImages", "MyMusic", "MyVideos"}));
        std::set<QUuid> driveIds;
        for (const auto& [name, object] : Children(files.get(), drives))
            driveIds.insert(object->getOid());
        ASSERT_FALSE(driveIds.empty()) << "MyFiles lists the drives";

        // The music library lists the two songs of the music folder with what
        // ffprobe reads of them.
        std::unique_ptr<QKxObject> library = MusicLibrary();
        ASSERT_TRUE(library);
        auto items = ParsedItems(library.get(), 2);
        for (const char* name : {"first.mp3", "second.mp3"}) {
            SCOPED_TRACE(name);
            ASSERT_EQ(items.count(name), 1u);
            const Probed probed = Probe(m_music / name);
            EXPECT_EQ(items[name].title.toStdString(), probed.title);
            EXPECT_NEAR(static_cast<double>(items[name].durationMs), probed.durationMs, 50.0);
        }

        // A file outside the library is a file object on a drive.
        std::unique_ptr<QKxObject> third = ThirdFromPath();
        ASSERT_TRUE(third);
        ASSERT_NE(qobject_cast<QKxFile*>(third.get()), nullptr);
        Kx::Guid sid;
        ASSERT_EQ(third->engineObject()->GetSid(&sid), KX_OK);
        EXPECT_EQ(driveIds.count(guidToQUuid(sid)), 1u) << "the file lies on one of the listed drives";

        // A batch adds it to the library: started, rising progress to 100,
        // ended with 0; the copy sits in the save folder.
        auto* container = qobject_cast<QKxContainerObject*>(library.get());
        ASSERT_NE(container, nullptr);
        QKxManageContext batch;
        BatchSignals heard(batch);
        ASSERT_EQ(container->manageObjects(batch), KX_OK);
        ASSERT_EQ(batch.addObject(third.get(), 0), KX_OK);
        batch.enableNotifications();
        QKxResultList results;
        const Kx::Result committed = batch.commit(&results);
        ASSERT_EQ(committed, KX_OK) << "the commit answered " << Hex(committed);
        ASSERT_EQ(results.size(), 1);
        EXPECT_EQ(results[0]->getResult(), KX_OK) << Hex(results[0]->getResult());
        const QUuid added = results[0]->getOid();
        EXPECT_FALSE(added.isNull());
        const std::vector<std::string> seen = heard.Seen();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), "started");
        EXPECT_EQ(seen.back(), "ended 0x00000000");
        const std::vector<quint32> progress = heard.Progress();
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.back(), 100u);
        ASSERT_TRUE(fs::exists(m_music / "third.wav"));
        EXPECT_TRUE(SameBytes(m_third, m_music / "third.wav"));

        items = ParsedItems(library.get(), 3);
        ASSERT_EQ(items.count("third.wav"), 1u);
        EXPECT_EQ(items["third.wav"].id, added);

        // The same file again, without flags: it already exists, and the
        // answer names the item that holds it.
        ASSERT_EQ(batch.addObject(third.get(), 0), KX_OK);
        const Kx::Result again = batch.commit(&results);
        // The commit ran; the refusal is the item's (a lost engine or a
        // broken session would answer otherwise).
        EXPECT_TRUE(again == KX_OK || again == Kx::EKX_ALREADY_EXIST) << Hex(again);
        ASSERT_EQ(results.size(), 1);
        EXPECT_EQ(results[0]->getResult(), Kx::EKX_ALREADY_EXIST) << Hex(results[0]->getResult());
        EXPECT_EQ(results[0]->getOid(), added);
        EXPECT_EQ(Items(library.get()).size(), 3u);
        batch.release();
    }
    ShutDownAndCheckNothingRemains();
}

TEST_F(FileSystemEndToEnd, AnEngineKilledMidCopyLeavesOnlyWholeFilesAfterItsRestart)
{
    Connect();
    std::unique_ptr<QKxObject> library = MusicLibrary();
    ASSERT_TRUE(library);
    ParsedItems(library.get(), 2);
    std::unique_ptr<QKxObject> third = ThirdFromPath();
    ASSERT_TRUE(third);

    const uint32_t pid = EnginePid();
    ASSERT_NE(pid, 0u);
    auto* container = qobject_cast<QKxContainerObject*>(library.get());
    ASSERT_NE(container, nullptr);
    {
        QKxManageContext batch;
        BatchSignals heard(batch);
        heard.midway = [pid] { ::kill(static_cast<pid_t>(pid), SIGKILL); };
        ASSERT_EQ(container->manageObjects(batch), KX_OK);
        ASSERT_EQ(batch.addObject(third.get(), 0), KX_OK);
        ASSERT_EQ(batch.commitAsync(), KX_OK);
        ASSERT_TRUE(batch.wait(QDeadlineTimer(120000)));
        EXPECT_TRUE(heard.fired) << "the copy reported progress between 0 and 100";
        const std::vector<std::string> seen = heard.Seen();
        ASSERT_FALSE(seen.empty());
        EXPECT_NE(seen.back(), "ended 0x00000000") << "a commit whose engine died is no success";
        batch.release();
    }
    EXPECT_EQ(Kx::Platform::WaitForProcessEnd(pid, 60000), KX_OK);
    library.reset();
    third.reset();
    const Kx::Result gone = m_api->Terminate();
    (void)gone; // the session died with its engine; either answer is right
    m_api.reset();

    // A new client starts a new engine. The music folder holds the two
    // songs and, when the copy was published before the kill, the whole
    // third file; no partial copy under a media name, no work file; the
    // library, walking its folders again, lists every one of them.
    Connect();
    {
        std::unique_ptr<QKxObject> relisted = MusicLibrary();
        ASSERT_TRUE(relisted);
        // The first listing walks the folders and removes what the killed
        // copy left; every file then in the folder is whole and listed.
        std::set<std::string> listed;
        for (const auto& [name, item] : Items(relisted.get(), true))
            listed.insert(name);
        std::set<std::string> onDisk;
        for (const auto& entry : fs::directory_iterator(m_music))
            onDisk.insert(entry.path().filename().string());
        EXPECT_TRUE(onDisk.size() == 2 || onDisk.size() == 3) << onDisk.size() << " files";
        for (const std::string& name : onDisk) {
            const fs::path source = name == "third.wav" ? m_third : m_music / name;
            EXPECT_TRUE(SameBytes(source, m_music / name)) << name << " is whole";
        }
        EXPECT_EQ(listed, onDisk);
    }
    EXPECT_EQ(Leftovers(m_music), std::vector<std::string>{}) << "the work file of the killed copy is gone";

    ShutDownAndCheckNothingRemains();
}

// ---- the music library follows the disk ------------------------------------------------

class LibraryFollowsTheDisk : public FileSystemEndToEnd {
protected:
    // A new engine: the client goes, KxShutDown ends the engine, and the
    // next client starts another.
    void Restart()
    {
        ShutDownAndCheckNothingRemains();
        m_api.reset();
        Connect();
    }

    // The path keys of the repository's records.
    std::set<std::string> RecordedKeys()
    {
        const fs::path db = m_install->Home().ProductFolder() / Kx::FormatObjectIdUtf8(IID_IKxCommonFileRepository);
        std::istringstream lines(KxTest::Sqlite3(db.string(), "SELECT value FROM omtable WHERE value LIKE '/%'"));
        std::set<std::string> keys;
        for (std::string line; std::getline(lines, line);)
            keys.insert(line);
        return keys;
    }

    std::map<std::string, QUuid> Ids(QKxObject* library, bool refresh = false)
    {
        std::map<std::string, QUuid> ids;
        for (const auto& [name, item] : Items(library, refresh))
            ids[name] = item.id;
        return ids;
    }

    std::string Key(const fs::path& file) { return fs::canonical(file.parent_path()).string() + "/" + file.filename().string(); }
};

// A song removed behind the engine's back leaves the library at the next
// listing and at a restart, and its record goes; a different file put at
// its path is a new item with a new id, while the same file kept in place
// keeps its id.
TEST_F(LibraryFollowsTheDisk, ASongRemovedBehindTheEnginesBackIsGoneAndAnotherFileAtItsPathIsNew)
{
    Connect();
    {
        std::unique_ptr<QKxObject> library = MusicLibrary();
        ASSERT_TRUE(library);
        const auto first = ParsedItems(library.get(), 2);
        ASSERT_TRUE(KxTest::WaitUntil("both songs recorded", [&] {
            return RecordedKeys() == std::set<std::string>{Key(m_music / "first.mp3"), Key(m_music / "second.mp3")};
        }));

        fs::remove(m_music / "second.mp3");
        auto ids = Ids(library.get(), true);
        EXPECT_EQ(ids.count("second.mp3"), 0u) << "the next listing drops the removed song";
        EXPECT_EQ(ids["first.mp3"], first.at("first.mp3").id);
        EXPECT_TRUE(KxTest::WaitUntil("the removed song's record gone", [&] {
            return RecordedKeys() == std::set<std::string>{Key(m_music / "first.mp3")};
        }));

        // A different song where it was.
        MakeSong(m_music / "second.mp3", "Another wind", 4);
        const auto again = ParsedItems(library.get(), 2, true);
        ASSERT_EQ(again.count("second.mp3"), 1u);
        EXPECT_NE(again.at("second.mp3").id, first.at("second.mp3").id) << "a different file is a new item";
        EXPECT_EQ(again.at("second.mp3").title.toStdString(), "Another wind");
        EXPECT_EQ(again.at("first.mp3").id, first.at("first.mp3").id);
    }

    // Removed while no engine runs: gone at the first listing after the
    // restart (the application's, which walks the folders).
    ShutDownAndCheckNothingRemains();
    m_api.reset();
    fs::remove(m_music / "first.mp3");
    Connect();
    {
        std::unique_ptr<QKxObject> library = MusicLibrary();
        ASSERT_TRUE(library);
        const auto ids = Ids(library.get(), true);
        EXPECT_EQ(ids.size(), 1u);
        EXPECT_EQ(ids.count("second.mp3"), 1u);
        EXPECT_TRUE(KxTest::WaitUntil("its record gone", [&] {
            return RecordedKeys() == std::set<std::string>{Key(m_music / "second.mp3")};
        }));
    }
    ShutDownAndCheckNothingRemains();
}

// A library disk that is unplugged (its folder an empty mount point) and a
// share that goes offline below a library folder take none of their songs
// with them: the listings and a restart while they are away drop nothing,
// and when they come back with the same files every song has its old id.
TEST_F(LibraryFollowsTheDisk, AnUnpluggedDiskAndAnOfflineShareDropNothingAndTheirSongsKeepTheirIds)
{
    // The music folder becomes a disk of its own, and a share below it.
    const fs::path stash = Root() / "stash";
    fs::create_directories(stash / "share");
    for (const char* name : {"first.mp3", "second.mp3"})
        fs::rename(m_music / name, stash / name);
    MakeSong(stash / "share" / "shared.mp3", "Shared", 2);
    KxTest::TmpfsMount disk(m_music);
    const int mounted = disk.Plug();
    if (mounted != 0)
        GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(mounted);
    KxTest::TmpfsMount share(m_music / "share");
    ASSERT_EQ(share.Plug(), 0);
    const auto plugIn = [&] {
        for (const char* name : {"first.mp3", "second.mp3", "share/shared.mp3"})
            KxTest::CopyAsItIs(stash / name, m_music / name);
    };
    plugIn();

    Connect();
    std::unique_ptr<QKxObject> library = MusicLibrary();
    ASSERT_TRUE(library);
    std::map<std::string, QUuid> before;
    for (const auto& [name, item] : ParsedItems(library.get(), 3))
        before[name] = item.id;
    std::set<std::string> recorded;
    ASSERT_TRUE(KxTest::WaitUntil("the three songs recorded", [&] {
        recorded = RecordedKeys();
        return recorded.size() == 3;
    }));

    // The share goes offline: its mount point stays, empty.
    share.Unplug();
    ASSERT_TRUE(fs::is_empty(m_music / "share"));
    EXPECT_EQ(Ids(library.get(), true), before) << "an offline share drops nothing";
    EXPECT_EQ(RecordedKeys(), recorded);

    // The disk is unplugged as well: the music folder is an empty folder.
    disk.Unplug();
    ASSERT_TRUE(fs::is_empty(m_music));
    EXPECT_EQ(Ids(library.get(), true), before) << "an unplugged disk drops nothing";
    library.reset();
    Restart();
    library = MusicLibrary();
    ASSERT_TRUE(library);
    EXPECT_EQ(Ids(library.get(), true), before) << "nor does a restart while it is away";
    EXPECT_EQ(RecordedKeys(), recorded);

    // Both come back with the same files: every song keeps its id.
    ASSERT_EQ(disk.Plug(), 0);
    ASSERT_EQ(share.Plug(), 0);
    plugIn();
    EXPECT_EQ(Ids(library.get(), true), before);
    EXPECT_EQ(RecordedKeys(), recorded);
    library.reset();
    ShutDownAndCheckNothingRemains();
}
