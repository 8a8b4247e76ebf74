/*
 * Sends a survey answer as an https GET request that carries its fields in the query, and reports
 * the outcome by signal. submitFeedback builds the address with requestUrl and hands it to the
 * network manager; replyFinished then emits submitted or submitFailed. If a proxy asks for a login
 * on the way, onProxyAuthRequired offers the stored one. It shares m_proxyOffer with
 * replyFinished, which records there whether the proxy refused.
 */
#include "NpsSubmitter.h"

#include "SettingsManager.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QSslConfiguration>
#include <QtDebug>

namespace Kx::App {

namespace {

constexpr char kApplicationName[] = "Tandrel";

// Encoded once more as a query value: every byte but the unreserved ones.
QByteArray queryValue(const QByteArray& value)
{
    return value.toPercentEncoding();
}

} // namespace

NpsServerConfig NpsServerConfig::defaults(const QString& settingsFile)
{
    const auto read = [&settingsFile](const char* key, const char* fallback) {
        const QString name = QString::fromLatin1(key);
        const QVariant value = settingsFile.isEmpty()
                                   ? QSettings(QStringLiteral("Halvern"), QStringLiteral("Tandrel")).value(name)
                                   : QSettings(settingsFile, QSettings::IniFormat).value(name);
        const QString text = value.toString().trimmed();
        // A missing or blank entry gives the built-in value, so clearing the setting restores the
        // default.
        return text.isEmpty() ? QString::fromLatin1(fallback) : text;
    };
    NpsServerConfig config;
    config.server = QUrl(read(NpsSettingsKeys::kServer, kDefaultServer));
    config.projectId = read(NpsSettingsKeys::kProjectId, kDefaultProjectId);
    config.pageUrl = QString::fromLatin1(kDefaultPageUrl);
    return config;
}

NpsSubmitter::NpsSubmitter(NpsServerConfig config, SettingsManager* settings, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_settings(settings), m_manager(new QNetworkAccessManager(this))
{
    // A stalled transfer is aborted and ends as an error, so the engine gets an outcome and can
    // send again.
    m_manager->setTransferTimeout(m_config.transferTimeoutMs);
    // A redirect to another scheme, host or port is refused, so the answer is not carried on to a
    // different server.
    m_manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    // Without a fixed proxy the system's proxy settings apply; that call affects the whole
    // process, not only this manager.
    if (m_config.proxy)
        m_manager->setProxy(*m_config.proxy);
    else
        QNetworkProxyFactory::setUseSystemConfiguration(true);
    connect(m_manager, &QNetworkAccessManager::finished, this, &NpsSubmitter::replyFinished);
    connect(m_manager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &NpsSubmitter::onProxyAuthRequired);
}

NpsSubmitter::~NpsSubmitter() = default;

// Gives the comment its own layer of encoding, before the one every query value gets: "a<ä"
// becomes "a_%C3%A4" here.
QByteArray NpsSubmitter::encodeComment(const QString& comment)
{
    QString text = comment;
    text.replace(QLatin1Char('<'), QLatin1Char('_')).replace(QLatin1Char('>'), QLatin1Char('_'));
    QByteArray encoded = text.toUtf8().toPercentEncoding();
    if (encoded.size() > kMaxEncodedComment) {
        // Back off while the cut would fall inside an escape: one or two
        // bytes after its "%". A cut right before a "%" keeps whole escapes.
        qsizetype cut = kMaxEncodedComment;
        // If the limit falls after "%C" of "%C3", the "%" is first two bytes back, then one, so
        // the cut moves back twice and the escape is left out whole.
        while (cut > 0 && (encoded.at(cut - 1) == '%' || (cut > 1 && encoded.at(cut - 2) == '%')))
            --cut;
        encoded.truncate(cut);
    }
    return encoded;
}

QUrl NpsSubmitter::requestUrl(const NpsServerConfig& config, int score, const QString& comment, const QString& device)
{
    // The empty URL is not valid, which submitFeedback reports as a failure without sending
    // anything.
    if (config.server.scheme() != QLatin1String("https") || config.server.host().isEmpty())
        return {};
    const QString version = config.releaseVersion.isEmpty() ? QCoreApplication::applicationVersion()
                                                            : config.releaseVersion;
    using Item = std::pair<const char*, QByteArray>;
    QList<Item> items;
    items.append(Item("projid", config.projectId.toUtf8()));
    items.append(Item("rec", QByteArray::number(score)));
    items.append(Item("version", "manual"));
    items.append(Item("pageurl", config.pageUrl.toUtf8()));
    if (!device.isEmpty())
        items.append(Item("device", device.toUtf8()));
    items.append(Item("source", kApplicationName));
    items.append(Item("release_version", version.toUtf8()));
    // An empty comment, like an empty device, leaves its item out instead of sending an empty
    // value.
    const QByteArray encodedComment = encodeComment(comment);
    if (!encodedComment.isEmpty())
        items.append(Item("fb-text", encodedComment));

    QByteArray query;
    for (const auto& [key, value] : items) {
        if (!query.isEmpty())
            query += '&';
        query += key;
        query += '=';
        // The comment's escapes are encoded again here, so its "%C3" goes out as "%25C3" and
        // decoding the query once gives back the escaped text.
        query += queryValue(value);
    }
    // Keeps the configured host and port, but replaces the path and query.
    QUrl url = config.server;
    url.setPath(QString::fromLatin1(NpsServerConfig::kPath));
    // The values are encoded already, so the query is taken strictly, with no repair of percent
    // signs.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

void NpsSubmitter::submitFeedback(int score, const QString& comment, const QString& device)
{
    qDebug() << "NpsSubmitter::submitFeedback";
    const QUrl url = requestUrl(m_config, score, comment, device);
    if (!url.isValid()) {
        qWarning() << "NpsSubmitter::submitFeedback, the survey server is not an https address:" << m_config.server;
        // Queued, as a reply's failure would be: the engine is still inside
        // its submitFeedback when this returns.
        QMetaObject::invokeMethod(this, &NpsSubmitter::submitFailed, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // A server certificate that does not verify ends the request as an error, and so as
    // submitFailed.
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    // These are added to the default authorities and do not replace them.
    if (!m_config.testCaCertificates.isEmpty())
        tls.addCaCertificates(m_config.testCaCertificates);
    request.setSslConfiguration(tls);
    m_manager->get(request);
}

void NpsSubmitter::replyFinished(QNetworkReply* reply)
{
    qDebug() << "NpsSubmitter::replyFinished";
    // The reply is ours to delete, but the manager is still emitting its signal for it, so
    // deletion waits for the event loop.
    reply->deleteLater();
    // Runs before the error check because both outcomes count: a proxy refusal keeps the
    // credentials marked, any other result clears the mark.
    m_proxyOffer.noteOutcome(reply, m_manager);
    // HTTP error statuses such as 404 or 500 arrive here as errors too.
    if (reply->error() != QNetworkReply::NoError) {
        qWarning() << "NpsSubmitter::replyFinished, failed:" << reply->errorString() << reply->error();
        emit submitFailed();
        return;
    }
    // The body does not affect the outcome; at most 1024 bytes of it are logged.
    const QByteArray body = reply->readAll();
    if (!body.isEmpty())
        qDebug() << "NpsSubmitter::replyFinished, reply:" << body.left(1024);
    emit submitted();
}

void NpsSubmitter::onProxyAuthRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator)
{
    qDebug() << "NpsSubmitter::onProxyAuthRequired";
    qDebug() << "NPSSubmitter: Proxy" << proxy.hostName() << "requires authentication";
    // Without settings both strings are empty and match a blank authenticator, so the offer
    // returns false and no login is tried.
    const QString user = m_settings ? m_settings->proxyUsername() : QString();
    const QString password = m_settings ? m_settings->proxyPassword() : QString();
    if (!m_proxyOffer.offer(authenticator, user, password)) {
        qWarning() << "NPSSubmitter: Invalid proxy username (" << user << ") or password (refused)";
        // With the authenticator left unfilled, the request ends in a proxy authentication error,
        // which replyFinished turns into submitFailed.
        return;
    }
    qDebug() << "NPSSubmitter: Set proxy username to '" << user << "' and password"
             << (password.isEmpty() ? "(none)" : "(set)");
}

} // namespace Kx::App
