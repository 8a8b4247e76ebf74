// The listing of a folder, the dispatch of a commit's child operations and
// the refresh of a drive's or folder's children. The operations themselves
// are in KxFileOperations.cpp.
#include "KxFolderEnumerator.h"

#include "KxDatabaseLookup.h"
#include "KxFileSystemIds.h"
#include "KxFileTypes.h"
#include "KxFsHelpers.h"
#include "KxFsObjects.h"
#include "KxStorageSession.h"

#include <QDir>
#include <QFileInfo>

using namespace Kx::FileSystem;

namespace {

// Folders and files, without "." and ".."; hidden entries, and links that
// lead nowhere, are not listed at all.
constexpr QDir::Filters kListing = QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot;
// Flags of the session update of an entry that changed on disk.
constexpr uint32_t kUpdateChanged = 0x2000000;
constexpr uint32_t kChildRefreshFlags = 3;

int64_t ModifiedTimeOf(IKxObject* object)
{
    CKxPtr<IKxVariant> value;
    int64_t seconds = 0;
    if (Kx::Succeeded(object->GetPropertyImpl(Kx::kKeyModifiedTime, value.ResetForOutput(), Kx::kPropFlagsPublic))
        && value && Kx::Failed(value->GetDateTimeValue(&seconds)))
        seconds = 0;
    return seconds;
}

// The link's own path, in the canonical form of its folder.
QString LinkKey(const QFileInfo& link)
{
    QString folder = QFileInfo(link.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        return folder;
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder + link.fileName();
}

// The object of an entry the session does not hold yet.
Kx::Result MakeEntryObject(const QFileInfo& info, const QString& key, const QString& working, const Kx::Guid& id,
                           IKxObject* parent, CKxPtr<IKxObject>& out)
{
    CKxPtr<IKxObjectInternal> internal;
    Kx::Result r = parent->QueryInterface(IID_IKxObjectInternal, reinterpret_cast<void**>(internal.ResetForOutput()));
    if (Kx::Failed(r))
        return r;
    if (info.isDir()) {
        CKxPtr<CKxFSFolder> folder(new CKxFSFolder());
        folder->SetPath(working);
        Kx::CheckResult(folder->SetOid(id));
        Kx::CheckResult(folder->SetName(Utf16(QDir(working).dirName())));
        out.Assign(static_cast<IKxObject*>(folder.Get()));
        r = internal->InitializeChild(out);
        if (Kx::Succeeded(r))
            r = FillFolderProperties(out, working);
        return r;
    }
    if (!info.isFile())
        return Kx::EKX_NOT_SUPPORTED; // a device, socket or pipe
    if (info.isSymLink()) {
        CKxPtr<CKxFSSymlink> link(new CKxFSSymlink());
        link->SetTarget(working);
        Kx::CheckResult(link->SetOid(id));
        Kx::CheckResult(link->SetName(Utf16(key)));
        out.Assign(static_cast<IKxObject*>(link.Get()));
        r = FillSymlinkProperties(out, working);
    } else {
        CKxPtr<CKxFSFile> file(new CKxFSFile());
        file->SetPath(working);
        Kx::CheckResult(file->SetOid(id));
        Kx::CheckResult(file->SetName(Utf16(info.fileName())));
        Kx::CheckResult(file->SetType(FileTypes().TypeForSuffix(Kx::Guid(), info.suffix())));
        out.Assign(static_cast<IKxObject*>(file.Get()));
        r = FillFileProperties(out, working);
    }
    // Filled first, so that a file's content resource takes its size.
    if (Kx::Succeeded(r))
        r = internal->InitializeChild(out);
    return r;
}

} // namespace

Kx::Result CKxFolderEnumerator::EnumerateFolder(const QString& path, IKxObject* parent, IKxStorageSession* session)
{
    if (!parent || !session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        const QFileInfoList entries = QDir(path).entryInfoList(kListing, QDir::Name | QDir::IgnoreCase);
        Kx::Result last = Kx::KX_OK;
        for (const QFileInfo& info : entries) {
            if (info.isHidden())
                continue;
            // A link loop or a link whose target vanished is no entry.
            if (!info.exists())
                continue;
            // A link has a key of its own, its own place in the folder: the
            // key of its target would give it the id of the target's entry.
            const QString key = info.isSymLink() ? LinkKey(info) : info.canonicalFilePath();
            if (key.isEmpty())
                continue;
            const QString working = info.isSymLink() ? info.symLinkTarget() : key;
            // Only a key the database definitely lacks gets a fresh id. A
            // look-up that failed (the database busy past its wait, or
            // closing) ends the listing with its failure: the entry may
            // have an id already, and the next entries would meet the same
            // database.
            Kx::Guid id;
            const bool fresh = Kx::Db::KeyIsFree(FindKey(parent, key, &id));
            last = Kx::Guard([&]() -> Kx::Result {
                if (fresh) {
                    id = NewRandomId();
                    const Kx::Result keyed = session->AddPathWithId(id, Utf16(key));
                    if (Kx::Failed(keyed))
                        return keyed;
                }
                if (session->IsKnownObject(id)) {
                    CKxPtr<IKxObject> known;
                    Kx::Result r = session->GetObject(id, known.ResetForOutput(), nullptr);
                    if (Kx::Failed(r))
                        return r;
                    if (!known)
                        return Kx::EKX_INVALID_POINTER;
                    // An entry found at another place than its object knows
                    // (a folder above it was renamed) counts as changed.
                    const bool moved = RebindPath(known, working);
                    if (!moved && ModifiedTimeOf(known) == Seconds(info.lastModified()))
                        return Kx::KX_OK;
                    if (TypeOfObject(known) == kTypeSymlink)
                        r = FillSymlinkProperties(known, working);
                    else if (info.isDir())
                        r = FillFolderProperties(known, working);
                    else
                        r = FillFileProperties(known, working);
                    return Kx::Succeeded(r) ? session->UpdateObject(known, kUpdateChanged) : r;
                }
                CKxPtr<IKxObject> object;
                const Kx::Result made = MakeEntryObject(info, key, working, id, parent, object);
                if (Kx::Failed(made))
                    return made;
                return session->AddObject(object, 0);
            });
            if (last == Kx::EKX_CANCELLED)
                break;
        }
        return last;
    });
}

