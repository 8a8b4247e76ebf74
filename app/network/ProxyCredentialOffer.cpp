#include "ProxyCredentialOffer.h"

#include <QAuthenticator>
#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace Kx::App {

int proxyCredentialStamp(const QString& user, const QString& password)
{
    return int((uint(qChecksum(user.toUtf8())) << 16) | uint(qChecksum(password.toUtf8())));
}

bool ProxyCredentialOffer::offer(QAuthenticator* authenticator, const QString& user, const QString& password)
{
    const int stamp = proxyCredentialStamp(user, password);
    const bool refused =
        (authenticator->user() == user && authenticator->password() == password) || m_offeredStamp == stamp;
    m_offeredStamp = stamp;
    if (refused)
        return false;
    authenticator->setUser(user);
    authenticator->setPassword(password);
    return true;
}

void ProxyCredentialOffer::noteOutcome(const QNetworkReply* reply, QNetworkAccessManager* manager)
{
    if (reply->error() != QNetworkReply::ProxyAuthenticationRequiredError) {
        m_offeredStamp.reset();
        return;
    }
    // The network layer would otherwise offer its cached copy of the
    // refused credentials to the next connection on its own.
    if (manager)
        manager->clearAccessCache();
}

} // namespace Kx::App
