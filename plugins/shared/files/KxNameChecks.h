#pragma once
// Checks of a name that a client gives a new or renamed file or folder. The
// name becomes one component of a path under the container's folder, so it
// must name exactly one entry there.

#include "KxResult.h"

#include <QStringView>

namespace Kx::FileSystem {

// Kx::EKX_INVALID_PARAMETER when the name holds any of \ / ? : * < > " | or a
// control character (carriage return and line feed among them), or is "."
// or "..", which name the folder itself or its parent rather than an entry.
Result CheckNameCharacters(QStringView name);

// Kx::EKX_INVALID_PARAMETER when nothing but white space is left of the name
// once everything from its last "." is removed (".mp3", "  .txt", "").
Result CheckBaseName(QStringView name);

} // namespace Kx::FileSystem
