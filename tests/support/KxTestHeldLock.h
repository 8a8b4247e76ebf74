#pragma once
// Holds a timed lock of the code under test from a thread of its own, so that
// a call of the test's thread waits for it and runs out, until the test lets
// it go (Release, or when the holder goes). The lock is held once the
// constructor returns; a lock the holder cannot have fails the test.

#include "CKxAutoLock.h"
#include "CKxWaitObject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <thread>

namespace KxTest {

class HeldLock {
public:
    HeldLock(CKxWaitObject& lock, uint32_t waitMs)
        : m_holder([this, &lock, waitMs] {
              CKxAutoLock guard(&lock);
              EXPECT_EQ(guard.Lock(waitMs), Kx::KX_OK);
              m_held.set_value();
              m_release.get_future().wait();
          })
    {
        m_held.get_future().wait();
    }
    ~HeldLock() { Release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    // Lets the lock go and waits for the holder to end; once only.
    void Release()
    {
        if (!m_holder.joinable())
            return;
        m_release.set_value();
        m_holder.join();
    }

private:
    std::promise<void> m_held;
    std::promise<void> m_release;
    std::thread m_holder;
};

} // namespace KxTest
