// The survey's request as a real HTTPS server (python3's parse_qs) sees it,
// resends after a failure, and a proxy that refuses the stored credentials.

#include "KxSecretStoreTestSupport.h"
#include "KxTestTempDir.h"
#include "NpsEngine.h"
#include "NpsInterface.h"
#include "SettingsManager.h"
#include "UpdateTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace Kx::App;

namespace {

using namespace UpdateTest;

// Guards g_log, since Qt calls a message handler on whichever thread logs. Each read or clear of
// the list takes it too.
QMutex g_logMutex;
QStringList g_log;
// Stores the bare message text without level or category, so a test can match a whole message
// exactly. The list outlives a single test; one that counts entries clears it first.
void CaptureLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&g_logMutex);
    g_log << message;
}

// Runs a real NpsEngine against a local HTTPS server. Each test adjusts m_config first, then
// builds the engine from it, and reads the outcome from three places: the server's request log,
// the engine's state and the recorded resend delays.
class NpsSubmit : public ::testing::Test {
protected:
    // The certificates are made once for the whole suite and shared by its tests. The application
    // object comes first because Qt's networking and event handling need one.
    static void SetUpTestSuite()
    {
        EnsureApplication();
        s_pkiDir = new KxTest::TempDir();
        s_pki = new Pki(s_pkiDir->Path());
    }
    static void TearDownTestSuite()
    {
        // The keys go before the directory that holds them.
        delete s_pki;
        delete s_pkiDir;
    }

    void SetUp() override
    {
        // Secrets live in memory, so a test that stores a proxy password does not touch the
        // system's secret store.
        m_settings = std::make_unique<SettingsManager>(Str(m_dir.Path() / "settings.ini"),
                                                       std::make_unique<MemorySecretStore>(m_secrets));
        // Engines built from this config in the same test share one settings file, which lets a
        // second engine pick up the answer the first one left pending.
        m_config.settingsFile = Str(m_dir.Path() / "settings.ini");
        // A plain pointer: m_settings must outlive the engine. It does, as the engines are locals
        // of the test bodies and the fixture is destroyed after them.
        m_config.settings = m_settings.get();
        m_config.server.projectId = "5893";
        m_config.server.pageUrl = "www.example.org/tandrel";
        m_config.server.releaseVersion = "1.1.280.2527";
        // The server's certificate comes from the test's own authority, so without this the TLS
        // handshake would be refused.
        m_config.server.testCaCertificates = s_pki->Ca();
        // Keeps a proxy set on the machine from taking the requests meant for 127.0.0.1.
        m_config.server.proxy = QNetworkProxy(QNetworkProxy::NoProxy);
        // Replaces the timer: a requested resend is only noted with its delay, and the test calls
        // resendFeedback itself when the time is supposed to be over. A new entry is therefore
        // also the sign that a request has failed.
        m_config.scheduleResend = [this](int ms) { m_resends << ms; };
    }

