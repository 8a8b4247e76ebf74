// Object records and properties: an object is one otable row with its header
// and one ptable row per property value.
#include "KxDatabase.h"

#include "KxDatabaseRecords.h"
#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxObjectItf.h"
#include "KxPropertyItf.h"
#include "KxString.h"
#include "KxValueColumns.h"
#include "KxVariant.h"
#include "KxVariantList.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <typeinfo>

using Kx::Result;
using Kx::Db::Values::Column;

namespace {

constexpr Kx::PropKey kWriteMarker{CKxDatabase::kInternalCategory, 1872};
constexpr Kx::PropKey kAddedIds{CKxDatabase::kInternalCategory, 1648};
constexpr Kx::PropKey kChangedIds{CKxDatabase::kInternalCategory, 1664};
constexpr Kx::PropKey kRemovedIds{CKxDatabase::kInternalCategory, 1680};
constexpr Kx::PropKey kReferences{CKxDatabase::kInternalCategory, 1600};
constexpr Kx::Guid kFolderCategory = Kx::Guid::FromString("{16cddd7c-bb39-ce4a-b974-4b3eb2f741b6}");
constexpr Kx::PropKey kFolderName{kFolderCategory, 16};
constexpr Kx::PropKey kFolderPath{kFolderCategory, 32};
constexpr Kx::Guid kAlbumType = Kx::Guid::FromString("{de70c01a-fa33-2d4c-bf44-8a1210204a8e}");
constexpr Kx::Guid kPlaylistType = Kx::Guid::FromString("{1ac099cb-3ba1-4f45-9eda-db5910d56330}");

// One of the object's change-set lists: asked by kind, or read from the
// property that holds it when the object does not answer that kind.
bool ChangeSet(IKxObject* object, uint32_t kind, const Kx::PropKey& key, CKxPtr<IKxPropIdList>& out)
{
    if (object->GetPropertyIds(kind, out.ResetForOutput(), nullptr) == Kx::KX_OK && out)
        return true;
    CKxPtr<IKxVariant> v;
    return object->GetPropertyImpl(key, v.ResetForOutput(), 1) == Kx::KX_OK &&
           v->GetPropIdList(out.ResetForOutput()) == Kx::KX_OK && out;
}

// Removes a property the object may carry.
void RemoveIfPresent(IKxObject* object, const Kx::PropKey& key)
{
    CKxPtr<IKxVariant> v;
    if (object->GetPropertyImpl(key, v.ResetForOutput(), 1) == Kx::KX_OK)
        Kx::CheckResult(object->DeletePropertyImpl(key, 1));
}

int64_t NowSeconds()
{
    return static_cast<int64_t>(std::time(nullptr));
}

// Gives an object written without them its creation and modification times
// (now) and answers that time for the modification row of an update.
// Throws, as Kx::CheckResult, when the object refuses a value.
CKxPtr<IKxVariant> StampWriteTimes(IKxObject* object)
{
    CKxPtr<IKxVariant> now = Kx::Db::Records::NewVariant();
    Kx::CheckResult(now->SetDateTimeValue(NowSeconds()));
    CKxPtr<IKxVariant> existing;
    if (object->GetPropertyImpl(Kx::kKeyCreatedTime, existing.ResetForOutput(), 1) != Kx::KX_OK)
        Kx::CheckResult(object->SetPropertyImpl(Kx::kKeyCreatedTime, now, 1));
    if (object->GetPropertyImpl(Kx::kKeyModifiedTime, existing.ResetForOutput(), 1) != Kx::KX_OK)
        Kx::CheckResult(object->SetPropertyImpl(Kx::kKeyModifiedTime, now, 1));
    return now;
}

// The digest of what the object saves, which its record keeps so that an
// unchanged object is not written again. An object that cannot save
// answers its own failure and *hash is left alone.
Result DigestOf(IKxObject* object, uint64_t* hash)
{
    CKxPtr<IKxSerialization> ser;
    Result r = ser.QueryFrom(object);
    if (Kx::Failed(r))
        return r;
    CKxStreamLenCounter counter(true);
    r = ser->Save(&counter);
    if (Kx::Failed(r))
        return r;
    *hash = counter.Digest();
    return Kx::KX_OK;
}

// The conflict clause of every insert into ptable: one row per key, a
// second insert of the same key replaces the value, unless that row belongs
// to a soft-deleted object (the write then changes no row).
constexpr const char* kReplaceStoredValue =
    " ON CONFLICT(oid,propcat,propid) DO UPDATE SET proptype=excluded.proptype, string=excluded.string, "
    "value1=excluded.value1, pdata=excluded.pdata WHERE ns=excluded.ns";

} // namespace

CKxPtr<IKxVariant> Kx::Db::Records::NewVariant()
{
    CKxPtr<IKxVariant> v;
    CKxVariant* raw = new CKxVariant();
    v.Assign(raw);
    return v;
}

// Reads one result row of ptable columns (propcat, propid, proptype and the
// value columns, in any order, proptype before the values) into key and value.
Result Kx::Db::Records::ReadPropertyRow(CKxDatabase* db, sqlite3_stmt* stmt, Kx::PropKey* key, IKxVariant* value,
                                    IKxPropIdList* filter)
{
    uint32_t type = 0;
    const int count = sqlite3_column_count(stmt);
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        if (!name)
            return Kx::EKX_UNKNOWN_ERROR;
        const std::string_view column(name);
        const int sqlType = sqlite3_column_type(stmt, i);
        if (sqlType == SQLITE_NULL)
            continue;
        if (sqlType == SQLITE_INTEGER) {
            const int64_t n = sqlite3_column_int64(stmt, i);
            if (column == "propcat") {
                Result r = db->GetObjectIdByRowId(n, &key->category);
                if (Kx::Failed(r))
                    return r;
            } else if (column == "propid") {
                key->number = static_cast<uint32_t>(n);
                if (filter && filter->IndexOf(*key) == -1)
                    return Kx::EKX_NOT_SUPPORTED;
            } else if (column == "proptype") {
                type = static_cast<uint32_t>(n);
            } else if (column == "value1" && Kx::Db::Values::IsNumberType(type)) {
                return Kx::Db::Values::SetFromNumber(value, type, n);
            }
        } else if (sqlType == SQLITE_TEXT && column == "string" && type == 30) {
            return Kx::Db::Values::SetFromText(value, reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                           sqlite3_column_bytes(stmt, i));
        } else if (sqlType == SQLITE_BLOB && column == "pdata") {
            return Kx::Db::Values::SetFromBlob(value, sqlite3_column_blob(stmt, i), sqlite3_column_bytes(stmt, i));
        }
    }
    // A row whose value column is missing.
    return Kx::EKX_NO_DATA;
}

