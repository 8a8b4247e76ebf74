/*
 * Checks how the parser engine picks a parser, falls back to the others, lists file types and
 * formats, and stores a generated resource. The registry, the parsers and the streams are fakes in
 * this process: a test fills the registry, initializes the engine, calls it, and then compares the
 * answers with what the fakes noted. The fake parsers write to one shared log, the registry counts
 * loads, and a generated stream counts its flushes and closes. The registry is passed to the
 * engine as a bare pointer, so it has to outlive the engine.
 */
#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxMediaIds.h"
#include "KxParserEngine.h"
#include "KxResStream.h"
#include "KxResourceManager.h"
#include "KxString.h"
#include "KxVariant.h"
#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Kx::Media;

namespace {

// Bytes with a read position.
class TextStream : public CKxSingleInterfaceT<IKxResStream> {
public:
    explicit TextStream(std::string bytes) : m_bytes(std::move(bytes)) {}
    Kx::Result GetSize(uint64_t* size) override { return *size = m_bytes.size(), Kx::KX_OK; }
    Kx::Result SetSize(uint64_t) override { return Kx::EKX_NOT_SUPPORTED; }
    // len carries the wanted count in and the delivered count out. The request is cut to what is
    // left: once "ABC" is read through, asking for 1 byte gives 0 and still KX_OK, so the end of
    // the stream is not a failure.
    Kx::Result Read(uint32_t* len, void* dst, uint32_t) override
    {
        *len = static_cast<uint32_t>(std::min<size_t>(*len, m_bytes.size() - m_pos));
        std::memcpy(dst, m_bytes.data() + m_pos, *len);
        m_pos += *len;
        return Kx::KX_OK;
    }
    Kx::Result Write(uint32_t*, const void*) override { return Kx::EKX_NOT_SUPPORTED; }
    // A position past the end is held at the end. m_pos therefore never exceeds the size, and the
    // subtraction in Read cannot wrap to a huge count.
    Kx::Result Seek(uint64_t pos) override { return m_pos = std::min<size_t>(pos, m_bytes.size()), Kx::KX_OK; }
    Kx::Result Flush(uint32_t) override { return Kx::KX_OK; }
    Kx::Result GetStreamInfo(uint32_t, IKxVariant*) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Close() override { return Kx::KX_OK; }
    Kx::Result SetTransferNotifications(IKxUnknown*) override { return Kx::KX_OK; }

private:
    std::string m_bytes;
    size_t m_pos = 0;
};

// Records each call as "<name>:<hint kind>:<first byte read>" and answers `result`.
struct CallLog {
    std::vector<std::string> calls;
};

class FakeParser : public CKxSingleInterfaceT<IParserPlugin> {
public:
    FakeParser(std::string name, Kx::Result result, CallLog* log) : m_name(std::move(name)), m_result(result), m_log(log) {}
    Kx::Result Parse(IKxResStream* stream, IKxVariant* hint, IKxObject**) override
    {
        // The kind of hint goes into the log, so a test can tell a parser chosen by format
        // ("guid") or by name ("text") from one tried in the fall-back, which gets a null hint
        // ("none"). The object pointer is left untouched, so a KX_OK from here comes without an
        // object.
        return Record(stream, hint ? (hint->GetType() == 28 ? "guid" : "text") : "none");
    }
    Kx::Result Generate(IKxObject*, IKxResStream**) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result WriteMetadata(IKxObject*, IKxResStream*) override { return m_result; }
    Kx::Result GetPropInfoList(IKxPropInfoList**) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result ParseInto(IKxResStream* stream, IKxObject*) override { return Record(stream, "into"); }

private:
    // Reading moves the stream on by one byte. If the engine handed "ABC" to a second parser
    // without rewinding it, that parser would log B, so an A in each entry is what proves the
    // rewind.
    Kx::Result Record(IKxResStream* stream, const char* kind)
    {
        char first = 0;
        uint32_t len = 1;
        Kx::IgnoreResult(stream->Read(&len, &first, 0)); // a short read shows as '\0'
        m_log->calls.push_back(m_name + ":" + kind + ":" + std::string(1, first));
        return m_result;
    }
    std::string m_name;
    Kx::Result m_result;
    CallLog* m_log;
};

// A generated stream that answers what it is told to a flush and a close,
// and counts them.
class GeneratedStream : public TextStream {
public:
    GeneratedStream(Kx::Result flushed, Kx::Result closed) : TextStream("gen"), m_flushed(flushed), m_closed(closed) {}
    // The count goes up before the answer is given, so refused flushes are counted too; Close does
    // the same.
    Kx::Result Flush(uint32_t) override { return ++flushes, m_flushed; }
    Kx::Result Close() override { return ++closes, m_closed; }
    int flushes = 0;
    int closes = 0;

private:
    Kx::Result m_flushed;
    Kx::Result m_closed;
};

// A parser whose generation hands out `stream` (also when it fails) and
// answers `generated`.
class GeneratingParser : public CKxSingleInterfaceT<IParserPlugin> {
public:
    Kx::Result Parse(IKxResStream*, IKxVariant*, IKxObject**) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Generate(IKxObject*, IKxResStream** out) override
    {
        // The stream is handed out before the result is decided, so a failing generation still
        // leaves the caller with a stream to close. The parser keeps its own pointer, which lets
        // the test read the counters after the engine has finished.
        if (stream)
            Kx::CheckResult(stream->QueryInterface(IID_IKxResStream, reinterpret_cast<void**>(out)));
        return generated;
    }
    Kx::Result WriteMetadata(IKxObject*, IKxResStream*) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result GetPropInfoList(IKxPropInfoList**) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result ParseInto(IKxResStream*, IKxObject*) override { return Kx::EKX_NOT_SUPPORTED; }

