/*
 * Runs the update cycle as a chain of network replies: a timer starts a check, and each reply's
 * finished() calls the slot that judges it and starts the next request, from list to signature to
 * package. A step that ends the chain usually sets a status and schedules the next check. The
 * chosen version, the signed list with its signature and the stored path stay in members, because
 * the installation comes later, by a separate call and perhaps from another thread. The network
 * manager and the timer holder exist only while run() has its event loop going.
 */
#include "SelfUpdaterThread.h"

#include "KxEngineFiles.h"
#include "KxFolders.h"
#include "KxLocalSocket.h"
#include "SettingsManager.h"
#include "UpdateCrypto.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSettings>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

namespace Kx::App {

namespace {

// The key whose private half signs the application's update lists.
constexpr char kReleaseKeyHex[] = "e6d2b27d480724057d7784b0fdcda67b029fbd56d6a9728cf5b2dd7ee837b9e6";
constexpr char kDefaultBaseUrl[] = "https://updates.halvern.com/files/support/global/phones/software/";
constexpr char kBaseUrlSetting[] = "UpdateBaseUrl";
constexpr char kShutDownProgramName[] = "KxShutDown";
// A reply property: the body passed its limit and the transfer was cut.
constexpr char kOversizeProperty[] = "kxOversize";
// A signature reply property: the list the signature is to vouch for.
constexpr char kListProperty[] = "kxList";

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
           && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(443) == b.port(443);
}

// The host is checked as well, because an address can have the right scheme and still name no
// server.
bool isHttps(const QUrl& url)
{
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
           && !url.host().isEmpty();
}

} // namespace

