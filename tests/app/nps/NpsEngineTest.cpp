// When the survey asks: sessions counted on the engine's own thread, the
// network's reports, declines, and what survives a restart.

#include "KxTestTempDir.h"
#include "NpsEngine.h"
#include "NpsInterface.h"
#include "UpdateTestSupport.h"

#include <QSettings>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace Kx::App;

namespace {

using UpdateTest::EnsureApplication;
using UpdateTest::Str;

class NpsSchedule : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        m_config.settingsFile = Str(m_dir.Path() / "settings.ini");
        // Nothing is sent in these tests: an address that is not https.
        m_config.server.server = QUrl("http://127.0.0.1:1");
        m_config.scheduleResend = [this](int ms) { m_resends << ms; };
        Restart();
    }

    void Restart()
    {
        m_engine.reset();
        m_engine = std::make_unique<NpsEngine>(m_config);
        m_allowed = std::make_unique<QSignalSpy>(m_engine.get(), &NpsEngine::allowNpsFeedback);
    }

    // The allowNpsFeedback values since the last call.
    QList<bool> Allowed()
    {
        QList<bool> values;
        for (const QList<QVariant>& call : *m_allowed)
            values << call.at(0).toBool();
        m_allowed->clear();
        return values;
    }

    // Counts `count` sessions; the values they emitted.
    QList<bool> Sessions(int count)
    {
        for (int i = 0; i < count; ++i)
            m_engine->decrementSessionCounter();
        return Allowed();
    }

    KxTest::TempDir m_dir;
    NpsEngineConfig m_config;
    QList<int> m_resends;
    std::unique_ptr<NpsEngine> m_engine;
    std::unique_ptr<QSignalSpy> m_allowed;
};

TEST_F(NpsSchedule, FirstOfferedAfterTheFourthSessionWhileTheNetworkIsUp)
{
    m_engine->networkStateChanged(true);
    EXPECT_EQ(Allowed(), QList<bool>{false});
    EXPECT_TRUE(Sessions(3).isEmpty()) << "three sessions still wait";
    EXPECT_EQ(Sessions(1), QList<bool>{true});
    EXPECT_EQ(Sessions(1), QList<bool>{true}) << "offered again at every further session";

    m_engine->networkStateChanged(true);
    EXPECT_TRUE(Allowed().isEmpty()) << "an unchanged report is ignored";
    m_engine->networkStateChanged(false);
    EXPECT_EQ(Allowed(), QList<bool>{false});
    EXPECT_EQ(Sessions(1), QList<bool>{false}) << "never offered while the network is down";
    m_engine->networkStateChanged(true);
    EXPECT_EQ(Allowed(), QList<bool>{true});
}

TEST_F(NpsSchedule, ADeclineWaitsFourSessionsAndTheThirdEndsTheSurvey)
{
    m_engine->networkStateChanged(true);
    Allowed();
    for (int decline = 1; decline <= 3; ++decline) {
        SCOPED_TRACE(decline);
        EXPECT_EQ(Sessions(4).last(), true);
        m_engine->feedbackCanceled();
        EXPECT_EQ(Allowed(), QList<bool>{false});
        EXPECT_EQ(m_engine->state().waitSessions, 4);
        EXPECT_TRUE(Sessions(3).isEmpty());
    }
    EXPECT_FALSE(Sessions(20).contains(true));

    Restart();
    m_engine->networkStateChanged(true);
    EXPECT_EQ(m_engine->state().declineCount, 3) << "the declines survive a restart";
    EXPECT_FALSE(Sessions(10).contains(true));
}

TEST_F(NpsSchedule, StateReachesTheSettingsAtTheEndAndCountsResumeAfterARestart)
{
    Sessions(2);
    Restart();
    EXPECT_EQ(m_engine->state().waitSessions, 2);
    m_engine->networkStateChanged(true);
    Allowed();
    EXPECT_EQ(Sessions(2), QList<bool>{true});

    // A damaged value starts the countdown again.
    m_engine.reset();
    QSettings(m_config.settingsFile, QSettings::IniFormat).setValue("feedback", QByteArray("\0NPS\1", 5));
    Restart();
    EXPECT_EQ(m_engine->state(), NpsState());
}

TEST_F(NpsSchedule, AnUndeliverableAnswerStaysPendingAndIsNeverAskedAgain)
{
    m_engine->networkStateChanged(true);
    Sessions(4);
    m_engine->submitFeedback(9, "fine", "RM-1");
    EXPECT_TRUE(UpdateTest::Within("the failure", [&] { return !m_resends.isEmpty(); }));
    EXPECT_EQ(m_resends, QList<int>{NpsEngineConfig::kResendDelayMs});
    EXPECT_TRUE(m_engine->state().pending);
    EXPECT_FALSE(Sessions(3).contains(true)) << "an answer is pending";

    Restart();
    EXPECT_TRUE(m_engine->state().pending);
    EXPECT_EQ(m_engine->state().text, "fine");
    EXPECT_EQ(m_engine->state().device, "RM-1");
}

