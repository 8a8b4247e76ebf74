#pragma once
// The shared in-process engine harness, under the name the engine-core suites
// have always included.

#include "KxEngineHarness.h"
