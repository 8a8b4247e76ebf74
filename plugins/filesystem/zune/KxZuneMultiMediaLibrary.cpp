/*
 * Turns listings, adds, updates and deletes of media items into calls on the common file
 * repository, which InitializeLibrary obtains and Uninitialize gives back. A listing runs
 * LoadChildren over the folders from the Zune settings, ProcessChild for a single item, and
 * OnEnumObjectsEnd to ask for a refresh. Changes enter through ApplyOperation, which checks item,
 * session and repository before it hands over to AddItem, UpdateItem or DeleteChild. An item's
 * path comes from the object map, or in ProcessChild first from the session, where UpdateItem
 * queues a changed one.
 */
#include "KxZuneMultiMediaLibrary.h"

#include "KxDuplicates.h"
#include "KxFileSystemIds.h"
#include "KxFsHelpers.h"
#include "KxGuidList.h"
#include "KxLogger.h"
#include "KxMultiMediaLibrary.h"
#include "KxStorageSession.h"
#include "KxZuneIds.h"
#include "KxZuneSettings.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

using namespace Kx::Zune;
using Kx::FileSystem::Utf16;

namespace {

// Enumeration options the library refuses (exactly these).
constexpr uint32_t kEnumRefused = 0x41;
// "Last time updated" goes into the engine database as well, without a
// change-log entry.
constexpr uint32_t kStampFlags = Kx::kPropFlagsDatabase | Kx::Db::kPropertyNoChangeLog;

bool IsMediaType(const Kx::Guid& type) { return type == kTypeAudio || type == kTypeVideo || type == kTypeImage; }

void LogPath(const char* why, const QString& path, Kx::Result r)
{
    Kx::Logger().AppendText(why).AppendText(QFile::encodeName(path).constData()).AppendHex(static_cast<uint32_t>(r));
}

// The target folder a client set on the item it adds ("" when none).
QString TargetFolderOf(IKxObject* source)
{
    CKxPtr<IKxVariant> value;
    CKxPtr<IKxString> text;
    if (Kx::Failed(source->GetProperty(kKeyTargetFolder, value.ResetForOutput())) || !value
        || Kx::Failed(value->GetString(text.ResetForOutput())) || !text)
        return {};
    // The length is passed along, so the text needs no terminator, and the QString holds its own
    // copy once the IKxString is released.
    return QString::fromUtf16(text->GetBuffer(), static_cast<qsizetype>(text->GetLength()));
}

} // namespace

Kx::Result CKxZuneMultiMediaLibrary::InitializeLibrary()
{
    for (const Kx::Guid& type : {kTypeAudio, kTypeVideo, kTypeImage})
        Kx::CheckResult(CreateGenObject(Kx::kClassItem, type, Kx::Guid()));
    m_repository.Release();
    const Kx::Result r =
        GetInterface(IID_IKxCommonFileRepository, reinterpret_cast<void**>(m_repository.ResetForOutput()));
    if (Kx::Failed(r))
        return r;
    // A call that succeeds but yields no pointer counts as a failure too, since AddWatch below is
    // called through it.
    if (!m_repository)
        return Kx::EKX_NOT_INITIALIZED;
    // If this fails, m_repository stays set, so Uninitialize still calls RemoveWatch.
    return m_repository->AddWatch(static_cast<IKxObject*>(this));
}

Kx::Result CKxZuneMultiMediaLibrary::Uninitialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        // Done before the base tears the container down. Once the pointer is released, the other
        // methods answer EKX_NOT_INITIALIZED or do nothing, and a second Uninitialize skips this
        // block.
        if (m_repository) {
            Kx::IgnoreResult(m_repository->RemoveWatch(static_cast<IKxObject*>(this))); // the tear-down goes on
            m_repository.Release();
        }
        return CKxZuneLibrary::Uninitialize();
    });
}

Kx::Result CKxZuneMultiMediaLibrary::LoadChildren(uint32_t options, IKxStorageSession* session)
{
    // Compared as a whole, not as a mask: 0x40 alone or 0x43 goes on to the listing.
    if (options == kEnumRefused)
        return Kx::EKX_NOT_SUPPORTED;
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        if (!m_repository)
            return Kx::EKX_NOT_INITIALIZED;
        // Holds the result of the latest walk only: a folder that fails is logged, and the next
        // one replaces its result. With no folder at all it stays KX_OK, and the library is
        // stamped as well.
        Kx::Result last = Kx::KX_OK;
        for (const Kx::Guid& type : {kTypeAudio, kTypeImage, kTypeVideo}) {
            CKxPtr<CKxGuidList> types(new CKxGuidList());
            Kx::CheckResult(types->Add(type));
            QStringList folders;
            Kx::CheckResult(ZuneFolders(type, &folders));
            for (const QString& folder : std::as_const(folders)) {
                last = m_repository->ScanFolder(folder, true, nullptr, static_cast<IKxObject*>(this), session, types);
                // Mapped to KX_OK so that it is neither logged as a failed folder nor returned as
                // the listing's result.
                if (last == Kx::EKX_ALL_LISTED)
                    last = Kx::KX_OK;
                if (last == Kx::EKX_CANCELLED)
                    break; // the next type is still walked
                if (Kx::Failed(last))
                    LogPath("Zune: folder not scanned:", folder, last);
            }
        }
        if (Kx::Succeeded(last)) {
            CKxPtr<CKxVariant> now(new CKxVariant());
            Kx::CheckResult(now->SetDateTimeValue(QDateTime::currentSecsSinceEpoch()));
            Kx::CheckResult(SetPropertyImpl(kKeyLastUpdated, now, kStampFlags));
        }
        return last;
    });
}

