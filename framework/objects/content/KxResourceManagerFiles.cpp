/*
 * Checks whether a path lies in a served folder, opens files that pass, and makes new files in the
 * private folder. A path is first judged as text, then by its folder with links resolved.
 * OpenConfined goes through both checks before it opens anything, then examines the open
 * descriptor instead of the name. No state is kept between calls, so the caller passes the roots
 * each time.
 */
#include "KxResourceManagerFiles.h"

#include "KxFolders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx::ResourceFiles {

namespace {

std::string WithoutTrailingSlashes(std::string path)
{
    // Stops at one character, so "/" survives while "/srv//" becomes "/srv".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Absolute, no empty, "." or ".." piece, no control character.
bool IsCleanAbsolute(const std::string& path)
{
    if (path.size() < 2 || path[0] != '/')
        return false;
    size_t start = 1;
    // The <= gives a trailing slash one more round: for "/a/" start reaches 3, the piece is empty
    // and the path is refused.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string piece = path.substr(start, end - start);
        if (piece.empty() || piece == "." || piece == "..")
            return false;
        for (unsigned char c : piece) {
            if (c < 0x20 || c == 0x7F)
                return false;
        }
        start = end + 1;
    }
    return true;
}

std::string Resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer))
        return {};
    return buffer;
}

bool IsInside(const std::string& path, const std::string& folder)
{
    // The root folder already ends in the separator that the general test looks for after the
    // folder's name.
    if (folder == "/")
        return path.size() > 1 && path[0] == '/';
    // The separator test keeps "/srv/ab" out of "/srv/a".
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool IsSameOrInside(const std::string& path, const std::string& folder)
{
    return path == folder || IsInside(path, folder);
}

} // namespace

Result OwnFolder(std::string* out)
{
    return Kx::Platform::PrivateTempFolder(out);
}

Result MakeOwnFile(std::string* path)
{
    std::string folder;
    const Result r = OwnFolder(&folder);
    if (Failed(r))
        return r;
    std::string name = Kx::Platform::WithTrailingSeparator(folder) + "resource-XXXXXX";
    // Replaces the X's in name itself, so name then holds the path of the file made.
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return Kx::EKX_FAILED;
    close(fd);
    *path = name;
    return Kx::KX_OK;
}

bool IsConfined(const std::string& path, const std::vector<std::string>& roots)
{
    if (!IsCleanAbsolute(path))
        return false;
    // Only the folder is resolved, since an append may name a file that does not exist yet.
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string folderReal = Resolved(folder.empty() ? std::string("/") : folder);
    if (folderReal.empty())
        return false;
    for (const std::string& rootText : roots) {
        const std::string root = WithoutTrailingSlashes(rootText);
        if (root.empty() || root[0] != '/' || !IsInside(path, root))
            continue;
        const std::string rootReal = Resolved(root);
        // Equality counts here: "/srv/x" under the root "/srv" has the root itself as its folder.
        if (!rootReal.empty() && IsSameOrInside(folderReal, rootReal))
            return true;
    }
    return false;
}

Result OpenConfined(const std::string& path, const std::vector<std::string>& roots, bool append, FILE** out)
{
    *out = nullptr;
    if (!IsConfined(path, roots))
        return Kx::EKX_FILE_NO_PERMISSION;
    // Non-blocking for the open only, so that a FIFO planted under the name
    // cannot hang the caller; it is refused below as not a regular file.
    const int flags = (append ? (O_RDWR | O_APPEND | O_CREAT) : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    const int fd = open(path.c_str(), flags, 0600);
    if (fd < 0)
        return Kx::EKX_FAILED;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Kx::EKX_FAILED;
    }
    // The flags are read first so that clearing O_NONBLOCK keeps O_APPEND.
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        close(fd);
        return Kx::EKX_FAILED;
    }
    // On success the FILE owns fd and fclose closes it; on failure fd is still ours to close.
    FILE* file = fdopen(fd, append ? "a+b" : "rb");
    if (!file) {
        close(fd);
        return Kx::EKX_FAILED;
    }
    *out = file;
    return Kx::KX_OK;
}

} // namespace Kx::ResourceFiles
