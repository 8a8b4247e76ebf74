// Probe (tests/tsan/suppressions): queued calls posted from another thread;
// nothing of ours is shared, yet the tool reports a race on the slot object.
#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <thread>
static std::atomic<int> g_done{0};
static void Count()
{
    if (++g_done == 2000)
        QCoreApplication::quit();
}
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::thread t([&] {
        for (int i = 0; i < 2000; ++i)
            QMetaObject::invokeMethod(&app, &Count, Qt::QueuedConnection);
    });
    int rc = app.exec();
    t.join();
    return rc;
}
