// A timed wait's answer dropped or laundered in the ways the compiler lets
// through: cast to void, declared [[maybe_unused]], stored in a plain result
// by a braced or a parenthesised initialisation, and its plain code kept.
void Probe::Dropped(CKxAutoLock& guard)
{
    (void)guard.Lock(5);
    static_cast<void>(m_thread.Stop(10));
    std::ignore = WaitForProcessEnd(pid, 10);
    [[maybe_unused]] const auto w = guard.Lock(5);
    [[maybe_unused]] const Kx::WaitResult held = Held();
    Kx::Result braced{guard.Lock(5)};
    Kx::Result parens(guard.Lock(5));
    const auto code = guard.Lock(5).Code();
    m_last =
        m_signals.Wait(5, &which).Code();
}
