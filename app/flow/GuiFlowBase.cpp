/*
 * Drives one main window for one phone, or for none. The constructor builds the six sync models,
 * the backup model and the progress combiner and wires them together; setWndProperties() then
 * shows them to the QML and loads the view, and startEnumerations() asks the engine's operations
 * to read the phone and the PC. Sync, drop, backup, restore and deletion share m_transferType,
 * which lets one transfer run at a time. Each ends in onTransfersFinished(), which returns the
 * flow to idle and completes a destroy() that had to wait.
 */
#include "GuiFlowBase.h"

#include "AppLanguage.h"
#include "CDeviceImageProvider.h"
#include "DeviceBackupRestore.h"
#include "DeviceChangeEnumerator.h"
#include "DeviceConnectivityInterface.h"
#include "DeviceSettings.h"
#include "DeviceSizeListener.h"
#include "DeviceSizeListenerModel.h"
#include "DragDropHandler.h"
#include "EngineErrorMapper.h"
#include "EngineStarter.h"
#include "FolderBrowsingComponent.h"
#include "GuiBackupRestoreModel.h"
#include "GuiEnumProgress.h"
#include "GuiMusicModelDevice.h"
#include "GuiMusicModelLocal.h"
#include "GuiPhotoModelDevice.h"
#include "GuiPhotoModelLocal.h"
#include "GuiVideoModelDevice.h"
#include "GuiVideoModelLocal.h"
#include "KxAppUtilities.h"
#include "KxLocalThumbnailReader.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"
#include "LocalChangeEnumerator.h"
#include "LocalContentEnumerator.h"
#include "LocalContentEnumeratorArtist.h"
#include "LocalDropTransferOperation.h"
#include "LocalEnumerateApps.h"
#include "LocalRefreshContent.h"
#include "LocalTransferOperation.h"
#include "MainWindow.h"
#include "NpsInterface.h"
#include "ProgressCombiner.h"
#include "QmlApplicationInfoProxy.h"
#include "QmlSettingsProxy.h"
#include "QmlStateProxy.h"
#include "SettingsManager.h"
#include "ThumbnailProvider.h"

#include <QDebug>
#include <QKeySequence>
#include <QPixmap>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSettings>
#include <QShortcut>
#include <QTimer>

