#pragma once
// The large blob of an answer that goes from a file to the socket inside the
// kernel (splice through a pipe), never through this process: a read of a
// local file is answered without copying its bytes out of the page cache and
// back in.
//
// A handler that makes such an answer registers the file range (Take) and
// lends the blob the stand-in bytes it gets back: a read-only region of
// zeros that is never sent (a blob whose bytes lie there and are not the
// registered range fails the answer). The sender sends everything else of
// the answer as it is and, in the blob's place, the file's bytes (Send).
// One object per worker; not for use from two threads.

#include "KxLocalSocket.h"
#include "KxResult.h"

#include <cstdint>
#include <memory>
#include <vector>

class CKxFileAnswer {
public:
    // The largest blob one answer sends this way.
    static constexpr uint32_t kMaxBytes = 16u << 20;

    CKxFileAnswer() = default;
    ~CKxFileAnswer();
    CKxFileAnswer(const CKxFileAnswer&) = delete;
    CKxFileAnswer& operator=(const CKxFileAnswer&) = delete;

    // Registers `len` bytes (1 to kMaxBytes) of the file `fd` from `offset`,
    // `keeper` keeping the descriptor open, and answers the stand-in bytes
    // the blob lends in their place; null (nothing registered) when one is
    // registered already or no stand-in can be made.
    const uint8_t* Take(int fd, int64_t offset, uint32_t len, std::shared_ptr<const void> keeper);
    // Whether an answer's bytes at `at` are the stand-in of the registered
    // range (`len` of them); whether they lie in the stand-in at all.
    bool Is(const uint8_t* at, size_t len) const { return m_len != 0 && at == m_at && len == m_len; }
    static bool InStandIn(const uint8_t* at);
    bool Pending() const { return m_len != 0; }
    // Forgets the registered range (and closes the file's descriptor once
    // nobody else keeps it).
    void Clear();

    // Moves the registered bytes to the non-blocking socket `socket`, each
    // wait for room as long as `waitMs`, until `cancel` is set; *sent counts
    // the bytes the socket took. Kx::EKX_CANCELLED: RestTo gives what is
    // still unsent. Kx::EKX_FAILED when the file gives fewer bytes than
    // registered (it was cut short): the answer cannot be completed.
    Kx::Result Send(int socket, uint32_t waitMs, Kx::Platform::CancelEvent* cancel, size_t* sent);
    // Appends the registered bytes that no Send has handed to the socket
    // (all of them when none began) to *out.
    Kx::Result RestTo(std::vector<uint8_t>* out);

private:
    bool OpenPipe();
    void ClosePipe();

    int m_pipe[2] = {-1, -1};
    const uint8_t* m_at = nullptr;
    uint32_t m_len = 0;
    int m_fd = -1;
    int64_t m_offset = 0;
    std::shared_ptr<const void> m_keeper;
    // Of a Send: bytes taken from the file (m_offset on) and in the pipe.
    uint64_t m_taken = 0;
    size_t m_inPipe = 0;
};
