// The iTunes multimedia library in an engine of this process: tracks as
// file objects with ids kept across engine sessions, changed and unchanged
// files, the import folder by library name, name checks, adds by copy into
// the import folder (unique names, sources without content, failing copies)
// and adds by reference (inside and outside the user's media folders).
#include "ITunesLibraryFixture.h"
#include "KxResStream.h"
#include "KxStorageSession.h"
#include "KxVariant.h"

#include "KxCommonFileRepository.h"

#include <QDateTime>
#include <QRegularExpression>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <utime.h>

using namespace Kx::ITunes;
using Kx::Guid;
using KxTest::LibraryPlaylist;
using KxTest::LibraryTrack;

namespace {

QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void SetModified(const QString& path, time_t when)
{
    const utimbuf times{when, when};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// A source of content that gives `good` bytes and then fails.
class BrokenStream : public CKxSingleInterfaceT<IKxResStream> {
public:
    Kx::Result GetSize(uint64_t* size) override
    {
        *size = 2000000;
        return Kx::KX_OK;
    }
    Kx::Result SetSize(uint64_t) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Read(uint32_t* len, void* dst, uint32_t) override
    {
        if (m_given >= good) {
            *len = 0;
            return Kx::EKX_FILE_WRITING_FAILED;
        }
        *len = std::min<uint32_t>(*len, static_cast<uint32_t>(good - m_given));
        std::memset(dst, 'x', *len);
        m_given += *len;
        return Kx::KX_OK;
    }
    Kx::Result Write(uint32_t*, const void*) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Seek(uint64_t) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Flush(uint32_t) override { return Kx::KX_OK; }
    Kx::Result GetStreamInfo(uint32_t, IKxVariant*) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Close() override { return Kx::KX_OK; }
    Kx::Result SetTransferNotifications(IKxUnknown*) override { return Kx::KX_OK; }
    uint64_t good = 600000;

private:
    uint64_t m_given = 0;
};

// A file object whose content answers `open` (a stream of its own, or the
// file's when `open` is 0 and no stream is set).
class SourceFile : public CKxiTunesFile {
public:
    Kx::Result GetResourceStreamImpl(Guid id, uint32_t mode, IKxResStream** out) override
    {
        if (stream)
            return stream->QueryInterface(IID_IKxResStream, reinterpret_cast<void**>(out));
        if (Kx::Failed(open))
            return open;
        return CKxiTunesFile::GetResourceStreamImpl(id, mode, out);
    }
    Kx::Result open = Kx::KX_OK;
    CKxPtr<BrokenStream> stream;
};

} // namespace

class ITunesMultiMediaLibraryTest : public ITunesLibraryTest {
protected:
    void SetUp() override
    {
        ITunesLibraryTest::SetUp();
        m_song = m_musicRoot + "/Song.mp3";
        m_clip = m_musicRoot + "/clip.wmv";
        m_mp4 = m_musicRoot + "/video.mp4";
        PutMedia("mp3/cbr.mp3", m_song);
        PutMedia("mp4/video.mp4", m_clip);
        PutMedia("mp4/video.mp4", m_mp4);
        PutMedia("mp3/cbr.mp3", m_musicRoot + "/song.flac");
    }
    void WriteTracks(const QString& songName, const QString& master = QStringLiteral("Library"))
    {
        WriteLibrary({{1, songName, m_song, QStringLiteral("Ann")},
                      {2, QStringLiteral("Clip"), m_clip, {}},
                      {3, QStringLiteral("Movie"), m_mp4, {}},
                      {4, QStringLiteral("Lossless"), m_musicRoot + "/song.flac", {}}},
                     {{master, QStringLiteral("ABCDEF0123456789"), {1, 2}, true}});
    }
    CKxPtr<IKxObject> Library() { return Child(kiTunesMultimediaLibraryId); }
    CKxiTunesMultiMediaLibrary* Impl(IKxObject* o) { return dynamic_cast<CKxiTunesMultiMediaLibrary*>(o); }

