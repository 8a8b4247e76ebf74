#pragma once
// The proxy credentials of one network client: what a proxy that asks for
// authentication is offered, and never again once it has refused them, until
// the stored credentials change. The network layer may hand over a fresh
// authenticator for a new connection to the proxy, so what was offered is
// remembered here, not only in the authenticator.

#include <QString>

#include <optional>

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkReply;

namespace Kx::App {

// Tells that the credentials changed; never stored or shown.
int proxyCredentialStamp(const QString& user, const QString& password);

class ProxyCredentialOffer {
public:
    // Gives `authenticator` the user name and password; false (and nothing
    // given) when they were offered already and the proxy asks again: it
    // refused them, and offering them again would only be refused again.
    [[nodiscard]] bool offer(QAuthenticator* authenticator, const QString& user, const QString& password);
    // After each reply of `manager` (may be null): a request that got through
    // took the credentials (or needed none); one refused by the proxy keeps
    // them marked as refused, and the manager's cached copy is dropped.
    void noteOutcome(const QNetworkReply* reply, QNetworkAccessManager* manager);

private:
    // The stamp of the credentials last offered, until a request gets through.
    std::optional<int> m_offeredStamp;
};

} // namespace Kx::App
