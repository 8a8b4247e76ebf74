#pragma once
// Where the application keeps secrets (the proxy user name and password):
// the user's secret service through libsecret when a session bus exists,
// else a file of their own that only the user can read (mode 0600). A bus
// on which no secret service runs counts as no bus: the file keeps the
// secrets then. Never the plain settings file, never a log.
//
// Every operation answers a Kx::Result; a store that fails says so, and the
// caller keeps what it could not store.

#include "KxResult.h"

#include <QString>

#include <memory>

namespace Kx::App {

class KxSecretStore {
public:
    virtual ~KxSecretStore();

    // Keeps `secret` under `key`; an empty secret removes the key.
    virtual Kx::Result store(const QString& key, const QString& secret) = 0;
    // Kx::KX_OK with *secret set; Kx::EKX_NOT_FOUND when nothing is kept under
    // `key` (*secret emptied); another failure when the store cannot be read.
    virtual Kx::Result lookup(const QString& key, QString* secret) = 0;

    // libsecret when it was built in and a session bus is there, else the
    // file store at `filePath`. Over libsecret, a call the secret service
    // cannot take because none is running goes to the file store instead,
    // and a secret kept in the file is found there until the service takes
    // it over at the next store.
    static std::unique_ptr<KxSecretStore> createDefault(const QString& filePath = defaultFilePath());
    // $XDG_CONFIG_HOME/Halvern/Tandrel.secrets (default ~/.config/...).
    static QString defaultFilePath();
    // Whether the process has a session bus address to reach.
    static bool sessionBusAvailable();
};

// Secrets in one file: each line "key<TAB>Base64 of the UTF-8 secret". The
// file is written whole to a fresh temporary file (0600) beside it and
// renamed over it; its folder is made 0700 when missing. A file that is not
// a regular file of this user closed to everybody else is refused rather
// than read.
class KxFileSecretStore : public KxSecretStore {
public:
    explicit KxFileSecretStore(QString path);
    Kx::Result store(const QString& key, const QString& secret) override;
    Kx::Result lookup(const QString& key, QString* secret) override;
    const QString& path() const { return m_path; }

private:
    QString m_path;
};

// The user's secret service (org.freedesktop.secrets) through libsecret.
// Only there when the build found libsecret. Kx::EKX_NOT_AVAILABLE when no
// secret service can be reached (none runs on the bus, or no bus answers).
std::unique_ptr<KxSecretStore> createLibsecretStore();

} // namespace Kx::App
