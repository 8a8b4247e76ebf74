/*
 * Builds the runners and their operations once, in the constructor, and makes the device,
 * self-update and network threads anew on each start that finds them gone. A stop first asks
 * threads to end and then waits for each with a time limit; a thread that misses it is detached
 * and frees itself later, so a stop does not hang on it. stopEngine ends everything, while
 * stopForUpdate leaves the self-update and network threads running. The member pointers double as
 * state: null means not made, already deleted or let go, and the start and stop paths branch on
 * that.
 */
#include "EngineStarter.h"

#include "DeviceBackupRestore.h"
#include "DeviceChangeEnumerator.h"
#include "DeviceConnectivityInterface.h"
#include "DeviceSizeListener.h"
#include "EngineDeviceConnectivity.h"
#include "LanMonitor.h"
#include "LocalChangeEnumerator.h"
#include "LocalContentEnumerator.h"
#include "LocalContentEnumeratorArtist.h"
#include "LocalDropTransferOperation.h"
#include "LocalEnumerateApps.h"
#include "LocalRefreshContent.h"
#include "LocalTransferOperation.h"
#include "NpsEngine.h"
#include "NpsInterface.h"
#include "SelfUpdaterInterface.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <memory>

namespace Kx::App {

namespace {
// Held while the instance is made and also while it is deleted. QMutex is not recursive, so
// nothing that the constructor or destructor runs or waits for may call instance(): it would block
// on this lock.
QMutex g_instanceMutex;
EngineStarter* g_instance = nullptr;
} // namespace

EngineStarter* EngineStarter::instance()
{
    QMutexLocker lock(&g_instanceMutex);
    if (!g_instance)
        g_instance = new EngineStarter();
    return g_instance;
}

void EngineStarter::destroyInstance()
{
    QMutexLocker lock(&g_instanceMutex);
    delete g_instance;
    g_instance = nullptr;
}

// The operations exist from here on, so callers can connect to them before startEngine; no thread
// runs yet.
EngineStarter::EngineStarter()
{
    m_deviceOpRunner = new KxOperationsRunner(this);
    m_deviceOpRunner->setObjectName(QStringLiteral("DeviceOpRunner"));
    m_localOpRunnerChangelog = new KxOperationsRunner(this);
    m_localOpRunnerChangelog->setObjectName(QStringLiteral("LocalOpRunnerChangelog"));
    m_localOpRunnerEnumContent = new KxOperationsRunner(this);
    m_localOpRunnerEnumContent->setObjectName(QStringLiteral("LocalOpRunnerEnumContent"));
    // Each runner owns its operations.
    m_deviceChangeEnumerator = new DeviceChangeEnumerator();
    m_deviceOpRunner->addOperation(m_deviceChangeEnumerator);
    m_deviceSizeListener = new DeviceSizeListener();
    m_deviceOpRunner->addOperation(m_deviceSizeListener);
    m_deviceBackupRestore = new DeviceBackupRestore();
    m_deviceOpRunner->addOperation(m_deviceBackupRestore);
    m_localChangeEnumerator = new LocalChangeEnumerator();
    m_localOpRunnerChangelog->addOperation(m_localChangeEnumerator);
    m_localContentEnumerator = new LocalContentEnumerator();
    m_localOpRunnerEnumContent->addOperation(m_localContentEnumerator);
    m_localContentEnumeratorArtist = new LocalContentEnumeratorArtist();
    m_localOpRunnerEnumContent->addOperation(m_localContentEnumeratorArtist);
    m_localEnumerateApps = new LocalEnumerateApps();
    m_localOpRunnerChangelog->addOperation(m_localEnumerateApps);
    m_localRefreshContent = new LocalRefreshContent();
    m_localOpRunnerChangelog->addOperation(m_localRefreshContent);
    m_localTransferOperation = new LocalTransferOperation();
    m_deviceOpRunner->addOperation(m_localTransferOperation);
    m_localDropTransferOperation = new LocalDropTransferOperation();
    m_localOpRunnerChangelog->addOperation(m_localDropTransferOperation);
    m_selfUpdaterInterface = new SelfUpdaterInterface(this);
    m_npsInterface = new NpsInterface(this);
    m_deviceInterface = new DeviceConnectivityInterface(this);
    m_connectivityHooks = EngineDeviceConnectivity::hooks();
    // An ended engine takes the runners' sessions with it: each lets go at
    // once (device connectivity reaches a new engine only once no session
    // of the old one is left) and opens a new one for its next request.
    connect(m_deviceInterface, &DeviceConnectivityInterface::kxCrashed, this, [this] {
        // The pointers are read when the crash is reported, not when the connection is made, so a
        // runner that a stop has let go in the meantime is null here and is passed over.
        for (KxOperationsRunner* runner : {m_deviceOpRunner, m_localOpRunnerChangelog, m_localOpRunnerEnumContent}) {
            if (runner)
                runner->dropSession();
        }
    });
}

// A failed save is only logged and the stop goes ahead. The stop must happen here, because
// QObject's destructor then deletes the child runners, and deleting a QThread that still runs ends
// the process. Runners that did not end in time are no longer children by then.
EngineStarter::~EngineStarter()
{
    const Kx::Result saved = m_settingsManager.save();
    if (Kx::Failed(saved))
        qWarning() << "EngineStarter::~EngineStarter: the settings were not saved";
    stopEngine();
}

void EngineStarter::setDeviceThreadHooks(KxOperationsRunner::SessionHooks session,
                                         KxDeviceOperationsThread::ConnectivityHooks connectivity)
{
    m_deviceSessionHooks = std::move(session);
    m_connectivityHooks = std::move(connectivity);
}

void EngineStarter::startEngine()
{
    qDebug() << "EngineStarter::startEngine";
    // This pointer marks a started engine. stopEngine clears it; stopForUpdate clears it only when
    // the thread had to be let go, so after an ordinary stop for an update a start does nothing
    // until stopEngine has run.
    if (m_deviceConnectivityThread)
        return;
    startOnlineThreads();
    m_deviceConnectivityThread = new KxDeviceOperationsThread();
    m_deviceConnectivityThread->setObjectName(QStringLiteral("KxDeviceConnectivityThread"));
    m_deviceConnectivityThread->setSessionHooks(m_deviceSessionHooks);
    m_deviceConnectivityThread->setConnectivityHooks(m_connectivityHooks);
    // Direct: the face makes its relay connections on the device thread,
    // before that thread looks for the first phones.
    connect(m_deviceConnectivityThread, &KxDeviceOperationsThread::connectivityInitialized, m_deviceInterface,
            &DeviceConnectivityInterface::onConnectivityReady, Qt::DirectConnection);
    // The survey names the phone it asks about.
    connect(m_deviceInterface, qOverload<const QString&>(&DeviceConnectivityInterface::deviceAdded), m_npsInterface,
            &NpsInterface::deviceAdded, Qt::UniqueConnection);
    // Started only after the hooks and connections are in place, so no early report is lost. The
    // unique connection above matters on a second start: both of its ends outlive a stop, and a
    // plain connect would then deliver each phone twice.
    m_deviceConnectivityThread->start(QThread::LowPriority);

    // A runner runs once: after a stop its thread has ended for good.
    for (KxOperationsRunner* runner : {m_deviceOpRunner, m_localOpRunnerChangelog, m_localOpRunnerEnumContent}) {
        if (runner && !runner->isRunning() && !runner->isFinished())
            runner->start(QThread::LowPriority);
    }
}

// Each half has its own guard, because these threads can still be running when startEngine makes a
// new device thread. The self-update half comes first: the network half connects the monitor to
// m_selfUpdaterThread.
void EngineStarter::startOnlineThreads()
{
    if (!m_selfUpdaterThread) {
        m_selfUpdaterThread = new SelfUpdaterThread(
            &m_settingsManager, m_selfUpdaterConfig ? *m_selfUpdaterConfig : SelfUpdaterConfig::defaults());
        m_selfUpdaterThread->setObjectName(QStringLiteral("SelfUpdaterThread"));
        m_selfUpdaterThread->setEngineStopper([this] { stopForUpdate(); });
        if (!m_selfUpdaterInterface->attachThread(m_selfUpdaterThread))
            qWarning() << "EngineStarter::startEngine: the self-update's signals are not all connected";
        // Its slots run in its own event loop.
        m_selfUpdaterThread->moveToThread(m_selfUpdaterThread);
        m_selfUpdaterThread->start(QThread::LowPriority);
    }
    if (m_networkThread)
        return;
    m_networkThread = new QThread();
    m_networkThread->setObjectName(QStringLiteral("NetworkOpThread"));
    // The monitor and the survey engine get no parent here: Qt does not move an object with a
    // parent to another thread, and stopOnlineThreads deletes both itself.
    m_lanMonitor = new LanMonitor(m_networkProbe);
    m_lanMonitor->moveToThread(m_networkThread);
    m_lanMonitor->startMonitoring();
    NpsEngineConfig survey;
    survey.settings = &m_settingsManager;
    m_npsEngine = new NpsEngine(survey);
    NpsEngine::connectTo(m_npsInterface, m_npsEngine, m_lanMonitor);
    connect(m_lanMonitor, &LanMonitor::connectionStateChanged, m_selfUpdaterThread,
            &SelfUpdaterThread::onNetworkStateChanged, Qt::QueuedConnection);
    m_npsEngine->moveToThread(m_networkThread);
    m_networkThread->start(QThread::LowPriority);
    m_npsEngine->initialize();
}

// Both threads are told to quit before the first wait, so they wind down side by side. The
// pointers are cleared whether or not a thread ended in time, which lets the next start make new
// ones.
void EngineStarter::stopOnlineThreads()
{
    if (m_lanMonitor)
        m_lanMonitor->stopMonitoring();
    if (m_selfUpdaterThread)
        m_selfUpdaterThread->quit();
    if (m_networkThread)
        m_networkThread->quit();
    if (m_selfUpdaterThread) {
        endThread(m_selfUpdaterThread, "SelfUpdaterThread", "EngineStarter::stopEngine() m_selfUpdaterThread");
        m_selfUpdaterThread = nullptr;
    }
    if (m_networkThread) {
        // Only after the thread has ended may its objects be deleted directly from here; otherwise
        // that is left to the thread's finished signal.
        if (waitFor(m_networkThread, "NetworkOpThread")) {
            qDebug() << "EngineStarter::stopEngine() m_networkThread";
            delete m_lanMonitor;
            // Its destructor keeps the survey's state.
            delete m_npsEngine;
            delete m_networkThread;
        } else {
            // The monitor and the survey engine go with their thread once
            // that ends.
            connect(m_networkThread, &QThread::finished, m_lanMonitor, &QObject::deleteLater);
            connect(m_networkThread, &QThread::finished, m_npsEngine, &QObject::deleteLater);
            abandon(m_networkThread, "NetworkOpThread");
        }
        m_lanMonitor = nullptr;
        m_npsEngine = nullptr;
        m_networkThread = nullptr;
    }
}

// The operation pointers are cleared before the runners are told to stop, so the getters do not
// hand out an operation that an ending runner is deleting. The runner pointers stay, since the
// callers still have to wait on them.
void EngineStarter::stopRunners()
{
    // A runner deletes its operations when its thread ends.
    m_deviceChangeEnumerator = nullptr;
    m_deviceSizeListener = nullptr;
    m_deviceBackupRestore = nullptr;
    m_localChangeEnumerator = nullptr;
    m_localContentEnumerator = nullptr;
    m_localContentEnumeratorArtist = nullptr;
    m_localEnumerateApps = nullptr;
    m_localRefreshContent = nullptr;
    m_localTransferOperation = nullptr;
    m_localDropTransferOperation = nullptr;
    for (KxOperationsRunner* runner : {m_deviceOpRunner, m_localOpRunnerChangelog, m_localOpRunnerEnumContent}) {
        if (runner)
            runner->stop();
    }
}

bool EngineStarter::waitFor(QThread* thread, const char* what)
{
    // Returns true at once for a thread that has ended or was never started, so a stop without a
    // start works. Each call gets a fresh limit: stopEngine waits for up to six threads in turn,
    // so with the default 60000 ms it can take 6 x 60 s = 360 s.
    if (thread->wait(QDeadlineTimer(m_stopWaitMs)))
        return true;
    qCritical() << "EngineStarter: the thread" << what << "did not end within" << m_stopWaitMs
                << "ms; it is left to end by itself";
    return false;
}

void EngineStarter::abandon(QThread* thread, const char* what)
{
    // Deleting a running QThread ends the process, and terminating one
    // leaves its locks and engine session behind: the thread keeps running
    // without an owner and deletes itself once it ends.
    qCritical() << "EngineStarter: letting go of" << what;
    // The runners are children of the starter; left so, a running one would be deleted along with
    // it.
    thread->setParent(nullptr);
    // The thread object is freed on the application's thread once the thread
    // has ended. A deleteLater on the object itself would, for a thread
    // object that lives in its own thread (the self-update thread), run
    // inside that thread's own ending and abort the process.
    // Whichever of the two calls below comes first frees it.
    const auto freed = std::make_shared<std::atomic<bool>>(false);
    // If the thread ends between the connect and the isFinished check, this is queued twice: the
    // first run finds false, sets true and deletes, the second finds true and returns without
    // touching the dead pointer. The wait is needed because finished is emitted shortly before the
    // thread has really ended.
    const auto free = [thread, freed] {
        if (freed->exchange(true))
            return;
        thread->wait();
        delete thread;
    };
    connect(thread, &QThread::finished, QCoreApplication::instance(), free, Qt::QueuedConnection);
    if (thread->isFinished())
        QMetaObject::invokeMethod(QCoreApplication::instance(), free, Qt::QueuedConnection);
}

// The pointer must not be used after this call in either case, so callers set their member to
// null.
void EngineStarter::endThread(QThread* thread, const char* what, const char* done)
{
    if (waitFor(thread, what)) {
        qDebug() << done;
        delete thread;
    } else {
        abandon(thread, what);
    }
}

void EngineStarter::stopEngine()
{
    qDebug() << "EngineStarter::stopEngine";
    stopOnlineThreads();
    if (m_deviceConnectivityThread)
        m_deviceConnectivityThread->quit();
    stopRunners();
    if (m_deviceConnectivityThread) {
        endThread(m_deviceConnectivityThread, "KxDeviceConnectivityThread",
                  "EngineStarter::stopEngine() m_deviceConnectivityThread");
        m_deviceConnectivityThread = nullptr;
    }
    // Holds the addresses of the members, so that the loop can clear the one whose runner is let
    // go.
    const std::pair<KxOperationsRunner**, const char*> runners[] = {
        {&m_deviceOpRunner, "EngineStarter::stopEngine() m_deviceOpRunner"},
        {&m_localOpRunnerChangelog, "EngineStarter::stopEngine() m_localOpRunnerChangelog"},
        {&m_localOpRunnerEnumContent, "EngineStarter::stopEngine() m_localOpRunnerEnumContent"},
    };
    for (const auto& [runner, text] : runners) {
        if (!*runner)
            continue;
        // An ended runner is kept, not deleted: its pointer stays valid, startEngine recognises it
        // by isFinished, and it is freed as a child of the starter.
        if (waitFor(*runner, text)) {
            qDebug() << text;
        } else {
            abandon(*runner, text);
            *runner = nullptr;
        }
    }
    qDebug() << "EngineStarter::stopEngine() engine stopped ---------------------------------";
}

// Called through the stopper that startOnlineThreads gives to the self-update thread, which is why
// that thread is not waited for here. Threads that end in time are not deleted either; a later
// stopEngine finds them finished and cleans up without waiting.
void EngineStarter::stopForUpdate()
{
    qDebug() << "EngineStarter::stopForUpdate";
    if (m_deviceConnectivityThread)
        m_deviceConnectivityThread->quit();
    stopRunners();
    if (m_deviceConnectivityThread && !waitFor(m_deviceConnectivityThread, "KxDeviceConnectivityThread")) {
        abandon(m_deviceConnectivityThread, "KxDeviceConnectivityThread");
        m_deviceConnectivityThread = nullptr;
    }
    for (KxOperationsRunner** runner : {&m_deviceOpRunner, &m_localOpRunnerChangelog, &m_localOpRunnerEnumContent}) {
        // The text from qPrintable lives only until the end of the full expression, which covers
        // the call; it must not be kept in a variable.
        if (*runner && !waitFor(*runner, qPrintable((*runner)->objectName()))) {
            abandon(*runner, qPrintable((*runner)->objectName()));
            *runner = nullptr;
        }
    }
    qDebug() << "EngineStarter::stopForUpdate() engine stopped for update -------------------------------";
}

// The receiver is a plain QObject, so the slots are looked up by name at run time; a missing one
// gives a warning, not a build error. The receiver has to count: if two runners wake and one goes
// to sleep, one is still active. Connecting the same receiver twice doubles the calls.
void EngineStarter::connectRunnerActivity(QObject* receiver)
{
    if (!receiver)
        return;
    for (KxOperationsRunner* runner : {m_deviceOpRunner, m_localOpRunnerChangelog, m_localOpRunnerEnumContent}) {
        if (!runner)
            continue;
        connect(runner, SIGNAL(operationToWake()), receiver, SLOT(onOperationStarted()));
        connect(runner, SIGNAL(operationToSleep()), receiver, SLOT(onOperationStopped()));
    }
}

} // namespace Kx::App
