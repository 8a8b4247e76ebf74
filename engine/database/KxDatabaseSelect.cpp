// Searches across objects: rule selection, selection sorted by one property,
// and the values a property takes among objects. Every query reads the
// property rows of the own namespace, so soft-deleted objects never match.
#include "KxDatabase.h"

#include "KxDatabaseRecords.h"
#include "KxGuidList.h"
#include "KxListItf.h"
#include "KxPropertyItf.h"
#include "KxSqlQuery.h"
#include "KxString.h"
#include "KxValueColumns.h"
#include "KxVariant.h"
#include "KxVariantList.h"

#include <algorithm>
#include <limits>
#include <map>

using Kx::Result;
using Kx::Db::Sql::Query;

namespace {

// "Timestamp when media item has been added to library".
constexpr Kx::PropKey kAddedToLibrary{Kx::Guid::FromString("{dcd4c0ae-e8ee-8347-ab94-92b5f65067bb}"), 0x70};

// A rule that follows another is narrowed to the objects found so far while
// they are at most this many; past that, one pass over its rows is cheaper
// than a long list of row ids.
constexpr size_t kMaxNarrowedObjects = 512;

struct Rule {
    uint32_t code = 0;
    Kx::PropKey key;
    CKxPtr<IKxVariant> value;
};

uint32_t TypeOf(IKxVariant* value)
{
    return value ? value->GetType() : 0;
}

// A LIKE pattern that matches the text itself ("!" escapes), with "%"
// before and after as asked.
std::string Literal(const std::string& utf8, bool anyBefore = false, bool anyAfter = false)
{
    std::string pattern(anyBefore ? "%" : "");
    pattern.append(Kx::EscapeLikePattern(utf8, '!'));
    if (anyAfter)
        pattern.push_back('%');
    return pattern;
}

// "SELECT <object ids> FROM <objects>, <properties as alias> [, <classes>] WHERE
// <the property row's object> [AND of the class] AND <in namespace> AND ":
// the head of every query that selects objects by one of their properties.
Query ObjectsByPropertyHead(const char* alias, uint32_t classCode, int64_t ns)
{
    const std::string a = alias;
    Query q("SELECT dest.oidhi, dest.oidlo, dest.ROWID FROM omtable dest, ptable " + a);
    if (classCode != 0)
        q += ", otable cls";
    q += " WHERE dest.ROWID=" + a + ".oid ";
    if (classCode != 0) {
        q += "AND cls.oid=" + a + ".oid AND cls.cid=";
        q.Int(classCode);
        q += " ";
    }
    q += "AND " + a + ".ns=";
    q.Int(ns);
    q += " AND";
    return q;
}

void RunIds(sqlite3* db, const Query& q, std::set<Kx::Guid>* ids, std::vector<Kx::Guid>* ordered,
            std::map<Kx::Guid, int64_t>* rows = nullptr)
{
    Kx::SqliteStmtPtr stmt;
    q.PrepareOn(db, stmt);
    while (stmt.Step(Kx::SqliteStmtPtr::OnBusyExhausted::Busy)) {
        if (stmt.ColumnType(0) != SQLITE_INTEGER || stmt.ColumnType(1) != SQLITE_INTEGER)
            continue;
        const Kx::Guid id = Kx::Db::Sql::GuidFromHalves(stmt.ColumnInt64(0), stmt.ColumnInt64(1));
        if (ids)
            ids->insert(id);
        if (ordered)
            ordered->push_back(id);
        if (rows)
            rows->emplace(id, stmt.ColumnInt64(2));
    }
}

} // namespace

int64_t CKxDatabase::RowIdOrNone(const Kx::Guid& id)
{
    int64_t row = 0;
    const Result r = GetRowId(id, &row);
    if (r == Kx::EKX_NOT_FOUND)
        return kNoRow;
    Kx::CheckResult(r);
    return row;
}

