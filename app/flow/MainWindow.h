#pragma once
// The application's main window: a Qt Quick view ("qrc:/main.qml") of fixed
// size that the QML resizes through two properties. Closing it only hides it
// (and says so), unless the application closes it itself; where the desktop
// has no notification area to bring it back from, closing it asks the
// application to quit instead.

#include <QQuickWidget>

class QCloseEvent;

namespace Kx::App {

class MainWindow : public QQuickWidget {
    Q_OBJECT
    Q_PROPERTY(int mainWindowWidth READ width WRITE setFixedWidth)
    Q_PROPERTY(int mainWindowHeight READ height WRITE setFixedHeight)
public:
    static constexpr int kInitialWidth = 547;
    static constexpr int kInitialHeight = 300;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Publishes the window as "mainWindow" to the QML and loads `source`;
    // false (logged) when there is no root context or the QML has errors.
    [[nodiscard]] bool loadQml(const QString& source);
    void setCloseAllowed(bool allowed) { m_closeAllowed = allowed; }
    bool closeAllowed() const { return m_closeAllowed; }
    // A close by the user leaves the window as it is and asks to quit
    // (quitRequested) in place of hiding it.
    void setQuitOnClose(bool quit) { m_quitOnClose = quit; }
    bool quitOnClose() const { return m_quitOnClose; }

signals:
    void MainWindowHidden();
    void quitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_closeAllowed = false;
    bool m_quitOnClose = false;
};

} // namespace Kx::App
