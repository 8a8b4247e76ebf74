#pragma once
// The framework log: one diagnostic line built from a few items, appended
// to "kxcore.log" in the user's private temporary folder when the last copy
// of the line object goes away, and only while the setting "LogsEnabled"
// (organisation "Halvern", application "Kestrix") is true.
//
//     Kx::Logger().AppendText("EnumObjectsBegin(): Failed! retVal:").AppendHex(r);
//
// Items are separated by one space; a line carries no level, time or thread.
// Texts and strings are escaped (line breaks and other control characters
// as "\n", "\xHH" ..., a backslash as "\\"), so one line object is always
// one line of the file.
// The log never fails: a missing setting means off, and a line that cannot
// be written is dropped.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>

namespace Kx {

class Logger {
public:
    struct LogData {
        std::ostringstream text;
        std::ostringstream savedFormat; // keeps the text's format across a hexadecimal item
        bool spaces = true;
        bool firstItem = true;
    };

    // A new, empty line.
    Logger();
    // Takes over `data` (a new, empty line when null).
    explicit Logger(LogData* data);
    // Copies share the line; it is written once, by the last of them.
    Logger(const Logger&) = default;
    Logger& operator=(const Logger&) = delete;
    ~Logger();

    // The text as is; null writes "<NULL pointer to char>".
    Logger& AppendText(const char* text);
    // "0x" and at least eight lowercase hexadecimal digits ("0x8010000d").
    Logger& AppendHex(uint32_t value);
    // Decimal.
    Logger& AppendUInt(uint32_t value);
    // An IKxString's text in UTF-8 between double quotes; null writes
    // "<NULL pointer to IKxString>", a failed conversion
    // "<failed conversion to UTF-8>". Any string interface with the
    // IKxString's ToUtf8 is accepted.
    template <class S>
    Logger& AppendString(S* string)
    {
        if (!string)
            return AppendString(nullptr);
        return AppendQuotedUtf8(string->ToUtf8());
    }
    Logger& AppendString(std::nullptr_t);

private:
    void Separate();
    Logger& AppendQuotedUtf8(const char* utf8);

    std::shared_ptr<LogData> m_data;
};

} // namespace Kx
