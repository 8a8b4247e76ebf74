#pragma once
// The kind of a media-player library whose storage was refreshed: 1 to 16
// by the storage's and the library's formats, 0 for anything else. It
// travels in the storageRefreshed signals.

#include <QMetaType>

enum ELibraryType {
    ELibraryNone = 0,
};

Q_DECLARE_METATYPE(ELibraryType)
