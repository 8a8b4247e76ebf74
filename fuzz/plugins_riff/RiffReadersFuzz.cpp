// One RIFF or MPEG reader over hostile bytes, chosen when the target is
// built. Every call ends with an answer; the writer either leaves the bytes
// as they were or writes a file whose sizes add up and that reads back.
#include "../values_strings/FuzzCheck.h"
#include "KxAVReaders.h"
#include "KxGenObject.h"
#include "KxMemStream.h"
#include "KxTagCommon.h"
#include "KxVariant.h"
#include "KxWavInfo.h"
#include "../../tests/support/RiffByteStream.h"

#include <cstring>
#include <vector>

namespace {

[[maybe_unused]] CKxPtr<CKxStream> StreamOf(const uint8_t* data, size_t size)
{
    CKxPtr<CKxStream> stream(new CKxStream());
    uint32_t n = static_cast<uint32_t>(size);
    if (n)
        KX_FUZZ_CHECK(stream->Write(&n, data) == Kx::KX_OK);
    KX_FUZZ_CHECK(stream->Seek(0) == Kx::KX_OK);
    return stream;
}

[[maybe_unused]] std::vector<uint8_t> Contents(IKxResStream* stream)
{
    uint64_t size = 0;
    KX_FUZZ_CHECK(stream->GetSize(&size) == Kx::KX_OK && stream->Seek(0) == Kx::KX_OK);
    std::vector<uint8_t> out(size);
    uint32_t n = uint32_t(size);
    if (n)
        KX_FUZZ_CHECK(stream->Read(&n, out.data(), 0) == Kx::KX_OK && n == size);
    return out;
}

template <class Reader>
bool Read(const uint8_t* data, size_t size)
{
    CKxPtr<CKxGenObject> target(new CKxGenObject());
    Reader reader(target);
    CKxPtr<CKxStream> stream = StreamOf(data, size);
    return reader.Parse(stream);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
#if defined(KX_RIFF_FUZZ_wav_reader)
    Read<WAVParser>(data, size);
#elif defined(KX_RIFF_FUZZ_mpeg_ps_reader)
    Read<MPEGParser>(data, size);
#elif defined(KX_RIFF_FUZZ_avi_reader)
    Read<AVIParser>(data, size);
#elif defined(KX_RIFF_FUZZ_wav_writer)
    // A title and a track written as new tags; also the bytes as an INFO list.
    CKxPtr<CKxGenObject> object(new CKxGenObject());
    CKxPtr<CKxVariant> title(new CKxVariant(u"Fuzz title"));
    KX_FUZZ_CHECK(object->SetProperty(Kx::Parsers::kKeyTitle, title) == Kx::KX_OK);
    CKxPtr<RiffByteStream> stream(new RiffByteStream(std::vector<uint8_t>(data, data + size)));
    WAVParser writer(object);
    if (writer.Write(object, stream)) {
        const std::vector<uint8_t> out = Contents(stream);
        KX_FUZZ_CHECK(out.size() >= 12);
        uint32_t riff = 0;
        std::memcpy(&riff, out.data() + 4, 4);
        uint32_t was = 0;
        std::memcpy(&was, data + 4, 4);
        KX_FUZZ_CHECK(int64_t(riff) - int64_t(was) == int64_t(out.size()) - int64_t(size));
    } else {
        KX_FUZZ_CHECK(Contents(stream) == std::vector<uint8_t>(data, data + size));
    }
    std::vector<uint8_t> list;
    const std::vector<Kx::Parsers::InfoEdit> edits = {{Kx::Parsers::InfoEditKind::Changed, "INAM", "x"},
                                                      {Kx::Parsers::InfoEditKind::Deleted, "IART", ""}};
    if (Kx::Parsers::UpdateInfoChunk(data, size, edits, &list)) {
        uint32_t n = 0;
        std::memcpy(&n, list.data() + 4, 4);
        KX_FUZZ_CHECK(n + 8 == list.size());
    }
#else
#error "built for no RIFF reader"
#endif
    return 0;
}
