#pragma once
// The SQLite conventions every statement of the object database follows:
// result mapping, the busy loop, prepared statements kept per connection and
// the statement holder that steps them.
//
// Values from callers only ever reach SQL as bound parameters; statement texts
// are fixed strings of this library.

#include "KxResult.h"

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace Kx {

// SQLite's primary result code (extended bits dropped) as a Kx::Result:
// 0, row and done give Kx::KX_OK; 1-11, 13, 14 and 16-26 map onto the database
// group in order; 12, 15 and unknown codes give Kx::EKX_UNKNOWN_ERROR.
Result MapSqliteResult(int rc);

// How long a statement that meets a lock waits: `tries` sleeps of `sleepMs`.
// BEGIN on the object file waits `beginTries` x `beginSleepMs`; BEGIN and
// COMMIT on the other files `companionTries` x `sleepMs`.
struct BusyPolicy {
    int tries = 100;
    int sleepMs = 100;
    int beginTries = 10;
    int beginSleepMs = 500;
    int companionTries = 20;
};

// The process-wide policy (tests shorten it; the engine never changes it).
BusyPolicy& DatabaseBusyPolicy();
void SleepMs(int ms);

// Runs one SQL text through sqlite3_exec; on busy it sleeps `sleepMs` and
// tries again at most `retries` more times. Returns the raw SQLite code.
int ExecWithRetry(sqlite3* db, const char* sql, int retries, int sleepMs);

// Prepared statements of one connection, kept for its life and reused, so a
// hot statement is compiled once. Finalizes them all when cleared.
class SqliteStatementCache {
public:
    SqliteStatementCache() = default;
    ~SqliteStatementCache() { Clear(); }
    SqliteStatementCache(const SqliteStatementCache&) = delete;
    SqliteStatementCache& operator=(const SqliteStatementCache&) = delete;

    // A ready statement (reset, bindings cleared) or a failure code.
    int Get(sqlite3* db, std::string_view sql, sqlite3_stmt** out);
    void Clear();

private:
    std::map<std::string, sqlite3_stmt*, std::less<>> m_statements;
};

// Holds one statement (owned, or borrowed from a cache and handed back reset)
// and its busy counter. Step() waits on busy until the counter reaches the
// policy's tries over the statement's whole life.
class SqliteStmtPtr {
public:
    // What a busy loop that ran out reports: the mapped busy code of plain
    // statements, or Kx::EKX_BUSY where the query operations ask for it.
    enum class OnBusyExhausted { DatabaseBusy, Busy };

    SqliteStmtPtr() = default;
    ~SqliteStmtPtr() { Reset(); }
    SqliteStmtPtr(const SqliteStmtPtr&) = delete;
    SqliteStmtPtr& operator=(const SqliteStmtPtr&) = delete;

    // Prepares `sql` (a fixed text) on `db`, from `cache` when given.
    // A failing prepare is thrown mapped; a missing connection gives the
    // SQLite misuse answer.
    // The text is looked up as it stands: a literal costs no copy.
    void Prepare(sqlite3* db, std::string_view sql, SqliteStatementCache* cache = nullptr);
    // Finalizes (or hands back) the statement and zeroes the busy counter.
    void Reset();

    // Binders; parameters are numbered from 1. A failing bind is thrown mapped.
    void BindInt64(int index, int64_t v);
    void BindInt(int index, int v);
    void BindText(int index, std::string_view utf8);
    void BindBlob(int index, const void* data, size_t size);
    // Like BindBlob, but no bytes bind an empty blob rather than NULL.
    void BindBytes(int index, const void* data, size_t size);
    // At most `tries` busy waits over the statement's life (default: the policy's).
    void SetBusyLimit(int tries) { m_busyLimit = tries; }
    void BindNull(int index);

    // True for a row, false when done; throws the mapped failure otherwise.
    bool Step(OnBusyExhausted onBusy = OnBusyExhausted::DatabaseBusy);
    // Steps until done, ignoring rows; returns Kx::KX_OK or throws.
    void Run(OnBusyExhausted onBusy = OnBusyExhausted::DatabaseBusy) { while (Step(onBusy)) {} }

    sqlite3_stmt* Get() const { return m_stmt; }
    int ColumnType(int i) const { return sqlite3_column_type(m_stmt, i); }
    int64_t ColumnInt64(int i) const { return sqlite3_column_int64(m_stmt, i); }
    int ColumnCount() const { return sqlite3_column_count(m_stmt); }
    // Rows changed by the last step of an INSERT, UPDATE or DELETE.
    int Changes() const;

private:
    sqlite3_stmt* m_stmt = nullptr;
    bool m_cached = false;
    int m_busy = 0; // milliseconds waited on busy

    int m_busyLimit = -1;
};

// Runs a fixed statement with bound int64 parameters to its end.
void RunStatement(sqlite3* db, SqliteStatementCache* cache, std::string_view sql,
                  std::initializer_list<int64_t> params);

// Returns a copy of `text` with the escape character, then "%", then "_"
// preceded by the escape character (LIKE patterns built from outside text).
std::string EscapeLikePattern(std::string_view text, char escape);

} // namespace Kx
