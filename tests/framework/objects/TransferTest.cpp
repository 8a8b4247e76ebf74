// Transfer with conversion: the converted file's name, the copy that hands
// out the item's own content or its conversion, the progress a session sees,
// the temporary source file (private, and gone after every call), the
// profile levels, the memories library's own settings, the conversion
// notifier and the device's formats and profiles.

#include "KxTransfer.h"

#include "FakeParserEngine.h"
#include "FakeTranscoder.h"
#include "KxArray.h"
#include "KxFileStream.h"
#include "KxFolders.h"
#include "KxGuidList.h"
#include "KxParamList.h"
#include "KxResourceManager.h"
#include "KxStorageSession.h"
#include "KxTestRuntimeDir.h"
#include "KxTestTempDir.h"
#include "KxTransferNotifier.h"
#include "TransferTestItems.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

// Drives CopyWithConversion, FileNameForFormat, the device queries and CKxConversionNotifier
// against fakes, then judges the outcome from what those fakes recorded. The fixture hangs the
// fake engine and device on a target's interface map, makes a WMA item and an MP3 target, and
// lists the private temporary folder last. A test attaches a content stream to the item, calls
// Copy, and looks at the stream, the item, the recorded progress and the folder. Converted files
// live as long as the stream handed out, so the folder can match the first listing only after that
// stream is closed and released.
KX_TEST_PRIVATE_RUNTIME_DIR();

namespace {

namespace fs = std::filesystem;
namespace T = Kx::Transfer;
using namespace KxTransferTest;
using KxTest::FakeMediaEngineAccess;
using KxTest::FakeParserEngine;
using KxTest::FakeProfileDeviceAccess;
using KxTest::FakeTranscodeEngine;
using KxTest::FakeXCodingProfiles;

// cleanPath drops a trailing slash and doubled separators, so the result can be compared as text
// with QFileInfo::absolutePath().
QString PrivateFolder()
{
    std::string folder;
    EXPECT_EQ(Kx::Platform::PrivateTempFolder(&folder), Kx::KX_OK);
    return QDir::cleanPath(QString::fromStdString(folder));
}

// Hidden and System entries are listed too, so a leftover dot file cannot slip past a comparison.
// The set makes two listings comparable whatever order the directory returns.
std::set<QString> PrivateFiles()
{
    const QDir dir(PrivateFolder());
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    return std::set<QString>(names.begin(), names.end());
}

// A memory stream (no file of its own) that reports its read progress, as
// a device's stream does.
class ReportingMemoryStream : public CKxResDataStream {
public:
    Kx::Result SetTransferNotifications(IKxUnknown* sink) override
    {
        // The old sink goes first, so a null argument simply turns reporting off and still answers
        // KX_OK.
        m_sink.Release();
        return sink ? m_sink.QueryFrom(sink) : Kx::KX_OK;
    }
    Kx::Result Read(uint32_t* len, void* dst, uint32_t reserved) override
    {
        const Kx::Result r = CKxResDataStream::Read(len, dst, reserved);
        if (Kx::Failed(r))
            return r;
        uint64_t size = 0;
        const Kx::Result sized = GetSize(&size);
        if (Kx::Failed(sized))
            return sized;
        // Adds what the base read reported in len, not what was asked for. The sum counts bytes
        // delivered and not the stream position, so the percentage fits one pass from start to
        // end.
        m_done += *len;
        // The size test keeps an empty stream from dividing by zero. With 3000 bytes in all and
        // 750 read so far the sink gets 750 * 100 / 3000 = 25. Its answer becomes the result of
        // the read, which is how a cancel from the receiver stops whoever is copying.
        if (m_sink && size != 0)
            return m_sink->OnDataTransferred(1, static_cast<uint32_t>(m_done * 100 / size), size, m_done);
        return r;
    }

private:
    CKxPtr<IKxTransferNotify> m_sink;
    uint64_t m_done = 0;
};

// Returns a pointer carrying the reference that QueryInterface added; the local pointers drop
// theirs on return. The caller must take it over with CKxPtr::Attach, as the tests do, or the
// stream leaks.
IKxResStream* MemorySource(const std::string& bytes)
{
    CKxPtr<CKxData> data(new CKxData);
    EXPECT_EQ(data->SetData(static_cast<uint32_t>(bytes.size()), bytes.data()), Kx::KX_OK);
    CKxPtr<CKxResDataStream> stream(new ReportingMemoryStream);
    EXPECT_EQ(stream->Attach(static_cast<IKxData*>(data.Get())), Kx::KX_OK);
    IKxResStream* out = nullptr;
    EXPECT_EQ(stream->QueryInterface(IID_IKxResStream, reinterpret_cast<void**>(&out)), Kx::KX_OK);
    return out;
}

// A tag writer that rewrites the file it is handed the safe way: the new
// bytes go to a file beside it, renamed over its name.
class RewritingParser : public FakeParserEngine {
public:
    Kx::Result WriteMetadata(IKxObject* item, IKxResStream* stream) override
    {
        // The base runs first so that its bookkeeping, such as the writes counter a test reads,
        // still works for this parser.
        const Kx::Result r = FakeParserEngine::WriteMetadata(item, stream);
        CKxPtr<IKxResourceStreamInt> file;
        CKxPtr<IKxString> path;
        // Each step needs the one before it, and the chain stops at the first failure. A stream
        // that does not answer IKxResourceStreamInt has no path to rewrite and fails here.
        if (Kx::Failed(r) || Kx::Failed(file.QueryFrom(stream)) || Kx::Failed(file->GetFilePath(path.ResetForOutput())))
            return Kx::EKX_FAILED;
        const QString name = QString::fromUtf16(path->GetBuffer());
        QFile old(name);
        if (!old.open(QIODevice::ReadOnly))
            return Kx::EKX_FAILED;
        const QString temp = name + QStringLiteral(".tagging");
        QFile tagged(temp);
        if (!tagged.open(QIODevice::WriteOnly) || tagged.write("TAG:" + old.readAll()) < 0)
            return Kx::EKX_FAILED;
        // Closing flushes QFile's buffer. Renaming before that could put a file with missing bytes
        // under the final name.
        tagged.close();
        // std::rename replaces an existing target on POSIX, whereas QFile::rename refuses to.
        // Afterwards the name leads to a new file, while a stream opened earlier still reads the
        // old, untagged one; that is the situation the tagging test needs.
        const bool renamed = std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(name).constData()) == 0;
        return renamed ? Kx::KX_OK : Kx::EKX_FAILED;
    }
};

