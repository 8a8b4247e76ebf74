// Change-log entries and property differences of the object writes.
#include "KxDatabase.h"

#include "KxDatabaseRecords.h"
#include "KxGenObject.h"
#include "KxObjectItf.h"
#include "KxPropIdList.h"
#include "KxPropertyItf.h"
#include "KxString.h"
#include "KxVariant.h"

#include <ctime>

using Kx::Result;

namespace {

constexpr Kx::PropKey kReferences{CKxDatabase::kInternalCategory, 1600};
constexpr Kx::PropKey kAddedIds{CKxDatabase::kInternalCategory, 1648};
constexpr Kx::PropKey kChangedIds{CKxDatabase::kInternalCategory, 1664};
constexpr Kx::PropKey kRemovedIds{CKxDatabase::kInternalCategory, 1680};
constexpr Kx::PropKey kFileSize{Kx::Guid::FromString("{8444454e-3b9e-e047-bfee-30eddf9fd214}"), 48};

} // namespace

CKxPtr<IKxObject> KxDbRecords::NewRecordObject()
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
        object->GetOid(&oid);
        object->GetPid(&pid);
        object->GetType(&type);
        object->GetFormat(&format);
        object->GetClass(&cls);
        int64_t pidRow = 0, typeRow = 0;
        if (GetRowId(pid, &pidRow) != Kx::KX_OK)
            pidRow = 0;
        if (GetRowId(type, &typeRow) != Kx::KX_OK)
            typeRow = 0;

        CKxPtr<IKxObject> entry = KxDbRecords::NewRecordObject();
        entry->SetOid(oid);
        entry->SetPid(pid);
        entry->SetClass(cls);
        entry->SetType(type);
        entry->SetFormat(format);
        CKxPtr<IKxString> name;
        if (object->GetName(name.ResetForOutput()) == Kx::KX_OK && name)
            entry->SetName(name->GetBuffer());
        if (kind == KxDb::kChangeAdded || kind == KxDb::kChangeUpdated) {
            for (const Kx::PropKey& key : {kAddedIds, kChangedIds, kRemovedIds, kFileSize}) {
                CKxPtr<IKxVariant> v;
                if (object->GetPropertyImpl(key, v.ResetForOutput(), 1) == Kx::KX_OK)
                    entry->SetPropertyImpl(key, v, 1);
            }
            if (withPrevious && previous)
                entry->SetPropertyImpl(kReferences, previous, 1);
        }
        CKxPtr<IKxSerialization> ser;
        Kx::CheckResult(ser.QueryFrom(entry.Get()));
        std::basic_string<uint8_t> bytes;
        Kx::CheckResult(Kx::SaveToBytes(ser, &bytes));

        SqliteStmtPtr stmt;
        stmt.Prepare(m_changeLog, "INSERT INTO cltable (ns,pid,tid,cltype,timestamp,cldata) VALUES (?,?,?,?,?,?)",
                     &m_changeLogCache);
        stmt.BindInt64(1, m_ownNs);
        stmt.BindInt64(2, pidRow);
        stmt.BindInt64(3, typeRow);
        stmt.BindInt(4, static_cast<int>(kind));
        stmt.BindInt64(5, static_cast<int64_t>(std::time(nullptr)));
        stmt.BindBlob(6, bytes.data(), bytes.size());
        stmt.Run();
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
            removed->Add(key);
            continue;
        }
        CKxPtr<IKxVariant> a, b;
        if (previous->GetProperty(key, a.ResetForOutput()) == Kx::KX_OK &&
            now->GetProperty(key, b.ResetForOutput()) == Kx::KX_OK && !a->IsEqual(b))
            changed->Add(key);
    }
    for (auto [key, list] : {std::pair{kAddedIds, after.Get()}, std::pair{kChangedIds, changed.Get()},
                             std::pair{kRemovedIds, removed.Get()}}) {
        CKxPtr<IKxVariant> v = KxDbRecords::NewVariant();
        v->SetPropIdList(list);
        now->SetProperty(key, v);
    }
    return removed->IndexOf(Kx::kKeyName) != -1 ? Kx::EKX_NOT_SUPPORTED : Kx::KX_OK;
}

// Folder-path propagation and resource write-back come with the resource file.
Result CKxDatabase::UpdateFolderPaths(IKxObject*)
{
    return Kx::EKX_NOT_IMPLEMENTED;
}