void CKxDatabase::BuildRuleCondition(Query& q, uint32_t code, IKxVariant* value, const Kx::PropKey& key)
{
    const uint32_t type = TypeOf(value);
    if (!key.category.IsNull()) {
        // A category never stored gets a row no property has: a rule on it
        // matches nothing, and "lacks the property" holds for every object.
        const int64_t category = RowIdOrNone(key.category);
        if (type == 0) {
            q += "src.oid NOT IN (SELECT oid FROM ptable WHERE propcat=";
            q.Int(category);
            if (key.number != 0) {
                q += " AND";
                Kx::Db::Sql::AppendSlots(q, "", key.number);
            }
            q += ")";
            return;
        }
        q += "src.propcat=";
        q.Int(category);
        if (key.number != 0) {
            q += " AND";
            Kx::Db::Sql::AppendSlots(q, "src.", key.number);
        }
        q += " AND ";
    } else if (type == 0) {
        // "Has no property at all" cannot hold for a row of the property table.
        q += "0";
        return;
    }
    if (Kx::Db::Values::IsNumberType(type)) {
        const char* op = nullptr;
        switch (code) {
        case Kx::kRuleEqual: op = "="; break;
        case Kx::kRuleGreater: op = ">"; break;
        case Kx::kRuleGreaterEqual: op = ">="; break;
        case Kx::kRuleLess: op = "<"; break;
        case Kx::kRuleLessEqual: op = "<="; break;
        default: throw Kx::EKX_INVALID_PARAMETER;
        }
        Kx::Db::Sql::AppendNumberCompare(q, "src.", op, Kx::Db::Sql::NumberOf(value));
        return;
    }
    if (type != 30)
        throw Kx::EKX_INVALID_VARIANT_TYPE;
    const std::string text = Kx::Db::Sql::TextOf(value);
    switch (code & 0xFFFu) {
    case Kx::kRuleEqual:
    case Kx::kRuleTextEqual:
        if (code & Kx::kRuleCaseSensitive) {
            // A case-sensitive pattern: its GLOB wildcards are the caller's.
            q += "src.string GLOB ";
            q.Text(text);
        } else {
            q += "src.string LIKE ";
            q.Text(Literal(text));
            q += " ESCAPE '!'";
        }
        return;
    case Kx::kRuleContains:
        q += "src.string LIKE ";
        q.Text(Literal(text, true, true));
        q += " ESCAPE '!'";
        return;
    case Kx::kRuleBeginsWith:
        q += "src.string LIKE ";
        q.Text(Literal(text, false, true));
        q += " ESCAPE '!'";
        return;
    case Kx::kRuleEndsWith:
        q += "src.string LIKE ";
        q.Text(Literal(text, true, false));
        q += " ESCAPE '!'";
        return;
    default:
        // No text condition has this code.
        throw Kx::EKX_DATABASE_ERROR;
    }
}

