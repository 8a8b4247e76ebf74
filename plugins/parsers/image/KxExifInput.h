#pragma once
// The JPEG reader's view of its stream, and the EXIF tags it follows
// (private to EXIFParser).

#include "KxImageReaders.h"
#include "KxResStream.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// The tags that point to the sub-IFDs, and those read after the walk.
inline constexpr uint16_t kTagExifIfd = 34665;
inline constexpr uint16_t kTagGpsIfd = 34853;
inline constexpr uint16_t kTagInteropIfd = 40965;
inline constexpr uint16_t kTagThumbnailOffset = 513;
inline constexpr uint16_t kTagThumbnailLength = 514;
inline constexpr uint16_t kTagUserComment = 37510;

// The stream read block of the walk. Segments the walk does not handle are
// stepped over by seeking, so the bytes read stay close to those walked.
inline constexpr uint32_t kExifBlockBytes = 4096;

// The stream as the walk reads it: forward, in blocks, with a seek over
// what it skips. The data ends at the stream's size or at a short read.
class EXIFParser::Input {
public:
    Input(IKxResStream* stream, uint64_t size) : m_stream(stream), m_size(size) {}

    bool Failed() const { return m_failed; }
    uint64_t Tell() const { return m_blockStart + m_at; }
    uint64_t Size() const { return m_size; }

    // The next byte; false at the end of the data or on a failed read.
    bool Byte(uint8_t* out)
    {
        if (m_at >= m_block.size() && !Fill())
            return false;
        *out = m_block[m_at++];
        return true;
    }
    // Up to `count` bytes from here into *out; fewer only where the data ends.
    bool Take(uint64_t count, std::vector<uint8_t>* out)
    {
        out->clear();
        while (out->size() < count) {
            if (m_at >= m_block.size() && !Fill())
                return !m_failed;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(count - out->size(), m_block.size() - m_at));
            out->insert(out->end(), m_block.begin() + static_cast<std::ptrdiff_t>(m_at),
                        m_block.begin() + static_cast<std::ptrdiff_t>(m_at + n));
            m_at += n;
        }
        return true;
    }
    // Moves to an absolute position (forward or back).
    void MoveTo(uint64_t position)
    {
        if (position >= m_blockStart && position <= m_blockStart + m_block.size()) {
            m_at = static_cast<size_t>(position - m_blockStart);
            return;
        }
        m_block.clear();
        m_blockStart = position;
        m_at = 0;
        m_seekNeeded = true;
    }
    uint64_t BytesRead() const { return m_bytesRead; }

private:
    bool Fill()
    {
        if (m_failed)
            return false;
        const uint64_t start = m_blockStart + m_block.size();
        if (start >= m_size)
            return false;
        if (m_seekNeeded || start != m_streamAt) {
            if (Kx::Failed(m_stream->Seek(start))) {
                m_failed = true;
                return false;
            }
            m_seekNeeded = false;
        }
        const uint32_t asked = static_cast<uint32_t>(std::min<uint64_t>(kExifBlockBytes, m_size - start));
        uint32_t len = asked;
        m_block.assign(len, 0);
        if (Kx::Failed(m_stream->Read(&len, m_block.data(), 0))) {
            m_failed = true;
            m_block.clear();
            return false;
        }
        m_block.resize(std::min(len, asked));
        m_blockStart = start;
        m_at = 0;
        m_streamAt = start + m_block.size();
        m_bytesRead += m_block.size();
        if (m_block.size() < asked)
            m_size = start + m_block.size(); // a short read: the data ends here
        return !m_block.empty();
    }

    IKxResStream* m_stream;
    uint64_t m_size;
    std::vector<uint8_t> m_block;
    uint64_t m_blockStart = 0;
    size_t m_at = 0;
    uint64_t m_streamAt = 0;
    uint64_t m_bytesRead = 0;
    bool m_seekNeeded = false;
    bool m_failed = false;
};

