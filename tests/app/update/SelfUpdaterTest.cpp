// The self-updater against a local HTTPS server: the signed list, the
// version choice, the download and its checks, the retry schedule, the
// settings and network reports, proxy authentication and the installation
// with a stub package and a stub shut-down tool.
#include "KxLocalSocket.h"
#include "KxSecretStoreTestSupport.h"
#include "SelfUpdaterInterface.h"
#include "SelfUpdaterThread.h"
#include "SettingsManager.h"
#include "UpdateCrypto.h"
#include "UpdateTestSupport.h"

#include <QMutex>
#include <QMutexLocker>
#include <QNetworkProxy>

#include <memory>

using namespace Kx::App;

using namespace UpdateTest;

namespace {

constexpr char kInstalled[] = "1.1.280.2527";

// What the updater reports, collected on the test's thread.
class Recorder : public QObject {
    Q_OBJECT
public:
    // Status numbers in the order they arrived; tests compare whole sequences, so an extra or
    // missing one fails.
    QList<int> statuses;
    int silent = 0;
    QStringList available;  // "product version size"
    QStringList downloaded; // "product version path"
    QList<int> installedCodes;
    QStringList authRequired;
    QStringList authCleared;
    void reset()
    {
        statuses.clear();
        silent = 0;
        available.clear();
        downloaded.clear();
        installedCodes.clear();
        authRequired.clear();
        authCleared.clear();
    }
public slots:
    void onStatus(int s) { statuses << s; }
    void onSilent() { ++silent; }
    void onAvailable(QString p, QString v, unsigned long long size, QDateTime)
    {
        available << QStringLiteral("%1 %2 %3").arg(p, v).arg(size);
    }
    void onDownloaded(QString p, QString v, QString path) { downloaded << p + ' ' + v + ' ' + path; }
    // Only the exit code is kept; -1 is what arrives when no package was run.
    void onInstalled(QString, QString, int code) { installedCodes << code; }
    void onAuthRequired(QString host) { authRequired << host; }
    void onAuthCleared(QString host) { authCleared << host; }
};

// The delays the updater asked for, from whichever thread asked.
struct Delays {
    QMutex mutex;
    QList<int> list;
    QList<int> take()
    {
        // Takes the list and leaves it empty under one lock, so each call gives just the delays
        // asked for since the last one.
        QMutexLocker lock(&mutex);
        return std::exchange(list, {});
    }
};

// Log lines, to show what never reaches the log.
QMutex g_logMutex;
QStringList g_log;
void CaptureLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    // The updater logs from its own thread as well, so the list is locked on both sides.
    QMutexLocker lock(&g_logMutex);
    g_log << message;
}

// Joins the real updater thread to a local HTTPS server, in-memory secrets, a recorder and stub
// programs. A test publishes a list, may change m_config, calls StartUpdater() and then runs
// single checks with Check(). Scheduled checks are only noted in m_delays and never run by
// themselves, so the test decides when each one happens. Changes to m_config have to come before
// StartUpdater(), which hands it to the thread's constructor.
class SelfUpdater : public ::testing::Test {
protected:
    // The keys and certificates are made once and shared by the suite's tests. The application
    // object comes first.
    static void SetUpTestSuite()
    {
        EnsureApplication();
        s_pkiDir = new KxTest::TempDir();
        s_pki = new Pki(s_pkiDir->Path());
    }
    static void TearDownTestSuite()
    {
        delete s_pki;
        delete s_pkiDir;
    }