class Transfer : public ::testing::Test {
protected:
    // The table tests call this again for each case, on top of the call gtest makes. So every
    // object a case can change has to be created anew here; only the temporary directory is kept
    // for the whole test.
    void SetUp() override
    {
        parser = new FakeParserEngine;
        transcoder = new FakeTranscodeEngine;
        profiles = new FakeXCodingProfiles;
        CKxPtr<FakeMediaEngineAccess> engine(new FakeMediaEngineAccess(parser, transcoder));
        CKxPtr<FakeProfileDeviceAccess> device(new FakeProfileDeviceAccess(profiles));
        target = new Holder;
        target->Put(IID_IKxEngineAccess, engine);
        target->Put(IID_IKxDeviceAccess, device);
        target->SetGuid(T::kKeyConversionFormat, T::kFormatMp3);
        item = new MediaItem(T::kTypeAudio, T::kFormatWma, u"song.wma");
        receiver = new ProgressReceiver;
        session = new CKxStorageSession;
        session->SetManagerNtf(receiver);
        // The baseline for the leftover checks. It is taken again with each SetUp, so a case is
        // compared with the folder as it was when that case began.
        before = PrivateFiles();
    }

    // A content stream on a file of its own (answers IKxResourceStreamInt).
    IKxResStream* FileSource(const std::string& bytes)
    {
        // Every call uses the same path and truncates it, so a later source replaces the bytes of
        // an earlier one. A test needing two sources at once would have to use two names.
        const std::string path = m_dir + "/item-content";
        // The unnamed ofstream is destroyed at the end of this statement, which puts the bytes on
        // disk before the file is opened for reading below.
        std::ofstream(path, std::ios::binary) << bytes;
        CKxPtr<CKxFileStream> stream(new CKxFileStream);
        EXPECT_EQ(stream->Open(QString::fromStdString(path).toStdU16String().c_str(), 1, false), Kx::KX_OK);
        IKxResStream* out = nullptr;
        EXPECT_EQ(stream->QueryInterface(IID_IKxResStream, reinterpret_cast<void**>(&out)), Kx::KX_OK);
        return out;
    }

    // Runs the copy on the fixture's target, item and session. The name is passed as given and not
    // derived from the target's format, so a test that changes the format must pass a matching
    // name itself.
    Kx::Result Copy(CKxPtr<IKxResStream>& out, const QString& name = QStringLiteral("song.mp3"))
    {
        return T::CopyWithConversion(target, item, static_cast<IKxStorageSession*>(session.Get()), name,
                                     out.ResetForOutput());
    }

