/*
 * Settles how long the engine process may sit idle and ends its event loop when that time runs
 * out. Requests from other threads arrive as posted events, so the timer id changes only inside
 * event(), on the application's own thread. A start event arms the timer, a stop event disarms it,
 * and expiry consults the session probe before quitting.
 */
#include "KxEngineApplication.h"

#include <QMetaObject>
#include <QTimerEvent>

#include <charconv>
#include <cstring>
#include <string_view>

namespace Kx::Engine {

namespace {

bool ParseIdleMs(std::string_view text, uint32_t* out)
{
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects trailing text: "500ms" yields 500 but stops at the m, so it fails. A
    // sign or an overflow already fails in from_chars; *out stays untouched on failure.
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > kMaxIdleMs)
        return false;
    *out = value;
    return true;
}

} // namespace

uint32_t IdleTimeout(int argc, const char* const* argv, const char* environmentValue)
{
    uint32_t idle = kDefaultIdleMs;
    bool fromArgs = false;
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        if (argv[i] == nullptr || std::strncmp(argv[i], kIdleMsArg, std::strlen(kIdleMsArg)) != 0)
            continue;
        uint32_t value = 0;
        // A malformed value keeps the earlier one: "--idle-ms=500 --idle-ms=x" gives 500, and the
        // environment is still ignored.
        if (ParseIdleMs(argv[i] + std::strlen(kIdleMsArg), &value)) {
            idle = value;
            fromArgs = true;
        }
    }
    uint32_t value = 0;
    if (!fromArgs && environmentValue != nullptr && ParseIdleMs(environmentValue, &value))
        idle = value;
    return idle;
}

uint32_t MillisecondsSetting(const char* environmentValue)
{
    uint32_t value = 0;
    if (environmentValue == nullptr || !ParseIdleMs(environmentValue, &value))
        return 0;
    return value;
}

} // namespace Kx::Engine

CKxEngineApplication::CKxEngineApplication(int& argc, char** argv, uint32_t idleMs)
    : QCoreApplication(argc, argv), m_idleMs(idleMs)
{
}

void CKxEngineApplication::PostIdleEvent(int type)
{
    // postEvent takes ownership of the event, so it must come from the heap.
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(type)));
}

void CKxEngineApplication::Quit()
{
    // Queued, so that it counts from any thread and even before exec runs.
    QMetaObject::invokeMethod(this, &QCoreApplication::quit, Qt::QueuedConnection);
}

void CKxEngineApplication::StopIdleTimer()
{
    if (m_idleTimer != 0) {
        killTimer(m_idleTimer);
        m_idleTimer = 0;
    }
}

bool CKxEngineApplication::event(QEvent* e)
{
    const int type = static_cast<int>(e->type());
    if (type == kIdleStartEvent) {
        StopIdleTimer();
        m_idleTimer = startTimer(static_cast<int>(m_idleMs));
        return true;
    }
    if (type == kIdleStopEvent) {
        StopIdleTimer();
        return true;
    }
    if (e->type() == QEvent::Timer && m_idleTimer != 0 && static_cast<QTimerEvent*>(e)->timerId() == m_idleTimer) {
        // Qt timers repeat, so this one is killed even when a session keeps the engine up; the
        // next start event arms a new one.
        StopIdleTimer();
        // A session opened while the timer ran keeps the engine up even if
        // its stop event has not arrived yet.
        if (!m_hasSessions || !m_hasSessions())
            quit();
        return true;
    }
    return QCoreApplication::event(e);
}
