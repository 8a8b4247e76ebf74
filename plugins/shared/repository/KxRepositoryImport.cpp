// Imports: one media item copied into a library's folder as a new file of
// the repository, a source folder copied level by level, and the copy of one
// resource between two objects.
//
// A copy never appears half-written under a media name: its bytes go to a
// hidden file in the target folder, which takes its name only once complete,
// by a rename that refuses to replace (or, with kImportReplace, replaces in
// one step). Two imports of one name into one folder thereby write two
// files, the second under the next free name.
#include "KxCommonFileRepository.h"

#include "CKxAutoLock.h"
#include "KxFileStream.h"
#include "KxFileSystemIds.h"
#include "KxFsHelpers.h"
#include "KxFsObjects.h"
#include "KxGenObject.h"
#include "KxLogger.h"
#include "KxNameChecks.h"
#include "KxEnumeratorItf.h"
#include "KxListItf.h"
#include "KxObjectNtf.h"
#include "KxPropertyList.h"
#include "KxStorageSessionItf.h"
#include "KxTargetFolders.h"
#include "KxTransfer.h"
#include "KxVariant.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Kx::FileSystem;
using namespace Kx::Repository;

namespace {

constexpr uint32_t kFlagsOwn = Kx::kPropFlagsPublic;
constexpr uint32_t kFlushWaitMs = 10000;
// The resource's location outside the object: a resource with it has no
// bytes of its own to copy.
constexpr Kx::PropKey kKeyResourceUrl{Kx::Guid::FromString("{be37ebb2-73e6-4545-aab9-43adb245c537}"), 48};

bool IsMediaType(const Kx::Guid& type)
{
    return type == kTypeAudio || type == kTypeImage || type == kTypeVideo;
}

QString NameOf(IKxObject* object)
{
    CKxPtr<IKxString> name;
    if (Kx::Failed(object->GetName(name.ResetForOutput())) || !name)
        return {};
    return QString::fromUtf16(name->GetBuffer(), static_cast<qsizetype>(name->GetLength()));
}

bool HasName(IKxObject* object)
{
    CKxPtr<IKxString> name;
    return Kx::Succeeded(object->GetName(name.ResetForOutput())) && name;
}

// The name of a new file or folder: the value of `key` (the object takes it
// as its name when it has none), else the object's name (which `key` then
// takes). Kx::EKX_INVALID_PARAMETER with neither, or for a name that cannot
// be one entry of a folder.
Kx::Result EntryName(IKxObject* object, const Kx::PropKey& key, QString* out)
{
    QString name;
    if (TextProperty(object, key, &name) && !name.isEmpty()) {
        if (!HasName(object))
            Kx::CheckResult(object->SetName(Utf16(name)));
    } else {
        name = NameOf(object);
        if (name.isEmpty())
            return Kx::EKX_INVALID_PARAMETER;
        SetTextProperty(object, key, name);
    }
    Kx::CheckResult(CheckNameCharacters(name));
    Kx::CheckResult(CheckBaseName(name));
    *out = name;
    return Kx::KX_OK;
}

// "base(n).suffix" of a file name, split at its last dot.
QString NumberedName(const QString& name, int n)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString number = QStringLiteral("(%1)").arg(n);
    if (dot <= 0)
        return name + number;
    return name.left(dot) + number + name.mid(dot);
}

// Puts `temp` under `target` only while nothing is there: one step, so a
// name another import took meanwhile is never overwritten. Kx::KX_FALSE when
// the name is taken.
Kx::Result PublishNoReplace(const QString& temp, const QString& target)
{
    const QByteArray from = QFile::encodeName(temp);
    const QByteArray to = QFile::encodeName(target);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return Kx::KX_OK;
    if (errno == EEXIST)
        return Kx::KX_FALSE;
    if (errno != EINVAL && errno != ENOSYS)
        return Kx::EKX_FILE_WRITING_FAILED;
    // A file system without the no-replace rename: a hard link is made only
    // under a free name too.
    if (::link(from.constData(), to.constData()) != 0)
        return errno == EEXIST ? Kx::KX_FALSE : Kx::EKX_FILE_WRITING_FAILED;
    (void)::unlink(from.constData()); // the file is in place; a leftover link is only litter
    return Kx::KX_OK;
}

