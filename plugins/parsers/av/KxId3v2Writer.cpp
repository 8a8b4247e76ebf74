// ID3v2Parser::Write: the object's changed properties and cover into the
// ID3v2 tag at the start of the file, in the old one's room when the new
// tag fits it, else moving the audio; a file always through a new file
// (KxSafeRewrite).
#include "KxId3v2Writer.h"

#include "KxAVReaders.h"
#include "KxByteCursor.h"
#include "KxCoverResource.h"
#include "KxId3v2Frames.h"
#include "KxParserIds.h"
#include "KxPropertyList.h"
#include "KxSafeRewrite.h"
#include "KxString.h"
#include "KxTagCommon.h"
#include "KxVariant.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace Kx::Parsers {

namespace {

// The largest cover picture taken from the album-art resource.
constexpr uint64_t kMaxCoverBytes = kMaxBlock;
// The largest size field of a tag (28 bits).
constexpr uint32_t kMaxSizeField = 0x0FFFFFFF;
// The album-art resource's scope.
constexpr uint8_t kResourceScope = 2;

enum class Form { Text, Genre, Number, Comment, Lyrics, Url };

struct Field {
    PropKey key;
    const char* v2;
    const char* v3;
    const char* v4;
    Form form;
};

const Field kFields[] = {
    {kKeyTitle, "TT2", "TIT2", "TIT2", Form::Text},
    {kKeyArtist, "TP1", "TPE1", "TPE1", Form::Text},
    {kKeyAlbum, "TAL", "TALB", "TALB", Form::Text},
    {kKeyYear, "TYE", "TYER", "TDRC", Form::Number},
    {kKeyComment, "COM", "COMM", "COMM", Form::Comment},
    {kKeyGenre, "TCO", "TCON", "TCON", Form::Genre},
    {kKeyComposer, "TCM", "TCOM", "TCOM", Form::Text},
    {kKeyCopyright, "TCR", "TCOP", "TCOP", Form::Text},
    {kKeyDescription, "TT1", "TIT1", "TIT1", Form::Text},
    {kKeyUrl, "WXX", "WXXX", "WXXX", Form::Url},
    {kKeyAlbumArtist, "TP2", "TPE2", "TPE2", Form::Text},
    {kKeyTrack, "TRK", "TRCK", "TRCK", Form::Number},
    {kKeyLyrics, "ULT", "USLT", "USLT", Form::Lyrics},
};

using Bytes = std::vector<uint8_t>;

void AppendUtf16(Bytes* out, const std::u16string& text)
{
    out->push_back(0xFF);
    out->push_back(0xFE);
    for (char16_t c : text) {
        out->push_back(uint8_t(c & 0xFF));
        out->push_back(uint8_t(c >> 8));
    }
    out->push_back(0);
    out->push_back(0);
}

bool IsLatin1(const std::u16string& text)
{
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c <= 0xFF; });
}

// Latin-1 bytes; a character outside it becomes '?'.
void AppendLatin1(Bytes* out, const std::u16string& text)
{
    for (char16_t c : text)
        out->push_back(c <= 0xFF ? uint8_t(c) : uint8_t('?'));
}

// The body of one field's frame; empty when the object has no value for it.
Bytes BodyOf(IKxObject* object, const Field& f)
{
    Bytes body;
    std::u16string text;
    switch (f.form) {
    case Form::Number: {
        bool present = false;
        const uint16_t v = ReadUInt16Value(object, f.key, &present);
        if (!present)
            return body;
        body.push_back(0);
        const std::string digits = std::to_string(v);
        body.insert(body.end(), digits.begin(), digits.end());
        return body;
    }
    case Form::Genre:
        if (!ReadTextValue(object, f.key, &text) || text.empty())
            return body;
        // Latin-1 where the name allows it; other names keep their letters in UTF-16.
        if (IsLatin1(text)) {
            body.push_back(0);
            AppendLatin1(&body, text);
        } else {
            body.push_back(1);
            AppendUtf16(&body, text);
        }
        return body;
    case Form::Url:
        if (!ReadTextValue(object, f.key, &text) || text.empty())
            return body;
        // Latin-1 description (empty) and URL, which the format keeps Latin-1.
        body = {0, 0};
        AppendLatin1(&body, text);
        return body;
    case Form::Comment:
    case Form::Lyrics:
        if (!ReadTextValue(object, f.key, &text) || text.empty())
            return body;
        // Language "eng", an empty UTF-16 description, then the text.
        body = {1, 'e', 'n', 'g', 0, 0};
        AppendUtf16(&body, text);
        return body;
    case Form::Text:
        if (!ReadTextValue(object, f.key, &text) || text.empty())
            return body;
        return Id3TextBody(text);
    }
    return body;
}

