// The WAVE INFO writer: the item and list bytes, the edits an object
// gives, and whole writes read back by ffprobe and mutagen.
#include "KxAVReaders.h"
#include "KxFileStream.h"
#include "KxPropIdList.h"
#include "KxTestTempDir.h"
#include "KxToolOutput.h"
#include "KxWavInfo.h"
#include "RiffByteStream.h"
#include "RiffTestSupport.h"

#include <fstream>

using namespace Kx::Parsers;
using namespace Mp3Test;
using namespace RiffTest;

namespace {

const std::string kDir = KX_RIFF_FIXTURES;

std::string AsText(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(WavInfoWriter, ItemBytes)
{
    // Text, terminator, and a pad byte when the size (text + 1) is odd.
    EXPECT_EQ(AsText(MakeInfoItem("INAM", "Song")), Bytes("INAM\x05\0\0\0Song\0\0", 14));
    EXPECT_EQ(AsText(MakeInfoItem("INAM", "Abc")), Bytes("INAM\x04\0\0\0Abc\0", 12));
    EXPECT_EQ(AsText(MakeInfoItem("ICMT", "")), Bytes("ICMT\x01\0\0\0\0\0", 10));
    uint8_t le[8];
    PutLittleEndian(0x0102030405060708ull, 8, le);
    EXPECT_EQ(GetLittleEndian(le, 8), 0x0102030405060708ull);
    EXPECT_EQ(GetLittleEndian(le, 2), 0x0708u);
}

using Items = std::vector<std::pair<std::string, std::string>>;

Items ItemsOf(const std::vector<uint8_t>& chunk)
{
    EXPECT_GE(chunk.size(), 12u);
    EXPECT_EQ(GetLittleEndian(chunk.data() + 4, 4), chunk.size() - 8);
    bool complete = false;
    Items out;
    for (const InfoItem& i : ReadInfoItems(chunk.data() + 12, chunk.size() - 12, &complete))
        out.emplace_back(i.id, i.text);
    EXPECT_TRUE(complete);
    return out;
}

TEST(WavInfoWriter, UpdateReplacesRemovesAndAppends)
{
    using K = InfoEditKind;
    struct Case {
        const char* name;
        Bytes items;
        std::vector<InfoEdit> edits;
        Items expected;
    };
    const Bytes two = ItemChunk("INAM", "Old") + ItemChunk("IART", "Singer");
    const Case cases[] = {
        {"changed", two, {{K::Changed, "INAM", "New title"}}, {{"INAM", "New title"}, {"IART", "Singer"}}},
        {"added over an item there", two, {{K::Added, "INAM", "New"}}, {{"INAM", "New"}, {"IART", "Singer"}}},
        {"deleted", two, {{K::Deleted, "IART", ""}}, {{"INAM", "Old"}}},
        {"changed, not there", two, {{K::Changed, "IGNR", "Pop"}}, {{"INAM", "Old"}, {"IART", "Singer"}, {"IGNR", "Pop"}}},
        {"deleted, not there", two, {{K::Deleted, "IGNR", ""}}, {{"INAM", "Old"}, {"IART", "Singer"}}},
        {"duplicates made one", ItemChunk("INAM", "A") + ItemChunk("ISFT", "x") + ItemChunk("inam", "B"),
         {{K::WriteAll, "INAM", "C"}}, {{"INAM", "C"}, {"ISFT", "x"}}},
        // Items nobody names keep their bytes, odd ones without their pad too.
        {"others kept", Chunk("ISFT", "Tool", false) + ItemChunk("INAM", "x"), {{K::Changed, "INAM", "y"}},
         {{"ISFT", "Tool"}, {"INAM", "y"}}},
        // The id is looked for among the items, never inside a text.
        {"id inside a text", ItemChunk("ICMT", "INAM") + ItemChunk("INAM", "x"), {{K::Changed, "INAM", "y"}},
         {{"ICMT", "INAM"}, {"INAM", "y"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes chunk = List("INFO", c.items);
        std::vector<uint8_t> out;
        ASSERT_TRUE(UpdateInfoChunk(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), c.edits, &out));
        EXPECT_EQ(ItemsOf(out), c.expected);
    }
}

TEST(WavInfoWriter, UpdateRefusesWhatIsNoInfoList)
{
    const std::vector<InfoEdit> edits = {{InfoEditKind::Changed, "INAM", "x"}};
    const Bytes bad[] = {
        List("adtl", ItemChunk("INAM", "x")),
        List("INFO", ItemChunk("INAM", "x") + ChunkSized("IART", 100, "abc")),
        ChunkSized("LIST", 200, "INFO" + ItemChunk("INAM", "x")),
        "LIST",
    };
    for (const Bytes& b : bad) {
        std::vector<uint8_t> out = {1, 2, 3};
        EXPECT_FALSE(UpdateInfoChunk(reinterpret_cast<const uint8_t*>(b.data()), b.size(), edits, &out));
        EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
    }
}

TEST(WavInfoWriter, BuildTakesEveryValue)
{
    const std::vector<InfoEdit> edits = {{InfoEditKind::Added, "INAM", "Song"},
                                         {InfoEditKind::Deleted, "IART", ""},
                                         {InfoEditKind::WriteAll, "ICRD", "1999"}};
    EXPECT_EQ(ItemsOf(BuildInfoChunk(edits)), (Items{{"INAM", "Song"}, {"ICRD", "1999"}}));
}

void SetText(IKxObject* o, const Kx::PropKey& key, const char16_t* text)
{
    CKxPtr<CKxVariant> v(new CKxVariant(text));
    ASSERT_EQ(o->SetProperty(key, v), Kx::KX_OK);
}
void SetUInt16(IKxObject* o, const Kx::PropKey& key, uint16_t n)
{
    CKxPtr<CKxVariant> v(new CKxVariant());
    ASSERT_EQ(v->SetUInt16(n), Kx::KX_OK);
    ASSERT_EQ(o->SetProperty(key, v), Kx::KX_OK);
}
void SetKeyList(IKxObject* o, const Kx::PropKey& list, std::initializer_list<Kx::PropKey> keys)
{
    CKxPtr<CKxPropIdList> ids(new CKxPropIdList());
    for (const Kx::PropKey& k : keys)
        ASSERT_EQ(ids->Add(k), Kx::KX_OK);
    CKxPtr<CKxVariant> v(new CKxVariant());
    ASSERT_EQ(v->SetPropIdList(ids), Kx::KX_OK);
    ASSERT_EQ(o->SetProperty(list, v), Kx::KX_OK);
}

// An object with every tag of the writer.
CKxPtr<CKxGenObject> Tagged(const char16_t* title)
{
    CKxPtr<CKxGenObject> o = NewObject();
    SetText(o, kKeyTitle, title);
    SetText(o, kKeyArtist, u"Artist \u00e9");
    SetText(o, kKeyAlbum, u"Album");
    SetText(o, kKeyGenre, u"Jazz");
    SetText(o, kKeyComment, u"Comment");
    SetUInt16(o, kKeyYear, 2004);
    SetUInt16(o, kKeyTrack, 7);
    SetText(o, Kx::PropKey{kKeyTitle.category, 9999}, u"not a tag");
    return o;
}

TEST(WavInfoWriter, EditsFromTheObject)
{
    using K = InfoEditKind;
    auto has = [](const std::vector<InfoEdit>& edits, K kind, const std::string& id, const std::string& text) {
        return std::any_of(edits.begin(), edits.end(),
                           [&](const InfoEdit& e) { return e.kind == kind && e.id == id && e.text == text; });
    };
    // No key lists: every value, as written anew.
    const std::vector<InfoEdit> all = CollectInfoEdits(Tagged(u"T"));
    EXPECT_EQ(all.size(), 7u);
    EXPECT_TRUE(has(all, K::WriteAll, "INAM", "T"));
    EXPECT_TRUE(has(all, K::WriteAll, "IART", "Artist \xC3\xA9"));
    EXPECT_TRUE(has(all, K::WriteAll, "ICRD", "2004"));
    EXPECT_TRUE(has(all, K::WriteAll, "ITRK", "7"));
    // Key lists: added, changed, deleted.
    CKxPtr<CKxGenObject> o = Tagged(u"T");
    SetKeyList(o, Kx::kKeyStoredIds1, {kKeyGenre});
    SetKeyList(o, Kx::kKeyStoredIds2, {kKeyTitle, Kx::PropKey{kKeyTitle.category, 9999}});
    SetKeyList(o, Kx::kKeyStoredIds3, {kKeyComment});
    const std::vector<InfoEdit> some = CollectInfoEdits(o);
    EXPECT_EQ(some.size(), 3u);
    EXPECT_TRUE(has(some, K::Added, "IGNR", "Jazz"));
    EXPECT_TRUE(has(some, K::Changed, "INAM", "T"));
    EXPECT_TRUE(has(some, K::Deleted, "ICMT", ""));
}

// Writes the object's tags into a copy of a fixture held in memory.
struct Written {
    bool ok = false;
    Bytes bytes;
};
Written WriteTags(const Bytes& file, IKxObject* object)
{
    // On a file, as the engine hands it over: a list of a new length makes
    // a new file that replaces the old one.
    KxTest::TempDir dir;
    const std::filesystem::path path = dir.Path() / "tags.wav";
    std::ofstream(path, std::ios::binary) << file;
    Written w;
    {
        CKxPtr<CKxFileStream> stream(new CKxFileStream());
        EXPECT_EQ(stream->Open(path.u16string().c_str(), 3, false), Kx::KX_OK);
        WAVParser writer(object);
        w.ok = writer.Write(object, stream);
        Kx::IgnoreResult(stream->Close()); // the result is read from the file
    }
    w.bytes = FileBytes(path.string());
    return w;
}

// The body of the first chunk with the id and, for a list, the type.
Bytes ChunkBytes(const Bytes& file, const Bytes& id, const Bytes& type = "")
{
    for (size_t pos = 12; pos + 8 <= file.size();) {
        const uint32_t size = uint32_t(GetLittleEndian(reinterpret_cast<const uint8_t*>(file.data()) + pos + 4, 4));
        if (file.compare(pos, 4, id) == 0 && (type.empty() || file.compare(pos + 8, 4, type) == 0))
            return file.substr(pos, 8 + size);
        pos += 8 + size + (size & 1);
    }
    return {};
}

std::string SaveTo(const KxTest::TempDir& dir, const std::string& name, const Bytes& bytes)
{
    const std::string path = (dir.Path() / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(WavInfoWriter, WritesOnlyTheInfoList)
{
    KxTest::TempDir dir;
    const Bytes original = FileBytes(kDir + "/adtl-before-info.wav");
    Written w = WriteTags(original, Tagged(u"New title"));
    ASSERT_TRUE(w.ok);
    // The RIFF size follows the file; every other chunk keeps its bytes.
    EXPECT_EQ(GetLittleEndian(reinterpret_cast<const uint8_t*>(w.bytes.data()) + 4, 4), w.bytes.size() - 8);
    for (const char* id : {"fmt ", "JUNK", "data"})
        EXPECT_EQ(ChunkBytes(w.bytes, id), ChunkBytes(original, id)) << id;
    EXPECT_EQ(ChunkBytes(w.bytes, "LIST", "adtl"), ChunkBytes(original, "LIST", "adtl"));
    // The encoder item nobody named stays.
    EXPECT_NE(ChunkBytes(w.bytes, "LIST", "INFO").find("ISFT"), std::string::npos);

    // Read back by this reader, by ffprobe, and decoded by ffmpeg and mutagen.
    ReaderRun r = RunReader<WAVParser>(w.bytes);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(TextOf(r.object, kKeyTitle), "New title");
    EXPECT_EQ(TextOf(r.object, kKeyArtist), "Artist \xC3\xA9");
    EXPECT_EQ(NumberOf(r.object, kKeyTrack), 7u);
    EXPECT_EQ(NumberOf(r.object, kKeyDuration), 1000u);
    const std::string path = SaveTo(dir, "written.wav", w.bytes);
    const std::string tags = KxTest::ToolOutput("ffprobe -v error -show_entries format_tags=title,artist,album,genre,date "
                                                "-of default=nw=1 '" + path + "' 2>&1");
    for (const char* line : {"TAG:title=New title", "TAG:artist=Artist \xC3\xA9", "TAG:album=Album", "TAG:genre=Jazz",
                             "TAG:date=2004"})
        EXPECT_NE(tags.find(line), std::string::npos) << line << " in\n" << tags;
    EXPECT_EQ(KxTest::ToolOutput("ffmpeg -v error -i '" + path + "' -f null - 2>&1"), "");
    EXPECT_EQ(KxTest::ToolOutput("/usr/bin/python3 -c \"import sys; from mutagen.wave import WAVE; "
                                 "w = WAVE(sys.argv[1]); print(w.info.sample_rate, round(w.info.length, 3))\" '"
                                 + path + "' 2>&1"),
              "8000 1.0\n");
}

TEST(WavInfoWriter, InsertsUpdatesAndStaysTheSameSize)
{
    KxTest::TempDir dir;
    const Bytes original = FileBytes(kDir + "/no-info.wav");
    // No INFO list: one is made before the data chunk.
    CKxPtr<CKxGenObject> o = NewObject();
    SetText(o, kKeyTitle, u"Song");
    SetKeyList(o, Kx::kKeyStoredIds1, {kKeyTitle});
    Written inserted = WriteTags(original, o);
    ASSERT_TRUE(inserted.ok);
    const Bytes list = ChunkBytes(inserted.bytes, "LIST", "INFO");
    EXPECT_EQ(list, Bytes("LIST\x12\0\0\0INFOINAM\x05\0\0\0Song\0\0", 26));
    EXPECT_EQ(inserted.bytes.size(), original.size() + list.size());
    EXPECT_EQ(inserted.bytes.find(list), original.find("data"));
    EXPECT_EQ(GetLittleEndian(reinterpret_cast<const uint8_t*>(inserted.bytes.data()) + 4, 4), inserted.bytes.size() - 8);

    // A changed title replaces the item in place.
    SetText(o, kKeyTitle, u"Other");
    SetKeyList(o, Kx::kKeyStoredIds1, {});
    SetKeyList(o, Kx::kKeyStoredIds2, {kKeyTitle});
    Written changed = WriteTags(inserted.bytes, o);
    ASSERT_TRUE(changed.ok);
    EXPECT_EQ(changed.bytes.size(), inserted.bytes.size()); // both items 14 bytes
    EXPECT_EQ(KxTest::ToolOutput("ffprobe -v error -show_entries format_tags=title -of default=nw=1 '"
                                 + SaveTo(dir, "changed.wav", changed.bytes) + "' 2>&1"),
              "TAG:title=Other\n");

    // Writing every tag again and again leaves the same file.
    Bytes bytes = changed.bytes;
    Bytes first;
    for (int i = 0; i < 10; ++i) {
        Written w = WriteTags(bytes, Tagged(u"Same"));
        ASSERT_TRUE(w.ok);
        if (i == 0)
            first = w.bytes;
        EXPECT_EQ(w.bytes, first) << "write " << i;
        bytes = w.bytes;
    }
    // Deleting every item takes the list away.
    CKxPtr<CKxGenObject> none = NewObject();
    SetKeyList(none, Kx::kKeyStoredIds3, {kKeyTitle, kKeyArtist, kKeyAlbum, kKeyGenre, kKeyComment, kKeyYear, kKeyTrack});
    Written emptied = WriteTags(bytes, none);
    ASSERT_TRUE(emptied.ok);
    EXPECT_EQ(emptied.bytes, original);
}

TEST(WavInfoWriter, RefusesWhatItCannotWalk)
{
    const Bytes fmt = Chunk("fmt ", Fmt(8000, 32000));
    const Bytes bad[] = {
        Riff("WAVE", fmt + ChunkSized("JUNK", 1000, "abc")),
        Riff("WAVE", fmt + List("INFO", ItemChunk("INAM", "x") + ChunkSized("IART", 50, "y"))),
        Riff("AVI ", fmt),
        "RF64" + Le32(0xFFFFFFFF) + "WAVE" + fmt,
        "RIFF",
    };
    for (const Bytes& b : bad) {
        Written w = WriteTags(b, Tagged(u"x"));
        EXPECT_FALSE(w.ok);
        EXPECT_EQ(w.bytes, b);
    }
}

TEST(WavInfoWriter, FailedWritesLeaveTheBytes)
{
    const Bytes original = FileBytes(kDir + "/pcm16-stereo-info.wav");
    const std::vector<uint8_t> bytes(original.begin(), original.end());
    // A list of the same length is patched in place; a write that fails
    // halfway puts the old bytes back.
    CKxPtr<CKxGenObject> same = NewObject();
    SetText(same, kKeyTitle, u"Gong");
    SetKeyList(same, Kx::kKeyStoredIds2, {kKeyTitle});
    CKxPtr<RiffByteStream> torn(new RiffByteStream(bytes));
    torn->FailWritesAfter(4);
    EXPECT_FALSE(WAVParser(same).Write(same, torn));
    EXPECT_EQ(torn->Bytes(), bytes);
    // Torn inside the changed title itself ("Go" over "So"), with the put-back
    // going through: the old title is back.
    CKxPtr<RiffByteStream> tornTitle(new RiffByteStream(bytes));
    tornTitle->FailOneWriteAfter(original.find("Song") - original.find("LIST") + 2);
    EXPECT_FALSE(WAVParser(same).Write(same, tornTitle));
    EXPECT_EQ(tornTitle->Bytes(), bytes);
    // The same edit on a sound stream is patched: only the title's bytes change.
    CKxPtr<RiffByteStream> sound(new RiffByteStream(bytes));
    EXPECT_TRUE(WAVParser(same).Write(same, sound));
    Bytes expected = original;
    expected.replace(original.find("Song"), 4, "Gong");
    EXPECT_EQ(Bytes(sound->Bytes().begin(), sound->Bytes().end()), expected);
    // A list of a new length needs a new file: a stream with no file behind
    // it is refused and left as it was.
    CKxPtr<CKxGenObject> longer = Tagged(u"A much longer title");
    CKxPtr<RiffByteStream> memory(new RiffByteStream(bytes));
    EXPECT_FALSE(WAVParser(longer).Write(longer, memory));
    EXPECT_EQ(memory->Bytes(), bytes);
}

// A file with two INFO lists (as some taggers leave them): this reader
// takes the first, ffprobe and exiftool the last. A write reaches both, so
// that every reader shows the new tags; a list of the same length as
// before, a longer one, and removing every item (which takes both lists
// away).
TEST(WavInfoWriter, EveryInfoListTakesTheEdits)
{
    KxTest::TempDir dir;
    const Bytes fmt = Chunk("fmt ", Fmt(8000, 32000));
    const Bytes data = Chunk("data", Bytes(3200, '\0'));
    const auto info = [](const Bytes& title, const Bytes& artist) {
        return List("INFO", ItemChunk("INAM", title) + ItemChunk("IART", artist));
    };
    const Bytes original = Riff("WAVE", fmt + info("Title1", "Artist1") + data + info("Title2", "Artist2"));
    struct Case {
        const char16_t* title;
        bool sameLength;
    };
    for (const Case c : {Case{u"Title3", true}, Case{u"A much longer title", false}}) {
        SCOPED_TRACE(Kx::ToUtf8String(c.title));
        CKxPtr<CKxGenObject> o = NewObject();
        SetText(o, kKeyTitle, c.title);
        SetKeyList(o, Kx::kKeyStoredIds2, {kKeyTitle});
        Written w = WriteTags(original, o);
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.bytes.size() == original.size(), c.sameLength);
        EXPECT_EQ(GetLittleEndian(reinterpret_cast<const uint8_t*>(w.bytes.data()) + 4, 4), w.bytes.size() - 8);
        const std::string title = Kx::ToUtf8String(c.title);
        ReaderRun r = RunReader<WAVParser>(w.bytes);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(TextOf(r.object, kKeyTitle), title);
        EXPECT_EQ(TextOf(r.object, kKeyArtist), "Artist1"); // an item nobody named keeps its value
        const std::string path = SaveTo(dir, "two-lists.wav", w.bytes);
        EXPECT_EQ(KxTest::ToolOutput("ffprobe -v error -show_entries format_tags=title,artist -of default=nw=1 '" + path
                                     + "' 2>&1"),
                  "TAG:title=" + title + "\nTAG:artist=Artist2\n");
        EXPECT_EQ(KxTest::ToolOutput("exiftool -s -s -s -Title '" + path + "' 2>&1"), title + "\n");
        EXPECT_EQ(KxTest::ToolOutput("ffmpeg -v error -i '" + path + "' -map 0 -c copy -f md5 - 2>&1"),
                  KxTest::ToolOutput("ffmpeg -v error -i '" + SaveTo(dir, "original.wav", original)
                                     + "' -map 0 -c copy -f md5 - 2>&1"));
    }
    CKxPtr<CKxGenObject> none = NewObject();
    SetKeyList(none, Kx::kKeyStoredIds3, {kKeyTitle, kKeyArtist});
    Written emptied = WriteTags(original, none);
    ASSERT_TRUE(emptied.ok);
    EXPECT_TRUE(emptied.bytes == Riff("WAVE", fmt + data)) << emptied.bytes.size() << " bytes";
}

// An INFO list far larger than any tag list (here 200 MB of a sparse
// file) is refused without being read into memory: the writer reads no
// more than the reader would take of it.
TEST(WavInfoWriter, AHugeInfoListIsRefusedUnread)
{
    struct CountingStream : CKxFileStream {
        uint32_t largest = 0;
        Kx::Result Read(uint32_t* len, void* dst, uint32_t timeoutMs) override
        {
            if (len)
                largest = std::max(largest, *len);
            return CKxFileStream::Read(len, dst, timeoutMs);
        }
    };
    KxTest::TempDir dir;
    const uint32_t listSize = 200u << 20;
    const Bytes head = Riff("WAVE", Chunk("fmt ", Fmt(8000, 32000)) + Chunk("data", Bytes(16, '\0')));
    // The RIFF size counts the list that follows the data.
    Bytes file = "RIFF" + Le32(uint32_t(head.size() - 8 + 8 + listSize)) + head.substr(8) + "LIST" + Le32(listSize)
                 + "INFO" + ItemChunk("INAM", "x");
    const std::filesystem::path path = SaveTo(dir, "huge-list.wav", file);
    std::filesystem::resize_file(path, head.size() + 8 + listSize);
    CKxPtr<CountingStream> stream(new CountingStream());
    ASSERT_EQ(stream->Open(path.u16string().c_str(), 3, false), Kx::KX_OK);
    CKxPtr<CKxGenObject> o = Tagged(u"New title");
    EXPECT_FALSE(WAVParser(o).Write(o, stream));
    EXPECT_LE(stream->largest, 1u << 20);
    Kx::IgnoreResult(stream->Close()); // only the reads are looked at
    EXPECT_EQ(std::filesystem::file_size(path), head.size() + 8 + listSize);
    Bytes start(file.size(), '\0');
    std::ifstream(path, std::ios::binary).read(start.data(), std::streamsize(start.size()));
    EXPECT_EQ(start, file);
}

} // namespace

// A WAVE file may carry its tags twice: in the INFO list and as an ID3v2
// tag in an "id3 " chunk, which mutagen reads alone and exiftool and
// ffprobe read too. A title write reaches both, the other frames of the
// tag staying; a tag that cannot be rebuilt (a version no writer knows)
// goes rather than keep the old title.
TEST(WavInfoWriter, TheId3ChunkTakesTheTitleToo)
{
    KxTest::TempDir dir;
    const Bytes fmt = Chunk("fmt ", Fmt(8000, 32000));
    const Bytes data = Chunk("data", Bytes(3200, '\0'));
    const Bytes info = List("INFO", ItemChunk("INAM", "Old title"));
    const auto id3 = [](int version) {
        Bytes tag = Tag(3, Frame(3, "TIT2", Text("Old title")) + Frame(3, "TPE1", Text("Old artist")), 0, 32);
        tag[3] = char(version);
        return Chunk("id3 ", tag);
    };
    const auto tool = [&](const std::string& command, const std::string& path) {
        return KxTest::ToolOutput(command + " '" + path + "' 2>&1");
    };
    const std::string mutagen = "/usr/bin/python3 -c \"import sys, mutagen.wave; w = mutagen.wave.WAVE(sys.argv[1]); "
                                "print(w.tags['TIT2'] if w.tags and 'TIT2' in w.tags else None, "
                                "w.tags['TPE1'] if w.tags and 'TPE1' in w.tags else None)\"";
    struct Case {
        const char* name;
        Bytes file;
        const char* mutagenSays;
    };
    for (const Case& c : {Case{"same length", Riff("WAVE", fmt + info + data + id3(3)), "New title Old artist\n"},
                          Case{"longer", Riff("WAVE", fmt + data + id3(3) + info), "New title Old artist\n"},
                          Case{"unknown version", Riff("WAVE", fmt + info + data + id3(5)), "None None\n"}}) {
        SCOPED_TRACE(c.name);
        CKxPtr<CKxGenObject> o = NewObject();
        SetText(o, kKeyTitle, std::string(c.name) == "longer" ? u"New title, much longer than the old"
                                                               : u"New title");
        SetKeyList(o, Kx::kKeyStoredIds2, {kKeyTitle});
        const Written w = WriteTags(c.file, o);
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(GetLittleEndian(reinterpret_cast<const uint8_t*>(w.bytes.data()) + 4, 4), w.bytes.size() - 8);
        EXPECT_EQ(ChunkBytes(w.bytes, "data"), data);
        const std::string title =
            std::string(c.name) == "longer" ? "New title, much longer than the old" : "New title";
        const std::string path = SaveTo(dir, "id3.wav", w.bytes);
        EXPECT_EQ(tool(mutagen, path), std::string(c.name) == "longer" ? title + " Old artist\n" : c.mutagenSays);
        EXPECT_EQ(tool("exiftool -s -s -s -Title", path), title + "\n");
        EXPECT_EQ(tool("exiftool -s -s -s -ID3:Title", path),
                  std::string(c.name) == "unknown version" ? "" : title + "\n");
        EXPECT_EQ(tool("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1", path), title + "\n");
        EXPECT_EQ(w.bytes.find("Old title"), std::string::npos);
    }
}
