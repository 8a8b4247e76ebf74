#pragma once
// What the progress bar shows while the application copies media or backs
// up, restores or deletes backups: up to seven tasks (one per ProgressTask)
// run at once, and this object turns their progress signals into one
// combined percentage (weighted by size, or a plain mean when a task's size
// is unknown), per-task item counts, per-task and total remaining times, the
// collected error text, and one finished(bool) when every task has ended.
//
// Per transfer the caller resets it, registers each task with
// addTransferTask, then emits started(operation). The combined value only
// rises and 100 is never emitted: the end is finished(). Lives on the GUI
// thread; its sources' signals arrive queued.

#include "EngineErrorMapper.h"
#include "OperationResults.h"
#include "ProgressTask.h"
#include "TelumaError.h"
#include "TimeEst.h"

#include <QObject>
#include <QTimer>

#include <array>

namespace Kx::App {

class EnumProgressInterface;

class ProgressCombiner : public QObject {
    Q_OBJECT
public:
    static constexpr int kTaskCount = 7;
    static constexpr int kEstimateIntervalMs = 1000;

    explicit ProgressCombiner(QObject* parent = nullptr);

    // Takes the source's transfer signals and, when a model is given, its
    // calculateTimeEstimate(ProgressTask, quint64) signal.
    void connectSource(EnumProgressInterface* source, QObject* model = nullptr);
    void reset();
    void addTransferTask(int progressTask, quint64 size, quint32 count);
    // The estimate of every registered task, in task order.
    void emitAllEstimates();
    void emitStarted(int operation) { emit started(operation); }
    void emitFinished() { emit finished(true); }
    // Why an operation that copied nothing did so, before its finished().
    void emitFailed(const QString& info) { emit failed(info); }

    // The combined percentage as it stands (not necessarily emitted yet).
    int combinedProgress() const;
    // True when a task of this transfer ended because the user cancelled
    // it (its error carries EKX_CANCELLED).
    Q_INVOKABLE bool cancelled() const { return m_cancelled; }

signals:
    void progressValueChanged(int value);
    void transferredItemCountChanged(int progressTask, int transferredCount, int totalCount);
    // Remaining time of the task and of all tasks, in whole minutes and
    // the seconds left over.
    void transferEstimationChanged(int progressTask, quint32 min, quint32 sec, quint32 totalMin, quint32 totalSec);
    void finished(bool failed);
    void failed(QString info);
    void started(int operation);

private slots:
    void onTransferProgressValueChanged(ProgressTask progressTask, quint32 value, quint32 transferredItemsCount);
    void onTransferFinished(ProgressTask progressTask, quint32 numberOfItems, quint64 sizeOfItems, UidList itemIDs);
    void onTransferFailed(ProgressTask progressTask, TelumaError error, UidList itemIDs);
    void onTransferStarted(ProgressTask progressTask);
    void onTimeout();
    void onCalculateTimeEstimate(ProgressTask progressTask, quint64 size);
    void onTransferTotalCountChanged(ProgressTask progressTask, quint32 newCount, quint64 newSize);

private:
    struct Entry {
        bool active = false;
        quint16 progress = 0;
        quint64 size = 0;
        quint32 totalCount = 0;
        quint32 transferredCount = 0;
        TimeEst estimate;
    };

    // False (with the warning) for an index outside 0..6.
    static bool checkIndex(int task);
    quint32 totalEstimate() const;
    void emitEstimate(int task);

    std::array<Entry, kTaskCount> m_entries;
    EngineErrorMapper m_errors;
    quint8 m_activeCount = 0;
    int m_lastProgress = 0;
    quint64 m_totalSize = 0;
    int m_currentTask = -1;
    QTimer m_timer;
    bool m_weighted = true;
    bool m_cancelled = false;
    // finished() went out for this transfer; a late report of a task does
    // not end it a second time.
    bool m_finishedEmitted = false;
};

} // namespace Kx::App
