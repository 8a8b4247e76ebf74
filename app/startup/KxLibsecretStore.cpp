// libsecret and GLib come first: their headers use names that Qt's headers
// turn into macros.
#if KX_HAVE_LIBSECRET
#include <gio/gio.h>
#include <libsecret/secret.h>
#endif

#include "KxSecretStore.h"

#include <QDebug>

namespace Kx::App {

#if KX_HAVE_LIBSECRET

namespace {

const SecretSchema* credentialSchema()
{
    static const SecretSchema schema = {
        "com.halvern.Tandrel.Credential",
        SECRET_SCHEMA_NONE,
        {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// True when the error says no secret service can be reached at all: nobody
// owns or can start its name on the bus, or the bus itself is not there.
// A service that is there but refuses (a locked collection, a dismissed
// prompt, a time-out) is another matter.
bool serviceUnreachable(const GError* error)
{
    return error
        && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
            || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)
            || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)
            || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED));
}

// Logs why the secret service failed (never the secret) and frees the error:
// Kx::EKX_NOT_AVAILABLE when there is no secret service to reach.
Kx::Result failure(const char* what, GError* error)
{
    const Kx::Result result = serviceUnreachable(error) ? Kx::EKX_NOT_AVAILABLE : Kx::EKX_FAILED;
    qWarning().noquote() << QStringLiteral("KxLibsecretStore::%1 failed: %2")
                                .arg(QLatin1String(what), QString::fromUtf8(error ? error->message : "unknown error"));
    if (error)
        g_error_free(error);
    return result;
}

class KxLibsecretStore : public KxSecretStore {
public:
    Kx::Result store(const QString& key, const QString& secret) override
    {
        const QByteArray name = key.toUtf8();
        GError* error = nullptr;
        if (secret.isEmpty()) {
            // FALSE without an error only means nothing was kept.
            secret_password_clear_sync(credentialSchema(), nullptr, &error, "key", name.constData(), nullptr);
            return error ? failure("clear", error) : Kx::KX_OK;
        }
        const QByteArray value = secret.toUtf8();
        const QByteArray label = "Tandrel " + name;
        const gboolean stored = secret_password_store_sync(credentialSchema(), SECRET_COLLECTION_DEFAULT,
                                                           label.constData(), value.constData(), nullptr, &error,
                                                           "key", name.constData(), nullptr);
        if (!stored || error)
            return failure("store", error);
        return Kx::KX_OK;
    }

    Kx::Result lookup(const QString& key, QString* secret) override
    {
        secret->clear();
        const QByteArray name = key.toUtf8();
        GError* error = nullptr;
        gchar* value = secret_password_lookup_sync(credentialSchema(), nullptr, &error, "key", name.constData(), nullptr);
        if (error) {
            if (value)
                secret_password_free(value);
            return failure("lookup", error);
        }
        if (!value)
            return Kx::EKX_NOT_FOUND;
        *secret = QString::fromUtf8(value);
        secret_password_free(value);
        return Kx::KX_OK;
    }
};

} // namespace

std::unique_ptr<KxSecretStore> createLibsecretStore()
{
    return std::make_unique<KxLibsecretStore>();
}

#else

std::unique_ptr<KxSecretStore> createLibsecretStore()
{
    return nullptr;
}

#endif

} // namespace Kx::App
