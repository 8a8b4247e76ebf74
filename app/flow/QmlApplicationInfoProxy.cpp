/*
 * Takes the application's version at construction and asks for the platform's on read, keeping the
 * first non-empty answer so that later reads return it directly.
 */
#include "QmlApplicationInfoProxy.h"

#include "AppVersion.h"
#include "KxDeviceOperationsThread.h"

namespace Kx::App {

QmlApplicationInfoProxy::QmlApplicationInfoProxy(QObject* parent)
    : QObject(parent), m_telumaVersion(moduleVersionText())
{
    emit telumaVersionChanged();
    emit kxVersionChanged();
}

QString QmlApplicationInfoProxy::kxVersion()
{
    if (m_kxVersion.isEmpty())
        m_kxVersion = KxDeviceOperationsThread::kxVersion();
    return m_kxVersion;
}

} // namespace Kx::App
