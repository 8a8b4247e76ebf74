#pragma once
// The application's main window: a Qt Quick view ("qrc:/main.qml") of fixed
// size that the QML resizes through two properties. Closing it only hides it
// (and says so), unless the application closes it itself.

#include <QQuickWidget>

class QCloseEvent;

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
    bool loadQml(const QString& source);
    void setCloseAllowed(bool allowed) { m_closeAllowed = allowed; }
    bool closeAllowed() const { return m_closeAllowed; }

signals:
    void MainWindowHidden();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_closeAllowed = false;
};
