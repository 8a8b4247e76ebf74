#include "KxPipe.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

using namespace Kx;
using Kx::Platform::LocalSocket;

namespace {

// Clears a flag when a record operation ends, however it ends.
struct FlagScope {
    bool& flag;
    explicit FlagScope(bool& f) : flag(f) { flag = true; }
    ~FlagScope() { flag = false; }
};

} // namespace

CKxPipe::CKxPipe() = default;

CKxPipe::~CKxPipe()
{
    IgnoreResult(Close()); // always succeeds
}

Result CKxPipe::EnsureCancelEvent()
{
    return m_cancel.IsValid() ? Kx::KX_OK : m_cancel.Create();
}

void CKxPipe::TakeConnection(LocalSocket&& socket)
{
    m_socket = std::move(socket);
    m_socket.SetBufferSizes(kPipeBufferBytes);
    m_readBuf.resize(kStagingBytes);
    m_readPos = m_readEnd = 0;
    m_writeBuf.clear();
    m_writeBuf.reserve(kStagingBytes);
    m_inReadRecord = m_inWriteRecord = false;
    m_clientEnd = false;
    // A fresh socket does not block and has no receive time-out.
    m_socketBlocks = false;
    m_socketReadTimeout = Platform::kWaitForever;
}

void CKxPipe::DropConnection()
{
    m_socket.Close();
    m_readPos = m_readEnd = 0;
    m_writeBuf.clear();
}

Result CKxPipe::Attach(LocalSocket&& socket)
{
    return Guard([&]() -> Result {
        if (!socket.IsOpen())
            return Kx::EKX_INVALID_HANDLE;
        CheckResult(EnsureCancelEvent());
        TakeConnection(std::move(socket));
        return Kx::KX_OK;
    });
}

Result CKxPipe::Open(const char16_t* name)
{
    return Guard([&]() -> Result {
        if (!name)
            return Kx::EKX_INVALID_POINTER;
        m_name = name;
        DropConnection();
        std::string path;
        if (Failed(Platform::PipePath(m_name, &path)))
            return Kx::EKX_CONNECTION_TO_SERVER_FAILED;
        LocalSocket socket;
        const Result r = socket.Connect(path);
        if (Failed(r))
            return r;
        if (Failed(EnsureCancelEvent()))
            return Kx::EKX_CONNECTION_TO_SERVER_FAILED;
        TakeConnection(std::move(socket));
        m_clientEnd = true;
        return Kx::KX_OK;
    });
}

Result CKxPipe::Abort()
{
    std::lock_guard<std::mutex> lock(m_abortLock);
    // Without an event (a closed pipe) there is no wait to cancel, then or
    // after the next Open.
    if (!m_cancel.IsValid())
        return Kx::KX_OK;
    m_abortPending = true;
    m_cancel.Set();
    // A receive sleeping for a reply sees no event: the connection ends
    // under it, which it was going to do once cancelled anyway.
    if (m_sleeping)
        m_socket.Shutdown();
    return Kx::KX_OK;
}

Result CKxPipe::Seen(Result r)
{
    if (r == Kx::EKX_CANCELLED) {
        std::lock_guard<std::mutex> lock(m_abortLock);
        m_abortPending = false;
    }
    return r;
}

Result CKxPipe::Close()
{
    DropConnection();
    std::lock_guard<std::mutex> lock(m_abortLock);
    m_abortPending = false;
    m_cancel.Close();
    return Kx::KX_OK;
}

Result CKxPipe::SetTimeouts(uint32_t readMs, uint32_t writeMs)
{
    if (readMs != 0)
        m_readTimeout = readMs;
    if (writeMs != 0)
        m_writeTimeout = writeMs;
    return Kx::KX_OK;
}

Result CKxPipe::GetSize(uint32_t*) { return Kx::EKX_NOT_IMPLEMENTED; }
Result CKxPipe::Peek(uint32_t*, void*) { return Kx::EKX_NOT_IMPLEMENTED; }