    void SetUp() override
    {
        // A successful install changes this global version, so each test sets it again.
        QCoreApplication::setApplicationVersion(kInstalled);
        m_port = m_server.Start("update_server.py", {Str(m_www), Str(s_pki->Path("server.pem")),
                                                     Str(s_pki->Path("server.key"))});
        ASSERT_GT(m_port, 0);
        std::filesystem::create_directories(m_www / "files");
        m_settings = std::make_unique<SettingsManager>(Str(m_dir.Path() / "settings.ini"),
                                                       std::make_unique<MemorySecretStore>(m_secrets));
        m_config.baseUrl = Base();
        m_config.publicKey = s_pki->PublicKey("signing");
        m_config.testCaCertificates = s_pki->Ca();
        // Keeps a proxy configured on the machine out of the way of the local server.
        m_config.proxy = QNetworkProxy(QNetworkProxy::NoProxy);
        m_config.packageFolder = Str(m_dir.Path() / "cache" / "Tandrel");
        m_config.shutDownProgram = Str(m_dir.Path() / "KxShutDown");
        m_config.engineEndPointPath = Str(m_dir.Path() / "engine.sock");
        m_config.installedVersion = kInstalled;
        m_config.probeIntervalMs = 5;
        m_config.transferTimeoutMs = 30000;
        auto delays = m_delays;
        // Replaces the timer: the delay, in seconds, is only written down. The lambda holds its
        // own reference to the Delays and locks them, because the updater may call it from its
        // thread.
        m_config.scheduleCheck = [delays](int seconds) {
            QMutexLocker lock(&delays->mutex);
            delays->list << seconds;
        };
        // Leaves a line in the order file and, if the test asks for it, ends the engine here, so
        // that no shut-down tool is needed.
        m_config.stopEngineThreads = [this] {
            AppendOrder("stop");
            if (m_engineEndsWithThreads)
                m_engine.Close();
        };
        Recorder* r = &m_recorder;
        QObject::connect(&m_interface, &SelfUpdaterInterface::silentUpdateDownloaded, r, &Recorder::onSilent);
        QObject::connect(&m_interface, &SelfUpdaterInterface::updateInstalled, r, &Recorder::onInstalled);
        QObject::connect(&m_interface, &SelfUpdaterInterface::proxyAuthRequired, r, &Recorder::onAuthRequired);
        QObject::connect(&m_interface, &SelfUpdaterInterface::clearProxyAuthMessage, r, &Recorder::onAuthCleared);
        // Removing the end point is how this stub makes the engine look stopped to the updater's
        // probes.
        WriteScript(m_dir.Path() / "KxShutDown",
                    "echo shutdown >> '" + Str(m_dir.Path() / "order") + "'\nrm -f '" + m_config.engineEndPointPath
                        + "'\nexit 0\n");
    }

    void TearDown() override
    {
        // The thread must have ended before the fixture's members go, since it works with the
        // settings object and the callbacks.
        StopUpdater();
        QCoreApplication::setApplicationVersion(QString());
    }

    // The closing slash matters: a relative package URL is resolved against it and so lands below
    // /files/. The "http" form keeps the same port and changes only the scheme.
    QString Base(const char* scheme = "https") const
    {
        return QStringLiteral("%1://127.0.0.1:%2/files/").arg(scheme).arg(m_port);
    }

    // The stub scripts append to the same file, so its lines give the true order of steps across
    // processes.
    void AppendOrder(const QByteArray& line)
    {
        QFile order(Str(m_dir.Path() / "order"));
        ASSERT_TRUE(order.open(QIODevice::Append));
        order.write(line + "\n");
    }

