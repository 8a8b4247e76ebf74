// Wait results near the rules that keep them: read inside a lambda, read
// after a comment that names them, a function defined returning one, a
// plain result of a call that is not timed, casts to void of other calls.
Kx::WaitResult CKxAutoLock::Lock(uint32_t timeoutMs)
{
    return Take(timeoutMs);
}

Kx::Result Probe::ReadLater(CKxAutoLock& guard)
{
    const Kx::WaitResult locked = guard.Lock(5);
    const Kx::WaitResult ended = m_thread.Stop(10); // ended: read below
    Kx::Result paused = m_player.Pause(5);
    void(::fsync(fd));
    static_cast<void>(Count());
    auto waited = guard.Lock(5);
    return Kx::Guard([&] {
        if (Kx::Failed(locked) || Kx::Failed(waited))
            return Kx::EKX_BUSY;
        return Kx::Succeeded(ended) ? paused : ended.Code();
    });
}
