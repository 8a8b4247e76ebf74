// The file operations of a commit on a drive or folder: add, write-back of
// tags, rename, delete, copy and move.
#include "KxFolderEnumerator.h"

#include "KxDatabaseLookup.h"
#include "KxDuplicates.h"
#include "KxEngineAccess.h"
#include "KxFileStream.h"
#include "KxFileSystemIds.h"
#include "KxFileTypes.h"
#include "KxFsHelpers.h"
#include "KxFsObjects.h"
#include "KxNameChecks.h"
#include "KxPropIdList.h"
#include "KxResourceManager.h"
#include "KxStorageSession.h"
#include "KxTransfer.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace Kx::FileSystem;

namespace {

constexpr uint32_t kFlagReplace = 0x1;
constexpr uint32_t kFlagUnique = 0x2;
constexpr uint32_t kFlagConvert = 0x400;
// Largest n of a unique name "base(n).suffix".
constexpr int kMaxUnique = 99;
// Bytes per step of an add's content copy.
constexpr uint32_t kAddCopyBlock = 500000;
constexpr uint32_t kRefreshFlags = 3;
constexpr uint32_t kMetadataFlushMs = 10000;
// Source 2 of OpenResourceStream: the object's own resources.
constexpr uint8_t kOwnResources = 2;

bool Exists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The answer for a failed call of the file system, by errno.
Kx::Result FromErrno(int error)
{
    switch (error) {
    case ENOENT:
        return Kx::EKX_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return Kx::EKX_FILE_NO_PERMISSION;
    default:
        return Kx::EKX_FAILED;
    }
}

// Renames `from` to `to` in the same folder, never over an existing entry.
Kx::Result RenameEntry(const QString& from, const QString& to)
{
    if (Exists(to))
        return Kx::EKX_ALREADY_EXIST;
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    return std::rename(a.constData(), b.constData()) == 0 ? Kx::KX_OK : Kx::EKX_FAILED;
}

// The first free "base(n).suffix" (n 1 to 99) for `name` in `folder`.
Kx::Result UniqueName(const QString& folder, const QString& name, QString* out)
{
    const QFileInfo old(name);
    const QString base = old.completeBaseName();
    const QString suffix = old.suffix();
    for (int n = 1; n <= kMaxUnique; ++n) {
        QString candidate = base + u'(' + QString::number(n) + u')';
        if (!suffix.isEmpty())
            candidate += u'.' + suffix;
        if (!Exists(folder + u'/' + candidate)) {
            *out = candidate;
            return Kx::KX_OK;
        }
    }
    return Kx::EKX_ALREADY_EXIST;
}

// Copies the file `from` to the new name `to` through a file beside it that
// takes the name only once complete (an existing `to` is replaced then). A
// move removes `from` next, so it has the copy reach the disk first.
Kx::Result CopyFileContent(const QString& from, const QString& to, bool move)
{
    CKxPtr<CKxFileStream> source(new CKxFileStream());
    if (Kx::Failed(source->Open(Utf16(from), Kx::Resource::kModeRead, false)))
        return Kx::EKX_FAILED;
    CKxPtr<CKxFileStream> target(new CKxFileStream());
    if (Kx::Failed(target->Open(Utf16(to), Kx::Resource::kModeWrite, false)))
        return Kx::EKX_FAILED;
    if (move)
        target->SetDurability(Kx::Content::Durability::Always);
    Kx::Result r = target->CopyFromStream(source, nullptr, nullptr);
    if (Kx::Succeeded(r))
        r = target->Flush(0xFFFFFFFFu);
    const Kx::Result closed = target->Close();
    Kx::IgnoreResult(source->Close()); // a read-only source has nothing left to lose
    if (Kx::Succeeded(r))
        r = closed;
    return Kx::Failed(r) ? Kx::EKX_FAILED : Kx::KX_OK;
}

// Makes at `to` a link with the same target text as the link `from`.
Kx::Result CopyLink(const QString& from, const QString& to)
{
    QByteArray text(4096, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(from).constData(), text.data(), static_cast<size_t>(text.size()));
    if (n <= 0 || n >= text.size())
        return Kx::EKX_FAILED;
    text.truncate(static_cast<qsizetype>(n));
    return ::symlink(text.constData(), QFile::encodeName(to).constData()) == 0 ? Kx::KX_OK : Kx::EKX_FAILED;
}

Kx::Result QueueKey(IKxStorageSession* session, const QString& path, Kx::Guid* newId)
{
    if (!session)
        return Kx::KX_OK;
    const Kx::Guid id = NewRandomId();
    const Kx::Result r = session->AddPathWithId(id, Utf16(path));
    if (Kx::Succeeded(r) && newId)
        *newId = id;
    return r;
}

bool TouchesCategory(IKxPropIdList* ids, const Kx::Guid& a, const Kx::Guid& b)
{
    for (uint32_t i = 0; i < ids->GetCount(); ++i) {
        Kx::PropKey key;
        if (Kx::Succeeded(ids->GetAt(i, &key)) && (key.category == a || key.category == b))
            return true;
    }
    return false;
}

} // namespace

