// The drop transfer through the real engine: dropped files and folders of
// the PC land in the phone's library of their media type (folders made again
// under its save folder), the phone's free space is checked first, and the
// first failure of a drop stays its code.
#include "TransferHarness.h"

#include "LocalDropTransferOperation.h"
#include "KxEngineFiles.h"
#include "KxInstanceLock.h"
#include "KxMediaPlayer.h"
#include "KxTestTaggedMp3.h"
#include "QKxResult.h"

#include <QFile>
#include <QMutex>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <unistd.h>

using namespace Kx::App;

using namespace TransferTest;

namespace {

// Runs of one folder form one group, in sorted order; a folder whose entries
// sort around a sub-folder's makes two groups.
TEST(DropGrouping, GroupsRunsOfPathsInOneFolder)
{
    struct Case {
        QStringList paths;
        QList<QStringList> groups;
    };
    const Case cases[] = {
        {{}, {}},
        {{"/m/b/2.mp3", "/m/a/1.mp3", "/m/b/1.mp3"}, {{"/m/a/1.mp3"}, {"/m/b/1.mp3", "/m/b/2.mp3"}}},
        {{"/m/a/x.mp3", "/m/a/sub", "/m/ab/y.mp3"}, {{"/m/a/sub", "/m/a/x.mp3"}, {"/m/ab/y.mp3"}}},
        {{"/m/a/1.mp3", "/m/a/b/2.mp3", "/m/a/c.mp3"}, {{"/m/a/1.mp3"}, {"/m/a/b/2.mp3"}, {"/m/a/c.mp3"}}},
        {{"/m/x/1.mp3", "/n/x/2.mp3"}, {{"/m/x/1.mp3"}, {"/n/x/2.mp3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths.join(",").toStdString());
        EXPECT_EQ(LocalDropTransferOperation::groupByFolders(c.paths), c.groups);
    }
}

class TestDrop : public LocalDropTransferOperation {
public:
    using LocalDropTransferOperation::appendResults;
};

// The results of a drop's commits: a copy lists its new id, a file already
// on the phone is done (neither listed nor a failure), and the first failing
// item's code stays the drop's code whatever fails or succeeds later.
TEST(DropResults, KeepTheFirstFailureAndCountExistingFilesAsDone)
{
    TestDrop drop;
    LocalDropTransferResult result;
    const QUuid made1 = QUuid::createUuid(), made2 = QUuid::createUuid();
    const auto commit = [&](std::vector<std::pair<Kx::Result, QUuid>> entries) {
        QKxResultList list;
        for (const auto& [code, dest] : entries)
            list.append(new QKxResult(code, QKxResult::Copied, QUuid::createUuid(), dest, QUuid::createUuid(), "f"));
        drop.appendResults(&result, list);
    };
    commit({{Kx::EKX_ALREADY_EXIST, QUuid()}, {Kx::KX_OK, made1}});
    EXPECT_EQ(result.status, Kx::KX_OK) << "a file already there is no failure";
    EXPECT_EQ(result.transferredIds, UidList{made1});
    commit({{Kx::EKX_FILE_NO_PERMISSION, QUuid()}, {Kx::EKX_CONNECTION_LOST, QUuid()}});
    EXPECT_EQ(result.status, Kx::EKX_FILE_NO_PERMISSION);
    commit({{Kx::KX_OK, made2}, {Kx::EKX_FAILED, QUuid()}});
    EXPECT_EQ(result.status, Kx::EKX_FILE_NO_PERMISSION) << "a later group neither clears nor replaces it";
    EXPECT_EQ(result.transferredIds, (UidList{made1, made2}));
}

class DropTransfer : public TransferFixture {
protected:
    void TearDown() override
    {
        runner.reset();
        TransferFixture::TearDown();
    }
    using Prepare = std::function<void(LocalDropTransferOperation&, ProgressInterface*)>;
    // `prepare` sees the operation before the drop starts.
    std::unique_ptr<LocalDropTransferResult> Run(const QStringList& paths, Receiver& receiver,
                                                 const Prepare& prepare = {})
    {
        if (!runner)
            runner = std::make_unique<OnRunner<LocalDropTransferOperation>>();
        EXPECT_TRUE(runner->Run(receiver, [&](LocalDropTransferOperation& op, ProgressInterface* pi) {
            if (prepare)
                prepare(op, pi);
            op.transferFilesToDevice(paths, phoneId, pi);
        }));
        return receiver.result<LocalDropTransferResult>();
    }
    QString Local(const std::filesystem::path& relative, const std::string& bytes)
    {
        const std::filesystem::path file = harness->Music() / relative;
        harness->AddLocalFile(file.parent_path(), file.filename().string(), bytes);
        return QString::fromStdString(file.string());
    }
    QString Folder(const std::filesystem::path& relative)
    {
        std::filesystem::create_directories(harness->Music() / relative);
        return QString::fromStdString((harness->Music() / relative).string());
    }
    // A file of `size` bytes that takes no room (a hole).
    QString Sparse(const std::filesystem::path& relative, quint64 size)
    {
        const QString path = Local(relative, "");
        EXPECT_EQ(::truncate(path.toLocal8Bit().constData(), static_cast<off_t>(size)), 0);
        return path;
    }
    // The phone's free bytes as the engine reports them.
    quint64 PhoneFree()
    {
        QKxStorageList storages;
        EXPECT_EQ(api.getStorages(phoneId, Q(KX_SERVICE_FILES), storages), Kx::KX_OK);
        for (QKxStorage* s : std::as_const(storages)) {
            if (s->getType() == Q(KX_TYPE_STORAGE))
                return s->getStorageSizeFree();
        }
        return 0;
    }
    uint64_t BytesWritten() { return harness->Counters("p1")["bytes-written"]; }

    std::unique_ptr<OnRunner<LocalDropTransferOperation>> runner;
};

// Two dropped files of one folder and one of another make two groups that
// land in the phone's music library; a dropped folder is made again under
// the library's save folder with its sub-folders, without the branch that
// holds no music; a text file is left out. Each file arrives byte for byte,
// progress and the total reach the receiver, and the copies are listed.
TEST_F(DropTransfer, FilesAndFoldersLandInThePhonesMusicLibrary)
{
    const QStringList dropped = {
        Local("d1/a.mp3", Mp3("v23-basic.mp3")),
        Local("d1/b.mp3", Mp3("cbr.mp3")),
        Local("d2/c.mp3", Mp3("vbr.mp3")),
        Folder("tree"),
    };
    Local("tree/y.mp3", Mp3("v24-full.mp3"));
    Local("tree/notes.txt", "not music");
    Local("tree/sub/x.mp3", Mp3("genre-rock.mp3"));
    Local("tree/nothing/deeper/readme.txt", "no music here");
    Receiver receiver(ToDeviceMusic);
    SignalLog log(receiver.get());
    auto result = Run(dropped, receiver);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, Kx::KX_OK) << CodeName(result->status) << " " << log.lines().join("|").toStdString();
    EXPECT_EQ(result->transferredIds.size(), 5);
    EXPECT_EQ(log.ids(), result->transferredIds);
    EXPECT_EQ(log.lines().first(), "total 5");
    EXPECT_EQ(log.lines().at(1), "started");
    EXPECT_EQ(log.lines().last(), "finished 0");
    EXPECT_GE(log.count("progress"), 5);
    ASSERT_FALSE(log.values().isEmpty());
    EXPECT_EQ(log.values().last(), 100u);

    const auto tree = PhoneTree(*harness, "p1");
    const struct {
        const char* tail;
        std::string bytes;
    } expected[] = {
        {"/a.mp3", Mp3("v23-basic.mp3")}, {"/b.mp3", Mp3("cbr.mp3")}, {"/c.mp3", Mp3("vbr.mp3")},
        {"/tree/y.mp3", Mp3("v24-full.mp3")}, {"/tree/sub/x.mp3", Mp3("genre-rock.mp3")},
    };
    for (const auto& e : expected) {
        const auto found = PhonePathsEndingIn(tree, e.tail);
        ASSERT_EQ(found.size(), 1u) << e.tail;
        EXPECT_EQ(found.front().rfind("Phone memory/Music/", 0), 0u) << found.front();
        EXPECT_EQ(PhoneBytes(*harness, "p1", tree.at(found.front())), e.bytes) << found.front();
    }
    EXPECT_TRUE(PhonePathsEndingIn(tree, "/tree/nothing").empty()) << "an empty branch is not made";
    EXPECT_TRUE(PhonePathsEndingIn(tree, "notes.txt").empty());
}

// The ids a drop reports are the engine's ids of its copies: a file dropped
// loose is an item of the phone's music storage, a copy in a dropped folder
// made again an item of the phone's file storage, and each of them is
// deleted again through its folder.
TEST_F(DropTransfer, TheReportedIdsNameTheCopiesOnThePhone)
{
    const QStringList dropped = {Local("loose/a.mp3", Mp3("v23-basic.mp3")), Folder("kept")};
    Local("kept/y.mp3", Mp3("v24-full.mp3"));
    Receiver receiver(ToDeviceMusic);
    auto result = Run(dropped, receiver);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, Kx::KX_OK) << CodeName(result->status);
    ASSERT_EQ(result->transferredIds.size(), 2);
    QKxStorageList media, files;
    ASSERT_EQ(api.getStorages(phoneId, Q(KX_SERVICE_MULTIMEDIA), media), Kx::KX_OK);
    ASSERT_EQ(api.getStorages(phoneId, Q(KX_SERVICE_FILES), files), Kx::KX_OK);
    QStringList names;
    for (const QUuid& id : std::as_const(result->transferredIds)) {
        SCOPED_TRACE(id.toString().toStdString());
        std::unique_ptr<QKxObject> item;
        for (const QKxStorageList* list : {&media, &files}) {
            for (QKxStorage* storage : *list) {
                QKxObject* found = nullptr;
                if (!item && storage->getStorageObject(id, &found) == Kx::KX_OK && found)
                    item.reset(found);
                else
                    delete found;
            }
        }
        ASSERT_TRUE(item) << "a reported id no phone storage knows";
        names << item->getName();
        QKxObject* parent = nullptr;
        ASSERT_EQ(item->getParentObject(&parent), Kx::KX_OK);
        std::unique_ptr<QKxObject> folder(parent);
        EXPECT_EQ(api.deleteObject(folder.get(), id), Kx::KX_OK) << folder->getName().toStdString();
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{"a.mp3", "y.mp3"}));
    const auto tree = PhoneTree(*harness, "p1");
    EXPECT_TRUE(PhonePathsEndingIn(tree, "/a.mp3").empty());
    EXPECT_TRUE(PhonePathsEndingIn(tree, "/kept/y.mp3").empty());
}

// A drop with nothing of the request's type (a music file on a photo
// request, a text file on a music request) finishes with nothing.
TEST_F(DropTransfer, NothingOfTheRequestsTypeFinishesWithNothing)
{
    const struct {
        ProgressTask task;
        QString path;
    } cases[] = {{ToDeviceImage, Local("p/song.mp3", Mp3("cbr.mp3"))}, {ToDeviceMusic, Local("p/notes.txt", "text")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        Receiver receiver(c.task);
        SignalLog log(receiver.get());
        auto result = Run({c.path}, receiver);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, Kx::KX_OK);
        EXPECT_TRUE(result->transferredIds.isEmpty());
        EXPECT_EQ(log.lines(), (QStringList{"total 0", "started", "finished 0"}));
    }
}

// A file already on the phone is done, not failed; a drop whose first group
// fails keeps that failure although a later group succeeds, and counts what
// did not arrive.
TEST_F(DropTransfer, ExistingFilesAndTheFirstFailure)
{
    const QString again = Local("e/again.mp3", Mp3("genre-17.mp3"));
    {
        SCOPED_TRACE("the same file dropped twice");
        Receiver first(ToDeviceMusic);
        ASSERT_EQ(Run({again}, first)->status, Kx::KX_OK);
        Receiver second(ToDeviceMusic);
        SignalLog log(second.get());
        auto result = Run({again}, second);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, Kx::KX_OK) << CodeName(result->status) << " already there counts as done";
        EXPECT_EQ(log.lines().last(), "finished 0");
    }
    {
        SCOPED_TRACE("the first group fails, the second succeeds");
        ASSERT_TRUE(harness->SetFaults("p1", "refuse-suffix refused.mp3 access-denied"));
        Receiver receiver(ToDeviceMusic);
        SignalLog log(receiver.get());
        auto result = Run({Local("f1/refused.mp3", Mp3("genre-paren17.mp3")), Local("f2/fine.mp3", Mp3("genre-paren147.mp3"))}, receiver);
        ASSERT_TRUE(harness->SetFaults("p1", ""));
        ASSERT_TRUE(result);
        EXPECT_TRUE(Kx::Failed(result->status)) << CodeName(result->status);
        EXPECT_EQ(result->error.code, result->status);
        EXPECT_EQ(result->error.count, 1);
        EXPECT_EQ(result->transferredIds.size(), 1) << "the second group arrived";
        EXPECT_EQ(log.lines().last(), "failed");
        EXPECT_EQ(log.count("finished"), 0);
    }
}

