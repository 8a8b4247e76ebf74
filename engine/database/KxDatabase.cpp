#include "KxDatabase.h"

#include "KxDatabaseFiles.h"
#include "KxString.h"

namespace {

using Kx::Result;

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// A probe of an opened file: its schema version and the tables it holds.
struct FileProbe {
    int rc = SQLITE_OK;
    int version = 0;
    std::set<std::string> tables;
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
    probe.rc = sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' or type='view'", -1, &stmt,
                                  nullptr);
    if (probe.rc == SQLITE_OK) {
        int rc;
        while ((rc = StepWithBusy(stmt)) == SQLITE_ROW) {
            const unsigned char* name = sqlite3_column_text(stmt, 0);
            if (name)
                probe.tables.insert(reinterpret_cast<const char*>(name));
        }
        if (rc != SQLITE_DONE)
            probe.rc = rc;
    }
    sqlite3_finalize(stmt);
    return probe;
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
    // here so that no connection outlives its object.
    CloseConnections();
}

Kx::Result CKxDatabase::InnerQueryInterface(Kx::Guid iid, void** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    if (iid == IID_IKxUnknown || iid == IID_IKxDatabase) {
        *out = static_cast<IKxDatabase*>(this);
        InnerAddRef();
        return Kx::KX_OK;
    }
    *out = nullptr;
    return Kx::EKX_NOT_SUPPORTED_INTERFACE;
}

uint32_t CKxDatabase::InnerAddRef()
{
    return ++m_refs;
}

uint32_t CKxDatabase::InnerRelease()
{
    const uint32_t n = --m_refs;
    if (n == 0)
        delete this;
    return n;
}

const CKxDatabase::FileSpec& CKxDatabase::SpecFor(FileKind kind)
{
    static const FileSpec object{
        FileKind::Object,
        kObjectVersion,
        {{"omtable",
          {"CREATE TABLE omtable(oidhi INTEGER, oidlo INTEGER, value TEXT)",
           "CREATE INDEX omindex ON omtable (oidhi,oidlo,value)"}},
         {"otable",
          {"CREATE TABLE otable(oid INTEGER PRIMARY KEY, pid INTEGER, cid INTEGER, tid INTEGER, fid INTEGER, "
           "attr INTEGER, ohash INTEGER, options INTEGER, value INTEGER)",
           "CREATE INDEX oindex ON otable (oid,pid,options,value)"}},
         {"ptable",
          {"CREATE TABLE ptable(oid INTEGER, ns INTEGER, propcat INTEGER, propid INTEGER, proptype INTEGER, "
           "string TEXT, value1 INTEGER, value2 INTEGER, pdata BLOB)",
           "CREATE INDEX pindex ON ptable (oid,ns,propcat,propid,string,value1)",
           // One row per property value of an object, whatever its namespace:
           // a second write of the same key replaces the value instead of
           // adding a row.
           "CREATE UNIQUE INDEX pkeyindex ON ptable (oid,propcat,propid)"}}}};
    static const FileSpec resource{FileKind::Resource,
                                   kCompanionVersion,
                                   {{"rtable",
                                     {"CREATE TABLE rtable(oid INTEGER, rid INTEGER, rprops BLOB, rhash INTEGER, "
                                      "rsize INTEGER, rdata BLOB)",
                                      "CREATE INDEX rindex ON rtable (oid,rid)"}}}};
    static const FileSpec changeLog{FileKind::ChangeLog,
                                    kCompanionVersion,
                                    {{"cltable",
                                      {"CREATE TABLE cltable(ns INTEGER, pid INTEGER, tid INTEGER, cltype INTEGER, "
                                       "timestamp INTEGER, cldata BLOB)",
                                       "CREATE INDEX clindex ON cltable (ns,pid,timestamp)"}}}};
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

Kx::Result CKxDatabase::CreateMissingTables(sqlite3* db, FileKind kind, const std::set<std::string>& present)
{
    const FileSpec& spec = SpecFor(kind);
    const Kx::BusyPolicy policy = Kx::DatabaseBusyPolicy();
    int rc = Kx::ExecWithRetry(db, "BEGIN IMMEDIATE TRANSACTION", policy.companionTries, policy.sleepMs);
    if (rc != SQLITE_OK)
        return Kx::MapSqliteResult(rc);
    for (const auto& [table, statements] : spec.tables) {
        if (present.count(table))
            continue;
        for (const char* sql : statements) {
            rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK)
                break;
        }
        if (rc != SQLITE_OK)
            break;
    }
    // The version is written in the same transaction as the tables, so a
    // file never holds our tables under another version.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, ("pragma user_version=" + std::to_string(spec.version)).c_str(), nullptr, nullptr,
                          nullptr);
    if (rc == SQLITE_OK)
        rc = Kx::ExecWithRetry(db, "COMMIT TRANSACTION", policy.companionTries, policy.sleepMs);
    if (rc != SQLITE_OK) {
        sqlite3_exec(db, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
        return Kx::MapSqliteResult(rc);
    }
    return Kx::KX_OK;
}

