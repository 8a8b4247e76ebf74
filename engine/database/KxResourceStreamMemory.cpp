#include "KxResourceStreamMemory.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "KxStream.h"

namespace {
thread_local std::shared_ptr<Kx::StreamMemoryBudget> tBudget;
} // namespace

bool Kx::StreamMemoryBudget::TryTake(uint64_t bytes)
{
    uint64_t held = m_held.load();
    do {
        if (bytes > m_limit || held > m_limit - bytes)
            return false;
    } while (!m_held.compare_exchange_weak(held, held + bytes));
    return true;
}

Kx::StreamMemoryBudget::Scope::Scope(std::shared_ptr<StreamMemoryBudget> budget) : m_outer(std::move(tBudget))
{
    tBudget = std::move(budget);
}

Kx::StreamMemoryBudget::Scope::~Scope() { tBudget = std::move(m_outer); }

std::shared_ptr<Kx::StreamMemoryBudget> Kx::StreamMemoryBudget::Current() { return tBudget; }

CKxResourceStreamMemory::~CKxResourceStreamMemory()
{
    if (m_budget)
        m_budget->Give(m_taken);
}

void CKxResourceStreamMemory::Account()
{
    const uint64_t held = m_bytes.capacity();
    if (m_budget) {
        if (held > m_taken)
            m_budget->Take(held - m_taken);
        else
            m_budget->Give(m_taken - held);
    }
    m_taken = held;
}

Kx::Result CKxResourceStreamMemory::Reserve(uint64_t bytes, bool grow)
{
    Account();
    const uint64_t capacity = m_bytes.capacity();
    if (bytes <= capacity)
        return Kx::KX_OK;
    if (bytes > std::numeric_limits<size_t>::max() / 2)
        return Kx::EKX_FAILED;
    // Growing by half again, so that a content written piece by piece is
    // moved only now and then; inside the content's length never past it, so
    // that a content written in order into its size is held exactly once.
    uint64_t room = bytes;
    if (grow) {
        const uint64_t geometric = capacity + capacity / 2;
        room = std::max(bytes, bytes <= Length() ? std::min(geometric, Length()) : geometric);
    }
    const uint64_t before = m_taken;
    if (m_budget) {
        // What the budget cannot give in full it may give exactly.
        if (!m_budget->TryTake(room - before)) {
            room = bytes;
            if (!m_budget->TryTake(room - before))
                return Kx::EKX_NOT_ENOUGH_MEMORY;
        }
        m_taken = room;
    }
    try {
        m_bytes.reserve(static_cast<size_t>(room));
    } catch (...) {
        // The memory itself ran out: the device write fails.
        if (m_budget)
            m_budget->Give(room - before);
        m_taken = before;
        return Kx::EKX_FAILED;
    }
    Account();
    return Kx::KX_OK;
}

Kx::Result CKxResourceStreamMemory::Hold(uint64_t bytes)
{
    return Reserve(bytes, false);
}

Kx::Result CKxResourceStreamMemory::Replace(const uint8_t* data, size_t n)
{
    const Kx::Result room = Reserve(n, false);
    if (Kx::Failed(room))
        return room;
    m_bytes.assign(data, data + n);
    m_zeroTail = 0;
    return Kx::KX_OK;
}

std::vector<uint8_t>& CKxResourceStreamMemory::Bytes()
{
    // The owner sees (and may change) the whole content: its zeros become
    // real bytes first, once the budget has room for them.
    if (m_zeroTail != 0) {
        Kx::CheckResult(Reserve(Length(), false));
        m_bytes.resize(static_cast<size_t>(Length()));
        m_zeroTail = 0;
    }
    return m_bytes;
}

Kx::Result CKxResourceStreamMemory::OpenDevice(uint32_t mode)
{
    m_openMode = mode & 3;
    m_position = 0;
    return m_openMode ? Kx::KX_OK : Kx::EKX_FILE_OPENING_FAILED;
}

Kx::Result CKxResourceStreamMemory::GetSize(uint64_t* size)
{
    if (!size)
        return Kx::EKX_INVALID_POINTER;
    if (!IsOpen())
        return Kx::EKX_NOT_INITIALIZED;
    m_size = Length();
    *size = m_size;
    return Kx::KX_OK;
}

Kx::Result CKxResourceStreamMemory::SetSize(uint64_t size)
{
    if (!IsOpen())
        return Kx::EKX_NOT_INITIALIZED;
    // The whole content lives in memory: a size no loader would accept is
    // refused rather than cut to fewer bits.
    if (size > Kx::kMaxLoadBytes)
        return Kx::EKX_OUT_OF_RANGE;
    // New bytes are zeros, never what the memory held before; they take
    // memory only once written.
    if (size <= m_bytes.size()) {
        m_bytes.resize(static_cast<size_t>(size));
        m_zeroTail = 0;
    } else {
        m_zeroTail = size - m_bytes.size();
    }
    m_size = size;
    if (m_position > size)
        m_position = size;
    return Kx::KX_OK;
}

