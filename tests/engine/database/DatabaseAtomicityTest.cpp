// The files of one database change together: a commit lands in the object
// file, "_res" and "_cl" or in none of them, also when the writer is killed;
// concurrent openers of a new file all succeed; a file made without the key
// index is completed at open.
#include "DatabaseFixture.h"

#include "KxDatabaseFiles.h"
#include "KxString.h"
#include "KxTestSmallDisk.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

using namespace DbTest;

namespace {

constexpr Kx::Guid kAtomicityCat = Kx::Guid::FromString("{71111111-2222-3333-4444-555555555555}");
constexpr Kx::PropKey kValue{kAtomicityCat, 16};
constexpr Kx::Guid kThumb = Kx::Guid::FromString("{f4da7e35-b9fe-c84c-b06a-0553fe78e262}");
constexpr uint32_t kAllFiles = Kx::Db::kOpenChangeLog | Kx::Db::kOpenResources;

CKxPtr<IKxVariant> AtomicityU32(uint32_t n)
{
    return Var([&](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetUInt32(n)); });
}

std::vector<std::string> OldFiles(const std::string& folder)
{
    std::vector<std::string> found;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.find(".old") != std::string::npos)
                found.push_back(name);
        }
        ::closedir(d);
    }
    return found;
}

std::string Halves(const Kx::Guid& id)
{
    return std::to_string(static_cast<int64_t>(id.Low())) + "," + std::to_string(static_cast<int64_t>(id.High()));
}

