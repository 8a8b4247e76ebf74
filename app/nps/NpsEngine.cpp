/*
 * Turns session counts, declines and network reports into a yes or no for the survey, and carries
 * an answer until it is delivered. An answer goes from submitFeedback into m_state and through
 * send to the submitter, whose outcome comes back to submitted or failed; a failure leads to send
 * again by way of resendFeedback. m_state is what gets saved, while m_networkUp and m_sending last
 * only for the run. The slots share these fields without a lock, so they have to run on the
 * engine's own thread.
 */
#include "NpsEngine.h"

#include "SettingsManager.h"

#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <memory>

namespace Kx::App {

namespace {

// Loading and saving both open their settings here, so they reach the same store.
std::unique_ptr<QSettings> openSettings(const QString& file)
{
    if (file.isEmpty())
        return std::make_unique<QSettings>(QStringLiteral("Halvern"), QStringLiteral("Tandrel"));
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

constexpr int kMaxDeclines = 3;

} // namespace

NpsEngine::NpsEngine(NpsEngineConfig config) : m_config(std::move(config)), m_resendTimer(new QTimer(this))
{
    // The timer is a child of the engine, so it moves along when the engine changes threads.
    m_resendTimer->setSingleShot(true);
    m_resendTimer->setInterval(NpsEngineConfig::kResendDelayMs);
    connect(m_resendTimer, &QTimer::timeout, this, &NpsEngine::resendFeedback);
    loadData();
}

NpsEngine::~NpsEngine()
{
    qDebug() << "NpsEngine::~NpsEngine";
    // Within this class, declines and counted sessions are saved only here or along with a
    // delivery.
    if (!storeData())
        qWarning() << "NpsEngine::~NpsEngine, the survey state was not saved";
    // The submitter has no parent, so the engine has to delete it; its network manager goes with
    // it.
    delete m_submitter;
}

void NpsEngine::loadData()
{
    qDebug() << "NpsEngine::loadData";
    const QByteArray blob = openSettings(m_config.settingsFile)->value(QLatin1String(SettingsKeys::kFeedback)).toByteArray();
    QString why;
    m_state = NpsState::fromBlob(blob, &why);
    if (!why.isEmpty())
        qDebug() << "NpsEngine::loadData, first run:" << why;
}

bool NpsEngine::storeData()
{
    qDebug() << "NpsEngine::storeData";
    const auto settings = openSettings(m_config.settingsFile);
    settings->setValue(QLatin1String(SettingsKeys::kFeedback), m_state.toBlob());
    // Writes at once, so that the status read next covers this change.
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        qWarning() << "NpsEngine::storeData, the settings could not be written:" << settings->status();
        return false;
    }
    return true;
}

bool NpsEngine::canAskFeedback() const
{
    const bool canRetry = m_state.declineCount < kMaxDeclines;
    const bool result = canRetry && m_state.waitSessions <= 0 && !m_state.submitted && !m_state.pending && m_networkUp;
    qDebug() << "NpsEngine::canAskFeedback(), already submitted:" << m_state.submitted
             << ", Submit pending:" << m_state.pending << ", Network connected:" << m_networkUp
             << ", WaitSessions:" << m_state.waitSessions << ", Can retry:" << canRetry << ", Can ask:" << result;
    return result;
}

void NpsEngine::connectTo(QObject* npsInterface, NpsEngine* engine, QObject* monitor)
{
    const auto queued = Qt::QueuedConnection;
    // These connections are matched by their text at run time: renaming a signal or slot, or
    // changing its parameters, breaks the link without a compile error.
    QObject::connect(engine, SIGNAL(allowNpsFeedback(bool)), npsInterface, SLOT(npsFeedbackAllowed(bool)), queued);
    QObject::connect(engine, SIGNAL(feedbackSubmitted()), npsInterface, SIGNAL(feedbackSubmitted()), queued);
    QObject::connect(npsInterface, SIGNAL(submitFeedback(int,QString,QString)), engine,
                     SLOT(submitFeedback(int,QString,QString)), queued);
    QObject::connect(npsInterface, SIGNAL(feedbackCanceled()), engine, SLOT(feedbackCanceled()), queued);
    QObject::connect(npsInterface, SIGNAL(decrementSessionCounter()), engine, SLOT(decrementSessionCounter()), queued);
    if (monitor)
        QObject::connect(monitor, SIGNAL(connectionStateChanged(bool)), engine, SLOT(networkStateChanged(bool)), queued);
}

void NpsEngine::initialize()
{
    QMetaObject::invokeMethod(this, &NpsEngine::initializeEngine, Qt::QueuedConnection);
}

void NpsEngine::initializeEngine()
{
    qDebug() << "NpsEngine::initializeEngine";
    emit allowNpsFeedback(canAskFeedback());
    if (m_state.pending && !m_state.submitted) {
        qDebug() << "NpsEngine::resendFeedback";
        // With the network still down, networkStateChanged sends the pending answer later.
        if (m_networkUp)
            send();
    }
}

void NpsEngine::networkStateChanged(bool up)
{
    // The monitor repeats its report at every poll; without this return, each poll with the
    // network up could raise the question again.
    if (up == m_networkUp)
        return;
    m_networkUp = up;
    emit allowNpsFeedback(canAskFeedback());
    if (up && m_state.pending && !m_state.submitted)
        resendFeedback();
}

void NpsEngine::decrementSessionCounter()
{
    qDebug() << "NpsEngine::decrementSessionCounter";
    // Starting at 4, the fourth call reaches 0 and announces the result. A later call goes to -1,
    // is set back to 0 and announces again, which is how an unanswered question returns with each
    // session.
    if (--m_state.waitSessions <= 0) {
        m_state.waitSessions = 0;
        emit allowNpsFeedback(canAskFeedback());
    }
}

void NpsEngine::feedbackCanceled()
{
    qDebug() << "NpsEngine::feedbackCanceled";
    ++m_state.declineCount;
    m_state.waitSessions = NpsState::kFirstRunWaitSessions;
    emit allowNpsFeedback(false);
}

void NpsEngine::submitFeedback(int score, const QString& comment, const QString& device)
{
    qDebug() << "NpsEngine::submitFeedback";
    m_state.score = score;
    // Every character encodes to at least one byte, so nothing past this
    // many can ever be sent; keeping more would only make the saved state too
    // large to load, and the pending answer would be lost at the next start.
    m_state.text = comment.left(NpsSubmitter::kMaxEncodedComment);
    // A cut between the two halves of a surrogate pair leaves a lone first half at the end, which
    // is no character.
    if (m_state.text.size() < comment.size() && m_state.text.back().isHighSurrogate())
        m_state.text.chop(1);
    m_state.device = device;
    // Marked before sending, so that an engine that ends during the request still saves the answer
    // for the next start.
    m_state.pending = true;
    m_state.submitted = false;
    send();
}

void NpsEngine::send()
{
    if (m_sending)
        return;
    m_sending = true;
    // One submitter serves every retry, so what it knows of refused proxy credentials carries
    // over. It is made at first use, on the thread that sends.
    if (!m_submitter) {
        m_submitter = new NpsSubmitter(m_config.server, m_config.settings);
        connect(m_submitter, &NpsSubmitter::submitted, this, &NpsEngine::submitted, Qt::QueuedConnection);
        connect(m_submitter, &NpsSubmitter::submitFailed, this, &NpsEngine::failed, Qt::QueuedConnection);
    }
    m_submitter->submitFeedback(m_state.score, m_state.text, m_state.device);
}

void NpsEngine::submitted()
{
    qDebug() << "NpsEngine::submitted";
    m_sending = false;
    m_resendTimer->stop();
    // Pending stays as saved: submitted alone ends the survey.
    m_state.submitted = true;
    // A delivered answer is never sent again, so its text and phone are dropped before the state
    // is saved.
    m_state.text.clear();
    m_state.device.clear();
    if (!storeData())
        qWarning() << "NpsEngine::submitted, the survey state was not saved; it is saved again at the end";
    if (m_submitter) {
        m_submitter->deleteLater();
        m_submitter = nullptr;
    }
    emit feedbackSubmitted();
}

void NpsEngine::failed()
{
    qDebug() << "NpsEngine::failed";
    m_sending = false;
    if (m_state.submitted)
        return;
    m_state.pending = true;
    // Starting the timer while it runs only restarts it, so its resends do not pile up.
    if (m_config.scheduleResend)
        m_config.scheduleResend(NpsEngineConfig::kResendDelayMs);
    else
        m_resendTimer->start();
}

void NpsEngine::resendFeedback()
{
    qDebug() << "NpsEngine::resendFeedback";
    // The answer may have been delivered since this resend was scheduled, for instance when the
    // network came back.
    if (m_state.submitted || !m_state.pending)
        return;
    // With the network down no new resend is scheduled; networkStateChanged calls this again once
    // it is up.
    if (m_networkUp)
        send();
}

} // namespace Kx::App
