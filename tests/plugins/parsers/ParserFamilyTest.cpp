// The fourteen parser classes over their readers (which do not read any
// format yet): what each operation answers, which format it stamps, and the
// reader chains of MP3 and AAC with scripted readers.
#include "KxAVParsers.h"
#include "KxGenObject.h"
#include "KxImageParsers.h"
#include "KxMemStream.h"
#include "KxParserChains.h"
#include "KxParserFuzz.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Kx::Parsers;
using Kx::Guid;
using Kx::Result;

namespace {

// Sends each row of one class table through module loading, parsing, metadata writing and property
// lists, then drives the MP3 and AAC chain functions and the exception guard on their own. The
// rows hold the expected answers, so a test loads a parser from its module, calls it on a small
// in-memory stream and compares by row or by family. In the chain tests the readers, the stream
// and the completion callback append to one shared log, and its order of lines is the thing
// asserted. Live objects are counted through CKxParser as a whole, so a parser that is still held
// shows up in the leak checks.
enum class Family { Image, Bmp, Video, Audio, Aiff };

struct ClassCase {
    const char* name;
    Guid classId;
    // Selects the module to load from and the answers expected of ParseInto and GetPropInfoList.
    // It groups classes by behaviour, not by medium: m4a, wma and mka are Video here because their
    // parsers refuse an audio object.
    Family family;
    // What Parse must stamp on its target, whatever bytes it was given.
    Guid format;
    Result write; // WriteMetadata's answer with the readers as they are
};

// The write column cannot be derived from the family: mpg and avi are Video rows but answer
// EKX_NOT_SUPPORTED, where the other Video rows answer EKX_FAILED. The loops take their coverage
// from this table, so a new parser id needs a row here.
const ClassCase kClasses[] = {
    {"png", kClassPng, Family::Image, kFormatPng, Kx::EKX_NOT_SUPPORTED},
    {"jpeg", kClassJpeg, Family::Image, kFormatJpeg, Kx::EKX_NOT_SUPPORTED},
    {"gif", kClassGif, Family::Image, kFormatGif, Kx::EKX_NOT_SUPPORTED},
    {"bmp", kClassBmp, Family::Bmp, kFormatBmp, Kx::EKX_NOT_SUPPORTED},
    {"m4a", kClassM4a, Family::Video, kFormatM4a, Kx::EKX_FAILED},
    {"3gp", kClass3gp, Family::Video, kFormat3gp, Kx::EKX_FAILED},
    {"mp4", kClassMp4, Family::Video, kFormatMp4, Kx::EKX_FAILED},
    {"wma", kClassWma, Family::Video, kFormatWma, Kx::EKX_FAILED},
    {"wmv", kClassWmv, Family::Video, kFormatWmv, Kx::EKX_FAILED},
    {"asf", kClassAsf, Family::Video, kFormatAsf, Kx::EKX_FAILED},
    {"mpg", kClassMpg, Family::Video, kFormatMpg, Kx::EKX_NOT_SUPPORTED},
    {"avi", kClassAvi, Family::Video, kFormatAvi, Kx::EKX_NOT_SUPPORTED},
    {"mp3", kClassMp3, Family::Audio, kFormatMp3, Kx::EKX_FAILED},
    {"aac", kClassAac, Family::Audio, kFormatAac, Kx::EKX_FAILED},
    {"wav", kClassWav, Family::Audio, kFormatWav, Kx::EKX_FAILED},
    {"mov", kClassMov, Family::Video, kFormatMov, Kx::EKX_FAILED},
    {"aiff", kClassAiff, Family::Aiff, kFormatAiff, Kx::EKX_NOT_SUPPORTED},
    {"mka", kClassMka, Family::Video, kFormatMka, Kx::EKX_FAILED},
    {"mkv", kClassMkv, Family::Video, kFormatMkv, Kx::EKX_FAILED},
};

const ParserModule& ModuleOf(const ClassCase& c)
{
    // Bmp is a family of its own only for its answers; it is still loaded from the image module.
    return c.family == Family::Image || c.family == Family::Bmp ? ImageParserModule() : AVParserModule();
}

CKxPtr<IParserPlugin> Load(const ClassCase& c)
{
    CKxPtr<IParserPlugin> parser;
    // EXPECT is used because ASSERT cannot appear in a function that returns a value. A failed
    // load is reported here and the caller carries on with whatever pointer came back.
    EXPECT_EQ(LoadModuleObject(ModuleOf(c), c.classId, IID_IParserPlugin, reinterpret_cast<void**>(parser.ResetForOutput())),
              Kx::KX_OK);
    return parser;
}

CKxPtr<CKxStream> StreamOf(const std::string& bytes)
{
    CKxPtr<CKxStream> stream(new CKxStream());
    uint32_t n = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(stream->Write(&n, bytes.data()), Kx::KX_OK);
    // Puts the position back on the first byte; without it a parser would start reading behind the
    // content just written.
    EXPECT_EQ(stream->Seek(0), Kx::KX_OK);
    return stream;
}

CKxPtr<CKxGenObject> ObjectOfType(const Guid& type)
{
    CKxPtr<CKxGenObject> object(new CKxGenObject());
    // The type has to be set before ParseInto is called, since the Video family answers by it: an
    // audio object gets EKX_NOT_SUPPORTED_TYPE.
    EXPECT_EQ(object->SetType(type), Kx::KX_OK);
    return object;
}

Guid FormatOf(IKxObject* object)
{
    Guid format;
    // If the call fails, the default Guid is returned, which is also what an object stamped with
    // no format holds. This check tells the two apart.
    EXPECT_EQ(object->GetFormat(&format), Kx::KX_OK);
    return format;
}

} // namespace