Kx::Result CKxZuneMultiMediaLibrary::ProcessChild(Kx::Guid id, IKxObject* child, IKxStorageSession* session)
{
    if (!child || !session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        if (!m_repository)
            return Kx::EKX_NOT_INITIALIZED;
        // The session is asked first, because a path UpdateItem queued there may be newer than the
        // object map's. An empty queued path counts as none.
        QString path;
        CKxPtr<IKxString> queued;
        if (Kx::Succeeded(session->FindPathById(id, queued.ResetForOutput())) && queued && queued->GetLength() > 0)
            path = QString::fromUtf16(queued->GetBuffer(), static_cast<qsizetype>(queued->GetLength()));
        else
            Kx::CheckResult(GetObjectMapValue(id, &path));
        const Kx::Result updated = m_repository->UpdateFileObject(child, path);
        if (Kx::Failed(updated))
            return updated;
        // Tested after UpdateFileObject, so a type that call has changed is the one that decides.
        if (IsMediaType(Kx::FileSystem::TypeOfObject(child)))
            return updated;
        return session->DeleteObject(id, 0);
    });
}

Kx::Result CKxZuneMultiMediaLibrary::OnEnumObjectsEnd(IKxStorageSession*, uint32_t options)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!m_repository)
            return Kx::KX_OK;
        Kx::IgnoreResult(m_repository->RequestRefresh()); // the worker takes it when it can
        // A failed refresh request never reaches the caller; a failed change notice does, when the
        // options ask for one.
        return (options & kEnumOptChangeNotice) ? m_repository->RequestChangeNotice() : Kx::KX_OK;
    });
}

Kx::Result CKxZuneMultiMediaLibrary::AddItem(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* source = item->Object();
    const uint32_t flags = item->Flags();
    // The refusal is kept in r rather than returned, so the class and type tests below answer
    // first. With flag 0x200, a folder gets EKX_NOT_SUPPORTED from here, while a file whose suffix
    // is no media type gets EKX_NOT_SUPPORTED_TYPE.
    Kx::Result r = (flags & kAddUnsupported) ? Kx::EKX_NOT_SUPPORTED : Kx::KX_OK;
    const uint32_t cls = Kx::FileSystem::ClassOfObject(source);
    if (cls == Kx::kClassContainer)
        return r; // a folder changes nothing here
    if (cls != Kx::kClassItem)
        return Kx::EKX_NOT_SUPPORTED;
    Kx::Guid type = Kx::FileSystem::TypeOfObject(source);
    if (!IsMediaType(type)) {
        QString name;
        if (Kx::FileSystem::TextProperty(source, Kx::FileSystem::kKeyFileName, &name)) {
            type = FileTypes().TypeForSuffix(type, QFileInfo(name).suffix());
            if (!IsMediaType(type))
                return Kx::EKX_NOT_SUPPORTED_TYPE;
            // Written back to the source because the import below is handed that object, not the
            // local type.
            Kx::CheckResult(source->SetType(type));
        }
    }
    if (Kx::Failed(r))
        return r;
    // Either bit, 0x1 or 0x2, skips the check. When it runs, only EKX_ALREADY_EXIST stops the add;
    // another failure of the check lets it go on.
    if (!(flags & kAddSkipDuplicateCheck)) {
        const Kx::Result duplicate = Kx::Transfer::CheckDuplicateObject(static_cast<IKxObject*>(this), source);
        if (duplicate == Kx::EKX_ALREADY_EXIST)
            return duplicate;
    }

    QString path;
    CKxPtr<IKxObject> added;
    if (flags & kAddByReference) {
        QString folder, name;
        if (!Kx::FileSystem::TextProperty(source, Kx::FileSystem::kKeyFilePath, &folder)
            || !Kx::FileSystem::TextProperty(source, Kx::FileSystem::kKeyFileName, &name) || name.isEmpty())
            return Kx::EKX_INVALID_PARAMETER;
        path = Kx::FileSystem::JoinPath(folder, name);
        // Only a file of the Zune folders becomes an item where it lies: a
        // later delete removes the file, which must be the collection's own.
        QStringList own;
        Kx::CheckResult(AllZuneFolders(&own));
        if (!IsInsideZuneFolders(path, own))
            return Kx::EKX_FILE_NO_PERMISSION;
        r = Kx::MultiMedia::ReferenceFile(m_repository, &path, added.ResetForOutput());
    } else {
        QString target = TargetFolderOf(source);
        if (!target.isEmpty()) {
            // A named folder must be one of the Zune folders or below one.
            const QString canonical = QFileInfo(target).canonicalFilePath();
            QStringList own;
            Kx::CheckResult(AllZuneFolders(&own));
            // The canonical path has links and ".." resolved, so a target such as "Music/../Other"
            // is judged by where it leads. It is empty for a path that does not exist, which is
            // refused here as well. contains() admits a Zune folder itself, IsInsideZuneFolders
            // what lies below one.
            if (canonical.isEmpty() || (!own.contains(canonical) && !IsInsideZuneFolders(canonical, own)))
                return Kx::EKX_FILE_NO_PERMISSION;
            // The copy goes to the very path that was checked, not to the text the client gave.
            target = canonical;
        } else {
            Kx::CheckResult(ZuneFolder(type, &target));
        }
        // Covers both ways of choosing: a named target may turn out to be a file, and the folder
        // from the settings may be unset or gone.
        if (target.isEmpty() || !QFileInfo(target).isDir())
            return Kx::EKX_FOLDER_NOT_FOUND;
        // Goes in as the folder and is passed by address; TakeAddedFile below gets whatever the
        // import leaves in it.
        path = target;
        r = Kx::MultiMedia::ImportIntoFolder(m_repository, &path, source, static_cast<IKxObject*>(this), flags,
                                             added.ResetForOutput(), session);
    }
    // r is handed on untested, so a failed import or reference also ends here. The flag is true
    // for a copy made by this call and false for a file taken where it lay, which was there before
    // the add.
    return Kx::MultiMedia::TakeAddedFile(static_cast<IKxObject*>(this), m_repository, item, session, path, r, added,
                                         !(flags & kAddByReference), "Zune: a copy that became no item stays:");
}