// A hidden file in `folder` that the copy of `name` is written to. It
// takes the mode of a file already under `name`, which suits only the file
// it replaces: a copy under another name is a new file, and imported bytes
// never become a program.
Kx::Result MakeTempFile(const QString& folder, const QString& name, bool replacing, QString* temp)
{
    QFile device;
    Kx::CheckResult(Kx::Content::OpenReplacement(device, folder + u'/' + name, temp));
    struct stat st {};
    if (!replacing &&
        (::fstat(device.handle(), &st) != 0 || ::fchmod(device.handle(), st.st_mode & 0666) != 0)) {
        device.close();
        QFile::remove(*temp);
        return Kx::EKX_FILE_OPENING_FAILED;
    }
    device.close();
    return Kx::KX_OK;
}

// Whether the folder `path` really lies below `parent` once links are
// followed: a folder of the wanted name may be a link to anywhere.
bool StaysInside(const QString& path, const QString& parent)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString canonicalParent = QFileInfo(parent).canonicalFilePath();
    return !canonical.isEmpty() && !canonicalParent.isEmpty() &&
           canonical.startsWith(canonicalParent == u"/" ? canonicalParent : canonicalParent + u'/');
}

// Removes the file at `path` when the guard goes without Keep().
class RemoveOnFailure {
public:
    explicit RemoveOnFailure(QString path) : m_path(std::move(path)) {}
    ~RemoveOnFailure()
    {
        if (!m_path.isEmpty())
            QFile::remove(m_path);
    }
    RemoveOnFailure(const RemoveOnFailure&) = delete;
    RemoveOnFailure& operator=(const RemoveOnFailure&) = delete;
    void Reset(QString path) { m_path = std::move(path); }
    void Keep() { m_path.clear(); }

private:
    QString m_path;
};

// Whether `name` is one a copy's work file is given: "." + the target's
// name + ".kx-" + a 64-bit random number in base 36 of 8 to 13 characters
// with at least one decimal digit (OpenReplacement draws until it has one).
// A shorter suffix, or one of letters only that reads as a word
// (".notes.kx-settings"), is taken for a name of the user's and stays.
bool IsWorkFileName(const std::string& name)
{
    static constexpr std::string_view kMark = ".kx-";
    const size_t mark = name.rfind(kMark);
    if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark < 2)
        return false;
    const std::string_view suffix = std::string_view(name).substr(mark + kMark.size());
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return suffix.size() >= 8 && suffix.size() <= 13 &&
           std::all_of(suffix.begin(), suffix.end(), [&](char c) { return digit(c) || (c >= 'a' && c <= 'z'); }) &&
           std::any_of(suffix.begin(), suffix.end(), digit);
}

const QDateTime kLoadedAt = QDateTime::currentDateTimeUtc();

} // namespace

QDateTime CKxCommonFileRepository::LoadedAt()
{
    return kLoadedAt;
}