TEST(ParserFamily, LoadObjectMakesTheClassOfEveryIdAndTheSharedClassesKeepTheirId)
{
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        CKxPtr<IParserPlugin> parser = Load(c);
        ASSERT_TRUE(parser.IsValid());
        IParserPlugin* p = parser.Get();
        // The classes that serve several ids must remember which one they were made for, because
        // their format and property list depend on it. The casts find which of the three classes
        // was made; other parsers fall through unchecked.
        if (auto* mp4 = dynamic_cast<CKxMPG4Parser*>(p)) {
            EXPECT_EQ(mp4->ClassId(), c.classId);
        } else if (auto* asf = dynamic_cast<CKxASFParser*>(p)) {
            EXPECT_EQ(asf->ClassId(), c.classId);
        } else if (auto* mkav = dynamic_cast<CKxMKAVParserPlugin*>(p)) {
            EXPECT_EQ(mkav->ClassId(), c.classId);
        }
        // Eight of the nineteen ids are served by three classes; the other eleven have a class
        // each and are checked in the map below.
        const bool shared = c.classId == kClassM4a || c.classId == kClass3gp || c.classId == kClassMp4
                            || c.classId == kClassWma || c.classId == kClassWmv || c.classId == kClassAsf
                            || c.classId == kClassMka || c.classId == kClassMkv;
        // Works in both directions: a shared id must yield one of the three classes, and a single
        // id must yield none of them.
        EXPECT_EQ(shared, dynamic_cast<CKxMPG4Parser*>(p) || dynamic_cast<CKxASFParser*>(p)
                              || dynamic_cast<CKxMKAVParserPlugin*>(p));
        // Each cast is evaluated for the current parser, and exactly the entry of its own id may
        // be true. For gif that is the kClassGif entry alone; for mkv all eleven must be false.
        // Deriving one of these classes from another would make two entries true and fail the
        // test.
        const std::map<Guid, bool> single = {
            {kClassPng, dynamic_cast<CKxPngParser*>(p) != nullptr},
            {kClassJpeg, dynamic_cast<CKxJpegParser*>(p) != nullptr},
            {kClassGif, dynamic_cast<CKxGifParser*>(p) != nullptr},
            {kClassBmp, dynamic_cast<CKxBmpParser*>(p) != nullptr},
            {kClassMpg, dynamic_cast<CKxMPEGParser*>(p) != nullptr},
            {kClassAvi, dynamic_cast<CKxAVIParser*>(p) != nullptr},
            {kClassMp3, dynamic_cast<CKxMp3ParserPlugin*>(p) != nullptr},
            {kClassAac, dynamic_cast<CKxAacParserPlugin*>(p) != nullptr},
            {kClassWav, dynamic_cast<CKxWavParserPlugin*>(p) != nullptr},
            {kClassMov, dynamic_cast<CKxMOVParser*>(p) != nullptr},
            {kClassAiff, dynamic_cast<CKxAIFFParser*>(p) != nullptr},
        };
        for (const auto& [id, is] : single)
            EXPECT_EQ(is, id == c.classId);
    }
    // Each parser was released at the end of its loop turn, so a count above zero means a
    // reference was leaked by the loader or the parser.
    EXPECT_EQ(CKxParser::LiveObjects(), 0u);
}

