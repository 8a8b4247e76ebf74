/*
 * Runs the transcode engine with a fake codec that works on real files, and checks both the
 * converted bytes and the temporary files left behind. A conversion copies the source stream to an
 * input file, lets the codec write an output file, and returns a stream over that output. The
 * codec notes both paths, so the tests can check names and deletion. Each file test takes a
 * listing of the temporary files first and compares later listings with it. The last test covers
 * the lookup of media types and extensions by itself.
 */
#include "KxFolders.h"
#include "KxMediaIds.h"
#include "KxParamList.h"
#include "KxResStream.h"
#include "KxString.h"
#include "KxTestRuntimeDir.h"
#include "KxTranscodeEngine.h"
#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

using namespace Kx::Media;

// The conversions' temporary files live in the runtime folder: tests that run
// at once each count only their own.
KX_TEST_PRIVATE_RUNTIME_DIR();

namespace {

// A codec that writes its input upper-cased, then answers failWith (or
// throws, as a faulty plug-in may).
class UpperCaseCodec : public CKxSingleInterfaceT<ICodecPlugin> {
public:
    // Stays as set until a test changes it, so the order of the steps in the failure test matters.
    Kx::Result failWith = Kx::KX_OK;
    bool throws = false;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;

    // The paths are noted before any work is done, so they are available for a conversion that
    // fails or throws as well.
    Kx::Result Convert(IKxString* in, Kx::Guid, IKxString* out, Kx::Guid, IKxParamList*, IKxTranscodingNtf*) override
    {
        const std::string from = QString::fromUtf16(in->GetString()).toStdString();
        const std::string to = QString::fromUtf16(out->GetString()).toStdString();
        inputs.push_back(from);
        outputs.push_back(to);
        std::ifstream source(from, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(source)), {});
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char above 127 can have.
        for (char& c : bytes)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The temporary stream is closed at the end of this statement, so a complete output file
        // exists before the codec throws or returns a failure. That gives the engine something to
        // clean up in both cases.
        std::ofstream(to, std::ios::binary | std::ios::trunc) << bytes;
        if (throws)
            throw std::runtime_error("codec fault");
        return failWith;
    }
    Kx::Result QueryCodec(Kx::Guid, void**) override { return Kx::KX_OK; }
    Kx::Result QueryCodecFormat(Kx::Guid, Kx::Guid, void**) override { return Kx::KX_OK; }
};

// Bytes read in small pieces; `shortBy` bytes fewer than the size it tells.
class SourceStream : public CKxSingleInterfaceT<IKxResStream> {
public:
    SourceStream(std::string bytes, uint64_t shortBy = 0) : m_bytes(std::move(bytes)), m_short(shortBy) {}
    // With "abc" and shortBy 5 this tells 8 bytes while Read delivers 3 and then 0, still with
    // KX_OK, so the size alone cannot end a copy loop.
    Kx::Result GetSize(uint64_t* size) override { return *size = m_bytes.size() + m_short, Kx::KX_OK; }
    Kx::Result SetSize(uint64_t) override { return Kx::EKX_NOT_SUPPORTED; }
    // At most 7 bytes a call: the 36-byte text of the first test takes at least six reads, so a
    // copy that trusted a single read would lose its tail.
    Kx::Result Read(uint32_t* len, void* dst, uint32_t) override
    {
        *len = static_cast<uint32_t>(std::min<size_t>({*len, 7, m_bytes.size() - m_pos}));
        std::memcpy(dst, m_bytes.data() + m_pos, *len);
        m_pos += *len;
        return Kx::KX_OK;
    }
    Kx::Result Write(uint32_t*, const void*) override { return Kx::EKX_NOT_SUPPORTED; }
    // A conversion that succeeds with this source cannot have depended on rewinding it.
    Kx::Result Seek(uint64_t) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Flush(uint32_t) override { return Kx::KX_OK; }
    Kx::Result GetStreamInfo(uint32_t, IKxVariant*) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Close() override { return Kx::KX_OK; }
    Kx::Result SetTransferNotifications(IKxUnknown*) override { return Kx::KX_OK; }

private:
    std::string m_bytes;
    uint64_t m_short;
    size_t m_pos = 0;
};

constexpr Kx::Guid kCodecClass = Kx::Guid::FromString("{00000009-0000-0000-0000-000000000009}");

