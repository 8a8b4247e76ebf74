/*
 * Gives each thread an id on first use, from one shared counter, and passes diagnostic lines to a
 * replaceable sink.
 */
#include "KxSys.h"

#include <atomic>
#include <cstdio>

namespace Kx {

namespace {

std::atomic<uint32_t> g_nextThreadId{1};
thread_local uint32_t t_threadId = 0;

void WriteToStderr(const char* line)
{
    std::fprintf(stderr, "%s\n", line);
}

std::atomic<DiagnosticSink> g_sink{&WriteToStderr};

} // namespace

uint32_t NewThreadId()
{
    // Relaxed order is enough: the ids need only differ, and no other data is published through
    // the counter.
    uint32_t id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
    // 0 means "no owner" to the locks; skip it should the counter ever wrap.
    if (id == 0)
        id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
    return id;
}

uint32_t CurrentThreadId()
{
    if (t_threadId == 0)
        t_threadId = NewThreadId();
    return t_threadId;
}

void AdoptThreadId(uint32_t id)
{
    // Zero is ignored because t_threadId uses it for "no id yet".
    if (id != 0)
        t_threadId = id;
}

void SetDiagnosticSink(DiagnosticSink sink)
{
    g_sink.store(sink ? sink : &WriteToStderr);
}

void Diagnostic(const char* line)
{
    g_sink.load()(line ? line : "");
}

} // namespace Kx
