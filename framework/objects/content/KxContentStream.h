#pragma once
// Content streams: a local buffer (a Qt I/O device) in front of a resource
// whose real bytes may live elsewhere (on a phone, in a database).
// Subclasses fetch the bytes before the first read (LoadContent) and push
// them to their real place when the stream is flushed (StoreContent).
//
// CKxResourceStreamT<Device> holds the device, the size and position, the
// progress sink and the storage session that copy progress is reported to.
// CKxResourceStreamFileT<Device> adds the reference count and the file
// behaviour (SetSize resizes the file, Commit flushes it, GetFilePath, and
// GetOpenFile with the file's state when its size or content was first
// read).
//
// CopyFromStream moves the bytes of every content copy: the whole source,
// chunk by chunk through one buffer, into this stream, then flushes it.
// Progress reaches the session in bands: the source's read progress fills
// the band 0 to scale x 100, this stream's flush (its StoreContent) the rest,
// where scale is 0.5 when both ends are remote (device to device), 1.0 when
// only the source is, 0.1 when only this stream is, 1.0 when neither is.
//
// The session type is a parameter so that the streams do not depend on the
// storage session's declaration; Session is any interface with Iid() and
// ReportItemProgress(uint32 kind, uint32 value, IKxString* name).

#include "KxArray.h"
#include "KxResStream.h"
#include "KxResStreamInt.h"
#include "KxString.h"
#include "KxVariant.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class IKxStorageSession;

namespace Kx::Content {

// Info id of GetStreamInfo: the connection GUID of the stream.
inline constexpr uint32_t kInfoConnection = 1;
// The connection GUID that local streams may answer.
inline constexpr Guid kLocalConnection = Guid::FromString("{4b0582aa-e02d-594e-944d-dcb641b8d6ad}");

// Kinds of IKxTransferNotify::OnDataTransferred.
inline constexpr uint32_t kTransferRead = 1;
inline constexpr uint32_t kTransferWrite = 2;

// Kinds of the session's ReportItemProgress during a copy.
inline constexpr uint32_t kItemStart = 2;
inline constexpr uint32_t kItemProgress = 3;
inline constexpr uint32_t kItemEnd = 4;

// Bytes moved per step of a copy.
inline constexpr uint32_t kCopyChunk = 0xFFFF;

// Kernel copies end on multiples of this where they can (see CopyChunkTo).
inline constexpr uint64_t kKernelCopyAlign = 2u << 20;

// Stream mode bits.
inline constexpr uint32_t kModeRead = 1;
inline constexpr uint32_t kModeWrite = 2;

// True when `stream` answers info id 1 with a GUID that is neither null nor
// the local one; any failure counts as local.
inline bool IsRemoteStream(IKxResStream* stream)
{
    return Guard([&]() -> Result {
               CKxPtr<CKxVariant> info(new CKxVariant);
               if (Failed(stream->GetStreamInfo(kInfoConnection, info)) || info->GetType() != VarType::Guid)
                   return Kx::KX_OK;
               Guid connection;
               if (Failed(info->GetGuid(&connection)) || connection.IsNull() || connection == kLocalConnection)
                   return Kx::KX_OK;
               return Kx::KX_FALSE;
           }) == Kx::KX_FALSE;
}

// A stream whose bytes sit in a local file once it is prepared. A copy
// between two such streams moves each chunk inside the kernel
// (copy_file_range) instead of through a buffer.
class LocalFileSource {
public:
    // Moves up to *len bytes from the stream's position to `fd` at *offset,
    // as Reads of `chunk` bytes each would (prepare first, position, read
    // progress), but stops after the first chunk at whose end such a Read
    // would report progress: one kernel call covers the chunks in between.
    // *len becomes the bytes moved and *offset advances by them.
    // Kx::EKX_NOT_SUPPORTED, with nothing moved, when the kernel cannot copy
    // between the two files or moves nothing: the caller goes on with Read
    // and Write.
    virtual Result CopyChunkTo(int fd, int64_t* offset, uint32_t* len, uint32_t chunk) = 0;
    // Reads up to *len bytes from the stream's position as Read would
    // (prepare first, position, read progress), but answers where the file
    // holds them instead of moving them: a descriptor of the file of its own
    // (*fd, closed with the last copy of *keeper) and the offset there, so
    // that a caller can have the kernel move them on (splice) without a copy
    // through this process. *len becomes the bytes read. The bytes are the
    // file's when they are moved: a caller moves them before anything else
    // happens to the stream.
    //
    // Kx::EKX_NOT_SUPPORTED, with nothing read, when the stream is no local
    // regular file open for reading, or when fewer than `least` bytes are
    // left (a small read costs less as a copy): the caller goes on with
    // Read. Kx::EKX_NO_DATA at the end, as Read.
    virtual Result LocateChunk(uint32_t* len, uint32_t least, int* fd, int64_t* offset,
                               std::shared_ptr<const void>* keeper) = 0;

protected:
    ~LocalFileSource() = default;
};

} // namespace Kx::Content