TEST(ParserFamily, AFailedInterfaceQueryLeavesNoObjectAlive)
{
    for (const ClassCase& c : kClasses) {
        // Starts as a non-null value so that the nullptr check below proves the loader cleared it
        // on failure.
        void* out = &out;
        EXPECT_EQ(LoadModuleObject(ModuleOf(c), c.classId, IID_IKxObject, &out), Kx::EKX_NOT_SUPPORTED_INTERFACE);
        EXPECT_EQ(out, nullptr);
        // The class id is valid here and only the interface is wrong, so an object made for the
        // query must have been destroyed again.
        EXPECT_EQ(CKxParser::LiveObjects(), 0u) << c.name;
    }
    void* out = &out;
    // A jpeg id asked of the AV module is an unknown class, which is a different answer from an
    // unknown interface.
    EXPECT_EQ(LoadModuleObject(AVParserModule(), kClassJpeg, IID_IParserPlugin, &out), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(out, nullptr);
}

TEST(ParserFamily, ParseStampsTheFormatAlsoWhenTheStreamIsNotRecognised)
{
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        CKxPtr<IParserPlugin> parser = Load(c);
        ASSERT_TRUE(parser.IsValid());
        // Without the address of a target variable, every class answers EKX_NOT_SUPPORTED, before
        // the differences between families matter.
        EXPECT_EQ(parser->Parse(StreamOf("not a media file"), nullptr, nullptr), Kx::EKX_NOT_SUPPORTED);

        CKxPtr<CKxGenObject> object(new CKxGenObject());
        IKxObject* target = object.Get();
        // Bmp and Aiff answer EKX_NOT_SUPPORTED even with a target, where the others answer
        // EKX_FAILED. The stamp is expected from both groups.
        const bool unread = c.family == Family::Bmp || c.family == Family::Aiff;
        EXPECT_EQ(parser->Parse(StreamOf("not a media file"), nullptr, &target),
                  unread ? Kx::EKX_NOT_SUPPORTED : Kx::EKX_FAILED);
        EXPECT_EQ(target, object.Get()); // the variable is never written
        // The object keeps the stamp although Parse failed, so a caller cannot take a set format
        // as proof that the stream was recognised.
        EXPECT_EQ(FormatOf(object), c.format);

        // No target object: nothing to stamp, nothing read into.
        IKxObject* none = nullptr;
        // Here the variable exists but holds null. Only failure is required, not a particular
        // code, and no object may be created in its place.
        EXPECT_NE(parser->Parse(StreamOf(""), nullptr, &none), Kx::KX_OK);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(parser->Generate(object, nullptr), Kx::EKX_NOT_SUPPORTED);
    }
}

