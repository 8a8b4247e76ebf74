#pragma once
// The layer every engine-facing operation shares between KxOperationContainer
// and the concrete operation: the progress range of the request being run,
// the open enumeration and manage contexts (so that a cancel raised on the
// GUI reaches the engine call in progress), the transfer signals, and the
// common look-ups through which operations find the storages, libraries and
// folders of the PC and of the phone.
//
// Every common call runs on the runner thread that executes the operation,
// with that thread's QKxApi session. Wrappers a call returns belong to the
// caller.
//
// Progress: resetProgressRange starts a run at offset 0 of maximum 300;
// every enumeration a common call makes adds 100 to the offset, and raises
// the maximum by 100 first when the offset would pass it.

#include "ContentItem.h"
#include "EngineErrorMapper.h"
#include "KxOperationContainer.h"
#include "OperationResults.h"
#include "ProgressCalculator.h"
#include "ProgressTask.h"
#include "TelumaError.h"

#include "QKxHolders.h"

#include <QList>
#include <QSet>
#include <QUuid>

#include <atomic>

namespace Kx::App {

class QKxContainerObject;
class QKxEnumContext;
class QKxEnumObject;
class QKxLibrary;
class QKxManageContext;
class QKxObject;
class QKxServiceFiles;
class QKxStorage;
class ToDeviceRule;

class KxCommonOperations : public KxOperationContainer {
    Q_OBJECT
public:
    // Enumeration flags (the engine's): refresh the container first, do not
    // update metadata, and with both bits of kEnumFullRefresh a full refresh.
    static constexpr quint32 kEnumRefresh = 0x1;
    static constexpr quint32 kEnumNoMetadataUpdate = 0x4;
    static constexpr quint32 kEnumFullRefresh = 0x41;
    // Progress units of one engine enumeration.
    static constexpr quint32 kProgressStep = 100;
    static constexpr quint32 kProgressStart = 300;

    // Names of the libraries the application keeps for a PC folder chosen in
    // a transfer rule: one for a folder that is a source, one for a folder
    // that receives content.
    static const QString kFromLocalLibraryName;
    static const QString kToLocalLibraryName;

    KxCommonOperations();
    ~KxCommonOperations() override;

    // Connects the five transfer signals to the receiver's same-named ones,
    // records its ProgressTask, then the container's own connections; true
    // only when every connection held.
    [[nodiscard]] bool connectSignals(QObject* receiver) override;

    // The library kind (1 to 16) of a media-player storage's library; 0 for
    // every other pair of formats.
    static int libraryKind(const QUuid& storageFormat, const QUuid& libraryFormat);
    // The storage and library of a media type inside a multimedia service;
    // any other type leaves both unchanged.
    static void mediaLibraryIds(const QUuid& mediaType, QUuid& storageId, QUuid& libraryFormat);
    // The library of a media-player storage that holds a media type.
    static QUuid mediaPlayerLibraryFormat(const QUuid& mediaType);

    quint32 progressOffset() const { return m_progressOffset.load(); }
    quint32 progressMaximum() const override { return m_progressMaximum.load(); }
    int connectedProgressTask() const { return m_progressTask; }

signals:
    void transferStarted(ProgressTask task);
    void transferTotalCountChanged(ProgressTask task, quint32 count, quint64 size);
    void transferProgressValueChanged(quint32 value, quint32 second);
    void transferFinished(ProgressTask task, quint32 count, quint64 size, UidList ids);
    void transferFailed(ProgressTask task, TelumaError error, UidList ids);

public slots:
    // Runs on the client library's notification thread (direct connection):
    // reports the engine's progress and cancels the open enumeration once
    // the receiver is cancelled.
    void onEnumProgress(quint32 value);
    void onCommitProgress(quint32 value);
    void onCommitItemProgress(quint32 value, const QString& name);
    // Cancels the open batch once the receiver is cancelled (true then);
    // for a progress report that is not passed on.
    bool cancelCommitIfAsked(quint32 value, const QString& name = QString());
    void onCommitCopied(const QUuid& sourceId, Kx::Result result, const QUuid& newId);
    void onCommitAdded(const QKxObject& object, Kx::Result result);

protected:
    void resetProgressRange();
    // Raises the maximum by one step when the offset is past maximum minus
    // one step.
    void growProgressMaximum();
    void advanceProgress(quint32 by = kProgressStep) { m_progressOffset.fetch_add(by); }
    void raiseProgressMaximum(quint32 by) { m_progressMaximum.fetch_add(by); }
    void setProgressMaximum(quint32 value) { m_progressMaximum.store(value); }
    void setProgressOffset(quint32 value) { m_progressOffset.store(value); }

    void setReceiver(ProgressInterface* receiver);
    ProgressInterface* receiver() const { return m_receiver.load(); }
    bool isCanceled() const;
    void setManageContext(QKxManageContext* context) { m_manageContext.store(context); }

