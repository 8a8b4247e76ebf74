// The conversation view of stored messages: the addresses messages were
// exchanged with, newest first, and the messages of one address.
#include "KxDatabase.h"

#include "KxDatabaseRecords.h"
#include "KxGuidList.h"
#include "KxSqlQuery.h"
#include "KxValueColumns.h"
#include "KxVariant.h"
#include "KxVariantList.h"

using Kx::Result;
using Kx::Db::Sql::Query;

namespace {

constexpr Kx::Guid kMessageCategory = Kx::Guid::FromString("{4fade569-4bae-9344-9911-85e311d6557a}");

// Sender (0x20) and receiver (0x30) address slots, and the message time (0x40).
constexpr const char* kAddressSlots =
    "AND (phon.propid BETWEEN 48 AND 63 OR phon.propid BETWEEN 32 AND 47) ";
constexpr const char* kTimeSlots = "AND tim.propid BETWEEN 64 AND 79 ";

} // namespace

Result CKxDatabase::GetRecentPhoneNumbers(IKxVariantList** out)
{
    return Kx::Guard([&]() -> Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        int64_t category = 0;
        Result r = GetRowId(kMessageCategory, &category);
        if (Kx::Failed(r))
            return r;
        // The address in whichever column holds it: one that is not a text
        // reads as the value it is and is left out below, instead of reading
        // as no value and failing the whole listing.
        Query q("SELECT phon.proptype, phon.string, phon.value1, phon.pdata, MAX(tim.value1) as timestamp "
                "FROM ptable phon, ptable tim WHERE phon.oid=tim.oid AND phon.ns=");
        q.Int(m_ownNs);
        q += " AND phon.propcat=";
        q.Int(category);
        q += " ";
        q += kAddressSlots;
        q += "AND tim.propcat=";
        q.Int(category);
        q += " ";
        q += kTimeSlots;
        q += "GROUP BY phon.string ORDER BY timestamp DESC";
        Kx::SqliteStmtPtr stmt;
        q.PrepareOn(m_main, stmt);
        CKxPtr<IKxVariantList> list;
        list.Assign(new CKxVariantList());
        while (stmt.Step(Kx::SqliteStmtPtr::OnBusyExhausted::Busy)) {
            CKxPtr<IKxVariant> v = Kx::Db::Records::NewVariant();
            Kx::PropKey key;
            Kx::CheckResult(Kx::Db::Records::ReadPropertyRow(this, stmt.Get(), &key, v, nullptr));
            if (v->GetType() == 30)
                Kx::CheckResult(list->Add(v));
        }
        *out = list.Detach();
        return Kx::KX_OK;
    });
}

Result CKxDatabase::FindByPhoneNumber(IKxVariant* number, IKxGuidList** out)
{
    return Kx::Guard([&]() -> Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        if (!number)
            return Kx::EKX_INVALID_PARAMETER;
        int64_t category = 0;
        Result r = GetRowId(kMessageCategory, &category);
        if (Kx::Failed(r))
            return r;
        const uint32_t type = number->GetType();
        if (type != 30)
            return Kx::Db::Values::IsNumberType(type) ? Kx::EKX_UNKNOWN_ERROR : Kx::EKX_INVALID_VARIANT_TYPE;
        Query q("SELECT ids.oidhi, ids.oidlo FROM omtable ids, ptable phon, ptable tim "
                "WHERE ids.ROWID=phon.oid AND phon.oid=tim.oid AND phon.ns=");
        q.Int(m_ownNs);
        q += " AND phon.propcat=";
        q.Int(category);
        q += " ";
        q += kAddressSlots;
        // The address is matched as it is ("_" and "%" are no wildcards),
        // ignoring the case of ASCII letters.
        q += "AND UPPER(phon.string) LIKE ";
        q.Text(Kx::EscapeLikePattern(Kx::Db::Sql::TextOf(number), '!'));
        q += " ESCAPE '!' AND tim.propcat=";
        q.Int(category);
        q += " ";
        q += kTimeSlots;
        q += "ORDER BY tim.value1 DESC";
        Kx::SqliteStmtPtr stmt;
        q.PrepareOn(m_main, stmt);
        CKxPtr<IKxGuidList> ids;
        ids.Assign(new CKxGuidList());
        while (stmt.Step(Kx::SqliteStmtPtr::OnBusyExhausted::Busy)) {
            if (stmt.ColumnType(0) == SQLITE_INTEGER && stmt.ColumnType(1) == SQLITE_INTEGER)
                Kx::CheckResult(ids->Add(Kx::Db::Sql::GuidFromHalves(stmt.ColumnInt64(0), stmt.ColumnInt64(1))));
        }
        *out = ids.Detach();
        return Kx::KX_OK;
    });
}
