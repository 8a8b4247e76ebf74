#include "QKxBatchSessions.h"

#include "CKxAPI.h"

#include <QtGlobal>

#include <atomic>
#include <utility>
#include <vector>

namespace Kx::App {

namespace {

// Whether any batch took a session yet: before that nothing is kept, and
// the hooks have nothing to do.
std::atomic<bool> g_used{false};

// A thread that opened a batch: what shows it is alive, and the close of
// its spare when it ends.
struct OwnerThread {
    std::shared_ptr<const char> alive = std::make_shared<const char>('\0');
    ~OwnerThread()
    {
        alive.reset();
        QKxBatchSessions::closeOwn();
    }
};

// Set on a batch session's own thread as it closes its session: the close
// it runs must not wait for closes that wait for it.
thread_local bool t_closingSessionThread = false;

OwnerThread& ThisOwner()
{
    static thread_local OwnerThread owner;
    return owner;
}

} // namespace

QKxBatchSessions& QKxBatchSessions::instance()
{
    static QKxBatchSessions sessions;
    return sessions;
}

QKxBatchSessions::QKxBatchSessions()
{
    Kx::CKxAPI::instance().setClosedHook(&QKxBatchSessions::sessionClosed);
    g_used = true;
}

QKxBatchSessions::~QKxBatchSessions()
{
    g_used = false;
    Kx::CKxAPI::instance().setClosedHook(nullptr);
}

bool QKxBatchSessions::ownersLeft() const { return Kx::CKxAPI::instance().useCount() > m_open; }

Kx::Result QKxBatchSessions::take(std::shared_ptr<QKxSessionThread>* out, bool* reused, Owner* owner)
{
    *owner = {std::this_thread::get_id(), ThisOwner().alive};
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto spare = m_spares.find(owner->thread);
        if (spare != m_spares.end()) {
            *out = std::move(spare->second);
            m_spares.erase(spare);
            *reused = true;
            return Kx::KX_OK;
        }
        // Counted before it opens: while it opens, the owners look fewer
        // than they are, never more, so no spare outlives its owners.
        ++m_open;
    }
    *reused = false;
    const Kx::Result r = QKxSessionThread::start(out, [this] {
        t_closingSessionThread = true;
        std::lock_guard<std::mutex> lock(m_lock);
        --m_open;
    });
    if (Kx::Failed(r)) {
        std::lock_guard<std::mutex> lock(m_lock);
        --m_open; // the thread ended without a session to close
    }
    return r;
}

void QKxBatchSessions::giveBack(const Owner& owner, std::shared_ptr<QKxSessionThread> session, unsigned long waitMs)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The owner's exit takes its spare under this lock after its
        // `alive` expired: a spare kept here while it lives is closed then.
        if (!owner.alive.expired() && ownersLeft() && m_spares.count(owner.thread) == 0) {
            m_spares.emplace(owner.thread, std::move(session));
            return;
        }
    }
    close(session, waitMs);
}

void QKxBatchSessions::close(const std::shared_ptr<QKxSessionThread>& session, unsigned long waitMs)
{
    if (!session)
        return;
    if (waitMs == 0) {
        session->beginClose([] {});
        return;
    }
    // A close that runs out leaves the session to its thread, which closes
    // it once its engine answers: said, as the library stays loaded for it.
    if (!session->close([] {}, waitMs))
        qWarning("A batch session did not close within %lu ms; its thread closes it when its engine answers", waitMs);
}

template <class Pick>
void QKxBatchSessions::closeSpares(Pick pick)
{
    std::vector<std::shared_ptr<QKxSessionThread>> closing;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        pick(closing);
        m_closing += static_cast<uint32_t>(closing.size());
    }
    // Without the lock: each close runs the binder's hook again.
    for (const auto& session : closing)
        close(session, QKxDetachedRun::kStopWaitMs);
    std::lock_guard<std::mutex> lock(m_lock);
    m_closing -= static_cast<uint32_t>(closing.size());
    m_closed.notify_all();
}

void QKxBatchSessions::ownerDone()
{
    if (!g_used)
        return;
    // A new token: a batch opened before, released later, finds its
    // owner's token expired and closes its session instead of keeping it.
    ThisOwner().alive = std::make_shared<const char>('\0');
    closeOwn();
}

void QKxBatchSessions::closeOwn()
{
    if (!g_used)
        return;
    QKxBatchSessions& self = instance();
    const std::thread::id thread = std::this_thread::get_id();
    self.closeSpares([&](std::vector<std::shared_ptr<QKxSessionThread>>& closing) {
        const auto spare = self.m_spares.find(thread);
        if (spare == self.m_spares.end())
            return;
        closing.push_back(std::move(spare->second));
        self.m_spares.erase(spare);
    });
}

void QKxBatchSessions::sessionClosed()
{
    if (!g_used)
        return;
    QKxBatchSessions& self = instance();
    self.closeSpares([&](std::vector<std::shared_ptr<QKxSessionThread>>& closing) {
        if (self.ownersLeft())
            return;
        for (auto& [thread, spare] : self.m_spares)
            closing.push_back(std::move(spare));
        self.m_spares.clear();
    });
    // A close returns once the spares being closed are gone, also one that
    // an ending thread began to close meanwhile: after the last owner's
    // close no session is left, unless a spare's engine does not answer
    // within QKxDetachedRun::kStopWaitMs. The close then goes on without
    // it: the spare's thread closes its session once its engine answers,
    // and the client library stays loaded until it has.
    if (t_closingSessionThread)
        return;
    std::unique_lock<std::mutex> lock(self.m_lock);
    if (!self.m_closed.wait_for(lock, std::chrono::milliseconds(QKxDetachedRun::kStopWaitMs),
                                [&] { return self.m_closing == 0; }))
        qWarning("%u batch session(s) still closing after the last owner's close; the client library stays loaded "
                 "until they have",
                 self.m_closing);
}

uint32_t QKxBatchSessions::openSessions()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_open;
}

size_t QKxBatchSessions::spares()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_spares.size();
}

} // namespace Kx::App
