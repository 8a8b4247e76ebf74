#pragma once
// Shared pieces of the lock, signal and thread kit: the "wait for ever"
// time-out, the thread ids every lock owner and thread callback sees, and the
// sink for the few diagnostics these classes emit.

#include <cstdint>

namespace Kx {

// A time-out in milliseconds that never runs out.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Id of the calling thread: non-zero, unique among the threads of the process
// and stable for the thread's life. Workers started by CKxThreadWin get their
// id before they run, so that GetThreadId can answer at once.
uint32_t CurrentThreadId();

// Hands out a fresh id for a thread about to be started.
uint32_t NewThreadId();

// Makes `id` the calling thread's id; called by a new worker before anything else.
void AdoptThreadId(uint32_t id);

// Receives one diagnostic line (no line end). The default writes it to
// standard error; a program with a log of its own can route it there.
using DiagnosticSink = void (*)(const char* line);
void SetDiagnosticSink(DiagnosticSink sink);
void Diagnostic(const char* line);

} // namespace Kx