template <class Device, class Session = IKxStorageSession>
class CKxResourceStreamT : public CKxInterface<IKxResStream>,
                           public CKxInterface<IKxTransferNotify>,
                           public CKxInterface<IKxResourceStreamInt>,
                           public Kx::Content::LocalFileSource {
public:
    KX_FORWARD_IDENTITY()

    // Identity of the concrete class, once for the three sub-objects.
    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override = 0;
    uint32_t InnerAddRef() override = 0;
    uint32_t InnerRelease() override = 0;

    // IKxResStream
    Kx::Result GetSize(uint64_t* size) override
    {
        if (!IsOpen())
            return Kx::EKX_NOT_INITIALIZED;
        m_size = static_cast<uint64_t>(m_device.size());
        *size = m_size;
        return Kx::KX_OK;
    }

    // Records the size only; file streams resize their file.
    Kx::Result SetSize(uint64_t size) override
    {
        if (!IsOpen())
            return Kx::EKX_NOT_INITIALIZED;
        m_size = size;
        return Kx::KX_OK;
    }

    // A read that fails before any byte came sets *len to 0, so a caller that
    // looks at the count alone never takes the bytes it asked for as read.
    Kx::Result Read(uint32_t* len, void* dst, uint32_t) override
    {
        const uint32_t wanted = *len;
        *len = 0;
        if (!IsOpen())
            return Kx::EKX_NOT_INITIALIZED;
        const Kx::Result prepared = PrepareRead();
        if (Kx::Failed(prepared))
            return prepared;
        if (m_device.atEnd())
            return Kx::EKX_NO_DATA;
        const qint64 n = m_device.read(static_cast<char*>(dst), static_cast<qint64>(wanted));
        if (n < 0)
            return Kx::EKX_FAILED;
        *len = static_cast<uint32_t>(n);
        m_position += static_cast<uint64_t>(n);
        return ReportRead();
    }

    Kx::Result CopyChunkTo(int fd, int64_t* offset, uint32_t* len, uint32_t chunk) override
    {
        if constexpr (!std::is_base_of_v<QFileDevice, Device>) {
            return Kx::EKX_NOT_SUPPORTED;
        } else {
            if (!IsOpen())
                return Kx::EKX_NOT_INITIALIZED;
            const Kx::Result prepared = PrepareRead();
            if (Kx::Failed(prepared))
                return prepared;
            if (m_device.atEnd())
                return Kx::EKX_NO_DATA;
            const int source = m_device.handle();
            if (source < 0)
                return Kx::EKX_NOT_SUPPORTED;
            // Whole chunks up to the first one whose end reports progress.
            const bool reports = m_sink && m_size != 0;
            uint64_t span = 0;
            do
                span += std::min<uint64_t>(chunk ? chunk : *len, *len - span);
            while (span < *len && !(reports && PercentAt(m_position + span) > m_lastPercent));
            // A kernel call that ends on a large-page boundary leaves the
            // page cache's large pages whole on both sides: a copy made of
            // calls that end anywhere else is about a fifth slower. Where a
            // percent is longer than a chunk and the stretch together, the
            // stretched span still ends inside the percent it reached, so
            // every percent is reported once, as Reads would.
            constexpr uint64_t align = Kx::Content::kKernelCopyAlign;
            if (reports && span < *len && chunk != 0 && chunk + align <= m_size / 100) {
                const uint64_t aligned = (m_position + span + align - 1) / align * align;
                span = std::min<uint64_t>(*len, aligned - m_position);
            }
            loff_t from = m_device.pos();
            loff_t to = *offset;
            uint64_t moved = 0;
            int error = 0;
            while (moved < span) {
                const ssize_t n = copy_file_range(source, &from, fd, &to, span - moved, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    error = n < 0 ? errno : 0;
                    break;
                }
                moved += static_cast<uint64_t>(n);
            }
            // Nothing moved: a kernel that cannot copy between these files
            // (or that answers 0, as some file systems do before the end)
            // leaves the rest to Read and Write, which also tell a real end
            // of the source. A failure of the target (no space, a size
            // limit, an I/O error) is the answer.
            if (moved == 0) {
                *len = 0;
                return error == 0 || error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP
                               || error == EBADF
                           ? Kx::EKX_NOT_SUPPORTED
                           : Kx::EKX_FAILED;
            }
            // The device reads on from where the kernel stopped.
            if (!m_device.seek(from)) {
                *len = 0;
                return Kx::EKX_FAILED;
            }
            *len = static_cast<uint32_t>(moved);
            *offset = to;
            m_position += moved;
            return ReportRead();
        }
    }

    Kx::Result LocateChunk(uint32_t* len, uint32_t least, int* fd, int64_t* offset,
                           std::shared_ptr<const void>* keeper) override
    {
        const uint32_t wanted = *len;
        *len = 0;
        if constexpr (!std::is_base_of_v<QFileDevice, Device>) {
            return Kx::EKX_NOT_SUPPORTED;
        } else {
            if (!IsOpen())
                return Kx::EKX_NOT_INITIALIZED;
            const int own = m_device.handle();
            if (own < 0 || !m_device.isReadable() || !fd || !offset || !keeper)
                return Kx::EKX_NOT_SUPPORTED;
            const Kx::Result prepared = PrepareRead();
            if (Kx::Failed(prepared))
                return prepared;
            // Bytes still in the device's write buffer reach the file first.
            if (!m_device.flush())
                return Kx::EKX_FAILED;
            struct stat st {};
            if (fstat(own, &st) != 0 || !S_ISREG(st.st_mode))
                return Kx::EKX_NOT_SUPPORTED;
            const qint64 from = m_device.pos();
            if (from < 0)
                return Kx::EKX_FAILED;
            if (from >= st.st_size)
                return Kx::EKX_NO_DATA;
            const auto count = static_cast<uint32_t>(std::min<uint64_t>(wanted, static_cast<uint64_t>(st.st_size - from)));
            if (count == 0 || count < least)
                return Kx::EKX_NOT_SUPPORTED;
            const int copy = fcntl(own, F_DUPFD_CLOEXEC, 0);
            if (copy < 0)
                return Kx::EKX_NOT_SUPPORTED;
            auto* held = new int(copy);
            std::shared_ptr<const void> kept(held, [](const void* at) {
                const int* f = static_cast<const int*>(at);
                close(*f);
                delete f;
            });
            // The device reads on after the located bytes.
            if (!m_device.seek(from + count))
                return Kx::EKX_FAILED;
            *fd = copy;
            *offset = from;
            *keeper = std::move(kept);
            *len = count;
            m_position += count;
            return ReportRead();
        }
    }

    Kx::Result Write(uint32_t* len, const void* src) override
    {
        if (!IsOpen())
            return Kx::EKX_NOT_INITIALIZED;
        const uint32_t wanted = *len;
        const qint64 n = m_device.write(static_cast<const char*>(src), static_cast<qint64>(wanted));
        if (n < 0) {
            *len = 0;
            return Kx::EKX_FAILED;
        }
        *len = static_cast<uint32_t>(n);
        m_position += static_cast<uint64_t>(n);
        // A device that takes fewer bytes than given has failed: the caller
        // would otherwise count bytes that are not there.
        if (static_cast<uint32_t>(n) != wanted)
            return Kx::EKX_FAILED;
        // A file device keeps a small write in its buffer: the bytes reach
        // the file now, so that a full disk or a size limit fails this
        // write instead of going unseen when the file is closed.
        if constexpr (std::is_base_of_v<QFileDevice, Device>) {
            if (!m_device.flush())
                return Kx::EKX_FAILED;
        }
        return ReportWritten();
    }

    Kx::Result Seek(uint64_t pos) override
    {
        m_position = pos;
        if (!IsOpen())
            return Kx::EKX_NOT_INITIALIZED;
        if (pos > static_cast<uint64_t>(INT64_MAX) || !m_device.seek(static_cast<qint64>(pos)))
            return Kx::EKX_FAILED;
        return Kx::KX_OK;
    }

    // Rewinds, refreshes the size and pushes the content to its real place.
    Kx::Result Flush(uint32_t) override
    {
        if (!IsOpen())
            return Kx::EKX_NOT_INITIALIZED;
        Rewind();
        m_size = static_cast<uint64_t>(m_device.size());
        const Kx::Result r = Kx::Guard([&] { return StoreContent(m_size); });
        return r == Kx::KX_FALSE ? Kx::KX_OK : r;
    }

    Kx::Result GetStreamInfo(uint32_t, IKxVariant*) override { return Kx::EKX_NOT_SUPPORTED; }

    // The device is closed whatever OnClose answers; a clean-up that failed
    // is the answer.
    Kx::Result Close() override
    {
        const Kx::Result cleaned = Kx::Guard([&] { return OnClose(); });
        m_device.close();
        m_sink.Release();
        // A device opened again holds a content read anew: its first read
        // prepares it as the first read of a new stream does.
        m_prepared = false;
        return Kx::Failed(cleaned) ? cleaned : Kx::KX_OK;
    }

    Kx::Result SetTransferNotifications(IKxUnknown* sink) override
    {
        m_sink.Release();
        if (!sink)
            return Kx::KX_OK;
        return m_sink.QueryFrom(sink);
    }

    // IKxTransferNotify: progress of another stream during a copy, or of
    // this stream's own flush, scaled into the band of the copy's phase.
    Kx::Result OnDataTransferred(uint32_t kind, uint32_t value, uint64_t, uint64_t) override
    {
        if (kind == Kx::Content::kTransferRead || kind == Kx::Content::kTransferWrite)
            value = static_cast<uint32_t>(m_progressScale * value + m_progressBase);
        if (!m_session)
            return Kx::KX_OK;
        return m_session->ReportItemProgress(Kx::Content::kItemProgress, value, m_itemName);
    }

    // IKxResourceStreamInt
    Kx::Result GetFilePath(IKxString**) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Commit() override { return Prepare(false); }

    // Copies the whole source into this stream (see the top of the file).
    // Bytes moved per read and write by CopyFromStream (one buffer of this
    // size, or the whole content when smaller); 0 keeps the current size.
    void SetChunkSize(uint32_t bytes)
    {
        if (bytes)
            m_chunkSize = bytes;
    }

    Kx::Result CopyFromStream(IKxResStream* source, Session* session, const char16_t* name)
    {
        return Kx::Guard([&]() -> Kx::Result { return Copy(source, session, name); });
    }

    // The device behind the stream, for the code that opens or fills it.
    Device& GetDevice() { return m_device; }
    uint64_t Position() const { return m_position; }
    bool IsPrepared() const { return m_prepared; }

protected:
    CKxResourceStreamT() = default;
    ~CKxResourceStreamT() override
    {
        if (m_device.isOpen())
            m_device.close();
    }
    CKxResourceStreamT(const CKxResourceStreamT&) = delete;
    CKxResourceStreamT& operator=(const CKxResourceStreamT&) = delete;

    // Opens the device (mode bits 1 read, 2 write).
    virtual Kx::Result OpenDevice(uint32_t mode) = 0;
    // Fetches the content into the device before it is read.
    virtual Kx::Result LoadContent(uint64_t size) = 0;
    // Pushes the device's content to its real place; reports its progress
    // through ReportTransfer.
    virtual Kx::Result StoreContent(uint64_t size) = 0;
    // Clean-up when the stream closes.
    virtual Kx::Result OnClose() { return Kx::KX_OK; }

    bool IsOpen() const { return m_device.isOpen(); }

    // Reports progress to the stream's sink; Kx::EKX_CANCELLED from the sink is
    // answered, anything else is Kx::KX_OK.
    Kx::Result ReportTransfer(uint32_t kind, uint32_t percent, uint64_t total, uint64_t done)
    {
        if (!m_sink)
            return Kx::KX_OK;
        return m_sink->OnDataTransferred(kind, percent, total, done) == Kx::EKX_CANCELLED ? Kx::EKX_CANCELLED
                                                                                             : Kx::KX_OK;
    }

    // Rewind, LoadContent, (file streams:) flush the device, rewind again,
    // read the size, mark prepared. Answers what LoadContent answered.
    Kx::Result Prepare(bool flushDevice)
    {
        if (!IsOpen())
            return Kx::EKX_NOT_INITIALIZED;
        Rewind();
        const Kx::Result r = Kx::Guard([&] { return LoadContent(m_size); });
        if (Kx::Failed(r))
            return r;
        if constexpr (std::is_base_of_v<QFileDevice, Device>) {
            if (flushDevice && !m_device.flush())
                return Kx::EKX_FAILED;
        }
        Rewind();
        m_size = static_cast<uint64_t>(m_device.size());
        m_prepared = true;
        return r;
    }

    Device m_device;
    uint64_t m_size = 0;

private:
    void Rewind()
    {
        m_device.seek(0);
        m_position = 0;
    }

    uint32_t Percent() const { return PercentAt(m_position); }

    uint32_t PercentAt(uint64_t position) const
    {
        return static_cast<uint32_t>(static_cast<double>(position) * 100.0 / static_cast<double>(m_size));
    }

    // The first read prepares the content (and rewinds).
    Kx::Result PrepareRead()
    {
        if (m_prepared)
            return Kx::KX_OK;
        m_lastPercent = 0;
        return static_cast<IKxResourceStreamInt*>(this)->Commit();
    }

    // Read progress: only when the percent grows.
    Kx::Result ReportRead()
    {
        if (m_sink && m_size != 0) {
            const uint32_t percent = Percent();
            if (percent > m_lastPercent) {
                m_lastPercent = percent;
                if (m_sink->OnDataTransferred(Kx::Content::kTransferRead, percent, m_size, m_position) == Kx::EKX_CANCELLED)
                    return Kx::EKX_CANCELLED;
            }
        }
        return Kx::KX_OK;
    }

    // Write progress: whenever the percent changes.
    Kx::Result ReportWritten()
    {
        if (m_sink && m_size != 0) {
            const uint32_t percent = Percent();
            if (percent != m_lastPercent) {
                m_lastPercent = percent;
                if (m_sink->OnDataTransferred(Kx::Content::kTransferWrite, percent, m_size, m_position) == Kx::EKX_CANCELLED)
                    return Kx::EKX_CANCELLED;
            }
        }
        return Kx::KX_OK;
    }

    Kx::Result Copy(IKxResStream* source, Session* session, const char16_t* name)
    {
        if (!source)
            return Kx::EKX_INVALID_PARAMETER;
        if (!IsOpen())
            Kx::CheckResult(OpenDevice(Kx::Content::kModeRead | Kx::Content::kModeWrite));
        if (session)
            Kx::CheckResult(m_session.QueryFrom(session));
        m_itemName.Attach(nullptr);
        {
            CKxPtr<CKxString> text(new CKxString(name ? name : u""));
            Kx::CheckResult(m_itemName.QueryFrom(text.Get()));
        }
        if (m_session &&
            m_session->ReportItemProgress(Kx::Content::kItemStart, 0, m_itemName) == Kx::EKX_CANCELLED)
            return Kx::EKX_CANCELLED;

        uint64_t size = 0;
        Kx::CheckResult(source->GetSize(&size));
        Kx::CheckResult(static_cast<IKxResStream*>(this)->SetSize(size));

        Kx::Result result = Kx::KX_OK;
        if (size != 0) {
            const bool sourceRemote = Kx::Content::IsRemoteStream(source);
            const bool targetRemote = Kx::Content::IsRemoteStream(this);
            const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(m_chunkSize, size));
            m_progressBase = 0;
            m_progressScale = sourceRemote && targetRemote ? 0.5 : (!sourceRemote && targetRemote ? 0.1 : 1.0);

            result = CopyChunks(source, size, chunk);

            // The source is let go whatever the copy's outcome; when the copy
            // went well, a source that cannot be let go properly fails it
            // like a failed read would (the target is then not flushed).
            const Kx::Result unhooked = source->SetTransferNotifications(nullptr);
            const Kx::Result closed = source->Close();
            if (Kx::Succeeded(result))
                result = Kx::Failed(unhooked) ? unhooked : closed;
            if (Kx::Succeeded(result)) {
                m_progressBase = static_cast<uint32_t>(m_progressScale * 100);
                m_progressScale = 1.0 - m_progressScale;
                result = SetTransferNotifications(static_cast<IKxTransferNotify*>(this));
                if (Kx::Succeeded(result))
                    result = Flush(0xFFFFFFFFu);
                m_sink.Release();
            }
        }
        // The copy is complete: the end report's answer cannot undo it.
        if (Kx::Succeeded(result) && m_session)
            Kx::IgnoreResult(m_session->ReportItemProgress(Kx::Content::kItemEnd, 100, m_itemName));
        return result;
    }

    // Reads until `size` bytes have been copied. A read that fails, or that
    // answers success with no bytes before the end (a source shorter than it
    // said), ends the copy with a failure: nothing is ever padded.
    Kx::Result CopyChunks(IKxResStream* source, uint64_t size, uint32_t chunk)
    {
        CKxPtr<CKxData> buffer(new CKxData);
        Kx::Result r = buffer->Reserve(chunk);
        if (Kx::Failed(r))
            return r;
        r = source->SetTransferNotifications(static_cast<IKxTransferNotify*>(this));
        if (Kx::Failed(r))
            return r;
        void* bytes = buffer->GetData();
        uint64_t copied = 0;
        r = CopyChunksInKernel(source, size, chunk, &copied);
        if (r != Kx::EKX_NOT_SUPPORTED)
            return r;
        while (copied < size) {
            const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(chunk, size - copied));
            uint32_t got = want;
            r = source->Read(&got, bytes, 0);
            if (Kx::Failed(r))
                return r;
            if (got == 0)
                return Kx::EKX_NO_DATA;
            if (got > want)
                return Kx::EKX_FAILED;
            uint32_t written = got;
            r = static_cast<IKxResStream*>(this)->Write(&written, bytes);
            if (Kx::Failed(r))
                return r;
            if (written != got)
                return Kx::EKX_FAILED;
            copied += got;
        }
        return Kx::KX_OK;
    }

    // Between two local files each chunk moves inside the kernel, with the
    // same steps, checks and progress as Read and Write. Kx::EKX_NOT_SUPPORTED,
    // with *copied bytes already moved, when either end is not a local file
    // or the kernel cannot: the caller goes on with Read and Write.
    Kx::Result CopyChunksInKernel(IKxResStream* source, uint64_t size, uint32_t chunk, uint64_t* copied)
    {
        if constexpr (!std::is_base_of_v<QFileDevice, Device>) {
            return Kx::EKX_NOT_SUPPORTED;
        } else {
            auto* local = dynamic_cast<Kx::Content::LocalFileSource*>(source);
            if (!local || m_device.handle() < 0)
                return Kx::EKX_NOT_SUPPORTED;
            if (!m_device.flush())
                return Kx::EKX_FAILED;
            int64_t offset = m_device.pos();
            Kx::Result r = Kx::KX_OK;
            // Without a sink of its own this stream reports nothing per
            // chunk, so the source may take many chunks per kernel call
            // (whole chunks, at most about 1 GiB).
            const uint64_t most = m_sink && m_size != 0 ? chunk : std::max<uint64_t>(chunk, (0x40000000u / chunk) * chunk);
            while (*copied < size) {
                const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(most, size - *copied));
                uint32_t got = want;
                r = local->CopyChunkTo(m_device.handle(), &offset, &got, chunk);
                if (Kx::Failed(r))
                    break;
                if (got == 0) {
                    r = Kx::EKX_NO_DATA;
                    break;
                }
                if (got > want) {
                    r = Kx::EKX_FAILED;
                    break;
                }
                m_position += got;
                *copied += got;
                r = ReportWritten();
                if (Kx::Failed(r))
                    break;
            }
            // The device writes on from where the kernel stopped.
            if (!m_device.seek(offset) && Kx::Succeeded(r))
                r = Kx::EKX_FAILED;
            return r;
        }
    }

    bool m_prepared = false;
    uint64_t m_position = 0;
    CKxPtr<IKxTransferNotify> m_sink;
    CKxPtr<Session> m_session;
    CKxPtr<IKxString> m_itemName;
    uint32_t m_progressBase = 0;
    uint32_t m_lastPercent = 0;
    uint32_t m_chunkSize = Kx::Content::kCopyChunk;
    double m_progressScale = 0.0;
};

