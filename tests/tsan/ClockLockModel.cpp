// Linked into every program of a ThreadSanitizer build (KX_TSAN) only.
//
// The standard library's timed mutexes (std::timed_mutex,
// std::recursive_timed_mutex) wait with pthread_mutex_clocklock on the
// monotonic clock. ThreadSanitizer (clang 14, gcc 12) intercepts
// pthread_mutex_timedlock but not clocklock, so it never sees those mutexes
// taken: every later unlock reads as "unlock of an unlocked mutex" and every
// access they guard as a race. This definition, found before the C library's,
// turns the monotonic deadline into the equivalent wall-clock one and waits
// with pthread_mutex_timedlock, which the tool models; it changes what the
// tool sees, not what the program does.
#include <cerrno>
#include <ctime>
#include <pthread.h>

namespace {

constexpr long kNanos = 1000000000L;

timespec WallClockDeadline(clockid_t clock, const timespec* deadline)
{
    timespec now{}, wall{};
    clock_gettime(clock, &now);
    clock_gettime(CLOCK_REALTIME, &wall);
    long long left = (static_cast<long long>(deadline->tv_sec) - now.tv_sec) * kNanos + (deadline->tv_nsec - now.tv_nsec);
    if (left < 0)
        left = 0;
    long long nanos = wall.tv_nsec + left % kNanos;
    timespec out{};
    out.tv_sec = wall.tv_sec + static_cast<time_t>(left / kNanos + nanos / kNanos);
    out.tv_nsec = static_cast<long>(nanos % kNanos);
    return out;
}

} // namespace

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const timespec* deadline)
{
    if (clock != CLOCK_MONOTONIC && clock != CLOCK_REALTIME)
        return EINVAL;
    const timespec wall = clock == CLOCK_REALTIME ? *deadline : WallClockDeadline(clock, deadline);
    return pthread_mutex_timedlock(mutex, &wall);
}
