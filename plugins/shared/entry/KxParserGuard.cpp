#include "KxParserGuard.h"

#include "KxLogger.h"

namespace Kx::Parsers {

void LogCaught(const char* where, const char* what, Result answer) noexcept
{
    try {
        Logger().AppendText(where).AppendText("caught").AppendText(what).AppendText("->").AppendHex(
            static_cast<uint32_t>(answer));
    } catch (...) {
        // The log never stops an answer.
    }
}

void LogNote(const char* where, const char* what) noexcept
{
    try {
        Logger().AppendText(where).AppendText(what);
    } catch (...) {
        // The log never stops an answer.
    }
}

} // namespace Kx::Parsers