int runProgramAndWait(const QString& program, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // The program reads from the null device, so it cannot wait for input that nobody will type;
    // its output goes to our own streams.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // This runs in the child between fork and exec, where only async-signal-safe calls are
    // allowed: no allocation, no logging, no Qt. Descriptors are marked rather than closed, so
    // that Qt's start-up pipe stays open until exec and can still report a failed start.
    process.setChildProcessModifier([] {
        // After fork, before exec: every descriptor past the standard three
        // closes at exec, Qt's own start-up pipe included (it already does).
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            // This takes over where close_range fails, for instance on a kernel that does not know
            // the flag. It covers descriptors 3 to 65535; for a number that is not open, fcntl
            // just returns an error, which is ignored.
            for (int fd = 3; fd < 65536; ++fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    });
    process.start();
    if (!process.waitForStarted(-1))
        return -2;
    // With a limit of -1 this waits as long as the program runs; otherwise a program past its
    // limit is killed and then waited for, so that it has ended before the caller goes on.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(-1);
        return -1;
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

// An empty path is answered without a probe, so with no end point configured the engine counts as
// gone.
bool localEndPointExists(const QString& path)
{
    return !path.isEmpty()
           && Kx::Platform::WaitForLocalEndPoint(QFile::encodeName(path).toStdString()) == Kx::KX_OK;
}

SelfUpdaterConfig SelfUpdaterConfig::defaults()
{
    SelfUpdaterConfig config;
    const QSettings settings(QStringLiteral("Halvern"), QStringLiteral("Tandrel"));
    config.baseUrl = settings.value(QLatin1String(kBaseUrlSetting), QString::fromLatin1(kDefaultBaseUrl)).toString();
    config.publicKey = QByteArray::fromHex(kReleaseKeyHex);
    config.packageFolder = UpdatePackageStore::defaultFolder();
    // Either lookup below may fail and leave its path empty. An empty shut-down program is skipped
    // by stopPlatformForUpdate, and an empty end point makes waitForEngineEnd succeed at its first
    // probe.
    std::string folder;
    if (Kx::Succeeded(Kx::Platform::RunningProgramFolder(&folder)))
        config.shutDownProgram = QFile::decodeName(folder.c_str()) + QLatin1String(kShutDownProgramName);
    std::string endPoint;
    if (Kx::Succeeded(Kx::Platform::PipePath(std::u16string(u"Cmd_") + kKxEngineEndpointId, &endPoint)))
        config.engineEndPointPath = QFile::decodeName(endPoint.c_str());
    return config;
}

// The store is built from m_config.packageFolder, not from the parameter, which has been moved
// from by then. This relies on m_config being declared before m_store in the class.
SelfUpdaterThread::SelfUpdaterThread(SettingsManager* settings, SelfUpdaterConfig config)
    : m_settings(settings), m_config(std::move(config)), m_store(m_config.packageFolder)
{
    m_keyRefused = !UpdateCrypto::isUsablePublicKey(m_config.publicKey);
    if (m_keyRefused)
        qCritical() << "Selfupdater: the update key is not a usable Ed25519 key (wrong length or small order): "
                       "automatic updating is off";
    // With a refused key this stays false, and onSettingsUpdated repeats the same condition, so
    // switching the setting on later does not start updating either.
    m_autoUpdate = !m_keyRefused && m_settings->updateAutomatically();
    // Taken now as the baseline, so that the first settingsUpdated without new credentials does
    // not set off a check.
    m_credentialStamp = credentialStamp();
    connect(m_settings, &SettingsManager::settingsUpdated, this, &SelfUpdaterThread::onSettingsUpdated);
    qDebug() << "SelfUpdaterThread::SelfUpdaterThread";
}

SelfUpdaterThread::~SelfUpdaterThread() = default;

QString SelfUpdaterThread::getUpdateUrl() const
{
    return m_config.baseUrl;
}

// The configured version wins over the application's; onInstallPackage sets both after a
// successful installation, so the next check compares against the new version although the old
// process is still running.
QString SelfUpdaterThread::installedVersion() const
{
    return m_config.installedVersion.isEmpty() ? QCoreApplication::applicationVersion() : m_config.installedVersion;
}

// Only this number is kept between settings changes, which is enough to notice new credentials
// without holding another copy of the password.
int SelfUpdaterThread::credentialStamp() const
{
    return proxyCredentialStamp(m_settings->proxyUsername(), m_settings->proxyPassword());
}

void SelfUpdaterThread::run()
{
    qDebug() << "Selfupdater: Started in separate thread" << QThread::currentThreadId();
    // The manager is created here and not in the constructor, because it must be used on the
    // thread it belongs to. Until this line has run, get() returns null.
    m_manager = new QNetworkAccessManager();
    m_manager->setTransferTimeout(m_config.transferTimeoutMs);
    // A redirect to another origin ends the reply with an error, which isRejection() counts as a
    // refusal and not as a network failure.
    m_manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    if (m_config.proxy)
        m_manager->setProxy(*m_config.proxy);
    else
        QNetworkProxyFactory::setUseSystemConfiguration(true);
    connect(m_manager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &SelfUpdaterThread::onProxyAuthRequired);
    m_timers = new QObject();
    setStatus(0);
    exec();
    delete m_timers;
    m_timers = nullptr;
    // Cut off first, so that nothing the manager emits while it is being deleted reaches this
    // object.
    disconnect(m_manager, nullptr, this, nullptr);
    delete m_manager;
    m_manager = nullptr;
    qDebug() << "Selfupdater: Exiting from thread.";
}

void SelfUpdaterThread::onUpdateStatus(int status)
{
    m_lastStatus = status;
}

void SelfUpdaterThread::setStatus(int status)
{
    // The value is stored before the signal goes out, so a directly connected receiver that calls
    // lastStatus() finds the new code there.
    onUpdateStatus(status);
    emit updateStatus(status);
}

void SelfUpdaterThread::schedule(int seconds)
{
    // The hook replaces the timer altogether and is called at once, on whichever thread asked for
    // the schedule.
    if (m_config.scheduleCheck) {
        m_config.scheduleCheck(seconds);
        return;
    }
    // The timer belongs on the updater's thread, also when the installation
    // (on the GUI thread) schedules; the timers still pending when the loop
    // ends go with their holder.
    QMetaObject::invokeMethod(
        this,
        [this, seconds] {
            // Without a holder the event loop is not running, and the request is dropped.
            if (!m_timers)
                return;
            // Every call adds a timer of its own and cancels none, so several checks can be
            // pending at once and may overlap.
            auto* timer = new QTimer(m_timers);
            timer->setSingleShot(true);
            connect(timer, &QTimer::timeout, this, &SelfUpdaterThread::onCheckUpdate);
            // A fired timer frees itself; otherwise used timers would pile up in the holder until
            // the loop ends.
            connect(timer, &QTimer::timeout, timer, &QObject::deleteLater);
            timer->start(seconds * 1000);
        },
        Qt::QueuedConnection);
}

void SelfUpdaterThread::onNetworkStateChanged(bool connected)
{
    // Only a change counts, so a monitor that reports the same state twice does not schedule a
    // second check.
    if (connected == m_networkUp)
        return;
    m_networkUp = connected;
    // Pending timers are left alone on a disconnect; when one fires, onCheckUpdate sees the flag
    // and does nothing but report idle.
    if (!connected) {
        qDebug() << "Selfupdater: Network disconnected. Update polling disabled until network is back.";
        return;
    }
    if (!m_autoUpdate) {
        qDebug() << "Selfupdater: Network is connected but Auto-Update is disabled.";
        return;
    }
    // The first connection leads to a check after 40 seconds. Once a check has found nothing
    // newer, a reconnection waits 3600 seconds, so a flapping network does not cause a request
    // each time.
    const int delay = m_noNewerSeen ? kIdleDelay : kFirstCheckDelay;
    qDebug() << "Selfupdater: Network is connected. Scheduling update check in " << delay << "seconds.";
    schedule(delay);
}

void SelfUpdaterThread::onSettingsUpdated()
{
    const bool update = !m_keyRefused && m_settings->updateAutomatically();
    if (!update) {
        // Switching off only clears the flag; a timer already pending ends in onCheckUpdate's own
        // test.
        m_autoUpdate = false;
    } else if (!m_autoUpdate) {
        m_autoUpdate = true;
        qDebug() << "Selfupdater: Auto-update re-enabled, first timeout" << kSettingsDelay << "sec.";
        schedule(kSettingsDelay);
    }
    const int stamp = credentialStamp();
    if (stamp == m_credentialStamp)
        return;
    // The new stamp is recorded even while updating is off, so those credentials do not count as
    // changed again when it is switched on. In that case the branch above schedules the check.
    m_credentialStamp = stamp;
    if (update) {
        qDebug() << "Selfupdater: Authentication credentials for proxy are updated, re-check updates after "
                 << kSettingsDelay << "sec.";
        schedule(kSettingsDelay);
        emit clearProxyAuthMessage(m_proxyHost);
    }
}

// All three downloads go through here, so the https test, the TLS settings, the size limit and the
// proxy bookkeeping are the same for list, signature and package.
QNetworkReply* SelfUpdaterThread::get(const QUrl& url, qint64 maxBytes,
                                      void (SelfUpdaterThread::*slot)(QNetworkReply*))
{
    if (!m_manager || !isHttps(url))
        return nullptr;
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", (QLatin1String(UpdateList::kProductName) + QLatin1Char(' ')
                                        + installedVersion()).toLatin1());
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    if (!m_config.testCaCertificates.isEmpty())
        tls.addCaCertificates(m_config.testCaCertificates);
    request.setSslConfiguration(tls);

    QNetworkReply* reply = m_manager->get(request);
    // A body past its limit is cut off at once rather than read to the end.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64 total) {
        // The total is -1 when the server does not announce a length, and then only the received
        // count can pass the limit. With a limit of 1024, an announced length of 2000 ends the
        // transfer at the first progress signal.
        if (received > maxBytes || total > maxBytes) {
            // Only a body the server offers as the file is refused for its
            // size; a long error page is just a failed request.
            const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (code >= 200 && code < 300)
                reply->setProperty(kOversizeProperty, true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, slot] {
        // The proxy bookkeeping learns the outcome before the slot runs, because the slot may
        // start the next request.
        m_proxyOffer.noteOutcome(reply, m_manager);
        (this->*slot)(reply);
    });
    return reply;
}

