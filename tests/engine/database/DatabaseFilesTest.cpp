// Files, schema, versions, opening, busy waits, transactions and the result
// mapping of the object database.
#include "DatabaseFixture.h"

#include "KxDatabaseFiles.h"
#include "KxSqlQuery.h"
#include "KxTestFiles.h"
#include "KxTestSmallDisk.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace {

#define KX_OBJECT_SCHEMA(idIndex)                                                                                      \
    "CREATE TABLE omtable(oidhi INTEGER, oidlo INTEGER, value TEXT);\n"                                                 \
    "CREATE INDEX omindex ON omtable " idIndex ";\n"                                                                    \
    "CREATE INDEX omkeyindex ON omtable (value);\n"                                                                     \
    "CREATE TABLE otable(oid INTEGER PRIMARY KEY, pid INTEGER, cid INTEGER, tid INTEGER, fid INTEGER, "               \
    "attr INTEGER, ohash INTEGER, options INTEGER, value INTEGER);\n"                                                  \
    "CREATE INDEX ochildindex ON otable (pid,options);\n"                                                              \
    "CREATE INDEX odeletedindex ON otable (options) WHERE options=1;\n"                                                \
    "CREATE TABLE ptable(oid INTEGER, ns INTEGER, propcat INTEGER, propid INTEGER, proptype INTEGER, "                \
    "string TEXT, value1 INTEGER, value2 INTEGER, pdata BLOB);\n"                                                      \
    "CREATE INDEX pvalueindex ON ptable (propcat,value1) WHERE value1 IS NOT NULL;\n"                                  \
    "CREATE INDEX ptextindex ON ptable (propcat,string COLLATE NOCASE);\n"                                             \
    "CREATE UNIQUE INDEX pkeyindex ON ptable (oid,propcat,propid);\n"

const char* const kObjectSchema = KX_OBJECT_SCHEMA("(oidhi,oidlo)");
// The schema of files made while the id index also held the key text.
const char* const kWideIdIndexSchema = KX_OBJECT_SCHEMA("(oidhi,oidlo,value)");
#undef KX_OBJECT_SCHEMA

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

using KxTest::WriteFile;

// An object that runs `hook` once, when a read hands it the property `key`
// (while the read still steps through the stored rows).
class HookedRead : public CKxGenObject {
public:
    HookedRead(Kx::PropKey key, std::function<void()> hook) : m_key(key), m_hook(std::move(hook)) {}
    Kx::Result SetPropertyImpl(Kx::PropKey key, IKxVariant* value, uint32_t flags) override
    {
        if (key == m_key && m_hook) {
            auto hook = std::move(m_hook);
            m_hook = nullptr;
            hook();
        }
        return CKxGenObject::SetPropertyImpl(key, value, flags);
    }

private:
    Kx::PropKey m_key;
    std::function<void()> m_hook;
};

} // namespace

using DatabaseFiles = DatabaseFixture;

TEST(DatabaseResultMapping, FollowsTheSqlitePrimaryCodes)
{
    const struct {
        int rc;
        uint32_t expected;
    } cases[] = {{0, 0},           {100, 0},           {101, 0},           {1, 0x80100100},   {5, 0x80100104},
                 {11, 0x8010010A}, {12, 0x80100001},   {13, 0x8010010B},   {14, 0x8010010C},  {15, 0x80100001},
                 {16, 0x8010010D}, {19, 0x80100110},   {21, 0x80100112},   {26, 0x80100117},  {27, 0x80100001},
                 {1555, 0x80100110} /* SQLITE_CONSTRAINT_PRIMARYKEY */};
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<uint32_t>(Kx::MapSqliteResult(c.rc)), c.expected) << c.rc;
}

TEST(DatabaseLikePattern, EscapesTheEscapeThenPercentThenUnderscore)
{
    EXPECT_EQ(Kx::EscapeLikePattern("50%_!", '!'), "50!%!_!!");
    EXPECT_EQ(Kx::EscapeLikePattern("plain", '!'), "plain");
}

TEST_F(DatabaseFiles, NewDatabaseHasTheSchemaVersionsAndPrivateModes)
{
    ASSERT_EQ(OpenDb(Kx::Db::kOpenChangeLog | Kx::Db::kOpenResources, u""), Kx::KX_OK);
    // Without a name the file is named by the id's text form.
    const std::string main = PathOf("ee3f96ead05b48fe-941331af7d14b806");
    EXPECT_EQ(Kx::KX_OK, m_db->Close(0));
    EXPECT_EQ(Sqlite3(main, ".schema"), kObjectSchema);
    EXPECT_EQ(Sqlite3(main + "_res", ".schema"),
              "CREATE TABLE rtable(oid INTEGER, rid INTEGER, rprops BLOB, rhash INTEGER, rsize INTEGER, rdata BLOB);\n"
              "CREATE INDEX rindex ON rtable (oid,rid);\n");
    EXPECT_EQ(Sqlite3(main + "_cl", ".schema"),
              "CREATE TABLE cltable(ns INTEGER, pid INTEGER, tid INTEGER, cltype INTEGER, timestamp INTEGER, "
              "cldata BLOB);\n"
              "CREATE INDEX clindex ON cltable (ns,pid,timestamp);\n");
    EXPECT_EQ(Sqlite3(main, "PRAGMA user_version"), "34\n");
    EXPECT_EQ(Sqlite3(main + "_res", "PRAGMA user_version"), "13\n");
    EXPECT_EQ(Sqlite3(main + "_cl", "PRAGMA user_version"), "13\n");
    EXPECT_EQ(ModeOf(m_folder.substr(0, m_folder.size() - 1)), 0700u);
    for (const char* suffix : {"", "_res", "_cl"})
        EXPECT_EQ(ModeOf(main + suffix), 0600u) << suffix;
    // The id table holds the database id and the deleted namespace.
    EXPECT_EQ(Sqlite3(main, "SELECT count(*) FROM omtable"), "2\n");
}

