#pragma once
// Keeps the application up to date without the user's help.
//
// A worker thread (its own event loop: the object is moved onto itself)
// fetches the update list "updates.xml" and its detached signature
// "updates.xml.sig" over HTTPS from the update folder, accepts the list only
// when the signature verifies with the application's key, picks the newest
// applicable version for this product (UpdateList.h), downloads that
// version's "Linux-x86_64" package from the same origin, checks its size and
// SHA-256 against the signed list and stores it (UpdatePackageStore.h).
// When the GUI asks for it (on the GUI thread), the package is checked
// again, the engine is stopped and the package runs with the argument "/S";
// its exit code is reported.
//
// The thread works only while automatic updating is on in the settings and
// the network monitor reports a connection. Proxies come from the system's
// configuration; a proxy that asks for authentication gets the user name and
// password stored in the settings, never again once it has refused them.
// The password never reaches the log.
//
// Status codes (updateStatus): 0 idle, 1 list requested, 2 retry scheduled or
// list unusable, 3 list received, 5 product not listed, 6 nothing newer,
// 7 no package for this target, 8 download started, 9 download failed,
// 11 rejected (signature, origin, transport security, size, digest, digest
// kind or storing), 12 being stored, 13 stored, 14 installing, 15 package
// missing or altered at installation time, 16 installed, 17 install failed.

#include "ProxyCredentialOffer.h"
#include "UpdateList.h"
#include "UpdatePackageStore.h"

#include <QAuthenticator>
#include <QDateTime>
#include <QList>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QThread>

#include <atomic>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace Kx::App {

class SettingsManager;

// Where and how the updater works; defaults() is the application's own.
struct SelfUpdaterConfig {
    // The update folder: an https address ending in "/". Anything else is
    // refused at each check.
    QString baseUrl;
    // The Ed25519 key (32 raw bytes) the list must be signed with.
    QByteArray publicKey;
    // Test builds only: certificate authorities trusted besides the system's.
    QList<QSslCertificate> testCaCertificates;
    // A fixed proxy; none: the system's proxy configuration.
    std::optional<QNetworkProxy> proxy;
    // Where the package waits for its installation.
    QString packageFolder;
    // The shut-down tool (absolute path) and the engine's command end point.
    QString shutDownProgram;
    QString engineEndPointPath;
    // The installed version; empty: the application's version text.
    QString installedVersion;
    // Ends the engine-side threads before the package runs (the engine
    // starter's stopForUpdate).
    std::function<void()> stopEngineThreads;
    // Schedules the next check in `seconds`; null: a timer on the thread.
    std::function<void(int seconds)> scheduleCheck;
    // The engine wait: this many probes, each after a pause of this length.
    int probeAttempts = 22;
    int probeIntervalMs = 500;
    // A transfer that stalls this long is given up.
    int transferTimeoutMs = 60000;
    // How long the shut-down tool may run.
    int shutDownTimeoutMs = 30000;

    // The built-in key, the base address from the setting "UpdateBaseUrl"
    // (else the built-in one), the default package folder, "KxShutDown"
    // beside the running program and the engine's end point.
    static SelfUpdaterConfig defaults();
};

// Runs `program` with `arguments` (no shell) and waits for it: its exit code,
// -1 when it crashed or ran past the limit (negative: no limit), -2 when it
// could not be started. It inherits no open file of ours.
int runProgramAndWait(const QString& program, const QStringList& arguments, int timeoutMs);
// True while a local end point answers at `path` (false for an empty path).
bool localEndPointExists(const QString& path);

class SelfUpdaterThread : public QThread {
    Q_OBJECT
public:
    // File names under the update folder.
    static constexpr char kListName[] = "updates.xml";
    static constexpr char kSignatureName[] = "updates.xml.sig";
    // Argument the package runs with.
    static constexpr char kInstallArgument[] = "/S";
    // Largest list and signature accepted.
    static constexpr qint64 kMaxListBytes = 1 << 20;
    static constexpr qint64 kMaxSignatureBytes = 1024;
    // Largest package accepted.
    static constexpr quint64 kMaxPackageBytes = quint64(2) << 30;
    // Delays of the schedule, in seconds.
    static constexpr int kFirstCheckDelay = 40;
    static constexpr int kRetryDelay = 600;
    static constexpr int kIdleDelay = 3600;
    static constexpr int kSettingsDelay = 10;
    static constexpr int kShortRetries = 5;

