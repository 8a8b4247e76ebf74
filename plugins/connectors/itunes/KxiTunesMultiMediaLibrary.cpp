#include "KxiTunesMultiMediaLibrary.h"

#include "KxBackgroundParse.h"
#include "KxCommonFileRepository.h"
#include "KxConnectorStorage.h"
#include "KxDatabaseLookup.h"
#include "KxDuplicates.h"
#include "KxFileStream.h"
#include "KxFolders.h"
#include "KxFsHelpers.h"
#include "KxLogger.h"
#include "KxObjectStorageCache.h"
#include "KxStorageSession.h"
#include "KxVariant.h"
#include "KxiTunesFile.h"
#include "KxiTunesIds.h"
#include "KxiTunesLibraryFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Kx::ITunes;
using Kx::FileSystem::TextProperty;
using Kx::FileSystem::TypeOfObject;
using Kx::FileSystem::Utf16;

namespace {

// Extensions and their formats, in the order the table is filled.
struct FormatRow {
    const char16_t* extension;
    Kx::Guid format;
};
constexpr Kx::Guid kMp3 = Kx::Guid::FromString("{42eb90bd-8efc-8d4a-a233-4c0151fa560b}");
constexpr Kx::Guid kAac = Kx::Guid::FromString("{22cf0474-37b7-bf43-93db-4730aa65d53e}");
constexpr Kx::Guid kM4a = Kx::Guid::FromString("{661f760a-fd3c-fe49-9227-61ad898844a4}");
constexpr Kx::Guid kAiff = Kx::Guid::FromString("{fbba41a4-e690-6599-ebd8-fa816e915cbd}");
constexpr Kx::Guid kM4p = Kx::Guid::FromString("{a01e15df-a8e4-0148-b400-73231fbabf9e}");
constexpr Kx::Guid kWav = Kx::Guid::FromString("{eb89a7bd-9449-374b-b954-75648b2bede7}");
constexpr Kx::Guid kAmr = Kx::Guid::FromString("{acffd9ba-7fbe-b54c-8232-8565446e1a07}");
constexpr Kx::Guid kWma = Kx::Guid::FromString("{c8cea2c1-f625-944e-b043-00275b8cb43e}");
constexpr Kx::Guid kMp4 = Kx::Guid::FromString("{56bb0b77-fa24-ac45-89c5-7ea5ef16c72f}");
constexpr Kx::Guid kM4v = Kx::Guid::FromString("{68f5dda8-e600-af4c-8df4-5a6343b3b4a3}");
constexpr Kx::Guid k3gp = Kx::Guid::FromString("{949c9862-668a-bd44-8dd8-6b22c9c580fe}");
constexpr Kx::Guid kMov = Kx::Guid::FromString("{acd54966-8194-834c-b0a8-b967c8e2b152}");
constexpr Kx::Guid kAvi = Kx::Guid::FromString("{96f119dd-cd02-464b-a011-54e5ba7275ca}");
constexpr Kx::Guid kMpg = Kx::Guid::FromString("{7b4e5c53-6049-194f-8015-6ba274a32723}");
constexpr FormatRow kFormats[] = {
    {u"mp3", kMp3}, {u"aac", kAac},  {u"m4a", kM4a},  {u"aiff", kAiff}, {u"aif", kAiff}, {u"aifc", kAiff},
    {u"m4p", kM4p}, {u"wav", kWav},  {u"amr", kAmr},  {u"wma", kWma},   {u"mp4", kMp4},  {u"m4v", kM4v},
    {u"3gpp", k3gp}, {u"3gp", k3gp}, {u"3g2", k3gp}, {u"mov", kMov},   {u"avi", kAvi},  {u"mpeg", kMpg},
    {u"mpg", kMpg},
};

// iTunes' automatic-import folder by the name of its master playlist. A
// second folder is the one taken when the first does not exist.
struct AutoAddRow {
    const char16_t* library;
    const char16_t* folder;
    const char16_t* otherwise;
};
constexpr AutoAddRow kAutoAdd[] = {
    {u"Library", u"Automatically Add to iTunes", nullptr},
    {u"资料库", u"自动添加到 iTunes", nullptr},
    {u"資料庫", u"自動加入 iTunes", nullptr},
    {u"BIBLIOTEK", u"Føj automatisk til iTunes", nullptr},
    {u"Bibliotheek", u"Automatisch toevoegen aan iTunes", nullptr},
    {u"Kirjasto", u"Lisää automaattisesti iTunesiin", nullptr},
    {u"BIBLIOTHÈQUE", u"Ajouter automatiquement à iTunes", nullptr},
    {u"Mediathek", u"Automatisch zu iTunes hinzufügen", nullptr},
    {u"LIBRERIA", u"Aggiungi automaticamente a iTunes", nullptr},
    {u"ライブラリ", u"iTunes に自動的に追加", nullptr},
    {u"보관함", u"iTunes에 자동으로 추가", nullptr},
    {u"Медиатека", u"Автоматически добавлять в iTunes", nullptr},
    {u"BIBLIOTECA", u"Agregar automáticamente a iTunes", nullptr},
    {u"Biblioteka", u"Automatycznie dodaj do iTunes", nullptr},
    {u"Bibliotek", u"Legg til automatisk i iTunes", u"Lägg automatiskt till i iTunes"},
    {u"Biblioteca", u"Adicionar Automaticamente ao iTunes", u"Adicionar ao iTunes automaticamente"},
};

bool IsMedia(const Kx::Guid& type) { return type == kAudioMediaClassId || type == kVideoMediaClassId; }

template <class Setter>
Kx::Result SetNumber(IKxObject* object, Kx::PropKey key, Setter set)
{
    CKxPtr<CKxVariant> value(new CKxVariant());
    Kx::CheckResult(set(value.Get()));
    return object->SetPropertyImpl(key, value, Kx::kPropFlagsPublic);
}

// Writes the library's fields of a track that are not empty, in table
// order; the first failure ends the writing.
Kx::Result SetTrackFields(IKxObject* object, const Track& t)
{
    const struct {
        const QString& text;
        Kx::PropKey key;
    } texts[] = {
        {t.name, kKeyMediaTitle},   {t.artist, kKeyMediaArtist}, {t.albumArtist, kKeyMediaAlbumArtist},
        {t.album, kKeyMediaAlbum},  {t.composer, kKeyMediaComposer}, {t.genre, kKeyMediaGenre},
        {t.comments, kKeyMediaComment},
    };
    for (const auto& field : texts) {
        if (field.text.isEmpty())
            continue;
        Kx::FileSystem::SetTextProperty(object, field.key, field.text);
    }
    if (!t.totalTime.isEmpty())
        Kx::CheckResult(SetNumber(object, kKeyMediaDuration,
                                  [&](CKxVariant* v) { return v->SetUInt64(ParseNumber(t.totalTime, 64)); }));
    if (!t.trackNumber.isEmpty())
        Kx::CheckResult(SetNumber(object, kKeyAudioTrack, [&](CKxVariant* v) {
            return v->SetUInt16(static_cast<uint16_t>(ParseNumber(t.trackNumber, 16)));
        }));
    if (!t.year.isEmpty())
        Kx::CheckResult(SetNumber(object, kKeyMediaYear, [&](CKxVariant* v) {
            return v->SetUInt16(static_cast<uint16_t>(ParseNumber(t.year, 16)));
        }));
    if (!t.bitRate.isEmpty())
        Kx::CheckResult(SetNumber(object, kKeyAudioBitRate, [&](CKxVariant* v) {
            return v->SetUInt32(static_cast<uint32_t>(ParseNumber(t.bitRate, 32)));
        }));
    if (!t.sampleRate.isEmpty())
        Kx::CheckResult(SetNumber(object, kKeyAudioSampleRate, [&](CKxVariant* v) {
            return v->SetUInt32(static_cast<uint32_t>(ParseNumber(t.sampleRate, 32)));
        }));
    return Kx::KX_OK;
}

// The file's modification time in UTC seconds; 0 when it has none.
int64_t FileModified(const QString& path)
{
    const QDateTime modified = QFileInfo(path).lastModified();
    return modified.isValid() ? modified.toUTC().toSecsSinceEpoch() : 0;
}

// The stored "Modified time" of an object; 0 when absent.
int64_t StoredModified(IKxObject* object)
{
    CKxPtr<IKxVariant> value;
    int64_t seconds = 0;
    if (Kx::Failed(object->GetPropertyImpl(Kx::kKeyModifiedTime, value.ResetForOutput(), Kx::kPropFlagsPublic)) ||
        !value || Kx::Failed(value->GetDateTimeValue(&seconds)))
        return 0;
    return seconds;
}

// The library's "Music Folder" ("" when it names none).
QString MusicFolderOf(const LibraryDocument& doc)
{
    const QString text = ReadMusicFolderText(doc);
    return text.isEmpty() ? QString() : DecodeMusicFolder(text);
}

QString Slashed(const QString& folder) { return folder.endsWith(u'/') ? folder : folder + u'/'; }

// Whether `path` (which must exist) is one of `folders` or lies inside
// one, compared as canonical paths, so that neither a link nor ".." leads
// out.
bool InsideFolders(const QString& path, const QStringList& folders)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return false;
    for (const QString& folder : folders) {
        const QString root = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
        if (root.isEmpty())
            continue;
        if (canonical == root || canonical.startsWith(Slashed(root)))
            return true;
    }
    return false;
}

