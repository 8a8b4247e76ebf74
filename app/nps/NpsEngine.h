#pragma once
// Decides when the survey may be offered and keeps the answer until the
// survey server has it; lives on the network thread ("NetworkOpThread").
//
// The question is first offered once four content enumerations of a phone
// have completed (each one a session) while the network is up, then at every
// further session until it is answered or declined. A decline waits four
// sessions again; after the third the survey is never offered again. An
// answer that could not be delivered stays pending: it is sent again an hour
// later when the network is up, and whenever the network comes back, also
// after a restart. The state is the setting "feedback" (NpsState.h), written
// after a delivery and when the engine ends.
//
// The engine is made on the GUI thread, where it loads its state, then moved
// to the network thread; initialize() is called once that thread runs.

#include "NpsState.h"
#include "NpsSubmitter.h"

#include <QObject>

#include <functional>

class QTimer;

namespace Kx::App {

struct NpsEngineConfig {
    static constexpr int kResendDelayMs = 3600000;

    // The INI file that holds "feedback"; empty: the application's settings
    // (organisation "Halvern", application "Tandrel").
    QString settingsFile;
    // The survey server, as the submitter gets it.
    NpsServerConfig server = NpsServerConfig::defaults(settingsFile);
    // The proxy credentials; may be null. Outlives the engine.
    SettingsManager* settings = nullptr;
    // Schedules resendFeedback() after `ms`; null: a timer on the engine's
    // thread (one at a time).
    std::function<void(int ms)> scheduleResend;
};

class NpsEngine : public QObject {
    Q_OBJECT
public:
    explicit NpsEngine(NpsEngineConfig config = NpsEngineConfig());
    ~NpsEngine() override;

    bool canAskFeedback() const;
    const NpsState& state() const { return m_state; }
    bool networkUp() const { return m_networkUp; }

    void loadData();
    // False (logged) when the settings could not be written.
    [[nodiscard]] bool storeData();

    // Makes the queued connections between the GUI-side face, the engine and
    // the network monitor's connection reports (`monitor` may be null).
    static void connectTo(QObject* npsInterface, NpsEngine* engine, QObject* monitor);

signals:
    void allowNpsFeedback(bool allowed);
    void feedbackSubmitted();

public slots:
    // Queues initializeEngine() onto the engine's thread and returns.
    void initialize();
    void submitFeedback(int score, const QString& comment, const QString& device);
    void feedbackCanceled();
    void networkStateChanged(bool up);
    void decrementSessionCounter();

protected slots:
    void submitted();
    void failed();
    void resendFeedback();
    void initializeEngine();

private:
    void send();

    NpsEngineConfig m_config;
    NpsState m_state;
    bool m_networkUp = false;
    NpsSubmitter* m_submitter = nullptr;
    // A request is on its way: a network-up report or a due resend waits
    // for its outcome instead of sending the answer a second time.
    bool m_sending = false;
    QTimer* m_resendTimer;
};

} // namespace Kx::App
