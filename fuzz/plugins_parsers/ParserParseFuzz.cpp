// Feeds bytes to one parser class as the content of a media file: the first
// byte picks the class, the rest is the file. Every parse ends with an
// answer, and no parser object outlives the call.
#include "../values_strings/FuzzCheck.h"
#include "KxAVParsers.h"
#include "KxImageParsers.h"
#include "KxParserFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Kx::Parsers;
    if (size == 0)
        return 0;
    const Kx::Guid classes[] = {kClassPng, kClassJpeg, kClassGif, kClassBmp, kClassM4a, kClass3gp, kClassMp4,
                                kClassWma, kClassWmv, kClassAsf, kClassMpg, kClassAvi, kClassMp3, kClassAac,
                                kClassWav, kClassMov, kClassAiff, kClassMka, kClassMkv};
    const Kx::Guid& classId = classes[data[0] % (sizeof classes / sizeof classes[0])];
    const ParserModule& module = data[0] % 19 < 4 ? ImageParserModule() : AVParserModule();
    {
        CKxPtr<IParserPlugin> parser;
        KX_FUZZ_CHECK(LoadModuleObject(module, classId, IID_IParserPlugin,
                                       reinterpret_cast<void**>(parser.ResetForOutput()))
                      == Kx::KX_OK);
        const Kx::Result r = ParseBytes(parser, data + 1, size - 1);
        KX_FUZZ_CHECK(r == Kx::KX_OK || Kx::Failed(r));
    }
    KX_FUZZ_CHECK(CKxParser::LiveObjects() == 0);
    return 0;
}
