#pragma once
// Statements whose shape depends on the request (rules, filters, option
// lists): the text is assembled from fixed fragments of this library, and
// every value - a caller's number or text, a row id - is a bound parameter.
//
// Number comparisons follow the value's sign: value1 holds a uint64 as its
// raw 64 bits, so a stored uint64 of 2^63 or more reads as negative in SQL.
// The comparisons built here tell those rows apart by their stored type and
// compare the true numbers.

#include "KxSqlite.h"

#include "KxGuid.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

class IKxVariant;

namespace Kx::Db::Sql {

class Query {
public:
    Query() = default;
    explicit Query(std::string text) : m_text(std::move(text)) {}

    Query& operator+=(const std::string& fragment)
    {
        m_text += fragment;
        return *this;
    }
    // "?" bound to a number / a UTF-8 text.
    Query& Int(int64_t v);
    Query& Text(std::string utf8);
    // Appends another query with its parameters.
    Query& Append(const Query& other);

    const std::string& Sql() const { return m_text; }
    // Prepares the text on `db` (never cached: the shapes vary) and binds
    // the parameters in order. The query must outlive the statement's steps.
    void PrepareOn(sqlite3* db, Kx::SqliteStmtPtr& stmt) const;

private:
    std::string m_text;
    std::vector<std::variant<int64_t, std::string>> m_params;
};

// The 16 index slots of a property number: (n & 0xFFF0) to (n | 0xF).
int64_t SlotLow(uint32_t number);
int64_t SlotHigh(uint32_t number);
// " <alias>propid BETWEEN ? AND ?" for the slots of `number`.
void AppendSlots(Query& q, const std::string& alias, uint32_t number);

// A number value of a rule or filter: its value1 form and whether it is a
// uint64 of 2^63 or more (whose value1 is negative).
struct Number {
    int64_t value1 = 0;
    bool above63 = false;
};
// The number of a value1-type variant; other types throw
// Kx::EKX_INVALID_VARIANT_TYPE.
Number NumberOf(IKxVariant* value);
// Appends a condition "<alias>value1 <op> number" over the true numbers
// (op: "=", ">", ">=", "<", "<="). Rows without a number never match.
void AppendNumberCompare(Query& q, const std::string& alias, const std::string& op, const Number& n);
// ORDER BY term that puts uint64 values of 2^63 and more after the others,
// to be followed by "<alias>value1".
std::string BigFirstTerm(const std::string& alias);

// The UTF-8 text of a text variant (type 30); other types throw
// Kx::EKX_INVALID_VARIANT_TYPE.
std::string TextOf(IKxVariant* value);

// A GUID from the two signed halves of omtable (bytes 0-7, then 8-15).
Kx::Guid GuidFromHalves(int64_t first, int64_t second);

} // namespace Kx::Db::Sql
