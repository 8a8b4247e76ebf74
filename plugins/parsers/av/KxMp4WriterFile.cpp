// MPG4Parser::Write: the object's changed tags into the movie atom of its
// MP4 file, in the movie atom's own room, appended at the end, or with the
// chunk offsets moved; a file always through a new file (KxSafeRewrite). The media data is
// never read into memory: a full rewrite copies it over in chunks.
#include "KxAVReaders.h"
#include "KxCoverResource.h"
#include "KxMp4Writer.h"
#include "KxParserIds.h"
#include "KxSafeRewrite.h"
#include "KxString.h"
#include "KxTagChanges.h"
#include "KxTagCommon.h"
#include "KxVariant.h"

#include <algorithm>

using namespace Kx::Parsers;
using Kx::PropKey;

namespace {

constexpr const char* kWriter = "MPG4Parser::Write";
// The largest cover picture taken from the album-art resource.
constexpr uint64_t kMaxCoverBytes = 64ull << 20;
// How long a flush of written bytes may take.
constexpr uint32_t kFlushTimeoutMs = 10000;

enum class Form { Text, Number, Year };

struct TagField {
    PropKey key;
    const char* atom;
    Form form;
};

constexpr PropKey kKeyRating{kSetRating, 80};
constexpr PropKey kKeyDisc{kSetAudio, 176};

const TagField kFields[] = {
    {kKeyTrack, "trkn", Form::Number},        {kKeyRating, "rtng", Form::Number},
    {kKeyDisc, "disk", Form::Number},         {kKeyTitle, "\xA9nam", Form::Text},
    {kKeyArtist, "\xA9" "ART", Form::Text},   {kKeyAlbum, "\xA9" "alb", Form::Text},
    {kKeyYear, "\xA9" "day", Form::Year},     {kKeyComment, "\xA9" "cmt", Form::Text},
    {kKeyDescription, "desc", Form::Text},    {kKeyComposer, "\xA9wrt", Form::Text},
    {kKeyCopyright, "cprt", Form::Text},      {kKeyGenre, "\xA9gen", Form::Text},
    {kKeyUrl, "\xA9url", Form::Text},         {kKeyLyrics, "\xA9lyr", Form::Text},
};

Mp4Bytes Utf8Bytes(const std::string& s) { return Mp4Bytes(s.begin(), s.end()); }

// A 16- or 8-bit number property as decimal text; empty for any other type.
Mp4Bytes NumberText(IKxObject* object, const PropKey& key, bool* present)
{
    *present = false;
    CKxPtr<IKxVariant> v;
    if (Kx::Failed(object->GetProperty(key, v.ResetForOutput())) || !v)
        return {};
    *present = true;
    if (v->GetType() == Kx::VarType::UInt16) {
        uint16_t n = 0;
        if (Kx::Succeeded(v->GetUInt16(&n)))
            return Utf8Bytes(std::to_string(n));
    } else if (v->GetType() == Kx::VarType::UInt8) {
        uint8_t n = 0;
        if (Kx::Succeeded(v->GetUInt8(&n)))
            return Utf8Bytes(std::to_string(n));
    }
    return {};
}

Mp4Bytes ValueOf(IKxObject* object, const TagField& f)
{
    bool present = false;
    switch (f.form) {
    case Form::Text: {
        std::u16string text;
        if (!ReadTextValue(object, f.key, &text))
            return {};
        return Utf8Bytes(Kx::ToUtf8String(text));
    }
    case Form::Number:
        return NumberText(object, f.key, &present);
    case Form::Year: {
        const Mp4Bytes n = NumberText(object, f.key, &present);
        return present ? n : Utf8Bytes("0");
    }
    }
    return {};
}

// The tag edits the object's change lists ask for, one per atom name (a
// later key for the same atom replaces the earlier one's edit).
std::vector<Mp4TagEdit> CollectTagEdits(IKxObject* object, const KxTagChanges& changes)
{
    std::vector<Mp4TagEdit> edits;
    for (const TagField& f : kFields) {
        const KxTagChanges::Change c = changes.Of(f.key);
        if (c == KxTagChanges::Change::None)
            continue;
        Mp4TagEdit e;
        e.name = AtomType(f.atom);
        e.remove = c == KxTagChanges::Change::Removed;
        if (!e.remove)
            e.value = ValueOf(object, f);
        auto same = std::find_if(edits.begin(), edits.end(), [&](const Mp4TagEdit& x) { return x.name == e.name; });
        if (same != edits.end())
            *same = std::move(e);
        else
            edits.push_back(std::move(e));
    }
    return edits;
}

bool IsVideoObject(IKxObject* object)
{
    Kx::Guid type;
    return Kx::Succeeded(object->GetType(&type)) && type == kTypeVideo;
}

bool Refused(const std::string& reason)
{
    LogTagWriteFailure(kWriter, reason);
    return false;
}

// Adds the new movie atom at the end (cut back off when it does not all go
// down), then turns the old one into padding.
bool AppendMoov(IKxResStream* stream, const Mp4WritePlan& plan, const Mp4Bytes& oldMoov)
{
    KxSafeRewrite rewrite(stream);
    if (Kx::Failed(rewrite.Append(plan.offset, plan.moov)))
        return Refused("appending the new movie atom failed: " + rewrite.Reason());
    if (Kx::Failed(rewrite.Patch(plan.oldMoovOffset, plan.retire, KxByteRun(oldMoov.data(), plan.retire.size())))) {
        std::string reason = rewrite.Reason();
        // The old movie atom still rules: the appended one goes again.
        uint64_t size = 0;
        if (Kx::Failed(stream->SetSize(plan.offset)) || Kx::Failed(stream->Flush(kFlushTimeoutMs))
            || Kx::Failed(stream->GetSize(&size)) || size != plan.offset)
            reason += "; the appended movie atom could not be cut off again";
        return Refused(reason);
    }
    return true;
}

} // namespace

