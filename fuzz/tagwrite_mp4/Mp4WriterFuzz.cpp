// The MP4 tag writer's rebuild over a hostile file with a fixed set of
// changes (texts and numbers set, a comment removed, a cover set). Either
// the plan refuses, or the file made by laying its bytes down as the writer
// does walks cleanly to a movie atom whose tree parses and from which our
// reader takes the new title (when it took the old file at all).
#include "../../tests/plugins/parsers/tagwrite/BufferStream.h"
#include "../values_strings/FuzzCheck.h"
#include "KxAVReaders.h"
#include "KxGenObject.h"
#include "KxMp4Writer.h"
#include "KxPropIdList.h"
#include "KxTagChanges.h"
#include "KxTagCommon.h"
#include "KxVariant.h"

#include <algorithm>
#include <cstring>
#include <string>

using namespace Kx::Parsers;

namespace {

using Bytes = std::vector<uint8_t>;

Mp4TagEdit Edit(const char* name, const std::string& value, bool remove = false)
{
    return {AtomType(name), Bytes(value.begin(), value.end()), remove};
}

const std::vector<Mp4TagEdit>& Edits()
{
    static const std::vector<Mp4TagEdit> edits = {
        Edit("\xA9nam", "Fuzzed title"), Edit("\xA9" "ART", "\xC3\x84rtist"), Edit("\xA9gen", "Rock"),
        Edit("trkn", "7"), Edit("rtng", "80"), Edit("\xA9" "cmt", "", true),
        Edit("covr", "\xFF\xD8\xFF\xE0 not much of a picture")};
    return edits;
}

bool Walk(const Bytes& file, std::vector<Mp4TopAtom>* atoms, size_t* moov)
{
    std::string reason;
    return WalkTopLevelBytes(file.data(), file.size(), atoms, moov, &reason);
}

// The written file: walks, holds one tag list our reader takes the title from.
void CheckWritten(const Bytes& file)
{
    std::vector<Mp4TopAtom> atoms;
    size_t moov = 0;
    KX_FUZZ_CHECK(Walk(file, &atoms, &moov));
    const Mp4TopAtom& m = atoms[moov];
    Mp4Node tree;
    std::string reason;
    KX_FUZZ_CHECK(ParseMoovTree(file.data() + m.offset, size_t(m.size), &tree, &reason));
    CKxPtr<CKxGenObject> target(new CKxGenObject());
    MPG4Parser reader(target);
    CKxPtr<CKxStream> stream(new TagWriteTest::BufferStream());
    uint32_t n = uint32_t(file.size());
    KX_FUZZ_CHECK(stream->Write(&n, file.data()) == Kx::KX_OK);
    KX_FUZZ_CHECK(reader.Parse(stream));
    std::u16string title;
    KX_FUZZ_CHECK(ReadTextValue(target, kKeyTitle, &title) && title == u"Fuzzed title");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Bytes file(data, data + size);
    std::vector<Mp4TopAtom> atoms;
    size_t moovIndex = 0;
    if (!Walk(file, &atoms, &moovIndex))
        return 0;
    const Mp4TopAtom& m = atoms[moovIndex];
    if (m.size > kMaxMoovSize)
        return 0;
    const Bytes oldMoov(file.begin() + ptrdiff_t(m.offset), file.begin() + ptrdiff_t(m.offset + m.size));
    const Mp4WritePlan plan = Mp4PlanWrite(atoms, moovIndex, oldMoov, file.size(), Edits());
    Bytes out;
    switch (plan.kind) {
    case Mp4WritePlan::Kind::Refused:
        KX_FUZZ_CHECK(!plan.reason.empty());
        return 0;
    case Mp4WritePlan::Kind::Unchanged:
        return 0;
    case Mp4WritePlan::Kind::InPlace:
        out = file;
        KX_FUZZ_CHECK(plan.offset == m.offset && plan.patch.size() <= file.size() - plan.offset);
        std::copy(plan.patch.begin(), plan.patch.end(), out.begin() + ptrdiff_t(plan.offset));
        break;
    case Mp4WritePlan::Kind::Append:
        out = file;
        KX_FUZZ_CHECK(plan.retire.size() == 8);
        std::copy(plan.retire.begin(), plan.retire.end(), out.begin() + ptrdiff_t(m.offset));
        out.insert(out.end(), plan.moov.begin(), plan.moov.end());
        break;
    case Mp4WritePlan::Kind::Rewrite:
        out.assign(file.begin(), file.begin() + ptrdiff_t(m.offset));
        out.insert(out.end(), plan.moov.begin(), plan.moov.end());
        out.insert(out.end(), file.begin() + ptrdiff_t(m.offset + m.size), file.end());
        break;
    }
    // A file whose first movie atom the reader cannot take (a brand it
    // refuses after the walk's check, say) is not ours to judge.
    CKxPtr<CKxGenObject> before(new CKxGenObject());
    MPG4Parser reader(before);
    CKxPtr<CKxStream> stream(new TagWriteTest::BufferStream());
    uint32_t n = uint32_t(file.size());
    KX_FUZZ_CHECK(stream->Write(&n, file.data()) == Kx::KX_OK);
    if (reader.Parse(stream))
        CheckWritten(out);
    return 0;
}
