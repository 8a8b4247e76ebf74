/*
 * Holds the class table of the audio and video parsers, the factory that turns a class id into a
 * parser object, and the slot methods of those parsers. A registered class id selects a class in
 * MakeAVParser; the MP4, ASF and Matroska classes keep that id and use it again to pick the
 * stamped format and the property list. Parse fills an object the caller already holds and does
 * not create one. ParseInto, on the video-capable classes, leads to VideoParseInto for the
 * thumbnail. Slot bodies run inside GuardSlot under their own qualified name.
 */
#include "KxAVParsers.h"

#include "KxParserChains.h"
#include "KxVariant.h"

#include <initializer_list>

using namespace Kx::Parsers;
using Kx::Guid;
using Kx::Result;

namespace {

// Columns are class id, object type, format and file extensions. FormatAmong takes the stamped
// format from here, so a file ending in "3g2" falls under kClass3gp and is stamped kFormat3gp. A
// class id added here also needs a place in kUnregisterOrder and a branch in MakeAVParser.
constexpr ParserRow kRows[] = {
    {kClassM4a, kTypeAudio, kFormatM4a, {u"m4a", u"m4p"}},
    {kClass3gp, kTypeVideo, kFormat3gp, {u"3gp", u"3gpp", u"3g2"}},
    {kClassMp4, kTypeVideo, kFormatMp4, {u"mp4", u"m4v"}},
    {kClassWma, kTypeAudio, kFormatWma, {u"wma"}},
    {kClassWmv, kTypeVideo, kFormatWmv, {u"wmv"}},
    {kClassAsf, kTypeVideo, kFormatAsf, {u"asf"}},
    {kClassMpg, kTypeVideo, kFormatMpg, {u"mpg", u"mpeg"}},
    {kClassAvi, kTypeVideo, kFormatAvi, {u"avi"}},
    {kClassMp3, kTypeAudio, kFormatMp3, {u"mp3"}},
    {kClassAac, kTypeAudio, kFormatAac, {u"aac"}},
    {kClassWav, kTypeAudio, kFormatWav, {u"wav"}},
    {kClassMov, kTypeVideo, kFormatMov, {u"mov"}},
    {kClassAiff, kTypeAudio, kFormatAiff, {u"aiff"}},
    {kClassMka, kTypeAudio, kFormatMka, {u"mka"}},
    {kClassMkv, kTypeVideo, kFormatMkv, {u"mkv"}},
};

// Holds the same fifteen class ids as kRows, in an order of its own: kClassWma, for example, comes
// second here but fourth there.
constexpr Guid kUnregisterOrder[] = {kClassM4a, kClassWma, kClass3gp, kClassWmv, kClassAsf,
                                     kClassMp4, kClassMpg, kClassAvi, kClassMp3, kClassAac,
                                     kClassWav, kClassMov, kClassAiff, kClassMka, kClassMkv};

// The format registered for classId when it is one of the class's own ids;
// the null GUID for any other.
Guid FormatAmong(const Guid& classId, std::initializer_list<Guid> own)
{
    // The check against `own` comes before the table lookup because kRows knows the ids of the
    // other classes too. An ASF parser made for kClassMp3 would get the null GUID, not kFormatMp3.
    for (const Guid& id : own)
        if (id == classId)
            return FormatOfClass(kRows, classId);
    return Guid();
}

// Hands out List when classId is one of `ids`.
template <class List>
bool HandOutFor(const Guid& classId, std::initializer_list<Guid> ids, IKxPropInfoList** out, Result* r)
{
    // True means that the id matched, not that a list was handed out: the outcome of HandOutList
    // is in *r. Without a match neither *r nor *out is touched, so calls for several lists can be
    // chained with ||.
    for (const Guid& id : ids) {
        if (id == classId) {
            *r = HandOutList<List>(out);
            return true;
        }
    }
    return false;
}

// A class id the class was not made for has no list: EKX_NOT_FOUND, *out null.
Result NoListFor(IKxPropInfoList** out)
{
    // The pointer is checked before *out is cleared, since a null `out` leaves nowhere to put the
    // null list.
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    return Kx::EKX_NOT_FOUND;
}

// Makes a new parser on each call. Classes that serve several ids are given the id, because their
// Parse and GetPropInfoList depend on it; the others have one fixed format and need none. An id
// that no branch names gives null, so callers must check the result.
CKxParserObject* MakeAVParser(const Guid& classId)
{
    if (classId == kClassM4a || classId == kClass3gp || classId == kClassMp4)
        return new CKxMPG4Parser(classId);
    if (classId == kClassWma || classId == kClassWmv || classId == kClassAsf)
        return new CKxASFParser(classId);
    if (classId == kClassMpg)
        return new CKxMPEGParser();
    if (classId == kClassAvi)
        return new CKxAVIParser();
    if (classId == kClassMp3)
        return new CKxMp3ParserPlugin();
    if (classId == kClassAac)
        return new CKxAacParserPlugin();
    if (classId == kClassWav)
        return new CKxWavParserPlugin();
    if (classId == kClassMov)
        return new CKxMOVParser();
    if (classId == kClassAiff)
        return new CKxAIFFParser();
    if (classId == kClassMka || classId == kClassMkv)
        return new CKxMKAVParserPlugin(classId);
    return nullptr;
}

} // namespace