// The identity of a concrete content stream: IKxUnknown and IKxResStream give
// the primary sub-object, then IKxTransferNotify and IKxResourceStreamInt,
// all on one count of type Count; the last release deletes the stream.
template <class Count, class Device, class Session = IKxStorageSession>
using CKxResourceStreamCountedT = CKxCountedT<Count, CKxResourceStreamT<Device, Session>, IKxResStream,
                                              IKxTransferNotify, IKxResourceStreamInt>;

// A reference-counted stream over a file device.
template <class Device, class Session = IKxStorageSession>
class CKxResourceStreamFileT : public CKxResourceStreamCountedT<Kx::RefCount, Device, Session> {
    using Base = CKxResourceStreamT<Device, Session>;

public:
    // Grows or cuts the file, then records the size.
    Kx::Result SetSize(uint64_t size) override
    {
        if (!this->IsOpen())
            return Kx::EKX_NOT_INITIALIZED;
        if (size > static_cast<uint64_t>(INT64_MAX) || !this->m_device.resize(static_cast<qint64>(size)))
            return Kx::EKX_FAILED;
        this->m_size = size;
        return Kx::KX_OK;
    }

    // A writer sizes what it keeps of the file by the size it asks before
    // its first read: the file's state is noted no later than that (see
    // GetOpenFile), so that a file grown in between tells.
    Kx::Result GetSize(uint64_t* size) override
    {
        if constexpr (std::is_base_of_v<QFileDevice, Device>) {
            if (this->IsOpen() && !m_firstReadKnown && this->m_device.handle() >= 0 && !NoteFirstRead())
                return Kx::EKX_FAILED;
        }
        return Base::GetSize(size);
    }

