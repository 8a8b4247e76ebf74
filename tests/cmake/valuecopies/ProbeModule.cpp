// A plug-in module that uses the probe library's counter.
int ProbeNextCount();

extern "C" __attribute__((visibility("default"))) int KxGetModuleVersion()
{
    return ProbeNextCount();
}