Result CKxAVParserObject::VideoParseInto(IKxResStream* stream, IKxObject* target)
{
    // A missing target is a caller's error and has its own code, unlike an object of the wrong
    // type below.
    if (!target)
        return Kx::EKX_INVALID_POINTER;
    Guid type;
    // An object whose type cannot be read is refused just like one that is not a video. Because of
    // the short circuit, `type` is compared only after GetType has succeeded.
    if (Kx::Failed(target->GetType(&type)) || type != kTypeVideo)
        return Kx::EKX_NOT_SUPPORTED_TYPE;
    // The thumbnail step also gives the object the frame rate of the frame
    // it took; a file that gave no frame gets none (the rate of an earlier
    // file is not this one's).
    return MakeVideoThumbnail(stream, target);
}

// MP4 family
Result CKxMPG4Parser::Parse(IKxResStream* stream, IKxVariant*, IKxObject** target)
{
    return GuardSlot("CKxMPG4Parser::Parse", [&] {
        // With `true`, a successful read goes on to FinishAVParse and that result is returned. The
        // format follows the registration and not the file's content: an object made for kClass3gp
        // stamps kFormat3gp even if the reader does not recognise the stream.
        return ParseWith<MPG4Parser>(stream, target, FormatAmong(m_classId, {kClassM4a, kClass3gp, kClassMp4}), true);
    });
}
Result CKxMPG4Parser::WriteMetadata(IKxObject* object, IKxResStream* stream)
{
    // The writer answers only true or false; false becomes EKX_FAILED here, while the MPEG and AVI
    // classes report EKX_NOT_SUPPORTED.
    return GuardSlot("CKxMPG4Parser::WriteMetadata",
                     [&] { return WriteWith<MPG4Parser>(object, stream, Kx::EKX_FAILED); });
}
Result CKxMPG4Parser::GetPropInfoList(IKxPropInfoList** out)
{
    return GuardSlot("CKxMPG4Parser::GetPropInfoList", [&] {
        Result r = Kx::KX_OK;
        // The first match ends the chain, and r then carries the result of HandOutList, good or
        // bad. For kClassMp4 the first call answers false and the second hands out
        // CKxPropInfoMP4Video.
        if (HandOutFor<CKxPropInfoM4AAudio>(m_classId, {kClassM4a}, out, &r)
            || HandOutFor<CKxPropInfoMP4Video>(m_classId, {kClass3gp, kClassMp4}, out, &r))
            return r;
        return NoListFor(out);
    });
}
Result CKxMPG4Parser::ParseInto(IKxResStream* stream, IKxObject* target)
{
    // Though the class also serves m4a, VideoParseInto checks the type of the object itself, so an
    // audio object ends in EKX_NOT_SUPPORTED_TYPE.
    return GuardSlot("CKxMPG4Parser::ParseInto", [&] { return VideoParseInto(stream, target); });
}