    // Starts the server, on `port` when given.
    void StartServer(int port = 0)
    {
        // Port 0 leaves the choice of a free port to the system, and the result is the port really
        // in use. A failed assertion here leaves only this helper, not the calling test, but it
        // still marks the test as failed.
        const int bound = m_server.Start("nps/survey_server.py", {Str(Log()), Str(s_pki->Path("server.pem")),
                                                                  Str(s_pki->Path("server.key")),
                                                                  QString::number(port)});
        ASSERT_GT(bound, 0);
        m_config.server.server = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(bound));
    }
    // Points the engine at a local port nobody listens on (for now); the port.
    int PointAtAClosedPort()
    {
        // Listening without a port number makes the system pick a free one; once the probe is
        // closed, a connection there is refused. The number is returned so that StartServer can
        // open the server at the same address later. 0 means no port was found, and callers check
        // for it.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost))
            return 0;
        const int port = probe.serverPort();
        probe.close();
        m_config.server.server = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port));
        return port;
    }
    std::filesystem::path Log() const { return m_dir.Path() / "requests.log"; }

    // The requests the server has seen.
    QList<QJsonObject> Requests() const
    {
        // The log holds one JSON object per line in order of arrival. Splitting after the final
        // newline gives an empty last piece, which is skipped.
        QList<QJsonObject> requests;
        for (const QByteArray& line : ReadFile<QByteArray>(Log()).split('\n')) {
            if (!line.isEmpty())
                requests << QJsonDocument::fromJson(line).object();
        }
        return requests;
    }
    // Gives the value only when the item was sent exactly once. A missing item reads "<0 values>"
    // and a doubled one "<2 values>", so a plain comparison fails and shows why.
    static QString Item(const QJsonObject& request, const char* key)
    {
        const QJsonArray values = request["items"].toObject()[key].toArray();
        return values.size() == 1 ? values.at(0).toString() : QStringLiteral("<%1 values>").arg(values.size());
    }

    // Submits through the engine; whether the server confirmed it.
    bool Submit(NpsEngine& engine, int score, const QString& comment, const QString& device)
    {
        // The spy is attached before the submission, so the signal cannot slip by unnoticed.
        QSignalSpy done(&engine, &NpsEngine::feedbackSubmitted);
        engine.submitFeedback(score, comment, device);
        return Within("the delivery", [&] { return done.count() == 1; });
    }

    static KxTest::TempDir* s_pkiDir;
    static Pki* s_pki;
    // Declared before the settings and the server, so it is destroyed after them and their files
    // are not removed while still in use.
    KxTest::TempDir m_dir;
    std::shared_ptr<MemorySecrets> m_secrets = std::make_shared<MemorySecrets>();
    std::unique_ptr<SettingsManager> m_settings;
    NpsEngineConfig m_config;
    PythonHelper m_server;
    // The delays in milliseconds, one entry per scheduled resend.
    QList<int> m_resends;
};
KxTest::TempDir* NpsSubmit::s_pkiDir = nullptr;
Pki* NpsSubmit::s_pki = nullptr;

TEST_F(NpsSubmit, TheServerGetsEveryItemInOrderWithBracketsAsUnderscores)
{
    StartServer();
    NpsEngine engine(m_config);
    // Goes through NpsInterface rather than straight to the engine, to cover the connections made
    // by connectTo: the phone's code and the answer on the way in, the thanks on the way back.
    NpsInterface face;
    NpsEngine::connectTo(&face, &engine, nullptr);
    QSignalSpy thanked(&face, &NpsInterface::feedbackSubmitted);
    // Device connectivity reports the phone's model code.
    face.deviceAdded("RM-1234");
    // Angle brackets become underscores, then the comment is percent-encoded: "</b>" turns into
    // "_%2Fb_" and "è" into "%C3%A8". It is encoded once more as part of the query, so "%C3"
    // travels as "%25C3" and the server's single decoding leaves the first encoding in place.
    face.submitFeedback(9, QString::fromUtf8("<b>Très</b> bien & 100%"));
    ASSERT_TRUE(Within("thanks", [&] { return thanked.count() == 1; }));

    const QList<QJsonObject> requests = Requests();
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject request = requests.at(0);
    EXPECT_EQ(request["path"].toString(), "/www/api.php");
    EXPECT_EQ(request["keys"].toArray().toVariantList(),
              (QVariantList{"projid", "rec", "version", "pageurl", "device", "source", "release_version", "fb-text"}));
    EXPECT_EQ(Item(request, "projid"), "5893");
    EXPECT_EQ(Item(request, "rec"), "9");
    EXPECT_EQ(Item(request, "version"), "manual");
    EXPECT_EQ(Item(request, "pageurl"), "www.example.org/tandrel");
    EXPECT_EQ(Item(request, "device"), "RM-1234");
    EXPECT_EQ(Item(request, "source"), "Tandrel");
    EXPECT_EQ(Item(request, "release_version"), "1.1.280.2527");
    // Decoded once by the server, the comment is still encoded once.
    EXPECT_EQ(Item(request, "fb-text"), "_b_Tr%C3%A8s_%2Fb_%20bien%20%26%20100%25");

    // Once delivery is confirmed, the comment is no longer kept in the state.
    EXPECT_TRUE(engine.state().submitted);
    EXPECT_TRUE(engine.state().text.isEmpty());
    // A survey that was answered must not be offered again: after a new initializeEngine the
    // interface has to end up with allowed() false.
    face.enableFeedback();
    QMetaObject::invokeMethod(&engine, "initializeEngine");
    EXPECT_TRUE(Within("the engine's answer", [&] { return !face.allowed(); }));
}