    // A source file object of `type` named `name` over `path`.
    CKxPtr<SourceFile> Source(const QString& path, const QString& name, const Guid& type = kAudioMediaClassId)
    {
        CKxPtr<SourceFile> source(new SourceFile());
        source->SetPath(path);
        EXPECT_EQ(source->SetOid(Kx::NewGuid()), Kx::KX_OK);
        EXPECT_EQ(source->SetClass(Kx::kClassItem), Kx::KX_OK);
        EXPECT_EQ(source->SetType(type), Kx::KX_OK);
        EXPECT_EQ(FillFileProperties(static_cast<IKxObject*>(source.Get()), path), Kx::KX_OK);
        CKxPtr<CKxVariant> text(new CKxVariant());
        EXPECT_EQ(text->SetText(reinterpret_cast<const char16_t*>(name.utf16())), Kx::KX_OK);
        EXPECT_EQ(source->SetPropertyImpl(kKeyFileName, text, Kx::kPropFlagsPublic), Kx::KX_OK);
        EXPECT_EQ(source->Initialize(), Kx::KX_OK);
        return source;
    }
    // One add straight through the library's operation hook.
    Kx::Result Add(IKxObject* library, IKxObject* source, uint32_t flags, CKxOperItem* item)
    {
        EXPECT_EQ(item->HoldObject(source), Kx::KX_OK);
        item->SetFlags(flags);
        CKxPtr<IKxStorageSession> session;
        CKxPtr<IKxObjectStorage> store;
        EXPECT_EQ(library->GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput())),
                  Kx::KX_OK);
        EXPECT_EQ(store->OpenManageSession(Guid(), session.ResetForOutput()), Kx::KX_OK);
        const Kx::Result r = Impl(library)->ApplyOperation(nullptr, item, session);
        EXPECT_EQ(store->CloseSession(session), Kx::KX_OK);
        return r;
    }

    QString m_song, m_clip, m_mp4;
};

TEST_F(ITunesMultiMediaLibraryTest, TracksKeepTheirIdsAndOnlyChangedFilesAreUpdated)
{
    WriteTracks(QStringLiteral("Song"));
    SetModified(m_song, 1500000000);
    OpenStorage();
    CKxPtr<IKxObject> library = Library();
    ASSERT_TRUE(library);
    uint32_t attributes = 0;
    ASSERT_EQ(library->GetAttributes(&attributes), Kx::KX_OK);
    EXPECT_TRUE(attributes & 2);

    auto first = Listed(library);
    ASSERT_EQ(first.size(), 3u); // the .flac track is no media file of the library
    ASSERT_TRUE(first.count(u"Song") && first.count(u"Clip") && first.count(u"Movie"));
    const struct {
        const char16_t* name;
        Guid type, format;
    } kKinds[] = {
        {u"Song", kAudioMediaClassId, Guid::FromString("{42eb90bd-8efc-8d4a-a233-4c0151fa560b}")},
        {u"Clip", kVideoMediaClassId, Guid()}, // .wmv: a video without a format of the table
        {u"Movie", kVideoMediaClassId, Guid::FromString("{56bb0b77-fa24-ac45-89c5-7ea5ef16c72f}")},
    };
    for (const auto& k : kKinds) {
        Guid type, format;
        ASSERT_EQ(first[k.name]->GetType(&type), Kx::KX_OK);
        ASSERT_EQ(first[k.name]->GetFormat(&format), Kx::KX_OK);
        EXPECT_EQ(type, k.type) << QString::fromUtf16(k.name).toStdString();
        EXPECT_EQ(format, k.format) << QString::fromUtf16(k.name).toStdString();
    }
    const Guid song = KxTest::OidOf(first[u"Song"]);
    EXPECT_EQ(Text(first[u"Song"], kKeyMediaTitle), u"Song");
    EXPECT_EQ(Text(first[u"Song"], kKeyMediaArtist), u"Ann");
    EXPECT_EQ(StoredKey(song), m_song.toStdString());

    // iTunes renames the track; the file has not changed: nothing is written.
    WriteTracks(QStringLiteral("Renamed"));
    auto second = Listed(library);
    ASSERT_TRUE(second.count(u"Song"));
    EXPECT_EQ(KxTest::OidOf(second[u"Song"]), song);
    EXPECT_EQ(Text(second[u"Song"], kKeyMediaTitle), u"Song");

    // The file is touched: the track's fields are written again.
    SetModified(m_song, 1600000000);
    auto third = Listed(library);
    ASSERT_TRUE(third.count(u"Song"));
    EXPECT_EQ(KxTest::OidOf(third[u"Song"]), song);
    EXPECT_EQ(Text(third[u"Song"], kKeyMediaTitle), u"Renamed");

    // A new engine session: the database gives every file its id back.
    std::map<std::u16string, Guid> before;
    for (auto& [name, child] : third)
        before[name] = KxTest::OidOf(child);
    library.Release();
    OpenStorage();
    library = Library();
    std::map<std::u16string, Guid> after;
    for (auto& [name, child] : Listed(library))
        after[name] = KxTest::OidOf(child);
    EXPECT_EQ(after, before);
}