    KxTest::TempDir m_tmp;
    std::string m_dir = m_tmp.String();
    std::set<QString> before;
    CKxPtr<FakeParserEngine> parser;
    CKxPtr<FakeTranscodeEngine> transcoder;
    CKxPtr<FakeXCodingProfiles> profiles;
    CKxPtr<Holder> target;
    CKxPtr<MediaItem> item;
    CKxPtr<ProgressReceiver> receiver;
    CKxPtr<CKxStorageSession> session;
};

TEST_F(Transfer, FileNameForFormatCases)
{
    // The input doubles as the output. On success the folders are dropped and only the last suffix
    // is replaced: "music/song.live.flac" for MP3 becomes "song.live.mp3", and "../../x.avi" keeps
    // none of its parent steps. An empty base name is allowed, so "/" gives ".wav". For a format
    // with no known extension the whole string, folders included, has to stay as it was.
    struct Case {
        Kx::Guid format;
        const char* in;
        Kx::Result result;
        const char* out;
    } cases[] = {
        {T::kFormatMp3, "music/song.live.flac", Kx::KX_OK, "song.live.mp3"},
        {T::kFormatAiff, "music/song.live.flac", Kx::EKX_NOT_SUPPORTED_OUTPUT_FORMAT, "music/song.live.flac"},
        {T::kFormatM4a, "track", Kx::KX_OK, "track.m4a"},
        {T::kFormatJpeg, "dir.d/photo.png", Kx::KX_OK, "photo.jpg"},
        {T::kFormat3gp, "a/b/clip.", Kx::KX_OK, "clip.3gp"},
        {T::kFormatMp4, "../../x.avi", Kx::KX_OK, "x.mp4"},
        {T::kFormatWav, "/", Kx::KX_OK, ".wav"},
        {Kx::Guid::FromString("{00000001-0000-0000-0000-000000000000}"), "a.mp3",
         Kx::EKX_NOT_SUPPORTED_OUTPUT_FORMAT, "a.mp3"},
    };
    for (const Case& c : cases) {
        target->SetGuid(T::kKeyConversionFormat, c.format);
        QString name = QString::fromUtf8(c.in);
        EXPECT_EQ(T::FileNameForFormat(target, name), c.result) << c.in;
        EXPECT_EQ(name, QString::fromUtf8(c.out)) << c.in;
    }

    // No conversion format, or one that is no GUID: the read's failure, name kept.
    CKxPtr<Holder> bare(new Holder);
    QString name = QStringLiteral("keep.flac");
    EXPECT_TRUE(Kx::Failed(T::FileNameForFormat(bare, name)));
    CKxPtr<CKxVariant> text(new CKxVariant(u"mp3"));
    bare->Set(T::kKeyConversionFormat, text);
    EXPECT_TRUE(Kx::Failed(T::FileNameForFormat(bare, name)));
    EXPECT_EQ(name, QStringLiteral("keep.flac"));
}

TEST_F(Transfer, SameFormatHandsOutTheItemsOwnStream)
{
    // The fixture's target converts to MP3, so giving the item that format makes source and target
    // equal and leaves nothing to convert.
    ASSERT_EQ(item->SetFormat(T::kFormatMp3), Kx::KX_OK);
    item->content.Attach(MemorySource("abc"));
    CKxPtr<IKxResStream> out;
    ASSERT_EQ(Copy(out), Kx::KX_OK);
    // Comparing pointers shows that the item's stream is passed on as it is, with no wrapper or
    // copy around it.
    EXPECT_EQ(out.Get(), item->content.Get());
    EXPECT_TRUE(receiver->seen.empty());
    EXPECT_EQ(transcoder->calls, 0);
    // Copy was given "song.mp3", yet without a conversion neither the item's name nor its
    // file-name property may be written.
    EXPECT_EQ(item->Name(), u"song.wma");
    CKxPtr<IKxVariant> fileName;
    EXPECT_TRUE(Kx::Failed(item->GetProperty(T::kKeyFileName, fileName.ResetForOutput())));
}