Kx::Result CKxFolderEnumerator::RefreshChild(IKxObject* child)
{
    if (!child)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        return CKxFileTypes::IsContentType(TypeOfObject(child)) ? child->Refresh(kChildRefreshFlags) : Kx::KX_OK;
    });
}

Kx::Result CKxFolderEnumerator::ApplyOperation(const QString& containerPath, IKxObject* container, CKxOperItem* item,
                                               IKxStorageSession* session)
{
    if (!container || !item)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        switch (item->Kind()) {
        case Kx::kOperAdd: {
            Kx::CheckResult(item->HoldReplacement(nullptr));
            CKxPtr<IKxObject> created;
            const Kx::Result r =
                AddEntry(containerPath, container, session, item->Object(), created.ResetForOutput(), item->Flags());
            if (Kx::Succeeded(r) && created) {
                Kx::CheckResult(item->HoldReplacement(created));
                item->SetTargetId(OidOfObject(created));
            }
            return r;
        }
        case Kx::kOperUpdate: {
            const Kx::Result written = WriteBackMetadata(container, item->Object());
            return Kx::Failed(written) ? written : UpdateEntry(container, session, item->Object());
        }
        case Kx::kOperDelete:
            return DeleteEntry(container, item->ObjectId());
        case Kx::kOperCopy:
            return CopyEntry(container, session, item, false);
        case Kx::kOperMove:
            return CopyEntry(container, session, item, true);
        default:
            return Kx::EKX_NOT_SUPPORTED;
        }
    });
}