// Waits for a child process and returns its exit status (-1 when it did not exit).
int ExitOf(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

class DatabaseAtomicity : public DatabaseFixture {
protected:
    // One text from a query over all files on the database's connection.
    std::string QueryText(const std::string& sql)
    {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db->MainConnection(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        std::string v;
        if (stmt && sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
            v = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        return v;
    }

    // A new object with value `n` and, when `resource`, a 4-byte thumbnail.
    Kx::Result AddNumbered(uint32_t n, bool resource)
    {
        const Kx::Guid id = Kx::NewGuid();
        Kx::Result r = m_db->WriteObject(NewObject(id, kParent, Kx::kClassItem, {{kValue, AtomicityU32(n)}}), 0);
        if (Kx::Succeeded(r) && resource)
            r = m_db->CreateResource(id, kThumb, 4, nullptr, nullptr);
        return r;
    }

    static constexpr Kx::Guid kParent = Kx::Guid::FromString("{a1111111-2222-3333-4444-555555555555}");
};

// A file made with the indexes that the record's row id and the key index
// make useless, on a disk without room for the journal their removal
// writes: the file opens and reads as it is (the indexes cost writes only),
// and loses them at an open that has the room.
TEST_F(DatabaseAtomicity, FileWithIndexesTheKeysMakeUselessOpensOnAFullDiskAndDropsThemWhenThereIsRoom)
{
    KxTest::SmallDisk disk(1 << 20);
    if (!disk.Mounted())
        GTEST_SKIP() << "no small disk of our own (needs permission to mount)";
    m_folder = disk.Path().string() + "/Kestrix/";
    const Kx::Guid object = Kx::Guid::FromString("{c1111111-2222-3333-4444-555555555555}");
    ASSERT_EQ(OpenDb(0), Kx::KX_OK);
    ASSERT_EQ(m_db->WriteObject(DbTest::NewObject(object, Kx::Guid(), Kx::kClassItem, {{kValue, AtomicityU32(7)}}), 0),
              Kx::KX_OK);
    m_db.Release();
    ASSERT_EQ(Sqlite3(PathOf("objects"), "CREATE INDEX oindex ON otable (oid,pid,options,value);"
                                         "CREATE INDEX pindex ON ptable (oid,ns,propcat,propid,string,value1)"),
              "");
    const auto readsWhole = [&] {
        EXPECT_TRUE(m_db->ObjectExists(object));
        CKxPtr<IKxVariant> value;
        ASSERT_EQ(m_db->GetProperty(object, kValue, value.ResetForOutput()), Kx::KX_OK);
        uint32_t n = 0;
        EXPECT_EQ(value->GetUInt32(&n), Kx::KX_OK);
        EXPECT_EQ(n, 7u);
    };

    ASSERT_TRUE(disk.LeaveFree(0));
    ASSERT_EQ(OpenDb(0), Kx::KX_OK);
    readsWhole();
    m_db.Release();

    ASSERT_TRUE(std::filesystem::remove(disk.Path() / ".filler"));
    ASSERT_EQ(OpenDb(0), Kx::KX_OK);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM sqlite_master WHERE name IN ('oindex','pindex')"), 0);
    readsWhole();
    EXPECT_EQ(Sqlite3(PathOf("objects"), "PRAGMA integrity_check"), "ok\n");
}

TEST_F(DatabaseAtomicity, FileWithoutTheKeyIndexIsCompletedAtOpenKeepingTheLiveRow)
{
    ASSERT_EQ(Kx::Db::Files::EnsureParentFolder(PathOf("objects")), Kx::KX_OK);
    const Kx::Guid object = Kx::Guid::FromString("{b1111111-2222-3333-4444-555555555555}");
    // Rows 1-4 of the id table: this database, the deleted namespace, an object, a category.
    const std::string made = Sqlite3(
        PathOf("objects"),
        "CREATE TABLE omtable(oidhi INTEGER, oidlo INTEGER, value TEXT);"
        "CREATE INDEX omindex ON omtable (oidhi,oidlo,value);"
        "CREATE TABLE otable(oid INTEGER PRIMARY KEY, pid INTEGER, cid INTEGER, tid INTEGER, fid INTEGER, "
        "attr INTEGER, ohash INTEGER, options INTEGER, value INTEGER);"
        "CREATE INDEX oindex ON otable (oid,pid,options,value);"
        "CREATE TABLE ptable(oid INTEGER, ns INTEGER, propcat INTEGER, propid INTEGER, proptype INTEGER, "
        "string TEXT, value1 INTEGER, value2 INTEGER, pdata BLOB);"
        "CREATE INDEX pindex ON ptable (oid,ns,propcat,propid,string,value1);"
        "PRAGMA user_version=34;"
        "INSERT INTO omtable (oidhi,oidlo) VALUES (" + Halves(kDbId) + "),(" + Halves(CKxDatabase::kDeletedNamespace) +
            "),(" + Halves(object) + "),(" + Halves(kAtomicityCat) + ");"
        "INSERT INTO otable VALUES (3,0,1,0,0,0,0,0,0);"
        // Key 16: the live row (value 2) stays although a later row exists.
        // Key 32: no live row, the newest (value 5) stays.
        "INSERT INTO ptable (oid,ns,propcat,propid,proptype,value1) VALUES "
        "(3,2,4,16,19,1),(3,1,4,16,19,2),(3,2,4,16,19,3),(3,2,4,32,19,4),(3,2,4,32,19,5);");
    ASSERT_EQ(made, "");

    ASSERT_EQ(OpenDb(0), Kx::KX_OK);
    EXPECT_EQ(Sqlite3(PathOf("objects"), "SELECT propid,value1 FROM ptable ORDER BY propid"), "16|2\n32|5\n");
    EXPECT_EQ(QueryInt("SELECT count(*) FROM sqlite_master WHERE name='pkeyindex'"), 1);
    // The index the record's own row id makes useless is gone; a record is
    // still found by its row.
    EXPECT_EQ(QueryInt("SELECT count(*) FROM sqlite_master WHERE name='oindex'"), 0);
    EXPECT_TRUE(m_db->ObjectExists(object));
    // So is the one by object and namespace, which the key index serves:
    // the record's values still read.
    EXPECT_EQ(QueryInt("SELECT count(*) FROM sqlite_master WHERE name='pindex'"), 0);
    CKxPtr<IKxObject> read = NewObject(Kx::Guid(), Kx::Guid());
    ASSERT_EQ(m_db->ReadObject(object, read, nullptr), Kx::KX_OK);
    CKxPtr<IKxVariant> value;
    ASSERT_EQ(read->GetPropertyImpl(kValue, value.ResetForOutput(), 1), Kx::KX_OK);
    uint32_t n = 0;
    EXPECT_EQ(value->GetUInt32(&n), Kx::KX_OK);
    EXPECT_EQ(n, 2u);
    // The key index comes too: a look-up by key text reads the index alone.
    EXPECT_NE(Sqlite3(PathOf("objects"), "EXPLAIN QUERY PLAN SELECT oidhi,oidlo FROM omtable WHERE value=?1")
                  .find("USING INDEX omkeyindex"),
              std::string::npos);

    // The file now takes writes that rely on the index.
    const Kx::Guid added = Kx::NewGuid();
    ASSERT_EQ(m_db->WriteObject(NewObject(added, object, Kx::kClassItem, {{kValue, AtomicityU32(9)}}), 0), Kx::KX_OK);
    ASSERT_EQ(m_db->SetProperty(object, kValue, AtomicityU32(7), 0), Kx::KX_OK);
    ASSERT_EQ(m_db->Close(0), Kx::KX_OK);
    EXPECT_EQ(Sqlite3(PathOf("objects"), "SELECT oid=3,value1 FROM ptable WHERE propid=16 ORDER BY value1"),
              "1|7\n0|9\n");
    EXPECT_EQ(Sqlite3(PathOf("objects"), "PRAGMA integrity_check"), "ok\n");
}

TEST_F(DatabaseAtomicity, TwoProcessesOpeningANewOrAnOlderFileAtOnceAllSucceed)
{
    // A new file, and an older one holding the indexes an open drops (the
    // other process's open or write may stand in the drop's way).
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "an older file" : "a new file");
        const std::string name = older ? "older" : "objects";
        const std::u16string name16(name.begin(), name.end());
        if (older) {
            ASSERT_EQ(OpenDb(kAllFiles, name16), Kx::KX_OK);
            m_db.Release();
            ASSERT_EQ(Sqlite3(PathOf(name), "CREATE INDEX oindex ON otable (oid,pid,options,value);"
                                           "CREATE INDEX pindex ON ptable (oid,ns,propcat,propid,string,value1)"),
                      "");
        }
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        pid_t children[2];
        for (pid_t& child : children) {
            child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                char go = 0;
                int failures = ::read(start[0], &go, 1) == 1 ? 0 : 100;
                for (int i = 0; i < 40; ++i) {
                    CKxPtr<CKxDatabase> db;
                    db.Assign(new CKxDatabase());
                    db->SetFolder(std::u16string(m_folder.begin(), m_folder.end()));
                    Kx::Result r = db->Open(kDbId, name16.c_str(), kAllFiles, nullptr);
                    if (Kx::Succeeded(r))
                        r = db->SetProperty(Kx::NewGuid(), kValue, AtomicityU32(static_cast<uint32_t>(i)), 0);
                    if (Kx::Failed(r)) {
                        fprintf(stderr, "open or write %d failed: %08x\n", i, static_cast<uint32_t>(r));
                        ++failures;
                    }
                    if (Kx::Failed(db->Close(0)))
                        ++failures;
                }
                ::_exit(failures);
            }
        }
        ASSERT_EQ(::write(start[1], "gg", 2), 2);
        EXPECT_EQ(ExitOf(children[0]), 0);
        EXPECT_EQ(ExitOf(children[1]), 0);
        ::close(start[0]);
        ::close(start[1]);

        // Nothing was set aside, nothing entered twice, every file is whole.
        EXPECT_TRUE(OldFiles(m_folder).empty());
        for (const char* suffix : {"", "_res", "_cl"})
            EXPECT_EQ(Sqlite3(PathOf(name + suffix), "PRAGMA integrity_check"), "ok\n") << suffix;
        const std::string main = PathOf(name);
        EXPECT_EQ(Sqlite3(main, "SELECT count(*) FROM ptable"), "80\n");
        EXPECT_EQ(Sqlite3(main, "SELECT count(*) FROM omtable WHERE oidhi=" +
                                    std::to_string(static_cast<int64_t>(kDbId.Low()))),
                  "1\n");
        const std::string names = "\n" + Sqlite3(main, "SELECT name FROM sqlite_master ORDER BY name");
        for (const char* gone : {"\noindex\n", "\npindex\n"})
            EXPECT_EQ(names.find(gone), std::string::npos) << names;
        struct stat st {};
        for (const char* suffix : {"", "_res", "_cl"}) {
            ASSERT_EQ(::stat((main + suffix).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
        }
    }
}

// Processes that all open one file that does not exist yet, at the same
// moment, each with nothing else to do first: the file's making and its
// namespace entries happen once, whoever comes first, and every open
// succeeds. Fresh files each round, since only a first open can race.
TEST_F(DatabaseAtomicity, ProcessesOpeningOneNewFileAtTheSameMomentEnterEachIdOnce)
{
    constexpr int kRounds = 12, kOpeners = 4;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "fresh" + std::to_string(round);
        const std::u16string name16(name.begin(), name.end());
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        pid_t children[kOpeners];
        for (pid_t& child : children) {
            child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                char go = 0;
                if (::read(start[0], &go, 1) != 1)
                    ::_exit(100);
                CKxPtr<CKxDatabase> db;
                db.Assign(new CKxDatabase());
                db->SetFolder(std::u16string(m_folder.begin(), m_folder.end()));
                Kx::Result r = db->Open(kDbId, name16.c_str(), kAllFiles, nullptr);
                if (Kx::Succeeded(r))
                    r = db->SetProperty(Kx::NewGuid(), kValue, AtomicityU32(1), 0);
                if (Kx::Failed(r))
                    fprintf(stderr, "open or write failed: %08x\n", static_cast<uint32_t>(r));
                const bool closed = Kx::Succeeded(db->Close(0));
                ::_exit(Kx::Failed(r) ? 1 : closed ? 0 : 2);
            }
        }
        ASSERT_EQ(::write(start[1], "gggg", kOpeners), kOpeners);
        for (pid_t child : children)
            EXPECT_EQ(ExitOf(child), 0);
        ::close(start[0]);
        ::close(start[1]);
        const std::string main = PathOf(name);
        EXPECT_EQ(Sqlite3(main, "SELECT count(*) FROM (SELECT 1 FROM omtable GROUP BY oidhi,oidlo HAVING count(*)>1)"),
                  "0\n");
        EXPECT_EQ(Sqlite3(main, "SELECT count(*) FROM omtable WHERE oidhi=" +
                                    std::to_string(static_cast<int64_t>(kDbId.Low()))),
                  "1\n");
        EXPECT_EQ(Sqlite3(main, "SELECT count(DISTINCT ns) FROM ptable"), "1\n");
        EXPECT_EQ(Sqlite3(main, "SELECT count(*) FROM ptable"), std::to_string(kOpeners) + "\n");
    }
    EXPECT_TRUE(OldFiles(m_folder).empty());
}

