#pragma once
// The in-memory form of one connected phone: the identity and storage
// figures that device connectivity fills in, and the values that survive a
// restart in the phone's file "<device id>.dat" in the application's data
// folder: the phone's software version at the last save, its picture, the
// date of the latest backup and its transfer rules.
//
// The file is a Qt data stream at version 12 (Qt 4.6, big-endian): magic
// 0x5B170000, file version 17, software version, picture, latest backup
// date (from version 16 on), then the transfer rules. It is replaced through
// a temporary file and a rename, so a failed save leaves the old file.
//
// The device id comes from the phone: the file is named by its safe form
// (deviceIdToSafeName), never by the text as it stands.

#include "KxResult.h"
#include "TransferRulesContainer.h"

#include <QByteArray>
#include <QDate>
#include <QObject>
#include <QString>
#include <QUuid>

class QIODevice;

namespace Kx::App {

class DeviceSettings : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 kMagic = 0x5B170000;
    static constexpr quint32 kFileVersion = 17;
    // The size of the engine's generic device picture, never taken as a
    // phone's own.
    static constexpr qsizetype kGenericPictureSize = 57236;

    // Does not read the file. `folder`: where the file lives; empty for the
    // application's data folder.
    explicit DeviceSettings(const QString& deviceId, const QString& folder = QString());
    // Saves (unless dispose asked not to), then deletes the rules.
    ~DeviceSettings() override;

    void setDeviceInfo(int phoneType, const QUuid& objectId, const QString& friendlyName,
                       const QString& softwareVersion, const QString& modelCode, const QString& modelName,
                       int waitReason);

    QString deviceId() const { return m_deviceId; }
    QUuid objectId() const { return m_objectId; }
    QString friendlyName() const { return m_friendlyName; }
    int phoneType() const { return m_phoneType; }
    QString storedSoftwareVersion() const { return m_storedSoftwareVersion; }
    QString softwareVersion() const { return m_softwareVersion; }
    QString modelCode() const { return m_modelCode; }
    QString modelName() const { return m_modelName; }
    quint64 totalSpace() const { return m_totalSpace; }
    quint64 freeSpace() const { return m_freeSpace; }
    QByteArray iconData() const { return m_picture; }
    // Still owned by this object.
    TransferRulesContainer* transferRules() const { return m_rules; }
    QDate getLatestBackupDate() const;
    int waitReason() const { return m_waitReason; }

    void setTotalSpace(quint64 bytes) { m_totalSpace = bytes; }
    // Whether the phone offers a storage to copy to, as device connectivity
    // found when it read the phone's memory; unknown until it has looked.
    // Not stored in the file.
    enum class Memory { Unknown, None, Present };
    Memory memory() const { return m_memory; }
    void setMemory(Memory memory) { m_memory = memory; }
    void setFreeSpace(quint64 bytes) { m_freeSpace = bytes; }
    void setIconData(const QByteArray& picture) { m_picture = picture; }
    // Today's local date; called after a successful backup.
    void setLatestBackupDate();
    void setLatestBackupDate(const QDate& date) { m_latestBackupDate = date; }

    // True when the picture should be read from the phone again: no stored
    // software version, another one than the phone's now (ignoring case), no
    // picture, or the generic picture.
    bool needsIconUpdate() const;

    QString filePath() const;
    // A phone that reports no serial number has no file: it is shown like
    // any other, but load gives the defaults and save stores nothing.
    bool isStored() const { return !m_deviceId.isEmpty(); }
    // Reads the file. A missing, foreign, newer or damaged file gives the
    // default rules (the values read before the damage stay); the reason is
    // logged and the file is left as it is until the next save moves it
    // aside. True when everything was read.
    [[nodiscard]] bool load();
    // The same from an open device (the whole file's bytes).
    [[nodiscard]] bool loadFrom(QIODevice& device);
    // Why the last load could not read the file, as its kept copy is named
    // ("v18": written by a newer version, "corrupt"); empty when it was
    // read or there was none.
    QString unreadableReason() const { return m_asideReason; }
    // Replaces the file. A file the last load could not read (written by a
    // newer version, foreign or damaged) is first renamed aside, as
    // "<id>.dat.v18.old" for a file of version 18, "<id>.dat.corrupt.old"
    // otherwise (".2.old" and on when that name is taken), so that a newer
    // version's settings survive a run of this one. KX_OK, or
    // EKX_FILE_OPENING_FAILED when the folder or the temporary file cannot be
    // made or the unreadable file cannot be moved, EKX_FILE_WRITING_FAILED
    // when the write or the rename fails; the old file stays then.
    Kx::Result save();

    // Deletes the object; with skipSave true the file stays as it was.
    void dispose(bool skipSave);

private:
    // Renames the file at `path` aside when the last load could not read it.
    Kx::Result moveUnreadableAside(const QString& path);

    QString m_deviceId;
    QUuid m_objectId;
    QString m_friendlyName;
    int m_phoneType = 0;
    QString m_storedSoftwareVersion;
    QString m_softwareVersion;
    QString m_modelCode;
    QString m_modelName;
    quint64 m_totalSpace = 0;
    Memory m_memory = Memory::Unknown;
    quint64 m_freeSpace = 0;
    QByteArray m_picture;
    TransferRulesContainer* m_rules = nullptr;
    QDate m_latestBackupDate;
    int m_waitReason = 0;
    bool m_skipSave = false;
    QString m_folder;
    // Why the file on disk could not be read ("v18", "corrupt"); empty when
    // it was read or there was none.
    QString m_asideReason;
};

DeviceSettings* createDeviceSettings(const QString& deviceId);

} // namespace Kx::App