TEST(ParserFamily, ParseIntoWriteMetadataAndListsAnswerByFamily)
{
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        CKxPtr<IParserPlugin> parser = Load(c);
        ASSERT_TRUE(parser.IsValid());
        CKxPtr<CKxGenObject> audio = ObjectOfType(kTypeAudio);
        CKxPtr<CKxGenObject> video = ObjectOfType(kTypeVideo);
        switch (c.family) {
        case Family::Image:
            // Either argument being null is enough for the refusal, so each one is tried with the
            // other valid.
            EXPECT_EQ(parser->ParseInto(nullptr, audio), Kx::EKX_INVALID_POINTER);
            EXPECT_EQ(parser->ParseInto(StreamOf("x"), nullptr), Kx::EKX_INVALID_POINTER);
            break;
        case Family::Video:
            EXPECT_EQ(parser->ParseInto(StreamOf("x"), audio), Kx::EKX_NOT_SUPPORTED_TYPE);
            {
                CKxPtr<IKxVariant> stored;
                // A refusal by type must come before anything is stored: the audio object may not
                // have gained a frame rate.
                EXPECT_NE(audio->GetPropertyImpl(kKeyFrameRate, stored.ResetForOutput(), 1), Kx::KX_OK);
            }
            break;
        // Covers Bmp, Audio and Aiff, which share one answer. For mp3, aac and wav the video
        // object is the wrong kind of target, yet the code is EKX_NOT_SUPPORTED and not the type
        // error of the Video family.
        default:
            EXPECT_EQ(parser->ParseInto(StreamOf("x"), video), Kx::EKX_NOT_SUPPORTED);
        }
        // The audio object is passed for every row, images included; the expected answer comes
        // from the table alone.
        EXPECT_EQ(parser->WriteMetadata(audio, StreamOf("x")), c.write);

        CKxPtr<IKxPropInfoList> list;
        const Result listed = parser->GetPropInfoList(list.ResetForOutput());
        // Bmp alone has no property list, and its refusal must also leave the output pointer
        // empty.
        EXPECT_EQ(listed, c.family == Family::Bmp ? Kx::EKX_NOT_SUPPORTED : Kx::KX_OK);
        EXPECT_EQ(list.IsValid(), c.family != Family::Bmp);
    }
}

TEST(ParserFamily, ASharedClassMadeForAForeignIdStampsNoFormatAndHasNoList)
{
    // Each shared class is given an id that belongs to another one, something the loader does not
    // do. The constructors accept it, so the mismatch has to show in the later calls.
    CKxPtr<IParserPlugin> parsers[] = {new CKxMPG4Parser(kClassWma), new CKxASFParser(kClassMkv),
                                       new CKxMKAVParserPlugin(kClassM4a)};
    for (auto& parser : parsers) {
        IKxPropInfoList* list = reinterpret_cast<IKxPropInfoList*>(&list);
        EXPECT_EQ(parser->GetPropInfoList(&list), Kx::EKX_NOT_FOUND);
        EXPECT_EQ(list, nullptr);
        CKxPtr<CKxGenObject> object(new CKxGenObject());
        // A format is set beforehand so that the check below can tell an overwritten format from
        // an untouched one. Parse still stamps, but with the default Guid, and the mp3 format is
        // lost.
        EXPECT_EQ(object->SetFormat(kFormatMp3), Kx::KX_OK);
        IKxObject* target = object.Get();
        EXPECT_EQ(parser->Parse(StreamOf("x"), nullptr, &target), Kx::EKX_FAILED);
        EXPECT_EQ(FormatOf(object), Guid());
    }
}

