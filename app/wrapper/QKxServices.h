#pragma once
// The services of a device or of the computer: files, multimedia,
// applications, transcoding and optical discs. Each typed service adds the
// few operations the application needs, each one engine command, one
// property or the object's notifications.
//
// Results: an empty wrapper answers Kx::EKX_NOT_INITIALIZED (bool answers:
// false, the code in the last error); the engine's answers pass through.

#include "QKxAccessors.h"
#include "QKxEnumObject.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <atomic>

namespace Kx::App {

namespace QKxServiceIds {
// Object by path (files service): parameter 1 the path, reply 2 the object.
inline constexpr Kx::PropKey kObjectByPath{Kx::Guid::FromString("{06f04085-b352-a24f-879d-d70339bf9c75}"), 0x10};
inline constexpr uint32_t kParamPath = 1;
inline constexpr uint32_t kParamObject = 2;
// DRM credentials of a phone's multimedia service: set (parameters 1 the
// certificate, 2 the key) and asked for (the result code is the answer).
inline constexpr Kx::Guid kDrmCommands = Kx::Guid::FromString("{e880e76a-d4ea-f745-a3cd-484ad6fcc4da}");
inline constexpr uint32_t kDrmSet = 0x10;
inline constexpr uint32_t kDrmQuery = 0x20;
inline constexpr uint32_t kParamCertificate = 1;
inline constexpr uint32_t kParamKey = 2;
// Transcoding: the command and its progress notification (parameter 0 the
// kind, 1 the progress when the kind is 1).
inline constexpr Kx::PropKey kTranscode{Kx::Guid::FromString("{99934452-ad70-a878-498a-527173ec24b9}"), 0x10};
inline constexpr Kx::PropKey kTranscodeProgress{Kx::Guid::FromString("{a685a8a1-d7d5-0742-9a98-3f061fbdc92b}"), 0x30};
inline constexpr uint32_t kParamSourcePath = 9;
inline constexpr uint32_t kParamTargetPath = 10;
inline constexpr uint32_t kParamSourceFormat = 11;
inline constexpr uint32_t kParamTargetFormat = 12;
// The caller's options copied into a transcode, in the order they are sent.
inline constexpr uint32_t kTranscodeOptions[] = {1, 2, 4, 5, 6, 7, 3, 14, 8};
inline constexpr uint32_t kProgressKind = 0;
inline constexpr uint32_t kProgressValue = 1;
inline constexpr quint32 kProgressKindRunning = 1;
// "Silent commands supported" of the applications service.
inline constexpr QKxAccess::Slot kSilentSupported{"getSilentSupported", nullptr,
                                                  Kx::Guid::FromString("{ca62be5e-7758-0c47-b540-a1e17c6146c1}"), 0x10,
                                                  QKxAccess::Kind::Bool};
// "Media is present in recorder." of an optical drive.
inline constexpr QKxAccess::Slot kMediaPresent{"getMediaIsPresent", nullptr,
                                               Kx::Guid::FromString("{7e2ede9e-8227-0445-9482-9c0ad5e9229d}"), 0x30,
                                               QKxAccess::Kind::Bool};
} // namespace QKxServiceIds

// Runs command `key` on `object` with `params` (an empty list is made when
// null). Kx::EKX_NOT_INITIALIZED for a null object.
Kx::Result runObjectCommand(IKxObject* object, const Kx::PropKey& key, IKxParamList* params);

class QKxService : public QKxEnumObject {
    Q_OBJECT
public:
    using QKxEnumObject::QKxEnumObject;
};

class QKxServiceFiles : public QKxService {
    Q_OBJECT
public:
    using QKxService::QKxService;

public slots:
    // The object at `path` as a new wrapper (owned by the caller) in *out.
    // The command's failure passes through and *out is left alone;
    // Kx::EKX_INVALID_POINTER for a null out, Kx::EKX_NO_DATA when the
    // reply holds no object.
    Kx::Result getObjectFromPath(const QString& path, QKxObject** out);
};

class QKxServiceMultimedia : public QKxService {
    Q_OBJECT
public:
    using QKxService::QKxService;

public slots:
    // True when the phone holds DRM credentials (the query succeeds); the
    // query's result is the last error.
    bool isWmDrmCredientialsSet();
    // Hands the certificate and key to the phone. Neither is logged nor
    // kept: they live in the per-call parameter list only.
    Kx::Result setWmDrmCredientials(const QByteArray& certificate, const QByteArray& key);
};

class QKxServiceApplications : public QKxService {
    Q_OBJECT
public:
    using QKxService::QKxService;

public slots:
    // False when the property cannot be read; the read's result is the
    // last error (Kx::EKX_INVALID_POINTER for an empty wrapper).
    bool getSilentSupported();
};

class QKxServiceTranscoding : public QKxService {
    Q_OBJECT
public:
    using QKxService::QKxService;
    // A new client-side transcoding service object.
    QKxServiceTranscoding();
    // Cuts the sink first: a progress notification never reaches a
    // half-destroyed wrapper.
    ~QKxServiceTranscoding() override;

    // Progress notifications: kind 1 emits transcodingProgress. The answer
    // is Kx::EKX_CANCELLED from cancelTranscoding until the next
    // transcodeFile, else the last read's result; other keys are answered 0.
    Kx::Result commandNotification(Kx::KxCmdId command, IKxParamList* parameters) override;

public slots:
    // Sends the source and target paths and formats (parameters 9-12) and
    // the options 1-8 and 14 that `options` (may be null) holds. Clears the
    // cancel first. A value that cannot be made stops the command unsent.
    Kx::Result transcodeFile(const QString& source, const QUuid& sourceFormat, const QString& target,
                             const QUuid& targetFormat, IKxParamList* options);
    Kx::Result cancelTranscoding();
    Kx::Result enableNotifications();
    Kx::Result disableNotifications();

signals:
    void transcodingProgress(int progress);

private:
    // Written on the caller's thread, read on the notification thread.
    std::atomic<bool> m_cancelled{false};
};

class QKxCDService : public QKxService {
    Q_OBJECT
public:
    using QKxService::QKxService;
    // Cuts the sink first, as QKxServiceTranscoding.
    ~QKxCDService() override;

    // Drives come and go, discs are inserted and ejected: each emits the
    // matching signal with the drive's id text (QUuid::toString, braced)
    // instead of the base class's object signals. An empty service wrapper
    // answers Kx::EKX_INVALID_POINTER and emits nothing.
    Kx::Result objectAdded(QKxObject* drive) override;
    Kx::Result objectUpdated(QKxObject* drive) override;
    Kx::Result objectDeleted(QKxObject* drive) override;

public slots:
    Kx::Result enableDiscNotifications();
    Kx::Result disableDiscNotifications();

signals:
    void diskEjected(QString driveId);
    void diskInserted(QString driveId);
    void driveAdded(QString driveId);
    void driveRemoved(QString driveId);
};

} // namespace Kx::App
