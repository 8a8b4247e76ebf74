#include "KxIPCServer.h"

#include "KxCommandSets.h"
#include "KxGatherSend.h"

#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <poll.h>

using namespace Kx;
using Kx::Platform::LocalSocket;

namespace {

// How long the listener waits for the client's notification pipe to exist.
constexpr uint32_t kNotificationPipeWaitMs = 10000;
// Most bytes taken from one connection per turn, so that one busy sender
// does not starve the others.
constexpr size_t kReadChunk = 64 * 1024;
// Most connections taken per turn, for the same reason.
constexpr int kAcceptsPerTurn = 64;
// What the worker's first read of a session client's record may take before
// the record's size is known: a small command and its frame in one read.
constexpr size_t kOwnFirstRead = 4096;
// The worker reads only its session's client: larger requests, fewer calls.
constexpr size_t kOwnReadChunk = 1024 * 1024;
// A session client's next record is waited for in the receive itself only
// when the worker took its last one at most this long ago: the worker is
// then usually back at the connection before its client, which had to read
// the answer first, has sent a command, and whether the client left is
// looked at by the listener, which watches the connection meanwhile (see
// ReadOwnRecord).
constexpr auto kQuickTurn = std::chrono::milliseconds(1);
// Pause before accepting again when the process is out of descriptors; the
// connections wait in the listening queue meanwhile.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// poll()'s wait until `deadline` (-1: none).
int PollWaitMs(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now)
{
    if (deadline == std::chrono::steady_clock::time_point::max())
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT_MAX));
}

// Tells a client that this end point takes no more connections: the one
// thing ever sent on such a connection, before it is closed.
void Refuse(LocalSocket& socket)
{
    uint8_t marker[kFrameHeaderBytes];
    PutFrameHeader(kFrameRefused, marker);
    // A fresh connection has room for four bytes; a client that has already
    // gone needs no answer.
    IgnoreResult(socket.SendAll(marker, sizeof(marker), 0, nullptr));
}

} // namespace

struct CKxIPCServerWin::Connection {
    enum class State { Quiet, Reading, Queued, Writing };

    uint64_t id = 0;
    LocalSocket socket;
    CKxFrameReader reader;
    // Written by the listener only.
    State state = State::Quiet;
    Clock::time_point deadline = Clock::time_point::max();
    // Bytes of the receive budget set aside for this connection's record,
    // from its first byte until it is handed back; changed by whichever
    // thread holds the connection (the listener, or the worker reading its
    // own client).
    size_t charge = 0;
    // Set by the listener when it sees the peer close while the worker
    // holds the connection.
    std::atomic<bool> peerGone{false};
    // Set by the worker: the connection ends once it is handed back.
    bool drop = false;
    // Set by the worker, then the listener's: the answer still to be sent
    // and how much of it has gone.
    std::vector<uint8_t> reply;
    size_t replySent = 0;
    // The storage of the last record handled, given back to the reader to
    // receive the next one into (used by whichever thread holds the
    // connection, like the reader).
    std::vector<uint8_t> spare;
    // How the connection ended, set by whichever thread found its end: a
    // session ends with it when this was its client.
    Result ended = Kx::EKX_FAILED;
    // When the worker last took a record of it (a session's own client).
    std::chrono::steady_clock::time_point taken{};

    // How a receive that failed (`r`), or whose bytes the reader refused
    // (`kept`), ends the connection: its client left in order (the end of
    // the stream between records) or not (a reset, a record cut off, a
    // record larger than the end point takes).
    Result EndOfReceive(Result r, Result kept, size_t budget) const
    {
        if (Failed(kept))
            return kept;
        if (reader.FrameBytes() > budget)
            return Kx::EKX_OUT_OF_RANGE;
        if (socket.PeerEnded() && reader.Empty())
            return Kx::KX_OK;
        return Failed(r) ? r : Kx::EKX_FAILED;
    }
};

CKxIPCServerWin::~CKxIPCServerWin()
{
    CloseAndWait();
}

void CKxIPCServerWin::CloseAndWait()
{
    // Threads that outlive Close still use the pipes, which die with this
    // object: wait for them, breaking off their waits again and again.
    while (Failed(Close())) {
    }
}

Result CKxIPCServerWin::Open(const char16_t* id, bool keepListening)
{
    return Guard([&]() -> Result {
        if (!id)
            return Kx::EKX_INVALID_POINTER;
        if (m_listening)
            return Kx::EKX_BUSY;
        m_keepListening = keepListening;
        m_cmdPipeName = u"Cmd_";
        m_cmdPipeName += id;
        m_ntfPipeName = u"Ntf_";
        m_ntfPipeName += id;
        std::string path;
        if (Failed(Platform::PipePath(m_cmdPipeName, &path)) || Failed(m_listener.Listen(path)))
            return Kx::EKX_INVALID_HANDLE;
        if (Failed(m_wake.Create()) || Failed(m_workerWake.Create())) {
            m_listener.Close();
            return Kx::EKX_INVALID_HANDLE;
        }
        m_closing = false;
        m_client = 0;
        m_clientGone = false;
        m_clientEnd = Kx::EKX_FAILED;
        m_workerStop = false;
        const Result r = Start(nullptr, 0);
        if (Failed(r)) {
            m_listener.Close();
            return r;
        }
        m_listening = true;
        return Kx::KX_OK;
    });
}

