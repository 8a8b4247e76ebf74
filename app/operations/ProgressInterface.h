#pragma once
// Between a running operation and the GUI: ProgressInterface, the
// reference-counted receiver an operation reports into (it relays the
// operation's signals, holds the cancel flag and the run's result), and the
// GUI-side adapter ProgressInterfaceWrapper, which filters progress values,
// forwards a cancel and turns a finished run's result into one typed signal
// per kind of result.

#include "ContentItem.h"
#include "ELibraryType.h"
#include "OperationResults.h"
#include "ProgressTask.h"
#include "TelumaError.h"

#include <QMutex>
#include <QObject>

#include <atomic>
#include <memory>

namespace Kx::App {

class RefCountedObject {
public:
    RefCountedObject() = default;
    virtual ~RefCountedObject() = default;
    RefCountedObject(const RefCountedObject&) = delete;
    RefCountedObject& operator=(const RefCountedObject&) = delete;

    void addRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    // Ends the object when this was the last reference (see destroy). (Out
    // of line: inlined into a caller that holds the object by value, GCC's
    // optimiser takes the delete for one of a non-heap object and warns.)
    void release();

protected:
    // How the last reference ends the object.
    virtual void destroy() { delete this; }

private:
    std::atomic<int> m_refs{1};
};

class ProgressInterface : public QObject, public RefCountedObject {
    Q_OBJECT
public:
    explicit ProgressInterface(ProgressTask task);

    ProgressTask progressTask() const { return m_task; }
    // Replaces the stored result; the interface owns it from now on.
    void setResult(AbstractOperationResult* result);
    // A run's end: stores its result (null for none) and sends a copy of it
    // with resultReady, so that each run's end carries its own result even
    // when the receiver's next run ends before the GUI has read this one.
    void finishWith(AbstractOperationResult* result);
    // A copy of the stored result (the caller deletes it); null for none.
    AbstractOperationResult* cloneResult();
    bool isCanceled() const { return m_cancel.load() != 0; }

public slots:
    void onCancel() { m_cancel.fetch_add(1); }
    void onResetCancelFlag() { m_cancel.store(0); }

signals:
    void operationStarted();
    void operationProgress(quint32 value, quint32 maximum);
    void enumArtistAlbumProgress(QUuid libraryId, ContentArtistItem item);
    void failed(qint32 code);
    void finished();
    void resultReady(std::shared_ptr<const AbstractOperationResult> result);
    void storageRefreshed(ELibraryType type);
    void transferFinished(ProgressTask task, quint32 count, quint64 size, UidList ids);
    void transferFailed(ProgressTask task, TelumaError error, UidList ids);
    void transferProgressValueChanged(quint32 value, quint32 second);
    void transferStarted(ProgressTask task);
    void transferTotalCountChanged(ProgressTask task, quint32 count, quint64 size);

protected:
    // Only release() ends the interface.
    ~ProgressInterface() override;
    // The last reference may go on a runner's thread while calls the runner
    // queued to this interface wait in its own thread's queue, or are being
    // delivered there: deleting it then would pull it from under that
    // delivery. Off its own thread it goes through its own queue instead,
    // after what was queued before.
    void destroy() override;

private:
    QMutex m_mutex;
    AbstractOperationResult* m_result = nullptr;
    std::atomic<int> m_cancel{0};
    const ProgressTask m_task;
};

class EnumProgressInterface : public QObject {
    Q_OBJECT
public:
    explicit EnumProgressInterface(QObject* parent = nullptr);
    // Emits requestCancel() first, so that a running operation stops when
    // its GUI adapter goes.
    ~EnumProgressInterface() override;

    virtual void resetCancelFlag() { m_cancel.store(0); }

    quint32 progressValue() const { return m_progressValue; }
    int progressMaximum() const { return m_progressMaximum; }
    int lastError() const { return m_lastError; }
    ProgressTask progressTask() const { return m_task; }
    void setProgressTask(ProgressTask task) { m_task = task; }
    bool isCanceled() const { return m_cancel.load() != 0; }

public slots:
    void cancelOperation();

protected slots:
    virtual void onProgress(quint32 value, quint32 maximum);
    void onFailed(qint32 code);
    void onTransferProgressValueChanged(quint32 value, quint32 second);

signals:
    void finished(quint64 anchor, TransferItem items);
    void finished(UidList ids);
    void localChangelogFinished(QUuid selectedApp, quint64 anchor, QMap<QUuid, QString> fileNames,
                                QMap<QUuid, TransferItem> added, QMap<QUuid, TransferItem> removed,
                                QSet<QUuid> found, QString folder);
    void localUpdateChangelogFinished(QMap<QUuid, TransferItem> added, QSet<QUuid> found);
    void contentEnumFinished(QMap<QUuid, ContentItemList> items);
    void progress(quint32 value, quint32 maximum);
    void progressMaxChanged(int maximum);
    void progressValueChanged(quint32 value, quint32 second);
    void failed(ProgressTask task, qint32 code);
    void requestCancel();
    void storageRefreshed(ELibraryType type);
    void enumArtistAlbumProgress(QUuid libraryId, ContentArtistItem item);
    void enumArtistAlbumFinished(QMap<QUuid, ContentArtistItemList> artists, bool activeRulesOnly);
    void artistAlbumChangelogFinished(TransferItem items);
    void transferFinishedProgress(ProgressTask task, quint32 count, quint64 size, UidList ids);
    void transferFinishedDataModel(ProgressTask task, quint32 count, quint64 size, UidList ids);
    void transferFailedProgress(ProgressTask task, TelumaError error, UidList ids);
    void transferFailedDataModel(ProgressTask task, TelumaError error, QSet<Kx::KxResult> codes, UidList ids);
    void transferProgressValueChanged(ProgressTask task, quint32 value, quint32 second);
    void transferStarted(ProgressTask task);
    void transferTotalCountChanged(ProgressTask task, quint32 count, quint64 size);

protected:
    quint32 m_progressValue = 0;
    quint32 m_secondValue = 0;
    ProgressTask m_task = PT_None;
    std::atomic<int> m_cancel{0};
    int m_lastError = 0;
    int m_progressMaximum = 500;
};

class ProgressInterfaceWrapper : public EnumProgressInterface {
    Q_OBJECT
public:
    // Takes over the caller's reference on pi (which may be null).
    explicit ProgressInterfaceWrapper(ProgressInterface* pi, QObject* parent = nullptr);
    ~ProgressInterfaceWrapper() override;

    // One more reference on the wrapped interface for a request (the caller
    // owns it); null when there is none.
    ProgressInterface* progressInterface();
    void resetCancelFlag() override;

public slots:
    // Reports the stored result of the wrapped interface.
    void opFinished();

private slots:
    // One typed signal for a run's result; a failure when there is none.
    void onResult(std::shared_ptr<const AbstractOperationResult> result);

private:
    ProgressInterface* m_pi = nullptr;
};

} // namespace Kx::App
