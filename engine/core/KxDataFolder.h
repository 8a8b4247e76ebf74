#pragma once
// Emptying the engine's own data folder on reset.

#include "KxResult.h"

#include <string>

namespace Kx::Engine {

// Removes every regular file directly in `folder` (hidden ones included).
// Sub-folders, symbolic links and other kinds of entries stay, and nothing
// is ever followed through a link: each entry is looked at and removed
// relative to the open folder. A file that cannot be removed is skipped.
// A folder that does not exist holds nothing to remove (Kx::KX_OK); Kx::EKX_FAILED
// when it exists but cannot be opened.
Result DeletePlainFiles(const std::string& folder);

} // namespace Kx::Engine