Result CKxDatabase::ReadHeaderInto(const Kx::Guid& id, IKxObject* target, int64_t* row)
{
    if (!m_main)
        return Kx::EKX_INVALID_HANDLE;
    if (!target)
        return Kx::EKX_INVALID_PARAMETER;
    Result r = GetRowId(id, row);
    if (Kx::Failed(r))
        return r;
    Kx::CheckResult(target->SetOid(id));
    {
        Kx::SqliteStmtPtr stmt;
        stmt.Prepare(m_main, "SELECT pid,cid,tid,fid,attr FROM otable WHERE oid=?", &m_mainCache);
        stmt.BindInt64(1, *row);
        if (!stmt.Step())
            return Kx::EKX_NOT_FOUND;
        Kx::CheckResult(ApplyHeaderColumns(stmt, 0, target));
    }
    CKxPtr<IKxVariant> name;
    r = GetProperty(id, Kx::kKeyName, name.ResetForOutput());
    if (r == Kx::EKX_NOT_FOUND)
        return Kx::KX_OK;
    Kx::CheckResult(r);
    return target->SetPropertyImpl(Kx::kKeyName, name, 1);
}

// The header columns pid, cid, tid, fid and attr of a row, from `first` on.
Result CKxDatabase::ApplyHeaderColumns(const Kx::SqliteStmtPtr& stmt, int first, IKxObject* target)
{
    return Kx::Guard([&] {
        const auto idOf = [&](int column, Kx::Guid* out) {
            return stmt.ColumnType(first + column) == SQLITE_INTEGER &&
                   GetObjectIdByRowId(stmt.ColumnInt64(first + column), out) == Kx::KX_OK;
        };
        Kx::Guid g;
        if (idOf(0, &g))
            Kx::CheckResult(target->SetPid(g));
        if (stmt.ColumnType(first + 1) == SQLITE_INTEGER)
            Kx::CheckResult(target->SetClass(static_cast<uint32_t>(stmt.ColumnInt64(first + 1))));
        if (idOf(2, &g))
            Kx::CheckResult(target->SetType(g));
        if (idOf(3, &g))
            Kx::CheckResult(target->SetFormat(g));
        if (stmt.ColumnType(first + 4) == SQLITE_INTEGER)
            Kx::CheckResult(target->SetAttributes(static_cast<uint32_t>(stmt.ColumnInt64(first + 4))));
        return Kx::KX_OK;
    });
}

namespace {

// The value of a ptable row selected as (..., proptype, string, value1,
// pdata) in columns `first` to `first` + 3, read as ReadPropertyRow reads
// it: the first value column that matches the stored type answers.
Result ReadRecordValue(const Kx::SqliteStmtPtr& stmt, IKxVariant* value, int first = 3)
{
    const uint32_t type =
        stmt.ColumnType(first) == SQLITE_INTEGER ? static_cast<uint32_t>(stmt.ColumnInt64(first)) : 0;
    const int text = first + 1, number = first + 2, blob = first + 3;
    if (type == 30 && stmt.ColumnType(text) == SQLITE_TEXT)
        return Kx::Db::Values::SetFromText(value, reinterpret_cast<const char*>(sqlite3_column_text(stmt.Get(), text)),
                                           sqlite3_column_bytes(stmt.Get(), text));
    if (stmt.ColumnType(number) == SQLITE_INTEGER && Kx::Db::Values::IsNumberType(type))
        return Kx::Db::Values::SetFromNumber(value, type, stmt.ColumnInt64(number));
    if (stmt.ColumnType(blob) == SQLITE_BLOB)
        return Kx::Db::Values::SetFromBlob(value, sqlite3_column_blob(stmt.Get(), blob),
                                           sqlite3_column_bytes(stmt.Get(), blob));
    return Kx::EKX_NO_DATA;
}

// The rows a batch read asks (sorted, an id asked twice twice) as the two
// JSON lists its queries take. Rows asked close together (a folder's
// children were mostly stored one after another) are read as ranges, which
// walk the table and its key index in order instead of seeking each row; the
// rows of a range that nobody asked are skipped by the reader. The others
// are looked up one by one. Both lists go to each query, so a read runs the
// same statements whatever it asks.
void AskedRowLists(const std::vector<std::pair<int64_t, uint32_t>>& asked, std::string* singles, std::string* ranges)
{
    constexpr int64_t kRangeGap = 4;
    *singles = "[";
    *ranges = "[";
    singles->reserve(asked.size() * 8 + 2);
    for (size_t k = 0; k < asked.size();) {
        // The run of rows from asked[k], no two more than the gap apart.
        size_t end = k + 1;
        while (end < asked.size() && asked[end].first - asked[end - 1].first <= kRangeGap)
            ++end;
        if (asked[end - 1].first == asked[k].first) {
            if (singles->size() > 1)
                *singles += ',';
            *singles += std::to_string(asked[k].first);
        } else {
            if (ranges->size() > 1)
                *ranges += ',';
            *ranges += '[' + std::to_string(asked[k].first) + ',' + std::to_string(asked[end - 1].first) + ']';
        }
        k = end;
    }
    *singles += ']';
    *ranges += ']';
}

} // namespace