bool SelfUpdaterThread::isRejection(QNetworkReply* reply)
{
    switch (reply->error()) {
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::TooManyRedirectsError:
        return true;
    default:
        // A property that was never set reads as false, so every error not listed above is a
        // passing failure unless the size limit cut the transfer.
        return reply->property(kOversizeProperty).toBool();
    }
}

// None of the three tests below schedules another check: polling rests until onSettingsUpdated or
// onNetworkStateChanged starts it again.
void SelfUpdaterThread::onCheckUpdate()
{
    if (m_keyRefused) {
        qWarning() << "Selfupdater: no usable update key, not updating.";
        setStatus(0);
        return;
    }
    if (!m_autoUpdate) {
        qDebug() << "Selfupdater: auto-update was disabled, not updating.";
        setStatus(0);
        return;
    }
    if (!m_networkUp) {
        qDebug() << "Selfupdater: network was disconnected, not updating.";
        setStatus(0);
        return;
    }
    // Kept for the whole check, since the signature's address and a relative package address are
    // built from it in later slots.
    m_baseUrl = getUpdateUrl();
    const QUrl url(m_baseUrl + QLatin1String(kListName));
    if (!isHttps(url) || !m_baseUrl.endsWith(QLatin1Char('/'))) {
        rejectList(QStringLiteral("the update address is not an https folder: ") + m_baseUrl);
        return;
    }
    if (!get(url, kMaxListBytes, &SelfUpdaterThread::onUpdateListReceived)) {
        rejectList(QStringLiteral("the request could not be made"));
        return;
    }
    qDebug() << "Checking for" << UpdateList::kProductName << "update at" << url.toString();
    setStatus(1);
}