Kx::Result CKxCommonFileRepository::RemoveCopyLeftovers(const QString& folder, const QDateTime& before,
                                                        uint32_t* removed)
{
    if (removed)
        *removed = 0;
    if (folder.isEmpty() || !before.isValid())
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&]() -> Kx::Result {
        namespace fs = std::filesystem;
        const fs::path root(QFile::encodeName(folder).toStdString());
        std::error_code ec;
        if (!fs::is_directory(root, ec))
            return Kx::EKX_FOLDER_NOT_FOUND;
        const int64_t cutoffMs = before.toMSecsSinceEpoch();
        const uid_t me = ::geteuid();
        // Links are never followed: only what lies below `folder` is looked at.
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
        if (ec)
            return Kx::EKX_FOLDER_NOT_FOUND;
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            const fs::path& entry = it->path();
            if (!IsWorkFileName(entry.filename().string()))
                continue;
            struct stat st {};
            if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me)
                continue;
            const int64_t writtenMs =
                static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<int64_t>(st.st_mtim.tv_nsec / 1000000);
            if (writtenMs >= cutoffMs)
                continue; // a copy of this run may still be writing it
            if (::unlink(entry.c_str()) == 0) {
                if (removed)
                    ++*removed;
            } else {
                Kx::Logger().AppendText("RemoveCopyLeftovers: work file kept:").AppendHex(static_cast<uint32_t>(errno));
            }
        }
        if (ec) {
            Kx::Logger().AppendText("RemoveCopyLeftovers: walk ended early:").AppendHex(
                static_cast<uint32_t>(ec.value()));
            return Kx::EKX_FAILED;
        }
        return Kx::KX_OK;
    });
}

Kx::Result CKxCommonFileRepository::ImportTargetFolder(const QString& root, IKxObject* source, IKxObject* library,
                                                       QString* folder, QString* relative)
{
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty() || !QFileInfo(canonicalRoot).isDir())
        return Kx::EKX_FOLDER_NOT_FOUND;
    *relative = QFileInfo(canonicalRoot).fileName();
    // The auto folders of the library's rule; every name is one cleaned
    // component. A rule that cannot be followed gives no folders.
    QStringList names;
    if (Kx::Failed(Kx::Transfer::BuildTargetFolders(library, source, names, Kx::PropKey())))
        names.clear();
    QString path = canonicalRoot;
    for (const QString& name : names) {
        QString next;
        Kx::CheckResult(Kx::Transfer::JoinTargetPath(path, {name}, &next));
        if (!QFileInfo(next).isDir() && !QDir(path).mkdir(name) && !QFileInfo(next).isDir())
            return Kx::EKX_FAILED;
        // A folder of that name may be a link somewhere else: the copy must
        // stay inside the library's folder all the same.
        if (!StaysInside(next, canonicalRoot))
            return Kx::EKX_INVALID_FOLDER_NAME;
        path = QFileInfo(next).canonicalFilePath();
        *relative += u'/' + name;
    }
    if (!QFileInfo(path).isDir())
        return Kx::EKX_FOLDER_NOT_FOUND;
    *folder = path;
    return Kx::KX_OK;
}

// The index object of a new file: the source's header and properties with
// the file's own facts, without "Modified time", so the worker parses it.
Kx::Result CKxCommonFileRepository::IndexImported(const QString& key, IKxObject* source)
{
    CKxPtr<IKxObject> object;
    Kx::CheckResult(NewFileObject(key, object.ResetForOutput()));
    Kx::CheckResult(object->CopyFrom(source));
    Kx::CheckResult(object->SetOid(Kx::Guid()));
    Kx::CheckResult(object->SetName(Utf16(QFileInfo(key).fileName())));
    SetTextProperty(object, kKeyFileName, QFileInfo(key).fileName());
    Kx::CheckResult(FillRepositoryFileProperties(object, key));
    Kx::IgnoreResult(object->DeletePropertyImpl(Kx::kKeyModifiedTime, kFlagsOwn)); // absent is fine
    {
        CKxAutoLock guard(&m_indexLock);
        Kx::CheckResult(Take(guard, 10000, "index"));
        m_index.insert(key, object);
    }
    // The derived resources the source carries; a missing one is no fault.
    const Kx::Guid type = TypeOfObject(source);
    if (type == kTypeAudio) {
        Kx::IgnoreResult(CopyObjectResource(kAlbumArtResourceId, source, object, 1));
    } else {
        Kx::IgnoreResult(CopyObjectResource(kThumbnailResourceId, source, object, 1));
        if (type == kTypeVideo)
            Kx::IgnoreResult(CopyObjectResource(kSecondVideoResourceId, source, object, 1));
    }
    return Kx::KX_OK;
}

