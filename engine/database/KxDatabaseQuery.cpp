// Child listing: FindObjects with its type, format and sort options, and the
// list of soft-deleted objects.
#include "KxDatabase.h"

#include "KxGuidList.h"
#include "KxListItf.h"
#include "KxPropertyItf.h"
#include "KxSqlQuery.h"
#include "KxVariant.h"

#include <unordered_map>

#if __has_include("KxParamList.h")
#include "KxParamList.h"
// Lists the children of one object in two passes. FindObjects joins otable with the id table,
// narrowed by the conditions ReadFindOptions adds, and notes where each child stands. When a sort
// is asked, SortedPositions ranks property rows in a second query, and the ranked children go out
// first, the rest after them in row order. Reading options needs the parameter-list header: with
// this macro at 0, a call that passes options is refused while one without them still works.
// Soft-deleted objects are the otable rows whose options column is 1.
#define KX_DB_HAS_PARAM_LIST 1
#else
#define KX_DB_HAS_PARAM_LIST 0
#endif

using Kx::Result;

namespace {

#if KX_DB_HAS_PARAM_LIST
// The option `id` of the list, or null when it is absent.
CKxPtr<IKxVariant> Option(IKxParamList* options, uint32_t id)
{
    CKxPtr<IKxVariant> v;
    // Only KX_OK counts as present; any other result is turned into a null pointer, which is all
    // the callers test.
    if (options->GetParam(id, v.ResetForOutput()) != Kx::KX_OK)
        v.Release();
    return v;
}
#endif

} // namespace

Result CKxDatabase::FindObjects(uint32_t flags, Kx::Guid parent, IKxGuidList* out, IKxParamList* options)
{
    return Kx::Guard([&]() -> Result {
        if (!m_main)
            return Kx::EKX_INVALID_HANDLE;
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        // Cleared before the parent is looked up, so a parent without a row number answers success
        // with an empty list and no leftovers.
        Kx::CheckResult(out->Clear());
        int64_t parentRow = 0;
        if (GetRowId(parent, &parentRow) != Kx::KX_OK)
            return Kx::KX_OK;
        // The children's ids come with their rows: one join instead of one
        // id look-up per child.
        std::string sql = "SELECT o.oid, m.oidhi, m.oidlo FROM otable o, omtable m WHERE m.ROWID=o.oid AND o.pid=?";
        // Values are bound by position: the parent takes the first placeholder, and
        // ReadFindOptions must append its values in the order it appends its own.
        std::vector<int64_t> params{parentRow};
        FindOrder order;
        if (options) {
            const Result r = ReadFindOptions(options, &sql, &params, &order);
            if (Kx::Failed(r))
                return r;
        }
        sql += (flags & Kx::Db::kFindDeleted) ? " AND o.options=1" : " AND o.options=0";
        if (flags & Kx::Db::kFindValueOne)
            sql += " AND o.value=1";
        sql += " ORDER BY o.oid";
        // The children in ascending row order, and where each one stands.
        std::vector<std::pair<int64_t, Kx::Guid>> children;
        std::unordered_map<int64_t, size_t> position;
        {
            Kx::SqliteStmtPtr stmt;
            stmt.Prepare(m_main, sql, &m_mainCache);
            for (size_t i = 0; i < params.size(); ++i)
                stmt.BindInt64(static_cast<int>(i + 1), params[i]);
            while (stmt.Step(Kx::SqliteStmtPtr::OnBusyExhausted::Busy)) {
                // A row number that is no integer fails the whole call, while a child lacking
                // either half of its id is just left out, from both containers, so that their
                // indexes stay in step.
                if (stmt.ColumnType(0) != SQLITE_INTEGER)
                    return Kx::EKX_UNKNOWN_ERROR;
                if (stmt.ColumnType(1) != SQLITE_INTEGER || stmt.ColumnType(2) != SQLITE_INTEGER)
                    continue;
                // The size before the append is the index the child is about to get: rows 7, 12
                // and 30 are entered as 0, 1 and 2.
                position.emplace(stmt.ColumnInt64(0), children.size());
                children.emplace_back(stmt.ColumnInt64(0),
                                      Kx::Db::Sql::GuidFromHalves(stmt.ColumnInt64(1), stmt.ColumnInt64(2)));
            }
        }
        // Keeps each child to one place in the output. With three children and ranked positions 2,
        // 0, 2 the list becomes 2, 0, and then 1 from the closing loop, so a child without a sort
        // value is still listed.
        std::vector<bool> placed(children.size(), false);
        if (order.sort) {
            // An object with several matching rows is placed by its first.
            for (size_t i : SortedPositions(order, position)) {
                if (!placed[i]) {
                    placed[i] = true;
                    Kx::CheckResult(out->Add(children[i].second));
                }
            }
        }
        for (size_t i = 0; i < children.size(); ++i)
            if (!placed[i])
                Kx::CheckResult(out->Add(children[i].second));
        return Kx::KX_OK;
    });
}