// The first five failures in a row each wait 600 seconds, and from the sixth on the wait is 3600.
// A list or package that arrives sets the count back to 0. With the network down nothing is
// scheduled, because onNetworkStateChanged does that on reconnection.
void SelfUpdaterThread::applyRetryRule()
{
    if (!m_networkUp) {
        qDebug() << "Selfupdater: Disconnected from network. Update polling stopped.";
        return;
    }
    setStatus(2);
    int delay = kIdleDelay;
    if (m_failureCount < kShortRetries) {
        ++m_failureCount;
        delay = kRetryDelay;
    }
    qDebug() << "Selfupdater: Going idle for" << delay << " seconds";
    schedule(delay);
}

// A refusal leaves m_failureCount alone, so refused lists are asked for again every 600 seconds
// and never move to the long delay.
void SelfUpdaterThread::rejectList(const QString& why)
{
    qWarning() << "Selfupdater: Update list refused:" << why << ". Going idle for" << kRetryDelay << " seconds";
    setStatus(11);
    schedule(kRetryDelay);
}

void SelfUpdaterThread::onUpdateListReceived(QNetworkReply* reply)
{
    // Deleted later and not here, because this slot runs inside the reply's own finished() signal.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qWarning() << "Selfupdater: GET request for update list has failed: " << reply->errorString();
        if (isRejection(reply))
            rejectList(reply->errorString());
        else
            applyRetryRule();
        return;
    }
    m_failureCount = 0;
    const QByteArray body = reply->readAll();
    qDebug() << "Selfupdater: GET request for update list returned" << body.size() << " bytes";
    setStatus(3);
    const QUrl url(m_baseUrl + QLatin1String(kSignatureName));
    // The list travels with its signature's request, so that a check that
    // overlaps this one cannot pair one list with another's signature.
    QNetworkReply* signatureReply = get(url, kMaxSignatureBytes, &SelfUpdaterThread::onUpdateSignatureReceived);
    if (signatureReply)
        signatureReply->setProperty(kListProperty, body);
    else
        rejectList(QStringLiteral("the signature request could not be made"));
}

