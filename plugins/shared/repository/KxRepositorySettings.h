#pragma once
// Waits and time-outs of the common file repository in one place, so that a
// test can run the same code with waits of a few milliseconds.

#include <cstdint>

struct CKxRepositorySettings {
    uint32_t lockWaitMs = 10000;        // every lock of the running repository
    uint32_t shutdownLockWaitMs = 1000; // pending and index locks while shutting down
    uint32_t workerStopMs = 30000;      // how long Shutdown waits for the worker
    uint32_t idleWaitMs = 120000;       // the worker's wait once started, after a notice and when idle
    uint32_t watchWaitMs = 10000;       // the worker's wait after records were written or a watcher added
    uint32_t deleteRetryMs = 100;       // pause before the second try to remove a file
};
