// A timed wait's answer tested, passed on by its code (returned, given to a
// call, compared), and casts to void and [[maybe_unused]] of other calls.
Kx::Result Probe::Passed(CKxAutoLock& guard)
{
    const Kx::WaitResult locked = guard.Lock(5);
    if (Kx::Failed(locked))
        return locked.Code();
    Report(m_thread.Stop(10).Code());
    const bool same = guard.Lock(5) == Kx::KX_OK;
    (void)::fsync(fd);
    [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
    const auto count = m_list.Count();
    m_last = Refresh().Code();
    return same ? guard.Lock(5).Code() : Kx::KX_OK;
}