// ---- add ----------------------------------------------------------------------

Kx::Result CKxFolderEnumerator::AddEntry(const QString& containerPath, IKxObject* container,
                                         IKxStorageSession* session, IKxObject* object, IKxObject** result,
                                         uint32_t flags)
{
    if (!container || !object || !result)
        return Kx::EKX_INVALID_POINTER;
    *result = nullptr;
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Guid type = TypeOfObject(object);
        if (type != kTypeFile && type != kTypeFolder && type != kTypeAudio && type != kTypeImage && type != kTypeVideo)
            return Kx::EKX_NOT_SUPPORTED;
        const uint32_t cls = ClassOfObject(object);
        Kx::PropKey nameKey;
        if (cls == Kx::kClassContainer)
            nameKey = kKeyFolderName;
        else if (cls == Kx::kClassItem)
            nameKey = kKeyFileName;
        else
            return Kx::EKX_NOT_SUPPORTED;

        QString name;
        if (!TextProperty(object, nameKey, &name)) {
            if (!TextProperty(object, Kx::kKeyName, &name))
                return Kx::EKX_INVALID_PARAMETER;
            SetTextProperty(object, nameKey, name);
        }
        // The name becomes one level below the container: nothing that
        // could name another place gets through.
        Kx::CheckResult(CheckNameCharacters(name));
        Kx::CheckResult(CheckBaseName(name));

        CKxPtr<IKxObjectInternal> internal;
        Kx::CheckResult(container->QueryInterface(IID_IKxObjectInternal, reinterpret_cast<void**>(internal.ResetForOutput())));

        CKxPtr<IKxObject> made;
        if (cls == Kx::kClassContainer) {
            if (flags == kFlagReplace || flags == kFlagUnique)
                return Kx::EKX_NOT_SUPPORTED;
            const QString target = containerPath + u'/' + name;
            if (QFileInfo(target).isDir())
                return Kx::EKX_ALREADY_EXIST;
            if (!QDir().mkdir(target))
                return Kx::EKX_FAILED;
            CKxPtr<CKxFSFolder> folder(new CKxFSFolder());
            folder->SetPath(target);
            QString text;
            if (TextProperty(object, Kx::kKeyName, &text))
                Kx::CheckResult(folder->SetName(Utf16(text)));
            if (TextProperty(object, kKeyFolderName, &text))
                SetTextProperty(folder, kKeyFolderName, text);
            made.Assign(static_cast<IKxObject*>(folder.Get()));
            Kx::CheckResult(internal->InitializeChild(made));
        } else {
            if (flags & kFlagConvert)
                Kx::CheckResult(Kx::Transfer::FileNameForFormat(container, name));
            QString target = containerPath + u'/' + name;
            Kx::Guid replaced;
            bool replacing = false;
            if (Exists(target)) {
                if (flags & kFlagReplace) {
                    if (!AnyoneMayWrite(QFileInfo(target)))
                        return Kx::EKX_FILE_NO_PERMISSION;
                    // The old file stays until the new one is complete; its
                    // object goes once the new file took its place. A look-up
                    // that failed ends the add before anything is written:
                    // the old object would stay beside the new one.
                    replacing = true;
                    replaced = Kx::Guid();
                    if (Kx::Db::KeyIsFree(FindKey(container, QFileInfo(target).canonicalFilePath(), &replaced)))
                        replaced = Kx::Guid(); // none recorded: nothing to drop
                } else if (flags & kFlagUnique) {
                    Kx::CheckResult(UniqueName(containerPath, name, &name));
                    target = containerPath + u'/' + name;
                    Kx::CheckResult(object->SetName(Utf16(name)));
                    SetTextProperty(object, kKeyFileName, name);
                } else {
                    return Kx::EKX_ALREADY_EXIST;
                }
            }

            CKxPtr<IKxResStream> source;
            if (flags & kFlagConvert) {
                Kx::CheckResult(Kx::Transfer::CopyWithConversion(container, object, session, name, source.ResetForOutput()));
                Kx::CheckResult(Kx::Transfer::RemoveUnparsedMediaProperties(object, container));
            } else {
                CKxPtr<IKxResourceManager> resources;
                Kx::CheckResult(object->QueryInterface(IID_IKxResourceManager, reinterpret_cast<void**>(resources.ResetForOutput())));
                const Kx::Result opened = resources->GetResourceStream(kContentResourceId, Kx::Resource::kModeRead,
                                                                       source.ResetForOutput(), kOwnResources);
                if (opened == Kx::EKX_NOT_FOUND)
                    source.Release(); // no content: an empty file
                else if (Kx::Failed(opened))
                    return opened;
            }

            // Written beside the target and renamed over it once complete:
            // a failed or cancelled copy leaves the old file, or nothing.
            CKxPtr<CKxFileStream> stream(new CKxFileStream());
            if (Kx::Failed(stream->Open(Utf16(target), Kx::Resource::kModeWrite, false)))
                return Kx::EKX_FILE_OPENING_FAILED;
            if (source) {
                stream->SetChunkSize(kAddCopyBlock);
                Kx::CheckResult(stream->CopyFromStream(source, session, Utf16(name)));
            }
            Kx::CheckResult(stream->Flush(0xFFFFFFFFu));
            Kx::CheckResult(stream->Close());

            CKxPtr<CKxFSFile> file(new CKxFSFile());
            file->SetPath(target);
            Kx::CheckResult(file->CopyFrom(object));
            made.Assign(static_cast<IKxObject*>(file.Get()));
            Kx::CheckResult(internal->InitializeChild(made));
            if (replacing && !replaced.IsNull() && session)
                Kx::CheckResult(session->DeleteObject(replaced, 0));
        }

        Kx::Guid id;
        const QString key = QFileInfo(containerPath + u'/' + name).canonicalFilePath();
        Kx::CheckResult(QueueKey(session, key.isEmpty() ? containerPath + u'/' + name : key, &id));
        if (!id.IsNull()) {
            Kx::CheckResult(made->SetOid(id));
            Kx::Guid resource;
            const Kx::Guid madeType = TypeOfObject(made);
            if (madeType == kTypeAudio)
                resource = kAlbumArtResourceId;
            else if (madeType == kTypeImage || madeType == kTypeVideo)
                resource = kThumbnailResourceId;
            if (!resource.IsNull() && session)
                Kx::IgnoreResult(session->CopyResource(id, resource, object)); // a picture that cannot come along is no failure of the add
        }
        Kx::CheckResult(made->Refresh(kRefreshFlags));
        *result = made.Detach();
        return Kx::KX_OK;
    });
}

