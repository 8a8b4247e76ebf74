#pragma once
// The remaining time of one transfer task, in seconds. Before the task has
// run for a while the guess comes from its size and an assumed rate; after
// kWarmUpMs it is the elapsed time projected onto the part still to do.
// All arithmetic is 64-bit, so long transfers at low percentages do not
// wrap round.

#include "ProgressTask.h"

#include <QtGlobal>

namespace Kx::App {

class TimeEst {
public:
    // Milliseconds of a monotonic clock; tests replace it.
    using Clock = qint64 (*)();

    static constexpr qint64 kWarmUpMs = 3000;
    static constexpr quint32 kMinimumSeconds = 3;
    static constexpr quint32 kBackupRestoreSeconds = 120;

    // The assumed copy rate of a task in bytes per second.
    static quint64 rateOf(int task);

    // The size-based guess; at least kMinimumSeconds (a fixed guess for
    // backup and restore). Returns it.
    quint32 estimateFromSize(int task, quint64 size);
    // The projection for p percent done (p 0: the size-based guess; 100 or
    // more: 0).
    quint32 remaining(quint32 p) const;
    // What to show now: the size-based guess while the task is warming up,
    // else the projection (the last one for p 0).
    quint32 current(quint32 p) const;
    // Records progress p and returns the new projection; starts the timer
    // when the task's start was missed.
    quint32 update(quint32 p);
    void start();
    void reset();

    bool isStarted() const { return m_startMs >= 0; }
    quint32 initialEstimate() const { return m_initialEstimate; }
    quint32 lastEstimate() const { return m_lastEstimate; }

    // Whole minutes and the seconds left over: 7500 s is 125 min 0 s.
    static quint32 minutesOf(quint32 seconds) { return seconds / 60; }
    static quint32 secondsOf(quint32 seconds) { return seconds % 60; }

    // Process-wide clock (null restores the real one).
    static void setClock(Clock clock);

private:
    qint64 elapsedMs() const;

    qint64 m_startMs = -1;  // -1: not running
    quint32 m_lastEstimate = 0;
    quint32 m_initialEstimate = 0;
};

} // namespace Kx::App
