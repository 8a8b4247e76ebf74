#include "KxVideoFrameSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace Kx::VideoFrames {

namespace {

// Packets read for one grab before it gives up (a minute of 30 fps video
// with audio is far below this).
constexpr int kMaxPacketsPerGrab = 200'000;
// Times this close to the start are reached by decoding from the start:
// cheaper than a seek, and exact in containers whose seeking is not (an
// MPEG program stream may land a second past the time asked).
constexpr double kDecodeFromStartBelow = 2.0;

struct FormatCloser {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct CodecFreer {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFreer {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};

void QuietLibraries()
{
    static std::once_flag once;
    // The libraries' own messages would land on stderr of whatever process
    // grabs frames; their failures reach the caller as results instead.
    std::call_once(once, [] {
        if (av_log_get_level() == AV_LOG_INFO)
            av_log_set_level(AV_LOG_FATAL);
    });
}

// The library's interrupt callback: 1 once the deadline it points to has
// passed.
int PastDeadline(void* opaque)
{
    const auto* deadline = static_cast<const std::chrono::steady_clock::time_point*>(opaque);
    return std::chrono::steady_clock::now() >= *deadline ? 1 : 0;
}

// A regular file (links followed): a pipe or a device would block the open
// or never end.
bool RegularFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool WithinCap(int w, int h)
{
    return w > 0 && h > 0 && static_cast<uint64_t>(w) * static_cast<uint64_t>(h) <= kMaxFramePixels;
}

} // namespace

struct VideoFrameSource::State {
    // When the library is told to give up (checked by its interrupt
    // callback): a file that keeps it waiting or reading ends there.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecFreer> codec;
    int stream = -1;
    std::string path;
    // Packets have been read since the file was opened.
    bool moved = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frameRate = 0;

    // Decodes up to the first frame at or after `target` (AV_TIME_BASE
    // units). Retry: a seek (`sought`) landed past the target. `later`: the
    // target is not the start, so a file that ends before it has no frame
    // there (NotAvailable) rather than none at all.
    GrabStatus DecodeUntil(int64_t target, bool sought, bool later, RgbFrame* out);

    // The frame as RGB rows.
    GrabStatus Convert(const AVFrame* frame, RgbFrame* out) const
    {
        if (!WithinCap(frame->width, frame->height) || frame->format < 0)
            return GrabStatus::Failed;
        std::unique_ptr<SwsContext, ScalerFreer> scaler(sws_getContext(
            frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
            AV_PIX_FMT_RGB24, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
        if (!scaler)
            return GrabStatus::Failed;
        RgbFrame result;
        result.width = static_cast<uint32_t>(frame->width);
        result.height = static_cast<uint32_t>(frame->height);
        const size_t stride = static_cast<size_t>(result.width) * 3;
        result.rgb.resize(stride * result.height);
        uint8_t* planes[4] = {result.rgb.data(), nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(stride), 0, 0, 0};
        const int rows = sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
        if (rows != frame->height)
            return GrabStatus::Failed;
        *out = std::move(result);
        return GrabStatus::Ok;
    }
};

VideoFrameSource::VideoFrameSource() : m_state(std::make_unique<State>()) {}

void VideoFrameSource::SetTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }

VideoFrameSource::~VideoFrameSource() = default;

GrabStatus VideoFrameSource::Open(const std::string& path)
{
    QuietLibraries();
    m_state = std::make_unique<State>();
    m_state->path = path;
    m_state->deadline = std::chrono::steady_clock::now() + m_timeLimit;
    if (path.empty() || path.find('\0') != std::string::npos || !RegularFile(path))
        return GrabStatus::Failed;
    // "file:" makes the path a local file whatever it looks like ("a:b.mp4"
    // is not a protocol); the white list keeps playlists and references
    // inside the file from reaching anything but local files.
    const std::string url = "file:" + path;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // A playlist inside the file may keep the library waiting for parts
    // that never come: every wait and read checks the deadline.
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        av_dict_free(&options);
        return GrabStatus::Failed;
    }
    raw->interrupt_callback.callback = PastDeadline;
    raw->interrupt_callback.opaque = &m_state->deadline;
    // Frees the context itself when it fails.
    const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        return GrabStatus::Failed;
    m_state->format.reset(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0)
        return GrabStatus::Failed;