void SelfUpdaterThread::onUpdateSignatureReceived(QNetworkReply* reply)
{
    reply->deleteLater();
    const QByteArray body = reply->property(kListProperty).toByteArray();
    // A missing signature file and a rejected transfer are not retried as network failures: they
    // go on to the verification with an empty signature, for which the "no signature" text below
    // is meant.
    if (reply->error() != QNetworkReply::NoError && reply->error() != QNetworkReply::ContentNotFoundError
        && !isRejection(reply)) {
        qWarning() << "Selfupdater: GET request for the list's signature has failed: " << reply->errorString();
        applyRetryRule();
        return;
    }
    const QByteArray signature = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    if (!UpdateCrypto::verifyEd25519(body, signature, m_config.publicKey)) {
        rejectList(signature.isEmpty() ? QStringLiteral("no signature") : QStringLiteral("bad signature"));
        return;
    }

    // The XML is parsed only after the signature has verified, so unsigned input never reaches the
    // parser.
    const UpdateList::Outcome outcome = parseXML(body);
    switch (outcome) {
    case UpdateList::Outcome::NoneNewer:
        qDebug() << "SelfUpdater: Going idle for " << kIdleDelay << "seconds";
        setStatus(6);
        m_noNewerSeen = true;
        schedule(kIdleDelay);
        return;
    case UpdateList::Outcome::NoProduct:
    case UpdateList::Outcome::NoPackage:
        qDebug() << "Selfupdater: Error during XML parsing. Going idle for" << kRetryDelay << " seconds";
        // This follows the 5 or 7 that parseXML has just set: receivers of the signal get both
        // codes, while lastStatus() ends at 2.
        setStatus(2);
        schedule(kRetryDelay);
        return;
    case UpdateList::Outcome::Newer:
        break;
    }

    // What the download must match comes from the signed list alone; a
    // package it cannot pin down is never fetched.
    const QUrl base(m_baseUrl);
    const QString& listed = m_choice.packageUrl;
    // A listed "a/pkg" is appended to the update folder, while anything containing "://" is taken
    // as a full address and must then pass the origin test below.
    const QUrl packageUrl(listed.contains(QLatin1String("://")) ? listed : m_baseUrl + listed);
    QString refusal;
    // The tests form one chain, so the first that fails gives the reason. The size limit also
    // matters further down: no more than 2 GiB fits a qint64, so the cast in the package request
    // keeps the value.
    if (m_choice.hashType != QLatin1String(UpdateList::kHashTypeSha256))
        refusal = QStringLiteral("the package digest is not SHA-256");
    else if (m_choice.packageHash.size() != 64
             || QByteArray::fromHex(m_choice.packageHash).toHex().toUpper() != m_choice.packageHash)
        refusal = QStringLiteral("the package digest is not 64 hexadecimal digits");
    else if (m_choice.packageSize == 0 || m_choice.packageSize > kMaxPackageBytes)
        refusal = QStringLiteral("the package size is missing or too large");
    else if (!isHttps(packageUrl) || !sameOrigin(packageUrl, base))
        refusal = QStringLiteral("the package is not on the list's https origin: ") + packageUrl.toString();
    if (!refusal.isEmpty()) {
        qWarning() << "Selfupdater: Package refused:" << refusal;
        setStatus(11);
        return;
    }
    // Kept for packageStillTrusted, which goes through the same bytes again before the package
    // runs.
    m_signedBody = body;
    m_signedSignature = signature;

    // The signed size itself is the transfer limit, so a longer body is cut off while it is still
    // arriving.
    QNetworkReply* packageReply =
        get(packageUrl, static_cast<qint64>(m_choice.packageSize), &SelfUpdaterThread::onUpdatePackageReceived);
    if (!packageReply || packageReply->error() != QNetworkReply::NoError) {
        qWarning() << "Selfupdater: Error during retriving update package "
                   << (packageReply ? packageReply->errorString() : QString());
        return;
    }
    emit updateAvailable(m_choice.productName, m_choice.newVersion, m_choice.packageSize, m_choice.packageTime);
    setStatus(8);
    qDebug() << "Selfupdater: Retriving update package from" << packageUrl.toString();
}

