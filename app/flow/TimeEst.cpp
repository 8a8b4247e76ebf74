/*
 * Guesses a task's remaining seconds from its size, then projects them from the time it has run.
 * estimateFromSize() comes before start(), which copies that guess and stamps the clock; update()
 * then records projections, and current() chooses what to show. All instances share one
 * replaceable clock, and a start stamp is only meaningful against the clock that made it.
 */
#include "TimeEst.h"

#include "KxAppUtilities.h"

#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <limits>

namespace Kx::App {

namespace {

qint64 monotonicMs()
{
    // Started once, at the first call, so readings are never negative and -1 stays free to mean
    // "not running".
    static const QElapsedTimer origin = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return origin.elapsed();
}

std::atomic<TimeEst::Clock> g_clock{&monotonicMs};

quint32 clampSeconds(quint64 seconds)
{
    // Larger values stop at the 32-bit maximum and do not wrap round to a short time.
    return static_cast<quint32>(std::min<quint64>(seconds, std::numeric_limits<quint32>::max()));
}

} // namespace

void TimeEst::setClock(Clock clock)
{
    g_clock.store(clock ? clock : &monotonicMs);
}

quint64 TimeEst::rateOf(int task)
{
    switch (task) {
    case ToDeviceMusic:
        return 4194304;
    case ToDeviceImage:
        return 5242880;
    case ToDeviceVideo:
        return 6291456;
    case ToLocalMusic:
    case ToLocalImage:
        return 7340032;
    case ToLocalVideo:
        return 10485760;
    default:
        qWarning().noquote() << QStringLiteral("unknown progressTask %1").arg(task);
        return 4194304;
    }
}

quint32 TimeEst::estimateFromSize(int task, quint64 size)
{
    if (task == PT_BackupRestore) {
        m_initialEstimate = kBackupRestoreSeconds;
        return m_initialEstimate;
    }
    // For example, 52428800 bytes of ToDeviceImage at 5242880 a second give 10 s; 10485760 bytes
    // give 2 s, which is raised to 3.
    const quint32 computed = clampSeconds(size / rateOf(task));
    if (computed < kMinimumSeconds) {
        m_initialEstimate = kMinimumSeconds;
        qDebug().noquote() << QStringLiteral("TimeEst::Estimated transfer time for size %1: %2 (rounded from %3)")
                                  .arg(size)
                                  .arg(m_initialEstimate)
                                  .arg(computed);
    } else {
        m_initialEstimate = computed;
        qDebug().noquote()
            << QStringLiteral("TimeEst::Estimated transfer time for size %1: %2").arg(size).arg(m_initialEstimate);
    }
    return m_initialEstimate;
}

qint64 TimeEst::elapsedMs() const
{
    return m_startMs < 0 ? 0 : std::max<qint64>(0, g_clock.load()() - m_startMs);
}

quint32 TimeEst::remaining(quint32 p) const
{
    // Zero would be a divisor below, and above 100 the unsigned 100 - p would wrap round.
    if (p == 0)
        return m_initialEstimate;
    if (p >= 100)
        return 0;
    // Hundredths of a second elapsed, times the parts to do per part done
    // (in hundredths): 20 s at 25 % gives 2000 x 300 / 10000 + 1 = 61 s.
    const quint64 hundredths = static_cast<quint64>(elapsedMs()) * 100 / 1000;
    const quint64 factor = (100 - static_cast<quint64>(p)) * 100 / p;
    // The added second keeps an unfinished task from showing 0 s. Divisions round down: 30 s at 30
    // % gives 3000 x 233 / 10000 = 69, so 70 s.
    return clampSeconds(hundredths * factor / 100 / 100 + 1);
}

quint32 TimeEst::current(quint32 p) const
{
    // A projection from the first moments would jump about, so the size-based guess stands for the
    // first 3000 ms.
    if (!isStarted() || elapsedMs() < kWarmUpMs)
        return m_initialEstimate;
    return p != 0 ? remaining(p) : m_lastEstimate;
}

quint32 TimeEst::update(quint32 p)
{
    if (!isStarted()) {
        qWarning() << "Bug/missing implementation: Time estimate timer not started correctly";
        start();
    }
    m_lastEstimate = remaining(p);
    return m_lastEstimate;
}

void TimeEst::start()
{
    m_startMs = g_clock.load()();
    // Until its first percent is done a task has nothing to project: it
    // keeps showing its size-based guess, never 0 s.
    m_lastEstimate = m_initialEstimate;
}

void TimeEst::reset()
{
    m_lastEstimate = 0;
    m_initialEstimate = 0;
    m_startMs = -1;
}

} // namespace Kx::App
