#include "KxFolders.h"

#include "KxUserDirs.h"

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
    return Kx::KX_OK;
}

// Opens `name` (relative to `at`, or absolute) as a folder without following
// a final link; the descriptor only when the folder is this user's and
// closed to everybody else, else -1.
int OpenOwnClosedFolder(int at, const char* name)
{
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// Makes `name` (mode 0700) when missing, then opens and checks it.
int MakeOwnClosedFolder(int at, const char* name)
{
    if (::mkdirat(at, name, 0700) != 0 && errno != EEXIST)
        return -1;
    return OpenOwnClosedFolder(at, name);
}

// path without trailing '/' ("/" stays), so that O_NOFOLLOW sees its last
// component: "link/" would be followed.
std::string WithoutTrailingSeparators(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

Result UserMediaFolder(UserMedia kind, std::string* out)
{
    // The file the user-dirs tools write is a few hundred bytes.
    constexpr size_t kMaxUserDirsFile = 64 * 1024;
    return Guard([&]() -> Result {
        const char* name = "XDG_MUSIC_DIR";
        const char* fallback = "Music";
        if (kind == UserMedia::Videos) {
            name = "XDG_VIDEOS_DIR";
            fallback = "Videos";
        } else if (kind == UserMedia::Pictures) {
            name = "XDG_PICTURES_DIR";
            fallback = "Pictures";
        }
        std::string home;
        std::string config;
        CheckResult(HomeFolder(&home));
        CheckResult(UserConfigFolder(&config));
        const std::string file = config + "user-dirs.dirs";
        std::string text;
        const Result read = ReadSmallFile(file, kMaxUserDirsFile, &text);
        if (read != Kx::KX_OK) {
            // Only a file that is not there leaves every folder in its usual
            // place; one that is there but cannot be read may move the
            // folder anywhere, and guessing would put the user's files in
            // the wrong one.
            struct stat fileSt {};
            if (::stat(file.c_str(), &fileSt) == 0 || (errno != ENOENT && errno != ENOTDIR))
                return Kx::EKX_FAILED;
            text.clear();
        }
        const auto dirs = ParseUserDirs(text, home);
        const auto found = dirs.find(name);
        const std::string path = found != dirs.end() ? found->second : home + fallback;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                return Kx::EKX_FAILED; // there may well be a folder: it cannot be looked at
            out->clear();
            return Kx::KX_OK;
        }
        // The home folder is told by what it is, not by its text: $HOME may
        // be written "/home/me//" or "/home/me/." and still be the folder a
        // "$HOME/" line names.
        struct stat homeSt {};
        const bool isHome = ::stat(home.c_str(), &homeSt) == 0 && homeSt.st_dev == st.st_dev && homeSt.st_ino == st.st_ino;
        *out = S_ISDIR(st.st_mode) && !isHome ? path : std::string();
        return Kx::KX_OK;
    });
}

std::string UserMediaFolder(UserMedia kind)
{
    std::string path;
    return Succeeded(UserMediaFolder(kind, &path)) ? path : std::string();
}

Result ReadSmallFile(const std::string& path, size_t cap, std::string* out)
{
    return Guard([&]() -> Result {
        // O_NONBLOCK: opening a FIFO must not wait for a writer.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return Kx::EKX_FILE_NOT_FOUND;
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return Kx::EKX_FILE_NOT_FOUND;
        if (static_cast<uint64_t>(st.st_size) > cap)
            return Kx::EKX_FILE_OPENING_FAILED;
        std::string data;
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || data.size() + static_cast<size_t>(n) > cap)
                return Kx::EKX_FILE_OPENING_FAILED;
            if (n == 0)
                break;
            data.append(buffer, static_cast<size_t>(n));
        }
        *out = std::move(data);
        return Kx::KX_OK;
    });
}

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
                return Kx::EKX_FAILED;
            home = found->pw_dir;
        }
        *out = WithTrailingSeparator(home);
        return Kx::KX_OK;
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

Result ApplicationBackupFolder(std::string* out)
{
    return Guard([&]() -> Result {
        std::string data;
        if (Kx::Failed(UserDataFolder(&data)) || data.empty() || data == "/")
            return Kx::EKX_FAILED;
        const std::string folder = data + "Halvern/Tandrel/Backups/";
        if (Kx::Failed(CreateFolder(folder)))
            return Kx::EKX_FAILED;
        *out = folder;
        return Kx::KX_OK;
    });
}

Result CommonDataFolder(std::string* out)
{
    return Guard([&]() -> Result {
        std::string path;
        if (!AbsoluteEnv(kCommonDataDirEnv, &path))
            path = "/var/lib";
        *out = WithTrailingSeparator(path);
        return Kx::KX_OK;
    });
}

Result OpenPrivateTempFolder(int* dirFd, std::string* out)
{
    return Guard([&]() -> Result {
        // Every path is made before a descriptor is opened, so nothing can
        // throw while one is held.
        // The runtime folder is the user's own (0700, on a tmpfs cleared at
        // log-out); it is used only when it really is.
        std::string runtime;
        if (AbsoluteEnv("XDG_RUNTIME_DIR", &runtime)) {
            runtime = WithoutTrailingSeparators(runtime);
            std::string folder = WithTrailingSeparator(runtime) + "kestrix/";
            const int base = OpenOwnClosedFolder(AT_FDCWD, runtime.c_str());
            const int fd = base < 0 ? -1 : MakeOwnClosedFolder(base, "kestrix");
            if (base >= 0)
                ::close(base);
            if (fd >= 0) {
                *dirFd = fd;
                if (out != nullptr)
                    *out = std::move(folder);
                return Kx::KX_OK;
            }
        }
        std::string tmp;
        if (!AbsoluteEnv("TMPDIR", &tmp))
            tmp = "/tmp";
        const std::string path = WithTrailingSeparator(tmp) + "kestrix-" + std::to_string(::geteuid());
        std::string folder = path + '/';
        const int fd = MakeOwnClosedFolder(AT_FDCWD, path.c_str());
        if (fd < 0)
            return Kx::EKX_FAILED;
        *dirFd = fd;
        if (out != nullptr)
            *out = std::move(folder);
        return Kx::KX_OK;
    });
}

Result PrivateTempFolder(std::string* out)
{
    std::string path;
    int fd = -1;
    const Result r = OpenPrivateTempFolder(&fd, &path);
    if (Failed(r))
        return r;
    ::close(fd);
    *out = std::move(path);
    return Kx::KX_OK;
}

Result RunningProgramFolder(std::string* out)
{
    return Guard([&]() -> Result {
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
            return Kx::EKX_FAILED;
        std::string exe(buffer.data(), static_cast<size_t>(n));
        const size_t slash = exe.rfind('/');
        if (slash == std::string::npos)
            return Kx::EKX_FAILED;
        *out = exe.substr(0, slash + 1);
        return Kx::KX_OK;
    });
}

Result CreateFolder(const std::string& path)
{
    return Guard([&]() -> Result {
        if (path.empty())
            return Kx::EKX_FAILED;
        // Make each missing level from the top down; a level that exists (a
        // folder or a link to one) is passed.
        for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
            const std::string level = path.substr(0, pos);
            if (!level.empty() && ::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)
                return Kx::EKX_FAILED;
            if (pos == std::string::npos)
                break;
        }
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return Kx::EKX_FAILED;
        return Kx::KX_OK;
    });
}

} // namespace Kx::Platform