bool CKxIPCServerWin::StopListener(uint32_t timeoutMs)
{
    // The flag before the wake: a listener that consumed the wake while it
    // was busy finds the flag before it waits again.
    m_closing = true;
    m_wake.Set();
    // A command of this end point may be waiting for its client's answer to
    // a notification: that wait is broken off too, or the listener could
    // not be joined before the notification's own time-out.
    {
        std::lock_guard<std::mutex> life(m_ntfPipeLife);
        IgnoreResult(m_ntfPipe.Abort()); // always succeeds
    }
    return Stop(timeoutMs) != Kx::EKX_FAILED_TIMEOUT;
}

Result CKxIPCServerWin::Close()
{
    return Guard([&]() -> Result {
        if (!StopListener(kStopWaitMs))
            return Kx::EKX_FAILED_TIMEOUT; // the pipes stay with the listener
        m_listening = false;
        {
            std::lock_guard<std::recursive_timed_mutex> hold(m_lock);
            std::lock_guard<std::mutex> life(m_ntfPipeLife);
            IgnoreResult(m_ntfPipe.Close()); // always succeeds
        }
        m_listener.Close();
        return Kx::KX_OK;
    });
}

Result CKxIPCServerWin::SendNotification(IKxCommand* notification)
{
    return Guard([&]() -> Result {
        if (!notification)
            return Kx::EKX_INVALID_POINTER;
        const uint32_t timeout = notification->GetTimeout();
        bool locked;
        if (timeout == kInfinite)
            locked = (m_lock.lock(), true);
        else
            locked = m_lock.try_lock_for(std::chrono::milliseconds(timeout));
        if (!locked)
            return Kx::EKX_FAILED_TIMEOUT;
        std::unique_lock<std::recursive_timed_mutex> hold(m_lock, std::adopt_lock);
        // Once the end point closes nothing new goes out: its close broke off
        // the waits it found, and would wait on the pipe lock behind one that
        // began afterwards for as long as that one waits for its answer.
        if (m_closing)
            return Kx::EKX_CANCELLED;
        if (!m_ntfPipe.IsConnected())
            return Kx::EKX_INVALID_HANDLE;
        if (timeout != 0)
            CheckResult(m_ntfPipe.SetTimeouts(timeout, timeout));
        CheckResult(WriteCommand(&m_ntfPipe, notification));
        if (notification->GetCallMode() != kCmdSynchronous)
            return Kx::KX_OK;
        const Result answered = ReadCommand(&m_ntfPipe, notification);
        if (Failed(answered)) {
            // The answer is still owed: read later, it would be taken for
            // the next notification's. The client sees the pipe closed.
            m_ntfPipe.EndConnection();
            return answered;
        }
        return static_cast<Result>(notification->GetStatus());
    });
}

Result CKxIPCServerWin::SetKeepListening(bool keepListening)
{
    m_keepListening = keepListening;
    return Kx::KX_OK;
}

Result CKxIPCServerWin::SetListenTimeout(uint32_t ms)
{
    m_listenTimeout = ms;
    m_wake.Set(); // counts from now, not from the next event
    return Kx::KX_OK;
}

Result CKxIPCServerWin::SetConnectionTimeouts(uint32_t recordMs, uint32_t idleMs)
{
    if (recordMs != 0)
        m_recordTimeout = recordMs;
    if (idleMs != 0)
        m_idleTimeout = idleMs;
    return Kx::KX_OK;
}

Result CKxIPCServerWin::SetReceiveBudget(size_t bytes)
{
    if (bytes == 0)
        return Kx::EKX_INVALID_PARAMETER;
    m_receiveBudget = bytes;
    return Kx::KX_OK;
}

Result CKxIPCServerWin::ConnectNotificationPipe()
{
    if (Failed(WaitForPipe(m_ntfPipeName.c_str(), kNotificationPipeWaitMs)))
        return Kx::EKX_FAILED_TIMEOUT;
    std::lock_guard<std::recursive_timed_mutex> hold(m_lock);
    std::lock_guard<std::mutex> life(m_ntfPipeLife);
    // A second connect replaces the first connection.
    IgnoreResult(m_ntfPipe.Close()); // always succeeds
    // An end point that is closing attaches to nothing: its close has
    // broken off the pipe's waits and would not see a new pipe's.
    if (m_closing)
        return Kx::EKX_CANCELLED;
    return m_ntfPipe.Open(m_ntfPipeName.c_str());
}

