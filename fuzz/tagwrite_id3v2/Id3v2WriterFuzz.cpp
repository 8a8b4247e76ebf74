// The ID3v2 writer over a hostile file with a fixed set of changes (texts
// set, texts removed, a cover set). Either the rebuild refuses, or the tag
// it makes is one our reader recognises, whose size field says exactly its
// length, with the file's bytes after the old tag unchanged behind it. The
// whole writer then runs over a memory stream: it answers false, or leaves
// a stream our reader recognises, as long as before (no file: no growth).
#include "../../tests/plugins/parsers/tagwrite/BufferStream.h"
#include "../values_strings/FuzzCheck.h"
#include "KxAVReaders.h"
#include "KxGenObject.h"
#include "KxId3v2Writer.h"
#include "KxMemStream.h"
#include "KxParserIds.h"
#include "KxPropIdList.h"
#include "KxTagCommon.h"
#include "KxVariant.h"

#include <algorithm>
#include <cstring>
#include <string>

using namespace Kx::Parsers;

namespace {

using TagWriteTest::BufferStream;

CKxPtr<CKxStream> StreamOf(const uint8_t* data, size_t size)
{
    CKxPtr<CKxStream> stream(new BufferStream());
    uint32_t n = static_cast<uint32_t>(size);
    if (n)
        KX_FUZZ_CHECK(stream->Write(&n, data) == Kx::KX_OK);
    KX_FUZZ_CHECK(stream->Seek(0) == Kx::KX_OK);
    return stream;
}

void SetText(CKxGenObject* o, const Kx::PropKey& key, const char16_t* text)
{
    CKxPtr<CKxVariant> v(new CKxVariant(text));
    KX_FUZZ_CHECK(o->SetProperty(key, v) == Kx::KX_OK);
}

void SetList(CKxGenObject* o, const Kx::PropKey& where, std::initializer_list<Kx::PropKey> keys)
{
    CKxPtr<CKxPropIdList> list(new CKxPropIdList());
    for (const Kx::PropKey& k : keys)
        KX_FUZZ_CHECK(list->Add(k) == Kx::KX_OK);
    CKxPtr<CKxVariant> v(new CKxVariant());
    KX_FUZZ_CHECK(v->SetPropIdList(list) == Kx::KX_OK);
    KX_FUZZ_CHECK(o->SetProperty(where, v) == Kx::KX_OK);
}

CKxPtr<CKxGenObject> ChangedObject()
{
    CKxPtr<CKxGenObject> o(new CKxGenObject());
    SetText(o, kKeyTitle, u"Fuzzed title");
    SetText(o, kKeyArtist, u"Ärtist ✓");
    SetText(o, kKeyGenre, u"Rock");
    CKxPtr<CKxVariant> year(new CKxVariant());
    KX_FUZZ_CHECK(year->SetUInt16(2024) == Kx::KX_OK);
    KX_FUZZ_CHECK(o->SetProperty(kKeyYear, year) == Kx::KX_OK);
    SetList(o, Kx::kKeyStoredIds1, {kKeyTitle, kKeyGenre});
    SetList(o, Kx::kKeyStoredIds2, {kKeyArtist, kKeyYear});
    SetList(o, Kx::kKeyStoredIds3, {kKeyAlbum, kKeyComment, kKeyLyrics});
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CKxPtr<CKxGenObject> object = ChangedObject();
    const KxTagChanges changes = KxTagChanges::Collect(object);
    Id3Cover cover;
    cover.bytes.assign(150, 0x42);
    cover.format = kFormatPng;

    // The rebuild alone.
    const std::vector<uint8_t> file(data, data + size);
    const Id3TagRebuild rebuilt = RebuildId3v2Tag(file, size, [&](uint8_t version, bool hasFrames) {
        return Id3EditsFor(object, changes, &cover, version, hasFrames);
    });
    if (rebuilt.outcome == Id3TagRebuild::Outcome::InPlace || rebuilt.outcome == Id3TagRebuild::Outcome::Grown) {
        KX_FUZZ_CHECK(rebuilt.oldExtent <= size);
        std::string reason;
        KX_FUZZ_CHECK(Id3TagExtent(rebuilt.tag.data(), rebuilt.tag.size(), rebuilt.tag.size(), &reason)
                      == rebuilt.tag.size());
        if (rebuilt.outcome == Id3TagRebuild::Outcome::InPlace)
            KX_FUZZ_CHECK(rebuilt.tag.size() == rebuilt.oldExtent);
        else
            KX_FUZZ_CHECK(rebuilt.tag.size() > rebuilt.oldExtent && rebuilt.tag.size() % kId3GrowthStep == 0);
        std::vector<uint8_t> image = rebuilt.tag;
        image.insert(image.end(), file.begin() + static_cast<std::ptrdiff_t>(rebuilt.oldExtent), file.end());
        CKxPtr<CKxGenObject> back(new CKxGenObject());
        ID3v2Parser reader(back);
        CKxPtr<CKxStream> stream = StreamOf(image.data(), image.size());
        KX_FUZZ_CHECK(reader.Parse(stream));
    }

    // The whole writer over a stream without a file.
    CKxPtr<CKxStream> stream = StreamOf(data, size);
    ID3v2Parser writer(object);
    if (writer.Write(object, stream)) {
        KX_FUZZ_CHECK(stream->Data().GetLength() == size);
        CKxPtr<CKxGenObject> back(new CKxGenObject());
        ID3v2Parser reader(back);
        KX_FUZZ_CHECK(stream->Seek(0) == Kx::KX_OK);
        const bool tagged = size >= 3 && std::memcmp(stream->Data().GetData(), "ID3", 3) == 0;
        KX_FUZZ_CHECK(!tagged || reader.Parse(stream));
    }
    return 0;
}