namespace Kx::App {

namespace {

QUuid musicType() { return guidToQUuid(KX_TYPE_MUSIC_FILE); }
QUuid imageType() { return guidToQUuid(KX_TYPE_IMAGE_FILE); }
QUuid videoType() { return guidToQUuid(KX_TYPE_VIDEO_FILE); }

// One reference on the wrapped receiver for a request; null without one.
ProgressInterface* receiverOf(ProgressInterfaceWrapper* wrapper)
{
    return wrapper ? wrapper->progressInterface() : nullptr;
}

// The media file type a model task works on.
QUuid mediaTypeOfTask(ProgressTask task)
{
    switch (task) {
    case ToDeviceImage:
    case ToLocalImage:
        return imageType();
    case ToDeviceVideo:
    case ToLocalVideo:
        return videoType();
    // The two music tasks land here, and so would a task that has no media type, so callers must
    // pass the task of a sync model.
    default:
        return musicType();
    }
}

// Called through operations() for each request instead of being kept, so a request uses what the
// starter hands out at that moment. Any member may be null; the callers test the one they need.
GuiFlowBase::Operations starterOperations()
{
    EngineStarter* starter = EngineStarter::instance();
    GuiFlowBase::Operations ops;
    ops.transfer = starter->localTransferOperation();
    ops.drop = starter->localDropTransferOperation();
    ops.localChanges = starter->localChangeEnumerator();
    ops.deviceChanges = starter->deviceChangeEnumerator();
    ops.apps = starter->localEnumerateApps();
    ops.refresh = starter->localRefreshContent();
    ops.content = starter->localContentEnumerator();
    ops.artists = starter->localContentEnumeratorArtist();
    ops.sizes = starter->deviceSizeListener();
    return ops;
}

} // namespace

// The names setWndProperties() sets on the QML context; the two lists have to be kept in step.
// DeviceLibrarySizes is set only when there is a phone.
const QStringList& GuiFlowBase::contextPropertyNames()
{
    static const QStringList names{
        QStringLiteral("MusicModelSource"),   QStringLiteral("PhotoModelSource"),
        QStringLiteral("VideoModelSource"),   QStringLiteral("MusicModelTarget"),
        QStringLiteral("PhotoModelTarget"),   QStringLiteral("VideoModelTarget"),
        QStringLiteral("NativeFolderBrowser"), QStringLiteral("NpsInterface"),
        QStringLiteral("SettingsInterface"),  QStringLiteral("BackupInterface"),
        QStringLiteral("ProgressSender"),     QStringLiteral("GuiFlow"),
        QStringLiteral("isRTL"),              QStringLiteral("FlowState"),
        QStringLiteral("ApplicationInfo"),    QStringLiteral("MainWindow"),
        QStringLiteral("DeviceLibrarySizes"), QStringLiteral("DeviceImageProvider"),
    };
    return names;
}

GuiFlowBase::GuiFlowBase(QObject* parent, DeviceSettings* settings, MainWindow* window)
    : GuiFlowBase(parent, settings, window, Services())
{
}

// A service left empty gets the application's own, so a caller may replace single ones. The order
// below matters: the services come first because the backup model and the auto launcher are built
// from them, the rules before the models that receive them, and the combiner before the sources
// that are connected to it.
GuiFlowBase::GuiFlowBase(QObject* parent, DeviceSettings* settings, MainWindow* window, Services services)
    : GuiFlow(parent), m_services(std::move(services)), m_deviceSettings(settings), m_window(window)
{
    if (!m_services.operations)
        m_services.operations = starterOperations;
    // These defaults ask the starter at each call rather than hold a pointer, so a null is met,
    // and has to be handled, at the moment of use.
    if (!m_services.backupOperation)
        m_services.backupOperation = [] { return EngineStarter::instance()->deviceBackupRestore(); };
    if (!m_services.settingsManager)
        m_services.settingsManager = [] { return EngineStarter::instance()->settingsManager(); };
    if (!m_services.nps)
        m_services.nps = [] { return EngineStarter::instance()->npsInterface(); };
    if (!m_services.waitForDevice)
        m_services.waitForDevice = [](const QString& id, quint32 timeoutMs, int reason) {
            if (DeviceConnectivityInterface* device = EngineStarter::instance()->deviceInterface())
                device->waitForDevice(id, timeoutMs, reason);
            else
                qWarning() << "GuiFlowBase: no device connectivity to wait for the phone";
        };
    if (!m_services.connectRunnerActivity)
        m_services.connectRunnerActivity = [](QObject* receiver) {
            EngineStarter::instance()->connectRunnerActivity(receiver);
        };
    if (!m_services.languageCode)
        m_services.languageCode = [] { return uiLanguageCode(); };
    if (!m_services.today)
        m_services.today = [] { return QDate::currentDate(); };
    if (!m_services.taskbar)
        m_services.taskbar = [](MainWindow* w) {
            // winId() makes Qt create the native window if there is none yet. The call comes from
            // connectTaskbar(), once the view has been loaded.
            return Kx::Shell::TaskbarProgress::forWindow(static_cast<std::uintptr_t>(w->winId()));
        };

    if (hasPhone()) {
        // The stored setting says hide and the member says show, hence the negation: with nothing
        // stored the value is false and the cancel button is shown.
        m_showBackupCancel = !QSettings().value(QStringLiteral("HideBackupCancelButton"), false).toBool();
        // Set only with a phone, which is why toDeviceRules() and fromDeviceRule() test the rules
        // and fall back to empty ones.
        m_rules = m_deviceSettings->transferRules();
    }
    // A child of the window, not of the flow, so it can be gone while the flow still waits for a
    // transfer to end. Handlers that may run then have to test m_dragDrop first.
    m_dragDrop = new DragDropHandler(m_window);
    m_flowState = new QmlStateProxy(this);
    if (hasPhone())
        m_flowState->setFriendlyName(m_deviceSettings->friendlyName());

    m_musicSource = new GuiMusicModelLocal(this, m_rules);
    m_photoSource = new GuiPhotoModelLocal(this, m_rules);
    m_videoSource = new GuiVideoModelLocal(this, m_rules);
    m_musicTarget = new GuiMusicModelDevice(this, m_rules);
    m_photoTarget = new GuiPhotoModelDevice(this, m_rules);
    m_videoTarget = new GuiVideoModelDevice(this, m_rules);

    m_backupModel = new GuiBackupRestoreModel(this, m_services.backupOperation);
    m_progressCombiner = new ProgressCombiner(this);

    m_musicSource->forwardApplicationList(m_musicTarget);
    m_photoSource->forwardApplicationList(m_photoTarget);
    m_videoSource->forwardApplicationList(m_videoTarget);

    // Both providers belong to the flow until setWndProperties() hands them to the QML engine;
    // m_providersOwned records which of the two has to delete them.
    m_deviceImageProvider = new CDeviceImageProvider();
    m_thumbnailProvider =
        new ThumbnailProvider(m_services.thumbnailReader ? m_services.thumbnailReader() : nullptr);

    if (hasPhone()) {
        QPixmap icon;
        if (icon.loadFromData(m_deviceSettings->iconData()))
            m_deviceImageProvider->setDeviceIcon(icon);
        else
            qWarning() << "Can't read device icon";
    }

    connect(m_musicSource, &GuiMusicModelLocal::startEnumerateArtistAlbumChangelog, this,
            &GuiFlowBase::onStartEnumerateArtistAlbumChangelog);
    for (GuiModelBase* model : models()) {
        connect(model, &GuiModelBase::startEnumerateChangelog, this, &GuiFlowBase::onStartEnumerateChangelog);
        connect(model, &GuiModelBase::startUpdateChangelog, this, &GuiFlowBase::onStartUpdateChangelog);
        // Failures while reading content, applications or change logs reach onFailed() and become
        // a notification. Failures of a transfer take another way, through the combiner.
        for (ProgressInterfaceWrapper* progress :
             {model->contentProgress(), model->appEnumProgress(), model->changelogProgress()}) {
            if (progress)
                connect(progress, &EnumProgressInterface::failed, this, &GuiFlowBase::onFailed);
        }
        connect(model, &GuiModelBase::syncReadyStatusChanged, this, &GuiFlowBase::onModelSyncReadyStatusChanged);
        // When a PC model asks for its content again, refreshContent() requests the active rules
        // only. The phone's models get no such callback.
        if (model->side() == GuiModelBase::PcSide)
            model->setContentRefresher([this](const QUuid& type) { refreshContent(type); });
    }

    if (hasPhone()) {
        m_deviceSizes = new DeviceSizeListenerModel(m_deviceSettings->objectId(), this);
        m_deviceSizes->setFreePhoneMemory(m_deviceSettings->freeSpace());
        m_deviceSizes->setTotalPhoneMemory(m_deviceSettings->totalSpace());
        // The end of any transfer may have changed the free space, so the phone's sizes are read
        // again.
        connect(m_progressCombiner, &ProgressCombiner::finished, m_deviceSizes,
                qOverload<>(&DeviceSizeListenerModel::onRefresh));
        m_flowState->setTirraConnected(m_deviceSettings->phoneType() == 2);
        m_autoLauncher = new AutoLauncher(this, m_services.autoLauncher);
        // The launcher must hear the runners, and have its launch signal connected, before
        // createAutoOperations() can set a backup waiting; otherwise a runner that starts in
        // between would not hold the wait back.
        m_services.connectRunnerActivity(m_autoLauncher);
        connect(m_autoLauncher, &AutoLauncher::launchAutoOperation, this, &GuiFlowBase::onLaunchAutoOperation);
        m_autoLauncher->createAutoOperations(m_deviceSettings);
    }

    // Models, drops and backups all report into the one combiner, which is why its finished signal
    // can end whatever kind of transfer is running.
    for (GuiModelBase* model : models())
        m_progressCombiner->connectSource(model->transferProgress(), model);
    for (const QUuid& type : {musicType(), imageType(), videoType()})
        m_progressCombiner->connectSource(m_dragDrop->progressFor(type));
    m_progressCombiner->connectSource(m_backupModel->progressWrapper());

    if (m_window) {
        auto* help = new QShortcut(QKeySequence(QKeySequence::HelpContents), m_window);
        help->setContext(Qt::WindowShortcut);
        connect(help, &QShortcut::activated, this, &GuiFlow::helpTriggered);
    }
    // Only a transfer that reported a failure counts as failed below: a sync
    // that found nothing to copy also ends "failed".
    connect(m_progressCombiner, &ProgressCombiner::failed, this, [this] { m_failureReported = true; });
    connect(m_progressCombiner, &ProgressCombiner::finished, this, &GuiFlowBase::onTransfersFinished);
    // The drop handler and its progress objects go with the window, which
    // the GUI core deletes right after destroy(): a drop running then would
    // never be heard to end, and the flow would never go.
    connect(m_dragDrop, &QObject::destroyed, this, [this] {
        if (m_transferType != DropTransfer)
            return;
        m_progressCombiner->reset();
        onTransfersFinished(true);
    });
}

GuiFlowBase::~GuiFlowBase()
{
    qDebug() << "GuiFlowBase::~GuiFlowBase";
    m_window = nullptr;
    // Providers no QML engine took are still ours.
    if (m_providersOwned) {
        delete m_deviceImageProvider.data();
        delete m_thumbnailProvider.data();
    }
    // The settings are let go here and not in destroy(), because a backup that succeeds after
    // destroy() still writes its date to them in onTransfersFinished().
    if (m_deviceSettings)
        m_deviceSettings->dispose(false);
}

QList<GuiModelBase*> GuiFlowBase::models() const
{
    QList<GuiModelBase*> out;
    // The explicit element type turns six different pointer types into base pointers. PC models
    // come before the phone's, and a null one is left out, so callers need no test of their own.
    for (GuiModelBase* model : std::initializer_list<GuiModelBase*>{
             m_musicSource, m_photoSource, m_videoSource, m_musicTarget, m_photoTarget, m_videoTarget}) {
        if (model)
            out << model;
    }
    return out;
}

GuiFlowBase::Operations GuiFlowBase::operations() const
{
    return m_services.operations();
}

QUuid GuiFlowBase::phoneId() const
{
    return m_deviceSettings ? m_deviceSettings->objectId() : QUuid();
}

QString GuiFlowBase::phoneDeviceId() const
{
    return m_deviceSettings ? m_deviceSettings->deviceId() : QString();
}

QList<ToDeviceRule> GuiFlowBase::toDeviceRules(const QUuid& mediaFileType) const
{
    return m_rules ? m_rules->toDeviceRules(mediaFileType) : QList<ToDeviceRule>();
}

FromDeviceRule GuiFlowBase::fromDeviceRule(const QUuid& mediaFileType) const
{
    return m_rules ? m_rules->fromDeviceRule(mediaFileType) : FromDeviceRule();
}

void GuiFlowBase::showNotification(const QString& text)
{
    emit showNotificationString(text);
}

void GuiFlowBase::showNotificationTimeout(const QString& text)
{
    emit showNotificationStringTimeout(text);
}

void GuiFlowBase::unshowNotification(const QString& text)
{
    emit unshowNotificationString(text);
}

// The order is fixed by the QML: context properties and image providers must be there before
// loadQml(), since the view uses them while it loads, and the root object can be connected only
// after it. Call this once per flow, as each call adds its connections again. Without a window or
// a QML context it stops early, and the providers stay with the flow.
void GuiFlowBase::setWndProperties(const QString& strWndTitle, const QString& strMainQmlPath)
{
    if (!m_window) {
        qWarning() << "GuiFlowBase::setWndProperties: no window";
        return;
    }
    m_window->setWindowTitle(strWndTitle);
    QQmlContext* context = m_window->rootContext();
    QQmlEngine* engine = m_window->engine();
    if (!context || !engine) {
        qCritical() << "GuiFlowBase::setWndProperties: the window has no QML context";
        return;
    }

    context->setContextProperty(QStringLiteral("MusicModelSource"), m_musicSource);
    context->setContextProperty(QStringLiteral("PhotoModelSource"), m_photoSource);
    context->setContextProperty(QStringLiteral("VideoModelSource"), m_videoSource);
    context->setContextProperty(QStringLiteral("MusicModelTarget"), m_musicTarget);
    context->setContextProperty(QStringLiteral("PhotoModelTarget"), m_photoTarget);
    context->setContextProperty(QStringLiteral("VideoModelTarget"), m_videoTarget);
    // The flow keeps no pointer to this object; destroy() finds it again through the context
    // property, so the name must be the same in both places.
    context->setContextProperty(QStringLiteral("NativeFolderBrowser"),
                                new FolderBrowsingComponent(m_window, this));
    context->setContextProperty(QStringLiteral("NpsInterface"), m_services.nps());
    context->setContextProperty(QStringLiteral("SettingsInterface"),
                                new QmlSettingsProxy(m_services.settingsManager(), this));
    context->setContextProperty(QStringLiteral("BackupInterface"), m_backupModel);
    context->setContextProperty(QStringLiteral("ProgressSender"), m_progressCombiner.data());
    context->setContextProperty(QStringLiteral("GuiFlow"), this);
    const QString language = m_services.languageCode();
    const bool rightToLeft = language == QLatin1String("ar") || language == QLatin1String("he")
                             || language == QLatin1String("hb");
    context->setContextProperty(QStringLiteral("isRTL"), rightToLeft);
    context->setContextProperty(QStringLiteral("FlowState"), m_flowState);
    context->setContextProperty(QStringLiteral("ApplicationInfo"), new QmlApplicationInfoProxy(this));
    context->setContextProperty(QStringLiteral("MainWindow"), m_window.data());
    if (m_deviceSizes)
        context->setContextProperty(QStringLiteral("DeviceLibrarySizes"), m_deviceSizes);
    context->setContextProperty(QStringLiteral("DeviceImageProvider"), m_deviceImageProvider.data());

    // The engine owns the providers from here on (it replaces any of the
    // same name a former flow of this window registered).
    for (const QString& id : {QStringLiteral("deviceimgprovider"), QStringLiteral("thumbnails")}) {
        if (engine->imageProvider(id))
            engine->removeImageProvider(id);
    }
    engine->addImageProvider(QStringLiteral("deviceimgprovider"), m_deviceImageProvider);
    engine->addImageProvider(QStringLiteral("thumbnails"), m_thumbnailProvider);
    // From here on the destructor must leave the providers alone, or they would be deleted twice.
    m_providersOwned = false;

    if (!m_window->loadQml(strMainQmlPath))
        qWarning() << "GuiFlowBase::setWndProperties: the view" << strMainQmlPath << "did not load";
    connectRootObject();
    connectTaskbar();

    // Qt sends drag events only to a widget that accepts drops; the handler then filters them
    // ahead of the window. The drop target itself starts disabled and is switched on by
    // onEnumerationFinished() and returnToIdle().
    m_window->setAcceptDrops(true);
    m_dragDrop->setWatched(m_window);
    connect(m_dragDrop, &DragDropHandler::filesDropped, this, &GuiFlowBase::onFilesDropped);

    for (GuiModelBase* model : std::initializer_list<GuiModelBase*>{m_musicSource, m_photoSource, m_videoSource}) {
        if (model)
            model->checkRestoreContentCount();
    }
    // The same reason was given to waitForDevice() when a restore ended well, so a phone that
    // carries it here has come back from the restart after that restore.
    if (m_deviceSettings && m_deviceSettings->waitReason() == kRestoreWaitReason)
        showNotificationTimeout(tr("Finished restoring the backup.", "Restore finished successfully text."));
}

// The connects use strings because signals declared in QML are unknown to the compiler. All of
// them but launchHelp are queued, so a click's work begins after the QML handler has returned, and
// canStartTransfer() judges the state at delivery, not at the moment of the click.
void GuiFlowBase::connectRootObject()
{
    QQuickItem* root = m_window ? m_window->rootObject() : nullptr;
    if (!root) {
        qWarning() << "GuiFlowBase: the view has no root object to connect";
        return;
    }
    // The QML declares these; a view that lacks one is logged by connect.
    connect(root, SIGNAL(syncClicked()), this, SLOT(onSyncClicked()), Qt::QueuedConnection);
    connect(root, SIGNAL(cancelClicked()), this, SLOT(onCancelClicked()), Qt::QueuedConnection);
    connect(root, SIGNAL(launchHelp()), this, SIGNAL(helpTriggered()));
    connect(root, SIGNAL(changeHelpTopic(QString)), this, SIGNAL(changeHelpTopic(QString)), Qt::QueuedConnection);
    connect(this, SIGNAL(helpFinished()), root, SLOT(helpFinished()), Qt::QueuedConnection);
    connect(root, SIGNAL(backupClicked()), this, SLOT(onBackupClicked()), Qt::QueuedConnection);
    connect(root, SIGNAL(backupStartClicked()), this, SLOT(onBackupStartClicked()), Qt::QueuedConnection);
    connect(root, SIGNAL(restoreStartClicked(int)), this, SLOT(onRestoreStartClicked(int)), Qt::QueuedConnection);
    connect(this, SIGNAL(showDisconnectedView()), root, SLOT(showDisconnectedView()), Qt::QueuedConnection);
    if (SettingsManager* settings = m_services.settingsManager())
        connect(settings, &SettingsManager::settingsUpdated, this, &GuiFlowBase::onSettingsUpdated,
                Qt::QueuedConnection);
    if (m_autoLauncher)
        connect(root, SIGNAL(silentMomentForAutoOperation(bool)), m_autoLauncher,
                SLOT(onSilentMomentForAutoOperation(bool)), Qt::QueuedConnection);
}

void GuiFlowBase::connectTaskbar()
{
    // A null taskbar leaves the combiner unconnected and the window works without it.
    // startEnumerations() tests the same member before it feeds the start-up progress to these
    // handlers, so setWndProperties() has to run first.
    m_taskbar = m_services.taskbar(m_window);
    if (!m_taskbar)
        return;
    connect(m_progressCombiner, &ProgressCombiner::started, this, &GuiFlowBase::onWin7ProgressStarted);
    connect(m_progressCombiner, &ProgressCombiner::progressValueChanged, this, &GuiFlowBase::onWin7ProgressUpdated);
    connect(m_progressCombiner, &ProgressCombiner::finished, this, &GuiFlowBase::onWin7ProgressFinished);
    connect(m_progressCombiner, &ProgressCombiner::failed, this, &GuiFlowBase::onWin7ProgressFailed);
}

QString GuiFlowBase::unreadableSettingsText(const QString& reason)
{
    // Only the first letter of the reason decides: "v7" gives the text about a newer version, any
    // other reason the general one.
    if (reason.startsWith(QLatin1Char('v')))
        return tr("This phone's settings were saved by a newer version of Tandrel and cannot be read here. They are "
                  "kept aside, and the phone starts with the default settings.");
    return tr("This phone's settings could not be read. They are kept aside, and the phone starts with the default "
              "settings.");
}

void GuiFlowBase::startEnumerations()
{
    if (!m_window || !hasPhone()) {
        qDebug() << "GuiFlowBase::startEnumerations: no window or no phone";
        return;
    }
    qDebug() << "GuiFlowBase::startEnumerations";
    m_enumerating = true;
    // A settings file this version cannot read starts the phone afresh: the
    // user learns why the rules are gone and that the file is not lost.
    if (const QString reason = m_deviceSettings->unreadableReason(); !reason.isEmpty())
        showNotification(unreadableSettingsText(reason));

    // Connected before any request is sent: connectProgress() sets its slot to 0, which would wipe
    // out a report that had already arrived. The object has no parent; it deletes itself once all
    // six slots are complete, or goes with the flow if that ends sooner.
    auto* progress = new GuiEnumProgress();
    // False feeds the phone's slot of a kind, true the PC's, and the view gets the mean of the
    // two: with the phone's music read to 100 and the PC's to 40, musicInitProgress carries 70. A
    // null source leaves its slot at 100, so it holds nothing up.
    progress->connectProgress(m_musicTarget->changelogProgress(), musicType(), false);
    progress->connectProgress(m_photoTarget->changelogProgress(), imageType(), false);
    progress->connectProgress(m_videoTarget->changelogProgress(), videoType(), false);
    progress->connectProgress(m_musicSource->changelogProgress(), musicType(), true);
    progress->connectProgress(m_photoSource->changelogProgress(), imageType(), true);
    progress->connectProgress(m_videoSource->changelogProgress(), videoType(), true);
    // Connected ahead of initCompleted, and slots run in the order of connection, so the drop
    // target and the sync button are already set when the listeners of initCompleted hear of the
    // end.
    connect(progress, &GuiEnumProgress::allProgressCompleted, this, &GuiFlowBase::onEnumerationFinished);
    connect(this, &QObject::destroyed, progress, &QObject::deleteLater);
    connect(progress, &GuiEnumProgress::allProgressCompleted, this, &GuiFlowBase::initCompleted);
    connect(progress, &GuiEnumProgress::musicProgress, this, &GuiFlowBase::musicInitProgress);
    connect(progress, &GuiEnumProgress::imageProgress, this, &GuiFlowBase::imageInitProgress);
    connect(progress, &GuiEnumProgress::videoProgress, this, &GuiFlowBase::videoInitProgress);
    if (m_taskbar) {
        // The total is sent only when a slot completes: with two of the six at 100 and the others
        // at 0 it is 200 / 6 = 33.
        connect(progress, &GuiEnumProgress::totalProgress, this, &GuiFlowBase::onWin7ProgressUpdated);
        connect(progress, &GuiEnumProgress::allProgressCompleted, this, &GuiFlowBase::onWin7ProgressFinished);
        // Called by hand because the combiner, which otherwise reports a start, takes no part in
        // the enumerations.
        onWin7ProgressStarted();
    }

    for (EnumProgressInterface* source :
         std::initializer_list<EnumProgressInterface*>{m_musicSource->contentProgress(),
                                                       m_musicSource->artistProgress(),
                                                       m_photoSource->contentProgress(),
                                                       m_videoSource->contentProgress()}) {
        if (source)
            connect(source, &EnumProgressInterface::storageRefreshed, this, &GuiFlowBase::onStorageRefreshed);
    }

    const Operations ops = operations();
    const QList<std::pair<QUuid, GuiModelBase*>> pcKinds{
        {musicType(), m_musicSource}, {imageType(), m_photoSource}, {videoType(), m_videoSource}};
    if (ops.apps) {
        for (const auto& [type, model] : pcKinds) {
            if (model)
                ops.apps->enumerateApps(type, receiverOf(model->appEnumProgress()));
        }
    }
    if (ops.refresh && m_rules)
        ops.refresh->refreshStorages(m_rules->toDeviceRuleTypes(), m_rules->allToDeviceRules(), true,
                                     receiverOf(m_musicSource->changelogProgress()));

    requestLocalChanges(m_musicSource, musicType());
    onStartEnumerateArtistAlbumChangelog();
    requestLocalChanges(m_videoSource, videoType());
    requestLocalChanges(m_photoSource, imageType());

    requestDeviceChanges(m_musicTarget, musicType());
    requestDeviceChanges(m_videoTarget, videoType());
    requestDeviceChanges(m_photoTarget, imageType());

    // Two rounds over all three kinds: what the active rules need is requested first, for music,
    // video and photos alike, and the full content only afterwards.
    for (bool activeOnly : {true, false}) {
        enumerateContent(musicType(), activeOnly);
        enumerateContent(videoType(), activeOnly);
        enumerateContent(imageType(), activeOnly);
    }

    if (m_deviceSizes && ops.sizes) {
        // The model is set before the refresh is asked for, so that the sizes read have somewhere
        // to go.
        ops.sizes->setModel(m_deviceSizes);
        ops.sizes->refresh();
    }
}

void GuiFlowBase::requestLocalChanges(GuiModelBase* model, const QUuid& mediaFileType)
{
    const Operations ops = operations();
    // receiverOf() takes a reference for each request, so it is evaluated only once the model and
    // the operation are known to be there and the request is really handed over.
    if (model && ops.localChanges)
        ops.localChanges->enumerateChanges(phoneId(), mediaFileType, toDeviceRules(mediaFileType),
                                           receiverOf(model->changelogProgress()));
}

void GuiFlowBase::requestDeviceChanges(GuiModelBase* model, const QUuid& mediaFileType)
{
    const Operations ops = operations();
    if (model && ops.deviceChanges)
        ops.deviceChanges->enumerateChanges(phoneId(), mediaFileType, receiverOf(model->changelogProgress()),
                                            fromDeviceRule(mediaFileType));
}

// Music needs two requests, playlists and artists with albums, each reporting through its own
// progress object; photos and videos need one. An operation that is not there is skipped without a
// report.
void GuiFlowBase::enumerateContent(QUuid mediaFileType, bool bRefreshActiveRulesOnly)
{
    if (!m_window || !hasPhone())
        return;
    const Operations ops = operations();
    const QList<ToDeviceRule> rules = toDeviceRules(mediaFileType);
    if (mediaFileType == musicType()) {
        if (ops.content)
            ops.content->enumMusicPlaylist(rules, bRefreshActiveRulesOnly,
                                           receiverOf(m_musicSource->contentProgress()));
        if (ops.artists)
            ops.artists->enumMusicArtistAlbum(rules, bRefreshActiveRulesOnly,
                                              receiverOf(m_musicSource->artistProgress()));
    } else if (mediaFileType == imageType()) {
        if (ops.content)
            ops.content->enumPhotoAlbums(rules, bRefreshActiveRulesOnly, receiverOf(m_photoSource->contentProgress()));
    } else if (mediaFileType == videoType()) {
        if (ops.content)
            ops.content->enumVideo(rules, bRefreshActiveRulesOnly, receiverOf(m_videoSource->contentProgress()));
    }
}

void GuiFlowBase::refreshContent(QUuid mediaFileType)
{
    enumerateContent(mediaFileType, true);
}

// The direction of the task decides where to look: a ToDevice task compares the PC's files and
// asks the local enumerator, a ToLocal task asks the phone's. Music going to the phone needs the
// artist and album request as well, because requestLocalChanges() does not cover it.
void GuiFlowBase::onStartEnumerateChangelog(ProgressTask eModelType)
{
    if (!m_window || !hasPhone())
        return;
    const QUuid type = mediaTypeOfTask(eModelType);
    switch (eModelType) {
    case ToDeviceMusic:
        requestLocalChanges(m_musicSource, type);
        onStartEnumerateArtistAlbumChangelog();
        break;
    case ToDeviceImage:
        requestLocalChanges(m_photoSource, type);
        break;
    case ToDeviceVideo:
        requestLocalChanges(m_videoSource, type);
        break;
    case ToLocalMusic:
        requestDeviceChanges(m_musicTarget, type);
        break;
    case ToLocalImage:
        requestDeviceChanges(m_photoTarget, type);
        break;
    case ToLocalVideo:
        requestDeviceChanges(m_videoTarget, type);
        break;
    default:
        break;
    }
}

void GuiFlowBase::onStartEnumerateArtistAlbumChangelog()
{
    if (!m_window || !hasPhone())
        return;
    const TransferItem items = m_musicSource->collectArtistTransferItems();
    LocalChangeEnumerator* changes = operations().localChanges;
    // With no artist or album items collected there is nothing to compare, so no request goes out
    // and no receiver reference is taken.
    if (items.m_lstItemIDs.isEmpty() || !changes)
        return;
    changes->enumerateArtistAlbumChanges(m_musicSource->currentSource(), phoneId(), items,
                                         receiverOf(m_musicSource->artistProgress()));
}

void GuiFlowBase::onStartUpdateChangelog(ProgressTask eModelType, QMap<QUuid, QString> mapFileNameItem,
                                         QMap<QUuid, TransferItem> mapItemsAdd)
{
    if (!m_window || !hasPhone())
        return;
    const Operations ops = operations();
    if (!ops.localChanges)
        return;
    GuiModelBase* model = nullptr;
    if (eModelType == ToDeviceMusic)
        model = m_musicSource;
    else if (eModelType == ToDeviceImage)
        model = m_photoSource;
    else if (eModelType == ToDeviceVideo)
        model = m_videoSource;
    // Only the three ToDevice tasks name a model. For any other task the request still goes out,
    // but with a null receiver, so nothing is reported back through a model's progress object.
    ops.localChanges->updateChangelog(phoneId(), mediaTypeOfTask(eModelType), mapFileNameItem, mapItemsAdd,
                                      model ? receiverOf(model->changelogProgress()) : nullptr);
}

// Hands the refresh to the PC model whose case lists the library type; type 7, for example, goes
// to the photo model. A type found in no case, such as 9, is ignored.
void GuiFlowBase::onStorageRefreshed(ELibraryType eType)
{
    GuiModelBaseLocal* target = nullptr;
    switch (static_cast<int>(eType)) {
    case 1: case 3: case 4: case 6: case 14: case 16:
        target = m_musicSource;
        break;
    case 2: case 5: case 8: case 11: case 15:
        target = m_videoSource;
        break;
    case 7: case 10: case 13:
        target = m_photoSource;
        break;
    default:
        break;
    }
    if (target)
        target->onStorageRefreshed(static_cast<int>(eType));
}

bool GuiFlowBase::canStartTransfer() const
{
    // A flow that destroy() has closed goes 10 ms later: a click or drop
    // still queued must not start a transfer it would be deleted under.
    return m_transferType == NoTransfer && hasPhone() && !m_destroying;
}

bool GuiFlowBase::anyModelSyncReady() const
{
    for (GuiModelBase* model : models()) {
        if (model->isSyncReady())
            return true;
    }
    return false;
}

void GuiFlowBase::onEnumerationFinished()
{
    m_enumerating = false;
    if (NpsInterface* nps = m_services.nps()) {
        nps->enableFeedback();
        nps->decreaseNpsCountdown();
    }
    if (m_dragDrop)
        m_dragDrop->setDropTargetEnabled(true);
    m_flowState->setSyncTransferAllowed(anyModelSyncReady());
    SettingsManager* settings = m_services.settingsManager();
    // With this flow as the timer's context, the call is dropped if the flow goes before it fires.
    if (settings && settings->syncAutomatically())
        QTimer::singleShot(5, this, &GuiFlowBase::syncIfNeeded);
}

// One model with content and an enabled rule is enough. The sync is then asked for through
// m_flowState's button click instead of a direct call, and the return value says whether it was
// asked for.
bool GuiFlowBase::syncIfNeeded()
{
    bool wanted = false;
    for (GuiModelBase* model : std::initializer_list<GuiModelBase*>{
             m_musicSource, m_musicTarget, m_videoSource, m_videoTarget, m_photoSource, m_photoTarget}) {
        if (model && model->contentCount() != 0 && model->ruleEnabled())
            wanted = true;
    }
    if (wanted)
        QTimer::singleShot(10, m_flowState, &QmlStateProxy::clickSyncButton);
    return wanted;
}

void GuiFlowBase::onModelSyncReadyStatusChanged()
{
    m_flowState->setSyncTransferAllowed(anyModelSyncReady());
}

void GuiFlowBase::onSyncClicked()
{
    qDebug() << "GuiFlowBase::onSyncClicked";
    if (!canStartTransfer())
        return;
    if (m_dragDrop)
        m_dragDrop->setDropTargetEnabled(false);
    m_flowState->setTransferType(SyncTransfer);
    // Set before anything is handed over, so that a second click already waiting in the event
    // queue fails canStartTransfer() instead of starting the same sync twice.
    m_transferType = SyncTransfer;
    m_progressCombiner->reset();

    const QUuid phone = phoneId();
    const QUuid pc = guidToQUuid(KX_ID_LOCAL_COMPUTER);
    // The start is announced before the first request, so the view switches to the transfer before
    // any progress can reach it.
    m_progressCombiner->emitStarted(SyncTransfer);

    bool nothing = true;
    // The operator &= does not short-circuit, so all six models get their turn even after one has
    // started. Each returns true when it started nothing: one false among the six is enough to
    // make the result false and keep the sync running.
    nothing &= startModelTransfer(m_musicSource, pc, phone, musicType());
    nothing &= startModelTransfer(m_musicTarget, phone, pc, musicType());
    nothing &= startModelTransfer(m_videoTarget, phone, pc, videoType());
    nothing &= startModelTransfer(m_videoSource, pc, phone, videoType());
    nothing &= startModelTransfer(m_photoTarget, phone, pc, imageType());
    nothing &= startModelTransfer(m_photoSource, pc, phone, imageType());
    if (nothing) {
        // A phone without memory can take nothing: the user learns why
        // nothing was copied instead of merely that nothing was.
        if (m_deviceSettings->memory() == DeviceSettings::Memory::None)
            m_progressCombiner->emitFailed(noPhoneMemoryText());
        // With no request sent, no operation will ever report an end. This signal takes the flow
        // through onTransfersFinished(); without it m_transferType would stay at sync and refuse
        // every later transfer.
        m_progressCombiner->emitFinished();
    } else {
        // Sent after the last task has been added, so the estimates cover the whole sync and not
        // just its first models.
        m_progressCombiner->emitAllEstimates();
    }
}

QString GuiFlowBase::noPhoneMemoryText()
{
    return tr("Your phone has no memory to copy to.");
}

// Returns true when nothing was started: no model, no operation, a cancel in progress, or no
// selected items. Only after those tests is the model marked as running, so a model with nothing
// to copy never waits for an end that would not come.
bool GuiFlowBase::startModelTransfer(GuiModelBase* model, const QUuid& sourceId, const QUuid& targetId,
                                     const QUuid& mediaFileType)
{
    LocalTransferOperation* transfer = operations().transfer;
    if (!model || !transfer || m_cancelling.loadRelaxed() == 1 || !model->transferProgress())
        return true;
    // An earlier cancel was recorded on this same progress object and must not carry over into the
    // new transfer.
    model->transferProgress()->resetCancelFlag();
    const TransferItemRuleList items = model->selectedTransferItems();
    if (items.isEmpty())
        return true;
    model->setTransferRunning(true);
    // The task is registered before the transfer is handed over, so a report that comes at once
    // already finds it in the combiner.
    m_progressCombiner->addTransferTask(model->task(), model->contentSize(), model->contentCount());
    transfer->transferContent(sourceId, targetId, mediaFileType, items, receiverOf(model->transferProgress()));
    return false;
}

// Only asks the running operations to stop. The flow stays busy until the combiner reports the
// end, so no new transfer can start while an old one is still winding down. For a restore or a
// deletion neither branch applies and the click has no effect.
void GuiFlowBase::onCancelClicked()
{
    qDebug() << "GuiFlowBase::onCancelClicked";
    m_cancelling.storeRelaxed(1);
    if (m_transferType == SyncTransfer || m_transferType == DropTransfer) {
        if (m_dragDrop)
            m_dragDrop->cancelTransfers();
        for (GuiModelBase* model : std::initializer_list<GuiModelBase*>{
                 m_musicSource, m_photoSource, m_videoSource, m_musicTarget, m_photoTarget, m_videoTarget}) {
            if (!model)
                break;
            if (model->transferProgress())
                model->transferProgress()->cancelOperation();
        }
    } else if (m_transferType == BackupTransfer) {
        if (ProgressInterfaceWrapper* progress = m_backupModel->progressWrapper())
            progress->cancelOperation();
    }
    m_cancelling.storeRelaxed(0);
}

// Sorts the dropped paths and sends one request for each media kind found. The guard comes first
// because filesDropped() can arrive while another transfer runs or after destroy().
void GuiFlowBase::onFilesDropped(QStringList lstFiles)
{
    if (!canStartTransfer() || !m_dragDrop)
        return;
    m_dragDrop->setDropTargetEnabled(false);
    m_flowState->setSyncTransferAllowed(false);
    m_flowState->setTransferType(DropTransfer);
    m_transferType = DropTransfer;
    m_progressCombiner->reset();

    LocalDropTransferOperation* drop = operations().drop;
    // One list is shared by the three rounds and shrinks as they go. Drop a music file and a
    // folder with two images: the music round takes the file, count 1; the image round finds the
    // folder, count 2; the video round still sees the folder, finds 0 and sends nothing.
    QStringList paths = lstFiles;
    bool started = false;
    for (const QUuid& type : {musicType(), imageType(), videoType()}) {
        ProgressInterfaceWrapper* progress = m_dragDrop->progressFor(type);
        if (!progress)
            continue;
        progress->resetCancelFlag();
        QStringList transfers;
        quint64 size = 0;
        int count = 0;
        if (type == musicType())
            count = m_dragDrop->getMusicTransfers(paths, transfers, size);
        else if (type == imageType())
            count = m_dragDrop->getImageTransfers(paths, transfers, size);
        else
            count = m_dragDrop->getVideoTransfers(paths, transfers, size);
        if (count <= 0 || !drop)
            continue;
        // The size and count come from the sorting above, so the combiner can weigh the three
        // kinds against each other.
        m_progressCombiner->addTransferTask(progress->progressTask(), size, static_cast<quint32>(count));
        drop->transferFilesToDevice(transfers, phoneId(), receiverOf(progress));
        started = true;
    }
    if (started) {
        m_progressCombiner->emitStarted(DropTransfer);
    } else {
        // No start was announced, so the end is called directly instead of through the combiner.
        // It is still needed, since the type and the disabled drop target were set above and only
        // returnToIdle() undoes them.
        m_progressCombiner->reset();
        onTransfersFinished(true);
    }
}

void GuiFlowBase::onBackupClicked()
{
    if (m_window && m_backupModel && hasPhone())
        m_backupModel->openBackupWidget(m_window->rootContext(), phoneDeviceId());
}

// The common start of backup, restore and deletion. On false nothing has been changed and the
// caller must simply return; on true the flow is busy and the caller has to make sure that an end
// is reported, or it stays busy.
bool GuiFlowBase::beginBackupTransfer(int type)
{
    if (!m_window || !m_backupModel || !canStartTransfer())
        return false;
    if (m_dragDrop)
        m_dragDrop->setDropTargetEnabled(false);
    // The view offers Cancel by the type: a restore or a deletion runs to its end.
    m_flowState->setTransferType(type);
    m_transferType = type;
    m_progressCombiner->reset();
    // The combiner sees a single task of nominal size 100, whatever the backup really holds.
    m_progressCombiner->addTransferTask(PT_BackupRestore, 100, 1);
    m_progressCombiner->emitStarted(type);
    m_progressCombiner->emitAllEstimates();
    return true;
}

void GuiFlowBase::onBackupStartClicked()
{
    if (!beginBackupTransfer(BackupTransfer))
        return;
    // Taken back by returnToIdle(), so it holds for as long as the backup runs, however that ends.
    emit preventQuit(true);
    // The model only logs a request it cannot hand over; the view must
    // still hear it end.
    if (!m_services.backupOperation()) {
        failBackupTransferSoon(Kx::EKX_NOT_AVAILABLE);
        return;
    }
    m_backupModel->startBackup(phoneId(), phoneDeviceId());
}

void GuiFlowBase::onRestoreStartClicked(int index)
{
    qDebug() << "GuiFlowBase::onRestoreStartClicked, index:" << index;
    if (!beginBackupTransfer(RestoreTransfer))
        return;
    emit preventQuit(true);
    if (!m_services.backupOperation()) {
        failBackupTransferSoon(Kx::EKX_NOT_AVAILABLE);
        return;
    }
    // Checked after the transfer has begun, so a bad index ends like any other failed restore and
    // the view hears of it. With three restore points 0 to 2 pass, while 3 and -1 end as out of
    // range.
    if (index < 0 || index >= m_backupModel->restorePoints().size()) {
        failBackupTransferSoon(Kx::EKX_OUT_OF_RANGE);
        return;
    }
    m_backupModel->startRestore(phoneId(), phoneDeviceId(), index);
}

void GuiFlowBase::onDeleteBackupClicked(QList<int> restorePointIndexList)
{
    qDebug() << "GuiFlowBase::onDeleteBackupClicked, indexes:" << restorePointIndexList;
    if (!beginBackupTransfer(DeleteBackupsTransfer))
        return;
    m_backupModel->deleteBackup(phoneDeviceId(), restorePointIndexList);
    // The backup operation deletes no restore point and reports nothing:
    // the deletion ends here as failed, so the flow does not stay busy.
    failBackupTransferSoon(Kx::EKX_NOT_SUPPORTED);
}

void GuiFlowBase::failBackupTransferSoon(Kx::Result code)
{
    // Once the view has heard the start, through the backup progress object
    // as the operation would report it.
    const int type = m_transferType;
    QPointer<GuiFlowBase> self(this);
    // The zero delay lets the caller return to the event loop first. If another type of transfer,
    // or none, is current by then, the report is dropped, so it cannot fail a transfer it was not
    // meant for. Sent through the progress wrapper, it reaches the combiner, which was connected
    // to it in the constructor.
    QTimer::singleShot(0, this, [self, type, code] {
        if (!self || self->m_transferType != type || !self->m_backupModel->progressWrapper())
            return;
        EngineErrorMapper errors;
        errors.addError(PT_BackupRestore, code, QString());
        emit self->m_backupModel->progressWrapper()->transferFailedProgress(PT_BackupRestore, errors.firstError(),
                                                                            UidList());
    });
}

void GuiFlowBase::onLaunchAutoOperation()
{
    emit disableSettings();
    // Read before the call below, which itself makes the flow busy; read afterwards, a backup that
    // had just started would look like one that could not.
    const bool idle = m_transferType == NoTransfer;
    onBackupStartClicked();
    // The date is stored when the backup succeeds; one that could not start
    // now waits for the next quiet moment.
    if (!idle && m_autoLauncher && hasPhone())
        m_autoLauncher->createAutoOperations(m_deviceSettings);
}

void GuiFlowBase::onSettingsUpdated()
{
    // Automatic backup may have been switched on or off, so the launcher works out afresh whether
    // a backup is due.
    if (m_autoLauncher && hasPhone())
        m_autoLauncher->createAutoOperations(m_deviceSettings);
}

// A running transfer comes first. Otherwise a sync that failed less than kCutWindowMs ago still
// answers 1, and after that time the answer is 0. isValid() covers a flow in which no transfer has
// failed yet, whose timer was never started.
int GuiFlowBase::cutTransferType() const
{
    if (m_transferType != NoTransfer)
        return m_transferType;
    return m_failedTransfer != NoTransfer && m_failedAt.isValid() && m_failedAt.elapsed() < kCutWindowMs
               ? m_failedTransfer
               : NoTransfer;
}

// The single end of every transfer. All that depends on m_transferType, the failure record, the
// wait after a restore and the backup date, has to come before returnToIdle() clears it.
void GuiFlowBase::onTransfersFinished(bool failed)
{
    // A transfer the user cancelled ended for the user, not for the phone.
    m_failedTransfer =
        failed && m_failureReported && !m_progressCombiner->cancelled() ? m_transferType : NoTransfer;
    // Cleared for the next transfer, which would otherwise inherit this one's failure.
    m_failureReported = false;
    if (m_failedTransfer != NoTransfer)
        m_failedAt.start();
    if (m_transferType == RestoreTransfer && !failed && hasPhone()) {
        emit waitForDeviceReboot();
        // The restored phone restarts. The reason passed here comes back with its settings and
        // makes setWndProperties() of the next flow show that the restore has finished. A waiting
        // automatic backup is dropped, as the phone is about to leave.
        m_services.waitForDevice(phoneDeviceId(), kRebootWaitMs, kRestoreWaitReason);
        if (m_autoLauncher)
            m_autoLauncher->clearPending();
    }
    if (m_transferType == BackupTransfer && !failed && hasPhone() && m_autoLauncher) {
        // The date goes in before the launcher is asked again: the last backup is then 0 days old,
        // less than the 7 that make one due, so the launcher does not plan another straight away.
        m_deviceSettings->setLatestBackupDate(m_services.today());
        m_autoLauncher->createAutoOperations(m_deviceSettings);
    }
    returnToIdle();
    // destroy() was called during the transfer and left the deletion to this moment. It must
    // follow returnToIdle(), because destroy() deletes the flow only when no transfer is running.
    if (m_destroying)
        destroy();
}

// Also used for transfers that never asked to prevent quitting; taking that back without need
// changes nothing. Sync is offered again only if some model is ready.
void GuiFlowBase::returnToIdle()
{
    emit preventQuit(false);
    m_transferType = NoTransfer;
    if (m_dragDrop)
        m_dragDrop->setDropTargetEnabled(true);
    m_flowState->setSyncTransferAllowed(anyModelSyncReady());
    m_flowState->setTransferType(NoTransfer);
}

void GuiFlowBase::onFailed(ProgressTask progressTask, qint32 errorCode)
{
    EngineErrorMapper errors;
    errors.addError(progressTask, static_cast<Kx::Result>(errorCode), QString());
    showNotification(errors.getErrorText());
}

// Works in two steps. The first call stops the thumbnails, ends an open folder browse and closes
// the window; later calls skip that part. The deletion is scheduled only when idle. With a
// transfer running, the flow outlives its window, and onTransfersFinished() calls this again at
// the end.
void GuiFlowBase::destroy()
{
    qDebug() << "GuiFlowBase::destroy";
    if (!m_destroying) {
        if (m_thumbnailProvider)
            m_thumbnailProvider->stopReader();
        if (m_window) {
            if (QQmlContext* context = m_window->rootContext()) {
                // An open browse sits in a nested event loop inside a call from the QML, so it has
                // to be ended before the window and the flow go away beneath it.
                QObject* browser = context->contextProperty(QStringLiteral("NativeFolderBrowser")).value<QObject*>();
                if (auto* folders = qobject_cast<FolderBrowsingComponent*>(browser))
                    folders->closeDialog();
            }
            // The permission has to be given before close() is called, as the window takes it into
            // account there.
            m_window->setCloseAllowed(true);
            m_window->close();
        }
        // From here on canStartTransfer() refuses clicks and drops that are still queued.
        m_destroying = true;
    }
    if (m_transferType == NoTransfer)
        QTimer::singleShot(10, this, &QObject::deleteLater);
}

void GuiFlowBase::onWin7ProgressStarted()
{
    if (!m_taskbar || !m_window)
        return;
    m_taskbar->setState(Kx::Shell::TaskbarProgress::State::Normal);
    m_taskbar->setValue(0, 100);
    // Reset with the bar, so that the comparison in onWin7ProgressUpdated() works against the new
    // run and not the last value of the former one.
    m_taskbarValue = 0;
}

void GuiFlowBase::onWin7ProgressUpdated(int value)
{
    // Repeated values are dropped here, which spares the taskbar a call for each report that does
    // not move the percentage.
    if (!m_taskbar || !m_window || value == m_taskbarValue)
        return;
    m_taskbar->setValue(value, 100);
    // At 100 the bar is taken away at once, without waiting for the finished signal.
    if (value == 100)
        m_taskbar->setState(Kx::Shell::TaskbarProgress::State::NoProgress);
    m_taskbarValue = value;
}

void GuiFlowBase::onWin7ProgressFinished()
{
    if (m_taskbar && m_window)
        m_taskbar->setState(Kx::Shell::TaskbarProgress::State::NoProgress);
}

void GuiFlowBase::onWin7ProgressFailed(QString info)
{
    Q_UNUSED(info);
    // The error state lasts until the finished signal removes the bar or the next start sets it
    // back to normal.
    if (m_taskbar && m_window)
        m_taskbar->setState(Kx::Shell::TaskbarProgress::State::Error);
}

// Unlike destroy(), this leaves the window, the models and a running transfer as they are; only
// the thumbnail reader is stopped.
void GuiFlowBase::engineLost()
{
    if (m_thumbnailProvider)
        m_thumbnailProvider->stopReader();
}

} // namespace Kx::App
