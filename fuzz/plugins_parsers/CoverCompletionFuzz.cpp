// Feeds bytes to the parse completion as the picture a tag reader found: the
// first byte chooses what the reader knew (media kind, a description) and
// whether the same bytes also go through the image thumbnail pass; the rest
// is the picture. Every call ends with an answer, and whatever is stored is
// the picture or a JPEG made from it.
#include "../values_strings/FuzzCheck.h"
#include "KxGenObject.h"
#include "KxListItf.h"
#include "KxMemStream.h"
#include "KxParser.h"
#include "KxParserIds.h"
#include "KxResourceManager.h"

namespace {

class Completer : public CKxParser {
public:
    using CKxParser::FinishAVParse;
    using CKxParser::FinishImageParse;
};

class PictureReader : public IParserAV {
public:
    using IParserAV::IParserAV;
    bool Parse(IKxResStream*) override { return true; }
    bool Write(IKxObject*, IKxResStream*) override { return false; }
};

CKxPtr<CKxGenObject> Target()
{
    CKxPtr<CKxGenObject> object(new CKxGenObject());
    CKxPtr<CKxBufResourceManager> manager(new CKxBufResourceManager());
    CKxPtr<IKxObjectInternal> internal;
    KX_FUZZ_CHECK(internal.QueryFrom(object.Get()) == Kx::KX_OK);
    KX_FUZZ_CHECK(internal->SetResourceManager(static_cast<IKxResourceManager*>(manager.Get())) == Kx::KX_OK);
    return object;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Kx::Parsers;
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    // The picture lives in its own allocation so that a read past its end
    // is caught.
    const std::vector<uint8_t> picture(data + 1, data + size);
    {
        Completer completer;
        CKxPtr<CKxGenObject> target = Target();
        PictureReader reader(target);
        reader.MediaKindKnown = flags & 1;
        reader.IsVideo = flags & 2;
        if (flags & 4)
            reader.PictureDescription = u"Cover (front)";
        reader.PictureData = picture.empty() ? nullptr : picture.data();
        reader.PictureLength = static_cast<uint32_t>(picture.size());
        const Kx::Result r = completer.FinishAVParse(nullptr, reader, target);
        KX_FUZZ_CHECK(r == Kx::KX_OK || Kx::Failed(r));
        CKxPtr<IKxGuidList> ids;
        const bool stored = Kx::Succeeded(target->GetResourceIds(ids.ResetForOutput(), 1)) && ids
                            && ids->Contains(kAlbumArtResourceId);
        // Nothing is stored unless the completion says it succeeded.
        KX_FUZZ_CHECK(!stored || r == Kx::KX_OK);

        if (flags & 8) {
            CKxPtr<CKxStream> stream(new CKxStream());
            uint32_t n = static_cast<uint32_t>(picture.size());
            if (n)
                KX_FUZZ_CHECK(stream->Write(&n, picture.data()) == Kx::KX_OK);
            CKxPtr<CKxGenObject> image = Target();
            const Kx::Result t = completer.FinishImageParse(stream, nullptr, image, false);
            KX_FUZZ_CHECK(t == Kx::KX_OK || Kx::Failed(t));
        }
    }
    KX_FUZZ_CHECK(CKxParser::LiveObjects() == 0);
    return 0;
}
