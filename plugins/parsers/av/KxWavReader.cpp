// The WAVE reader: the INFO items, the format's rates and the duration of
// the data chunk, found by walking the chunks with small reads; and the
// writer of the LIST INFO chunk and of the ID3v2 tag in an "id3 " chunk.
#include "KxAVReaders.h"
#include "KxId3v2Writer.h"
#include "KxRiffChunks.h"
#include "KxSafeRewrite.h"
#include "KxString.h"
#include "KxTagCommon.h"
#include "KxWavInfo.h"

#include <algorithm>
#include <cstring>

using namespace Kx::Parsers;

namespace {

// An INFO list is a few hundred bytes; a larger one is read this far.
constexpr uint32_t kMaxInfoList = 1u << 20;
// More INFO lists than any tagger leaves; the writer refuses a file with
// more rather than edit them all.
constexpr size_t kMaxInfoLists = 16;
// The largest format chunk body of any format: the extensible form is 40.
constexpr uint32_t kFormatBytes = 40;
// The largest file whose tags this system rewrites.
constexpr uint64_t kMaxRewrite = 1ull << 31;

// The largest "id3 " chunk taken into memory to be rewritten: a tag with
// its pictures. A larger one cannot be updated and goes.
constexpr uint32_t kMaxId3Chunk = 16u << 20;

// The smallest file that can hold a header, a format and a data chunk.
constexpr uint64_t kMinWave = 34;

// What the 12-byte file header says: a RIFF WAVE file (letter case ignored).
bool IsRiffWave(IKxResStream* stream, uint64_t size)
{
    std::vector<uint8_t> header;
    return size >= kMinWave && ReadAt(stream, 0, 12, &header) && header.size() == 12 && IsFourCC(header.data(), "RIFF", true)
           && IsFourCC(header.data() + 8, "WAVE", true);
}

bool IsInfoList(KxRiffWalk& walk, const RiffChunk& c)
{
    if (!IsFourCC(c.id, "LIST") || c.size < 4)
        return false;
    std::vector<uint8_t> type;
    return walk.ReadBody(c, 4, &type) && type.size() == 4 && IsFourCC(type.data(), "INFO", true);
}

void SetInfoItems(IKxObject* target, const std::vector<uint8_t>& list)
{
    // Fewer bytes than the list type: the file was cut after its header
    // was read.
    if (list.size() < 4)
        return;
    for (const InfoItem& item : ReadInfoItems(list.data() + 4, list.size() - 4)) {
        const InfoField* f = InfoFieldOf(reinterpret_cast<const uint8_t*>(item.id.data()));
        if (!f)
            continue;
        const std::u16string text = Kx::FromUtf8String(item.text);
        if (f->key == kKeyYear) {
            // A creation date with no year in front sets no year at all.
            if (const std::optional<uint16_t> year = LeadingYear(text))
                SetUInt16Property(target, f->key, *year);
        } else if (f->number)
            SetUInt16Property(target, f->key, DecimalOrZero(text));
        else
            SetTextProperty(target, f->key, text);
    }
}

} // namespace

bool WAVParser::Parse(IKxResStream* stream)
{
    uint64_t size = 0;
    if (!stream || Kx::Failed(stream->GetSize(&size)) || !IsRiffWave(stream, size))
        return false;
    IKxObject* target = Target();

    bool haveFormat = false, haveInfo = false, haveData = false;
    uint32_t sampleRate = 0, bytesPerSecond = 0, bitRate = 0;
    uint64_t dataSize = 0;
    KxRiffWalk walk(stream, 12, size);
    RiffChunk c;
    while (walk.Next(&c)) {
        if (!haveInfo && IsInfoList(walk, c)) {
            // The first INFO list; lists of other types (labels, notes) are
            // stepped over.
            std::vector<uint8_t> list;
            if (!walk.ReadBody(c, kMaxInfoList, &list))
                return false;
            haveInfo = true;
            SetInfoItems(target, list);
        } else if (!haveFormat && IsFourCC(c.id, "fmt ")) {
            std::vector<uint8_t> fmt;
            if (!walk.ReadBody(c, kFormatBytes, &fmt))
                return false;
            haveFormat = true;
            if (fmt.size() >= 12) {
                const uint16_t channels = U16LE(fmt.data() + 2);
                sampleRate = U32LE(fmt.data() + 4);
                bytesPerSecond = U32LE(fmt.data() + 8);
                bitRate = uint32_t(std::min<uint64_t>(uint64_t(bytesPerSecond) * 8, UINT32_MAX));
                if (bytesPerSecond == 0 && fmt.size() >= 16)
                    bitRate = uint32_t(std::min<uint64_t>(uint64_t(sampleRate) * U16LE(fmt.data() + 14) * channels, UINT32_MAX));
            }
        } else if (!haveData && IsFourCC(c.id, "data", true)) {
            haveData = true;
            // A data chunk cut short (or one whose size was never filled in)
            // holds what the file has.
            dataSize = std::min<uint64_t>(c.size, size - c.Body());
        }
    }
    if (walk.Failed() || !haveFormat)
        return false;
    if (haveData && bytesPerSecond != 0)
        SetUInt64Property(target, kKeyDuration, dataSize * 1000 / bytesPerSecond);
    if (bitRate != 0)
        SetUInt32Property(target, kKeyBitRate, bitRate);
    if (sampleRate != 0)
        SetUInt32Property(target, kKeySampleRate, sampleRate);
    return true;
}