Kx::Result CKxCommonFileRepository::ImportFile(QString& folder, IKxObject* source, IKxObject* library, uint32_t flags,
                                               IKxObject** out, IKxStorageSession* session)
{
    if (out)
        *out = nullptr;
    if (folder.isEmpty())
        return Kx::EKX_INVALID_PARAMETER;
    if (!source || !library || !out)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        if (ClassOfObject(source) != Kx::kClassItem || !IsMediaType(TypeOfObject(source)))
            return Kx::EKX_NOT_SUPPORTED;
        QString root = folder;
        root.replace(u'\\', u'/');
        QString target, relative;
        Kx::CheckResult(ImportTargetFolder(root, source, library, &target, &relative));

        QString name;
        Kx::CheckResult(EntryName(source, kKeyFileName, &name));
        if (flags & kImportConvert) {
            Kx::CheckResult(Kx::Transfer::FileNameForFormat(library, name));
            Kx::CheckResult(CheckNameCharacters(name));
            Kx::CheckResult(CheckBaseName(name));
        }
        const QString wanted = target + u'/' + name;
        const QFileInfo existing(wanted);
        if (existing.exists() || existing.isSymLink()) {
            if (flags & kImportReplace) {
                if (!existing.isFile() || !AnyoneMayWrite(existing))
                    return Kx::EKX_FILE_NO_PERMISSION;
            } else if (!(flags & kImportFreeName)) {
                // The caller learns which file stands in the way.
                folder = PathKey(wanted);
                return Kx::EKX_ALREADY_EXIST;
            }
        }

        // The content: converted, or the source's own. A source without
        // content is refused before any file is made: an empty file under a
        // media name would pass for a copy of the song.
        CKxPtr<IKxResStream> content;
        if (flags & kImportConvert) {
            Kx::CheckResult(Kx::Transfer::CopyWithConversion(library, source, session, name,
                                                             content.ResetForOutput()));
        } else {
            CKxPtr<IKxResourceManager> resources;
            if (Kx::Failed(source->QueryInterface(IID_IKxResourceManager,
                                                  reinterpret_cast<void**>(resources.ResetForOutput()))) ||
                !resources)
                return Kx::EKX_NOT_SUPPORTED_INTERFACE;
            const Kx::Result opened = resources->GetResourceStream(kContentResourceId, Kx::Content::kModeRead,
                                                                    content.ResetForOutput(), kResourceAskRepository);
            if (opened == Kx::EKX_NOT_FOUND)
                return Kx::EKX_NO_DATA;
            if (Kx::Failed(opened))
                return opened;
        }
        if (!content)
            return Kx::EKX_NO_DATA;

        QString temp;
        if (Kx::Failed(MakeTempFile(target, name, (flags & kImportReplace) != 0, &temp)))
            return Kx::EKX_FILE_OPENING_FAILED;
        RemoveOnFailure cleanup(temp);
        {
            CKxPtr<CKxResourceStreamStatic> file(new CKxResourceStreamStatic());
            Kx::CheckResult(file->Open(Utf16(temp), Kx::Content::kModeRead | Kx::Content::kModeWrite, false));
            const Kx::Result copied = file->CopyFromStream(content, session, Utf16(name));
            Kx::IgnoreResult(content->Close()); // the copy closed it already when it ran
            const Kx::Result closed = file->Close();
            Kx::CheckResult(copied);
            Kx::CheckResult(closed);
        }

        // The bytes reach the disk before the copy takes a media name: a
        // machine that stops right after never leaves an empty or partial
        // file under it (nor, with kImportReplace, in place of the old one).
        Kx::CheckResult(Kx::Content::SyncFileAndFolder(temp));

        // Under its name: the wanted one, a free one, or over the old file.
        QString path = wanted;
        bool replaced = false;
        Kx::Result placed = PublishNoReplace(temp, path);
        if (placed == Kx::KX_FALSE && (flags & kImportReplace)) {
            if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0)
                return Kx::EKX_FAILED;
            // The old file's record goes with it: the new file gets its own.
            const Kx::Result dropped = DropRecord(PathKey(path));
            if (Kx::Failed(dropped))
                Kx::Logger().AppendText("ImportFile: record of a replaced file kept:").AppendHex(
                    static_cast<uint32_t>(dropped));
            placed = Kx::KX_OK;
            replaced = true;
        }
        for (int n = 1; placed == Kx::KX_FALSE && (flags & kImportFreeName) && n <= kImportMaxFreeName; ++n) {
            path = target + u'/' + NumberedName(name, n);
            placed = PublishNoReplace(temp, path);
        }
        if (placed == Kx::KX_FALSE) {
            // Taken meanwhile by another import: the caller learns which file
            // stands in the way, as when it was there from the start.
            if (!(flags & kImportFreeName))
                folder = PathKey(wanted);
            return Kx::EKX_ALREADY_EXIST;
        }
        Kx::CheckResult(placed);
        // The new name lasts as well.
        Kx::Content::SyncFolderOf(path);
        // A new file that fails to join the index goes again; one that took
        // the place of an old file stays, or neither would be left.
        if (replaced)
            cleanup.Keep();
        else
            cleanup.Reset(path);
        if (path != wanted)
            Kx::CheckResult(source->SetName(Utf16(QFileInfo(path).fileName())));

        const QString key = PathKey(path);
        if (key.isEmpty())
            return Kx::EKX_FILE_NOT_FOUND;
        Kx::CheckResult(IndexImported(key, source));
        QString given = key;
        CKxPtr<IKxObject> copy;
        Kx::CheckResult(GetFileObject(given, copy.ResetForOutput(), kGetFileRequestRefresh));
        Kx::Guid sid;
        Kx::CheckResult(library->GetSid(&sid));
        Kx::CheckResult(copy->SetSid(sid));
        Kx::CheckResult(copy->SetPid(OidOfObject(library)));
        Kx::CheckResult(CopyMediaProperties(source, copy));
        if (!relative.isEmpty())
            SetTextProperty(copy, kKeyRelativePath, relative);
        CKxPtr<CKxVariant> now(new CKxVariant());
        Kx::CheckResult(now->SetDateTimeValue(QDateTime::currentSecsSinceEpoch()));
        Kx::CheckResult(copy->SetPropertyImpl(kKeyDateAdded, now, kFlagsOwn));
        cleanup.Keep();
        folder = given;
        *out = copy.Detach();
        return Kx::KX_OK;
    });
}