bool MPG4Parser::Write(IKxObject* object, IKxResStream* stream)
{
    return WriteMp4Tags(object, stream, KxFileLayer::System());
}

bool Kx::Parsers::WriteMp4Tags(IKxObject* object, IKxResStream* stream, KxFileLayer& files)
{
    if (!object || !stream)
        return Refused("no object or no stream");
    uint64_t fileSize = 0;
    if (Kx::Failed(stream->GetSize(&fileSize)))
        return Refused("the stream's size cannot be read");
    std::vector<Mp4TopAtom> atoms;
    size_t moovIndex = 0;
    std::string reason;
    bool readFailed = false;
    const auto readHeader = [&](uint64_t at, uint8_t* head) -> size_t {
        std::vector<uint8_t> bytes;
        if (!ReadAt(stream, at, 16, &bytes)) {
            readFailed = true;
            return 0;
        }
        std::copy(bytes.begin(), bytes.end(), head);
        return bytes.size();
    };
    if (!WalkTopLevel(fileSize, readHeader, &atoms, &moovIndex, &reason))
        return Refused(readFailed ? "the stream cannot be read" : reason);
    const Mp4TopAtom& moov = atoms[moovIndex];
    if (moov.size > kMaxMoovSize)
        return Refused("the movie atom is too large");
    Mp4Bytes oldMoov;
    if (!ReadWhole(stream, moov.offset, moov.size, &oldMoov))
        return Refused("the movie atom cannot be read");

    const KxTagChanges changes = KxTagChanges::Collect(object);
    std::vector<Mp4TagEdit> edits = CollectTagEdits(object, changes);
    // A video's picture is its frame, never a cover of its own.
    if (changes.OfCover() != KxTagChanges::Change::None && !IsVideoObject(object)) {
        Mp4TagEdit cover;
        cover.name = AtomType("covr");
        if (changes.OfCover() == KxTagChanges::Change::Removed)
            cover.remove = true;
        else if (ReadCoverResource(object, kMaxCoverBytes, &cover.value) == CoverLoad::LeftAlone)
            cover.name = 0;
        else
            cover.remove = cover.value.empty();
        if (cover.name)
            edits.push_back(std::move(cover));
    }

    const Mp4WritePlan plan = Mp4PlanWrite(atoms, moovIndex, oldMoov, fileSize, edits);
    switch (plan.kind) {
    case Mp4WritePlan::Kind::Refused:
        return Refused(plan.reason);
    case Mp4WritePlan::Kind::Unchanged:
        return true;
    // A movie atom torn by a writer killed in the middle of its write, or
    // a file stopped between the two writes of an append (two movie atoms),
    // would leave the whole file unplayable: the file takes the change in
    // one step.
    case Mp4WritePlan::Kind::InPlace: {
        Mp4Bytes original;
        if (!ReadWhole(stream, plan.offset, plan.patch.size(), &original))
            return Refused("the bytes to overwrite cannot be read");
        return KxSafeRewrite(stream, files).PatchInOneStep(kWriter, plan.offset, plan.patch, original);
    }
    case Mp4WritePlan::Kind::Append:
        return KxSafeRewrite(stream, files).InOneStep(kWriter,
                                                      [&](IKxResStream* s) { return AppendMoov(s, plan, oldMoov); });
    case Mp4WritePlan::Kind::Rewrite: {
        // The media data is copied over from the old file, never held in
        // memory.
        KxSafeRewrite rewrite(stream, files);
        const uint64_t end = plan.oldMoovOffset + plan.oldMoovSize;
        if (Kx::Failed(rewrite.Replace({KxRewritePiece::OldContent(0, plan.oldMoovOffset), KxByteRun(plan.moov),
                                        KxRewritePiece::OldContent(end, fileSize)})))
            return Refused(rewrite.Reason());
        return true;
    }
    }
    return false;
}
