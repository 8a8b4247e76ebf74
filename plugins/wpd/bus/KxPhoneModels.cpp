/*
 * Answers look-ups between type designators and marketing names from a table that copies its rows
 * once and never changes them. A look-up by number reads the leading digits of the code, then
 * searches an index of row pointers that is sorted on first use. A look-up by name walks the rows
 * themselves from the end. Both leave their outputs untouched unless a row is found.
 */
#include "KxPhoneModels.h"

#include "KxWpdIds.h"

#include <algorithm>
#include <limits>

namespace Kx::Wpd {

namespace {

constexpr char16_t kDesignatorPrefix[] = u"TD-";
constexpr size_t kPrefixLength = 3;
constexpr size_t kShortestCode = 5;

// The designator's number: the digits that lead the text, as an unsigned
// 32-bit value (no digit: 0). False when the digits overflow 32 bits, so
// that "TD-65537" can never wrap onto a small number.
bool ReadNumber(std::u16string_view digits, uint32_t* out)
{
    // The sum is checked after each digit, so it is at most 4294967295 before the next step and
    // times ten plus nine still fits 64 bits. "123A7" gives 123.
    uint64_t value = 0;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9')
            break;
        value = value * 10 + static_cast<uint64_t>(c - u'0');
        if (value > std::numeric_limits<uint32_t>::max())
            return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

std::u16string DecimalText(uint32_t n)
{
    std::u16string digits;
    // The body runs once even for 0, which gives "0" and not an empty text.
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + n % 10));
        n /= 10;
    } while (n != 0);
    return digits;
}

} // namespace

Guid FamilyOfCode(uint32_t code)
{
    switch (code) {
    case kFamilyCodeVexa:
        return kFamilyVexa;
    case kFamilyCodeOrlix:
        return kFamilyOrlix;
    case kFamilyCodeSundo:
        return kFamilySundo;
    case kFamilyCodeTirra:
        return kFamilyTirra;
    default:
        return Guid();
    }
}

PhoneModelTable::PhoneModelTable(std::span<const PhoneModelRow> rows)
{
    m_rows.reserve(rows.size());
    for (const PhoneModelRow& row : rows)
        m_rows.push_back(Row{row.number, row.name ? std::u16string(row.name) : std::u16string(), row.family});
}

const std::vector<const PhoneModelTable::Row*>& PhoneModelTable::ByNumber() const
{
    // The index points into m_rows, so m_rows must not grow or be reordered once it is filled.
    std::call_once(m_sortOnce, [this] {
        std::vector<const Row*> sorted;
        sorted.reserve(m_rows.size());
        for (const Row& row : m_rows)
            sorted.push_back(&row);
        // Stability keeps table order among equal numbers, so lower_bound lands on the first such
        // row of the table.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Row* a, const Row* b) { return a->number < b->number; });
        m_byNumber = std::move(sorted);
    });
    return m_byNumber;
}

Result PhoneModelTable::FindModelByTypeDesignator(std::u16string_view code, Guid* family, std::u16string* name) const
{
    if (!family || !name)
        return EKX_INVALID_POINTER;
    if (code.size() < kShortestCode)
        return EKX_NOT_FOUND;
    uint32_t number = 0;
    // The prefix is skipped without being compared: "XX-12" finds the same row as "TD-12".
    if (!ReadNumber(code.substr(kPrefixLength), &number))
        return EKX_NOT_FOUND;
    const std::vector<const Row*>& rows = ByNumber();
    const auto it = std::lower_bound(rows.begin(), rows.end(), number,
                                     [](const Row* row, uint32_t n) { return row->number < n; });
    if (it == rows.end() || (*it)->number != number)
        return EKX_NOT_FOUND;
    *family = FamilyOfCode((*it)->family);
    *name = (*it)->name;
    return KX_OK;
}

Result PhoneModelTable::FindTypeDesignatorByModelName(std::u16string_view modelName, std::u16string* designator) const
{
    if (!designator)
        return EKX_INVALID_POINTER;
    // Walked backwards so that the last row of a repeated name wins.
    for (auto it = m_rows.rbegin(); it != m_rows.rend(); ++it) {
        if (it->name == modelName) {
            *designator = kDesignatorPrefix + DecimalText(it->number);
            return KX_OK;
        }
    }
    return EKX_NOT_FOUND;
}

const PhoneModelTable& DefaultPhoneModelTable()
{
    static constexpr PhoneModelRow kRows[] = {
#include "KxPhoneModelRows.inc"
    };
    // Built once, on first use, by whichever thread comes first.
    static const PhoneModelTable table{std::span<const PhoneModelRow>(kRows)};
    return table;
}

} // namespace Kx::Wpd