TEST_F(ITunesMultiMediaLibraryTest, AudioWithoutArtistIsParsed)
{
    WriteLibrary({{1, QStringLiteral("Tagged"), m_song, QStringLiteral("Ann")}, {2, QStringLiteral("Bare"), m_musicRoot + "/bare.mp3", {}}},
                 {{QStringLiteral("Library"), QStringLiteral("0000000000000001"), {}, true}});
    PutMedia("mp3/cbr.mp3", m_musicRoot + "/bare.mp3");
    OpenStorage();
    CKxPtr<IKxObject> library = Library();
    m_parsers.engine->parses = 0;
    EXPECT_EQ(Listed(library).size(), 2u);
    // Only the track iTunes left without an artist goes to the parser.
    EXPECT_EQ(m_parsers.engine->parses.load(), 1);
    EXPECT_EQ(m_parsers.engine->lastParsedResource, kContentResourceId);
}

TEST_F(ITunesMultiMediaLibraryTest, ImportFolderByLibraryName)
{
    const QString music = m_media;
    const struct {
        const char16_t* library;
        bool norwegianFolder;
        Kx::Result result;
        const char16_t* folder;
    } kCases[] = {
        {u"Library", false, Kx::KX_OK, u"Automatically Add to iTunes/"},
        {u"Mediathek", false, Kx::KX_OK, u"Automatisch zu iTunes hinzufügen/"},
        {u"BIBLIOTEK", false, Kx::KX_OK, u"Føj automatisk til iTunes/"},
        {u"Bibliotek", false, Kx::KX_OK, u"Lägg automatiskt till i iTunes/"},
        {u"Bibliotek", true, Kx::KX_OK, u"Legg til automatisk i iTunes/"},
        {u"Biblioteca", false, Kx::KX_OK, u"Adicionar ao iTunes automaticamente/"},
        {u"library", false, Kx::EKX_FOLDER_NOT_FOUND, u""},
        {u"", false, Kx::EKX_FOLDER_NOT_FOUND, u""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(QString::fromUtf16(c.library).toStdString());
        const QString norwegian = music + "Legg til automatisk i iTunes";
        if (c.norwegianFolder)
            ASSERT_TRUE(QDir().mkpath(norwegian));
        else
            QDir(norwegian).removeRecursively();
        WriteLibrary({}, {{QString::fromUtf16(c.library), QStringLiteral("0000000000000001"), {}, true}});
        LibraryDocument doc;
        ASSERT_EQ(OpenLibraryFileAt(m_folder + QString::fromUtf16(kLibraryFileName), &doc), Kx::KX_OK);
        QString folder;
        EXPECT_EQ(GetAutoAddFolderName(doc, music, &folder), c.result);
        if (c.result == Kx::KX_OK) {
            EXPECT_EQ(folder, QString::fromUtf16(c.folder));
        }
    }
    // No master playlist at all.
    WriteLibrary({}, {{QStringLiteral("Library"), QStringLiteral("0000000000000001"), {}, false}});
    LibraryDocument doc;
    ASSERT_EQ(OpenLibraryFileAt(m_folder + QString::fromUtf16(kLibraryFileName), &doc), Kx::KX_OK);
    QString folder;
    EXPECT_EQ(GetAutoAddFolderName(doc, music, &folder), Kx::EKX_FOLDER_NOT_FOUND);
}

TEST_F(ITunesMultiMediaLibraryTest, NameChecks)
{
    const struct {
        const char16_t* name;
        Kx::Result result;
    } kCases[] = {
        {u"song.mp3", Kx::KX_OK},       {u"a b.c.mp3", Kx::KX_OK}, {u"noext", Kx::KX_OK},
        {u"a:b.mp3", Kx::EKX_INVALID_PARAMETER},  {u".mp3", Kx::EKX_INVALID_PARAMETER},
        {u"   .mp3", Kx::EKX_INVALID_PARAMETER},  {u"", Kx::EKX_INVALID_PARAMETER},
        {u"a/b.mp3", Kx::EKX_INVALID_PARAMETER},  {u"a\\b.mp3", Kx::EKX_INVALID_PARAMETER},
        {u"..", Kx::EKX_INVALID_PARAMETER},       {u"a\nb.mp3", Kx::EKX_INVALID_PARAMETER},
        {u"q?.mp3", Kx::EKX_INVALID_PARAMETER},   {u"\"x\".mp3", Kx::EKX_INVALID_PARAMETER},
    };
    for (const auto& c : kCases) {
        const QString name = QString::fromUtf16(c.name);
        const Kx::Result r = Kx::Failed(CheckNameCharacters(name)) ? CheckNameCharacters(name) : CheckBaseName(name);
        EXPECT_EQ(r, c.result) << name.toStdString();
    }
}

TEST_F(ITunesMultiMediaLibraryTest, CopyGoesToTheImportFolderUnderAFreeName)
{
    m_musicFolderText = Location(m_media);
    WriteLibrary({}, {{QStringLiteral("Mediathek"), QStringLiteral("0000000000000001"), {}, true}});
    OpenStorage();
    CKxPtr<IKxObject> library = Library();
    const QString import = m_media + "Automatisch zu iTunes hinzufügen/";
    ASSERT_TRUE(QDir().mkpath(import));
    const QString phone = QString::fromStdString((m_home.Root() / "phone").string());
    PutMedia("mp3/cbr.mp3", phone + "/Track.mp3");

    // The first copy takes the name; the second finds it taken and goes
    // beside it; the file that was there is never written over.
    for (const char16_t* expected : {u"Track.mp3", u"Track (2).mp3"}) {
        CKxOperItem item(Kx::kOperAdd);
        CKxPtr<SourceFile> source = Source(phone + "/Track.mp3", QStringLiteral("Track.mp3"));
        EXPECT_EQ(Add(library, static_cast<IKxObject*>(source.Get()), kAddCopy | kAddSkipDuplicateCheck, &item),
                  Kx::KX_OK);
        EXPECT_TRUE(item.Flags() & 0x2000); // iTunes imports it; no child now
        EXPECT_EQ(Bytes(import + QString::fromUtf16(expected)), Bytes(phone + "/Track.mp3"));
    }
    EXPECT_EQ(QDir(import).entryList(QDir::Files).size(), 2);

    // Refusals before anything is written.
    const struct {
        const char16_t* name;
        Guid type;
        Kx::Result open;
        Kx::Result result;
    } kRefused[] = {
        {u"a:b.mp3", kAudioMediaClassId, Kx::KX_OK, Kx::EKX_INVALID_PARAMETER},
        {u".mp3", kAudioMediaClassId, Kx::KX_OK, Kx::EKX_INVALID_PARAMETER},
        {u"pic.jpg", Kx::Guid::FromString("{03272b92-6215-5d4c-9319-e5e1be80ce91}"), Kx::KX_OK,
         Kx::EKX_NOT_SUPPORTED},
        // No content: no empty file, and no success.
        {u"Empty.mp3", kAudioMediaClassId, Kx::EKX_NOT_FOUND, Kx::EKX_NOT_FOUND},
    };
    for (const auto& c : kRefused) {
        CKxOperItem item(Kx::kOperAdd);
        CKxPtr<SourceFile> source = Source(phone + "/Track.mp3", QString::fromUtf16(c.name), c.type);
        source->open = c.open;
        EXPECT_EQ(Add(library, static_cast<IKxObject*>(source.Get()), kAddCopy | kAddSkipDuplicateCheck, &item),
                  c.result)
            << QString::fromUtf16(c.name).toStdString();
    }
    EXPECT_EQ(QDir(import).entryList(QDir::Files).size(), 2);

    // A copy that fails half-way removes the file it made, and only that.
    CKxOperItem broken(Kx::kOperAdd);
    CKxPtr<SourceFile> source = Source(phone + "/Track.mp3", QStringLiteral("Track.mp3"));
    source->stream.Assign(new BrokenStream());
    EXPECT_EQ(Add(library, static_cast<IKxObject*>(source.Get()), kAddCopy | kAddSkipDuplicateCheck, &broken),
              Kx::EKX_FILE_WRITING_FAILED);
    EXPECT_EQ(QDir(import).entryList(QDir::Files), (QStringList{QStringLiteral("Track (2).mp3"), QStringLiteral("Track.mp3")}));
    EXPECT_EQ(Bytes(import + "Track.mp3"), Bytes(phone + "/Track.mp3"));

    // Other operations and adds without a way are refused.
    CKxOperItem plain(Kx::kOperAdd);
    EXPECT_EQ(Add(library, static_cast<IKxObject*>(source.Get()), 0, &plain), Kx::EKX_NOT_SUPPORTED);
    CKxOperItem remove(Kx::kOperDelete);
    EXPECT_EQ(Add(library, static_cast<IKxObject*>(source.Get()), 0, &remove), Kx::EKX_NOT_SUPPORTED);
}

// A copy killed at any point leaves nothing under a song's name in the
// import folder that the player watches but a whole song: only a hidden work
// file, which the library's first listing in the next run removes.
TEST_F(ITunesMultiMediaLibraryTest, AKilledCopyLeavesNoPartSongAndTheNextRunRemovesItsWorkFile)
{
    m_musicFolderText = Location(m_media);
    WriteLibrary({}, {{QStringLiteral("Library"), QStringLiteral("0000000000000001"), {}, true}});
    OpenStorage();
    CKxPtr<IKxObject> library = Library();
    const QString import = m_media + "Automatically Add to iTunes/";
    ASSERT_TRUE(QDir().mkpath(import));
    const QString phone = QString::fromStdString((m_home.Root() / "phone").string());
    ASSERT_TRUE(QDir().mkpath(phone));
    const QByteArray song = QByteArray(6 << 20, 'k');
    {
        QFile f(phone + "/Track.mp3");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(song), song.size());
    }

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int roundsWithWorkFiles = 0;
    // Twenty rounds, and more (bounded) until a kill has landed within the
    // work: on a loaded machine the delays may all fall between copies.
    for (int round = 0; round < 20 || (roundsWithWorkFiles == 0 && round < 200); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Copies the song again and again until it is killed (bounded,
            // should the kill not come); each whole copy is removed again.
            ::close(started[0]);
            for (int i = 0; i < 1000; ++i) {
                if (i == 0 && ::write(started[1], "s", 1) != 1)
                    ::_exit(4);
                CKxOperItem item(Kx::kOperAdd);
                CKxPtr<SourceFile> source = Source(phone + "/Track.mp3", QStringLiteral("Track.mp3"));
                if (Kx::Failed(Add(library, static_cast<IKxObject*>(source.Get()), kAddCopy | kAddSkipDuplicateCheck,
                                   &item)) ||
                    !QFile::remove(import + "Track.mp3"))
                    ::_exit(3);
            }
            ::_exit(0);
        }
        ::close(started[1]);
        pollfd ready{started[0], POLLIN, 0};
        char mark = 0;
        const bool began = ::poll(&ready, 1, 60000) == 1 && ::read(started[0], &mark, 1) == 1;
        ::close(started[0]);
        // A random point of the work, one copy taking tens of milliseconds:
        // the delay only places the kill.
        if (began) {
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(20000, 400000)(random)));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the copying process stopped by itself: " << WEXITSTATUS(status);
        ASSERT_TRUE(began) << "the copying process never began";
        bool workFiles = false;
        for (const QString& name : QDir(import).entryList(QDir::Files | QDir::Hidden)) {
            if (name.startsWith(u'.')) {
                workFiles = true;
                EXPECT_TRUE(name.startsWith(QStringLiteral(".Track.mp3.kx-"))) << name.toStdString();
                continue;
            }
            // An earlier round killed between the publishing rename and its
            // clean-up leaves its whole song, so a later one takes a number.
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^Track( \\([0-9]+\\))?\\.mp3$")).match(name).hasMatch())
                << name.toStdString();
            EXPECT_TRUE(Bytes(import + name) == song) << name.toStdString() << " is not a whole song";
        }
        roundsWithWorkFiles += workFiles ? 1 : 0;
    }
    EXPECT_GT(roundsWithWorkFiles, 0) << "no kill landed within a copy";

    // The work files are an earlier run's: older than the run that starts
    // now, whose first listing of the library removes them and nothing else.
    QStringList songs;
    for (const QString& name : QDir(import).entryList(QDir::Files | QDir::Hidden)) {
        if (name.startsWith(u'.')) {
            const QDateTime earlier = CKxCommonFileRepository::LoadedAt().addSecs(-60);
            QFile work(import + name);
            ASSERT_TRUE(work.open(QIODevice::ReadWrite));
            ASSERT_TRUE(work.setFileTime(earlier, QFileDevice::FileModificationTime));
        } else {
            songs << name;
        }
    }
    CloseStorage();
    OpenStorage();
    library = Library();
    (void)Listed(library.Get());
    EXPECT_EQ(QDir(import).entryList(QDir::Files | QDir::Hidden), songs);
}

