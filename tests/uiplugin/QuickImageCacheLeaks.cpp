// Linked into the test programs that show images in a Qt Quick window.
//
// Qt Quick 6.4 keeps every decoded image, and the texture made from it, in a
// per-thread pixmap cache that outlives the leak check at process exit, so
// each image a test ever showed would be reported as leaked. These two
// allocation sites belong to that cache alone; the check unwinds whole stacks
// so that they are matched exactly and nothing else is hidden.

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:QQuickPixmap::load\n"
           "leak:QSGRenderContext::textureForFactory\n";
}

extern "C" const char* __lsan_default_options()
{
    return "fast_unwind_on_malloc=0:print_suppressions=0";
}
