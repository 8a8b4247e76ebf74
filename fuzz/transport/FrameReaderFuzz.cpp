// Feeds arbitrary bytes, as a hostile peer would send them, to the frame
// reader an end point keeps for each connection, and loads every record it
// hands out. The bytes arrive in pieces of several sizes, each received into
// more room than arrives, as a socket read does. Nothing may crash or read
// outside a record; the records must be the same however the bytes arrive;
// once the reader refuses the stream, no record comes out of it.
#include "../values_strings/FuzzCheck.h"
#include "KxFrameReader.h"
#include "KxPipeCommand.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

Frames Receive(const uint8_t* data, size_t size, size_t piece)
{
    Frames frames;
    CKxFrameReader reader;
    for (size_t at = 0; at < size;) {
        const size_t got = std::min(piece, size - at);
        std::memcpy(reader.Reserve(got + 16), data + at, got);
        at += got;
        std::vector<uint8_t> frame;
        if (Kx::Failed(reader.Commit(got))) {
            KX_FUZZ_CHECK(!reader.TakeRecord(&frame));
            break;
        }
        while (reader.TakeRecord(&frame)) {
            KX_FUZZ_CHECK(frame.size() >= Kx::kFrameHeaderBytes &&
                          Kx::GetFrameHeader(frame.data()) == frame.size() - Kx::kFrameHeaderBytes);
            frames.push_back(std::move(frame));
        }
    }
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every record taken copies what follows it; larger inputs only cost time.
    if (size > 0x2000)
        return 0;
    const Frames whole = Receive(data, size, size);
    size_t held = 0;
    for (const auto& frame : whole)
        held += frame.size();
    KX_FUZZ_CHECK(held <= size);
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{Kx::kFrameHeaderBytes + 1}})
        KX_FUZZ_CHECK(Receive(data, size, piece) == whole);

    for (auto frame : whole) {
        CKxPtr<CKxCommand> record;
        record.Attach(new CKxCommand(Kx::KxCmdId()));
        // Any answer will do; the load must only stay inside its frame.
        Kx::IgnoreResult(LoadCommandFrame(frame, record.Get()));
    }
    return 0;
}
