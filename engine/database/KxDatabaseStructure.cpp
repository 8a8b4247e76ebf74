// Identity and place of objects: delete (soft and hard, whole subtrees),
// recover, move, change of id and copy.
#include "KxDatabase.h"

#include "KxDatabaseRecords.h"
#include "KxListItf.h"
#include "KxObjectItf.h"
#include "KxPropertyItf.h"
#include "KxResStream.h"
#include "KxStream.h"

#include <functional>
#include <vector>

using Kx::Result;

Result CKxDatabase::DeleteObject(uint32_t flags, Kx::Guid id)
{
    return Kx::Guard([&]() -> Result {
        if (!m_main)
            return Kx::EKX_DATABASE_MISUSE;
        const bool soft = (flags & Kx::Db::kDeleteSoft) != 0;
        std::set<Kx::Guid> visited;
        // The whole subtree goes in one savepoint: a delete that fails part
        // way leaves every object, row and change-log entry as it was.
        std::function<Result(const Kx::Guid&)> deleteTree = [&](const Kx::Guid& node) -> Result {
            // A parent loop in a damaged file must not recurse for ever.
            if (!visited.insert(node).second)
                return Kx::KX_OK;
            int64_t row = 0;
            if (GetRowId(node, &row) == Kx::KX_OK) {
                // A soft delete takes the live children along; a hard delete
                // also removes children soft-deleted before, which would
                // otherwise stay behind without a parent.
                std::set<int64_t> rows;
                Kx::CheckResult(QueryRowIds(soft ? "SELECT oid FROM otable WHERE pid=? AND options=0"
                                                 : "SELECT oid FROM otable WHERE pid=?",
                                            {row}, &rows));
                for (int64_t child : rows) {
                    Kx::Guid childId;
                    if (GetObjectIdByRowId(child, &childId) == Kx::KX_OK)
                        Kx::CheckResult(deleteTree(childId));
                }
            }
            return DeleteOne(flags, node);
        };
        return Atomically([&] { return deleteTree(id); });
    });
}

Result CKxDatabase::DeleteOne(uint32_t flags, const Kx::Guid& id)
{
    const bool soft = (flags & Kx::Db::kDeleteSoft) != 0;
    int64_t row = 0;
    Result r = GetRowId(id, &row);
    if (Kx::Failed(r))
        return r;
    CKxPtr<IKxObject> record;
    if (KeepsChangeLog()) {
        record = Kx::Db::Records::NewRecordObject();
        r = ReadObject(id, record, nullptr);
        if (Kx::Failed(r))
            return r;
    }
    if (soft) {
        RunStatement(m_main, &m_mainCache, "UPDATE otable SET options=? WHERE oid=?", {1, row});
        RunStatement(m_main, &m_mainCache, "UPDATE ptable SET ns=? WHERE oid=?", {m_deletedNs, row});
    } else {
        DeleteAllPropertyRows(row);
        RunStatement(m_main, &m_mainCache, "DELETE FROM otable WHERE oid=?", {row});
        RunStatement(m_main, &m_mainCache, "DELETE FROM omtable WHERE ROWID=?", {row});
        if (m_resources)
            RunStatement(m_resources, &m_resourceCache, "DELETE FROM rtable WHERE oid=?", {row});
    }
    if (record)
        Kx::CheckResult(AppendChangeLogEntry(Kx::Db::kChangeDeleted, record, false, nullptr));
    ForgetId(id, row);
    return Kx::KX_OK;
}

Result CKxDatabase::RecoverObject(Kx::Guid id)
{
    return Kx::Guard([&]() -> Result {
        int64_t row = 0;
        Result r = GetRowId(id, &row);
        if (Kx::Failed(r))
            return r;
        CKxPtr<IKxObject> record;
        if (KeepsChangeLog()) {
            record = Kx::Db::Records::NewRecordObject();
            r = ReadObject(id, record, nullptr);
            if (Kx::Failed(r))
                return r;
        }
        return Atomically([&]() -> Result {
            Kx::SqliteStmtPtr stmt;
            stmt.Prepare(m_main, "UPDATE otable SET options=? WHERE oid=?", &m_mainCache);
            stmt.BindInt64(1, 0);
            stmt.BindInt64(2, row);
            stmt.Run();
            if (stmt.Changes() == 0)
                return Kx::EKX_NOT_FOUND;
            RunStatement(m_main, &m_mainCache, "UPDATE ptable SET ns=? WHERE oid=?", {m_ownNs, row});
            // Only a recovery that happened is logged, together with it.
            if (record)
                return AppendChangeLogEntry(Kx::Db::kChangeRecovered, record, false, nullptr);
            return Kx::KX_OK;
        });
    });
}

