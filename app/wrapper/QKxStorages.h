#pragma once
// Storages, among them the input and output discs of a disc drive.
//
// QKxStorage adds to the container its name, label, sizes and read-only
// flag, fetching a contained object by id, searches (QKxSearch.h), change-log
// walks (QKxChangeLog.h) and eject. QKxCDInputStorage rips tracks of an
// audio disc and QKxCDOutputStorage burns and erases a recordable one; both
// send their work as object commands and turn the engine's progress
// notifications into signals.
//
// Cancel: cancelRipping / cancelProgress set a flag that the next rip, burn
// or erase clears; while it is set every accepted progress notification is
// answered Kx::EKX_CANCELLED, which stops the engine's running work. The
// flag is written on the caller's thread and read on the client library's
// notification thread: it is atomic.
//
// Getters give their type's empty value on failure and leave the failure in
// the last error.

#include "QKxChangeLog.h"
#include "QKxContainers.h"
#include "QKxSearch.h"

#include <QByteArray>
#include <QList>
#include <QUuid>

#include <atomic>

namespace Kx {
// Encoder settings of a rip, passed to the engine as numbers.
enum KxBitrateMode : quint32 { KxBitrateModeDefault = 2 };
enum KxQualityVBR : quint32 { KxQualityVBRDefault = 98 };
enum KxAudioAACProfile : quint8 { KxAACProfileDefault = 1 };
// 0 takes the encoder values stored by the set...parameters slots; 1 to 3
// are fixed sets (see QKxCDInputStorage::ripTrack).
enum KxTranscodingProfile : quint32 { KxProfileStored = 0, KxProfileLow = 1, KxProfileMedium = 2, KxProfileHigh = 3 };
} // namespace Kx

namespace Kx::App {

namespace QKxDisc {
inline constexpr Kx::Guid kStorageCategory = Kx::Guid::FromString("{6901cb6f-cce5-2b42-a904-ad717896a36b}");
inline constexpr Kx::Guid kRecorderCategory = Kx::Guid::FromString("{7e2ede9e-8227-0445-9482-9c0ad5e9229d}");
inline constexpr Kx::Guid kMediaCategory = Kx::Guid::FromString("{ce7a4115-640b-c149-a055-4bf3d069c9ed}");
inline constexpr Kx::Guid kAudioCategory = Kx::Guid::FromString("{5a811f27-5818-f743-8450-0d5deb5e2534}");
inline constexpr Kx::Guid kStorageCommands = Kx::Guid::FromString("{6ef7822c-3f96-fa41-b957-274f45577b2f}");
inline constexpr Kx::Guid kDiscCommands = Kx::Guid::FromString("{9c6fb1ff-3810-1c4a-a9d9-899b70704802}");
inline constexpr Kx::Guid kDiscNotifications = Kx::Guid::FromString("{a685a8a1-d7d5-0742-9a98-3f061fbdc92b}");

// Commands (numbers in their set).
inline constexpr uint32_t kStorageEject = 16;
inline constexpr uint32_t kBurn = 16;
inline constexpr uint32_t kDiscEject = 32;
inline constexpr uint32_t kErase = 48;
inline constexpr uint32_t kRipTrack = 64;
inline constexpr uint32_t kOutputFormats = 80;

// Parameter ids of the disc commands.
namespace Param {
inline constexpr uint32_t kSimulate = 1;   // burn
inline constexpr uint32_t kEject = 2;      // burn
inline constexpr uint32_t kFullErase = 1;  // erase
inline constexpr uint32_t kTrack = 1;      // rip: GUID
inline constexpr uint32_t kMetadata = 2;   // rip: bool
inline constexpr uint32_t kBitRate = 3;    // rip: uint32, sent when not 0
inline constexpr uint32_t kAacProfile = 5; // rip: uint8, sent when not 0
inline constexpr uint32_t kRateMode = 10;  // rip: uint32, sent when not 0
inline constexpr uint32_t kOutputFile = 12;
inline constexpr uint32_t kOutputFormat = 14;
inline constexpr uint32_t kVbrQuality = 16; // rip: uint32, sent when not 0
inline constexpr uint32_t kFormatList = 1;  // reply of the output formats: GUID list
inline constexpr uint32_t kState = 0;       // notifications: uint32
inline constexpr uint32_t kProgress = 1;    // notifications: uint32
} // namespace Param

// Notifications (numbers in the notification set).
inline constexpr uint32_t kRippingProgress = 16;
inline constexpr uint32_t kTranscodingProgress = 32;
inline constexpr uint32_t kBurningProgress = 64;
inline constexpr uint32_t kBurnAnswered = 80;
inline constexpr uint32_t kBurnPreparing = 96;

// Output formats of a rip, named by the file suffix.
inline constexpr Kx::Guid kFormatM4a = Kx::Guid::FromString("{661f760a-fd3c-fe49-9227-61ad898844a4}");
inline constexpr Kx::Guid kFormatMp3 = Kx::Guid::FromString("{42eb90bd-8efc-8d4a-a233-4c0151fa560b}");
inline constexpr Kx::Guid kFormatWav = Kx::Guid::FromString("{eb89a7bd-9449-374b-b954-75648b2bede7}");
inline constexpr Kx::Guid kFormatWma = Kx::Guid::FromString("{c8cea2c1-f625-944e-b043-00275b8cb43e}");
inline constexpr Kx::Guid kFormatAac = Kx::Guid::FromString("{22cf0474-37b7-bf43-93db-4730aa65d53e}");
} // namespace QKxDisc

class QKxStorage : public QKxContainerObject {
    Q_OBJECT
public:
    using QKxContainerObject::QKxContainerObject;

public slots:
    QString getStorageName();
    QString getStorageLabel();
    quint64 getStorageSizeTotal();
    quint64 getStorageSizeFree();
    bool isReadOnly();

