/*
 * Merges the reports of several transfer tasks into one rising percentage, one time estimate and
 * one end signal. Each task has an entry in m_entries, indexed by its ProgressTask value, and
 * counts towards the percentage and the end only once addTransferTask() has marked it active. A
 * new transfer needs reset() first, then its tasks registered, because totals, errors and the last
 * value shown carry over otherwise. Source signals then update the entries, and the slots
 * recompute the combined values from them. A failure is recorded and then handled as the end of
 * its task, so a failed task does not hold up the others.
 */
#include "ProgressCombiner.h"

#include "KxAppUtilities.h"
#include "ProgressInterface.h"

#include <QDebug>

#include <algorithm>
#include <limits>

namespace Kx::App {

ProgressCombiner::ProgressCombiner(QObject* parent) : QObject(parent)
{
    m_timer.setInterval(kEstimateIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &ProgressCombiner::onTimeout);
}

void ProgressCombiner::connectSource(EnumProgressInterface* source, QObject* model)
{
    // Either argument may be null, which leaves out that half of the connections.
    if (source) {
        connect(source, &EnumProgressInterface::transferProgressValueChanged, this,
                &ProgressCombiner::onTransferProgressValueChanged);
        connect(source, &EnumProgressInterface::transferFinishedProgress, this, &ProgressCombiner::onTransferFinished);
        connect(source, &EnumProgressInterface::transferFailedProgress, this, &ProgressCombiner::onTransferFailed);
        connect(source, &EnumProgressInterface::transferStarted, this, &ProgressCombiner::onTransferStarted);
        connect(source, &EnumProgressInterface::transferTotalCountChanged, this,
                &ProgressCombiner::onTransferTotalCountChanged);
    }
    // The models declare the signal themselves; it is found by its text.
    if (model && !connect(model, SIGNAL(calculateTimeEstimate(ProgressTask, quint64)), this,
                          SLOT(onCalculateTimeEstimate(ProgressTask, quint64))))
        qWarning() << "ProgressCombiner::connectSource, the model has no calculateTimeEstimate signal";
}

bool ProgressCombiner::checkIndex(int task)
{
    if (task >= 0 && task < kTaskCount)
        return true;
    qWarning().noquote() << QStringLiteral("Unknown index %1").arg(task);
    return false;
}

// Clears the state but leaves the connections in place, so a source from an earlier transfer can
// still report afterwards; its entry is then inactive.
void ProgressCombiner::reset()
{
    for (Entry& e : m_entries)
        e = Entry();
    m_activeCount = 0;
    m_lastProgress = 0;
    m_totalSize = 0;
    m_errors.clearErrors();
    m_currentTask = -1;
    m_weighted = true;
    m_cancelled = false;
    m_finishedEmitted = false;
    m_timer.stop();
}

void ProgressCombiner::addTransferTask(int progressTask, quint64 size, quint32 count)
{
    qDebug().noquote() << QStringLiteral("Adding trasfer task %1 size:%2 count:%3").arg(progressTask).arg(size).arg(count);
    if (!checkIndex(progressTask))
        return;
    Entry& e = m_entries[static_cast<size_t>(progressTask)];
    if (!e.active) {
        ++m_activeCount;
        e.active = true;
        e.size = size;
        e.totalCount = count;
        e.estimate.estimateFromSize(progressTask, size);
        // One task of unknown size is enough to switch the whole transfer from the size-weighted
        // percentage to the plain mean, until the next reset().
        if (size == 0)
            m_weighted = false;
    }
    m_totalSize += size;
    m_finishedEmitted = false;
}

// Weighted example: sizes 300 and 100 at 50 and 100 percent give (15000 + 10000) / 400 = 62,
// rounded down. The plain mean of the same two tasks is 75.
int ProgressCombiner::combinedProgress() const
{
    // Only the tasks of this transfer count: a source still connected from
    // an earlier one may report a task that was not registered.
    if (m_weighted) {
        // Weighting is on after reset(), so with no task registered yet this prevents a division
        // by zero.
        if (m_totalSize == 0)
            return 0;
        // 64 bits: 100 x the sizes wraps only past 184 PB.
        quint64 sum = 0;
        for (const Entry& e : m_entries)
            if (e.active)
                sum += static_cast<quint64>(e.progress) * e.size;
        return static_cast<int>(std::min<quint64>(sum / m_totalSize, std::numeric_limits<int>::max()));
    }
    if (m_activeCount == 0)
        return 0;
    int sum = 0;
    for (const Entry& e : m_entries)
        if (e.active)
            sum += e.progress;
    return sum / m_activeCount;
}

void ProgressCombiner::onTransferStarted(ProgressTask progressTask)
{
    if (!checkIndex(progressTask))
        return;
    m_entries[static_cast<size_t>(progressTask)].estimate.start();
}

void ProgressCombiner::onTransferProgressValueChanged(ProgressTask progressTask, quint32 value,
                                                      quint32 transferredItemsCount)
{
    if (!checkIndex(progressTask))
        return;
    Entry& e = m_entries[static_cast<size_t>(progressTask)];
    // Limited before narrowing: 65636 would otherwise wrap to 100 in 16 bits and pass for a
    // completed task.
    e.progress = static_cast<quint16>(std::min<quint32>(value, std::numeric_limits<quint16>::max()));
    e.estimate.update(e.progress);

    const int c = combinedProgress();
    // The value sent out only rises, so a drop, for instance after a task's size has grown, is
    // just logged. Exactly 100 is neither sent nor stored: finished() announces the end.
    if (c > m_lastProgress) {
        qDebug() << "setting progress value:" << c;
        if (c < 100) {
            emit progressValueChanged(c);
            m_lastProgress = c;
        } else if (c > 100) {
            qWarning() << "CurrentProgress:" << c << "is bigger than 100";
        }
    } else if (c < m_lastProgress) {
        qWarning() << "CurrentProgress:" << c << "is smaller than previous one:" << m_lastProgress;
    }

    if (transferredItemsCount > e.transferredCount) {
        e.transferredCount = transferredItemsCount;
        emit transferredItemCountChanged(progressTask, static_cast<int>(e.transferredCount),
                                         static_cast<int>(e.totalCount));
    }

    // A change of reporting task sends its estimate at once and restarts the interval. Further
    // reports of the same task send none themselves; the timer repeats the estimate.
    if (progressTask != m_currentTask) {
        m_currentTask = progressTask;
        m_timer.start();
        emitEstimate(progressTask);
    }
}

// Inactive entries are included too, since onCalculateTimeEstimate() can give a task an estimate
// before it is registered. The sum is built in 64 bits and capped, so it cannot wrap.
quint32 ProgressCombiner::totalEstimate() const
{
    quint64 total = 0;
    for (const Entry& e : m_entries)
        total += e.estimate.current(e.progress);
    return static_cast<quint32>(std::min<quint64>(total, std::numeric_limits<quint32>::max()));
}

void ProgressCombiner::emitEstimate(int task)
{
    if (!checkIndex(task))
        return;
    const Entry& e = m_entries[static_cast<size_t>(task)];
    const quint32 total = totalEstimate();
    const quint32 ongoing = e.estimate.current(e.progress);
    qDebug().noquote() << QStringLiteral("Time estimation %3. Total: %1. Ongoing transfer:%2")
                              .arg(total)
                              .arg(ongoing)
                              .arg(progressTaskName(task));
    emit transferEstimationChanged(task, TimeEst::minutesOf(ongoing), TimeEst::secondsOf(ongoing),
                                   TimeEst::minutesOf(total), TimeEst::secondsOf(total));
}

void ProgressCombiner::emitAllEstimates()
{
    for (int task = 0; task < kTaskCount; ++task)
        if (m_entries[static_cast<size_t>(task)].active)
            emitEstimate(task);
}

void ProgressCombiner::onTimeout()
{
    if (m_currentTask >= 0)
        emitEstimate(m_currentTask);
}

// Updates only the estimate, not the sizes that weight the percentage. The task's own time is sent
// as 0:00 beside the new total, and a size of 0 leaves the earlier estimate standing.
void ProgressCombiner::onCalculateTimeEstimate(ProgressTask progressTask, quint64 size)
{
    if (size == 0 || !checkIndex(progressTask))
        return;
    m_entries[static_cast<size_t>(progressTask)].estimate.estimateFromSize(progressTask, size);
    const quint32 total = totalEstimate();
    qDebug().noquote() << QStringLiteral("onCalculateTimeEstimate. PT:%1, size: %2, estimate min:%3, sec:%4")
                              .arg(static_cast<int>(progressTask))
                              .arg(size)
                              .arg(TimeEst::minutesOf(total))
                              .arg(TimeEst::secondsOf(total));
    emit transferEstimationChanged(progressTask, 0, 0, TimeEst::minutesOf(total), TimeEst::secondsOf(total));
}

void ProgressCombiner::onTransferTotalCountChanged(ProgressTask progressTask, quint32 newCount, quint64 newSize)
{
    if (progressTask < 0 || progressTask >= kTaskCount)
        return;
    Entry& e = m_entries[static_cast<size_t>(progressTask)];
    // A task outside this transfer must not change its total.
    if (!e.active)
        return;
    e.totalCount = newCount;
    // The old size has to come off before e.size is overwritten: a total of 400 with a task going
    // from 100 to 250 becomes 550. The min() keeps the unsigned subtraction from wrapping below
    // zero.
    m_totalSize = m_totalSize - std::min(m_totalSize, e.size) + newSize;
    e.size = newSize;
    // A task whose bytes are not known (drops measure only their playlists)
    // would weigh nothing: as for one registered with size 0, the mean is
    // shown from here on.
    if (newSize == 0)
        m_weighted = false;
}

void ProgressCombiner::onTransferFinished(ProgressTask progressTask, quint32, quint64, UidList)
{
    if (!checkIndex(progressTask))
        return;
    qDebug() << "Progress finished for task:" << static_cast<int>(progressTask);
    Entry& finishedEntry = m_entries[static_cast<size_t>(progressTask)];
    // Also reached for failed tasks. The combined percentage is not sent from here; the next
    // progress report of another task picks up this 100.
    finishedEntry.progress = 100;
    finishedEntry.estimate.reset();
    // The next report of a task still running starts the repeat again, also
    // when that task was the last one to report before this one ended.
    m_timer.stop();
    m_currentTask = -1;

    bool anyActive = false;
    for (const Entry& e : m_entries) {
        if (!e.active)
            continue;
        anyActive = true;
        // A task counts as ended once its progress is 100, even if its own end signal is still to
        // come.
        if (e.progress != 100) {
            emitEstimate(progressTask);
            return;
        }
    }
    // Nothing is registered, so this end belongs to no current transfer and must not emit
    // finished().
    if (!anyActive) {
        emitEstimate(progressTask);
        return;
    }
    // A task that had already reported 100 can send its end after another task's end completed the
    // transfer; the flag keeps finished() to one emission.
    if (m_finishedEmitted) {
        qWarning() << "ProgressCombiner: task" << static_cast<int>(progressTask) << "ended after the transfer ended";
        return;
    }
    qDebug() << "All progress finished";
    m_finishedEmitted = true;
    emit finished(m_errors.hasErrors());
}

void ProgressCombiner::onTransferFailed(ProgressTask progressTask, TelumaError error, UidList)
{
    if (!checkIndex(progressTask))
        return;
    if (error.code == Kx::EKX_CANCELLED)
        m_cancelled = true;
    // Must come before onTransferFinished(), which may emit finished() at once and reads the
    // failure flag from m_errors.
    m_errors.appendError(error);
    const QString info = m_errors.getErrorText();
    if (!info.isEmpty())
        emit failed(info);
    onTransferFinished(progressTask, 0, 0, UidList());
}

} // namespace Kx::App
