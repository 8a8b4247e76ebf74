#pragma once
// The GUI thread's face of the self-updater: the four signals the GUI reacts
// to, passed on from the updater's thread, and the install request.

#include <QObject>
#include <QPointer>
#include <QString>

namespace Kx::App {

class SelfUpdaterThread;

class SelfUpdaterInterface : public QObject {
    Q_OBJECT
public:
    explicit SelfUpdaterInterface(QObject* parent = nullptr);
    ~SelfUpdaterInterface() override;

    // Keeps the thread and passes its updateInstalled, proxyAuthRequired,
    // clearProxyAuthMessage and silentUpdateDownloaded on as this object's
    // signals; true when all four connections were made.
    [[nodiscard]] bool attachThread(SelfUpdaterThread* thread);

signals:
    void updateInstalled(QString product, QString version, int exitCode);
    void proxyAuthRequired(QString host);
    void clearProxyAuthMessage(QString host);
    void silentUpdateDownloaded();

public slots:
    // Installs the stored package on the caller's thread, blocking it until
    // the package has run; nothing without a thread.
    void installUpdate();

private:
    QPointer<SelfUpdaterThread> m_thread;
};

} // namespace Kx::App