// Extends the query text and its values together and fills the sort order. Failures leave either
// as a returned code or as a throw from CheckResult, so it has to run inside the caller's Guard.
Result CKxDatabase::ReadFindOptions(IKxParamList* options, std::string* sql, std::vector<int64_t>* params,
                                    FindOrder* order)
{
#if KX_DB_HAS_PARAM_LIST
    // Types (3) and formats (4): ids the database never stored cannot match.
    for (auto [entry, column] : {std::pair{Kx::Db::kFindTypes, "tid"}, std::pair{Kx::Db::kFindFormats, "fid"}}) {
        CKxPtr<IKxVariant> v = Option(options, entry);
        if (!v)
            continue;
        CKxPtr<IKxGuidList> list;
        Kx::CheckResult(v->GetGuidList(list.ResetForOutput()));
        std::string condition;
        const uint32_t n = list->GetCount();
        for (uint32_t i = 0; i < n; ++i) {
            Kx::Guid g;
            int64_t row = 0;
            if (list->GetAt(i, &g) != Kx::KX_OK || GetRowId(g, &row) != Kx::KX_OK)
                continue;
            // Ids of one list are alternatives, and the two lists must both hold: two known types
            // and one format give " AND (o.tid=? OR o.tid=?) AND (o.fid=?)".
            condition += condition.empty() ? " AND (" : " OR ";
            condition += std::string("o.") + column + "=?";
            params->push_back(row);
        }
        if (!condition.empty())
            *sql += condition + ")";
    }
    CKxPtr<IKxVariant> sortOrder = Option(options, Kx::Db::kFindSortOrder);
    if (sortOrder) {
        uint8_t o = 0;
        // 1 sorts ascending and 2 descending; any other value, or one that is no 8-bit number, is
        // refused.
        if (sortOrder->GetUInt8(&o) != Kx::KX_OK || (o != 1 && o != 2))
            return Kx::EKX_INVALID_PARAMETER;
        order->ascending = o == 1;
        order->sort = true;
    }
    CKxPtr<IKxVariant> key = Option(options, Kx::Db::kFindSortKey);
    const auto addKey = [&](const Kx::PropKey& k) {
        int64_t row = 0;
        // Unlike an unknown type or format, a sort key whose category has no row number ends the
        // whole call with that failure.
        Kx::CheckResult(GetRowId(k.category, &row));
        order->keys.emplace_back(row, k.number);
    };
    // A single key wins: the key list is looked at only when this option is absent.
    if (key) {
        Kx::PropKey k;
        Kx::CheckResult(key->GetPropKey(&k));
        addKey(k);
        order->sort = true;
    } else if (CKxPtr<IKxVariant> keys = Option(options, Kx::Db::kFindSortKeys)) {
        CKxPtr<IKxPropIdList> list;
        Kx::CheckResult(keys->GetPropIdList(list.ResetForOutput()));
        const uint32_t n = list->GetCount();
        for (uint32_t i = 0; i < n; ++i) {
            Kx::PropKey k;
            if (list->GetAt(i, &k) == Kx::KX_OK)
                addKey(k);
        }
        order->sort = true;
    }
    return Kx::KX_OK;
#else
    (void)options;
    (void)sql;
    (void)params;
    (void)order;
    return Kx::EKX_NOT_IMPLEMENTED;
#endif
}

// Returns indexes into the caller's children, best ranked first. An index repeats when an object
// has several matching rows, and children without one are missing; FindObjects settles both.
std::vector<size_t> CKxDatabase::SortedPositions(const FindOrder& order,
                                                 const std::unordered_map<int64_t, size_t>& position)
{
    std::string sortSql = "SELECT oid FROM ptable WHERE ns=?";
    std::vector<int64_t> sortParams{m_ownNs};
    const auto& sortKeys = order.keys;
    for (size_t i = 0; i < sortKeys.size(); ++i) {
        // One key gives " AND propcat=? AND propid=?". Two give " AND ((propcat=? AND propid=?) OR
        // (propcat=? AND propid=?))", where the outer pair keeps the OR from escaping the ns
        // condition.
        sortSql += sortKeys.size() == 1 ? " AND " : (i == 0 ? " AND ((" : " OR (");
        sortSql += "propcat=? AND propid=?";
        if (sortKeys.size() > 1)
            sortSql += ")";
        sortParams.push_back(sortKeys[i].first);
        sortParams.push_back(sortKeys[i].second);
    }
    if (sortKeys.size() > 1)
        sortSql += ")";
    // Text is compared first, ignoring ASCII case, then the numbers. SQLite puts NULL lowest, so
    // rows without text lead when ascending and trail when descending.
    sortSql += order.ascending ? " ORDER BY UPPER(string), value1, value2"
                               : " ORDER BY UPPER(string) DESC, value1 DESC, value2 DESC";
    Kx::SqliteStmtPtr stmt;
    stmt.Prepare(m_main, sortSql, nullptr);
    for (size_t i = 0; i < sortParams.size(); ++i)
        stmt.BindInt64(static_cast<int>(i + 1), sortParams[i]);
    std::vector<size_t> ordered;
    while (stmt.Step(Kx::SqliteStmtPtr::OnBusyExhausted::Busy)) {
        if (stmt.ColumnType(0) != SQLITE_INTEGER)
            continue;
        // The query ranks matching rows of the whole namespace, not just this parent's, so rows of
        // other objects are dropped here.
        auto it = position.find(stmt.ColumnInt64(0));
        if (it != position.end())
            ordered.push_back(it->second);
    }
    return ordered;
}

Result CKxDatabase::GetDeletedObjects(IKxGuidList** out)
{
    return Kx::Guard([&]() -> Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        if (!m_main)
            return Kx::EKX_INVALID_HANDLE;
        CKxPtr<IKxGuidList> list;
        list.Assign(new CKxGuidList());
        // The set makes the answer come out in ascending row order, each object once.
        std::set<int64_t> rows;
        Result r = QueryRowIds("SELECT oid FROM otable WHERE options=1", {}, &rows);
        for (int64_t row : rows) {
            Kx::Guid id;
            // A row whose id cannot be resolved is passed over and does not fail the listing.
            if (GetObjectIdByRowId(row, &id) == Kx::KX_OK)
                Kx::CheckResult(list->Add(id));
        }
        *out = list.Detach();
        return r;
    });
}
