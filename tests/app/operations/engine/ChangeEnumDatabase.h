#pragma once
// The engine's object database files, read from outside the engine with
// SQLite: which file below a folder holds an object, and the row numbers
// the file keeps ids under. Header-only, for the suites and benchmarks that
// look at (or lock) what the engine wrote.

#include "KxGuid.h"

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace ChangeEnumDb {

// The two numbers an object file keeps an id under (its omtable row).
inline std::pair<sqlite3_int64, sqlite3_int64> Halves(const Kx::Guid& id)
{
    uint64_t first = 0, second = 0;
    for (int i = 7; i >= 0; --i) {
        first = (first << 8) | id.bytes[static_cast<size_t>(i)];
        second = (second << 8) | id.bytes[static_cast<size_t>(8 + i)];
    }
    return {static_cast<sqlite3_int64>(first), static_cast<sqlite3_int64>(second)};
}

// The first column of the first row `sql` gives with its two parameters;
// 0 when there is none.
inline sqlite3_int64 Row(sqlite3* db, const char* sql, sqlite3_int64 a, sqlite3_int64 b)
{
    sqlite3_stmt* stmt = nullptr;
    sqlite3_int64 out = 0;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(stmt, 1, a);
        sqlite3_bind_int64(stmt, 2, b);
        if (sqlite3_step(stmt) == SQLITE_ROW)
            out = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return out;
}

// The row number `db` keeps `id` under; 0 when it does not know the id.
inline sqlite3_int64 IdRow(sqlite3* db, const Kx::Guid& id)
{
    const auto h = Halves(id);
    return Row(db, "SELECT ROWID FROM omtable WHERE oidhi=?1 AND oidlo=?2", h.first, h.second);
}

// The object database file below `root` that holds a property row of the
// object `id`, opened with `flags`; null when none does. The caller closes
// it.
inline sqlite3* OpenHolding(const std::filesystem::path& root, const Kx::Guid& id, int flags)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        std::string header(16, '\0');
        std::ifstream in(it->path(), std::ios::binary);
        if (!in.read(header.data(), 16) || header != std::string("SQLite format 3\0", 16))
            continue;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(it->path().c_str(), &db, flags, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 10000);
            const sqlite3_int64 row = IdRow(db, id);
            if (row > 0 && Row(db, "SELECT COUNT(*) FROM ptable WHERE oid=?1 AND ?2=?2", row, 0) > 0)
                return db;
        }
        sqlite3_close(db);
    }
    return nullptr;
}

} // namespace ChangeEnumDb