// ASF family
Result CKxASFParser::Parse(IKxResStream* stream, IKxVariant*, IKxObject** target)
{
    return GuardSlot("CKxASFParser::Parse", [&] {
        // The three ids share one reader and differ only in the stamped format, for instance
        // kFormatWmv for kClassWmv.
        return ParseWith<ASFParser>(stream, target, FormatAmong(m_classId, {kClassWma, kClassWmv, kClassAsf}), true);
    });
}
Result CKxASFParser::WriteMetadata(IKxObject* object, IKxResStream* stream)
{
    return GuardSlot("CKxASFParser::WriteMetadata",
                     [&] { return WriteWith<ASFParser>(object, stream, Kx::EKX_FAILED); });
}
Result CKxASFParser::GetPropInfoList(IKxPropInfoList** out)
{
    return GuardSlot("CKxASFParser::GetPropInfoList", [&] {
        Result r = Kx::KX_OK;
        // kClassWmv and kClassAsf share the video list, although Parse stamps them with different
        // formats.
        if (HandOutFor<CKxPropInfoWMAAudio>(m_classId, {kClassWma}, out, &r)
            || HandOutFor<CKxPropInfoWMVVideo>(m_classId, {kClassWmv, kClassAsf}, out, &r))
            return r;
        return NoListFor(out);
    });
}
Result CKxASFParser::ParseInto(IKxResStream* stream, IKxObject* target)
{
    return GuardSlot("CKxASFParser::ParseInto", [&] { return VideoParseInto(stream, target); });
}

// Matroska family
Result CKxMKAVParserPlugin::Parse(IKxResStream* stream, IKxVariant*, IKxObject** target)
{
    return GuardSlot("CKxMKAVParserPlugin::Parse", [&] {
        // With `false` there is no completion step: a recognised stream gives KX_OK directly,
        // without a call to FinishAVParse.
        return ParseWith<MKAVParser>(stream, target, FormatAmong(m_classId, {kClassMka, kClassMkv}), false);
    });
}
Result CKxMKAVParserPlugin::WriteMetadata(IKxObject* object, IKxResStream* stream)
{
    return GuardSlot("CKxMKAVParserPlugin::WriteMetadata", [&] {
        // A failed write returns its own code, and the unwritten tags are looked up only after
        // success. EKX_PROP_ID_NOT_SUPPORTED therefore means that the write itself went through,
        // so callers must not take it as an unchanged file.
        const Result r = WriteWith<MKAVParser>(object, stream, Kx::EKX_FAILED);
        // The title is in the file; a caller that asked for more is told
        // that the rest is not, rather than that every tag was saved.
        if (Kx::Succeeded(r) && !MatroskaUnwrittenTags(object).empty())
            return Kx::EKX_PROP_ID_NOT_SUPPORTED;
        return r;
    });
}
Result CKxMKAVParserPlugin::GetPropInfoList(IKxPropInfoList** out)
{
    return GuardSlot("CKxMKAVParserPlugin::GetPropInfoList", [&] {
        Result r = Kx::KX_OK;
        if (HandOutFor<CKxPropInfoMKAVAudio>(m_classId, {kClassMka}, out, &r)
            || HandOutFor<CKxPropInfoMKAVVideo>(m_classId, {kClassMkv}, out, &r))
            return r;
        return NoListFor(out);
    });
}
Result CKxMKAVParserPlugin::ParseInto(IKxResStream* stream, IKxObject* target)
{
    return GuardSlot("CKxMKAVParserPlugin::ParseInto", [&] { return VideoParseInto(stream, target); });
}