Result CKxDatabase::SelectObjects(IKxRuleList* rules, uint32_t classCode, IKxGuidList** out)
{
    return Kx::Guard([&]() -> Result {
        if (!rules)
            return Kx::EKX_INVALID_PARAMETER;
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        uint8_t op = 0;
        Kx::CheckResult(rules->GetOperator(&op));
        if (op != Kx::kRuleAnd && op != Kx::kRuleOr)
            return Kx::EKX_INVALID_PARAMETER;
        std::vector<Rule> list(rules->GetCount());
        if (list.empty())
            return Kx::EKX_DATABASE_ERROR;
        bool anyText = false;
        bool laterKeysNull = true;
        for (uint32_t i = 0; i < list.size(); ++i) {
            Kx::CheckResult(rules->GetRule(i, &list[i].code, &list[i].key, list[i].value.ResetForOutput()));
            anyText = anyText || TypeOf(list[i].value) == 30;
            laterKeysNull = laterKeysNull && (i == 0 || list[i].key.category.IsNull());
        }

        Query head = ObjectsByPropertyHead("src", classCode, m_ownNs);
        head += " ";

        std::set<Kx::Guid> result;
        if (!anyText && laterKeysNull) {
            // One statement: every condition is tested on the same property
            // row, so null-key rules narrow the first rule's property.
            Query q = head;
            for (size_t i = 0; i < list.size(); ++i) {
                if (i > 0)
                    q += op == Kx::kRuleOr ? " OR " : " AND ";
                q += "(";
                BuildRuleCondition(q, list[i].code, list[i].value, list[i].key);
                q += ")";
            }
            RunIds(m_main, q, &result, nullptr);
        } else if (op == Kx::kRuleOr) {
            for (const Rule& rule : list) {
                Query q = head;
                BuildRuleCondition(q, rule.code, rule.value, rule.key);
                RunIds(m_main, q, &result, nullptr);
            }
        } else {
            // All rules must hold. Number rules go first: they can be looked
            // up through the value index, and a text rule after them reads
            // only the rows of the objects still in the running (a text rule
            // alone reads every row of its property). No object left ends
            // the search.
            std::stable_partition(list.begin(), list.end(), [](const Rule& r) { return TypeOf(r.value) != 30; });
            // Every condition is built first: a rule that cannot be built is
            // refused even when an earlier one already found nothing.
            std::vector<Query> conditions(list.size());
            for (size_t i = 0; i < list.size(); ++i)
                BuildRuleCondition(conditions[i], list[i].code, list[i].value, list[i].key);
            std::map<Kx::Guid, int64_t> rows;
            for (size_t i = 0; i < list.size() && (i == 0 || !rows.empty()); ++i) {
                Query q = head;
                if (i > 0 && rows.size() <= kMaxNarrowedObjects) {
                    q += "src.oid IN (";
                    bool first = true;
                    for (const auto& [id, row] : rows) {
                        q += first ? "" : ",";
                        q.Int(row);
                        first = false;
                    }
                    q += ") AND ";
                }
                q.Append(conditions[i]);
                std::map<Kx::Guid, int64_t> found;
                RunIds(m_main, q, nullptr, nullptr, &found);
                if (i == 0) {
                    rows.swap(found);
                } else {
                    std::erase_if(rows, [&found](const auto& entry) { return !found.count(entry.first); });
                }
            }
            for (const auto& [id, row] : rows)
                result.insert(id);
        }
        CKxPtr<IKxGuidList> ids;
        ids.Assign(new CKxGuidList());
        for (const Kx::Guid& id : result)
            Kx::CheckResult(ids->Add(id));
        *out = ids.Detach();
        return Kx::KX_OK;
    });
}

Result CKxDatabase::SelectObjectsSorted(Kx::PropKey key, IKxVariant* start, uint8_t ascending, uint32_t classCode,
                                        IKxGuidList** out)
{
    return Kx::Guard([&]() -> Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<IKxGuidList> ids;
        ids.Assign(new CKxGuidList());
        const int64_t category = RowIdOrNone(key.category);
        if (category != kNoRow) {
            Query q = ObjectsByPropertyHead("sorter", classCode, m_ownNs);
            q += " sorter.propcat=";
            q.Int(category);
            q += " AND";
            Kx::Db::Sql::AppendSlots(q, "sorter.", key.number);
            q += " ";
            if (start) {
                q += "AND ";
                Kx::Db::Sql::AppendNumberCompare(q, "sorter.", ascending ? "<" : ">", Kx::Db::Sql::NumberOf(start));
                q += " ";
            }
            const std::string desc = ascending ? "" : " DESC";
            q += "GROUP BY sorter.oid ORDER BY " + Kx::Db::Sql::BigFirstTerm("sorter.") + desc + ", sorter.value1" +
                 desc + ", sorter.string" + desc;
            std::vector<Kx::Guid> ordered;
            RunIds(m_main, q, nullptr, &ordered);
            for (const Kx::Guid& id : ordered)
                Kx::CheckResult(ids->Add(id));
        }
        *out = ids.Detach();
        return Kx::KX_OK;
    });
}