// Songs tagged with an artist and an album, and where a drop files them on
// the phone: below the music library's save folder, one folder per artist
// holding one folder per album.
struct TaggedSong {
    std::string file, artist, album;
    std::string Where() const { return "Phone memory/Music/" + artist + "/" + album + "/" + file; }
};

class DropTagged : public DropTransfer {
protected:
    // `count` songs of `artists` artists with `albums` albums each, their
    // names starting with `prefix`, in the PC folder `folder`.
    std::vector<TaggedSong> Songs(const std::string& folder, const std::string& prefix, int count, int artists,
                                  int albums)
    {
        std::vector<TaggedSong> songs;
        const std::string audio = Mp3("cbr.mp3");
        for (int i = 0; i < count; ++i) {
            TaggedSong song{prefix + "-" + std::to_string(i) + ".mp3", prefix + " Artist " + std::to_string(i % artists),
                            "Album " + std::to_string(i / artists % albums)};
            bytes[song.file] = KxTest::TaggedMp3("Title " + song.file, song.artist, song.album, audio,
                                                 audio.size() + 256);
            paths[song.file] = Local(folder + "/" + song.file, bytes[song.file]);
            songs.push_back(song);
        }
        return songs;
    }
    QStringList PathsOf(const std::vector<TaggedSong>& songs)
    {
        QStringList out;
        for (const TaggedSong& song : songs)
            out << paths[song.file];
        return out;
    }
    // Every song is on the phone exactly where its tags file it, byte for byte.
    void ExpectFiled(const std::vector<TaggedSong>& songs)
    {
        const auto tree = PhoneTree(*harness, "p1");
        for (const TaggedSong& song : songs) {
            SCOPED_TRACE(song.Where());
            const auto found = PhonePathsEndingIn(tree, "/" + song.file);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found.front(), song.Where());
            EXPECT_EQ(PhoneBytes(*harness, "p1", tree.at(found.front())), bytes[song.file]);
        }
    }
    // How many folders of that name the phone holds (a name printed by the
    // phone's tree on a line of its own).
    int FoldersNamed(const std::string& name)
    {
        std::string text;
        EXPECT_TRUE(harness->SimPhone({"tree", harness->Phone("p1").string()}, &text));
        std::istringstream lines(text);
        std::string line;
        int n = 0;
        while (std::getline(lines, line)) {
            const std::string tail = "  " + name;
            n += line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
        }
        return n;
    }
    std::map<std::string, std::string> bytes;
    std::map<std::string, QString> paths;
};

