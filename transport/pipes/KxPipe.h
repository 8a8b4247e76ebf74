#pragma once
// The byte stream between a client and the engine: the client end of a pipe
// (CKxPipe) and the server end (CKxServerPipe), over the local stream sockets
// of platform/pipes.
//
// A pipe is an IKxStream, so a record saves itself straight onto it and
// loads itself straight from it. Records travel length-framed (WriteRecord /
// ReadRecord): a little-endian uint32 byte count, then the record's saved
// form. The reader refuses a count past kMaxRecordBytes before reading any of
// it, answers GetRemaining with what is left of the record, so that every
// loader's length and count checks (Kx::CheckLoadable) are held to the
// record, and requires the record to fill its frame exactly.
//
// A record no larger than the staging buffers is saved into the write buffer
// and leaves in one request, and is gathered whole in the read buffer before
// it loads from there, so its fields cost no pipe call each. Inside a larger
// frame small writes collect in the buffer that leaves in one request at the
// end of the record, and reads are buffered the same way. A request larger
// than the buffer goes to the socket directly, cut into requests of at most
// kMaxRequestBytes, so large content never needs one kernel request of
// unbounded size.
//
// Time-outs count per wait: a read or write fails with Kx::EKX_FAILED_TIMEOUT
// once no byte has moved for the read (write) time-out. Abort, from any
// thread, makes a blocked Read, Write or Listen return Kx::EKX_CANCELLED; the
// operation that sees the cancel resets it, and an Abort while nothing waits
// cancels the next wait.
//
// ReadReply reads the answer to a record just sent, which is the one wait of
// every command round trip: it sleeps in the receive itself rather than in a
// poll before it (one system call a read, not two), with the read time-out
// as the socket's receive time-out. An Abort that finds such a read waiting
// shuts the connection down to wake it, so the read answers
// Kx::EKX_CANCELLED and the connection is gone; a caller that gives up on an
// answer ends the connection in any case (ExchangeCommand). A time-out or cancel before any byte of a record has
// moved leaves the connection usable; any failure inside a record, and any
// malformed record, shuts the connection down (the peer sees it closed),
// because the position inside the byte stream is lost.
//
// An end point that holds as many connections as it serves refuses a new
// one: it sends kFrameRefused where a record's byte count would be, and
// closes. A client end (Open) reading that gives Kx::EKX_BUSY, and a write that
// finds the connection closed can ask PeerRefused whether this was why.
//
// One thread reads and one thread writes a pipe at a time; a read and a
// write may be pending together. "All instances busy" and the peer checks
// are described in KxLocalSocket.h.

#include "KxLocalSocket.h"
#include "KxStream.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Kx {

// A frame: a little-endian uint32 byte count, then that many bytes of record.
inline constexpr uint32_t kFrameHeaderBytes = 4;
// Sent in place of a byte count by an end point that refuses a connection;
// no record is ever this long.
inline constexpr uint32_t kFrameRefused = 0xFFFFFFFFu;

inline void PutFrameHeader(uint32_t size, uint8_t* out)
{
    out[0] = static_cast<uint8_t>(size);
    out[1] = static_cast<uint8_t>(size >> 8);
    out[2] = static_cast<uint8_t>(size >> 16);
    out[3] = static_cast<uint8_t>(size >> 24);
}

inline uint32_t GetFrameHeader(const uint8_t* in)
{
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
}

} // namespace Kx

class CKxPipe : public CKxStreamImpl {
public:
    // Largest single read or write request given to the socket.
    static constexpr uint32_t kMaxRequestBytes = 5'000'000;
    // Kernel buffer size of each direction, and the size of each user-space
    // buffer; requests of at least this size bypass the buffers.
    static constexpr int kPipeBufferBytes = 0x2FFFF;
    static constexpr uint32_t kStagingBytes = 0x10000;
    // Largest record accepted from a peer.
    static constexpr uint32_t kMaxRecordBytes = static_cast<uint32_t>(Kx::kMaxLoadBytes);

