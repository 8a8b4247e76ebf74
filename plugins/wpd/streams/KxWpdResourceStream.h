#pragma once
// WpdResourceStreamT<Store>: the content of a phone object as a framework
// content stream. The bytes sit in a local store (Store: memory or a
// temporary file, KxWpdLocalStores.h) and move between it and the phone in
// chunks of the phone's preferred size:
//
//  - reading: the first read fills the store from the phone data stream the
//    user handed in (ReadFromDevice);
//  - writing: Flush (and so CopyFromStream) commits the store to the phone
//    (CommitToDevice). In replace mode the commit makes a new object with
//    the old one's values under a temporary name, commits it, and only then
//    deletes the old object and gives the new one the old name: a commit
//    that fails or is cancelled leaves the old object as it was.
//
// Progress of a commit reaches the transfer sink once per whole percent;
// a sink that answers EKX_CANCELLED ends the commit with it, and nothing
// written is kept. Counts are 64-bit. A phone read that gives no bytes
// before the size is reached, or a write the phone takes none of, ends the
// loop with EKX_FAILED instead of repeating it.
//
// A new object's content can also go to the phone with no store between
// (SendFromSource): the source is read chunk by chunk into the phone stream.
//
// The gateway is told of each transfer, so that it does not reopen the
// phone under it.

#include "KxWpdCallWatch.h"
#include "KxWpdLocalStores.h"
#include "KxWpdManagerItf.h"

#include <functional>

#include <memory>
#include <string>

namespace Kx::Wpd {

namespace pd = Kx::Platform::pd;

// Answered to info id 1 (the connection kind) by phone streams.
inline constexpr Guid kPhoneConnection = Guid::FromString("{A2A024CB-ADBD-0D4F-99B2-4B881A4A0EA1}");
// Chunk when the phone names no preferred size.
inline constexpr uint32_t kDefaultTransferSize = 0xFFFF;
// Content of this size or more is never moved (the result code for it).
inline constexpr uint64_t kLargestTransfer = 0xFFFFFFFFull;
inline constexpr Result EKX_OBJECT_TOO_LARGE = static_cast<Result>(static_cast<int32_t>(0x8010002Eu));

// Puts the committed object `newId`, made under the free name `temporary`
// below `parent`, in the place of `oldId` named `name`: the old object is
// renamed aside, the new one takes the name, and the old one is deleted.
// Whatever step fails is the answer and the steps before it are undone: the
// old object keeps its name and the new one is deleted. The gateway forgets
// both objects' ids and names.
Kx::Result ReplaceInPlace(IWpdManager* gateway, const std::u16string& parent, const std::u16string& oldId,
                          const std::u16string& newId, const std::u16string& temporary, const std::u16string& name);

// Tells the gateway that a transfer runs while it lives.
class GatewayTransfer {
public:
    explicit GatewayTransfer(IWpdManager* gateway) : m_gateway(gateway)
    {
        if (m_gateway)
            m_gateway->BeginTransfer();
    }
    ~GatewayTransfer()
    {
        if (m_gateway)
            m_gateway->EndTransfer();
    }
    GatewayTransfer(const GatewayTransfer&) = delete;
    GatewayTransfer& operator=(const GatewayTransfer&) = delete;

private:
    IWpdManager* m_gateway;
};

// The parts of a phone stream that do not depend on the store.
class PhoneTransfer {
public:
    // writing: the stream makes a new object, which only its commit keeps;
    // released uncommitted, what it holds is dropped on the phone.
    void SetDeviceStream(std::unique_ptr<pd::Stream> stream, bool writing = false)
    {
        Kx::IgnoreResult(ReleaseDeviceStream()); // releasing cannot fail
        m_stream = std::move(stream);
        m_writing = writing;
    }
    pd::Stream* DeviceStream() const { return m_stream.get(); }
    void SetOptimalTransferSize(uint32_t bytes) { m_optimal = bytes; }
    uint32_t OptimalTransferSize() const { return m_optimal; }
    void SetReplace(bool replace) { m_replace = replace; }
    // The phone cannot tell the size: a read takes what the phone gives
    // until it gives nothing more (at most kLargestTransfer bytes).
    void SetSizeUnknown(bool unknown) { m_sizeUnknown = unknown; }
    // The stream reads an object of the phone (and writes none): its size
    // is the content's, which a size asked for before the first read loads.
    void SetReading(bool reading) { m_reading = reading; }
    void SetGateway(IWpdManager* gateway) { m_gateway = gateway; }
    void SetObject(IKxObject* object) { m_object = object; }
    void SetWpdObjectId(std::u16string id) { m_wpdId = std::move(id); }
    const std::u16string& WpdObjectId() const { return m_wpdId; }
    // Drops the phone data stream (what was written and not committed is
    // dropped with it).
    Kx::Result ReleaseDeviceStream();
    // Sends the `size` bytes of `source` straight into the phone data
    // stream, chunk by chunk with no local copy on the way, and commits
    // them. The session hears the item start, its progress once per whole
    // percent and its end; a session that answers EKX_CANCELLED ends the
    // send with it. A source that gives fewer bytes, a failed write or a
    // failed commit is the answer, and the phone keeps nothing of the object.
    // The source is closed either way.
    Kx::Result SendFromSource(IKxResStream* source, uint64_t size, IKxStorageSession* session, const char16_t* name);

protected:
    ~PhoneTransfer();
    // While it lives the transfer's phone calls are watched (CallWatch):
    // `ask` sends the transfer's last report again; a cancel answered to
    // it ends the calls in flight through the gateway.
    class WatchScope {
    public:
        WatchScope(PhoneTransfer* transfer, std::function<Kx::Result()> ask);
        ~WatchScope();
        WatchScope(const WatchScope&) = delete;
        WatchScope& operator=(const WatchScope&) = delete;