TEST_F(Transfer, SourceWithoutAFileIsCopiedToAPrivateTemporaryFileThenConverted)
{
    item->content.Attach(MemorySource(std::string(3000, 'w')));
    CKxPtr<IKxResStream> out;
    ASSERT_EQ(Copy(out, QStringLiteral("song.mp3")), Kx::KX_OK);
    ASSERT_TRUE(out);

    // Copy to the temporary file (2, 3, 4), then the conversion (6, 7, 8).
    EXPECT_EQ(receiver->Kinds(), (std::vector<uint32_t>{2, 3, 4, 6, 7, 8}));
    // Kinds() folds repeats, so the number of chunks in the copy does not matter above. ValuesOf()
    // does not fold, so this also proves that the start of the conversion is reported exactly
    // once.
    EXPECT_EQ(receiver->ValuesOf(6), (std::vector<uint32_t>{0}));
    EXPECT_EQ(receiver->ValuesOf(7), (std::vector<uint32_t>{25, 100}));
    EXPECT_EQ(receiver->seen.back(), (Progress{8, 100}));
    EXPECT_EQ(receiver->names.front(), u"song.wma");
    EXPECT_EQ(receiver->names.back(), u"song.wma");

    // The transcoder read the copy: a ".wma" file in the private folder.
    EXPECT_TRUE(transcoder->sourceExisted);
    // The temporary source is already deleted when Copy returns. Its content can therefore be
    // checked only through what the fake transcoder saved during its call.
    EXPECT_EQ(transcoder->sourceBytes, std::string(3000, 'w'));
    EXPECT_TRUE(transcoder->sourcePath.endsWith(QStringLiteral(".wma")));
    EXPECT_EQ(QFileInfo(transcoder->sourcePath).absolutePath(), PrivateFolder());
    EXPECT_FALSE(QFile::exists(transcoder->sourcePath));
    EXPECT_EQ(transcoder->sourceFormat, T::kFormatWma);
    EXPECT_EQ(transcoder->targetFormat, T::kFormatMp3);
    // SetUp sets no profile key, so this is the default level. The one-element list also shows
    // that the device is asked only once.
    EXPECT_EQ(profiles->calls, (std::vector<std::string>{"medium"}));
    EXPECT_EQ(profiles->lastType, T::kTypeAudio);
    EXPECT_EQ(profiles->lastFormat, T::kFormatMp3);

    // The item took the new format, metadata and name.
    EXPECT_EQ(item->Format(), T::kFormatMp3);
    EXPECT_EQ(parser->writes, 1);
    EXPECT_NE(parser->lastWriteStream, nullptr);
    EXPECT_EQ(item->Name(), u"song.mp3");
    CKxPtr<IKxVariant> fileName;
    ASSERT_EQ(item->GetProperty(T::kKeyFileName, fileName.ResetForOutput()), Kx::KX_OK);
    CKxPtr<IKxString> text;
    ASSERT_EQ(fileName->GetString(text.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(std::u16string(text->GetString()), u"song.mp3");

    // Only the converted file is left, and it goes with its stream.
    EXPECT_TRUE(QFile::exists(transcoder->outputPath));
    std::set<QString> now = PrivateFiles();
    // The converted file sits in the same folder and is still in use, so it is taken out by name.
    // If the rest equals the baseline, the temporary source is gone.
    now.erase(QFileInfo(transcoder->outputPath).fileName());
    EXPECT_EQ(now, before);
    ASSERT_EQ(out->Close(), Kx::KX_OK);
    out.Release();
    EXPECT_EQ(PrivateFiles(), before);
}

TEST_F(Transfer, TagsWrittenByRenamingANewFileOverTheConvertedOneReachTheStreamHandedOut)
{
    // Putting a new engine access under the same id replaces the one from SetUp. It shares the
    // fixture's transcoder, so outputPath can still be read from there.
    CKxPtr<RewritingParser> rewriting(new RewritingParser);
    CKxPtr<FakeMediaEngineAccess> engine(new FakeMediaEngineAccess(rewriting, transcoder));
    target->Put(IID_IKxEngineAccess, engine);
    item->content.Attach(MemorySource("pcm"));
    CKxPtr<IKxResStream> out;
    ASSERT_EQ(Copy(out), Kx::KX_OK);
    ASSERT_EQ(rewriting->writes, 1);
    // The old stream went without taking the tagged file with it.
    EXPECT_TRUE(QFile::exists(transcoder->outputPath));
    // Nothing is assumed about where the copy left the position, so the read starts from a known
    // place.
    ASSERT_EQ(out->Seek(0), Kx::KX_OK);
    std::string got(64, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes read.
    // "TAG:converted:pcm" has 17 bytes, well under 64, so one read is enough and resize() cuts off
    // the padding. A stream still on the file from before the rename would yield only the 13 bytes
    // of "converted:pcm".
    uint32_t len = static_cast<uint32_t>(got.size());
    ASSERT_EQ(out->Read(&len, got.data(), 0), Kx::KX_OK);
    got.resize(len);
    EXPECT_EQ(got, "TAG:converted:pcm");
    // The tagged file still goes with the stream handed out.
    ASSERT_EQ(out->Close(), Kx::KX_OK);
    out.Release();
    EXPECT_FALSE(QFile::exists(transcoder->outputPath));
    EXPECT_EQ(PrivateFiles(), before);
}

TEST_F(Transfer, SourceWithAFileOfItsOwnIsConvertedFromThatFile)
{
    item->content.Attach(FileSource("own bytes"));
    CKxPtr<IKxResStream> out;
    ASSERT_EQ(Copy(out), Kx::KX_OK);
    EXPECT_EQ(transcoder->sourcePath, QString::fromStdString(m_dir + "/item-content"));
    EXPECT_EQ(transcoder->sourceBytes, "own bytes");
    // Kinds 2, 3 and 4 belong to the temporary copy. Their absence shows that the transcoder was
    // pointed straight at the item's file.
    EXPECT_EQ(receiver->Kinds(), (std::vector<uint32_t>{6, 7, 8}));
    // Unlike a temporary source, this file belongs to the item, so the clean-up after the
    // conversion must leave it alone.
    EXPECT_TRUE(fs::exists(m_dir + "/item-content"));
    ASSERT_EQ(out->Close(), Kx::KX_OK);
}

TEST_F(Transfer, FailedCancelledOrRefusedConversionLeavesNothingBehind)
{
    struct Case {
        const char* what;
        Kx::Result transcoderFails;
        // 0 means no cancel: the progress kinds these tests expect are 2 to 4 and 6 to 8, so it
        // matches no report.
        uint32_t cancelAtKind;
        int profileLevel; // -1: no profile key
        Kx::Result expected;
    } cases[] = {
        {"codec failure", Kx::EKX_TRANSCODING_FAILED, 0, -1, Kx::EKX_TRANSCODING_FAILED},
        {"cancelled from the session", Kx::KX_OK, 7, -1, Kx::EKX_CANCELLED},
        {"profile 0", Kx::KX_OK, 0, 0, Kx::EKX_NOT_SUPPORTED},
        {"profile 6", Kx::KX_OK, 0, 6, Kx::EKX_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // A fresh item, target and receiver keep one case's profile key, cancel setting or
        // recorded progress out of the next.
        SetUp();
        transcoder->failWith = c.transcoderFails;
        receiver->cancelAtKind = c.cancelAtKind;
        if (c.profileLevel >= 0)
            target->SetU8(T::kKeyConversionProfile, static_cast<uint8_t>(c.profileLevel));
        item->content.Attach(MemorySource("pcm"));
        CKxPtr<IKxResStream> out;
        EXPECT_EQ(Copy(out), c.expected) << c.what;
        EXPECT_FALSE(out) << c.what;
        // Checked while no stream is held, so neither the temporary source nor a partly written
        // result may remain.
        EXPECT_EQ(PrivateFiles(), before) << c.what;
        EXPECT_EQ(item->Format(), T::kFormatWma) << c.what;
        EXPECT_EQ(item->Name(), u"song.wma") << c.what;
        EXPECT_EQ(parser->writes, 0) << c.what;
        // A case refused before the transcoder ran owes no end report. Once it has run, {8, 100}
        // must close the sequence even after a failure or a cancel, so that whoever shows the
        // progress sees it finish.
        if (transcoder->calls != 0) {
            EXPECT_EQ(receiver->seen.back(), (Progress{8, 100})) << c.what;
        }
        TearDown();
    }
}

TEST_F(Transfer, FailedFileNameWriteClosesTheConvertedStream)
{
    item->content.Attach(MemorySource("pcm"));
    // Makes only the write of the file-name property fail. That write comes after the item has
    // taken its new format and name, so the converted stream already exists and has to be disposed
    // of by the copy itself.
    item->fileNameWriteResult = Kx::EKX_NOT_ALLOWED;
    CKxPtr<IKxResStream> out;
    EXPECT_EQ(Copy(out), Kx::EKX_NOT_ALLOWED);
    EXPECT_FALSE(out);
    // Nothing rolled back on the item, and no converted file left over.
    EXPECT_EQ(item->Format(), T::kFormatMp3);
    EXPECT_EQ(item->Name(), u"song.mp3");
    EXPECT_FALSE(QFile::exists(transcoder->outputPath));
    EXPECT_EQ(PrivateFiles(), before);
}

TEST_F(Transfer, ProfileValueSelectsTheDeviceProfile)
{
    // Level 4 gives the same operation as a missing key, "medium". The values just outside the
    // range, 0 and 6, are refused and are covered by the failure table above.
    struct Case {
        int value; // -1: no key
        const char* operation;
    } cases[] = {{-1, "medium"}, {1, "low"}, {2, "medium"}, {3, "high"}, {4, "medium"}, {5, "battery"}};
    for (const Case& c : cases) {
        SetUp();
        if (c.value >= 0)
            target->SetU8(T::kKeyConversionProfile, static_cast<uint8_t>(c.value));
        item->content.Attach(FileSource("x"));
        CKxPtr<IKxResStream> out;
        EXPECT_EQ(Copy(out), Kx::KX_OK) << c.value;
        EXPECT_EQ(profiles->calls, (std::vector<std::string>{c.operation})) << c.value;
        // A failed copy has been noted by EXPECT and leaves no stream. The test skips the close
        // then, so the loop can go on to the other levels.
        if (out) {
            ASSERT_EQ(out->Close(), Kx::KX_OK);
        }
        TearDown();
    }
}

TEST_F(Transfer, MemoriesLibraryUsesItsImageAndVideoSettings)
{
    const Kx::Guid mpeg2 = Kx::Guid::FromString("{00000002-0000-0000-0000-000000000000}");
    // The holder's format is what marks it as the memories library and makes the copy read the
    // image and video keys in place of the general ones.
    CKxPtr<Holder> memories(new Holder(T::kFormatMemoriesLibrary));
    CKxPtr<IKxEngineAccess> engine;
    CKxPtr<IKxDeviceAccess> device;
    // The second holder borrows the services from the fixture's target, so transcoder, profiles
    // and parser go on recording for both.
    ASSERT_EQ(target->GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(engine.ResetForOutput())), Kx::KX_OK);
    ASSERT_EQ(target->GetInterface(IID_IKxDeviceAccess, reinterpret_cast<void**>(device.ResetForOutput())), Kx::KX_OK);
    memories->Put(IID_IKxEngineAccess, engine);
    memories->Put(IID_IKxDeviceAccess, device);
    // A general format is set on purpose: the refusal of audio below shows that it does not serve
    // as a fallback here.
    memories->SetGuid(T::kKeyConversionFormat, T::kFormatMp3);
    memories->SetGuid(T::kKeyImageFormat, T::kFormatJpeg);
    memories->SetU8(T::kKeyImageProfile, 3);
    memories->SetGuid(T::kKeyVideoFormat, T::kFormatMp4);
    memories->SetU8(T::kKeyVideoProfile, 1);

    // Audio is refused before any stream is opened.
    item->content.Attach(FileSource("a"));
    CKxPtr<IKxResStream> out;
    EXPECT_EQ(T::CopyWithConversion(memories, item, nullptr, QStringLiteral("a.mp3"), out.ResetForOutput()),
              Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(item->streamOpens, 0);

    // An image: JPEG at the high profile; the format stays, the name changes.
    CKxPtr<MediaItem> image(new MediaItem(T::kTypeImage, mpeg2, u"pic.bmp"));
    image->content.Attach(FileSource("bmp"));
    // A null session is allowed; the conversion then runs with nobody receiving its progress.
    ASSERT_EQ(T::CopyWithConversion(memories, image, nullptr, QStringLiteral("pic.jpg"), out.ResetForOutput()),
              Kx::KX_OK);
    EXPECT_EQ(transcoder->targetFormat, T::kFormatJpeg);
    EXPECT_EQ(profiles->calls.back(), "high");
    // Images differ from videos here: the result is a JPEG, but the item keeps its old format and
    // no metadata is written.
    EXPECT_EQ(image->Format(), mpeg2);
    EXPECT_EQ(image->Name(), u"pic.jpg");
    EXPECT_EQ(parser->writes, 0);
    ASSERT_EQ(out->Close(), Kx::KX_OK);

    // A video: MP4 at the low profile; format and metadata follow.
    CKxPtr<MediaItem> video(new MediaItem(T::kTypeVideo, mpeg2, u"clip.mpg"));
    video->content.Attach(FileSource("mpg"));
    ASSERT_EQ(T::CopyWithConversion(memories, video, nullptr, QStringLiteral("clip.mp4"), out.ResetForOutput()),
              Kx::KX_OK);
    EXPECT_EQ(transcoder->targetFormat, T::kFormatMp4);
    // The list of calls grows over both copies, so only its last entry belongs to the video.
    EXPECT_EQ(profiles->calls.back(), "low");
    EXPECT_EQ(video->Format(), T::kFormatMp4);
    // The counter also spans both copies: 0 after the image, 1 after the video.
    EXPECT_EQ(parser->writes, 1);
    ASSERT_EQ(out->Close(), Kx::KX_OK);
}

TEST_F(Transfer, RefusedItemsAndSources)
{
    CKxPtr<IKxResStream> out;
    // Not a media item.
    CKxPtr<MediaItem> contact(new MediaItem(Kx::Guid::FromString("{00000003-0000-0000-0000-000000000000}"),
                                            T::kFormatWma, u"c"));
    EXPECT_EQ(T::CopyWithConversion(target, contact, nullptr, QStringLiteral("c"), out.ResetForOutput()),
              Kx::EKX_NOT_SUPPORTED);
    // A source format that has no temporary extension, without a file of its own.
    ASSERT_EQ(item->SetFormat(T::kFormatMp4), Kx::KX_OK);
    // A memory stream has no file, so a temporary copy would be needed. No extension is known for
    // an MP4 source, and the refusal must come without leaving a file behind. The same item with
    // its own file would not need the extension.
    item->content.Attach(MemorySource("v"));
    EXPECT_EQ(Copy(out), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(PrivateFiles(), before);
    // No conversion format on the target.
    CKxPtr<Holder> bare(new Holder);
    EXPECT_TRUE(Kx::Failed(T::CopyWithConversion(bare, item, nullptr, QString(), out.ResetForOutput())));
    // A null target is reported as a bad argument, unlike the target without a format above, which
    // passes on the failure of the property read.
    EXPECT_EQ(T::CopyWithConversion(nullptr, item, nullptr, QString(), out.ResetForOutput()),
              Kx::EKX_INVALID_PARAMETER);
    EXPECT_FALSE(out);
}

TEST(ConversionNotifier, RelaysProgressUnderTheItemsName)
{
    CKxPtr<ProgressReceiver> receiver(new ProgressReceiver);
    CKxPtr<CKxStorageSession> session(new CKxStorageSession);
    session->SetManagerNtf(receiver);
    CKxPtr<MediaItem> item(new MediaItem(Kx::Transfer::kTypeAudio, Kx::Transfer::kFormatMp3, u"tune"));
    CKxPtr<CKxConversionNotifier> n;
    // Attach takes over the reference the notifier is created with, without adding one. The count
    // of 1 below confirms it, and Release() later destroys the object.
    n.Attach(new CKxConversionNotifier(static_cast<IKxStorageSession*>(session.Get()), item));
    EXPECT_EQ(n->RefCountForTest(), 1u);
    // Done and total become a percentage: 50 of 200 gives 25, and 1 of 3 gives 33, rounded down. A
    // total of 0 gives 0 instead of a division by zero, and the largest 64-bit count over 1 is
    // held at 100, neither wrapping nor exceeding it. OnDataTransferred arrives with its
    // percentage worked out, so 42 is passed on unchanged.
    EXPECT_EQ(n->OnTranscodingProgress(50, 200), Kx::KX_OK);
    EXPECT_EQ(n->OnTranscodingProgress(7, 0), Kx::KX_OK);
    EXPECT_EQ(n->OnTranscodingProgress(1, 3), Kx::KX_OK);
    EXPECT_EQ(n->OnTranscodingProgress(~0ull, 1), Kx::KX_OK);
    EXPECT_EQ(n->OnDataTransferred(1, 42, 1000, 420), Kx::KX_OK);
    n->End();
    // Ending twice must be harmless. Neither this call, the late progress after it nor the release
    // may add a report, so {8, 100} appears once and last.
    n->End();
    EXPECT_EQ(n->OnTranscodingProgress(1, 2), Kx::KX_OK);
    n.Release();
    EXPECT_EQ(receiver->seen,
              (std::vector<Progress>{{6, 0}, {7, 25}, {7, 0}, {7, 33}, {7, 100}, {3, 42}, {8, 100}}));
    EXPECT_EQ(receiver->names.front(), u"tune");

    // The session's cancel reaches the transcoder.
    receiver->cancelAtKind = 7;
    // A new notifier is needed because the first one has ended and no longer relays anything.
    n.Attach(new CKxConversionNotifier(static_cast<IKxStorageSession*>(session.Get()), item));
    EXPECT_EQ(n->OnTranscodingProgress(1, 2), Kx::EKX_CANCELLED);
}

TEST(ConversionNotifier, IdentityAndNoSession)
{
    CKxPtr<CKxConversionNotifier> n;
    n.Attach(new CKxConversionNotifier(nullptr, nullptr));
    // With neither session nor item there is nobody to tell, and the answer must still be KX_OK;
    // an error would stop the transcoder.
    EXPECT_EQ(n->OnTranscodingProgress(1, 2), Kx::KX_OK);
    EXPECT_EQ(n->OnDataTransferred(1, 2, 3, 4), Kx::KX_OK);
    void* a = nullptr;
    void* b = nullptr;
    void* c = nullptr;
    ASSERT_EQ(n->QueryInterface(IID_IKxUnknown, &a), Kx::KX_OK);
    ASSERT_EQ(n->QueryInterface(IID_IKxTranscodingNtf, &b), Kx::KX_OK);
    ASSERT_EQ(n->QueryInterface(IID_IKxTransferNotify, &c), Kx::KX_OK);
    // The identity interface and the transcoding interface share an address, while
    // IKxTransferNotify is a separate base with its own. QueryInterface has to return that
    // adjusted pointer, because a caller using the void* as the wrong base would call the wrong
    // functions.
    EXPECT_EQ(a, b);
    EXPECT_EQ(c, static_cast<IKxTransferNotify*>(n.Get()));
    EXPECT_NE(a, c);
    // The reference from creation plus one for each of the three queries.
    EXPECT_EQ(n->RefCountForTest(), 4u);
    // Each pointer is cast back to a type that fits its address before the release; going from
    // void* to another base would not adjust it.
    static_cast<IKxUnknown*>(a)->Release();
    static_cast<IKxUnknown*>(b)->Release();
    static_cast<IKxTransferNotify*>(c)->Release();
    // A non-null marker, so the check below can tell an output left alone from one that was set to
    // null.
    void* untouched = &a;
    EXPECT_EQ(n->QueryInterface(IID_IKxStorageSession, &untouched), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(untouched, &a);
    // A session that is not a storage session is treated as none.
    CKxPtr<MediaItem> notASession(new MediaItem(Kx::Transfer::kTypeAudio, Kx::Transfer::kFormatMp3, u"x"));
    CKxPtr<CKxConversionNotifier> m;
    m.Attach(new CKxConversionNotifier(static_cast<IKxObject*>(notASession.Get()), nullptr));
    EXPECT_EQ(m->OnTranscodingProgress(1, 2), Kx::KX_OK);
}

TEST_F(Transfer, DeviceFormatsAndProfiles)
{
    profiles->formats = {T::kFormatMp3, T::kFormatM4a};
    CKxPtr<CKxParamList> list(new CKxParamList);
    // A borrowed pointer; list keeps the ownership. The call takes its address as input and
    // output, and because the result is then read through list, the test shows that the caller's
    // own list was filled.
    IKxParamList* raw = list.Get();
    ASSERT_EQ(T::GetDeviceSupportedFormats(target, &T::kTypeAudio, &raw), Kx::KX_OK);
    CKxPtr<IKxVariant> value;
    ASSERT_EQ(list->GetParam(3, value.ResetForOutput()), Kx::KX_OK);
    CKxPtr<IKxGuidList> formats;
    ASSERT_EQ(value->GetGuidList(formats.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(formats->GetCount(), 2u);
    EXPECT_TRUE(formats->Contains(T::kFormatM4a));

    const uint32_t level = 5;
    CKxPtr<IKxParamList> profile;
    ASSERT_EQ(T::GetDeviceSupportedProfileInfo(target, &T::kTypeVideo, &T::kFormatMp4, &level,
                                               profile.ResetForOutput()),
              Kx::KX_OK);
    EXPECT_EQ(profiles->calls.back(), "profile");
    // The level reaches the device unchanged. This query takes the number itself, while a
    // conversion turns its level into a named operation.
    EXPECT_EQ(profiles->lastLevel, 5u);
    EXPECT_EQ(profiles->lastFormat, T::kFormatMp4);

    // Without a device in the map: the look-up's failure.
    CKxPtr<Holder> bare(new Holder);
    EXPECT_TRUE(Kx::Failed(T::GetDeviceSupportedFormats(bare, &T::kTypeAudio, &raw)));
    // The target has a device, so this failure can come only from the missing type.
    EXPECT_EQ(T::GetDeviceSupportedFormats(target, nullptr, &raw), Kx::EKX_INVALID_PARAMETER);
}

} // namespace
