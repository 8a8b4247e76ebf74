#pragma once
// The engine side of one pipe pair: the server end of a command pipe and
// the client end of the matching notification pipe, through which the
// engine calls the client back.
//
// No client can hold up another. The listener thread waits on every
// connection at once and only ever reads what has arrived: a connection
// that sends nothing, or part of a record, costs a slot and nothing else.
// A record must arrive whole within the record time-out from its first
// byte, and a connection may stay quiet before and between its records for
// the idle time-out; either time-out ends that connection. An end point
// holds at most kMaxConnections; a further one is refused at once (its
// client reads Kx::EKX_BUSY) and the ones already held go on.
//
// Complete records go to the end point's worker thread, which handles them
// one at a time in the order they completed: HandleCommand answers, and for
// a synchronous record the same record goes back as the reply (direction 2,
// the handler's result as its status). The listener writes that reply as
// its client makes room for it, so that a client that does not read its
// answers holds up its own connection only; one that makes no room for
// kReplyTimeoutMs loses it. The two engine-control codes that
// attach and detach the notification pipe are answered here, for every end
// point. A synchronous command whose client has closed its connection by the
// time its turn comes is not run: its sender gave up on it. A one-way
// command is run even so, since its sender never waits.
//
// What an end point holds of received records is bounded by its receive
// budget, counted from a record's first byte until its handler is done with
// it. A record's whole frame is set aside from the budget as soon as its
// header has arrived, before any more of it is read; a connection whose
// record does not fit what is left is not read until enough comes back (a
// record ends, a connection goes), while its record time-out keeps running.
// Small records go on being served while a large one waits its turn, and
// however many connections announce large records, only what the budget
// allows is ever held.
//
// Only a peer of our own uid is ever accepted (the pipes' peer check): a
// connection of another user is dropped before a byte of it is read.
//
// The control end point (keep listening) serves any number of clients for
// as long as it is open. A session end point (not keep listening) belongs to
// the first connection it accepts, from that moment: later ones are refused,
// its client may stay quiet for as long as it likes (before its first record
// too), and the end point ends when that client goes, whether it sent
// anything or not; its pipe is then gone as well. Its listener thread then
// ends with how the client left: Kx::KX_OK when it closed its end between
// records, Kx::EKX_CANCELLED when it left a command it waited for behind
// (not run), a failure when the connection broke (a reset, a record cut
// off, a record that does not load or is too large, a time-out). A session
// whose client never connects ends once the connection idle time has passed
// (Kx::EKX_FAILED_TIMEOUT). Once the first record
// of its client is answered, the worker reads that client's records itself,
// one thread hand-over less per command, under the same rules: the record
// time-out, the receive budget (a record that does not fit goes back to the
// listener to wait for room), Close breaking off its wait, and a synchronous
// command whose client has left not run. Between records it sleeps in the
// receive itself (one system call for the wait and the read), and Close
// wakes it by ending the connection. It hands the connection back to the
// listener whenever the listener has to act: the rest of an answer to write,
// or the connection to end.
//
// Close, from any thread, breaks off whatever the threads wait for and
// joins them; nothing is freed while they still run. Every concrete end
// point closes itself in its own destructor, so that the threads never call
// into a half-destroyed object.

#include "CKxThreadWin.h"
#include "KxFileAnswer.h"
#include "KxFrameReader.h"
#include "KxIPCClient.h"
#include "KxPipe.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CKxIPCServer {
public:
    virtual Kx::Result Open(const char16_t* id, bool keepListening) = 0;
    virtual Kx::Result Close() = 0;
    virtual Kx::Result SendNotification(IKxCommand* notification) = 0;
    virtual Kx::Result SetKeepListening(bool keepListening) = 0;
    virtual Kx::Result SetListenTimeout(uint32_t ms) = 0;
    // Answers one command; the result becomes the reply's status.
    virtual Kx::Result HandleCommand(IKxCommand* command) = 0;
    virtual Kx::Result OnListenEnd() { return Kx::KX_OK; }
    virtual Kx::Result OnListenTimeout() { return Kx::KX_OK; }
    virtual ~CKxIPCServer() = default;
};

class CKxIPCServerWin : public CKxIPCServer, public CKxThreadWin {
public:
    // Connections one end point holds at once.
    static constexpr size_t kMaxConnections = 256;
    // Longest one record may take from its first byte to its last.
    static constexpr uint32_t kDefaultRecordTimeoutMs = 30000;
    // Longest a connection may stay quiet before its first record and
    // between records (a session's own client excepted).
    static constexpr uint32_t kDefaultIdleTimeoutMs = 60000;
    // Longest a reply waits for room on its connection (the listener
    // writes it as room comes, so only its own client waits).
    static constexpr uint32_t kReplyTimeoutMs = 30000;
    // Longest Close waits for the threads.
    static constexpr uint32_t kStopWaitMs = 10000;
    // A session's own client's answer of at least this many bytes goes to
    // the socket from where its values keep their bytes, not through a copy
    // of the whole record.
    static constexpr uint32_t kSendInPlaceMinBytes = 256 * 1024;
    // Bytes of records an end point holds at once: room for one of the
    // largest records, and beside it for smaller ones.
    static constexpr size_t kDefaultReceiveBudget =
        size_t{CKxPipe::kMaxRecordBytes} + Kx::kFrameHeaderBytes + 16 * 1024 * 1024;

