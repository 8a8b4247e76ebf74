// Folder scans: what a walk visits, what it queues for the worker, what it
// reports to a library storage's session, and trees that fight back.
#include "RepositoryFixture.h"

#include "KxEnumeratorItf.h"
#include "KxKeyLookUpCases.h"
#include "KxGuidList.h"
#include "KxObjectList.h"
#include "KxTestStorage.h"

#include <QFile>

#include <atomic>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace RepoTest;
using Kx::Result;
using namespace Kx::FileSystem;

namespace {

class FolderScan : public Fixture {
protected:
    // Keys of the objects a scan hands to a list, in walk order.
    std::vector<QString> ScanKeys(const fs::path& folder, bool recursive, IKxGuidList* types = nullptr,
                                  Result* result = nullptr)
    {
        CKxPtr<CKxObjectList> list(new CKxObjectList());
        const Result r = m_repo->ScanFolder(Q(folder), recursive, list, nullptr, nullptr, types);
        if (result)
            *result = r;
        else
            EXPECT_EQ(r, Kx::KX_OK);
        std::vector<QString> keys;
        for (uint32_t i = 0; i < list->GetCount(); ++i) {
            CKxPtr<IKxObject> o;
            EXPECT_EQ(list->GetAt(i, o.ResetForOutput()), Kx::KX_OK);
            keys.push_back(QString::fromStdU16String(Text(o, kKeyFilePath)) + "/" +
                           QString::fromStdU16String(Text(o, kKeyFileName)));
        }
        return keys;
    }