Result CKxDatabase::ReadObjectRecords(uint32_t count, const Kx::Guid* ids, IKxObject* const* targets,
                                      Result* results)
{
    if (count && (!ids || !targets || !results))
        return Kx::EKX_INVALID_POINTER;
    for (uint32_t i = 0; i < count; ++i)
        results[i] = targets[i] ? Kx::EKX_NOT_FOUND : Kx::EKX_INVALID_PARAMETER;
    if (count == 0)
        return Kx::KX_OK;
    return Consistently([&]() -> Result {
        if (!m_main)
            return Kx::EKX_INVALID_HANDLE;
        // Which asked ids each row answers (an id asked twice gets it
        // twice): one sorted array of (row, index), no allocation per
        // object.
        std::vector<std::pair<int64_t, uint32_t>> asked;
        asked.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            int64_t row = 0;
            if (targets[i] && Kx::Succeeded(GetRowId(ids[i], &row)))
                asked.emplace_back(row, i);
        }
        if (asked.empty())
            return Kx::KX_OK;
        std::sort(asked.begin(), asked.end());
        std::string singles, ranges;
        AskedRowLists(asked, &singles, &ranges);
        // The asked entries of a row. The rows of one object come one after
        // another, so the last row's entries are kept at hand.
        using Entry = std::pair<int64_t, uint32_t>;
        const Entry* lastBegin = nullptr;
        const Entry* lastEnd = nullptr;
        int64_t lastRow = 0;
        const auto entriesOf = [&](int64_t row) {
            if (!lastBegin || row != lastRow) {
                const auto first = std::lower_bound(asked.begin(), asked.end(), Entry{row, 0});
                auto last = first;
                while (last != asked.end() && last->first == row)
                    ++last;
                lastBegin = asked.data() + (first - asked.begin());
                lastEnd = asked.data() + (last - asked.begin());
                lastRow = row;
            }
            return std::pair{lastBegin, lastEnd};
        };
        {
            Kx::SqliteStmtPtr stmt;
            stmt.Prepare(m_main,
                         "SELECT oid,pid,cid,tid,fid,attr FROM otable WHERE oid IN (SELECT value FROM json_each(?1)) "
                         "UNION ALL SELECT o.oid,o.pid,o.cid,o.tid,o.fid,o.attr FROM json_each(?2) AS r "
                         "CROSS JOIN otable AS o WHERE o.oid BETWEEN r.value->>0 AND r.value->>1",
                         &m_mainCache);
            stmt.BindText(1, singles);
            stmt.BindText(2, ranges);
            while (stmt.Step(Kx::SqliteStmtPtr::OnBusyExhausted::Busy)) {
                const auto [first, last] = entriesOf(stmt.ColumnInt64(0));
                for (const Entry* e = first; e != last; ++e) {
                    const uint32_t i = e->second;
                    results[i] = targets[i]->SetOid(ids[i]);
                    if (Kx::Succeeded(results[i]))
                        results[i] = ApplyHeaderColumns(stmt, 1, targets[i]);
                }
            }
        }
        Kx::SqliteStmtPtr stmt;
        stmt.Prepare(m_main,
                     "SELECT oid,propcat,propid,proptype,string,value1,pdata FROM ptable "
                     "WHERE oid IN (SELECT value FROM json_each(?1)) UNION ALL "
                     "SELECT p.oid,p.propcat,p.propid,p.proptype,p.string,p.value1,p.pdata FROM json_each(?2) AS r "
                     "CROSS JOIN ptable AS p WHERE p.oid BETWEEN r.value->>0 AND r.value->>1",
                     &m_mainCache);
        stmt.BindText(1, singles);
        stmt.BindText(2, ranges);
        CKxPtr<IKxVariant> v = Kx::Db::Records::NewVariant();
        // Consecutive rows mostly share a category: its id is looked up once.
        int64_t categoryRow = 0;
        Kx::Guid category;
        bool categoryKnown = false;
        while (stmt.Step(Kx::SqliteStmtPtr::OnBusyExhausted::Busy)) {
            const auto [first, last] = entriesOf(stmt.ColumnInt64(0));
            if (first == last)
                continue;
            Kx::PropKey key;
            Kx::CheckResult(v->Clear());
            // Rows whose value cannot be read are skipped, as in a read of one.
            if (stmt.ColumnType(1) == SQLITE_INTEGER) {
                if (!categoryKnown || stmt.ColumnInt64(1) != categoryRow) {
                    categoryRow = stmt.ColumnInt64(1);
                    categoryKnown = Kx::Succeeded(GetObjectIdByRowId(categoryRow, &category));
                    if (!categoryKnown)
                        continue;
                }
                key.category = category;
            }
            if (stmt.ColumnType(2) == SQLITE_INTEGER)
                key.number = static_cast<uint32_t>(stmt.ColumnInt64(2));
            if (ReadRecordValue(stmt, v) != Kx::KX_OK)
                continue;
            for (const Entry* e = first; e != last; ++e) {
                const uint32_t i = e->second;
                if (results[i] == Kx::KX_OK)
                    results[i] = targets[i]->SetPropertyImpl(key, v, 1);
            }
        }
        return Kx::KX_OK;
    });
}

Result CKxDatabase::ReadAllProperties(int64_t row, IKxObject* target, IKxPropIdList* filter)
{
    return Kx::Db::Records::ForEachStoredProperty(this, row, filter, [&](const Kx::PropKey& key, IKxVariant* v) {
        return target->SetPropertyImpl(key, v, 1);
    });
}

Result Kx::Db::Records::ForEachStoredProperty(CKxDatabase* db, int64_t row, IKxPropIdList* filter,
                                          const std::function<Result(const Kx::PropKey&, IKxVariant*)>& fn)
{
    SqliteStmtPtr stmt;
    stmt.Prepare(db->MainConnection(), "SELECT propcat,propid,proptype,string,value1,pdata FROM ptable WHERE oid=?",
                 db->MainCache());
    stmt.BindInt64(1, row);
    CKxPtr<IKxVariant> v = NewVariant();
    while (stmt.Step(SqliteStmtPtr::OnBusyExhausted::Busy)) {
        Kx::PropKey key;
        Kx::CheckResult(v->Clear());
        // Rows the filter leaves out, or whose value cannot be read, are skipped.
        if (ReadPropertyRow(db, stmt.Get(), &key, v, filter) == Kx::KX_OK)
            Kx::CheckResult(fn(key, v));
    }
    return Kx::KX_OK;
}

Result CKxDatabase::ReadObjectHeader(Kx::Guid id, IKxObject* target)
{
    return Consistently([&] {
        int64_t row = 0;
        return ReadHeaderInto(id, target, &row);
    });
}

Result CKxDatabase::ReadObject(Kx::Guid id, IKxObject* target, IKxPropIdList* keys)
{
    // The header, the name and the properties come from one state of the
    // file, never half from before another connection's commit.
    return Consistently([&]() -> Result {
        int64_t row = 0;
        Result r = ReadHeaderInto(id, target, &row);
        if (Kx::Failed(r))
            return r;
        if (!keys)
            return ReadAllProperties(row, target, nullptr);
        const uint32_t n = keys->GetCount();
        for (uint32_t i = 0; i < n; ++i) {
            Kx::PropKey key;
            if (keys->GetAt(i, &key) != Kx::KX_OK)
                continue;
            CKxPtr<IKxVariant> v;
            const Result found = GetProperty(id, key, v.ResetForOutput());
            if (found == Kx::EKX_NOT_FOUND)
                continue; // keys without a stored value are skipped
            Kx::CheckResult(found);
            Kx::CheckResult(target->SetPropertyImpl(key, v, 1));
        }
        return r;
    });
}

Result CKxDatabase::ReadProperties(Kx::Guid id, IKxObject* target, IKxPropIdList* filter)
{
    return Consistently([&]() -> Result {
        if (!target)
            return Kx::EKX_INVALID_PARAMETER;
        int64_t row = 0;
        Result r = GetRowId(id, &row);
        if (Kx::Failed(r))
            return r;
        return ReadAllProperties(row, target, filter);
    });
}