    static void WriteScript(const std::filesystem::path& path, const QString& body)
    {
        WriteFile(path, ("#!/bin/sh\n" + body).toUtf8());
        // The file is started as a program, so it needs the execute permission.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    // A package script that records its arguments and ends with `code`.
    QByteArray Package(int code) const
    {
        // Logging `$*` lets a test see the arguments too: a start with /S leaves "install /S".
        return QStringLiteral("#!/bin/sh\necho \"install $*\" >> '%1'\nexit %2\n")
            .arg(Str(m_dir.Path() / "order"))
            .arg(code)
            .toUtf8();
    }

    // Builds a list in which just one package should be chosen. An older critical version and a
    // Windows package are there to be passed over. The defaults give an acceptable entry, so a
    // test that changes one argument knows what caused the refusal.
    static QByteArray UpdateXml(const QString& url, quint64 size, const QByteArray& hash,
                                const char* hashType = "sha256", const char* type = "silent",
                                const char* target = "Linux-x86_64", const char* product = "Tandrel")
    {
        // The places %1 to %4 are filled in one call, then the size goes to %5 and the digest kind
        // and its text to %6 and %7.
        return QStringLiteral("<?xml version=\"1.0\"?>\n<UpdateList><Product Name=\"%1\">"
                              "<Update Version=\"1.1.0.0\" Type=\"critical\"><Package Target=\"Linux-x86_64\">"
                              "<URL>old.run</URL><Size>1</Size><Hash Type=\"sha256\">00</Hash></Package></Update>"
                              "<Update Version=\"1.2.0.0\" Min=\"1.0.0.0\" Max=\"0\" Type=\"%2\">"
                              "<Package Target=\"Win\"><URL>win.exe</URL></Package>"
                              "<Package Target=\"%3\"><URL>%4</URL><Size>%5</Size>"
                              "<Time>2026-03-01T10:00:00</Time><Hash Type=\"%6\">%7</Hash></Package>"
                              "</Update></Product></UpdateList>\n")
            .arg(product, type, target, url)
            .arg(size)
            .arg(hashType, QString::fromLatin1(hash))
            .toUtf8();
    }

    // Puts the list (signed with `key`, unsigned when null) on the server.
    void PublishList(const QByteArray& xml, const char* key = "signing")
    {
        WriteFile(m_www / "files" / "updates.xml", xml);
        // An earlier signature goes first; otherwise the case without a key would find an old one
        // still lying there.
        std::filesystem::remove(m_www / "files" / "updates.xml.sig");
        if (key)
            s_pki->Sign(m_www / "files" / "updates.xml", m_www / "files" / "updates.xml.sig", key);
    }

    // The package at a path under the folder, listed with its real size and
    // digest.
    void PublishPackage(const QByteArray& package, const char* type = "silent")
    {
        // The list takes size and digest from the very bytes written here, so the entry is valid
        // and only the type varies.
        WriteFile(m_www / "files" / "pkgs" / "v2" / "Tandrel-1.2.run", package);
        PublishList(UpdateXml("pkgs/v2/Tandrel-1.2.run", package.size(), UpdateCrypto::sha256Hex(package).toLower(),
                              "sha256", type));
    }

    void StartUpdater()
    {
        m_updater = new SelfUpdaterThread(m_settings.get(), m_config);
        m_updater->setObjectName("SelfUpdaterThread");
        // Attached before the thread starts, so the interface knows the updater from its first
        // signal on.
        ASSERT_TRUE(m_interface.attachThread(m_updater));
        Recorder* r = &m_recorder;
        // The signals can be emitted on the updater's thread. Queued delivery brings them to the
        // test's thread, where the recorder needs no lock.
        const auto queued = Qt::QueuedConnection;
        QObject::connect(m_updater, &SelfUpdaterThread::updateStatus, r, &Recorder::onStatus, queued);
        QObject::connect(m_updater, &SelfUpdaterThread::updateAvailable, r, &Recorder::onAvailable, queued);
        QObject::connect(m_updater, &SelfUpdaterThread::updateDownloaded, r, &Recorder::onDownloaded, queued);
        // Makes queued calls to the updater's slots run in its own thread. This has to happen
        // before start(), while the object still belongs to the calling thread.
        m_updater->moveToThread(m_updater);
        m_updater->start(QThread::LowPriority);
        ASSERT_TRUE(Within("the updater to start", [&] { return m_recorder.statuses == QList<int>{0}; }));
        // The starting 0 is dropped, so that later sequences begin with the check itself.
        m_recorder.statuses.clear();
        QMetaObject::invokeMethod(m_updater, "onNetworkStateChanged", Qt::QueuedConnection, Q_ARG(bool, true));
        ASSERT_TRUE(Within("the first check to be scheduled", [&] {
            QMutexLocker lock(&m_delays->mutex);
            return !m_delays->list.isEmpty();
        }));
        // Also empties the list. The comparison is exact, so a delay left over from an earlier
        // updater would fail here.
        EXPECT_EQ(m_delays->take(), QList<int>{SelfUpdaterThread::kFirstCheckDelay});
    }

    // Does nothing without an updater, so a test may call it and TearDown() can call it again.
    void StopUpdater()
    {
        if (!m_updater)
            return;
        m_updater->quit();
        // A QThread must not be deleted while it runs, so the end is waited for first.
        EXPECT_TRUE(m_updater->wait(60000));
        delete m_updater;
        m_updater = nullptr;
    }

    // One check, until its last status is `last`; the statuses it gave.
    QList<int> Check(int last)
    {
        m_recorder.statuses.clear();
        QMetaObject::invokeMethod(m_updater, "onCheckUpdate", Qt::QueuedConnection);
        EXPECT_TRUE(Within("status " + std::to_string(last), [&] {
            // Looks at the latest status only. A number that also occurs in the middle of a
            // sequence could end the wait early, so pass the one that closes it.
            return !m_recorder.statuses.isEmpty() && m_recorder.statuses.last() == last;
        }));
        // Anything that would still follow arrives meanwhile.
        QThread::msleep(100);
        // Delivers what was queued during the pause; a surplus status then shows up in the
        // returned list.
        QCoreApplication::processEvents();
        return m_recorder.statuses;
    }

    std::filesystem::path StoredPackage() const
    {
        return m_dir.Path() / "cache" / "Tandrel" / UpdatePackageStore::kPackageFileName;
    }
    QByteArray Requests() const { return ReadFile<QByteArray>(m_www / "requests.log"); }
    QByteArray Order() const { return ReadFile<QByteArray>(m_dir.Path() / "order"); }

    static KxTest::TempDir* s_pkiDir;
    static Pki* s_pki;

    KxTest::TempDir m_dir;
    // Built from m_dir, so it has to be declared after it.
    const std::filesystem::path m_www = m_dir.Path() / "www";
    PythonHelper m_server;
    int m_port = 0;
    std::shared_ptr<MemorySecrets> m_secrets = std::make_shared<MemorySecrets>();
    std::unique_ptr<SettingsManager> m_settings;
    SelfUpdaterConfig m_config;
    std::shared_ptr<Delays> m_delays = std::make_shared<Delays>();
    // Plays the engine: while it listens on the end point, the updater's probes find something
    // there.
    Kx::Platform::LocalListener m_engine;
    bool m_engineEndsWithThreads = false;
    SelfUpdaterInterface m_interface;
    Recorder m_recorder;
    // Owned by the fixture: made in StartUpdater() or by the test, deleted in StopUpdater().
    SelfUpdaterThread* m_updater = nullptr;
};

KxTest::TempDir* SelfUpdater::s_pkiDir = nullptr;
Pki* SelfUpdater::s_pki = nullptr;

} // namespace