Kx::Result CKxDatabase::OpenFile(const std::string& path, FileKind kind, sqlite3** connection, bool* recreated)
{
    *recreated = false;
    const FileSpec& spec = SpecFor(kind);
    Result r = KxDbFiles::EnsureParentFolder(path);
    if (Kx::Failed(r))
        return r;
    for (int attempt = 0;; ++attempt) {
        r = KxDbFiles::PrepareFile(path);
        if (Kx::Failed(r))
            return r;
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &db, kOpenFlags, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_close(db);
            return Kx::MapSqliteResult(rc);
        }
        const FileProbe probe = Probe(db);
        std::string reason;
        if (IsDamaged(probe.rc)) {
            reason = "corrupt";
        } else if (probe.rc != SQLITE_OK) {
            // Locked, unreadable: the file is left as it is.
            sqlite3_close(db);
            return Kx::MapSqliteResult(probe.rc);
        } else if (probe.version > spec.version) {
            // Written by a newer release: refuse it rather than lose its data.
            sqlite3_close(db);
            return Kx::EKX_NOT_SUPPORTED_VERSION;
        } else if (probe.version == spec.version || (probe.version == 0 && probe.tables.empty())) {
            r = CreateMissingTables(db, kind, probe.tables);
            if (Kx::Failed(r)) {
                sqlite3_close(db);
                if ((r == Kx::EKX_DATABASE_CORRUPT || r == Kx::EKX_DATABASE_NOTADB) && attempt == 0)
                    reason = "corrupt";
                else
                    return r;
            }
            if (reason.empty()) {
                sqlite3_exec(db, "pragma cache_size=10000", nullptr, nullptr, nullptr);
                if (kind == FileKind::Resource)
                    sqlite3_exec(db, "pragma synchronous=OFF", nullptr, nullptr, nullptr);
                sqlite3_exec(db, "pragma count_changes=OFF", nullptr, nullptr, nullptr);
                *connection = db;
                return Kx::KX_OK;
            }
            db = nullptr;
        } else {
            reason = std::string("v").append(std::to_string(probe.version));
        }
        if (db)
            sqlite3_close(db);
        // A stale or damaged file is kept under another name and a new one
        // is made; nothing the user had is deleted.
        if (attempt > 0 || KxDbFiles::MoveAside(path, reason).empty())
            return Kx::EKX_FAILED;
        *recreated = true;
    }
}

Kx::Result CKxDatabase::Open(Kx::Guid id, const char16_t* name, uint32_t flags, IKxUnknown* sink)
{
    return Kx::Guard([&]() -> Result {
        if (m_main)
            CloseConnections();
        m_id = id;
        m_options = flags;
        if (sink) {
            m_sink.Release();
            IKxUnknown* ntf = nullptr;
            if (Kx::Succeeded(sink->QueryInterface(IID_IKxDatabaseNtf, reinterpret_cast<void**>(&ntf))) && ntf)
                m_sink.Attach(ntf);
        }
        const std::string path =
            Kx::ToUtf8String(m_folder) + (name ? Kx::ToUtf8String(name) : Kx::FormatObjectIdUtf8(id));
        bool recreated = false;
        Result r = OpenFile(path, FileKind::Object, &m_main, &recreated);
        if (Kx::Failed(r))
            return r;
        const auto openCompanion = [&](FileKind kind, sqlite3** connection) -> Result {
            const std::string companion = CompanionPath(path, kind);
            // Companions hold row ids of the object file: when that file was
            // made anew they would point at the wrong objects.
            if (recreated && KxDbFiles::Exists(companion))
                KxDbFiles::MoveAside(companion, "orphan");
            bool dummy = false;
            return OpenFile(companion, kind, connection, &dummy);
        };
        if (flags & KxDb::kOpenResources) {
            r = openCompanion(FileKind::Resource, &m_resources);
            if (Kx::Failed(r))
                return r;
        }
        if (flags & KxDb::kOpenChangeLog) {
            r = openCompanion(FileKind::ChangeLog, &m_changeLog);
            if (Kx::Failed(r))
                return r;
        }
        Kx::Guard([&] { m_ownNs = RowIdOrInsert(id); });
        return Kx::Guard([&] { m_deletedNs = RowIdOrInsert(kDeletedNamespace); });
    });
}

