#include "AppVersion.h"

#include "AppVersionConfig.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>

namespace Kx::App {

namespace {

QMutex& versionMutex()
{
    static QMutex mutex;
    return mutex;
}

// A function-local static, so it holds the comma form before any start-up
// code (or any other static) asks for it.
QString& versionText()
{
    static QString text = QString::fromLatin1(KX_APP_VERSION_COMMA);
    return text;
}

} // namespace

QString applicationVersionText()
{
    const QMutexLocker lock(&versionMutex());
    return versionText();
}

void setApplicationVersionText(const QString& text)
{
    const QMutexLocker lock(&versionMutex());
    versionText() = text;
}

QString moduleVersionText()
{
    QString text = QString::fromLatin1(KX_APP_VERSION_COMMA);
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    return text;
}

const char* applicationVersionBytes()
{
    // One buffer per thread: a call on another thread never replaces the
    // bytes a caller is still reading.
    thread_local QByteArray bytes;
    bytes = applicationVersionText().toLocal8Bit();
    return bytes.constData();
}

} // namespace Kx::App
