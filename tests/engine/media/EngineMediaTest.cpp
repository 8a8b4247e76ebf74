// The engine object with its real media parts: the plug-in manager scans a
// scratch install whose plug-in folder holds the media test plug-ins
// (tests/support/plugins), and engine objects reach the parser and
// transcode engines through the engine's own access slots.
#include "KxDeviceXCodingProfiles.h"
#include "KxEngine.h"
#include "KxFolders.h"
#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxMediaIds.h"
#include "KxMemStream.h"
#include "KxParamList.h"
#include "KxParserEngine.h"
#include "KxPluginManager.h"
#include "KxPluginTestInstall.h"
#include "KxString.h"
#include "KxTranscodeEngine.h"
#include "KxVariant.h"
#include "MediaPluginIds.h"
#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Kx::Media;
using namespace KxTestPlugins;

namespace {

// Write takes the length by pointer, hence the local variable. It leaves the position behind the
// last byte, so without the seek a parser or codec would start reading at the end. The returned
// pointer needs its own reference before the local one lets go.
CKxPtr<IKxResStream> Bytes(const std::string& bytes)
{
    CKxPtr<CKxStream> stream(new CKxStream);
    uint32_t len = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(stream->Write(&len, bytes.data()), Kx::KX_OK);
    EXPECT_EQ(stream->Seek(0), Kx::KX_OK);
    return CKxPtr<IKxResStream>(stream.Get());
}

using KxTest::FormatHint;
using KxTest::ReadAll;
using KxTest::TextHint;

// What the test parsers wrote into the object.
std::string ParseLog(IKxObject* object)
{
    // Any step that fails gives an empty string, so an object no parser touched compares as ""
    // instead of crashing. An entry reads parser:hint:first byte, so "mp3:text:A;" means that the
    // mp3 parser got a text hint and read A first.
    CKxPtr<IKxVariant> value;
    CKxPtr<IKxString> text;
    if (!object || Kx::Failed(object->GetProperty(kParseLog, value.ResetForOutput())) || !value
        || Kx::Failed(value->GetString(text.ResetForOutput())) || !text)
        return {};
    return Kx::ToUtf8String(text->GetString());
}

// The parser and transcode engines point at the plug-in manager, and the engine points at all
// three. The members are therefore declared in that order, so that they are destroyed in reverse.
// TearDown drops the engine while everything it points at is still alive.
class EngineMediaTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running without an install.
    void SetUp() override { ASSERT_TRUE(m_install.Ready()); }
    void TearDown() override { m_engine.reset(); }

    // Installs the plug-ins and initialises the engine.
    void Start(std::initializer_list<const char*> modules)
    {
        // The plug-ins have to be in the folder before the initialise command, because that is
        // when they are looked for.
        for (const char* module : modules)
            m_install.AddPlugin(module);
        m_engine = std::make_unique<CKxEngine>(
            KxEngineParts{&m_plugins, &m_parser, &m_transcoder, nullptr, &Kx::Media::CreateDeviceXCodingProfiles});
        ASSERT_EQ(Control(Kx::Cmd::kInitialize), Kx::KX_OK);
        ASSERT_TRUE(m_engine->IsInitialized());
        // The tests go through the interfaces the engine hands out, not through the members, so
        // the engine's own access slots are covered as well.
        ASSERT_EQ(m_engine->GetParserEngine(m_parserItf.ResetForOutput()), Kx::KX_OK);
        ASSERT_EQ(m_engine->GetTranscodeEngine(m_transcodeItf.ResetForOutput()), Kx::KX_OK);
    }

    // An engine-control command handled by the engine; its result.
    Kx::Result Control(const Kx::KxCmdId& key)
    {
        // Attach takes over the reference the command was made with. Constructing the pointer from
        // it would add a second one that nobody releases.
        CKxPtr<CKxCommand> command;
        command.Attach(new CKxCommand(key)); // made with its first reference
        return m_engine->HandleCommand(command);
    }

    // Tests compare the set before and after, so files already in the folder do not disturb them.
    static std::set<std::string> TempFiles() { return KxTest::TranscodeTempFiles(); }

    KxTest::PluginInstall m_install{KX_TEST_PLUGIN_DIR};
    CKxPluginManager m_plugins;
    ParserEngine m_parser{&m_plugins};
    TranscodeEngine m_transcoder{&m_plugins};
    std::unique_ptr<CKxEngine> m_engine;
    CKxPtr<IParserEngine> m_parserItf;
    CKxPtr<ITranscodeEngine> m_transcodeItf;
    // Stays empty: the conversions here run without any settings.
    CKxPtr<CKxParamList> m_profile{new CKxParamList};
};

