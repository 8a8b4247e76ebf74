/*
 * Builds the world the QML views see in a test and loads the main view against it. A test first
 * needs the application, since pixmaps and windows cannot exist without one; then it constructs
 * the context, which fills the models with fixed content, and calls `load`, which publishes them
 * under the names the QML reads. The window's context only borrows these objects, so the context
 * object has to outlive the views that use them.
 */
#include "ViewTestContext.h"

#include "CDeviceImageProvider.h"
#include "DeviceSizeListenerModel.h"
#include "FolderBrowsingComponent.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"
#include "KxSecretStoreTestSupport.h"
#include "MainWindow.h"
#include "OperationResults.h"
#include "QmlSettingsProxy.h"
#include "SettingsManager.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPainter>
#include <QPixmap>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QThread>

using namespace Kx::App;

namespace {

// The 64-bit type matters: 8000 * kMegabyte is 8,388,608,000, beyond what 32 bits hold.
constexpr quint64 kMegabyte = 1024 * 1024;

// A picture of a phone, so the view shows the provider's picture rather
// than its stand-in.
QPixmap phonePicture()
{
    QPixmap pixmap(120, 150);
    // A new pixmap's content is undefined, so it is cleared first; the area around the rounded
    // body stays transparent.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(40, 40, 48));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(25, 2, 70, 146), 10, 10);
    // Later shapes cover earlier ones, so the body comes first. All three are centred on x = 60:
    // 25 + 70/2, 31 + 58/2 and the ellipse's centre.
    painter.setBrush(QColor(90, 170, 230));
    painter.drawRect(QRectF(31, 14, 58, 110));
    painter.setBrush(QColor(200, 200, 200));
    painter.drawEllipse(QPointF(60, 136), 6, 6);
    return pixmap;
}

} // namespace

void ensureViewApplication()
{
    if (QCoreApplication::instance())
        return;
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
    // static.
    static int argc = 1;
    static char name[] = "test_app_qml";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    // Otherwise closing one test's last window would ask the shared application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setOrganizationName(QStringLiteral("Halvern"));
    QCoreApplication::setApplicationName(QStringLiteral("Tandrel"));
    registerOperationMetaTypes();
}

// The condition is tested before the deadline, so one that already holds succeeds even with `ms`
// 0, and the last round of events still counts.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending; the pause keeps the loop from
        // spinning.
        QThread::msleep(5);
    }
    return true;
}

ViewTestContext::ViewTestContext(bool phone, const QString& settingsFile) : withPhone(phone)
{
    // The default file goes away with `m_dir`, which is declared before `m_settings` and therefore
    // outlives it.
    m_settings = std::make_unique<SettingsManager>(
        settingsFile.isEmpty() ? m_dir.filePath(QStringLiteral("Tandrel.ini")) : settingsFile,
        std::make_unique<MemorySecretStore>(std::make_shared<MemorySecrets>()));
    m_settingsProxy = new QmlSettingsProxy(m_settings.get(), &flow);
    auto dialog = std::make_unique<ScriptedFolderDialog>();
    // Taken before the move below empties `dialog`; tests script the answers through it.
    folderDialog = dialog.get();
    m_folders = new FolderBrowsingComponent(nullptr, &flow, std::move(dialog));

    musicSource.setRows({{QStringLiteral("Road trip"), true, false, 24, 6},
                         {QStringLiteral("Evening"), false, false, 12, 0},
                         {QStringLiteral("Kari Vale"), true, false, 0, 0},
                         {QStringLiteral("Harbour Lights"), true, true, 11, 0}});
    photoSource.setRows({{QStringLiteral("Summer"), true, false, 120, 20},
                         {QStringLiteral("Garden"), false, false, 35, 0},
                         {QStringLiteral("Birthday"), true, false, 60, 60}});
    videoSource.setRows({{QStringLiteral("Beach.mp4"), true, false, 1, 1},
                         {QStringLiteral("Concert.mkv"), false, false, 1, 0}});
    musicSource.setCounts(12, 48 * kMegabyte);
    photoSource.setCounts(80, 160 * kMegabyte);
    videoSource.setCounts(1, 700 * kMegabyte);
    musicTarget.setCounts(3, 9 * kMegabyte);
    photoTarget.setCounts(25, 60 * kMegabyte);
    videoTarget.setCounts(0, 0);

    backup.setRestorePoints({QStringLiteral("March 02, 2026 (10:15) - 2048 KB"),
                             QStringLiteral("February 23, 2026 (09:40) - 1990 KB")});

    // Without a phone `sizes` stays null, which `load` checks.
    if (withPhone) {
        state.setFriendlyName(QStringLiteral("Test phone"));
        state.setTirraConnected(true);
        state.setSyncTransferAllowed(true);
        sizes = new DeviceSizeListenerModel(QUuid::createUuid(), &flow);
        sizes->setTotalPhoneMemory(8000 * kMegabyte);
        sizes->setFreePhoneMemory(3000 * kMegabyte);
        const auto library = [this](const Kx::Guid& storage, quint64 size) {
            // The slot is found by name and argument types at run time, so renaming it breaks this
            // without a compile error. On the same thread the call is direct and needs no event
            // loop.
            QMetaObject::invokeMethod(sizes, "onLibrarySizeChanged", Q_ARG(QUuid, guidToQUuid(storage)),
                                      Q_ARG(quint64, size));
        };
        library(KX_STORAGE_MUSIC, 1500 * kMegabyte);
        library(KX_STORAGE_IMAGES, 900 * kMegabyte);
        library(KX_STORAGE_VIDEO, 1200 * kMegabyte);
        // The figures agree: 5000 + 3000 = 8000, and the libraries take 1500 + 900 + 1200 = 3600
        // of the 5000.
        QMetaObject::invokeMethod(sizes, "onPhoneMemorySizes", Q_ARG(quint64, 5000 * kMegabyte),
                                  Q_ARG(quint64, 3000 * kMegabyte), Q_ARG(quint64, 8000 * kMegabyte));
    }
}

