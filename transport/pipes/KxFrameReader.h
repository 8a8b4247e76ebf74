#pragma once
// Collects framed records (KxPipe.h) from bytes that arrive in any pieces,
// for a reader that must never wait for the rest of a record: an end point
// that serves many connections from one thread reads what each has sent and
// takes a record only once all of it is there.
//
// A byte count past CKxPipe::kMaxRecordBytes makes the stream unusable
// (EKX_OUT_OF_RANGE) before any of the record is kept. Memory grows with
// what the peer has actually sent, never with what a header announces.

#include "KxResult.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CKxFrameReader {
public:
    // Appends received bytes; EKX_OUT_OF_RANGE once the first held record
    // announces more than the largest record.
    Kx::Result Append(const uint8_t* data, size_t len);
    // Room for up to `len` more bytes at the end, to receive into; Commit
    // then keeps the `got` of them that arrived.
    uint8_t* Reserve(size_t len);
    Kx::Result Commit(size_t got);

    // No byte of a record is held.
    bool Empty() const { return m_bytes.empty(); }
    // The first held record is complete.
    bool HasRecord() const;
    // Moves the first complete record out as a whole frame (header and
    // body; the body starts at kFrameHeaderBytes); bytes after it stay.
    // False when no record is complete.
    bool TakeRecord(std::vector<uint8_t>* frame);

private:
    Kx::Result Check() const;

    std::vector<uint8_t> m_bytes;
    size_t m_reserved = 0; // bytes at the end handed out by Reserve
};
