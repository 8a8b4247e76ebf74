/*
 * Turns folders holding pictures or videos into albums, and fills each album with references to
 * the files in its folder. LoadChildren walks down from the Zune folders, looks up the id recorded
 * for each media folder and passes both to ListFolder, which reports the folder to the session as
 * new, as changed, or not at all. The folder path stored on the album joins the two classes:
 * ListFolder writes it, and ReadReferences later lists the files from it. ProcessChild starts that
 * second step through the album's Refresh.
 */
#include "KxZuneAlbums.h"

#include "KxDatabaseLookup.h"
#include "KxDatabaseQueries.h"
#include "KxFileSystemIds.h"
#include "KxFsHelpers.h"
#include "KxFsObjects.h"
#include "KxGuidList.h"
#include "KxLogger.h"
#include "KxPlaylistFolders.h"
#include "KxStorageSession.h"
#include "KxZuneIds.h"
#include "KxZunePropInfo.h"
#include "KxZuneReferences.h"
#include "KxZuneSettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Kx::Zune;
using Kx::FileSystem::Utf16;

namespace {

constexpr uint32_t kEnumRefused = 0x40;
constexpr uint32_t kAlbumAttributes = 0x10001;

// "*.ext" for every picture suffix, then every video suffix.
QStringList MediaNameFilters()
{
    QStringList filters;
    for (const Kx::Guid& type : {kTypeImage, kTypeVideo}) {
        for (const QString& suffix : FileTypes().SuffixesOf(type))
            filters << QStringLiteral("*.") + suffix;
    }
    return filters;
}

// The media files directly in `folder` (no links, no descent), in name order.
QStringList MediaFilesIn(const QString& folder)
{
    QDir dir(folder);
    // QDir compares name filters without regard to letter case by default, so "*.jpg" also takes
    // IMG.JPG. Hidden files stay out, as QDir::Hidden is not among the filters below.
    dir.setNameFilters(MediaNameFilters());
    dir.setFilter(QDir::Files | QDir::NoSymLinks);
    dir.setSorting(QDir::Name);
    QStringList out;
    for (const QFileInfo& file : dir.entryInfoList())
        out << file.absoluteFilePath();
    return out;
}

// Shared by the library and its albums: a null item is a bad parameter, and every real operation
// is unsupported.
Kx::Result ApplyNothing(CKxOperItem* item) { return item ? Kx::EKX_NOT_SUPPORTED : Kx::EKX_INVALID_PARAMETER; }

} // namespace

// ---- the library -----------------------------------------------------------------------------

Kx::Result CKxZuneAlbums::LoadChildren(uint32_t options, IKxStorageSession* session)
{
    if (options & kEnumRefused)
        return Kx::EKX_NOT_SUPPORTED;
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        QStringList tops;
        QStringList videos;
        Kx::CheckResult(ZuneFolders(kTypeImage, &tops));
        Kx::CheckResult(ZuneFolders(kTypeVideo, &videos));
        tops << videos;
        Kx::Result r = Kx::KX_OK;
        int albums = 0;
        // Shared by all top folders, so a folder reached from two of them, say a video folder
        // inside the picture folder, is listed and counted once. Folders without media are entered
        // too, which saves looking into them again.
        QSet<QString> walked;
        // Breadth first, links never followed, so every folder is met once
        // per top folder and the depth is bounded.
        for (const QString& top : std::as_const(tops)) {
            QList<std::pair<QString, int>> pending{{top, 0}};
            while (!pending.isEmpty()) {
                const auto [folder, depth] = pending.takeFirst();
                QDir dir(folder);
                dir.setFilter(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
                dir.setSorting(QDir::Name);
                for (const QFileInfo& sub : dir.entryInfoList()) {
                    const QString path = QDir::fromNativeSeparators(sub.absoluteFilePath());
                    // Queued before the walked test, because a folder already seen from another
                    // top may lie at a smaller depth here and so be followed further down. With
                    // kMaxDepth 64, a folder at depth 62 queues its children as 63; the children
                    // of those, at 64, can still become albums but are not descended into.
                    if (depth + 1 < kMaxDepth)
                        pending.append({path, depth + 1});
                    if (walked.contains(path))
                        continue;
                    walked.insert(path);
                    if (MediaFilesIn(path).isEmpty())
                        continue;
                    // Counts every media folder met, unchanged ones included. The one after
                    // kMaxAlbums ends the whole listing, not just this top folder, and returns any
                    // earlier failure.
                    if (++albums > kMaxAlbums)
                        return r;
                    // Only a folder the storage definitely lacks gets a
                    // fresh id. A look-up that failed (the database busy
                    // past its wait, or closing) is thrown on: the listing
                    // ends with it, as the next folders would meet the same
                    // database, and the folder keeps the id it may have.
                    Kx::Guid id;
                    const bool fresh = Kx::Db::KeyIsFree(FindPathId(session, path, &id));
                    // The inner Guard turns a failure thrown by ListFolder into a result, so that
                    // one bad folder does not unwind the walk. Only a cancellation stops it here.
                    const Kx::Result listed =
                        Kx::Guard([&] { return ListFolder(path, fresh ? nullptr : &id, session); });
                    if (listed == Kx::EKX_CANCELLED)
                        return listed;
                    // Keeps the latest failure; a later success does not clear it, so the caller
                    // learns that some folder failed although the others were listed.
                    if (Kx::Failed(listed))
                        r = listed; // the walk goes on
                }
            }
        }
        return r;
    });
}