TEST_F(DatabaseAtomicity, ACommitBlockedOnACompanionStoresNothingAndARetryStoresAll)
{
    Kx::DatabaseBusyPolicy() = Kx::BusyPolicy{3, 10, 2, 10, 2};
    for (const char* companion : {"_cl", "_res"}) {
        SCOPED_TRACE(companion);
        const std::u16string name = u"objects" + Kx::FromUtf8String(companion);
        ASSERT_EQ(OpenDb(kAllFiles, name), Kx::KX_OK);
        const std::string main = PathOf(Kx::ToUtf8String(name));
        ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
        for (uint32_t i = 0; i < 3; ++i)
            ASSERT_EQ(AddNumbered(i, true), Kx::KX_OK);

        // A reader of the companion keeps the commit from taking its lock.
        sqlite3* reader = nullptr;
        ASSERT_EQ(sqlite3_open((main + companion).c_str(), &reader), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        EXPECT_EQ(m_db->CommitTransaction(), Kx::EKX_DATABASE_BUSY);
        // The object file on the disk holds nothing of the transaction.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(("file:" + main + "?immutable=1").c_str(), &raw,
                                  SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* count = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT count(*) FROM otable", -1, &count, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(count, 0), 0);
        sqlite3_finalize(count);
        sqlite3_close(raw);

        // The transaction was kept: once the reader is gone the retry stores all.
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(reader);
        EXPECT_EQ(m_db->CommitTransaction(), Kx::KX_OK);
        ASSERT_EQ(m_db->Close(0), Kx::KX_OK);
        EXPECT_EQ(Sqlite3(main, "SELECT count(*) FROM otable"), "3\n");
        EXPECT_EQ(Sqlite3(main + "_cl", "SELECT count(*) FROM cltable"), "3\n");
        EXPECT_EQ(Sqlite3(main + "_res", "SELECT count(*) FROM rtable"), "3\n");
    }
}

TEST_F(DatabaseAtomicity, AFailedWriteOrDeleteLeavesEveryFileAsItWas)
{
    ASSERT_EQ(OpenDb(kAllFiles), Kx::KX_OK);
    const Kx::Guid folder = Kx::NewGuid();
    ASSERT_EQ(m_db->WriteObject(NewObject(folder, kParent, Kx::kClassContainer), 0), Kx::KX_OK);
    std::vector<Kx::Guid> children;
    for (uint32_t i = 0; i < 3; ++i) {
        children.push_back(Kx::NewGuid());
        ASSERT_EQ(m_db->WriteObject(NewObject(children.back(), folder, Kx::kClassItem, {{kValue, AtomicityU32(i)}}), 0),
                  Kx::KX_OK);
    }
    const auto counts = [&] {
        return QueryText("SELECT (SELECT count(*) FROM otable)||'/'||(SELECT count(*) FROM ptable)||'/'||"
                         "(SELECT count(*) FROM omtable)||'/'||(SELECT count(*) FROM cltable)");
    };
    const std::string before = counts();

    // A commit the commit hook vetoes: the write reports it and stores nothing.
    sqlite3_commit_hook(m_db->MainConnection(), [](void*) { return 1; }, nullptr);
    EXPECT_TRUE(Kx::Failed(AddNumbered(9, false)));
    EXPECT_TRUE(Kx::Failed(m_db->DeleteObject(0, folder)));
    sqlite3_commit_hook(m_db->MainConnection(), nullptr, nullptr);
    EXPECT_EQ(counts(), before);

    // The third change-log entry of a hard delete fails: the delete is undone
    // whole, also inside the owner's transaction, whose other work stays.
    ASSERT_EQ(sqlite3_exec(m_db->MainConnection(),
                           "CREATE TEMP TRIGGER failthird BEFORE INSERT ON cltable WHEN NEW.cltype=3 AND "
                           "(SELECT count(*) FROM cltable WHERE cltype=3)>=2 BEGIN SELECT RAISE(ABORT,'full'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_TRUE(Kx::Failed(m_db->DeleteObject(0, folder)));
    EXPECT_EQ(counts(), before);
    ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
    ASSERT_EQ(AddNumbered(10, true), Kx::KX_OK);
    EXPECT_TRUE(Kx::Failed(m_db->DeleteObject(0, folder)));
    ASSERT_EQ(m_db->CommitTransaction(), Kx::KX_OK);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM otable"), 5);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM cltable"), 5);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM rtable"), 1);
    for (const Kx::Guid& child : children)
        EXPECT_TRUE(m_db->ObjectExists(child));
}

TEST_F(DatabaseAtomicity, AFullDiskThatUndoesTheOwnersTransactionLetsNoLaterWriteLandAlone)
{
    ASSERT_EQ(OpenDb(kAllFiles), Kx::KX_OK);
    ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
    ASSERT_EQ(AddNumbered(1, true), Kx::KX_OK);
    // The object file may not grow: a large value fills it, and SQLite undoes
    // the owner's whole transaction.
    ASSERT_EQ(QueryText("PRAGMA main.max_page_count=" + std::to_string(QueryInt("PRAGMA main.page_count"))).empty(),
              false);
    CKxPtr<IKxObject> big = NewObject(Kx::NewGuid(), kParent);
    const std::u16string text(20000, u'x');
    ASSERT_EQ(Kx::KX_OK, big->SetPropertyImpl(Kx::kKeyName, Text(text.c_str()), 1));
    EXPECT_EQ(m_db->WriteObject(big, 0), Kx::EKX_DATABASE_FULL);
    ASSERT_EQ(QueryText("PRAGMA main.max_page_count=1000000").empty(), false);

    // What follows belongs to the undone transaction: it is refused until the
    // owner ends it, and the commit reports the loss.
    EXPECT_TRUE(Kx::Failed(AddNumbered(2, true)));
    EXPECT_TRUE(Kx::Failed(m_db->CommitTransaction()));
    EXPECT_EQ(QueryInt("SELECT (SELECT count(*) FROM otable)+(SELECT count(*) FROM cltable)+"
                       "(SELECT count(*) FROM rtable)"),
              0);
    EXPECT_EQ(m_db->RollbackTransaction(), Kx::KX_OK);
    ASSERT_EQ(AddNumbered(3, true), Kx::KX_OK);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM otable"), 1);
}

TEST_F(DatabaseAtomicity, AWriterKilledAtRandomPointsLeavesEachChangeWholeOrAbsent)
{
    std::mt19937 random(20261213);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const int commits = KillWriterAfterCommits(random, 3000, [&](const std::function<bool()>& committed) {
            if (Kx::Failed(OpenDb(kAllFiles)))
                return;
            for (uint32_t n = static_cast<uint32_t>(QueryInt("SELECT count(*) FROM otable"));; ++n) {
                // Even numbers: an object and its resource in one transaction;
                // odd ones: a write on its own.
                Kx::Result r = Kx::KX_OK;
                if (n % 2 == 0) {
                    r = m_db->BeginTransaction();
                    if (Kx::Succeeded(r))
                        r = AddNumbered(n, true);
                    r = Kx::Succeeded(r) ? m_db->CommitTransaction() : r;
                } else {
                    r = AddNumbered(n, false);
                }
                if (Kx::Failed(r) || !committed())
                    return;
            }
        });
        ASSERT_GT(commits, 0);

        ASSERT_EQ(OpenDb(kAllFiles), Kx::KX_OK);
        for (const char* schema : {"main", "res", "cl"})
            EXPECT_EQ(QueryText(std::string("PRAGMA ") + schema + ".integrity_check"), "ok") << schema;
        const int64_t objects = QueryInt("SELECT count(*) FROM otable");
        EXPECT_GE(objects, commits);
        // Each object has its one added entry and its value; each even one its resource.
        EXPECT_EQ(QueryInt("SELECT count(*) FROM cltable"), objects);
        EXPECT_EQ(QueryInt("SELECT count(*) FROM ptable"), objects);
        EXPECT_EQ(QueryInt("SELECT count(*) FROM rtable"), (objects + 1) / 2);
        EXPECT_EQ(QueryInt("SELECT count(*) FROM rtable WHERE oid NOT IN "
                           "(SELECT oid FROM ptable WHERE value1%2=0)"),
                  0);
        EXPECT_EQ(QueryInt("SELECT count(*) FROM ptable WHERE oid NOT IN (SELECT oid FROM otable)"), 0);
        ASSERT_EQ(m_db->Close(0), Kx::KX_OK);
    }
}
