/*
 * Looks up storages, folders and media libraries in the engine, refreshes and creates libraries,
 * and turns engine notifications into progress signals. The look-ups build on one another:
 * getMediaLibrarySaveFolder goes through getMediaLibrary to getStorage and getStorages, while
 * createLibraryForPath adds getPathObject and a commit. Listings with progress run through
 * enumerateWithProgress, which publishes the running context in m_enumContext so that the progress
 * slot can cancel it once the receiver reports a cancel. Helpers that return only false or null
 * note the engine's code in many cases, and createLibraryForPath reads it back. Objects handed to
 * a caller belong to that caller.
 */
#include "KxCommonOperations.h"

#include "KxAppUtilities.h"
#include "KxCommonOperationsAccess.h"
#include "KxObjectIds.h"
#include "OperationLogging.h"
#include "ProgressInterface.h"
#include "TransferRules.h"

#include "QKxApi.h"
#include "QKxEnumContext.h"
#include "QKxEnumObject.h"
#include "QKxFiles.h"
#include "QKxGuid.h"
#include "QKxLibraries.h"
#include "QKxManageContext.h"
#include "QKxPropId.h"
#include "QKxServices.h"
#include "QKxStorages.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <memory>

namespace Kx::App {

// createLibraryForPath recognises the libraries it made earlier by exactly these two names, so a
// changed name would leave the old ones neither reused nor replaced.
const QString KxCommonOperations::kFromLocalLibraryName = QStringLiteral("Tandrel From Local library");
const QString KxCommonOperations::kToLocalLibraryName = QStringLiteral("Tandrel To Local library");

namespace {

const auto Q = KxCommonAccess::qid;
using KxCommonAccess::codeText;



// The first two flags show 1 when they share a bit with the mask. FullRefresh is compared with its
// whole mask and shows 1 only when every one of its bits is set.
QString flagsText(quint32 flags)
{
    return QStringLiteral("Refresh=%1, NoMetadataUpdate=%2, FullRefresh=%3")
        .arg((flags & KxCommonOperations::kEnumRefresh) ? 1 : 0)
        .arg((flags & KxCommonOperations::kEnumNoMetadataUpdate) ? 1 : 0)
        .arg((flags & KxCommonOperations::kEnumFullRefresh) == KxCommonOperations::kEnumFullRefresh ? 1 : 0);
}

// Takes the element at `index` out of an owning list; the caller owns it.
template <class T>
T* takeOut(QKxObjListT<T>& list, qsizetype index)
{
    return list.takeAt(index);
}

} // namespace

KxCommonOperations::KxCommonOperations()
{
    qDebug() << "KxCommonOperations::KxCommonOperations";
}

KxCommonOperations::~KxCommonOperations() = default;

// Refuses a receiver that is no ProgressInterface before anything is connected. Each connect, and
// the base class's call at the end, stands to the left of "&& ok", so one failure doesn't keep the
// later connections from being made; the result is true only if all of them succeeded.
bool KxCommonOperations::connectSignals(QObject* receiver)
{
    auto* pi = qobject_cast<ProgressInterface*>(receiver);
    if (!pi)
        return false;
    bool ok = true;
    ok = connect(this, &KxCommonOperations::transferStarted, pi, &ProgressInterface::transferStarted) && ok;
    ok = connect(this, &KxCommonOperations::transferTotalCountChanged, pi,
                 &ProgressInterface::transferTotalCountChanged)
         && ok;
    ok = connect(this, &KxCommonOperations::transferProgressValueChanged, pi,
                 &ProgressInterface::transferProgressValueChanged)
         && ok;
    ok = connect(this, &KxCommonOperations::transferFinished, pi, &ProgressInterface::transferFinished) && ok;
    ok = connect(this, &KxCommonOperations::transferFailed, pi, &ProgressInterface::transferFailed) && ok;
    m_progressTask = pi->progressTask();
    return KxOperationContainer::connectSignals(receiver) && ok;
}

void KxCommonOperations::resetProgressRange()
{
    m_progressOffset.store(0);
    m_progressMaximum.store(kProgressStart);
}

// Makes room for one more step only when the offset plus that step would pass the maximum. If the
// step were 100, offset 100 and maximum 100 would raise the maximum to 200, while a maximum of 300
// would stay.
void KxCommonOperations::growProgressMaximum()
{
    if (m_progressOffset.load() + kProgressStep > m_progressMaximum.load())
        m_progressMaximum.fetch_add(kProgressStep);
}

void KxCommonOperations::setReceiver(ProgressInterface* receiver)
{
    m_receiver.store(receiver);
}

// Without a receiver nothing counts as cancelled. The atomic is read once into a local, so a
// concurrent setReceiver can't swap the pointer between the test and the call; it doesn't keep the
// receiver alive, which therefore has to outlive its use here.
bool KxCommonOperations::isCanceled() const
{
    ProgressInterface* pi = m_receiver.load();
    return pi && pi->isCanceled();
}

// --- slots ---------------------------------------------------------------------

void KxCommonOperations::onEnumProgress(quint32 value)
{
    // The value counts within the current listing, and the offset stands for the steps already
    // finished: value 30 at offset 200 is reported as 230.
    emit progress(value + m_progressOffset.load(), m_progressMaximum.load());
    // The pointer is null when no listing is registered, so a late notification then only reports
    // progress and cancels nothing.
    QKxEnumContext* context = m_enumContext.load();
    if (context && isCanceled())
        context->cancel();
}

// True tells the calling slot that the commit is being cancelled and that it should report nothing
// more. While no manage context is registered the answer is false even after a cancel, and the
// slots go on reporting.
bool KxCommonOperations::cancelCommitIfAsked(quint32 value, const QString& name)
{
    QKxManageContext* context = m_manageContext.load();
    if (!context || !isCanceled())
        return false;
    qDebug() << "commit progress: cancellation detected at" << value << name;
    context->cancel();
    return true;
}

void KxCommonOperations::onCommitProgress(quint32 value)
{
    if (cancelCommitIfAsked(value))
        return;
    qCDebug(lcTransferProgress) << QStringLiteral("onCommitProgress, ulProgress:%1").arg(value);
}

void KxCommonOperations::onCommitItemProgress(quint32 value, const QString& name)
{
    if (cancelCommitIfAsked(value, name))
        return;
    quint32 second = 0;
    // The calculator returns the overall value and writes the second one through the pointer; both
    // go out in one signal so the receiver gets a matching pair.
    const int overall = m_progressCalculator.setProgress(value, &second, name);
    emit transferProgressValueChanged(static_cast<quint32>(overall), second);
}

void KxCommonOperations::onCommitCopied(const QUuid& sourceId, Kx::Result result, const QUuid& newId)
{
    qCDebug(lcTransferProgress) << QStringLiteral("onCommitCopied, oid:%1, result:%2, newOid:%3")
                    .arg(sourceId.toString(), codeText(result), newId.toString());
    // Every result is passed on here, so a copied item that already exists at the target still
    // moves the progress; countCommittedItem sorts out the failures.
    countCommittedItem(result);
}

void KxCommonOperations::onCommitAdded(const QKxObject& object, Kx::Result result)
{
    QKxObject copy(object);
    qCDebug(lcTransferProgress) << QStringLiteral("onCommitAdded: name:%1, result:%2").arg(copy.getName(), codeText(result));
    // Stricter than onCommitCopied: an added item that already exists is not counted.
    if (result == Kx::KX_OK)
        countCommittedItem(result);
}

// Advances the calculator by one finished item. An existing item and a transferred one are booked
// separately, and any other result returns before the signal, so a failed item leaves the progress
// where it was.
void KxCommonOperations::countCommittedItem(Kx::Result result)
{
    quint32 second = 0;
    int value = 0;
    if (result == Kx::EKX_ALREADY_EXIST)
        value = m_progressCalculator.setExistingItem(&second);
    else if (result == Kx::KX_OK)
        value = m_progressCalculator.setTransferredItem(&second);
    else
        return;
    emit transferProgressValueChanged(static_cast<quint32>(value), second);
}

// --- look-ups ------------------------------------------------------------------

bool KxCommonOperations::getStorages(QKxApi* api, const QUuid& deviceId, const QUuid& serviceType,
                                     QKxStorageList& storages)
{
    if (!api)
        return false;
    PerfLogging timer(QStringLiteral("KxCommonOperations::getStorages"));
    const Kx::Result r = api->getStorages(deviceId, serviceType, storages);
    qDebug() << "QKxApi getStorages status:" << Qt::hex << static_cast<quint32>(r) << codeText(r);
    if (r != Kx::KX_OK) {
        noteEngineResult(r);
        emit failed(r);
        // The caller gets an empty list together with false, whatever the failed call had put into
        // it.
        storages.clear();
        return false;
    }
    return true;
}

// Finds the first storage whose type (match 0) or format (match 1) equals the id; any other match
// value finds nothing. Null means either no such storage or a failed engine call, and in the
// second case getStorages has noted the code. The caller owns the result.
QKxStorage* KxCommonOperations::getStorage(QKxApi* api, const QUuid& deviceId, const QUuid& serviceType,
                                           const QUuid& id, int match)
{
    QKxStorageList storages;
    if (!getStorages(api, deviceId, serviceType, storages))
        return nullptr;
    for (qsizetype i = 0; i < storages.size(); ++i) {
        QKxStorage* storage = storages.at(i);
        if (!storage)
            continue;
        const bool found = (match == 0 && storage->getType() == id) || (match == 1 && storage->getFormat() == id);
        // Taken out of the list first, because the list frees what it still holds when this method
        // returns.
        if (found)
            return takeOut(storages, i);
    }
    return nullptr;
}

QKxServiceFiles* KxCommonOperations::getMyFiles(QKxApi* api, const QUuid& deviceId)
{
    if (!api)
        return nullptr;
    QKxService* service = nullptr;
    const Kx::Result r = api->getService(deviceId, Q(KX_SERVICE_FILES), &service);
    if (r != Kx::KX_OK) {
        noteEngineResult(r);
        delete service;
        return nullptr;
    }
    // The cast yields the same object, so it is deleted here only when the cast fails; otherwise
    // it passes to the caller.
    auto* files = qobject_cast<QKxServiceFiles*>(service);
    if (!files)
        delete service;
    return files;
}

// Gives the engine's object for an absolute folder path and creates the folder on disk when it is
// missing. Whenever the answer is false, folder is null; otherwise the object in it belongs to the
// caller.
bool KxCommonOperations::getPathObject(QKxApi* api, const QUuid& deviceId, const QString& path, QKxObject*& folder)
{
    folder = nullptr;
    std::unique_ptr<QKxServiceFiles> files(getMyFiles(api, deviceId));
    if (!files)
        return false;
    if (QDir::isRelativePath(path)) {
        // A relative path would name a folder under whatever folder the
        // process runs in: nothing is created and no folder is looked up.
        noteEngineResult(Kx::EKX_INVALID_PARAMETER);
        qWarning() << "getPathObject -> folder object (of" << path << ") is not found: not an absolute path.";
        return false;
    }
    const QFileInfo info(path);
    if (!info.isDir()) {
        // mkpath also creates missing parents. The execute permission is what allows a folder to
        // be entered, so a new folder without it counts as not found. No engine code is noted
        // here, since no engine call failed.
        if (!QDir().mkpath(path) || !QFileInfo(path).isExecutable()) {
            qWarning() << "getPathObject -> folder object (of" << path << ") is not found.";
            return false;
        }
    }
    Kx::Result r = KxCommonAccess::objectFromPath(files.get(), path, &folder);
    if (r == Kx::KX_OK && folder) {
        // The look-up hands back the object's values; the files service
        // gives the object itself, with its container calls.
        QKxObject* live = nullptr;
        // If this second look-up fails, the object from the first one is kept and r stays KX_OK,
        // so the call still succeeds.
        if (files->getObject(folder->getOid(), &live) == Kx::KX_OK && live) {
            delete folder;
            folder = live;
        } else {
            delete live;
        }
    }
    if (r != Kx::KX_OK) {
        noteEngineResult(r);
        delete folder;
        folder = nullptr;
        qWarning() << QStringLiteral("getPathObject -> folder object (of %1) is not found.").arg(path);
        return false;
    }
    return true;
}

// Makes a folder object, names it and adds it below parent; if the engine answers that it already
// exists, the child of that name is returned instead. The result is a new wrapper owned by the
// caller, and null stands for any failure.
QKxContainerObject* KxCommonOperations::createFolder(QKxApi* api, QKxObject* parent, const QString& name)
{
    if (!api)
        return nullptr;
    std::unique_ptr<QKxObject> made(api->createObject(Q(KX_TYPE_FOLDER)));
    if (!made) {
        qWarning() << "KxCommonOperations::createFolder: no new folder object";
        return nullptr;
    }
    const Kx::Result named = made->setName(name);
    if (Kx::Failed(named)) {
        qWarning() << "KxCommonOperations::createFolder: the new folder was not named:" << codeText(named);
        noteEngineResult(named);
        return nullptr;
    }
    if (!parent || !parent->isValid())
        return nullptr;
    // A folder found by its path may come wrapped as a plain object: the
    // add goes through a container wrapper of the same engine object.
    QKxContainerObject container(parent);
    const Kx::Result r = api->addObject(&container, made.get(), 0);
    if (r == Kx::KX_OK) {
        // made is freed on return, so the caller gets a wrapper of its own.
        auto* folder = new QKxContainerObject(made.get());
        qDebug() << "Folder created: " << folder->getName() << folder->getOid();
        return folder;
    }
    // An existing folder is the one refusal that is no error here: it leads on to the search among
    // the children.
    if (r != Kx::EKX_ALREADY_EXIST) {
        qWarning() << "KxCommonOperations::createFolder:" << name << "was not added:" << codeText(r);
        noteEngineResult(r);
        return nullptr;
    }
    // The engine keeps names as they are written: only the child of exactly
    // this name is the folder asked for.
    QKxObjectList children;
    if (Kx::Failed(api->enumObjects(&container, 0, children)))
        return nullptr;
    for (QKxObject* child : std::as_const(children)) {
        // The list frees its children on return, hence another wrapper instead of the child
        // itself.
        if (child && child->getName() == name)
            return new QKxContainerObject(child);
    }
    return nullptr;
}

// Runs one listing with its notifications wired to onEnumProgress. Enabling and connecting come
// before enumObjects, or the first reports would be missed. The context stays with the caller, who
// reads the listed objects from it afterwards.
Kx::Result KxCommonOperations::enumerateWithProgress(QKxEnumObject* object, quint32 flags, QKxEnumContext& context)
{
    context.enableNotifications();
    // A direct connection runs the slot at once in the notifying thread. A queued call could wait
    // until this thread returns to its event loop, when the listing is over and a cancel comes too
    // late.
    connect(&context, &QKxEnumContext::onEnumProgress, this, &KxCommonOperations::onEnumProgress,
            Qt::DirectConnection);
    m_enumContext.store(&context);
    const Kx::Result r = object->enumObjects(flags, context);
    // The context belongs to the caller and may be gone soon after this call; a pointer left here
    // would dangle and onEnumProgress would use it.
    m_enumContext.store(nullptr);
    return r;
}

// Appends the listed objects to out, which then owns them, and returns true only if the listing
// was read to its end. After false, out may hold the objects read so far. With discard, only the
// first object is fetched and freed and out stays untouched; an empty listing counts as success
// there too.
bool KxCommonOperations::enumerateObject(QKxEnumObject* object, QKxObjectList& out, quint32 flags,
                                         const QUuid& typeFilter, bool discard)
{
    if (!object)
        return false;
    PerfLogging timer(QStringLiteral("KxCommonOperations::enumerateObject"));
    QKxEnumContext context;
    if (!typeFilter.isNull())
        context.addTypeFilter(typeFilter);
    // The maximum grows before the listing and the offset advances after it, even when it failed,
    // so that the progress passes this step either way.
    growProgressMaximum();
    const Kx::Result begun = enumerateWithProgress(object, flags, context);
    advanceProgress();
    if (Kx::Failed(begun)) {
        noteEngineResult(begun);
        context.release();
        return false;
    }
    QKxObject* first = nullptr;
    Kx::Result r = context.getNext(&first);
    if (discard) {
        delete first;
        context.release();
        return r == Kx::KX_OK || r == Kx::EKX_ALL_LISTED;
    }
    // An end reported on the first fetch is an empty listing: a success that adds nothing to out.
    if (r == Kx::EKX_ALL_LISTED) {
        context.release();
        return true;
    }
    if (r != Kx::KX_OK) {
        delete first;
        noteEngineResult(r);
        context.release();
        return false;
    }
    out.reserve(out.size() + static_cast<qsizetype>(context.getCount()));
    QKxObject* next = first;
    while (r == Kx::KX_OK) {
        // An invalid object ends the reading and is freed here, since out has not taken it.
        // Because of this test, callers can use the entries of out without a null check.
        if (!next || !next->isValid()) {
            delete next;
            break;
        }
        out.append(next);
        // out owns the object now. Clearing the pointer keeps a getNext that delivers nothing from
        // leaving the previous object in it, to be appended twice.
        next = nullptr;
        if (isCanceled())
            break;
        r = context.getNext(&next);
    }
    context.release();
    // r is still KX_OK when the loop was left by a cancel or an invalid object. No engine code is
    // noted then, yet the answer is false because the end of the listing was not reached.
    if (r != Kx::EKX_ALL_LISTED && r != Kx::KX_OK)
        noteEngineResult(r);
    return r == Kx::EKX_ALL_LISTED;
}

// Refreshes a storage in two levels: first the storage itself, then its libraries one by one in
// the order setLibraryOrder gives. A cancel decides the result before anything else, then the
// first library that failed, then the code of the last enumeration. A library's failure doesn't
// stop those after it.
Kx::Result KxCommonOperations::refreshStorageCancelable(QKxObject* storage, quint32 flags, bool forDevice,
                                                        bool firstPlaylistOrAlbumOnly)
{
    auto* enumerable = qobject_cast<QKxEnumObject*>(storage);
    if (!enumerable)
        return Kx::EKX_NOT_FOUND;
    PerfLogging timer(QStringLiteral("KxCommonOperations::refreshStorageCancelable"));
    qDebug() << QStringLiteral("KxCommonOperations::refreshStorageCancelable(%2), name :%1")
                    .arg(storage->getName(), storage->getOid().toString());
    qDebug() << QStringLiteral("refreshStorageCancelable => the storage refresh options (1): %1").arg(flagsText(flags));

    QKxEnumContext context;
    // This context has to live past the call, because setLibraryOrder fetches the libraries from
    // it.
    Kx::Result result = enumerateWithProgress(enumerable, flags, context);
    qDebug() << "refreshStorageCancelable => storage enumObjects:" << codeText(result);
    if (Kx::Succeeded(result)) {
        advanceProgress();
        Kx::Result firstFailure = Kx::KX_OK;
        QKxObjectList libraries;
        QList<int> kinds;
        setLibraryOrder(&context, storage->getFormat(), libraries, kinds, forDevice, firstPlaylistOrAlbumOnly);
        for (qsizetype i = 0; i < libraries.size() && !isCanceled(); ++i) {
            // Raised once per library and matched by advanceProgress at the end of the pass, which
            // also runs for skipped libraries, so the offset and the maximum stay in step.
            raiseProgressMaximum(kProgressStep);
            QKxObject* library = libraries.at(i);
            auto* libraryEnum = qobject_cast<QKxEnumObject*>(library);
            if (!library) {
                qDebug() << "refreshStorageCancelable => a null library is skipped";
            } else if (!libraryEnum) {
                qDebug() << "refreshStorageCancelable => not an enumerable library:" << library->getName();
            } else {
                quint32 libraryFlags = flags;
                auto* media = qobject_cast<QKxMediaLibrary*>(library);
                // One bit shared with kEnumFullRefresh is enough here. A media library that has
                // search locations, or the phone's playlist library, is then refreshed without the
                // metadata update; other libraries keep the flags passed in.
                if ((flags & kEnumFullRefresh) != 0 && media) {
                    QList<QUuid> locations;
                    const Kx::Result got =
                        KxCommonAccess::readGuidList(media, KxCommonAccess::searchLocationsKey(), locations);
                    if ((got == Kx::KX_OK && !locations.isEmpty())
                        || (forDevice && media->getFormat() == Q(KX_FORMAT_PLAYLIST_LIBRARY)))
                        libraryFlags = kEnumRefresh | kEnumNoMetadataUpdate;
                    else
                        qDebug() << "Search locations are not found.";
                }
                // Runs after the choice above and can override it. A local playlist library with
                // search locations, asked for a full refresh, first gets kEnumRefresh |
                // kEnumNoMetadataUpdate and then plain kEnumRefresh, so playlists and albums on
                // the computer do get their metadata updated.
                if (!forDevice && (libraryFlags & kEnumNoMetadataUpdate) && qobject_cast<QKxLibrary*>(library)) {
                    const QUuid format = library->getFormat();
                    if (format == Q(KX_FORMAT_PLAYLIST_LIBRARY) || format == Q(KX_FORMAT_ALBUM_LIBRARY))
                        libraryFlags = kEnumRefresh;
                }
                qDebug() << QStringLiteral("refreshStorageCancelable => the storage refresh options (2): %1")
                                .arg(flagsText(libraryFlags));
                QElapsedTimer elapsed;
                elapsed.start();
                QKxEnumContext libraryContext;
                result = enumerateWithProgress(libraryEnum, libraryFlags, libraryContext);
                qDebug() << QStringLiteral(
                                "refreshStorageCancelable => storage name = %1, enumObjects() elapsed time = %2 for "
                                "library = %3%4")
                                .arg(storage->getName())
                                .arg(elapsed.elapsed())
                                .arg(library->getName(), forDevice ? QStringLiteral(" (for device)") : QString());
                // kinds runs parallel to libraries, so the same index gives the kind to announce.
                // The signal goes out only for a plain KX_OK.
                if (result == Kx::KX_OK)
                    emit storageRefreshed(static_cast<ELibraryType>(kinds.value(i)));
                noteEngineResult(result);
                if (Kx::Failed(result) && Kx::Succeeded(firstFailure))
                    firstFailure = result;
            }
            advanceProgress();
        }
        // A library that could not be refreshed leaves the storage stale
        // even when the libraries after it refreshed.
        if (Kx::Failed(firstFailure))
            result = firstFailure;
    } else {
        noteEngineResult(result);
    }
    // A cancel ends the loop between libraries, where result may still hold the success of the
    // last one; without this the caller would take a half-refreshed storage for a complete one.
    if (isCanceled())
        result = Kx::EKX_CANCELLED;
    return result;
}

// Fetches the libraries from a listed storage and puts them in the order in which they are to be
// refreshed. libraries and kinds are filled in parallel, so every insertion into one needs the
// same insertion into the other. Objects that aren't kept are deleted here; the others go to the
// libraries list.
void KxCommonOperations::setLibraryOrder(QKxEnumContext* context, const QUuid& storageFormat,
                                         QKxObjectList& libraries, QList<int>& kinds, bool forDevice,
                                         bool firstPlaylistOrAlbumOnly)
{
    if (!context)
        return;
    // Registered again while the entries are fetched, so that a progress notification arriving
    // meanwhile can still cancel the context.
    m_enumContext.store(context);
    const quint32 count = context->getCount();
    libraries.reserve(static_cast<qsizetype>(count));
    kinds.reserve(static_cast<qsizetype>(count));
    for (quint32 index = 0; index < count && !isCanceled(); ++index) {
        QKxObject* object = nullptr;
        // An entry that can't be fetched is left out and the rest still count; deleting a null
        // object does nothing.
        if (Kx::Failed(context->getNextAt(index, &object)) || !object) {
            delete object;
            continue;
        }
        const QUuid format = object->getFormat();
        const int kind = libraryKind(storageFormat, format);
        if (forDevice) {
            if (format == Q(KX_FORMAT_MUSIC_LIBRARY)) {
                // The phone files music it receives into artist and album
                // folders.
                if (auto* media = qobject_cast<QKxMediaLibrary*>(object)) {
                    QKxPropIdList folders;
                    folders.append(new QKxPropId(KX_CATEGORY_MEDIA, 224));
                    folders.append(new QKxPropId(KX_CATEGORY_MEDIA, 240));
                    const Kx::Result set =
                        KxCommonAccess::writePropIdList(media, KxCommonAccess::autoGenerateFoldersKey(), folders);
                    if (Kx::Failed(set))
                        qWarning() << "setLibraryOrder: the artist and album folders were not set:" << codeText(set);
                }
                // On a phone the music library goes to the front and the others keep their listed
                // order: image, music, video becomes music, image, video.
                libraries.prepend(object);
                kinds.prepend(kind);
            } else {
                libraries.append(object);
                kinds.append(kind);
            }
        } else if (firstPlaylistOrAlbumOnly) {
            if (format == Q(KX_FORMAT_PLAYLIST_LIBRARY) || format == Q(KX_FORMAT_ALBUM_LIBRARY)) {
                libraries.append(object);
                kinds.append(kind);
                // The first playlist or album library is all this mode wants, so the remaining
                // entries are not even fetched.
                break;
            }
            delete object;
        } else {
            qsizetype position = -1;
            switch (kind) {
            // The numbers come from libraryKind. Position 0 takes playlists, or the albums of
            // storages that have no playlists; position 1 takes media libraries and the album
            // library of kind 13; position 2 takes the media library of kind 15. Smart views and
            // kind 0 get no position and are dropped.
            case 1: case 4: case 7: case 10: case 14: position = 0; break;
            case 2: case 5: case 8: case 11: case 13: position = 1; break;
            case 15: position = 2; break;
            default: break;
            }
            if (position < 0) {
                delete object;
                continue;
            }
            // An insertion past the end of the list isn't allowed. A media library of kind 2 that
            // arrives first goes in at min(1, 0) = 0, and a playlist library of kind 1 inserted
            // later at 0 pushes it to 1.
            position = std::min(position, libraries.size());
            libraries.insert(position, object);
            kinds.insert(position, kind);
        }
    }
    m_enumContext.store(nullptr);
}

// Appends the formats of the local storages that can hold the given media type. formats is not
// cleared first, and it stays unchanged when the storages can't be read or the type is none of
// music, image and video.
void KxCommonOperations::getLocalSupportedStorages(QKxApi* api, const QUuid& mediaType, QList<QUuid>& formats)
{
    qDebug() << QStringLiteral("KxCommonOperations::getLocalSupportedStorages, running in thread: %1")
                    .arg(QThread::currentThread()->objectName());
    QKxStorageList storages;
    if (getStorages(api, Q(KX_ID_LOCAL_COMPUTER), Q(KX_SERVICE_MULTIMEDIA), storages)) {
        const QUuid wmp = Q(KX_FORMAT_WMP_STORAGE), zune = Q(KX_FORMAT_ZUNE_STORAGE);
        const QUuid itunes = Q(KX_FORMAT_ITUNES_STORAGE), wlpg = Q(KX_FORMAT_WLPG_STORAGE);
        for (QKxStorage* storage : std::as_const(storages)) {
            if (!storage)
                continue;
            const QUuid f = storage->getFormat();
            bool holds = false;
            if (mediaType == Q(KX_TYPE_MUSIC_FILE))
                holds = f == wmp || f == zune || f == itunes;
            else if (mediaType == Q(KX_TYPE_IMAGE_FILE))
                holds = f == zune || f == wlpg;
            else if (mediaType == Q(KX_TYPE_VIDEO_FILE))
                holds = f == wmp || f == zune || f == wlpg;
            if (holds)
                formats.append(f);
        }
    }
    qDebug() << "getLocalSupportedStorages finished.";
}

// Reads the sizes from the storage of the files service. When the answer is false, total and free
// keep the caller's values.
bool KxCommonOperations::getAvailableSpace(QKxApi* api, const QUuid& deviceId, quint64& total, quint64& free)
{
    std::unique_ptr<QKxStorage> storage(getStorage(api, deviceId, Q(KX_SERVICE_FILES), Q(KX_TYPE_STORAGE), 0));
    if (!storage)
        return false;
    total = storage->getStorageSizeTotal();
    free = storage->getStorageSizeFree();
    return true;
}

QKxLibrary* KxCommonOperations::getMediaLibrary(QKxApi* api, const QUuid& deviceId, const QUuid& storageId,
                                                const QUuid& libraryFormat)
{
    // On the local computer storageId is compared with a storage's format, on any other device
    // with its type, so the caller has to pass the id that suits the device.
    const int match = deviceId == Q(KX_ID_LOCAL_COMPUTER) ? 1 : 0;
    std::unique_ptr<QKxStorage> storage(getStorage(api, deviceId, Q(KX_SERVICE_MULTIMEDIA), storageId, match));
    if (!storage)
        return nullptr;
    QKxObjectList children;
    if (!enumerateObject(storage.get(), children, 0, QUuid(), false))
        return nullptr;
    for (qsizetype i = 0; i < children.size(); ++i) {
        if (children.at(i)->getFormat() != libraryFormat)
            continue;
        // The first child of the wanted format decides: if it is no QKxLibrary, the search ends
        // without a result.
        if (!qobject_cast<QKxLibrary*>(children.at(i)))
            return nullptr;
        // The cast was checked above, before the object was taken out of the list, so a wrong type
        // stays in the list and is freed with it.
        return static_cast<QKxLibrary*>(takeOut(children, i));
    }
    return nullptr;
}

// Finds the folder in which a device stores the given media type: from the media type to storage
// and library, from the library to the id of its save folder, and from that id to the object
// through the files service. The early returns after the null test give EKX_FAILED and leave
// *folder untouched.
Kx::Result KxCommonOperations::getMediaLibrarySaveFolder(QKxApi* api, const QUuid& deviceId, const QUuid& mediaType,
                                                         QKxObject** folder)
{
    if (!folder)
        return Kx::EKX_INVALID_POINTER;
    Kx::Result result = Kx::EKX_FAILED;
    QUuid storageId, libraryFormat;
    mediaLibraryIds(mediaType, storageId, libraryFormat);
    std::unique_ptr<QKxLibrary> library(getMediaLibrary(api, deviceId, storageId, libraryFormat));
    if (!library) {
        qWarning() << "Failed to get target library";
        return result;
    }
    auto* media = qobject_cast<QKxMediaLibrary*>(library.get());
    if (!media) {
        qWarning() << "Library is not media library" << library->getName();
        return result;
    }
    QUuid saveId;
    Kx::Result read = KxCommonAccess::readGuid(media, KxCommonAccess::defaultSaveLocationKey(), saveId);
    // A successful read can still deliver a null id when no folder is linked, so both cases lead
    // to the second attempt.
    if (Kx::Failed(read) || saveId.isNull()) {
        // A library links its save folder on its first listing, and nobody
        // may have listed the library of a phone plugged in while the engine
        // runs: list it, then read the folder from the library afresh (the
        // object at hand keeps the properties it came with).
        QKxEnumContext context;
        const Kx::Result listed = media->enumObjects(0, context);
        context.release();
        std::unique_ptr<QKxLibrary> linked(
            Kx::Succeeded(listed) ? getMediaLibrary(api, deviceId, storageId, libraryFormat) : nullptr);
        if (auto* again = qobject_cast<QKxMediaLibrary*>(linked.get()))
            read = KxCommonAccess::readGuid(again, KxCommonAccess::defaultSaveLocationKey(), saveId);
    }
    if (Kx::Failed(read) || saveId.isNull()) {
        qWarning() << "No default save location specified for library: " << media->getName();
        return result;
    }
    std::unique_ptr<QKxServiceFiles> files(getMyFiles(api, deviceId));
    // Without a files service, result is still the EKX_FAILED it started with.
    if (files)
        result = files->getObject(saveId, folder);
    return result;
}

// Prepares a library object that createLibraryForPath then adds to a storage in a commit. As a
// source, the folder becomes its search location; as a target, its default save location. A setter
// that fails is only logged and the object is returned all the same, so null means just that no
// object could be made. The caller owns it.
QKxLibrary* KxCommonOperations::makeFolderLibrary(QKxApi*, const QString& name, const QUuid& mediaType,
                                                  const QUuid& folderId, bool source)
{
    QKxMediaLibrary* library = KxCommonAccess::newMediaLibrary();
    if (!library)
        return nullptr;
    if (Kx::Failed(library->setName(name)))
        qWarning() << "createLibraryForPath -> pMediaLibrary->setName failed";
    QUuid format;
    if (mediaType == Q(KX_TYPE_MUSIC_FILE))
        format = Q(KX_FORMAT_MUSIC_LIBRARY);
    else if (mediaType == Q(KX_TYPE_IMAGE_FILE))
        format = Q(KX_FORMAT_IMAGE_LIBRARY);
    else if (mediaType == Q(KX_TYPE_VIDEO_FILE))
        format = Q(KX_FORMAT_VIDEO_LIBRARY);
    else
        qWarning() << "createLibraryForPath -> idContentType not supported";
    if (Kx::Failed(library->setFormat(format)))
        qWarning() << "createLibraryForPath -> pMediaLibrary->setFormat failed";
    if (source) {
        if (Kx::Failed(KxCommonAccess::writeGuidList(library, KxCommonAccess::searchLocationsKey(), {folderId})))
            qWarning() << "createLibraryForPath -> pMediaLibrary->setSearchLocations failed";
    } else if (Kx::Failed(KxCommonAccess::writeGuid(library, KxCommonAccess::defaultSaveLocationKey(), folderId))) {
        qWarning() << "createLibraryForPath -> pMediaLibrary->setDefaultSaveLocation failed";
    }
    return library;
}

// Makes sure that the storage has a library for this folder and transfer direction. One that
// already has the right name and folder is reused; otherwise a new one replaces those of the same
// name. libraryId is written when a library is found or when the add succeeded.
Kx::Result KxCommonOperations::createLibraryForPath(QKxApi* api, QUuid& libraryId, const QUuid& deviceId,
                                                    const QUuid& storageType, const QString& path,
                                                    const QUuid& mediaType, const QUuid& targetDeviceId)
{
    PerfLogging timer(QStringLiteral("KxCommonOperations::createLibraryForPath"));
    // The direction follows from the target: anything but the local computer means that files
    // leave this folder, so it is a source to be searched; otherwise it is where files are saved.
    const bool source = targetDeviceId != Q(KX_ID_LOCAL_COMPUTER);
    const QString name = source ? kFromLocalLibraryName : kToLocalLibraryName;
    Kx::Result result = Kx::EKX_FAILED;

    std::unique_ptr<QKxStorage> storage(getStorage(api, deviceId, Q(KX_SERVICE_MULTIMEDIA), storageType, 0));
    // getStorage returns only null, so the reason is taken from the last noted engine code;
    // EKX_NOT_FOUND covers the case in which no call failed and there was no such storage.
    if (!storage)
        return lastEngineResultOr(Kx::EKX_NOT_FOUND);
    QKxObjectList libraries;
    if (!enumerateObject(storage.get(), libraries, 0, QUuid(), false))
        return lastEngineResultOr(Kx::EKX_FAILED);

    QKxObject* folderObject = nullptr;
    if (!getPathObject(api, Q(KX_ID_LOCAL_COMPUTER), path, folderObject)) {
        // The engine's own code when a call failed; a folder that could not
        // be made is a plain failure.
        result = lastEngineResultOr(result);
        qWarning() << "LocalChangeEnumeration::createLibraryForPath" << codeText(result);
        return result;
    }
    // Only the id is needed from here on, so the object is freed at once and the returns below
    // needn't care for it.
    const QUuid folderId = folderObject->getOid();
    delete folderObject;

    QUuid found;
    for (QKxObject* listed : std::as_const(libraries)) {
        auto* media = qobject_cast<QKxMediaLibrary*>(listed);
        if (!media || media->getName() != name)
            continue;
        QList<QUuid> locations;
        const Kx::Result got = KxCommonAccess::readGuidList(media, KxCommonAccess::searchLocationsKey(), locations);
        // The list has to hold exactly this one folder. A library that searches this folder and a
        // second one is not reused, as it would bring in files from elsewhere.
        if (source && got == Kx::KX_OK && locations == QList<QUuid>{folderId}) {
            found = media->getOid();
            break;
        }
        QUuid save;
        // A target library is matched by its save folder. With a library for /home/me/A present
        // and /home/me/B asked for, the name matches but the folder doesn't, so found stays null
        // and the library is replaced below.
        if (!source && Kx::Succeeded(KxCommonAccess::readGuid(media, KxCommonAccess::defaultSaveLocationKey(), save))
            && save == folderId) {
            found = media->getOid();
            break;
        }
    }
    if (!found.isNull()) {
        libraryId = found;
        result = Kx::KX_OK;
    } else {
        std::unique_ptr<QKxLibrary> made(makeFolderLibrary(api, name, mediaType, folderId, source));
        if (!made)
            return Kx::EKX_FAILED;
        QKxManageContext manage;
        result = storage->manageObjects(manage);
        if (Kx::Succeeded(result)) {
            // The new library replaces the one of the same direction; the
            // other direction's library and the storage's own libraries stay.
            // Both go in one commit: a new library that cannot be made never
            // costs the old one.
            for (QKxObject* listed : std::as_const(libraries)) {
                if (listed->getName() == name) {
                    result = manage.deleteObject(listed->getOid(), 0);
                    // The failure stays in result, and the tests below then skip both the add and
                    // the commit, so nothing already queued for deletion is carried out.
                    if (Kx::Failed(result))
                        break;
                }
            }
            QKxResultList results;
            if (Kx::Succeeded(result))
                result = manage.addObject(made.get(), 0);
            // The deletes and the add queued above take effect together here; results then holds
            // an entry for the single operations.
            if (Kx::Succeeded(result))
                result = manage.commit(&results);
            // The add's own result, whatever the deletes before it answered.
            const QKxResult* first = nullptr;
            for (const QKxResult* r : std::as_const(results)) {
                if (r && r->getOperation() == QKxResult::Added) {
                    first = r;
                    break;
                }
            }
            if (Kx::Succeeded(result)) {
                for (const QKxResult* r : std::as_const(results)) {
                    // The commit as a whole can succeed while one of its operations failed. first
                    // is left out because its own code is examined below.
                    if (r && r != first && Kx::Failed(r->getResult()))
                        result = r->getResult(); // an old library that stayed is no replacement
                }
            }
            if (Kx::Succeeded(result) && first) {
                qDebug() << QStringLiteral("manageContext.commit: name = %1, oid = %2, destOid = %3, operation = "
                                           "%4, result:%5")
                                .arg(first->getObjectName(), first->getOid().toString(),
                                     first->getDestOid().toString())
                                .arg(first->getOperation())
                                .arg(codeText(first->getResult()));
                // From here on the add's code counts, and the new library's id is taken only if
                // the add succeeded.
                result = first->getResult();
                if (Kx::Succeeded(result))
                    libraryId = first->getOid();
            } else if (Kx::Succeeded(result)) {
                // A successful commit without an entry for the add gives no id to return, so it
                // counts as a failure.
                result = Kx::EKX_FAILED;
            }
        }
        manage.release();
    }
    // The comparison is with KX_OK itself, so any other success code also returns here, before the
    // first scan.
    if (result != Kx::KX_OK) {
        qWarning() << "LocalChangeEnumeration::createLibraryForPath" << codeText(result);
        noteEngineResult(result);
        return result;
    }
    if (source) {
        // The engine scans the folder now, not at its next refresh.
        QKxObject* library = nullptr;
        if (Kx::Succeeded(storage->getStorageObject(libraryId, &library))) {
            if (auto* e = qobject_cast<QKxEnumObject*>(library)) {
                QKxObjectList scanned;
                const bool listed = enumerateObject(e, scanned, kEnumRefresh, QUuid(), false);
                // A scan that fails is only logged: the library exists by now, and the method
                // still returns KX_OK with its id.
                if (!listed)
                    qWarning() << "createLibraryForPath: the folder's first scan did not finish";
            }
        }
        delete library;
    }
    return result;
}

// Gathers the library ids of the enabled rules and finds out whether one of them covers a media
// player's whole music. New ids are added to what libraryIds already holds, whereas
// wholeMusicLibrary is reset first. After a cancel both reflect only the rules seen so far.
void KxCommonOperations::collectRuleLibraries(const QList<ToDeviceRule*>& rules, QSet<QUuid>& libraryIds,
                                              bool& wholeMusicLibrary)
{
    wholeMusicLibrary = false;
    for (const ToDeviceRule* rule : rules) {
        if (isCanceled())
            break;
        if (!rule || !rule->isEnabled())
            continue;
        libraryIds.insert(rule->libraryId());
        // For rules on these two media players, libraryId holds the storage's format id instead of
        // the id of a single library.
        const bool mediaPlayer =
            rule->libraryId() == Q(KX_FORMAT_ITUNES_STORAGE) || rule->libraryId() == Q(KX_FORMAT_WMP_STORAGE);
        // An empty album list means no restriction, so such a music rule stands for the whole
        // library.
        if (mediaPlayer && rule->libraryType() == Q(KX_TYPE_MUSIC_FILE) && rule->albumIds().isEmpty())
            wholeMusicLibrary = true;
    }
}

// --- tables --------------------------------------------------------------------

int KxCommonOperations::libraryKind(const QUuid& storageFormat, const QUuid& libraryFormat)
{
    // A 0 in a column means that the storage has no kind for that sort of library. The numbers are
    // cast to ELibraryType in refreshStorageCancelable and chosen by value in setLibraryOrder, so
    // a change here has to be made there too.
    struct Row {
        const Kx::Guid* storage;
        int playlist, album, media, smartView;
    };
    static const Row rows[] = {
        {&KX_FORMAT_WMP_STORAGE, 1, 0, 2, 3},    {&KX_FORMAT_ITUNES_STORAGE, 4, 0, 5, 6},
        {&KX_FORMAT_WLPG_STORAGE, 0, 7, 8, 9},   {&KX_FORMAT_IPHOTO_STORAGE, 0, 10, 11, 12},
        {&KX_FORMAT_ZUNE_STORAGE, 14, 13, 15, 16},
    };
    for (const Row& row : rows) {
        if (!guidEqualsQUuid(*row.storage, storageFormat))
            continue;
        // For the WMP storage a playlist library gives 1 and an album library 0; for the Zune
        // storage they give 14 and 13.
        if (guidEqualsQUuid(KX_FORMAT_PLAYLIST_LIBRARY, libraryFormat))
            return row.playlist;
        if (guidEqualsQUuid(KX_FORMAT_ALBUM_LIBRARY, libraryFormat))
            return row.album;
        if (guidEqualsQUuid(KX_FORMAT_MEDIA_LIBRARY, libraryFormat))
            return row.media;
        if (guidEqualsQUuid(KX_FORMAT_SMARTVIEW_LIBRARY, libraryFormat))
            return row.smartView;
        // The storage has only this one row, so a library format without a column ends the search.
        return 0;
    }
    return 0;
}

// Maps a media type to the ids that getMediaLibrary searches for. For any other type both outputs
// keep the caller's values.
void KxCommonOperations::mediaLibraryIds(const QUuid& mediaType, QUuid& storageId, QUuid& libraryFormat)
{
    if (mediaType == Q(KX_TYPE_MUSIC_FILE)) {
        storageId = Q(KX_STORAGE_MUSIC);
        libraryFormat = Q(KX_FORMAT_MUSIC_LIBRARY);
    } else if (mediaType == Q(KX_TYPE_IMAGE_FILE)) {
        storageId = Q(KX_STORAGE_IMAGES);
        libraryFormat = Q(KX_FORMAT_IMAGE_LIBRARY);
    } else if (mediaType == Q(KX_TYPE_VIDEO_FILE)) {
        storageId = Q(KX_STORAGE_VIDEO);
        libraryFormat = Q(KX_FORMAT_VIDEO_LIBRARY);
    } else if (mediaType == Q(KX_TYPE_PLAYLIST)) {
        // Playlists live in the music storage and differ from music only in the library format.
        storageId = Q(KX_STORAGE_MUSIC);
        libraryFormat = Q(KX_FORMAT_PLAYLIST_LIBRARY);
    }
}

QUuid KxCommonOperations::mediaPlayerLibraryFormat(const QUuid& mediaType)
{
    if (mediaType == Q(KX_TYPE_IMAGE_FILE))
        return Q(KX_FORMAT_ALBUM_LIBRARY);
    if (mediaType == Q(KX_TYPE_VIDEO_FILE))
        return Q(KX_FORMAT_MEDIA_LIBRARY);
    // Music and every type not handled above fall through to the playlist library.
    return Q(KX_FORMAT_PLAYLIST_LIBRARY);
}

} // namespace Kx::App