class CodecRegistry : public KxTest::FixedPluginRegistry {
public:
    CKxPtr<UpperCaseCodec> codec{new UpperCaseCodec};
    // Looked at when the plug-ins are queried, so a test clears it before it initializes the
    // engine that is to find no codec.
    bool registered = true;
    Kx::Result QueryPlugins(const Kx::Guid& category, std::vector<KxPluginInfo>* out) override
    {
        if (registered && category == kCodecCategory)
            out->push_back({kCodecClass, kTypeAudio, kFormatWav, 0, {}});
        return Kx::KX_OK;
    }
    Kx::Result GetPluginIdsByCategory(const Kx::Guid&, std::vector<Kx::Guid>*) override { return Kx::KX_OK; }
    Kx::Result LoadObject(const Kx::Guid& classId, const Kx::Guid& iid, void** out) override
    {
        return classId == kCodecClass ? codec->QueryInterface(iid, out) : Kx::EKX_NOT_FOUND;
    }
};

class TranscodeEngineTest : public ::testing::Test {
protected:
    CodecRegistry registry;
    TranscodeEngine engine{&registry};
    // Empty but present: the failure test shows that a conversion without a profile is refused.
    CKxPtr<CKxParamList> profile{new CKxParamList};
    std::string folder;

    void SetUp() override
    {
        // Paths are checked as folder plus file name with nothing put between them, so the folder
        // has to end with its separator.
        ASSERT_EQ(Kx::Platform::PrivateTempFolder(&folder), Kx::KX_OK);
        ASSERT_EQ(engine.Initialize(), Kx::KX_OK);
    }
    void TearDown() override { Kx::IgnoreResult(engine.Uninitialize()); } // releases the cached codec

    static std::set<std::string> TempFiles() { return KxTest::TranscodeTempFiles(); }

    Kx::Result Convert(IKxResStream* source, CKxPtr<IKxResStream>* out, Kx::Guid target = kFormatMp3)
    {
        return engine.TranscodeStream(source, kFormatWav, out->ResetForOutput(), target, profile, nullptr);
    }
};

} // namespace

TEST_F(TranscodeEngineTest, StreamResultDeletesItsFileAndLeavesNoTempFiles)
{
    const auto before = TempFiles();
    CKxPtr<SourceStream> source(new SourceStream("riff wave bytes, more than one piece"));
    CKxPtr<IKxResStream> first, second;
    ASSERT_EQ(Convert(source, &first), Kx::KX_OK);
    CKxPtr<SourceStream> again(new SourceStream("x"));
    ASSERT_EQ(Convert(again, &second), Kx::KX_OK); // in the same second
    // Both results are read only after the second conversion, so a second output written over the
    // first would show up here as wrong text.
    EXPECT_EQ(KxTest::ReadAll(first), "RIFF WAVE BYTES, MORE THAN ONE PIECE");
    EXPECT_EQ(KxTest::ReadAll(second), "X");

    const auto& codec = *registry.codec;
    ASSERT_EQ(codec.outputs.size(), 2u);
    // Two conversions may fall within one second, so a name made from the time alone would not
    // keep their files apart.
    EXPECT_NE(codec.outputs[0], codec.outputs[1]);
    EXPECT_NE(codec.inputs[0], codec.inputs[1]);
    for (const std::string& path : codec.outputs) {
        // Finding the prefix at position 0, with the search limited to that position, means that
        // the path starts with it.
        EXPECT_EQ(path.rfind(folder + "TranscodedData_", 0), 0u) << path;
        // The output takes its extension from the target format, and the input copy below takes
        // its own from the source format.
        EXPECT_EQ(path.substr(path.size() - 4), ".mp3");
    }
    EXPECT_EQ(codec.inputs[0].substr(codec.inputs[0].size() - 4), ".wav");
    // The input copies went once converted; each output goes with its stream.
    EXPECT_EQ(TempFiles().size(), before.size() + 2);
    // The two streams end in different ways: this one is closed while a pointer to it remains, and
    // the second is only released. Each way has to delete the file.
    EXPECT_EQ(first->Close(), Kx::KX_OK);
    EXPECT_FALSE(std::filesystem::exists(codec.outputs[0]));
    second = nullptr;
    EXPECT_EQ(TempFiles(), before);
}