TEST_F(DatabaseFiles, FlagsZeroMakesOnlyTheObjectFileAndReopenKeepsData)
{
    ASSERT_EQ(OpenDb(0), Kx::KX_OK);
    ASSERT_EQ(m_db->SetObjectKey(u"/music/a.mp3", Kx::NewGuid()), Kx::KX_OK);
    EXPECT_EQ(m_db->Close(0), Kx::KX_OK);
    EXPECT_EQ(m_db->Close(0), Kx::KX_OK);
    EXPECT_FALSE(Kx::Db::Files::Exists(PathOf("objects_res")));
    EXPECT_FALSE(Kx::Db::Files::Exists(PathOf("objects_cl")));
    ASSERT_EQ(OpenDb(0), Kx::KX_OK);
    Kx::Guid found;
    EXPECT_EQ(m_db->FindObjectByKey(u"/music/a.mp3", &found), Kx::KX_OK);
    EXPECT_EQ(Sqlite3(PathOf("objects"), "SELECT count(*) FROM omtable"), "3\n");
}

TEST_F(DatabaseFiles, OlderVersionIsMovedAsideAndANewFileMade)
{
    ASSERT_EQ(OpenDb(Kx::Db::kOpenResources), Kx::KX_OK);
    EXPECT_EQ(Kx::KX_OK, m_db->Close(0));
    Sqlite3(PathOf("objects"), "PRAGMA user_version=33");
    ASSERT_EQ(OpenDb(Kx::Db::kOpenResources), Kx::KX_OK);
    EXPECT_EQ(Kx::KX_OK, m_db->Close(0));
    EXPECT_EQ(Sqlite3(PathOf("objects"), "PRAGMA user_version"), "34\n");
    // The old file is kept with its records; its companion went with it.
    EXPECT_EQ(Sqlite3(PathOf("objects.v33.old"), "SELECT count(*) FROM omtable"), "2\n");
    EXPECT_TRUE(Kx::Db::Files::Exists(PathOf("objects_res.orphan.old")));
    EXPECT_EQ(Sqlite3(PathOf("objects_res"), "PRAGMA user_version"), "13\n");
    // A second stale file does not overwrite the first one kept.
    Sqlite3(PathOf("objects"), "PRAGMA user_version=33");
    ASSERT_EQ(OpenDb(0), Kx::KX_OK);
    EXPECT_TRUE(Kx::Db::Files::Exists(PathOf("objects.v33.2.old")));
}

TEST_F(DatabaseFiles, NewerVersionIsRefusedAndLeftAlone)
{
    ASSERT_EQ(OpenDb(0), Kx::KX_OK);
    EXPECT_EQ(Kx::KX_OK, m_db->Close(0));
    Sqlite3(PathOf("objects"), "PRAGMA user_version=35");
    EXPECT_EQ(OpenDb(0), Kx::EKX_NOT_SUPPORTED_VERSION);
    EXPECT_EQ(Sqlite3(PathOf("objects"), "PRAGMA user_version"), "35\n");
    EXPECT_FALSE(Kx::Db::Files::Exists(PathOf("objects.v35.old")));
}

