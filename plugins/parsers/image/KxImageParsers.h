#pragma once
// The parser classes of KxImageParser and the module's table.
//
// PNG, JPEG and GIF run their one reader and complete it; their second pass
// makes the thumbnail from the whole stream. BMP files are registered so
// that they get their format, but are not read.

#include "KxImageReaders.h"
#include "KxParserIds.h"
#include "KxParserModule.h"
#include "KxParserPropInfo.h"

template <class Traits>
class CKxImageParserT : public CKxParserObject {
public:
    Kx::Result Parse(IKxResStream* stream, IKxVariant*, IKxObject** target) override
    {
        return Kx::Parsers::GuardSlot(Traits::kName, [&]() -> Kx::Result {
            if (!target)
                return Kx::EKX_NOT_SUPPORTED;
            IKxObject* object = *target;
            typename Traits::Reader reader(object);
            const int32_t state = reader.Parse(stream);
            const Kx::Result r = Kx::Parsers::ImageStateRead(state) ? FinishImageParse(stream, &reader, object, true)
                                                                    : Kx::Parsers::kNotRecognised;
            Kx::Parsers::SetFormatOf(object, Traits::kFormat);
            return r;
        });
    }
    Kx::Result ParseInto(IKxResStream* stream, IKxObject* target) override
    {
        return Kx::Parsers::GuardSlot(Traits::kName, [&]() -> Kx::Result {
            if (!stream || !target)
                return Kx::EKX_INVALID_POINTER;
            return FinishImageParse(stream, nullptr, target, false);
        });
    }
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override
    {
        return Kx::Parsers::GuardSlot(Traits::kName,
                                      [&] { return Kx::Parsers::HandOutList<typename Traits::List>(out); });
    }
};

struct KxPngTraits {
    using Reader = PNGParser;
    using List = CKxPropInfoPNGImage;
    static constexpr const Kx::Guid& kFormat = Kx::Parsers::kFormatPng;
    static constexpr const char kName[] = "CKxPngParser";
};
struct KxJpegTraits {
    using Reader = EXIFParser;
    using List = CKxPropInfoJPGImage;
    static constexpr const Kx::Guid& kFormat = Kx::Parsers::kFormatJpeg;
    static constexpr const char kName[] = "CKxJpegParser";
};
struct KxGifTraits {
    using Reader = GIFParser;
    using List = CKxPropInfoGIFImage;
    static constexpr const Kx::Guid& kFormat = Kx::Parsers::kFormatGif;
    static constexpr const char kName[] = "CKxGifParser";
};

class CKxPngParser : public CKxImageParserT<KxPngTraits> {};
class CKxJpegParser : public CKxImageParserT<KxJpegTraits> {};
class CKxGifParser : public CKxImageParserT<KxGifTraits> {};

// Stamps the format and answers EKX_NOT_SUPPORTED: BMP files are not read.
class CKxBmpParser : public CKxParserObject {
public:
    Kx::Result Parse(IKxResStream* stream, IKxVariant* hint, IKxObject** target) override;
};

namespace Kx::Parsers {
// The table of KxImageParser.
const ParserModule& ImageParserModule();
} // namespace Kx::Parsers
