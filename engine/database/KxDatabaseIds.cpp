// The id map: every GUID stored gets one row in omtable, and every other
// table refers to it by that row id. Also the object keys kept beside the ids.
#include "KxDatabase.h"

#include "KxDatabaseFiles.h"
#include "KxSqlQuery.h"
#include "KxString.h"
#include "KxValueColumns.h"

using Kx::Result;
using Kx::Db::Sql::GuidFromHalves;

namespace {

int64_t Half(uint64_t v)
{
    return static_cast<int64_t>(v);
}

// Text stored as it stands: a lone surrogate is stored as U+FFFD, so a key or
// prefix holding one names other stored text than itself, and a high
// surrogate that ends a prefix may begin a pair in a key below it.
bool StoredUnchanged(std::u16string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xDC00 && c <= 0xDFFF)
            return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            ++i;
        }
    }
    return true;
}

} // namespace

Kx::Result CKxDatabase::GetRowId(const Kx::Guid& id, int64_t* row)
{
    auto it = m_rowIds.find(id);
    if (it != m_rowIds.end()) {
        *row = it->second;
        return Kx::KX_OK;
    }
    Kx::SqliteStmtPtr stmt;
    stmt.Prepare(m_main, "SELECT ROWID FROM omtable WHERE oidhi=? AND oidlo=?", &m_mainCache);
    stmt.BindInt64(1, Half(id.Low()));
    stmt.BindInt64(2, Half(id.High()));
    if (!stmt.Step())
        return Kx::EKX_NOT_FOUND;
    if (stmt.ColumnType(0) != SQLITE_INTEGER)
        return Kx::EKX_UNKNOWN_ERROR;
    *row = stmt.ColumnInt64(0);
    // Cached both ways: a read that meets the row by its number (a
    // child's values, by parent) finds the id without a query of its own.
    m_rowIds[id] = *row;
    m_ids[*row] = id;
    return Kx::KX_OK;
}

Kx::Result CKxDatabase::GetObjectIdByRowId(int64_t row, Kx::Guid* id)
{
    auto it = m_ids.find(row);
    if (it != m_ids.end()) {
        *id = it->second;
        return Kx::KX_OK;
    }
    Kx::SqliteStmtPtr stmt;
    stmt.Prepare(m_main, "SELECT oidhi,oidlo FROM omtable WHERE ROWID=?", &m_mainCache);
    stmt.BindInt64(1, row);
    if (!stmt.Step())
        return Kx::EKX_NOT_FOUND;
    if (stmt.ColumnType(0) != SQLITE_INTEGER || stmt.ColumnType(1) != SQLITE_INTEGER)
        return Kx::EKX_UNKNOWN_ERROR;
    *id = GuidFromHalves(stmt.ColumnInt64(0), stmt.ColumnInt64(1));
    m_ids[row] = *id;
    return Kx::KX_OK;
}

int64_t CKxDatabase::InsertObjectId(const Kx::Guid& id, const std::u16string* key)
{
    Kx::SqliteStmtPtr stmt;
    std::string utf8;
    if (key) {
        utf8 = Kx::Db::Values::Utf8Of(*key);
        stmt.Prepare(m_main, "INSERT INTO omtable (oidhi,oidlo,value) VALUES(?,?,?)", &m_mainCache);
        stmt.BindText(3, utf8);
    } else {
        stmt.Prepare(m_main, "INSERT INTO omtable (oidhi,oidlo) VALUES(?,?)", &m_mainCache);
    }
    stmt.BindInt64(1, Half(id.Low()));
    stmt.BindInt64(2, Half(id.High()));
    const int64_t changesBefore = sqlite3_total_changes64(m_main);
    stmt.Run();
    const int64_t row = sqlite3_last_insert_rowid(m_main);
    m_rowIds[id] = row;
    m_ids[row] = id;
    if (m_ownerTransaction && !sqlite3_get_autocommit(m_main)) {
        // Rows written since the fresh rows were last known may lie under
        // any of them: they are forgotten, and this one alone is known. A
        // fresh record's write writes under its own row only.
        if (changesBefore != m_freshAtChange && !m_freshWriting)
            m_freshRows.clear();
        m_freshRows.insert(row);
        m_freshAtChange = sqlite3_total_changes64(m_main);
    }
    return row;
}

int64_t CKxDatabase::RowIdOrInsert(const Kx::Guid& id)
{
    int64_t row = 0;
    const Result r = GetRowId(id, &row);
    if (r == Kx::EKX_NOT_FOUND)
        return InsertObjectId(id, nullptr);
    Kx::CheckResult(r);
    return row;
}

