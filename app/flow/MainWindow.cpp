#include "MainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QIcon>
#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>

namespace Kx::App {

namespace {

// The views import the component plug-in's module: it lies in the program's
// plugins folder once installed, beside the program in a build tree, and in
// the build tree's program folder for programs (tests) built elsewhere.
void addViewImportPaths(QQmlEngine* engine)
{
    // Each path added goes before the earlier ones: the installed folder
    // comes last, so that it is searched first.
    const QString programDir = QCoreApplication::applicationDirPath();
    QStringList folders;
#ifdef KX_QML_BUILD_IMPORT_DIR
    folders.append(QStringLiteral(KX_QML_BUILD_IMPORT_DIR));
#endif
    folders << programDir << programDir + QLatin1String("/plugins");
    for (const QString& folder : std::as_const(folders)) {
        if (QDir(folder + QLatin1String("/com/halvern/QiloUi")).exists())
            engine->addImportPath(folder);
    }
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QQuickWidget(parent)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowIcon(QIcon(QStringLiteral(":/resources/icon_application.png")));
    // No maximise button and no resizable frame: only the QML sets the size.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                    | Qt::WindowMinimizeButtonHint)
                   & ~Qt::WindowMaximizeButtonHint);
    setFixedSize(kInitialWidth, kInitialHeight);
    addViewImportPaths(engine());
}

MainWindow::~MainWindow()
{
    qDebug() << "MainWindow::~MainWindow";
}

bool MainWindow::loadQml(const QString& source)
{
    QQmlContext* context = rootContext();
    if (!context || !context->isValid()) {
        qCritical() << "MainWindow::loadQml(), Root context is NULL or invalid!";
        return false;
    }
    context->setContextProperty(QStringLiteral("mainWindow"), this);
    setResizeMode(QQuickWidget::SizeViewToRootObject);
    setSource(QUrl(source));
    if (status() == QQuickWidget::Error) {
        for (const QQmlError& error : errors())
            qCritical() << "MainWindow::loadQml():" << error.toString();
        return false;
    }
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!event)
        return;
    if (m_closeAllowed) {
        event->accept();
        return;
    }
    if (m_quitOnClose) {
        // The window stays until the application has decided to quit.
        event->ignore();
        emit quitRequested();
        return;
    }
    hide();
    event->ignore();
    emit MainWindowHidden();
}

} // namespace Kx::App