TEST_F(ITunesMultiMediaLibraryTest, CopyNeedsAKnownLibraryNameAndAMusicFolder)
{
    const QString phone = QString::fromStdString((m_home.Root() / "phone").string());
    PutMedia("mp3/cbr.mp3", phone + "/Track.mp3");
    const struct {
        const char16_t* master;
        bool musicFolder;
        Kx::Result result;
    } kCases[] = {
        {u"library", true, Kx::EKX_FOLDER_NOT_FOUND},
        {u"Library", false, Kx::EKX_FOLDER_NOT_FOUND}, // never a folder relative to the engine's
    };
    for (const auto& c : kCases) {
        m_musicFolderText = c.musicFolder ? Location(m_media) : QString();
        WriteLibrary({}, {{QString::fromUtf16(c.master), QStringLiteral("0000000000000001"), {}, true}});
        OpenStorage();
        CKxPtr<IKxObject> library = Library();
        CKxOperItem item(Kx::kOperAdd);
        CKxPtr<SourceFile> source = Source(phone + "/Track.mp3", QStringLiteral("Track.mp3"));
        EXPECT_EQ(Add(library, static_cast<IKxObject*>(source.Get()), kAddCopy | kAddSkipDuplicateCheck, &item),
                  c.result);
    }
}

TEST_F(ITunesMultiMediaLibraryTest, AddByReferenceStaysInTheMediaFolders)
{
    WriteTracks(QStringLiteral("Song"));
    OpenStorage();
    CKxPtr<IKxObject> library = Library();
    const QString mine = m_musicRoot + "/Albums/x'; DROP TABLE objects; --.mp3";
    PutMedia("mp3/cbr.mp3", mine);
    const QString elsewhere = QString::fromStdString((m_home.Root() / "elsewhere").string()) + "/x.mp3";
    PutMedia("mp3/cbr.mp3", elsewhere);

    CKxOperItem item(Kx::kOperAdd);
    CKxPtr<SourceFile> source = Source(mine, QFileInfo(mine).fileName());
    ASSERT_EQ(Add(library, static_cast<IKxObject*>(source.Get()), kAddByReference, &item), Kx::KX_OK);
    ASSERT_NE(item.Replacement(), nullptr);
    const Guid id = item.TargetId();
    EXPECT_EQ(KxTest::OidOf(item.Replacement()), id);
    EXPECT_EQ(Text(item.Replacement(), kKeyFilePath), (m_musicRoot + "/Albums").toStdU16String());
    EXPECT_EQ(dynamic_cast<CKxiTunesFile*>(item.Replacement())->Path(), mine);

    const struct {
        QString path;
        Guid type;
        Kx::Result result;
    } kCases[] = {
        {elsewhere, kAudioMediaClassId, Kx::EKX_INVALID_PARAMETER},      // outside every media folder
        {m_musicRoot + "/gone.mp3", kAudioMediaClassId, Kx::EKX_NOT_FOUND}, // no such file
        {m_song, Kx::Guid::FromString("{03272b92-6215-5d4c-9319-e5e1be80ce91}"), Kx::EKX_NOT_SUPPORTED},
    };
    for (const auto& c : kCases) {
        CKxOperItem other(Kx::kOperAdd);
        CKxPtr<SourceFile> s = Source(c.path, QFileInfo(c.path).fileName(), c.type);
        EXPECT_EQ(Add(library, static_cast<IKxObject*>(s.Get()), kAddByReference, &other), c.result)
            << c.path.toStdString();
        EXPECT_EQ(other.Replacement(), nullptr);
    }
    EXPECT_TRUE(QFile::exists(elsewhere));

    // The same file a second time: the object it has already.
    Listed(library);
    CKxOperItem again(Kx::kOperAdd);
    CKxPtr<SourceFile> second = Source(m_song, QStringLiteral("Song.mp3"));
    EXPECT_EQ(Add(library, static_cast<IKxObject*>(second.Get()), kAddByReference, &again), Kx::EKX_ALREADY_EXIST);
    Guid songId;
    ASSERT_EQ(second->GetOid(&songId), Kx::KX_OK);
    EXPECT_EQ(StoredKey(songId), m_song.toStdString());
}