    // `settings` outlives the thread.
    explicit SelfUpdaterThread(SettingsManager* settings, SelfUpdaterConfig config = SelfUpdaterConfig::defaults());
    ~SelfUpdaterThread() override;

    QString getUpdateUrl() const;
    // Stops the engine before a package runs: the engine-side threads, then
    // a wait for the engine's end point to go, the shut-down tool when it
    // stays, and one more wait.
    void stopPlatformForUpdate();

    int lastStatus() const { return m_lastStatus.load(); }
    // Probes of the engine's end point in the last stopPlatformForUpdate.
    int lastProbeCount() const { return m_probeCount.load(); }
    // Set by the engine starter before the thread starts.
    void setEngineStopper(std::function<void()> stop) { m_config.stopEngineThreads = std::move(stop); }

signals:
    void updateStatus(int status);
    void updateAvailable(QString product, QString version, unsigned long long size, QDateTime time);
    void updateDownloaded(QString product, QString version, QString path);
    void silentUpdateDownloaded();
    void updateInstalled(QString product, QString version, int exitCode);
    void proxyAuthRequired(QString host);
    void clearProxyAuthMessage(QString host);

public slots:
    void onCheckUpdate();
    void onNetworkStateChanged(bool connected);
    // Runs on the caller's thread and blocks it until the package has run.
    void onInstallPackage();

private slots:
    void onUpdateListReceived(QNetworkReply* reply);
    void onUpdateSignatureReceived(QNetworkReply* reply);
    void onUpdatePackageReceived(QNetworkReply* reply);
    void onSettingsUpdated();
    void onProxyAuthRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);
    void onUpdateStatus(int status);

protected:
    void run() override;

private:
    // The parse of the signed list; m_choice for Outcome::Newer.
    UpdateList::Outcome parseXML(const QByteArray& body);
    // A GET on the update thread, limited to `maxBytes`, https only; the
    // reply's finished() calls `slot`. Null when the request was refused.
    QNetworkReply* get(const QUrl& url, qint64 maxBytes, void (SelfUpdaterThread::*slot)(QNetworkReply*));
    // True when the reply failed for a reason that rejects what it carried
    // (transport security, an oversized body, a redirect elsewhere) rather
    // than a passing network failure.
    static bool isRejection(QNetworkReply* reply);
    void setStatus(int status);
    void schedule(int seconds);
    void applyRetryRule();
    // Status 11 and a check after kRetryDelay: what a refused list gets.
    void rejectList(const QString& why);
    // Up to probeAttempts pauses and probes; true once the end point is gone.
    [[nodiscard]] bool waitForEngineEnd();
    // The package's checks before it runs: signed list, size, digest.
    bool packageStillTrusted() const;
    int credentialStamp() const;
    QString installedVersion() const;

    SettingsManager* m_settings;
    SelfUpdaterConfig m_config;
    UpdatePackageStore m_store;

    QString m_baseUrl;
    // The product and the chosen version with its package, from the last
    // list read.
    UpdateList::Choice m_choice;
    QString m_packagePath;
    std::atomic<int> m_lastStatus{0};
    int m_failureCount = 0;
    bool m_autoUpdate = false;
    bool m_networkUp = false;
    // The key cannot vouch for anything (UpdateCrypto::isUsablePublicKey):
    // no check runs for the life of the thread, whatever the settings say.
    bool m_keyRefused = false;
    bool m_noNewerSeen = false;
    int m_credentialStamp = 0;
    QNetworkAccessManager* m_manager = nullptr;
    // Holds the pending check timers; lives while the event loop runs.
    QObject* m_timers = nullptr;
    QString m_proxyHost;
    ProxyCredentialOffer m_proxyOffer;

    // The list and signature the chosen package came from, checked again
    // before the package runs.
    QByteArray m_signedBody;
    QByteArray m_signedSignature;
    std::atomic<int> m_probeCount{0};
};

} // namespace Kx::App