TEST_F(NpsSchedule, APendingAnswerWithAHugeCommentSurvivesARestartAndSendsTheSame)
{
    // Far more text than can ever be sent: the saved state must still load.
    const QString emoji = QString::fromUtf8("😀");
    const QString huge = QString(8'400'000, QLatin1Char('x'));
    // A pair of surrogates right across the point where the kept text ends.
    const QString straddling = QString(NpsSubmitter::kMaxEncodedComment - 1, QLatin1Char('a')) + emoji + huge;
    for (const QString& comment : {huge, straddling}) {
        m_engine->submitFeedback(5, comment, "RM-1");
        EXPECT_TRUE(UpdateTest::Within("the failure", [&] { return !m_resends.isEmpty(); }));
        m_resends.clear();
        Restart();
        EXPECT_TRUE(m_engine->state().pending);
        EXPECT_EQ(m_engine->state().device, "RM-1");
        EXPECT_EQ(NpsSubmitter::encodeComment(m_engine->state().text), NpsSubmitter::encodeComment(comment))
            << "what is sent after the restart";
    }
}

// The GUI face: the question is offered only once both the engine allows it
// and the GUI is ready; an answer carries the phone last added.
TEST(NpsInterfaceTest, OffersWhenAllowedAndEnabledAndSendsTheLastPhone)
{
    EnsureApplication();
    NpsInterface face;
    QSignalSpy asked(&face, &NpsInterface::askNpsFeedback);
    QSignalSpy answers(&face, qOverload<int, const QString&, const QString&>(&NpsInterface::submitFeedback));
    QSignalSpy declines(&face, &NpsInterface::feedbackCanceled);

    QMetaObject::invokeMethod(&face, "npsFeedbackAllowed", Q_ARG(bool, true));
    EXPECT_EQ(asked.count(), 0) << "the GUI is not ready";
    face.enableFeedback();
    EXPECT_EQ(asked.count(), 1);
    face.disableFeedback();
    QMetaObject::invokeMethod(&face, "npsFeedbackAllowed", Q_ARG(bool, true));
    EXPECT_EQ(asked.count(), 1);
    face.enableFeedback();
    EXPECT_EQ(asked.count(), 2);

    face.deviceAdded("RM-1");
    face.deviceAdded("RM-2");
    face.submitFeedback(8, "ok");
    ASSERT_EQ(answers.count(), 1);
    EXPECT_EQ(answers.at(0), (QList<QVariant>{8, "ok", "RM-2"}));
    EXPECT_FALSE(face.allowed());
    face.enableFeedback();
    EXPECT_EQ(asked.count(), 2) << "no longer allowed after an answer";
    face.cancelFeedback();
    EXPECT_EQ(declines.count(), 1);
}

// Stands in for the network monitor's connection reports.
class FakeMonitor : public QObject {
    Q_OBJECT
signals:
    void connectionStateChanged(bool connected);
};

// The engine on its own network thread, wired to the GUI face and the
// monitor: the question reaches the face once the network is up and the last
// session is counted, and the state is saved when the engine ends there.
TEST(NpsOnNetworkThread, AsksThroughQueuedSignalsAndSavesAtTheEnd)
{
    EnsureApplication();
    KxTest::TempDir dir;
    NpsEngineConfig config;
    config.settingsFile = Str(dir.Path() / "settings.ini");
    NpsState saved;
    saved.waitSessions = 1;
    QSettings(config.settingsFile, QSettings::IniFormat).setValue("feedback", saved.toBlob());

    QThread thread;
    thread.setObjectName("NetworkOpThread");
    auto* engine = new NpsEngine(config);
    NpsInterface face;
    FakeMonitor monitor;
    NpsEngine::connectTo(&face, engine, &monitor);
    engine->moveToThread(&thread);
    thread.start();
    engine->initialize();
    face.enableFeedback();
    QSignalSpy asked(&face, &NpsInterface::askNpsFeedback);

    emit monitor.connectionStateChanged(true);
    // Runs after the report on the engine's thread; then its answer (false:
    // one session still to wait) reaches the face.
    bool up = false;
    QMetaObject::invokeMethod(engine, [&] { up = engine->networkUp(); }, Qt::BlockingQueuedConnection);
    EXPECT_TRUE(up);
    QCoreApplication::processEvents();
    EXPECT_EQ(asked.count(), 0);
    face.decreaseNpsCountdown();
    EXPECT_TRUE(UpdateTest::Within("the question", [&] { return asked.count() == 1; }));
    EXPECT_TRUE(face.allowed());
    face.cancelFeedback();

    QMetaObject::invokeMethod(engine, [engine] { delete engine; }, Qt::BlockingQueuedConnection);
    thread.quit();
    ASSERT_TRUE(thread.wait(30000));
    const NpsState state =
        NpsState::fromBlob(QSettings(config.settingsFile, QSettings::IniFormat).value("feedback").toByteArray());
    EXPECT_EQ(state.declineCount, 1);
    EXPECT_EQ(state.waitSessions, 4);
}

} // namespace

#include "NpsEngineTest.moc"
