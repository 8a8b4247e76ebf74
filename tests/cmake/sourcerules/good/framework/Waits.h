// The timed calls of the probe tree, declared returning a wait result, and
// calls near them that are not timed: the device lock's Lock without a time,
// a pause that answers a plain result.
class CKxAutoLock {
public:
    Kx::WaitResult Lock(uint32_t timeoutMs);
};
class CKxThread {
public:
    virtual Kx::WaitResult Stop(uint32_t timeoutMs) = 0;
};
class CKxDeviceLock {
public:
    Kx::Result Lock();
};
class CKxPlayer {
public:
    Kx::Result Pause(uint32_t ms);
};