// Whether the library file's "Music Folder" may widen where adds by
// reference come from. The file is outside input: one that names "/" or a
// folder above the user's home would let any file of the PC in.
bool MayServeAsRoot(const QString& folder)
{
    const QString root = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty() || root == u"/")
        return false;
    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    return home.isEmpty() || !home.startsWith(Slashed(root));
}

// Where an add by reference may take a file from: the user's music, video
// and picture folders and iTunes' own folders; or the file is one the
// library file lists. The library file is read only for a file outside the
// user's folders: a playlist's batch of adds would otherwise parse it once
// per file.
bool MayReference(const QString& path)
{
    QStringList roots;
    for (auto kind : {Kx::Platform::UserMedia::Music, Kx::Platform::UserMedia::Videos,
                      Kx::Platform::UserMedia::Pictures})
        roots << QDir::fromNativeSeparators(QString::fromStdString(Kx::Platform::UserMediaFolder(kind)));
    roots << LibraryFolder();
    if (InsideFolders(path, roots))
        return true;
    LibraryDocument doc;
    if (Kx::Failed(OpenLibraryFile(&doc)))
        return false;
    if (MayServeAsRoot(MusicFolderOf(doc)) && InsideFolders(path, {MusicFolderOf(doc)}))
        return true;
    LibraryContent content;
    ReadLibraryContent(std::move(doc), &content);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    for (const LibraryContent::MediaTrack& track : content.tracks)
        if (track.path == path || (!canonical.isEmpty() && QFileInfo(track.path).canonicalFilePath() == canonical))
            return true;
    return false;
}

} // namespace

