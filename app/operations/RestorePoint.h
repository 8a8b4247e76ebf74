#pragma once
// One backup file found in the backup folder: what the restore view lists.

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

namespace Kx::App {

struct RestorePoint {
    QString fileName;     // without the folder
    QDateTime timeStamp;  // from the name; the file's own time when the name holds no date
    qint64 size = 0;      // bytes
};

// Restore points by device id, each list newest first.
using RestorePointMap = QMap<QString, QList<RestorePoint>>;

} // namespace Kx::App