Result CKxPipe::GetRemaining(uint32_t* left)
{
    if (!m_inReadRecord)
        return Kx::EKX_NOT_SUPPORTED;
    *left = m_readRecordLeft;
    return Kx::KX_OK;
}

Result CKxPipe::CheckUsable() const
{
    if (!m_cancel.IsValid())
        return Kx::EKX_INVALID_HANDLE;
    // A server end without a client, or a connection already ended.
    if (!m_socket.IsOpen())
        return Kx::EKX_FAILED;
    return Kx::KX_OK;
}

// ---- reading

bool CKxPipe::PrepareSleepingReceive()
{
    const int fd = m_socket.Fd();
    if (!m_socketBlocks) {
        // Every other use of the socket says per call that it must not wait.
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            return false;
        m_socketBlocks = true;
    }
    if (m_socketReadTimeout != m_readTimeout) {
        timeval limit{};
        if (m_readTimeout != Platform::kWaitForever) {
            limit.tv_sec = static_cast<time_t>(m_readTimeout / 1000);
            limit.tv_usec = static_cast<suseconds_t>(m_readTimeout % 1000) * 1000;
            // Zero would mean no limit at all.
            if (m_readTimeout == 0)
                limit.tv_usec = 1;
        }
        if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0)
            return false;
        m_socketReadTimeout = m_readTimeout;
    }
    return true;
}

Result CKxPipe::ReceiveSleeping(uint8_t* dst, size_t len, size_t* got)
{
    *got = 0;
    if (!PrepareSleepingReceive())
        return Seen(m_socket.ReceiveSome(dst, len, got, m_readTimeout, &m_cancel));
    const bool forever = m_readTimeout == Platform::kWaitForever;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : m_readTimeout);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_abortLock);
            if (m_abortPending) {
                m_abortPending = false;
                m_cancel.Reset();
                return Kx::EKX_CANCELLED;
            }
            m_sleeping = true;
        }
        const ssize_t n = recv(m_socket.Fd(), dst, len, 0);
        const int error = errno;
        bool aborted = false;
        {
            std::lock_guard<std::mutex> lock(m_abortLock);
            m_sleeping = false;
            // Bytes that came are taken; an Abort then cancels the next wait.
            if (m_abortPending && n <= 0) {
                m_abortPending = false;
                m_cancel.Reset();
                aborted = true;
            }
        }
        if (n > 0) {
            *got = static_cast<size_t>(n);
            return Kx::KX_OK;
        }
        if (aborted)
            return Kx::EKX_CANCELLED;
        if (n == 0)
            return Kx::EKX_FAILED; // the peer closed its end
        if (error == EINTR) {
            if (forever)
                continue;
            // Another sleep of the whole time-out after each signal would
            // let signals that keep coming keep the wait alive: the rest of
            // it is a polled one, which also takes what came meanwhile when
            // no time is left.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            return Seen(m_socket.ReceiveSome(dst, len, got, left > 0 ? static_cast<uint32_t>(left) : 0, &m_cancel));
        }
        if (error == EAGAIN || error == EWOULDBLOCK)
            return Kx::EKX_FAILED_TIMEOUT;
        return Kx::EKX_FAILED;
    }
}

Result CKxPipe::Receive(uint8_t* dst, size_t len, size_t* got)
{
    if (m_replyWait)
        return ReceiveSleeping(dst, len, got);
    return Seen(m_socket.ReceiveSome(dst, len, got, m_readTimeout, &m_cancel));
}

Result CKxPipe::FillReadBuffer()
{
    m_readPos = m_readEnd = 0;
    if (m_observer)
        m_observer(false, kStagingBytes);
    size_t got = 0;
    const Result r = Receive(m_readBuf.data(), kStagingBytes, &got);
    if (Failed(r))
        return r;
    m_readEnd = got;
    return Kx::KX_OK;
}

