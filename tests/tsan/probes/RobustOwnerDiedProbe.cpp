// Probe (tests/tsan/suppressions): a robust mutex whose owner ended without
// unlocking, taken by the next waiter with pthread_mutex_timedlock; the tool
// reports the unlock after pthread_mutex_consistent as a bad unlock.
#include <pthread.h>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <ctime>
int main()
{
    pthread_mutex_t m;
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&m, &a);
    std::thread t([&] { pthread_mutex_lock(&m); });
    t.join();
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 1;
    int rc = pthread_mutex_timedlock(&m, &deadline);
    std::printf("lock rc=%d (EOWNERDEAD=%d)\n", rc, EOWNERDEAD);
    if (rc == EOWNERDEAD)
        pthread_mutex_consistent(&m);
    pthread_mutex_unlock(&m);
    return 0;
}