TEST_F(NpsSubmit, TheServerAndProjectIdAreSettings)
{
    StartServer();
    // A file of its own, apart from the engine's settings.ini. It does not exist yet, so the first
    // read must fall back to the built-in server and project.
    const QString file = Str(m_dir.Path() / "survey.ini");
    {
        const NpsServerConfig builtIn = NpsServerConfig::defaults(file);
        EXPECT_EQ(builtIn.server, QUrl(NpsServerConfig::kDefaultServer));
        EXPECT_EQ(builtIn.projectId, NpsServerConfig::kDefaultProjectId);
    }
    {
        // The block matters: closing the QSettings object writes the values to the file before
        // defaults() reads them.
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(NpsSettingsKeys::kServer, m_config.server.server.toString());
        settings.setValue(NpsSettingsKeys::kProjectId, "77");
    }
    NpsServerConfig fromSettings = NpsServerConfig::defaults(file);
    // The settings supply neither the test authority nor the direct connection, so both are put
    // back before the local server can be reached.
    fromSettings.testCaCertificates = s_pki->Ca();
    fromSettings.proxy = m_config.server.proxy;
    m_config.server = fromSettings;
    NpsEngine engine(m_config);
    ASSERT_TRUE(Submit(engine, 3, "", ""));
    ASSERT_EQ(Requests().size(), 1);
    EXPECT_EQ(Item(Requests().at(0), "projid"), "77");

    // Anything but https is refused before a byte is sent.
    for (const char* server : {"http://127.0.0.1:1", "ftp://example.org", "https://", ""}) {
        SCOPED_TRACE(server);
        m_config.server.server = QUrl(server);
        EXPECT_FALSE(NpsSubmitter::requestUrl(m_config.server, 1, "x", "y").isValid());
    }
}

TEST_F(NpsSubmit, EmptyCommentAndPhoneSendNeitherItem)
{
    StartServer();
    NpsEngine engine(m_config);
    // A score of 0 is a real answer, so "rec" must still be among the keys, while the empty
    // comment and phone drop out completely instead of being sent as empty items.
    ASSERT_TRUE(Submit(engine, 0, "", ""));
    const QList<QJsonObject> requests = Requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.at(0)["keys"].toArray().toVariantList(),
              (QVariantList{"projid", "rec", "version", "pageurl", "source", "release_version"}));
}

TEST_F(NpsSubmit, ALongCommentIsCutBeforeAWholeEscape)
{
    StartServer();
    // 40000 characters outside ASCII (two, three and four UTF-8 bytes) with
    // single ASCII letters between, so that the cut falls at every offset
    // within an escape for one of the shifts.
    const QString pattern = QString::fromUtf8("é€😀a");
    // One pattern encodes to 6 + 9 + 12 + 1 = 28 bytes, and 2340 of them end at 65520. With no
    // shift, position 65534 is offset 14, two bytes into the escape that starts at offset 12, so
    // 65532 bytes are sent. A shift of 1 gives 65533, 2 gives 65534, and 3 gives 65532 again.
    QList<qsizetype> lengths;
    for (int shift = 0; shift < 4; ++shift) {
        SCOPED_TRACE(shift);
        QString comment = QString(shift, QLatin1Char('x'));
        while (comment.size() < 40000)
            comment += pattern;
        comment.truncate(40000);
        // The log is emptied between rounds so that exactly one request can be expected in each.
        std::filesystem::remove(Log());
        NpsEngine engine(m_config);
        ASSERT_TRUE(Submit(engine, 5, comment, "RM-1"));
        const QList<QJsonObject> requests = Requests();
        ASSERT_EQ(requests.size(), 1);
        const QByteArray sent = Item(requests.at(0), "fb-text").toLatin1();

        // A second opinion on the encoding: Python's quote of the same text.
        const std::filesystem::path text = m_dir.Path() / "comment.txt";
        // The text goes through a file because it is long for a command-line argument. It has no
        // angle brackets, so plain quoting must give the same bytes as the engine.
        WriteFile(text, comment.toUtf8());
        const QByteArray quoted = UpdateTest::Run("python3", {"-c",
                                                  "import sys, urllib.parse; "
                                                  "print(urllib.parse.quote(open(sys.argv[1], encoding='utf-8').read(),"
                                                  " safe='-._~'), end='')",
                                                  Str(text)});
        // Makes sure there was something to cut. An escape is three bytes long, so stepping back
        // to its start costs at most two: the result lies between 65532 and 65534.
        ASSERT_GT(quoted.size(), 65534);
        EXPECT_LE(sent.size(), 65534);
        EXPECT_GE(sent.size(), 65532);
        // The cut respects escapes, not characters: with no shift it keeps two of the three
        // escapes of "€".
        EXPECT_TRUE(quoted.startsWith(sent));
        EXPECT_EQ(quoted.at(sent.size()), '%') << "the cut falls right before an escape";
        lengths << sent.size();
    }
    // The shifts put position 65534 before, one and two bytes into an escape.
    std::sort(lengths.begin(), lengths.end());
    // Two of the four shifts end at 65532, so doubles are dropped before comparing. The three
    // lengths left prove that each position within an escape was met.
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    EXPECT_EQ(lengths, (QList<qsizetype>{65532, 65533, 65534}));
}