Result CKxIPCServerWin::DisconnectNotificationPipe()
{
    // Breaks off a notification that waits for its answer, then waits for
    // it to let go of the pipe.
    {
        std::lock_guard<std::mutex> life(m_ntfPipeLife);
        IgnoreResult(m_ntfPipe.Abort()); // always succeeds
    }
    std::lock_guard<std::recursive_timed_mutex> hold(m_lock);
    std::lock_guard<std::mutex> life(m_ntfPipeLife);
    IgnoreResult(m_ntfPipe.Close()); // always succeeds
    return Kx::KX_OK;
}

// ---- listener

Result CKxIPCServerWin::ThreadProc(uint32_t, uintptr_t)
{
    const Result r = Guard([&] { return Serve(); });
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        m_workerStop = true;
        // A worker asleep in its session client's receive sees no event:
        // the connection ends under it, as it is about to anyway.
        if (m_workerReading) {
            const auto own = m_connections.find(m_client);
            if (own != m_connections.end())
                own->second->socket.Shutdown();
        }
    }
    m_queueReady.notify_all();
    m_workerWake.Set(); // a worker that reads its session's client

    if (m_worker.joinable())
        m_worker.join();
    m_queue.clear();
    m_finished.clear();
    m_connections.clear();
    m_buffered = 0;
    // A session serves its one client only: once the loop has ended nobody
    // is served there again, so nobody may connect (and wait in vain).
    if (!m_keepListening)
        m_listener.Close();
    // What the end point does once it ends is its own business; the loop's
    // own result is the thread's.
    IgnoreResult(Guard([&] { return OnListenEnd(); }));
    return r;
}

void CKxIPCServerWin::Drop(uint64_t id)
{
    const auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    if (id == m_client) {
        m_clientGone = true;
        m_clientEnd = it->second->ended;
    }
    Release(*it->second);
    m_connections.erase(it);
    if (m_connections.empty())
        m_lastActivity = Clock::now();
}

bool CKxIPCServerWin::Admit(Connection& c, size_t firstRead)
{
    // Before the header, what the first read may take; after it, the whole
    // frame.
    const size_t frame = c.reader.FrameBytes();
    const size_t need = frame != 0 ? frame : firstRead;
    if (c.charge >= need)
        return true;
    const size_t extra = need - c.charge;
    const size_t budget = m_receiveBudget;
    // The listener and the worker (for its session's client) both take.
    size_t buffered = m_buffered.load();
    do {
        if (extra > budget || buffered > budget - extra)
            return false;
    } while (!m_buffered.compare_exchange_weak(buffered, buffered + extra));
    c.charge = need;
    size_t peak = m_peakBuffered.load();
    while (buffered + extra > peak && !m_peakBuffered.compare_exchange_weak(peak, buffered + extra)) {
    }
    return true;
}

bool CKxIPCServerWin::HasRoom(size_t bytes) const
{
    const size_t budget = m_receiveBudget;
    const size_t buffered = m_buffered;
    return buffered <= budget && budget - buffered >= bytes;
}

void CKxIPCServerWin::Release(Connection& c)
{
    m_buffered -= c.charge;
    c.charge = 0;
}

void CKxIPCServerWin::ReleaseHandled(Connection& c)
{
    // Bytes of the next record already read stay set aside.
    const size_t keep = std::min(c.charge, c.reader.Held());
    m_buffered -= c.charge - keep;
    c.charge = keep;
}

void CKxIPCServerWin::Pump(const std::shared_ptr<Connection>& c, Clock::time_point now)
{
    std::vector<uint8_t> frame = std::move(c->spare);
    size_t frameBytes = 0;
    if (c->reader.TakeRecord(&frame, &frameBytes)) {
        c->state = Connection::State::Queued;
        c->deadline = Clock::time_point::max();
        bool workerReading;
        {
            std::lock_guard<std::mutex> hold(m_queueLock);
            m_queue.push_back({c, std::move(frame), frameBytes});
            workerReading = m_workerReading;
        }
        m_queueReady.notify_one();
        // A worker that waits on its session's client rather than on the
        // queue learns of the record this way.
        if (workerReading)
            m_workerWake.Set();
        return;
    }
    c->spare = std::move(frame);
    if (c->reader.Empty()) {
        c->state = Connection::State::Quiet;
        // A session's own client may stay quiet as long as it likes.
        const bool ownClient = !m_keepListening && c->id == m_client;
        c->deadline = ownClient ? Clock::time_point::max() : now + std::chrono::milliseconds(m_idleTimeout.load());
    } else if (c->state != Connection::State::Reading) {
        // The first byte of a record: the whole of it must follow in time.
        c->state = Connection::State::Reading;
        c->deadline = now + std::chrono::milliseconds(m_recordTimeout.load());
    }
}