Kx::Result CKxZuneMultiMediaLibrary::UpdateItem(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* source = item->Object();
    if (!source)
        return Kx::EKX_INVALID_PARAMETER;
    QString old;
    Kx::CheckResult(GetObjectMapValue(item->ObjectId(), &old));
    QString path = old;
    // The path is passed as a variable the repository may change. If it comes back different, it
    // is queued under the same id, so the item keeps its identity. The repository is not tested
    // here; ApplyOperation has done that.
    const Kx::Result r = m_repository->RegisterFileObject(source, path);
    if (Kx::Failed(r) || path == old)
        return r;
    return session->AddPathWithId(item->ObjectId(), Utf16(path));
}

Kx::Result CKxZuneMultiMediaLibrary::DeleteChild(void*, Kx::Guid id, IKxStorageSession* session)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!m_repository)
            return Kx::EKX_NOT_INITIALIZED;
        // The store holds the playlists and albums of this storage too: an
        // id of theirs never deletes their file through this library.
        CKxPtr<IKxObject> child;
        Kx::Guid parent;
        if (session && Kx::Succeeded(session->GetObject(id, child.ResetForOutput(), nullptr)) && child
            && Kx::Succeeded(child->GetPid(&parent)) && parent != Kx::FileSystem::OidOfObject(static_cast<IKxObject*>(this)))
            return Kx::EKX_NOT_SUPPORTED;
        QString path;
        // A path that cannot be looked up ends the delete here, before a file is touched.
        Kx::CheckResult(GetObjectMapValue(id, &path));
        QStringList own;
        Kx::CheckResult(AllZuneFolders(&own));
        if (!IsInsideZuneFolders(path, own)) {
            // The item goes; a file outside the Zune folders is not the
            // collection's to remove.
            LogPath("Zune: file outside the Zune folders kept:", path, Kx::EKX_FILE_NO_PERMISSION);
            return Kx::KX_OK;
        }
        return m_repository->DeleteFile(path);
    });
}

Kx::Result CKxZuneMultiMediaLibrary::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession* session)
{
    if (!item)
        return Kx::EKX_INVALID_PARAMETER;
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    // AddItem and UpdateItem use CheckResult without a Guard of their own, so they must be called
    // inside this one. DeleteChild has its own, being callable directly.
    return Kx::Guard([&]() -> Kx::Result {
        if (!m_repository)
            return Kx::EKX_NOT_INITIALIZED;
        switch (item->Kind()) {
        case Kx::kOperAdd:
            if (!item->Object())
                return Kx::EKX_INVALID_PARAMETER;
            return AddItem(item, session);
        case Kx::kOperUpdate:
            return UpdateItem(item, session);
        case Kx::kOperDelete:
            // A delete needs just the id, so unlike an add it is not refused when the item carries
            // no object.
            return DeleteChild(nullptr, item->ObjectId(), session);
        default:
            return Kx::EKX_NOT_SUPPORTED;
        }
    });
}