// ---- update -------------------------------------------------------------------

Kx::Result WriteBackMetadata(IKxObject* container, IKxObject* object)
{
    if (!container || !object)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Guid type = TypeOfObject(object);
        if (!CKxFileTypes::IsContentType(type))
            return Kx::KX_OK;
        bool wanted = false;
        CKxPtr<IKxPropIdList> lists[3];
        const uint32_t kinds[3] = {Kx::kIdsStoredList1, Kx::kIdsStoredList2, Kx::kIdsStoredList3};
        bool all = true;
        bool any = false;
        for (int i = 0; i < 3; ++i) {
            if (Kx::Failed(object->GetPropertyIds(kinds[i], lists[i].ResetForOutput(), nullptr)) || !lists[i])
                all = false;
            else if (lists[i]->GetCount() > 0)
                any = true;
        }
        if (all && any) {
            const Kx::Guid own = OwnSetOf(type);
            if (own.IsNull()) {
                wanted = true; // contacts, messages, bookmarks
            } else {
                for (auto& list : lists)
                    wanted = wanted || TouchesCategory(list, kMediaSet, own);
            }
        }
        CKxPtr<IKxVariant> request;
        if (Kx::Succeeded(object->GetPropertyImpl(kKeyWriteMetadata, request.ResetForOutput(), Kx::kPropFlagsPublic))
            && request)
            wanted = true;
        if (!wanted)
            return Kx::KX_OK;

        CKxPtr<IParserEngine> parsers;
        Kx::Result r = ParserEngineOf(container, parsers);
        if (Kx::Failed(r))
            return r;
        CKxPtr<IKxResourceManager> resources;
        r = object->QueryInterface(IID_IKxResourceManager, reinterpret_cast<void**>(resources.ResetForOutput()));
        if (Kx::Failed(r))
            return r;
        CKxPtr<IKxResStream> stream;
        r = resources->GetResourceStream(kContentResourceId, Kx::Resource::kModeRead | Kx::Resource::kModeWrite,
                                         stream.ResetForOutput(), kOwnResources);
        if (Kx::Failed(r))
            return r;
        if (!stream)
            return Kx::EKX_INVALID_POINTER;
        r = parsers->WriteMetadata(object, stream);
        if (Kx::Succeeded(r))
            r = stream->Flush(kMetadataFlushMs);
        const Kx::Result closed = stream->Close();
        if (Kx::Succeeded(r))
            r = closed;
        return r == Kx::EKX_NOT_SUPPORTED ? Kx::KX_OK : r;
    });
}