    // The contained object with this id as a new wrapper owned by the
    // caller. An empty wrapper: Kx::EKX_INVALID_POINTER.
    Kx::Result getStorageObject(const QUuid& oid, QKxObject** object);
    // Nothing refreshes a storage: always Kx::EKX_NOT_IMPLEMENTED.
    Kx::Result refreshStorage();
    // The eject command of the storage; an empty wrapper answers its last
    // error unchanged.
    virtual Kx::Result eject();

    // Searches by `rules`. An empty wrapper answers Kx::EKX_NOT_INITIALIZED
    // and records nothing; null rules or rules without a list are
    // Kx::EKX_INVALID_PARAMETER and leave the context alone. The begin's
    // result is recorded. The list form appends every hit (owned by the
    // list) and answers the begin's result.
    Kx::Result searchObjects(QKxSearchRules* rules, QKxObjectList& list);
    Kx::Result searchObjects(QKxSearchRules* rules, QKxSearchContext& context);
    // Stops what the context runs, checks that the storage searches and
    // starts the context's thread with the caller's priority.
    Kx::Result searchObjectsAsync(QKxSearchRules* rules, QKxAsyncSearchContext& context);

    // Opens a change-log walk from `anchor`, of the whole storage or of the
    // children of `parent`. The result is recorded.
    Kx::Result enumChangelog(quint64 anchor, QKxChangeLogContext& context);
    Kx::Result enumChangelog(quint64 anchor, const QUuid& parent, QKxChangeLogContext& context);

protected:
    // The property read through `read`, or T's empty value when that fails
    // (the failure stays in the last error).
    template <class T>
    T valueOf(Kx::Result (QKxObject::*read)(Kx::PropKey, T&), const Kx::PropKey& key)
    {
        T value{};
        return Kx::Succeeded((this->*read)(key, value)) ? value : T{};
    }
    // Sends the command `number` of `set` with `params` (made empty when
    // null, and kept for reading the reply).
    Kx::Result sendCommand(const Kx::Guid& set, uint32_t number, CKxPtr<IKxParamList>& params);
    // Answers a disc progress notification: the state (parameter 0) and,
    // when `progressStates` takes it, the progress (parameter 1) are read
    // and `emitProgress` called with it; the answer is Kx::EKX_CANCELLED
    // while `cancel` is set, else the last read's result; it is recorded.
    template <class Emit>
    Kx::Result answerProgress(IKxParamList* params, bool (*progressStates)(quint32), const std::atomic<bool>& cancel,
                              Emit emitProgress);
};

class QKxCDInputStorage : public QKxStorage {
    Q_OBJECT
public:
    static constexpr quint32 kDefaultBitRate = 128;

