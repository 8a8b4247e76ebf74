// A process-wide value, as the kx_* libraries hold them: a counter every
// caller in the process must share.
namespace {
int g_probeCount = 0;
} // namespace

int ProbeNextCount()
{
    return ++g_probeCount;
}