    CKxIPCServerWin() = default;
    // Closes the end point and waits for its threads, however long it takes.
    ~CKxIPCServerWin() override;
    CKxIPCServerWin(const CKxIPCServerWin&) = delete;
    CKxIPCServerWin& operator=(const CKxIPCServerWin&) = delete;

    // Creates "Cmd_<id>" and starts the listener. The socket queues clients
    // from the moment it exists, so the id may be made known at once.
    // Kx::EKX_INVALID_HANDLE when the pipe cannot be created (a live end point of
    // that id, or anything else at its path), Kx::EKX_BUSY when this end point
    // is already open.
    Kx::Result Open(const char16_t* id, bool keepListening) override;
    // Breaks off the threads and joins them (up to kStopWaitMs, then the
    // pipes stay with them until the destructor), closes both pipes.
    Kx::Result Close() override;
    // Writes a notification on the notification pipe; a synchronous one
    // waits for the client's answer, whose status is returned.
    // Kx::EKX_INVALID_HANDLE when no client subscribed.
    Kx::Result SendNotification(IKxCommand* notification) override;
    Kx::Result SetKeepListening(bool keepListening) override;
    // While keep listening: how long the end point may hold no connection
    // before OnListenTimeout is asked whether to go on.
    Kx::Result SetListenTimeout(uint32_t ms) override;
    // The record and idle time-outs of the connections (0 leaves one as it
    // is); counts for connections accepted after the call.
    Kx::Result SetConnectionTimeouts(uint32_t recordMs, uint32_t idleMs);
    uint32_t RecordTimeout() const { return m_recordTimeout; }
    uint32_t IdleTimeout() const { return m_idleTimeout; }
    // The receive budget (not 0); set before Open. A record whose frame is
    // larger than the whole budget can never be held: its connection ends.
    Kx::Result SetReceiveBudget(size_t bytes);
    // Bytes of the budget in use now, and the most ever in use at once.
    size_t BufferedBytes() const { return m_buffered; }
    size_t PeakBufferedBytes() const { return m_peakBuffered; }

    // The listener loop (the thread's body).
    Kx::Result ThreadProc(uint32_t threadId, uintptr_t argument) override;

protected:
    const std::u16string& CommandPipeName() const { return m_cmdPipeName; }
    // True once a Close has begun: a long handler may end early.
    bool Closing() const { return m_closing; }
    // Close for a destructor: returns only once the threads have ended,
    // however long that takes.
    void CloseAndWait();
    // For a handler making the answer of a session's own client's command
    // (on the worker): the answer's blob of `len` bytes (at least
    // kSendInPlaceMinBytes) goes from the file `fd` at `offset` to the socket
    // inside the kernel, never through this process (`keeper` keeps fd open
    // until then). Answers the stand-in bytes the blob lends in their place
    // (see KxFileAnswer.h), or null when this answer goes otherwise: the
    // handler then reads the bytes itself. The file's bytes are taken as
    // the answer is sent, right after the handler returns.
    const uint8_t* AnswerFromFile(int fd, int64_t offset, uint32_t len, std::shared_ptr<const void> keeper);
    // Called on the worker once a command's answer is on its way to a
    // client still connected, before the worker waits for the next record:
    // time in which the client reads the answer and the end point would
    // otherwise be idle. A command that arrives meanwhile waits for it.
    virtual void AfterAnswer() {}

private:
    using Clock = std::chrono::steady_clock;
    struct Connection;
    struct Job {
        std::shared_ptr<Connection> connection;
        // The record is its first frameBytes bytes (the storage may be larger).
        std::vector<uint8_t> frame;
        size_t frameBytes = 0;
        // Whether its client was seen still connected just as the record
        // came in (else Handle asks the socket).
        bool peerChecked = false;
    };

    // Keeps a handled record's storage to receive the next record into,
    // where the connection keeps one (see the source), and empties `frame`.
    void KeepAsSpare(Connection& c, std::vector<uint8_t>& frame);

    Kx::Result ConnectNotificationPipe();
    Kx::Result DisconnectNotificationPipe();
    // Joins the listener: true once it has ended.
    bool StopListener(uint32_t timeoutMs);