namespace Kx::ITunes {

Result AutoAddFolderForLibraryName(const QString& libraryName, const QString& musicFolder, QString* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    for (const AutoAddRow& row : kAutoAdd) {
        if (libraryName != QStringView(row.library))
            continue;
        QString folder = QString::fromUtf16(row.folder);
        if (row.otherwise && !QFileInfo(Slashed(musicFolder) + folder).isDir())
            folder = QString::fromUtf16(row.otherwise);
        *out = folder + u'/';
        return Kx::KX_OK;
    }
    return Kx::EKX_FOLDER_NOT_FOUND;
}

Result GetAutoAddFolderName(const LibraryDocument& doc, const QString& musicFolder, QString* out)
{
    return Guard([&]() -> Result {
        // The library's name is the first master playlist's.
        QString name;
        for (const Playlist& playlist : doc.playlists) {
            if (playlist.master) {
                name = playlist.name;
                break;
            }
        }
        return AutoAddFolderForLibraryName(name, musicFolder, out);
    });
}

Result CheckNameCharacters(const QString& name)
{
    for (const QChar c : name) {
        // Control characters too: no file name of the PC holds them, and a
        // NUL would cut the name short on its way to the file system.
        if (c.unicode() < 0x20 || QStringView(u"\\/?:*<>\"|").contains(c))
            return Kx::EKX_INVALID_PARAMETER;
    }
    return Kx::KX_OK;
}

Result CheckBaseName(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = (dot >= 0 ? name.left(dot) : name).trimmed();
    // "." and ".." name folders, never a file to write.
    const bool onlyDots = !name.isEmpty() && name.count(u'.') == name.size();
    return base.isEmpty() || onlyDots ? Kx::EKX_INVALID_PARAMETER : Kx::KX_OK;
}

Guid FormatOfExtension(const QString& extension)
{
    for (const FormatRow& row : kFormats)
        if (extension == QStringView(row.extension))
            return row.format;
    return Guid();
}

Result PublishUnique(const QString& temp, const QString& path, QString* made)
{
    if (!made)
        return Kx::EKX_INVALID_POINTER;
    const QFileInfo info(path);
    const QString folder = Slashed(info.path());
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    const QByteArray from = QFile::encodeName(temp);
    for (int n = 1; n <= kMaxUniqueNameTries; ++n) {
        const QString candidate = n == 1 ? path : folder + base + QStringLiteral(" (%1)").arg(n) + suffix;
        // The rename itself checks that the name is free: anything there,
        // a link included, keeps it.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(candidate).constData(),
                        RENAME_NOREPLACE) == 0) {
            Kx::Content::SyncFolderOf(candidate);
            *made = candidate;
            return Kx::KX_OK;
        }
        if (errno != EEXIST)
            return Kx::EKX_FILE_WRITING_FAILED;
    }
    return Kx::EKX_FILE_OPENING_FAILED;
}