Kx::Result CKxDatabase::DeleteRowId(int64_t row)
{
    const Result r = Kx::Guard([&] { RunStatement(m_main, &m_mainCache, "DELETE FROM omtable WHERE ROWID=?", {row}); });
    auto it = m_ids.find(row);
    if (it != m_ids.end()) {
        m_rowIds.erase(it->second);
        m_ids.erase(it);
    }
    RenewRowToken();
    return r;
}

void CKxDatabase::DropCachedKey(const Kx::Guid& id)
{
    // Every key cached for lookup is also cached as its id's key, so the
    // id's own entry leads to the one lookup entry that can name it.
    auto key = m_keyTexts.find(id);
    if (key == m_keyTexts.end())
        return;
    // The key may stay stored (a soft delete keeps the id's row), so a
    // prefix it lies below no longer has every key in memory.
    std::erase_if(m_completeKeyPrefixes, [&](const std::u16string& p) { return key->second.starts_with(p); });
    auto lookup = m_keyLookup.find(key->second);
    if (lookup != m_keyLookup.end() && lookup->second == id)
        m_keyLookup.erase(lookup);
    m_keyTexts.erase(key);
}

void CKxDatabase::ForgetId(const Kx::Guid& id, int64_t row)
{
    // Keys read back and keys found by lookup alike.
    DropCachedKey(id);
    m_ids.erase(row);
    m_rowIds.erase(id);
    RenewRowToken();
}

bool CKxDatabase::ObjectExists(Kx::Guid id)
{
    if (!m_main)
        return false;
    int64_t row = 0;
    return Kx::Guard([&] { return GetRowId(id, &row); }) == Kx::KX_OK;
}

Kx::Result CKxDatabase::QueryRowIds(const std::string& sql, const std::vector<int64_t>& params,
                                    std::set<int64_t>* rows)
{
    return Kx::Guard([&]() -> Result {
        Kx::SqliteStmtPtr stmt;
        stmt.Prepare(m_main, sql, &m_mainCache);
        int i = 1;
        for (int64_t p : params)
            stmt.BindInt64(i++, p);
        while (stmt.Step(Kx::SqliteStmtPtr::OnBusyExhausted::Busy)) {
            if (stmt.ColumnType(0) != SQLITE_INTEGER)
                return Kx::EKX_UNKNOWN_ERROR;
            rows->insert(stmt.ColumnInt64(0));
        }
        return Kx::KX_OK;
    });
}

std::vector<Kx::Guid> CKxDatabase::ChildIds(const Kx::Guid& parent)
{
    std::vector<Kx::Guid> ids;
    int64_t parentRow = 0;
    if (GetRowId(parent, &parentRow) != Kx::KX_OK)
        return ids;
    std::set<int64_t> rows;
    Kx::CheckResult(QueryRowIds("SELECT oid FROM otable WHERE pid=? AND options=0", {parentRow}, &rows));
    for (int64_t row : rows) {
        Kx::Guid id;
        if (GetObjectIdByRowId(row, &id) == Kx::KX_OK)
            ids.push_back(id);
    }
    return ids;
}

Kx::Result CKxDatabase::GetObjectKey(Kx::Guid id, IKxString** out)
{
    return Kx::Guard([&]() -> Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        // The text is copied once, from the cache into the answer.
        auto it = m_keyTexts.find(id);
        if (it == m_keyTexts.end()) {
            Kx::SqliteStmtPtr stmt;
            stmt.Prepare(m_main, "SELECT value FROM omtable WHERE oidhi=? AND oidlo=?", &m_mainCache);
            stmt.BindInt64(1, Half(id.Low()));
            stmt.BindInt64(2, Half(id.High()));
            if (!stmt.Step())
                return Kx::EKX_NOT_FOUND;
            // An id entered without a key answers "unknown", not "not found".
            if (stmt.ColumnType(0) != SQLITE_TEXT)
                return Kx::EKX_UNKNOWN_ERROR;
            const auto* utf8 = reinterpret_cast<const char*>(sqlite3_column_text(stmt.Get(), 0));
            const std::string_view stored(utf8, static_cast<size_t>(sqlite3_column_bytes(stmt.Get(), 0)));
            it = m_keyTexts.insert_or_assign(id, Kx::FromUtf8String(stored)).first;
        }
        CKxPtr<IKxString> s;
        s.Assign(new CKxString(it->second.c_str()));
        *out = s.Detach();
        return Kx::KX_OK;
    });
}

