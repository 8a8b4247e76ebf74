#pragma once
// The result of a wrapper's last engine call (getLastError). A wrapper's
// notification receivers record theirs on the client library's notification
// thread while the thread that owns the wrapper records and reads its own,
// so the value is stored and read whole, never torn or raced.

#include "KxResult.h"

#include <atomic>

namespace Kx::App {

class QKxLastError {
public:
    QKxLastError() = default;
    // Each wrapper keeps its own: a copy starts afresh.
    QKxLastError(const QKxLastError&) = delete;
    QKxLastError& operator=(const QKxLastError&) = delete;

    QKxLastError& operator=(Kx::Result result)
    {
        m_value.store(result, std::memory_order_relaxed);
        return *this;
    }
    operator Kx::Result() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<Kx::Result> m_value{Kx::KX_OK};
};

} // namespace Kx::App
