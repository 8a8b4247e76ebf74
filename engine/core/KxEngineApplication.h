#pragma once
// The engine program's application object: a headless Qt application that
// runs the idle timer.
//
// The engine posts kIdleStartEvent when no session is left and
// kIdleStopEvent when the first session opens (KxEngineHost.h). One idle
// timer runs at a time: a start replaces (and stops) the one before, and
// only the current timer ends the event loop, and only while no session is
// open. Every other event goes to QCoreApplication as usual.

#include "KxEngineHost.h"

#include <QCoreApplication>

#include <cstdint>
#include <functional>

namespace Kx::Engine {

// The idle time after the last session closed.
inline constexpr uint32_t kDefaultIdleMs = 10000;
// Environment variable and argument ("--idle-ms=<n>") that change it (tests).
inline constexpr char kIdleMsEnv[] = "KX_ENGINE_IDLE_MS";
inline constexpr char kIdleMsArg[] = "--idle-ms=";
// Largest idle time accepted; anything else is the default.
inline constexpr uint32_t kMaxIdleMs = 24u * 3600u * 1000u;

// The idle time from the program's arguments (the last "--idle-ms=" wins)
// or, without one, the environment value (may be null); a value that is not
// a whole number from 1 to kMaxIdleMs counts as absent.
uint32_t IdleTimeout(int argc, const char* const* argv, const char* environmentValue);

// Environment variables that change the end points' record and idle
// time-outs of a connection (tests); see KxIPCServer.h.
inline constexpr char kRecordMsEnv[] = "KX_ENGINE_RECORD_MS";
inline constexpr char kConnectionIdleMsEnv[] = "KX_ENGINE_CONNECTION_IDLE_MS";

// A time in ms from an environment value (may be null): a whole number from
// 1 to kMaxIdleMs, else 0 (absent).
uint32_t MillisecondsSetting(const char* environmentValue);

} // namespace Kx::Engine

class CKxEngineApplication : public QCoreApplication, public CKxEngineHost {
public:
    CKxEngineApplication(int& argc, char** argv, uint32_t idleMs = Kx::Engine::kDefaultIdleMs);

    // Asked when the idle timer runs out: true while a session is open.
    void SetSessionProbe(std::function<bool()> hasSessions) { m_hasSessions = std::move(hasSessions); }

    void PostIdleEvent(int type) override;
    void Quit() override;

    uint32_t IdleMs() const { return m_idleMs; }
    bool IdleTimerRunning() const { return m_idleTimer != 0; }

protected:
    bool event(QEvent* e) override;

private:
    void StopIdleTimer();

    uint32_t m_idleMs;
    int m_idleTimer = 0; // the current idle timer's id; 0 when none runs
    std::function<bool()> m_hasSessions;
};
