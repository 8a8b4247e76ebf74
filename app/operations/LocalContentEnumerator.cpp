/*
 * Walks PC media libraries and turns their playlists, photo albums or videos into rows with an id,
 * a title and byte sizes. The public request methods file an operation through request();
 * runNextOperation later takes one off the queue, and the kind stored in it picks the library type
 * for baseEnumerateContent. That walk goes from storage to library container to entry, and
 * readContainer makes a row of an entry or leaves it out. One failure code is passed by reference
 * through the walk and keeps the first error, so an unreadable library does not stop the next one.
 * The LocalContent helpers also serve the artist enumeration.
 */
#include "LocalContentEnumerator.h"

#include "KxAppUtilities.h"
#include "KxCommonOperationsAccess.h"
#include "KxObjectIds.h"
#include "OperationLogging.h"
#include "ProgressInterface.h"

#include "QKxContainers.h"
#include "QKxFiles.h"
#include "QKxLibraries.h"
#include "QKxStorages.h"

#include <QDebug>
#include <QThread>

#include <memory>

namespace Kx::App {

namespace {

const auto Q = KxCommonAccess::qid;
// Initial capacity for the rows of a library, not a limit: the list grows past it.
constexpr qsizetype kReservedItems = 20;

// What a child of a library container must not be (or must be) to be
// listed: the players' generated playlists, and the wanted type otherwise.
QUuid exclusionId(const QUuid& libraryType, const QUuid& libraryId)
{
    // Two of the music storages have a generated-playlist format of their own; every other music
    // library falls through to the last return. The id is a format here, and readContainer skips
    // containers that carry it.
    if (libraryType == Q(KX_TYPE_MUSIC_FILE)) {
        if (libraryId == Q(KX_FORMAT_ITUNES_STORAGE))
            return Q(KX_FORMAT_ITUNES_SMART_PLAYLIST);
        if (libraryId == Q(KX_FORMAT_ZUNE_STORAGE))
            return Q(KX_FORMAT_ZUNE_AUTO_PLAYLIST);
        return Q(KX_FORMAT_WMP_AUTO_PLAYLIST);
    }
    // For photos the meaning flips: this is the type a container must have to be listed.
    if (libraryType == Q(KX_TYPE_IMAGE_FILE))
        return Q(KX_TYPE_ALBUM);
    return Q(KX_TYPE_VIDEO_FILE);
}

} // namespace

namespace LocalContent {

// The pointers refer to the elements of the caller's list, so that list must outlive them and must
// not be resized while they are in use. The reference is non-const because the pointers are.
QList<ToDeviceRule*> rulePointers(QList<ToDeviceRule>& rules)
{
    QList<ToDeviceRule*> out;
    out.reserve(rules.size());
    for (ToDeviceRule& rule : rules)
        out.append(&rule);
    return out;
}

bool readFileSize(QKxObject* object, quint64& size, Kx::Result& failure)
{
    quint64 value = 0;
    const Kx::Result r = KxCommonAccess::readUInt64(object, KxCommonAccess::fileSizeKey(), value);
    // The caller's size is written on this path alone; after a false answer it still holds what it
    // held before.
    if (r == Kx::KX_OK) {
        size = value;
        return true;
    }
    // A file the engine holds no size for is not content of a known size;
    // a read that failed is a failure of the run.
    if (r != Kx::EKX_NOT_FOUND)
        keepFirstFailure(failure, r);
    return false;
}

} // namespace LocalContent

LocalContentEnumerator::LocalContentEnumerator()
{
    qDebug() << "LocalContentEnumerator::LocalContentEnumerator";
}

LocalContentEnumerator::~LocalContentEnumerator()
{
    qDebug() << "LocalContentEnumerator::~LocalContentEnumerator";
}

// The rules are copied into the operation by value, so a later change to the caller's list does
// not reach a request that is still waiting in the queue.
void LocalContentEnumerator::request(int kind, const char* name, const QList<ToDeviceRule>& rules, bool activeOnly,
                                     ProgressInterface* receiver)
{
    qDebug() << name;
    TContentEnumOp op;
    op.receiver = receiver;
    op.kind = kind;
    op.rules = rules;
    op.bRefreshActiveRulesOnly = activeOnly;
    enqueue(op);
}

void LocalContentEnumerator::enumMusicPlaylist(const QList<ToDeviceRule>& rules, bool bRefreshActiveRulesOnly,
                                               ProgressInterface* receiver)
{
    request(kMusicPlaylists, "LocalContentEnumerator::enumMusicPlaylist", rules, bRefreshActiveRulesOnly, receiver);
}

void LocalContentEnumerator::enumPhotoAlbums(const QList<ToDeviceRule>& rules, bool bRefreshActiveRulesOnly,
                                             ProgressInterface* receiver)
{
    request(kPhotoAlbums, "LocalContentEnumerator::enumPhotoAlbums", rules, bRefreshActiveRulesOnly, receiver);
}

void LocalContentEnumerator::enumVideo(const QList<ToDeviceRule>& rules, bool bRefreshActiveRulesOnly,
                                       ProgressInterface* receiver)
{
    request(kVideos, "LocalContentEnumerator::enumVideo", rules, bRefreshActiveRulesOnly, receiver);
}

// Handles at most one request per call. The lambda holds op and api by reference, so it has to run
// before this method returns, and the receiver is cleared only after runRequest is done with it.
void LocalContentEnumerator::runNextOperation(QKxApi* api)
{
    TContentEnumOp op;
    if (!takeNext(&op))
        return;
    OperationLogging scope(QStringLiteral("LocalContentEnumerator::runNextOperation"), static_cast<quint32>(op.kind));
    resetProgressRange();
    if (!op.receiver)
        return;
    setReceiver(op.receiver);
    runRequest(op.receiver, [&]() -> AbstractOperationResult* {
        switch (op.kind) {
        case kMusicPlaylists: return baseEnumerateContent(api, op, Q(KX_TYPE_MUSIC_FILE), 9);
        case kPhotoAlbums: return baseEnumerateContent(api, op, Q(KX_TYPE_IMAGE_FILE), 10);
        case kVideos: return baseEnumerateContent(api, op, Q(KX_TYPE_VIDEO_FILE), 11);
        // An unknown kind still yields a result object, with an error status in place of rows.
        default: {
            auto* result = new LocalContentEnumResult(9);
            result->status = Kx::EKX_INVALID_PARAMETER;
            return result;
        }
        }
    });
    setReceiver(nullptr);
}

LocalContentEnumResult* LocalContentEnumerator::baseEnumerateContent(QKxApi* api, const TContentEnumOp& op,
                                                                     const QUuid& libraryType, int resultType)
{
    const QString line = QStringLiteral("LocalContentEnumerator::baseEnumerateContent, thread: %1, for local.")
                             .arg(QThread::currentThread()->objectName());
    qDebug() << line;
    PerfLogging timer(line);
    raiseProgressMaximum(1);
    clearLastEngineResult();
    auto* result = new LocalContentEnumResult(resultType);

    const QUuid containerFormat = mediaPlayerLibraryFormat(libraryType);
    QList<QUuid> libraries;
    getLocalSupportedStorages(api, libraryType, libraries);
    // The range counts all supported libraries, including those isListed skips below: with three
    // libraries it is three times kProgressStart, even if one is read.
    setProgressMaximum(kProgressStart * static_cast<quint32>(libraries.size()));

    // op is const while the pointer list needs mutable rules, hence a local copy. It lives to the
    // end of the method, so the pointers into it stay valid during collectRuleLibraries.
    QList<ToDeviceRule> rules = op.rules;
    QSet<QUuid> active;
    bool wholeMusicLibrary = false;
    collectRuleLibraries(LocalContent::rulePointers(rules), active, wholeMusicLibrary);
    // With no library in use by a rule, isListed would reject every library of an active-only run.
    // The opposite run goes on, because an empty set then lets all of them through.
    if (active.isEmpty() && op.bRefreshActiveRulesOnly) {
        qDebug() << "baseEnumerateContent finished because there are no active supported applications.";
        return result;
    }

    // Starts from the engine result left by the calls above, so a failure in finding the storages
    // is reported even if each later read succeeds.
    Kx::Result failure = lastEngineResult();
    const bool videos = libraryType == Q(KX_TYPE_VIDEO_FILE);
    for (const QUuid& libraryId : std::as_const(libraries)) {
        if (isCanceled())
            break;
        if (!LocalContent::isListed(op.bRefreshActiveRulesOnly, active, libraryId))
            continue;
        const QUuid exclusion = exclusionId(libraryType, libraryId);
        std::unique_ptr<QKxStorage> storage(
            getStorage(api, Q(KX_ID_LOCAL_COMPUTER), Q(KX_SERVICE_MULTIMEDIA), libraryId, 1));
        if (!storage) {
            LocalContent::keepFirstFailure(failure, lastEngineResult());
            continue;
        }
        qDebug() << QStringLiteral("baseEnumerateContent -> Storage = %1").arg(storage->getName());
        QKxObjectList children;
        // A partial child list is recorded as a failure, but the children that did arrive are
        // still read, unlike a partial entry list further down, which drops the library.
        if (!enumerateObject(storage.get(), children, 0, QUuid(), false) && !isCanceled())
            LocalContent::keepFirstFailure(failure, lastEngineResult());
        for (QKxObject* child : std::as_const(children)) {
            if (isCanceled())
                break;
            qDebug() << QStringLiteral("baseEnumerateContent -> enumerate = %1 %2")
                            .arg(child->getName(), child->getFormatString());
            auto* library = qobject_cast<QKxLibrary*>(child);
            if (!library || library->getFormat() != containerFormat)
                continue;
            QKxObjectList entries;
            // Videos are filtered by type in the enumeration itself; for music and photos no type
            // is passed and readContainer does the sorting out.
            const bool whole =
                enumerateObject(library, entries, KxCommonOperations::kEnumRefresh, videos ? libraryType : QUuid(), false);
            // Sent before the check for completeness, so listeners hear of the refresh even when
            // the entries turn out partial.
            emit storageRefreshed(static_cast<ELibraryType>(libraryKind(libraryId, containerFormat)));
            if (!whole && !isCanceled()) {
                // A partial list would show a library with rows missing.
                LocalContent::keepFirstFailure(failure, lastEngineResult());
                continue;
            }
            ContentItemList items;
            items.reserve(kReservedItems);
            for (QKxObject* entry : std::as_const(entries)) {
                if (isCanceled())
                    break;
                readContainer(entry, libraryType, exclusion, items, failure);
            }
            // Inserted even when no row was made, so a library that was read and found empty can
            // be told from one that failed and has no key in the map.
            result->mapItems.insert(libraryId, items);
        }
    }
    // Cancellation takes precedence over any failure kept so far. Rows gathered up to then stay in
    // the result, so its status must be checked before the lists are taken as complete.
    if (isCanceled())
        result->status = Kx::EKX_CANCELLED;
    else
        result->status = failure;
    return result;
}

void LocalContentEnumerator::readContainer(QKxObject* entry, const QUuid& libraryType, const QUuid& exclusion,
                                           ContentItemList& items, Kx::Result& failure)
{
    ContentItem item;
    item.reset();
    // A video is a row by itself, not a container: a file of 1000 bytes gives one row whose
    // fullSizes holds the single value 1000. Without a readable size there is no row.
    if (libraryType == Q(KX_TYPE_VIDEO_FILE)) {
        auto* media = qobject_cast<QKxMediaFile*>(entry);
        if (!media || entry->getType() != libraryType)
            return;
        quint64 size = 0;
        if (!LocalContent::readFileSize(media, size, failure))
            return;
        item.id = media->getOid();
        item.name = media->getTitle();
        if (item.name.isEmpty())
            item.name = media->getName();
        item.fullSizes.append(size);
        item.updateTotals();
        items.append(item);
        return;
    }

    auto* container = qobject_cast<QKxVirtualContainer*>(entry);
    if (!container)
        return;
    // The same id is a required type for photos and a forbidden format for music.
    const bool listed = libraryType == Q(KX_TYPE_IMAGE_FILE) ? container->getType() == exclusion
                                                              : container->getFormat() != exclusion;
    if (!listed)
        return;
    item.id = container->getOid();
    item.name = container->getTitle();
    if (item.name.isEmpty())
        item.name = container->getName();
    QKxObjectList members;
    if (!enumerateObject(container, members, 0, QUuid(), false)) {
        // A count read from half a list would be wrong: the row is left out.
        if (!isCanceled())
            LocalContent::keepFirstFailure(failure, lastEngineResult());
        return;
    }
    qDebug() << QStringLiteral("ContentEnum performance: nCount = %1").arg(members.size());
    // A container without members is listed with no sizes. This must come before the size loop,
    // since an empty fullSizes after that loop means that no member qualified, and the row is
    // dropped.
    if (members.isEmpty()) {
        item.updateTotals();
        items.append(item);
        return;
    }
    item.fullSizes.reserve(members.size());
    // Kept apart from failure on purpose: failure may already hold an error from an earlier
    // container, and testing it below would then drop each later row as well.
    Kx::Result unread = Kx::KX_OK;
    for (QKxObject* member : std::as_const(members)) {
        if (isCanceled())
            return;
        quint64 size = 0;
        if (member->getType() == libraryType && LocalContent::readFileSize(member, size, unread))
            item.fullSizes.append(size);
    }
    // A size that could not be read leaves the row out rather than listed
    // with a wrong total.
    LocalContent::keepFirstFailure(failure, unread);
    // Members of another type or without a size are passed over. Of five members, one of another
    // type and one without a size, three sizes remain and the row is listed; if none remains, or
    // one read failed, it is not.
    if (item.fullSizes.isEmpty() || Kx::Failed(unread))
        return;
    item.updateTotals();
    items.append(item);
}

} // namespace Kx::App
