// The ASF tag writer: the rebuild of the header's tag objects over built
// headers, whole writes into the fixtures read back by our reader and the
// outside tools, and writes that fail at every step.
#include "AsfTestSupport.h"
#include "KxAVReaders.h"
#include "KxAsfWriter.h"
#include "KxTagChanges.h"
#include "TagWriteSupport.h"

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace AsfTest;
using namespace Kx::Parsers;
using Mp3Test::NumberOf;
using Mp3Test::TextOf;
using TagWriteTest::TagObject;

namespace {

// Tag writing is tested at three depths: the rebuild of the header's children in memory, whole
// writes through ASFParser into copies of fixture files, and Asf::WriteTags over file layers that
// fail or stall. The in-memory tests cut the children out of a built file, rebuild them with a
// list of edits, and either inspect the descriptors or put the result back behind a corrected
// preamble and parse it. The tests on disk keep the old bytes beside the copy, so they can show
// that the media data is unchanged after a success and the whole file after a failure.
const std::string kDir = KX_ASF_FIXTURES;

// The first line mutagen-inspect prints for a name ("" when it has none).
std::string Mutagen(const std::string& path, const std::string& name)
{
    // The result is the whole line, name included, so expected values read "Title=..."; the ^
    // keeps a search for "Title" from matching "WM/AlbumTitle=".
    return Tool("mutagen-inspect '" + path + "' | grep -m1 '^" + name + "='");
}

// The fields are filled by position: name, removal flag, text, picture bytes, MIME type.
Asf::TagEdit Set(const std::u16string& name, const std::u16string& text) { return {name, false, text, {}, {}}; }
Asf::TagEdit Remove(const std::u16string& name) { return {name, true, {}, {}, {}}; }

// The size at offset 16 covers the 30-byte preamble as well, so that is taken off; the data object
// after the header is left out.
Bytes Children(const Bytes& file) { return file.substr(30, Asf::Le64(reinterpret_cast<const uint8_t*>(file.data()) + 16) - 30); }

Asf::Rebuilt Rebuild(const Bytes& file, const std::vector<Asf::TagEdit>& edits)
{
    const Bytes children = Children(file);
    // The result owns its rebuilt bytes, so it stays valid after the local copy of the children is
    // gone.
    return Asf::RebuildChildren(reinterpret_cast<const uint8_t*>(children.data()), children.size(), edits);
}

// The file again with the rebuilt children (size and count fixed).
Bytes WithChildren(const Bytes& file, const Asf::Rebuilt& r)
{
    const Bytes children(r.children.begin(), r.children.end());
    const uint64_t old = Asf::Le64(reinterpret_cast<const uint8_t*>(file.data()) + 16);
    const uint32_t count = Asf::Le32(reinterpret_cast<const uint8_t*>(file.data()) + 24);
    // The preamble is the id (bytes 0 to 15), the size (16 to 23), the count (24 to 27) and two
    // more bytes kept as they were. The count grows only by the objects inserted, since edits in
    // place do not change it. What follows the header is taken from its old end, because the new
    // header may be longer or shorter.
    return file.substr(0, 16) + Le(children.size() + 30, 8) + Le(count + r.inserted, 4) + file.substr(28, 2) + children
           + file.substr(old);
}

// The descriptors of the first extended content description, as name -> (type, value).
std::vector<std::tuple<std::u16string, uint16_t, Bytes>> DescriptorsOf(const Bytes& children)
{
    std::vector<std::tuple<std::u16string, uint16_t, Bytes>> out;
    const auto* p = reinterpret_cast<const uint8_t*>(children.data());
    bool seen = false;
    Asf::WalkObjects(p, children.size(), [&](const Asf::Object& o) {
        // The walk visits every child, but later extended descriptions are ignored.
        if (seen || !(o.id == Asf::kExtendedContentDescription))
            return;
        seen = true;
        bool complete = false;
        // Name, type and value are copied out in file order, so the result can be compared after
        // the children's bytes are gone and a wrong order shows up as a difference.
        for (const Asf::Descriptor& d : Asf::ReadDescriptors(o.body, o.bodySize, &complete))
            out.emplace_back(d.name, d.type, Bytes(reinterpret_cast<const char*>(d.value), d.valueLength));
        // A list that ends early would look like a shorter one; this makes a rebuilt object with a
        // wrong count or length fail here.
        EXPECT_TRUE(complete);
    });
    return out;
}

CKxPtr<CKxGenObject> ReadBack(const Bytes& file, std::string* picture = nullptr)
{
    CKxPtr<CKxGenObject> object = Mp3Test::NewObject();
    ASFParser reader(object);
    EXPECT_TRUE(reader.Parse(Mp3Test::StreamOf(file)));
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    if (picture && reader.GetPicture(&data, &n))
        picture->assign(reinterpret_cast<const char*>(data), n);
    // The tags were stored on the object, so it can be used after the reader has been destroyed.
    return object;
}

TEST(AsfRebuild, NoEditKeepsEveryByte)
{
    // The file size field is 1, which is not the length of this file; the rebuild must keep even
    // that, as it copies untouched objects whole.
    const Bytes file = File({FileProps(1, 2, 3), Cd(u"T"), Ecd({Text(u"WM/Genre", u"Pop")})});
    const Asf::Rebuilt r = Rebuild(file, {});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(Bytes(r.children.begin(), r.children.end()), Children(file));
    EXPECT_EQ(r.inserted, 0u);
}

TEST(AsfRebuild, MissingObjectsAreAddedAtTheFront)
{
    const Bytes file = File({FileProps(1, 2, 3)});
    // The title belongs in the content description and the album in the extended one, and the file
    // has neither. The two removals name values that are not there and must have no effect.
    const Asf::Rebuilt r = Rebuild(file, {Set(u"Title", u"Caf\u00e9"), Set(u"WM/AlbumTitle", u"Album"),
                                          Remove(u"Author"), Remove(u"WM/Genre")});
    ASSERT_TRUE(r.ok);
    // Two objects were added; the number counts objects, not the four edits.
    EXPECT_EQ(r.inserted, 2u);
    const Bytes children(r.children.begin(), r.children.end());
    // The extended description first, then the description, then what was there.
    EXPECT_EQ(children.substr(0, 16), GuidBytes(Asf::kExtendedContentDescription));
    // The original children must be the unchanged tail of the result.
    EXPECT_EQ(children.substr(children.size() - Children(file).size()), Children(file));
    // The 64-bit size at offset 16 of the first object is also the offset of the second. The 44
    // bytes compared are its 24-byte head, five 2-byte lengths and the title's four characters
    // with their NUL; as the head holds the size, a longer object would differ too.
    EXPECT_EQ(children.substr(Asf::Le64(r.children.data() + 16), 24 + 10 + 10),
              Cd(u"Caf\u00e9").substr(0, 24 + 10 + 10));
    const CKxPtr<CKxGenObject> o = ReadBack(WithChildren(file, r));
    EXPECT_EQ(TextOf(o, kKeyTitle), "Caf\u00e9");
    EXPECT_EQ(TextOf(o, kKeyAlbum), "Album");

    // Only removals: nothing is added.
    const Asf::Rebuilt none = Rebuild(file, {Remove(u"Title"), Remove(u"WM/Genre")});
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.inserted, 0u);
}

