#pragma once
// The clang builds of the tests see the test framework's assertion macros
// through this header. Each macro is an `if ... else`, wrapped in
// `switch (0) case 0:` so that no compiler warns when one is the whole body
// of an unbraced `if`. GCC warns anyway (-Wdangling-else), clang never does
// through the wrapper: a test file that CI's clang build accepts could stop
// the GCC build of the sanitizer suite. Without the wrapper clang warns at
// the places GCC does, so the CI build refuses what GCC would. The wrapper
// changes no meaning: the macro's own `else` binds to its own `if` either
// way.
#include <gtest/gtest.h>

#undef GTEST_AMBIGUOUS_ELSE_BLOCKER_
#define GTEST_AMBIGUOUS_ELSE_BLOCKER_