void CKxIPCServerWin::ReadFrom(const std::shared_ptr<Connection>& c, Clock::time_point now)
{
    // Only into what Admit set aside: the header alone first, then no
    // further than the record's end, so that nothing is held that the
    // budget does not cover.
    bool read = false;
    for (;;) {
        const size_t want = std::min(kReadChunk, c->charge - c->reader.Held());
        size_t got = 0;
        const Result r = c->socket.ReceiveSome(c->reader.Reserve(want), want, &got, 0, nullptr);
        // A record that announces more than the largest one is hostile: the
        // stream cannot be trusted after it. One larger than the whole
        // budget could never be held.
        const Result kept = c->reader.Commit(Succeeded(r) ? got : 0);
        if (r == Kx::EKX_FAILED_TIMEOUT)
            break; // woken for nothing, or nothing more yet
        if (Failed(r) || Failed(kept) || c->reader.FrameBytes() > m_receiveBudget) {
            c->ended = c->EndOfReceive(r, kept, m_receiveBudget);
            Drop(c->id); // closed, failed or hostile; a partial record goes with it
            return;
        }
        read = true;
        // The header has just come: the rest follows in the same turn when
        // the budget has room for it.
        if (c->reader.Held() != kFrameHeaderBytes || c->reader.HasRecord() || !Admit(*c))
            break;
    }
    if (read)
        Pump(c, now);
}

void CKxIPCServerWin::AcceptPending(Clock::time_point now)
{
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        LocalSocket socket;
        const Result r = m_listener.Accept(0, nullptr, &socket);
        if (r == Kx::EKX_FAILED_TIMEOUT)
            return; // none waiting
        if (Failed(r)) {
            m_acceptPausedUntil = now + kAcceptPause;
            return;
        }
        const bool taken = !m_keepListening && m_client != 0;
        if (taken || m_connections.size() >= kMaxConnections) {
            Refuse(socket);
            continue;
        }
        // Both directions get the pipe's buffers, as the client's end has:
        // a large answer then leaves in fewer, larger pieces.
        socket.SetBufferSizes(CKxPipe::kPipeBufferBytes);
        auto c = std::make_shared<Connection>();
        c->id = m_nextId++;
        c->socket = std::move(socket);
        // A session belongs to the first connection it accepts, from the
        // moment it is accepted: its client may stay quiet before its first
        // command as long as after it, and its going ends the session even
        // when it never sent a thing.
        const bool ownClient = !m_keepListening;
        c->deadline = ownClient ? Clock::time_point::max() : now + std::chrono::milliseconds(m_idleTimeout.load());
        if (ownClient)
            m_client = c->id;
        m_connections.emplace(c->id, std::move(c));
    }
}

void CKxIPCServerWin::TakeBackFinished(Clock::time_point now)
{
    std::vector<std::shared_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        finished.swap(m_finished);
    }
    for (const auto& c : finished) {
        if (m_connections.count(c->id) == 0)
            continue;
        // The record is done with: its share of the budget comes back, but
        // for what is held of the next one (the worker may have read some).
        ReleaseHandled(*c);
        if (c->drop) {
            Drop(c->id);
            continue;
        }
        if (!c->reply.empty()) {
            c->state = Connection::State::Writing;
            WriteReply(c, now);
            continue;
        }
        // What followed the record may already hold the next one. Part of
        // one the worker began keeps the record time-out it set.
        c->state = c->reader.Empty() ? Connection::State::Quiet : Connection::State::Reading;
        Pump(c, now);
    }
}

void CKxIPCServerWin::WriteReply(const std::shared_ptr<Connection>& c, Clock::time_point now)
{
    // Only what the socket takes now: a client that does not read its
    // answers holds up its own connection and no other.
    size_t sent = 0;
    const Result r =
        c->socket.SendAll(c->reply.data() + c->replySent, c->reply.size() - c->replySent, 0, nullptr, &sent);
    c->replySent += sent;
    if (r == Kx::EKX_FAILED_TIMEOUT) {
        // No room: the client has kReplyTimeoutMs to make some.
        if (sent > 0 || c->deadline == Clock::time_point::max())
            c->deadline = now + std::chrono::milliseconds(kReplyTimeoutMs);
        return;
    }
    if (Failed(r)) {
        c->ended = r;
        Drop(c->id); // a reply that could not be written leaves the stream in doubt
        return;
    }
    std::vector<uint8_t>().swap(c->reply);
    c->state = Connection::State::Quiet;
    Pump(c, now); // what followed the record may already hold the next one
}

