/*
 * Builds SQL text and its bound values side by side, then prepares and binds them in one go. Text
 * fragments and parameters are appended in the same sequence, because PrepareOn matches them
 * purely by position. The free functions add property slot ranges and number comparisons to a
 * query, and turn variants and stored halves into plain values.
 */
#include "KxSqlQuery.h"

#include "KxString.h"
#include "KxValueColumns.h"
#include "KxVariant.h"

namespace Kx::Db::Sql {

Query& Query::Int(int64_t v)
{
    m_text += '?';
    m_params.emplace_back(v);
    return *this;
}

Query& Query::Text(std::string utf8)
{
    m_text += '?';
    m_params.emplace_back(std::move(utf8));
    return *this;
}

Query& Query::Append(const Query& other)
{
    m_text += other.m_text;
    m_params.insert(m_params.end(), other.m_params.begin(), other.m_params.end());
    return *this;
}

void Query::PrepareOn(sqlite3* db, Kx::SqliteStmtPtr& stmt) const
{
    stmt.Prepare(db, m_text, nullptr);
    int i = 1;
    for (const auto& p : m_params) {
        // Text is bound without a copy, so p has to be a reference into m_params; a copy made by
        // the loop would leave SQLite a dangling pointer.
        if (const int64_t* n = std::get_if<int64_t>(&p))
            stmt.BindInt64(i, *n);
        else
            stmt.BindText(i, std::get<std::string>(p));
        ++i;
    }
}

// For 0x1234 the slots run from 0x1230 to 0x123F.
int64_t SlotLow(uint32_t number)
{
    return static_cast<int64_t>(number & 0xFFF0u);
}

int64_t SlotHigh(uint32_t number)
{
    return static_cast<int64_t>(number | 0xFu);
}

void AppendSlots(Query& q, const std::string& alias, uint32_t number)
{
    q += " " + alias + "propid BETWEEN ";
    q.Int(SlotLow(number));
    q += " AND ";
    q.Int(SlotHigh(number));
}

Number NumberOf(IKxVariant* value)
{
    Number n;
    if (!value || !Kx::Db::Values::IsNumberType(value->GetType()))
        throw Kx::EKX_INVALID_VARIANT_TYPE;
    Kx::CheckResult(Kx::Db::Values::NumberOf(value, &n.value1));
    // 2^63 arrives here as the lowest int64, so a negative value1 of type 20 marks the upper half.
    n.above63 = value->GetType() == 20 && n.value1 < 0;
    return n;
}

void AppendNumberCompare(Query& q, const std::string& alias, const std::string& op, const Number& n)
{
    // B: the stored row is a uint64 of 2^63 or more.
    const std::string big = "(" + alias + "proptype=20 AND " + alias + "value1<0)";
    const std::string plain = alias + "value1" + op;
    const bool upward = op == ">" || op == ">=";
    const bool downward = op == "<" || op == "<=";
    if (!n.above63) {
        // Stored big values lie above every signed number.
        q += upward ? "(" + big + " OR " + plain : "(NOT " + big + " AND " + plain;
    } else {
        // Against a big number, values below 2^63 are all smaller; two big
        // values compare like their (negative) value1 bits.
        q += downward ? "(" + alias + "value1 IS NOT NULL AND (NOT " + big + " OR " + plain
                      : "(" + big + " AND " + plain;
    }
    q.Int(n.value1);
    q += (n.above63 && downward) ? "))" : ")";
}

std::string BigFirstTerm(const std::string& alias)
{
    return "(" + alias + "proptype=20 AND " + alias + "value1<0)";
}

std::string TextOf(IKxVariant* value)
{
    if (!value || value->GetType() != 30)
        throw Kx::EKX_INVALID_VARIANT_TYPE;
    CKxPtr<IKxString> s;
    Kx::CheckResult(value->GetString(s.ResetForOutput()));
    return Kx::ToUtf8String(std::u16string_view(s->GetBuffer(), s->GetLength()));
}

Kx::Guid GuidFromHalves(int64_t first, int64_t second)
{
    Kx::Guid g;
    for (int i = 0; i < 8; ++i) {
        // Lowest byte first: a first half of 0x0102 gives bytes[0] = 2 and bytes[1] = 1.
        g.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint64_t>(first) >> (8 * i));
        g.bytes[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(static_cast<uint64_t>(second) >> (8 * i));
    }
    return g;
}

} // namespace Kx::Db::Sql
