// Linked into the programs that show the views. Qt Quick 6.4 keeps decoded
// images and their textures in a per-thread cache, and fontconfig (under
// Qt's font database) keeps its configuration, and the X platform's D-Bus
// connection its read buffer, past the leak check at exit;
// only allocations made at those sites are exempt, matched on whole stacks.

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:QQuickPixmap::load\n"
           "leak:QSGRenderContext::textureForFactory\n"
           "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}

extern "C" const char* __lsan_default_options()
{
    return "fast_unwind_on_malloc=0:print_suppressions=0";
}