void CKxDatabase::BuildPropertyFilter(Query& q, IKxPropertyList* filter)
{
    if (!filter)
        return;
    CKxPtr<IKxPropIdList> keys;
    Kx::CheckResult(filter->GetPropIds(keys.ResetForOutput(), nullptr));
    const uint32_t n = keys ? keys->GetCount() : 0;
    for (uint32_t i = 0; i < n; ++i) {
        Kx::PropKey key;
        CKxPtr<IKxVariant> value;
        if (keys->GetAt(i, &key) != Kx::KX_OK || filter->GetValue(key, value.ResetForOutput()) != Kx::KX_OK)
            continue;
        const uint32_t type = TypeOf(value);
        q += type == 0 ? "AND oid NOT IN (" : "AND oid IN (";
        q += "SELECT DISTINCT oid FROM ptable WHERE ns=";
        q.Int(m_ownNs);
        q += " AND propcat=";
        q.Int(RowIdOrNone(key.category));
        if (key.number != 0) {
            q += " AND";
            Kx::Db::Sql::AppendSlots(q, "", key.number);
        }
        if (type == 30) {
            // The value is matched as it is, never as a pattern.
            q += " AND string LIKE ";
            q.Text(Literal(Kx::Db::Sql::TextOf(value)));
            q += " ESCAPE '!'";
        } else if (type != 0) {
            q += " AND ";
            Kx::Db::Sql::AppendNumberCompare(q, "", "=", Kx::Db::Sql::NumberOf(value));
        }
        q += ") ";
    }
}

void CKxDatabase::CollectValues(const Query& q, IKxVariantList* list)
{
    Kx::SqliteStmtPtr stmt;
    q.PrepareOn(m_main, stmt);
    bool havePrevious = false;
    std::u16string previous;
    while (stmt.Step(Kx::SqliteStmtPtr::OnBusyExhausted::Busy)) {
        CKxPtr<IKxVariant> v = Kx::Db::Records::NewVariant();
        Kx::PropKey key;
        Kx::CheckResult(Kx::Db::Records::ReadPropertyRow(this, stmt.Get(), &key, v, nullptr));
        if (v->GetType() == 30) {
            // Texts that differ only in the case of ASCII letters and arrive
            // one after the other count once; the first keeps its case. Only
            // ASCII case is folded, as in the order above and in a text
            // rule's LIKE: a value merged here must be matched by the rule
            // of the value it was merged into.
            CKxPtr<IKxString> s;
            Kx::CheckResult(v->GetString(s.ResetForOutput()));
            std::u16string lower(s->GetBuffer(), s->GetLength());
            for (char16_t& c : lower)
                if (c >= u'A' && c <= u'Z')
                    c = static_cast<char16_t>(c - u'A' + u'a');
            if (havePrevious && lower == previous)
                continue;
            previous.swap(lower);
            havePrevious = true;
        }
        Kx::CheckResult(list->Add(v));
    }
}

Result CKxDatabase::GetDistinctValues(Kx::PropKey key, IKxPropertyList* filter, IKxGuidList* ids, uint8_t distinct,
                                      IKxVariantList** out)
{
    return Kx::Guard([&]() -> Result {
        if (!ids || ids->GetCount() == 0)
            return Kx::EKX_INVALID_PARAMETER;
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        int64_t category = 0;
        Result r = GetRowId(key.category, &category);
        if (Kx::Failed(r))
            return r;
        // A value lies in one of string, value1 or pdata by its type, so all
        // three are read: without pdata a value stored as bytes would read
        // as no value, and DISTINCT would merge every such value into one.
        Query q(distinct ? "SELECT DISTINCT proptype,string,value1,pdata FROM ptable WHERE ns="
                         : "SELECT proptype,string,value1,pdata FROM ptable WHERE ns=");
        q.Int(m_ownNs);
        q += " AND propcat=";
        q.Int(category);
        q += " ";
        if (key.number != 0) {
            q += "AND";
            Kx::Db::Sql::AppendSlots(q, "", key.number);
            q += " ";
        }
        BuildPropertyFilter(q, filter);
        // The rows of the listed objects. Row ids are this database's own
        // numbers and go into the text, so a long list needs no parameters.
        std::string rows;
        const uint32_t n = ids->GetCount();
        for (uint32_t i = 0; i < n; ++i) {
            Kx::Guid id;
            int64_t row = 0;
            if (ids->GetAt(i, &id) == Kx::KX_OK && GetRowId(id, &row) == Kx::KX_OK)
                rows.append(rows.empty() ? "" : ",").append(std::to_string(row));
        }
        q += "AND oid IN (" + rows + ") ";
        if (distinct)
            q += "ORDER BY proptype, string COLLATE NOCASE, value1, pdata";
        CKxPtr<IKxVariantList> values;
        values.Assign(new CKxVariantList());
        CollectValues(q, values);
        *out = values.Detach();
        return Kx::KX_OK;
    });
}