Result CKxDatabase::WritePropertyRow(int64_t row, const Kx::PropKey& key, IKxVariant* value, bool update)
{
    if (!value)
        return Kx::EKX_INVALID_PARAMETER;
    const int64_t category = RowIdOrInsert(key.category);
    Kx::Db::Values::Encoded enc;
    Result r = Kx::Db::Values::Encode(value, key.category, kInternalCategory, &enc);
    if (Kx::Failed(r))
        return r;
    // The statements' texts by value column, made once: a listing writes
    // many rows and each would build its text again.
    static const auto kTexts = [] {
        std::array<std::array<std::string, 2>, 3> texts;
        for (Column c : {Column::Text, Column::Number, Column::Blob}) {
            const std::string column = Kx::Db::Values::ColumnName(c);
            std::string others;
            for (Column o : {Column::Text, Column::Number, Column::Blob})
                if (o != c)
                    others += std::string(", ") + Kx::Db::Values::ColumnName(o) + "=NULL";
            texts[static_cast<size_t>(c)][0] = "INSERT INTO ptable (oid, ns, propcat, propid, proptype, " + column +
                                               ") VALUES (?,?,?,?,?,?)" + kReplaceStoredValue;
            // The other value columns are cleared so that a value whose type
            // changed never leaves a stale text or number behind for queries.
            texts[static_cast<size_t>(c)][1] = "UPDATE ptable SET proptype=?, " + column + "=?" + others +
                                               " WHERE oid=? AND ns=? AND propcat=? AND propid=?";
        }
        return texts;
    }();
    const auto& texts = kTexts[static_cast<size_t>(enc.column)];
    Kx::SqliteStmtPtr stmt;
    int valueIndex;
    if (!update) {
        stmt.Prepare(m_main, texts[0], &m_mainCache);
        stmt.BindInt64(1, row);
        stmt.BindInt64(2, m_ownNs);
        stmt.BindInt64(3, category);
        stmt.BindInt64(4, key.number);
        stmt.BindInt(5, static_cast<int>(enc.type));
        valueIndex = 6;
    } else {
        stmt.Prepare(m_main, texts[1], &m_mainCache);
        stmt.BindInt(1, static_cast<int>(enc.type));
        stmt.BindInt64(3, row);
        stmt.BindInt64(4, m_ownNs);
        stmt.BindInt64(5, category);
        stmt.BindInt64(6, key.number);
        valueIndex = 2;
    }
    switch (enc.column) {
    case Column::Text:
        stmt.BindText(valueIndex, enc.text);
        break;
    case Column::Number:
        stmt.BindInt64(valueIndex, enc.number);
        break;
    default:
        stmt.BindBlob(valueIndex, enc.blob.data(), enc.blob.size());
        break;
    }
    stmt.Run();
    // No row of the live namespace took the value: the object is soft-deleted
    // (or the row is gone), so the write did not happen.
    return stmt.Changes() == 0 ? Kx::EKX_NOT_FOUND : Kx::KX_OK;
}

Result CKxDatabase::InsertPropertyRows(int64_t row,
                                      const std::vector<std::pair<Kx::PropKey, CKxPtr<IKxVariant>>>& values)
{
    // Rows per statement: one statement writes them with its cursors open
    // once, instead of one statement run per value.
    constexpr size_t kMaxRows = 16;
    static const auto kTexts = [] {
        std::array<std::string, kMaxRows + 1> texts;
        for (size_t n = 1; n <= kMaxRows; ++n) {
            std::string sql = "INSERT INTO ptable (oid, ns, propcat, propid, proptype, string, value1, pdata) VALUES ";
            for (size_t i = 0; i < n; ++i)
                sql += i ? ",(?,?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?,?)";
            sql += kReplaceStoredValue;
            texts[n] = std::move(sql);
        }
        return texts;
    }();
    Result result = Kx::KX_OK;
    std::vector<std::pair<int64_t, uint32_t>> keys; // category row, number
    std::vector<Kx::Db::Values::Encoded> encoded;
    keys.reserve(values.size());
    encoded.reserve(values.size());
    for (const auto& [key, value] : values) {
        if (!value) {
            if (Kx::Succeeded(result))
                result = Kx::EKX_INVALID_PARAMETER;
            continue;
        }
        const int64_t category = RowIdOrInsert(key.category);
        Kx::Db::Values::Encoded enc;
        const Result r = Kx::Db::Values::Encode(value, key.category, kInternalCategory, &enc);
        if (Kx::Failed(r)) {
            if (Kx::Succeeded(result))
                result = r;
            continue;
        }
        keys.emplace_back(category, key.number);
        encoded.push_back(std::move(enc));
    }
    for (size_t first = 0; first < encoded.size(); first += kMaxRows) {
        const size_t n = std::min(kMaxRows, encoded.size() - first);
        Kx::SqliteStmtPtr stmt;
        stmt.Prepare(m_main, kTexts[n], &m_mainCache);
        for (size_t i = 0; i < n; ++i) {
            const Kx::Db::Values::Encoded& enc = encoded[first + i];
            const int at = static_cast<int>(i * 8);
            stmt.BindInt64(at + 1, row);
            stmt.BindInt64(at + 2, m_ownNs);
            stmt.BindInt64(at + 3, keys[first + i].first);
            stmt.BindInt64(at + 4, keys[first + i].second);
            stmt.BindInt(at + 5, static_cast<int>(enc.type));
            switch (enc.column) {
            case Column::Text:
                stmt.BindText(at + 6, enc.text);
                break;
            case Column::Number:
                stmt.BindInt64(at + 7, enc.number);
                break;
            default:
                stmt.BindBlob(at + 8, enc.blob.data(), enc.blob.size());
                break;
            }
        }
        stmt.Run();
        // A row that took no value belongs to a soft-deleted object: that
        // write did not happen.
        if (static_cast<size_t>(stmt.Changes()) != n && Kx::Succeeded(result))
            result = Kx::EKX_NOT_FOUND;
    }
    return result;
}

Result CKxDatabase::DeletePropertyRow(int64_t row, const Kx::PropKey& key)
{
    int64_t category = 0;
    Result r = GetRowId(key.category, &category);
    if (Kx::Failed(r))
        return r;
    RunStatement(m_main, &m_mainCache, "DELETE FROM ptable WHERE oid=? AND propcat=? AND propid=?",
                 {row, category, static_cast<int64_t>(key.number)});
    return Kx::KX_OK;
}

void CKxDatabase::DeleteAllPropertyRows(int64_t row)
{
    RunStatement(m_main, &m_mainCache, "DELETE FROM ptable WHERE oid=?", {row});
}