bool WAVParser::Write(IKxObject* object, IKxResStream* stream)
{
    auto fail = [](const char* reason) {
        LogTagWriteFailure("WAVParser::Write", reason);
        return false;
    };
    uint64_t size = 0;
    if (!object || !stream || Kx::Failed(stream->GetSize(&size)))
        return false;
    if (size > kMaxRewrite)
        return fail("the file is too large to rewrite");
    if (!IsRiffWave(stream, size))
        return fail("not a RIFF WAVE file");
    const std::vector<InfoEdit> edits = CollectInfoEdits(object);

    // Where the INFO lists stand (or, without one, where a new one goes:
    // before the data, else after the last chunk). Other readers take the
    // last INFO list of a file that has several, this one the first: every
    // list takes the edits, so that no reader is left with the old tags.
    bool haveData = false;
    std::vector<RiffChunk> infos;
    std::vector<RiffChunk> id3s;
    RiffChunk data;
    KxRiffWalk walk(stream, 12, size);
    RiffChunk c;
    while (walk.Next(&c)) {
        // Audio cut short is still audio; any other chunk cut short leaves
        // no place where a list could safely go.
        if (walk.Truncated() && !IsFourCC(c.id, "data", true))
            return fail("a chunk runs past the end of the file");
        if (IsInfoList(walk, c)) {
            // A list larger than the reader takes is no tag list to rewrite,
            // and is never read into memory whole.
            if (c.size > kMaxInfoList)
                return fail("an INFO list is larger than a tag list can be");
            if (infos.size() == kMaxInfoLists)
                return fail("the file has too many INFO lists");
            infos.push_back(c);
        } else if (IsFourCC(c.id, "id3 ", true)) {
            id3s.push_back(c);
        } else if (!haveData && IsFourCC(c.id, "data", true)) {
            data = c;
            haveData = true;
        }
    }
    if (walk.Failed())
        return fail("the file cannot be read");

    // Each list's bytes [from, to) and what replaces them.
    struct Change {
        uint64_t from, to;
        std::vector<uint8_t> old, list;
    };
    std::vector<Change> changes;
    for (const RiffChunk& info : infos) {
        Change ch{info.offset, std::min<uint64_t>(info.Next(), size), {}, {}};
        if (!ReadAt(stream, ch.from, uint32_t(ch.to - ch.from), &ch.old) || ch.old.size() != ch.to - ch.from)
            return fail("the INFO list cannot be read");
        if (!UpdateInfoChunk(ch.old.data(), ch.old.size(), edits, &ch.list))
            return fail("the INFO list is malformed");
        changes.push_back(std::move(ch));
    }
    if (changes.empty()) {
        const uint64_t at = haveData ? data.offset : std::min<uint64_t>(walk.Position(), size);
        changes.push_back({at, at, {}, BuildInfoChunk(edits)});
    }
    // An INFO list left without items goes away.
    for (Change& ch : changes) {
        if (ch.list.size() <= 12)
            ch.list.clear();
    }
    // An "id3 " chunk holds an ID3v2 tag, which other readers take the
    // title and the rest from: it takes the same changes. One that cannot
    // be rebuilt (or read) goes, rather than show the old values.
    const KxTagChanges tagChanges = KxTagChanges::Collect(object);
    for (const RiffChunk& id3 : id3s) {
        Change ch{id3.offset, std::min<uint64_t>(id3.Next(), size), {}, {}};
        if (!ReadAt(stream, ch.from, uint32_t(std::min<uint64_t>(ch.to - ch.from, 8)), &ch.old))
            return fail("the id3 chunk cannot be read");
        std::vector<uint8_t> body;
        const uint64_t bodySize = std::min<uint64_t>(id3.size, size - id3.Body());
        if (bodySize <= kMaxId3Chunk && ReadAt(stream, id3.Body(), uint32_t(bodySize), &body)
            && body.size() == bodySize) {
            // A chunk of this id that holds no ID3v2 tag is no copy of the
            // tags that a reader takes: it stays as it is.
            if (body.size() < 10 || std::memcmp(body.data(), "ID3", 3) != 0)
                continue;
            const Id3TagRebuild rebuilt = RebuildId3v2Tag(body, body.size(), [&](uint8_t version, bool tagHasFrames) {
                // An object that takes all its values writes each it has.
                if (!tagChanges.TakesAllValues())
                    return Id3EditsFor(object, tagChanges, nullptr, version, tagHasFrames);
                std::vector<Id3FrameEdit> edits = Id3EditsFor(object, tagChanges, nullptr, version, false);
                std::erase_if(edits, [](const Id3FrameEdit& e) { return e.body.empty(); });
                return edits;
            });
            if (rebuilt.outcome == Id3TagRebuild::Outcome::Unchanged)
                continue;
            if (rebuilt.outcome != Id3TagRebuild::Outcome::Refused) {
                std::vector<uint8_t> tag = rebuilt.tag;
                tag.insert(tag.end(), body.begin() + std::ptrdiff_t(std::min<uint64_t>(rebuilt.oldExtent, body.size())),
                           body.end());
                if (tag.size() <= UINT32_MAX - 9) {
                    ch.list.assign(ch.old.begin(), ch.old.begin() + 4); // the id as the file writes it
                    ch.list.resize(8);
                    PutLittleEndian(tag.size(), 4, ch.list.data() + 4);
                    ch.list.insert(ch.list.end(), tag.begin(), tag.end());
                    if (tag.size() & 1)
                        ch.list.push_back(0);
                }
            }
        }
        // The old bytes for the comparison below: the whole chunk (a chunk
        // too large to read keeps its header only, and goes).
        if (bodySize <= kMaxId3Chunk
            && (!ReadAt(stream, ch.from, uint32_t(ch.to - ch.from), &ch.old) || ch.old.size() != ch.to - ch.from))
            return fail("the id3 chunk cannot be read");
        changes.push_back(std::move(ch));
    }
    std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.from < b.from; });
    int64_t growth = 0;
    size_t changed = 0;
    for (Change& ch : changes) {
        growth += int64_t(ch.list.size()) - int64_t(ch.to - ch.from);
        changed += ch.list != ch.old;
    }
    if (changed == 0)
        return true;

    KxSafeRewrite rewrite(stream);
    if (growth == 0 && changed == 1) {
        // One list of the same length: only its bytes change.
        const Change& ch = *std::find_if(changes.begin(), changes.end(), [](const Change& x) { return x.list != x.old; });
        if (ch.list.size() == ch.old.size()) {
            // A list torn by a writer killed in the middle of its write
            // leaves items cut short: a file takes it in one step.
            return rewrite.PatchInOneStep("WAVParser::Write", ch.from, ch.list, ch.old);
        }
    }
    // Several lists (which must change together) or a new length: a new
    // file, whose RIFF size follows the change in length.
    std::vector<uint8_t> riffSize;
    if (!ReadAt(stream, 4, 4, &riffSize) || riffSize.size() != 4)
        return fail("the file cannot be read");
    const int64_t riff = int64_t(U32LE(riffSize.data())) + growth;
    if (riff < 4 || riff > int64_t(UINT32_MAX))
        return fail("the RIFF size cannot take the change in length");
    PutLittleEndian(uint64_t(riff), 4, riffSize.data());
    // The audio is copied over from the old file, never held in memory.
    using Old = KxRewritePiece;
    std::vector<KxRewritePiece> pieces = {Old::OldContent(0, 4), KxByteRun(riffSize)};
    uint64_t at = 8;
    for (const Change& ch : changes) {
        pieces.push_back(Old::OldContent(at, ch.from));
        pieces.push_back(KxByteRun(ch.list));
        at = ch.to;
    }
    pieces.push_back(Old::OldContent(at, size));
    if (Kx::Failed(rewrite.Replace(pieces)))
        return fail(rewrite.Reason().c_str());
    return true;
}
