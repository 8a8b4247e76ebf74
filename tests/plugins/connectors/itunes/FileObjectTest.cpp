// The iTunes file object: its file properties and attribute bits, the
// content stream and its refusals, the refresh that parses only files with
// content, and the picture resources it announces by type.
#include "FakeParserEngine.h"
#include "KxGuidList.h"
#include "KxTestTempDir.h"
#include "KxString.h"
#include "KxVariant.h"
#include "KxiTunesFile.h"
#include "KxiTunesIds.h"

#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

using namespace Kx::ITunes;
using Kx::Guid;
namespace fs = std::filesystem;

namespace {

// Counts the second pass too.
class CountingParserEngine : public KxTest::FakeParserEngine {
public:
    // Counts the call and declines it. The clip cases below still expect `Refresh` to succeed, so
    // a declined second pass must not count as a failure.
    Kx::Result ParseObjectInto(IKxObject*, Kx::Guid) override
    {
        ++intos;
        return Kx::EKX_NOT_SUPPORTED;
    }
    int intos = 0;
};

class ITunesFileTest : public ::testing::Test {
protected:
    // The parser has to exist first, because the engine access is built around it.
    void SetUp() override
    {
        m_parser.Assign(new CountingParserEngine());
        m_access.Assign(new KxTest::FakeMediaEngineAccess(m_parser.Get(), nullptr));
    }

    // The stream is a temporary, so the bytes are flushed and the file closed before the path is
    // returned. Binary mode keeps the size equal to `bytes.size()`.
    std::string Write(const char* name, const std::string& bytes)
    {
        const std::string path = (m_dir.Path() / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Path, type and engine access are all set before `Initialize`. The file itself need not
    // exist, which the missing-file case relies on. The checks are `EXPECT_EQ` because the fatal
    // `ASSERT_` macros cannot be used in a function that returns a value.
    CKxPtr<CKxiTunesFile> Make(const std::string& path, const Guid& type)
    {
        CKxPtr<CKxiTunesFile> file(new CKxiTunesFile());
        file->SetPath(QString::fromStdString(path));
        EXPECT_EQ(file->SetType(type), Kx::KX_OK);
        EXPECT_EQ(file->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_access.Get())), Kx::KX_OK);
        EXPECT_EQ(file->Initialize(), Kx::KX_OK);
        return file;
    }

    static std::u16string Text(IKxObject* o, Kx::PropKey key)
    {
        CKxPtr<IKxVariant> v;
        if (Kx::Failed(o->GetProperty(key, v.ResetForOutput())))
            return u"<none>";
        CKxPtr<IKxString> s;
        EXPECT_EQ(v->GetString(s.ResetForOutput()), Kx::KX_OK);
        return s->GetBuffer();
    }
    static uint32_t Attributes(IKxObject* o)
    {
        uint32_t a = 0;
        EXPECT_EQ(o->GetAttributes(&a), Kx::KX_OK);
        return a;
    }
    static bool Has(IKxObject* o, Kx::PropKey key)
    {
        CKxPtr<IKxVariant> v;
        return Kx::Succeeded(o->GetProperty(key, v.ResetForOutput()));
    }

    // GoogleTest builds a new fixture for each test, so the folder starts empty and the parser's
    // counters start at 0.
    KxTest::TempDir m_dir;
    CKxPtr<CountingParserEngine> m_parser;
    CKxPtr<KxTest::FakeMediaEngineAccess> m_access;
};

} // namespace