Result CKxDatabase::GetProperty(Kx::Guid id, Kx::PropKey key, IKxVariant** out)
{
    return Consistently([&]() -> Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        int64_t row = 0, category = 0;
        Result r = GetRowId(id, &row);
        if (Kx::Failed(r))
            return r;
        r = GetRowId(key.category, &category);
        if (Kx::Failed(r))
            return r;
        Kx::SqliteStmtPtr stmt;
        stmt.Prepare(m_main, "SELECT proptype,string,value1,pdata FROM ptable WHERE oid=? AND propcat=? AND propid=?",
                     &m_mainCache);
        stmt.BindInt64(1, row);
        stmt.BindInt64(2, category);
        stmt.BindInt64(3, key.number);
        if (!stmt.Step())
            return Kx::EKX_NOT_FOUND;
        CKxPtr<IKxVariant> v = Kx::Db::Records::NewVariant();
        Kx::PropKey read = key;
        r = Kx::Db::Records::ReadPropertyRow(this, stmt.Get(), &read, v, nullptr);
        if (Kx::Failed(r))
            return r;
        *out = v.Detach();
        return Kx::KX_OK;
    });
}

Result CKxDatabase::GetChildValues(Kx::Guid parent, Kx::PropKey key, IKxGuidList** ids, IKxVariantList** values)
{
    return Consistently([&]() -> Result {
        if (!ids || !values)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<IKxGuidList> idList;
        idList.Assign(new CKxGuidList());
        CKxPtr<IKxVariantList> valueList;
        valueList.Assign(new CKxVariantList());
        int64_t row = 0, category = 0;
        if (Kx::Succeeded(GetRowId(parent, &row)) && Kx::Succeeded(GetRowId(key.category, &category))) {
            // CROSS JOIN keeps the order written: the parent's children
            // through the child index, then each one's row by its key, and
            // never every row of the property across the file first. The
            // rows come as the child index holds them: no caller needs
            // another order, so none is sorted for.
            Kx::SqliteStmtPtr stmt;
            stmt.Prepare(m_main,
                         "SELECT o.oid,p.proptype,p.string,p.value1,p.pdata FROM otable o CROSS JOIN ptable p "
                         "ON p.oid=o.oid WHERE o.pid=? AND p.propcat=? AND p.propid=?",
                         &m_mainCache);
            stmt.BindInt64(1, row);
            stmt.BindInt64(2, category);
            stmt.BindInt64(3, key.number);
            while (stmt.Step()) {
                Kx::Guid child;
                // A row whose id cannot be read names no child.
                if (Kx::Failed(GetObjectIdByRowId(stmt.ColumnInt64(0), &child)))
                    continue;
                CKxPtr<IKxVariant> v = Kx::Db::Records::NewVariant();
                if (Kx::Failed(ReadRecordValue(stmt, v, 1)))
                    continue;
                Kx::CheckResult(idList->Add(child));
                Kx::CheckResult(valueList->Add(v));
            }
        }
        *ids = idList.Detach();
        *values = valueList.Detach();
        return Kx::KX_OK;
    });
}

Result CKxDatabase::SetProperty(Kx::Guid id, Kx::PropKey key, IKxVariant* value, uint32_t flags)
{
    return Atomically([&]() -> Result {
        if (!value)
            return Kx::EKX_INVALID_PARAMETER;
        const int64_t row = RowIdOrInsert(id);
        CKxPtr<IKxVariant> stored;
        const Result found = GetProperty(id, key, stored.ResetForOutput());
        Result r;
        if (found == Kx::EKX_NOT_FOUND)
            r = WritePropertyRow(row, key, value, false);
        else if (Kx::Failed(found))
            return found;
        else if (stored->IsEqual(value))
            return Kx::KX_OK;
        else
            r = WritePropertyRow(row, key, value, true);
        if (Kx::Failed(r))
            return r;
        if (KeepsChangeLog() && !(flags & Kx::Db::kPropertyNoChangeLog)) {
            CKxPtr<IKxObject> record = Kx::Db::Records::NewRecordObject();
            // A property of an id that has no stored object logs nothing.
            const Result header = ReadObjectHeader(id, record);
            if (header == Kx::EKX_NOT_FOUND)
                return Kx::KX_OK;
            Kx::CheckResult(header);
            const bool refs = key == kReferences && Kx::Succeeded(found);
            return AppendChangeLogEntry(Kx::Db::kChangeUpdated, record, refs, refs ? stored.Get() : nullptr);
        }
        return Kx::KX_OK;
    });
}

Result CKxDatabase::DeleteProperty(Kx::Guid id, Kx::PropKey key, uint32_t flags)
{
    return Kx::Guard([&]() -> Result {
        // As for a key (SetObjectKey): after SQLite undid the owner's
        // transaction, the delete would land on its own.
        if (OwnerTransactionLost()) {
            ForgetCachedIds();
            return Kx::EKX_DATABASE_ABORT;
        }
        int64_t row = 0;
        Result r = GetRowId(id, &row);
        if (Kx::Failed(r))
            return r;
        r = DeletePropertyRow(row, key);
        if (Kx::Failed(r))
            return r;
        if (KeepsChangeLog() && !(flags & Kx::Db::kPropertyNoChangeLog)) {
            CKxPtr<IKxObject> record = Kx::Db::Records::NewRecordObject();
            const Result read = ReadObject(id, record, nullptr);
            if (read == Kx::EKX_NOT_FOUND)
                return Kx::KX_OK;
            Kx::CheckResult(read);
            return AppendChangeLogEntry(Kx::Db::kChangeUpdated, record, false, nullptr);
        }
        return Kx::KX_OK;
    });
}

Result CKxDatabase::WriteObject(IKxObject* object, uint32_t flags)
{
    // An object unchanged since its last write costs one read of its record
    // and no savepoint: only resources it still has pending are written.
    // After the owner's transaction was undone, Atomically answers that.
    if (object && m_main && !OwnerTransactionLost()) {
        bool unchanged = false;
        const Result checked = Kx::Guard([&] {
            unchanged = WrittenUnchanged(object);
            return Kx::KX_OK;
        });
        if (Kx::Failed(checked))
            return checked;
        if (unchanged)
            return WriteResources(object);
    }
    int64_t fresh = 0;
    const Result probed = Kx::Guard([&] {
        fresh = FreshRecordRow(object, flags);
        return Kx::KX_OK;
    });
    if (Kx::Failed(probed))
        return probed;
    if (fresh)
        return WriteFreshRecord(object, flags, fresh);
    // The header, the properties, the resources and the change-log entry of
    // one write land together or not at all.
    return Atomically([&] { return WriteObjectImpl(object, flags); });
}

