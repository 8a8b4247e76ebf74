// A plug-in module whose process-wide value no library holds: a counter
// kept by an inline function, as a header would give it to every module
// that includes it. Two modules built from this file each keep their own.
namespace Kx {
struct ProbeCounter {
    int count = 0;
};

inline ProbeCounter& ProbeSharedCounter()
{
    static ProbeCounter counter;
    return counter;
}
} // namespace Kx

extern "C" __attribute__((visibility("default"))) int KxGetModuleVersion()
{
    return ++Kx::ProbeSharedCounter().count;
}
