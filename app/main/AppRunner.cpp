/*
 * Runs the application from its first Qt object to its exit code. A second process hands its
 * arguments to the running one and leaves early; the first sets up logging, application identity
 * and translations, then builds the GuiCore and connects it to the engine's interfaces before the
 * engine starts. After the event loop the parts are taken down in a fixed order, with the log
 * closed last. The order of the steps in runApp() matters throughout, as later ones rely on state
 * set by earlier ones.
 */
#include "AppRunner.h"

#include "AppLanguage.h"
#include "AppLog.h"
#include "AppMetaTypes.h"
#include "AppVersion.h"
#include "DeviceConnectivityInterface.h"
#include "EngineErrorMapper.h"
#include "EngineStarter.h"
#include "EngineStopAfterUpdate.h"
#include "GuiCore.h"
#include "KxAppUtilities.h"
#include "KxSingleInstance.h"
#include "SelfUpdaterInterface.h"
#include "SettingsManager.h"
#include "TestHook.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QSettings>
#include <QThread>
#include <QTranslator>

#include <memory>

namespace Kx::App {

namespace {

constexpr char kInstanceId[] = "Tandrel";
constexpr char kLanguageFolder[] = ":/language";

} // namespace

// The match is exact and case-sensitive: "--NoShow" still shows the window.
bool AppRunner::showAtStart(const QStringList& arguments)
{
    return !arguments.contains(QStringLiteral("--noshow"), Qt::CaseSensitive);
}

// Argument 0 is the program's own path and is skipped. The whole argument must match in any letter
// case: "Updated" counts, "--updated" does not.
bool AppRunner::announcesUpdate(const QStringList& arguments)
{
    return arguments.size() > 1 && arguments.mid(1).contains(QStringLiteral("updated"), Qt::CaseInsensitive);
}

bool AppRunner::translateApplication()
{
    qDebug() << "AppRunner::translateApplication";
    const QDir folder(QString::fromLatin1(kLanguageFolder));
    const QString code = uiLanguageCode();
    // The code is matched at the end of the name, so "de" finds every file ending in "de.qm";
    // several files may each supply part of the texts.
    QStringList files = folder.entryList({QStringLiteral("*%1.qm").arg(code)}, QDir::Files, QDir::Unsorted);
    if (files.isEmpty() && code != QLatin1String("en")) {
        qDebug() << "AppRunner::translateApplication(): no translation for" << code << "defaulting to English";
        files = folder.entryList({QStringLiteral("*en.qm")}, QDir::Files, QDir::Unsorted);
    }
    if (files.isEmpty()) {
        qDebug() << "AppRunner::translateApplication(): No translation files found from path:"
                 << folder.absolutePath();
        return false;
    }
    bool installed = false;
    for (const QString& file : std::as_const(files)) {
        // The application object owns the translators that get installed, as they must live as
        // long as texts are looked up. One that fails is deleted at once, and a single success is
        // enough for a true result.
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(file, folder.path()) && QCoreApplication::installTranslator(translator)) {
            installed = true;
        } else {
            delete translator;
        }
    }
    if (installed)
        qDebug() << "AppRunner::translateApplication(): Found and loaded some translations from:"
                 << folder.absolutePath();
    else
        qDebug() << "AppRunner::translateApplication(): Found, but could not load translations from:"
                 << folder.absolutePath();
    return installed;
}