    CKxPtr<GeneratedStream> stream;
    Kx::Result generated = Kx::KX_OK;
};

// A registry of parser classes whose objects live in this process.
class FakeRegistry : public KxTest::FixedPluginRegistry {
public:
    // A null parser stands for a class that is registered but cannot be loaded: it is listed like
    // the others, and LoadObject answers EKX_FAILED for it.
    struct Entry {
        KxPluginInfo info;
        CKxPtr<IParserPlugin> parser;
    };
    std::vector<Entry> entries;
    int loads = 0;

    Kx::Result QueryPlugins(const Kx::Guid& category, std::vector<KxPluginInfo>* out) override
    {
        for (const Entry& e : entries)
            if (category == kParserCategory)
                out->push_back(e.info);
        return Kx::KX_OK;
    }
    Kx::Result GetPluginIdsByCategory(const Kx::Guid& category, std::vector<Kx::Guid>* out) override
    {
        for (const Entry& e : entries)
            if (category == kParserCategory)
                out->push_back(e.info.classId);
        return Kx::KX_OK;
    }
    // A load is counted as soon as the class is found, before its outcome is known, so failed
    // loads count as well. An unknown class answers EKX_NOT_FOUND and is not counted.
    Kx::Result LoadObject(const Kx::Guid& classId, const Kx::Guid& iid, void** out) override
    {
        for (const Entry& e : entries) {
            if (e.info.classId == classId) {
                ++loads;
                return e.parser ? e.parser->QueryInterface(iid, out) : Kx::EKX_FAILED;
            }
        }
        return Kx::EKX_NOT_FOUND;
    }
};

constexpr Kx::Guid kMp3Parser = Kx::Guid::FromString("{00000001-0000-0000-0000-000000000001}");
constexpr Kx::Guid kJpegParser = Kx::Guid::FromString("{00000002-0000-0000-0000-000000000002}");
constexpr Kx::Guid kBrokenParser = Kx::Guid::FromString("{00000003-0000-0000-0000-000000000003}");
constexpr Kx::Guid kPngParser = Kx::Guid::FromString("{00000004-0000-0000-0000-000000000004}");
// The object's content, which a generation writes.
constexpr Kx::Guid kContentResourceId = Kx::Guid::FromString("{07ce65f7-ea20-8b42-8e73-0bb4668707af}");

class ParserEngineTest : public ::testing::Test {
protected:
    // Declared ahead of the registry and the engine, and so destroyed after both: the fake parsers
    // they hold write through a bare pointer to it.
    CallLog log;
    FakeRegistry registry;
    ParserEngine engine{&registry};

    // Without a name the entry gets no parser, which makes the class one that fails to load.
    // Entries keep the order of the calls, and the expected logs list the parsers in that order.
    void Register(Kx::Guid classId, Kx::Guid type, Kx::Guid format, std::vector<std::u16string> extensions,
                  const char* name, Kx::Result result)
    {
        CKxPtr<IParserPlugin> parser(name ? new FakeParser(name, result, &log) : nullptr);
        registry.entries.push_back({{classId, type, format, 0, std::move(extensions)}, parser});
    }