    // Called with each request given to the socket (true for a write) and its
    // size; lets tests see how data is cut.
    using RequestObserver = std::function<void(bool write, uint32_t bytes)>;

    CKxPipe();
    ~CKxPipe() override;
    CKxPipe(const CKxPipe&) = delete;
    CKxPipe& operator=(const CKxPipe&) = delete;

    // Connects to the server end of the pipe `name` ("Cmd_<id>", "Ntf_<id>").
    // Kx::EKX_BUSY when the end point's backlog is full, otherwise any failure
    // (no such end point, another user's end point, a bad name) is
    // Kx::EKX_CONNECTION_TO_SERVER_FAILED.
    Kx::Result Open(const char16_t* name);
    // Makes another thread's blocked operation on this pipe return
    // Kx::EKX_CANCELLED. Always Kx::KX_OK.
    Kx::Result Abort();
    // Closes the connection and the cancel event. Always Kx::KX_OK.
    Kx::Result Close();
    // A zero argument leaves that time-out as it is. Both start as
    // Kx::Platform::kWaitForever.
    Kx::Result SetTimeouts(uint32_t readMs, uint32_t writeMs);

    // Not available on a pipe: Kx::EKX_NOT_IMPLEMENTED.
    Kx::Result GetSize(uint32_t* size) override;
    Kx::Result Peek(uint32_t* len, void* dst) override;
    // Reads exactly *len bytes (then *len is unchanged) or fails (then *len
    // is left as it was). Length 0 answers Kx::KX_OK at once.
    Kx::Result Read(uint32_t* len, void* dst) override;
    Kx::Result Write(uint32_t len, const void* src) override;
    // Bytes left of the record being read; Kx::EKX_NOT_SUPPORTED outside one.
    Kx::Result GetRemaining(uint32_t* left) override;

    // Sends one framed record (a length pass, then the record saved onto the
    // pipe). Kx::EKX_OUT_OF_RANGE for a record past kMaxRecordBytes, sent nothing.
    Kx::Result WriteRecord(IKxSerialization* record);
    // The same for the answer to a record this end has just sent (see
    // above): each wait sleeps in the receive; an Abort meanwhile ends the
    // connection.
    Kx::Result ReadReply(IKxSerialization* record);
    // Receives one framed record into `record` (its Load). A count past
    // kMaxRecordBytes gives Kx::EKX_OUT_OF_RANGE, a record that does not fill its
    // frame exactly Kx::EKX_INVALID_VALUE; both close the connection. A refusal
    // of the end point gives Kx::EKX_BUSY.
    Kx::Result ReadRecord(IKxSerialization* record);
    // After a write failed because the connection was closed: true when the
    // end point closed it with a refusal (then the answer is Kx::EKX_BUSY).
    // Does not wait.
    bool PeerRefused();
    // Ends the connection (the peer sees it closed) and drops what is
    // buffered for it; later reads and writes fail. For a caller that gave
    // up on a record the peer still owes: read later, it would be taken for
    // the answer to something else. Only the thread that reads and writes
    // the pipe calls it.
    void EndConnection();

    bool IsOpen() const { return m_cancel.IsValid(); }
    bool IsConnected() const { return m_socket.IsOpen(); }
    // Whether the connection still stands: neither ended here (closed, or
    // given up on) nor closed by the peer. Does not wait.
    bool StillConnected() const { return m_socket.IsOpen() && !m_socket.PeerClosed(); }
    const std::u16string& Name() const { return m_name; }
    void SetRequestObserver(RequestObserver observer) { m_observer = std::move(observer); }

    // Uses an already connected socket (one end of a LocalSocket::Pair).
    Kx::Result Attach(Kx::Platform::LocalSocket&& socket);

protected:
    // Takes a freshly connected socket: buffers sized and emptied.
    void TakeConnection(Kx::Platform::LocalSocket&& socket);
    // Drops the connection and what is buffered for it.
    void DropConnection();
    Kx::Result EnsureCancelEvent();
    // A wait of the socket's own that saw the cancel has reset it: so is the
    // Abort behind it answered.
    Kx::Result Seen(Kx::Result r);