Kx::Result CKxCommonFileRepository::CreateFolderObject(const QString& folder, uint32_t& flags, IKxObject* source,
                                                       IKxObject* library, IKxObject** out,
                                                       IKxStorageSession* session, IKxGuidList* types)
{
    if (out)
        *out = nullptr;
    if (!source || !library || !out || !types)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<IKxObjectManagerNtf> notifier;
        if (session)
            Kx::IgnoreResult(session->GetManagerNtf(notifier.ResetForOutput())); // none: the session alone hears
        QString root = folder;
        root.replace(u'\\', u'/');
        Kx::CheckResult(CopyFolderTree(root, QFileInfo(root).fileName(), flags, source, library, session, types,
                                       notifier));
        flags |= kImportFolderCopied;
        CKxPtr<CKxGenObject> made(new CKxGenObject());
        Kx::CheckResult(made->SetClass(Kx::kClassContainer));
        Kx::CheckResult(made->SetType(Kx::Guid::FromString("{52140e75-8248-d34b-95d2-17c0dcfb7b31}")));
        Kx::CheckResult(made->SetOid(NewRandomId()));
        Kx::CheckResult(made->SetPid(OidOfObject(library)));
        return made->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
    });
}

Kx::Result CKxCommonFileRepository::CopyFolderTree(QString path, QString relative, uint32_t flags, IKxObject* source,
                                                   IKxObject* library, IKxStorageSession* session,
                                                   IKxGuidList* types, IKxObjectManagerNtf* notifier)
{
    if (!source || !library || !types)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        if (!(flags & kImportFlatten)) {
            // The folder's name comes from outside: one clean entry of `path`,
            // never a way out of it.
            QString name;
            Kx::CheckResult(EntryName(source, kKeyFolderName, &name));
            QString next;
            Kx::CheckResult(Kx::Transfer::JoinTargetPath(path, {name}, &next));
            if (!QFileInfo(next).exists() && !QDir(path).mkdir(name))
                return Kx::EKX_FAILED;
            if (!QFileInfo(next).isDir())
                return Kx::EKX_FAILED;
            // A folder of that name already there may be a link out of the
            // library's folder: the copy must not follow it.
            if (!StaysInside(next, path))
                return Kx::EKX_INVALID_FOLDER_NAME;
            path = next;
            relative = relative.isEmpty() ? name : relative + u'/' + name;
        }
        CKxPtr<IKxObjectEnumerator> children;
        Kx::CheckResult(
            source->QueryInterface(IID_IKxObjectEnumerator, reinterpret_cast<void**>(children.ResetForOutput())));
        CKxEnumContext* context = nullptr;
        Kx::CheckResult(children->EnumObjectsBegin(1, nullptr, nullptr, &context));
        Kx::Result result = Kx::KX_OK;
        for (;;) {
            CKxPtr<IKxObject> child;
            if (Kx::Failed(children->EnumObjectsNext(context, child.ResetForOutput())) || !child)
                break;
            const uint32_t cls = ClassOfObject(child);
            if (cls == Kx::kClassContainer) {
                result = CopyFolderTree(path, relative, flags, child, library, session, types, notifier);
            } else if (cls == Kx::kClassItem && types->Contains(TypeOfObject(child))) {
                QString target = path;
                CKxPtr<IKxObject> imported;
                result = ImportFile(target, child, library, flags, imported.ResetForOutput(), session);
                CKxPtr<IKxObjectInternal> internal;
                if (Kx::Succeeded(result))
                    result = library->QueryInterface(IID_IKxObjectInternal,
                                                     reinterpret_cast<void**>(internal.ResetForOutput()));
                if (Kx::Succeeded(result))
                    result = internal->InitializeChild(imported);
                if (Kx::Succeeded(result)) {
                    if (!relative.isEmpty())
                        SetTextProperty(imported, kKeyRelativePath, relative);
                    if (!session) {
                        result = Kx::EKX_INVALID_POINTER;
                    } else {
                        // An item the session did not take is no item of the
                        // commit: its failure is the answer.
                        result = session->AddObject(imported, 0);
                        if (result == Kx::EKX_CANCELLED)
                            break;
                    }
                }
                if (notifier) {
                    IKxObject* reported = imported ? imported.Get() : child.Get();
                    CKxPtr<CKxVariant> original(new CKxVariant());
                    Kx::CheckResult(original->SetGuid(OidOfObject(child)));
                    Kx::IgnoreResult(reported->SetPropertyImpl(kKeyOriginalOid, original, kFlagsOwn)); // a mark only
                    const Kx::Result heard = notifier->OnCommitAdded(result, reported);
                    Kx::IgnoreResult(reported->DeletePropertyImpl(kKeyOriginalOid, kFlagsOwn)); // the mark goes again
                    if (heard == Kx::EKX_CANCELLED) {
                        result = Kx::EKX_CANCELLED;
                        break;
                    }
                }
            } else {
                continue; // neither a folder nor an item of a wanted type
            }
            if (result == Kx::EKX_ALREADY_EXIST)
                result = Kx::KX_OK; // the item is there already: the walk goes on
            if (Kx::Failed(result))
                break;
        }
        Kx::IgnoreResult(children->EnumObjectsEnd(context)); // the walk's own result is what counts
        return result;
    });
}

