// The library's two exports, called by the launcher without name decoration.
#include "AppRunner.h"
#include "AppVersion.h"

extern "C" {

__attribute__((visibility("default"))) int appMain(int argc, char** argv)
{
    Kx::App::AppRunner runner;
    return runner.runApp(argc, argv);
}

__attribute__((visibility("default"))) const char* get_version()
{
    return Kx::App::applicationVersionBytes();
}

}
