#pragma once
// The kind of a media-player library whose storage was refreshed: 1 to 16
// by the storage's and the library's formats, 0 for anything else. It
// travels in the storageRefreshed signals. The underlying type is fixed so
// that every kind is a valid value of the type.

#include <QMetaType>

namespace Kx::App {

enum ELibraryType : int {
    ELibraryNone = 0,
};

} // namespace Kx::App

Q_DECLARE_METATYPE(Kx::App::ELibraryType)
