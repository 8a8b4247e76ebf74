#pragma once
// Sends one survey answer to the survey server: an HTTPS GET of
// "/www/api.php?" with the project id, the score, the phone, the application
// and its version and the comment as query items (the order the server's
// reports expect). Any reply without a network error counts as delivered.
//
// The comment travels encoded twice: its angle brackets become "_", its UTF-8
// bytes are percent-encoded (all but A-Z a-z 0-9 - . _ ~), cut below 65535
// bytes without splitting an escape, and that text is percent-encoded once
// more as a query value, as the server decodes it twice.
//
// Proxies come from the system's configuration; a proxy that asks for
// authentication gets the user name and password stored in the settings,
// never again once it has refused them. The password never reaches the log.

#include "ProxyCredentialOffer.h"

#include <QAuthenticator>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QSslCertificate>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace Kx::App {

class SettingsManager;

namespace NpsSettingsKeys {
// The survey server (an https address, scheme and host, optionally a port).
inline constexpr char kServer[] = "FeedbackServer";
// The project id the server files answers under.
inline constexpr char kProjectId[] = "FeedbackProjectId";
} // namespace NpsSettingsKeys

struct NpsServerConfig {
    static constexpr char kDefaultServer[] = "https://survey.halvern.com";
    static constexpr char kDefaultProjectId[] = "5893";
    static constexpr char kDefaultPageUrl[] = "www.halvern.com/tandrel";
    static constexpr char kPath[] = "/www/api.php";

    QUrl server;
    QString projectId;
    // The product's web page, without scheme.
    QString pageUrl;
    // Empty: the application's version.
    QString releaseVersion;
    // Test builds only: certificate authorities trusted besides the system's.
    QList<QSslCertificate> testCaCertificates;
    // A fixed proxy; none: the system's proxy configuration.
    std::optional<QNetworkProxy> proxy;
    // A transfer that stalls this long is given up.
    int transferTimeoutMs = 60000;

    // The server and project id from the application's settings (of
    // organisation "Halvern", application "Tandrel", or the INI file
    // `settingsFile` when given), else the built-in ones.
    static NpsServerConfig defaults(const QString& settingsFile = QString());
};

class NpsSubmitter : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxEncodedComment = 65534;

    // `settings` (the proxy credentials; may be null) outlives the submitter.
    explicit NpsSubmitter(NpsServerConfig config, SettingsManager* settings = nullptr, QObject* parent = nullptr);
    ~NpsSubmitter() override;

    // The comment's first encoding: "<" and ">" to "_", UTF-8, percent-encoded
    // but for the unreserved characters, cut to at most kMaxEncodedComment
    // bytes before a whole escape.
    static QByteArray encodeComment(const QString& comment);
    // The request's address; null when the server is not an https address.
    static QUrl requestUrl(const NpsServerConfig& config, int score, const QString& comment, const QString& device);

signals:
    void submitted();
    void submitFailed();

public slots:
    void submitFeedback(int score, const QString& comment, const QString& device);

protected slots:
    void replyFinished(QNetworkReply* reply);
    void onProxyAuthRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);

private:
    NpsServerConfig m_config;
    SettingsManager* m_settings;
    QNetworkAccessManager* m_manager;
    ProxyCredentialOffer m_proxyOffer;
};

} // namespace Kx::App