// Defined here because the header only forward-declares SettingsManager, and unique_ptr needs the
// complete type to delete it.
ViewTestContext::~ViewTestContext() = default;

bool ViewTestContext::load(MainWindow& window, bool rightToLeft)
{
    // Every property is set before the QML loads, so bindings find their names when first
    // evaluated.
    QQmlContext* context = window.rootContext();
    QQmlEngine* engine = window.engine();
    // In the flow's order.
    context->setContextProperty(QStringLiteral("MusicModelSource"), &musicSource);
    context->setContextProperty(QStringLiteral("PhotoModelSource"), &photoSource);
    context->setContextProperty(QStringLiteral("VideoModelSource"), &videoSource);
    context->setContextProperty(QStringLiteral("MusicModelTarget"), &musicTarget);
    context->setContextProperty(QStringLiteral("PhotoModelTarget"), &photoTarget);
    context->setContextProperty(QStringLiteral("VideoModelTarget"), &videoTarget);
    context->setContextProperty(QStringLiteral("NativeFolderBrowser"), m_folders);
    context->setContextProperty(QStringLiteral("NpsInterface"), &nps);
    context->setContextProperty(QStringLiteral("SettingsInterface"), m_settingsProxy);
    context->setContextProperty(QStringLiteral("BackupInterface"), &backup);
    context->setContextProperty(QStringLiteral("ProgressSender"), &combiner);
    context->setContextProperty(QStringLiteral("GuiFlow"), &flow);
    context->setContextProperty(QStringLiteral("isRTL"), rightToLeft);
    context->setContextProperty(QStringLiteral("FlowState"), &state);
    context->setContextProperty(QStringLiteral("ApplicationInfo"), &info);
    context->setContextProperty(QStringLiteral("MainWindow"), &window);
    if (sizes)
        context->setContextProperty(QStringLiteral("DeviceLibrarySizes"), sizes);
    // Made anew for each load, since the engine deletes it; without a phone it gets no icon.
    auto* deviceImages = new CDeviceImageProvider();
    if (withPhone)
        deviceImages->setDeviceIcon(phonePicture());
    context->setContextProperty(QStringLiteral("DeviceImageProvider"), deviceImages);
    // The engine owns the providers.
    engine->addImageProvider(QStringLiteral("deviceimgprovider"), deviceImages);
    engine->addImageProvider(QStringLiteral("thumbnails"), new StandInThumbnails());

    if (!window.loadQml(QStringLiteral("qrc:/main.qml")) || !window.rootObject())
        return false;
    // Needs the root object, so it follows a successful load; after a failure the flow stays
    // unconnected.
    flow.connectRoot(window.rootObject());
    return true;
}