// A hint that matches picks one parser and its failure is final; only a hint that matches nothing
// leads to trying them all.
TEST_F(EngineMediaTest, ParsersFromTheScannedPluginAreChosenByHintOrTriedInTurn)
{
    Start({"KxTestParsers.so"});
    struct Case {
        CKxPtr<CKxVariant> hint;
        Kx::Result result;
        const char* log;
    };
    // In the first two rows the mp3 parser fails and jpeg never appears in the log. In the last
    // two mp3 is logged first, jpeg second, and the result is success. Both log A, so the stream
    // was rewound between them.
    const Case cases[] = {
        {TextHint(u"song.MP3"), Kx::EKX_FAILED, "mp3:text:A;"},
        {TextHint(u"mp3"), Kx::EKX_FAILED, "mp3:text:A;"},
        // Nothing registered by that name or format: every parser in turn,
        // without the hint, each reading the stream from its start.
        {TextHint(u"name."), Kx::KX_OK, "mp3:none:A;jpeg:none:A;"},
        {FormatHint(kFormatPng), Kx::KX_OK, "mp3:none:A;jpeg:none:A;"},
    };
    for (const Case& c : cases) {
        CKxPtr<CKxGenObject> object(new CKxGenObject);
        // ParseStream takes the address of an object pointer; passing an existing object makes the
        // parsers write into it, where the log can be read.
        IKxObject* target = object;
        EXPECT_EQ(m_parserItf->ParseStream(Bytes("ABC"), c.hint, &target), c.result);
        EXPECT_EQ(ParseLog(object), c.log);
    }

    // An extension registered with a media type only.
    CKxPtr<CKxString> note(new CKxString(u"memo.note"));
    // The media type is filled in even though the call reports not found, so the result alone does
    // not tell that the outputs are unset.
    Kx::Guid type, format;
    EXPECT_EQ(m_parserItf->GetFileTypeByName(note, &type, &format), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(type, kTypeFile);
    EXPECT_TRUE(format.IsNull());

    // JPEG is registered for images and for videos: listed once.
    auto formats = [&](IKxGuidList* types) {
        CKxPtr<IKxGuidList> out;
        EXPECT_EQ(m_parserItf->GetSupportedFormats(types, out.ResetForOutput()), Kx::KX_OK);
        return KxTest::GuidsOf(out);
    };
    CKxPtr<CKxGuidList> types(new CKxGuidList);
    ASSERT_EQ(types->Add(kTypeImage), Kx::KX_OK);
    ASSERT_EQ(types->Add(kTypeVideo), Kx::KX_OK);
    EXPECT_EQ(formats(types), std::vector<Kx::Guid>{kFormatJpeg});
    // The vectors are compared element by element, so the engine has to return the formats in GUID
    // order, and the expected ones are sorted to match.
    std::vector<Kx::Guid> all{kFormatMp3, kFormatJpeg};
    std::sort(all.begin(), all.end());
    // A null type list asks for the formats of all types.
    EXPECT_EQ(formats(nullptr), all);

    // After a reset the engine initialises anew and finds the parsers again.
    ASSERT_EQ(Control(Kx::Cmd::kReset), Kx::KX_OK);
    // The parser interface was fetched before the reset and is used again below, so it must stay
    // usable across a reset.
    ASSERT_EQ(Control(Kx::Cmd::kInitialize), Kx::KX_OK);
    CKxPtr<CKxGenObject> object(new CKxGenObject);
    IKxObject* target = object;
    EXPECT_EQ(m_parserItf->ParseStream(Bytes("XYZ"), TextHint(u"a.jpeg"), &target), Kx::KX_OK);
    EXPECT_EQ(ParseLog(object), "jpeg:text:X;");
}

TEST_F(EngineMediaTest, WithoutParsersNothingIsParsedAndProfilesNeedAProductCode)
{
    Start({"KxTestCodecs.so"});
    // With no parser to run, the call succeeds and creates no object, so a caller must check the
    // pointer as well as the result.
    IKxObject* target = nullptr;
    EXPECT_EQ(m_parserItf->ParseStream(Bytes("ABC"), TextHint(u"a.mp3"), &target), Kx::KX_OK);
    EXPECT_EQ(target, nullptr);

    CKxPtr<IKxDeviceXCodingProfiles> profiles;
    // No profile file was installed here, yet creating the object succeeds: only the product code
    // is required.
    EXPECT_EQ(m_engine->CreateDeviceXCodingProfiles(u"RM-1", profiles.ResetForOutput()), Kx::KX_OK);
    EXPECT_TRUE(profiles);
    EXPECT_EQ(m_engine->CreateDeviceXCodingProfiles(nullptr, profiles.ResetForOutput()), Kx::EKX_INVALID_PARAMETER);
    void* none = nullptr;
    // A null output pointer has its own code, different from the one for a null product code
    // above.
    EXPECT_EQ(m_engine->GetParserEngine(nullptr), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(m_parserItf->QueryInterface(IID_ITranscodeEngine, &none), Kx::EKX_NOT_SUPPORTED_INTERFACE);
}

TEST_F(EngineMediaTest, TheCodecPluginConvertsAndLeavesNoTemporaryFiles)
{
    Start({"KxTestCodecs.so"});
    // Taken before the first conversion, as the baseline for each check below.
    const auto before = TempFiles();
    CKxPtr<IKxResStream> first, second;
    ASSERT_EQ(m_transcodeItf->TranscodeStream(Bytes("hello"), kFormatTestText, first.ResetForOutput(), kFormatMp3,
                                              m_profile, nullptr),
              Kx::KX_OK);
    // A second conversion in the same second gets files of its own.
    ASSERT_EQ(m_transcodeItf->TranscodeStream(Bytes("world"), kFormatTestText, second.ResetForOutput(), kFormatMp3,
                                              m_profile, nullptr),
              Kx::KX_OK);
    EXPECT_EQ(ReadAll(first), "HELLO");
    EXPECT_EQ(ReadAll(second), "WORLD");
    // Each result stream is backed by a temporary file for as long as it is open, which is why the
    // count rises by two and falls back only after both Close calls.
    EXPECT_EQ(TempFiles().size(), before.size() + 2); // the two results; the input copies are gone
    EXPECT_EQ(first->Close(), Kx::KX_OK);
    EXPECT_EQ(second->Close(), Kx::KX_OK);
    EXPECT_EQ(TempFiles(), before);

    // The codec fails after writing part of its output.
    CKxPtr<IKxResStream> out;
    EXPECT_EQ(m_transcodeItf->TranscodeStream(Bytes("!broken"), kFormatTestText, out.ResetForOutput(), kFormatMp3,
                                              m_profile, nullptr),
              Kx::EKX_FAILED);
    // A failed conversion has to hand out no stream and remove its partial output itself, since
    // the caller has nothing to close.
    EXPECT_FALSE(out);
    EXPECT_EQ(TempFiles(), before);

    // No codec for the format; no target format.
    EXPECT_EQ(m_transcodeItf->TranscodeStream(Bytes("x"), kFormatMp3, out.ResetForOutput(), kFormatWav, m_profile,
                                              nullptr),
              Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(m_transcodeItf->TranscodeStream(Bytes("x"), kFormatTestText, out.ResetForOutput(), Kx::Guid(),
                                              m_profile, nullptr),
              Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(TempFiles(), before);
}

#ifdef KX_TEST_FFPROBE
// A mono 16-bit PCM WAV file: a quarter second of a 440 Hz tone.
std::string ToneWav()
{
    // 8000 / 4 gives 2000 samples, or 4000 bytes at two bytes each.
    constexpr uint32_t rate = 8000, samples = rate / 4;
    std::string pcm;
    for (uint32_t i = 0; i < samples; ++i) {
        // The amplitude of 8000 stays well inside the 16-bit range, so the conversion cannot
        // overflow.
        const auto v = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * 440 * i / rate));
        // WAV samples are little-endian, so the low byte goes first: -2 is stored as FE FF.
        pcm.push_back(static_cast<char>(v & 0xff));
        pcm.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    // Both helpers write the low byte first, whatever the host's byte order: 8000, which is
    // 0x1F40, becomes 40 1F 00 00.
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36, plus 4000 bytes of samples gives 4036. The format fields are
    // PCM, one channel, 8000 samples and 16000 bytes a second, 2 bytes a sample, 16 bits.
    return "RIFF" + u32(36 + static_cast<uint32_t>(pcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(rate)
           + u32(rate * 2) + u16(2) + u16(16) + "data" + u32(static_cast<uint32_t>(pcm.size())) + pcm;
}

TEST_F(EngineMediaTest, AnFfmpegCodecPluginMakesMp3FromWav)
{
    Start({"KxTestFfmpegCodec.so"});
    const auto before = TempFiles();
    CKxPtr<IKxResStream> out;
    ASSERT_EQ(m_transcodeItf->TranscodeStream(Bytes(ToneWav()), kFormatWav, out.ResetForOutput(), kFormatMp3,
                                              m_profile, nullptr),
              Kx::KX_OK);
    // The stream must be read before Close, which removes the file behind it.
    const std::string mp3 = ReadAll(out);
    ASSERT_EQ(out->Close(), Kx::KX_OK);
    EXPECT_EQ(TempFiles(), before);

    const std::filesystem::path file = m_install.Home().Root() / "tone.mp3";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the probe opens it.
    std::ofstream(file, std::ios::binary) << mp3;
    const std::filesystem::path report = m_install.Home().Root() / "probe.txt";
    KxTest::Program probe;
    // The options reduce the output to the bare codec name, without section wrappers or a key, so
    // the report can be compared as a whole.
    ASSERT_TRUE(probe.StartWithOutput(KX_TEST_FFPROBE,
                                      {"-v", "error", "-show_entries", "stream=codec_name", "-of",
                                       "default=noprint_wrappers=1:nokey=1", file.string()},
                                      report.string(), (m_install.Home().Root() / "probe.err").string()));
    // Starts at a value that is not success, so an exit code that was never set cannot pass.
    int code = -1;
    ASSERT_TRUE(probe.WaitForExit(&code));
    EXPECT_EQ(code, 0);
    std::ifstream in(report);
    const std::string probed((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(probed, "mp3\n");
}
#endif

} // namespace
