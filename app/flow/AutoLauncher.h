#pragma once
// Schedules the phone's automatic backup: when automatic backup is on, the
// phone can be backed up (type 2) and its last backup is 7 or more days old,
// the backup is launched 30 s after every operation runner has gone idle and
// no sub-view of the QML is open. Any activity stops the wait; the next idle
// moment starts the full 30 s again.
//
// Activity is counted per sender: a runner's (or the QML's) stop counts only
// against its own earlier starts, so a stop that arrives without its start
// (a runner already busy when the wiring was made) neither drives the count
// below zero nor drops the pending backup.

#include <QDate>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QTimer>

#include <functional>

namespace Kx::App {

class DeviceSettings;

class AutoLauncher : public QObject {
    Q_OBJECT
public:
    static constexpr int kBackupDelayMs = 30000;
    static constexpr int kBackupAgeDays = 7;
    static constexpr int kBackupOperation = 1;
    static constexpr int kBackupPhoneType = 2;

    // What the launcher asks of the world; empty members take the
    // application's own (today's date, the settings manager, a QTimer).
    struct Environment {
        std::function<QDate()> today;
        std::function<bool()> backupAutomatically;
        std::function<void(int ms)> startTimer;
        std::function<void()> stopTimer;
    };

    explicit AutoLauncher(QObject* parent = nullptr, Environment environment = {});

    void createAutoOperations(DeviceSettings* settings);
    void clearPending();

    // Delay in ms -> operation kind.
    const QMap<int, int>& pending() const { return m_pending; }
    bool isIdle() const;

signals:
    void launchAutoOperation();

public slots:
    void onOperationStarted();
    void onOperationStopped();
    void onSilentMomentForAutoOperation(bool silent);
    void onTimeout();

private:
    void started(const QObject* source);
    void stopped(const QObject* source);
    void startTimer(int ms);
    void stopTimer();

    Environment m_environment;
    QTimer m_timer;
    QHash<const QObject*, int> m_busy;
    QMap<int, int> m_pending;
};

} // namespace Kx::App