int64_t CKxDatabase::FreshRecordRow(IKxObject* object, uint32_t flags)
{
    // Only inside the owner's live transaction: a write of its own is one
    // transaction anyway. The change-log file is attached to the same
    // connection: the owner's transaction holds its entries too.
    if (!object || !m_main || !m_ownerTransaction || sqlite3_get_autocommit(m_main) ||
        (flags & Kx::Db::kWriteUpdateOnly))
        return 0;
    Kx::Guid oid;
    int64_t row = 0;
    if (object->GetOid(&oid) != Kx::KX_OK || GetRowId(oid, &row) != Kx::KX_OK)
        return 0;
    // The id's row was entered by this connection, and every row changed
    // since was accounted for (no other connection can write inside the
    // owner's transaction): nothing is stored under it.
    if (sqlite3_total_changes64(m_main) != m_freshAtChange)
        m_freshRows.clear();
    else if (m_freshRows.count(row))
        return row;
    // A property may be stored under an id that has no record (SetProperty):
    // such a row is no fresh one, its rows must outlive a failed write.
    constexpr std::string_view kStored =
        "SELECT EXISTS(SELECT 1 FROM otable WHERE oid=?1) OR EXISTS(SELECT 1 FROM ptable WHERE oid=?1)";
    constexpr std::string_view kStoredWithResource =
        "SELECT EXISTS(SELECT 1 FROM otable WHERE oid=?1) OR EXISTS(SELECT 1 FROM ptable WHERE oid=?1) "
        "OR EXISTS(SELECT 1 FROM rtable WHERE oid=?1)";
    Kx::SqliteStmtPtr stmt;
    stmt.Prepare(m_main, m_resources ? kStoredWithResource : kStored, &m_mainCache);
    stmt.BindInt64(1, row);
    return !stmt.Step() || stmt.ColumnInt64(0) != 0 ? 0 : row;
}

