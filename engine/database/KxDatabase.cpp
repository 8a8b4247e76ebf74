#include "KxDatabase.h"

#include "KxDatabaseFiles.h"
#include "KxString.h"

namespace {

using Kx::Result;

// Without SQLite's per-connection mutex: a connection is only ever used by
// the one thread that holds its database instance at the time. Every
// statement it runs goes through the instance's statement caches and id
// caches, which take no lock (an owner that shares the instance between
// threads locks around it, as CKxLockedDatabase does, streams included), so
// two threads inside one connection at once would already break those; the
// mutex only cost a lock and an unlock on every bind, step and column read.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

// A probe of an opened file: its schema version, the tables and the indexes it holds.
struct FileProbe {
    int rc = SQLITE_OK;
    int version = 0;
    std::set<std::string> tables;
    std::set<std::string> indexes;
};

int StepWithBusy(sqlite3_stmt* stmt)
{
    const Kx::BusyPolicy policy = Kx::DatabaseBusyPolicy();
    int rc = sqlite3_step(stmt);
    for (int i = 0; (rc & 0xFF) == SQLITE_BUSY && i < policy.tries; ++i) {
        Kx::SleepMs(policy.sleepMs);
        rc = sqlite3_step(stmt);
    }
    return rc;
}

FileProbe Probe(sqlite3* db)
{
    FileProbe probe;
    sqlite3_stmt* stmt = nullptr;
    probe.rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
    if (probe.rc == SQLITE_OK) {
        const int rc = StepWithBusy(stmt);
        if (rc == SQLITE_ROW)
            probe.version = sqlite3_column_int(stmt, 0);
        else if (rc != SQLITE_DONE)
            probe.rc = rc;
    }
    sqlite3_finalize(stmt);
    if (probe.rc != SQLITE_OK)
        return probe;
    stmt = nullptr;
    probe.rc = sqlite3_prepare_v2(db, "SELECT type,name FROM sqlite_master WHERE type IN ('table','view','index')", -1,
                                  &stmt, nullptr);
    if (probe.rc == SQLITE_OK) {
        int rc;
        while ((rc = StepWithBusy(stmt)) == SQLITE_ROW) {
            const unsigned char* type = sqlite3_column_text(stmt, 0);
            const unsigned char* name = sqlite3_column_text(stmt, 1);
            if (!type || !name)
                continue;
            const std::string text(reinterpret_cast<const char*>(name));
            (std::string_view(reinterpret_cast<const char*>(type)) == "index" ? probe.indexes : probe.tables)
                .insert(text);
        }
        if (rc != SQLITE_DONE)
            probe.rc = rc;
    }
    sqlite3_finalize(stmt);
    return probe;
}

int Exec(sqlite3* db, const std::string& sql)
{
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// Schema names of the companions in the one connection that holds all files.
const char* SchemaOf(CKxDatabase::FileKind kind)
{
    switch (kind) {
    case CKxDatabase::FileKind::Resource:
        return "res";
    case CKxDatabase::FileKind::ChangeLog:
        return "cl";
    default:
        return "main";
    }
}

// SQLite's memory statistics cost a mutex and counters on every
// allocation, and nothing here reads them: they are turned off before the
// first open, which starts SQLite. Where other code of the process started
// SQLite first the setting is refused and the statistics stay on, which
// costs that time and nothing else.
void StopMemoryStatistics()
{
    static const bool once = [] {
        Kx::IgnoreResult(Kx::MapSqliteResult(sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0))); // only a cost
        return true;
    }();
    (void)once;
}

bool IsDamaged(int rc)
{
    const int primary = rc & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

} // namespace

CKxDatabase::CKxDatabase() = default;

CKxDatabase::~CKxDatabase()
{
    // Owners close before the last release; a database still open is closed
    // here so that no connection outlives its object. One SQLite will not
    // close yet (a statement still open) is closed once its last statement
    // is finalised, at the latest by the statement caches going with this
    // object.
    if (Kx::Failed(CloseConnections()) && m_main)
        sqlite3_close_v2(m_main);
}

namespace {
constexpr const char* kKeyIndex = "CREATE UNIQUE INDEX IF NOT EXISTS pkeyindex ON ptable (oid,propcat,propid)";
constexpr const char* kIdIndex = "CREATE INDEX IF NOT EXISTS omindex ON omtable (oidhi,oidlo)";

// The number of columns an index of the main file covers (0: no such index
// or it cannot be read).
int IndexColumns(sqlite3* db, const char* index)
{
    sqlite3_stmt* stmt = nullptr;
    int columns = 0;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM pragma_index_info(?)", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(stmt, 1, index, -1, SQLITE_STATIC) == SQLITE_OK && StepWithBusy(stmt) == SQLITE_ROW)
        columns = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return columns;
}

// A file made when the id index also held the key text gets the narrower
// one. Both steps are one transaction: a process killed in between leaves
// the journal that gives the old index back at the next open, never a file
// without one. A file that cannot be written now (read-only, a full disk,
// another writer that keeps the lock) keeps the old index, which answers
// every look-up the new one does, and is converted at a later open.
void NarrowIdIndex(sqlite3* db)
{
    if (IndexColumns(db, "omindex") <= 2)
        return;
    const Kx::BusyPolicy policy = Kx::DatabaseBusyPolicy();
    if (Kx::ExecWithRetry(db, "BEGIN IMMEDIATE TRANSACTION", policy.beginTries, policy.beginSleepMs) != SQLITE_OK)
        return;
    int rc = Exec(db, "DROP INDEX omindex");
    if (rc == SQLITE_OK)
        rc = Exec(db, kIdIndex);
    if (rc == SQLITE_OK)
        rc = Kx::ExecWithRetry(db, "COMMIT TRANSACTION", policy.companionTries, policy.sleepMs);
    if (rc != SQLITE_OK && !sqlite3_get_autocommit(db))
        Exec(db, "ROLLBACK TRANSACTION");
}
// The name a CREATE TABLE or CREATE INDEX statement gives (the word after
// "IF NOT EXISTS").
std::string CreatedName(const char* sql)
{
    static constexpr std::string_view kMark = "IF NOT EXISTS ";
    const std::string_view text(sql);
    const size_t at = text.find(kMark);
    if (at == std::string_view::npos)
        return {};
    const size_t start = at + kMark.size();
    const size_t end = text.find_first_of(" (", start);
    return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// Indexes no release reads any more; a file that has one is changed at open.
constexpr const char* kGoneIndexes[] = {"oindex", "pindex"};
} // namespace

const CKxDatabase::FileSpec& CKxDatabase::SpecFor(FileKind kind)
{
    static const FileSpec object{
        FileKind::Object,
        kObjectVersion,
        {{"omtable",
          {"CREATE TABLE IF NOT EXISTS omtable(oidhi INTEGER, oidlo INTEGER, value TEXT)",
           // The id's two halves only: every look-up by id needs the row
           // id, which the index holds anyway, and the key text is read
           // from the row the few times the key caches miss. Keeping the
           // text in it too cost every new or renamed key a wider entry.
           kIdIndex,
           // Finds an object by its key text without reading the whole
           // table; rows of one text stay in row order, so the first one
           // answers as before. A file made without it gets it at open,
           // like every missing index.
           "CREATE INDEX IF NOT EXISTS omkeyindex ON omtable (value)"}},
         {"otable",
          {"CREATE TABLE IF NOT EXISTS otable(oid INTEGER PRIMARY KEY, pid INTEGER, cid INTEGER, tid INTEGER, fid INTEGER, "
           "attr INTEGER, ohash INTEGER, options INTEGER, value INTEGER)",
           // A parent's live (or deleted) children without reading every
           // record: a listing of one folder costs its children, not the
           // file's objects.
           "CREATE INDEX IF NOT EXISTS ochildindex ON otable (pid,options)",
           // The soft-deleted records, few among many.
           "CREATE INDEX IF NOT EXISTS odeletedindex ON otable (options) WHERE options=1"}},
         {"ptable",
          {"CREATE TABLE IF NOT EXISTS ptable(oid INTEGER, ns INTEGER, propcat INTEGER, propid INTEGER, proptype INTEGER, "
           "string TEXT, value1 INTEGER, value2 INTEGER, pdata BLOB)",
           // Finds the objects whose number property equals a value (a
           // search by size, by date) without reading every row of the
           // table; text rows hold no number and stay out of it.
           "CREATE INDEX IF NOT EXISTS pvalueindex ON ptable (propcat,value1) WHERE value1 IS NOT NULL",
           // One row per property value of an object, whatever its namespace:
           // a second write of the same key replaces the value instead of
           // adding a row. A file made without it gets it at open, after
           // its duplicate rows are removed (CreateMissing).
           kKeyIndex,
           // Finds the objects whose property has a given text (the rule
           // selection of grouping folders) without reading every property
           // row: NOCASE, because a text rule compares with LIKE, which only
           // an index of that collation can serve.
           "CREATE INDEX IF NOT EXISTS ptextindex ON ptable (propcat,string COLLATE NOCASE)"}}}};
    static const FileSpec resource{FileKind::Resource,
                                   kCompanionVersion,
                                   {{"rtable",
                                     {"CREATE TABLE IF NOT EXISTS rtable(oid INTEGER, rid INTEGER, rprops BLOB, rhash INTEGER, "
                                      "rsize INTEGER, rdata BLOB)",
                                      "CREATE INDEX IF NOT EXISTS rindex ON rtable (oid,rid)"}}}};
    static const FileSpec changeLog{FileKind::ChangeLog,
                                    kCompanionVersion,
                                    {{"cltable",
                                      {"CREATE TABLE IF NOT EXISTS cltable(ns INTEGER, pid INTEGER, tid INTEGER, cltype INTEGER, "
                                       "timestamp INTEGER, cldata BLOB)",
                                       "CREATE INDEX IF NOT EXISTS clindex ON cltable (ns,pid,timestamp)"}}}};
    switch (kind) {
    case FileKind::Resource:
        return resource;
    case FileKind::ChangeLog:
        return changeLog;
    default:
        return object;
    }
}

std::string CKxDatabase::CompanionPath(const std::string& objectPath, FileKind kind)
{
    switch (kind) {
    case FileKind::Resource:
        return objectPath + "_res";
    case FileKind::ChangeLog:
        return objectPath + "_cl";
    default:
        return objectPath;
    }
}

int CKxDatabase::CreateMissing(sqlite3* db, FileKind kind, const std::set<std::string>& indexes, int version)
{
    const FileSpec& spec = SpecFor(kind);
    int rc = SQLITE_OK;
    // Every table and index the file lacks; what it has is left as it is.
    for (const auto& [table, statements] : spec.tables) {
        for (const char* sql : statements) {
            if (rc == SQLITE_OK && sql != kKeyIndex)
                rc = Exec(db, sql);
        }
    }
    if (rc == SQLITE_OK && kind == FileKind::Object && !indexes.count("pkeyindex")) {
        // A file made without the key index may hold several rows for one
        // property of an object. One stays: the row of this database's own
        // (live) namespace, else the newest row.
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_prepare_v2(
                db,
                "DELETE FROM ptable WHERE ROWID IN (SELECT r FROM (SELECT ROWID AS r, row_number() OVER "
                "(PARTITION BY oid,propcat,propid ORDER BY ns=(SELECT ROWID FROM omtable WHERE oidhi=? AND oidlo=? "
                "LIMIT 1) DESC, ROWID DESC) AS n FROM ptable WHERE oid IS NOT NULL AND propcat IS NOT NULL AND "
                "propid IS NOT NULL) WHERE n>1)",
                -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_int64(stmt, 1, static_cast<int64_t>(m_id.Low()));
            sqlite3_bind_int64(stmt, 2, static_cast<int64_t>(m_id.High()));
            rc = StepWithBusy(stmt);
            if (rc == SQLITE_DONE)
                rc = SQLITE_OK;
        }
        sqlite3_finalize(stmt);
        if (rc == SQLITE_OK)
            rc = Exec(db, kKeyIndex);
    }
    // The version is written in the same transaction as the tables, so a
    // file never holds our tables under another version.
    if (rc == SQLITE_OK && version != spec.version)
        rc = Exec(db, "pragma user_version=" + std::to_string(spec.version));
    return rc;
}

bool CKxDatabase::LacksSomething(FileKind kind, int version, const std::set<std::string>& tables,
                                 const std::set<std::string>& indexes)
{
    if (version != SpecFor(kind).version)
        return true;
    for (const auto& [table, statements] : SpecFor(kind).tables) {
        for (const char* sql : statements) {
            const std::string name = CreatedName(sql);
            if (name.empty() || !(sql == statements.front() ? tables : indexes).count(name))
                return true;
        }
    }
    return false;
}

bool CKxDatabase::IsComplete(sqlite3* db, FileKind kind, bool* servesAsIs)
{
    *servesAsIs = false;
    // One read transaction (the shared lock only), so the version, the
    // inventory and the id index are seen as of one moment.
    if (Exec(db, "BEGIN") != SQLITE_OK)
        return false;
    const FileProbe probe = Probe(db);
    bool complete = probe.rc == SQLITE_OK && !LacksSomething(kind, probe.version, probe.tables, probe.indexes);
    *servesAsIs = complete;
    if (complete && kind == FileKind::Object) {
        for (const char* gone : kGoneIndexes)
            complete = complete && !probe.indexes.count(gone);
        complete = complete && IndexColumns(db, "omindex") == 2;
    }
    Exec(db, "ROLLBACK TRANSACTION");
    return complete;
}

Kx::Result CKxDatabase::CheckFile(const std::string& path, FileKind kind, bool moveAside, std::string* mustGo)
{
    mustGo->clear();
    const FileSpec& spec = SpecFor(kind);
    const Kx::BusyPolicy policy = Kx::DatabaseBusyPolicy();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, kOpenFlags, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        return Kx::MapSqliteResult(rc);
    }
    struct Closer {
        sqlite3* db;
        ~Closer() { sqlite3_close(db); }
    } closer{db};
    Kx::Db::Files::KeepPrivate(path);
    const auto undo = [db] {
        if (!sqlite3_get_autocommit(db))
            Exec(db, "ROLLBACK TRANSACTION");
    };
    // A file that is already as it should be is only read: another
    // connection's read or write transaction, which would keep the write
    // lock (or the commit of a change) from this one, does not keep the
    // file from opening when nothing in it is to change.
    bool servesAsIs = false;
    if (!moveAside && IsComplete(db, kind, &servesAsIs))
        return Kx::KX_OK;
    // The write lock comes first: the version and the tables are read while
    // no other opener can change them, and two openers of a new file never
    // both see it empty.
    rc = Kx::ExecWithRetry(db, "BEGIN IMMEDIATE TRANSACTION", policy.beginTries, policy.beginSleepMs);
    // A file that lacks nothing, and holds only an index to drop or the
    // wide id index, serves as it is while another writer keeps the lock;
    // a later open makes the change. No opener takes such a file away.
    if ((rc & 0xFF) == SQLITE_BUSY && servesAsIs)
        return Kx::KX_OK;
    FileProbe probe;
    if (rc == SQLITE_OK)
        probe = Probe(db);
    else
        probe.rc = rc;
    if (IsDamaged(probe.rc)) {
        *mustGo = "corrupt";
    } else if (probe.rc != SQLITE_OK) {
        // Locked, unreadable: the file is left as it is.
        undo();
        return Kx::MapSqliteResult(probe.rc);
    } else if (probe.version > spec.version) {
        // Written by a newer release: refuse it rather than lose its data.
        undo();
        return Kx::EKX_NOT_SUPPORTED_VERSION;
    } else if (probe.version == spec.version || (probe.version == 0 && probe.tables.empty())) {
        // A file that lacks nothing (it holds only what is to go) lets the
        // write lock go unused: even a commit of statements that created
        // nothing waits for every reader, and would fail an open that can
        // do without the change.
        const bool lacks = LacksSomething(kind, probe.version, probe.tables, probe.indexes);
        rc = lacks ? CreateMissing(db, kind, probe.indexes, probe.version) : SQLITE_OK;
        if (rc == SQLITE_OK)
            rc = lacks ? Kx::ExecWithRetry(db, "COMMIT TRANSACTION", policy.companionTries, policy.sleepMs)
                       : Exec(db, "ROLLBACK TRANSACTION");
        if (rc == SQLITE_OK) {
            // Indexes that serve no look-up another index does not serve as
            // well, and only cost every write: the record's row id is
            // otable's own key; every property look-up by object finds its
            // rows through the unique key index (object, category,
            // number), each of which holds one row whatever its namespace.
            // Each is dropped in a statement of its own: SQLite keeps the
            // index whole when the drop cannot be written (a full disk, a
            // reader in the way), and the file, complete without the drop,
            // opens as it is and loses the index at a later open.
            for (const char* gone : kGoneIndexes) {
                if (kind == FileKind::Object && probe.indexes.count(gone))
                    Kx::IgnoreResult(Kx::MapSqliteResult(
                        Exec(db, std::string("DROP INDEX IF EXISTS ") + gone))); // kept until then
            }
            if (kind == FileKind::Object)
                NarrowIdIndex(db);
            return Kx::KX_OK;
        }
        undo();
        if (!IsDamaged(rc))
            return Kx::MapSqliteResult(rc);
        *mustGo = "corrupt";
    } else {
        // An older version, or a database of another program.
        *mustGo = std::string("v").append(std::to_string(probe.version));
    }
    if (moveAside) {
        // Companions hold row ids of the object file: beside a new object
        // file they would point at the wrong objects, so they go first.
        if (kind == FileKind::Object) {
            for (FileKind companion : {FileKind::Resource, FileKind::ChangeLog}) {
                const std::string other = CompanionPath(path, companion);
                if (Kx::Db::Files::Exists(other) && Kx::Db::Files::MoveAside(other, "orphan").empty()) {
                    undo();
                    return Kx::EKX_FAILED;
                }
            }
        }
        // Moved while the lock is still held: nobody writes to it meanwhile.
        if (Kx::Db::Files::MoveAside(path, *mustGo).empty()) {
            undo();
            return Kx::EKX_FAILED;
        }
    }
    undo();
    return Kx::KX_OK;
}

Kx::Result CKxDatabase::OpenFile(const std::string& path, FileKind kind)
{
    StopMemoryStatistics();
    Result r = Kx::Db::Files::EnsureParentFolder(path);
    if (Kx::Failed(r))
        return r;
    std::string mustGo;
    r = CheckFile(path, kind, false, &mustGo);
    if (Kx::Failed(r) || mustGo.empty())
        return r;
    // A stale or damaged file is kept under another name and a new one is
    // made; nothing the user had is deleted. Only one opener at a time makes
    // that decision, and it looks at the file again first: another opener
    // may have replaced it already.
    Kx::Db::Files::FolderLock lock(path);
    if (Kx::Failed(lock.Status()))
        return lock.Status();
    r = CheckFile(path, kind, true, &mustGo);
    if (Kx::Failed(r) || mustGo.empty())
        return r;
    r = CheckFile(path, kind, false, &mustGo);
    return Kx::Succeeded(r) && !mustGo.empty() ? Kx::EKX_FAILED : r;
}

Kx::Result CKxDatabase::Attach(const std::string& path, FileKind kind)
{
    const std::string schema = SchemaOf(kind);
    if (kind != FileKind::Object) {
        Kx::SqliteStmtPtr stmt;
        stmt.Prepare(m_main, "ATTACH DATABASE ? AS " + schema);
        stmt.BindText(1, path);
        stmt.Run();
    }
    // FULL: a commit answered success is on the disk, and a file with
    // synchronous=OFF would be left out of the super-journal that commits
    // the files together.
    for (const std::string pragma : {"cache_size=10000", "synchronous=FULL"}) {
        const Kx::BusyPolicy policy = Kx::DatabaseBusyPolicy();
        const int rc = Kx::ExecWithRetry(m_main, ("PRAGMA " + schema + "." + pragma).c_str(), policy.tries,
                                         policy.sleepMs);
        if (rc != SQLITE_OK)
            return Kx::MapSqliteResult(rc);
    }
    return Kx::KX_OK;
}

Kx::Result CKxDatabase::Open(Kx::Guid id, const char16_t* name, uint32_t flags, IKxUnknown* sink)
{
    ++m_epoch;
    return Kx::Guard([&]() -> Result {
        if (m_main) {
            // A connection that cannot be closed is kept, and with it the
            // file it has open: nothing else is opened over it.
            const Result closed = CloseConnections();
            if (Kx::Failed(closed))
                return closed;
        }
        m_id = id;
        m_options = flags;
        RenewRowToken();
        if (sink) {
            m_sink.Release();
            IKxUnknown* ntf = nullptr;
            if (Kx::Succeeded(sink->QueryInterface(IID_IKxDatabaseNtf, reinterpret_cast<void**>(&ntf))) && ntf)
                m_sink.Attach(ntf);
        }
        const std::string path =
            Kx::ToUtf8String(m_folder) + (name ? Kx::ToUtf8String(name) : Kx::FormatObjectIdUtf8(id));
        Result r = OpenFile(path, FileKind::Object);
        if (Kx::Failed(r))
            return r;
        // One connection holds all the files (the companions attached), so a
        // commit lands in all of them or in none: SQLite commits attached
        // files together through a super-journal in rollback-journal mode,
        // which these files keep (WAL would commit each file on its own).
        const int rc = sqlite3_open_v2(path.c_str(), &m_main, kOpenFlags, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_close(m_main);
            m_main = nullptr;
            return Kx::MapSqliteResult(rc);
        }
        r = Attach(path, FileKind::Object);
        if (Kx::Failed(r))
            return r;
        Exec(m_main, "PRAGMA count_changes=OFF");
        // The sorter and temporary indexes a statement builds (an ORDER BY,
        // a DISTINCT, a large batch of writes) stay in memory instead of in
        // files that are written and read back; nothing in them outlives the
        // statement, so nothing a commit keeps depends on them.
        Exec(m_main, "PRAGMA temp_store=MEMORY");
        for (auto [bit, kind, connection] :
             {std::tuple{Kx::Db::kOpenResources, FileKind::Resource, &m_resources},
              std::tuple{Kx::Db::kOpenChangeLog, FileKind::ChangeLog, &m_changeLog}}) {
            if (!(flags & bit))
                continue;
            const std::string companion = CompanionPath(path, kind);
            r = OpenFile(companion, kind);
            if (Kx::Failed(r))
                return r;
            r = Attach(companion, kind);
            if (Kx::Failed(r))
                return r;
            *connection = m_main;
        }
        // A file that holds both namespace ids is only read, so another
        // connection's transaction does not keep it from opening. Missing
        // ones are looked up again and entered under the write lock, so two
        // openers of a new file never enter them twice.
        int64_t own = 0, deleted = 0;
        ForgetIdsOthersChanged(); // the ids read below are as of this version
        if (Kx::Guard([&] { return GetRowId(id, &own); }) == Kx::KX_OK &&
            Kx::Guard([&] { return GetRowId(kDeletedNamespace, &deleted); }) == Kx::KX_OK) {
            m_ownNs = own;
            m_deletedNs = deleted;
            return Kx::KX_OK;
        }
        return Atomically([&] {
            m_ownNs = RowIdOrInsert(id);
            m_deletedNs = RowIdOrInsert(kDeletedNamespace);
            return Kx::KX_OK;
        });
    });
}

Kx::Result CKxDatabase::CloseConnections()
{
    ++m_epoch;
    if (m_main) {
        // A statement still stepping belongs to a call inside this database
        // (a close made from a callback of a read): finalising it, or the
        // connection, would pull them from under that call.
        for (sqlite3_stmt* stmt = sqlite3_next_stmt(m_main, nullptr); stmt; stmt = sqlite3_next_stmt(m_main, stmt)) {
            if (sqlite3_stmt_busy(stmt))
                return Kx::MapSqliteResult(SQLITE_BUSY);
        }
    }
    m_mainCache.Clear();
    m_changeLogCache.Clear();
    m_resourceCache.Clear();
    if (m_main) {
        // SQLite keeps a connection that still has statements or blob
        // handles open: it stays this database's, open and usable, instead
        // of being forgotten with its file handles and locks.
        const int rc = sqlite3_close(m_main);
        if (rc != SQLITE_OK)
            return Kx::MapSqliteResult(rc);
    }
    m_main = m_changeLog = m_resources = nullptr;
    m_ownerTransaction = false;
    ForgetCachedIds();
    m_changeLogListed = -1;
    return Kx::KX_OK;
}

void CKxDatabase::ForgetCachedIds()
{
    // Row ids belong to the file: another file opened later, or a rolled
    // back insert, numbers differently.
    m_rowIds.clear();
    m_ids.clear();
    m_keyLookup.clear();
    m_keyTexts.clear();
    m_completeKeyPrefixes.clear();
    ForgetFreshRows();
    RenewRowToken();
}

void CKxDatabase::ForgetIdsOthersChanged()
{
    // Another connection's commit may have removed an id's row and given
    // the row to another id: what this one cached is not the file's now.
    int64_t version = -1;
    Kx::IgnoreResult(Kx::Guard([&] { version = DataVersion(); }));
    if (version != m_idsDataVersion || version < 0)
        ForgetCachedIds();
    m_idsDataVersion = version;
}

void CKxDatabase::RenewRowToken()
{
    static std::atomic<uint64_t> last{0};
    m_rowToken = ++last;
}

Kx::Result CKxDatabase::Close(uint32_t)
{
    return CloseConnections();
}

bool CKxDatabase::OwnerTransactionLost() const
{
    return m_main && sqlite3_get_autocommit(m_main) != 0 && m_ownerTransaction;
}

Kx::Result CKxDatabase::Atomically(const std::function<Kx::Result()>& body)
{
    if (!m_main)
        return Kx::Guard(body);
    const Kx::BusyPolicy policy = Kx::DatabaseBusyPolicy();
    // Outside an owner's transaction the operation is one transaction of its
    // own, taking the write lock at once (a reader that later wants to write
    // would wait on another writer that waits on it); inside one, a
    // savepoint that undoes only this operation.
    const bool outer = sqlite3_get_autocommit(m_main) != 0;
    if (outer && m_ownerTransaction) {
        // SQLite undid the owner's transaction after a failure: what the
        // owner wrote in it is gone, and nothing more is written until the
        // owner ends it.
        ForgetCachedIds();
        return Kx::EKX_DATABASE_ABORT;
    }
    // Inside a batch every write pays its savepoint: its statements stay
    // prepared rather than be parsed again each time.
    static const std::string kSavepoint = "SAVEPOINT kxoperation", kRelease = "RELEASE kxoperation",
                             kRollbackTo = "ROLLBACK TO kxoperation";
    const auto savepoint = [&](const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        int done = m_mainCache.Get(m_main, sql, &stmt);
        if (done != SQLITE_OK)
            return Exec(m_main, sql);
        done = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        return done == SQLITE_DONE ? SQLITE_OK : done;
    };
    int rc = outer ? Kx::ExecWithRetry(m_main, "BEGIN IMMEDIATE TRANSACTION", policy.beginTries, policy.beginSleepMs)
                   : savepoint(kSavepoint);
    if (rc != SQLITE_OK)
        return Kx::MapSqliteResult(rc);
    if (outer)
        ForgetIdsOthersChanged();
    ++m_epoch;
    const int64_t changesBefore = sqlite3_total_changes64(m_main);
    Result r = Kx::Guard(body);
    const bool changed = sqlite3_total_changes64(m_main) != changesBefore;
    if (Kx::Succeeded(r)) {
        if (!outer)
            rc = savepoint(kRelease);
        else if (changed)
            rc = Kx::ExecWithRetry(m_main, "COMMIT TRANSACTION", policy.companionTries, policy.sleepMs);
        else
            rc = Exec(m_main, "ROLLBACK TRANSACTION"); // nothing written: no commit to pay for
        if (rc == SQLITE_OK)
            return r;
        r = Kx::MapSqliteResult(rc);
    }
    if (outer) {
        if (!sqlite3_get_autocommit(m_main))
            Exec(m_main, "ROLLBACK TRANSACTION");
    } else {
        savepoint(kRollbackTo);
        savepoint(kRelease);
    }
    // Ids entered by the undone writes are gone from the file, and so are
    // the owner's when SQLite undid the owner's whole transaction.
    if (changed || (!outer && sqlite3_get_autocommit(m_main)))
        ForgetCachedIds();
    return r;
}

Kx::Result CKxDatabase::Consistently(const std::function<Kx::Result()>& body)
{
    // Inside a transaction or savepoint the reads already see one state
    // (and the owner's own writes).
    if (!m_main || sqlite3_get_autocommit(m_main) == 0)
        return Kx::Guard(body);
    if (m_ownerTransaction) {
        // As for a write: the owner's transaction was undone under it, and
        // what it reads now would not be what it wrote.
        ForgetCachedIds();
        return Kx::EKX_DATABASE_ABORT;
    }
    // A deferred transaction takes no lock until its first read, and then
    // only the shared lock, which it keeps until it ends: a commit of
    // another connection waits for it (and the statements' busy retries
    // cover the other way round), so every statement below reads the same
    // committed state.
    int rc = Exec(m_main, "BEGIN DEFERRED TRANSACTION");
    if (rc != SQLITE_OK)
        return Kx::MapSqliteResult(rc);
    ForgetIdsOthersChanged();
    const int64_t changesBefore = sqlite3_total_changes64(m_main);
    Result r = Kx::Guard(body);
    if (sqlite3_get_autocommit(m_main))
        return r; // SQLite ended it itself (an I/O failure): nothing is held
    if (sqlite3_total_changes64(m_main) != changesBefore) {
        // Nothing that reads writes; should it ever, its writes are not
        // kept by a read.
        Exec(m_main, "ROLLBACK TRANSACTION");
        ForgetCachedIds();
        return Kx::Succeeded(r) ? Kx::EKX_DATABASE_MISUSE : r;
    }
    // Ending a transaction that wrote nothing releases the shared lock and
    // cannot be refused.
    rc = Exec(m_main, "COMMIT TRANSACTION");
    if (rc != SQLITE_OK) {
        if (!sqlite3_get_autocommit(m_main))
            Exec(m_main, "ROLLBACK TRANSACTION");
        return Kx::Succeeded(r) ? Kx::MapSqliteResult(rc) : r;
    }
    return r;
}

Kx::Result CKxDatabase::GetChangeStamp(Stamp* out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    if (!m_main)
        return Kx::EKX_NOT_INITIALIZED;
    return Kx::Guard([&]() -> Result {
        // The data version sees only other connections' commits, the count
        // of changed rows only this connection's: together they see both.
        const int64_t others = DataVersion();
        if (others < 0)
            return Kx::EKX_DATABASE_ERROR;
        out->others = others;
        out->own = sqlite3_total_changes64(m_main);
        out->epoch = m_epoch;
        return Kx::KX_OK;
    });
}

Kx::Result CKxDatabase::ReleaseCachedPages()
{
    if (!m_main)
        return Kx::EKX_NOT_INITIALIZED;
    // Each file's cache may grow to its cache_size while a large folder is
    // listed or written, and would stay that size for as long as the file
    // is open: every storage the engine ever listed would keep tens of
    // megabytes. Pages a statement still holds stay; the call only frees.
    for (sqlite3* db : {m_main, m_changeLog, m_resources}) {
        if (db)
            sqlite3_db_release_memory(db);
    }
    return Kx::KX_OK;
}

Kx::SqliteStatementCache* CKxDatabase::CacheFor(sqlite3* db)
{
    if (db && db == m_main)
        return &m_mainCache;
    if (db && db == m_changeLog)
        return &m_changeLogCache;
    if (db && db == m_resources)
        return &m_resourceCache;
    return nullptr;
}

Kx::Result CKxDatabase::BeginTransaction()
{
    if (!m_main)
        return Kx::EKX_DATABASE_MISUSE;
    ++m_epoch;
    const Kx::BusyPolicy policy = Kx::DatabaseBusyPolicy();
    // IMMEDIATE takes the write lock of every file at once: two deferred
    // transactions that both read and then write would wait on each other
    // until both give up. A begin that fails leaves no transaction behind.
    const int rc = Kx::ExecWithRetry(m_main, "BEGIN IMMEDIATE TRANSACTION", policy.beginTries, policy.beginSleepMs);
    if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_ERROR && !sqlite3_get_autocommit(m_main))
        Exec(m_main, "ROLLBACK TRANSACTION");
    ForgetFreshRows();
    if (rc == SQLITE_OK) {
        m_ownerTransaction = true;
        ForgetIdsOthersChanged();
    }
    return Kx::MapSqliteResult(rc);
}

