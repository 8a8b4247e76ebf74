#pragma once
// One running copy of a program per user.
//
// The first copy holds "<id>.lock" (QLockFile) in the user's private runtime
// folder (KxFolders.h: PrivateTempFolder) and listens on the local socket
// "<id>.sock" beside it. A later copy finds the lock taken and may hand its
// arguments to the first one (SendMessage), which emits MessageReceived.
// A lock left by a copy that ended is taken over; a live one never is.
//
// Only the same user reaches the first copy: the folder is the user's own
// (0700), the lock file and the socket are the owner's only (0600), and a connection whose
// peer has another uid is dropped before anything of it is read. A message
// is a QStringList in QDataStream form behind a uint32 byte count, at most
// kMaxMessageBytes; anything larger or malformed is dropped.
//
// The id defaults to the program's name and a hash of its path, so two
// builds of one program in different places do not see each other.

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLockFile;

class KxSingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 kMaxMessageBytes = 64 * 1024;

    explicit KxSingleInstance(const QString& id = QString(), QObject* parent = nullptr);
    ~KxSingleInstance() override;

    // Takes the instance when nobody holds it: false then (this is the first
    // copy, and it listens for messages). True when another process holds
    // it, or when the private folder cannot be used (then nothing is taken).
    bool IsRunning();
    // Sends arguments to the running copy; false when none takes them
    // within timeoutMs.
    bool SendMessage(const QStringList& arguments, int timeoutMs = 5000);

    const QString& Id() const { return m_id; }

signals:
    void MessageReceived(const QStringList& arguments);

private:
    void OnNewConnection();
    bool Paths(QString* lockPath, QString* socketPath) const;

    QString m_id;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    int m_state = 0; // 0 not asked, 1 first copy, 2 another copy runs
};
