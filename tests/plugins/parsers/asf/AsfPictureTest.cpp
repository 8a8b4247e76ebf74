// The picture an ASF reader hands to the parse completion, over several
// parses on one thread: each reader keeps its own bytes for as long as it
// lives.
#include "AsfTestSupport.h"
#include "KxAVParsers.h"
#include "KxAVReaders.h"
#include "KxResourceManager.h"

using namespace AsfTest;
using namespace Kx::Parsers;

namespace {

Bytes CoverFile(const Bytes& picture)
{
    return File({Cd(u"T"), Ecd({Descriptor(u"WM/Picture", 1, PictureValue(picture))})});
}

std::string PictureOf(const IParserAV& reader)
{
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!reader.GetPicture(&data, &length))
        return "";
    return std::string(reinterpret_cast<const char*>(data), length);
}

// The album-art bytes the parser class stored on a fresh object ("" when none).
std::string CoverAfterParse(IParserPlugin* parser, const Bytes& file)
{
    CKxPtr<CKxGenObject> object = Mp3Test::NewObject();
    CKxPtr<CKxBufResourceManager> manager(new CKxBufResourceManager());
    CKxPtr<IKxObjectInternal> internal;
    EXPECT_EQ(internal.QueryFrom(object.Get()), Kx::KX_OK);
    EXPECT_EQ(internal->SetResourceManager(static_cast<IKxResourceManager*>(manager.Get())), Kx::KX_OK);
    IKxObject* slot = object.Get();
    EXPECT_EQ(parser->Parse(Mp3Test::StreamOf(file), nullptr, &slot), Kx::KX_OK);
    CKxPtr<IKxResStream> stream;
    if (Kx::Failed(manager->GetResourceStream(kAlbumArtResourceId, 1, stream.ResetForOutput(), 1)) || !stream)
        return "";
    uint64_t size = 0;
    EXPECT_EQ(stream->GetSize(&size), Kx::KX_OK);
    std::string bytes(size_t(size), '\0');
    uint32_t n = uint32_t(size);
    EXPECT_EQ(stream->Read(&n, bytes.data(), 0), Kx::KX_OK);
    bytes.resize(n);
    return bytes;
}

TEST(AsfPicture, NoPictureCarriesOverToTheNextFile)
{
    // One reader after another, as the parser class runs them.
    for (const Bytes& picture : {Bytes("first picture"), Bytes(4096, 'z')}) {
        CKxPtr<CKxGenObject> a = Mp3Test::NewObject(), b = Mp3Test::NewObject();
        {
            ASFParser withPicture(a);
            ASSERT_TRUE(withPicture.Parse(Mp3Test::StreamOf(CoverFile(picture))));
            EXPECT_EQ(PictureOf(withPicture), picture);
        }
        ASFParser without(b);
        ASSERT_TRUE(without.Parse(Mp3Test::StreamOf(File({Cd(u"T")}))));
        EXPECT_EQ(PictureOf(without), "");
    }

    // Two readers alive at once: the second one's parse leaves the first
    // one's picture as it was.
    {
        CKxPtr<CKxGenObject> a = Mp3Test::NewObject(), b = Mp3Test::NewObject();
        ASFParser first(a), second(b);
        ASSERT_TRUE(first.Parse(Mp3Test::StreamOf(CoverFile("small"))));
        ASSERT_TRUE(second.Parse(Mp3Test::StreamOf(CoverFile(Bytes(8192, 'q')))));
        EXPECT_EQ(PictureOf(first), "small");
        EXPECT_EQ(PictureOf(second), Bytes(8192, 'q'));
    }

    // Through the parser class and its completion: a file without a cover
    // after one with a cover gets none, and a second cover is its own.
    CKxPtr<IParserPlugin> parser;
    ASSERT_EQ(LoadModuleObject(AVParserModule(), kClassWma, IID_IParserPlugin,
                               reinterpret_cast<void**>(parser.ResetForOutput())),
              Kx::KX_OK);
    const Bytes jpeg = "\xFF\xD8\xFF\xE0 not decoded, stored as it is";
    EXPECT_EQ(CoverAfterParse(parser, CoverFile(jpeg)), jpeg);
    EXPECT_EQ(CoverAfterParse(parser, File({Cd(u"T")})), "");
    EXPECT_EQ(CoverAfterParse(parser, CoverFile(jpeg + "2")), jpeg + "2");
}

} // namespace