Kx::Result CKxDatabase::CommitTransaction()
{
    if (!m_main)
        return Kx::EKX_DATABASE_MISUSE;
    ++m_epoch;
    const Kx::BusyPolicy policy = Kx::DatabaseBusyPolicy();
    // All files commit together or none does. A commit that cannot take a
    // file's lock (a reader holds it) fails and keeps the transaction open
    // for another try or a rollback by the owner.
    const int rc = Kx::ExecWithRetry(m_main, "COMMIT TRANSACTION", policy.companionTries, policy.sleepMs);
    ForgetFreshRows();
    if (sqlite3_get_autocommit(m_main))
        m_ownerTransaction = false;
    if (rc != SQLITE_OK && sqlite3_get_autocommit(m_main))
        ForgetCachedIds(); // SQLite undid the transaction itself
    return Kx::MapSqliteResult(rc);
}

Kx::Result CKxDatabase::RollbackTransaction()
{
    if (!m_main)
        return Kx::EKX_DATABASE_MISUSE;
    ++m_epoch;
    const bool owned = m_ownerTransaction;
    m_ownerTransaction = false;
    ForgetFreshRows();
    // A transaction whose commit already went through, or that SQLite undid
    // itself, has nothing left to undo. In the second case the ids it
    // entered are gone from the file: another id may take their rows next.
    if (sqlite3_get_autocommit(m_main)) {
        if (owned)
            ForgetCachedIds();
        return Kx::KX_OK;
    }
    ForgetCachedIds();
    return Kx::MapSqliteResult(Exec(m_main, "ROLLBACK TRANSACTION"));
}
