#pragma once
// The process-wide version text of the application.
//
// It starts as the compiled-in version in its comma form ("1,1,280,2527") and
// becomes moduleVersionText() during start-up. Readers: get_version, the file
// log's name, the tray's tooltip.

#include <QString>

namespace Kx::App {

// The current version text (thread-safe).
QString applicationVersionText();
void setApplicationVersionText(const QString& text);
// The compiled-in version with "," turned into "." ("1.1.280.2527").
QString moduleVersionText();
// The version text as local 8-bit bytes, NUL-terminated, in a buffer of the
// calling thread that stays valid until that thread's next call.
const char* applicationVersionBytes();

} // namespace Kx::App