TEST_F(ITunesMultiMediaLibraryTest, CopyNeverGoesThroughALinkNorMakesTheImportFolder)
{
    m_musicFolderText = Location(m_media);
    WriteLibrary({}, {{QStringLiteral("Mediathek"), QStringLiteral("0000000000000001"), {}, true}});
    OpenStorage();
    CKxPtr<IKxObject> library = Library();
    const QString phone = QString::fromStdString((m_home.Root() / "phone").string());
    PutMedia("mp3/cbr.mp3", phone + "/Track.mp3");
    const QString outside = QString::fromStdString((m_home.Root() / "outside").string());
    ASSERT_TRUE(QDir().mkpath(outside));
    const auto copy = [&](const QString& name) {
        CKxOperItem item(Kx::kOperAdd);
        CKxPtr<SourceFile> source = Source(phone + "/Track.mp3", name);
        return Add(library, static_cast<IKxObject*>(source.Get()), kAddCopy | kAddSkipDuplicateCheck, &item);
    };

    // No import folder: nothing is made, neither the folder nor a file.
    const QString import = m_media + "Automatisch zu iTunes hinzufügen/";
    EXPECT_EQ(copy(QStringLiteral("Track.mp3")), Kx::EKX_FILE_OPENING_FAILED);
    EXPECT_FALSE(QFileInfo::exists(import));

    // Links at the target's name, to a file that is there and to one that is
    // not: the copy takes a free name and neither end of a link is written.
    ASSERT_TRUE(QDir().mkpath(import));
    QFile victim(outside + "/victim.mp3");
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("victim");
    victim.close();
    ASSERT_TRUE(QFile::link(outside + "/victim.mp3", import + "Track.mp3"));
    ASSERT_TRUE(QFile::link(outside + "/new.mp3", import + "Song.mp3"));
    EXPECT_EQ(copy(QStringLiteral("Track.mp3")), Kx::KX_OK);
    EXPECT_EQ(copy(QStringLiteral("Song.mp3")), Kx::KX_OK);
    EXPECT_EQ(Bytes(outside + "/victim.mp3"), QByteArray("victim"));
    EXPECT_FALSE(QFileInfo::exists(outside + "/new.mp3"));
    EXPECT_EQ(Bytes(import + "Track (2).mp3"), Bytes(phone + "/Track.mp3"));
    EXPECT_EQ(Bytes(import + "Song (2).mp3"), Bytes(phone + "/Track.mp3"));
}

