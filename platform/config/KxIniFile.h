#pragma once
// Reader of the INI files that QSettings (IniFormat, and NativeFormat on
// Linux) writes, so that settings written by the Qt programs of the system
// read the same here without Qt.
//
// What it understands, as QSettings does:
// - "[Section]" starts a section; keys of "[General]" (any letter case) and
//   keys before the first section are top-level keys; "[%General]" is the
//   section literally named "General". A key in a section is "Section/key".
// - "key=value": the key is trimmed and %XX / %UXXXX escapes and '\' (as '/')
//   are decoded; a later line for the same key replaces an earlier one.
// - Values: surrounding blanks are dropped; "..." quotes keep blanks, commas
//   and ';'; backslash escapes \a \b \f \n \r \t \v \" \' \? \\, \x<hex> (one
//   UTF-16 unit), \<octal> and a backslash before a line break (continuation);
//   an unquoted ',' makes the value a list.
// - ';' at the start of a line, or outside quotes later in a line, starts a
//   comment; a line without '=' is ignored; a UTF-8 byte-order mark is skipped.
// - A value starting with '@' is a typed value: "@@" is a literal '@',
//   @ByteArray(...) and @String(...) hold text, other types are not text.

#include "KxResult.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Kx::Platform {

class IniFile {
public:
    // Largest file Load reads: settings files are small, and the reader must
    // not allocate without bound on a file it does not control.
    static constexpr uint64_t kMaxFileSize = 1u << 20;

    struct Value {
        std::u16string text;            // the value, when it is not a list
        std::vector<std::u16string> list; // the items, when it is a list
        bool isList = false;
        bool isTyped = false;           // an '@' value other than text
    };

    // Reads and parses a file. Kx::EKX_FILE_NOT_FOUND when it cannot be opened or
    // is not a regular file, Kx::EKX_FILE_OPENING_FAILED when reading fails or it
    // is larger than kMaxFileSize.
    Result Load(const std::string& path);

    // Parses the bytes of a file (replacing what was held).
    void Parse(std::string_view data);

    const Value* Find(std::u16string_view key) const;

    // The text a QSettings value("key").toString() answers: the value itself,
    // the only item of a one-item list, the text of @ByteArray/@String.
    // Kx::EKX_NOT_FOUND when the key is absent or the value is not text.
    Result GetString(std::u16string_view key, std::u16string* out) const;

    // Whether the file has the group `group` ("A/B"; a backslash also separates
    // levels, and empty levels count for nothing): a section header names it
    // or a group below it, or a key lies inside it. A key of that name alone
    // is not a group; a section header without keys is one, as a registry
    // key without values exists.
    bool HasGroup(std::u16string_view group) const;

    // The value `name` inside the group `group` (levels as HasGroup reads
    // them; the group of a registry key and the name of one of its values).
    // Null when there is none.
    const Value* FindInGroup(std::u16string_view group, std::u16string_view name) const;

    const std::map<std::u16string, Value, std::less<>>& Values() const { return m_values; }

private:
    std::map<std::u16string, Value, std::less<>> m_values;
    std::vector<std::u16string> m_sections; // every section header but [General], as written
};

} // namespace Kx::Platform