    // Three parsers; the one of the broken class does not load.
    void RegisterThree(Kx::Result mp3, Kx::Result jpeg)
    {
        // The extension is registered in upper case while the tests ask for "mp3" as well as
        // "song.MP3", so a match has to ignore case.
        Register(kMp3Parser, kTypeAudio, kFormatMp3, {u"MP3", u""}, "mp3", mp3);
        // Sits between the two working parsers, so a fall-back has to get past a failed load to
        // reach the jpeg parser.
        Register(kBrokenParser, kTypeAudio, kFormatWma, {u"wma"}, nullptr, Kx::KX_OK);
        Register(kJpegParser, kTypeImage, kFormatJpeg, {u"jpg", u"jpeg"}, "jpeg", jpeg);
        ASSERT_EQ(engine.Initialize(), Kx::KX_OK);
    }

    // Each call gets a new stream at position 0, so the first parser asked reads A whatever
    // earlier calls did.
    Kx::Result Parse(IKxVariant* hint)
    {
        CKxPtr<TextStream> stream(new TextStream("ABC"));
        IKxObject* target = nullptr;
        return engine.ParseStream(stream, hint, &target);
    }

    // A destructor's body runs before the members are destroyed, so the registry and the log are
    // still there while the engine lets its parsers go.
    ~ParserEngineTest() override { Kx::IgnoreResult(engine.Uninitialize()); } // releases the cached parsers
};

using KxTest::TextHint;
using KxTest::FormatHint;

} // namespace

TEST_F(ParserEngineTest, ChoosesTheParserByHintOrTriesEachFromTheStart)
{
    RegisterThree(Kx::EKX_FAILED, Kx::KX_OK);
    struct Case {
        CKxPtr<CKxVariant> hint;
        Kx::Result result;
        std::vector<std::string> calls;
    };
    // A hint that matches settles the choice: "song.MP3" returns the mp3 parser's EKX_FAILED, and
    // the jpeg parser, which would have succeeded, is not asked. Without a match the parsers are
    // tried in turn until one succeeds, so mp3 fails first and jpeg then gives KX_OK.
    const Case cases[] = {
        {TextHint(u"song.MP3"), Kx::EKX_FAILED, {"mp3:text:A"}},
        {TextHint(u"mp3"), Kx::EKX_FAILED, {"mp3:text:A"}},
        {FormatHint(kFormatJpeg), Kx::KX_OK, {"jpeg:guid:A"}},
        // Names nothing registered: every parser, null hint, the stream
        // rewound; the one that does not load is passed over.
        {TextHint(u"name."), Kx::KX_OK, {"mp3:none:A", "jpeg:none:A"}},
        {FormatHint(kFormatPng), Kx::KX_OK, {"mp3:none:A", "jpeg:none:A"}},
        {TextHint(u"x.ogg"), Kx::KX_OK, {"mp3:none:A", "jpeg:none:A"}},
        {CKxPtr<CKxVariant>(), Kx::KX_OK, {"mp3:none:A", "jpeg:none:A"}},
    };
    for (const Case& c : cases) {
        // The log starts afresh for each case, but registry.loads runs on through all seven, since
        // the total checked after the loop shows which classes were loaded again.
        log.calls.clear();
        EXPECT_EQ(Parse(c.hint), c.result);
        EXPECT_EQ(log.calls, c.calls);
    }
    // A loaded class is kept; the one that failed to load is asked again on
    // each of the four fall-backs.
    EXPECT_EQ(registry.loads, 1 + 1 + 4);
}

TEST_F(ParserEngineTest, FallBackEndsWithTheLastFailureOrNothingToDo)
{
    // The two failures differ so that the answer tells whose it is: EKX_FAILED from mp3 is
    // replaced by EKX_NOT_SUPPORTED from jpeg, the last parser tried.
    RegisterThree(Kx::EKX_FAILED, Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(Parse(TextHint(u"name.")), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"mp3:none:A", "jpeg:none:A"}));

    // No parser registered: nothing is parsed and the target stays.
    FakeRegistry empty;
    ParserEngine bare(&empty);
    ASSERT_EQ(bare.Initialize(), Kx::KX_OK);
    CKxPtr<TextStream> stream(new TextStream("ABC"));
    IKxObject* target = nullptr;
    // KX_OK alone does not mean that an object was made; a caller has to look at the target as
    // well.
    EXPECT_EQ(bare.ParseStream(stream, TextHint(u"a.mp3"), &target), Kx::KX_OK);
    EXPECT_EQ(target, nullptr);
    // The null hint is allowed in both calls, as the first test shows. What is refused is the
    // missing stream here and the missing target pointer in the next call.
    EXPECT_EQ(bare.ParseStream(nullptr, nullptr, &target), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(bare.ParseStream(stream, nullptr, nullptr), Kx::EKX_INVALID_PARAMETER);
}