Result ReadForEnumeration(uint32_t flags, IKxStorageSession* session, std::shared_ptr<const LibraryContent>* content)
{
    if (flags & kEnumRefused)
        return Kx::EKX_NOT_SUPPORTED;
    if (!session || !content)
        return Kx::EKX_INVALID_POINTER;
    return ReadLibraryContentOfFile(content);
}

Result IdOfKey(IKxStorageSession* session, const QString& key,
               const std::function<Result(const char16_t* key, Guid* out)>& stored, Guid* out)
{
    if (!session || !out)
        return Kx::EKX_INVALID_POINTER;
    if (Succeeded(session->FindIdByPath(Utf16(key), out)))
        return Kx::KX_OK;
    // Known to the database or new: the session learns the key either way,
    // so the child's later look-ups stay in memory.
    if (!stored || Kx::Db::KeyIsFree(stored(Utf16(key), out)))
        *out = NewGuid();
    return session->AddPathWithId(*out, Utf16(key));
}

} // namespace Kx::ITunes

// ---- life cycle --------------------------------------------------------------------

Kx::Result CKxiTunesMultiMediaLibrary::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Result base = CKxContainerObjectImpl::Initialize();
        if (Kx::Failed(base))
            return base;
        Kx::CheckResult(AddToStorage(static_cast<IKxObject*>(this)));
        Kx::CheckResult(SupportedObjects.Clear());
        for (const Kx::Guid& type : {kAudioMediaClassId, kVideoMediaClassId})
            Kx::CheckResult(CreateGenObject(Kx::kClassItem, type, Kx::Guid()));
        CKxPtr<IKxEngineAccess> access;
        Kx::Result r = GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(access.ResetForOutput()));
        if (Kx::Failed(r))
            return r;
        if (!access)
            return Kx::EKX_NOT_INITIALIZED;
        // An engine without a parser engine still lists the library; its
        // tracks then keep only what iTunes says of them.
        if (Kx::Failed(access->GetParserEngine(m_parserEngine.ResetForOutput())))
            m_parserEngine.Release();
        m_formats.clear();
        for (const FormatRow& row : kFormats)
            m_formats.insert(QString::fromUtf16(row.extension), row.format);
        uint32_t attributes = 0;
        Kx::CheckResult(GetAttributes(&attributes));
        // The bit is set, not summed: a second Initialize leaves it as it is.
        return SetAttributes(attributes | 2);
    });
}

Kx::Result CKxiTunesMultiMediaLibrary::Uninitialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Result r = CKxContainerObjectImpl::Uninitialize();
        m_parserEngine.Release();
        return r;
    });
}

// ---- enumeration -----------------------------------------------------------------------

Kx::Result CKxiTunesMultiMediaLibrary::RecordedId(IKxStorageSession* session, const QString& key, Kx::Guid* out)
{
    if (session && Kx::Succeeded(session->FindIdByPath(Utf16(key), out)))
        return Kx::KX_OK;
    return FindObjectByKey(Utf16(key), out);
}

