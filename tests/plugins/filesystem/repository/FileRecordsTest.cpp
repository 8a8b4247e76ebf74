// How the repository stores a file's record: its fixed facts in one row,
// read back as properties; records of one row per fact, as older releases
// wrote them, still read and take the packed form when written again; a
// scan killed mid-way leaves whole records only.
#include "RepositoryFixture.h"

#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxPropIdList.h"
#include "KxRepositoryRecords.h"
#include "KxObjectList.h"
#include "KxStringList.h"
#include "KxSqliteTool.h"
#include "KxTestSmallDisk.h"
#include "KxDatabase.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <csignal>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace RepoTest;
using namespace Kx::Repository;
using Kx::FileSystem::kKeyFileName;
using Kx::FileSystem::kKeyFilePath;
using Kx::FileSystem::kKeyFileSize;
using Kx::FileSystem::kThumbnailResourceId;

namespace {

class FileRecords : public Fixture {
protected:
    // Runs the worker's write of the pending files here, as its thread would.
    void WritePending() { ASSERT_EQ(m_repo->CKxCommonFileRepository::WorkerMain(kRequestRefresh), Kx::KX_OK); }

    void Queue(const fs::path& file)
    {
        QString path = Q(file);
        ASSERT_EQ(m_repo->GetFileObject(path, nullptr, 0), Kx::KX_OK);
    }

    Guid RecordOf(const fs::path& file)
    {
        Guid id;
        return Kx::Succeeded(m_repo->Database()->FindObjectByKey(Q(file).toStdU16String().c_str(), &id)) ? id
                                                                                                         : Guid();
    }

    uint64_t StoredSize(const Guid& id)
    {
        CKxPtr<IKxVariant> v;
        uint64_t n = 0;
        const Kx::Result r = m_repo->Database()->GetProperty(id, kKeyFileSize, v.ResetForOutput());
        return Kx::Succeeded(r) && v &&
                               Kx::Succeeded(v->GetUInt64(&n))
                       ? n
                       : ~0ull;
    }

    int PropertyRows() { return KxTest::SqliteCount(DatabaseFile(), "SELECT count(*) FROM ptable"); }

    // The database the repository's view wraps: what an older release
    // wrote through.
    IKxDatabase* Plain() { return dynamic_cast<CKxLockedDatabase*>(m_repo->Database())->Inner(); }