TEST_F(DatabaseFiles, CorruptOrForeignFileIsMovedAside)
{
    ASSERT_EQ(Kx::Db::Files::EnsureParentFolder(PathOf("objects")), Kx::KX_OK);
    WriteFile(PathOf("objects"), std::string(4096, 'x'));
    ASSERT_EQ(OpenDb(0), Kx::KX_OK);
    EXPECT_EQ(Kx::KX_OK, m_db->Close(0));
    EXPECT_EQ(Sqlite3(PathOf("objects"), "PRAGMA user_version"), "34\n");
    std::ifstream kept(PathOf("objects.corrupt.old"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string(4096, 'x'));

    // A database of another program (version 0 with tables) is not ours either.
    Sqlite3(PathOf("other"), "CREATE TABLE t(x)");
    ASSERT_EQ(OpenDb(0, u"other"), Kx::KX_OK);
    EXPECT_EQ(Sqlite3(PathOf("other.v0.old"), ".tables"), "t\n");
}

TEST_F(DatabaseFiles, CannotOpenInAPlainFileFolder)
{
    ASSERT_EQ(Kx::Db::Files::EnsureParentFolder(PathOf("x")), Kx::KX_OK);
    WriteFile(PathOf("file"), "x");
    m_db.Assign(new CKxDatabase());
    m_db->SetFolder(std::u16string(m_folder.begin(), m_folder.end()) + u"file/");
    EXPECT_EQ(m_db->Open(kDbId, u"objects", 0, nullptr), Kx::EKX_DATABASE_CANTOPEN);
}

TEST_F(DatabaseFiles, ClosedDatabaseAnswersAsDocumented)
{
    m_db.Assign(new CKxDatabase());
    EXPECT_FALSE(m_db->ObjectExists(kDbId));
    EXPECT_EQ(m_db->ReadObjectHeader(kDbId, nullptr), Kx::EKX_INVALID_HANDLE);
    EXPECT_EQ(m_db->SetObjectKey(u"k", kDbId), Kx::EKX_DATABASE_MISUSE);
    EXPECT_EQ(m_db->BeginTransaction(), Kx::EKX_DATABASE_MISUSE);
}

TEST_F(DatabaseFiles, TransactionsCommitAndRollBackOverAllFiles)
{
    ASSERT_EQ(OpenDb(Kx::Db::kOpenChangeLog | Kx::Db::kOpenResources), Kx::KX_OK);
    const Kx::Guid a = Kx::NewGuid(), b = Kx::NewGuid();
    ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
    EXPECT_EQ(m_db->BeginTransaction(), Kx::EKX_DATABASE_ERROR); // no nesting
    ASSERT_EQ(m_db->SetObjectKey(u"a", a), Kx::KX_OK);
    ASSERT_EQ(m_db->CommitTransaction(), Kx::KX_OK);
    ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
    ASSERT_EQ(m_db->SetObjectKey(u"b", b), Kx::KX_OK);
    ASSERT_EQ(m_db->RollbackTransaction(), Kx::KX_OK);
    EXPECT_EQ(Kx::KX_OK, m_db->Close(0));
    EXPECT_EQ(Sqlite3(PathOf("objects"), "SELECT value FROM omtable WHERE value IS NOT NULL"), "a\n");
}

// Another connection that holds the write lock until it lets it go.
class LockHolder {
public:
    explicit LockHolder(const std::string& path)
    {
        sqlite3_open(path.c_str(), &m_db);
        // A writer that waits for the lock takes the file's shared lock for
        // a moment at each of its tries; the commit waits those out, as any
        // writer's commit does, instead of failing and keeping the lock.
        sqlite3_busy_timeout(m_db, 60000);
        EXPECT_EQ(sqlite3_exec(m_db, "BEGIN IMMEDIATE; INSERT INTO omtable (oidhi,oidlo) VALUES (1,1)", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
    }
    ~LockHolder()
    {
        if (m_thread.joinable())
            m_thread.join();
        else
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        if (m_writer)
            sqlite3_busy_handler(m_writer, nullptr, nullptr);
        sqlite3_close(m_db);
    }
    // Commits on a thread of its own as soon as `writer` has been refused the
    // lock: the write under test has met it, whatever the machine's speed.
    void CommitOnceRefused(sqlite3* writer)
    {
        m_writer = writer;
        // Answering 0 leaves SQLite's answer to the writer as it is without
        // a handler (busy at once); only the writer's own wait waits.
        sqlite3_busy_handler(writer, &LockHolder::WriterRefused, this);
        m_thread = std::thread([this] {
            {
                std::unique_lock<std::mutex> g(m_lock);
                // Bounded: a writer that never meets the lock fails the test
                // instead of hanging it.
                m_changed.wait_for(g, std::chrono::minutes(2), [&] { return m_refused; });
            }
            // Set before the commit: the writer can have the lock only once
            // the commit is under way.
            m_released = true;
            m_commit = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        });
    }
    bool Refused()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_refused;
    }
    bool Released() const { return m_released; }
    // The commit's SQLite code, once it has ended.
    int Committed()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_commit;
    }

private:
    static int WriterRefused(void* self, int)
    {
        auto* holder = static_cast<LockHolder*>(self);
        std::lock_guard<std::mutex> g(holder->m_lock);
        holder->m_refused = true;
        holder->m_changed.notify_all();
        return 0;
    }

    sqlite3* m_db = nullptr;
    sqlite3* m_writer = nullptr;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_refused = false;
    std::atomic<bool> m_released{false};
    int m_commit = -1;
};

TEST_F(DatabaseFiles, AWriteWaitsForAnotherConnectionsLockThenSucceeds)
{
    ASSERT_EQ(OpenDb(0), Kx::KX_OK);
    {
        LockHolder holder(PathOf("objects"));
        holder.CommitOnceRefused(m_db->MainConnection());
        EXPECT_EQ(m_db->SetObjectKey(u"waited", Kx::NewGuid()), Kx::KX_OK);
        EXPECT_TRUE(holder.Refused()) << "the write did not meet the other connection's lock";
        EXPECT_TRUE(holder.Released()) << "the write ended while the other connection held its lock";
        EXPECT_EQ(holder.Committed(), SQLITE_OK);
    }
    EXPECT_EQ(QueryInt("SELECT count(*) FROM omtable WHERE value='waited'"), 1);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM omtable WHERE oidhi=1"), 1);
}

TEST_F(DatabaseFiles, ALockThatOutlastsTheWaitsIsReportedBusy)
{
    ASSERT_EQ(OpenDb(0), Kx::KX_OK);
    Kx::DatabaseBusyPolicy() = Kx::BusyPolicy{3, 10, 2, 10, 2};
    LockHolder holder(PathOf("objects"));
    EXPECT_EQ(m_db->SetObjectKey(u"blocked", Kx::NewGuid()), Kx::EKX_DATABASE_BUSY);
    EXPECT_EQ(m_db->BeginTransaction(), Kx::EKX_DATABASE_BUSY);
}

// Another connection (another engine, a tool) in the middle of a read
// transaction on every file holds their shared locks, or in the middle of a
// write transaction their write locks. An open of files that need no change
// writes nothing, so it opens and reads; one that needs a change a reader
// keeps it from making waits out the busy waits and answers that the file
// is busy.
TEST_F(DatabaseFiles, AReaderOnTheFilesDoesNotKeepAnOpenThatChangesNothingFromOpening)
{
    Kx::DatabaseBusyPolicy() = Kx::BusyPolicy{3, 10, 2, 10, 2};
    const uint32_t all = Kx::Db::kOpenChangeLog | Kx::Db::kOpenResources;
    ASSERT_EQ(OpenDb(all), Kx::KX_OK);
    const Kx::Guid kept = Kx::NewGuid();
    ASSERT_EQ(m_db->SetObjectKey(u"/music/kept.mp3", kept), Kx::KX_OK);
    ASSERT_EQ(m_db->Close(0), Kx::KX_OK);
    m_db.Release();

    struct Reader {
        sqlite3* db = nullptr;
        explicit Reader(const std::string& path, const char* begin = "BEGIN")
        {
            EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            sqlite3_stmt* stmt = nullptr;
            EXPECT_EQ(sqlite3_exec(db, begin, nullptr, nullptr, nullptr), SQLITE_OK);
            // A step that has read holds the shared lock until the end of
            // the transaction.
            EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr), SQLITE_OK);
            EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
            sqlite3_finalize(stmt);
        }
        ~Reader()
        {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
    };
    for (const auto& [flags, begin] : {std::pair{0u, "BEGIN"}, std::pair{all, "BEGIN"},
                                       std::pair{0u, "BEGIN IMMEDIATE"}, std::pair{all, "BEGIN IMMEDIATE"}}) {
        SCOPED_TRACE(std::to_string(flags) + " " + begin);
        Reader object(PathOf("objects"), begin), resources(PathOf("objects_res"), begin),
            log(PathOf("objects_cl"), begin);
        ASSERT_EQ(OpenDb(flags), Kx::KX_OK);
        Kx::Guid found;
        EXPECT_EQ(m_db->FindObjectByKey(u"/music/kept.mp3", &found), Kx::KX_OK);
        EXPECT_EQ(found, kept);
        EXPECT_EQ(m_db->Close(0), Kx::KX_OK);
        m_db.Release();
    }

    // A file that lacks an index needs a write; with the reader in the way
    // for longer than the waits, the open answers busy and leaves the file
    // as it was. Once the reader is gone, an open adds the index.
    ASSERT_EQ(Sqlite3(PathOf("objects"), "DROP INDEX ochildindex"), "");
    {
        Reader object(PathOf("objects"));
        EXPECT_EQ(OpenDb(0), Kx::EKX_DATABASE_BUSY);
        m_db.Release();
    }
    EXPECT_EQ(Sqlite3(PathOf("objects"), "SELECT count(*) FROM sqlite_master WHERE name=\"ochildindex\""), "0\n");
    ASSERT_EQ(OpenDb(0), Kx::KX_OK);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM sqlite_master WHERE name='ochildindex'"), 1);
}

