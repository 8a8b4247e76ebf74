#include "KxGatherSend.h"

#include "KxPipe.h"
#include "KxStream.h"

namespace Kx::Engine {

namespace {

// A record's framed saved form as spans: small writes are gathered in one
// buffer, large ones are referred to where they lie, so that a large blob is
// sent straight from the value holding it. The record must stay unchanged
// until the spans are sent.
class GatherStream : public CKxStreamImpl {
public:
    struct Span {
        const uint8_t* at; // null: gathered[offset, offset + len)
        size_t offset;
        size_t len;
        bool file = false; // the registered file answer's bytes instead
    };
    static constexpr uint32_t kReferBytes = 64 * 1024;

    GatherStream(const CKxFileAnswer& file, std::vector<uint8_t>& storage)
        : gathered(storage), spans(KeptSpans()), m_file(file)
    {
        gathered.clear();
    }

    Result Read(uint32_t*, void*) override { return Kx::EKX_NOT_SUPPORTED; }
    Result Write(uint32_t len, const void* src) override
    {
        if (len == 0)
            return Kx::KX_OK;
        const auto* bytes = static_cast<const uint8_t*>(src);
        if (CKxFileAnswer::InStandIn(bytes)) {
            // Stand-in zeros are never sent: only the file's bytes in their place.
            if (!m_file.Is(bytes, len))
                return Kx::EKX_FAILED;
            spans.push_back({bytes, 0, len, true});
        } else if (len >= kReferBytes) {
            spans.push_back({bytes, 0, len});
        } else {
            if (spans.empty() || spans.back().at)
                spans.push_back({nullptr, gathered.size(), 0});
            gathered.insert(gathered.end(), bytes, bytes + len);
            spans.back().len += len;
        }
        total += len;
        return Kx::KX_OK;
    }
    const uint8_t* Data(const Span& p) const { return p.at ? p.at : gathered.data() + p.offset; }

    std::vector<uint8_t>& gathered;
    std::vector<Span>& spans;
    uint64_t total = 0;

private:
    // The calling thread's room for spans, emptied, kept from answer to
    // answer so that an answer costs no allocation for them (a thread
    // gathers one answer at a time); an unusually long list is let go.
    static std::vector<Span>& KeptSpans()
    {
        thread_local std::vector<Span> kept;
        if (kept.capacity() > 1024)
            std::vector<Span>().swap(kept);
        kept.clear();
        return kept;
    }

    const CKxFileAnswer& m_file;
};

// Sends the spans one after the other; see SendGathered.
Result SendSpans(Platform::LocalSocket& socket, GatherStream& gather, uint32_t waitMs, Platform::CancelEvent* cancel,
                 CKxFileAnswer& file, std::vector<uint8_t>* unsent)
{
    for (size_t i = 0; i < gather.spans.size(); ++i) {
        const auto& span = gather.spans[i];
        size_t sent = 0;
        const Result r = span.file ? file.Send(socket.Fd(), waitMs, cancel, &sent)
                                   : socket.SendAll(gather.Data(span), span.len, waitMs, cancel, &sent);
        if (r == Kx::EKX_CANCELLED) {
            unsent->clear();
            for (size_t j = i; j < gather.spans.size(); ++j) {
                const auto& rest = gather.spans[j];
                if (rest.file) {
                    const Result taken = file.RestTo(unsent);
                    if (Failed(taken))
                        return taken; // the connection ends
                } else {
                    const size_t skip = j == i ? sent : 0;
                    unsent->insert(unsent->end(), gather.Data(rest) + skip, gather.Data(rest) + rest.len);
                }
            }
        }
        if (Failed(r))
            return r;
    }
    return Kx::KX_OK;
}

} // namespace

Result SendGathered(Platform::LocalSocket& socket, IKxSerialization* record, uint32_t size, uint32_t waitMs,
                    Platform::CancelEvent* cancel, CKxFileAnswer& file, std::vector<uint8_t>* unsent)
{
    std::vector<uint8_t> storage;
    GatherStream gather(file, storage);
    uint8_t header[kFrameHeaderBytes];
    PutFrameHeader(size, header);
    CheckResult(gather.Write(sizeof(header), header));
    CheckResult(record->Save(&gather));
    // A record whose two passes differ would desynchronise the client.
    if (gather.total != uint64_t{size} + kFrameHeaderBytes)
        return Kx::EKX_FAILED;
    return SendSpans(socket, gather, waitMs, cancel, file, unsent);
}

Result SaveAndSendGathered(Platform::LocalSocket& socket, IKxSerialization* record, uint32_t maxRecordBytes,
                           uint32_t waitMs, Platform::CancelEvent* cancel, CKxFileAnswer& file,
                           std::vector<uint8_t>& storage, std::vector<uint8_t>* unsent, uint32_t* recordBytes)
{
    GatherStream gather(file, storage);
    // The header goes first into the gathered bytes, its count written in
    // once the record is saved.
    const uint8_t placeholder[kFrameHeaderBytes] = {};
    CheckResult(gather.Write(sizeof(placeholder), placeholder));
    CheckResult(record->Save(&gather));
    const uint64_t size = gather.total - kFrameHeaderBytes;
    if (size > maxRecordBytes)
        return Kx::EKX_OUT_OF_RANGE;
    *recordBytes = static_cast<uint32_t>(size);
    PutFrameHeader(*recordBytes, gather.gathered.data());
    return SendSpans(socket, gather, waitMs, cancel, file, unsent);
}

} // namespace Kx::Engine