void CKxDatabase::CloseConnections()
{
    m_mainCache.Clear();
    m_changeLogCache.Clear();
    m_resourceCache.Clear();
    for (sqlite3** db : {&m_main, &m_changeLog, &m_resources}) {
        if (*db)
            sqlite3_close(*db);
        *db = nullptr;
    }
    // Row ids belong to the file: another file opened later numbers differently.
    ForgetCachedIds();
    m_changeLogListed = -1;
}

// A transaction that did not land took its id rows with it; a row number
// cached from it may come back for another id.
void CKxDatabase::ForgetCachedIds()
{
    m_rowIds.clear();
    m_ids.clear();
    m_keyLookup.clear();
    m_keyTexts.clear();
}

Kx::Result CKxDatabase::Close(uint32_t)
{
    CloseConnections();
    return Kx::KX_OK;
}

SqliteStatementCache* CKxDatabase::CacheFor(sqlite3* db)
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
    if (!m_main && !m_changeLog && !m_resources)
        return Kx::EKX_DATABASE_MISUSE;
    const Kx::BusyPolicy policy = Kx::DatabaseBusyPolicy();
    // IMMEDIATE takes the write lock at once: two deferred transactions that
    // both read and then write would wait on each other until both give up.
    // A file that cannot begin undoes the files this call began, so a failed
    // begin leaves no transaction (and no lock) behind.
    sqlite3* begun[3] = {};
    int count = 0;
    for (sqlite3* db : {m_main, m_changeLog, m_resources}) {
        if (!db)
            continue;
        const bool first = db == m_main;
        const int rc = Kx::ExecWithRetry(db, "BEGIN IMMEDIATE TRANSACTION", first ? policy.beginTries : policy.companionTries,
                                         first ? policy.beginSleepMs : policy.sleepMs);
        if (rc != SQLITE_OK) {
            for (int i = 0; i < count; ++i)
                sqlite3_exec(begun[i], "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
            return Kx::MapSqliteResult(rc);
        }
        begun[count++] = db;
    }
    return Kx::KX_OK;
}

Kx::Result CKxDatabase::CommitTransaction()
{
    const Kx::BusyPolicy policy = Kx::DatabaseBusyPolicy();
    int rc = SQLITE_MISUSE;
    // The object file first: when it cannot commit, nothing else is committed
    // and its failure is the answer (the caller rolls back). The first failure
    // is reported, never hidden by a later file's success.
    for (sqlite3* db : {m_main, m_changeLog, m_resources}) {
        if (!db)
            continue;
        rc = Kx::ExecWithRetry(db, "COMMIT TRANSACTION", policy.companionTries, policy.sleepMs);
        if (rc != SQLITE_OK) {
            // A vetoed commit is already rolled back.
            ForgetCachedIds();
            return Kx::MapSqliteResult(rc);
        }
    }
    return Kx::MapSqliteResult(rc);
}

Kx::Result CKxDatabase::RollbackTransaction()
{
    int rc = SQLITE_MISUSE;
    int failed = SQLITE_OK;
    for (sqlite3* db : {m_main, m_changeLog, m_resources}) {
        if (!db)
            continue;
        rc = SQLITE_OK;
        // A file whose commit already went through has nothing to undo.
        if (!sqlite3_get_autocommit(db))
            rc = sqlite3_exec(db, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK && failed == SQLITE_OK)
            failed = rc;
    }
    ForgetCachedIds();
    return Kx::MapSqliteResult(failed != SQLITE_OK ? failed : rc);
}
