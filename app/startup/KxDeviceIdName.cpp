/*
 * Passes a short plain serial through unchanged and encodes any other, so the name stays bounded
 * in length whatever the phone reports.
 */
#include "KxDeviceIdName.h"

#include <QCryptographicHash>

namespace Kx::App {

namespace {

constexpr qsizetype kMaxPlainLength = 64;

bool isPlain(const QString& serial)
{
    if (serial.isEmpty() || serial.size() > kMaxPlainLength)
        return false;
    for (QChar c : serial) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

QString deviceIdToSafeName(const QString& serial)
{
    if (isPlain(serial))
        return serial;
    const QByteArray bytes = serial.toUtf8();
    // This limit counts UTF-8 bytes, while isPlain counts UTF-16 units. The "s" of the hashed form
    // is no hexadecimal digit, which keeps both encoded forms apart.
    if (bytes.size() <= kMaxPlainLength)
        return QStringLiteral("~") + QString::fromLatin1(bytes.toHex());
    return QStringLiteral("~s") + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace Kx::App