Result CKxPipe::ReadRaw(uint8_t* dst, uint32_t len)
{
    uint32_t done = 0;
    while (done < len) {
        const size_t buffered = m_readEnd - m_readPos;
        if (buffered > 0) {
            const size_t take = std::min<size_t>(buffered, len - done);
            std::memcpy(dst + done, m_readBuf.data() + m_readPos, take);
            m_readPos += take;
            done += static_cast<uint32_t>(take);
            m_readRecordStarted = true;
            continue;
        }
        const uint32_t left = len - done;
        if (left < kStagingBytes) {
            const Result r = FillReadBuffer();
            if (Failed(r))
                return r;
            continue;
        }
        // Large remainder: straight into the caller's memory, one request
        // of at most kMaxRequestBytes at a time.
        const uint32_t chunk = std::min(left, kMaxRequestBytes);
        if (m_observer)
            m_observer(false, chunk);
        uint32_t filled = 0;
        while (filled < chunk) {
            size_t got = 0;
            const Result r = Receive(dst + done + filled, chunk - filled, &got);
            if (Failed(r))
                return r;
            filled += static_cast<uint32_t>(got);
            m_readRecordStarted = true;
        }
        done += chunk;
    }
    return Kx::KX_OK;
}

Result CKxPipe::Read(uint32_t* len, void* dst)
{
    return Guard([&]() -> Result {
        const Result usable = CheckUsable();
        if (Failed(usable))
            return usable;
        if (!len)
            return Kx::EKX_INVALID_POINTER;
        const uint32_t want = *len;
        if (want == 0)
            return Kx::KX_OK;
        if (!dst)
            return Kx::EKX_INVALID_POINTER;
        // Nothing of the next record is handed to a loader of this one.
        if (m_inReadRecord && want > m_readRecordLeft)
            return Kx::EKX_BUFFER_TOO_SMALL;
        const Result r = ReadRaw(static_cast<uint8_t*>(dst), want);
        if (Failed(r))
            return r;
        if (m_inReadRecord)
            m_readRecordLeft -= want;
        return Kx::KX_OK;
    });
}

Result CKxPipe::ReadReply(IKxSerialization* record)
{
    FlagScope replyWait(m_replyWait);
    return ReadRecordImpl(record);
}

Result CKxPipe::ReadRecord(IKxSerialization* record)
{
    return ReadRecordImpl(record);
}

Result CKxPipe::ReadRecordImpl(IKxSerialization* record)
{
    return Guard([&]() -> Result {
        if (!record)
            return Kx::EKX_INVALID_POINTER;
        const Result usable = CheckUsable();
        if (Failed(usable))
            return usable;

        m_readRecordStarted = false;
        Result r = Kx::KX_OK;
        uint8_t prefix[kFrameHeaderBytes];
        r = ReadRaw(prefix, sizeof(prefix));
        if (Succeeded(r)) {
            const uint32_t size = GetFrameHeader(prefix);
            if (size == kFrameRefused && m_clientEnd) {
                r = Kx::EKX_BUSY;
            } else if (size > kMaxRecordBytes) {
                r = Kx::EKX_OUT_OF_RANGE;
            } else {
                FlagScope inRecord(m_inReadRecord);
                m_readRecordLeft = size;
                if (size <= m_readBuf.size()) {
                    r = LoadBuffered(record, size);
                } else {
                    r = record->Load(this);
                    if (Succeeded(r) && m_readRecordLeft != 0)
                        r = Kx::EKX_INVALID_VALUE;
                }
            }
        }
        // Once part of a record has been taken, the stream position is lost:
        // end the connection rather than read the rest as a new record.
        if (Failed(r) && m_readRecordStarted) {
            m_socket.Shutdown();
            m_readPos = m_readEnd = 0;
        }
        return r;
    });
}

