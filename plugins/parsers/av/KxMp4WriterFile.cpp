// MPG4Parser::Write: the object's changed tags into the movie atom of its
// MP4 file, in the movie atom's own room, appended at the end, or through a
// new file (KxSafeRewrite) with the chunk offsets moved. The media data is
// never read into memory: a full rewrite hands KxSafeRewrite the old file
// mapped read-only.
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
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The old file mapped read-only, for the full rewrite.
class MappedFile {
public:
    ~MappedFile()
    {
        if (m_data)
            ::munmap(m_data, m_size);
    }
    bool Map(const std::string& path, uint64_t expectedSize, std::string* reason)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *reason = "the file cannot be opened for reading";
            return false;
        }
        struct stat st {};
        bool ok = ::fstat(fd, &st) == 0 && uint64_t(st.st_size) == expectedSize && expectedSize > 0;
        if (ok) {
            void* p = ::mmap(nullptr, size_t(expectedSize), PROT_READ, MAP_PRIVATE, fd, 0);
            ok = p != MAP_FAILED;
            if (ok) {
                m_data = static_cast<uint8_t*>(p);
                m_size = size_t(expectedSize);
            }
        }
        ::close(fd);
        if (!ok)
            *reason = "the file cannot be mapped, or its size changed";
        return ok;
    }
    KxByteRun Run(uint64_t from, uint64_t to) const { return KxByteRun(m_data + from, size_t(to - from)); }

private:
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

bool WriteAt(IKxResStream* stream, uint64_t offset, const Mp4Bytes& bytes)
{
    if (Kx::Failed(stream->Seek(offset)))
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        uint32_t n = uint32_t(std::min<size_t>(bytes.size() - done, 1u << 30));
        const uint32_t asked = n;
        if (Kx::Failed(stream->Write(&n, bytes.data() + done)) || n != asked)
            return false;
        done += n;
    }
    return Kx::Succeeded(stream->Flush(kFlushTimeoutMs));
}

// Adds the new movie atom at the end, then turns the old one into padding.
bool AppendMoov(IKxResStream* stream, const Mp4WritePlan& plan, const Mp4Bytes& oldMoov)
{
    uint64_t size = 0;
    if (!WriteAt(stream, plan.offset, plan.moov) || Kx::Failed(stream->GetSize(&size))
        || size != plan.offset + plan.moov.size()) {
        Kx::IgnoreResult(stream->SetSize(plan.offset)); // best effort: the old movie atom still rules
        return Refused("appending the new movie atom failed");
    }
    KxSafeRewrite rewrite(stream);
    if (Kx::Failed(rewrite.Patch(plan.oldMoovOffset, plan.retire, KxByteRun(oldMoov.data(), plan.retire.size())))) {
        Kx::IgnoreResult(stream->SetSize(plan.offset)); // best effort: the old movie atom still rules
        return Refused(rewrite.Reason());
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
    case Mp4WritePlan::Kind::InPlace: {
        Mp4Bytes original;
        if (!ReadWhole(stream, plan.offset, plan.patch.size(), &original))
            return Refused("the bytes to overwrite cannot be read");
        KxSafeRewrite rewrite(stream);
        if (Kx::Failed(rewrite.Patch(plan.offset, plan.patch, original)))
            return Refused(rewrite.Reason());
        return true;
    }
    case Mp4WritePlan::Kind::Append:
        return AppendMoov(stream, plan, oldMoov);
    case Mp4WritePlan::Kind::Rewrite: {
        KxSafeRewrite rewrite(stream, files);
        const std::string path = rewrite.FilePath();
        if (path.empty())
            return Refused("the stream has no file path: its content cannot be replaced safely");
        MappedFile file;
        if (!file.Map(path, fileSize, &reason))
            return Refused(reason);
        const uint64_t end = plan.oldMoovOffset + plan.oldMoovSize;
        if (Kx::Failed(rewrite.Replace({file.Run(0, plan.oldMoovOffset), KxByteRun(plan.moov), file.Run(end, fileSize)})))
            return Refused(rewrite.Reason());
        return true;
    }
    }
    return false;
}
