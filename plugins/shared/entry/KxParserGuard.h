#pragma once
// The boundary of every export and every parser slot: nothing thrown inside
// leaves it. A thrown Kx::Result is answered as it is, an allocation failure
// as EKX_NOT_ENOUGH_MEMORY, anything else as EKX_UNKNOWN_ERROR; each one
// caught is written to the framework log with the place it was caught.

#include "KxResult.h"

#include <exception>
#include <new>
#include <type_traits>
#include <utility>

namespace Kx::Parsers {

// Writes "<where>: caught <what> -> <code>" to the framework log.
void LogCaught(const char* where, const char* what, Result answer) noexcept;
// Writes "<where>: <what>" to the framework log.
void LogNote(const char* where, const char* what) noexcept;

template <typename F>
Result GuardSlot(const char* where, F&& body) noexcept
{
    try {
        if constexpr (std::is_same_v<decltype(body()), void>) {
            std::forward<F>(body)();
            return KX_OK;
        } else {
            return static_cast<Result>(std::forward<F>(body)());
        }
    } catch (Result r) {
        LogCaught(where, "a result", r);
        return r;
    } catch (const std::bad_alloc&) {
        LogCaught(where, "an allocation failure", EKX_NOT_ENOUGH_MEMORY);
        return EKX_NOT_ENOUGH_MEMORY;
    } catch (const std::exception& e) {
        LogCaught(where, e.what(), EKX_UNKNOWN_ERROR);
        return EKX_UNKNOWN_ERROR;
    } catch (...) {
        LogCaught(where, "an unknown exception", EKX_UNKNOWN_ERROR);
        return EKX_UNKNOWN_ERROR;
    }
}

} // namespace Kx::Parsers