int AppRunner::runApp(int argc, char** argv)
{
    // Created before everything else, since the argument list and the objects below need an
    // application object.
    auto app = std::make_unique<QApplication>(argc, argv);
    auto instance = std::make_unique<KxSingleInstance>(QString::fromLatin1(kInstanceId));
    // This check comes before the log is installed: installFileLog() empties the file, and a
    // second process would otherwise wipe the log of the running one. The exit code is 0 even when
    // the arguments could not be delivered.
    if (instance->IsRunning()) {
        qDebug() << "AppRunner::runApp. Another instance detected, sending message and quitting";
        if (!instance->SendMessage(QCoreApplication::arguments(), 5000))
            qWarning() << "AppRunner::runApp: the running instance did not take the arguments";
        return 0;
    }

    // fileLogHandler() writes this name into each line from this thread; an unnamed thread is
    // logged by its number.
    QThread::currentThread()->setObjectName(QStringLiteral("GUI thread"));
    initMediaExtensionSets();

    // The names are given explicitly because the application's organization and name are set
    // further down. A missing setting reads as "false", which selects the silent log.
    auto settings = std::make_unique<QSettings>(QStringLiteral("Halvern"), QStringLiteral("Tandrel"));
    const QString logsEnabled =
        settings->value(QLatin1String(SettingsKeys::kLogsEnabled), QStringLiteral("false")).toString();
    if (!AppLog::enabledBy(logsEnabled)) {
        AppLog::installSilentLog();
    } else if (!AppLog::installFileLog(moduleVersionText())) {
        // The log itself is what failed, and its handler now takes every
        // message: the warning goes where Qt's own handler would have put it.
        std::fputs("Tandrel: the debug log file could not be opened; each message tries again\n", stderr);
    }

    qDebug() << "Tandrel" << applicationVersionText() << "Linux";
    qDebug() << "AppRunner::runApp";
    qDebug() << QCoreApplication::arguments();

    if (TestHookEntry hook = resolveTestHook("squishqtbuiltinhook_init_hooking"))
        hook();

    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath() + QLatin1String("/plugins"));
    // Has to precede startEngine(), after which queued signals may carry these types.
    registerMetaTypes();
    setApplicationVersionText(moduleVersionText());
    QCoreApplication::setOrganizationName(QStringLiteral("Halvern"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("halvern.com"));
    QCoreApplication::setApplicationName(QStringLiteral("Tandrel"));
    QCoreApplication::setApplicationVersion(applicationVersionText());
    // Closing the last window leaves the application running; the event loop ends only on an
    // explicit quit or exit.
    QApplication::setQuitOnLastWindowClosed(false);

    // The result only decides a log line inside: English texts are shown
    // without a translation.
    (void)translateApplication();
    // Runs after the translators are installed, because a translator has no effect on texts
    // already looked up.
    EngineErrorMapper::translateMessages();
    EngineStarter* starter = EngineStarter::instance();

    const QStringList arguments = QCoreApplication::arguments();
    const QString applicationName = QCoreApplication::applicationName();
    auto core = std::make_unique<GuiCore>(showAtStart(arguments));
    core->setApplicationName(applicationName);
    GuiCore* guiCore = core.get();
    // The message is joined into one text: "a" and "--noshow" arrive as "a;--noshow". Passing
    // guiCore as context ends the connection when the core is destroyed, so the captured pointer
    // is not used afterwards although the instance object lives longer.
    QObject::connect(instance.get(), &KxSingleInstance::MessageReceived, guiCore,
                     [guiCore](const QStringList& message) { guiCore->onMessageFromInstance(message.join(u';')); });

    if (announcesUpdate(arguments)) {
        const QString title = QCoreApplication::translate("MainApp", "New update installed");
        const QString text = QCoreApplication::translate("MainApp", "%1 has been updated to version %2",
                                                         "1 = application name, 2 = version number")
                                 .arg(applicationName, applicationVersionText());
        guiCore->showTrayMessage(title, text);
    }

    if (DeviceConnectivityInterface* device = starter->deviceInterface()) {
        QObject::connect(device, qOverload<DeviceSettings*>(&DeviceConnectivityInterface::deviceAdded), guiCore,
                         &GuiCore::onDeviceAdded);
        QObject::connect(device, &DeviceConnectivityInterface::deviceRemoved, guiCore, &GuiCore::onDeviceRemoved);
        QObject::connect(device, &DeviceConnectivityInterface::kxCrashed, guiCore, &GuiCore::onKxCrashed);
        // Queued, so the slot runs from the event loop and not inside the code that emits the
        // signal.
        QObject::connect(device, &DeviceConnectivityInterface::noInitialDevices, guiCore,
                         &GuiCore::onNoInitialDevices, Qt::QueuedConnection);
    }
    if (SelfUpdaterInterface* updater = starter->selfUpdater()) {
        QObject::connect(updater, &SelfUpdaterInterface::updateInstalled, guiCore, &GuiCore::onUpdateInstalled);
        QObject::connect(updater, &SelfUpdaterInterface::proxyAuthRequired, guiCore, &GuiCore::onProxyAuthRequired);
        QObject::connect(updater, &SelfUpdaterInterface::clearProxyAuthMessage, guiCore,
                         &GuiCore::onClearProxyAuthMessage);
        QObject::connect(updater, &SelfUpdaterInterface::silentUpdateDownloaded, guiCore,
                         &GuiCore::onSilentUpdateDownloaded);
    }
    // Started after the connections above, so signals sent during the start already reach the
    // core.
    starter->startEngine();

    const int exitCode = QApplication::exec();

    // The core goes first, while the engine objects it is connected to still exist. The event loop
    // has ended, so objects waiting on deleteLater() are deleted by sending their events by hand.
    core.reset();
    EngineStarter::destroyInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    if (exitCode == GuiCore::kUpdatedExitCode) {
        // The report is logged inside; the launcher restarts whatever it says.
        (void)stopEngineAfterUpdate(EngineStopConfig::defaults());
    }

    qDebug() << "AppRunner::runApp; ended.";
    // The application object outlives the other Qt objects here. The log is closed after it so
    // that messages from the teardown are still written; a later message would open the file
    // again.
    settings.reset();
    instance.reset();
    app.reset();
    AppLog::closeFile();
    return exitCode;
}

} // namespace Kx::App
