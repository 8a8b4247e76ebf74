// Change-log entries and property differences of the object writes.
#include "KxDatabase.h"

#include "KxDatabaseRecords.h"
#include "KxGenObject.h"
#include "KxObjectItf.h"
#include "KxPropIdList.h"
#include "KxPropertyItf.h"
#include "KxString.h"
#include "KxVariant.h"

#include "KxNumberList.h"

#include <algorithm>
#include <ctime>
#include <limits>

using Kx::Result;

namespace {

constexpr Kx::PropKey kReferences{CKxDatabase::kInternalCategory, 1600};
constexpr Kx::PropKey kAddedIds{CKxDatabase::kInternalCategory, 1648};
constexpr Kx::PropKey kChangedIds{CKxDatabase::kInternalCategory, 1664};
constexpr Kx::PropKey kRemovedIds{CKxDatabase::kInternalCategory, 1680};
constexpr Kx::PropKey kFileSize{Kx::Guid::FromString("{8444454e-3b9e-e047-bfee-30eddf9fd214}"), 48};

} // namespace

CKxPtr<IKxObject> Kx::Db::Records::NewRecordObject()
{
    CKxPtr<IKxObject> object;
    object.Assign(new CKxGenObject());
    return object;
}

Result CKxDatabase::AppendChangeLogEntry(uint32_t kind, IKxObject* object, bool withPrevious, IKxVariant* previous)
{
    if (!m_changeLog || !object)
        return Kx::EKX_NOT_INITIALIZED;
    return Kx::Guard([&]() -> Result {
        Kx::Guid oid, pid, type, format;
        uint32_t cls = 0;
        Kx::CheckResult(object->GetOid(&oid));
        Kx::CheckResult(object->GetPid(&pid));
        Kx::CheckResult(object->GetType(&type));
        Kx::CheckResult(object->GetFormat(&format));
        Kx::CheckResult(object->GetClass(&cls));
        int64_t pidRow = 0, typeRow = 0;
        if (GetRowId(pid, &pidRow) != Kx::KX_OK)
            pidRow = 0;
        if (GetRowId(type, &typeRow) != Kx::KX_OK)
            typeRow = 0;

        CKxPtr<IKxObject> entry = Kx::Db::Records::NewRecordObject();
        Kx::CheckResult(entry->SetOid(oid));
        Kx::CheckResult(entry->SetPid(pid));
        Kx::CheckResult(entry->SetClass(cls));
        Kx::CheckResult(entry->SetType(type));
        Kx::CheckResult(entry->SetFormat(format));
        CKxPtr<IKxString> name;
        if (object->GetName(name.ResetForOutput()) == Kx::KX_OK && name)
            Kx::CheckResult(entry->SetName(name->GetBuffer()));
        if (kind == Kx::Db::kChangeAdded || kind == Kx::Db::kChangeUpdated) {
            for (const Kx::PropKey& key : {kAddedIds, kChangedIds, kRemovedIds, kFileSize}) {
                CKxPtr<IKxVariant> v;
                if (object->GetPropertyImpl(key, v.ResetForOutput(), 1) == Kx::KX_OK)
                    Kx::CheckResult(entry->SetPropertyImpl(key, v, 1));
            }
            if (withPrevious && previous)
                Kx::CheckResult(entry->SetPropertyImpl(kReferences, previous, 1));
        }
        CKxPtr<IKxSerialization> ser;
        Kx::CheckResult(ser.QueryFrom(entry.Get()));
        std::basic_string<uint8_t> bytes;
        Kx::CheckResult(Kx::SaveToBytes(ser, &bytes));

        Kx::SqliteStmtPtr stmt;
        stmt.Prepare(m_changeLog, "INSERT INTO cltable (ns,pid,tid,cltype,timestamp,cldata) VALUES (?,?,?,?,?,?)",
                     &m_changeLogCache);
        stmt.BindInt64(1, m_ownNs);
        stmt.BindInt64(2, pidRow);
        stmt.BindInt64(3, typeRow);
        stmt.BindInt(4, static_cast<int>(kind));
        stmt.BindInt64(5, NextChangeLogStamp());
        stmt.BindBlob(6, bytes.data(), bytes.size());
        stmt.Run();
        m_loggedRow = sqlite3_last_insert_rowid(m_changeLog);
        return Kx::KX_OK;
    });
}

Result CKxDatabase::DiffObjectProperties(IKxObject* previous, IKxObject* now)
{
    CKxPtr<IKxPropIdList> before, after;
    Result r = previous->GetPropertyIdsImpl(Kx::kIdsWithValues, before.ResetForOutput(), nullptr);
    if (Kx::Failed(r))
        return r;
    r = now->GetPropertyIdsImpl(Kx::kIdsWithValues, after.ResetForOutput(), nullptr);
    if (Kx::Failed(r))
        return r;
    CKxPtr<IKxPropIdList> changed, removed;
    changed.Assign(new CKxPropIdList());
    removed.Assign(new CKxPropIdList());
    const uint32_t n = before->GetCount();
    for (uint32_t i = 0; i < n; ++i) {
        Kx::PropKey key;
        if (before->GetAt(i, &key) != Kx::KX_OK)
            continue;
        if (Kx::Failed(after->Remove(key))) {
            Kx::CheckResult(removed->Add(key));
            continue;
        }
        CKxPtr<IKxVariant> a, b;
        if (previous->GetProperty(key, a.ResetForOutput()) == Kx::KX_OK &&
            now->GetProperty(key, b.ResetForOutput()) == Kx::KX_OK && !a->IsEqual(b))
            Kx::CheckResult(changed->Add(key));
    }
    for (auto [key, list] : {std::pair{kAddedIds, after.Get()}, std::pair{kChangedIds, changed.Get()},
                             std::pair{kRemovedIds, removed.Get()}}) {
        CKxPtr<IKxVariant> v = Kx::Db::Records::NewVariant();
        Kx::CheckResult(v->SetPropIdList(list));
        Kx::CheckResult(now->SetProperty(key, v));
    }
    return removed->IndexOf(Kx::kKeyName) != -1 ? Kx::EKX_NOT_SUPPORTED : Kx::KX_OK;
}

