#pragma once
// The version record every engine module of ours reports: 2.3, build 13506.
// Kept apart from the parser frame so that modules which are not parsers
// (the phone bus, the connectors) take only this and the export guard,
// without the picture and video code the parsers link.

#include "KxPluginExports.h"

#include <cstdint>

namespace Kx::Parsers {

inline constexpr uint8_t kModuleMajor = 2;
inline constexpr uint8_t kModuleMinor = 3;
inline constexpr uint32_t kModuleBuild = 13506;

Result WriteModuleVersion(KxModuleVersion* out);

} // namespace Kx::Parsers
