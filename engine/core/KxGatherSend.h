#pragma once
// Sending a record's answer straight from where its values keep their bytes:
// the record's framed saved form is cut into spans (small writes gathered in
// one buffer, large ones referred to where they lie, a registered file
// answer's bytes in place of its stand-in) and the spans go to the socket
// one after the other.

#include "KxFileAnswer.h"
#include "KxLocalSocket.h"
#include "KxStream.h"

#include <cstdint>
#include <vector>

namespace Kx::Engine {

// Sends the framed record (`size` bytes of saved form) span by span, each
// wait for room as long as `waitMs`, until `cancel` is set. On a cancel the
// bytes not sent yet, and only those, are copied to *unsent (the caller
// sends them later, after what went) and the answer is Kx::EKX_CANCELLED;
// any other failure ends the connection.
Result SendGathered(Platform::LocalSocket& socket, IKxSerialization* record, uint32_t size, uint32_t waitMs,
                    Platform::CancelEvent* cancel, CKxFileAnswer& file, std::vector<uint8_t>* unsent);

// The same in one pass over the record, its size learnt as it is saved: the
// small writes gather in `storage`, whose room is kept from answer to answer.
// A record of more than `maxRecordBytes` sends nothing and answers
// Kx::EKX_OUT_OF_RANGE. *recordBytes is the record's size once saved.
Result SaveAndSendGathered(Platform::LocalSocket& socket, IKxSerialization* record, uint32_t maxRecordBytes,
                           uint32_t waitMs, Platform::CancelEvent* cancel, CKxFileAnswer& file,
                           std::vector<uint8_t>& storage, std::vector<uint8_t>* unsent, uint32_t* recordBytes);

} // namespace Kx::Engine