TEST_F(ITunesMultiMediaLibraryTest, AddByReferenceFindsNoWayOutOfTheMediaFolders)
{
    const QString elsewhere = QString::fromStdString((m_home.Root() / "elsewhere").string());
    PutMedia("mp3/cbr.mp3", elsewhere + "/x.mp3");
    ASSERT_TRUE(QFile::link(elsewhere + "/x.mp3", m_musicRoot + "/link.mp3"));
    const struct {
        QString musicFolder; // the library's "Music Folder"; empty: none
        QString folder, name;
    } kCases[] = {
        {{}, m_musicRoot, QStringLiteral("link.mp3")},                       // a link inside, to a file outside
        {{}, m_musicRoot + "/../../elsewhere", QStringLiteral("x.mp3")},     // ".." out of the music folder
        {QStringLiteral("file://localhost/"), elsewhere, QStringLiteral("x.mp3")}, // a library that names "/"
        {Location(QDir::homePath() + "/.."), elsewhere, QStringLiteral("x.mp3")},   // or a folder above home
    };
    for (const auto& c : kCases) {
        m_musicFolderText = c.musicFolder;
        WriteTracks(QStringLiteral("Song"));
        OpenStorage();
        CKxPtr<IKxObject> library = Library();
        CKxOperItem item(Kx::kOperAdd);
        CKxPtr<SourceFile> source = Source(elsewhere + "/x.mp3", c.name);
        CKxPtr<CKxVariant> folder(new CKxVariant());
        ASSERT_EQ(folder->SetText(reinterpret_cast<const char16_t*>(c.folder.utf16())), Kx::KX_OK);
        ASSERT_EQ(source->SetPropertyImpl(kKeyFilePath, folder, Kx::kPropFlagsPublic), Kx::KX_OK);
        EXPECT_EQ(Add(library, static_cast<IKxObject*>(source.Get()), kAddByReference, &item),
                  Kx::EKX_INVALID_PARAMETER)
            << (c.folder + "/" + c.name).toStdString() << " music folder " << c.musicFolder.toStdString();
        EXPECT_EQ(item.Replacement(), nullptr);
    }
}

TEST_F(ITunesMultiMediaLibraryTest, OddLocationsOfTheLibraryFile)
{
    // Two tracks at one file, and a location with an escaped NUL, which
    // names no file of the PC.
    WriteLibrary({{1, QStringLiteral("Song"), m_song, QStringLiteral("Ann")},
                  {2, QStringLiteral("Again"), m_song, QStringLiteral("Ann")},
                  {3, QStringLiteral("Nul"), m_musicRoot + QStringLiteral("/a") + QChar(0) + "b.mp3", {}}},
                 {{QStringLiteral("Library"), QStringLiteral("ABCDEF0123456789"), {1, 2, 3}, true}});
    OpenStorage();
    CKxPtr<IKxObject> library = Library();
    for (int round = 0; round < 2; ++round) {
        std::vector<std::u16string> names;
        for (auto& child : KxTest::ListChildren(library))
            names.push_back(KxTest::ToldNameOf(child));
        // One object per file, under the first track's name.
        EXPECT_EQ(names, std::vector<std::u16string>{u"Song"}) << "round " << round;
    }
}