// A drop of many songs of a few artists, from two PC folders (two batches),
// files each song in its artist's and album's folder, makes each of those
// folders once, and reports every song: one copy each, listed with its new
// id, and the progress through to the end.
TEST_F(DropTagged, ManySongsOfAFewArtistsLandInTheirArtistAndAlbumFolders)
{
    std::vector<TaggedSong> songs = Songs("tagged/one", "one", 18, 3, 2);
    const std::vector<TaggedSong> more = Songs("tagged/two", "two", 12, 3, 2);
    songs.insert(songs.end(), more.begin(), more.end());
    Receiver receiver(ToDeviceMusic);
    SignalLog log(receiver.get());
    auto result = Run(PathsOf(songs), receiver);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, Kx::KX_OK) << CodeName(result->status) << " " << log.lines().join("|").toStdString();
    EXPECT_EQ(result->transferredIds.size(), 30);
    EXPECT_EQ(QSet<QUuid>(result->transferredIds.begin(), result->transferredIds.end()).size(), 30)
        << "one id per song";
    EXPECT_EQ(log.ids(), result->transferredIds);
    EXPECT_EQ(log.lines().first(), "total 30");
    EXPECT_EQ(log.lines().last(), "finished 0");
    ASSERT_FALSE(log.values().isEmpty());
    EXPECT_EQ(log.values().last(), 100u);
    ExpectFiled(songs);
    for (const std::string prefix : {"one", "two"}) {
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(FoldersNamed(prefix + " Artist " + std::to_string(a)), 1) << prefix << " artist " << a;
    }
}

// A file on the phone (put there by someone else) holds an artist's name
// where the drop files that artist's songs: no folder of that name can be
// made beside it. The drop fails those songs as a folder it cannot have
// (the user is told to check the phone's folders, not to restart the
// phone), never as already on the phone; the file keeps its bytes, and the
// other artist's songs of the same drop arrive.
TEST_F(DropTagged, AFileHoldingAnArtistsFolderNameFailsThatArtistsSongs)
{
    const std::vector<TaggedSong> songs = Songs("blocked", "blocked", 4, 2, 1);
    const QString blocker = Local("blocker/blocked Artist 0", "not a folder");
    ASSERT_TRUE(harness->SimPhone({"add-file", harness->Phone("p1").string(), "Phone memory/Music",
                                   blocker.toStdString()}));
    Receiver receiver(ToDeviceMusic);
    SignalLog log(receiver.get());
    auto result = Run(PathsOf(songs), receiver);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, Kx::EKX_FOLDER_NOT_FOUND) << CodeName(result->status);
    EXPECT_EQ(result->error.count, 2);
    EXPECT_EQ(log.lines().last(), "failed") << log.lines().join("|").toStdString();
    EXPECT_EQ(result->transferredIds.size(), 2) << "the other artist's songs";
    std::vector<TaggedSong> arrived;
    for (const TaggedSong& song : songs) {
        if (song.artist == "blocked Artist 1")
            arrived.push_back(song);
    }
    ASSERT_EQ(arrived.size(), 2u);
    ExpectFiled(arrived);
    const auto tree = PhoneTree(*harness, "p1");
    ASSERT_EQ(tree.count("Phone memory/Music/blocked Artist 0"), 1u);
    EXPECT_EQ(PhoneBytes(*harness, "p1", tree.at("Phone memory/Music/blocked Artist 0")), "not a folder");
    EXPECT_TRUE(PhonePathsEndingIn(tree, "blocked-0.mp3").empty());
    EXPECT_TRUE(PhonePathsEndingIn(tree, "blocked-2.mp3").empty());
}

// The phone leaving at any of its reads during a drop of songs of an artist
// whose folder the phone already holds and of one whose folder the drop
// makes: a drop that ends well files every song; one that fails reports
// each song as arrived (filed where its tags say) or failed, never the
// phone's memory as full, and no artist's folder is made twice.
class DropTaggedGone : public DropTagged, public ::testing::WithParamInterface<int> {};