    using QKxStorage::QKxStorage;
    // Cuts the sink first: a progress notification never reaches a
    // half-destroyed wrapper.
    ~QKxCDInputStorage() override;

    // Ripping (/16) and transcoding (/32) progress in states 1 and 3.
    Kx::Result commandNotification(Kx::KxCmdId command, IKxParamList* parameters) override;
    // Back to the encoder values a new wrapper starts with.
    void resetEncoderValues();

public slots:
    Kx::Result getMCDI(QByteArray& mcdi);
    QString getCDDBDiscID();
    Kx::Result eject() override;
    // Appends the formats the drive can rip to (the list is not emptied);
    // the last error is not touched.
    Kx::Result getSupportedOutputFormats(QList<QUuid>& list);

    // Encoder values for a rip with profile 0.
    void setMP3parameters(quint32 bitRate, Kx::KxBitrateMode mode = Kx::KxBitrateModeDefault);
    void setAACparameters(quint32 bitRate, Kx::KxAudioAACProfile profile = Kx::KxAACProfileDefault);
    void setM4Aparameters(quint32 bitRate, Kx::KxAudioAACProfile profile = Kx::KxAACProfileDefault);
    void setWMAparameters(quint32 bitRate, Kx::KxBitrateMode mode = Kx::KxBitrateModeDefault,
                          Kx::KxQualityVBR quality = Kx::KxQualityVBRDefault);

    // Clears the cancel flag and sends the rip; the result is not recorded.
    Kx::Result ripTrack(const QUuid& trackId, const QUuid& outputFormat, const QString& outputFile,
                        Kx::KxTranscodingProfile profile = Kx::KxProfileMedium, bool writeMetadata = true);
    // The format is the one of the file's suffix (m4a, mp3, wav, wma, aac;
    // compared case-sensitively); another suffix is recorded and answered
    // Kx::EKX_NOT_SUPPORTED_FORMAT.
    Kx::Result ripTrack(const QUuid& trackId, const QString& outputFile,
                        Kx::KxTranscodingProfile profile = Kx::KxProfileMedium, bool writeMetadata = true);
    Kx::Result cancelRipping();

signals:
    void rippingProgress(int iProgress);
    void transcodingProgress(int iProgress);

private:
    std::atomic<bool> m_cancel{false};
    quint32 m_bitRate = kDefaultBitRate;
    Kx::KxBitrateMode m_bitRateMode = Kx::KxBitrateModeDefault;
    Kx::KxQualityVBR m_qualityVBR = Kx::KxQualityVBRDefault;
    Kx::KxAudioAACProfile m_aacProfile = Kx::KxAACProfileDefault;
};

class QKxCDOutputStorage : public QKxStorage {
    Q_OBJECT
public:
    using QKxStorage::QKxStorage;
    // Cuts the sink first, as QKxCDInputStorage.
    ~QKxCDOutputStorage() override;

    // Preparing (/96) and burning (/64) progress in state 1; /32 and /80
    // are answered without a signal.
    Kx::Result commandNotification(Kx::KxCmdId command, IKxParamList* parameters) override;

public slots:
    quint32 getCDTotalTime();
    quint32 getCDAvailableTime();
    quint32 getCDUsedTime();
    bool getMediaIsPresent();
    bool getMediaIsRecordable();
    Kx::Result burn(bool eject = true, bool simulate = false);
    Kx::Result erase(bool fullErase = false);
    Kx::Result eject() override;
    Kx::Result cancelProgress();

signals:
    void burnPreparingProgress(int iProgress);
    void burningProgress(int iProgress);

private:
    // Burn and erase: clear the flag, check the disc's free space can be
    // read, then send `number` with the two or one booleans.
    Kx::Result discWork(uint32_t number, std::initializer_list<std::pair<uint32_t, bool>> flags);

    std::atomic<bool> m_cancel{false};
};

} // namespace Kx::App
