// One of the MP4, QuickTime and ADTS readers over hostile bytes, chosen when
// the target is built. Every call ends with an answer, and a cover picture
// handed over lies inside what the reader was given.
#include "../values_strings/FuzzCheck.h"
#include "KxAVReaders.h"
#include "KxGenObject.h"
#include "KxMemStream.h"

namespace {

CKxPtr<CKxStream> StreamOf(const uint8_t* data, size_t size)
{
    CKxPtr<CKxStream> stream(new CKxStream());
    uint32_t n = static_cast<uint32_t>(size);
    if (n)
        KX_FUZZ_CHECK(stream->Write(&n, data) == Kx::KX_OK);
    KX_FUZZ_CHECK(stream->Seek(0) == Kx::KX_OK);
    return stream;
}

template <class Reader>
void RunReader(const uint8_t* data, size_t size)
{
    CKxPtr<CKxGenObject> target(new CKxGenObject());
    Reader reader(target);
    CKxPtr<CKxStream> stream = StreamOf(data, size);
    const bool read = reader.Parse(stream);
    const uint8_t* picture = nullptr;
    uint32_t length = 0;
    if (reader.GetPicture(&picture, &length)) {
        KX_FUZZ_CHECK(read);
        KX_FUZZ_CHECK(length <= size);
        KX_FUZZ_CHECK(picture != nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
#if defined(KX_MP4_FUZZ_mp4_reader)
    RunReader<MPG4Parser>(data, size);
    // The movie atom's walk on its own, from the first byte.
    CKxPtr<CKxGenObject> target(new CKxGenObject());
    MPG4Parser reader(target);
    reader.ParseMoov(data, size);
#elif defined(KX_MP4_FUZZ_mov_reader)
    RunReader<MOVParser>(data, size);
#elif defined(KX_MP4_FUZZ_adts_reader)
    RunReader<AACParser>(data, size);
#else
#error "built for no MP4 reader"
#endif
    return 0;
}
