// TandrelMain: starts the desktop application in libTandrelMain.so. When the
// application says an update was installed (-4), the launcher starts the new
// program in its place with the switch "updated", so the user is told.
#include "AppMain.h"

#include <unistd.h>

#include <cstring>
#include <vector>

namespace {
constexpr int kUpdatedExitCode = -4;
}

int main(int argc, char** argv)
{
    const int code = appMain(argc, argv);
    if (code != kUpdatedExitCode)
        return code < 0 || code > 255 ? 1 : code;

    std::vector<char*> arguments(argv, argv + argc);
    bool announced = false;
    for (int i = 1; i < argc; ++i)
        announced = announced || std::strcmp(argv[i], "updated") == 0;
    static char updated[] = "updated";
    if (!announced)
        arguments.push_back(updated);
    arguments.push_back(nullptr);
    ::execv("/proc/self/exe", arguments.data());
    return 1; // the new program could not be started
}