TEST_F(NpsSubmit, AFailedAnswerIsResentAfterAnHourOrAtTheNextNetworkUp)
{
    const int port = PointAtAClosedPort();
    ASSERT_GT(port, 0);

    NpsEngine engine(m_config);
    QSignalSpy done(&engine, &NpsEngine::feedbackSubmitted);
    // The engine has not been told that the network is up, yet a new answer is tried at once; only
    // resends wait for the network.
    engine.submitFeedback(7, "later", "RM-1");
    ASSERT_TRUE(Within("the failure", [&] { return m_resends.size() == 1; }));
    // One hour: 60 × 60 × 1000 ms.
    EXPECT_EQ(m_resends.at(0), 3600000);
    EXPECT_TRUE(engine.state().pending);

    // The same port, because the engine was built with that address.
    StartServer(port);
    // The hour is over, but the network is down: nothing is sent.
    QMetaObject::invokeMethod(&engine, "resendFeedback");
    // Gives a wrongly sent request the chance to go out before the log is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(Requests().isEmpty());
    // The network comes up: the answer goes at once.
    engine.networkStateChanged(true);
    ASSERT_TRUE(Within("the delivery", [&] { return done.count() == 1; }));
    ASSERT_EQ(Requests().size(), 1);
    EXPECT_EQ(Item(Requests().at(0), "fb-text"), "later");
    // Still the one entry from the first failure: neither the resend held back nor the delivery
    // scheduled another.
    EXPECT_EQ(m_resends.size(), 1);
}

TEST_F(NpsSubmit, AFailedAnswerIsResentWhenTheHourIsOverWithTheNetworkUp)
{
    const int port = PointAtAClosedPort();
    ASSERT_GT(port, 0);
    {
        // The block ends this engine while its answer is pending, which stands in for closing the
        // application. Only the settings file carries the answer over to the next engine.
        NpsEngine engine(m_config);
        engine.networkStateChanged(true);
        engine.submitFeedback(6, "again", "");
        ASSERT_TRUE(Within("the failure", [&] { return m_resends.size() == 1; }));
        QMetaObject::invokeMethod(&engine, "resendFeedback");
        ASSERT_TRUE(Within("the second failure", [&] { return m_resends.size() == 2; })) << "no limit on resends";
    }

    // The pending answer survives a restart and goes once the network is up.
    StartServer(port);
    NpsEngine engine(m_config);
    // Attached before the network comes up, since that is what starts the delivery.
    QSignalSpy done(&engine, &NpsEngine::feedbackSubmitted);
    engine.networkStateChanged(true);
    ASSERT_TRUE(Within("the delivery", [&] { return done.count() == 1; }));
    ASSERT_EQ(Requests().size(), 1);
    EXPECT_EQ(Item(Requests().at(0), "rec"), "6");
}