TEST_P(DropTaggedGone, EachSongArrivesOrFails)
{
    const std::vector<TaggedSong> songs = Songs("gone", "gone", 4, 2, 1);
    ASSERT_TRUE(harness->SimPhone({"add-folder", harness->Phone("p1").string(), "Phone memory/Music", "gone Artist 0"}));
    ASSERT_TRUE(harness->SetFaults("p1", "gone-at get-values " + std::to_string(GetParam())));
    Receiver receiver(ToDeviceMusic);
    auto result = Run(PathsOf(songs), receiver);
    ASSERT_TRUE(result);
    const auto tree = PhoneTree(*harness, "p1");
    if (Kx::Succeeded(result->status)) {
        EXPECT_EQ(result->transferredIds.size(), 4);
        ExpectFiled(songs);
    } else {
        EXPECT_EQ(result->transferredIds.size() + result->error.count, 4) << CodeName(result->status);
        EXPECT_NE(result->status, Kx::EKX_MEMORY_FULL) << "the phone left; it is not full";
        EXPECT_LT(result->transferredIds.size(), 4);
        for (const TaggedSong& song : songs) {
            const auto found = PhonePathsEndingIn(tree, "/" + song.file);
            EXPECT_LE(found.size(), 1u) << song.file;
            if (found.size() == 1u) {
                EXPECT_EQ(found.front(), song.Where());
            }
        }
    }
    EXPECT_EQ(FoldersNamed("gone Artist 0"), 1);
    EXPECT_LE(FoldersNamed("gone Artist 1"), 1);
}

INSTANTIATE_TEST_SUITE_P(AtAnyRead, DropTaggedGone, ::testing::Values(2, 6, 9, 11, 13, 15, 17, 40));

// An artist's folder deleted on the phone between two drops (by someone
// else: the phone's own tool) is made again by the second drop, which files
// its songs there and loses none; the first drop's songs of another artist
// stay where they were.
TEST_F(DropTagged, AnArtistFolderDeletedBetweenTwoDropsIsMadeAgain)
{
    const std::vector<TaggedSong> first = Songs("again/one", "first", 6, 2, 1);
    {
        Receiver receiver(ToDeviceMusic);
        auto result = Run(PathsOf(first), receiver);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, Kx::KX_OK) << CodeName(result->status);
        ASSERT_EQ(result->transferredIds.size(), 6);
    }
    ExpectFiled(first);
    ASSERT_TRUE(harness->SimPhone({"remove", harness->Phone("p1").string(), "Phone memory/Music/first Artist 0"}));
    ASSERT_EQ(FoldersNamed("first Artist 0"), 0);

    // The second drop's songs carry the same two artists and album.
    std::vector<TaggedSong> second = Songs("again/two", "second", 6, 2, 1);
    for (TaggedSong& song : second) {
        song.artist = "first" + song.artist.substr(std::string("second").size());
        bytes[song.file] = KxTest::TaggedMp3("Title " + song.file, song.artist, song.album, Mp3("cbr.mp3"),
                                             Mp3("cbr.mp3").size() + 256);
        paths[song.file] = Local("again/two/" + song.file, bytes[song.file]);
    }
    Receiver receiver(ToDeviceMusic);
    SignalLog log(receiver.get());
    auto result = Run(PathsOf(second), receiver);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, Kx::KX_OK) << CodeName(result->status) << " " << log.lines().join("|").toStdString();
    EXPECT_EQ(result->transferredIds.size(), 6);
    EXPECT_EQ(log.ids(), result->transferredIds);
    ExpectFiled(second);
    EXPECT_EQ(FoldersNamed("first Artist 0"), 1);
    EXPECT_EQ(FoldersNamed("first Artist 1"), 1);
    std::vector<TaggedSong> kept;
    for (const TaggedSong& song : first) {
        if (song.artist == "first Artist 1")
            kept.push_back(song);
    }
    ASSERT_EQ(kept.size(), 3u);
    ExpectFiled(kept);
}

// Many small files and one large one: every file arrives, the overall
// progress never goes back and ends at 100 % before the drop finishes, and
// the large file's progress within the item still reaches the receiver.
TEST_F(DropTransfer, ProgressOfManySmallFilesRisesToTheEnd)
{
    QStringList dropped;
    for (int i = 0; i < 24; ++i)
        dropped << Local(QStringLiteral("many/t%1.mp3").arg(i, 2, 10, QLatin1Char('0')).toStdString(), Mp3("cbr.mp3"));
    std::string large = Mp3("cbr.mp3");
    large.resize(6'000'000, '\x55');
    dropped << Local("many/zz-large.mp3", large);
    Receiver receiver(ToDeviceMusic);
    SignalLog log(receiver.get());
    auto result = Run(dropped, receiver);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, Kx::KX_OK) << CodeName(result->status);
    EXPECT_EQ(result->transferredIds.size(), dropped.size());
    EXPECT_EQ(log.lines().first(), QStringLiteral("total %1").arg(dropped.size()));
    EXPECT_EQ(log.lines().last(), "finished 0");
    ASSERT_FALSE(log.values().isEmpty());
    EXPECT_TRUE(std::is_sorted(log.values().begin(), log.values().end())) << log.lines().join("|").toStdString();
    EXPECT_EQ(log.values().last(), 100u);
    EXPECT_EQ(log.lines().at(log.lines().size() - 2).left(12), "progress 100");
    const auto tree = PhoneTree(*harness, "p1");
    for (const QString& path : dropped) {
        const std::string tail = "/" + std::filesystem::path(path.toStdString()).filename().string();
        const auto found = PhonePathsEndingIn(tree, tail);
        ASSERT_EQ(found.size(), 1u) << tail;
        EXPECT_EQ(PhoneBytes(*harness, "p1", tree.at(found.front())), KxTest::FileBytes(path.toStdString())) << tail;
    }
}

// A group that needs exactly the phone's free space stops the drop with
// "memory full" before a byte is written, also when the bytes lie in a
// dropped folder's sub-folder.
TEST_F(DropTransfer, ExactlyTheFreeSpaceStopsTheDrop)
{
    const quint64 free = PhoneFree();
    ASSERT_GT(free, 0u);
    struct Case {
        const char* what;
        std::function<QStringList()> paths;
    };
    const Case cases[] = {
        {"a file", [&] { return QStringList{Sparse("big/huge.mp3", free)}; }},
        {"a file in a sub-folder of a dropped folder",
         [&] {
             Sparse("deep/inner/huge.mp3", free - Mp3("cbr.mp3").size());
             return QStringList{Local("deep/top.mp3", Mp3("cbr.mp3")), Folder("deep/inner")};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList paths = c.paths();
        const uint64_t before = BytesWritten();
        Receiver receiver(ToDeviceMusic);
        SignalLog log(receiver.get());
        auto result = Run(paths, receiver);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, Kx::EKX_MEMORY_FULL) << CodeName(result->status);
        EXPECT_EQ(result->error.code, Kx::EKX_MEMORY_FULL);
        EXPECT_EQ(log.lines().last(), "failed");
        EXPECT_EQ(BytesWritten(), before) << "nothing was written";
    }
}

// A dropped folder whose name holds a control character is not made on the
// phone (a name the phone is refused as any other create refuses it): the
// drop fails with "invalid folder name", its files are not filed loose
// elsewhere, and the rest of the drop arrives.
TEST_F(DropTransfer, AFolderNamedWithAControlCharacterIsRefused)
{
    const std::string bad = "live\x01set";
    const QString folder = Folder(bad);
    Local(bad + "/in.mp3", Mp3("cbr.mp3"));
    const QString plain = Local("plain/b.mp3", Mp3("vbr.mp3"));
    Receiver receiver(ToDeviceMusic);
    SignalLog log(receiver.get());
    auto result = Run({folder, plain}, receiver);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, Kx::EKX_INVALID_FOLDER_NAME) << CodeName(result->status);
    EXPECT_EQ(result->error.code, result->status);
    EXPECT_EQ(result->error.count, 1);
    EXPECT_EQ(result->transferredIds.size(), 1);
    EXPECT_EQ(log.lines().last(), "failed");
    const auto tree = PhoneTree(*harness, "p1");
    EXPECT_EQ(PhonePathsEndingIn(tree, "/b.mp3").size(), 1u);
    EXPECT_TRUE(PhonePathsEndingIn(tree, "/in.mp3").empty());
    for (const auto& [path, id] : tree)
        EXPECT_EQ(path.find('\x01'), std::string::npos) << path;
}

