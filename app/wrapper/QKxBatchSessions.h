#pragma once
// The sessions batches run on, kept between batches. Opening and closing a
// client-library session costs the library's own pauses and a round of
// commands with the engine each time, far more than a small batch itself: a
// run of one-item batches (one per folder of a dropped tree, one per
// one-shot list operation) would pay it for every batch. So a released
// batch gives its session back to the thread that opened the batch (its
// owner), and the owner's next batch takes it instead of opening one.
//
// A session serves one batch at a time: taken, it is the batch's alone until
// it is given back; a second batch of the same owner, alive at once, gets a
// new session, which closes when given back while a spare is kept already.
// So an asynchronous commit still runs on a session that is not the owner's
// own, and never on one another batch uses.
//
// A spare closes when its owner ends (the owner thread exits, or terminates
// a QKxApi), when no session but the batches' own is open any more (a spare
// must not keep the library loaded once its owners are gone), and a session
// whose batch did not end well is closed, never kept: its engine may be
// gone. A batch whose begin fails on a spare tries once more on a new
// session, as a spare's engine may have ended while it waited.

#include "KxResult.h"
#include "QKxDetachedRun.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace Kx::App {

class QKxBatchSessions {
public:
    // The thread a batch was opened on; `alive` expires when it ends.
    struct Owner {
        std::thread::id thread;
        std::weak_ptr<const void> alive;
    };

    static QKxBatchSessions& instance();

    // A session for a batch of the calling thread (*owner): the thread's
    // spare (*reused true) or a new one. The start's failure when a new one
    // cannot be opened.
    Kx::Result take(std::shared_ptr<QKxSessionThread>* out, bool* reused, Owner* owner);
    // The session of a released batch of `owner` whose end went well: kept
    // as the owner's spare while the owner lives and has none, and a
    // session other than the batches' is open; else closed, waiting at
    // most `waitMs`.
    void giveBack(const Owner& owner, std::shared_ptr<QKxSessionThread> session, unsigned long waitMs);
    // Closes a session that is not to serve another batch, waiting at most
    // `waitMs` for its close (0: not at all). A close that runs out is
    // reported as a warning and left to the session's thread.
    static void close(const std::shared_ptr<QKxSessionThread>& session, unsigned long waitMs);
    // Closes the calling thread's spare (its owner ends).
    static void closeOwn();
    // The calling thread terminated its entry object: its spare closes, and
    // so does the session of each of its batches alive now, when released.
    static void ownerDone();

    // Batch sessions open (serving a batch or spare), and spares kept.
    uint32_t openSessions();
    size_t spares();

private:
    QKxBatchSessions();
    ~QKxBatchSessions();
    // After any session of the binder closed: once only batch sessions are
    // left open, every spare is closed.
    static void sessionClosed();
    // Closes the spares that `pick` (under the lock) takes out.
    template <class Pick>
    void closeSpares(Pick pick);
    // Whether a session other than the batches' is open (under m_lock).
    bool ownersLeft() const;

    std::mutex m_lock;
    std::map<std::thread::id, std::shared_ptr<QKxSessionThread>> m_spares;
    // Spares whose close has begun and not yet been waited for.
    uint32_t m_closing = 0;
    std::condition_variable m_closed;
    // Sessions started here whose close has not begun.
    uint32_t m_open = 0;
};

} // namespace Kx::App