// Each change an open may have to make to files another connection is
// reading: the open that cannot make it leaves every file as it was and
// answers busy, or opens without it where the files serve as they are (an
// index that only costs writes, the wide id index); a later open without
// the reader makes it. An open never takes such files for complete.
TEST_F(DatabaseFiles, AnOpenThatMustChangeFilesAReaderHoldsLeavesThemAsTheyWere)
{
    Kx::DatabaseBusyPolicy() = Kx::BusyPolicy{3, 10, 2, 10, 2};
    const uint32_t all = Kx::Db::kOpenChangeLog | Kx::Db::kOpenResources;
    const Kx::Guid other = Kx::Guid::FromString("{e1111111-2222-3333-4444-555555555555}");
    struct Case {
        const char* what;
        const char* file;   // the file changed beforehand and read meanwhile
        const char* change; // by the sqlite3 tool, before the open
        Kx::Guid id;        // the database id the open gives
        Kx::Result whileRead;
        std::string check; // on the database's connection after the later open
        int64_t expected;
        const char* hold = "BEGIN; SELECT count(*) FROM sqlite_master"; // by the other connection
    } cases[] = {
        {"key text index", "objects", "DROP INDEX omkeyindex", kDbId, Kx::EKX_DATABASE_BUSY,
         "SELECT count(*) FROM main.sqlite_master WHERE name='omkeyindex'", 1},
        {"unique key index", "objects", "DROP INDEX pkeyindex", kDbId, Kx::EKX_DATABASE_BUSY,
         "SELECT count(*) FROM main.sqlite_master WHERE name='pkeyindex'", 1},
        {"resource index", "objects_res", "DROP INDEX rindex", kDbId, Kx::EKX_DATABASE_BUSY,
         "SELECT count(*) FROM res.sqlite_master WHERE name='rindex'", 1},
        {"change-log table", "objects_cl", "DROP TABLE cltable", kDbId, Kx::EKX_DATABASE_BUSY,
         "SELECT count(*) FROM cl.sqlite_master WHERE name IN ('cltable','clindex')", 2},
        {"namespace row", "objects", "SELECT 1", other, Kx::EKX_DATABASE_BUSY,
         "SELECT count(*) FROM omtable WHERE oidhi=" + std::to_string(static_cast<int64_t>(other.Low())),
         1},
        {"index to drop", "objects", "CREATE INDEX pindex ON ptable (oid,ns)", kDbId, Kx::KX_OK,
         "SELECT count(*) FROM main.sqlite_master WHERE name='pindex'", 0},
        {"wide id index", "objects", "DROP INDEX omindex; CREATE INDEX omindex ON omtable (oidhi,oidlo,value)", kDbId,
         Kx::KX_OK, "SELECT count(*) FROM pragma_index_info('omindex')", 2},
        // Another writer in the middle of its transaction.
        {"key text index, a writer", "objects", "DROP INDEX omkeyindex", kDbId, Kx::EKX_DATABASE_BUSY,
         "SELECT count(*) FROM main.sqlite_master WHERE name='omkeyindex'", 1, "BEGIN IMMEDIATE"},
        {"index to drop, a writer", "objects", "CREATE INDEX pindex ON ptable (oid,ns)", kDbId, Kx::KX_OK,
         "SELECT count(*) FROM main.sqlite_master WHERE name='pindex'", 0, "BEGIN IMMEDIATE"},
        {"wide id index, a writer", "objects",
         "DROP INDEX omindex; CREATE INDEX omindex ON omtable (oidhi,oidlo,value)", kDbId, Kx::KX_OK,
         "SELECT count(*) FROM pragma_index_info('omindex')", 2, "BEGIN IMMEDIATE"},
    };
    // What an open may change, per file.
    const auto state = [&](const std::string& file) {
        return Sqlite3(PathOf(file), "PRAGMA user_version; SELECT type,name,sql FROM sqlite_master ORDER BY name;"
                                     "SELECT count(*) FROM sqlite_master") +
               (file == "objects" ? Sqlite3(PathOf(file), "SELECT oidhi,oidlo FROM omtable ORDER BY ROWID") : "");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* suffix : {"", "_res", "_cl", "_res-journal", "_cl-journal", "-journal"})
            ::unlink(PathOf(std::string("objects") + suffix).c_str());
        ASSERT_EQ(OpenDb(all), Kx::KX_OK);
        ASSERT_EQ(m_db->SetObjectKey(u"/music/kept.mp3", Kx::NewGuid()), Kx::KX_OK);
        ASSERT_EQ(m_db->Close(0), Kx::KX_OK);
        m_db.Release();
        ASSERT_EQ(Sqlite3(PathOf(c.file), c.change), std::string(c.change) == "SELECT 1" ? "1\n" : "");
        const std::string before[] = {state("objects"), state("objects_res"), state("objects_cl")};
        {
            sqlite3* reader = nullptr;
            ASSERT_EQ(sqlite3_open(PathOf(c.file).c_str(), &reader), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(reader, c.hold, nullptr, nullptr, nullptr), SQLITE_OK);
            EXPECT_EQ(OpenDb(all, u"objects", c.id), c.whileRead);
            if (c.whileRead == Kx::KX_OK) {
                Kx::Guid found;
                EXPECT_EQ(m_db->FindObjectByKey(u"/music/kept.mp3", &found), Kx::KX_OK);
            }
            if (m_db)
                Kx::IgnoreResult(m_db->Close(0)); // a failed open may have left nothing to close
            m_db.Release();
            sqlite3_exec(reader, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(reader);
        }
        EXPECT_EQ(state("objects"), before[0]);
        EXPECT_EQ(state("objects_res"), before[1]);
        EXPECT_EQ(state("objects_cl"), before[2]);
        ASSERT_EQ(OpenDb(all, u"objects", c.id), Kx::KX_OK);
        EXPECT_EQ(QueryInt(c.check), c.expected);
        ASSERT_EQ(m_db->Close(0), Kx::KX_OK);
        m_db.Release();
    }
}