Result CKxDatabase::MoveObject(Kx::Guid id, Kx::Guid newParent)
{
    return Kx::Guard([&]() -> Result {
        int64_t row = 0, parentRow = 0;
        Result r = GetRowId(id, &row);
        if (Kx::Failed(r))
            return r;
        r = GetRowId(newParent, &parentRow);
        if (Kx::Failed(r))
            return r;
        CKxPtr<IKxObject> record;
        if (KeepsChangeLog()) {
            record = Kx::Db::Records::NewRecordObject();
            r = ReadObject(id, record, nullptr);
            if (Kx::Failed(r))
                return r;
        }
        return Atomically([&]() -> Result {
            Kx::SqliteStmtPtr stmt;
            stmt.Prepare(m_main, "UPDATE otable SET pid=? WHERE oid=?", &m_mainCache);
            stmt.BindInt64(1, parentRow);
            stmt.BindInt64(2, row);
            stmt.Run();
            if (stmt.Changes() == 0)
                return Kx::EKX_NOT_FOUND;
            // Logged with the object as it was, so the entry names the former parent.
            if (record)
                return AppendChangeLogEntry(Kx::Db::kChangeMoved, record, false, nullptr);
            return Kx::KX_OK;
        });
    });
}

Result CKxDatabase::ChangeObjectId(Kx::Guid oldId, Kx::Guid newId)
{
    return Kx::Guard([&]() -> Result {
        int64_t oldRow = 0;
        Result r = GetRowId(oldId, &oldRow);
        if (Kx::Failed(r))
            return r;
        int64_t newRow = 0;
        const bool newKnown = GetRowId(newId, &newRow) == Kx::KX_OK;
        if (newKnown) {
            // The new id must not name a stored object: checked before
            // anything moves, so a refused change leaves everything in place.
            std::set<int64_t> rows;
            Kx::CheckResult(QueryRowIds("SELECT oid FROM otable WHERE oid=?", {newRow}, &rows));
            if (!rows.empty() || newRow == oldRow)
                return Kx::EKX_DATABASE_CONSTRAINT;
        }
        r = Atomically([&]() -> Result {
            if (!newKnown)
                newRow = InsertObjectId(newId, nullptr);
            // Every child follows, soft-deleted ones included.
            RunStatement(m_main, &m_mainCache, "UPDATE otable SET pid=? WHERE pid=?", {newRow, oldRow});
            RunStatement(m_main, &m_mainCache, "UPDATE otable SET oid=? WHERE oid=?", {newRow, oldRow});
            RunStatement(m_main, &m_mainCache, "UPDATE ptable SET oid=? WHERE oid=?", {newRow, oldRow});
            if (m_resources)
                RunStatement(m_resources, &m_resourceCache, "UPDATE rtable SET oid=? WHERE oid=?", {newRow, oldRow});
            RunStatement(m_main, &m_mainCache, "DELETE FROM omtable WHERE ROWID=?", {oldRow});
            return Kx::KX_OK;
        });
        if (Kx::Failed(r)) {
            if (!newKnown) {
                // The inserted id row was rolled back with the rest.
                m_rowIds.erase(newId);
                m_ids.erase(newRow);
                RenewRowToken();
            }
            return r;
        }
        ForgetId(oldId, oldRow);
        return Kx::KX_OK;
    });
}

Result CKxDatabase::CopyObject(Kx::Guid source, Kx::Guid newId, Kx::Guid newParent)
{
    return Kx::Guard([&]() -> Result {
        CKxPtr<IKxObject> record = Kx::Db::Records::NewRecordObject();
        Result r = ReadObject(source, record, nullptr);
        if (Kx::Failed(r))
            return r;
        // One record: the source's children stay where they are. The record
        // and its resources land together or not at all; a resource that
        // cannot be copied fails the copy rather than leave it without content.
        Kx::CheckResult(record->SetOid(newId));
        Kx::CheckResult(record->SetPid(newParent));
        return Atomically([&]() -> Result {
            Kx::CheckResult(WriteObject(record, Kx::Db::kWriteReplaceAll));
            CKxPtr<IKxGuidList> resources;
            if (!m_resources)
                return Kx::KX_OK;
            Kx::CheckResult(GetResourceIds(source, resources.ResetForOutput()));
            const uint32_t n = resources->GetCount();
            for (uint32_t i = 0; i < n; ++i) {
                Kx::Guid resource;
                Kx::CheckResult(resources->GetAt(i, &resource));
                CKxPtr<IKxPropertyList> properties;
                Kx::CheckResult(GetResourceProperties(source, resource, properties.ResetForOutput()));
                CKxPtr<IKxResStream> in, out;
                Kx::CheckResult(OpenResourceStream(source, resource, 1, in.ResetForOutput()));
                uint64_t size = 0;
                Kx::CheckResult(in->GetSize(&size));
                if (size > Kx::kMaxLoadBytes)
                    return Kx::EKX_OUT_OF_RANGE;
                std::vector<uint8_t> buffer(static_cast<size_t>(size));
                uint32_t len = static_cast<uint32_t>(size);
                if (len)
                    Kx::CheckResult(in->Read(&len, buffer.data(), 0));
                Kx::CheckResult(in->Close());
                Kx::CheckResult(CreateResource(newId, resource, size, properties, out.ResetForOutput()));
                Kx::CheckResult(out->Write(&len, buffer.data()));
                Kx::CheckResult(out->Flush(10000));
                Kx::CheckResult(out->Close());
            }
            return Kx::KX_OK;
        });
    });
}
