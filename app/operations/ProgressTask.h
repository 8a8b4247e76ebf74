#pragma once
// The sync and backup tasks whose progress the application reports. -1
// stands for "no task".

#include <QMetaType>

namespace Kx::App {

enum ProgressTask {
    PT_None = -1,
    ToDeviceMusic = 0,
    ToDeviceImage = 1,
    ToDeviceVideo = 2,
    ToLocalMusic = 3,
    ToLocalImage = 4,
    ToLocalVideo = 5,
    PT_BackupRestore = 6,
};

} // namespace Kx::App

Q_DECLARE_METATYPE(Kx::App::ProgressTask)