TEST_F(SelfUpdater, SilentPackageIsCheckedStoredAndInstalledAfterTheEngineStops)
{
    const QByteArray package = Package(0);
    PublishPackage(package);
    StartUpdater();

    EXPECT_EQ(Check(13), (QList<int>{1, 3, 8, 12, 13}));
    EXPECT_EQ(m_recorder.silent, 1);
    EXPECT_EQ(m_recorder.available, QStringList{QStringLiteral("Tandrel 1.2.0.0 %1").arg(package.size())});
    // A silent package is reported through silentUpdateDownloaded only, not as a download with its
    // path.
    EXPECT_TRUE(m_recorder.downloaded.isEmpty());
    // A relative URL with a folder is fetched below the list's folder and
    // stored under the one fixed name.
    EXPECT_TRUE(Requests().contains("/files/pkgs/v2/Tandrel-1.2.run")) << Requests().toStdString();
    EXPECT_EQ(ReadFile<QByteArray>(StoredPackage()), package);
    // With a package waiting for its install, no further check is asked for.
    EXPECT_TRUE(m_delays->take().isEmpty());

    // The engine's end point stays until the shut-down tool has run.
    ASSERT_EQ(m_engine.Listen(m_config.engineEndPointPath.toStdString()), Kx::KX_OK);
    m_recorder.statuses.clear();
    // Nothing is waited for after this call except one round of queued signals, so the test relies
    // on the whole installation being over when it returns.
    m_interface.installUpdate();
    QCoreApplication::processEvents();
    EXPECT_EQ(Order(), QByteArray("stop\nshutdown\ninstall /S\n"));
    // The listener stays open, so every one of the probeAttempts probes finds the end point. Then
    // the tool removes it, and one more probe sees that it is gone.
    EXPECT_EQ(m_updater->lastProbeCount(), m_config.probeAttempts + 1);
    EXPECT_EQ(m_recorder.installedCodes, QList<int>{0});
    EXPECT_EQ(m_recorder.statuses, (QList<int>{14, 16, 0}));
    // The delay after a success differs from the one after a failed install, which is kRetryDelay
    // in the next test.
    EXPECT_EQ(m_delays->take(), QList<int>{SelfUpdaterThread::kIdleDelay});
    EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral("1.2.0.0"));
    EXPECT_TRUE(std::filesystem::exists(StoredPackage())); // the package stays where it is
}

TEST_F(SelfUpdater, AFailedInstallIsReportedAndTheEngineThatEndsNeedsNoShutDownTool)
{
    PublishPackage(Package(3));
    StartUpdater();
    ASSERT_EQ(Check(13).last(), 13);

    ASSERT_EQ(m_engine.Listen(m_config.engineEndPointPath.toStdString()), Kx::KX_OK);
    // The listener closes inside the stop callback, so the first probe already finds nothing: one
    // probe and no "shutdown" line.
    m_engineEndsWithThreads = true;
    m_recorder.statuses.clear();
    m_interface.installUpdate();
    QCoreApplication::processEvents();
    EXPECT_EQ(Order(), QByteArray("stop\ninstall /S\n"));
    EXPECT_EQ(m_updater->lastProbeCount(), 1);
    // The script's own exit code comes through unchanged, and the version stays at the installed
    // one.
    EXPECT_EQ(m_recorder.installedCodes, QList<int>{3});
    EXPECT_EQ(m_recorder.statuses, (QList<int>{14, 17}));
    EXPECT_EQ(m_delays->take(), QList<int>{SelfUpdaterThread::kRetryDelay});
    EXPECT_EQ(QCoreApplication::applicationVersion(), QString::fromLatin1(kInstalled));
}

