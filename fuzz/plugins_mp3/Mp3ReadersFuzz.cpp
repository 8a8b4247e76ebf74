// One MP3 reader over hostile bytes, chosen when the target is built. Every
// call ends with an answer; what a reader hands over stays inside what it
// was given, and the frame scan's numbers stay inside what MPEG audio allows.
#include "../values_strings/FuzzCheck.h"
#include "KxAVReaders.h"
#include "KxGenObject.h"
#include "KxMemStream.h"
#include "KxTagCommon.h"

#include <cstring>

namespace {

// Unused where this file is built for the frame scan, which reads no stream.
[[maybe_unused]] CKxPtr<CKxStream> StreamOf(const uint8_t* data, size_t size)
{
    CKxPtr<CKxStream> stream(new CKxStream());
    uint32_t n = static_cast<uint32_t>(size);
    if (n)
        KX_FUZZ_CHECK(stream->Write(&n, data) == Kx::KX_OK);
    KX_FUZZ_CHECK(stream->Seek(0) == Kx::KX_OK);
    return stream;
}

template <class Reader>
void RunReader(const uint8_t* data, size_t size, bool tagRequired)
{
    CKxPtr<CKxGenObject> target(new CKxGenObject());
    Reader reader(target);
    if constexpr (std::is_same_v<Reader, ID3v2Parser>)
        reader.SetTagRequired(tagRequired);
    (void)tagRequired;
    CKxPtr<CKxStream> stream = StreamOf(data, size);
    const bool read = reader.Parse(stream);
    const uint8_t* picture = nullptr;
    uint32_t length = 0;
    if (reader.GetPicture(&picture, &length)) {
        KX_FUZZ_CHECK(read);
        KX_FUZZ_CHECK(length >= 100 && length <= size);
        KX_FUZZ_CHECK(picture != nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
#if defined(KX_MP3_FUZZ_id3v2_reader)
    // Both passes of the MP3 class: the tag required, then not.
    RunReader<ID3v2Parser>(data, size, true);
    RunReader<ID3v2Parser>(data, size, false);
#elif defined(KX_MP3_FUZZ_id3v1_reader)
    RunReader<ID3v1Parser>(data, size, true);
#elif defined(KX_MP3_FUZZ_apetag_reader)
    RunReader<ApetagParser>(data, size, true);
#elif defined(KX_MP3_FUZZ_mpeg_frame_scan)
    // The first eight bytes are the audio size, the rest the audio.
    if (size < 8)
        return 0;
    uint64_t audioSize = 0;
    std::memcpy(&audioSize, data, 8);
    const std::vector<uint8_t> audio(data + 8, data + size);
    Kx::Parsers::MpegAudioInfo info;
    if (Kx::Parsers::MeasureMpegAudio(audio.data(), audio.size(), audioSize, &info)) {
        KX_FUZZ_CHECK(info.bitRate >= 8000);
        KX_FUZZ_CHECK(info.sampleRate >= 8000 && info.sampleRate <= 48000);
        KX_FUZZ_CHECK(info.syncOffset + 4 <= audio.size());
        KX_FUZZ_CHECK(audio[info.syncOffset] == 0xFF);
    }
#else
#error "built for no MP3 reader"
#endif
    return 0;
}
