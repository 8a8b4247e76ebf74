#pragma once
// The form of a phone's serial number that may name a settings group, the
// per-device file and backup files. The serial comes from the phone, so it
// is used as it stands only when it is 1 to 64 of [A-Za-z0-9_-]; any other
// serial is written as "~" and the hexadecimal digits of its UTF-8 bytes
// (or, past 64 bytes, of their SHA-256 as "~s" and 64 digits), which can
// hold no separator, no dot and nothing a file system or QSettings treats
// specially, and never equals a serial used as it stands.

#include <QString>

namespace Kx::App {

QString deviceIdToSafeName(const QString& serial);

} // namespace Kx::App
