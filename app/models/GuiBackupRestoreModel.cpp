/*
 * Turns the restore points of a backup operation into rows of text for a view and passes the
 * view's requests on to that operation. openBackupWidget starts an enumeration, whose finished()
 * signal leads to onRestorePointsEnumFinished, where the rows are built and announced. Texts and
 * file names are kept in two lists of equal length, so the row the view hands to startRestore
 * finds its file directly. The operation is looked up anew for each request, and without one a
 * request is dropped or gives an empty result.
 */
#include "GuiBackupRestoreModel.h"

#include "DeviceBackupRestore.h"

#include <QDebug>
#include <QDesktopServices>
#include <QLocale>

namespace Kx::App {

GuiBackupRestoreModel::GuiBackupRestoreModel(QObject* parent, OperationLookup lookup)
    : QObject(parent), m_lookup(std::move(lookup)), m_openUrl([](const QUrl& url) {
          return QDesktopServices::openUrl(url);
      })
{
    m_progress = new ProgressInterface(PT_BackupRestore);
    m_progressWrapper = new ProgressInterfaceWrapper(m_progress, this);
    // Connected for the model's whole life, so each finished() of this receiver rebuilds the rows,
    // not just the one that follows openBackupWidget.
    connect(m_progress, &ProgressInterface::finished, this, &GuiBackupRestoreModel::onRestorePointsEnumFinished);
}

GuiBackupRestoreModel::~GuiBackupRestoreModel() = default;

DeviceBackupRestore* GuiBackupRestoreModel::operation() const { return m_lookup ? m_lookup() : nullptr; }

QString GuiBackupRestoreModel::backupFileLocation() const
{
    return operation() ? DeviceBackupRestore::backupFolder() : QString();
}

// The division drops the remainder: 1535 bytes show as 1 KB and 1023 bytes as 0 KB.
QString GuiBackupRestoreModel::restorePointText(const QDateTime& timeStamp, qint64 size)
{
    // Long month names in the language of the view.
    return QStringLiteral("%1 - %2 KB")
        .arg(QLocale().toString(timeStamp, QStringLiteral("MMMM dd, yyyy (hh:mm)")))
        .arg(size / 1024);
}

QString GuiBackupRestoreModel::deviceHeaderText(int number)
{
    return tr("Other phone") + QStringLiteral(" (%1)").arg(number);
}

void GuiBackupRestoreModel::openBackupWidget(QQmlContext* context, const QString& deviceId)
{
    m_context = context;
    m_deviceId = deviceId;
    // Emptied before the look-up, so that without an operation the signals below announce an empty
    // list and not the rows of the phone shown before.
    m_fileNames.clear();
    m_restorePointTexts.clear();
    DeviceBackupRestore* op = operation();
    if (!op) {
        qWarning() << "GuiBackupRestoreModel::openBackupWidget: no backup operation";
        emit restorePointsReady();
        emit backupFileLocationReady();
        return;
    }
    op->clearRestorePoints();
    // Its finished() reaches onRestorePointsEnumFinished before it returns.
    op->enumerateRestorePoints(deviceId, m_progress);
}

// Each row adds one entry to both lists, a header row included; otherwise startRestore would pick
// the wrong file for the rows below it.
void GuiBackupRestoreModel::onRestorePointsEnumFinished()
{
    DeviceBackupRestore* op = operation();
    const RestorePointMap points = op ? op->restorePointMap() : RestorePointMap();
    m_fileNames.clear();
    m_restorePointTexts.clear();
    const auto append = [this](const QList<RestorePoint>& list) {
        for (const RestorePoint& point : list) {
            m_fileNames.append(point.fileName);
            m_restorePointTexts.append(restorePointText(point.timeStamp, point.size));
        }
    };
    // A phone without restore points yields an empty list here, and the rows then begin with a
    // header.
    append(points.value(m_deviceId));
    // With two points for the current phone and one for another, rows 0 and 1 are the current
    // phone's, row 2 is "Other phone (2)" with an empty file name, and row 3 is the other phone's
    // point.
    int header = 2;
    for (auto it = points.cbegin(); it != points.cend(); ++it) {
        if (it.key() == m_deviceId)
            continue;
        m_restorePointTexts.append(deviceHeaderText(header++));
        m_fileNames.append(QString());
        append(it.value());
    }
    emit restorePointsReady();
    emit backupFileLocationReady();
}

void GuiBackupRestoreModel::startBackup(const QUuid& deviceOid, const QString& deviceId)
{
    DeviceBackupRestore* op = operation();
    if (!op) {
        qWarning() << "GuiBackupRestoreModel::startBackup: no backup operation";
        return;
    }
    op->startBackup(deviceOid, deviceId, m_progressWrapper->progressInterface());
}

void GuiBackupRestoreModel::startRestore(const QUuid& deviceOid, const QString& deviceId, int row)
{
    // The row comes from the view's own copy of the list, which can be older than m_fileNames, and
    // at() must not be given an index outside the list.
    if (row < 0 || row >= m_fileNames.size()) {
        qWarning() << QStringLiteral("Restore point index out of bounds. Size:%1, index:%2")
                          .arg(m_fileNames.size())
                          .arg(row);
        return;
    }
    DeviceBackupRestore* op = operation();
    if (!op) {
        qWarning() << "GuiBackupRestoreModel::startRestore: no backup operation";
        return;
    }
    // A header row carries no file name: the operation refuses it and says
    // so through the progress receiver.
    op->startRestore(deviceOid, deviceId, m_fileNames.at(row), m_progressWrapper->progressInterface());
}

void GuiBackupRestoreModel::deleteBackup(const QString& deviceId, const QList<int>& rows)
{
    // Given the receiver whose finished() rebuilds the rows, so a deletion that reports its end
    // there also refreshes the view.
    if (DeviceBackupRestore* op = operation())
        op->deleteBackup(deviceId, rows, m_progress);
}

void GuiBackupRestoreModel::openBackupFolder()
{
    const QString folder = backupFileLocation();
    if (folder.isEmpty()) {
        qWarning() << "GuiBackupRestoreModel::openBackupFolder: no backup folder";
        return;
    }
    const bool opened = m_openUrl(QUrl::fromLocalFile(folder));
    // The logged status is 0 for success and 1 for failure, the reverse of the bool.
    qDebug() << QStringLiteral("File browser opened with status:%1").arg(opened ? 0 : 1);
}

} // namespace Kx::App