TEST_F(SelfUpdater, APackageAlteredOrGoneBeforeItsInstallNeverRuns)
{
    const QByteArray package = Package(0);
    PublishPackage(package);
    StartUpdater();
    ASSERT_EQ(Check(13).last(), 13);

    QByteArray altered = package;
    // One digit changes and the length does not, so a look at the size alone would miss it.
    altered.replace("exit 0", "exit 9");
    const std::function<void()> faults[] = {
        [&] { WriteFile(StoredPackage(), altered); },               // same size, other bytes
        [&] { WriteFile(StoredPackage(), package + "\n"); },        // one byte more
        [&] { std::filesystem::remove(StoredPackage()); },          // gone
    };
    // Each fault replaces or removes the whole file, so none depends on the one before it. The
    // check is made once, which means the updater must look at the stored file again at every
    // install.
    for (const auto& fault : faults) {
        fault();
        m_recorder.statuses.clear();
        m_recorder.installedCodes.clear();
        m_interface.installUpdate();
        QCoreApplication::processEvents();
        EXPECT_EQ(m_recorder.statuses, QList<int>{15});
        EXPECT_EQ(m_recorder.installedCodes, QList<int>{-1});
    }
    // The stop callback writes to this file too, so an empty one shows that the package was
    // checked before the engine was touched.
    EXPECT_TRUE(Order().isEmpty()) << "neither the engine was stopped nor the package run";
}

