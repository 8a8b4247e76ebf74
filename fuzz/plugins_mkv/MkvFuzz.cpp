// The Matroska reader and title writer over hostile bytes.
//
// Reader: any bytes are walked without a crash, hang or unbounded
// allocation. Info and Tracks are also walked alone from the bytes.
//
// Writer: a longer title is written into a memory stream. It either
// answers false and leaves every byte as it was, or leaves a stream no
// shorter than before (an Info that outgrew its room moves to the end)
// whose bytes up to the first Segment's size field are unchanged; the
// written stream walks cleanly, and writing the same title again then
// changes nothing.
#include "../../tests/plugins/parsers/tagwrite/BufferStream.h"
#include "../values_strings/FuzzCheck.h"
#include "KxAVReaders.h"
#include "KxGenObject.h"
#include "KxMatroska.h"
#include "KxMatroskaWalk.h"
#include "KxMemStream.h"
#include "KxPropIdList.h"
#include "KxTagCommon.h"
#include "KxVariant.h"

#include <string>

using namespace Kx::Parsers;

namespace {

using TagWriteTest::BufferStream;

CKxPtr<BufferStream> StreamOf(const uint8_t* data, size_t size)
{
    CKxPtr<BufferStream> stream(new BufferStream());
    uint32_t n = static_cast<uint32_t>(size);
    if (n)
        KX_FUZZ_CHECK(stream->Write(&n, data) == Kx::KX_OK);
    KX_FUZZ_CHECK(stream->Seek(0) == Kx::KX_OK);
    return stream;
}

#if defined(KX_MKV_FUZZ_mkv_writer)
CKxPtr<CKxGenObject> TitleChanged()
{
    CKxPtr<CKxGenObject> o(new CKxGenObject());
    CKxPtr<CKxVariant> title(new CKxVariant(u"A fuzzed title, \u00e9t\u00e9"));
    KX_FUZZ_CHECK(o->SetProperty(kKeyTitle, title) == Kx::KX_OK);
    CKxPtr<CKxPropIdList> list(new CKxPropIdList());
    KX_FUZZ_CHECK(list->Add(kKeyTitle) == Kx::KX_OK);
    CKxPtr<CKxVariant> v(new CKxVariant());
    KX_FUZZ_CHECK(v->SetPropIdList(list) == Kx::KX_OK);
    KX_FUZZ_CHECK(o->SetProperty(Kx::kKeyStoredIds2, v) == Kx::KX_OK);
    return o;
}

// Where the first Segment's size field begins (0 when the bytes do not say).
size_t SegmentSizeField(const std::string& bytes)
{
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    EbmlHeader a, b;
    if (!ReadEbmlHeader(p, bytes.size(), &a) || a.unknownSize || a.size > bytes.size() - a.Length())
        return 0;
    const size_t at = a.Length() + size_t(a.size);
    if (!ReadEbmlHeader(p + at, bytes.size() - at, &b))
        return 0;
    return at + b.idLength;
}
// Whether the whole stream walks without a damaged element.
bool WalksCleanly(const std::string& bytes)
{
    CKxPtr<BufferStream> stream = StreamOf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    MkvStreamWalk walk(stream, bytes.size());
    return walk.Run([](const MkvElement&) { return MkvVisit::Skip; });
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
#if defined(KX_MKV_FUZZ_mkv_reader)
    CKxPtr<CKxGenObject> target(new CKxGenObject());
    MKAVParser reader(target);
    Kx::IgnoreResult(reader.Parse(StreamOf(data, size)) ? Kx::KX_OK : Kx::EKX_FAILED); // any answer will do
    uint64_t scale = 1000000;
    CKxPtr<CKxGenObject> other(new CKxGenObject());
    ParseMatroskaElements(other, size, &scale, data, size);
#elif defined(KX_MKV_FUZZ_mkv_writer)
    const std::string original(reinterpret_cast<const char*>(data), size);
    CKxPtr<CKxGenObject> object = TitleChanged();
    CKxPtr<BufferStream> stream = StreamOf(data, size);
    MKAVParser writer(object);
    const bool ok = writer.Write(object, stream);
    const std::string written = stream->Content();
    if (!ok) {
        KX_FUZZ_CHECK(written == original);
        return 0;
    }
    KX_FUZZ_CHECK(written.size() >= original.size());
    const size_t kept = SegmentSizeField(original);
    KX_FUZZ_CHECK(written.compare(0, kept, original, 0, kept) == 0);
    KX_FUZZ_CHECK(!WalksCleanly(original) || WalksCleanly(written));
    CKxPtr<BufferStream> again = StreamOf(reinterpret_cast<const uint8_t*>(written.data()), written.size());
    KX_FUZZ_CHECK(writer.Write(object, again));
    KX_FUZZ_CHECK(again->Content() == written);
#endif
    return 0;
}