// The drop fixture with the media-player stand-in: a folder of two tracks
// and an .m3u naming them, all in the player's library.
class DropPlaylist : public DropTransfer {
protected:
    void SetUp() override
    {
        RunnerTest::EnsureApplication();
        KxTest::AppEngineHarness::Extras extras;
        extras.mediaPlayer = true;
        harness = std::make_unique<KxTest::AppEngineHarness>(BuiltPrograms(), extras);
        ASSERT_TRUE(harness->Ready());
        harness->Install().AddPlugin("KxAVParser.so");
        mixFolder = Folder("mixdir");
        const QStringList tracks = {Local("mixdir/one.mp3", Mp3("v23-basic.mp3")),
                                    Local("mixdir/two.mp3", Mp3("v24-full.mp3"))};
        const QString m3u = Local("mixdir/Mix.m3u", ("#EXTM3U\n" + tracks.join("\n") + "\n").toStdString());
        std::shared_ptr<Kx::MediaPlayer::Player> player;
        ASSERT_EQ(Kx::MediaPlayer::Player::Open(QString::fromStdString(harness->MediaPlayerFolder().string()), &player),
                  Kx::MediaPlayer::kOk);
        std::shared_ptr<Kx::MediaPlayer::MediaCollection> media;
        ASSERT_EQ(player->GetMediaCollection(&media), Kx::MediaPlayer::kOk);
        std::shared_ptr<Kx::MediaPlayer::Media> item;
        for (const QString& file : tracks + QStringList{m3u})
            ASSERT_EQ(media->Add(file, &item), Kx::MediaPlayer::kOk) << file.toStdString();
        ASSERT_TRUE(harness->MakePhone("p1", {"--path", "sim:transfer", "--model-code", "TD-420", "--no-contacts",
                                              "--no-icon"}));
        ASSERT_EQ(api.Initialize(), Kx::KX_OK);
        ASSERT_TRUE(WaitForPhoneStorage(api, Q(KX_SERVICE_MULTIMEDIA), "the phone's media storages listed", &phoneId));
    }
    // The phone's playlists by name, each with the ids of its tracks.
    QMap<QString, QList<QUuid>> PhonePlaylists()
    {
        QMap<QString, QList<QUuid>> out;
        QKxStorageList storages;
        EXPECT_EQ(api.getStorages(phoneId, Q(KX_SERVICE_MULTIMEDIA), storages), Kx::KX_OK);
        for (QKxStorage* storage : std::as_const(storages)) {
            QKxObjectList libraries;
            if (storage->getType() != Q(KX_STORAGE_MUSIC) || api.enumObjects(storage, 1, libraries) != Kx::KX_OK)
                continue;
            for (QKxObject* library : std::as_const(libraries)) {
                QKxObjectList playlists;
                if (library->getFormat() != Q(KX_FORMAT_PLAYLIST_LIBRARY)
                    || api.enumObjects(library, 1, playlists) != Kx::KX_OK)
                    continue;
                for (QKxObject* playlist : std::as_const(playlists)) {
                    QKxObjectList tracks;
                    EXPECT_EQ(api.enumObjects(playlist, 1, tracks), Kx::KX_OK);
                    QList<QUuid>& ids = out[playlist->getName()];
                    for (QKxObject* track : std::as_const(tracks))
                        ids << track->getOid();
                }
            }
        }
        return out;
    }
    QString mixFolder;
};

// A dropped folder brings its tracks: an .m3u of the player's library inside
// it is left out as any file not of the drop's type, not taken for a dropped
// playlist, and the drop of the folder finishes. (Matched, its copy would
// fail the drop: the copies in a made folder are items of the phone's file
// storage, which the phone's music library does not find as already there,
// and the player's stored track references hold no content to copy anew.)
TEST_F(DropPlaylist, APlaylistInsideADroppedFolderDoesNotFailTheDrop)
{
    Receiver receiver(ToDeviceMusic);
    SignalLog log(receiver.get());
    auto result = Run({mixFolder}, receiver);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, Kx::KX_OK) << CodeName(result->status) << " " << log.lines().join("|").toStdString();
    EXPECT_EQ(log.lines().first(), "total 2");
    EXPECT_EQ(log.lines().last(), "finished 0");
    EXPECT_EQ(result->transferredIds.size(), 2);
    const auto tree = PhoneTree(*harness, "p1");
    for (const char* tail : {"/mixdir/one.mp3", "/mixdir/two.mp3"})
        EXPECT_EQ(PhonePathsEndingIn(tree, tail).size(), 1u) << tail;
    EXPECT_FALSE(PhonePlaylists().contains("Mix"));
}

// A dropped .m3u of the player's library, with the tracks it names, reaches
// the phone's playlist library naming the copies of those tracks (dropped
// loose, they are the music library's items, found there as already on the
// phone), with no second copy of a track.
TEST_F(DropPlaylist, ADroppedPlaylistNamesTheCopiedTracks)
{
    const QString mixDir = mixFolder;
    const QStringList dropped = {mixDir + "/one.mp3", mixDir + "/two.mp3", mixDir + "/Mix.m3u"};
    Receiver receiver(ToDeviceMusic);
    SignalLog log(receiver.get());
    auto result = Run(dropped, receiver);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, Kx::KX_OK) << CodeName(result->status) << " " << log.lines().join("|").toStdString();
    EXPECT_EQ(log.lines().last(), "finished 0");
    const auto playlists = PhonePlaylists();
    ASSERT_TRUE(playlists.contains("Mix")) << QStringList(playlists.keys()).join(", ").toStdString();
    const QList<QUuid> tracks = playlists.value("Mix");
    ASSERT_EQ(tracks.size(), 2);
    for (const QUuid& track : tracks)
        EXPECT_TRUE(result->transferredIds.contains(track)) << track.toString().toStdString();
    const auto tree = PhoneTree(*harness, "p1");
    EXPECT_EQ(PhonePathsEndingIn(tree, "/one.mp3").size(), 1u) << "no second copy of a track";
    EXPECT_EQ(PhonePathsEndingIn(tree, "/two.mp3").size(), 1u) << "no second copy of a track";
}