TEST_F(SelfUpdater, RejectionsEndInStatus11AndNothingIsStoredOrRun)
{
    const QByteArray package = Package(0);
    const QByteArray digest = UpdateCrypto::sha256Hex(package);
    const QString url = "pkgs/v2/Tandrel-1.2.run";
    PythonHelper rogue; // a server with a self-signed certificate
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // Told apart by status 8, which appears only when the updater goes on from the list to the
        // package.
        bool fetchesPackage; // the list was accepted and the download began
    };
    // Each `arrange` runs after the loop has put the package and the settings back, and before the
    // updater starts, so it needs to spoil one thing only.
    const Case cases[] = {
        {"size one byte larger than the body", [&] { PublishList(UpdateXml(url, package.size() + 1, digest)); },
         true},
        {"size smaller than the body", [&] { PublishList(UpdateXml(url, package.size() - 1, digest)); }, true},
        {"wrong SHA-256", [&] { PublishList(UpdateXml(url, package.size(), UpdateCrypto::sha256Hex("x"))); }, true},
        {"an MD5 digest", [&] {
             // The digest is correct for its kind, so only the kind itself can be the reason for
             // the refusal.
             PublishList(UpdateXml(url, package.size(),
                                   QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex(), "md5"));
         }, false},
        {"a SHA-1 digest", [&] {
             PublishList(UpdateXml(url, package.size(),
                                   QCryptographicHash::hash(package, QCryptographicHash::Sha1).toHex(), "sha1"));
         }, false},
        {"no digest kind", [&] { PublishList(UpdateXml(url, package.size(), digest, "")); }, false},
        {"bad signature", [&] {
             PublishList(UpdateXml(url, package.size(), digest));
             QByteArray sig = ReadFile<QByteArray>(m_www / "files" / "updates.xml.sig");
             // Flips one bit and keeps the length, so the signature is still the right size but no
             // longer matches.
             sig[0] = char(sig[0] ^ 0x80);
             WriteFile(m_www / "files" / "updates.xml.sig", sig);
         }, false},
        {"missing signature", [&] { PublishList(UpdateXml(url, package.size(), digest), nullptr); }, false},
        {"signed by another key", [&] { PublishList(UpdateXml(url, package.size(), digest), "other"); }, false},
        {"package URL on another host", [&] {
             PublishList(UpdateXml(QStringLiteral("https://localhost:%1/files/%2").arg(m_port).arg(url),
                                   package.size(), digest));
         }, false},
        {"package URL over plain HTTP", [&] {
             PublishList(UpdateXml(Base("http") + url, package.size(), digest));
         }, false},
        {"update address over plain HTTP", [&] {
             PublishList(UpdateXml(url, package.size(), digest));
             m_config.baseUrl = Base("http");
         }, false},
        {"a server certificate that no trusted authority signed", [&] {
             PublishList(UpdateXml(url, package.size(), digest));
             rogue.Stop();
             // Serves the same folder as the good server, so the certificate is the only
             // difference.
             const int port = rogue.Start("update_server.py", {Str(m_www), Str(s_pki->Path("rogue.pem")),
                                                               Str(s_pki->Path("rogue.key"))});
             ASSERT_GT(port, 0);
             m_config.baseUrl = QStringLiteral("https://127.0.0.1:%1/files/").arg(port);
         }, false},
        {"the system's authorities alone", [&] {
             PublishList(UpdateXml(url, package.size(), digest));
             // Without the test's own authority the good server's certificate has nobody to vouch
             // for it.
             m_config.testCaCertificates.clear();
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back what an earlier case may have changed: the package, the address and the
        // authorities.
        WriteFile(m_www / "files" / "pkgs" / "v2" / "Tandrel-1.2.run", package);
        m_config.baseUrl = Base();
        m_config.testCaCertificates = s_pki->Ca();
        c.arrange();
        m_recorder.reset();
        StartUpdater();
        const QList<int> statuses = Check(11);
        EXPECT_EQ(statuses.contains(8), c.fetchesPackage) << statuses.size();
        EXPECT_FALSE(statuses.contains(12));
        EXPECT_FALSE(statuses.contains(13));
        EXPECT_EQ(m_recorder.silent, 0);
        EXPECT_FALSE(std::filesystem::exists(StoredPackage()));
        // Asking for an install after a rejection must give -1, because there is no accepted
        // package to run.
        m_interface.installUpdate();
        QCoreApplication::processEvents();
        EXPECT_EQ(m_recorder.installedCodes, QList<int>{-1});
        StopUpdater();
        // Throws away the delays of this case, or the exact comparison in the next StartUpdater()
        // would fail.
        m_delays->take();
    }
    EXPECT_TRUE(Order().isEmpty());
}

TEST_F(SelfUpdater, EachListOutcomeHasItsStatusAndNextCheck)
{
    const QByteArray package = Package(0);
    const QByteArray digest = UpdateCrypto::sha256Hex(package);
    const struct {
        const char* name;
        QByteArray list; // empty: no list on the server
        QList<int> statuses;
        QList<int> delays;
    } cases[] = {
        {"product not listed", UpdateXml("p.run", 1, digest, "sha256", "silent", "Linux-x86_64", "Other"),
         {1, 3, 5, 2}, {600}},
        {"not well-formed", "<UpdateList><Product Name=\"Tandrel\">", {1, 3, 5, 2}, {600}},
        {"no package for this target", UpdateXml("p.run", 1, digest, "sha256", "silent", "Win"), {1, 3, 7, 2},
         {600}},
        {"package missing on the server", UpdateXml("gone.run", package.size(), digest), {1, 3, 8, 2, 9}, {600}},
        {"no list on the server", "", {1, 2}, {600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty list in the table means the file is taken away, so the request itself fails.
        if (c.list.isEmpty())
            std::filesystem::remove(m_www / "files" / "updates.xml");
        else
            PublishList(c.list);
        m_recorder.reset();
        StartUpdater();
        // The wait ends on the last expected status, which is not always 2: a package missing on
        // the server gives 9 after it.
        EXPECT_EQ(Check(c.statuses.last()), c.statuses);
        EXPECT_EQ(m_delays->take(), c.delays);
        StopUpdater();
    }
}

TEST_F(SelfUpdater, FeaturedPackageIsAnnouncedWithItsPathNotInstalled)
{
    PublishPackage(Package(0), "Featured");
    StartUpdater();
    EXPECT_EQ(Check(13).last(), 13);
    EXPECT_EQ(m_recorder.silent, 0);
    // Unlike a silent package, this type is handed over with its path, and the silent signal stays
    // quiet.
    EXPECT_EQ(m_recorder.downloaded,
              QStringList{QStringLiteral("Tandrel 1.2.0.0 ") + Str(StoredPackage())});
    EXPECT_TRUE(m_delays->take().isEmpty());
}

TEST_F(SelfUpdater, FailuresRetryFiveTimesShortThenHourlyAndASuccessResetsTheCount)
{
    // No list has been published, so each check fails at its first request.
    StartUpdater();
    QList<int> delays;
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(Check(2), (QList<int>{1, 2}));
        delays += m_delays->take();
    }
    // The first five failures in a row ask for 600 seconds each; the sixth and seventh ask for
    // 3600.
    EXPECT_EQ(delays, (QList<int>{600, 600, 600, 600, 600, 3600, 3600}));

    // The listed version becomes exactly the installed one, and an equal version does not count as
    // newer.
    PublishList(UpdateXml("p.run", 1, UpdateCrypto::sha256Hex("x")).replace("1.2.0.0", "1.1.280.2527"));
    EXPECT_EQ(Check(6), (QList<int>{1, 3, 6}));
    EXPECT_EQ(m_delays->take(), QList<int>{3600});

    std::filesystem::remove(m_www / "files" / "updates.xml");
    EXPECT_EQ(Check(2), (QList<int>{1, 2}));
    // This would be another 3600 if the successful check had not set the count back to zero.
    EXPECT_EQ(m_delays->take(), QList<int>{600});
}

TEST_F(SelfUpdater, SettingsAndNetworkReportsDecideWhatIsScheduled)
{
    PublishList(UpdateXml("p.run", 1, UpdateCrypto::sha256Hex("x")).replace("1.2.0.0", "1.0.0.0"));
    StartUpdater(); // network up with auto-update on: a check in 40 s
    const auto settle = [&] {
        // A queued call behind the others marks that they have all run.
        m_recorder.statuses.clear();
        // The call blocks until the updater's event loop reaches it, behind everything queued
        // earlier. It must come from another thread than the updater's, or it would wait for
        // itself.
        QMetaObject::invokeMethod(m_updater, "onUpdateStatus", Qt::BlockingQueuedConnection, Q_ARG(int, -1));
        QCoreApplication::processEvents();
        return m_delays->take();
    };
    const auto network = [&](bool up) {
        QMetaObject::invokeMethod(m_updater, "onNetworkStateChanged", Qt::QueuedConnection, Q_ARG(bool, up));
        return settle();
    };

    EXPECT_TRUE(network(true).isEmpty()) << "a repeated report changes nothing";
    m_settings->setUpdateAutomatically(false);
    EXPECT_TRUE(settle().isEmpty());
    EXPECT_EQ(Check(0), QList<int>{0}) << "the check refuses to run";
    // The server's log proves that the refusal comes before the network is touched, not after a
    // failed request.
    EXPECT_FALSE(Requests().contains("updates.xml"));
    EXPECT_TRUE(network(false).isEmpty());
    EXPECT_TRUE(network(true).isEmpty()) << "auto-update off: nothing scheduled";

    m_settings->setUpdateAutomatically(true);
    // Switching from off to on asks for a check in 10 seconds; setting it on again, as below, asks
    // for nothing.
    EXPECT_EQ(settle(), QList<int>{10});
    m_settings->setUpdateAutomatically(true);
    EXPECT_TRUE(settle().isEmpty()) << "already on";

    EXPECT_EQ(Check(6).last(), 6);
    EXPECT_EQ(m_delays->take(), QList<int>{3600});
    EXPECT_TRUE(network(false).isEmpty());
    EXPECT_EQ(Check(0), QList<int>{0}) << "no network: the check refuses to run";
    EXPECT_EQ(network(true), QList<int>{3600}) << "nothing newer was seen: the next check waits an hour";

    m_settings->setProxyUsername("anna");
    // A changed credential also brings the next check forward to 10 seconds, since the proxy may
    // now accept it.
    EXPECT_EQ(settle(), QList<int>{10});
    EXPECT_TRUE(Within("the proxy message cleared", [&] { return m_recorder.authCleared.size() == 1; }));
}

// A key of small order (here the neutral point) would let anybody sign a
// list: the updater says so at start and never checks, whatever the network
// and the settings report.
TEST_F(SelfUpdater, ASmallOrderKeyKeepsUpdatesOffFromTheStart)
{
    PublishList(UpdateXml("p.run", 1, UpdateCrypto::sha256Hex("x")));
    m_config.publicKey = QByteArray::fromHex("0100000000000000000000000000000000000000000000000000000000000000");
    {
        QMutexLocker lock(&g_logMutex);
        g_log.clear();
    }
    // The handler covers only the constructor, because that is where the refusal of the key is
    // logged.
    const QtMessageHandler previous = qInstallMessageHandler(CaptureLog);
    // Set up by hand, since StartUpdater() waits for a first check to be scheduled and none will
    // be.
    m_updater = new SelfUpdaterThread(m_settings.get(), m_config);
    qInstallMessageHandler(previous);
    {
        QMutexLocker lock(&g_logMutex);
        EXPECT_TRUE(g_log.join('\n').contains("automatic updating is off")) << g_log.join('\n').toStdString();
    }
    QObject::connect(m_updater, &SelfUpdaterThread::updateStatus, &m_recorder, &Recorder::onStatus,
                     Qt::QueuedConnection);
    m_updater->moveToThread(m_updater);
    m_updater->start(QThread::LowPriority);
    ASSERT_TRUE(Within("the updater to start", [&] { return m_recorder.statuses == QList<int>{0}; }));
    const auto settle = [&] {
        QMetaObject::invokeMethod(m_updater, "onUpdateStatus", Qt::BlockingQueuedConnection, Q_ARG(int, -1));
        QCoreApplication::processEvents();
        return m_delays->take();
    };
    QMetaObject::invokeMethod(m_updater, "onNetworkStateChanged", Qt::QueuedConnection, Q_ARG(bool, true));
    EXPECT_TRUE(settle().isEmpty()) << "network up: nothing scheduled";
    // Off and then on, because setting a flag that is already on schedules nothing even with a
    // good key.
    m_settings->setUpdateAutomatically(false);
    m_settings->setUpdateAutomatically(true);
    EXPECT_TRUE(settle().isEmpty()) << "switched on again: nothing scheduled";
    EXPECT_EQ(Check(0), QList<int>{0}) << "a check refuses to run";
    EXPECT_FALSE(Requests().contains("updates.xml"));
}

TEST_F(SelfUpdater, AProxyGetsTheStoredCredentialsOnceAndThePasswordNeverReachesTheLog)
{
    PythonHelper proxy;
    const std::filesystem::path proxyLog = m_dir.Path() / "proxy.log";
    // This proxy turns every request away and logs the credentials offered with each, or "-" where
    // there were none.
    const int proxyPort = proxy.Start("refusing_proxy.py", {Str(proxyLog)});
    ASSERT_GT(proxyPort, 0);
    m_config.proxy = QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", quint16(proxyPort));
    PublishPackage(Package(0));

    {
        SCOPED_TRACE("no stored credentials");
        StartUpdater();
        EXPECT_EQ(Check(2), (QList<int>{1, 2}));
        EXPECT_EQ(m_recorder.authRequired, QStringList{"127.0.0.1"});
        EXPECT_TRUE(m_recorder.authCleared.isEmpty());
        EXPECT_EQ(ReadFile<QByteArray>(proxyLog), QByteArray("-\n")) << "no credentials offered";
        StopUpdater();
        m_delays->take();
    }

    const QString password = QStringLiteral("s3cret-pw");
    m_settings->setProxyUsername("anna");
    m_settings->setProxyPassword(password);
    // Starts a new log, so the lines compared below belong to the second updater alone.
    std::filesystem::remove(proxyLog);
    m_recorder.reset();
    const QtMessageHandler previous = qInstallMessageHandler(CaptureLog);
    StartUpdater();
    EXPECT_EQ(Check(2), (QList<int>{1, 2}));
    EXPECT_EQ(m_recorder.authCleared, QStringList{"127.0.0.1"});
    EXPECT_EQ(m_recorder.authRequired, QStringList{"127.0.0.1"}) << "refused once, never offered again";
    const QByteArray offered = "Basic " + ("anna:" + password).toUtf8().toBase64();
    // Two requests in one check: the first without credentials, the second with them after the
    // proxy asked. There is no third, so a refused pair is not tried again.
    EXPECT_EQ(ReadFile<QByteArray>(proxyLog), "-\n" + offered + "\n");

    // The next check offers nothing the proxy has refused; new credentials
    // are offered again.
    m_recorder.reset();
    EXPECT_EQ(Check(2), (QList<int>{1, 2}));
    EXPECT_EQ(m_recorder.authRequired, QStringList{"127.0.0.1"});
    EXPECT_TRUE(m_recorder.authCleared.isEmpty());
    // The second check adds a single "-", so the updater remembers the refusal beyond the check in
    // which it happened.
    EXPECT_EQ(ReadFile<QByteArray>(proxyLog), "-\n" + offered + "\n-\n");
    m_settings->setProxyPassword("other-pw");
    EXPECT_TRUE(Within("the new credentials noticed", [&] { return m_recorder.authCleared.size() == 1; }));
    EXPECT_EQ(Check(2), (QList<int>{1, 2}));
    // One report came when the password changed, the other when the new pair was offered.
    EXPECT_EQ(m_recorder.authCleared.size(), 2);
    EXPECT_TRUE(ReadFile<QByteArray>(proxyLog).endsWith("Basic " + QByteArray("anna:other-pw").toBase64() + "\n"));
    qInstallMessageHandler(previous);
    // The updater's thread is still running, so the list stays locked while it is read. The
    // earlier handler is back by now; CaptureLog would wait for this same lock if anything logged
    // here on this thread.
    QMutexLocker lock(&g_logMutex);
    // The user name must be there: it proves that messages about the credentials were captured, so
    // the missing passwords mean something.
    EXPECT_TRUE(g_log.join('\n').contains("anna"));
    EXPECT_FALSE(g_log.join('\n').contains(password));
    EXPECT_FALSE(g_log.join('\n').contains("other-pw"));
}

#include "SelfUpdaterTest.moc"