Kx::Result CKxFolderEnumerator::UpdateEntry(IKxObject* container, IKxStorageSession* session, IKxObject* object)
{
    if (!container || !object)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<IKxPropIdList> changed;
        Kx::Result r = object->GetPropertyIds(Kx::kIdsStoredList2, changed.ResetForOutput(), nullptr);
        if (Kx::Failed(r))
            return r;
        if (!changed)
            return Kx::EKX_INVALID_POINTER;
        if (changed->IndexOf(Kx::kKeyName) != -1) {
            QString objectName;
            if (!TextProperty(object, Kx::kKeyName, &objectName))
                return Kx::EKX_INVALID_PARAMETER;
            Kx::CheckResult(CheckBaseName(objectName));
        }
        if (changed->IndexOf(kKeyFileName) == -1 && changed->IndexOf(kKeyFolderName) == -1)
            return Kx::KX_OK;

        const uint32_t cls = ClassOfObject(object);
        const Kx::Guid id = OidOfObject(object);
        QString current;
        r = KeyOf(container, id, &current);
        if (Kx::Failed(r))
            return r;

        QString path = current;
        const Kx::PropKey nameKey = cls == Kx::kClassContainer ? kKeyFolderName : kKeyFileName;
        if (cls != Kx::kClassContainer && cls != Kx::kClassItem)
            return Kx::EKX_NOT_SUPPORTED;
        QString name;
        if (!TextProperty(object, nameKey, &name))
            return Kx::EKX_INVALID_PARAMETER;
        Kx::CheckResult(CheckNameCharacters(name));
        Kx::CheckResult(CheckBaseName(name));
        const QFileInfo info(current);
        // Names are compared exactly: a change of letter case is a rename.
        if (name != info.fileName()) {
            const QString folder = cls == Kx::kClassContainer ? info.path() : info.dir().canonicalPath();
            if (folder.isEmpty())
                return Kx::EKX_FILE_NOT_FOUND;
            path = folder + u'/' + name;
            r = RenameEntry(current, path);
            if (Kx::Failed(r))
                return r == Kx::EKX_ALREADY_EXIST ? r : Kx::EKX_FAILED;
            // The object reads, lists and refreshes the entry at its new
            // place from now on.
            RebindPath(object, path);
        }
        if (cls == Kx::kClassContainer)
            Kx::CheckResult(FillFolderProperties(object, path));
        else
            Kx::CheckResult(FillFileProperties(object, path));
        // The entries below a renamed folder follow in the database: their
        // keys are rewritten with the folder's path when the update is
        // stored, in the same transaction.
        return session ? session->AddPathWithId(id, Utf16(path)) : Kx::KX_OK;
    });
}

// ---- delete -------------------------------------------------------------------

Kx::Result CKxFolderEnumerator::DeleteEntry(IKxObject* container, Kx::Guid id)
{
    if (!container)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        QString path;
        const Kx::Result r = KeyOf(container, id, &path);
        if (Kx::Failed(r))
            return r;
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            return Kx::EKX_FILE_NOT_FOUND;
        const QByteArray native = QFile::encodeName(path);
        if (info.isDir() && !info.isSymLink())
            return ::rmdir(native.constData()) == 0 ? Kx::KX_OK : Kx::EKX_FAILED;
        if (!AnyoneMayWrite(info))
            return Kx::EKX_FILE_NO_PERMISSION;
        // One try: nothing here locks a file against removal, so a failure
        // is the file system's answer and a retry would only repeat it.
        return ::unlink(native.constData()) == 0 ? Kx::KX_OK : FromErrno(errno);
    });
}