Result CKxIPCServerWin::Serve()
{
    m_worker = std::thread([this] { WorkerLoop(); });
    m_lastActivity = Clock::now();
    m_buffered = 0;
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Connection>> polled;
    for (;;) {
        if (m_closing)
            return Kx::EKX_CANCELLED;
        Clock::time_point now = Clock::now();
        TakeBackFinished(now);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            const auto& c = it->second;
            const bool expired = c->state != Connection::State::Queued && c->deadline <= now;
            ++it;
            if (expired) {
                c->ended = Kx::EKX_FAILED_TIMEOUT;
                Drop(c->id);
            }
        }
        // The session's client has gone: in order, or not.
        if (m_clientGone)
            return m_clientEnd;

        Clock::time_point next = Clock::time_point::max();
        // A session whose client never connects (it died after opening the
        // session) ends once an unknown connection would have been let go,
        // instead of keeping the engine up for ever.
        if (!m_keepListening && m_client == 0) {
            const auto due = m_lastActivity + std::chrono::milliseconds(m_idleTimeout.load());
            if (due <= now)
                AcceptPending(now); // one that came but was not taken yet still counts
            if (m_client == 0 && due <= now)
                return Kx::EKX_FAILED_TIMEOUT;
            if (m_client == 0)
                next = due;
        }
        const uint32_t listenTimeout = m_listenTimeout;
        if (m_keepListening && m_connections.empty() && listenTimeout != kInfinite) {
            const auto due = m_lastActivity + std::chrono::milliseconds(listenTimeout);
            if (due <= now) {
                const Result answer = Guard([&] { return OnListenTimeout(); });
                if (!m_keepListening || Failed(answer))
                    return Kx::EKX_FAILED_TIMEOUT;
                m_lastActivity = now;
                continue;
            }
            next = due;
        }

        fds.clear();
        polled.clear();
        fds.push_back({m_wake.Fd(), POLLIN, 0});
        const bool accepting = now >= m_acceptPausedUntil;
        fds.push_back({accepting ? m_listener.Fd() : -1, POLLIN, 0});
        if (!accepting)
            next = std::min(next, m_acceptPausedUntil);
        for (const auto& [id, c] : m_connections) {
            if (c->state == Connection::State::Queued) {
                // Only whether its client leaves while the worker has it.
                if (c->peerGone)
                    continue;
                fds.push_back({c->socket.Fd(), POLLRDHUP, 0});
            } else if (c->state == Connection::State::Writing) {
                fds.push_back({c->socket.Fd(), POLLOUT, 0});
                next = std::min(next, c->deadline);
            } else {
                next = std::min(next, c->deadline);
                // Not read until the budget has room for its record (the
                // oldest connections first); its time-out runs meanwhile.
                if (!Admit(*c))
                    continue;
                fds.push_back({c->socket.Fd(), POLLIN, 0});
            }
            polled.push_back(c);
        }
        const int wait = PollWaitMs(next, now);
        const int n = poll(fds.data(), fds.size(), wait);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Kx::EKX_FAILED;
        }
        if (n == 0)
            continue;
        now = Clock::now();
        if (fds[0].revents != 0)
            m_wake.Reset();
        if (fds[1].revents != 0)
            AcceptPending(now);
        for (size_t i = 0; i < polled.size(); ++i) {
            const auto& c = polled[i];
            if (fds[i + 2].revents == 0 || m_connections.count(c->id) == 0)
                continue;
            if (c->state == Connection::State::Queued)
                c->peerGone = true;
            else if (c->state == Connection::State::Writing)
                WriteReply(c, now);
            else
                ReadFrom(c, now);
        }
    }
}

// ---- worker

void CKxIPCServerWin::WorkerLoop()
{
    // The session's own client, once its first record is answered: the
    // worker reads its records itself, which spares each command a hand-over
    // to the listener and back. The listener meanwhile leaves it alone (it
    // stays queued there) and goes on with everybody else.
    std::shared_ptr<Connection> own;
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> hold(m_queueLock);
            if (!own)
                m_queueReady.wait(hold, [&] { return m_workerStop || !m_queue.empty(); });
            // What is still queued when the end point closes is not run.
            if (m_workerStop)
                return;
            if (!m_queue.empty()) {
                job = std::move(m_queue.front());
                m_queue.pop_front();
            } else {
                m_workerReading = true;
            }
        }
        if (!job.connection) {
            const bool got = ReadOwnRecord(own, &job);
            {
                std::lock_guard<std::mutex> hold(m_queueLock);
                m_workerReading = false;
            }
            if (!got)
                continue;
        }
        Handle(job);
        std::shared_ptr<Connection>& c = job.connection;
        if (!c->drop)
            AfterAnswer();
        // Its client's next record is read here too, unless the listener has
        // something to do with the connection: the rest of an answer to
        // write, a connection to end, or any client but a session's own.
        if (!m_keepListening && c->id == m_client && !c->drop && c->reply.empty()) {
            ReleaseHandled(*c);
            own = std::move(c);
            continue;
        }
        if (own == c)
            own.reset();
        HandBack(std::move(c));
    }
}