    // 4 folders of 20 songs, 15 pictures, 10 videos and 5 notes each.
    void MakeMixedTree()
    {
        for (int f = 0; f < 4; ++f) {
            const fs::path folder = m_tree / ("Folder" + std::to_string(f)) / "Sub";
            for (int i = 0; i < 20; ++i)
                WriteFile(folder / ("Song" + std::to_string(i) + (i % 2 ? ".MP3" : ".mp3")));
            for (int i = 0; i < 15; ++i)
                WriteFile(folder.parent_path() / ("pic" + std::to_string(i) + ".jpg"));
            for (int i = 0; i < 10; ++i)
                WriteFile(folder / ("clip" + std::to_string(i) + ".mp4"));
            for (int i = 0; i < 5; ++i)
                WriteFile(folder / ("note" + std::to_string(i) + ".txt"));
        }
    }
};

TEST_F(FolderScan, AScanQueuesNewFilesOnceAndATouchedFileAgain)
{
    MakeMixedTree();
    ASSERT_EQ(m_repo->ScanFolder(Q(m_tree), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
    EXPECT_EQ(m_repo->IndexCount(), 180);
    EXPECT_EQ(m_repo->PendingCount(), 180);
    ASSERT_EQ(m_repo->ScanFolder(Q(m_tree), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
    EXPECT_EQ(m_repo->IndexCount(), 180);
    EXPECT_EQ(m_repo->PendingCount(), 180);

    RecordPending();
    ASSERT_EQ(m_repo->ScanFolder(Q(m_tree), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
    EXPECT_EQ(m_repo->PendingCount(), 0);
    // After a restart the records answer for the unchanged files.
    CloseRepository();
    OpenRepository();
    const fs::path touched = m_tree / "Folder2" / "Sub" / "clip3.mp4";
    Touch(touched, 7);
    ASSERT_EQ(m_repo->ScanFolder(Q(m_tree), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
    EXPECT_EQ(m_repo->IndexCount(), 180);
    EXPECT_EQ(m_repo->PendingCount(), 1);
    EXPECT_TRUE(m_repo->IsPending(Q(touched)));
}

// A scan that hands no object out still gives each file its name, place and
// size wherever its object is later handed out (a look-up, the worker's
// map), and always the facts of the latest scan.
TEST_F(FolderScan, ScannedFilesShowTheirLatestFactsWhenHandedOut)
{
    const fs::path changed = m_tree / "Album" / "Changed.mp3", kept = m_tree / "Album" / "kept.JPG";
    WriteFile(changed, "old");
    WriteFile(kept, "four");
    ASSERT_EQ(m_repo->ScanFolder(Q(m_tree), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
    WriteFile(changed, "a longer content");
    Touch(changed, 5);
    ASSERT_EQ(m_repo->ScanFolder(Q(m_tree), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);

    const auto sizeOf = [](IKxObject* o) {
        CKxPtr<IKxVariant> value;
        uint64_t size = 0;
        return Kx::Succeeded(o->GetPropertyImpl(kKeyFileSize, value.ResetForOutput(), Kx::kPropFlagsPublic)) &&
                       value && Kx::Succeeded(value->GetUInt64(&size))
                   ? size
                   : ~uint64_t(0);
    };
    const auto nameOf = [](IKxObject* o) {
        CKxPtr<IKxString> name;
        return Kx::Succeeded(o->GetName(name.ResetForOutput())) && name
                   ? std::u16string(name->GetBuffer(), name->GetLength())
                   : u"<none>";
    };
    CKxPtr<IKxObject> found;
    ASSERT_EQ(m_repo->FindFile(Q(changed), found.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(sizeOf(found), 16u);
    EXPECT_EQ(nameOf(found), u"Changed.mp3");
    EXPECT_EQ(Text(found, kKeyFileName), u"Changed.mp3");
    EXPECT_EQ(Text(found, kKeyFilePath), Q(changed.parent_path()).toStdU16String());

    CKxCommonFileRepository::PendingMap pending;
    ASSERT_EQ(m_repo->TakePending(&pending), Kx::KX_OK);
    ASSERT_EQ(pending.size(), 2);
    IKxObject* keptObject = pending.value(Q(kept));
    ASSERT_TRUE(keptObject);
    EXPECT_EQ(sizeOf(keptObject), 4u);
    EXPECT_EQ(nameOf(keptObject), u"kept.JPG");
    EXPECT_EQ(Text(keptObject, kKeyFileName), u"kept.JPG");
    EXPECT_EQ(sizeOf(pending.value(Q(changed))), 16u);
}

// Files a scan only indexed look the same to every reader, however many
// scans and look-ups run at once; one deleted before anyone looked at it
// leaves nothing behind.
TEST_F(FolderScan, ScannedFilesLookTheSameToConcurrentReadersAndDeletedOnesLeaveNothing)
{
    const fs::path a = m_tree / "A" / "one.mp3", b = m_tree / "two.MP4", gone = m_tree / "A" / "gone.mp3";
    WriteFile(a, "abc");
    WriteFile(b, "12345");
    WriteFile(gone, "x");
    ASSERT_EQ(m_repo->ScanFolder(Q(m_tree), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
    ASSERT_EQ(m_repo->DeleteFile(Q(gone)), Kx::KX_OK);
    EXPECT_FALSE(m_repo->IsIndexed(Q(gone)));
    EXPECT_FALSE(m_repo->IsPending(Q(gone)));

    const struct {
        fs::path path;
        std::u16string name;
        uint64_t size;
    } files[] = {{a, u"one.mp3", 3}, {b, u"two.MP4", 5}};
    const auto faithful = [&](IKxObject* o, size_t i) {
        CKxPtr<IKxVariant> value;
        uint64_t size = 0;
        CKxPtr<IKxString> name;
        return o && Kx::Succeeded(o->GetPropertyImpl(kKeyFileSize, value.ResetForOutput(), Kx::kPropFlagsPublic)) &&
               value && Kx::Succeeded(value->GetUInt64(&size)) && size == files[i].size &&
               Kx::Succeeded(o->GetName(name.ResetForOutput())) && name &&
               std::u16string(name->GetBuffer(), name->GetLength()) == files[i].name &&
               Text(o, kKeyFileName) == files[i].name;
    };
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                if (t % 2 == 0) {
                    if (Kx::Failed(m_repo->ScanFolder(Q(m_tree), true, nullptr, nullptr, nullptr, nullptr)))
                        ++failed;
                    continue;
                }
                const size_t i = size_t(round + t) % 2;
                CKxPtr<IKxObject> o;
                if (t == 1) {
                    if (Kx::Failed(m_repo->FindFile(Q(files[i].path), o.ResetForOutput())))
                        ++failed;
                } else {
                    CKxPtr<CKxObjectList> list(new CKxObjectList());
                    if (Kx::Failed(m_repo->GetFileObjects({Q(files[i].path)}, list)) || list->GetCount() != 1 ||
                        Kx::Failed(list->GetAt(0, o.ResetForOutput())))
                        ++failed;
                }
                if (!faithful(o, i))
                    ++wrong;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);

    CKxCommonFileRepository::PendingMap pending;
    ASSERT_EQ(m_repo->TakePending(&pending), Kx::KX_OK);
    ASSERT_EQ(pending.size(), 2);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(faithful(pending.value(Q(files[i].path)), i)) << i;
    EXPECT_FALSE(pending.contains(Q(gone)));
}

// While another thread's transaction holds the repository database, the
// record look-ups of a scan after a restart expire: the files are skipped,
// not queued as new (which would give each a second record), and the scan
// after the lock is free finds their records.
TEST_F(FolderScan, FilesWhoseRecordCannotBeLookedUpAreSkippedNotQueuedAsNew)
{
    WriteFile(m_tree / "A" / "a.mp3");
    WriteFile(m_tree / "A" / "b.jpg");
    ASSERT_EQ(m_repo->ScanFolder(Q(m_tree), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
    RecordPending();
    CloseRepository();
    OpenRepository();

    IKxDatabase* db = m_repo->Database();
    std::atomic<bool> holding{false}, release{false};
    Result begun = Kx::EKX_FAILED;
    std::thread holder([&] {
        begun = db->BeginTransaction();
        holding = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (Kx::Succeeded(begun)) {
            EXPECT_EQ(db->RollbackTransaction(), Kx::KX_OK);
        }
    });
    while (!holding)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Each scan form: the index alone, and with a list of objects.
    CKxPtr<CKxObjectList> list(new CKxObjectList());
    EXPECT_EQ(m_repo->ScanFolder(Q(m_tree), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
    EXPECT_EQ(m_repo->ScanFolder(Q(m_tree), true, list, nullptr, nullptr, nullptr), Kx::KX_OK);
    release = true;
    holder.join();
    ASSERT_EQ(begun, Kx::KX_OK);
    EXPECT_EQ(list->GetCount(), 0u);
    EXPECT_EQ(m_repo->IndexCount(), 0);
    EXPECT_EQ(m_repo->PendingCount(), 0);

    ASSERT_EQ(m_repo->ScanFolder(Q(m_tree), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
    EXPECT_EQ(m_repo->IndexCount(), 2);
    EXPECT_EQ(m_repo->PendingCount(), 0);
}

TEST_F(FolderScan, TypeListChoosesTheNameFilters)
{
    MakeMixedTree();
    CKxPtr<CKxGuidList> audio(new CKxGuidList());
    ASSERT_EQ(audio->Add(kTypeAudio), Kx::KX_OK);
    EXPECT_EQ(ScanKeys(m_tree, true, audio).size(), 80u);
    // A list naming no media type filters nothing: every file is looked at
    // and the media files are kept.
    CKxPtr<CKxGuidList> other(new CKxGuidList());
    ASSERT_EQ(other->Add(kTypePlaylist), Kx::KX_OK);
    EXPECT_EQ(ScanKeys(m_tree, true, other).size(), 180u);
    EXPECT_EQ(m_repo->IndexCount(), 180);
}

TEST_F(FolderScan, LinksAndDepth)
{
    const fs::path music = m_tree / "Music";
    WriteFile(music / "a.mp3");
    WriteFile(music / "Rock" / "b.mp3");
    WriteFile(m_tree / "outside" / "c.mp3");
    WriteFile(m_tree / "elsewhere" / "d.mp3");
    fs::create_symlink(m_tree / "elsewhere" / "d.mp3", music / "filelink.mp3");
    fs::create_directory_symlink(m_tree / "outside", music / "dirlink");
    fs::create_directory_symlink(music, music / "Rock" / "loop");
    fs::create_symlink(m_tree / "nowhere.mp3", music / "dangling.mp3");

    const std::vector<QString> flat = ScanKeys(music, false);
    EXPECT_EQ(flat, std::vector<QString>{Q(music / "a.mp3")});

    const std::vector<QString> deep = ScanKeys(music, true);
    const std::set<QString> keys(deep.begin(), deep.end());
    // Links to files are never visited; the link to a folder is followed,
    // the file below it keeps the path it was found by (its key is its
    // canonical path); the loop back to Music is not walked at all.
    EXPECT_EQ(keys, (std::set<QString>{Q(music / "a.mp3"), Q(music / "Rock" / "b.mp3"), Q(music / "dirlink" / "c.mp3")}));
    EXPECT_EQ(deep.size(), 3u);
    EXPECT_EQ(m_repo->IndexCount(), 3);
    EXPECT_TRUE(m_repo->IsIndexed(Q(m_tree / "outside" / "c.mp3")));
}

TEST_F(FolderScan, TheWalkListsPlainVisibleFilesAndEachFolderOnce)
{
    const fs::path music = m_tree / "Music";
    WriteFile(music / "a.mp3");
    WriteFile(music / ".hidden.mp3");
    WriteFile(music / ".cache" / "b.mp3");
    ASSERT_EQ(::mkfifo((music / "pipe.mp3").c_str(), 0600), 0);
    WriteFile(music / std::string("Bad\xff") / "c.mp3");
    WriteFile(m_tree / "shared" / "d.mp3");
    fs::create_directory_symlink(m_tree / "shared", music / "one");
    fs::create_directory_symlink(m_tree / "shared", music / "two");
    fs::create_directory_symlink(m_tree / "nowhere", music / "dangling");

    // Given with a trailing "/", as a link to the folder, and plainly: the
    // same files, filed under their canonical paths.
    fs::create_directory_symlink(music, m_tree / "MusicLink");
    for (const QString& root : {Q(music) + "/", Q(m_tree / "MusicLink"), Q(music)}) {
        const std::vector<QString> keys = ScanKeys(fs::path(root.toStdString()), true);
        // Hidden entries, a pipe, a folder whose name is no text and the
        // second way to one folder are left out.
        EXPECT_EQ(keys.size(), 2u) << root.toStdString();
        const std::set<QString> names = {keys.empty() ? QString() : keys.front().section('/', -1),
                                         keys.size() < 2 ? QString() : keys.back().section('/', -1)};
        EXPECT_EQ(names, (std::set<QString>{"a.mp3", "d.mp3"})) << root.toStdString();
    }
    EXPECT_EQ(m_repo->IndexCount(), 2);
    EXPECT_TRUE(m_repo->IsIndexed(Q(music / "a.mp3")));
    EXPECT_TRUE(m_repo->IsIndexed(Q(m_tree / "shared" / "d.mp3")));
}

// A list that removes every other file of the tree the first time it is
// handed an object: the rest of the walk meets files that vanished.
class VanishingList : public CKxObjectList {
public:
    explicit VanishingList(fs::path tree) : m_tree(std::move(tree)) {}
    Result Add(IKxObject* object) override
    {
        if (!m_done) {
            m_done = true;
            const QString kept = QString::fromStdU16String(Text(object, kKeyFileName));
            for (const auto& e : fs::recursive_directory_iterator(m_tree))
                if (e.is_regular_file() && Q(e.path().filename()) != kept)
                    fs::remove(e.path());
        }
        return CKxObjectList::Add(object);
    }

private:
    fs::path m_tree;
    bool m_done = false;
};

TEST_F(FolderScan, HostileTreesSkipTheBadFilesAndScanTheRest)
{
    WriteFile(m_tree / "good.mp3");
    WriteFile(m_tree / "Deep" / "good2.jpg");
    // A name that is not UTF-8.
    WriteFile(m_tree / std::string("bad\xff\xfe name.mp3"));
    // A folder nobody may read.
    WriteFile(m_tree / "Locked" / "hidden.mp3");
    fs::permissions(m_tree / "Locked", fs::perms::none);
    const bool enforced = ::geteuid() != 0;

    ASSERT_EQ(m_repo->ScanFolder(Q(m_tree), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
    EXPECT_TRUE(m_repo->IsIndexed(Q(m_tree / "good.mp3")));
    EXPECT_TRUE(m_repo->IsIndexed(Q(m_tree / "Deep" / "good2.jpg")));
    EXPECT_EQ(m_repo->IndexCount(), enforced ? 2 : 3);
    fs::permissions(m_tree / "Locked", fs::perms::owner_all);

    // Files that vanish while the walk runs are skipped; the scan itself
    // succeeds.
    fs::remove_all(m_tree / "Locked");
    fs::remove(m_tree / std::string("bad\xff\xfe name.mp3"));
    for (int i = 0; i < 30; ++i)
        WriteFile(m_tree / "Many" / ("f" + std::to_string(i) + ".mp3"));
    CKxPtr<VanishingList> list(new VanishingList(m_tree));
    EXPECT_EQ(m_repo->ScanFolder(Q(m_tree), true, list, nullptr, nullptr, nullptr), Kx::KX_OK);
    EXPECT_EQ(list->GetCount(), 1u);

    // A folder that is not there, or cannot be read, fails the scan.
    EXPECT_EQ(m_repo->ScanFolder(Q(m_tree / "none"), true, nullptr, nullptr, nullptr, nullptr),
              Kx::EKX_FOLDER_NOT_FOUND);
    if (enforced) {
        fs::create_directories(m_tree / "Shut");
        fs::permissions(m_tree / "Shut", fs::perms::none);
        EXPECT_EQ(m_repo->ScanFolder(Q(m_tree / "Shut"), true, nullptr, nullptr, nullptr, nullptr),
                  Kx::EKX_FILE_NO_PERMISSION);
        fs::permissions(m_tree / "Shut", fs::perms::owner_all);
    }
}

// Nested folders of 120-letter names, made one level at a time from a
// folder handle: the whole path outgrows what one system call takes.
// `files` puts "f<level>.mp3" at those levels.
void MakeDeepTree(const fs::path& top, int levels, const std::set<int>& files)
{
    int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    const std::string name(120, 'd');
    for (int level = 1; level <= levels; ++level) {
        ASSERT_EQ(::mkdirat(dir, name.c_str(), 0755), 0);
        const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(dir);
        ASSERT_GE(next, 0);
        dir = next;
        if (files.count(level)) {
            const int fd = ::openat(dir, ("f" + std::to_string(level) + ".mp3").c_str(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "data", 4), 4);
            ::close(fd);
        }
    }
    ::close(dir);
}

// Lifts the folder at `level` of a deep tree up beside `top`, so that what
// is left can be removed by path.
void CutDeepTree(const fs::path& top, int level)
{
    int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    const std::string name(120, 'd');
    for (int i = 1; i < level && dir >= 0; ++i) {
        const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(dir);
        dir = next;
    }
    ASSERT_GE(dir, 0);
    EXPECT_EQ(::renameat(dir, name.c_str(), AT_FDCWD, (top / "cut").c_str()), 0);
    ::close(dir);
}

TEST_F(FolderScan, FilesBeyondTheLongestPathAreSkippedAndTheRestIndexed)
{
    // 121 bytes a level: level 32 ends below 4,000 bytes, level 36 beyond 4,096.
    const fs::path top = m_tree / "Deep";
    fs::create_directories(top);
    MakeDeepTree(top, 40, {1, 32, 36, 40});
    EXPECT_EQ(m_repo->ScanFolder(Q(top), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
    EXPECT_EQ(m_repo->IndexCount(), 2);
    EXPECT_EQ(m_repo->PendingCount(), 2);
    EXPECT_TRUE(m_repo->IsIndexed(Q(top / std::string(120, 'd') / "f1.mp3")));
    CutDeepTree(top, 20);
}

// A library storage whose children are the media files of one folder, found
// through the repository.
class LibraryStorage : public KxTest::EngineDbStorage {
public:
    Result LoadChildren(uint32_t, IKxStorageSession* session) override
    {
        return repository->ScanFolder(folder, true, nullptr, this, session, nullptr);
    }
    Result AllocateObject(Guid, uint32_t, Guid, Guid, IKxObject** out) override
    {
        return repository->NewFileObject(QString(), out);
    }
    Result ApplyOperation(void*, CKxOperItem*, IKxStorageSession*) override { return Kx::KX_OK; }

    CKxCommonFileRepository* repository = nullptr;
    QString folder;
};

std::vector<CKxPtr<IKxObject>> Children(IKxObject* container)
{
    CKxPtr<IKxObjectEnumerator> e;
    EXPECT_EQ(container->QueryInterface(IID_IKxObjectEnumerator, reinterpret_cast<void**>(e.ResetForOutput())),
              Kx::KX_OK);
    std::vector<CKxPtr<IKxObject>> out;
    CKxEnumContext* ctx = nullptr;
    EXPECT_EQ(e->EnumObjectsBegin(Kx::kEnumOptRefresh, nullptr, nullptr, &ctx), Kx::KX_OK);
    for (;;) {
        CKxPtr<IKxObject> child;
        if (e->EnumObjectsNext(ctx, child.ResetForOutput()) != Kx::KX_OK || !child)
            break;
        out.push_back(child);
    }
    EXPECT_EQ(e->EnumObjectsEnd(ctx), Kx::KX_OK);
    return out;
}

TEST_F(FolderScan, ALibraryStorageGetsNewChildrenWithTheirPlaceAndKeepsKnownOnes)
{
    const fs::path music = m_tree / "Music";
    WriteFile(music / "top.mp3");
    WriteFile(music / "Rock" / "Live" / "deep.mp3");
    WriteFile(m_tree / "outside" / "far.mp3");
    fs::create_directory_symlink(m_tree / "outside", music / "Linked");

    CKxPtr<LibraryStorage> storage(new LibraryStorage());
    storage->repository = m_repo.Get();
    storage->folder = Q(music);
    ASSERT_EQ(storage->SetOid(Kx::FileSystem::NewRandomId()), Kx::KX_OK);
    ASSERT_EQ(storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_access.Get())), Kx::KX_OK);
    ASSERT_EQ(storage->Initialize(), Kx::KX_OK);

    auto byName = [](const std::vector<CKxPtr<IKxObject>>& list) {
        std::map<std::u16string, CKxPtr<IKxObject>> out;
        for (const auto& o : list)
            out[Text(o, kKeyFileName)] = o;
        return out;
    };
    auto first = byName(Children(storage));
    ASSERT_EQ(first.size(), 3u);
    // The place below the scanned folder's parent, as the walk found it.
    EXPECT_EQ(Text(first[u"top.mp3"], Kx::Repository::kKeyRelativePath), u"Music");
    EXPECT_EQ(Text(first[u"deep.mp3"], Kx::Repository::kKeyRelativePath), u"Music/Rock/Live");
    EXPECT_EQ(Text(first[u"far.mp3"], Kx::Repository::kKeyRelativePath), u"Music/Linked");
    CKxPtr<IKxVariant> added;
    EXPECT_EQ(first[u"top.mp3"]->GetPropertyImpl(Kx::Repository::kKeyDateAdded, added.ResetForOutput(),
                                                 Kx::kPropFlagsPublic),
              Kx::KX_OK);

    // Listed again: the same children with the same ids, none twice.
    Touch(music / "top.mp3", 9);
    auto second = byName(Children(storage));
    ASSERT_EQ(second.size(), 3u);
    for (auto& [name, object] : first)
        EXPECT_EQ(Oid(second[name]), Oid(object)) << QString::fromStdU16String(name).toStdString();
    // The touched file comes back with its new time.
    CKxPtr<IKxVariant> time;
    int64_t seconds = 0;
    ASSERT_EQ(second[u"top.mp3"]->GetPropertyImpl(Kx::kKeyModifiedTime, time.ResetForOutput(), Kx::kPropFlagsPublic),
              Kx::KX_OK);
    ASSERT_EQ(time->GetDateTimeValue(&seconds), Kx::KX_OK);
    EXPECT_EQ(seconds, QFileInfo(Q(music / "top.mp3")).lastModified().toSecsSinceEpoch());
    ASSERT_EQ(storage->Uninitialize(), Kx::KX_OK);
}

// A library storage whose database cannot answer a file's key look-up (its
// lock wait expired behind another thread's commit, or it is closing): the
// scan ends with that failure and reports nothing, where it reported the
// file under the repository's id, a second child of a file the storage
// holds under an id of its own. Once the database answers, the children
// are those of before.
TEST_F(FolderScan, AStorageKeyLookUpThatFailsEndsTheScanWithNothingReported)
{
    const fs::path music = m_tree / "Music";
    WriteFile(music / "a.mp3");
    WriteFile(music / "b.mp3");
    CKxPtr<LibraryStorage> storage(new LibraryStorage());
    storage->repository = m_repo.Get();
    storage->folder = Q(music);
    ASSERT_EQ(storage->SetOid(Kx::FileSystem::NewRandomId()), Kx::KX_OK);
    ASSERT_EQ(storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_access.Get())), Kx::KX_OK);
    ASSERT_EQ(storage->Initialize(), Kx::KX_OK);
    CKxPtr<IKxDatabase> db;
    ASSERT_EQ(storage->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput())), Kx::KX_OK);
    // The storage holds a.mp3 under an id of its own, not the repository's.
    const Guid own = Kx::FileSystem::NewRandomId();
    ASSERT_EQ(db->SetObjectKey(Utf16(Q(fs::canonical(music / "a.mp3"))), own), Kx::KX_OK);

    auto ids = [&] {
        std::map<std::u16string, Guid> out;
        for (const auto& o : Children(storage))
            out[Text(o, kKeyFileName)] = Oid(o);
        return out;
    };
    const auto before = ids();
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(before.at(u"a.mp3"), own);
    Touch(music / "a.mp3", 7); // changed: it is reported again
    KxTest::ExpectKeyLookUpFailuresAnswered(
        {{"a listing of the storage", {storage.Get()}, {}, [&] { return KxTest::RefreshedListing(storage); }}},
        [&] { EXPECT_EQ(ids(), before); });
    ASSERT_EQ(storage->Uninitialize(), Kx::KX_OK);
}

} // namespace
