#pragma once
// KX_ASSERT(condition, contract): a contract that a comment states (the lock
// a caller holds, the order in which locks are taken), checked where the
// code relies on it. On in every build without NDEBUG (the test build and
// the sanitizer build): a broken contract stops the process at once and
// names the contract, the file and the line, so the test that broke it fails
// at its cause and not at some later corruption. Compiled out in Release
// (NDEBUG): the condition is not evaluated there, so it must have no effect
// of its own.

#include <cstdio>
#include <cstdlib>

namespace Kx {

// Whether KX_ASSERT checks in this build (a test that breaks a contract on
// purpose has nothing to show without it).
#ifdef NDEBUG
inline constexpr bool kAssertsOn = false;
#else
inline constexpr bool kAssertsOn = true;
#endif

[[noreturn]] inline void ContractBroken(const char* contract, const char* condition, const char* file, int line) noexcept
{
    std::fprintf(stderr, "%s:%d: contract broken: %s (%s)\n", file, line, contract, condition);
    std::fflush(stderr);
    std::abort();
}

} // namespace Kx

#ifdef NDEBUG
#define KX_ASSERT(condition, contract) static_cast<void>(sizeof(!(condition)))
#else
#define KX_ASSERT(condition, contract)                                                                 \
    ((condition) ? static_cast<void>(0) : ::Kx::ContractBroken(contract, #condition, __FILE__, __LINE__))
#endif