    // Listener side.
    Kx::Result Serve();
    void AcceptPending(Clock::time_point now);
    void ReadFrom(const std::shared_ptr<Connection>& c, Clock::time_point now);
    // Queues a complete record, or sets the connection's next deadline.
    void Pump(const std::shared_ptr<Connection>& c, Clock::time_point now);
    void Drop(uint64_t id);
    // Sets aside from the budget what the connection's record needs before
    // more of it is read; false when that does not fit now.
    // `firstRead`: what may be read before the record's header is in.
    bool Admit(Connection& c, size_t firstRead = Kx::kFrameHeaderBytes);
    // Whether `bytes` more fit the budget now (nothing is set aside).
    bool HasRoom(size_t bytes) const;
    // Gives the connection's share of the budget back.
    void Release(Connection& c);
    // The same once a record is handled, keeping what is held of the next.
    void ReleaseHandled(Connection& c);
    void TakeBackFinished(Clock::time_point now);
    // Sends what the connection's socket takes of its reply.
    void WriteReply(const std::shared_ptr<Connection>& c, Clock::time_point now);

    // Worker side.
    void WorkerLoop();
    // Reads the next record of the session's client the worker holds
    // (`own`); false when woken first (own kept) or when the connection went
    // back to the listener (own reset: gone, stalled, hostile, or its record
    // waits for room in the budget).
    bool ReadOwnRecord(std::shared_ptr<Connection>& own, Job* job);
    void HandBack(std::shared_ptr<Connection> c);
    void Handle(Job& job);
    // Sends the answer made in `record` on the connection: what the socket
    // takes at once goes, the rest is left in c.reply for the listener (a
    // session's own client has the worker wait for room first). Answers a
    // failure after which the connection ends (no room for that long, the
    // client gone, stand-in bytes of a file answer that would go out in a
    // copy); throws, as Kx::CheckResult, when the answer cannot be made.
    Kx::Result SendReply(Connection& c, CKxCommand* record);
    Kx::Result Dispatch(IKxCommand* record);

    Kx::Platform::LocalListener m_listener;
    std::u16string m_cmdPipeName;
    CKxPipe m_ntfPipe;
    std::u16string m_ntfPipeName;
    std::atomic<bool> m_keepListening{false};
    std::atomic<bool> m_closing{false};
    bool m_listening = false; // a listener was started and not yet joined
    // Guards the notification pipe: one notification (and its answer) at a time.
    std::recursive_timed_mutex m_lock;
    // Guards the notification pipe's opening and closing, so that Close may
    // break off a wait on it without m_lock, which the waiting sender holds.
    std::mutex m_ntfPipeLife;
    std::atomic<uint32_t> m_listenTimeout{Kx::kInfinite};
    std::atomic<uint32_t> m_recordTimeout{kDefaultRecordTimeoutMs};
    std::atomic<uint32_t> m_idleTimeout{kDefaultIdleTimeoutMs};
    std::atomic<size_t> m_receiveBudget{kDefaultReceiveBudget};
    // Taken from by the listener and the worker; read by anyone.
    std::atomic<size_t> m_buffered{0};
    std::atomic<size_t> m_peakBuffered{0};

    // The listener's own: the connections and who is the session's client.
    std::map<uint64_t, std::shared_ptr<Connection>> m_connections;
    uint64_t m_nextId = 1;
    std::atomic<uint64_t> m_client{0}; // the worker reads it too
    bool m_clientGone = false;
    // How the session's client's connection ended, once it has.
    Kx::Result m_clientEnd = Kx::EKX_FAILED;
    Clock::time_point m_acceptPausedUntil{};
    Clock::time_point m_lastActivity{};

    // Between the listener and the worker.
    std::mutex m_queueLock;
    std::condition_variable m_queueReady;
    std::deque<Job> m_queue;                              // records to handle
    std::vector<std::shared_ptr<Connection>> m_finished; // handled, back to the listener
    bool m_workerStop = false;
    // The worker waits on its session's client rather than on the queue.
    bool m_workerReading = false;
    Kx::Platform::CancelEvent m_wake;       // wakes the listener
    Kx::Platform::CancelEvent m_workerWake; // wakes a worker that reads its client
    std::thread m_worker;
    // The worker's: storage its answers are saved into, kept between them,
    // and the record the next command loads into (one no handler kept).
    std::vector<uint8_t> m_replyFrame;
    CKxPtr<CKxCommand> m_spareRecord;
    // The worker's: whether the answer of the command being run goes out in
    // place, and the file range its blob takes its bytes from.
    bool m_answerInPlace = false;
    CKxFileAnswer m_fileAnswer;
};

// An end point with a fresh id of its own: a session's command pipe.
class CKxCmdEndPoint : public CKxIPCServerWin {
public:
    // The id is a fresh UUID in its 36-character form without braces.
    CKxCmdEndPoint();
    ~CKxCmdEndPoint() override { CloseAndWait(); }

    Kx::Result Start() { return Open(m_pipeId.c_str(), false); }
    Kx::Result Stop() { return Close(); }
    Kx::Result GetPipeId(std::u16string* out) const;
    Kx::Result SetPipeId(const char16_t* id);
    const std::u16string& PipeId() const { return m_pipeId; }
    // True until the listener loop has ended (the client went away).
    bool IsRunning() const { return m_running; }

    Kx::Result OnListenEnd() override;

private:
    std::u16string m_pipeId;
    std::atomic<bool> m_running{true};
};
