/*
 * Shows a QML scene in a window of fixed size and turns a user's close into hiding plus a signal,
 * unless setCloseAllowed(true) was called first.
 */
#include "MainWindow.h"

#include <QCloseEvent>
#include <QDebug>
#include <QIcon>
#include <QQmlContext>
#include <QUrl>

MainWindow::MainWindow(QWidget* parent) : QQuickWidget(parent)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowIcon(QIcon(QStringLiteral(":/resources/icon_application.png")));
    // No maximise button and no resizable frame: only the QML sets the size.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                    | Qt::WindowMinimizeButtonHint)
                   & ~Qt::WindowMaximizeButtonHint);
    setFixedSize(kInitialWidth, kInitialHeight);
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
    // Set before setSource(), because the QML may use "mainWindow" while it is being loaded.
    context->setContextProperty(QStringLiteral("mainWindow"), this);
    setResizeMode(QQuickWidget::SizeViewToRootObject);
    setSource(QUrl(source));
    // Only Error counts as a failure: a source that is still loading at this point also returns
    // true.
    if (status() == QQuickWidget::Error) {
        for (const QQmlError& error : errors())
            qCritical() << "MainWindow::loadQml():" << error.toString();
        return false;
    }
    return true;
}

// The window is hidden before the signal goes out, so receivers find it already off the screen. A
// permitted close emits nothing.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!event)
        return;
    if (m_closeAllowed) {
        event->accept();
        return;
    }
    hide();
    event->ignore();
    emit MainWindowHidden();
}
