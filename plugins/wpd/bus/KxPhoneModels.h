#pragma once
// The phone-model table: the maker's type designators ("TD-" and a decimal
// number) with each model's marketing name and family, and its two
// look-ups.
//
// The plug-in's own rows come from KxPhoneModelRows.inc; a table can also be
// made from any rows (tests bring their own). Rows keep their table order,
// which decides among rows of the same number (the first is found by
// number, the last by name).

#include "KxGuid.h"
#include "KxResult.h"

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Kx::Wpd {

// Family codes of the rows.
enum PhoneFamilyCode : uint32_t {
    kFamilyCodeVexa = 0,
    kFamilyCodeOrlix = 1,
    kFamilyCodeSundo = 2,
    kFamilyCodeTirra = 3,
};

struct PhoneModelRow {
    uint32_t number;      // the designator's digits
    const char16_t* name; // the marketing name
    uint32_t family;      // a PhoneFamilyCode
};

// The family id of a family code; the null id for any other code.
Guid FamilyOfCode(uint32_t code);

class PhoneModelTable {
public:
    // Copies the rows (their texts too). A null name reads as empty.
    explicit PhoneModelTable(std::span<const PhoneModelRow> rows);
    PhoneModelTable(const PhoneModelTable&) = delete;
    PhoneModelTable& operator=(const PhoneModelTable&) = delete;

    // The row of a designator: the first three characters (the prefix) are
    // passed over and the decimal digits that lead the rest are the number
    // (none: 0). EKX_NOT_FOUND for a code of 4 characters or fewer, for
    // digits whose value does not fit 32 bits, and when no row has the
    // number; *family and *name are left as they were then. A row whose
    // family code is unknown gives the null family.
    Result FindModelByTypeDesignator(std::u16string_view code, Guid* family, std::u16string* name) const;

    // "TD-" and the number of the last row whose name equals modelName
    // exactly; EKX_NOT_FOUND (and *designator unchanged) when none does.
    Result FindTypeDesignatorByModelName(std::u16string_view modelName, std::u16string* designator) const;

    size_t RowCount() const { return m_rows.size(); }

private:
    struct Row {
        uint32_t number;
        std::u16string name;
        uint32_t family;
    };
    // The rows by number (table order among equal numbers), made on the
    // first look-up by number, once, whichever threads look up together.
    const std::vector<const Row*>& ByNumber() const;

    std::vector<Row> m_rows; // table order
    mutable std::once_flag m_sortOnce;
    mutable std::vector<const Row*> m_byNumber;
};

// The plug-in's own table (KxPhoneModelRows.inc), made on first use.
const PhoneModelTable& DefaultPhoneModelTable();

} // namespace Kx::Wpd
