#pragma once
// VideoFrameSource: one frame of a video file as 24-bit RGB, decoded in
// process by the FFmpeg libraries.
//
// Open takes the file's path exactly as given (it is opened as a local file,
// never as a URL, and nothing it names may make the demuxer open anything
// but local files). It chooses the first video stream and learns the frame
// size (the absolute height) and the whole-number frame rate. GrabAt decodes
// the first frame shown at or after a time:
//
//   Ok            the frame
//   NotAvailable  the file opened but has no frame at or after that time
//                 (a clip shorter than the time asked)
//   Failed        anything else: unreadable file, no video stream, a frame
//                 larger than kMaxFramePixels, a decoder that gives nothing
//
// Reading stops after a bounded number of packets, and Open and GrabAt each
// give up (Failed) once their time limit has passed, so a hostile file (a
// playlist waiting for parts that never come) cannot keep a grab busy. Only
// regular files are opened: a pipe or a device is Failed at once. Not
// thread-safe: one source per thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Kx::VideoFrames {

// Retry is internal: GrabAt never answers it.
enum class GrabStatus { Ok, NotAvailable, Failed, Retry };

// Largest frame decoded (about 8K by 8K).
inline constexpr uint64_t kMaxFramePixels = 8192ull * 8192ull;

struct RgbFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    // Rows top to bottom, 3 bytes a pixel, width * 3 bytes a row.
    std::vector<uint8_t> rgb;
};

class VideoFrameSource {
public:
    VideoFrameSource();
    ~VideoFrameSource();
    VideoFrameSource(const VideoFrameSource&) = delete;
    VideoFrameSource& operator=(const VideoFrameSource&) = delete;

    // Opens the file (UTF-8 path) and its first video stream: Ok or Failed.
    GrabStatus Open(const std::string& path);
    uint32_t Width() const;
    uint32_t Height() const;
    // Whole frames per second, truncated (29.97 gives 29); 0 when unknown.
    uint32_t FrameRate() const;
    GrabStatus GrabAt(double seconds, RgbFrame* out);
    // How long each Open and each GrabAt may take (kDefaultTimeLimit unless
    // set); it applies from the next call.
    void SetTimeLimit(std::chrono::milliseconds limit);

    // Far above what a grab of a few frames takes on a loaded machine.
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{30000};

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::chrono::milliseconds m_timeLimit = kDefaultTimeLimit;
};

} // namespace Kx::VideoFrames
