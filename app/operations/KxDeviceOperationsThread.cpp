/*
 * Runs an event loop on a thread of its own around one engine session. run() opens the session,
 * publishes it through an atomic pointer, lets the hooks build the connectivity object on this
 * thread, and takes these down in reverse order once the loop ends. The hooks are read in run()
 * without a lock, so they have to be set before start().
 */
#include "KxDeviceOperationsThread.h"

#include "KxAppUtilities.h"
#include "QKxApi.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>

#include <memory>

namespace Kx::App {

namespace {
// Shared by every instance, and guarded because run() writes the text on its own thread while
// kxVersion() may be called from another.
QMutex g_versionMutex;
QString g_version;
} // namespace

KxDeviceOperationsThread::KxDeviceOperationsThread(QObject* parent)
    : QThread(parent), m_hooks(KxOperationsRunner::SessionHooks::defaults())
{
}

KxDeviceOperationsThread::~KxDeviceOperationsThread() = default;

void KxDeviceOperationsThread::setSessionHooks(KxOperationsRunner::SessionHooks hooks)
{
    m_hooks.replaceWith(std::move(hooks));
}

void KxDeviceOperationsThread::setConnectivityHooks(ConnectivityHooks hooks)
{
    m_connectivityHooks = std::move(hooks);
}

QString KxDeviceOperationsThread::kxVersion()
{
    QMutexLocker lock(&g_versionMutex);
    return g_version;
}

bool KxDeviceOperationsThread::hasSession() const
{
    return m_api.load() != nullptr;
}

void KxDeviceOperationsThread::run()
{
    const QString name = objectName();
    qDebug() << "KxDeviceOperationsThread: Started in separate thread" << QThread::currentThreadId() << name;
    auto api = std::make_unique<QKxApi>();
    for (int attempt = 0; attempt < kInitAttempts; ++attempt) {
        const Kx::Result r = m_hooks.initialize(*api);
        if (Kx::Failed(r)) {
            qCritical() << name << "Can't initialize KX, status:" << resultCodeName(r);
            // The last failure pauses as well, so three failed attempts ask for 3 * 500 = 1500 ms
            // of pause before the thread ends without a session.
            m_hooks.sleep(kInitPauseMs);
            continue;
        }
        QString version;
        const Kx::Result versionRead = api->getKxVersion(version);
        qDebug() << name << "QKxApi version:" << version << "status:" << resultCodeName(versionRead);
        if (Kx::Succeeded(versionRead)) {
            QMutexLocker lock(&g_versionMutex);
            if (g_version.isEmpty())
                g_version = version;
        }
        m_api.store(api.get());
        if (m_connectivityHooks.create)
            m_connectivity = m_connectivityHooks.create(api.get());
        if (m_connectivity) {
            emit connectivityInitialized(m_connectivity);
            if (m_connectivityHooks.lookConnectedDevices)
                m_connectivityHooks.lookConnectedDevices(m_connectivity);
        }
        exec();
        // The object was made from the session, so it goes before Terminate; hasSession() turns
        // false before the session closes.
        if (m_connectivity && m_connectivityHooks.destroy)
            m_connectivityHooks.destroy(m_connectivity);
        m_connectivity = nullptr;
        m_api.store(nullptr);
        const Kx::Result ended = api->Terminate();
        qDebug() << name << "QKxApi Terminated, status:" << resultCodeName(ended);
        break;
    }
    qDebug() << "KxDeviceOperationsThread: Exiting from thread.";
}

} // namespace Kx::App
