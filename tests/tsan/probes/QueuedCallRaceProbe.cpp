// Probe (tests/tsan/suppressions): the queued call entry must not hide a race
// in the queued call itself; the worker and the call both write g_plain
// unguarded, and the tool must report it with the suppressions on.
#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <thread>
static std::atomic<int> g_done{0};
static int g_plain = 0;
static void Count()
{
    ++g_plain;
    if (++g_done == 200)
        QCoreApplication::quit();
}
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::thread t([&] {
        for (int i = 0; i < 200; ++i) {
            ++g_plain;
            QMetaObject::invokeMethod(&app, &Count, Qt::QueuedConnection);
        }
    });
    int rc = app.exec();
    t.join();
    return rc;
}
