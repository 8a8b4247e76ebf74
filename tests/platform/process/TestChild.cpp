// Child program of the process tests. KX_TEST_CHILD_MODE chooses:
//   idle  sleep (until ended, at most 60 s)
//   fds   write the numbers of its open descriptors to $KX_TEST_CHILD_OUT
//   lock  hold the instance lock at $KX_TEST_CHILD_OUT, then idle
#include "KxInstanceLock.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>

int main()
{
    const char* mode = std::getenv("KX_TEST_CHILD_MODE");
    const char* out = std::getenv("KX_TEST_CHILD_OUT");
    const std::string m = mode ? mode : "idle";
    Kx::Platform::InstanceLock lock;
    if (m == "fds" && out != nullptr) {
        std::string list;
        if (DIR* dir = ::opendir("/proc/self/fd")) {
            const int own = ::dirfd(dir);
            while (const dirent* e = ::readdir(dir)) {
                if (e->d_name[0] != '.' && std::atoi(e->d_name) != own)
                    list += std::string(e->d_name) + " ";
            }
            ::closedir(dir);
        }
        std::ofstream(out) << list;
        return 0;
    }
    if (m == "lock" && (out == nullptr || lock.Acquire(out) != Kx::KX_OK))
        return 3;
    ::sleep(60);
    return 0;
}