    private:
        PhoneTransfer* m_transfer;
        CallWatch* m_outer;
        CallWatch m_watch;
    };

    // The chunk for a transfer of `size` bytes.
    uint32_t ChunkFor(uint64_t size);
    // Replace mode, before the data moves: a new object with the old one's
    // values under a temporary name; its data stream becomes this stream's.
    Kx::Result CreateReplacement(uint64_t size);
    // Replace mode, after the commit: the old object goes, the new one takes
    // its name, its persistent id and its place in the id cache.
    Kx::Result FinishReplacement();
    // Sends `len` bytes, again and again until the phone took them all.
    Kx::Result SendAll(const uint8_t* data, size_t len);

    std::unique_ptr<pd::Stream> m_stream;
    CallWatch* m_watch = nullptr; // the watch of the transfer that runs
    bool m_writing = false; // m_stream writes a new object not yet committed
    uint32_t m_optimal = kDefaultTransferSize;
    bool m_replace = false;
    bool m_sizeUnknown = false;
    bool m_reading = false;
    CKxPtr<IWpdManager> m_gateway;
    CKxPtr<IKxObject> m_object;
    std::u16string m_wpdId;
    std::u16string m_replacedName; // the name the replacement takes after its commit
    std::u16string m_temporaryName; // ... and the one it has until then
    std::u16string m_parentId;
};

template <class Store>
class WpdResourceStreamT : public Store, public PhoneTransfer {
public:
    WpdResourceStreamT() = default;

    Kx::Result GetStreamInfo(uint32_t id, IKxVariant* out) override
    {
        if (id != Kx::Content::kInfoConnection)
            return Kx::EKX_NOT_SUPPORTED;
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        return out->SetGuid(kPhoneConnection);
    }

    // The store holds the phone's bytes only after they were loaded: a copy
    // asks the size of its source before reading it, and the empty store's
    // size would make it copy nothing and report success. A reading stream
    // loads the content first; its size is then what the phone gave.
    Kx::Result GetSize(uint64_t* size) override
    {
        if (!size)
            return Kx::EKX_INVALID_POINTER;
        if (m_reading && this->IsOpen() && !this->IsPrepared()) {
            const Kx::Result loaded = static_cast<IKxResourceStreamInt*>(this)->Commit();
            if (Kx::Failed(loaded))
                return loaded;
        }
        return Store::GetSize(size);
    }

    // The store is no file of the object's own, even where it is a local
    // file (whose path the conversions and thumbnails still read): the
    // flush sends the store's bytes to the phone, so a writer that put a
    // new file in the store's place would have the old bytes sent and the
    // change lost. A writer edits the stream itself.
    Kx::Result GetOpenFile(int*, struct stat*) override { return Kx::EKX_NOT_SUPPORTED; }

    // Reads up to *len bytes of the store at the commit's position and
    // reports progress; KX_FALSE once the whole total has been read.
    Kx::Result ReadStoreChunk(uint32_t* len, void* buffer)
    {
        const uint32_t wanted = *len;
        *len = 0;
        if (!this->IsOpen())
            return Kx::EKX_NOT_INITIALIZED;
        const qint64 n = this->m_device.read(static_cast<char*>(buffer), wanted);
        if (n < 0)
            return Kx::EKX_FAILED;
        *len = static_cast<uint32_t>(n);
        m_storePosition += static_cast<uint64_t>(n);
        if (m_storeTotal != 0) {
            // Whole numbers: in floating point 29000 / 100000 x 100 falls
            // just short of 29, and 29 would never be reported.
            const auto percent = static_cast<uint32_t>(m_storePosition * 100 / m_storeTotal);
            if (percent != m_lastPercent) {
                m_lastPercent = percent;
                const auto report = [&] {
                    return this->ReportTransfer(Kx::Content::kTransferRead, percent, m_storeTotal, m_storePosition);
                };
                if ((m_watch ? m_watch->Report(report) : report()) == Kx::EKX_CANCELLED)
                    return Kx::EKX_CANCELLED;
            }
        }
        return m_storePosition >= m_storeTotal ? Kx::KX_FALSE : Kx::KX_OK;
    }