TEST(AsfRebuild, SetsAndRemovalsInPlace)
{
    using Items = std::vector<std::tuple<std::u16string, uint16_t, Bytes>>;
    struct Case {
        const char* name;
        std::vector<Bytes> descriptors;
        std::vector<Asf::TagEdit> edits;
        // The complete list in file order, so leftovers and misplaced descriptors fail as well.
        Items expected;
    };
    // A track number takes the form already in the file: "7" replaces a text as text, a DWORD as 4
    // bytes and a WORD as 2, and becomes a DWORD when there was none. A replaced descriptor keeps
    // the place of the first match but takes the edit's spelling, and further matches are dropped.
    // One that had no match goes to the front.
    const Case cases[] = {
        {"remove genre", {Text(u"WM/Genre", u"Pop"), Text(u"WM/Mood", u"Calm")}, {Remove(u"WM/Genre")},
         {{u"WM/Mood", 0, W(u"Calm")}}},
        {"track over a text stays a text", {Text(u"WM/TrackNumber", u"3/9")}, {Set(u"WM/TrackNumber", u"7")},
         {{u"WM/TrackNumber", 0, W(u"7")}}},
        {"track over a DWORD stays a DWORD", {Dword(u"WM/TrackNumber", 3)}, {Set(u"WM/TrackNumber", u"7")},
         {{u"WM/TrackNumber", 3, Le(7, 4)}}},
        {"track over a WORD keeps its width", {Descriptor(u"WM/TrackNumber", 5, Le(3, 2))}, {Set(u"WM/TrackNumber", u"7")},
         {{u"WM/TrackNumber", 5, Le(7, 2)}}},
        {"a new track is a DWORD", {}, {Set(u"WM/TrackNumber", u"7")}, {{u"WM/TrackNumber", 3, Le(7, 4)}}},
        // The older value in capitals would otherwise shadow the new one.
        {"names in any case, duplicates dropped",
         {Text(u"WM/ALBUMTITLE", u"Old"), Text(u"WM/Mood", u"Calm"), Text(u"wm/albumtitle", u"Older")},
         {Set(u"WM/AlbumTitle", u"New")},
         {{u"WM/AlbumTitle", 0, W(u"New")}, {u"WM/Mood", 0, W(u"Calm")}}},
        // A value that spells another descriptor's name is not that descriptor.
        {"a name inside a value", {Text(u"WM/Lyrics", u"WM/Genre"), Text(u"WM/Genre", u"Pop")},
         {Set(u"WM/Genre", u"Rock")},
         {{u"WM/Lyrics", 0, W(u"WM/Genre")}, {u"WM/Genre", 0, W(u"Rock")}}},
        {"new ones go first", {Text(u"WM/Mood", u"Calm")}, {Set(u"WM/Genre", u"Rock")},
         {{u"WM/Genre", 0, W(u"Rock")}, {u"WM/Mood", 0, W(u"Calm")}}},
        {"a picture replaces the old one",
         {Descriptor(u"WM/Picture", 1, PictureValue("old"))},
         {{u"WM/Picture", false, {}, {'p', 'n', 'g'}, u"image/png"}},
         {{u"WM/Picture", 1, PictureValue("png", u"image/png")}}},
        {"a picture removed", {Descriptor(u"WM/Picture", 1, PictureValue("old")), Text(u"WM/Mood", u"Calm")},
         {Remove(u"WM/Picture")}, {{u"WM/Mood", 0, W(u"Calm")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = File({Ecd(c.descriptors)});
        const Asf::Rebuilt r = Rebuild(file, c.edits);
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(DescriptorsOf(Bytes(r.children.begin(), r.children.end())), c.expected);
    }
}

TEST(AsfRebuild, RefusesValuesPastSixteenBitsAndBrokenObjects)
{
    // 40000 UTF-16 units are 80000 bytes, past the 65535 a 16-bit length can hold.
    const std::u16string longText(40000, u'x');
    const Bytes file = File({Cd(u"T"), Ecd({Text(u"WM/Genre", u"Pop")})});
    // The 65530 picture bytes would fit by themselves. With the type (1), the length (4), the MIME
    // type (22) and the empty description (2), the value comes to 65559.
    Asf::TagEdit bigPicture{u"WM/Picture", false, {}, std::vector<uint8_t>(65530, 'j'), u"image/jpeg"};
    // The count promises two descriptors and one follows. The reader lets such an object pass, but
    // a rebuild refuses it.
    const Bytes brokenEcd = Obj(Asf::kExtendedContentDescription, Le(2, 2) + Text(u"WM/Genre", u"Pop"));
    // The five length fields are all there is; the title's 100 bytes are not there. The reader
    // takes such a field as empty, while the rebuild refuses to edit the object.
    const Bytes brokenCd = Obj(Asf::kContentDescription, Le(100, 2) + Bytes(8, '\0'));
    struct Case {
        const char* name;
        Bytes file;
        Asf::TagEdit edit;
    };
    // The long attribute is tried twice because replacing descriptors in an existing object and
    // making a new object must both keep the limit.
    const Case cases[] = {
        {"long title", file, Set(u"Title", longText)},
        {"long attribute", file, Set(u"WM/Lyrics", longText)},
        {"long attribute in a new object", File({}), Set(u"WM/Lyrics", longText)},
        {"picture past 64 KiB with its head", file, bigPicture},
        {"a descriptor past its object", File({brokenEcd}), Set(u"WM/Genre", u"Rock")},
        {"a field past its object", File({brokenCd}), Set(u"Title", u"x")},
        {"a child smaller than its head", File({GuidBytes(Asf::kCodecList) + Le(3, 8) + Bytes(30, '\0')}), Set(u"Title", u"x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Asf::Rebuilt r = Rebuild(c.file, {c.edit});
        EXPECT_FALSE(r.ok);
        // A refusal has to come with a reason.
        EXPECT_FALSE(r.reason.empty());
    }
}

// A fixture copied into a private folder.
struct Copy {
    // The folder holds nothing but the copy, so listing it reveals any temporary file a write left
    // behind.
    KxTest::TempDir dir;
    std::filesystem::path path;
    // The bytes before any write, the reference that Now() is compared with.
    Bytes old;
    explicit Copy(const std::string& name)
    {
        path = dir.Path() / std::filesystem::path(name).filename();
        old = TagWriteTest::ReadFile(kDir + "/" + name);
        TagWriteTest::WriteFile(path, old);
    }
    Bytes Now() const { return TagWriteTest::ReadFile(path); }
};

// What a structural walk of a whole file finds: the header's size and
// count agree with its children, the file size field with the file.
void ExpectConsistent(const Bytes& file)
{
    const auto* p = reinterpret_cast<const uint8_t*>(file.data());
    const uint64_t headerSize = Asf::Le64(p + 16);
    // The walk below trusts this size, so it must not reach past the buffer. The assertion leaves
    // only this function; the calling test goes on.
    ASSERT_LE(headerSize, file.size());
    uint32_t count = 0;
    // Left empty when there is no File Properties object, which makes the last comparison fail
    // instead of passing unnoticed.
    std::optional<uint64_t> fileSizeField;
    EXPECT_EQ(Asf::WalkObjects(p + 30, size_t(headerSize - 30),
                               [&](const Asf::Object& o) {
                                   ++count;
                                   if (o.id == Asf::kFileProperties)
                                       fileSizeField = Asf::Le64(o.body + 16);
                               }),
              Asf::WalkEnd::Complete);
    // An object added without raising the preamble's count, or the other way round, shows up here.
    EXPECT_EQ(Asf::Le32(p + 24), count);
    EXPECT_EQ(fileSizeField, file.size());
}

TEST(AsfWriter, EditsReadBackByUsAndTheOutsideTools)
{
    const Kx::PropKey title = kKeyTitle, album = kKeyAlbum, genre = kKeyGenre, track = kKeyTrack;
    struct Case {
        const char* name;
        const char* fixture;
        // make puts the new values and the change lists on the object to be written; check sees
        // the object read back and the path for the outside tools.
        std::function<void(TagObject&)> make;
        std::function<void(IKxObject*, const std::string& path)> check;
    };
    // Lists() takes the added, the changed and the removed keys, in that order. "Added" may also
    // hit a tag the file has: tags.wma already carries an album, which "Other" replaces. The case
    // on plain.wma gives no lists, and the values set on the object are written all the same.
    const Case cases[] = {
        {"title changed", "tags.wma",
         [&](TagObject& o) { o.Text(title, u"Neuer Titel \u00fc").Lists({}, {title}, {}); },
         [](IKxObject* r, const std::string& path) {
             EXPECT_EQ(TextOf(r, kKeyTitle), "Neuer Titel \u00fc");
             EXPECT_EQ(TextOf(r, kKeyAlbum), "Tone Album");
             EXPECT_EQ(Exif(path, "Title"), "Neuer Titel \u00fc");
             EXPECT_EQ(Tool("mediainfo --Inform='General;%Title%' '" + path + "'"), "Neuer Titel \u00fc");
             EXPECT_EQ(Mutagen(path, "Title"), "Title=Neuer Titel \u00fc");
         }},
        {"album added, genre removed, track changed", "tags.wma",
         [&](TagObject& o) { o.Text(album, u"Other").Number(track, 9).Lists({album}, {track}, {genre}); },
         [](IKxObject* r, const std::string& path) {
             EXPECT_EQ(TextOf(r, kKeyAlbum), "Other");
             EXPECT_EQ(TextOf(r, kKeyGenre), std::nullopt);
             EXPECT_EQ(Exif(path, "AlbumTitle"), "Other");
             EXPECT_EQ(Exif(path, "Genre"), "");
             EXPECT_EQ(Exif(path, "TrackNumber"), "9");
             EXPECT_EQ(Tool("mediainfo --Inform='General;%Album%' '" + path + "'"), "Other");
             EXPECT_EQ(Mutagen(path, "WM/AlbumTitle"), "WM/AlbumTitle=Other");
             EXPECT_EQ(Mutagen(path, "WM/Genre"), "");
         }},
        {"both objects made in a file without tags", "plain.wma",
         [&](TagObject& o) { o.Text(title, u"Fresh").Text(album, u"New Album").Number(track, 3); },
         [](IKxObject* r, const std::string& path) {
             EXPECT_EQ(TextOf(r, kKeyTitle), "Fresh");
             EXPECT_EQ(NumberOf(r, kKeyTrack), 3u);
             EXPECT_EQ(Exif(path, "Title"), "Fresh");
             EXPECT_EQ(Exif(path, "AlbumTitle"), "New Album");
             EXPECT_EQ(Tool("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 '" + path + "'"), "Fresh");
         }},
        {"cover written", "tags.wma",
         [&](TagObject& o) {
             o.Cover("\x89PNG fake picture", kFormatPng).Lists({CoverChangeKey()}, {}, {});
         },
         [](IKxObject*, const std::string& path) {
             EXPECT_EQ(Exif(path, "PictureMIMEType"), "image/png");
             EXPECT_EQ(Tool("exiftool -b -Picture '" + path + "'"), "\x89PNG fake picture");
         }},
        {"cover removed", "cover.wma",
         [&](TagObject& o) { o.Lists({}, {}, {CoverChangeKey()}); },
         [](IKxObject*, const std::string& path) {
             EXPECT_EQ(Exif(path, "PictureMIMEType"), "");
             EXPECT_EQ(Exif(path, "Year"), "2011");
         }},
        {"a text edit leaves the cover", "cover.wma", [&](TagObject& o) { o.Text(title, u"T2").Lists({}, {title}, {}); },
         [](IKxObject*, const std::string& path) { EXPECT_EQ(Exif(path, "PictureMIMEType"), "image/jpeg"); }},
    };
    // Without all four tools the per-case checks are skipped, but the write, the structure and the
    // media bytes are still tested.
    const bool tools = TagWriteTest::HasTool("exiftool") && TagWriteTest::HasTool("mediainfo")
                       && TagWriteTest::HasTool("ffmpeg") && TagWriteTest::HasTool("mutagen-inspect");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Copy f(c.fixture);
        TagObject o;
        c.make(o);
        ASFParser writer(o.object);
        ASSERT_TRUE(writer.Write(o.object, TagWriteTest::OpenFile(f.path)));
        const Bytes now = f.Now();
        ExpectConsistent(now);
        // The audio after the header is the same.
        const auto headerOf = [](const Bytes& b) { return Asf::Le64(reinterpret_cast<const uint8_t*>(b.data()) + 16); };
        // The header's length changes with the tags, so each file is cut at its own header size
        // before the rest is compared.
        EXPECT_EQ(now.substr(headerOf(now)), f.old.substr(headerOf(f.old)));
        const CKxPtr<CKxGenObject> back = ReadBack(now);
        if (tools) {
            c.check(back, f.path.string());
            EXPECT_EQ(Tool("ffmpeg -v error -i '" + f.path.string() + "' -f null - 2>&1"), "");
        }
    }
}

TEST(AsfWriter, NoChangeLeavesTheFileAndAHugeCoverIsRefused)
{
    Copy same("tags.wma");
    TagObject none;
    // Three empty lists say that nothing changed, which is different from giving no lists: the
    // write succeeds and the file keeps its bytes.
    none.Lists({}, {}, {});
    ASFParser writer(none.object);
    ASSERT_TRUE(writer.Write(none.object, TagWriteTest::OpenFile(same.path)));
    EXPECT_EQ(same.Now(), same.old);

    // 200 KB cannot go behind a 16-bit length: refused, the file as it was.
    Copy big("tags.wma");
    TagObject cover;
    // 200 * 1024 is 204800 bytes, over three times the 65535 limit.
    cover.Cover(Bytes(200 * 1024, 'j'), kFormatJpeg).Lists({CoverChangeKey()}, {}, {});
    ASFParser bigWriter(cover.object);
    EXPECT_FALSE(bigWriter.Write(cover.object, TagWriteTest::OpenFile(big.path)));
    EXPECT_EQ(big.Now(), big.old);
    EXPECT_EQ(TagWriteTest::Names(big.dir.Path()), std::vector<std::string>{"tags.wma"});
}

// Each value names the one call that fails. ShortWrite is the exception: its first write succeeds
// in part and the next one fails.
enum class Step { MakeTemp, ChangeMode, Write, ShortWrite, Sync, Close, Rename };

// Passes each call on to the real layer except the step chosen, so everything before that step
// really happens on disk.
class FailingLayer : public KxFileLayer {
public:
    explicit FailingLayer(Step step) : m_step(step) {}
    // (Not EACCES: a folder that takes no new file gets a change that keeps
    // the media where it lies written there.)
    int MakeTemp(char* t) override { return m_step == Step::MakeTemp ? Fail(EMFILE) : KxFileLayer::MakeTemp(t); }
    int ChangeMode(int fd, mode_t m) override
    {
        return m_step == Step::ChangeMode ? Fail(EPERM) : KxFileLayer::ChangeMode(fd, m);
    }
    ssize_t Write(int fd, const void* b, size_t n) override
    {
        if (m_step == Step::Write)
            return Fail(ENOSPC);
        // The first call writes half of the bytes and returns that smaller number, so the writer
        // has to come back for the rest; that second call then meets a full disk. m_wrote is the
        // number of calls made so far in this mode.
        if (m_step == Step::ShortWrite)
            return m_wrote++ ? Fail(ENOSPC) : KxFileLayer::Write(fd, b, n / 2);
        return KxFileLayer::Write(fd, b, n);
    }
    int Sync(int fd) override { return m_step == Step::Sync ? Fail(EIO) : KxFileLayer::Sync(fd); }
    int Close(int fd) override
    {
        // The descriptor is really closed before the error is reported, so the test does not leak
        // it.
        const int r = KxFileLayer::Close(fd);
        return m_step == Step::Close ? Fail(EIO) : r;
    }
    int Rename(const char* a, const char* b) override
    {
        return m_step == Step::Rename ? Fail(EXDEV) : KxFileLayer::Rename(a, b);
    }

private:
    // Fails as a system call does, with errno set and -1 returned.
    static int Fail(int e)
    {
        errno = e;
        return -1;
    }
    Step m_step;
    int m_wrote = 0;
};

TEST(AsfWriter, AFailureAtAnyStepLeavesTheOriginal)
{
    for (Step step : {Step::MakeTemp, Step::ChangeMode, Step::Write, Step::ShortWrite, Step::Sync, Step::Close,
                      Step::Rename}) {
        SCOPED_TRACE(int(step));
        Copy f("tags.wma");
        // A new layer for each step, because its write counter must start at 0.
        FailingLayer layer(step);
        std::string reason;
        // Calls WriteTags directly, as this is the entry that accepts a file layer and hands back
        // the reason.
        EXPECT_FALSE(Asf::WriteTags(TagWriteTest::OpenFile(f.path), {Set(u"Title", u"Changed")}, layer, &reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(f.Now(), f.old);
        // The temporary file must be gone too, even when the very last step, the rename, fails.
        EXPECT_EQ(TagWriteTest::Names(f.dir.Path()), std::vector<std::string>{"tags.wma"});
    }
}

// Tells the parent it is halfway through writing, then waits to be killed.
class StoppingLayer : public KxFileLayer {
public:
    explicit StoppingLayer(int pipe) : m_pipe(pipe) {}
    ssize_t Write(int fd, const void* b, size_t n) override
    {
        // Half of the data is on its way to the file before the parent hears of it, so the kill
        // lands on a write that is truly unfinished.
        const ssize_t r = KxFileLayer::Write(fd, b, n / 2);
        const char c = 'x';
        // Once the byte is sent the call does not return; only a signal that ends the process gets
        // it out of the loop.
        if (::write(m_pipe, &c, 1) == 1)
            for (;;)
                ::pause();
        return r;
    }

private:
    int m_pipe;
};

TEST(AsfWriter, AWriterKilledMidWriteLeavesTheOriginal)
{
    Copy f("tags.wma");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The child works on the same path as the parent. It ends by the kill or through _exit, so the
    // destructors of its copies of the parent's objects do not run.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        StoppingLayer layer(fds[1]);
        std::string reason;
        Kx::IgnoreResult(Asf::WriteTags(TagWriteTest::OpenFile(f.path), {Set(u"Title", u"Changed")}, layer, &reason)
                             ? Kx::KX_OK
                             : Kx::EKX_FAILED); // killed before it answers
        ::_exit(1);
    }
    ::close(fds[1]);
    // Waits up to 60 seconds for the byte. The parent has closed its own write end, so a child
    // that exits early hangs up the pipe and ends the wait as well; the WIFSIGNALED check below
    // then fails.
    pollfd p{fds[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60000), 1) << "the writer never started writing";
    ::kill(pid, SIGKILL);
    int status = 0;
    // Once the child has been reaped it can no longer touch the file, so the comparison is not a
    // race.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(fds[0]);
    EXPECT_TRUE(WIFSIGNALED(status));
    // Only the original's content is checked, not the folder: a killed process has no chance to
    // remove its half-written temporary file.
    EXPECT_EQ(f.Now(), f.old);
}

} // namespace
