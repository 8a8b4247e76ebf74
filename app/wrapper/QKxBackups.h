#pragma once
// The backup service of a phone, its backup storage, restore points and
// backed-up content.
//
// QKxBackupStorage starts a backup or a restore as one command to the
// phone's backup storage and follows it through the storage's command
// notifications (started, ongoing, ended, failed), which it turns into the
// four onBUREOperation signals. A run is cancelled by the cancel command or
// by answering the next notification Kx::EKX_CANCELLED (cancelByAnswer).
//
// Categories: only the ids of kCategories are accepted; a list holding any
// other (User Files among them) is refused as a whole with
// Kx::EKX_NOT_SUPPORTED_TYPE and nothing is sent. An id listed twice is sent
// once.

#include "QKxServices.h"
#include "QKxStorages.h"

#include <QDateTime>
#include <QList>
#include <QUuid>
#include <QVariant>

#include <atomic>

namespace Kx::App {

namespace QKxBackup {
// Categories a backup or restore may name (the engine's byte order).
inline constexpr Kx::Guid kContacts = Kx::Guid::FromString("{a1d9139d-9920-744d-8d2d-85fb6984f90d}");
inline constexpr Kx::Guid kCalendar = Kx::Guid::FromString("{3fd8391c-5418-0b4b-b500-1110d8af4d08}");
inline constexpr Kx::Guid kMessages = Kx::Guid::FromString("{d29235f2-7338-bc49-8c02-3df66741e1b1}");
inline constexpr Kx::Guid kBookmarks = Kx::Guid::FromString("{9f17c337-53d5-6c45-9718-24db175df7c3}");
inline constexpr Kx::Guid kSettings = Kx::Guid::FromString("{7dd15a46-ff36-724d-88f7-a2fd59a3b45e}");
inline constexpr Kx::Guid kApplications = Kx::Guid::FromString("{70ccb787-067f-7243-9b8b-cf4c2f4e8897}");
inline constexpr Kx::Guid kFullBackup = Kx::Guid::FromString("{ef786a63-ee3c-ab4e-a610-db115ff7a89f}");
inline constexpr Kx::Guid kCategories[] = {kContacts, kCalendar, kMessages, kBookmarks,
                                           kSettings, kApplications, kFullBackup};
// The engine's category the wrapper refuses.
inline constexpr Kx::Guid kUserFiles = Kx::Guid::FromString("{6455a594-2c47-6c42-acce-07d60544876c}");

inline constexpr Kx::Guid kCommands = Kx::Guid::FromString("{4eff71cc-3b3a-d041-8632-819c31b2696c}");
inline constexpr uint32_t kBackup = 0x10;
inline constexpr uint32_t kRestore = 0x20;
inline constexpr uint32_t kCancel = 0x30;
inline constexpr Kx::Guid kNotifications = Kx::Guid::FromString("{919b820d-001b-b34b-adda-46dbdc8c786d}");
inline constexpr uint32_t kStarted = 0x10;
inline constexpr uint32_t kOngoing = 0x20;
inline constexpr uint32_t kEnded = 0x30;
inline constexpr uint32_t kFailed = 0x40;
} // namespace QKxBackup

class QKxServiceBackups : public QKxService {
    Q_OBJECT
public:
    using QKxService::QKxService;
};

class QKxBackupStorage : public QKxStorage {
    Q_OBJECT
public:
    using QKxStorage::QKxStorage;
    // Cuts the sink first: a backup notification never reaches a
    // half-destroyed wrapper.
    ~QKxBackupStorage() override;

    // Backs up `categories`, into the backup file `path` when it is not
    // empty. Kx::EKX_NOT_INITIALIZED (empty wrapper),
    // Kx::EKX_NOT_SUPPORTED_COMMAND_ID (not a backup storage),
    // Kx::EKX_NOT_SUPPORTED_TYPE (a category outside kCategories), else the
    // command's answer. Command notifications are registered for the run
    // and unregistered again when the command fails. The result is the
    // last error.
    Kx::Result backup(const QList<QUuid>& categories, const QString& path);
    Kx::Result backup(const QList<QUuid>& categories);
    // Restores `categories` from a restore point or a backup file;
    // Kx::EKX_NO_DATA for a null id. Otherwise as backup.
    Kx::Result restore(const QUuid& restorePoint, const QList<QUuid>& categories);
    Kx::Result restore(const QString& path, const QList<QUuid>& categories);
    // Sends the cancel command; its answer is the last error.
    Kx::Result cancel();
    // The next notification (only that one) is answered Kx::EKX_CANCELLED.
    Kx::Result cancelByAnswer();

    // Emits the signal of a started, ongoing, ended or failed notification
    // (a value that cannot be read goes as zero or null); after the ended
    // one the command notifications are unregistered. The answer is
    // Kx::EKX_CANCELLED once after cancelByAnswer, else 0.
    Kx::Result commandNotification(Kx::KxCmdId command, IKxParamList* parameters) override;

signals:
    void onBUREOperationStarted(Kx::KxCmdId command, quint32 value);
    void onBUREOperationEnded(Kx::KxCmdId command, QUuid restorePoint);
    void onBUREOperationOngoing(Kx::KxCmdId command, quint32 progress);
    void onBUREOperationFailed(Kx::KxCmdId command, QUuid id, Kx::Result result);

private:
    // The common restore step: the source already in a variant.
    Kx::Result restoreFrom(IKxVariant* source, const QList<QUuid>& categories);
    // Sends `number` with the parameters `fill` puts into the list, between
    // registering the command notifications and, on failure, unregistering
    // them.
    template <class Fill>
    Kx::Result run(uint32_t number, Fill fill);
    // Empty wrapper and type checks.
    Kx::Result checkStorage();
    // Those checks, then the categories accepted, each once.
    Kx::Result checkRun(const QList<QUuid>& categories, QList<QUuid>& accepted);

    // Kx::EKX_CANCELLED while an answer by cancel waits; written on the
    // caller's thread, taken on the notification thread.
    std::atomic<Kx::Result> m_pendingAnswer{Kx::KX_OK};
    // Runs the engine has taken from this wrapper; an end's deferred
    // clean-up leaves the listener to a run started after that end.
    std::atomic<quint64> m_runs{0};
};

// A restore point and one backed-up category's content: the size, the two
// dates and, for any other id, the property as text.
class QKxRestorePoint : public QKxContainerObject {
    Q_OBJECT
public:
    using QKxContainerObject::QKxContainerObject;

public slots:
    // Object size as quint64, modified and created time as QDateTime, any
    // other id as QString; invalid when the read fails (its result is the
    // last error).
    QVariant getPropertyValue(const QKxPropId& id);
};

class QKxBackupContent : public QKxObject {
    Q_OBJECT
public:
    using QKxObject::QKxObject;

public slots:
    // As QKxRestorePoint::getPropertyValue.
    QVariant getPropertyValue(const QKxPropId& id);
};

} // namespace Kx::App

Q_DECLARE_METATYPE(Kx::KxCmdId)