Kx::Result CKxZuneAlbums::ListFolder(const QString& path, const Kx::Guid* known, IKxStorageSession* session)
{
    const QString name = QFileInfo(path).fileName().trimmed();
    // Tested before an id is recorded, so a folder named with spaces only leaves no path entry
    // behind. Only the displayed name is trimmed; the path keeps its spaces, as it must still open
    // the folder.
    if (name.isEmpty())
        return Kx::KX_OK;
    Kx::Guid id;
    if (known) {
        id = *known;
    } else {
        id = Kx::FileSystem::NewRandomId();
        if (Kx::Failed(session->AddPathWithId(id, Utf16(path))))
            return Kx::KX_OK; // no id for the folder: it is left out
    }
    // A folder's time moves when entries are added, removed or renamed in it, not when a file's
    // content is rewritten in place. It is compared in whole seconds.
    const int64_t modified = QFileInfo(path).lastModified().toSecsSinceEpoch();
    // A recorded path alone does not make the object known: an id found for the path but unknown
    // to the session goes on below and is used for a new album.
    if (session->IsKnownObject(id)) {
        if (StoredModifiedIs(id, modified))
            return Kx::KX_OK;
        CKxPtr<IKxObject> album;
        Kx::CheckResult(session->GetObject(id, album.ResetForOutput(), nullptr));
        if (!album)
            return Kx::EKX_NOT_FOUND;
        CKxPtr<CKxVariant> value(new CKxVariant());
        Kx::CheckResult(value->SetDateTimeValue(modified));
        // The album must carry the new time into the update, since StoredModifiedIs decides by the
        // stored one whether the folder counts as changed.
        Kx::CheckResult(album->SetPropertyImpl(Kx::kKeyModifiedTime, value, Kx::kPropFlagsPublic));
        return session->UpdateObject(album, kUpdateChanged);
    }
    CKxPtr<CKxZuneAlbum> album(new CKxZuneAlbum());
    CKxPtr<IKxObject> object(static_cast<IKxObject*>(album.Get()));
    Kx::CheckResult(object->SetOid(id));
    Kx::CheckResult(object->SetClass(Kx::kClassContainer));
    Kx::CheckResult(object->SetName(Utf16(name)));
    Kx::CheckResult(object->SetFormat(Kx::kFormatAbstract));
    Kx::CheckResult(object->SetAttributes(kAlbumAttributes));
    // ReadReferences finds the album's files through this property alone; without it the album
    // would stay empty.
    Kx::FileSystem::SetTextProperty(object, Kx::FileSystem::kKeyFolderPath, path);
    CKxPtr<CKxVariant> value(new CKxVariant());
    Kx::CheckResult(value->SetDateTimeValue(modified));
    Kx::CheckResult(object->SetPropertyImpl(Kx::kKeyModifiedTime, value, Kx::kPropFlagsPublic));
    Kx::CheckResult(InitializeChild(object));
    Kx::CheckResult(session->AddObject(object, 0));
    return Kx::MultiMedia::StampAddedNow(object);
}

Kx::Result CKxZuneAlbums::ProcessChild(Kx::Guid, IKxObject* child, IKxStorageSession*)
{
    if (!child)
        return Kx::EKX_INVALID_POINTER;
    return child->Refresh(0);
}

Kx::Result CKxZuneAlbums::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession*)
{
    return ApplyNothing(item);
}

// ---- an album --------------------------------------------------------------------------------

Kx::Result CKxZuneAlbum::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetType(kTypeAlbum));
        return CKxVirtualContainer::Initialize();
    });
}

Kx::Result CKxZuneAlbum::Uninitialize()
{
    return Kx::Guard([&] { return CKxVirtualContainer::Uninitialize(); });
}

Kx::Result CKxZuneAlbum::GetPropInfoList(IKxPropInfoList** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        // Each call makes a new list, and Detach passes its reference to the caller.
        CKxPtr<IKxPropInfoList> list(new CKxPropInfoZuneLibraryAlbum());
        *out = list.Detach();
        return Kx::KX_OK;
    });
}

// Rebuilds the references from the folder's present content, whatever flags are passed. The new
// list is filled first, so a failed read returns before SetReferences and the old references are
// not replaced.
Kx::Result CKxZuneAlbum::Refresh(uint32_t)
{
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<CKxGuidList> list(new CKxGuidList());
        Kx::CheckResult(ReadReferences(list));
        return CKxContainerObject::SetReferences(list, Kx::kReferencesFull);
    });
}

Kx::Result CKxZuneAlbum::ReadReferences(IKxGuidList* list)
{
    if (!list)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        QString folder;
        // An album without a folder path is no error: the list stays as passed in, so Refresh then
        // sets an empty one.
        if (!Kx::FileSystem::TextProperty(static_cast<IKxObject*>(this), Kx::FileSystem::kKeyFolderPath, &folder)
            || folder.isEmpty())
            return Kx::KX_OK;
        return ReadFileReferences(this, MediaFilesIn(folder), list);
    });
}

Kx::Result CKxZuneAlbum::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession*)
{
    return ApplyNothing(item);
}
