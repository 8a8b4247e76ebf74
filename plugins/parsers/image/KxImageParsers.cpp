/*
 * Binds the four image formats to their parser objects: one table gives each class its type,
 * format and extensions, and a factory builds the parser for a class id. ImageParserModule hands
 * both out together with the unregister order.
 */
#include "KxImageParsers.h"

using namespace Kx::Parsers;

Kx::Result CKxBmpParser::Parse(IKxResStream*, IKxVariant*, IKxObject** target)
{
    return GuardSlot("CKxBmpParser", [&] {
        if (target)
            SetFormatOf(*target, kFormatBmp);
        return Kx::EKX_NOT_SUPPORTED;
    });
}

namespace {

// A class added here also needs a branch in MakeImageParser, which otherwise answers null for it,
// and an entry in kUnregisterOrder.
constexpr ParserRow kRows[] = {
    {kClassPng, kTypeImage, kFormatPng, {u"png"}},
    {kClassJpeg, kTypeImage, kFormatJpeg, {u"jpg", u"jpeg", u"jpe", u"jfif"}},
    {kClassGif, kTypeImage, kFormatGif, {u"gif"}},
    {kClassBmp, kTypeImage, kFormatBmp, {u"bmp"}},
};

constexpr Kx::Guid kUnregisterOrder[] = {kClassPng, kClassJpeg, kClassGif, kClassBmp};

CKxParserObject* MakeImageParser(const Kx::Guid& classId)
{
    if (classId == kClassJpeg)
        return new CKxJpegParser();
    if (classId == kClassGif)
        return new CKxGifParser();
    if (classId == kClassPng)
        return new CKxPngParser();
    if (classId == kClassBmp)
        return new CKxBmpParser();
    return nullptr;
}

} // namespace

namespace Kx::Parsers {

const ParserModule& ImageParserModule()
{
    static const ParserModule module{kRows, kUnregisterOrder, &MakeImageParser};
    return module;
}

} // namespace Kx::Parsers