TEST_F(ParserEngineTest, ParseIntoChoosesByTheTargetsFormat)
{
    RegisterThree(Kx::EKX_FAILED, Kx::KX_OK);
    CKxPtr<CKxGenObject> object(new CKxGenObject);
    ASSERT_EQ(object->SetFormat(kFormatMp3), Kx::KX_OK);
    // One stream serves both calls on purpose: the first leaves it at position 1, so the second
    // would log B if the engine did not go back to the start.
    CKxPtr<TextStream> stream(new TextStream("ABC"));
    // The parser of the object's own format has the last word here too: its failure is returned,
    // and the log shows no jpeg entry between the two calls.
    EXPECT_EQ(engine.ParseStreamInto(stream, object), Kx::EKX_FAILED);
    ASSERT_EQ(object->SetFormat(kFormatPng), Kx::KX_OK);
    EXPECT_EQ(engine.ParseStreamInto(stream, object), Kx::KX_OK);
    // The fall-back starts from the beginning although the first call read on.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"mp3:into:A", "mp3:into:A", "jpeg:into:A"}));
}

TEST_F(ParserEngineTest, FileTypesAndFormatsComeFromTheRegistrations)
{
    // The format of this class is registered for two types; an extension
    // with a type but no format.
    Register(kMp3Parser, kTypeAudio, kFormatMp3, {u"mp3"}, "mp3", Kx::KX_OK);
    Register(kPngParser, kTypeVideo, kFormatMp3, {}, "mp3v", Kx::KX_OK);
    Register(kJpegParser, kTypeImage, kFormatJpeg, {u"JPG"}, "jpeg", Kx::KX_OK);
    Register(kBrokenParser, kTypeFile, Kx::Guid(), {u"bin"}, nullptr, Kx::KX_OK);
    ASSERT_EQ(engine.Initialize(), Kx::KX_OK);

    CKxPtr<CKxString> name(new CKxString(u"Photo.Jpg"));
    Kx::Guid type, format;
    // "Jpg" is found under the registered "JPG", and both the type and the format come from that
    // one registration.
    EXPECT_EQ(engine.GetFileTypeByName(name, &type, &format), Kx::KX_OK);
    EXPECT_EQ(type, kTypeImage);
    EXPECT_EQ(format, kFormatJpeg);
    CKxPtr<CKxString> bin(new CKxString(u"data.bin"));
    // Cleared so that the image type and jpeg format of the previous lookup cannot pass for this
    // one's results.
    type = format = Kx::Guid();
    // The type is filled in although the call fails for want of a format, so EKX_NOT_FOUND does
    // not mean that the outputs were left alone.
    EXPECT_EQ(engine.GetFileTypeByName(bin, &type, &format), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(type, kTypeFile);
    EXPECT_TRUE(format.IsNull());
    EXPECT_EQ(engine.GetFileTypeByName(bin, nullptr, nullptr), Kx::EKX_INVALID_PARAMETER);

    auto formats = [&](IKxGuidList* types) {
        CKxPtr<IKxGuidList> out;
        EXPECT_EQ(engine.GetSupportedFormats(types, out.ResetForOutput()), Kx::KX_OK);
        return KxTest::GuidsOf(out);
    };
    CKxPtr<CKxGuidList> types(new CKxGuidList);
    ASSERT_EQ(types->Add(kTypeAudio), Kx::KX_OK);
    ASSERT_EQ(types->Add(kTypeVideo), Kx::KX_OK);
    // Both the audio and the video registration name kFormatMp3, yet it is listed once: formats
    // are gathered without duplicates.
    EXPECT_EQ(formats(types), std::vector<Kx::Guid>{kFormatMp3});
    // No type list means every type. The "bin" registration has a null format and adds nothing, so
    // four registrations give two formats. Vectors compare element by element, hence the sort of
    // the expected pair.
    std::vector<Kx::Guid> all{kFormatMp3, kFormatJpeg};
    std::sort(all.begin(), all.end());
    EXPECT_EQ(formats(nullptr), all);
}

TEST_F(ParserEngineTest, FormatsWithoutAParserAreRefused)
{
    // Both working parsers would answer KX_OK to WriteMetadata, so the refusal below shows that
    // writing, unlike parsing, does not fall back to a parser of another format.
    RegisterThree(Kx::KX_OK, Kx::KX_OK);
    CKxPtr<CKxGenObject> object(new CKxGenObject);
    ASSERT_EQ(object->SetFormat(kFormatPng), Kx::KX_OK);
    CKxPtr<TextStream> stream(new TextStream("ABC"));
    EXPECT_EQ(engine.WriteMetadata(object, stream), Kx::EKX_NOT_SUPPORTED);
    CKxPtr<IKxResStream> generated;
    EXPECT_EQ(engine.GenerateStream(object, generated.ResetForOutput()), Kx::EKX_NOT_SUPPORTED);
    CKxPtr<IKxPropInfoList> descriptions;
    // The fake parsers answer EKX_NOT_SUPPORTED to this call, so EKX_NOT_FOUND can only be the
    // engine's own answer for a format nobody registered.
    EXPECT_EQ(engine.GetPropInfoList(kFormatPng, descriptions.ResetForOutput()), Kx::EKX_NOT_FOUND);
    // The class of a registered format that does not load: the load's failure.
    EXPECT_EQ(engine.GetPropInfoList(kFormatWma, descriptions.ResetForOutput()), Kx::EKX_FAILED);
    ASSERT_EQ(object->SetFormat(kFormatMp3), Kx::KX_OK);
    EXPECT_EQ(engine.WriteMetadata(object, stream), Kx::KX_OK);
}

// A generated resource is made when it is stored: a flush or a close of the
// generated stream that fails is the answer, and a failed generation's
// stream is closed without a flush, the generation's failure answered.
TEST_F(ParserEngineTest, AGeneratedResourceThatIsNotStoredFailsTheGeneration)
{
    CKxBufResourceManager::InstallAsDefault();
    CKxPtr<GeneratingParser> parser(new GeneratingParser);
    // The engine sees this one parser in all the cases. The test keeps its own pointer and changes
    // the stream and the result between them, with no need to initialize the engine again.
    registry.entries.push_back({{kMp3Parser, kTypeAudio, kFormatMp3, 0, {u"mp3"}}, CKxPtr<IParserPlugin>(parser.Get())});
    ASSERT_EQ(engine.Initialize(), Kx::KX_OK);
    struct Case {
        const char* name;
        Kx::Result generated, flushed, closed;
        Kx::Result answer;
        int flushes;
    };
    // The earliest failure wins. In "flush timed out" both the flush and the close fail, and the
    // flush's code is returned; in "generation failed" all three steps would fail, and the
    // generation's code is returned with 0 flushes.
    const Case cases[] = {
        {"stored", Kx::KX_OK, Kx::KX_OK, Kx::KX_OK, Kx::KX_OK, 1},
        {"flush refused", Kx::KX_OK, Kx::EKX_STORAGE_FULL, Kx::KX_OK, Kx::EKX_STORAGE_FULL, 1},
        {"flush timed out", Kx::KX_OK, Kx::EKX_FAILED_TIMEOUT, Kx::EKX_FILE_WRITING_FAILED, Kx::EKX_FAILED_TIMEOUT, 1},
        {"close refused", Kx::KX_OK, Kx::KX_OK, Kx::EKX_FILE_WRITING_FAILED, Kx::EKX_FILE_WRITING_FAILED, 1},
        {"generation failed", Kx::EKX_NOT_SUPPORTED_FORMAT, Kx::EKX_STORAGE_FULL, Kx::EKX_FILE_WRITING_FAILED,
         Kx::EKX_NOT_SUPPORTED_FORMAT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKxPtr<CKxGenObject> object(new CKxGenObject);
        ASSERT_EQ(object->SetFormat(kFormatMp3), Kx::KX_OK);
        CKxPtr<IKxResourceManager> manager;
        ASSERT_EQ(object->QueryInterface(IID_IKxResourceManager, reinterpret_cast<void**>(manager.ResetForOutput())),
                  Kx::KX_OK);
        CKxPtr<IKxResStream> content;
        ASSERT_EQ(manager->CreateResource(kContentResourceId, 0, content.ResetForOutput(), nullptr, 2), Kx::KX_OK);
        ASSERT_EQ(content->Close(), Kx::KX_OK);
        // A new stream for each case starts its counters at 0.
        parser->stream = new GeneratedStream(c.flushed, c.closed);
        parser->generated = c.generated;
        EXPECT_EQ(engine.GenerateObjectResource(object), c.answer);
        EXPECT_EQ(parser->stream->flushes, c.flushes);
        // Exactly one close in every case, even after a refused flush: the stream is neither left
        // open nor closed twice.
        EXPECT_EQ(parser->stream->closes, 1);
    }
}
