// Probe (tests/tsan/suppressions): one thread calls tzset() while another
// converts times with localtime_r and mktime. The two share nothing but the C
// library's time-zone state, which glibc reads and replaces in tzset_internal
// under its own internal lock (tzset_lock, a futex lock the tool does not
// intercept). With TZ unset every tzset() and mktime() frees the saved zone
// name and saves a fresh copy, so the tool reports that free against the
// strdup of the other thread.
//
//   (no argument)  reports one race: free in tzset_internal against strdup
//   locked         the same calls, each also under a mutex of the probe's own:
//                  no report (the only edge missing is the one glibc's lock gives)
//   race           as without argument, plus a plain counter both threads
//                  bump: with the suppressions the counter's race is still
//                  reported, the time-zone one is not
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool g_locked = false;
bool g_race = false;
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
long g_counter = 0;

void Locked(void (*call)(int), int i)
{
    if (g_locked)
        pthread_mutex_lock(&g_lock);
    call(i);
    if (g_locked)
        pthread_mutex_unlock(&g_lock);
    if (g_race)
        ++g_counter;
}

void SetZone(int) { tzset(); }

void Convert(int i)
{
    const time_t t = 1700000000 + i;
    struct tm fields;
    localtime_r(&t, &fields);
    (void)mktime(&fields);
}

void* SetZones(void*)
{
    for (int i = 0; i < 20000; ++i)
        Locked(SetZone, i);
    return nullptr;
}

void* Converts(void*)
{
    for (int i = 0; i < 20000; ++i)
        Locked(Convert, i);
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    g_locked = argc > 1 && std::strcmp(argv[1], "locked") == 0;
    g_race = argc > 1 && std::strcmp(argv[1], "race") == 0;
    // A set TZ that does not change makes glibc keep its saved copy, and
    // nothing is freed: the report needs the zone from /etc/localtime, as
    // the test programs run.
    unsetenv("TZ");
    pthread_t a, b;
    pthread_create(&a, nullptr, SetZones, nullptr);
    pthread_create(&b, nullptr, Converts, nullptr);
    pthread_join(a, nullptr);
    pthread_join(b, nullptr);
    std::printf("done\n");
    return 0;
}
