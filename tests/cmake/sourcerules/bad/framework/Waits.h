// The timed calls of the probe tree: whatever their names, they are timed
// because they are declared returning a wait result.
class CKxAutoLock {
public:
    Kx::WaitResult Lock(uint32_t timeoutMs);
};
class CKxThread {
public:
    virtual Kx::WaitResult Stop(uint32_t timeoutMs) = 0;
};
class CKxSignalList {
public:
    virtual Kx::WaitResult Wait(uint32_t timeoutMs, uint32_t* signalId) = 0;
};
Kx::WaitResult StopCancellableOperation();
Kx::WaitResult WaitForProcessEnd(uint32_t pid, uint32_t timeoutMs);
Kx::WaitResult Drain(uint32_t waitMs);