Result CKxDatabase::GetPropertyValues(Kx::PropKey key, IKxPropertyList* filter, uint32_t classCode, uint8_t distinct,
                                      const uint64_t* addedSince, IKxVariantList** out)
{
    return Kx::Guard([&]() -> Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        int64_t category = 0;
        Result r = GetRowId(key.category, &category);
        if (Kx::Failed(r))
            return r;
        // Asked of each row's own object (a primary-key look-up), never as a
        // list of every object of the class, which would cost a read of the
        // whole object table per call.
        Query classFilter;
        if (classCode != 0) {
            classFilter += "AND EXISTS (SELECT 1 FROM otable WHERE otable.oid=ptable.oid AND otable.cid=";
            classFilter.Int(classCode);
            classFilter += ") ";
        }
        // The value in whichever column holds it, as GetDistinctValues reads it.
        Query values(distinct ? "SELECT DISTINCT proptype,string,value1,pdata FROM ptable WHERE ns="
                              : "SELECT proptype,string,value1,pdata FROM ptable WHERE ns=");
        values.Int(m_ownNs);
        values += " AND propcat=";
        values.Int(category);
        values += " ";
        if (key.number != 0) {
            values += "AND";
            Kx::Db::Sql::AppendSlots(values, "", key.number);
            values += " ";
        }
        const uint64_t since = addedSince ? *addedSince : 0;
        if (since > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            values += "AND 0 "; // no time stamp lies after it
        } else if (since != 0) {
            values += "AND oid IN (SELECT oid FROM ptable WHERE ns=";
            values.Int(m_ownNs);
            values += " AND propcat=";
            values.Int(RowIdOrNone(kAddedToLibrary.category));
            values += " AND";
            Kx::Db::Sql::AppendSlots(values, "", kAddedToLibrary.number);
            values += " AND value1>";
            values.Int(static_cast<int64_t>(since));
            values += ") ";
        }
        BuildPropertyFilter(values, filter);
        values.Append(classFilter);
        if (distinct)
            values += "ORDER BY proptype, string COLLATE NOCASE, value1, pdata";
        CKxPtr<IKxVariantList> list;
        list.Assign(new CKxVariantList());
        CollectValues(values, list);

        // Does some object that passes the filters lack the property? Only
        // live objects count: a soft-deleted one has no rows in the namespace.
        // Asked of each candidate object through the key index, not as a
        // list of every object that has the property.
        Query missing("SELECT oid FROM ptable WHERE ns=");
        missing.Int(m_ownNs);
        missing += " AND NOT EXISTS (SELECT 1 FROM ptable has WHERE has.oid=ptable.oid AND has.ns=";
        missing.Int(m_ownNs);
        missing += " AND has.propcat=";
        missing.Int(category);
        if (key.number != 0) {
            missing += " AND";
            Kx::Db::Sql::AppendSlots(missing, "has.", key.number);
        }
        missing += ") ";
        BuildPropertyFilter(missing, filter);
        missing.Append(classFilter);
        missing += "LIMIT 1";
        Kx::SqliteStmtPtr stmt;
        missing.PrepareOn(m_main, stmt);
        if (stmt.Step(Kx::SqliteStmtPtr::OnBusyExhausted::Busy)) {
            CKxPtr<IKxVariant> empty = Kx::Db::Records::NewVariant();
            Kx::CheckResult(list->Add(empty));
        }
        *out = list.Detach();
        return Kx::KX_OK;
    });
}
