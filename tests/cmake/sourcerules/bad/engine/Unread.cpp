// A timed wait's answer laundered or stored and never read: a function-style
// cast to void, a code given to IgnoreResult, answers no statement reads (a
// mention in a comment or a cast to void is no read, nor a use in another
// function), and calls of functions timed by their declared type alone.
namespace {
Kx::WaitResult Settle(CKxPool::Slot& slot)
{
    return slot.Wait(5, nullptr);
}
} // namespace

void Probe::Laundered(CKxAutoLock& guard)
{
    void(guard.Lock(5));
    Kx::IgnoreResult(guard.Lock(5).Code());
    const Kx::WaitResult w = m_thread.Stop(10);
    IgnoreResult(w.Code());
}

void Probe::Unread(CKxAutoLock& guard)
{
    const Kx::WaitResult held = guard.Lock(5);
    const Kx::WaitResult ended = m_thread.Stop(10); // ended is seen to below
    (void)ended;
    auto drained = Drain(5);
}

Kx::Result Probe::ReadsItsOwn()
{
    const Kx::WaitResult other = Settle(m_slot);
    if (Kx::Failed(held))
        return Kx::EKX_BUSY;
    return other.Code();
}

Kx::Result Probe::TimedByType()
{
    const Kx::Result drained = Drain(5);
    Kx::Result settled(Settle(m_slot));
    return settled;
}