UpdateList::Outcome SelfUpdaterThread::parseXML(const QByteArray& body)
{
    // Parsed into a local first, so that a list without a newer version does not overwrite the
    // size and digest of a package that may still be waiting for its installation. Only the
    // product name is taken over in that case.
    UpdateList::Choice choice;
    QStringList log;
    const UpdateList::Outcome outcome = UpdateList::parse(body, installedVersion(),
                                                          QLatin1String(UpdateList::kProductName),
                                                          QLatin1String(UpdateList::kPackageTarget), &choice, &log);
    for (const QString& line : log)
        qDebug().noquote() << line;
    switch (outcome) {
    case UpdateList::Outcome::NoProduct:
        qDebug() << "Selfupdater:" << UpdateList::kProductName << " product was not found in update list";
        setStatus(5);
        return outcome;
    case UpdateList::Outcome::NoPackage:
        setStatus(7);
        return outcome;
    case UpdateList::Outcome::NoneNewer:
        m_choice.productName = choice.productName;
        return outcome;
    case UpdateList::Outcome::Newer:
        break;
    }
    m_choice = choice;
    return outcome;
}

void SelfUpdaterThread::onUpdatePackageReceived(QNetworkReply* reply)
{
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qWarning() << "Selfupdater: GET for update package has failed: " << reply->errorString();
        if (isRejection(reply)) {
            setStatus(11);
            return;
        }
        applyRetryRule();
        // Set after applyRetryRule, whose own status is 2, so that the failed download is what
        // lastStatus() shows.
        setStatus(9);
        return;
    }
    m_failureCount = 0;
    const QByteArray body = reply->readAll();
    qDebug() << "Selfupdater: Update package has been fetched. Size" << body.size() << "bytes";
    // Longer bodies were already cut off by get(); this catches a body that ended too short,
    // before a digest is calculated over it.
    if (static_cast<quint64>(body.size()) != m_choice.packageSize) {
        qWarning() << "Selfupdater: Package size mismatch. Expected" << m_choice.packageSize << "bytes";
        setStatus(11);
        return;
    }
    const QByteArray digest = UpdateCrypto::sha256Hex(body);
    qDebug() << "Selfupdater: Calculated hash value" << digest;
    if (digest != m_choice.packageHash) {
        qWarning() << "Selfupdater: Package hash mismatch. Expected" << m_choice.packageHash;
        setStatus(11);
        return;
    }
    setStatus(12);
    const Kx::Result stored = m_store.store(body);
    if (Kx::Failed(stored)) {
        qWarning() << "Selfupdater: The package could not be stored in" << m_store.packagePath() << "result"
                   << Qt::hex << static_cast<quint32>(stored);
        setStatus(11);
        return;
    }
    // Set only once the store has succeeded, as onInstallPackage takes an empty path to mean that
    // there is nothing to install.
    m_packagePath = m_store.packagePath();
    qDebug() << "Selfupdater:" << body.size() << "bytes written to" << m_packagePath;
    setStatus(13);
    // A silent update is announced by a signal without details, the one that SelfUpdaterInterface
    // passes on; other types name the product, version and path.
    if (m_choice.updateType == UpdateList::Silent)
        emit silentUpdateDownloaded();
    else
        emit updateDownloaded(m_choice.productName, m_choice.newVersion, m_packagePath);
}

void SelfUpdaterThread::onProxyAuthRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator)
{
    // Remembered because onSettingsUpdated later has to clear the message for this same host.
    m_proxyHost = proxy.hostName();
    qDebug() << "Selfupdater: Proxy" << m_proxyHost << "requires authentication";
    const QString user = m_settings->proxyUsername();
    const QString password = m_settings->proxyPassword();
    // When the offer is declined the authenticator stays as it came and the user is asked for new
    // credentials; once they are changed, onSettingsUpdated schedules another check.
    if (!m_proxyOffer.offer(authenticator, user, password)) {
        qWarning() << "Selfupdater: Invalid proxy username (" << user << ") or password (refused)";
        emit proxyAuthRequired(m_proxyHost);
        return;
    }
    qDebug() << "Selfupdater: Set proxy username to '" << user << "' and password"
             << (password.isEmpty() ? "(none)" : "(set)");
    emit clearProxyAuthMessage(m_proxyHost);
}