TEST_F(NpsSubmit, AnAnswerOnTheWayIsNotSentASecondTime)
{
    StartServer();
    NpsEngine engine(m_config);
    engine.networkStateChanged(true);
    QSignalSpy done(&engine, &NpsEngine::feedbackSubmitted);
    {
        // Messages of earlier tests are dropped, as the count below covers the whole list.
        QMutexLocker lock(&g_logMutex);
        g_log.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(CaptureLog);
    // No event loop runs between these calls, so the engine cannot yet have handled a reply and
    // the first request still counts as under way.
    engine.submitFeedback(8, "once", "RM-1");
    // While the request is on its way the network flaps and the hour's
    // resend comes due: neither may send the answer a second time.
    engine.networkStateChanged(false);
    engine.networkStateChanged(true);
    QMetaObject::invokeMethod(&engine, "resendFeedback");
    // Restored before the first check, so a failing assertion cannot leave the capturing handler
    // in place for later tests.
    qInstallMessageHandler(previous);
    {
        QMutexLocker lock(&g_logMutex);
        // Counts messages equal to the whole text, one for each request started. The server's log
        // is the second check, after delivery.
        EXPECT_EQ(g_log.count(QStringLiteral("NpsSubmitter::submitFeedback")), 1) << "requests sent";
    }
    ASSERT_TRUE(Within("the delivery", [&] { return done.count() == 1; }));
    EXPECT_EQ(Requests().size(), 1);
}

TEST_F(NpsSubmit, AServerThatNeverAnswersFailsTheRequestAndTheAnswerWaits)
{
    // Takes the connection and then says nothing, not even to TLS.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    m_config.server.server = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort()));
    // Short enough to keep the test quick; without a limit the request would hang on the silent
    // connection.
    m_config.server.transferTimeoutMs = 300;
    NpsEngine engine(m_config);
    engine.networkStateChanged(true);
    QSignalSpy done(&engine, &NpsEngine::feedbackSubmitted);
    engine.submitFeedback(5, "patience", "RM-1");
    // The timeout is handled like any other failure: a resend is scheduled, no thanks are given,
    // and score and comment stay pending.
    ASSERT_TRUE(Within("the given-up request", [&] { return m_resends.size() == 1; }));
    EXPECT_EQ(done.count(), 0);
    EXPECT_TRUE(engine.state().pending);
    EXPECT_EQ(engine.state().text, "patience");
}

TEST_F(NpsSubmit, ARefusedProxyPasswordIsNeverOfferedAgainNorLogged)
{
    PythonHelper proxy;
    const std::filesystem::path proxyLog = m_dir.Path() / "proxy.log";
    const int proxyPort = proxy.Start("update/refusing_proxy.py", {Str(proxyLog)});
    ASSERT_GT(proxyPort, 0);
    // Names under .invalid never resolve, and an HTTP proxy is given the name instead of an
    // address, so the request gets as far as the local proxy and no further.
    m_config.server.server = QUrl("https://survey.invalid");
    m_config.server.proxy = QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", quint16(proxyPort));
    const QString password = QStringLiteral("s3cret-pw");
    // The credentials are put in the settings and not in the proxy object, so the engine has to
    // fetch them itself when the proxy asks.
    m_settings->setProxyUsername("anna");
    m_settings->setProxyPassword(password);

    const QtMessageHandler previous = qInstallMessageHandler(CaptureLog);
    {
        NpsEngine engine(m_config);
        engine.networkStateChanged(true);
        engine.submitFeedback(4, "via proxy", "");
        // Both outcomes are kept and asserted only after the old handler is back, because a
        // failing ASSERT leaves the test at once.
        const bool failed = Within("the refusal", [&] { return m_resends.size() == 1; });
        QMetaObject::invokeMethod(&engine, "resendFeedback");
        const bool failedAgain = Within("the second refusal", [&] { return m_resends.size() == 2; });
        qInstallMessageHandler(previous);
        ASSERT_TRUE(failed);
        ASSERT_TRUE(failedAgain);
        EXPECT_TRUE(engine.state().pending);
    }
    const QByteArray offered = "Basic " + ("anna:" + password).toUtf8().toBase64();
    // The proxy logs one line per request, with "-" where no credentials came. The first try has
    // none, the next answers the proxy's demand with the stored ones, and the later resend goes
    // without them again.
    EXPECT_EQ(ReadFile<QByteArray>(proxyLog), "-\n" + offered + "\n-\n") << "offered once, never after the refusal";
    QMutexLocker lock(&g_logMutex);
    // Finding the user name shows that the capture caught the proxy exchange, so the missing
    // password means something.
    EXPECT_TRUE(g_log.join('\n').contains("anna"));
    EXPECT_FALSE(g_log.join('\n').contains(password));
}

} // namespace