    Kx::Platform::LocalSocket m_socket;
    Kx::Platform::CancelEvent m_cancel;
    uint32_t m_readTimeout = Kx::Platform::kWaitForever;
    uint32_t m_writeTimeout = Kx::Platform::kWaitForever;
    std::u16string m_name;

private:
    Kx::Result CheckUsable() const;
    Kx::Result ReadRecordImpl(IKxSerialization* record);
    // Loads a record of `size` bytes, no more than the read buffer holds,
    // from the buffer once all of it is there.
    Kx::Result LoadBuffered(IKxSerialization* record, uint32_t size);
    // Receives between 1 and len bytes: through the socket's poll-and-read,
    // or, while a reply is read, in one sleeping receive.
    Kx::Result Receive(uint8_t* dst, size_t len, size_t* got);
    Kx::Result ReceiveSleeping(uint8_t* dst, size_t len, size_t* got);
    // Sets the socket to block in its receives and the receive time-out to
    // the read time-out, each only when it is not so already.
    bool PrepareSleepingReceive();
    Kx::Result ReadRaw(uint8_t* dst, uint32_t len);
    Kx::Result FillReadBuffer();
    Kx::Result SendRequest(const uint8_t* src, size_t len);
    Kx::Result FlushWrites();

    RequestObserver m_observer;

    // Abort's side of a sleeping receive: whether a cancel is set and not
    // yet seen, and whether a receive sleeps now (Abort then wakes it by
    // shutting the connection down).
    std::mutex m_abortLock;
    bool m_abortPending = false;
    bool m_sleeping = false;
    // The reader's: a reply is being read; the socket blocks in receives;
    // the receive time-out the socket has.
    bool m_replyWait = false;
    bool m_socketBlocks = false;
    uint32_t m_socketReadTimeout = Kx::Platform::kWaitForever;

    // Read side: buffered bytes are m_readBuf[m_readPos, m_readEnd).
    std::vector<uint8_t> m_readBuf;
    size_t m_readPos = 0;
    size_t m_readEnd = 0;
    bool m_inReadRecord = false;
    bool m_readRecordStarted = false;
    uint32_t m_readRecordLeft = 0;

    // Write side: staged bytes of the record being written.
    std::vector<uint8_t> m_writeBuf;
    bool m_inWriteRecord = false;
    bool m_writeRecordOnWire = false;
    uint32_t m_writeRecordLeft = 0;

    // Connected by Open: only an end point's refusal means "busy"; to an
    // end point the same count is just too long.
    bool m_clientEnd = false;
};

// The server end of a pipe: listens for one client at a time. Disconnect
// lets that client go, and the same end may Listen again.
class CKxServerPipe : public CKxPipe {
public:
    CKxServerPipe() = default;
    ~CKxServerPipe() override;

    // Creates the end point's socket. Any failure (a bad name, a live end
    // point of the same name, the socket folder) is Kx::EKX_INVALID_HANDLE.
    Kx::Result Create(const char16_t* name);
    // Waits for a client of our uid. Kx::EKX_INVALID_HANDLE when not created,
    // Kx::EKX_FAILED while a client is still connected, Kx::EKX_CANCELLED after
    // Abort, Kx::EKX_FAILED_TIMEOUT when the time-out passes.
    Kx::Result Listen(uint32_t timeoutMs);
    // Lets the connected client go; always Kx::KX_OK.
    Kx::Result Disconnect();
    // Closes the client connection and the end point's socket; Kx::KX_OK.
    Kx::Result Close();

private:
    Kx::Platform::LocalListener m_listener;
};

// Kx::KX_OK when the pipe `name` has a server end to connect to; otherwise
// Kx::EKX_FAILED_TIMEOUT at once (a listening end point queues connections, so
// there is no instance to wait for; timeoutMs is accepted for the callers'
// sake).
Kx::Result WaitForPipe(const char16_t* name, uint32_t timeoutMs);
