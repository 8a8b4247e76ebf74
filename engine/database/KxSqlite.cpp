#include "KxSqlite.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace Kx {

Result MapSqliteResult(int rc)
{
    const int primary = rc & 0xFF;
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE)
        return Kx::KX_OK;
    if (primary >= 1 && primary <= 11)
        return static_cast<Result>(static_cast<int32_t>(0x80100100u + static_cast<uint32_t>(primary - 1)));
    if (primary == 13)
        return Kx::EKX_DATABASE_FULL;
    if (primary == 14)
        return Kx::EKX_DATABASE_CANTOPEN;
    if (primary >= 16 && primary <= 26)
        return static_cast<Result>(static_cast<int32_t>(0x8010010Du + static_cast<uint32_t>(primary - 16)));
    return Kx::EKX_UNKNOWN_ERROR;
}

BusyPolicy& DatabaseBusyPolicy()
{
    static BusyPolicy policy;
    return policy;
}

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

namespace {

// A lock is looked at again this often while a wait lasts: with long sleeps
// between tries, a writer that takes the lock again and again would find it
// free only by chance, and a waiter could run out of tries on a busy machine.
constexpr int kPollMs = 10;

} // namespace

int ExecWithRetry(sqlite3* db, const char* sql, int retries, int sleepMs)
{
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    // The same total wait as `retries` sleeps of `sleepMs`, in short steps.
    for (int waited = 0, total = retries * sleepMs; (rc & 0xFF) == SQLITE_BUSY && waited < total;) {
        const int step = std::min({kPollMs, sleepMs, total - waited});
        SleepMs(step);
        waited += step;
        rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    }
    return rc;
}

int SqliteStatementCache::Get(sqlite3* db, std::string_view sql, sqlite3_stmt** out)
{
    *out = nullptr;
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) {
        *out = it->second;
        return SQLITE_OK;
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return rc;
    }
    m_statements.emplace(sql, stmt);
    *out = stmt;
    return SQLITE_OK;
}

void SqliteStatementCache::Clear()
{
    for (auto& [sql, stmt] : m_statements)
        sqlite3_finalize(stmt);
    m_statements.clear();
}

void SqliteStmtPtr::Prepare(sqlite3* db, std::string_view sql, SqliteStatementCache* cache)
{
    Reset();
    if (!db)
        throw Kx::EKX_DATABASE_MISUSE;
    // Preparing reads the schema of every file of the connection, which
    // meets the lock of a writer that is committing: it waits like a step.
    const BusyPolicy policy = DatabaseBusyPolicy();
    int rc = SQLITE_BUSY;
    for (int waited = 0, total = policy.tries * policy.sleepMs;; ) {
        if (cache) {
            rc = cache->Get(db, sql, &m_stmt);
            m_cached = rc == SQLITE_OK;
        } else {
            rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr);
        }
        if ((rc & 0xFF) != SQLITE_BUSY || waited >= total)
            break;
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        const int step = std::min({kPollMs, policy.sleepMs, total - waited});
        SleepMs(step);
        waited += step;
    }
    if (rc != SQLITE_OK) {
        if (!m_cached)
            sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        m_cached = false;
        throw MapSqliteResult(rc);
    }
}

void SqliteStmtPtr::Reset()
{
    if (m_stmt) {
        if (m_cached) {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
        } else {
            sqlite3_finalize(m_stmt);
        }
    }
    m_stmt = nullptr;
    m_cached = false;
    m_busy = 0;
    m_busyLimit = -1;
}

static void CheckBind(int rc)
{
    if (rc != SQLITE_OK)
        throw MapSqliteResult(rc);
}

void SqliteStmtPtr::BindInt64(int index, int64_t v)
{
    CheckBind(sqlite3_bind_int64(m_stmt, index, v));
}

void SqliteStmtPtr::BindInt(int index, int v)
{
    CheckBind(sqlite3_bind_int(m_stmt, index, v));
}

void SqliteStmtPtr::BindText(int index, std::string_view utf8)
{
    // The caller's buffer outlives the step; a null pointer would bind NULL,
    // so an empty text is bound from a static empty string.
    const char* p = utf8.empty() ? "" : utf8.data();
    CheckBind(sqlite3_bind_text64(m_stmt, index, p, utf8.size(), SQLITE_STATIC, SQLITE_UTF8));
}

void SqliteStmtPtr::BindBlob(int index, const void* data, size_t size)
{
    if (!data || size == 0)
        CheckBind(sqlite3_bind_null(m_stmt, index));
    else
        CheckBind(sqlite3_bind_blob64(m_stmt, index, data, size, SQLITE_STATIC));
}

void SqliteStmtPtr::BindBytes(int index, const void* data, size_t size)
{
    if (!data || size == 0)
        CheckBind(sqlite3_bind_zeroblob(m_stmt, index, 0));
    else
        CheckBind(sqlite3_bind_blob64(m_stmt, index, data, size, SQLITE_STATIC));
}

void SqliteStmtPtr::BindNull(int index)
{
    CheckBind(sqlite3_bind_null(m_stmt, index));
}

bool SqliteStmtPtr::Step(OnBusyExhausted onBusy)
{
    if (!m_stmt)
        throw Kx::EKX_NOT_INITIALIZED;
    const BusyPolicy policy = DatabaseBusyPolicy();
    for (;;) {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        if ((rc & 0xFF) == SQLITE_BUSY) {
            // The wait is counted in milliseconds: `tries` sleeps of the
            // policy's length over the statement's life, looked at in short steps.
            const int limitMs = (m_busyLimit >= 0 ? m_busyLimit : policy.tries) * policy.sleepMs;
            if (m_busy >= limitMs)
                throw onBusy == OnBusyExhausted::Busy ? Kx::EKX_BUSY : Kx::EKX_DATABASE_BUSY;
            // A busy step is retried as it stands: resetting would restart a
            // query that already returned rows.
            const int step = std::min({kPollMs, policy.sleepMs, limitMs - m_busy});
            SleepMs(step);
            m_busy += step;
            continue;
        }
        // sqlite3_step of the v2 interface answers the specific code itself.
        throw MapSqliteResult(rc);
    }
}

int SqliteStmtPtr::Changes() const
{
    return m_stmt ? sqlite3_changes(sqlite3_db_handle(m_stmt)) : 0;
}

void RunStatement(sqlite3* db, SqliteStatementCache* cache, std::string_view sql,
                  std::initializer_list<int64_t> params)
{
    SqliteStmtPtr stmt;
    stmt.Prepare(db, sql, cache);
    int i = 1;
    for (int64_t p : params)
        stmt.BindInt64(i++, p);
    stmt.Run();
}

std::string EscapeLikePattern(std::string_view text, char escape)
{
    std::string out(text);
    for (char c : {escape, '%', '_'}) {
        std::string next;
        next.reserve(out.size());
        for (char x : out) {
            if (x == c)
                next.push_back(escape);
            next.push_back(x);
        }
        out.swap(next);
    }
    return out;
}

} // namespace Kx