bool SelfUpdaterThread::packageStillTrusted() const
{
    // The list that named the package is verified and read again, so that
    // what is checked below is what the signed list says.
    if (!UpdateCrypto::verifyEd25519(m_signedBody, m_signedSignature, m_config.publicKey))
        return false;
    UpdateList::Choice choice;
    // The installed version is read afresh, so a version installed since the download counts in
    // this second parse. The result must also name the same size and digest as m_choice, which
    // ties the signed bytes to the package that was picked.
    if (UpdateList::parse(m_signedBody, installedVersion(), QLatin1String(UpdateList::kProductName),
                          QLatin1String(UpdateList::kPackageTarget), &choice)
            != UpdateList::Outcome::Newer
        || choice.packageSize != m_choice.packageSize || choice.packageHash != m_choice.packageHash
        || choice.hashType != QLatin1String(UpdateList::kHashTypeSha256))
        return false;
    return Kx::Succeeded(m_store.check(m_choice.packageSize, m_choice.packageHash));
}

void SelfUpdaterThread::onInstallPackage()
{
    qDebug() << "SelfUpdaterThread::onInstallPackage";
    // Stays -1 when the package is never started; runProgramAndWait returns the same number for a
    // crash, so only the status (15 or 17) tells the two apart.
    int result = -1;
    if (m_packagePath.isEmpty() || !packageStillTrusted()) {
        qWarning() << "Selfupdater: Unable to launch silent install from" << m_packagePath;
        setStatus(15);
    } else {
        setStatus(14);
        // The engine is stopped only after the checks have passed, so a missing or altered package
        // does not interrupt it.
        stopPlatformForUpdate();
        qDebug() << "Selfupdater: Starting installation from" << m_packagePath;
        // There is no time limit, because killing an installer halfway could leave a partly
        // replaced program.
        result = runProgramAndWait(m_packagePath, {QLatin1String(kInstallArgument)}, -1);
        qDebug() << "Selfupdater: Install finished with code" << result;
        if (result != 0) {
            setStatus(17);
            qDebug() << "Selfupdater: Update failed. Going idle for" << kRetryDelay << "seconds";
            schedule(kRetryDelay);
        } else {
            m_config.installedVersion = m_choice.newVersion;
            QCoreApplication::setApplicationVersion(m_choice.newVersion);
            setStatus(16);
            qDebug() << "Selfupdater: Update installed successfully. Going idle for" << kIdleDelay << "seconds";
            // Receivers of the signal see 16 and then 0, while lastStatus() is left at idle.
            setStatus(0);
            schedule(kIdleDelay);
        }
    }
    // Emitted on every path, also when nothing ran, so the GUI gets an answer to each request.
    emit updateInstalled(m_choice.productName, m_choice.newVersion, result);
}

// The pause comes before each probe, so even an engine that is already gone costs one interval.
// With the defaults the pauses add up to 22 × 500 ms = 11 seconds at most, during which the
// calling thread is blocked.
bool SelfUpdaterThread::waitForEngineEnd()
{
    for (int i = 0; i < m_config.probeAttempts; ++i) {
        QThread::msleep(static_cast<unsigned long>(m_config.probeIntervalMs));
        ++m_probeCount;
        if (!localEndPointExists(m_config.engineEndPointPath)) {
            qDebug() << "KxEngine has terminated ok.";
            return true;
        }
    }
    return false;
}

void SelfUpdaterThread::stopPlatformForUpdate()
{
    qDebug() << "SelfUpdaterThread::stopPlatformForUpdate";
    // Reset once for both waits, so the count covers the two together: up to 44 with the defaults.
    m_probeCount = 0;
    if (m_config.stopEngineThreads)
        m_config.stopEngineThreads();
    if (waitForEngineEnd())
        return;
    // Starts as the "could not be started" code, so the log line also holds when no shut-down
    // program is configured.
    int code = -2;
    if (!m_config.shutDownProgram.isEmpty())
        code = runProgramAndWait(m_config.shutDownProgram, {}, m_config.shutDownTimeoutMs);
    qDebug().noquote() << QStringLiteral("kxShutDown returned: %1").arg(code);
    // The outcome only decides about the warning; the installation goes on either way. With the
    // defaults, the two waits and the tool's limit come to about 11 + 30 + 11 = 52 seconds before
    // the package starts.
    if (!waitForEngineEnd())
        qWarning() << "Selfupdater: the engine's end point is still there; installing anyway";
}

} // namespace Kx::App
