#pragma once
// The answer of a timed lock or wait.
//
// One that ran out leaves the caller without what it waited for, so going on
// as if it held it is never right. The answer is tested with Kx::Succeeded,
// Kx::Failed or Kx::CheckResult, or compared with a code; Code() gives it as
// a plain Kx::Result to pass on or report. It does not turn into a
// Kx::Result on its own, not even by a cast or a braced initialisation:
// kept in one, it would lose the type that makes Kx::IgnoreResult refuse it,
// and a later edit could drop it without a word. The source rules
// (tests/cmake/SourceRulesTest.cmake) refuse the rest: a cast to void,
// [[maybe_unused]], and a Code() stored before it is tested.

#include "KxResult.h"

namespace Kx {

class [[nodiscard]] WaitResult {
public:
    constexpr WaitResult(Result r) noexcept : m_result(r) {}

    // The answer as a plain result, to pass on or to report.
    [[nodiscard]] constexpr Result Code() const noexcept { return m_result; }

    friend constexpr bool operator==(WaitResult a, Result b) noexcept { return a.m_result == b; }
    friend constexpr bool operator==(WaitResult a, WaitResult b) noexcept { return a.m_result == b.m_result; }

private:
    Result m_result;
};

[[nodiscard]] inline bool Succeeded(WaitResult r) noexcept { return Succeeded(r.Code()); }
[[nodiscard]] inline bool Failed(WaitResult r) noexcept { return Failed(r.Code()); }
inline void CheckResult(WaitResult r) { CheckResult(r.Code()); }

void IgnoreResult(WaitResult) = delete;

} // namespace Kx
