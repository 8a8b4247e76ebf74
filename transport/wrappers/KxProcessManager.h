#pragma once
// Listing, starting and ending processes of the calling user, behind the
// interface the client library and the tools call.

#include "KxResult.h"

#include <cstdint>
#include <string>
#include <vector>

struct ProcessEntry {
    uint32_t processId = 0;
    // Base name of the process's program file, for example "KxEngine"; empty
    // when it cannot be read.
    std::u16string moduleName;
};

class CKxProcessManager {
public:
    virtual Kx::Result ListProcesses(std::vector<ProcessEntry>* list) = 0;
    virtual Kx::Result StartProcess(const std::u16string& path, uint32_t* processId) = 0;
    virtual Kx::Result KillProcessByName(const std::u16string& name) = 0;
    virtual Kx::Result KillProcess(uint32_t processId) = 0;
    virtual ~CKxProcessManager() = default;
};

class CKxProcessManagerWin : public CKxProcessManager {
public:
    // Appends every process of this user (id, program base name) in the order
    // the system gives. Kx::EKX_FAILED when the processes cannot be listed.
    Kx::Result ListProcesses(std::vector<ProcessEntry>* list) override;
    // Starts the program at the absolute path with no arguments, no inherited
    // files, the caller's environment and current folder. Kx::EKX_UNKNOWN_ERROR
    // when the path is empty or relative or the start fails.
    Kx::Result StartProcess(const std::u16string& path, uint32_t* processId) override;
    // Ends every process of this user whose name equals name exactly (letter
    // case counts). Kx::EKX_NOT_FOUND when one of them could not be ended (the
    // others still are); 0 when all were ended or none matched.
    Kx::Result KillProcessByName(const std::u16string& name) override;
    // Ends a process of this user; Kx::EKX_NOT_FOUND when there is none with that id.
    Kx::Result KillProcess(uint32_t processId) override;
};