TEST_F(ITunesFileTest, FilePropertiesAndAttributesFollowTheFile)
{
    const std::string path = Write("song.mp3", "ID3 and more");
    CKxPtr<CKxiTunesFile> file = Make(path, kAudioMediaClassId);
    // The properties are a snapshot of the file, so this is called again after each change of mode
    // below.
    ASSERT_EQ(FillFileProperties(file, QString::fromStdString(path)), Kx::KX_OK);
    EXPECT_EQ(Text(file, kKeyFileName), u"song.mp3");
    // The path property holds the folder alone, without the file name.
    EXPECT_EQ(Text(file, kKeyFilePath), QString::fromStdString(m_dir.Path().string()).toStdU16String());
    CKxPtr<IKxVariant> size;
    ASSERT_EQ(file->GetProperty(kKeyFileSize, size.ResetForOutput()), Kx::KX_OK);
    uint64_t bytes = 0;
    ASSERT_EQ(size->GetUInt64(&bytes), Kx::KX_OK);
    // "ID3 and more" is 12 bytes long.
    EXPECT_EQ(bytes, 12u);
    for (Kx::PropKey key : {Kx::kKeyCreatedTime, Kx::kKeyModifiedTime, Kx::kKeyAccessedTime}) {
        CKxPtr<IKxVariant> time;
        ASSERT_EQ(file->GetProperty(key, time.ResetForOutput()), Kx::KX_OK);
        int64_t seconds = 0;
        ASSERT_EQ(time->GetDateTimeValue(&seconds), Kx::KX_OK);
        EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(::time(nullptr)), 3600.0);
    }
    // Only the low three bits are compared. Across this test they read 7 for a readable and
    // writable file, 1 for a read-only one and 0 with no mode bits, so bit 0 goes with reading and
    // the other two with writing.
    EXPECT_EQ(Attributes(file) & 7u, 7u);

    // Read-only by its mode (the tests may run as root, who could write it
    // anyway): readable, not writable, and no write stream.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
    ASSERT_EQ(FillFileProperties(file, QString::fromStdString(path)), Kx::KX_OK);
    EXPECT_EQ(Attributes(file) & 7u, 1u);
    CKxPtr<IKxResStream> stream;
    EXPECT_EQ(file->GetResourceStream(kContentResourceId, Kx::Resource::kModeWrite, stream.ResetForOutput(), Kx::kResourceScopeOwn),
              Kx::EKX_FILE_NO_PERMISSION);
    EXPECT_FALSE(stream);
    ASSERT_EQ(file->GetResourceStream(kContentResourceId, Kx::Resource::kModeRead, stream.ResetForOutput(), Kx::kResourceScopeOwn),
              Kx::KX_OK);
    char buffer[16] = {};
    // Goes in as the room in the buffer, 16, and comes back as the number of bytes read, 12.
    uint32_t count = sizeof(buffer);
    ASSERT_EQ(stream->Read(&count, buffer, 0), Kx::KX_OK);
    EXPECT_EQ(std::string(buffer, count), "ID3 and more");
    EXPECT_EQ(stream->Close(), Kx::KX_OK);
    // Writable again: the bits come back; no mode bit at all: neither.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(FillFileProperties(file, QString::fromStdString(path)), Kx::KX_OK);
    EXPECT_EQ(Attributes(file) & 7u, 7u);
    fs::permissions(path, fs::perms::none);
    // Succeeds without any mode bits, since reading a file's metadata needs access to its folder
    // and not to the file.
    ASSERT_EQ(FillFileProperties(file, QString::fromStdString(path)), Kx::KX_OK);
    EXPECT_EQ(Attributes(file) & 7u, 0u);
    EXPECT_EQ(file->GetResourceStream(kContentResourceId, Kx::Resource::kModeRead, stream.ResetForOutput(), Kx::kResourceScopeOwn),
              Kx::EKX_FILE_NO_PERMISSION);

    // Another resource, and a file that is gone.
    EXPECT_EQ(file->GetResourceStreamImpl(kAlbumArtResourceId, Kx::Resource::kModeRead, stream.ResetForOutput()),
              Kx::EKX_NOT_SUPPORTED);
    const std::string gone = (m_dir.Path() / "gone.mp3").string();
    CKxPtr<CKxiTunesFile> missing = Make(gone, kAudioMediaClassId);
    EXPECT_EQ(missing->GetResourceStream(kContentResourceId, Kx::Resource::kModeRead, stream.ResetForOutput(), Kx::kResourceScopeOwn),
              Kx::EKX_FILE_OPENING_FAILED);
    // A missing file is no failure here: the name still comes from the path, the size is 0, the
    // modified time is absent and the three attribute bits are clear.
    ASSERT_EQ(FillFileProperties(missing, QString::fromStdString(gone)), Kx::KX_OK);
    EXPECT_EQ(Text(missing, kKeyFileName), u"gone.mp3");
    ASSERT_EQ(missing->GetProperty(kKeyFileSize, size.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(size->GetUInt64(&bytes), Kx::KX_OK);
    EXPECT_EQ(bytes, 0u);
    EXPECT_FALSE(Has(missing, Kx::kKeyModifiedTime));
    EXPECT_EQ(Attributes(missing) & 7u, 0u);
}

TEST_F(ITunesFileTest, RefreshParsesOnlyFilesWithContent)
{
    // Each row gives the refresh flags and how many first passes (`parses`) and second passes
    // (`intos`) they must cause. Flags 6 on a video cause one of each, so 2 is enough for the
    // first pass and 4 for the second. Audio with 4 gets neither. With 7, an empty file or one
    // without a media type gets no pass at all.
    const struct {
        const char* name;
        std::string bytes;
        Guid type;
        uint32_t flags;
        int parses;
        int intos;
    } kCases[] = {
        {"empty.mp3", "", kAudioMediaClassId, 7, 0, 0},
        {"empty.mp4", "", kVideoMediaClassId, 7, 0, 0},
        {"song.mp3", "ID3", kAudioMediaClassId, 3, 1, 0},
        {"song2.mp3", "ID3", kAudioMediaClassId, 4, 0, 0}, // no thumbnail of audio
        {"clip.mp4", "ftyp", kVideoMediaClassId, 4, 0, 1},
        {"clip2.mp4", "ftyp", kVideoMediaClassId, 6, 1, 1},
        {"other.bin", "data", Guid(), 7, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.bytes);
        CKxPtr<CKxiTunesFile> file = Make(path, c.type);
        // The counters run on through the loop, so each case is judged by the difference from
        // these values.
        const int parses = m_parser->parses, intos = m_parser->intos;
        EXPECT_EQ(file->Refresh(c.flags), Kx::KX_OK);
        EXPECT_EQ(m_parser->parses - parses, c.parses);
        EXPECT_EQ(m_parser->intos - intos, c.intos);
        EXPECT_EQ(Text(file, kKeyFileName), QString::fromUtf8(c.name).toStdU16String()); // refreshed either way
    }
    // No parser for the format is no failure; another parser failure is.
    const std::string path = Write("x.mp3", "ID3");
    CKxPtr<CKxiTunesFile> file = Make(path, kAudioMediaClassId);
    // Set only after the table has run, because the fake parser is shared by all the files of this
    // test. Flags 3 keep the second pass out of it, so the result comes from the first pass alone.
    m_parser->parseResult = Kx::EKX_NOT_SUPPORTED;
    EXPECT_EQ(file->Refresh(3), Kx::KX_OK);
    m_parser->parseResult = Kx::EKX_FAILED;
    EXPECT_EQ(file->Refresh(3), Kx::EKX_FAILED);
    EXPECT_EQ(m_parser->lastParsedResource, kContentResourceId);
}

TEST_F(ITunesFileTest, AnnouncesThePicturesOfItsType)
{
    // One mp3 file serves both rows: with the video type it must still announce the thumbnail and
    // video frame, so the type decides and neither the name nor the content does.
    const std::string path = Write("a.mp3", "ID3");
    const struct {
        Guid type;
        std::set<Guid> resources;
    } kCases[] = {
        {kAudioMediaClassId, {kContentResourceId, kAlbumArtResourceId, kAudioPictureResourceId}},
        {kVideoMediaClassId, {kContentResourceId, kThumbnailResourceId, kVideoFrameResourceId}},
    };
    for (const auto& c : kCases) {
        CKxPtr<CKxiTunesFile> file = Make(path, c.type);
        uint32_t objectClass = 0;
        ASSERT_EQ(file->GetClass(&objectClass), Kx::KX_OK);
        EXPECT_EQ(objectClass, static_cast<uint32_t>(Kx::kClassItem));
        CKxPtr<IKxGuidList> ids;
        ASSERT_EQ(file->GetSupportedResources(ids.ResetForOutput()), Kx::KX_OK);
        // Collected in a set, so the order in which the ids are announced does not matter.
        std::set<Guid> seen;
        for (uint32_t i = 0; i < ids->GetCount(); ++i) {
            Guid id;
            ASSERT_EQ(ids->GetAt(i, &id), Kx::KX_OK);
            seen.insert(id);
        }
        EXPECT_EQ(seen, c.resources);
    }
}
