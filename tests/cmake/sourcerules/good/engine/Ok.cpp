// Statements near the source rules that keep them: a timed wait's answer
// kept as a wait result, the device lock without a time, a wait inside a
// lambda whose result is the lambda's, a block taken from a pool, an event
// reset dropped, a plain result assigned a plain result.
Kx::Result Probe::Kept()
{
    CKxAutoLock guard(&m_lock);
    const Kx::WaitResult locked = guard.Lock(5);
    const Kx::Result device = m_device->Lock();
    const Kx::Result r = Kx::Guard([&] {
        if (Kx::Failed(guard.Lock(5)))
            return Kx::EKX_BUSY;
        return Kx::KX_OK;
    });
    uint8_t* block = Kx::BlockPool::Take(len, &capacity);
    Kx::IgnoreResult(m_event.Reset());
    Kx::Result m_lastResult = r;
    return Kx::Failed(locked) ? locked.Code() : device;
}