Result CKxDatabase::WriteFreshRecord(IKxObject* object, uint32_t flags, int64_t row)
{
    // What the write changes lies under the row, in the change log, or
    // enters ids (which the write lets join the fresh rows): the other
    // fresh rows stay fresh after it.
    m_freshRows.erase(row);
    const bool accounted = sqlite3_total_changes64(m_main) == m_freshAtChange;
    const auto settle = [&] {
        if (accounted && !sqlite3_get_autocommit(m_main))
            m_freshAtChange = sqlite3_total_changes64(m_main);
    };
    m_loggedRow = 0;
    m_freshWriting = accounted;
    const Result r = Kx::Guard([&] { return WriteObjectImpl(object, flags, true); });
    m_freshWriting = false;
    if (Kx::Succeeded(r)) {
        settle();
        return r;
    }
    if (sqlite3_get_autocommit(m_main)) {
        // SQLite undid the owner's whole transaction (a full disk): the ids
        // it entered are gone, and the owner's commit reports the loss.
        ForgetCachedIds();
        return r;
    }
    // Everything under the row is this write's: it goes, and the rest of
    // the owner's transaction stays. The ids the write entered stay known
    // (they name nothing by themselves).
    const Result undone = Kx::Guard([&] {
        RunStatement(m_main, &m_mainCache, "DELETE FROM ptable WHERE oid=?", {row});
        RunStatement(m_main, &m_mainCache, "DELETE FROM otable WHERE oid=?", {row});
        if (m_resources)
            RunStatement(m_resources, &m_resourceCache, "DELETE FROM rtable WHERE oid=?", {row});
        // The entry is the write's last row, so a failed write has none
        // today; should a step ever follow it, the entry goes with the rest.
        if (m_changeLog && m_loggedRow)
            RunStatement(m_changeLog, &m_changeLogCache, "DELETE FROM cltable WHERE ROWID=?", {m_loggedRow});
        return Kx::KX_OK;
    });
    if (Kx::Succeeded(undone))
        settle();
    if (Kx::Failed(undone)) {
        // A half-written record must not be committed with the rest: the
        // owner's transaction is undone whole, its commit reports the loss
        // and nothing more is written until the owner ends it.
        if (!sqlite3_get_autocommit(m_main))
            sqlite3_exec(m_main, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
        ForgetCachedIds();
    }
    return r;
}

// An object written before and unchanged since carries the digest it was
// written with; when its record still holds that digest, one read shows that
// there is nothing to write. Only plain objects: their values live in the
// object, where every change drops the digest.
bool CKxDatabase::WrittenUnchanged(IKxObject* object)
{
    if (typeid(*object) != typeid(CKxGenObject))
        return false;
    // The exact type is known: no search through the class tree.
    auto* plain = static_cast<CKxGenObject*>(object);
    uint64_t digest = 0;
    if (!plain->WrittenDigest(&digest))
        return false;
    // Written here since the row numbers last changed: the record's row is
    // known, and a store that stamps times had added them before it took
    // the digest.
    int64_t row = 0;
    const bool placed = plain->WrittenRow(m_rowToken, &row);
    if (!placed) {
        // A store that stamps times adds the missing ones: then it writes.
        CKxPtr<IKxVariant> time;
        if ((m_options & Kx::Db::kOpenStampTimes) &&
            (object->GetPropertyImpl(Kx::kKeyCreatedTime, time.ResetForOutput(), 1) != Kx::KX_OK ||
             object->GetPropertyImpl(Kx::kKeyModifiedTime, time.ResetForOutput(), 1) != Kx::KX_OK))
            return false;
        Kx::Guid oid;
        if (object->GetOid(&oid) != Kx::KX_OK || GetRowId(oid, &row) != Kx::KX_OK)
            return false;
    }
    static const std::string kReadDigest = "SELECT ohash,options FROM otable WHERE oid=?";
    Kx::SqliteStmtPtr stmt;
    stmt.Prepare(m_main, kReadDigest, &m_mainCache);
    stmt.BindInt64(1, row);
    // A removed record (options 1) is brought back by the full write.
    if (!stmt.Step() || static_cast<uint64_t>(stmt.ColumnInt64(0)) != digest || stmt.ColumnInt64(1) == 1)
        return false;
    if (!placed)
        plain->KeepWrittenRow(m_rowToken, row);
    return true;
}

Result CKxDatabase::WriteObjectImpl(IKxObject* object, uint32_t flags, bool fresh)
{
    if (!object)
        return Kx::EKX_INVALID_PARAMETER;
    if (!fresh && WrittenUnchanged(object))
        return WriteResourcesInTransaction(object);
    Kx::Guid oid, pid, type, format;
    RecordHeader header;
    Kx::CheckResult(object->GetOid(&oid));
    Kx::CheckResult(object->GetType(&type));
    Result r = GetRowId(oid, &header.row);
    if (r == Kx::EKX_NOT_FOUND) {
        if (flags & Kx::Db::kWriteUpdateOnly)
            return Kx::EKX_NOT_FOUND;
        header.row = InsertObjectId(oid, nullptr);
    } else {
        Kx::CheckResult(r);
    }
    const int64_t row = header.row;
    Kx::CheckResult(object->GetPid(&pid));
    Kx::CheckResult(object->GetFormat(&format));
    Kx::CheckResult(object->GetClass(&header.cls));
    Kx::CheckResult(object->GetAttributes(&header.attributes));
    header.pidRow = RowIdOrInsert(pid);
    header.typeRow = RowIdOrInsert(type);
    header.formatRow = RowIdOrInsert(format);

    RemoveIfPresent(object, kWriteMarker);

    CKxPtr<IKxVariant> now;
    if (m_options & Kx::Db::kOpenStampTimes)
        now = StampWriteTimes(object);

    auto* plain = typeid(*object) == typeid(CKxGenObject) ? dynamic_cast<CKxGenObject*>(object) : nullptr;
    CKxGenObject::SavedState hashedState;
    if (plain)
        hashedState = plain->CurrentState();
    r = DigestOf(object, &header.hash);
    if (Kx::Failed(r))
        return r;

    const StoredRecord stored = fresh ? StoredRecord::Absent : ReadStoredRecord(row, header.hash);
    if (stored == StoredRecord::Same || stored == StoredRecord::SameRemoved) {
        if (stored == StoredRecord::SameRemoved) {
            r = RecoverObject(oid);
            if (Kx::Failed(r))
                return r;
        }
        const Result resources = WriteResourcesInTransaction(object);
        if (Kx::Failed(resources))
            return resources;
        if (plain) {
            plain->KeepWrittenDigest(hashedState, header.hash);
            plain->KeepWrittenRow(m_rowToken, row);
        }
        return Kx::KX_OK;
    }
    const bool isNew = stored == StoredRecord::Absent;

    CKxPtr<IKxObject> previous;
    CKxPtr<IKxVariant> previousRefs;
    if (!isNew) {
        if (header.cls == Kx::kClassContainer)
            FollowFolderRename(object, flags);
        if (KeepsChangeLog())
            ReadPreviousState(object, oid, type, &previous, &previousRefs);
    }

    WriteRecordHeader(isNew, header, flags);
    if (isNew) {
        for (const Kx::PropKey& k : {kAddedIds, kChangedIds, kRemovedIds})
            RemoveIfPresent(object, k);
    }
    r = Kx::Guard([&] { return WriteObjectProperties(row, object, flags, !fresh); });
    if (Kx::Failed(r)) {
        // The record must not keep the digest of values it did not take: a
        // repeated write would find it and answer success with nothing written.
        // The write's own failure is the answer, whether or not this lands.
        Kx::IgnoreResult(
            Kx::Guard([&] { RunStatement(m_main, &m_mainCache, "UPDATE otable SET ohash=0 WHERE oid=?", {row}); }));
        return r;
    }

    Kx::CheckResult(WriteResourcesInTransaction(object));
    if (KeepsChangeLog() && !(flags & Kx::Db::kWriteNoChangeLog))
        LogObjectWrite(object, isNew, previous, previousRefs);
    if (now && !isNew) {
        // An object written without its modification time (declared
        // properties only) has no row to update.
        r = WritePropertyRow(row, Kx::kKeyModifiedTime, now, true);
        if (r != Kx::EKX_NOT_FOUND)
            Kx::CheckResult(r);
    }
    if (plain) {
        plain->KeepWrittenDigest(hashedState, header.hash);
        plain->KeepWrittenRow(m_rowToken, row);
    }
    return Kx::KX_OK;
}

CKxDatabase::StoredRecord CKxDatabase::ReadStoredRecord(int64_t row, uint64_t hash)
{
    Kx::SqliteStmtPtr stmt;
    stmt.Prepare(m_main, "SELECT ohash,options FROM otable WHERE oid=?", &m_mainCache);
    stmt.BindInt64(1, row);
    if (!stmt.Step())
        return StoredRecord::Absent;
    if (static_cast<uint64_t>(stmt.ColumnInt64(0)) != hash)
        return StoredRecord::Changed;
    const int64_t storedOptions = stmt.ColumnInt64(1);
    stmt.Reset();
    return storedOptions == 1 ? StoredRecord::SameRemoved : StoredRecord::Same;
}

void CKxDatabase::FollowFolderRename(IKxObject* container, uint32_t flags)
{
    if (flags & Kx::Db::kWriteFolderPaths) {
        Kx::CheckResult(UpdateFolderPaths(container));
        return;
    }
    CKxPtr<IKxVariant> changed;
    CKxPtr<IKxPropIdList> ids;
    if (container->GetPropertyImpl(kChangedIds, changed.ResetForOutput(), 1) == Kx::KX_OK &&
        changed->GetPropIdList(ids.ResetForOutput()) == Kx::KX_OK && ids->IndexOf(kFolderName) != -1) {
        Kx::CheckResult(ids->Add(kFolderPath));
        Kx::CheckResult(changed->SetPropIdList(ids));
        Kx::CheckResult(container->SetPropertyImpl(kChangedIds, changed, 1));
        Kx::CheckResult(UpdateFolderPaths(container));
    }
}

void CKxDatabase::ReadPreviousState(IKxObject* object, const Kx::Guid& oid, const Kx::Guid& type,
                                    CKxPtr<IKxObject>* previous, CKxPtr<IKxVariant>* previousRefs)
{
    CKxPtr<IKxVariant> probe;
    const bool carriesSets = object->GetPropertyImpl(kAddedIds, probe.ResetForOutput(), 1) == Kx::KX_OK ||
                             object->GetPropertyImpl(kChangedIds, probe.ResetForOutput(), 1) == Kx::KX_OK ||
                             object->GetPropertyImpl(kRemovedIds, probe.ResetForOutput(), 1) == Kx::KX_OK;
    if (carriesSets) {
        if (type == kAlbumType || type == kPlaylistType) {
            const Result refs = GetProperty(oid, kReferences, previousRefs->ResetForOutput());
            if (refs != Kx::EKX_NOT_FOUND)
                Kx::CheckResult(refs);
        }
        return;
    }
    *previous = Kx::Db::Records::NewRecordObject();
    Kx::CheckResult(ReadObject(oid, *previous, nullptr));
    // Kept only when the stored object has references.
    if (Kx::Failed((*previous)->GetPropertyImpl(kReferences, previousRefs->ResetForOutput(), 1)))
        previousRefs->Release();
}

void CKxDatabase::WriteRecordHeader(bool isNew, const RecordHeader& header, uint32_t flags)
{
    Kx::SqliteStmtPtr stmt;
    if (isNew) {
        stmt.Prepare(m_main,
                     "INSERT INTO otable (oid, pid, cid, tid, fid, attr, ohash, options, value) "
                     "VALUES (?,?,?,?,?,?,?,?,?)",
                     &m_mainCache);
        stmt.BindInt64(1, header.row);
        stmt.BindInt64(2, header.pidRow);
        stmt.BindInt64(3, header.cls);
        stmt.BindInt64(4, header.typeRow);
        stmt.BindInt64(5, header.formatRow);
        stmt.BindInt64(6, header.attributes);
        stmt.BindInt64(7, static_cast<int64_t>(header.hash));
        stmt.BindInt64(8, 0);
        stmt.BindInt64(9, (flags & Kx::Db::kWriteValueOne) ? 1 : 0);
    } else {
        stmt.Prepare(m_main, "UPDATE otable SET pid=?, cid=?, tid=?, fid=?, attr=?, ohash=? WHERE oid=?",
                     &m_mainCache);
        stmt.BindInt64(1, header.pidRow);
        stmt.BindInt64(2, header.cls);
        stmt.BindInt64(3, header.typeRow);
        stmt.BindInt64(4, header.formatRow);
        stmt.BindInt64(5, header.attributes);
        stmt.BindInt64(6, static_cast<int64_t>(header.hash));
        stmt.BindInt64(7, header.row);
    }
    stmt.Run();
}

void CKxDatabase::LogObjectWrite(IKxObject* object, bool isNew, IKxObject* previous, IKxVariant* previousRefs)
{
    if (isNew) {
        Kx::CheckResult(AppendChangeLogEntry(Kx::Db::kChangeAdded, object, false, nullptr));
        return;
    }
    if (previous) {
        // Kx::EKX_NOT_SUPPORTED only says the name went; the lists are set.
        const Result diff = DiffObjectProperties(previous, object);
        if (diff != Kx::EKX_NOT_SUPPORTED)
            Kx::CheckResult(diff);
    }
    Kx::CheckResult(AppendChangeLogEntry(Kx::Db::kChangeUpdated, object, previousRefs != nullptr, previousRefs));
}

Result CKxDatabase::WriteObjectProperties(int64_t row, IKxObject* object, uint32_t flags, bool storedBefore)
{
    CKxPtr<IKxPropIdList> allow;
    if (flags & Kx::Db::kWriteDeclaredOnly) {
        if (object->GetPropertyIdsImpl(Kx::kIdsDescribed, allow.ResetForOutput(), nullptr) == Kx::KX_OK && allow) {
            for (uint32_t n : {96u, 1616u, 1632u, 1648u, 1664u, 1680u})
                Kx::IgnoreResult(allow->Remove(Kx::PropKey(kCommonCategory, n))); // absent: nothing to leave out
        }
    }
    const auto allowed = [&](const Kx::PropKey& key) {
        return !allow || allow->IndexOf(Kx::PropKey(key.category, key.number & ~0xFu)) != -1;
    };
    // The first failure is the result: a later success must not hide it.
    Result result = Kx::KX_OK;
    const auto keep = [&](Result r) {
        if (Kx::Failed(r) && Kx::Succeeded(result))
            result = r;
    };

    CKxPtr<IKxPropIdList> added, changed, removed;
    if (ChangeSet(object, Kx::kIdsStoredList1, kAddedIds, added) && ChangeSet(object, Kx::kIdsStoredList2, kChangedIds, changed) &&
        ChangeSet(object, Kx::kIdsStoredList3, kRemovedIds, removed)) {
        for (auto [list, update] : {std::pair{added.Get(), false}, std::pair{changed.Get(), true}}) {
            const uint32_t n = list->GetCount();
            std::vector<std::pair<Kx::PropKey, CKxPtr<IKxVariant>>> inserts;
            for (uint32_t i = 0; i < n; ++i) {
                Kx::PropKey key;
                CKxPtr<IKxVariant> v;
                if (list->GetAt(i, &key) != Kx::KX_OK || object->GetPropertyImpl(key, v.ResetForOutput(), 1) != Kx::KX_OK)
                    continue;
                if (update)
                    keep(WritePropertyRow(row, key, v, true));
                else
                    inserts.emplace_back(key, std::move(v));
            }
            if (!inserts.empty())
                keep(InsertPropertyRows(row, inserts));
        }
        const uint32_t n = removed->GetCount();
        for (uint32_t i = 0; i < n; ++i) {
            Kx::PropKey key;
            if (removed->GetAt(i, &key) == Kx::KX_OK)
                keep(DeletePropertyRow(row, key));
        }
        return result;
    }

    if ((flags & Kx::Db::kWriteReplaceAll) && storedBefore)
        DeleteAllPropertyRows(row);
    CKxPtr<IKxPropIdList> ids, internal;
    Result r = object->GetPropertyIdsImpl(Kx::kIdsWithValues, ids.ResetForOutput(), nullptr);
    if (Kx::Failed(r) || !ids)
        return Kx::KX_OK;
    if (object->GetPropertyIdsImpl(Kx::kIdsWithValues, internal.ResetForOutput(), &kInternalCategory) == Kx::KX_OK &&
        internal) {
        const uint32_t n = internal->GetCount();
        for (uint32_t i = 0; i < n; ++i) {
            Kx::PropKey key;
            if (internal->GetAt(i, &key) == Kx::KX_OK)
                Kx::IgnoreResult(ids->Remove(key)); // absent: already left out
        }
    }
    const bool merge = (flags & Kx::Db::kWriteMerge) != 0 && storedBefore;
    std::map<Kx::PropKey, CKxPtr<IKxVariant>> stored;
    if (merge) {
        Kx::CheckResult(
            Kx::Db::Records::ForEachStoredProperty(this, row, nullptr, [&](const Kx::PropKey& key, IKxVariant* v) {
                CKxPtr<IKxVariant> copy = Kx::Db::Records::NewVariant();
                Kx::CheckResult(copy->CopyFrom(v));
                stored[key] = copy;
                return Kx::KX_OK;
            }));
    }
    const uint32_t n = ids->GetCount();
    // Plain inserts go together, in the order of the values.
    std::vector<std::pair<Kx::PropKey, CKxPtr<IKxVariant>>> inserts;
    const auto insertGathered = [&] {
        if (!inserts.empty())
            keep(InsertPropertyRows(row, inserts));
        inserts.clear();
    };
    for (uint32_t i = 0; i < n; ++i) {
        Kx::PropKey key;
        if (ids->GetAt(i, &key) != Kx::KX_OK || !allowed(key))
            continue;
        CKxPtr<IKxVariant> v;
        r = object->GetPropertyImpl(key, v.ResetForOutput(), 1);
        if (Kx::Failed(r)) {
            insertGathered();
            keep(r);
            break;
        }
        if (merge) {
            auto it = stored.find(key);
            if (it == stored.end())
                keep(WritePropertyRow(row, key, v, false));
            else if (!it->second->IsEqual(v))
                keep(WritePropertyRow(row, key, v, true));
        } else {
            inserts.emplace_back(key, std::move(v));
        }
    }
    insertGathered();
    return result;
}