// The lines the application logs while it is installed, from any thread.
class LogLines {
public:
    LogLines()
    {
        QMutexLocker hold(&mutex());
        current() = this;
        m_previous = qInstallMessageHandler(&LogLines::Handle);
    }
    ~LogLines()
    {
        QMutexLocker hold(&mutex());
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    int count(const QString& line)
    {
        QMutexLocker hold(&mutex());
        return static_cast<int>(m_lines.count(line));
    }

private:
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static LogLines*& current()
    {
        static LogLines* c = nullptr;
        return c;
    }
    static void Handle(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        QMutexLocker hold(&mutex());
        if (current())
            current()->m_lines.append(text);
    }
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};

// The PC's playlist libraries are read only when a dropped path may be a
// playlist file (neither a song nor a folder); every drop still lands.
TEST_F(DropPlaylist, OnlyADropWithAPossiblePlaylistFileReadsThePlaylistLibraries)
{
    const QString other = Local("elsewhere/three.mp3", Mp3("vbr.mp3"));
    const struct {
        QStringList dropped;
        int reads; // of the two players' playlist libraries
    } cases[] = {
        {{mixFolder + "/one.mp3", mixFolder + "/two.mp3", mixFolder + "/Mix.m3u"}, 2},
        {{mixFolder + "/one.mp3", other}, 0},
        {{mixFolder}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dropped.join(", ").toStdString());
        LogLines lines;
        Receiver receiver(ToDeviceMusic);
        auto result = Run(c.dropped, receiver);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, Kx::KX_OK) << CodeName(result->status);
        EXPECT_EQ(lines.count("LocalDropTransferOperation::mapPlaylistFiles"), c.reads);
    }
    EXPECT_TRUE(PhonePlaylists().contains("Mix"));
}

// A dropped file gone from the PC before the drop runs is a failure of the
// drop, never a silent success: the other files of its folder arrive and
// are listed, the missing one is counted as failed. The same whether the
// folder holds just the drop (its listing is read) or far more (its files
// are looked up one by one).
TEST_F(DropTransfer, ADroppedFileGoneBeforeTheDropRunsFailsTheDrop)
{
    for (const int others : {0, 150}) {
        SCOPED_TRACE(others);
        const std::string folder = "gone" + std::to_string(others);
        for (int i = 0; i < others; ++i)
            Local(folder + "/other" + std::to_string(i) + ".txt", "not dropped");
        const auto name = [&](int n) { return folder + "-" + std::to_string(n) + ".mp3"; };
        const QStringList dropped = {Local(folder + "/" + name(1), Mp3("cbr.mp3")),
                                     Local(folder + "/" + name(2), Mp3("v23-basic.mp3")),
                                     Local(folder + "/" + name(3), Mp3("vbr.mp3"))};
        ASSERT_TRUE(QFile::remove(dropped.at(1)));
        Receiver receiver(ToDeviceMusic);
        SignalLog log(receiver.get());
        auto result = Run(dropped, receiver);
        ASSERT_TRUE(result);
        EXPECT_TRUE(Kx::Failed(result->status)) << CodeName(result->status);
        EXPECT_EQ(result->error.code, result->status);
        EXPECT_EQ(result->error.count, 1);
        EXPECT_EQ(result->transferredIds.size(), 2);
        EXPECT_EQ(log.ids(), result->transferredIds);
        EXPECT_EQ(log.lines().last(), "failed");
        EXPECT_EQ(log.count("finished"), 0);
        const auto tree = PhoneTree(*harness, "p1");
        EXPECT_EQ(PhonePathsEndingIn(tree, "/" + name(1)).size(), 1u);
        EXPECT_TRUE(PhonePathsEndingIn(tree, "/" + name(2)).empty());
        EXPECT_EQ(PhonePathsEndingIn(tree, "/" + name(3)).size(), 1u);
    }
}

// The phone leaves in the middle of a drop: the drop fails with the
// engine's code, lists what arrived and counts the rest as failed.
TEST_F(DropTransfer, ThePhoneLeavingFailsTheDrop)
{
    const QStringList dropped = {Local("g/1.mp3", Mp3("cbr.mp3")), Local("g/2.mp3", Mp3("v23-basic.mp3")),
                                 Local("g/3.mp3", Mp3("vbr.mp3"))};
    ASSERT_TRUE(harness->SetFaults("p1", "gone-at write 2"));
    Receiver receiver(ToDeviceMusic);
    SignalLog log(receiver.get());
    QSignalSpy failed(receiver.get(), &ProgressInterface::failed);
    auto result = Run(dropped, receiver);
    ASSERT_TRUE(result);
    EXPECT_TRUE(Kx::Failed(result->status)) << CodeName(result->status);
    EXPECT_EQ(result->error.code, result->status);
    EXPECT_EQ(result->transferredIds.size(), 1);
    EXPECT_EQ(result->error.count, 2);
    EXPECT_EQ(log.lines().last(), "failed");
    EXPECT_EQ(log.count("finished"), 0);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.first().at(0).toInt(), result->status);
}

