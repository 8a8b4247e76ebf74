/*
 * Keeps one phone's settings in memory and carries them to and from its file. load finds the file
 * and hands it to loadFrom, which fills the stored version, the picture, the date and the rules,
 * or falls back to default rules and notes in m_asideReason why the file could not be read. save
 * acts on that note through moveUnreadableAside before it writes, so load has to come before the
 * first save if an unreadable file is to be kept. The destructor saves as well; dispose(true)
 * drops the object without that.
 */
#include "DeviceSettings.h"

#include "KxDataStreamIO.h"
#include "KxDeviceIdName.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace Kx::App {

// The caller owns the result, which has no QObject parent. It holds no stored values until load is
// called.
DeviceSettings* createDeviceSettings(const QString& deviceId)
{
    return new DeviceSettings(deviceId);
}

DeviceSettings::DeviceSettings(const QString& deviceId, const QString& folder)
    : m_deviceId(deviceId), m_rules(new TransferRulesContainer(deviceId, nullptr)), m_folder(folder)
{
}

DeviceSettings::~DeviceSettings()
{
    // The save must come before the rules are deleted, since it writes them. A destructor cannot
    // return the failure, so it is only logged.
    if (!m_skipSave) {
        const Kx::Result saved = save();
        if (saved != Kx::KX_OK)
            qWarning() << "DeviceSettings::~DeviceSettings: the settings of the phone were not saved";
    }
    delete m_rules;
}

void DeviceSettings::setDeviceInfo(int phoneType, const QUuid& objectId, const QString& friendlyName,
                                   const QString& softwareVersion, const QString& modelCode, const QString& modelName,
                                   int waitReason)
{
    m_phoneType = phoneType;
    m_objectId = objectId;
    m_friendlyName = friendlyName;
    // Only the current version is set here. m_storedSoftwareVersion keeps what the file held, so
    // that needsIconUpdate can compare the two.
    m_softwareVersion = softwareVersion;
    m_modelCode = modelCode;
    m_modelName = modelName;
    m_waitReason = waitReason;
}

QDate DeviceSettings::getLatestBackupDate() const
{
    qDebug() << "DeviceSettings::getLatestBackupDate()" << m_latestBackupDate << "is valid:" << m_latestBackupDate.isValid();
    return m_latestBackupDate;
}

void DeviceSettings::setLatestBackupDate()
{
    m_latestBackupDate = QDate::currentDate();
}

bool DeviceSettings::needsIconUpdate() const
{
    return m_storedSoftwareVersion.isEmpty()
           || m_storedSoftwareVersion.compare(m_softwareVersion, Qt::CaseInsensitive) != 0 || m_picture.isEmpty()
           || m_picture.size() == kGenericPictureSize;
}

QString DeviceSettings::filePath() const
{
    const QString folder =
        m_folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : m_folder;
    return QDir::cleanPath(folder + QLatin1Char('/') + deviceIdToSafeName(m_deviceId) + QStringLiteral(".dat"));
}

bool DeviceSettings::load()
{
    if (!isStored()) {
        qDebug() << "DeviceSettings::load: the phone has no serial number, default rules";
        m_rules->createDefaultRules();
        return false;
    }
    const QString path = filePath();
    qDebug() << "Device setting file name is " << path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "DeviceSettings::load: no settings file, default rules:" << file.errorString();
        m_rules->createDefaultRules();
        return false;
    }
    return loadFrom(file);
}