const char* IdOf(const Field& f, uint8_t version) { return version <= 2 ? f.v2 : version == 3 ? f.v3 : f.v4; }

Bytes PictureBody(const Id3Cover& cover, uint8_t version)
{
    Bytes body{0};
    const char* mime = "image/jpeg";
    const char* three = "JPG";
    if (cover.format == kFormatPng) {
        mime = "image/png";
        three = "PNG";
    } else if (cover.format == kFormatBmp) {
        mime = "image/bmp";
        three = "BMP";
    } else if (cover.format == kFormatGif) {
        mime = "image/gif";
        three = "GIF";
    }
    if (version <= 2) {
        body.insert(body.end(), three, three + 3); // version 2 names the format with three letters
    } else {
        body.insert(body.end(), mime, mime + std::strlen(mime));
        body.push_back(0);
    }
    body.push_back(3); // front cover
    AppendLatin1(&body, cover.description);
    body.push_back(0);
    body.insert(body.end(), cover.bytes.begin(), cover.bytes.end());
    return body;
}

struct Frame {
    std::string id;
    Bytes bytes; // header and body
};

Bytes FrameBytes(const std::string& id, const Bytes& body, uint8_t version)
{
    Bytes out(id.begin(), id.end());
    const uint32_t n = static_cast<uint32_t>(body.size());
    if (version <= 2) {
        out.insert(out.end(), {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    } else if (version == 3) {
        out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        out.insert(out.end(), {0, 0});
    } else {
        uint8_t safe[4];
        Id3PutSyncSafe(n, safe);
        out.insert(out.end(), safe, safe + 4);
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void ApplyEdit(std::vector<Frame>* frames, const Id3FrameEdit& e, uint8_t version)
{
    auto& fs = *frames;
    if (!e.sibling.empty())
        std::erase_if(fs, [&](const Frame& f) { return f.id == e.sibling; });
    auto first = std::find_if(fs.begin(), fs.end(), [&](const Frame& f) { return f.id == e.id; });
    if (e.body.empty()) {
        if (e.firstOnly) {
            if (first != fs.end())
                fs.erase(first);
        } else {
            std::erase_if(fs, [&](const Frame& f) { return f.id == e.id; });
        }
        return;
    }
    Frame made{e.id, FrameBytes(e.id, e.body, version)};
    if (first == fs.end()) {
        fs.push_back(std::move(made));
        return;
    }
    const size_t at = static_cast<size_t>(first - fs.begin());
    fs[at] = std::move(made);
    if (!e.firstOnly) {
        // The readers show the last frame of an id: the value lives in one.
        for (size_t i = fs.size(); i-- > at + 1;)
            if (fs[i].id == e.id)
                fs.erase(fs.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

Id3TagRebuild Refuse(std::string reason)
{
    Id3TagRebuild r;
    r.outcome = Id3TagRebuild::Outcome::Refused;
    r.reason = std::move(reason);
    return r;
}

} // namespace

std::vector<uint8_t> Id3TextBody(const std::u16string& text)
{
    Bytes body{1};
    AppendUtf16(&body, text);
    return body;
}

uint64_t Id3TagExtent(const uint8_t* h, size_t n, uint64_t fileSize, std::string* reason)
{
    if (n < 10 || std::memcmp(h, "ID3", 3) != 0) {
        *reason = "no ID3v2 tag";
        return 0;
    }
    if (h[3] < 2 || h[3] > 4) {
        *reason = "ID3v2 version " + std::to_string(h[3]) + " is not written";
        return 0;
    }
    uint32_t size = 0;
    if (!Id3SyncSafe(h + 6, &size) || size < 1) {
        *reason = "the tag's size field is damaged";
        return 0;
    }
    const uint64_t whole = 10ull + size + ((h[3] == 4 && (h[5] & 0x10)) ? 10 : 0);
    if (whole > fileSize) {
        *reason = "the tag is longer than the file";
        return 0;
    }
    return whole;
}

Id3TagRebuild RebuildId3v2Tag(const std::vector<uint8_t>& head, uint64_t fileSize, const Id3EditMaker& maker)
{
    const bool created = head.size() < 3 || std::memcmp(head.data(), "ID3", 3) != 0;
    uint8_t version = 3;
    uint64_t extent = 0;
    uint64_t room = kId3NewTagBytes;
    std::vector<Frame> frames;
    if (created) {
        // A stream this short is no audio a tag belongs on.
        if (fileSize < kId3NewTagBytes - 9)
            return Refuse("the file is too short for a new tag");
    } else {
        std::string reason;
        extent = Id3TagExtent(head.data(), head.size(), fileSize, &reason);
        if (!extent)
            return Refuse(reason);
        if (head.size() < extent)
            return Refuse("the tag was not read whole");
        version = head[3];
        const uint8_t flags = head[5];
        uint32_t size = 0;
        if (!Id3SyncSafe(head.data() + 6, &size))
            return Refuse("the tag's size field is damaged");
        Bytes area(head.begin() + 10, head.begin() + 10 + size);
        if (flags & 0x80) {
            // Version 4 marks unsynchronisation frame by frame as well; a
            // tag-wide mark there cannot be rewritten frame by frame.
            if (version == 4)
                return Refuse("an unsynchronised version-4 tag is not rewritten");
            area = Id3Resynchronised(area.data(), area.size());
        }
        size_t p = 0;
        if (flags & 0x40) {
            if (version == 2)
                return Refuse("a compressed version-2 tag is not rewritten");
            if (area.size() < 4)
                return Refuse("the extended header is damaged");
            uint32_t ext = 0;
            if (version == 3)
                ext = 4 + U32BE(area.data());
            else if (!Id3SyncSafe(area.data(), &ext))
                return Refuse("the extended header is damaged");
            if (ext > area.size())
                return Refuse("the extended header is damaged");
            p = ext;
        }
        const size_t headerLength = version == 2 ? 6 : 10;
        const size_t idLength = version == 2 ? 3 : 4;
        const size_t n = area.size();
        while (n - p >= headerLength && area[p] != 0) {
            for (size_t i = 0; i < idLength; ++i)
                if (!Id3IsFrameIdByte(area[p + i]))
                    return Refuse("a frame id is damaged");
            const uint64_t body = Id3FrameSize(area.data(), n, p, version);
            if (body > n - p - headerLength)
                return Refuse("a frame runs past the end of the tag");
            const size_t whole = headerLength + static_cast<size_t>(body);
            frames.push_back({std::string(reinterpret_cast<const char*>(&area[p]), idLength),
                              Bytes(area.begin() + static_cast<std::ptrdiff_t>(p),
                                    area.begin() + static_cast<std::ptrdiff_t>(p + whole))});
            p += whole;
        }
        room = extent;
    }

    const std::vector<Id3FrameEdit> edits = maker(version, !frames.empty());
    Id3TagRebuild out;
    out.oldExtent = extent;
    if (edits.empty()) {
        out.outcome = Id3TagRebuild::Outcome::Unchanged;
        return out;
    }
    for (const Id3FrameEdit& e : edits)
        ApplyEdit(&frames, e, version);

    uint64_t c = 10;
    for (const Frame& f : frames)
        c += f.bytes.size();
    const uint64_t total = c <= room ? room : c + (kId3GrowthStep - c % kId3GrowthStep);
    // The reader takes no tag above kMaxBlock: a larger one would hide every
    // value of the file from it.
    if (total > kId3MaxTagBytes || total - 10 > kMaxSizeField || total - 10 > kMaxBlock)
        return Refuse("the new tag is too large");

    Bytes& tag = out.tag;
    tag.reserve(static_cast<size_t>(total));
    tag = {'I', 'D', '3', version, 0, 0, 0, 0, 0, 0};
    Id3PutSyncSafe(static_cast<uint32_t>(total - 10), &tag[6]);
    for (const Frame& f : frames)
        tag.insert(tag.end(), f.bytes.begin(), f.bytes.end());
    tag.resize(static_cast<size_t>(total), 0);
    if (!created && total == extent && std::equal(tag.begin(), tag.end(), head.begin())) {
        out.outcome = Id3TagRebuild::Outcome::Unchanged;
        return out;
    }
    out.outcome = created || total > extent ? Id3TagRebuild::Outcome::Grown : Id3TagRebuild::Outcome::InPlace;
    return out;
}

std::vector<Id3FrameEdit> Id3EditsFor(IKxObject* object, const KxTagChanges& changes, const Id3Cover* cover,
                                      uint8_t version, bool tagHasFrames)
{
    std::vector<Id3FrameEdit> edits;
    // An object never compared with a stored state has no change to tell: a
    // tag that already holds frames keeps them.
    const bool texts = !(changes.TakesAllValues() && tagHasFrames);
    if (texts) {
        for (const Field& f : kFields) {
            KxTagChanges::Change change = changes.Of(f.key);
            // A tag without frames (a new one above all) takes every value the
            // object has: once it stands, the readers show nothing but its
            // frames, and an ID3v1 block's values would be out of sight.
            if (!tagHasFrames && change == KxTagChanges::Change::None)
                change = KxTagChanges::Change::Set;
            if (change == KxTagChanges::Change::None)
                continue;
            Id3FrameEdit e;
            e.id = IdOf(f, version);
            e.firstOnly = f.form == Form::Comment;
            if (f.key == kKeyYear && version >= 3)
                e.sibling = version == 3 ? "TDRC" : "TYER";
            if (change == KxTagChanges::Change::Set)
                e.body = BodyOf(object, f); // an emptied value removes the frame
            edits.push_back(std::move(e));
        }
    }
    if (cover) {
        Id3FrameEdit e;
        e.id = version <= 2 ? "PIC" : "APIC";
        if (!cover->bytes.empty()) {
            e.body = PictureBody(*cover, version);
            e.firstOnly = true; // other pictures (a back cover) stay
        }
        edits.push_back(std::move(e));
    }
    return edits;
}

} // namespace Kx::Parsers

using namespace Kx::Parsers;

namespace {

// The album-art resource of the object: its bytes (none when the object has
// no such resource), description and format. LeftAlone when the object has
// no resource manager or the resource cannot be read.
CoverLoad LoadAlbumArt(IKxObject* object, Id3Cover* cover)
{
    *cover = Id3Cover{};
    CKxPtr<IKxResourceManager> manager;
    if (ReadCoverResource(object, kMaxCoverBytes, &cover->bytes, &manager) == CoverLoad::LeftAlone)
        return CoverLoad::LeftAlone;
    if (!manager)
        return CoverLoad::Loaded;
    CKxPtr<IKxPropertyList> info;
    if (Kx::Succeeded(manager->GetResourceInfo(kAlbumArtResourceId, info.ResetForOutput(), kResourceScope)) && info) {
        CKxPtr<IKxVariant> v;
        if (Kx::Succeeded(info->GetValue(kKeyResourceDescription, v.ResetForOutput())) && v) {
            CKxPtr<IKxString> text;
            if (Kx::Succeeded(v->GetString(text.ResetForOutput())) && text && text->GetBuffer())
                cover->description = text->GetBuffer();
        }
        if (Kx::Succeeded(info->GetValue(kKeyResourceFormat, v.ResetForOutput())) && v) {
            Kx::Guid format;
            if (Kx::Succeeded(v->GetGuid(&format)))
                cover->format = format;
        }
    }
    return CoverLoad::Loaded;
}

bool Refused(const std::string& reason)
{
    LogTagWriteFailure("ID3v2Parser::Write", reason);
    return false;
}

} // namespace

bool ID3v2Parser::Write(IKxObject* object, IKxResStream* stream)
{
    if (!object || !stream)
        return Refused("no object or no stream");
    uint64_t size = 0;
    if (Kx::Failed(stream->GetSize(&size)))
        return Refused("the stream's size cannot be read");
    SetAudioSize(size);
    std::vector<uint8_t> head;
    if (!ReadWhole(stream, 0, std::min<uint64_t>(size, 10), &head))
        return Refused("the stream cannot be read");
    if (head.size() >= 3 && std::memcmp(head.data(), "ID3", 3) == 0) {
        std::string reason;
        const uint64_t extent = Id3TagExtent(head.data(), head.size(), size, &reason);
        if (!extent)
            return Refused(reason);
        if (extent > kId3MaxTagBytes || !ReadWhole(stream, 0, extent, &head))
            return Refused("the tag cannot be read");
    }

    const KxTagChanges changes = KxTagChanges::Collect(object);
    std::optional<Id3Cover> cover;
    switch (changes.OfCover()) {
    case KxTagChanges::Change::Set: {
        Id3Cover loaded;
        if (LoadAlbumArt(object, &loaded) == CoverLoad::Loaded)
            cover = std::move(loaded);
        break;
    }
    case KxTagChanges::Change::Removed:
        cover = Id3Cover{};
        break;
    case KxTagChanges::Change::None:
        break;
    }
    const Id3TagRebuild rebuilt = RebuildId3v2Tag(head, size, [&](uint8_t version, bool tagHasFrames) {
        return Id3EditsFor(object, changes, cover ? &*cover : nullptr, version, tagHasFrames);
    });

    // An ID3v1 block at the end holds a second copy of the values, which
    // the readers that take no ID3v2 tag (and some that fill in what the
    // tag lacks) show: it takes the same changes in the same write.
    std::vector<uint8_t> v1Old;
    std::vector<uint8_t> v1New;
    const uint64_t v1At = size >= 128 ? size - 128 : 0;
    if (rebuilt.outcome != Id3TagRebuild::Outcome::Refused && size >= 128 && v1At >= head.size()
        && ReadWhole(stream, v1At, 128, &v1Old) && v1Old.size() == 128 && std::memcmp(v1Old.data(), "TAG", 3) == 0) {
        v1New = v1Old;
        ID3v1Parser::UpdateTagBlock(object, changes, v1New.data());
    }
    const bool v1Changes = !v1New.empty() && v1New != v1Old;

    KxSafeRewrite rewrite(stream);
    switch (rebuilt.outcome) {
    case Id3TagRebuild::Outcome::Refused:
        return Refused(rebuilt.reason);
    case Id3TagRebuild::Outcome::Unchanged:
        if (v1Changes)
            return rewrite.PatchInOneStep("ID3v2Parser::Write", v1At, v1New, v1Old);
        return true;
    case Id3TagRebuild::Outcome::InPlace:
        // A tag torn by a writer killed in the middle of its write loses
        // every frame after the tear: the file takes the tag in one step.
        if (!v1Changes)
            return rewrite.PatchInOneStep("ID3v2Parser::Write", 0, rebuilt.tag,
                                          KxByteRun(head.data(), rebuilt.tag.size()));
        return rewrite.InOneStep("ID3v2Parser::Write", [&](IKxResStream* draft) {
            KxSafeRewrite patch(draft);
            if (Kx::Succeeded(patch.Patch(0, rebuilt.tag, KxByteRun(head.data(), rebuilt.tag.size())))
                && Kx::Succeeded(patch.Patch(v1At, v1New, v1Old)))
                return true;
            return Refused(patch.Reason());
        });
    case Id3TagRebuild::Outcome::Grown: {
        // The audio is copied over from the old file, never held in memory.
        std::vector<KxRewritePiece> pieces = {KxByteRun(rebuilt.tag),
                                              KxRewritePiece::OldContent(rebuilt.oldExtent, v1Changes ? v1At : size)};
        if (v1Changes)
            pieces.emplace_back(KxByteRun(v1New));
        if (Kx::Failed(rewrite.Replace(pieces)))
            return Refused(rewrite.Reason());
        return true;
    }
    }
    return false;
}