void CKxiTunesMultiMediaLibrary::RemoveCopyLeftovers()
{
    LibraryDocument doc;
    if (Kx::Failed(OpenLibraryFile(&doc)))
        return;
    const QString music = MusicFolderOf(doc);
    QString folder;
    if (!music.startsWith(u'/') || Kx::Failed(GetAutoAddFolderName(doc, music, &folder)))
        return;
    // Nothing of this run is older than its start: only an earlier run's
    // work files go.
    uint32_t removed = 0;
    const Kx::Result r = CKxCommonFileRepository::RemoveCopyLeftovers(Slashed(music) + folder,
                                                                      CKxCommonFileRepository::LoadedAt(), &removed);
    if (Kx::Failed(r) && r != Kx::EKX_FOLDER_NOT_FOUND)
        Kx::Logger().AppendText("KxiTunes: unfinished copies not looked for:").AppendHex(static_cast<uint32_t>(r));
    else if (removed > 0)
        Kx::Logger().AppendText("KxiTunes: unfinished copies removed:").AppendUInt(removed);
}

Kx::Result CKxiTunesMultiMediaLibrary::LoadChildren(uint32_t flags, IKxStorageSession* session)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!m_leftoversRemoved.exchange(true))
            RemoveCopyLeftovers();
        std::shared_ptr<const LibraryContent> read;
        Kx::Result status = ReadForEnumeration(flags, session, &read);
        if (Kx::Failed(status))
            return status;
        const LibraryContent& content = *read;
        for (const LibraryContent::MediaTrack& track : content.tracks) {
            const QString& path = track.path;
            Kx::Guid id;
            status = IdOfKey(
                session, path, [this](const char16_t* key, Kx::Guid* out) { return FindObjectByKey(key, out); }, &id);
            if (status == Kx::EKX_CANCELLED)
                return status;
            if (Kx::Failed(status))
                continue;
            if (session->IsKnownObject(id)) {
                CKxPtr<IKxObject> known;
                status = session->GetObject(id, known.ResetForOutput(), nullptr);
                if (status == Kx::EKX_CANCELLED)
                    return status;
                if (Kx::Failed(status) || !known)
                    continue;
                if (StoredModified(known) == FileModified(path))
                    continue;
                status = SetTrackFields(known, track.track);
                if (Kx::Succeeded(status))
                    status = FillFileProperties(known, path);
                if (Kx::Succeeded(status))
                    status = session->UpdateObject(known, kUpdateChanged);
            } else {
                CKxPtr<CKxiTunesFile> file(new CKxiTunesFile());
                file->SetPath(path);
                Kx::CheckResult(file->SetOid(id));
                Kx::CheckResult(file->SetType(track.kind));
                Kx::CheckResult(file->SetFormat(FormatByExtension(ExtensionOf(path).toLower())));
                Kx::CheckResult(file->SetName(Utf16(track.track.name)));
                CKxPtr<IKxObject> object;
                status = file->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(object.ResetForOutput()));
                if (Kx::Succeeded(status))
                    status = FillFileProperties(object, path);
                if (Kx::Succeeded(status))
                    status = Kx::Connectors::AdoptChild(this, object, session);
                if (Kx::Succeeded(status))
                    status = Kx::Connectors::SetTimeNow(object, kKeyDateAdded, Kx::kPropFlagsPublic);
                if (Kx::Succeeded(status))
                    status = SetTrackFields(object, track.track);
            }
            if (status == Kx::EKX_CANCELLED)
                return status;
        }
        if (Kx::Failed(status))
            return status;
        return Kx::Connectors::SetTimeNow(static_cast<IKxObject*>(this), kKeyLastUpdated, kPropFlagsStored);
    });
}

