#pragma once
// Collects framed records (KxPipe.h) from bytes that arrive in any pieces,
// for a reader that must never wait for the rest of a record: an end point
// that serves many connections from one thread reads what each has sent and
// takes a record only once all of it is there.
//
// A byte count past CKxPipe::kMaxRecordBytes makes the stream unusable
// (Kx::EKX_OUT_OF_RANGE) before any of the record is kept. Memory grows with
// what the peer has actually sent, never with what a header announces: the
// buffer doubles as bytes come (so each byte is moved a bounded number of
// times, whatever the pieces) and never grows past the record's frame once
// its header is in.

#include "KxResult.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CKxFrameReader {
public:
    // Appends received bytes; Kx::EKX_OUT_OF_RANGE once the first held record
    // announces more than the largest record.
    Kx::Result Append(const uint8_t* data, size_t len);
    // Room for up to `len` more bytes at the end, to receive into; Commit
    // then keeps the `got` of them that arrived.
    uint8_t* Reserve(size_t len);
    Kx::Result Commit(size_t got);

    // No byte of a record is held.
    bool Empty() const { return m_held == 0; }
    // Bytes held (received and committed).
    size_t Held() const { return m_held; }
    // The whole frame (header and body) of the first held record; 0 while
    // its header is not all in.
    size_t FrameBytes() const;
    // The first held record is complete.
    bool HasRecord() const;
    // Moves the first complete record out as a whole frame (header and
    // body; the body starts at kFrameHeaderBytes); bytes after it stay.
    // False when no record is complete (then *frame is untouched). What
    // *frame held before is dropped, but its storage (up to kKeptRoomBytes,
    // or as large as the record) is kept to receive into: pass the last
    // frame back once done with it, and records of similar size cost no
    // new memory.
    bool TakeRecord(std::vector<uint8_t>* frame);
    // The same without cutting the storage to the record: the frame is the
    // first *frameBytes bytes of *storage, and the bytes after it mean
    // nothing. Storage passed back this way is reused without being
    // zero-filled again.
    bool TakeRecord(std::vector<uint8_t>* storage, size_t* frameBytes);

    // Largest storage a passed-in frame may bring and be kept beyond the
    // size of the record taken.
    static constexpr size_t kKeptRoomBytes = size_t{16} << 20;

private:
    Kx::Result Check() const;

    // Its first m_held bytes are held; the rest is room already made.
    std::vector<uint8_t> m_bytes;
    size_t m_held = 0;
    size_t m_reserved = 0; // bytes after the held ones handed out by Reserve
};