Kx::Result CKxDatabase::SetObjectKey(const char16_t* key, Kx::Guid id)
{
    return Kx::Guard([&]() -> Result {
        if (!key)
            return Kx::EKX_INVALID_PARAMETER;
        // Written outside Atomically (a batch sets a key per new record):
        // once SQLite undid the owner's transaction, a key set now would
        // land on its own, naming a record the batch no longer holds.
        if (OwnerTransactionLost()) {
            ForgetCachedIds();
            return Kx::EKX_DATABASE_ABORT;
        }
        std::u16string text(key);
        int64_t row = 0;
        Result r = GetRowId(id, &row);
        if (r == Kx::EKX_NOT_FOUND) {
            InsertObjectId(id, &text);
        } else {
            Kx::CheckResult(r);
            CKxPtr<IKxString> current;
            if (GetObjectKey(id, current.ResetForOutput()) == Kx::KX_OK &&
                std::u16string_view(current->GetBuffer(), current->GetLength()) == text)
                return Kx::KX_OK;
            const std::string utf8 = Kx::Db::Values::Utf8Of(text);
            Kx::SqliteStmtPtr stmt;
            stmt.Prepare(m_main, "UPDATE omtable SET value=? WHERE oidhi=? AND oidlo=?", &m_mainCache);
            stmt.BindText(1, utf8);
            stmt.BindInt64(2, Half(id.Low()));
            stmt.BindInt64(3, Half(id.High()));
            stmt.Run();
        }
        DropCachedKey(id);
        m_keyLookup.insert_or_assign(text, id);
        m_keyTexts.insert_or_assign(id, std::move(text));
        return Kx::KX_OK;
    });
}

Kx::Result CKxDatabase::FindObjectByKey(const char16_t* key, Kx::Guid* out)
{
    return Kx::Guard([&]() -> Result {
        if (!key)
            return Kx::EKX_INVALID_PARAMETER;
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        const std::u16string text(key);
        // The currency of the loaded prefixes costs a read of the file: it
        // is asked only for a key the cache lacks.
        const auto it = m_keyLookup.find(text);
        if (it != m_keyLookup.end()) {
            *out = it->second;
            return Kx::KX_OK;
        }
        return FindKey(text, StoredUnchanged(text) && LoadedPrefixesCurrent(), out);
    });
}

Kx::Result CKxDatabase::FindObjectsByKeys(uint32_t count, const char16_t* const* keys, Kx::Guid* ids,
                                          Kx::Result* results)
{
    if (count == 0)
        return Kx::KX_OK;
    if (!keys)
        return Kx::EKX_INVALID_PARAMETER;
    if (!ids || !results)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Result {
        const bool current = LoadedPrefixesCurrent();
        for (uint32_t i = 0; i < count; ++i) {
            results[i] = Kx::Guard([&]() -> Result {
                if (!keys[i])
                    return Kx::EKX_INVALID_PARAMETER;
                const std::u16string text(keys[i]);
                return FindKey(text, current && StoredUnchanged(text), &ids[i]);
            });
        }
        return Kx::KX_OK;
    });
}

Kx::Result CKxDatabase::FindKey(const std::u16string& text, bool prefixesCurrent, Kx::Guid* out)
{
    auto it = m_keyLookup.find(text);
    if (it != m_keyLookup.end()) {
        *out = it->second;
        return Kx::KX_OK;
    }
    if (prefixesCurrent && UnderLoadedPrefix(text))
        return Kx::EKX_NOT_FOUND;
    // The key is bound, never pasted into the statement text.
    const std::string utf8 = Kx::Db::Values::Utf8Of(text);
    Kx::SqliteStmtPtr stmt;
    stmt.Prepare(m_main, "SELECT oidhi,oidlo FROM omtable WHERE value = ?", &m_mainCache);
    stmt.BindText(1, utf8);
    if (!stmt.Step())
        return Kx::EKX_NOT_FOUND;
    if (stmt.ColumnType(0) != SQLITE_INTEGER || stmt.ColumnType(1) != SQLITE_INTEGER)
        return Kx::EKX_UNKNOWN_ERROR;
    *out = GuidFromHalves(stmt.ColumnInt64(0), stmt.ColumnInt64(1));
    // Cached both ways (the row's key is this text), so that forgetting
    // the id finds the lookup entry without a scan.
    const auto known = m_keyTexts.find(*out);
    if (known != m_keyTexts.end() && known->second != text)
        DropCachedKey(*out);
    m_keyLookup[text] = *out;
    m_keyTexts[*out] = text;
    return Kx::KX_OK;
}

