// Statements the source rules refuse: a timed wait's answer kept as a plain
// result, one spread over two lines, and one dropped.
Kx::Result Probe::Stored()
{
    CKxAutoLock guard(&m_lock);
    const Kx::Result x = guard.Lock(5);
    return x;
}

Kx::Result Probe::Spread()
{
    const Result stopped =
        StopCancellableOperation();
    return stopped;
}

void Probe::Dropped()
{
    Kx::IgnoreResult(t.Stop(9));
}