void CKxIPCServerWin::HandBack(std::shared_ptr<Connection> c)
{
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        m_finished.push_back(std::move(c));
    }
    m_wake.Set();
}

bool CKxIPCServerWin::ReadOwnRecord(std::shared_ptr<Connection>& own, Job* job)
{
    Connection& c = *own;
    // `ended`: how the connection ended, when it is to be dropped.
    const auto handBack = [&](bool drop, Result ended = Kx::EKX_FAILED) {
        c.drop = drop;
        if (drop)
            c.ended = ended;
        // A record begun here keeps running against its time-out there.
        if (!c.reader.Empty() && c.deadline == Clock::time_point::max())
            c.deadline = Clock::now() + std::chrono::milliseconds(m_recordTimeout.load());
        HandBack(std::move(own));
        return false;
    };
    // Whether the poll just before the read that completed the record saw
    // the client still there.
    bool peerSeen = false;
    for (;;) {
        std::vector<uint8_t> frame = std::move(c.spare);
        size_t frameBytes = 0;
        if (c.reader.TakeRecord(&frame, &frameBytes)) {
            // The next record's time-out runs from when it is looked for.
            c.deadline = Clock::time_point::max();
            c.taken = Clock::now();
            job->connection = own;
            job->frame = std::move(frame);
            job->frameBytes = frameBytes;
            job->peerChecked = peerSeen;
            return true;
        }
        c.spare = std::move(frame);
        peerSeen = false;
        // As on the listener: the client may stay quiet as long as it likes
        // between records, but a record must arrive whole in time.
        Clock::time_point now = Clock::now();
        if (c.reader.Empty())
            c.deadline = Clock::time_point::max();
        else if (c.deadline == Clock::time_point::max())
            c.deadline = now + std::chrono::milliseconds(m_recordTimeout.load());
        // Right after a quick answer the worker sleeps in the receive itself
        // until the next record comes: one system call where a poll and a
        // receive would be two. The worker is back before its client can
        // have sent a record and left, so the poll's look at whether the
        // client has left adds little: the listener watches for that meanwhile
        // (peerGone), and a client that leaves the moment its record is out
        // races either look (a worker that loses its core between the
        // answer and the receive loses that race more often). After a
        // longer turn the worker polls as below. The
        // bytes are charged to the budget once they are in: nothing but this
        // client takes from a session's budget, so the room seen before the
        // wait is still there. Close ends the wait by ending the connection
        // (ThreadProc).
        if (c.reader.Empty() && now - c.taken < kQuickTurn && HasRoom(kOwnFirstRead)) {
            size_t got = 0;
            const Result r = c.socket.ReceiveWaiting(c.reader.Reserve(kOwnFirstRead), kOwnFirstRead, &got);
            const Result kept = c.reader.Commit(Succeeded(r) ? got : 0);
            if (Failed(r) || Failed(kept) || c.reader.FrameBytes() > m_receiveBudget)
                return handBack(true, c.EndOfReceive(r, kept, m_receiveBudget)); // closed, failed or hostile
            if (!Admit(c, kOwnFirstRead) && !Admit(c, kFrameHeaderBytes))
                return handBack(false);
            peerSeen = true;
            continue;
        }
        const int wait = PollWaitMs(c.deadline, now);
        pollfd fds[2] = {{c.socket.Fd(), POLLIN | POLLRDHUP, 0}, {m_workerWake.Fd(), POLLIN, 0}};
        const int n = poll(fds, 2, wait);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return handBack(true);
        }
        if (fds[1].revents != 0) {
            // The end point closes, or a record of somebody else is queued.
            m_workerWake.Reset();
            return false;
        }
        if (n == 0) {
            if (Clock::now() >= c.deadline)
                return handBack(true, Kx::EKX_FAILED_TIMEOUT); // a partial record goes with its connection
            continue;
        }
        // Whatever it sent before it left is still read (and a one-way
        // command still run); a command that waits for its answer is not.
        if ((fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0)
            c.peerGone = true;
        peerSeen = true;
        // A small record comes in one read: the first takes up to
        // kOwnFirstRead, when the budget has room for that, else the header
        // alone; the rest of a larger one follows once its frame is set
        // aside. A record that does not fit the budget now waits for room on
        // the listener, which sees it come back.
        if (!Admit(c, kOwnFirstRead) && !Admit(c, kFrameHeaderBytes))
            return handBack(false);
        for (;;) {
            const size_t want = std::min(kOwnReadChunk, c.charge - c.reader.Held());
            size_t got = 0;
            const Result r = c.socket.ReceiveSome(c.reader.Reserve(want), want, &got, 0, nullptr);
            const Result kept = c.reader.Commit(Succeeded(r) ? got : 0);
            if (r == Kx::EKX_FAILED_TIMEOUT)
                break;
            if (Failed(r) || Failed(kept) || c.reader.FrameBytes() > m_receiveBudget)
                return handBack(true, c.EndOfReceive(r, kept, m_receiveBudget)); // closed, failed or hostile
            if (c.reader.HasRecord() || c.reader.FrameBytes() == 0 || c.charge >= c.reader.FrameBytes())
                break;
            if (!Admit(c, kFrameHeaderBytes))
                return handBack(false);
        }
    }
}