Kx::Result CKxiTunesMultiMediaLibrary::ProcessChild(Kx::Guid, IKxObject* child, IKxStorageSession*)
{
    if (!child)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        if (TypeOfObject(child) != kAudioMediaClassId || !m_parserEngine)
            return Kx::KX_OK;
        // iTunes' own fields win: only a track it left without an artist is
        // parsed.
        CKxPtr<IKxVariant> artist;
        if (Kx::Succeeded(child->GetPropertyImpl(kKeyMediaArtist, artist.ResetForOutput(), Kx::kPropFlagsPublic)))
            return Kx::KX_OK;
        CKxPtr<IKxVariant> name;
        Kx::Result r = child->GetPropertyImpl(kKeyFileName, name.ResetForOutput(), Kx::kPropFlagsPublic);
        if (Kx::Failed(r))
            return r;
        r = m_parserEngine->ParseObject(child, kContentResourceId, name);
        // A file no parser reads keeps what iTunes said of it.
        return r == Kx::EKX_NOT_SUPPORTED ? Kx::KX_OK : r;
    });
}

Kx::Result CKxiTunesMultiMediaLibrary::OnEnumObjectsEnd(IKxStorageSession* session, uint32_t flags)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (HeaderType() != kMediaLibraryTypeId || HeaderFormat() != kGenericLibraryFormatId)
            return Kx::KX_OK;
        return Kx::Transfer::QueueBackgroundParse(static_cast<IKxObject*>(this), session, flags);
    });
}

// ---- adds --------------------------------------------------------------------------------

Kx::Result CKxiTunesMultiMediaLibrary::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession* session)
{
    if (!item)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&]() -> Kx::Result {
        if (item->Kind() != Kx::kOperAdd)
            return Kx::EKX_NOT_SUPPORTED;
        if (!item->Object())
            return Kx::EKX_INVALID_PARAMETER;
        if (item->Flags() & kAddCopy)
            return AddByCopy(item, session);
        if (item->Flags() & kAddByReference)
            return AddByReference(item, session);
        return Kx::EKX_NOT_SUPPORTED;
    });
}

Kx::Result CKxiTunesMultiMediaLibrary::AddByReference(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* source = item->Object();
    const Kx::Guid type = TypeOfObject(source);
    if (!IsMedia(type))
        return Kx::EKX_NOT_SUPPORTED;
    QString folder, name;
    if (!TextProperty(source, kKeyFilePath, &folder) || !TextProperty(source, kKeyFileName, &name))
        return Kx::EKX_NOT_FOUND;
    if (name.isEmpty() || Kx::Failed(CheckNameCharacters(name)))
        return Kx::EKX_INVALID_PARAMETER;
    const QString path = Slashed(folder) + name;
    if (!QFileInfo(path).isFile())
        return Kx::EKX_NOT_FOUND;
    if (!MayReference(path)) {
        Kx::Logger()
            .AppendText("KxiTunes: an add by reference outside the media folders is refused:")
            .AppendText(QFile::encodeName(path).constData());
        return Kx::EKX_INVALID_PARAMETER;
    }
    // A file the library holds already keeps its object: the caller learns
    // its id. A look-up that failed (the database busy past its wait, or
    // closing) is the answer: the file would get a second object.
    Kx::Guid existing;
    if (!Kx::Db::KeyIsFree(RecordedId(session, path, &existing))) {
        Kx::CheckResult(source->SetOid(existing));
        return Kx::EKX_ALREADY_EXIST;
    }
    if (!session)
        return Kx::EKX_INVALID_POINTER;

    const Kx::Guid id = Kx::NewGuid();
    Kx::CheckResult(session->AddPathWithId(id, Utf16(path)));
    CKxPtr<CKxiTunesFile> file(new CKxiTunesFile());
    file->SetPath(path);
    Kx::CheckResult(file->SetOid(id));
    Kx::CheckResult(file->SetType(type));
    Kx::CheckResult(file->SetName(Utf16(QFileInfo(path).fileName())));
    CKxPtr<IKxObject> object;
    Kx::CheckResult(file->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(object.ResetForOutput())));
    Kx::CheckResult(item->HoldReplacement(object));
    item->SetTargetId(id);
    Kx::Result r = FillFileProperties(object, path);
    if (Kx::Succeeded(r))
        r = InitializeChild(object);
    if (Kx::Succeeded(r))
        r = object->Refresh(3);
    if (Kx::Succeeded(r))
        r = Kx::Connectors::SetTimeNow(object, kKeyDateAdded, Kx::kPropFlagsPublic);
    return r;
}