// ---- copy and move ------------------------------------------------------------

Kx::Result CKxFolderEnumerator::CopyEntry(IKxObject* container, IKxStorageSession* session, CKxOperItem* item,
                                          bool move)
{
    if (!container || !item)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        IKxObject* destination = item->Object();
        if (!destination)
            return Kx::EKX_INVALID_PARAMETER;
        const uint32_t cls = ClassOfObject(destination);
        if (cls != Kx::kClassContainer && cls != Kx::kClassStorage)
            return Kx::EKX_INVALID_PARAMETER;
        QString source;
        Kx::Result r = KeyOf(container, item->ObjectId(), &source);
        if (Kx::Failed(r))
            return r;
        const Kx::Guid targetId = OidOfObject(destination);
        QString targetFolder;
        if (cls == Kx::kClassStorage) {
            // A drive has no key: its path is its name.
            CKxPtr<IKxString> text;
            if (Kx::Failed(destination->GetName(text.ResetForOutput())) || !text)
                return Kx::EKX_UNKNOWN_ERROR;
            targetFolder = QString::fromUtf16(text->GetBuffer(), static_cast<qsizetype>(text->GetLength()));
        } else if (Kx::Failed(KeyOf(container, targetId, &targetFolder))) {
            return Kx::EKX_UNKNOWN_ERROR;
        }

        Kx::Guid newId;
        r = CopyPath(container, session, source, &targetFolder, &newId, move, item->Flags());
        if (Kx::Failed(r))
            return r;
        if (!newId.IsNull())
            item->SetTargetId(newId);
        if (!QFileInfo(targetFolder).isFile())
            return Kx::KX_OK;

        // The result is an object of its own: the source's object (which the
        // store may share) keeps its id and place.
        CKxPtr<IKxObjectEnumerator> enumerator;
        Kx::CheckResult(container->QueryInterface(IID_IKxObjectEnumerator, reinterpret_cast<void**>(enumerator.ResetForOutput())));
        CKxPtr<IKxObject> original;
        Kx::CheckResult(enumerator->GetObject(item->ObjectId(), original.ResetForOutput()));
        CKxPtr<CKxFSFile> copy(new CKxFSFile());
        copy->SetPath(targetFolder);
        if (original)
            Kx::CheckResult(copy->CopyFrom(original));
        Kx::CheckResult(copy->SetOid(newId));
        Kx::CheckResult(copy->SetPid(targetId));
        Kx::CheckResult(copy->SetName(Utf16(QFileInfo(targetFolder).fileName())));
        Kx::CheckResult(FillFileProperties(copy, targetFolder));
        Kx::CheckResult(item->HoldReplacement(static_cast<IKxObject*>(copy.Get())));
        return Kx::KX_OK;
    });
}