Result CKxPipe::LoadBuffered(IKxSerialization* record, uint32_t size)
{
    // The record is gathered whole in the read buffer and loaded from there:
    // its loader's many small reads are then copies from memory, not pipe
    // reads that each check the connection and the record's bounds.
    if (m_readPos + size > m_readBuf.size()) {
        const size_t held = m_readEnd - m_readPos;
        std::memmove(m_readBuf.data(), m_readBuf.data() + m_readPos, held);
        m_readPos = 0;
        m_readEnd = held;
    }
    while (m_readEnd - m_readPos < size) {
        // What arrives past the record (the start of the next) stays
        // buffered for the next read.
        const size_t room = m_readBuf.size() - m_readEnd;
        if (m_observer)
            m_observer(false, static_cast<uint32_t>(room));
        size_t got = 0;
        const Result r = Receive(m_readBuf.data() + m_readEnd, room, &got);
        if (Failed(r))
            return r;
        m_readEnd += got;
        m_readRecordStarted = true;
    }
    CKxBufferStreamer body(m_readBuf.data() + m_readPos, size);
    m_readPos += size;
    m_readRecordLeft = 0;
    m_readRecordStarted = true;
    const Result r = record->Load(&body);
    if (Failed(r))
        return r;
    return body.Position() == size ? Kx::KX_OK : Kx::EKX_INVALID_VALUE;
}

void CKxPipe::EndConnection()
{
    // Shut down rather than closed: the descriptor stays valid for another
    // thread's Abort or connection check until Close.
    m_socket.Shutdown();
    m_readPos = m_readEnd = 0;
    m_writeBuf.clear();
}

bool CKxPipe::PeerRefused()
{
    if (!m_clientEnd || !m_socket.IsOpen() || m_readPos != m_readEnd)
        return false;
    // The refusal is the only thing such an end point ever sends, in one
    // piece, before it closes.
    uint8_t marker[kFrameHeaderBytes];
    size_t got = 0;
    if (Failed(m_socket.ReceiveSome(marker, sizeof(marker), &got, 0, nullptr)) || got != sizeof(marker))
        return false;
    return GetFrameHeader(marker) == kFrameRefused;
}

// ---- writing

Result CKxPipe::SendRequest(const uint8_t* src, size_t len)
{
    if (m_observer)
        m_observer(true, static_cast<uint32_t>(len));
    size_t sent = 0;
    const Result r = Seen(m_socket.SendAll(src, len, m_writeTimeout, &m_cancel, &sent));
    if (sent > 0)
        m_writeRecordOnWire = true;
    return r;
}

Result CKxPipe::FlushWrites()
{
    if (m_writeBuf.empty())
        return Kx::KX_OK;
    const Result r = SendRequest(m_writeBuf.data(), m_writeBuf.size());
    m_writeBuf.clear();
    return r;
}

Result CKxPipe::Write(uint32_t len, const void* src)
{
    return Guard([&]() -> Result {
        const Result usable = CheckUsable();
        if (Failed(usable))
            return usable;
        if (len == 0)
            return Kx::KX_OK;
        if (!src)
            return Kx::EKX_INVALID_POINTER;
        const auto* bytes = static_cast<const uint8_t*>(src);
        if (m_inWriteRecord) {
            // The record writes more than its length pass counted.
            if (len > m_writeRecordLeft)
                return Kx::EKX_FAILED;
            m_writeRecordLeft -= len;
            if (len < kStagingBytes) {
                if (m_writeBuf.size() + len > kStagingBytes) {
                    const Result r = FlushWrites();
                    if (Failed(r))
                        return r;
                }
                m_writeBuf.insert(m_writeBuf.end(), bytes, bytes + len);
                return Kx::KX_OK;
            }
        }
        Result r = FlushWrites();
        for (uint32_t done = 0; Succeeded(r) && done < len;) {
            const uint32_t chunk = std::min(len - done, kMaxRequestBytes);
            r = SendRequest(bytes + done, chunk);
            done += chunk;
        }
        return r;
    });
}

