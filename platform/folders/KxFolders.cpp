#include "KxFolders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Kx::Platform {

namespace {

// The value of an environment variable when it names an absolute path.
bool AbsoluteEnv(const char* name, std::string* out)
{
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return false;
    *out = value;
    return true;
}

Result UnderHome(const char* envName, const char* fallback, std::string* out)
{
    std::string path;
    if (!AbsoluteEnv(envName, &path)) {
        std::string home;
        CheckResult(HomeFolder(&home));
        path = home + fallback;
    }
    *out = WithTrailingSeparator(path);
    return KX_OK;
}

// Opens path as a folder without following a final symbolic link and checks
// that it belongs to this user; narrows its mode to 0700.
Result TrustPrivateFolder(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return EKX_FAILED;
    struct stat st {};
    Result r = EKX_FAILED;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
        r = KX_OK;
        if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
            r = EKX_FAILED;
    }
    ::close(fd);
    return r;
}

} // namespace

std::string WithTrailingSeparator(std::string path)
{
    if (!path.empty() && path.back() != '/')
        path.push_back('/');
    return path;
}

Result HomeFolder(std::string* out)
{
    return Guard([&]() -> Result {
        std::string home;
        if (!AbsoluteEnv("HOME", &home)) {
            long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
            std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
            struct passwd pw {};
            struct passwd* found = nullptr;
            if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr
                || found->pw_dir == nullptr || found->pw_dir[0] != '/')
                return EKX_FAILED;
            home = found->pw_dir;
        }
        *out = WithTrailingSeparator(home);
        return KX_OK;
    });
}

Result UserDataFolder(std::string* out)
{
    return Guard([&] { return UnderHome("XDG_DATA_HOME", ".local/share", out); });
}

Result UserConfigFolder(std::string* out)
{
    return Guard([&] { return UnderHome("XDG_CONFIG_HOME", ".config", out); });
}

Result CommonDataFolder(std::string* out)
{
    return Guard([&]() -> Result {
        std::string path;
        if (!AbsoluteEnv(kCommonDataDirEnv, &path))
            path = "/var/lib";
        *out = WithTrailingSeparator(path);
        return KX_OK;
    });
}

Result PrivateTempFolder(std::string* out)
{
    return Guard([&]() -> Result {
        std::string path;
        std::string runtime;
        struct stat st {};
        // The runtime folder is the user's own (0700, on a tmpfs cleared at
        // log-out); it is used only when it really is.
        if (AbsoluteEnv("XDG_RUNTIME_DIR", &runtime) && ::stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
            && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0) {
            path = WithTrailingSeparator(runtime) + "kestrix";
        } else {
            std::string tmp;
            if (!AbsoluteEnv("TMPDIR", &tmp))
                tmp = "/tmp";
            path = WithTrailingSeparator(tmp) + "kestrix-" + std::to_string(::geteuid());
        }
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return EKX_FAILED;
        CheckResult(TrustPrivateFolder(path));
        *out = WithTrailingSeparator(path);
        return KX_OK;
    });
}

Result RunningProgramFolder(std::string* out)
{
    return Guard([&]() -> Result {
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
            return EKX_FAILED;
        std::string exe(buffer.data(), static_cast<size_t>(n));
        const size_t slash = exe.rfind('/');
        if (slash == std::string::npos)
            return EKX_FAILED;
        *out = exe.substr(0, slash + 1);
        return KX_OK;
    });
}

Result CreateFolder(const std::string& path)
{
    return Guard([&]() -> Result {
        if (path.empty())
            return EKX_FAILED;
        // Make each missing level from the top down; a level that exists (a
        // folder or a link to one) is passed.
        for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
            const std::string level = path.substr(0, pos);
            if (!level.empty() && ::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)
                return EKX_FAILED;
            if (pos == std::string::npos)
                break;
        }
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return EKX_FAILED;
        return KX_OK;
    });
}

} // namespace Kx::Platform