    // A new file object of the repository under a fresh id, a child of the
    // repository as its records are.
    CKxPtr<IKxObject> NewRecordFile(Guid* id)
    {
        CKxPtr<IKxObject> file;
        EXPECT_EQ(m_repo->NewFileObject(Q(m_tree / "x.mp3"), file.ResetForOutput()), Kx::KX_OK);
        *id = Kx::FileSystem::NewRandomId();
        EXPECT_EQ(file->SetOid(*id), Kx::KX_OK);
        EXPECT_EQ(file->SetPid(kRepositoryObjectId), Kx::KX_OK);
        return file;
    }
};

// A file's object as the worker writes it: every fixed fact and its
// modified time, so that its write packs the facts.
CKxPtr<CKxGenObject> FileObject(const Guid& id, const std::u16string& name)
{
    CKxPtr<CKxGenObject> object(new CKxGenObject());
    EXPECT_EQ(object->SetOid(id), Kx::KX_OK);
    EXPECT_EQ(object->SetPid(kRepositoryObjectId), Kx::KX_OK);
    EXPECT_EQ(object->SetClass(Kx::kClassItem), Kx::KX_OK);
    EXPECT_EQ(object->SetType(Kx::FileSystem::kTypeAudio), Kx::KX_OK);
    const auto put = [&](const Kx::PropKey& key, const std::function<Kx::Result(CKxVariant*)>& set) {
        CKxPtr<CKxVariant> v(new CKxVariant());
        EXPECT_EQ(set(v.Get()), Kx::KX_OK);
        EXPECT_EQ(object->SetPropertyImpl(key, v, Kx::kPropFlagsPublic), Kx::KX_OK);
    };
    put(Kx::kKeyName, [&](CKxVariant* v) { return v->SetText(name.c_str()); });
    put(kKeyFileName, [&](CKxVariant* v) { return v->SetText(name.c_str()); });
    put(kKeyFilePath, [](CKxVariant* v) { return v->SetText(u"/music"); });
    put(kKeyFileSize, [](CKxVariant* v) { return v->SetUInt64(123456); });
    put(Kx::kKeyCreatedTime, [](CKxVariant* v) { return v->SetDateTimeValue(1700000000); });
    put(Kx::kKeyModifiedTime, [](CKxVariant* v) { return v->SetDateTimeValue(1700000100); });
    return object;
}

int64_t MTime(const fs::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

TEST_F(FileRecords, FixedFactsTakeOneRowAndReadBackAsTheFileHasThem)
{
    const std::vector<fs::path> files{m_tree / "A" / "one.mp3", m_tree / "A" / "Two.JPG", m_tree / "B" / "three.mp4"};
    for (size_t i = 0; i < files.size(); ++i) {
        WriteFile(files[i], std::string(10 + i, 'x'));
        Queue(files[i]);
    }
    WritePending();
    // Per file: the packed facts, "Modified time" and the file system,
    // nothing else (no parser engine: no metadata).
    EXPECT_EQ(PropertyRows(), 3 * int(files.size()));
    EXPECT_EQ(KxTest::SqliteCount(DatabaseFile(), "SELECT count(*) FROM ptable WHERE pdata IS NOT NULL"),
              int(files.size()));

    CloseRepository();
    OpenRepository();
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].string());
        CKxPtr<IKxObject> found;
        ASSERT_EQ(m_repo->FindFile(Q(files[i]), found.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(Text(found, kKeyFileName), files[i].filename().u16string());
        EXPECT_EQ(Text(found, kKeyFilePath), files[i].parent_path().u16string());
        EXPECT_EQ(Text(found, Kx::kKeyName), files[i].filename().u16string());
        EXPECT_EQ(StoredSize(RecordOf(files[i])), 10 + i);
        CKxPtr<IKxVariant> v;
        int64_t seconds = 0;
        ASSERT_EQ(found->GetPropertyImpl(Kx::kKeyModifiedTime, v.ResetForOutput(), Kx::kPropFlagsPublic), Kx::KX_OK);
        ASSERT_EQ(v->GetDateTimeValue(&seconds), Kx::KX_OK);
        EXPECT_EQ(seconds, MTime(files[i]));
        // The packed value itself never leaves the view.
        EXPECT_NE(found->GetPropertyImpl(kKeyPackedFacts, v.ResetForOutput(), Kx::kPropFlagsPublic), Kx::KX_OK);
    }
    // An unchanged file is known by its record: nothing waits for the worker.
    Queue(files[0]);
    EXPECT_EQ(m_repo->PendingCount(), 0);
}

TEST_F(FileRecords, ARecordOfOneRowPerFactReadsAsBeforeAndIsPackedWhenWrittenAgain)
{
    const fs::path file = m_tree / "old.mp3";
    WriteFile(file, "0123456789");
    // As an older release wrote it: each fact a property row of its own.
    // The stored size differs from the file's, so that what is read is
    // seen to come from the record.
    CKxPtr<CKxGenObject> old(new CKxGenObject());
    const Guid id = Kx::FileSystem::NewRandomId();
    ASSERT_EQ(old->SetOid(id), Kx::KX_OK);
    ASSERT_EQ(old->SetPid(kRepositoryObjectId), Kx::KX_OK);
    ASSERT_EQ(old->SetClass(Kx::kClassItem), Kx::KX_OK);
    ASSERT_EQ(old->SetType(Kx::FileSystem::kTypeAudio), Kx::KX_OK);
    CKxPtr<CKxVariant> v(new CKxVariant());
    ASSERT_EQ(v->SetText(u"old.mp3"), Kx::KX_OK);
    ASSERT_EQ(old->SetPropertyImpl(kKeyFileName, v, Kx::kPropFlagsPublic), Kx::KX_OK);
    ASSERT_EQ(old->SetPropertyImpl(Kx::kKeyName, v, Kx::kPropFlagsPublic), Kx::KX_OK);
    v.Assign(new CKxVariant());
    ASSERT_EQ(v->SetText(Q(m_tree).toStdU16String().c_str()), Kx::KX_OK);
    ASSERT_EQ(old->SetPropertyImpl(kKeyFilePath, v, Kx::kPropFlagsPublic), Kx::KX_OK);
    v.Assign(new CKxVariant());
    ASSERT_EQ(v->SetUInt64(4321), Kx::KX_OK);
    ASSERT_EQ(old->SetPropertyImpl(kKeyFileSize, v, Kx::kPropFlagsPublic), Kx::KX_OK);
    v.Assign(new CKxVariant());
    ASSERT_EQ(v->SetDateTimeValue(MTime(file)), Kx::KX_OK);
    ASSERT_EQ(old->SetPropertyImpl(Kx::kKeyModifiedTime, v, Kx::kPropFlagsPublic), Kx::KX_OK);
    ASSERT_EQ(Plain()->WriteObject(old, 0), Kx::KX_OK);
    ASSERT_EQ(Plain()->SetObjectKey(Q(file).toStdU16String().c_str(), id), Kx::KX_OK);
    ASSERT_EQ(PropertyRows(), 5);

    CloseRepository();
    OpenRepository();
    CKxPtr<IKxObject> found;
    ASSERT_EQ(m_repo->FindFile(Q(file), found.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(Text(found, kKeyFileName), u"old.mp3");
    EXPECT_EQ(Text(found, kKeyFilePath), Q(m_tree).toStdU16String());
    EXPECT_EQ(StoredSize(id), 4321u);
    Queue(file); // unchanged: the record stands
    EXPECT_EQ(m_repo->PendingCount(), 0);

    // Changed: written again, now packed, the old rows gone (and its file
    // system recorded in a row of its own).
    Touch(file, 5);
    Queue(file);
    WritePending();
    EXPECT_EQ(RecordOf(file), id);
    EXPECT_EQ(PropertyRows(), 3);
    EXPECT_EQ(StoredSize(id), 10u);
}

TEST_F(FileRecords, FactsChangedThroughTheDatabaseViewStayWithTheRecord)
{
    const fs::path file = m_tree / "a.mp3";
    WriteFile(file, "abc");
    Queue(file);
    WritePending();
    const Guid id = RecordOf(file);
    ASSERT_FALSE(id.IsNull());
    IKxDatabase* db = m_repo->Database();
    CKxPtr<CKxVariant> name(new CKxVariant());
    ASSERT_EQ(name->SetText(u"b.mp3"), Kx::KX_OK);
    ASSERT_EQ(db->SetProperty(id, kKeyFileName, name, 0), Kx::KX_OK);
    ASSERT_EQ(db->DeleteProperty(id, Kx::kKeyAccessedTime, 0), Kx::KX_OK);
    // A value of another type than the packed form holds: a row of its own.
    CKxPtr<CKxVariant> size(new CKxVariant());
    ASSERT_EQ(size->SetUInt32(77), Kx::KX_OK);
    ASSERT_EQ(db->SetProperty(id, kKeyFileSize, size, 0), Kx::KX_OK);

    CKxPtr<IKxVariant> v;
    uint32_t n = 0;
    ASSERT_EQ(db->GetProperty(id, kKeyFileSize, v.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(v->GetUInt32(&n), Kx::KX_OK);
    EXPECT_EQ(n, 77u);
    EXPECT_EQ(db->GetProperty(id, Kx::kKeyAccessedTime, v.ResetForOutput()), Kx::EKX_NOT_FOUND);
    CKxPtr<CKxGenObject> read(new CKxGenObject());
    ASSERT_EQ(db->ReadObject(id, read, nullptr), Kx::KX_OK);
    EXPECT_EQ(Text(read, kKeyFileName), u"b.mp3");
    EXPECT_EQ(Text(read, kKeyFilePath), Q(m_tree).toStdU16String());
    ASSERT_EQ(read->GetPropertyImpl(kKeyFileSize, v.ResetForOutput(), Kx::kPropFlagsPublic), Kx::KX_OK);
    ASSERT_EQ(v->GetUInt32(&n), Kx::KX_OK);
    EXPECT_EQ(n, 77u);
    // Only the keys asked for are read.
    CKxPtr<CKxPropIdList> keys(new CKxPropIdList());
    ASSERT_EQ(keys->Add(kKeyFilePath), Kx::KX_OK);
    read.Assign(new CKxGenObject());
    ASSERT_EQ(db->ReadObject(id, read, keys), Kx::KX_OK);
    EXPECT_EQ(Text(read, kKeyFilePath), Q(m_tree).toStdU16String());
    EXPECT_EQ(Text(read, kKeyFileName), u"<none>");

    // A row an older write left beside the packed value: the packed value
    // answers, and a delete takes both.
    CKxPtr<CKxVariant> stale(new CKxVariant());
    ASSERT_EQ(stale->SetText(u"stale.mp3"), Kx::KX_OK);
    ASSERT_EQ(Plain()->SetProperty(id, kKeyFileName, stale, 0), Kx::KX_OK);
    ASSERT_EQ(db->GetProperty(id, kKeyFileName, v.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(Text(read, kKeyFilePath), Q(m_tree).toStdU16String());
    read.Assign(new CKxGenObject());
    ASSERT_EQ(db->ReadObject(id, read, nullptr), Kx::KX_OK);
    EXPECT_EQ(Text(read, kKeyFileName), u"b.mp3");
    ASSERT_EQ(db->DeleteProperty(id, kKeyFileName, 0), Kx::KX_OK);
    EXPECT_EQ(db->GetProperty(id, kKeyFileName, v.ResetForOutput()), Kx::EKX_NOT_FOUND);
}

// Another thread holds the database's transaction past the wait for its
// lock: a change of a packed fact answers the wait's failure and leaves the
// record as it was, even though the holder lets go at once after, when a
// read and a write of their own would go through.
TEST_F(FileRecords, AFactChangeThatCannotBeginItsTransactionChangesNothing)
{
    const fs::path file = m_tree / "a.mp3";
    WriteFile(file, "abc");
    Queue(file);
    WritePending();
    const Guid id = RecordOf(file);
    ASSERT_FALSE(id.IsNull());
    auto* db = dynamic_cast<CKxLockedDatabase*>(m_repo->Database());
    ASSERT_NE(db, nullptr);
    db->SetWaitForTest(50);
    CKxPtr<CKxVariant> name(new CKxVariant());
    ASSERT_EQ(name->SetText(u"b.mp3"), Kx::KX_OK);
    struct Case {
        const char* what;
        std::function<Kx::Result()> change;
    };
    const Case cases[] = {
            {"set", [&] { return db->SetProperty(id, kKeyFileName, name, 0); }},
            {"delete", [&] { return db->DeleteProperty(id, kKeyFileName, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t timeouts = db->TimeoutsForTest();
        std::promise<Kx::Result> begun;
        std::atomic<bool> changed{false};
        std::thread holder([&] {
            const Kx::Result r = db->BeginTransaction();
            begun.set_value(r);
            if (Kx::Failed(r))
                return;
            // Held until the change has given up its wait (or has answered).
            while (db->TimeoutsForTest() == timeouts && !changed.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(db->RollbackTransaction(), Kx::KX_OK);
        });
        const Kx::Result held = begun.get_future().get();
        const Kx::Result r = Kx::Succeeded(held) ? c.change() : held;
        changed.store(true);
        holder.join();
        ASSERT_EQ(held, Kx::KX_OK);
        EXPECT_EQ(r, Kx::EKX_FAILED_TIMEOUT);
        CKxPtr<IKxVariant> v;
        ASSERT_EQ(db->GetProperty(id, kKeyFileName, v.ResetForOutput()), Kx::KX_OK);
        CKxPtr<CKxGenObject> read(new CKxGenObject());
        ASSERT_EQ(db->ReadObject(id, read, nullptr), Kx::KX_OK);
        EXPECT_EQ(Text(read, kKeyFileName), u"a.mp3");
    }
}

// The object given to a write is the caller's: after the write it holds
// exactly the values it held before, a list of changed keys among them that
// the database takes off what it writes as a new record, and the record
// reads back with the facts the object has.
TEST_F(FileRecords, AWriteLeavesTheCallersObjectAsItWas)
{
    const Guid id = Kx::FileSystem::NewRandomId();
    CKxPtr<CKxGenObject> object = FileObject(id, u"c.mp3");
    CKxPtr<CKxPropIdList> added(new CKxPropIdList());
    ASSERT_EQ(added->Add(kKeyFileName), Kx::KX_OK);
    CKxPtr<CKxVariant> list(new CKxVariant());
    ASSERT_EQ(list->SetPropIdList(added), Kx::KX_OK);
    ASSERT_EQ(object->SetPropertyImpl(Kx::kKeyStoredIds1, list, Kx::kPropFlagsPublic), Kx::KX_OK);

    // Each key with a copy of its value, as the object holds them: those
    // it lists and its list of added keys, kept apart from them.
    const auto values = [](IKxObject* o) {
        std::vector<std::pair<Kx::PropKey, CKxPtr<IKxVariant>>> out;
        CKxPtr<CKxPropIdList> ids(new CKxPropIdList());
        CKxPtr<IKxPropIdList> listed;
        EXPECT_EQ(o->GetPropertyIdsImpl(Kx::kIdsWithValues, listed.ResetForOutput(), nullptr), Kx::KX_OK);
        for (uint32_t i = 0; listed && i < listed->GetCount(); ++i) {
            Kx::PropKey key;
            EXPECT_EQ(listed->GetAt(i, &key), Kx::KX_OK);
            EXPECT_EQ(ids->Add(key), Kx::KX_OK);
        }
        EXPECT_EQ(ids->Add(Kx::kKeyStoredIds1), Kx::KX_OK);
        for (uint32_t i = 0; ids && i < ids->GetCount(); ++i) {
            Kx::PropKey key;
            CKxPtr<IKxVariant> v;
            EXPECT_EQ(ids->GetAt(i, &key), Kx::KX_OK);
            EXPECT_EQ(o->GetPropertyImpl(key, v.ResetForOutput(), Kx::kPropFlagsPublic), Kx::KX_OK);
            CKxPtr<CKxVariant> copy(new CKxVariant());
            EXPECT_EQ(copy->CopyFrom(v), Kx::KX_OK);
            out.emplace_back(key, CKxPtr<IKxVariant>(copy.Get()));
        }
        return out;
    };
    const auto before = values(object);
    ASSERT_EQ(before.size(), 7u);
    ASSERT_EQ(m_repo->Database()->WriteObject(object, Kx::Db::kWriteReplaceAll), Kx::KX_OK);
    const auto after = values(object);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_TRUE(after[i].first == before[i].first) << i;
        EXPECT_TRUE(after[i].second->IsEqual(before[i].second)) << i;
    }
    CKxPtr<IKxVariant> v;
    EXPECT_NE(object->GetPropertyImpl(kKeyPackedFacts, v.ResetForOutput(), Kx::kPropFlagsPublic), Kx::KX_OK);

    CKxPtr<CKxGenObject> read(new CKxGenObject());
    ASSERT_EQ(m_repo->Database()->ReadObject(id, read, nullptr), Kx::KX_OK);
    EXPECT_EQ(Text(read, Kx::kKeyName), u"c.mp3");
    EXPECT_EQ(Text(read, kKeyFileName), u"c.mp3");
    EXPECT_EQ(Text(read, kKeyFilePath), u"/music");
    uint64_t size = 0;
    int64_t seconds = 0;
    ASSERT_EQ(read->GetPropertyImpl(kKeyFileSize, v.ResetForOutput(), Kx::kPropFlagsPublic), Kx::KX_OK);
    ASSERT_EQ(v->GetUInt64(&size), Kx::KX_OK);
    EXPECT_EQ(size, 123456u);
    ASSERT_EQ(read->GetPropertyImpl(Kx::kKeyCreatedTime, v.ResetForOutput(), Kx::kPropFlagsPublic), Kx::KX_OK);
    ASSERT_EQ(v->GetDateTimeValue(&seconds), Kx::KX_OK);
    EXPECT_EQ(seconds, 1700000000);
    // Name, file name, path, size and created time in one row; the
    // modified time in its own.
    EXPECT_EQ(PropertyRows(), 2);
}

// A thumbnail the database refuses to store (its insert vetoed, as a full
// disk would) undoes the record written with it, also inside the caller's
// transaction, whose other writes stay; the thumbnail stays pending on the
// object, and its next write stores both.
TEST_F(FileRecords, ARefusedResourceUndoesItsRecordAndKeepsTheCallersOtherWrites)
{
    IKxDatabase* db = m_repo->Database();
    for (const bool outer : {true, false}) {
        SCOPED_TRACE(outer ? "inside the caller's transaction" : "on its own");
        KxTest::SqliteWrite(DatabaseFile() + "_res",
                            "CREATE TRIGGER refuse BEFORE INSERT ON rtable BEGIN SELECT RAISE(ABORT,'full'); END");
        const Guid keptId = Kx::FileSystem::NewRandomId(), refusedId = Kx::FileSystem::NewRandomId();
        CKxPtr<CKxGenObject> refused = FileObject(refusedId, u"r.mp3");
        {
            CKxPtr<IKxResStream> stream;
            ASSERT_EQ(refused->CreateResource(kThumbnailResourceId, 5, stream.ResetForOutput(), nullptr,
                                              Kx::kResourceScopeOwn),
                      Kx::KX_OK);
            uint32_t len = 5;
            ASSERT_EQ(stream->Write(&len, "THUMB"), Kx::KX_OK);
            ASSERT_EQ(stream->Close(), Kx::KX_OK);
        }
        if (outer) {
            ASSERT_EQ(db->BeginTransaction(), Kx::KX_OK);
        }
        ASSERT_EQ(db->WriteObject(FileObject(keptId, u"k.mp3"), Kx::Db::kWriteReplaceAll), Kx::KX_OK);
        EXPECT_TRUE(Kx::Failed(db->WriteObject(refused, Kx::Db::kWriteReplaceAll)));
        if (outer) {
            ASSERT_EQ(db->CommitTransaction(), Kx::KX_OK);
        }

        CKxPtr<CKxGenObject> read(new CKxGenObject());
        EXPECT_EQ(db->ReadObject(keptId, read, nullptr), Kx::KX_OK);
        EXPECT_EQ(Text(read, kKeyFileName), u"k.mp3");
        EXPECT_EQ(db->ReadObject(refusedId, read, nullptr), Kx::EKX_NOT_FOUND);
        EXPECT_EQ(KxTest::SqliteCount(DatabaseFile(), "SELECT count(*) FROM ptable WHERE oid NOT IN "
                                                      "(SELECT oid FROM otable)"),
                  0);
        CKxPtr<IKxGuidList> pending;
        ASSERT_EQ(refused->GetResourceIds(pending.ResetForOutput(), 2), Kx::KX_OK);
        EXPECT_TRUE(pending && pending->Contains(kThumbnailResourceId));

        KxTest::SqliteWrite(DatabaseFile() + "_res", "DROP TRIGGER refuse");
        ASSERT_EQ(db->WriteObject(refused, Kx::Db::kWriteReplaceAll), Kx::KX_OK);
        EXPECT_EQ(db->ReadObject(refusedId, read, nullptr), Kx::KX_OK);
        CKxPtr<IKxGuidList> stored;
        ASSERT_EQ(db->GetResourceIds(refusedId, stored.ResetForOutput()), Kx::KX_OK);
        EXPECT_TRUE(stored && stored->Contains(kThumbnailResourceId));
    }
}

// A scan whose batch cannot write one file's first record commits the
// others without any row of the refused one, its key included (a key naming
// no record would pass for the file's record), or, when not even what that
// write stored can be taken back, loses the whole batch; what was not written waits, and
// every file is recorded by the next run, also when the repository was
// started again in between (nothing of the first try is in memory).
TEST_F(FileRecords, AFirstRecordRefusedInItsBatchIsWrittenByALaterScanAfterARestart)
{
    struct Case {
        const char* what;
        const char* refuseUndo; // triggers that refuse the undoing of the write, or empty
        bool othersCommitted;
    };
    const Case cases[] = {
        {"its facts refused", "", true},
        {"its facts and their undoing refused",
         "CREATE TRIGGER keepp BEFORE DELETE ON ptable BEGIN SELECT RAISE(ABORT,'kept'); END;"
         "CREATE TRIGGER keepo BEFORE DELETE ON otable BEGIN SELECT RAISE(ABORT,'kept'); END;",
         false},
    };
    int round = 0;
    for (const auto& [restart, c] : {std::pair{false, cases[0]}, std::pair{false, cases[1]}, std::pair{true, cases[0]},
                                     std::pair{true, cases[1]}}) {
        SCOPED_TRACE(std::string(c.what) + (restart ? ", started again" : ""));
        std::vector<fs::path> files;
        const fs::path album = m_tree / ("album " + std::to_string(round++));
        for (const char* name : {"a.mp3", "bad.mp3", "c.mp3"}) {
            files.push_back(album / name);
            WriteFile(files.back(), std::string(100, 'm'));
        }
        // The packed facts of "bad.mp3" (its name in UTF-16) are refused.
        KxTest::SqliteWrite(DatabaseFile(), std::string("CREATE TRIGGER refuse BEFORE INSERT ON ptable WHEN "
                                                        "instr(NEW.pdata, X'620061006400') BEGIN SELECT "
                                                        "RAISE(ABORT,'refused'); END;") +
                                                    c.refuseUndo);
        ASSERT_EQ(m_repo->ScanFolder(Q(album), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
        EXPECT_TRUE(Kx::Failed(m_repo->CKxCommonFileRepository::WorkerMain(kRequestRefresh)));
        EXPECT_EQ(RecordOf(files[0]) != Guid(), c.othersCommitted);
        EXPECT_EQ(RecordOf(files[2]) != Guid(), c.othersCommitted);
        EXPECT_EQ(KxTest::SqliteCount(DatabaseFile(), "SELECT count(*) FROM omtable WHERE value IS NOT NULL AND "
                                                      "ROWID NOT IN (SELECT oid FROM otable)"),
                  0)
                << "a key without its record";
        KxTest::SqliteWrite(DatabaseFile(), "DROP TRIGGER refuse; DROP TRIGGER IF EXISTS keepp; "
                                            "DROP TRIGGER IF EXISTS keepo");

        if (restart) {
            CloseRepository();
            OpenRepository();
            ASSERT_EQ(m_repo->ScanFolder(Q(album), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
        } else {
            EXPECT_EQ(m_repo->PendingCount(), c.othersCommitted ? 1 : 3) << "what was not written waits";
        }
        WritePending();
        EXPECT_EQ(m_repo->PendingCount(), 0);
        for (const fs::path& f : files) {
            SCOPED_TRACE(f.string());
            const Guid id = RecordOf(f);
            ASSERT_NE(id, Guid());
            CKxPtr<CKxGenObject> read(new CKxGenObject());
            ASSERT_EQ(m_repo->Database()->ReadObject(id, read, nullptr), Kx::KX_OK);
            EXPECT_EQ(Text(read, kKeyFileName), f.filename().u16string());
            EXPECT_EQ(StoredSize(id), 100u);
        }
    }
}

// Wherever the refused record lies in its run (first, between, last, or a
// name another file's key begins with), the run commits the others whole and
// leaves no key of it; when the key cannot be taken back either, nothing of
// the run is kept. A refused rewrite of a record that exists keeps the record
// and its key as they were. Every file is recorded whole by the next run.
TEST_F(FileRecords, ARefusedRecordLeavesNoKeyWhereverItLiesInItsRun)
{
    struct Case {
        const char* what;
        std::vector<const char*> names; // the refused one holds "#%", which no temporary folder's name does
        const char* refuseRemoval;      // a trigger refusing the key's removal, or empty
        bool recordedBefore;            // the refused write rewrites an existing record
    };
    const char* keepKey = "CREATE TRIGGER keepk BEFORE DELETE ON omtable BEGIN SELECT RAISE(ABORT,'kept'); END;";
    const Case cases[] = {
            {"first of its run", {"0#%.mp3", "1.mp3", "2.mp3"}, "", false},
            {"between", {"0.mp3", "1#%.mp3", "2.mp3"}, "", false},
            {"last of its run", {"0.mp3", "1.mp3", "2#%.mp3"}, "", false},
            {"its key begins with another file's", {"0.mp3", "0.mp3#%.mp3", "1.mp3"}, "", false},
            {"its key's removal refused", {"0.mp3", "1#%.mp3", "2.mp3"}, keepKey, false},
            {"a rewrite of an existing record", {"0.mp3", "1#%.mp3", "2.mp3"}, "", true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path album = m_tree / ("run " + std::to_string(round++));
        std::vector<fs::path> files;
        size_t refused = 0;
        for (const char* name : c.names) {
            if (std::string(name).find("#%") != std::string::npos)
                refused = files.size();
            files.push_back(album / name);
            WriteFile(files.back(), std::string(100, 'm'));
        }
        Guid before;
        if (c.recordedBefore) {
            ASSERT_EQ(m_repo->ScanFolder(Q(album), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
            WritePending();
            before = RecordOf(files[refused]);
            ASSERT_NE(before, Guid());
            WriteFile(files[refused], std::string(200, 'm'));
            Touch(files[refused], 5);
        }
        // The facts holding "#%" (UTF-16) are refused.
        KxTest::SqliteWrite(DatabaseFile(), std::string("CREATE TRIGGER refuse BEFORE INSERT ON ptable WHEN "
                                                        "instr(NEW.pdata, X'23002500') BEGIN SELECT "
                                                        "RAISE(ABORT,'refused'); END;") +
                                                    c.refuseRemoval);
        ASSERT_EQ(m_repo->ScanFolder(Q(album), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
        EXPECT_TRUE(Kx::Failed(m_repo->CKxCommonFileRepository::WorkerMain(kRequestRefresh)));
        const bool othersKept = c.recordedBefore || !*c.refuseRemoval;
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i].string());
            if (i == refused)
                EXPECT_EQ(RecordOf(files[i]), before);
            else
                EXPECT_EQ(RecordOf(files[i]) != Guid(), othersKept);
        }
        if (c.recordedBefore) {
            EXPECT_EQ(StoredSize(before), 100u) << "the record as it was";
        }
        EXPECT_EQ(KxTest::SqliteCount(DatabaseFile(), "SELECT count(*) FROM omtable WHERE value IS NOT NULL AND "
                                                      "ROWID NOT IN (SELECT oid FROM otable)"),
                  0)
                << "a key without its record";
        KxTest::SqliteWrite(DatabaseFile(), "DROP TRIGGER refuse; DROP TRIGGER IF EXISTS keepk");

        WritePending();
        EXPECT_EQ(m_repo->PendingCount(), 0);
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i].string());
            const Guid id = RecordOf(files[i]);
            ASSERT_NE(id, Guid());
            if (c.recordedBefore && i == refused) {
                EXPECT_EQ(id, before);
            }
            CKxPtr<CKxGenObject> read(new CKxGenObject());
            ASSERT_EQ(m_repo->Database()->ReadObject(id, read, nullptr), Kx::KX_OK);
            EXPECT_EQ(Text(read, kKeyFileName), files[i].filename().u16string());
            EXPECT_EQ(StoredSize(id), c.recordedBefore && i == refused ? 200u : 100u);
        }
    }
}

TEST(PackedFacts, GoldenFormAndDamagedFormsRefused)
{
    std::array<CKxPtr<IKxVariant>, 6> facts;
    const auto text = [](const char16_t* t) {
        CKxPtr<CKxVariant> v(new CKxVariant());
        EXPECT_EQ(v->SetText(t), Kx::KX_OK);
        return CKxPtr<IKxVariant>(v.Get());
    };
    facts[1] = text(u"a\u00e9");
    facts[2] = text(u"/");
    CKxPtr<CKxVariant> size(new CKxVariant());
    ASSERT_EQ(size->SetUInt64(0x0102030405060708ull), Kx::KX_OK);
    facts[3] = CKxPtr<IKxVariant>(size.Get());
    CKxPtr<CKxVariant> created(new CKxVariant());
    ASSERT_EQ(created->SetDateTimeValue(-2), Kx::KX_OK);
    facts[4] = CKxPtr<IKxVariant>(created.Get());
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(PackFacts(facts, &bytes));
    const std::vector<uint8_t> golden{1,    0x1e, 2,    0,    0,    0,    'a',  0,    0xe9, 0,    1,    0,
                                      0,    0,    '/',  0,    8,    7,    6,    5,    4,    3,    2,    1,
                                      0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(bytes, golden);

    std::array<CKxPtr<IKxVariant>, 6> back;
    ASSERT_EQ(UnpackFacts(bytes.data(), bytes.size(), &back), Kx::KX_OK);
    EXPECT_FALSE(back[0]);
    EXPECT_FALSE(back[5]);
    for (int i : {1, 2, 3, 4})
        EXPECT_TRUE(back[i] && back[i]->IsEqual(facts[i])) << i;

    std::array<CKxPtr<IKxVariant>, 6> none;
    EXPECT_FALSE(PackFacts(none, &bytes)) << "nothing to pack";

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> longer = golden;
    longer.push_back(0);
    std::vector<uint8_t> huge{1, 0x02, 0xff, 0xff, 0xff, 0xff, 'a', 0};
    const Case cases[] = {
            {"empty", {}},
            {"version only", {1}},
            {"another version", {2, 0}},
            {"unknown fact", {1, 0x40}},
            {"cut short", std::vector<uint8_t>(golden.begin(), golden.end() - 1)},
            {"a byte past the end", longer},
            {"text longer than what is left", huge},
    };
    for (const Case& c : cases) {
        std::array<CKxPtr<IKxVariant>, 6> out;
        EXPECT_EQ(UnpackFacts(c.bytes.data(), c.bytes.size(), &out), Kx::EKX_DATABASE_CORRUPT) << c.what;
    }
}

// A record whose packed facts are damaged on disk is refused, whether the
// damage is in the packed form or in the stored value that holds it: never
// handed out as a file without its name, size and folder.
TEST_F(FileRecords, DamagedPackedFactsAreRefusedNotReadAsAFileWithoutThem)
{
    // Each a change of the stored value: through SQL behind the database's
    // back, or a packed form rewritten through the plain database.
    struct Case {
        const char* what;
        const char* sql;
        std::function<void(std::vector<uint8_t>*)> edit;
    };
    const Case cases[] = {
            {"stored value cut short", "UPDATE ptable SET pdata=substr(pdata,1,length(pdata)-3) WHERE pdata IS NOT NULL",
             nullptr},
            {"stored value emptied", "UPDATE ptable SET pdata=zeroblob(0) WHERE pdata IS NOT NULL", nullptr},
            {"stored as a text", "UPDATE ptable SET proptype=30, string='x', pdata=NULL WHERE pdata IS NOT NULL",
             nullptr},
            {"another version", nullptr, [](std::vector<uint8_t>* b) { (*b)[0] = 2; }},
            {"packed form cut short", nullptr, [](std::vector<uint8_t>* b) { b->resize(b->size() - 4); }},
            {"unknown fact", nullptr, [](std::vector<uint8_t>* b) { (*b)[1] |= 0x80; }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = m_tree / ("d" + std::to_string(n++)) / "x.mp3";
        WriteFile(file, "abcdef");
        Queue(file);
        WritePending();
        const Guid id = RecordOf(file);
        ASSERT_FALSE(id.IsNull());
        if (c.edit) {
            CKxPtr<IKxVariant> packed;
            ASSERT_EQ(Plain()->GetProperty(id, kKeyPackedFacts, packed.ResetForOutput()), Kx::KX_OK);
            CKxPtr<IKxData> data;
            ASSERT_EQ(packed->GetData(data.ResetForOutput()), Kx::KX_OK);
            const auto* at = static_cast<const uint8_t*>(data->GetData());
            std::vector<uint8_t> bytes(at, at + data->GetLength());
            c.edit(&bytes);
            CKxPtr<CKxVariant> damaged(new CKxVariant());
            ASSERT_EQ(damaged->SetBytes(uint32_t(bytes.size()), bytes.data()), Kx::KX_OK);
            ASSERT_EQ(Plain()->SetProperty(id, kKeyPackedFacts, damaged, 0), Kx::KX_OK);
            CloseRepository();
        } else {
            CloseRepository();
            KxTest::SqliteWrite(DatabaseFile(), c.sql);
            ASSERT_EQ(KxTest::SqliteCount(DatabaseFile(), "SELECT count(*) FROM ptable WHERE propid=32"), 1);
        }
        OpenRepository();

        CKxPtr<CKxGenObject> read(new CKxGenObject());
        EXPECT_TRUE(Kx::Failed(m_repo->Database()->ReadObject(id, read, nullptr)));
        CKxPtr<IKxVariant> v;
        EXPECT_TRUE(Kx::Failed(m_repo->Database()->GetProperty(id, kKeyFileName, v.ResetForOutput())));
        CKxPtr<IKxObject> found;
        EXPECT_TRUE(Kx::Failed(m_repo->FindFile(Q(file), found.ResetForOutput())));
        QString path = Q(file);
        CKxPtr<IKxObject> got;
        const Kx::Result r = m_repo->GetFileObject(path, got.ResetForOutput(), 0);
        if (Kx::Succeeded(r)) {
            EXPECT_EQ(Text(got, kKeyFileName), u"x.mp3");
        }
        CKxPtr<CKxObjectList> list(new CKxObjectList());
        EXPECT_EQ(m_repo->ScanFolder(Q(file.parent_path()), true, list, nullptr, nullptr, nullptr), Kx::KX_OK);
        for (uint32_t i = 0; i < list->GetCount(); ++i) {
            CKxPtr<IKxObject> listed;
            ASSERT_EQ(list->GetAt(i, listed.ResetForOutput()), Kx::KX_OK);
            EXPECT_EQ(Text(listed, kKeyFileName), u"x.mp3");
        }
        // The file itself is still the user's to delete.
        EXPECT_EQ(m_repo->DeleteFile(Q(file)), Kx::KX_OK);
        EXPECT_FALSE(fs::exists(file));
    }
}

// A database on a disk that fills up while the worker writes a first scan's
// records (the space left decides where the write fails: in a record, in
// the undoing of one, at the commit): the write answers its failure, the
// files wait for another run, the database stays whole and holds no key of
// a file without its record (a lone key would be taken for a recorded
// file), and once there is room again every file is recorded with its facts.
TEST(FileRecordsFullDisk, AFullDiskFailsTheWritesAndKeepsTheFilesForLater)
{
    KxTest::TempDir temp;
    const fs::path tree = fs::canonical(temp.Path()) / "tree";
    std::vector<fs::path> files;
    for (int f = 0; f < 20; ++f)
        for (int i = 0; i < 100; ++i) {
            files.push_back(tree / ("folder " + std::to_string(f)) /
                            ("a track with a rather long name, number " + std::to_string(i) + ".mp3"));
            WriteFile(files.back(), std::string(size_t(i + 1), 'm'));
        }
    for (const uint64_t free : {16ull << 10, 64ull << 10, 192ull << 10, 320ull << 10}) {
        SCOPED_TRACE(std::to_string(free) + " bytes free");
        KxTest::SmallDisk disk(2 << 20);
        if (!disk.Mounted())
            GTEST_SKIP() << "mounting a small file system needs root";
        const fs::path data = disk.Path() / "data";
        fs::create_directories(data);
        CKxPtr<KxTest::RealDatabaseEngineAccess> access(
                new KxTest::RealDatabaseEngineAccess(QString::fromStdString(data.string() + "/").toStdU16String()));
        CKxPtr<CKxCommonFileRepository> repo;
        StartRepository(access.Get(), repo);
        ASSERT_TRUE(repo);
        ASSERT_EQ(repo->ScanFolder(Q(tree), true, nullptr, nullptr, nullptr, nullptr), Kx::KX_OK);
        ASSERT_EQ(repo->PendingCount(), int(files.size()));
        ASSERT_TRUE(disk.LeaveFree(free));

        EXPECT_TRUE(Kx::Failed(repo->CKxCommonFileRepository::WorkerMain(kRequestRefresh)));
        EXPECT_EQ(repo->PendingCount(), int(files.size())) << "every file waits for another run";
        const std::string file = (data / Kx::FormatObjectIdUtf8(kRepositoryObjectId)).string();
        EXPECT_EQ(KxTest::SqliteTool(file, "PRAGMA integrity_check"), "ok");
        const std::string loneKeys = "SELECT count(*) FROM omtable WHERE value IS NOT NULL AND ROWID NOT IN "
                                     "(SELECT oid FROM otable)";
        EXPECT_EQ(KxTest::SqliteCount(file, loneKeys), 0);
        EXPECT_EQ(KxTest::SqliteCount(file, "SELECT count(*) FROM otable WHERE oid IN "
                                            "(SELECT ROWID FROM omtable WHERE value IS NOT NULL)"),
                  0);
        Guid none;
        EXPECT_EQ(repo->Database()->FindObjectByKey(Q(files.front()).toStdU16String().c_str(), &none),
                  Kx::EKX_NOT_FOUND)
                << "nothing the file does not hold is known";
        // Written again while it waits, and found by a client meanwhile
        // (which fills in the facts its scan kept back, of the older
        // version): the record and the entry take the version there is.
        WriteFile(files.front(), std::string(size_t(free >> 10) + 200, 'w'));
        fs::last_write_time(files.front(), fs::last_write_time(files.front()) + std::chrono::hours(1));
        CKxPtr<IKxObject> waiting;
        ASSERT_EQ(repo->FindFile(Q(files.front()), waiting.ResetForOutput()), Kx::KX_OK);

        fs::remove(disk.Path() / ".filler");
        ASSERT_EQ(repo->CKxCommonFileRepository::WorkerMain(kRequestRefresh), Kx::KX_OK);
        EXPECT_EQ(repo->PendingCount(), 0);
        EXPECT_EQ(KxTest::SqliteCount(file, loneKeys), 0);
        for (const fs::path& f : {files.front(), files[files.size() / 2], files.back()}) {
            SCOPED_TRACE(f.string());
            Guid id;
            ASSERT_EQ(repo->Database()->FindObjectByKey(Q(f).toStdU16String().c_str(), &id), Kx::KX_OK);
            CKxPtr<CKxGenObject> read(new CKxGenObject());
            ASSERT_EQ(repo->Database()->ReadObject(id, read, nullptr), Kx::KX_OK);
            EXPECT_EQ(Text(read, kKeyFileName), f.filename().u16string());
            EXPECT_EQ(Text(read, kKeyFilePath), f.parent_path().u16string());
            CKxPtr<IKxObject> found;
            ASSERT_EQ(repo->FindFile(Q(f), found.ResetForOutput()), Kx::KX_OK);
            for (IKxObject* o : {static_cast<IKxObject*>(read.Get()), found.Get()}) {
                CKxPtr<IKxVariant> size, time;
                uint64_t bytes = 0;
                int64_t seconds = 0;
                ASSERT_EQ(o->GetPropertyImpl(kKeyFileSize, size.ResetForOutput(), Kx::kPropFlagsPublic), Kx::KX_OK);
                ASSERT_EQ(size->GetUInt64(&bytes), Kx::KX_OK);
                ASSERT_EQ(o->GetPropertyImpl(Kx::kKeyModifiedTime, time.ResetForOutput(), Kx::kPropFlagsPublic),
                          Kx::KX_OK);
                ASSERT_EQ(time->GetDateTimeValue(&seconds), Kx::KX_OK);
                EXPECT_EQ(bytes, fs::file_size(f));
                EXPECT_EQ(seconds, QFileInfo(Q(f)).lastModified().toSecsSinceEpoch());
            }
        }
        EXPECT_EQ(repo->Shutdown(), Kx::KX_OK);
    }
}

// A child process scans new folders and writes their records, again and
// again, until it is killed: the database it leaves opens, passes SQLite's
// own check, and every record in it is whole. So also when the database
// refuses one file's record in every run (its key bound, then taken back,
// before the run commits).
TEST_F(FileRecords, AScanKilledMidWayLeavesWholeRecordsOnly)
{
    CloseRepository(); // the child writes; this process only looks afterwards
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int folder = 0;
    for (const bool refusing : {false, true}) {
        SCOPED_TRACE(refusing ? "one record of each run refused" : "every record taken");
        // The facts of "t7.mp3" (no other name holds "t7.") are refused.
        if (refusing)
            KxTest::SqliteWrite(DatabaseFile(), "CREATE TRIGGER refuse BEFORE INSERT ON ptable WHEN "
                                                "instr(NEW.pdata, X'740037002e00') BEGIN SELECT "
                                                "RAISE(ABORT,'refused'); END;");
        const uint32_t perFolder = refusing ? 29 : 30;
        uint32_t recordedBefore = 0; // by the rounds before
        {
            OpenRepository();
            CKxPtr<CKxGuidList> ids(new CKxGuidList());
            ASSERT_EQ(m_repo->Database()->FindObjects(0, kRepositoryObjectId, ids, nullptr), Kx::KX_OK);
            recordedBefore = ids->GetCount();
            CloseRepository();
        }
        int roundsWithRecords = 0;
        for (int round = 0; round < 4 || (roundsWithRecords == 0 && round < 40); ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const int first = folder;
            folder += 1000;
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                CKxPtr<IKxDatabase> db;
                const std::u16string name = Kx::FormatObjectId(kRepositoryObjectId);
                if (Kx::Failed(m_access->CreateDatabase(db.ResetForOutput())) ||
                    Kx::Failed(db->Open(kServiceId, name.c_str(), Kx::Db::kOpenResources, nullptr)))
                    ::_exit(2);
                CKxPtr<CKxCommonFileRepository> repo(new RepositoryWithoutWorker(QuickSettings()));
                repo->SetDatabase(db);
                if (Kx::Failed(repo->Start()))
                    ::_exit(2);
                for (int f = first; f < first + 1000; ++f) {
                    const fs::path dir = m_tree / ("f" + std::to_string(f));
                    for (int i = 0; i < 30; ++i)
                        WriteFile(dir / ("t" + std::to_string(i) + ".mp3"), std::string(size_t(i + f % 7), 'm'));
                    if (Kx::Failed(repo->ScanFolder(Q(dir), true, nullptr, nullptr, nullptr, nullptr)) ||
                        Kx::Failed(repo->CKxCommonFileRepository::WorkerMain(kRequestRefresh)) != refusing)
                        ::_exit(3);
                }
                ::_exit(0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 400)(random)));
            ::kill(child, SIGKILL);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;

            OpenRepository();
            EXPECT_EQ(KxTest::SqliteTool(DatabaseFile(), "PRAGMA integrity_check"), "ok");
            // No key of a file stands without its record (it would be taken
            // for a recorded file), nor a value of a file without it.
            EXPECT_EQ(KxTest::SqliteCount(DatabaseFile(), "SELECT count(*) FROM omtable WHERE value IS NOT NULL AND "
                                                          "ROWID NOT IN (SELECT oid FROM otable)"),
                      0);
            EXPECT_EQ(KxTest::SqliteCount(DatabaseFile(), "SELECT count(*) FROM ptable WHERE oid NOT IN "
                                                          "(SELECT oid FROM otable) AND oid IN (SELECT ROWID FROM "
                                                          "omtable WHERE value IS NOT NULL)"),
                      0);
            CKxPtr<CKxGuidList> ids(new CKxGuidList());
            ASSERT_EQ(m_repo->Database()->FindObjects(0, kRepositoryObjectId, ids, nullptr), Kx::KX_OK);
            for (uint32_t i = 0; i < ids->GetCount(); ++i) {
                Guid id;
                ASSERT_EQ(ids->GetAt(i, &id), Kx::KX_OK);
                CKxPtr<IKxString> key;
                ASSERT_EQ(m_repo->Database()->GetObjectKey(id, key.ResetForOutput()), Kx::KX_OK);
                const fs::path file(QString::fromUtf16(key->GetBuffer(), key->GetLength()).toStdString());
                SCOPED_TRACE(file.string());
                CKxPtr<CKxGenObject> read(new CKxGenObject());
                ASSERT_EQ(m_repo->Database()->ReadObject(id, read, nullptr), Kx::KX_OK);
                EXPECT_EQ(Text(read, kKeyFileName), file.filename().u16string());
                EXPECT_EQ(Text(read, kKeyFilePath), file.parent_path().u16string());
                EXPECT_EQ(StoredSize(id), fs::file_size(file));
                CKxPtr<IKxVariant> v;
                int64_t seconds = 0;
                ASSERT_EQ(read->GetPropertyImpl(Kx::kKeyModifiedTime, v.ResetForOutput(), Kx::kPropFlagsPublic),
                          Kx::KX_OK);
                ASSERT_EQ(v->GetDateTimeValue(&seconds), Kx::KX_OK);
                EXPECT_EQ(seconds, MTime(file));
            }
            // Whole folders only: each scan's records commit together.
            EXPECT_EQ((ids->GetCount() - recordedBefore) % perFolder, 0u);
            if (ids->GetCount() > recordedBefore)
                ++roundsWithRecords;
            CloseRepository();
        }
        EXPECT_GT(roundsWithRecords, 0);
    }
    OpenRepository(); // for TearDown
}

// The repository's own file objects have their facts packed from the values
// they hold, read in place: each form a fact can take there is stored and
// read back as a read of the property hands it out (a text up to its first
// NUL, a tagged value as its untagged copy), and a value of another type
// stays a row of its own.
TEST_F(FileRecords, AFileObjectsFactsArePackedAsItsPropertyReadsGiveThem)
{
    const auto text = [](std::u16string units) {
        CKxPtr<CKxVariant> v(new CKxVariant());
        void* block = v->AllocateBlock(Kx::VarType::Text, uint32_t(units.size() * 2));
        if (block)
            std::memcpy(block, units.data(), units.size() * 2);
        return v;
    };
    const auto number = [](uint64_t n, uint32_t tag) {
        CKxPtr<CKxVariant> v(new CKxVariant());
        EXPECT_EQ(v->SetUInt64(n), Kx::KX_OK);
        EXPECT_EQ(v->SetTag(tag), Kx::KX_OK);
        return v;
    };
    struct Case {
        const char* what;
        Kx::PropKey key;
        CKxPtr<CKxVariant> value;
        std::u16string readText; // empty: a number is read back
        uint64_t readNumber;
        int rows; // property rows of the record
    };
    CKxPtr<CKxVariant> otherType(new CKxVariant());
    ASSERT_EQ(otherType->SetUInt32(7), Kx::KX_OK);
    const Case cases[] = {
            {"a plain file name", kKeyFileName, text(u"song.mp3"), u"song.mp3", 0, 2},
            {"a file name with a NUL inside", kKeyFileName, text(std::u16string(u"ab\0cd", 5)), u"ab", 0, 2},
            {"an empty folder text", kKeyFilePath, text(u""), u"", 0, 2},
            {"a tagged size", kKeyFileSize, number(4242, 9), u"", 4242, 2},
            {"a size of another type", kKeyFileSize, otherType, u"", 7, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Guid id;
        CKxPtr<IKxObject> file = NewRecordFile(&id);
        ASSERT_TRUE(file);
        ASSERT_EQ(file->SetName(u"x.mp3"), Kx::KX_OK);
        CKxPtr<CKxVariant> modified(new CKxVariant());
        ASSERT_EQ(modified->SetDateTimeValue(1700000100), Kx::KX_OK);
        ASSERT_EQ(file->SetPropertyImpl(Kx::kKeyModifiedTime, modified, Kx::kPropFlagsPublic), Kx::KX_OK);
        ASSERT_EQ(file->SetPropertyImpl(c.key, c.value, Kx::kPropFlagsPublic), Kx::KX_OK);
        // A value kept out of listings is the database's own business: it
        // is handed to it as the object holds it, and stores no row.
        CKxPtr<CKxVariant> hidden(new CKxVariant());
        ASSERT_EQ(hidden->SetUInt32(5), Kx::KX_OK);
        ASSERT_EQ(file->SetPropertyImpl({Kx::kHiddenCategory, 4096}, hidden, Kx::kPropFlagsPublic), Kx::KX_OK);
        ASSERT_EQ(file->SetAttributes(0x6), Kx::KX_OK);
        ASSERT_EQ(file->SetFormat(kFormatAmr), Kx::KX_OK);
        const int before = PropertyRows();
        ASSERT_EQ(m_repo->Database()->WriteObject(file, Kx::Db::kWriteMerge), Kx::KX_OK);
        EXPECT_EQ(PropertyRows() - before, c.rows);

        // The record reads back as that of an in-memory object holding the
        // same values.
        CKxPtr<CKxGenObject> twin(new CKxGenObject());
        ASSERT_EQ(twin->CopyFrom(file), Kx::KX_OK);
        const Guid twinId = Kx::FileSystem::NewRandomId();
        ASSERT_EQ(twin->SetOid(twinId), Kx::KX_OK);
        ASSERT_EQ(m_repo->Database()->WriteObject(twin, Kx::Db::kWriteMerge), Kx::KX_OK);
        CKxPtr<CKxGenObject> mine(new CKxGenObject()), theirs(new CKxGenObject());
        ASSERT_EQ(m_repo->Database()->ReadObject(id, mine, nullptr), Kx::KX_OK);
        ASSERT_EQ(m_repo->Database()->ReadObject(twinId, theirs, nullptr), Kx::KX_OK);
        EXPECT_EQ(mine->HeaderType(), theirs->HeaderType());
        EXPECT_EQ(mine->HeaderFormat(), kFormatAmr);
        EXPECT_EQ(mine->HeaderAttributes(), 0x6u);
        EXPECT_EQ(mine->HeaderPid(), kRepositoryObjectId);
        for (const Guid* category : {static_cast<const Guid*>(nullptr), &Kx::kHiddenCategory}) {
            CKxPtr<IKxPropIdList> keys, twinKeys;
            ASSERT_EQ(mine->Properties().GetPropIds(keys.ResetForOutput(), category), Kx::KX_OK);
            ASSERT_EQ(theirs->Properties().GetPropIds(twinKeys.ResetForOutput(), category), Kx::KX_OK);
            ASSERT_EQ(keys->GetCount(), twinKeys->GetCount());
            for (uint32_t k = 0; k < keys->GetCount(); ++k) {
                Kx::PropKey key;
                ASSERT_EQ(keys->GetAt(k, &key), Kx::KX_OK);
                CKxPtr<IKxVariant> a, b;
                ASSERT_EQ(mine->Properties().GetValue(key, a.ResetForOutput()), Kx::KX_OK);
                ASSERT_EQ(theirs->Properties().GetValue(key, b.ResetForOutput()), Kx::KX_OK) << key.number;
                EXPECT_TRUE(a->IsEqual(b)) << key.number;
            }
        }

        CKxPtr<CKxGenObject> read(new CKxGenObject());
        ASSERT_EQ(m_repo->Database()->ReadObject(id, read, nullptr), Kx::KX_OK);
        EXPECT_EQ(Text(read, Kx::kKeyName), u"x.mp3");
        CKxPtr<IKxVariant> v;
        ASSERT_EQ(read->GetPropertyImpl(c.key, v.ResetForOutput(), Kx::kPropFlagsPublic), Kx::KX_OK);
        EXPECT_EQ(v->GetTag(), 0u);
        if (c.readNumber == 0) {
            EXPECT_EQ(Text(read, c.key), c.readText);
        } else {
            uint64_t n = 0;
            uint32_t small = 0;
            if (Kx::Failed(v->GetUInt64(&n)) && Kx::Succeeded(v->GetUInt32(&small)))
                n = small;
            EXPECT_EQ(n, c.readNumber);
        }
    }
}

// A repository file object's record is, row for row and to its digest,
// what an in-memory copy of the object writes, whatever the object holds:
// every fact with values of other categories, facts of other types, texts
// with a NUL, an odd byte, nothing or a lone surrogate in them, a text too
// long for the packed form, values removed after they were set, no fact at
// all, lists, bytes and objects as values, a list of added keys.
TEST_F(FileRecords, AFileObjectsRecordIsThatOfAnInMemoryCopyOfIt)
{
    auto* plain = dynamic_cast<CKxDatabase*>(Plain());
    ASSERT_NE(plain, nullptr);
    IKxDatabase* db = m_repo->Database();
    using Setter = std::function<Kx::Result(CKxVariant*)>;
    const auto put = [](IKxObject* o, const Kx::PropKey& key, const Setter& set) {
        CKxPtr<CKxVariant> v(new CKxVariant());
        ASSERT_EQ(set(v.Get()), Kx::KX_OK);
        ASSERT_EQ(o->SetPropertyImpl(key, v, Kx::kPropFlagsPublic), Kx::KX_OK);
    };
    const auto text = [](std::u16string t) -> Setter { return [t](CKxVariant* v) { return v->SetText(t.c_str()); }; };
    // A text value's bytes as they are, NULs and odd lengths included.
    const auto units = [](std::u16string t, uint32_t bytes) -> Setter {
        return [t, bytes](CKxVariant* v) {
            void* block = v->AllocateBlock(Kx::VarType::Text, bytes);
            if (block)
                std::memcpy(block, t.data(), std::min<size_t>(bytes, t.size() * 2));
            return Kx::KX_OK;
        };
    };
    const auto number = [](uint64_t n) -> Setter { return [n](CKxVariant* v) { return v->SetUInt64(n); }; };
    const auto time = [](int64_t s) -> Setter { return [s](CKxVariant* v) { return v->SetDateTimeValue(s); }; };
    const Guid otherCategory = Kx::FileSystem::NewRandomId();
    const auto facts = [&](IKxObject* o) {
        put(o, Kx::kKeyName, text(u"Song.mp3"));
        put(o, kKeyFileName, text(u"Song.mp3"));
        put(o, kKeyFilePath, text(u"/music/a"));
        put(o, kKeyFileSize, number(987654321012ull));
        put(o, Kx::kKeyCreatedTime, time(1600000000));
        put(o, Kx::kKeyAccessedTime, time(-5));
        put(o, Kx::kKeyModifiedTime, time(1700000100));
    };
    struct Case {
        const char* what;
        std::function<void(IKxObject*)> dress;
    };
    const Case cases[] = {
            {"every fact, values of other categories, hidden and transient ones",
             [&](IKxObject* o) {
                 facts(o);
                 put(o, {otherCategory, 16}, text(u"Artist"));
                 put(o, {otherCategory, 32}, number(7));
                 put(o, {Kx::kHiddenCategory, 4096}, number(5));
                 put(o, {Kx::kTransientCategory, 16}, text(u"not stored"));
             }},
            {"facts of other types",
             [&](IKxObject* o) {
                 facts(o);
                 put(o, Kx::kKeyName, [](CKxVariant* v) { return v->SetGuid(Kx::FileSystem::kTypeAudio); });
                 put(o, kKeyFileSize, [](CKxVariant* v) { return v->SetUInt32(77); });
                 put(o, Kx::kKeyCreatedTime, number(1600000000));
                 put(o, Kx::kKeyAccessedTime, [](CKxVariant* v) { return v->SetDateValue(20240101); });
             }},
            {"texts with a NUL, an odd byte, nothing or a lone surrogate",
             [&](IKxObject* o) {
                 facts(o);
                 put(o, Kx::kKeyName, units(std::u16string(u"ab\0cd", 5), 10));
                 put(o, kKeyFileName, units(u"xyz", 5));
                 put(o, kKeyFilePath, units(u"", 0));
                 put(o, {otherCategory, 16}, text(std::u16string(1, char16_t(0xD800)) + u"\u00e9\U0001F600"));
             }},
            {"a text too long for the packed form",
             [&](IKxObject* o) {
                 facts(o);
                 put(o, kKeyFilePath, text(std::u16string((1u << 16) + 1, u'p')));
             }},
            {"values removed after they were set",
             [&](IKxObject* o) {
                 facts(o);
                 put(o, {otherCategory, 16}, text(u"gone"));
                 ASSERT_EQ(o->DeletePropertyImpl({otherCategory, 16}, Kx::kPropFlagsPublic), Kx::KX_OK);
                 ASSERT_EQ(o->DeletePropertyImpl(kKeyFileSize, Kx::kPropFlagsPublic), Kx::KX_OK);
                 ASSERT_EQ(o->DeletePropertyImpl(Kx::kKeyName, Kx::kPropFlagsPublic), Kx::KX_OK);
             }},
            {"no fact at all",
             [&](IKxObject* o) {
                 put(o, {otherCategory, 16}, text(u"Artist"));
                 put(o, Kx::kKeyModifiedTime, time(1700000100));
             }},
            {"lists, bytes and an object as values",
             [&](IKxObject* o) {
                 facts(o);
                 put(o, {otherCategory, 48}, [](CKxVariant* v) {
                     CKxPtr<CKxStringList> list(new CKxStringList());
                     Kx::CheckResult(list->Add(u"one"));
                     Kx::CheckResult(list->Add(u""));
                     return v->SetStringList(list);
                 });
                 put(o, {otherCategory, 64}, [](CKxVariant* v) { return v->SetBytes(3, "\0\1\2"); });
                 put(o, {otherCategory, 80}, [](CKxVariant* v) {
                     CKxPtr<CKxGenObject> inner(new CKxGenObject());
                     Kx::CheckResult(inner->SetName(u"inner"));
                     return v->SetObject(static_cast<IKxObject*>(inner.Get()));
                 });
             }},
            {"a list of added keys",
             [&](IKxObject* o) {
                 facts(o);
                 put(o, Kx::kKeyStoredIds1, [](CKxVariant* v) {
                     CKxPtr<CKxPropIdList> added(new CKxPropIdList());
                     Kx::CheckResult(added->Add(kKeyFileName));
                     return v->SetPropIdList(added);
                 });
             }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Guid id;
        CKxPtr<IKxObject> file = NewRecordFile(&id);
        ASSERT_TRUE(file);
        ASSERT_EQ(file->SetType(Kx::FileSystem::kTypeAudio), Kx::KX_OK);
        ASSERT_EQ(file->SetFormat(kFormatAmr), Kx::KX_OK);
        ASSERT_EQ(file->SetAttributes(0x6), Kx::KX_OK);
        c.dress(file);
        if (HasFatalFailure())
            return;
        // The in-memory copy is taken first: what the database takes off an
        // object it writes as a new record is then still on it.
        CKxPtr<CKxGenObject> twin(new CKxGenObject());
        ASSERT_EQ(twin->CopyFrom(file), Kx::KX_OK);
        ASSERT_EQ(db->WriteObject(file, Kx::Db::kWriteMerge), Kx::KX_OK);
        int64_t row = 0;
        ASSERT_EQ(plain->GetRowId(id, &row), Kx::KX_OK);
        const std::string header = "SELECT pid,cid,tid,fid,attr,ohash,options FROM otable WHERE oid=" +
                                   std::to_string(row);
        const std::string rows = "SELECT ns,propcat,propid,proptype,quote(string),value1,value2,hex(pdata) FROM "
                                 "ptable WHERE oid=" + std::to_string(row) + " ORDER BY 1,2,3";
        const std::string mineHeader = KxTest::SqliteTool(DatabaseFile(), header);
        const std::string mineRows = KxTest::SqliteTool(DatabaseFile(), rows);
        ASSERT_FALSE(mineHeader.empty());
        // The copy written in its place: the same digest, so nothing to
        // write, and the same rows.
        ASSERT_EQ(db->WriteObject(twin, Kx::Db::kWriteReplaceAll), Kx::KX_OK);
        EXPECT_EQ(KxTest::SqliteTool(DatabaseFile(), header), mineHeader);
        EXPECT_EQ(KxTest::SqliteTool(DatabaseFile(), rows), mineRows);
        // And through the view, as the file object holds it.
        CKxPtr<CKxGenObject> read(new CKxGenObject());
        ASSERT_EQ(db->ReadObject(id, read, nullptr), Kx::KX_OK);
        CKxPtr<IKxVariant> v;
        EXPECT_NE(read->GetPropertyImpl({Kx::kTransientCategory, 16}, v.ResetForOutput(), Kx::kPropFlagsPublic),
                  Kx::KX_OK);
        EXPECT_NE(read->GetPropertyImpl(kKeyPackedFacts, v.ResetForOutput(), Kx::kPropFlagsPublic), Kx::KX_OK);
    }
}

// A file object is given its file's name when its facts are filled only when
// it has no name it can answer: none, or a value that is no text. A name it
// holds, an empty one or one a NUL cuts short included, stays as it is; the
// repository's own objects and any other object alike.
TEST_F(FileRecords, AFileObjectKeepsTheNameItHoldsWhenItsFactsAreFilled)
{
    const fs::path path = m_tree / "song.mp3";
    WriteFile(path, "abc");
    using Dress = std::function<Kx::Result(IKxObject*)>;
    const auto named = [](std::u16string units) -> Dress {
        return [units](IKxObject* o) {
            CKxPtr<CKxVariant> v(new CKxVariant());
            void* block = v->AllocateBlock(Kx::VarType::Text, uint32_t(units.size() * 2));
            if (block)
                std::memcpy(block, units.data(), units.size() * 2);
            return o->SetPropertyImpl(Kx::kKeyName, v, Kx::kPropFlagsPublic);
        };
    };
    // A name given as text holds its closing NUL.
    const std::u16string given(u"song.mp3\0", 9);
    struct Case {
        const char* what;
        Dress dress;
        std::u16string name; // the name's stored units afterwards
    };
    const Case cases[] = {
            {"no name", [](IKxObject*) { return Kx::KX_OK; }, given},
            {"a name of its own", named(u"Renamed.mp3"), u"Renamed.mp3"},
            {"an empty name", named(u""), u""},
            {"a name a NUL cuts short", named(std::u16string(u"\0b", 2)), std::u16string(u"\0b", 2)},
            {"a name that is no text",
             [](IKxObject* o) {
                 CKxPtr<CKxVariant> v(new CKxVariant());
                 Kx::CheckResult(v->SetUInt32(3));
                 return o->SetPropertyImpl(Kx::kKeyName, v, Kx::kPropFlagsPublic);
             },
             given},
            {"a name removed",
             [&](IKxObject* o) {
                 Kx::CheckResult(named(u"gone.mp3")(o));
                 return o->DeletePropertyImpl(Kx::kKeyName, Kx::kPropFlagsPublic);
             },
             given},
    };
    for (const Case& c : cases) {
        for (const bool own : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (own ? ", the repository's object" : ", an in-memory object"));
            CKxPtr<IKxObject> object;
            if (own) {
                ASSERT_EQ(m_repo->NewFileObject(Q(path), object.ResetForOutput()), Kx::KX_OK);
            } else {
                CKxPtr<CKxGenObject> gen(new CKxGenObject());
                object.Assign(static_cast<IKxObject*>(gen.Get()));
            }
            ASSERT_EQ(c.dress(object), Kx::KX_OK);
            ASSERT_EQ(m_repo->FillRepositoryFileProperties(object, Q(path)), Kx::KX_OK);
            CKxPtr<IKxVariant> v;
            ASSERT_EQ(object->GetPropertyImpl(Kx::kKeyName, v.ResetForOutput(), Kx::kPropFlagsPublic), Kx::KX_OK);
            ASSERT_EQ(v->GetType(), Kx::VarType::Text);
            auto* text = dynamic_cast<CKxVariant*>(v.Get());
            ASSERT_NE(text, nullptr);
            const std::u16string units(static_cast<const char16_t*>(text->Data()), text->GetLength() / 2);
            EXPECT_EQ(units, c.name);
            EXPECT_EQ(Text(object, kKeyFileName), u"song.mp3");
        }
    }
}

// A write reads the values of one moment: an object whose values another
// thread replaces meanwhile, each time all at once, is recorded as it was
// before or after a replacement, never with some values of each.
TEST_F(FileRecords, AFileObjectChangedWhileWrittenIsRecordedAsItWasAtOneMoment)
{
    IKxDatabase* db = m_repo->Database();
    const Guid id = Kx::FileSystem::NewRandomId();
    const Guid tags = Kx::FileSystem::NewRandomId();
    constexpr uint32_t kTags = 24;
    const auto state = [&](const std::u16string& word) {
        CKxPtr<CKxGenObject> o(new CKxGenObject());
        EXPECT_EQ(o->SetOid(id), Kx::KX_OK);
        EXPECT_EQ(o->SetPid(kRepositoryObjectId), Kx::KX_OK);
        EXPECT_EQ(o->SetClass(Kx::kClassItem), Kx::KX_OK);
        EXPECT_EQ(o->SetType(Kx::FileSystem::kTypeAudio), Kx::KX_OK);
        for (const Kx::PropKey& key : {Kx::kKeyName, kKeyFileName, kKeyFilePath}) {
            CKxPtr<CKxVariant> v(new CKxVariant());
            EXPECT_EQ(v->SetText(word.c_str()), Kx::KX_OK);
            EXPECT_EQ(o->SetPropertyImpl(key, v, Kx::kPropFlagsPublic), Kx::KX_OK);
        }
        for (uint32_t i = 0; i < kTags; ++i) {
            CKxPtr<CKxVariant> v(new CKxVariant());
            EXPECT_EQ(v->SetText(word.c_str()), Kx::KX_OK);
            EXPECT_EQ(o->SetPropertyImpl({tags, 16 * (i + 1)}, v, Kx::kPropFlagsPublic), Kx::KX_OK);
        }
        return o;
    };
    const CKxPtr<CKxGenObject> before = state(u"before"), after = state(u"after");
    CKxPtr<IKxObject> file;
    ASSERT_EQ(m_repo->NewFileObject(Q(m_tree / "x.mp3"), file.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(file->CopyFrom(static_cast<IKxObject*>(before.Get())), Kx::KX_OK);

    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (uint64_t i = 0; !stop.load(); ++i)
            EXPECT_EQ(file->CopyFrom(static_cast<IKxObject*>(i % 2 ? before.Get() : after.Get())), Kx::KX_OK);
    });
    std::string mixed;
    for (int round = 0; round < 400 && mixed.empty(); ++round) {
        if (db->WriteObject(file, Kx::Db::kWriteReplaceAll) != Kx::KX_OK) {
            mixed = "a write failed";
            break;
        }
        CKxPtr<CKxGenObject> read(new CKxGenObject());
        if (db->ReadObject(id, read, nullptr) != Kx::KX_OK) {
            mixed = "no record";
            break;
        }
        std::set<std::u16string> seen;
        for (const Kx::PropKey& key : {Kx::kKeyName, kKeyFileName, kKeyFilePath})
            seen.insert(Text(read, key));
        for (uint32_t i = 0; i < kTags; ++i)
            seen.insert(Text(read, {tags, 16 * (i + 1)}));
        if (seen.size() != 1) {
            for (const auto& word : seen)
                mixed += QString::fromStdU16String(word).toStdString() + " ";
            mixed += "in round " + std::to_string(round);
        }
    }
    stop.store(true);
    changer.join();
    EXPECT_EQ(mixed, "");
}

} // namespace

// The packed value of a record is what releases before the file system was
// recorded read too: their reader refuses a fact bit it does not know, so
// the file system stays out of it, and every record stays readable to them.
TEST_F(FileRecords, ARecordWithItsFileSystemKeepsAPackedValueOlderReleasesRead)
{
    const Guid id = Kx::FileSystem::NewRandomId();
    CKxPtr<CKxGenObject> object = FileObject(id, u"song.mp3");
    CKxPtr<CKxVariant> device(new CKxVariant());
    ASSERT_EQ(device->SetUInt64(0x10304ull), Kx::KX_OK);
    ASSERT_EQ(object->SetPropertyImpl(kKeyFileSystemId, device, Kx::kPropFlagsPublic), Kx::KX_OK);
    ASSERT_EQ(m_repo->Database()->WriteObject(object, Kx::Db::kWriteMerge), Kx::KX_OK);

    CKxPtr<IKxVariant> packed;
    ASSERT_EQ(Plain()->GetProperty(id, kKeyPackedFacts, packed.ResetForOutput()), Kx::KX_OK);
    CKxPtr<IKxData> data;
    ASSERT_EQ(packed->GetData(data.ResetForOutput()), Kx::KX_OK);
    ASSERT_GE(data->GetLength(), 2u);
    const auto* at = static_cast<const uint8_t*>(data->GetData());
    // Version 1: bits 0-5 are the name, file name, file path, size,
    // created and accessed times, and nothing else.
    EXPECT_EQ(at[0], 1);
    EXPECT_EQ(at[1] >> 6, 0) << "a fact bit an older reader refuses the record for";

    CKxPtr<IKxVariant> back;
    uint64_t n = 0;
    ASSERT_EQ(m_repo->Database()->GetProperty(id, kKeyFileSystemId, back.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(back->GetUInt64(&n), Kx::KX_OK);
    EXPECT_EQ(n, 0x10304ull);
}
