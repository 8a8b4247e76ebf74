#pragma once
// One backup or restore run on a thread of its own, its Tirra handler and
// the progress thread beside it.
//
// The run takes the device lock (other commands to the phone wait; the
// storage's cancel still gets through), tells the clients it began, lets
// the handler move the data through the gateway's vendor operations, and
// ends with "failed" (on failure) and "done". A failed backup leaves no
// restore point and no file of its own behind. A backup is complete once
// its file has taken its name (or, without a file, once its restore point
// lists): a cancel that comes later is ignored.
//
// Stopping is cooperative: Cancel sets the flags and cancels the vendor
// operation in progress; the storage then joins the thread. No thread is
// ever killed.

#include "KxResStream.h"
#include "KxWpdManagerItf.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class IKxResStream;

namespace Kx::Wpd {

class WpdBackupStorage;
class WpdMyRestorePoint;

// Turns coarse ranges into a steady percentage: after a range (from, to,
// estimate) is set, every tick (about a second) reports
// from + (to - from) x min(elapsed / estimate, 1). Reports go out one at a
// time, in the order their values were taken: a range update waits for a
// tick already on its way, and a tick that meets a new range gives way to
// it, so no value of a replaced range follows the report of the range that
// replaced it. Reports go out without the state lock held; a
// tick's report that cancels waits for the phone's operation, which runs on
// the thread that updates the ranges, so that wait and the update's never
// meet.
class WpdBackupNotifier {
public:
    using Report = std::function<Kx::Result(uint32_t)>;
    using Clock = std::function<int64_t()>; // ms

    WpdBackupNotifier(Report report, Clock clock, uint32_t tickMs = 1000);
    ~WpdBackupNotifier(); // stops and joins
    WpdBackupNotifier(const WpdBackupNotifier&) = delete;
    WpdBackupNotifier& operator=(const WpdBackupNotifier&) = delete;

    void Start();
    void Stop();
    // from < 0 is 0, to > 100 is 100, from > to is to; gap 0 is 1000; the
    // estimate is gap x (to - from) x 2.
    Kx::Result UpdateRange(int32_t from, int32_t to, int32_t gapMs);
    // Sets the range and reports its start at once: the report's answer.
    Kx::Result UpdateRangeEstimated(int32_t from, int32_t to, int32_t estimateMs);

private:
    void Run();

    Report m_report;
    Clock m_clock;
    uint32_t m_tickMs;
    std::mutex m_reportLock; // one report at a time; taken before m_stateLock
    std::mutex m_stateLock;  // the range and the flags
    std::condition_variable m_wake;
    int32_t m_start = 0;
    int32_t m_span = 100;
    int64_t m_rangeStart = 0;
    int32_t m_estimate = 0;
    bool m_justUpdated = false;
    bool m_stop = false;
    std::thread m_thread;
};

// The clock of one run's reports: when the run told the clients it began
// (ms on the storage's clock), -1 before. Each run keeps its own: the next
// run may begin while the one before still sends its "done", and a run that
// ends before it began reports no time at all.
struct BackupRunClock {
    std::atomic<int64_t> start{-1};
};

// What one run needs.
struct BackupRunSpec {
    PropKey command;
    Guid family;
    std::vector<Guid> categories;
    CKxPtr<WpdMyRestorePoint> restorePoint; // create: the new one; restore: by id
    std::string path;                       // backup file (create: the target; restore: the source)
    uint64_t dataOffset = 0;
    CKxPtr<IKxResStream> file;              // create into a file: its new file, the header written
};

class WpdBackupThread {
public:
    WpdBackupThread(WpdBackupStorage* storage, BackupRunSpec spec);
    ~WpdBackupThread(); // joins
    WpdBackupThread(const WpdBackupThread&) = delete;
    WpdBackupThread& operator=(const WpdBackupThread&) = delete;

    void Start();
    bool Finished() const { return m_finished.load(); }
    // Only the closing report is left to send: the run holds nothing more.
    bool Ending() const { return m_ending.load(); }
    void Join();
    // Sets the cancel flag and cancels the vendor operation in progress.
    void Cancel();

private:
    void Run();
    Kx::Result RunLocked();
    Kx::Result Main();
    Kx::Result DoBackup();
    Kx::Result DoRestore();
    Kx::Result SendStream(IKxResStream* stream, uint64_t size);
    Kx::Result SendFile(const std::string& path);
    void RemoveTraces();
    // A cancel counts until the run is complete.
    bool Cancelled() const { return m_cancel.load() && !m_complete.load(); }

    WpdBackupStorage* m_storage; // holds a reference while the thread runs
    BackupRunSpec m_spec;
    std::atomic<bool> m_cancel{false};
    // The backup is stored and published (its file renamed into place or
    // its restore point listed): a later cancel is ignored.
    std::atomic<bool> m_complete{false};
    std::atomic<bool> m_ending{false};
    std::atomic<bool> m_finished{false};
    BackupRunClock m_clock; // the elapsed time of this run's own reports
    std::mutex m_notifierLock;
    WpdBackupNotifier* m_notifier = nullptr;
    std::thread m_thread;
};

} // namespace Kx::Wpd