bool DeviceSettings::loadFrom(QIODevice& device)
{
    QDataStream in(&device);
    in.setVersion(QDataStream::Qt_4_6);
    quint32 magic = 0;
    in >> magic;
    bool rulesRead = false;
    // Assumed until the rules have been read to their end, so that each failure below leaves a
    // reason; success clears it again.
    m_asideReason = QStringLiteral("corrupt");
    if (in.status() != QDataStream::Ok || magic != kMagic) {
        qWarning() << "DeviceSettings::load: not a settings file (magic" << Qt::hex << magic << "), default rules";
    } else {
        quint32 version = 0;
        in >> version;
        if (in.status() != QDataStream::Ok || version > kFileVersion) {
            qWarning() << "DeviceSettings::load: file version" << version << "is unknown, default rules";
            // Only a version number that was read whole names the copy: 18 gives "v18". A file cut
            // off within the number stays "corrupt".
            if (in.status() == QDataStream::Ok)
                m_asideReason = QStringLiteral("v%1").arg(version);
        } else if (KxStreamIO::readString(in, m_storedSoftwareVersion) && KxStreamIO::readByteArray(in, m_picture)) {
            // In a version 15 file the rules follow the picture directly; reading a date there
            // would take bytes of the rules and shift all that comes after.
            if (version >= 16)
                in >> m_latestBackupDate;
            rulesRead = in.status() == QDataStream::Ok && m_rules->readFrom(in, version);
        }
        // A newer file has had its own warning above and is not called damaged.
        if (!rulesRead && version <= kFileVersion)
            qWarning() << "DeviceSettings::load: the file is damaged at byte" << KxStreamIO::position(in)
                       << ", default phone-to-PC rules";
    }
    if (!rulesRead)
        m_rules->createDefaultRules();
    else
        m_asideReason.clear();
    return rulesRead;
}

Kx::Result DeviceSettings::moveUnreadableAside(const QString& path)
{
    if (m_asideReason.isEmpty() || !QFileInfo::exists(path))
        return Kx::KX_OK;
    QString target = path + QLatin1Char('.') + m_asideReason + QStringLiteral(".old");
    // The first copy carries no number, so counting starts at 2; the loop runs until a name is
    // free, and earlier copies are kept.
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QLatin1Char('.') + m_asideReason + QLatin1Char('.') + QString::number(n) + QStringLiteral(".old");
    if (!QFile::rename(path, target)) {
        qWarning() << "DeviceSettings::save: cannot move the unreadable" << path << "aside; nothing is written";
        return Kx::EKX_FILE_OPENING_FAILED;
    }
    qWarning() << "DeviceSettings::save: the unreadable settings file is kept as" << target;
    // Without this the next save would move aside the readable file that the current one is about
    // to write.
    m_asideReason.clear();
    return Kx::KX_OK;
}

Kx::Result DeviceSettings::save()
{
    if (!isStored()) {
        qDebug() << "DeviceSettings::save: the phone has no serial number, nothing is stored for it";
        return Kx::KX_OK;
    }
    const QString path = filePath();
    const QDir dir = QFileInfo(path).dir();
    if (!dir.exists()) {
        qDebug() << "dir.path() = " << dir.path();
        if (!QDir().mkpath(dir.path())) {
            qWarning() << "DeviceSettings::save: cannot make the folder" << dir.path();
            return Kx::EKX_FILE_OPENING_FAILED;
        }
    }
    // Has to happen before the commit below, which would replace the unreadable file under the
    // same name.
    if (const Kx::Result moved = moveUnreadableAside(path); moved != Kx::KX_OK)
        return moved;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "DeviceSettings::save: cannot write" << path << ":" << file.errorString();
        return Kx::EKX_FILE_OPENING_FAILED;
    }
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_4_6);
    // The order must match loadFrom. The phone's current version is written, not the stored one,
    // and the next load reads it back as m_storedSoftwareVersion; a picture is thus tied to the
    // version the phone had when it was saved.
    out << kMagic << kFileVersion << m_softwareVersion << m_picture << m_latestBackupDate;
    // A failed write of the rules is a failed save: the old file stays. The
    // last buffered bytes are flushed here, not left to commit, which does
    // not see a write that fails while it flushes and would put a cut file
    // in the old one's place.
    if (!m_rules->writeTo(out) || out.status() != QDataStream::Ok || !file.flush()) {
        file.cancelWriting();
        qWarning() << "DeviceSettings::save: writing" << path << "failed; the old file stays";
        return Kx::EKX_FILE_WRITING_FAILED;
    }
    if (!file.commit()) {
        qWarning() << "DeviceSettings::save: writing" << path << "failed; the old file stays:" << file.errorString();
        return Kx::EKX_FILE_WRITING_FAILED;
    }
    return Kx::KX_OK;
}

void DeviceSettings::dispose(bool skipSave)
{
    // Set before the delete, because the destructor reads it. The object must have been made with
    // new and must not be touched after this call.
    m_skipSave = skipSave;
    delete this;
}

} // namespace Kx::App