int64_t CKxDatabase::ChangeLogNow() const
{
    return m_clock ? m_clock() : static_cast<int64_t>(std::time(nullptr));
}

int64_t CKxDatabase::NextChangeLogStamp()
{
    const int64_t now = ChangeLogNow();
    if (m_changeLogListed < 0) {
        // A reader of an earlier session may hold any time stamp a listing
        // handed out then, even one of a clock that has since stepped back.
        Kx::SqliteStmtPtr stmt;
        stmt.Prepare(m_changeLog, "SELECT MAX(timestamp) FROM cltable", &m_changeLogCache);
        const int64_t stored = stmt.Step() && stmt.ColumnType(0) == SQLITE_INTEGER ? stmt.ColumnInt64(0) : 0;
        m_changeLogListed = std::min(stored, now);
    }
    // An anchor is the time stamp of the last entry a reader saw, and the
    // next listing starts after it. Listings hand out only seconds that have
    // ended, so an entry stamped with the clock lies after every anchor; only
    // a clock that stepped back below an anchor of this instance's listings
    // makes an entry take the second after that anchor instead.
    return std::max(now, m_changeLogListed + 1);
}

Result CKxDatabase::GetChangeLogIds(uint64_t anchor, Kx::Guid parent, IKxList<uint64_t>** out)
{
    return Kx::Guard([&]() -> Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        std::string sql = "SELECT ROWID,timestamp FROM cltable WHERE ns=?";
        int64_t parentRow = 0;
        if (!parent.IsNull()) {
            Result r = GetRowId(parent, &parentRow);
            if (Kx::Failed(r))
                return r;
            sql += " AND pid=?";
        }
        // In time order, so that the last entry a reader sees carries the
        // newest time stamp it was handed. Only seconds that have ended are
        // listed: a writer of another instance or process, which cannot know
        // what this listing handed out, may still stamp an entry with the
        // current second, and a reader whose anchor named it would never
        // see that entry.
        sql += " AND timestamp>? AND timestamp<? ORDER BY timestamp, ROWID";
        CKxPtr<IKxList<uint64_t>> list;
        list.Assign(new CKxUInt64List());
        Kx::SqliteStmtPtr stmt;
        stmt.Prepare(m_changeLog, sql, &m_changeLogCache);
        int i = 1;
        stmt.BindInt64(i++, m_ownNs);
        if (!parent.IsNull())
            stmt.BindInt64(i++, parentRow);
        // No time stamp lies above the largest signed value.
        if (anchor > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            *out = list.Detach();
            return Kx::KX_OK;
        }
        stmt.BindInt64(i++, static_cast<int64_t>(anchor));
        stmt.BindInt64(i, ChangeLogNow());
        int64_t newest = -1;
        while (stmt.Step(Kx::SqliteStmtPtr::OnBusyExhausted::Busy)) {
            Kx::CheckResult(list->Add(static_cast<uint64_t>(stmt.ColumnInt64(0))));
            newest = std::max(newest, stmt.ColumnInt64(1));
        }
        if (newest > m_changeLogListed)
            m_changeLogListed = newest;
        *out = list.Detach();
        return Kx::KX_OK;
    });
}

Result CKxDatabase::ReadChangeLogEntry(uint64_t entry, uint32_t* kind, uint64_t* timestamp, IKxObject** out)
{
    return Kx::Guard([&]() -> Result {
        if (!kind || !timestamp || !out)
            return Kx::EKX_INVALID_POINTER;
        Kx::SqliteStmtPtr stmt;
        stmt.Prepare(m_changeLog, "SELECT cltype,timestamp,cldata FROM cltable WHERE ROWID=?", &m_changeLogCache);
        stmt.BindInt64(1, static_cast<int64_t>(entry));
        if (!stmt.Step())
            return Kx::EKX_NOT_FOUND;
        if (stmt.ColumnType(0) == SQLITE_INTEGER)
            *kind = static_cast<uint32_t>(stmt.ColumnInt64(0));
        if (stmt.ColumnType(1) == SQLITE_INTEGER)
            *timestamp = static_cast<uint64_t>(stmt.ColumnInt64(1));
        if (stmt.ColumnType(2) != SQLITE_BLOB)
            return Kx::KX_OK;
        const void* data = sqlite3_column_blob(stmt.Get(), 2);
        const int bytes = sqlite3_column_bytes(stmt.Get(), 2);
        if (!data || bytes <= 0)
            return Kx::KX_OK;
        CKxPtr<IKxObject> object = Kx::Db::Records::NewRecordObject();
        CKxPtr<IKxSerialization> ser;
        Kx::CheckResult(ser.QueryFrom(object.Get()));
        CKxBufferStreamer stream(const_cast<void*>(data), static_cast<uint32_t>(bytes));
        Kx::CheckResult(ser->Load(&stream));
        *out = object.Detach();
        return Kx::KX_OK;
    });
}
