#pragma once
// Moving one command record over a pipe: the record saves itself onto the
// pipe as one framed record and loads itself back from one (see KxPipe.h).

#include "KxCommand.h"
#include "KxPipe.h"

#include <cstdint>
#include <memory>
#include <vector>

// Loads the next record from the pipe into `command` (emptied first); the
// first failure of the pipe or of the record's own loading is returned.
Kx::Result ReadCommand(CKxPipe* pipe, IKxCommand* command);
// Saves `command` onto the pipe; the first failure is returned.
Kx::Result WriteCommand(CKxPipe* pipe, IKxCommand* command);
// Sends `command` and, for a synchronous one, reads its reply into the same
// record. The command's time-out, when not 0, becomes the pipe's read and
// write time-out. Kx::EKX_BUSY when the end point refused the connection; else
// the transport's result (the engine's answer is the reply's status). A
// synchronous command whose reply is not read (a time-out, a cancel, a
// broken record) ends the connection: the late reply is never taken for the
// answer to a later command.
Kx::Result ExchangeCommand(CKxPipe* pipe, IKxCommand* command);

// The same record as one whole frame in memory (header and body), for a
// writer that sends it in one go. Kx::EKX_OUT_OF_RANGE for a record past
// CKxPipe::kMaxRecordBytes. The frame's storage is reused; on failure it is
// left empty.
Kx::Result SaveCommandFrame(IKxCommand* command, std::vector<uint8_t>* frame);
// The same into storage that only ever grows: the frame is the first
// *frameBytes bytes of *storage (0 on failure), the bytes after it mean
// nothing. Reused storage is not zero-filled again.
Kx::Result SaveCommandFrame(IKxCommand* command, std::vector<uint8_t>* storage, size_t* frameBytes);
// Loads `command` from a whole frame (CKxFrameReader::TakeRecord); a record
// that does not fill its frame exactly is Kx::EKX_INVALID_VALUE.
Kx::Result LoadCommandFrame(std::vector<uint8_t>& frame, IKxCommand* command);
// The same from the first `frameBytes` bytes at `frame`. With a keeper, the
// record's large content is not copied out of the frame: the values that
// refer to it hold `keeper`, which must keep the frame's bytes alive and
// unchanged for as long as anybody holds it.
Kx::Result LoadCommandFrame(const uint8_t* frame, size_t frameBytes, IKxCommand* command,
                            std::shared_ptr<const void> keeper = nullptr);