    // Fills the store with `size` bytes from the phone data stream.
    Kx::Result ReadFromDevice(uint64_t size)
    {
        if (!m_stream)
            return Kx::EKX_NOT_INITIALIZED;
        if (m_sizeUnknown)
            return ReadToEnd();
        if (size > kLargestTransfer)
            return EKX_OBJECT_TOO_LARGE;
        TransferScope scope(m_gateway);
        const uint32_t chunk = ChunkFor(size);
        std::vector<uint8_t> buffer(chunk);
        uint64_t done = 0;
        while (done < size) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk, size - done));
            size_t got = 0;
            const Kx::Result r = MapWpdError(m_stream->Read(buffer.data(), want, &got));
            if (Kx::Failed(r))
                return r;
            if (got == 0 || got > want)
                return Kx::EKX_FAILED; // the phone ended early: nothing is padded
            uint32_t len = static_cast<uint32_t>(got);
            const Kx::Result stored = static_cast<IKxResStream*>(this)->Write(&len, buffer.data());
            if (Kx::Failed(stored))
                return stored;
            done += got;
        }
        return Kx::KX_OK;
    }

    // Fills the store with what the phone gives until it gives no more
    // bytes; a failed read is the answer, never a short success.
    Kx::Result ReadToEnd()
    {
        TransferScope scope(m_gateway);
        const uint32_t chunk = m_optimal != 0 ? m_optimal : kDefaultTransferSize;
        std::vector<uint8_t> buffer(chunk);
        uint64_t done = 0;
        for (;;) {
            size_t got = 0;
            const Kx::Result r = MapWpdError(m_stream->Read(buffer.data(), chunk, &got));
            if (Kx::Failed(r))
                return r;
            if (got == 0)
                return Kx::KX_OK;
            if (got > chunk)
                return Kx::EKX_FAILED;
            done += got;
            if (done > kLargestTransfer)
                return EKX_OBJECT_TOO_LARGE;
            uint32_t len = static_cast<uint32_t>(got);
            const Kx::Result stored = static_cast<IKxResStream*>(this)->Write(&len, buffer.data());
            if (Kx::Failed(stored))
                return stored;
        }
    }

    // Commits the store's `size` bytes to the phone.
    Kx::Result CommitToDevice(uint64_t size)
    {
        if (size > kLargestTransfer)
            return EKX_OBJECT_TOO_LARGE;
        TransferScope scope(m_gateway);
        if (m_replace) {
            const Kx::Result made = CreateReplacement(size);
            if (Kx::Failed(made))
                return made;
        }
        if (!m_stream)
            return Kx::EKX_FAILED;
        pd::IgnoreStatus(m_stream->SetSize(size)); // a hint only
        const uint32_t chunk = ChunkFor(size);
        std::vector<uint8_t> buffer(chunk);
        m_storePosition = 0;
        m_storeTotal = size;
        m_lastPercent = 0;
        // A phone call that hangs still hears the user's cancel.
        WatchScope watching(this, [this] {
            return this->ReportTransfer(Kx::Content::kTransferRead, m_lastPercent, m_storeTotal, m_storePosition);
        });
        this->m_device.seek(0);
        Kx::Result r = Kx::KX_OK;
        uint64_t done = 0;
        while (done < size) {
            uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(chunk, size - done));
            r = ReadStoreChunk(&len, buffer.data());
            if (Kx::Failed(r))
                break;
            if (len == 0) {
                r = Kx::EKX_FAILED; // the store holds fewer bytes than its size
                break;
            }
            r = SendAll(buffer.data(), len);
            if (Kx::Failed(r))
                break;
            done += len;
        }
        if (Kx::Succeeded(r)) {
            CallWatch::Call call(m_watch);
            r = WatchedResult(m_watch, MapWpdError(m_stream->Commit()));
        }
        if (Kx::Failed(r)) {
            // Nothing half-written stays on the phone.
            m_writing = true;
            Kx::IgnoreResult(ReleaseDeviceStream()); // releasing cannot fail
            return r;
        }
        m_writing = false;
        return m_replace ? FinishReplacement() : Kx::KX_OK;
    }

protected:
    ~WpdResourceStreamT() override = default;

    Kx::Result LoadContent(uint64_t size) override { return ReadFromDevice(size); }
    Kx::Result StoreContent(uint64_t size) override { return CommitToDevice(size); }
    Kx::Result OnClose() override
    {
        const Kx::Result r = Store::OnClose();
        Kx::IgnoreResult(ReleaseDeviceStream()); // releasing cannot fail
        return r;
    }

private:
    using TransferScope = GatewayTransfer;

    uint64_t m_storePosition = 0;
    uint64_t m_storeTotal = 0;
    uint32_t m_lastPercent = 0;
};

using WpdMemoryStream = WpdResourceStreamT<CKxResourceStreamMemory>;
using WpdTempStream = WpdResourceStreamT<CKxResourceStreamTemp>;

} // namespace Kx::Wpd