Kx::Result CKxiTunesMultiMediaLibrary::AddByCopy(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* source = item->Object();
    LibraryDocument doc;
    QString music;
    if (Kx::Succeeded(OpenLibraryFile(&doc)))
        music = MusicFolderOf(doc);
    // Whatever the copy's fate, the commit records no child for it: the file
    // becomes one when iTunes has imported it and lists it.
    item->SetFlags(item->Flags() | Kx::kOperFlagWritten);

    uint32_t cls = 0;
    Kx::CheckResult(source->GetClass(&cls));
    if (cls != Kx::kClassItem)
        return Kx::KX_OK; // only items have content to copy
    if (!IsMedia(TypeOfObject(source)))
        return Kx::EKX_NOT_SUPPORTED;
    QString name;
    if (!TextProperty(source, kKeyFileName, &name) && !TextProperty(source, Kx::kKeyName, &name))
        name.clear();
    if (Kx::Failed(CheckNameCharacters(name)) || Kx::Failed(CheckBaseName(name)))
        return Kx::EKX_INVALID_PARAMETER;
    if (!(item->Flags() & kAddSkipDuplicateCheck)) {
        const Kx::Result duplicate = Kx::Transfer::CheckDuplicateObject(static_cast<IKxObject*>(this), source);
        if (duplicate == Kx::EKX_ALREADY_EXIST)
            return duplicate;
    }
    QString folder;
    const Kx::Result named = GetAutoAddFolderName(doc, music, &folder);
    if (Kx::Failed(named))
        return named;
    // Without an absolute music folder the target would lie wherever the
    // engine happens to run.
    if (!music.startsWith(u'/'))
        return Kx::EKX_FOLDER_NOT_FOUND;

    // The content first: a source without any is no file to import.
    CKxPtr<IKxResourceManager> resources;
    Kx::CheckResult(resources.QueryFrom(source));
    CKxPtr<IKxResStream> content;
    Kx::Result r = resources->GetResourceStream(kContentResourceId, Kx::Resource::kModeRead,
                                                content.ResetForOutput(), Kx::kResourceScopeOwn);
    if (Kx::Failed(r))
        return r;
    if (!content)
        return Kx::EKX_NOT_FOUND;

    // The copy is written to a hidden work file in the import folder and
    // takes its name only when whole and on the disk: the player, which
    // watches that folder, never sees a part of a song, and a copy killed
    // midway leaves only the work file, which the next run removes.
    const QString importFolder = Slashed(music) + folder;
    QString temp;
    Kx::Content::FileIdentity identity;
    {
        QFile work;
        r = Kx::Content::OpenReplacement(work, importFolder + name, &temp);
        if (Kx::Succeeded(r)) {
            identity = Kx::Content::IdentityOf(work.handle());
            if (::fchmod(work.handle(), 0644) != 0)
                r = Kx::EKX_FILE_OPENING_FAILED;
            work.close();
        }
    }
    if (Kx::Failed(r)) {
        if (!temp.isEmpty())
            Kx::Content::RemoveIfStillNamed(temp, identity);
        Kx::IgnoreResult(content->Close()); // the open failure is the answer
        return r;
    }

    CKxPtr<CKxFileStream> stream(new CKxFileStream());
    stream->SetChunkSize(kImportCopyBlock);
    r = stream->Open(Utf16(temp), Kx::Resource::kModeRead | Kx::Resource::kModeWrite, false);
    if (Kx::Succeeded(r))
        r = stream->CopyFromStream(content, session, Utf16(name));
    const Kx::Result closed = stream->Close();
    if (Kx::Succeeded(r))
        r = closed;
    Kx::IgnoreResult(content->Close()); // everything was read; its close changes nothing
    if (Kx::Succeeded(r))
        r = Kx::Content::SyncFileAndFolder(temp);
    // A new file of its own, never one that was there: a name taken gets
    // " (n)" before its extension.
    QString target;
    if (Kx::Succeeded(r))
        r = PublishUnique(temp, importFolder + name, &target);
    if (Kx::Failed(r)) {
        // Only the work file this add made goes; one renamed over its name
        // since belongs to somebody else.
        Kx::Content::RemoveIfStillNamed(temp, identity);
    }
    return r;
}