Kx::Result CKxFolderEnumerator::CopyPath(IKxObject* container, IKxStorageSession* session, const QString& source,
                                         QString* target, Kx::Guid* newId, bool move, uint32_t flags)
{
    if (!target)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        if (source == *target)
            return Kx::EKX_INVALID_PARAMETER;
        if (!QFileInfo(*target).isDir())
            return Kx::EKX_FOLDER_NOT_FOUND;
        const QFileInfo from(source);
        const QString name = from.fileName();
        if (name.isEmpty())
            return Kx::EKX_INVALID_PARAMETER;
        const QString folderTarget = *target + u'/' + name;
        // A folder meeting a folder of its name fills it (below); anything
        // else meeting a folder is a clash.
        const bool intoFolder = from.isDir() && !from.isSymLink();
        const bool folderThere = QFileInfo(folderTarget).isDir();
        if (folderThere && !intoFolder && !(flags & kFlagReplace))
            return Kx::EKX_ALREADY_EXIST;

        if (from.isSymLink()) {
            // A link is copied as a link, never read through: what it points
            // at may lie outside the drive.
            const QString linkTarget = folderTarget;
            if (Exists(linkTarget))
                return Kx::EKX_ALREADY_EXIST;
            Kx::CheckResult(CopyLink(source, linkTarget));
            if (move)
                Kx::Content::SyncFolderOf(linkTarget);
            if (move && ::unlink(QFile::encodeName(source).constData()) != 0)
                return Kx::EKX_FAILED;
            if (session)
                Kx::CheckResult(QueueKey(session, linkTarget, newId));
            return Kx::KX_OK;
        }
        if (from.isDir()) {
            // Never into itself or below it: the copy would feed on itself.
            const QString canonicalSource = from.canonicalFilePath();
            const QString canonicalTarget = QFileInfo(*target).canonicalFilePath();
            if (canonicalTarget == canonicalSource || canonicalTarget.startsWith(canonicalSource + u'/'))
                return Kx::EKX_INVALID_PARAMETER;
            // Nor onto itself (its own parent as the target): a move would
            // then remove what it just "copied".
            if (QFileInfo(folderTarget).canonicalFilePath() == canonicalSource)
                return Kx::EKX_INVALID_PARAMETER;
            // A folder that is there keeps its record and id. Its key is
            // looked up before anything is copied, so that a look-up that
            // failed ends the copy with nothing done, rather than give the
            // folder a fresh id once its entries have moved.
            Kx::Guid known;
            const QString folderKey = QFileInfo(folderTarget).canonicalFilePath();
            const bool keepsId = session && folderThere && !Kx::Db::KeyIsFree(FindKey(container, folderKey, &known))
                                 && !known.IsNull();
            if (!QFileInfo(folderTarget).isDir() && !QDir().mkdir(folderTarget))
                return Kx::EKX_FAILED;
            Kx::Result first = Kx::KX_OK;
            const QFileInfoList entries =
                QDir(source).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
            for (const QFileInfo& entry : entries) {
                QString into = folderTarget;
                const Kx::Result r = CopyPath(container, nullptr, entry.filePath(), &into, nullptr, move, flags);
                // The first failure is the answer; the other entries are
                // still copied, and a source whose copy failed stays.
                if (Kx::Failed(r) && Kx::Succeeded(first))
                    first = r;
            }
            if (Kx::Failed(first))
                return first;
            // The moved entries were synced in the new folder; its own
            // entry must last too before the old folder goes.
            if (move)
                Kx::Content::SyncFolderOf(folderTarget);
            if (move && ::rmdir(QFile::encodeName(source).constData()) != 0)
                return Kx::EKX_FAILED;
            if (session) {
                if (keepsId) {
                    if (newId)
                        *newId = known;
                } else {
                    Kx::CheckResult(QueueKey(session, QFileInfo(folderTarget).canonicalFilePath(), newId));
                }
            }
            *target = folderTarget;
            return Kx::KX_OK;
        }
        // Devices, pipes and sockets are no files to copy.
        if (!from.isFile())
            return Kx::EKX_NOT_SUPPORTED;

        const QString folder = QFileInfo(*target).canonicalFilePath();
        QString fileName = name;
        QString path = folder + u'/' + fileName;
        Kx::Guid replaced;
        bool replacing = false;
        if (Exists(path)) {
            if (flags & kFlagReplace) {
                // A file replaced by itself would be lost by a move.
                if (QFileInfo(path).canonicalFilePath() == from.canonicalFilePath())
                    return Kx::EKX_INVALID_PARAMETER;
                replacing = true;
                // As for an add: a look-up that failed ends the copy before
                // anything is written.
                if (Kx::Db::KeyIsFree(FindKey(container, QFileInfo(path).canonicalFilePath(), &replaced)))
                    replaced = Kx::Guid(); // none recorded: nothing to drop
            } else if (flags & kFlagUnique) {
                Kx::CheckResult(UniqueName(folder, fileName, &fileName));
                path = folder + u'/' + fileName;
            } else {
                return Kx::EKX_ALREADY_EXIST;
            }
        }
        Kx::CheckResult(CopyFileContent(source, path, move));
        if (replacing && !replaced.IsNull() && session)
            Kx::CheckResult(session->DeleteObject(replaced, 0));
        if (move && ::unlink(QFile::encodeName(source).constData()) != 0)
            return Kx::EKX_FAILED;
        if (session) {
            Kx::CheckResult(QueueKey(session, path, newId));
            *target = path;
        }
        return Kx::KX_OK;
    });
}