TEST_F(TranscodeEngineTest, FailuresLeaveNoFiles)
{
    const auto before = TempFiles();
    CKxPtr<IKxResStream> out;
    registry.codec->failWith = Kx::EKX_INVALID_VALUE;
    CKxPtr<SourceStream> source(new SourceStream("abc"));
    // The codec has already written its output when it reports this failure, so the engine has two
    // files to remove and has to pass the codec's code on unchanged.
    EXPECT_EQ(Convert(source, &out), Kx::EKX_INVALID_VALUE);
    EXPECT_FALSE(out);
    // A codec that throws after writing its output: the engine's own answer,
    // and its output goes as well.
    registry.codec->throws = true;
    CKxPtr<SourceStream> thrown(new SourceStream("abc"));
    // failWith still holds EKX_INVALID_VALUE, so a different code shows that the exception was
    // caught and turned into an answer.
    EXPECT_EQ(Convert(thrown, &out), Kx::EKX_UNKNOWN_ERROR);
    EXPECT_FALSE(out);
    EXPECT_EQ(TempFiles(), before);
    registry.codec->throws = false;
    // A source that stops before its size: the copy ends instead of looping.
    registry.codec->failWith = Kx::KX_OK;
    CKxPtr<SourceStream> shortSource(new SourceStream("abc", 5));
    // The codec would succeed again by now, so the failure comes from the copy, which got 3 of the
    // 8 bytes it was told of.
    EXPECT_EQ(Convert(shortSource, &out), Kx::EKX_FAILED);
    EXPECT_EQ(TempFiles(), before);

    // No codec for the format, and bad arguments.
    CKxPtr<SourceStream> any(new SourceStream("abc"));
    // The codec is registered for kFormatWav, which serves as the source of the working
    // conversions. With the two formats swapped there is no codec for the source.
    EXPECT_EQ(engine.TranscodeStream(any, kFormatMp3, out.ResetForOutput(), kFormatWav, profile, nullptr),
              Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(Convert(any, &out, Kx::Guid()), Kx::EKX_INVALID_PARAMETER);
    CKxPtr<CKxString> path(new CKxString("/nonexistent.wav"));
    EXPECT_EQ(engine.TranscodeFile(path, kFormatWav, out.ResetForOutput(), kFormatMp3, nullptr, nullptr),
              Kx::EKX_INVALID_PARAMETER);
    registry.registered = false;
    TranscodeEngine bare(&registry);
    ASSERT_EQ(bare.Initialize(), Kx::KX_OK);
    // The path names no existing file, yet the answer is about the codec: its absence is what gets
    // reported.
    EXPECT_EQ(bare.TranscodeFile(path, kFormatWav, out.ResetForOutput(), kFormatMp3, profile, nullptr),
              Kx::EKX_NOT_SUPPORTED);
    void* answer = nullptr;
    EXPECT_EQ(bare.QueryCodec(kFormatWav, &answer), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(TempFiles(), before);
}

TEST(MediaTypeBySuffix, ListsAreAskedInOrderIgnoringCase)
{
    // "jpg" stands in the image and audio lists and "mp3" in the audio and video lists, in mixed
    // case. The first list that has the suffix decides, so "JPG" is an image and "Mp3" is audio; a
    // suffix in none of them gives kTypeFile.
    const QStringList image{"jpg", "png"}, audio{"mp3", "JPG"}, video{"mp4", "mp3"};
    EXPECT_EQ(GetMediaTypeBySuffix(image, audio, video, "JPG"), kTypeImage);
    EXPECT_EQ(GetMediaTypeBySuffix(image, audio, video, "Mp3"), kTypeAudio);
    EXPECT_EQ(GetMediaTypeBySuffix(image, audio, video, "mp4"), kTypeVideo);
    EXPECT_EQ(GetMediaTypeBySuffix(image, audio, video, "txt"), kTypeFile);
    EXPECT_EQ(GetMediaTypeBySuffix(image, audio, video, ""), kTypeFile);
    // The extension comes with its dot, ready to be put at the end of a file name.
    EXPECT_EQ(FormatExtension(kFormatTiff), ".tiff");
    EXPECT_EQ(FormatExtension(kFormatAmr), "");
}