Result CKxIPCServerWin::Dispatch(IKxCommand* record)
{
    KxCmdId key;
    CheckResult(record->GetCommandId(&key));
    if (key == Cmd::kConnectNotification)
        return Guard([&] { return ConnectNotificationPipe(); });
    if (key == Cmd::kDisconnectNotification)
        return Guard([&] { return DisconnectNotificationPipe(); });
    return Guard([&] { return HandleCommand(record); });
}

void CKxIPCServerWin::Handle(Job& job)
{
    Connection& c = *job.connection;
    // A large record's content stays in its frame (a write's megabytes are
    // not copied again): the frame then lives as long as the values that
    // refer to it.
    std::shared_ptr<std::vector<uint8_t>> lent;
    if (job.frameBytes >= CKxBufferStreamer::kLendMinBytes)
        lent = std::make_shared<std::vector<uint8_t>>(std::move(job.frame));
    // The last command's record, unless a handler kept it (a load replaces
    // all it held); counted from the start, so that a handler that takes a
    // reference of its own keeps the record alive past this call.
    CKxPtr<CKxCommand> record = std::move(m_spareRecord);
    const Result handled = Guard([&]() -> Result {
        if (!record)
            record = new CKxCommand();
        // A record that does not load leaves the stream in doubt: the
        // connection ends, as it would at a read failure.
        if (lent)
            CheckResult(LoadCommandFrame(lent->data(), job.frameBytes, record.Get(), lent));
        else
            CheckResult(LoadCommandFrame(job.frame.data(), job.frameBytes, record.Get()));
        KeepAsSpare(c, job.frame);
        if (m_closing)
            return Kx::EKX_CANCELLED;
        // Somebody else's record on a session that is taken.
        if (!m_keepListening && c.id != m_client)
            return Kx::EKX_BUSY;
        const bool synchronous = record->GetCallMode() == kCmdSynchronous;
        // A sender that waits for the answer and has closed its connection
        // has given up on the command: it is not run.
        if (synchronous && (c.peerGone || (!job.peerChecked && c.socket.PeerClosed())))
            return Kx::EKX_CANCELLED;
        // Only an answer the worker sends itself, in place, may take its
        // blob from a file (AnswerFromFile); whatever was registered goes
        // with this answer.
        struct FileAnswerScope {
            CKxIPCServerWin& server;
            ~FileAnswerScope()
            {
                server.m_answerInPlace = false;
                server.m_fileAnswer.Clear();
            }
        } fileAnswerScope{*this};
        m_answerInPlace = synchronous && !m_keepListening && c.id == m_client;
        const Result result = Guard([&] { return Dispatch(record.Get()); });
        m_answerInPlace = false;
        if (!synchronous)
            return Kx::KX_OK;
        CheckResult(record->SetDirection(kCmdReply));
        CheckResult(record->SetStatus(result));
        return SendReply(c, record.Get());
    });
    // A record that did not load, or an answer that could not be made (or
    // one given up on by its client, which has left: cancelled).
    if (Failed(handled)) {
        c.drop = true;
        c.ended = handled;
    }
    // Nobody else holds the record: emptied, it takes the next command.
    if (record) {
        record->AddRef();
        if (record->Release() == 1 && Succeeded(record->Reset()))
            m_spareRecord = std::move(record);
        record = nullptr;
    }
    // The record is emptied or gone: unless a value of it is still held
    // elsewhere, the frame it was loaded from receives the next one.
    if (lent && lent.use_count() == 1)
        KeepAsSpare(c, *lent);
}