Kx::Result CKxDatabase::LoadKeysUnder(const char16_t* prefix)
{
    return Kx::Guard([&]() -> Result {
        if (!prefix || !*prefix)
            return Kx::EKX_INVALID_PARAMETER;
        if (!m_main)
            return Kx::EKX_NOT_INITIALIZED;
        const std::u16string text(prefix);
        // A prefix whose stored form differs from itself would vouch for
        // keys it was never compared with: the keys are read, no answer of
        // "missing" is given from memory.
        const bool complete = StoredUnchanged(text);
        if (complete && KeysLoadedUnder(text))
            return Kx::KX_OK;
        const int64_t version = DataVersion();
        // Keys compare byte for byte: those beginning with the prefix lie
        // between it and the prefix with its last byte raised by one (a
        // prefix ending in bytes of 0xFF has no such bound: no upper one).
        std::string low = Kx::ToUtf8String(text);
        std::string high = low;
        while (!high.empty() && static_cast<unsigned char>(high.back()) == 0xFF)
            high.pop_back();
        Kx::SqliteStmtPtr stmt;
        if (high.empty()) {
            stmt.Prepare(m_main, "SELECT value,oidhi,oidlo FROM omtable WHERE value >= ?", &m_mainCache);
        } else {
            high.back() = static_cast<char>(static_cast<unsigned char>(high.back()) + 1);
            stmt.Prepare(m_main, "SELECT value,oidhi,oidlo FROM omtable WHERE value >= ? AND value < ?",
                         &m_mainCache);
            stmt.BindText(2, high);
        }
        stmt.BindText(1, low);
        std::map<std::u16string, Kx::Guid> found;
        while (stmt.Step()) {
            if (stmt.ColumnType(0) != SQLITE_TEXT || stmt.ColumnType(1) != SQLITE_INTEGER ||
                stmt.ColumnType(2) != SQLITE_INTEGER)
                return Kx::EKX_UNKNOWN_ERROR;
            const auto* utf8 = reinterpret_cast<const char*>(sqlite3_column_text(stmt.Get(), 0));
            const std::string_view stored(utf8, static_cast<size_t>(sqlite3_column_bytes(stmt.Get(), 0)));
            std::u16string key = Kx::FromUtf8String(stored);
            // Bytes that are no UTF-8 (written by another program) match no
            // key text bound for a lookup: their decoded text is not theirs.
            if (Kx::ToUtf8String(key) != stored)
                continue;
            found.emplace(std::move(key), GuidFromHalves(stmt.ColumnInt64(1), stmt.ColumnInt64(2)));
        }
        // Nothing is cached until every row is read: a failed read leaves
        // the lookups as they were.
        for (auto& [key, id] : found) {
            const auto known = m_keyTexts.find(id);
            if (known != m_keyTexts.end() && known->second != key)
                DropCachedKey(id);
            m_keyLookup[key] = id;
            m_keyTexts[id] = key;
        }
        if (!complete)
            return Kx::KX_OK;
        if (m_completeKeyPrefixes.empty() || m_keysDataVersion != version)
            m_completeKeyPrefixes.clear();
        m_keysDataVersion = version;
        std::erase_if(m_completeKeyPrefixes, [&](const std::u16string& p) { return p.starts_with(text); });
        m_completeKeyPrefixes.push_back(text);
        return Kx::KX_OK;
    });
}

int64_t CKxDatabase::DataVersion()
{
    // Changes only when another connection (or process) commits to the file.
    Kx::SqliteStmtPtr stmt;
    stmt.Prepare(m_main, "PRAGMA main.data_version", &m_mainCache);
    if (!stmt.Step() || stmt.ColumnType(0) != SQLITE_INTEGER)
        return -1;
    return stmt.ColumnInt64(0);
}

bool CKxDatabase::LoadedPrefixesCurrent()
{
    if (m_completeKeyPrefixes.empty())
        return false;
    if (DataVersion() != m_keysDataVersion) {
        // Another connection wrote to the file: it may have stored keys
        // below a loaded prefix that this connection's memory lacks.
        m_completeKeyPrefixes.clear();
        return false;
    }
    return true;
}

bool CKxDatabase::UnderLoadedPrefix(std::u16string_view key) const
{
    for (const std::u16string& prefix : m_completeKeyPrefixes)
        if (key.starts_with(prefix))
            return true;
    return false;
}

bool CKxDatabase::KeysLoadedUnder(std::u16string_view key)
{
    return LoadedPrefixesCurrent() && UnderLoadedPrefix(key);
}

