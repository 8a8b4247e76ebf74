/*
 * Wraps the platform's process functions for callers that use UTF-16 names. Listing and ending by
 * name both start from a fresh platform listing; nothing is remembered between calls.
 */
#include "KxProcessManager.h"

#include "KxString.h"
#include "KxProcess.h"

namespace P = Kx::Platform;

Kx::Result CKxProcessManagerWin::ListProcesses(std::vector<ProcessEntry>* list)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (list == nullptr)
            return Kx::EKX_INVALID_POINTER;
        std::vector<P::ProcessInfo> processes;
        Kx::CheckResult(P::ListProcesses(&processes));
        // Entries already in the list stay, so a caller reusing a vector must clear it first.
        for (const P::ProcessInfo& p : processes)
            list->push_back(ProcessEntry{p.pid, Kx::FromUtf8String(p.name)});
        return Kx::KX_OK;
    });
}

Kx::Result CKxProcessManagerWin::StartProcess(const std::u16string& path, uint32_t* processId)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (path.empty())
            return Kx::EKX_UNKNOWN_ERROR;
        uint32_t pid = 0;
        // The id goes to a local first: *processId changes only after a successful start, and
        // callers may pass null.
        Kx::CheckResult(P::StartProcess(Kx::ToUtf8String(path), &pid));
        if (processId != nullptr)
            *processId = pid;
        return Kx::KX_OK;
    });
}

Kx::Result CKxProcessManagerWin::KillProcessByName(const std::u16string& name)
{
    return Kx::Guard([&]() -> Kx::Result {
        std::vector<P::ProcessInfo> processes;
        Kx::CheckResult(P::ListProcesses(&processes));
        const std::string wanted = Kx::ToUtf8String(name);
        Kx::Result r = Kx::KX_OK;
        // One failure is remembered while the loop goes on. Processes with unreadable names are
        // skipped, so an empty wanted name matches none.
        for (const P::ProcessInfo& p : processes) {
            // Checking the program too keeps a reused id from ending another
            // process between the listing and the signal.
            if (!p.name.empty() && p.name == wanted && P::EndProcess(p.pid, p.program) != Kx::KX_OK)
                r = Kx::EKX_NOT_FOUND;
        }
        return r;
    });
}

Kx::Result CKxProcessManagerWin::KillProcess(uint32_t processId)
{
    return Kx::Guard([&] { return P::EndProcess(processId); });
}