// A drop cancelled while its one large file is on its way: the cancel is
// seen within the file, the drop ends as cancelled, nothing is reported
// finished and no part of the file stays on the phone.
TEST_F(DropTransfer, ACancelMidFileLeavesNothing)
{
    std::string large = Mp3("cbr.mp3");
    large.resize(30'000'000, '\x33');
    const QStringList dropped = {Local("c/big.mp3", large)};
    Receiver receiver(ToDeviceMusic);
    SignalLog log(receiver.get());
    // The cancel is given while the engine waits on the file's first
    // progress report, so the file is certainly on its way. Given from the
    // receiver's own thread, it could come after the file had ended on a
    // busy machine, and a file that arrived counts as done.
    auto result = Run(dropped, receiver, [](LocalDropTransferOperation& op, ProgressInterface* pi) {
        QObject::connect(
            &op, &KxCommonOperations::transferProgressValueChanged, &op, [pi](quint32, quint32) { pi->onCancel(); },
            Qt::DirectConnection);
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, Kx::EKX_CANCELLED) << CodeName(result->status);
    EXPECT_GE(harness->Counters("p1")["write"], 1u) << "the cancel came before the file was on its way";
    EXPECT_TRUE(result->transferredIds.isEmpty());
    EXPECT_EQ(log.count("finished"), 0);
    EXPECT_TRUE(PhonePathsEndingIn(PhoneTree(*harness, "p1"), "/big.mp3").empty());
}

// A drop of many small files cancelled while its batch runs: the engine
// sees the cancel within the file on its way (each file's own reports carry
// it, whether or not the batch's percentage moved), the drop ends as
// cancelled and no file is reported finished.
TEST_F(DropTransfer, ACancelAmongManySmallFilesStopsTheBatchWithinAFile)
{
    QStringList dropped;
    for (int i = 0; i < 60; ++i)
        dropped << Local(QStringLiteral("small/s%1.mp3").arg(i, 2, 10, QLatin1Char('0')).toStdString(), Mp3("cbr.mp3"));
    Receiver receiver(ToDeviceMusic);
    SignalLog log(receiver.get());
    std::atomic<uint64_t> createdAtCancel{0};
    std::atomic<bool> cancelled{false};
    auto result = Run(dropped, receiver, [&](LocalDropTransferOperation& op, ProgressInterface* pi) {
        // Given once the third file is on the phone, from the thread that
        // waits on the engine's reports.
        QObject::connect(
            &op, &KxCommonOperations::transferProgressValueChanged, &op,
            [&, pi](quint32, quint32) {
                if (cancelled)
                    return;
                const uint64_t created = harness->Counters("p1")["create-data"];
                if (created < 3)
                    return;
                createdAtCancel = created;
                cancelled = true;
                pi->onCancel();
            },
            Qt::DirectConnection);
    });
    ASSERT_TRUE(result);
    ASSERT_TRUE(cancelled) << "the drop ended before the cancel";
    EXPECT_EQ(result->status, Kx::EKX_CANCELLED) << CodeName(result->status);
    EXPECT_EQ(log.count("finished"), 0);
    EXPECT_LE(harness->Counters("p1")["create-data"], createdAtCancel + 1) << "files went on after the cancel";
}

// The engine killed while the second of three files is written: the drop
// fails with a code, counts the two files that did not arrive as failed and
// reports nothing finished; no half-written file is left on the phone.
TEST_F(DropTransfer, AnEngineKilledMidDropFailsTheDrop)
{
    const QStringList dropped = {Local("k/1.mp3", Mp3("cbr.mp3")), Local("k/2.mp3", Mp3("v23-basic.mp3")),
                                 Local("k/3.mp3", Mp3("vbr.mp3"))};
    ASSERT_TRUE(harness->SetFaults("p1", "stall write 2"));
    std::string lockPath;
    ASSERT_EQ(KxEngineLockFilePath(&lockPath), Kx::KX_OK);
    QTimer killer;
    QObject::connect(&killer, &QTimer::timeout, [&] {
        if (harness->Counters("p1")["write"] < 2)
            return;
        killer.stop();
        Kx::Platform::LockHolder holder;
        ASSERT_EQ(Kx::Platform::FindLockHolder(lockPath, &holder), Kx::KX_OK);
        ASSERT_EQ(::kill(static_cast<pid_t>(holder.pid), SIGKILL), 0);
    });
    killer.start(20);
    Receiver receiver(ToDeviceMusic);
    SignalLog log(receiver.get());
    auto result = Run(dropped, receiver);
    Kx::IgnoreResult(api.Terminate()); // the engine is gone: there is no session left to end
    ASSERT_TRUE(result);
    EXPECT_FALSE(killer.isActive()) << "the engine was not killed";
    EXPECT_TRUE(Kx::Failed(result->status)) << CodeName(result->status);
    EXPECT_EQ(result->error.code, result->status);
    EXPECT_EQ(result->transferredIds.size(), 1);
    EXPECT_EQ(result->error.count, 2);
    EXPECT_EQ(log.lines().last(), "failed");
    EXPECT_EQ(log.count("finished"), 0);
    const auto tree = PhoneTree(*harness, "p1");
    EXPECT_EQ(PhonePathsEndingIn(tree, "/1.mp3").size(), 1u);
    EXPECT_TRUE(PhonePathsEndingIn(tree, "/2.mp3").empty()) << "nothing half-written stays";
    EXPECT_TRUE(PhonePathsEndingIn(tree, "/3.mp3").empty());
}

} // namespace

namespace {

// A phone plugged in while the engine runs is listed, and a folder dropped
// onto it lands in its music library as on a phone known from the start.
TEST_F(DropTransfer, APhonePluggedInWhileTheEngineRunsTakesADroppedFolder)
{
    ASSERT_TRUE(harness->MakePhone("p2", {"--path", "sim:later", "--serial", "350000000000002", "--model-code", "TD-420",
                                          "--no-contacts", "--no-icon"}));
    QUuid later;
    ASSERT_TRUE(KxTest::WaitUntil("the second phone's media storages listed", [&] {
        QKxDeviceList devices;
        if (api.getManagedDevices(devices) != Kx::KX_OK)
            return false;
        for (QKxDevice* d : std::as_const(devices)) {
            QKxStorageList storages;
            if (d && d->getOid() != Q(KX_ID_LOCAL_COMPUTER) && d->getOid() != phoneId
                && api.getStorages(d->getOid(), Q(KX_SERVICE_MULTIMEDIA), storages) == Kx::KX_OK && !storages.isEmpty()) {
                later = d->getOid();
                return true;
            }
        }
        return false;
    })) << [&] {
        std::string seen;
        QKxDeviceList devices;
        seen += "list " + CodeName(api.getManagedDevices(devices));
        for (QKxDevice* d : std::as_const(devices)) {
            QKxStorageList storages;
            const Kx::Result r = api.getStorages(d->getOid(), Q(KX_SERVICE_MULTIMEDIA), storages);
            seen += " | " + d->getOid().toString().toStdString() + " " + CodeName(r) + " " + std::to_string(storages.size());
        }
        return seen;
    }();
    const QString folder = Folder("late");
    Local("late/in/x.mp3", Mp3("cbr.mp3"));
    Receiver receiver(ToDeviceMusic);
    SignalLog log(receiver.get());
    runner = std::make_unique<OnRunner<LocalDropTransferOperation>>();
    ASSERT_TRUE(runner->Run(receiver, [&](LocalDropTransferOperation& op, ProgressInterface* pi) {
        op.transferFilesToDevice({folder}, later, pi);
    }));
    auto result = receiver.result<LocalDropTransferResult>();
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, Kx::KX_OK) << CodeName(result->status) << " " << log.lines().join("|").toStdString();
    const auto found = PhonePathsEndingIn(PhoneTree(*harness, "p2"), "/late/in/x.mp3");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().rfind("Phone memory/Music/", 0), 0u) << found.front();
}

} // namespace