Result CKxPipe::WriteRecord(IKxSerialization* record)
{
    return Guard([&]() -> Result {
        if (!record)
            return Kx::EKX_INVALID_POINTER;
        const Result usable = CheckUsable();
        if (Failed(usable))
            return usable;
        CKxStreamLenCounter counter(false);
        Result r = record->Save(&counter);
        if (Failed(r))
            return r;
        const uint32_t size = counter.Total();
        if (size > kMaxRecordBytes)
            return Kx::EKX_OUT_OF_RANGE;

        m_writeRecordOnWire = false;
        if (size_t{kFrameHeaderBytes} + size <= kStagingBytes) {
            // A small record is saved straight into the staging buffer and
            // leaves in one request, without a pipe write per field.
            m_writeBuf.resize(size_t{kFrameHeaderBytes} + size);
            PutFrameHeader(size, m_writeBuf.data());
            CKxBufferStreamer body(m_writeBuf.data() + kFrameHeaderBytes, size);
            r = record->Save(&body);
            // A record whose two passes differ would desynchronise the peer
            // (a longer second pass finds the buffer too small).
            if ((Succeeded(r) && body.Position() != size) || r == Kx::EKX_BUFFER_TOO_SMALL)
                r = Kx::EKX_FAILED;
        } else {
            uint8_t prefix[kFrameHeaderBytes];
            PutFrameHeader(size, prefix);
            m_writeBuf.assign(prefix, prefix + sizeof(prefix));
            FlagScope inRecord(m_inWriteRecord);
            m_writeRecordLeft = size;
            r = record->Save(this);
            // A record whose two passes differ would desynchronise the peer.
            if (Succeeded(r) && m_writeRecordLeft != 0)
                r = Kx::EKX_FAILED;
        }
        if (Succeeded(r))
            r = FlushWrites();
        if (Failed(r)) {
            m_writeBuf.clear();
            // Part of the record is out: the peer would read garbage next.
            if (m_writeRecordOnWire)
                m_socket.Shutdown();
        }
        return r;
    });
}

// ---- server end

CKxServerPipe::~CKxServerPipe()
{
    IgnoreResult(Close()); // always succeeds
}

Result CKxServerPipe::Create(const char16_t* name)
{
    return Guard([&]() -> Result {
        if (!name)
            return Kx::EKX_INVALID_POINTER;
        m_name = name;
        std::string path;
        if (Failed(Platform::PipePath(m_name, &path)) || Failed(m_listener.Listen(path)))
            return Kx::EKX_INVALID_HANDLE;
        if (Failed(EnsureCancelEvent())) {
            m_listener.Close();
            return Kx::EKX_INVALID_HANDLE;
        }
        return Kx::KX_OK;
    });
}

Result CKxServerPipe::Listen(uint32_t timeoutMs)
{
    return Guard([&]() -> Result {
        if (!m_listener.IsOpen() || !m_cancel.IsValid())
            return Kx::EKX_INVALID_HANDLE;
        if (m_socket.IsOpen())
            return Kx::EKX_FAILED;
        LocalSocket client;
        const Result r = Seen(m_listener.Accept(timeoutMs, &m_cancel, &client));
        if (r == Kx::EKX_CANCELLED || r == Kx::EKX_FAILED_TIMEOUT)
            return r;
        if (Failed(r))
            return Kx::EKX_FAILED;
        TakeConnection(std::move(client));
        return Kx::KX_OK;
    });
}

Result CKxServerPipe::Disconnect()
{
    DropConnection();
    return Kx::KX_OK;
}

Result CKxServerPipe::Close()
{
    m_listener.Close();
    return CKxPipe::Close();
}

Result WaitForPipe(const char16_t* name, uint32_t timeoutMs)
{
    (void)timeoutMs;
    return Guard([&]() -> Result {
        if (!name)
            return Kx::EKX_INVALID_POINTER;
        std::string path;
        if (Failed(Platform::PipePath(name, &path)))
            return Kx::EKX_FAILED_TIMEOUT;
        return Platform::WaitForLocalEndPoint(path);
    });
}