TEST(ParserFamily, ParseBytesRunsOneParserOverHostileBytes)
{
    // The empty string passes a length of zero, and the last input makes any size field read from
    // it have all its bits set.
    const std::string inputs[] = {"", std::string(1, '\0'), "ID3\x04\x00\x00\xff\xff\xff\xff", "\x89PNG\r\n\x1a\n",
                                  std::string(4096, '\xff')};
    for (const ClassCase& c : kClasses) {
        CKxPtr<IParserPlugin> parser = Load(c);
        for (const std::string& bytes : inputs) {
            const Result r = ParseBytes(parser, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            // A PNG signature with no chunk after it is a complete (empty) PNG walk.
            if (c.format == kFormatPng && bytes == inputs[3]) {
                EXPECT_EQ(r, Kx::KX_OK) << c.name;
                continue;
            }
            // Which of the two codes comes back depends on the class. What matters is that the
            // call returns and does not report success.
            EXPECT_TRUE(r == Kx::EKX_FAILED || r == Kx::EKX_NOT_SUPPORTED) << c.name;
        }
    }
}

// Scripted readers for the chains: each answers in turn from its script and
// writes what it did into the shared log.
namespace {

// Readers, stream and completion hold this by reference, so each test declares it before them and
// it is destroyed last.
struct ChainLog {
    std::vector<std::string> lines;
};

class ScriptedReader : public IParserAV {
public:
    ScriptedReader(std::string name, ChainLog& log, std::vector<bool> answers)
        : IParserAV(nullptr), m_name(std::move(name)), m_log(log), m_answers(std::move(answers))
    {
    }
    // The arguments are ignored, which is why the write test can pass null for the object and the
    // stream.
    bool Parse(IKxResStream*) override { return Next("parse"); }
    bool Write(IKxObject*, IKxResStream*) override { return Next("write"); }
    // Logged without using up an answer, so a script lists only the parse and write calls.
    void SetTagRequired(bool required) { m_log.lines.push_back(m_name + (required ? " tag on" : " tag off")); }
    const std::string& Name() const { return m_name; }

private:
    // Parse and Write draw on the same turn counter. With the script {false, true} the first call
    // says no, the second yes, and any further call no, because an exhausted script counts as a
    // refusal.
    bool Next(const char* what)
    {
        const bool answer = m_turn < m_answers.size() && m_answers[m_turn];
        ++m_turn;
        m_log.lines.push_back(m_name + " " + what + (answer ? " yes" : " no"));
        return answer;
    }
    std::string m_name;
    ChainLog& m_log;
    std::vector<bool> m_answers;
    size_t m_turn = 0;
};

class SeekLoggingStream : public CKxStream {
public:
    explicit SeekLoggingStream(ChainLog& log) : m_log(log) {}
    Result Seek(uint64_t pos) override
    {
        // Logged before the outcome is decided, so a failed seek is visible in the log too.
        m_log.lines.push_back("seek " + std::to_string(pos));
        // On failure the base class is not called, and the position stays where it was.
        return failSeek ? Kx::EKX_FAILED : CKxStream::Seek(pos);
    }
    bool failSeek = false;

private:
    ChainLog& m_log;
};

// The completion: logs which reader it completes and answers per reader.
auto Completion(ChainLog& log, Result answer = Kx::KX_OK)
{
    return [&log, answer](IParserAV& reader) {
        // The cast holds only because the readers handed to the chains in these tests are all
        // ScriptedReader objects.
        log.lines.push_back("complete " + static_cast<ScriptedReader&>(reader).Name());
        return answer;
    };
}

} // namespace

TEST(ParserChains, Mp3TriesTheTagsThenRewindsForTheUntaggedPass)
{
    struct Case {
        std::vector<bool> v2, v1;
        Result result;
        std::vector<std::string> log;
    };
    // The v2 script covers two passes: {false, true} refuses with the tag required and accepts
    // after the rewind without it. v1 is asked once, between the two, and the rewind happens only
    // when both have refused.
    const Case cases[] = {
        {{true}, {}, Kx::KX_OK, {"v2 tag on", "v2 parse yes", "complete v2"}},
        {{false}, {true}, Kx::KX_OK, {"v2 tag on", "v2 parse no", "v1 parse yes", "complete v1"}},
        {{false, true},
         {false},
         Kx::KX_OK,
         {"v2 tag on", "v2 parse no", "v1 parse no", "seek 0", "v2 tag off", "v2 parse yes", "complete v2"}},
        {{false, false},
         {false},
         Kx::EKX_FAILED,
         {"v2 tag on", "v2 parse no", "v1 parse no", "seek 0", "v2 tag off", "v2 parse no"}},
    };
    for (const Case& c : cases) {
        ChainLog log;
        CKxPtr<SeekLoggingStream> stream(new SeekLoggingStream(log));
        ScriptedReader v2("v2", log, c.v2), v1("v1", log, c.v1);
        EXPECT_EQ(ParseMp3Chain(stream.Get(), v2, v1, Completion(log)), c.result);
        EXPECT_EQ(log.lines, c.log);
    }
    // A stream that cannot rewind is not read from the wrong place.
    ChainLog log;
    CKxPtr<SeekLoggingStream> stream(new SeekLoggingStream(log));
    stream->failSeek = true;
    // The script would accept on the second v2 call, so a chain that ignored the failed seek would
    // answer KX_OK and log lines after the seek.
    ScriptedReader v2("v2", log, {false, true}), v1("v1", log, {false});
    EXPECT_EQ(ParseMp3Chain(stream.Get(), v2, v1, Completion(log)), Kx::EKX_FAILED);
    EXPECT_EQ(log.lines.back(), "seek 0");
}

TEST(ParserChains, Mp3WritesTheId3v2TagElseTheId3v1Tag)
{
    struct Case {
        bool v2, v1;
        Result result;
    };
    for (const Case& c : {Case{true, false, Kx::KX_OK}, Case{false, true, Kx::KX_OK}, Case{false, false, Kx::EKX_FAILED}}) {
        ChainLog log;
        ScriptedReader v2("v2", log, {c.v2}), v1("v1", log, {c.v1});
        EXPECT_EQ(WriteMp3Chain(nullptr, nullptr, v2, v1), c.result);
        // One line means v1 was never asked after v2 had written; two lines mean it was tried as
        // the fallback, whether or not it succeeded.
        EXPECT_EQ(log.lines.size(), c.v2 ? 1u : 2u);
    }
}

TEST(ParserChains, AacCompletesTheTagAndTheStreamReaderAndAnswersTheSecond)
{
    struct Case {
        std::vector<bool> v2, v1, ape, aac, mp4;
        // What the completion answers for aac and mp4 only; tag readers get a fixed failure
        // instead.
        Result streamCompletion;
        Result result;
        std::vector<std::string> log;
    };
    // The rewind appears only where all three tag readers refused. After a recognised tag there is
    // no seek, so the stream readers continue from where the tag reader stopped.
    const Case cases[] = {
        // A tagged ADTS file: two completions, the second one's answer.
        {{true}, {}, {}, {true}, {}, Kx::EKX_NOT_ENOUGH_MEMORY, Kx::EKX_NOT_ENOUGH_MEMORY,
         {"v2 tag on", "v2 parse yes", "complete v2", "aac parse yes", "complete aac"}},
        // No tag: rewind, then MP4 after ADTS.
        {{false}, {false}, {false}, {false}, {true}, Kx::KX_OK, Kx::KX_OK,
         {"v2 tag on", "v2 parse no", "v1 parse no", "ape parse no", "seek 0", "aac parse no", "mp4 parse yes",
          "complete mp4"}},
        // A tag but no stream reader: not recognised, though the tag was completed.
        {{false}, {false}, {true}, {false}, {false}, Kx::KX_OK, Kx::EKX_FAILED,
         {"v2 tag on", "v2 parse no", "v1 parse no", "ape parse yes", "complete ape", "aac parse no",
          "mp4 parse no"}},
    };
    for (const Case& c : cases) {
        ChainLog log;
        CKxPtr<SeekLoggingStream> stream(new SeekLoggingStream(log));
        ScriptedReader v2("v2", log, c.v2), v1("v1", log, c.v1), ape("ape", log, c.ape), aac("aac", log, c.aac),
            mp4("mp4", log, c.mp4);
        auto complete = [&](IParserAV& reader) {
            const std::string& name = static_cast<ScriptedReader&>(reader).Name();
            log.lines.push_back("complete " + name);
            // Completing a tag always fails here. The first case still goes on to aac and returns
            // that completion's code, which shows that the tag's answer does not stop the chain or
            // become its result.
            return name == "aac" || name == "mp4" ? c.streamCompletion : Kx::EKX_FAILED;
        };
        EXPECT_EQ(ParseAacChain(stream.Get(), aac, v2, v1, ape, mp4, complete), c.result);
        EXPECT_EQ(log.lines, c.log);
    }
}

TEST(ParserGuard, NothingThrownLeavesASlot)
{
    // A thrown Result comes back as the same code. The lambdas that only throw need the explicit
    // return type, as it would otherwise be deduced as void.
    EXPECT_EQ(GuardSlot("test", []() -> Result { throw Kx::EKX_DATABASE_FULL; }), Kx::EKX_DATABASE_FULL);
    // bad_alloc is itself a std::exception, so it has to be told apart from the general case to
    // keep its own code.
    EXPECT_EQ(GuardSlot("test", []() -> Result { throw std::bad_alloc(); }), Kx::EKX_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(GuardSlot("test", []() -> Result { throw std::runtime_error("odd"); }), Kx::EKX_UNKNOWN_ERROR);
    // A plain int is not taken for a Result, even though it is a number: it becomes the unknown
    // error and not code 7.
    EXPECT_EQ(GuardSlot("test", []() -> Result { throw 7; }), Kx::EKX_UNKNOWN_ERROR);
    // A normal return passes through unchanged, including a code other than KX_OK.
    EXPECT_EQ(GuardSlot("test", [] { return Kx::KX_FALSE; }), Kx::KX_FALSE);
}

namespace {

// A target whose format stamp throws, so that the throw starts inside a
// parser's own slot.
class ThrowingObject : public CKxGenObject {
public:
    enum class Throw { Result, Memory, Other };
    explicit ThrowingObject(Throw what) : m_what(what) {}
    // Never returns: Result and Memory throw inside the switch, and Other breaks out to the throw
    // after it.
    Result SetFormat(Guid) override
    {
        switch (m_what) {
        case Throw::Result:
            throw Kx::EKX_DATABASE_FULL;
        case Throw::Memory:
            throw std::bad_alloc();
        case Throw::Other:
            break;
        }
        throw std::runtime_error("stamp");
    }

private:
    Throw m_what;
};

} // namespace

TEST(ParserFamily, WhatAParseThrowsIsAnsweredAsACode)
{
    const std::pair<ThrowingObject::Throw, Result> cases[] = {
        {ThrowingObject::Throw::Result, Kx::EKX_DATABASE_FULL},
        {ThrowingObject::Throw::Memory, Kx::EKX_NOT_ENOUGH_MEMORY},
        {ThrowingObject::Throw::Other, Kx::EKX_UNKNOWN_ERROR},
    };
    for (const ClassCase& c : kClasses) {
        CKxPtr<IParserPlugin> parser = Load(c);
        for (const auto& [what, code] : cases) {
            CKxPtr<ThrowingObject> object(new ThrowingObject(what));
            IKxObject* target = object.Get();
            // This relies on every parser stamping the target through SetFormat. One that skipped
            // the stamp would answer with its usual failure code and fail the comparison.
            EXPECT_EQ(parser->Parse(StreamOf("x"), nullptr, &target), code) << c.name;
        }
    }
}
