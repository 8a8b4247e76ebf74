/*
 * Connects signal to signal, so receivers need to know only this object, while the install request
 * is a direct call on the attached thread object.
 */
#include "SelfUpdaterInterface.h"

#include "SelfUpdaterThread.h"

namespace Kx::App {

SelfUpdaterInterface::SelfUpdaterInterface(QObject* parent) : QObject(parent) {}

SelfUpdaterInterface::~SelfUpdaterInterface()
{
    // The thread object is not owned here, so the pointer is dropped without deleting anything.
    m_thread = nullptr;
}

bool SelfUpdaterInterface::attachThread(SelfUpdaterThread* thread)
{
    m_thread = thread;
    if (!thread)
        return false;
    bool ok = true;
    // Each connect stands before "&& ok", so one failure does not skip the connections after it.
    ok = connect(thread, &SelfUpdaterThread::updateInstalled, this, &SelfUpdaterInterface::updateInstalled) && ok;
    ok = connect(thread, &SelfUpdaterThread::proxyAuthRequired, this, &SelfUpdaterInterface::proxyAuthRequired) && ok;
    ok = connect(thread, &SelfUpdaterThread::clearProxyAuthMessage, this,
                 &SelfUpdaterInterface::clearProxyAuthMessage)
         && ok;
    ok = connect(thread, &SelfUpdaterThread::silentUpdateDownloaded, this,
                 &SelfUpdaterInterface::silentUpdateDownloaded)
         && ok;
    return ok;
}

void SelfUpdaterInterface::installUpdate()
{
    if (m_thread)
        m_thread->onInstallPackage();
}

} // namespace Kx::App
