#pragma once
// Names by which the engine is found: its program file, its well-known
// end-point id, and the lock files in the user's private folder that tell
// which process is the engine and keep two callers from starting it at once.

#include "KxResult.h"

#include <string>

// Program file of the engine in the install folder; also its process name.
inline constexpr char kKxEngineProgramName[] = "KxEngine";
inline constexpr char16_t kKxEngineProgramName16[] = u"KxEngine";

// The engine's control end point.
inline constexpr char16_t kKxEngineEndpointId[] = u"99D9E8E8-FCF3-43db-9443-14A1FC865A9B";

// The file the running engine holds with Kx::Platform::InstanceLock for its
// whole life ("KxEngine.lock" in the private temporary folder). The engine
// takes it before it opens its end point and ends at once when another
// process holds it.
Kx::Result KxEngineLockFilePath(std::string* out);

// The file callers lock while they start the engine ("KxEngine.start.lock").
Kx::Result KxEngineStartLockFilePath(std::string* out);