// MOV
Result CKxMOVParser::Parse(IKxResStream* stream, IKxVariant*, IKxObject** target)
{
    // One registration, so the format is a constant and no class id is needed.
    return GuardSlot("CKxMOVParser::Parse", [&] { return ParseWith<MOVParser>(stream, target, kFormatMov, false); });
}
Result CKxMOVParser::WriteMetadata(IKxObject* object, IKxResStream* stream)
{
    return GuardSlot("CKxMOVParser::WriteMetadata",
                     [&] { return WriteWith<MOVParser>(object, stream, Kx::EKX_FAILED); });
}
Result CKxMOVParser::GetPropInfoList(IKxPropInfoList** out)
{
    return GuardSlot("CKxMOVParser::GetPropInfoList", [&] { return HandOutList<CKxPropInfoMOVVideo>(out); });
}
Result CKxMOVParser::ParseInto(IKxResStream* stream, IKxObject* target)
{
    return GuardSlot("CKxMOVParser::ParseInto", [&] { return VideoParseInto(stream, target); });
}

// MPEG
Result CKxMPEGParser::Parse(IKxResStream* stream, IKxVariant*, IKxObject** target)
{
    return GuardSlot("CKxMPEGParser::Parse", [&] { return ParseWith<MPEGParser>(stream, target, kFormatMpg, false); });
}
Result CKxMPEGParser::WriteMetadata(IKxObject* object, IKxResStream* stream)
{
    // A false answer from the writer is reported as a missing ability, not as a failed attempt.
    return GuardSlot("CKxMPEGParser::WriteMetadata",
                     [&] { return WriteWith<MPEGParser>(object, stream, Kx::EKX_NOT_SUPPORTED); });
}
Result CKxMPEGParser::GetPropInfoList(IKxPropInfoList** out)
{
    return GuardSlot("CKxMPEGParser::GetPropInfoList", [&] { return HandOutList<CKxPropInfoMPEGVideo>(out); });
}
Result CKxMPEGParser::ParseInto(IKxResStream* stream, IKxObject* target)
{
    return GuardSlot("CKxMPEGParser::ParseInto", [&] { return VideoParseInto(stream, target); });
}

// AVI
Result CKxAVIParser::Parse(IKxResStream* stream, IKxVariant*, IKxObject** target)
{
    return GuardSlot("CKxAVIParser::Parse", [&] { return ParseWith<AVIParser>(stream, target, kFormatAvi, false); });
}
Result CKxAVIParser::WriteMetadata(IKxObject* object, IKxResStream* stream)
{
    return GuardSlot("CKxAVIParser::WriteMetadata",
                     [&] { return WriteWith<AVIParser>(object, stream, Kx::EKX_NOT_SUPPORTED); });
}
Result CKxAVIParser::GetPropInfoList(IKxPropInfoList** out)
{
    return GuardSlot("CKxAVIParser::GetPropInfoList", [&] { return HandOutList<CKxPropInfoAVIVideo>(out); });
}
Result CKxAVIParser::ParseInto(IKxResStream* stream, IKxObject* target)
{
    return GuardSlot("CKxAVIParser::ParseInto", [&] { return VideoParseInto(stream, target); });
}

// MP3
Result CKxMp3ParserPlugin::Parse(IKxResStream* stream, IKxVariant*, IKxObject** target)
{
    return GuardSlot("CKxMp3ParserPlugin::Parse", [&]() -> Result {
        // ParseWith is not used because two readers share the work, so its check for a null target
        // is repeated here, before *target is read.
        if (!target)
            return Kx::EKX_NOT_SUPPORTED;
        IKxObject* object = *target;
        ID3v1Parser v1(object);
        ID3v2Parser v2(object);
        // Both readers work on the same object. The callback lets the chain complete whichever
        // reader it passes in; it captures by reference, and the readers stay alive until the
        // chain returns, which matters because ID3v2Parser keeps picture bytes in a member.
        const Result r = ParseMp3Chain(stream, v2, v1,
                                       [&](IParserAV& reader) { return FinishAVParse(stream, reader, object); });
        // Stamped after the chain and without looking at r, so an unrecognised stream still leaves
        // the object marked as MP3.
        SetFormatOf(object, kFormatMp3);
        return r;
    });
}
Result CKxMp3ParserPlugin::WriteMetadata(IKxObject* object, IKxResStream* stream)
{
    return GuardSlot("CKxMp3ParserPlugin::WriteMetadata", [&] {
        ID3v1Parser v1(object);
        ID3v2Parser v2(object);
        // Both tag writers go to the chain, and its result is returned unchanged.
        return WriteMp3Chain(object, stream, v2, v1);
    });
}
Result CKxMp3ParserPlugin::GetPropInfoList(IKxPropInfoList** out)
{
    return GuardSlot("CKxMp3ParserPlugin::GetPropInfoList", [&] { return HandOutList<CKxPropInfoMP3Audio>(out); });
}

