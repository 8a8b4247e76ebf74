// Every fixture cut at every length: each reader answers one of its states,
// and its class answers success exactly when the state is 0 or 1, never
// crashing and never reading past the bytes (the suites run under ASan).
#include "ImageReaderSupport.h"
#include "KxImageParsers.h"

#include <QLoggingCategory>

using namespace Kx::Parsers;
using namespace KxImageTest;

namespace {

template <class Reader>
void CutEverywhere(const std::string& folder, const Kx::Guid& classId)
{
    CKxPtr<IParserPlugin> parser;
    ASSERT_EQ(LoadModuleObject(ImageParserModule(), classId, IID_IParserPlugin,
                               reinterpret_cast<void**>(parser.ResetForOutput())),
              Kx::KX_OK);
    // Cut thumbnails decode with complaints; they are expected here.
    QLoggingCategory::setFilterRules("qt.gui.imageio*=false");
    for (const std::string& file : FixtureNames(folder)) {
        SCOPED_TRACE(file);
        const auto whole = FixtureBytes(file);
        for (size_t n = 0; n <= whole.size(); ++n) {
            // Each cut in an allocation of its own size.
            const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
            auto object = NewObject();
            const int32_t state = RunReader<Reader>(cut, object);
            ASSERT_TRUE(state >= kImageStreamFailed && state <= kImageMalformed) << n << ": " << state;
            auto target = ObjectWithResources();
            IKxObject* slot = target.Get();
            const Kx::Result r = parser->Parse(StreamOf(cut), nullptr, &slot);
            ASSERT_EQ(r, ImageStateRead(state) ? Kx::KX_OK : Kx::EKX_FAILED) << n << ": state " << state;
        }
    }
}

} // namespace

TEST(ImageTruncation, PngCutAnywhereAnswersAState) { CutEverywhere<PNGParser>("png", kClassPng); }
TEST(ImageTruncation, GifCutAnywhereAnswersAState) { CutEverywhere<GIFParser>("gif", kClassGif); }
TEST(ImageTruncation, JpegCutAnywhereAnswersAState) { CutEverywhere<EXIFParser>("jpeg", kClassJpeg); }