namespace {

// A dropped file that grows after the drop was planned, before its folder is
// copied: the phone's free space is checked against the size it has when its
// folder is copied, so a file grown past the free space stops the drop with
// "memory full" before a byte of it is written.
TEST_F(DropTransfer, AFileGrownBeforeItsFolderIsCopiedIsCheckedAtItsNewSize)
{
    const quint64 free = PhoneFree();
    ASSERT_GT(free, 0u);
    const QString first = Local("grow1/a.mp3", Mp3("cbr.mp3"));
    const QString grown = Local("grow2/b.mp3", Mp3("vbr.mp3"));
    const uint64_t before = BytesWritten();
    Receiver receiver(ToDeviceMusic);
    SignalLog log(receiver.get());
    auto result = Run({first, grown}, receiver, [&](LocalDropTransferOperation& op, ProgressInterface*) {
        QObject::connect(&op, &KxCommonOperations::transferStarted, &op, [&](ProgressTask) {
            // The drop is planned and no folder is copied yet.
            EXPECT_EQ(::truncate(grown.toLocal8Bit().constData(), static_cast<off_t>(free + 1)), 0);
            std::filesystem::last_write_time(grown.toStdString(), std::filesystem::file_time_type::clock::now() +
                                                                      std::chrono::seconds(5));
        }, Qt::DirectConnection);
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, Kx::EKX_MEMORY_FULL) << CodeName(result->status);
    EXPECT_EQ(log.lines().last(), "failed");
    EXPECT_EQ(BytesWritten() - before, Mp3("cbr.mp3").size()) << "only the first folder's file was written";
}

// A dropped symbolic link to a music file lands on the phone as the file it
// points to, byte for byte, whether or not its folder's listing is read.
TEST_F(DropTransfer, ADroppedLinkLandsAsTheFileItPointsTo)
{
    for (const int others : {0, 150}) {
        SCOPED_TRACE(others);
        const std::string folder = "link" + std::to_string(others);
        for (int i = 0; i < others; ++i)
            Local(folder + "/other" + std::to_string(i) + ".txt", "not dropped");
        // Distinct songs: the phone's library takes a song it holds as there.
        const std::string song = others == 0 ? "v24-full.mp3" : "genre-rock.mp3";
        const QString target = Local("linked/real" + std::to_string(others) + ".mp3", Mp3(song));
        const std::filesystem::path link = Folder(folder).toStdString() / std::filesystem::path("ln" + std::to_string(others) + ".mp3");
        std::filesystem::create_symlink(target.toStdString(), link);
        Receiver receiver(ToDeviceMusic);
        SignalLog log(receiver.get());
        auto result = Run({QString::fromStdString(link.string())}, receiver);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, Kx::KX_OK) << CodeName(result->status) << log.lines().join("|").toStdString();
        EXPECT_EQ(result->transferredIds.size(), 1);
        const auto tree = PhoneTree(*harness, "p1");
        const auto found = PhonePathsEndingIn(tree, "/ln" + std::to_string(others) + ".mp3");
        const auto foundTarget = PhonePathsEndingIn(tree, "/real" + std::to_string(others) + ".mp3");
        ASSERT_EQ(found.size() + foundTarget.size(), 1u) << "one copy, under either name";
        const std::string at = found.empty() ? foundTarget.front() : found.front();
        EXPECT_EQ(PhoneBytes(*harness, "p1", tree.at(at)), Mp3(song)) << at;
    }
}

} // namespace

namespace {

// A dropped file whose folder also holds a file of the same name in other
// case, or in the other Unicode normal form, lands as itself, byte for byte,
// whether its folder's listing is read or its files are looked up one by one.
TEST_F(DropTransfer, ADroppedFileIsNotTakenForItsNearNamesake)
{
    const struct {
        const char* what;
        std::string dropped, namesake;
    } cases[] = {
        {"case", "Song", "song"},
        {"composed", "caf\xc3\xa9", "cafe\xcc\x81"},
        {"decomposed", "cafe\xcc\x81", "caf\xc3\xa9"},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (const int others : {0, 150}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(others));
            const std::string folder = "near" + std::to_string(n++);
            for (int i = 0; i < others; ++i)
                Local(folder + "/other" + std::to_string(i) + ".txt", "not dropped");
            // Songs and names of their own (the phone takes a song it holds
            // as there), of sizes of their own.
            const std::string song = KxTest::TaggedMp3(folder, "Near", folder, Mp3("cbr.mp3"), 20000);
            const QString dropped = Local(folder + "/" + c.dropped + "-" + folder + ".mp3", song);
            Local(folder + "/" + c.namesake + "-" + folder + ".mp3", KxTest::TaggedMp3(folder + "x", "Near", folder, Mp3("cbr.mp3"), 30000));
            const uint64_t before = BytesWritten();
            Receiver receiver(ToDeviceMusic);
            auto result = Run({dropped}, receiver);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->status, Kx::KX_OK) << CodeName(result->status);
            EXPECT_EQ(result->transferredIds.size(), 1);
            EXPECT_EQ(BytesWritten() - before, song.size()) << "the dropped file, not its namesake";
        }
    }
}

} // namespace

namespace {

// A file gone from the PC after the drop was planned, before it is copied,
// fails the drop whether it was dropped loose or lies in a dropped folder:
// the other files arrive and are listed, the missing one counts as failed.
TEST_F(DropTransfer, AFileGoneAfterTheDropWasPlannedFailsTheDrop)
{
    for (const bool inFolder : {false, true}) {
        SCOPED_TRACE(inFolder);
        const std::string folder = inFolder ? "midfolder" : "midloose";
        const auto name = [&](int n) { return folder + "-" + std::to_string(n) + ".mp3"; };
        const QStringList files = {Local(folder + "/" + name(1), Mp3("cbr.mp3")),
                                   Local(folder + "/" + name(2), Mp3("v23-basic.mp3")),
                                   Local(folder + "/" + name(3), Mp3("vbr.mp3"))};
        const QStringList dropped = inFolder ? QStringList{Folder(folder)} : files;
        Receiver receiver(ToDeviceMusic);
        SignalLog log(receiver.get());
        QMetaObject::Connection removing;
        auto result = Run(dropped, receiver, [&](LocalDropTransferOperation& op, ProgressInterface*) {
            removing = QObject::connect(
                &op, &KxCommonOperations::transferStarted, &op,
                [&](ProgressTask) { EXPECT_TRUE(QFile::remove(files.at(1))); }, Qt::DirectConnection);
        });
        QObject::disconnect(removing);
        ASSERT_TRUE(result);
        EXPECT_TRUE(Kx::Failed(result->status)) << CodeName(result->status);
        EXPECT_EQ(result->error.code, result->status);
        EXPECT_EQ(result->error.count, 1);
        EXPECT_EQ(result->transferredIds.size(), 2);
        EXPECT_EQ(log.lines().last(), "failed");
        const auto tree = PhoneTree(*harness, "p1");
        EXPECT_EQ(PhonePathsEndingIn(tree, "/" + name(1)).size(), 1u);
        EXPECT_TRUE(PhonePathsEndingIn(tree, "/" + name(2)).empty());
        EXPECT_EQ(PhonePathsEndingIn(tree, "/" + name(3)).size(), 1u);
    }
}

} // namespace