Result CKxIPCServerWin::SendReply(Connection& c, CKxCommand* record)
{
    // A session's own client waits for this answer and sends nothing
    // meanwhile: the worker writes it itself as room comes (each wait as
    // long as the listener's), one hand-over less per large answer, and a
    // large one straight from the values that hold its bytes. Close
    // breaks the wait off, and the listener takes the rest. Anybody
    // else's answer goes on through the listener, so that no client
    // holds up another.
    const bool ownClient = !m_keepListening && c.id == m_client;
    if (ownClient) {
        // Saved once, its size learnt on the way: a small answer is one
        // span of the worker's reused storage, a large one goes from where
        // its values hold their bytes.
        IKxSerialization* ser = nullptr;
        CheckResult(record->QueryInterface(IID_IKxSerializationNoRef, reinterpret_cast<void**>(&ser)));
        // A file's bytes are spliced into the socket, where only the
        // descriptor's own mode keeps the splice from waiting without the
        // time-out and Close's wake: it stops blocking for that answer.
        if (m_fileAnswer.Pending())
            CheckResult(c.socket.SetBlocking(false));
        std::vector<uint8_t> unsent;
        uint32_t size = 0;
        const Result r = Engine::SaveAndSendGathered(c.socket, ser, CKxPipe::kMaxRecordBytes, kReplyTimeoutMs,
                                                     &m_workerWake, m_fileAnswer, m_replyFrame, &unsent, &size);
        if (m_replyFrame.capacity() > CKxFrameReader::kKeptRoomBytes)
            std::vector<uint8_t>().swap(m_replyFrame);
        if (r == Kx::EKX_CANCELLED) {
            m_workerWake.Set(); // seen here, still meant for the worker's loop
            c.reply = std::move(unsent);
            c.replySent = 0;
            return Kx::KX_OK;
        }
        // Too large for a record: answered below as such.
        if (r != Kx::EKX_OUT_OF_RANGE)
            return r; // a failure (no room for that long, or the client gone) ends the connection
    }
    // Stand-in bytes never go out in a copy of the record.
    if (m_fileAnswer.Pending())
        return Kx::EKX_FAILED;
    // The worker's own reply storage, reused from answer to answer.
    std::vector<uint8_t>& frame = m_replyFrame;
    size_t frameBytes = 0;
    Result saved = SaveCommandFrame(record, &frame, &frameBytes);
    if (saved == Kx::EKX_OUT_OF_RANGE) {
        // Outputs too large for a record: the client learns so instead
        // of waiting for an answer that never comes.
        CheckResult(record->Reset());
        CheckResult(record->SetStatus(Kx::EKX_OUT_OF_RANGE));
        saved = SaveCommandFrame(record, &frame, &frameBytes);
    }
    CheckResult(saved);
    // What the socket takes now goes at once, also when the end point
    // is closing (the answer to a shut-down); the listener writes the
    // rest as the client makes room.
    size_t sent = 0;
    Result r = c.socket.SendAll(frame.data(), frameBytes, 0, nullptr, &sent);
    if (r == Kx::EKX_FAILED_TIMEOUT && ownClient) {
        size_t more = 0;
        r = c.socket.SendAll(frame.data() + sent, frameBytes - sent, kReplyTimeoutMs, &m_workerWake, &more);
        sent += more;
        if (r == Kx::EKX_FAILED_TIMEOUT)
            return r; // no room for that long: the connection ends
        if (r == Kx::EKX_CANCELLED) {
            m_workerWake.Set(); // seen here, still meant for the worker's loop
            r = Kx::EKX_FAILED_TIMEOUT;
        }
    }
    if (r != Kx::EKX_FAILED_TIMEOUT) {
        if (frame.capacity() > CKxFrameReader::kKeptRoomBytes)
            std::vector<uint8_t>().swap(frame);
        return r;
    }
    frame.resize(frameBytes);
    c.reply = std::move(frame);
    frame = {};
    c.replySent = sent;
    return Kx::KX_OK;
}

void CKxIPCServerWin::KeepAsSpare(Connection& c, std::vector<uint8_t>& frame)
{
    // The storage of the record just handled receives the next record of a
    // session's own client, unless it is larger than a connection keeps
    // between records. Any other connection keeps none: the receive budget
    // bounds what the end point holds for records, and a quiet connection
    // must not hold a record's worth beside it.
    if (!m_keepListening && c.id == m_client && frame.capacity() <= CKxFrameReader::kKeptRoomBytes
        && frame.capacity() > c.spare.capacity())
        c.spare = std::move(frame);
    frame = {};
}

const uint8_t* CKxIPCServerWin::AnswerFromFile(int fd, int64_t offset, uint32_t len,
                                               std::shared_ptr<const void> keeper)
{
    if (!m_answerInPlace || len < kSendInPlaceMinBytes)
        return nullptr;
    return m_fileAnswer.Take(fd, offset, len, std::move(keeper));
}

// ---- command end point

CKxCmdEndPoint::CKxCmdEndPoint()
{
    m_pipeId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdU16String();
}

Result CKxCmdEndPoint::GetPipeId(std::u16string* out) const
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Guard([&] {
        *out = m_pipeId;
        return Kx::KX_OK;
    });
}

Result CKxCmdEndPoint::SetPipeId(const char16_t* id)
{
    if (!id)
        return Kx::EKX_INVALID_POINTER;
    return Guard([&] {
        m_pipeId = id;
        return Kx::KX_OK;
    });
}

Result CKxCmdEndPoint::OnListenEnd()
{
    m_running = false;
    return Kx::KX_OK;
}