    Kx::Result Commit() override { return this->Prepare(true); }

    // A file opened again later is another file, read anew.
    Kx::Result Close() override
    {
        m_firstReadKnown = false;
        return Base::Close();
    }

    Kx::Result GetFilePath(IKxString** out) override
    {
        if (!this->IsOpen())
            return Kx::EKX_NOT_INITIALIZED;
        return FilePathString(QFileInfo(this->m_device).absoluteFilePath(), out);
    }

    // The file's descriptor and its state when its size or content was
    // first read (or now, before either): a writer that replaces the file
    // tells by it whether another program changed the file since it read it.
    Kx::Result GetOpenFile(int* fd, struct stat* firstRead) override
    {
        if (!fd || !firstRead)
            return Kx::EKX_INVALID_POINTER;
        if (!this->IsOpen())
            return Kx::EKX_NOT_INITIALIZED;
        if constexpr (!std::is_base_of_v<QFileDevice, Device>) {
            return Kx::EKX_NOT_SUPPORTED;
        } else {
            const int own = this->m_device.handle();
            if (own < 0 || !this->m_device.isReadable())
                return Kx::EKX_NOT_SUPPORTED;
            if (!m_firstReadKnown && !NoteFirstRead())
                return Kx::EKX_FAILED;
            *fd = own;
            *firstRead = m_firstRead;
            return Kx::KX_OK;
        }
    }

protected:
    CKxResourceStreamFileT() = default;
    ~CKxResourceStreamFileT() override = default;

    // Runs before the first read (and before a read after Commit): the
    // file's state then is the one its content was read in.
    Kx::Result LoadContent(uint64_t) override
    {
        if constexpr (std::is_base_of_v<QFileDevice, Device>) {
            if (!m_firstReadKnown && !NoteFirstRead())
                return Kx::EKX_FAILED;
        }
        return Kx::KX_OK;
    }
    Kx::Result StoreContent(uint64_t) override { return Kx::KX_OK; }

    static Kx::Result FilePathString(const QString& path, IKxString** out)
    {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        return Kx::Guard([&]() -> Kx::Result {
            CKxPtr<CKxString> text(new CKxString(reinterpret_cast<const char16_t*>(path.utf16())));
            return text->QueryInterface(IID_IKxString, reinterpret_cast<void**>(out));
        });
    }

private:
    // Notes the open file's state as the one its content is read in; false
    // when it cannot be read.
    bool NoteFirstRead()
    {
        const int own = this->m_device.handle();
        m_firstReadKnown = own >= 0 && fstat(own, &m_firstRead) == 0;
        return m_firstReadKnown;
    }

    struct stat m_firstRead {};
    bool m_firstReadKnown = false;
};