    // The first video stream; a cover picture carried as a video stream
    // (audio files) is not video.
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVStream* s = raw->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            m_state->stream = static_cast<int>(i);
            break;
        }
    }
    if (m_state->stream < 0)
        return GrabStatus::Failed;
    AVStream* stream = raw->streams[m_state->stream];
    const int w = std::abs(stream->codecpar->width);
    const int h = std::abs(stream->codecpar->height);
    if (!WithinCap(w, h))
        return GrabStatus::Failed;

    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder)
        return GrabStatus::Failed;
    m_state->codec.reset(avcodec_alloc_context3(decoder));
    if (!m_state->codec || avcodec_parameters_to_context(m_state->codec.get(), stream->codecpar) < 0)
        return GrabStatus::Failed;
    // One thread: a grab decodes a handful of frames, and starting a pool of
    // decoding threads for them costs more than it saves.
    m_state->codec->thread_count = 1;
    if (avcodec_open2(m_state->codec.get(), decoder, nullptr) < 0)
        return GrabStatus::Failed;

    m_state->width = static_cast<uint32_t>(w);
    m_state->height = static_cast<uint32_t>(h);
    const AVRational rate = av_guess_frame_rate(raw, stream, nullptr);
    if (rate.num > 0 && rate.den > 0) {
        const double fps = std::trunc(av_q2d(rate));
        m_state->frameRate = fps > 0 && fps < 1e6 ? static_cast<uint32_t>(fps) : 0;
    }
    return GrabStatus::Ok;
}

uint32_t VideoFrameSource::Width() const { return m_state->width; }

uint32_t VideoFrameSource::Height() const { return m_state->height; }

uint32_t VideoFrameSource::FrameRate() const { return m_state->frameRate; }

GrabStatus VideoFrameSource::GrabAt(double seconds, RgbFrame* out)
{
    if (!m_state->codec || !out || !(seconds >= 0) || seconds > 1e9)
        return GrabStatus::Failed;
    m_state->deadline = std::chrono::steady_clock::now() + m_timeLimit;
    AVFormatContext* format = m_state->format.get();
    // Times count from the file's start, as they do for the ffmpeg tool.
    const int64_t start = format->start_time != AV_NOPTS_VALUE ? format->start_time : 0;
    const int64_t target = start + static_cast<int64_t>(seconds * AV_TIME_BASE);

    if (seconds >= kDecodeFromStartBelow) {
        // A failed seek (an unseekable file) reads on from where the file is.
        const bool sought = avformat_seek_file(format, -1, INT64_MIN, target, target, 0) >= 0;
        if (sought)
            avcodec_flush_buffers(m_state->codec.get());
        m_state->moved = true;
        const GrabStatus status = m_state->DecodeUntil(target, sought, seconds > 0, out);
        if (status != GrabStatus::Retry)
            return status;
        // The seek went past the time: decode from the start instead.
    }
    // From the start: the file is opened again when it has been read already.
    if (m_state->moved) {
        const std::string path = m_state->path;
        if (Open(path) != GrabStatus::Ok)
            return GrabStatus::Failed;
    }
    m_state->moved = true;
    const GrabStatus status = m_state->DecodeUntil(target, false, seconds > 0, out);
    return status == GrabStatus::Retry ? GrabStatus::Failed : status;
}

GrabStatus VideoFrameSource::State::DecodeUntil(int64_t target, bool sought, bool later, RgbFrame* out)
{
    AVFormatContext* fmt = format.get();
    AVCodecContext* dec = codec.get();
    AVStream* st = fmt->streams[stream];
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!packet || !frame)
        return GrabStatus::Failed;

    bool sawFrame = false;
    bool overshot = false;
    // Drains what the decoder has; true when a frame at or after the target
    // came out, or when a seek is seen to have landed past the target.
    auto drain = [&]() -> bool {
        while (avcodec_receive_frame(dec, frame.get()) >= 0) {
            const int64_t when = frame->best_effort_timestamp;
            const int64_t at = when == AV_NOPTS_VALUE ? target : av_rescale_q(when, st->time_base, AV_TIME_BASE_Q);
            if (sought && !sawFrame && at > target) {
                overshot = true;
                return true;
            }
            sawFrame = true;
            if (at >= target)
                return true;
            av_frame_unref(frame.get());
        }
        return false;
    };
    auto found = [&] { return overshot ? GrabStatus::Retry : Convert(frame.get(), out); };

    for (int packets = 0; packets < kMaxPacketsPerGrab; ++packets) {
        if (av_read_frame(fmt, packet.get()) < 0) {
            // Out of time is not the end of the file: the library may pass
            // its interruption on as either.
            if (PastDeadline(&deadline))
                return GrabStatus::Failed;
            break;
        }
        if (packet->stream_index == stream) {
            const int sent = avcodec_send_packet(dec, packet.get());
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
                return GrabStatus::Failed;
            if (drain())
                return found();
        } else {
            av_packet_unref(packet.get());
        }
    }
    // End of the file: what the decoder still holds.
    if (avcodec_send_packet(dec, nullptr) >= 0 && drain())
        return found();
    return sawFrame && later ? GrabStatus::NotAvailable : GrabStatus::Failed;
}

} // namespace Kx::VideoFrames