Kx::Result CKxCommonFileRepository::CopyObjectResource(Kx::Guid resource, IKxObject* source, IKxObject* target,
                                                       uint32_t flags)
{
    if (!source || !target)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<IKxResourceManager> from, to;
        Kx::CheckResult(source->QueryInterface(IID_IKxResourceManager, reinterpret_cast<void**>(from.ResetForOutput())));
        Kx::CheckResult(target->QueryInterface(IID_IKxResourceManager, reinterpret_cast<void**>(to.ResetForOutput())));
        CKxPtr<IKxPropertyList> properties;
        if (Kx::Failed(from->GetResourceInfo(resource, properties.ResetForOutput(), kResourceAskRepository)))
            properties.Release();
        CKxPtr<IKxResStream> input;
        Kx::CheckResult(from->GetResourceStream(resource, Kx::Content::kModeRead, input.ResetForOutput(),
                                                kResourceAskRepository));
        uint64_t size = 0;
        Kx::Result r = input->GetSize(&size);
        if (Kx::Failed(r)) {
            Kx::IgnoreResult(input->Close()); // the size's failure is the answer
            return r;
        }
        CKxPtr<IKxGuidList> own;
        if (Kx::Succeeded(to->GetResourceIds(own.ResetForOutput(), 1)) && own && own->Contains(resource))
            Kx::CheckResult(to->DeleteResource(resource, static_cast<uint8_t>(flags)));
        CKxPtr<IKxVariant> url;
        if (properties && Kx::Succeeded(properties->GetValue(kKeyResourceUrl, url.ResetForOutput())) && url) {
            Kx::IgnoreResult(input->Close()); // nothing is read from a resource that lives elsewhere
            return to->CreateResource(resource, size, nullptr, properties, static_cast<uint8_t>(flags));
        }
        CKxPtr<IKxResStream> output;
        bool created = false;
        if (Kx::Failed(to->GetResourceStream(resource, Kx::Content::kModeWrite, output.ResetForOutput(),
                                             static_cast<uint8_t>(flags))) ||
            !output) {
            r = to->CreateResource(resource, size, output.ResetForOutput(), properties, static_cast<uint8_t>(flags));
            if (Kx::Failed(r) || !output) {
                Kx::IgnoreResult(input->Close()); // the creation's failure is the answer
                return Kx::Failed(r) ? r : Kx::EKX_FAILED;
            }
            created = true;
        }
        // Block by block: a resource is never held whole in memory.
        r = output->SetSize(size);
        std::vector<char> block(Kx::Content::kCopyChunk);
        for (uint64_t done = 0; Kx::Succeeded(r) && done < size;) {
            uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(block.size(), size - done));
            r = input->Read(&len, block.data(), 0);
            if (Kx::Succeeded(r) && len == 0)
                r = Kx::EKX_FAILED; // the source ended before its size
            uint32_t written = len;
            if (Kx::Succeeded(r))
                r = output->Write(&written, block.data());
            if (Kx::Succeeded(r) && written != len)
                r = Kx::EKX_FILE_WRITING_FAILED;
            done += len;
        }
        if (Kx::Succeeded(r))
            r = output->Flush(kFlushWaitMs);
        const Kx::Result closedIn = input->Close();
        const Kx::Result closedOut = output->Close();
        if (Kx::Succeeded(r))
            r = Kx::Failed(closedOut) ? closedOut : closedIn;
        if (Kx::Succeeded(r) && !created && properties)
            r = to->SetResourceInfo(resource, properties, kResourceAskRepository);
        return r;
    });
}
