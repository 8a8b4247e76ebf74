// The ASF reader, or the rebuild of the header's tag objects, over hostile
// bytes. Every call ends with an answer; a rebuild that succeeds gives
// objects whose sizes add up and descriptors that walk to their end.
#include "../values_strings/FuzzCheck.h"
#include "KxAVReaders.h"
#include "KxAsfObjects.h"
#include "KxAsfWriter.h"
#include "KxGenObject.h"
#include "KxMemStream.h"

namespace Asf = Kx::Parsers::Asf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
#if defined(KX_ASF_FUZZ_asf_reader)
    CKxPtr<CKxGenObject> target(new CKxGenObject());
    ASFParser reader(target);
    CKxPtr<CKxStream> stream(new CKxStream());
    uint32_t n = static_cast<uint32_t>(size);
    if (n)
        KX_FUZZ_CHECK(stream->Write(&n, data) == Kx::KX_OK);
    KX_FUZZ_CHECK(stream->Seek(0) == Kx::KX_OK);
    if (reader.Parse(stream)) {
        const uint8_t* picture = nullptr;
        uint32_t length = 0;
        if (reader.GetPicture(&picture, &length))
            KX_FUZZ_CHECK(length <= size);
    }
#else
    // The bytes are a header's children.
    const std::vector<Asf::TagEdit> edits = {
        {u"Title", false, u"New title", {}, {}},
        {u"Rating", true, {}, {}, {}},
        {u"WM/TrackNumber", false, u"7", {}, {}},
        {u"WM/Genre", true, {}, {}, {}},
        {u"WM/AlbumTitle", false, u"Album", {}, {}},
        {u"WM/Picture", false, {}, {1, 2, 3, 4}, u"image/png"},
    };
    const Asf::Rebuilt r = Asf::RebuildChildren(data, size, edits);
    if (!r.ok)
        return 0;
    const Asf::WalkEnd end = Asf::WalkObjects(r.children.data(), r.children.size(), [](const Asf::Object& o) {
        if (o.id == Asf::kExtendedContentDescription) {
            bool complete = false;
            Asf::ReadDescriptors(o.body, o.bodySize, &complete);
            KX_FUZZ_CHECK(complete);
        } else if (o.id == Asf::kContentDescription) {
            Asf::DescriptionFields fields;
            KX_FUZZ_CHECK(Asf::ReadDescriptionFields(o.body, o.bodySize, &fields));
        }
    });
    KX_FUZZ_CHECK(end != Asf::WalkEnd::Malformed);
#endif
    return 0;
}
