/*
 * Builds a tree of artists, albums and track sizes for the music libraries on the PC. A queued
 * request reaches enumMusicArtistAlbumPrivate through runNextOperation. For each library selected
 * by the rules it refreshes the media library first, then looks among the smart views for one
 * grouped by artist and album, and passes that view to buildArtists. Finished artists are stored
 * in the result and also sent out one by one through enumArtistAlbumProgress, which connectSignals
 * ties to the receiver. An artist that could not be read in full is left out, and the first error
 * becomes the status of the run.
 */
#include "LocalContentEnumeratorArtist.h"

#include "KxCommonOperationsAccess.h"
#include "KxObjectIds.h"
#include "OperationLogging.h"
#include "ProgressInterface.h"

#include "QKxLibraries.h"
#include "QKxPropId.h"
#include "QKxStorages.h"

#include <QDebug>
#include <QThread>

#include <memory>

namespace Kx::App {

namespace {

const auto Q = KxCommonAccess::qid;
// The media properties a view groups by: artist, then album.
constexpr quint32 kArtistProperty = 224;
constexpr quint32 kAlbumProperty = 240;

// The constants carry four low bits that are not part of the id the engine returns, so they are
// shifted off before comparing: 224 >> 4 is 14 for artist, 240 >> 4 is 15 for album. A null key
// answers false.
bool isMediaKey(const QKxPropId* id, quint32 property)
{
    return id && id->key().category == KX_CATEGORY_MEDIA && id->getId() == (property >> 4);
}

} // namespace

LocalContentEnumeratorArtist::LocalContentEnumeratorArtist()
{
    qDebug() << "LocalContentEnumeratorArtist::LocalContentEnumeratorArtist";
}

LocalContentEnumeratorArtist::~LocalContentEnumeratorArtist()
{
    qDebug() << "LocalContentEnumeratorArtist::~LocalContentEnumeratorArtist";
}

void LocalContentEnumeratorArtist::enumMusicArtistAlbum(const QList<ToDeviceRule>& rules,
                                                        bool bRefreshActiveRulesOnly, ProgressInterface* receiver)
{
    qDebug() << "LocalContentEnumeratorArtist::enumMusicArtistAlbum";
    TContentEnumOp op;
    op.receiver = receiver;
    op.rules = rules;
    op.bRefreshActiveRulesOnly = bRefreshActiveRulesOnly;
    enqueue(op);
}

// Both connections are attempted before the results are combined, so the common signals are
// connected even if the receiver is no ProgressInterface; the answer is then false. The cast to
// bool tells whether Qt made the connection.
bool LocalContentEnumeratorArtist::connectSignals(QObject* receiver)
{
    qDebug() << "LocalContentEnumeratorArtist::connectSignals";
    auto* target = qobject_cast<ProgressInterface*>(receiver);
    const bool own = target
                     && static_cast<bool>(connect(this, &LocalContentEnumeratorArtist::enumArtistAlbumProgress, target,
                                                  &ProgressInterface::enumArtistAlbumProgress));
    const bool common = KxCommonOperations::connectSignals(receiver);
    return own && common;
}

// This object serves one request after another, so the artist signal is disconnected from all its
// targets once a run ends. A connection left behind would send the next request's artists to the
// previous receiver too.
void LocalContentEnumeratorArtist::runNextOperation(QKxApi* api)
{
    TContentEnumOp op;
    if (!takeNext(&op))
        return;
    OperationLogging scope(QStringLiteral("LocalContentEnumeratorArtist::runNextOperation"), kOperationCode);
    resetProgressRange();
    if (!op.receiver)
        return;
    setReceiver(op.receiver);
    runRequest(op.receiver, [&]() -> AbstractOperationResult* { return enumMusicArtistAlbumPrivate(api, op); });
    // The artists reported go to this receiver only.
    disconnect(this, &LocalContentEnumeratorArtist::enumArtistAlbumProgress, nullptr, nullptr);
    setReceiver(nullptr);
}

// Accepts exactly two grouping keys in this order, because buildArtists takes the first level
// below the view as artists and the second as albums. Album before artist, or a third key, is
// refused. The size is tested first, as at() must not be called with an index out of range.
bool LocalContentEnumeratorArtist::isArtistAlbumView(QKxSmartView* view)
{
    if (!view)
        return false;
    QKxPropIdList keys;
    if (Kx::Failed(view->getViewPropIdList(keys)))
        return false;
    return keys.size() == 2 && isMediaKey(keys.at(0), kArtistProperty) && isMediaKey(keys.at(1), kAlbumProperty);
}

LocalContentEnumArtistResult* LocalContentEnumeratorArtist::enumMusicArtistAlbumPrivate(QKxApi* api,
                                                                                        const TContentEnumOp& op)
{
    const QString line = QStringLiteral("LocalContentEnumeratorArtist::enumMusicArtistAlbumPrivate, thread: %1, for local.")
                             .arg(QThread::currentThread()->objectName());
    qDebug() << line;
    PerfLogging timer(line);
    raiseProgressMaximum(1);
    clearLastEngineResult();
    auto* result = new LocalContentEnumArtistResult;
    // Copied into the result so that whoever receives it can tell which of the two sets of
    // libraries it covers.
    result->bRefreshActiveRulesOnly = op.bRefreshActiveRulesOnly;

    QList<ToDeviceRule> rules = op.rules;
    QSet<QUuid> active;
    bool wholeMusicLibrary = false;
    collectRuleLibraries(LocalContent::rulePointers(rules), active, wholeMusicLibrary);
    // Decided before the storages are looked up, so an active-only run with nothing to list costs
    // no engine search.
    if (active.isEmpty() && op.bRefreshActiveRulesOnly) {
        qDebug() << "enumMusicArtistAlbumPrivate finished because there are no active supported applications.";
        return result;
    }

    QList<QUuid> libraries;
    getLocalSupportedStorages(api, Q(KX_TYPE_MUSIC_FILE), libraries);
    // A failure while finding the storages is kept from the start; the libraries that were found
    // are still read.
    Kx::Result failure = lastEngineResult();
    const QUuid mediaFormat = Q(KX_FORMAT_MEDIA_LIBRARY), viewsFormat = Q(KX_FORMAT_SMARTVIEW_LIBRARY);
    for (const QUuid& libraryId : std::as_const(libraries)) {
        if (isCanceled())
            break;
        if (!LocalContent::isListed(op.bRefreshActiveRulesOnly, active, libraryId))
            continue;
        std::unique_ptr<QKxStorage> storage(
            getStorage(api, Q(KX_ID_LOCAL_COMPUTER), Q(KX_SERVICE_MULTIMEDIA), libraryId, 1));
        if (!storage) {
            LocalContent::keepFirstFailure(failure, lastEngineResult());
            continue;
        }
        QKxObjectList children;
        if (!enumerateObject(storage.get(), children, 0, QUuid(), false) && !isCanceled())
            LocalContent::keepFirstFailure(failure, lastEngineResult());

        // The views group what the media library holds: it is refreshed first.
        for (QKxObject* child : std::as_const(children)) {
            auto* library = qobject_cast<QKxLibrary*>(child);
            if (!library || library->getFormat() != mediaFormat)
                continue;
            // The entries themselves are not used; the enumeration is made for its refresh. If it
            // fails the error is kept, yet the views are still read and may show what the library
            // held before.
            QKxObjectList none;
            if (!enumerateObject(library, none, KxCommonOperations::kEnumRefresh, QUuid(), true) && !isCanceled())
                LocalContent::keepFirstFailure(failure, lastEngineResult());
            emit storageRefreshed(static_cast<ELibraryType>(libraryKind(libraryId, mediaFormat)));
        }

        // Ends the search at the first view that fits, across all view libraries of this storage,
        // so artists are not reported twice from a second view. A library without such a view gets
        // no entry in mapArtists.
        bool found = false;
        for (QKxObject* child : std::as_const(children)) {
            if (found || isCanceled())
                break;
            auto* library = qobject_cast<QKxLibrary*>(child);
            if (!library || library->getFormat() != viewsFormat)
                continue;
            qDebug() << "pKxLibrary->getName() = " << library->getName();
            QKxObjectList views;
            // Views that arrived before a failure are still searched, as the one needed may be
            // among them.
            if (!enumerateObject(library, views, 0, QUuid(), false) && !isCanceled())
                LocalContent::keepFirstFailure(failure, lastEngineResult());
            for (QKxObject* candidate : std::as_const(views)) {
                auto* view = qobject_cast<QKxSmartView*>(candidate);
                if (!view)
                    continue;
                qDebug() << "pKxSmartViewObject->getName() = " << view->getName();
                if (!isArtistAlbumView(view))
                    continue;
                ContentArtistItemList artists;
                buildArtists(view, libraryId, artists, failure);
                // Stored even if some artists were left out or the list is empty; the status tells
                // whether the run was complete.
                result->mapArtists.insert(libraryId, artists);
                found = true;
                break;
            }
        }
    }
    // A cancelled run reports that and not the error met earlier; the artists collected before it
    // remain in the result.
    if (isCanceled())
        result->status = Kx::EKX_CANCELLED;
    else
        result->status = failure;
    return result;
}

// Reads three levels, artist, album and track, and appends an artist only when all of its levels
// were read.
void LocalContentEnumeratorArtist::buildArtists(QKxEnumObject* view, const QUuid& libraryId,
                                                ContentArtistItemList& artists, Kx::Result& failure)
{
    const QUuid musicType = Q(KX_TYPE_MUSIC_FILE);
    // Records why a list came back incomplete. If the engine left no failing code, EKX_FAILED
    // stands in, so that a cut-off list cannot end as a success. On a cancel nothing is recorded,
    // since the caller sets that status itself.
    auto unreadList = [&] {
        if (isCanceled())
            return;
        const Kx::Result r = lastEngineResult();
        LocalContent::keepFirstFailure(failure, Kx::Failed(r) ? r : Kx::EKX_FAILED);
    };
    QKxObjectList artistObjects;
    if (!enumerateObject(view, artistObjects, 0, QUuid(), false))
        unreadList();
    for (QKxObject* artist : std::as_const(artistObjects)) {
        if (isCanceled())
            break;
        auto* artistEnum = qobject_cast<QKxEnumObject*>(artist);
        if (!artistEnum)
            continue;
        // Separate for each artist, so an error in one does not remove those that follow. With
        // three artists and an unreadable album in the second, the first and third are still
        // reported.
        Kx::Result artistFailure = Kx::KX_OK;
        QList<QUuid> albumIds;
        QList<QString> albumNames;
        ContentArtistItem::AlbumContent albumContent;
        QKxObjectList albums;
        if (!enumerateObject(artistEnum, albums, 0, QUuid(), false)) {
            unreadList();
            // Only marks the artist as incomplete. unreadList has run before it and put the
            // engine's own code in failure, which keeps the first error, so this general code does
            // not replace it.
            artistFailure = Kx::EKX_FAILED;
        }
        for (QKxObject* album : std::as_const(albums)) {
            if (isCanceled())
                break;
            auto* albumEnum = qobject_cast<QKxEnumObject*>(album);
            if (!albumEnum)
                continue;
            QKxObjectList tracks;
            if (!enumerateObject(albumEnum, tracks, 0, QUuid(), false)) {
                unreadList();
                artistFailure = Kx::EKX_FAILED;
                continue;
            }
            ContentArtistItem::TrackSizes sizes;
            for (QKxObject* track : std::as_const(tracks)) {
                if (isCanceled())
                    break;
                quint64 size = 0;
                // Tracks of another type, or without a size, are passed over without harm to the
                // artist; a failed read lands in artistFailure and removes the artist below.
                if (track->getType() == musicType && LocalContent::readFileSize(track, size, artistFailure))
                    sizes.insert(track->getOid(), size);
            }
            // An album with no sized track is left out of the ids, names and contents alike.
            if (sizes.isEmpty())
                continue;
            const QUuid albumId = album->getOid();
            // Ids and names are appended together, so the same index in both lists means the same
            // album. An album id met again adds no second entry, and the sizes from the later
            // visit take the place of the earlier ones.
            if (!albumIds.contains(albumId)) {
                albumIds.append(albumId);
                albumNames.append(album->getName());
            }
            albumContent.remove(albumId);
            albumContent.insert(albumId, sizes);
        }
        // Also covers a cancel in the middle of an artist, whose albums would be incomplete; the
        // check at the top of the loop then ends the walk.
        if (Kx::Failed(artistFailure) || isCanceled()) {
            // Some of the artist could not be read: reported with a smaller
            // total it would look complete.
            LocalContent::keepFirstFailure(failure, artistFailure);
            continue;
        }
        // Nothing failed here, the artist just has no album with sized tracks, so it is skipped
        // without an error.
        if (albumIds.isEmpty())
            continue;
        ContentArtistItem item;
        item.setContent(artist->getName(), artist->getOid(), albumIds, albumNames, albumContent);
        artists.append(item);
        // Sent after the artist is complete, so a receiver can show it at once while the remaining
        // ones are still being read.
        emit enumArtistAlbumProgress(libraryId, item);
    }
}

} // namespace Kx::App