// AAC
Result CKxAacParserPlugin::Parse(IKxResStream* stream, IKxVariant*, IKxObject** target)
{
    return GuardSlot("CKxAacParserPlugin::Parse", [&]() -> Result {
        if (!target)
            return Kx::EKX_NOT_SUPPORTED;
        IKxObject* object = *target;
        AACParser aac(object);
        ID3v2Parser v2(object);
        ID3v1Parser v1(object);
        ApetagParser ape(object);
        MPG4Parser mp4(object);
        // AACParser answers false when it finds no ADTS frame near the start, as with an MP4 file
        // named ".aac"; the MP4 reader is in the chain for that case. All five readers fill the
        // same object and must outlive the call.
        const Result r = ParseAacChain(stream, aac, v2, v1, ape, mp4,
                                       [&](IParserAV& reader) { return FinishAVParse(stream, reader, object); });
        SetFormatOf(object, kFormatAac);
        return r;
    });
}
Result CKxAacParserPlugin::WriteMetadata(IKxObject* object, IKxResStream* stream)
{
    return GuardSlot("CKxAacParserPlugin::WriteMetadata",
                     [&] { return WriteWith<ID3v2Parser>(object, stream, Kx::EKX_FAILED); });
}
Result CKxAacParserPlugin::GetPropInfoList(IKxPropInfoList** out)
{
    return GuardSlot("CKxAacParserPlugin::GetPropInfoList", [&] { return HandOutList<CKxPropInfoAacAudio>(out); });
}

// WAVE
Result CKxWavParserPlugin::Parse(IKxResStream* stream, IKxVariant*, IKxObject** target)
{
    return GuardSlot("CKxWavParserPlugin::Parse",
                     [&] { return ParseWith<WAVParser>(stream, target, kFormatWav, false); });
}
Result CKxWavParserPlugin::WriteMetadata(IKxObject* object, IKxResStream* stream)
{
    return GuardSlot("CKxWavParserPlugin::WriteMetadata",
                     [&] { return WriteWith<WAVParser>(object, stream, Kx::EKX_FAILED); });
}
Result CKxWavParserPlugin::GetPropInfoList(IKxPropInfoList** out)
{
    return GuardSlot("CKxWavParserPlugin::GetPropInfoList", [&] { return HandOutList<CKxPropInfoWavAudio>(out); });
}

// AIFF
Result CKxAIFFParser::Parse(IKxResStream*, IKxVariant*, IKxObject** target)
{
    return GuardSlot("CKxAIFFParser::Parse", [&] {
        // The stream is not touched. A null target only skips the stamp; the answer is the same,
        // so callers must not read EKX_NOT_SUPPORTED as a sign that the object is unchanged.
        if (target)
            SetFormatOf(*target, kFormatAiff);
        return Kx::EKX_NOT_SUPPORTED;
    });
}
Result CKxAIFFParser::GetPropInfoList(IKxPropInfoList** out)
{
    return GuardSlot("CKxAIFFParser::GetPropInfoList", [&] { return HandOutList<CKxPropInfoAIFFVideo>(out); });
}

namespace Kx::Parsers {

const ParserModule& AVParserModule()
{
    // Built on the first call and shared by later ones, so the returned reference stays valid
    // until the module's statics are destroyed. KX_PARSER_MODULE_EXPORTS is given this function to
    // reach the table and the factory.
    static const ParserModule module{kRows, kUnregisterOrder, &MakeAVParser};
    return module;
}

} // namespace Kx::Parsers