    // 1. Appends the storages of a device's service; a failure emits
    // failed(code), empties the list and answers false. The code is kept in
    // lastEngineResult.
    [[nodiscard]] bool getStorages(QKxApi* api, const QUuid& deviceId, const QUuid& serviceType,
                                   QKxStorageList& storages);
    // 2. The first storage whose type (match 0) or format (match 1) is `id`.
    QKxStorage* getStorage(QKxApi* api, const QUuid& deviceId, const QUuid& serviceType, const QUuid& id, int match);
    // 3. The device's files service; null without one.
    QKxServiceFiles* getMyFiles(QKxApi* api, const QUuid& deviceId);
    // 4. The engine object of a PC folder (made with its parents first when
    // missing); false when it cannot be made or the engine does not know it.
    [[nodiscard]] bool getPathObject(QKxApi* api, const QUuid& deviceId, const QString& path, QKxObject*& folder);
    // 5. A new folder `name` under `parent`, or the existing child of exactly
    // that name (case-sensitive) when the engine says it exists; null on any
    // other failure.
    QKxContainerObject* createFolder(QKxApi* api, QKxObject* parent, const QString& name);
    // 6. Lists the object's children into `out` (owned by the list); true
    // only when the listing ran to its end. With `discard` nothing is kept:
    // the listing only makes the engine refresh the container.
    [[nodiscard]] bool enumerateObject(QKxEnumObject* object, QKxObjectList& out, quint32 flags,
                                       const QUuid& typeFilter, bool discard);
    // 7. Refreshes a storage and then each of its libraries in library
    // order; EKX_CANCELLED when the receiver was cancelled, else the last
    // engine result.
    Kx::Result refreshStorageCancelable(QKxObject* storage, quint32 flags, bool forDevice,
                                        bool firstPlaylistOrAlbumOnly);
    // 8. The libraries of an open storage enumeration in refresh order, with
    // their kinds in a parallel list.
    void setLibraryOrder(QKxEnumContext* context, const QUuid& storageFormat, QKxObjectList& libraries,
                         QList<int>& kinds, bool forDevice, bool firstPlaylistOrAlbumOnly);
    // 9. Appends the formats of the PC's media-player storages that can hold
    // the media type.
    void getLocalSupportedStorages(QKxApi* api, const QUuid& mediaType, QList<QUuid>& formats);
    // 10. Total and free bytes of the device's memory storage; false, and
    // both untouched, without one (a failed engine call's code is kept in
    // lastEngineResult).
    [[nodiscard]] bool getAvailableSpace(QKxApi* api, const QUuid& deviceId, quint64& total, quint64& free);
    // 11. The library of that format in the device's multimedia storage
    // (matched by format on the PC, by type elsewhere).
    QKxLibrary* getMediaLibrary(QKxApi* api, const QUuid& deviceId, const QUuid& storageId,
                                const QUuid& libraryFormat);
    // 12. The folder where the device keeps a media type.
    Kx::Result getMediaLibrarySaveFolder(QKxApi* api, const QUuid& deviceId, const QUuid& mediaType,
                                         QKxObject** folder);
    // 13. The engine library kept for a PC folder of a transfer rule: reused
    // when one of that direction already names the folder, else made anew
    // (replacing the library of the same direction). `libraryId` is set only
    // on success. The answer is the last engine result.
    Kx::Result createLibraryForPath(QKxApi* api, QUuid& libraryId, const QUuid& deviceId, const QUuid& storageType,
                                    const QString& path, const QUuid& mediaType, const QUuid& targetDeviceId);
    // 17. The library ids of the enabled rules; whether one of them is a
    // whole media-player music library.
    void collectRuleLibraries(const QList<ToDeviceRule*>& rules, QSet<QUuid>& libraryIds, bool& wholeMusicLibrary);

    // The result of the last engine call a common call made that failed,
    // or 0: lets an operation end its run with the engine's own code.
    Kx::Result lastEngineResult() const { return m_lastEngineResult; }
    // The engine's own code when a call failed, else `fallback`.
    Kx::Result lastEngineResultOr(Kx::Result fallback) const
    {
        return m_lastEngineResult != Kx::KX_OK ? m_lastEngineResult : fallback;
    }
    void clearLastEngineResult() { m_lastEngineResult = Kx::KX_OK; }
    void noteEngineResult(Kx::Result r)
    {
        if (Kx::Failed(r))
            m_lastEngineResult = r;
    }

    ProgressCalculator m_progressCalculator;
    EngineErrorMapper m_errorMapper;

private:
    void countCommittedItem(Kx::Result result);
    // Opens an enumeration of `object` into `context` with progress and the
    // open-context bookkeeping; the engine's answer.
    Kx::Result enumerateWithProgress(QKxEnumObject* object, quint32 flags, QKxEnumContext& context);
    // Makes a new library for createLibraryForPath; null when no engine
    // object could be made.
    QKxLibrary* makeFolderLibrary(QKxApi* api, const QString& name, const QUuid& mediaType, const QUuid& folderId,
                                  bool source);

    std::atomic<QKxManageContext*> m_manageContext{nullptr};
    int m_progressTask = PT_None;
    std::atomic<quint32> m_progressOffset{0};
    std::atomic<quint32> m_progressMaximum{kProgressStart};
    std::atomic<QKxEnumContext*> m_enumContext{nullptr};
    // Read on the client library's notification thread while a run's
    // engine call is in progress; the request's reference keeps it alive.
    std::atomic<ProgressInterface*> m_receiver{nullptr};
    Kx::Result m_lastEngineResult = Kx::KX_OK;
};

} // namespace Kx::App
