#pragma once
// The application's record of one engine failure, as the notification shows
// it: a title, the recovery lines, the task and its media type, the result
// code and how many items failed. It travels in queued signals.

#include "KxResult.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

namespace Kx::App {

struct TelumaError {
    QString title;
    QStringList lines;
    int task = -1;      // a ProgressTask, -1 for none
    int mediaType = 0;  // 1 music, 2 video, 3 photo, 0 other
    Kx::Result code = Kx::KX_OK;
    quint16 count = 0;  // failed items; 0 when not counted
};

} // namespace Kx::App

Q_DECLARE_METATYPE(Kx::App::TelumaError)
