#pragma once
// The answer of a timed lock or wait.
//
// One that ran out leaves the caller without what it waited for, so going on
// as if it held it is never right. The answer converts to a Kx::Result for
// checking and passing on, but Kx::IgnoreResult refuses it at compile time:
// a caller that may go on without the lock says so by testing the answer.

#include "KxResult.h"

namespace Kx {

class [[nodiscard]] WaitResult {
public:
    constexpr WaitResult(Result r) noexcept : m_result(r) {}
    constexpr operator Result() const noexcept { return m_result; }

private:
    Result m_result;
};

void IgnoreResult(WaitResult) = delete;

} // namespace Kx