TEST_F(DatabaseFiles, TransactionFailuresLeaveNoFileHalfDone)
{
    Kx::DatabaseBusyPolicy() = Kx::BusyPolicy{3, 10, 2, 10, 2};
    ASSERT_EQ(OpenDb(Kx::Db::kOpenChangeLog | Kx::Db::kOpenResources), Kx::KX_OK);
    auto rawOpen = [](const std::string& path) {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        return db;
    };

    // A companion file that cannot begin: the object file is not left in a
    // transaction (another connection can take its write lock at once).
    sqlite3* resLock = rawOpen(PathOf("objects_res"));
    ASSERT_EQ(sqlite3_exec(resLock, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(m_db->BeginTransaction(), Kx::EKX_DATABASE_BUSY);
    sqlite3_exec(resLock, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(resLock);
    sqlite3* other = rawOpen(PathOf("objects"));
    EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);

    // The object file cannot commit while a reader holds it: the commit
    // answers that failure (the companions' success does not hide it) and
    // the rollback leaves nothing stored.
    ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
    ASSERT_EQ(m_db->SetObjectKey(u"never", Kx::NewGuid()), Kx::KX_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN; SELECT count(*) FROM omtable", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(m_db->CommitTransaction(), Kx::EKX_DATABASE_BUSY);
    EXPECT_EQ(m_db->RollbackTransaction(), Kx::KX_OK);
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(Kx::KX_OK, m_db->Close(0));
    EXPECT_EQ(Sqlite3(PathOf("objects"), "SELECT count(*) FROM omtable WHERE value IS NOT NULL"), "0\n");
}

// A close SQLite cannot make yet, with a statement still open on the
// connection or from within a read that is stepping through its rows,
// answers the failure and leaves the database open and serving: the read
// goes on to its end, and a later close goes through and lets the file go
// (another connection writes it), where the close answered success and
// forgot a connection that kept the file open, or finalised the read's
// statement under it.
TEST_F(DatabaseFiles, ACloseThatCannotBeMadeAnswersItsFailureAndKeepsTheDatabaseOpen)
{
    const Kx::PropKey note(Kx::Guid::FromString("{5f0c2a9e-31d7-4b6a-9e0f-7a4c2d81b3e5}"), 16);
    const Kx::Guid item = Kx::Guid::FromString("{0c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5}");
    const char* const kWrite = "CREATE TABLE probe(x); DROP TABLE probe;";
    const struct {
        const char* name;
        bool fromRead;
    } cases[] = {{"a statement left open", false}, {"a close from within a read", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(OpenDb(0), Kx::KX_OK);
        ASSERT_EQ(m_db->WriteObject(DbTest::NewObject(item, kDbId, Kx::kClassItem, {{note, DbTest::Text(u"kept")}}), 0),
                  Kx::KX_OK);
        Kx::Result refused = Kx::KX_OK;
        if (c.fromRead) {
            CKxPtr<HookedRead> target(new HookedRead(note, [&] { refused = m_db->Close(0); }));
            EXPECT_EQ(m_db->ReadObject(item, target, nullptr), Kx::KX_OK) << "the read lost its connection";
            CKxPtr<IKxVariant> value;
            EXPECT_EQ(target->GetPropertyImpl(note, value.ResetForOutput(), 1), Kx::KX_OK);
        } else {
            sqlite3_stmt* open = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(m_db->MainConnection(), "SELECT count(*) FROM otable", -1, &open, nullptr),
                      SQLITE_OK);
            refused = m_db->Close(0);
            sqlite3_finalize(open);
        }
        EXPECT_EQ(refused, Kx::EKX_DATABASE_BUSY);
        EXPECT_TRUE(m_db->ObjectExists(item)) << "the database stopped serving after a close it did not make";
        EXPECT_EQ(m_db->Close(0), Kx::KX_OK);
        EXPECT_EQ(Sqlite3(PathOf("objects"), kWrite), "") << "the file is still held";
        m_db.Release();
    }
}

namespace {

// Runs `sql` on `path` through a plain connection of its own; the SQLite code.
int ExecOn(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open(path.c_str(), &db);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
}

// The first column of the first row of `sql` on `path`, as text ("" when none).
std::string AskOn(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::string v;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW &&
        sqlite3_column_text(stmt, 0))
        v = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return v;
}

std::string IdIndexColumns(const std::string& path)
{
    return AskOn(path, "SELECT group_concat(name) FROM pragma_index_info('omindex')");
}

std::vector<std::string> SortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string HalvesOf(const Kx::Guid& id)
{
    return std::to_string(static_cast<int64_t>(id.Low())) + "," + std::to_string(static_cast<int64_t>(id.High()));
}

const Kx::Guid kKeyed = Kx::Guid::FromString("{e1111111-2222-3333-4444-555555555555}");

} // namespace

class DatabaseIdIndex : public DatabaseFixture {
protected:
    // A file of the schema whose id index also holds the key text, with this
    // database's ids, the id `kKeyed` under the key "/music/a.mp3" and
    // `filler` more keyed ids.
    void MakeWideIdIndexFile(int filler = 0)
    {
        ASSERT_EQ(Kx::Db::Files::EnsureParentFolder(PathOf("objects")), Kx::KX_OK);
        ASSERT_EQ(ExecOn(PathOf("objects"),
                         std::string(kWideIdIndexSchema) + "PRAGMA user_version=34;" +
                                 "INSERT INTO omtable (oidhi,oidlo) VALUES (" + HalvesOf(kDbId) + "),(" +
                                 HalvesOf(CKxDatabase::kDeletedNamespace) + ");" +
                                 "INSERT INTO omtable (oidhi,oidlo,value) VALUES (" + HalvesOf(kKeyed) +
                                 ",'/music/a.mp3');" +
                                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                                 std::to_string(filler) +
                                 ") INSERT INTO omtable (oidhi,oidlo,value) SELECT i,-i,'/music/filler '||i FROM n "
                                 "WHERE " +
                                 std::to_string(filler) + ">0;"),
                  SQLITE_OK);
        ASSERT_EQ(IdIndexColumns(PathOf("objects")), "oidhi,oidlo,value");
    }

    // The keyed id is found by its key and its key by the id, through the
    // database's own caches-empty look-ups.
    void ExpectKeyedIdReads()
    {
        Kx::Guid found;
        EXPECT_EQ(m_db->FindObjectByKey(u"/music/a.mp3", &found), Kx::KX_OK);
        EXPECT_EQ(found, kKeyed);
        CKxPtr<IKxString> key;
        ASSERT_EQ(m_db->GetObjectKey(kKeyed, key.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(std::u16string(key->GetBuffer()), u"/music/a.mp3");
        int64_t row = 0;
        EXPECT_EQ(m_db->GetRowId(kKeyed, &row), Kx::KX_OK);
        EXPECT_EQ(row, 3);
    }
};

// A file made with the wide id index gets the narrow one at open and keeps
// every id and key; a look-up by id still reads the index alone.
TEST_F(DatabaseIdIndex, AFileWithTheWideIdIndexIsConvertedAtOpenKeepingItsIds)
{
    MakeWideIdIndexFile(50);
    ASSERT_EQ(OpenDb(0), Kx::KX_OK);
    ExpectKeyedIdReads();
    ASSERT_EQ(m_db->SetObjectKey(u"/music/b.mp3", kKeyed), Kx::KX_OK);
    EXPECT_EQ(m_db->Close(0), Kx::KX_OK);
    EXPECT_EQ(SortedLines(Sqlite3(PathOf("objects"), ".schema")), SortedLines(kObjectSchema));
    EXPECT_EQ(Sqlite3(PathOf("objects"), "PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(Sqlite3(PathOf("objects"), "SELECT count(*), count(value) FROM omtable"), "53|51\n");
    EXPECT_NE(Sqlite3(PathOf("objects"), "EXPLAIN QUERY PLAN SELECT ROWID FROM omtable WHERE oidhi=?1 AND oidlo=?2")
                      .find("USING COVERING INDEX omindex"),
              std::string::npos);
    ASSERT_EQ(OpenDb(0), Kx::KX_OK);
    Kx::Guid found;
    EXPECT_EQ(m_db->FindObjectByKey(u"/music/b.mp3", &found), Kx::KX_OK);
    EXPECT_EQ(found, kKeyed);
}

// A file that cannot be written when it is opened opens with the wide index
// and reads as before; the next open that can write converts it.
TEST_F(DatabaseIdIndex, AFileThatCannotBeWrittenOpensWithItsWideIdIndexAndIsConvertedLater)
{
    for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "full disk");
        KxTest::SmallDisk disk(1 << 20);
        if (!disk.Mounted())
            GTEST_SKIP() << "no small disk of our own (needs permission to mount)";
        m_folder = disk.Path().string() + "/Kestrix/";
        MakeWideIdIndexFile(2000);
        const std::string before = Sqlite3(PathOf("objects"), "SELECT count(*), count(value) FROM omtable");
        const char* mountPoint = disk.Path().c_str();
        if (readOnly)
            ASSERT_EQ(::mount(nullptr, mountPoint, nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr), 0);
        else
            ASSERT_TRUE(disk.LeaveFree(0));
        ASSERT_EQ(OpenDb(0), Kx::KX_OK);
        ExpectKeyedIdReads();
        EXPECT_EQ(QueryInt("SELECT count(*) FROM pragma_index_info('omindex')"), 3);
        m_db.Release();
        EXPECT_EQ(IdIndexColumns(PathOf("objects")), "oidhi,oidlo,value");
        EXPECT_FALSE(Kx::Db::Files::Exists(PathOf("objects-journal")));

        if (readOnly)
            ASSERT_EQ(::mount(nullptr, mountPoint, nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, nullptr), 0);
        else
            ASSERT_TRUE(std::filesystem::remove(disk.Path() / ".filler"));
        ASSERT_EQ(OpenDb(0), Kx::KX_OK);
        ExpectKeyedIdReads();
        m_db.Release();
        EXPECT_EQ(IdIndexColumns(PathOf("objects")), "oidhi,oidlo");
        EXPECT_EQ(Sqlite3(PathOf("objects"), "SELECT count(*), count(value) FROM omtable"), before);
        EXPECT_EQ(Sqlite3(PathOf("objects"), "PRAGMA integrity_check"), "ok\n");
    }
}

// An opener killed (SIGKILL) while it rebuilds the index leaves a file that
// opens with all its ids, holding the old index or the new one, never none.
// The kills are spread over the whole rebuild, as long as an opener that
// is left alone takes for it: each round kills in its own slice of it.
TEST_F(DatabaseIdIndex, AnOpenerKilledInTheMiddleOfTheRebuildLeavesAFileThatOpens)
{
    MakeWideIdIndexFile(200000);
    const std::string pristine = PathOf("pristine");
    std::filesystem::copy_file(PathOf("objects"), pristine);
    const std::string counted = "SELECT count(*)||'/'||count(value)||'/'||sum(oidhi % 1000000) FROM omtable";
    const std::string ids = AskOn(pristine, counted);
    const std::string journal = PathOf("objects-journal");
    std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
    constexpr int kRounds = 10;
    std::chrono::microseconds rebuild{0};
    int midway = 0;
    // Round -1 lets the opener finish and times its rebuild.
    for (int round = -1; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::copy_file(pristine, PathOf("objects"), std::filesystem::copy_options::overwrite_existing);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Killed before it gets here; an open that ended says how.
            ::_exit(OpenDb(0) == Kx::KX_OK ? 0 : 2);
        }
        // The rebuild is the open's only write: its journal shows it has begun.
        bool exited = false;
        int status = 0;
        while (!Kx::Db::Files::Exists(journal) && !exited) {
            exited = ::waitpid(child, &status, WNOHANG) == child;
            ::usleep(50);
        }
        ASSERT_FALSE(exited) << "the open ended before its rebuild was seen";
        const auto begun = std::chrono::steady_clock::now();
        if (round < 0) {
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            rebuild = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun);
        } else {
            const double at = (round + std::uniform_real_distribution<double>(0, 1)(random)) / kRounds;
            ::usleep(static_cast<useconds_t>(at * static_cast<double>(rebuild.count())));
            ::kill(child, SIGKILL);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            if (WIFSIGNALED(status) && Kx::Db::Files::Exists(journal))
                ++midway;
        }
        // A plain connection takes the file as the next opener finds it.
        EXPECT_EQ(AskOn(PathOf("objects"), "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(AskOn(PathOf("objects"), counted), ids);
        const std::string columns = IdIndexColumns(PathOf("objects"));
        EXPECT_TRUE(columns == "oidhi,oidlo,value" || columns == "oidhi,oidlo") << columns;
        ASSERT_EQ(OpenDb(0), Kx::KX_OK);
        ExpectKeyedIdReads();
        m_db.Release();
        EXPECT_EQ(IdIndexColumns(PathOf("objects")), "oidhi,oidlo");
    }
    // The kills met the rebuild under way, not only before or after it.
    EXPECT_GT(midway, 0);
}

// Engines opening one wide-index file at the same time all open it, read
// every id, and leave it with the narrow index and its rows.
TEST_F(DatabaseIdIndex, EnginesOpeningAWideIndexFileAtOnceAllOpenItAndLeaveItConverted)
{
    MakeWideIdIndexFile(20000);
    constexpr int kEngines = 4;
    std::vector<Kx::Result> opened(kEngines, Kx::EKX_FAILED);
    std::vector<Kx::Guid> found(kEngines);
    std::vector<Kx::Result> looked(kEngines, Kx::EKX_FAILED);
    std::atomic<int> ready{0};
    std::vector<std::thread> engines;
    for (int i = 0; i < kEngines; ++i) {
        engines.emplace_back([&, i] {
            CKxPtr<CKxDatabase> db;
            db.Assign(new CKxDatabase());
            db->SetFolder(std::u16string(m_folder.begin(), m_folder.end()));
            ++ready;
            while (ready < kEngines)
                std::this_thread::yield();
            opened[i] = db->Open(kDbId, u"objects", 0, nullptr);
            if (Kx::Succeeded(opened[i]))
                looked[i] = db->FindObjectByKey(u"/music/filler 777", &found[i]);
        });
    }
    for (auto& t : engines)
        t.join();
    for (int i = 0; i < kEngines; ++i) {
        EXPECT_EQ(opened[i], Kx::KX_OK) << i;
        EXPECT_EQ(looked[i], Kx::KX_OK) << i;
        EXPECT_EQ(found[i], Kx::Db::Sql::GuidFromHalves(777, -777)) << i;
    }
    EXPECT_EQ(IdIndexColumns(PathOf("objects")), "oidhi,oidlo");
    EXPECT_EQ(Sqlite3(PathOf("objects"), "SELECT count(*), count(value) FROM omtable"), "20003|20001\n");
    EXPECT_EQ(Sqlite3(PathOf("objects"), "PRAGMA integrity_check"), "ok\n");
}