Kx::Result CKxResourceStreamMemory::Report(uint32_t kind)
{
    if (!m_sink || m_size == 0)
        return Kx::KX_OK;
    // A position past the believed size is reported as complete.
    const double ratio = static_cast<double>(m_position) * 100.0 / static_cast<double>(m_size);
    const uint32_t percent = static_cast<uint32_t>(std::min(ratio, 100.0));
    const bool report = kind == 1 ? percent > m_lastPercent : percent != m_lastPercent;
    if (!report)
        return Kx::KX_OK;
    m_lastPercent = percent;
    const Kx::Result r = m_sink->OnDataTransferred(kind, percent, m_size, m_position);
    return r == Kx::EKX_CANCELLED ? Kx::EKX_CANCELLED : Kx::KX_OK;
}

Kx::Result CKxResourceStreamMemory::BeginRead()
{
    if (!(m_openMode & 1))
        return Kx::EKX_NOT_INITIALIZED;
    if (!m_prepared) {
        m_lastPercent = 0;
        const Kx::Result r = Commit();
        if (Kx::Failed(r))
            return r;
    }
    return Kx::KX_OK;
}

Kx::Result CKxResourceStreamMemory::ReadableLength(uint64_t* length)
{
    *length = Length();
    return Kx::KX_OK;
}

void CKxResourceStreamMemory::CopyOut(uint64_t from, uint32_t n, uint8_t* dst)
{
    // What was written, then the zeros after it.
    const uint64_t held = from < m_bytes.size() ? std::min<uint64_t>(n, m_bytes.size() - from) : 0;
    if (held)
        std::memcpy(dst, m_bytes.data() + from, static_cast<size_t>(held));
    if (n > held)
        std::memset(dst + held, 0, static_cast<size_t>(n - held));
}

Kx::Result CKxResourceStreamMemory::EndRead()
{
    return Report(1);
}

Kx::Result CKxResourceStreamMemory::Write(uint32_t* len, const void* src)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!len || (!src && *len))
            return Kx::EKX_INVALID_POINTER;
        if (!(m_openMode & 2))
            return Kx::EKX_NOT_INITIALIZED;
        const uint64_t end = m_position + *len;
        if (end > m_bytes.size()) {
            // Memory for the bytes up to the write's end (the zeros before
            // it included): refused as a whole when the budget has no room.
            const Kx::Result room = Reserve(end, true);
            if (Kx::Failed(room))
                return room;
            // Zeros still to come after the written bytes stay a count.
            const uint64_t length = Length();
            m_bytes.resize(static_cast<size_t>(end));
            m_zeroTail = length > end ? length - end : 0;
        }
        if (*len)
            std::memcpy(m_bytes.data() + m_position, src, *len);
        m_position += *len;
        return Report(2);
    });
}

Kx::Result CKxResourceStreamMemory::Seek(uint64_t pos)
{
    if (!IsOpen()) {
        m_position = pos;
        return Kx::EKX_NOT_INITIALIZED;
    }
    if (pos > Length()) {
        // Like a buffer device: a writable stream grows with zeros (kept as
        // a count), a read-only one cannot move past its end. Growing stops
        // where a size would be refused.
        if (!(m_openMode & 2)) {
            m_position = pos;
            return Kx::EKX_FAILED;
        }
        if (pos > Kx::kMaxLoadBytes)
            return Kx::EKX_OUT_OF_RANGE;
        m_zeroTail += pos - Length();
    }
    m_position = pos;
    return Kx::KX_OK;
}

Kx::Result CKxResourceStreamMemory::Flush(uint32_t)
{
    if (!IsOpen())
        return Kx::EKX_NOT_INITIALIZED;
    m_position = 0;
    m_size = Length();
    const Kx::Result r = StoreContent(m_size);
    return r == Kx::KX_FALSE ? Kx::KX_OK : r;
}

Kx::Result CKxResourceStreamMemory::GetStreamInfo(uint32_t, IKxVariant*)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result CKxResourceStreamMemory::Close()
{
    // The stream is closed either way; a hook's failure is the answer.
    const Kx::Result r = OnClose();
    m_openMode = 0;
    m_prepared = false;
    m_sink.Release();
    return r;
}

Kx::Result CKxResourceStreamMemory::SetTransferNotifications(IKxUnknown* sink)
{
    m_sink.Release();
    if (!sink)
        return Kx::KX_OK;
    return m_sink.QueryFrom(sink);
}

Kx::Result CKxResourceStreamMemory::GetFilePath(IKxString**)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result CKxResourceStreamMemory::Commit()
{
    if (!IsOpen())
        return Kx::EKX_NOT_INITIALIZED;
    m_position = 0;
    const Kx::Result r = LoadContent(m_size);
    Account();
    if (Kx::Failed(r))
        return r;
    m_position = 0;
    m_size = Length();
    m_prepared = true;
    return r;
}

Kx::Result CKxResourceStreamMemory::LoadContent(uint64_t)
{
    return Kx::KX_OK;
}

Kx::Result CKxResourceStreamMemory::StoreContent(uint64_t)
{
    return Kx::KX_OK;
}

Kx::Result CKxResourceStreamMemory::OnClose()
{
    return Kx::KX_OK;
}
