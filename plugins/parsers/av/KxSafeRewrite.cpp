// Patching a run of bytes in place, and replacing a file's content through a
// synced file beside it and a rename (or, for a file no new file can stand
// for, writing the changed bytes where the file lies).
#include "KxSafeRewrite.h"

#include "KxCoverResource.h"
#include "KxIids.h"
#include "KxParserGuard.h"
#include "KxResStreamInt.h"
#include "KxString.h"
#include "KxWaitResult.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace Kx::Parsers {

namespace {

// How long a flush of the patched bytes may take.
constexpr uint32_t kFlushTimeoutMs = 10000;
// The largest chunk one stream write takes.
constexpr size_t kMaxStreamWrite = 1u << 30;
// The chunk in which old content is copied into a new file.
constexpr uint64_t kCopyChunk = 1u << 20;

// The name of the new file beside `name`: hidden, marked as ours, and never
// longer than a name may be, so that a file with the longest name the folder
// allows can be rewritten too. A cut name keeps whole UTF-8 characters.
std::string TempNameFor(std::string name)
{
    static constexpr char kSuffix[] = ".kxtag-XXXXXX";
    const size_t room = NAME_MAX - 1 - (sizeof kSuffix - 1);
    if (name.size() > room) {
        size_t n = room;
        while (n > 0 && (uint8_t(name[n]) & 0xC0) == 0x80)
            --n;
        name.resize(n);
    }
    return "." + name + kSuffix;
}

// Removes the new files that writers of the same file left behind when
// they were killed before their rename: each is as large as the media it
// copied. A writer holds a lock on its new file from its making until its
// rename (past its close), so a file whose lock can be taken belongs to
// nobody any more.
void RemoveLeftovers(const std::string& folder, const std::string& pattern, const std::string& own)
{
    const std::string prefix = pattern.substr(0, pattern.size() - 6); // without the XXXXXX
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return; // litter stays; the write itself does not depend on it
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0 || name == own)
            continue;
        const int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (::unlinkat(::dirfd(dir), name.c_str(), 0) != 0) {
                // another sweep took it first, or the folder refuses: litter only
            }
        }
        ::close(fd);
    }
    ::closedir(dir);
}

// Writes the run through the stream in chunks; false on a failed or short write.
bool StreamWrite(IKxResStream* stream, KxByteRun run)
{
    size_t done = 0;
    while (done < run.size()) {
        const size_t chunk = std::min(run.size() - done, kMaxStreamWrite);
        uint32_t n = static_cast<uint32_t>(chunk);
        if (Failed(stream->Write(&n, run.data() + done)) || n != chunk)
            return false;
        done += chunk;
    }
    return true;
}

} // namespace

int KxFileLayer::MakeTemp(char* pathTemplate) { return ::mkostemp(pathTemplate, O_CLOEXEC); }
int KxFileLayer::ChangeMode(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int KxFileLayer::ChangeOwner(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int KxFileLayer::Lock(int fd, int operation) { return ::flock(fd, operation); }
std::chrono::milliseconds KxFileLayer::LockWait() { return std::chrono::seconds(2); }
ssize_t KxFileLayer::ListAttributes(int fd, char* names, size_t size) { return ::flistxattr(fd, names, size); }
ssize_t KxFileLayer::GetAttribute(int fd, const char* name, void* value, size_t size)
{
    return ::fgetxattr(fd, name, value, size);
}
int KxFileLayer::SetAttribute(int fd, const char* name, const void* value, size_t size)
{
    return ::fsetxattr(fd, name, value, size, 0);
}
int KxFileLayer::RemoveAttribute(int fd, const char* name) { return ::fremovexattr(fd, name); }
int KxFileLayer::Clone(int to, int from) { return ::ioctl(to, FICLONE, from); }
off_t KxFileLayer::FindData(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
ssize_t KxFileLayer::CopyRange(int from, off_t* fromOffset, int to, off_t* toOffset, size_t count)
{
    return ::copy_file_range(from, fromOffset, to, toOffset, count, 0);
}
ssize_t KxFileLayer::ReadAt(int fd, void* bytes, size_t count, off_t offset) { return ::pread(fd, bytes, count, offset); }
ssize_t KxFileLayer::WriteAt(int fd, const void* bytes, size_t count, off_t offset)
{
    return ::pwrite(fd, bytes, count, offset);
}
ssize_t KxFileLayer::Write(int fd, const void* bytes, size_t count) { return ::write(fd, bytes, count); }
int KxFileLayer::Sync(int fd) { return ::fsync(fd); }
int KxFileLayer::Close(int fd) { return ::close(fd); }
off_t KxFileLayer::Skip(int fd, off_t count) { return ::lseek(fd, count, SEEK_CUR); }
int KxFileLayer::Truncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int KxFileLayer::Rename(const char* from, const char* to) { return std::rename(from, to); }
int KxFileLayer::Unlink(const char* path) { return ::unlink(path); }

KxFileLayer& KxFileLayer::System()
{
    static KxFileLayer layer;
    return layer;
}

namespace {

// The most one kernel copy is asked to move.
constexpr size_t kMaxKernelCopy = 1u << 30;
// The access ACL a new file takes from its folder's default ACL.
constexpr char kAccessAcl[] = "system.posix_acl_access";
// The file capabilities of a program, which writing the file takes off.
constexpr char kCapabilities[] = "security.capability";
// How often a new file is made again when another writer's sweep takes
// the one just made (see MakeNewFile).
constexpr int kNewFileTries = 8;

// The file a rewrite writes: the stream's own open file, which the rewrite
// reads (at given offsets), locks and, where no new file can stand for it,
// writes; and the path that names it.
struct OldFile {
    uint64_t Size() const { return uint64_t(now.st_size); }

    std::string path;         // resolved: the file, not a link to it
    std::string folder;       // the path's folder, with its '/'
    int fd = -1;              // the stream's descriptor (the stream's to close), read and write
    struct stat firstRead {}; // as the stream's size or content was first read
    struct stat now {};       // as the rewrite began
};

// The lock that writers of a file hold for their last check and their
// rename (or their write where the file lies), taken on the stream's own
// descriptor: a file system that locks by byte ranges (as NFS does for
// flock) locks only a descriptor open for writing, and one that enforces
// its locks (CIFS) lets no write through another descriptor of the same
// writer. Let go when the guard ends.
class FileLock {
public:
    explicit FileLock(KxFileLayer& files) : m_files(files) {}
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock()
    {
        if (m_fd >= 0 && m_files.Lock(m_fd, LOCK_UN) != 0) {
            // the lock goes with the stream's close at the latest; the write's answer stands
        }
    }

    // Takes the lock on `fd`, waiting for another writer as long as the
    // layer says. EKX_FAILED_TIMEOUT when another writer keeps it, EKX_FAILED
    // when the file system refuses the lock.
    Kx::WaitResult Take(int fd, std::string* why)
    {
        const auto until = std::chrono::steady_clock::now() + m_files.LockWait();
        while (m_files.Lock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error != EWOULDBLOCK && error != EINTR) {
                *why = std::string("cannot lock the file: ") + std::strerror(error);
                return EKX_FAILED;
            }
            if (std::chrono::steady_clock::now() >= until) {
                *why = "another writer of the file holds its lock";
                return EKX_FAILED_TIMEOUT;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_fd = fd;
        return KX_OK;
    }

private:
    KxFileLayer& m_files;
    int m_fd = -1;
};

// Puts the stream's file position back where it was: looking for the old
// content's data and holes (lseek) moves it, and the stream reads on from
// its own. Restore answers whether it could; a guard that ends without it
// (an exception) tries once more.
class KeptPosition {
public:
    explicit KeptPosition(int fd) : m_fd(fd), m_at(::lseek(fd, 0, SEEK_CUR)) {}
    KeptPosition(const KeptPosition&) = delete;
    KeptPosition& operator=(const KeptPosition&) = delete;
    ~KeptPosition()
    {
        if (!m_restored && m_at >= 0 && ::lseek(m_fd, m_at, SEEK_SET) != m_at) {
            // unwinding: nothing left to answer to
        }
    }
    bool Known() const { return m_at >= 0; }
    bool Restore()
    {
        m_restored = true;
        return ::lseek(m_fd, m_at, SEEK_SET) == m_at;
    }

private:
    int m_fd;
    off_t m_at;
    bool m_restored = false;
};

// The new file beside the old one. A new file that was not renamed over the
// old one goes when this does (an exception included), with its lock.
struct NewFile {
    explicit NewFile(KxFileLayer& layer) : files(layer) {}
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile()
    {
        if (!Discard().empty()) {
            // the litter is swept by the next write of the file (RemoveLeftovers)
        }
    }

    // Closes and removes the new file of a write that did not go through
    // (and lets go of the renamed one's lock); answers a note when the file
    // stays behind.
    std::string Discard()
    {
        std::string note;
        if (fd >= 0 && files.Close(fd) != 0) {
            // the file goes: nothing written into it is wanted
        }
        fd = -1;
        if (made && files.Unlink(path.c_str()) != 0 && errno != ENOENT)
            note = "; the new file " + path + " could not be removed";
        made = false;
        if (hold >= 0 && ::close(hold) != 0) {
            // the lock goes with it; the file is gone, renamed or left as litter (see above)
        }
        hold = -1;
        return note;
    }

    KxFileLayer& files;
    std::string path;
    bool made = false; // a file of that name is ours to remove
    int fd = -1;       // written, then closed before the rename
    int hold = -1;     // the same open file: holds the lock past the close
};

// A run of the new content that differs from the old content where it lies:
// `bytes` at `at`, over `old` (the bytes there before; empty past the old
// end).
struct Edit {
    uint64_t at = 0;
    KxByteRun bytes;
    std::vector<uint8_t> old;
};

// `what`, then the system's words for `error`.
std::string Errno(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// Finds the file behind the stream (`named` is its path) and the stream's
// own descriptor of it. Fails, with *why, for a stream with no open file of
// its own or one open for reading only, and for anything but a regular file.
Result OpenOldFile(IKxResStream* stream, const std::string& named, OldFile* old, std::string* why)
{
    CKxPtr<IKxResourceStreamInt> internal;
    if (Failed(stream->QueryInterface(IID_IKxResourceStreamInt, reinterpret_cast<void**>(internal.ResetForOutput())))
        || !internal || Failed(internal->GetOpenFile(&old->fd, &old->firstRead))) {
        *why = "the stream has no open file of its own: its content cannot be replaced safely";
        return EKX_NOT_SUPPORTED;
    }
    const int access = ::fcntl(old->fd, F_GETFL);
    if (access < 0) {
        *why = Errno("cannot tell how the stream's file is open", errno);
        return EKX_FAILED;
    }
    if ((access & O_ACCMODE) != O_RDWR) {
        *why = "the stream is open for reading only: its file is not written";
        return EKX_NOT_ALLOWED;
    }
    char resolved[PATH_MAX];
    if (!::realpath(named.c_str(), resolved)) {
        *why = Errno("cannot resolve the file path", errno);
        return EKX_FAILED;
    }
    old->path = resolved;
    old->folder = old->path.substr(0, old->path.rfind('/') + 1);
    if (::fstat(old->fd, &old->now) != 0) {
        *why = Errno("cannot read the file's state", errno);
        return EKX_FAILED;
    }
    if (!S_ISREG(old->now.st_mode)) {
        *why = "not a regular file";
        return EKX_FAILED;
    }
    return KX_OK;
}

// Whether every run of old content the pieces name lies inside the old file.
bool InsideOld(std::span<const KxRewritePiece> pieces, uint64_t size)
{
    return std::none_of(pieces.begin(), pieces.end(),
                        [&](const KxRewritePiece& p) { return p.fromOld && p.to > p.from && p.to > size; });
}

// Whether the pieces leave every run of old content where it lies: the new
// content is the old one with bytes changed, added at the end or cut off.
bool Unshifted(std::span<const KxRewritePiece> pieces)
{
    uint64_t at = 0;
    for (const KxRewritePiece& p : pieces) {
        if (!p.fromOld) {
            at += p.bytes.size();
        } else if (p.to > p.from) {
            if (p.from != at)
                return false;
            at = p.to;
        }
    }
    return true;
}

// The length of the content the pieces make.
uint64_t LengthOf(std::span<const KxRewritePiece> pieces)
{
    uint64_t length = 0;
    for (const KxRewritePiece& p : pieces)
        length += p.fromOld ? (p.to > p.from ? p.to - p.from : 0) : p.bytes.size();
    return length;
}

// Reads `count` old bytes at `at` (whole); false with *why when the read
// fails or the file ends first.
bool ReadOld(KxFileLayer& files, int fd, uint64_t at, size_t count, std::vector<uint8_t>* out, std::string* why)
{
    out->resize(count);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = files.ReadAt(fd, out->data() + done, count - done, off_t(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *why = n < 0 ? Errno("reading the old content failed", errno) : "the old content ended early";
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Adds the runs of `now` (at `at`) whose bytes differ from `before` (zeros
// where it is null: past the old end) to *edits, each with the bytes it
// goes over.
void AddDifferences(uint64_t at, KxByteRun now, const uint8_t* before, std::vector<Edit>* edits)
{
    const auto differs = [&](size_t i) { return now[i] != (before ? before[i] : 0); };
    for (size_t i = 0; i < now.size();) {
        if (!differs(i)) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < now.size() && differs(end))
            ++end;
        Edit edit;
        edit.at = at + i;
        edit.bytes = now.subspan(i, end - i);
        if (before)
            edit.old.assign(before + i, before + end);
        edits->push_back(std::move(edit));
        i = end;
    }
}

// The edits that turn the old content into the pieces' content where it
// lies (Unshifted pieces), in the order of their offsets: only the bytes
// that differ from the old ones, and past the old end only the bytes that
// are not zero (the new size makes the rest a hole); no edit runs across
// the old end. False with *why when the old content cannot be read.
bool PlanEdits(KxFileLayer& files, const OldFile& old, std::span<const KxRewritePiece> pieces,
               std::vector<Edit>* edits, std::string* why)
{
    const uint64_t oldSize = old.Size();
    std::vector<uint8_t> before;
    uint64_t at = 0;
    for (const KxRewritePiece& p : pieces) {
        if (p.fromOld) {
            at = p.to > p.from ? p.to : at;
            continue;
        }
        for (size_t done = 0; done < p.bytes.size();) {
            const uint64_t pos = at + done;
            uint64_t count = std::min<uint64_t>(p.bytes.size() - done, kCopyChunk);
            if (pos < oldSize)
                count = std::min(count, oldSize - pos);
            const KxByteRun chunk = p.bytes.subspan(done, size_t(count));
            if (pos >= oldSize) {
                AddDifferences(pos, chunk, nullptr, edits);
            } else {
                if (!ReadOld(files, old.fd, pos, chunk.size(), &before, why))
                    return false;
                AddDifferences(pos, chunk, before.data(), edits);
            }
            done += chunk.size();
        }
        at += p.bytes.size();
    }
    return true;
}

// Writes the whole run at `at` (pwrite); false with *why on a failed or
// stopped write.
bool WriteAllAt(KxFileLayer& files, int fd, KxByteRun run, uint64_t at, std::string* why)
{
    size_t done = 0;
    while (done < run.size()) {
        const ssize_t n = files.WriteAt(fd, run.data() + done, run.size() - done, off_t(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *why = n < 0 ? Errno("writing the file where it lies failed", errno) : "writing the file stopped short";
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Gives the file `size` bytes (ftruncate); false with *why when it fails.
bool Resize(KxFileLayer& files, int fd, uint64_t size, std::string* why)
{
    if (files.Truncate(fd, off_t(size)) == 0)
        return true;
    *why = Errno("sizing the file failed", errno);
    return false;
}

// Syncs the file (fsync); false with *why when it fails.
bool SyncFile(KxFileLayer& files, int fd, const char* what, std::string* why)
{
    if (files.Sync(fd) == 0)
        return true;
    *why = Errno(what, errno);
    return false;
}

// Writes the edits over the old file where it lies (the stream's
// descriptor) and gives it `size` bytes, in two synced steps: first what
// goes past the old end, with the new size, then the edits inside the old
// content (and a cut end). Until the second step the old content stands
// as it was, so a writer killed between leaves it readable with bytes
// after it (a container whose change appends a new part and then marks
// the old one unused keeps its old part in force). On a failure puts back
// what it changed, a cut-off end too (its bytes are read first, into
// memory: WriteInPlace bounds them), and answers the failure; *why says so
// when the old bytes could not all be put back.
Result ApplyInPlace(KxFileLayer& files, const OldFile& old, const std::vector<Edit>& edits, uint64_t size,
                    std::string* why)
{
    const int fd = old.fd;
    const uint64_t oldSize = old.Size();
    std::vector<uint8_t> tail;
    if (size < oldSize && !ReadOld(files, fd, size, size_t(oldSize - size), &tail, why))
        return EKX_FILE_WRITING_FAILED;
    // The edits inside the old content come first in `edits`.
    const size_t inside = size_t(std::partition_point(edits.begin(), edits.end(),
                                                      [&](const Edit& e) { return e.at < oldSize; })
                                 - edits.begin());
    bool ok = true;
    const bool resized = size != oldSize;
    if (size > oldSize) {
        ok = Resize(files, fd, size, why); // a grown end is a hole until written
        for (size_t i = inside; ok && i < edits.size(); ++i)
            ok = WriteAllAt(files, fd, edits[i].bytes, edits[i].at, why);
        ok = ok && SyncFile(files, fd, "syncing the file's new end failed", why);
    }
    size_t begun = 0; // the edits inside written, or started
    for (; ok && begun < inside; ++begun)
        ok = WriteAllAt(files, fd, edits[begun].bytes, edits[begun].at, why);
    if (ok && size < oldSize)
        ok = Resize(files, fd, size, why);
    ok = ok && SyncFile(files, fd, "syncing the file failed", why);
    if (ok)
        return KX_OK;
    // Put back, last first; edits past the old end go with its size.
    std::string ignored;
    bool restored = true;
    for (size_t i = begun; i-- > 0;)
        restored = WriteAllAt(files, fd, edits[i].old, edits[i].at, &ignored) && restored;
    if (resized) {
        restored = Resize(files, fd, oldSize, &ignored) && restored;
        std::vector<Edit> back; // the cut-off end's bytes that are not zero: the rest stays a hole
        AddDifferences(size, tail, nullptr, &back);
        for (const Edit& e : back)
            restored = WriteAllAt(files, fd, e.bytes, e.at, &ignored) && restored;
    }
    restored = files.Sync(fd) == 0 && restored;
    if (!restored)
        *why += "; the old bytes could not all be put back";
    return EKX_FILE_WRITING_FAILED;
}

// Takes the lock that writers of the file hold for their last check and
// their rename or their write where it lies (held until `lock` goes), then
// checks that the path still names the stream's file as the stream first
// read it: the same file (device and inode), of the same size and times.
// A file moved away, removed or replaced at its name, or written by another
// program meanwhile, fails that. The rewrite reads and locks the stream's
// own descriptor, so the file checked is the file copied. EKX_FILE_BUSY
// when it fails, EKX_FAILED_TIMEOUT when another writer keeps the lock past
// the layer's wait, EKX_FAILED when the file cannot be locked.
Result LockUnchanged(const OldFile& old, FileLock* lock, std::string* why)
{
    const Kx::WaitResult taken = lock->Take(old.fd, why);
    if (Failed(taken))
        return taken.Code();
    struct stat named {};
    if (::stat(old.path.c_str(), &named) != 0) {
        const int error = errno;
        *why = error == ENOENT ? "the file was removed meanwhile" : Errno("cannot read the file's state", error);
        return error == ENOENT ? EKX_FILE_BUSY : EKX_FAILED;
    }
    const auto sameTime = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    const struct stat& read = old.firstRead;
    if (named.st_dev != read.st_dev || named.st_ino != read.st_ino || named.st_size != read.st_size
        || !sameTime(named.st_mtim, read.st_mtim) || !sameTime(named.st_ctim, read.st_ctim)) {
        *why = "the file was moved, replaced or changed meanwhile";
        return EKX_FILE_BUSY;
    }
    return KX_OK;
}

// Writes the pieces' content over the old file where it lies, for a file
// that no new file can stand for (`reason` says why): only when the pieces
// leave the old content where it lies and cut off no more of its end than
// kMaxInPlaceCut, under the lock and check of LockUnchanged, touching only
// the bytes that change (ApplyInPlace).
Result WriteInPlace(KxFileLayer& files, const OldFile& old, std::span<const KxRewritePiece> pieces,
                    const std::string& reason, std::string* why)
{
    if (!Unshifted(pieces)) {
        *why = reason + ", and the change moves the old content, which a write where the file lies cannot do safely";
        return EKX_FILE_WRITING_FAILED;
    }
    const uint64_t length = LengthOf(pieces);
    if (length < old.Size() && old.Size() - length > kMaxInPlaceCut) {
        *why = reason + ", and the change cuts off " + std::to_string(old.Size() - length)
               + " bytes of the file's end, more than a write where the file lies keeps to put back ("
               + std::to_string(kMaxInPlaceCut) + ")";
        return EKX_FILE_WRITING_FAILED;
    }
    FileLock lock(files);
    Result r = LockUnchanged(old, &lock, why);
    if (Failed(r))
        return r;
    std::vector<Edit> edits;
    r = PlanEdits(files, old, pieces, &edits, why) ? ApplyInPlace(files, old, edits, length, why)
                                                   : EKX_FILE_WRITING_FAILED;
    if (Failed(r))
        *why = reason + "; writing the file where it lies failed: " + *why;
    return r;
}

// Whether `path` names the open file `fd` (the same device and inode).
bool StillNamed(const std::string& path, int fd)
{
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev
           && opened.st_ino == named.st_ino;
}

// Makes the new file beside the old one, locks it for as long as this
// writer works on it (see RemoveLeftovers; `hold` keeps the lock past the
// close until the rename) and sweeps what killed writers left. Another
// writer's sweep may take a new file between its making and its lock: a
// file whose lock is held by another, or whose name no longer names it, is
// let go and another made, a few times at most. KX_FALSE when the folder
// takes no new file from this writer (not permitted, a read-only file
// system): the old file may still be written where it lies.
Result MakeNewFile(KxFileLayer& files, const OldFile& old, NewFile* file, std::string* why)
{
    const std::string pattern = TempNameFor(old.path.substr(old.folder.size()));
    for (int attempt = 0; attempt < kNewFileTries; ++attempt) {
        file->path = old.folder + pattern;
        file->fd = files.MakeTemp(file->path.data());
        if (file->fd < 0) {
            const int error = errno;
            *why = Errno("cannot make a new file beside the old one", error);
            return error == EACCES || error == EPERM || error == EROFS ? KX_FALSE : EKX_FILE_WRITING_FAILED;
        }
        file->made = true;
        const bool locked = files.Lock(file->fd, LOCK_EX | LOCK_NB) == 0;
        const int error = errno;
        if (!locked && error != EWOULDBLOCK) {
            *why = Errno("cannot lock the new file", error);
            return EKX_FILE_WRITING_FAILED;
        }
        // A sweep that took the file removes it (or has): its name is ours
        // to remove only while it names this file.
        if (locked && StillNamed(file->path, file->fd))
            break;
        file->made = StillNamed(file->path, file->fd);
        const std::string note = file->Discard();
        if (!note.empty()) {
            *why = "another writer's sweep took the new file" + note;
            return EKX_FILE_WRITING_FAILED;
        }
    }
    if (file->fd < 0) {
        *why = "other writers' sweeps took every new file made beside the old one";
        return EKX_FILE_WRITING_FAILED;
    }
    RemoveLeftovers(old.folder, pattern, file->path.substr(old.folder.size()));
    file->hold = ::fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
    if (file->hold < 0) {
        *why = Errno("cannot hold the new file open", errno);
        return EKX_FILE_WRITING_FAILED;
    }
    return KX_OK;
}

// Gives the new file the old one's owner and group where they differ.
// KX_FALSE when this writer may not give them (not permitted, or an owner
// this user namespace has no id for): the new file cannot stand for the
// old one.
Result CopyOwner(KxFileLayer& files, const OldFile& old, int fd, std::string* why)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *why = Errno("cannot read the new file's owner", errno);
        return EKX_FILE_WRITING_FAILED;
    }
    if (st.st_uid == old.now.st_uid && st.st_gid == old.now.st_gid)
        return KX_OK;
    if (files.ChangeOwner(fd, old.now.st_uid, old.now.st_gid) == 0)
        return KX_OK;
    const int error = errno;
    *why = Errno("cannot give the new file the old one's owner and group", error);
    return error == EPERM || error == EINVAL ? KX_FALSE : EKX_FILE_WRITING_FAILED;
}

// Reads the value of the attribute `name` of `fd`, or the list of its
// attributes' names when `name` is null, into *out as it is when read: a
// value that grows between asking its size and reading it is asked again.
// -1 with errno as the call left it.
int ReadAttribute(KxFileLayer& files, int fd, const char* name, std::vector<char>* out)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = name ? files.GetAttribute(fd, name, nullptr, 0) : files.ListAttributes(fd, nullptr, 0);
        if (size < 0)
            return -1;
        out->resize(size_t(size));
        if (size == 0)
            return 0;
        const ssize_t n = name ? files.GetAttribute(fd, name, out->data(), out->size())
                               : files.ListAttributes(fd, out->data(), out->size());
        if (n >= 0) {
            out->resize(size_t(n));
            return 0;
        }
        if (errno != ERANGE)
            return -1;
    }
    errno = ERANGE;
    return -1;
}

// Gives the new file (`fd`) the attribute `name` with `value` unless it
// has that value already (a label the system gives every new file, which
// this writer may not be allowed to set). -1 with errno when setting it
// fails.
int GiveAttribute(KxFileLayer& files, int fd, const char* name, const std::vector<char>& value)
{
    std::vector<char> has;
    if (ReadAttribute(files, fd, name, &has) == 0 && has == value)
        return 0;
    return files.SetAttribute(fd, name, value.data(), value.size());
}

// Gives the new file (`fd`) the old one's extended attributes, its access
// ACL among them, after taking off the ACL the new file took from the
// folder's default ACL (which may grant others what the old file does not).
// KX_FALSE when the file system or this writer's rights let the new file
// not carry an attribute (not permitted, not supported, or a security
// attribute the system's policy keeps this writer from setting).
Result CopyAttributes(KxFileLayer& files, const OldFile& old, int fd, std::string* why)
{
    // ENODATA: no ACL came; EOPNOTSUPP (ENOTSUP is the same number): the
    // file system keeps none.
    if (files.RemoveAttribute(fd, kAccessAcl) != 0 && errno != ENODATA && errno != EOPNOTSUPP) {
        *why = Errno("cannot take the folder's ACL off the new file", errno);
        return EKX_FILE_WRITING_FAILED;
    }
    std::vector<char> names;
    if (ReadAttribute(files, old.fd, nullptr, &names) != 0) {
        const int error = errno;
        if (error == EOPNOTSUPP)
            return KX_OK; // the file system keeps none
        *why = Errno("cannot list the old file's extended attributes", error);
        return EKX_FILE_WRITING_FAILED;
    }
    std::vector<char> value;
    // The names each end in a zero byte, the last one too.
    for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        if (ReadAttribute(files, old.fd, name, &value) != 0) {
            const int error = errno;
            *why = Errno(("cannot read the old file's attribute " + std::string(name)).c_str(), error);
            return EKX_FILE_WRITING_FAILED;
        }
        if (GiveAttribute(files, fd, name, value) != 0) {
            const int error = errno;
            *why = Errno(("cannot give the new file the attribute " + std::string(name)).c_str(), error);
            const bool security = std::strncmp(name, "security.", 9) == 0;
            return error == EPERM || error == EOPNOTSUPP || (error == EACCES && security) ? KX_FALSE
                                                                                         : EKX_FILE_WRITING_FAILED;
        }
    }
    return KX_OK;
}

// Gives the new file, filled, the old one's permissions and file
// capabilities: writing a file (by a clone, a copy or writes) and sizing
// it take off its set-user-id and set-group-id bits (where the writer may
// not keep them) and its capabilities, as a changed program must not keep
// them; the old file carries them as its owner gave them. (CopyAttributes
// gave the capabilities before, so that a new file that cannot carry them
// is known before the copy.)
Result KeepPrivileges(KxFileLayer& files, const OldFile& old, int fd, std::string* why)
{
    if (files.ChangeMode(fd, old.now.st_mode & 07777) != 0) {
        *why = Errno("cannot give the new file the old one's permissions", errno);
        return EKX_FILE_WRITING_FAILED;
    }
    std::vector<char> value;
    if (ReadAttribute(files, old.fd, kCapabilities, &value) != 0) {
        const int error = errno;
        if (error == ENODATA || error == EOPNOTSUPP)
            return KX_OK; // none, or a file system that keeps none
        *why = Errno("cannot read the old file's capabilities", error);
        return EKX_FILE_WRITING_FAILED;
    }
    if (GiveAttribute(files, fd, kCapabilities, value) != 0) {
        *why = Errno("cannot give the new file the old one's capabilities", errno);
        return EKX_FILE_WRITING_FAILED;
    }
    return KX_OK;
}

// Writes into the new file at given offsets through the layer's plain
// writes, moving there with Skip (the kernel's copies name their offsets and
// leave the file position alone).
class NewFileWriter {
public:
    NewFileWriter(KxFileLayer& files, int fd) : m_files(files), m_fd(fd) {}
    int Fd() const { return m_fd; }

    // Writes the whole run at `at`; false with *why on a failed or stopped
    // write.
    bool PutAt(uint64_t at, KxByteRun run, std::string* why)
    {
        if (run.empty())
            return true;
        if (at != m_position) {
            if (m_files.Skip(m_fd, off_t(at) - off_t(m_position)) < 0) {
                *why = Errno("moving in the new file failed", errno);
                return false;
            }
            m_position = at;
        }
        size_t done = 0;
        while (done < run.size()) {
            const ssize_t n = m_files.Write(m_fd, run.data() + done, run.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                *why = n < 0 ? Errno("writing the new file failed", errno) : "writing the new file stopped short";
                return false;
            }
            done += size_t(n);
            m_position += uint64_t(n);
        }
        return true;
    }

private:
    KxFileLayer& m_files;
    int m_fd;
    uint64_t m_position = 0;
};

// Copies the old bytes [from, to) of `source` to `at` in the new file:
// inside the kernel while *kernel holds, else through a buffer. A kernel
// that cannot copy between the two files (or that answers 0, as some file
// systems do before the end) clears *kernel and leaves the rest to reads
// and writes, which also tell a real end of the old file. False with *why
// on a failure.
bool CopyData(KxFileLayer& files, int source, NewFileWriter& out, uint64_t from, uint64_t to, uint64_t at,
              bool* kernel, std::string* why)
{
    std::vector<uint8_t> buffer;
    while (from < to) {
        if (*kernel) {
            off_t in = off_t(from);
            off_t put = off_t(at);
            const ssize_t n =
                files.CopyRange(source, &in, out.Fd(), &put, size_t(std::min<uint64_t>(to - from, kMaxKernelCopy)));
            if (n > 0) {
                from += uint64_t(n);
                at += uint64_t(n);
                continue;
            }
            const int error = n < 0 ? errno : 0;
            if (error == EINTR)
                continue;
            if (error != 0 && error != EXDEV && error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
                *why = Errno("copying the old content failed", error);
                return false;
            }
            *kernel = false;
            continue;
        }
        const size_t count = size_t(std::min<uint64_t>(to - from, kCopyChunk));
        if (!ReadOld(files, source, from, count, &buffer, why) || !out.PutAt(at, buffer, why))
            return false;
        from += count;
        at += count;
    }
    return true;
}

// Whether a failed look for data or holes (SEEK_DATA, SEEK_HOLE) says only
// that the file system cannot tell them: the old content then counts as
// data throughout.
bool TellsNoHoles(int error) { return error == EINVAL || error == EOPNOTSUPP; }

// Copies the old bytes [from, to) to `at` in the new file data extent by
// data extent (SEEK_DATA, SEEK_HOLE): the holes between them stay holes, so
// a sparse file stays sparse. The searches move the stream's file position
// (the caller puts it back).
bool CopyOldRun(KxFileLayer& files, const OldFile& old, NewFileWriter& out, uint64_t from, uint64_t to,
                uint64_t at, bool* kernel, std::string* why)
{
    for (uint64_t pos = from; pos < to;) {
        const off_t data = files.FindData(old.fd, off_t(pos), SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            return true; // a hole up to the end
        if (data < 0 && TellsNoHoles(errno))
            return CopyData(files, old.fd, out, pos, to, at + (pos - from), kernel, why);
        if (data < 0) {
            *why = Errno("finding the old content's data failed", errno);
            return false;
        }
        if (uint64_t(data) >= to)
            return true;
        const off_t hole = files.FindData(old.fd, data, SEEK_HOLE);
        if (hole < 0 && !TellsNoHoles(errno)) {
            *why = Errno("finding the old content's holes failed", errno);
            return false;
        }
        // A file system that tells no hole after the data has data to `to`.
        const uint64_t end = hole > data ? std::min<uint64_t>(to, uint64_t(hole)) : to;
        if (!CopyData(files, old.fd, out, uint64_t(data), end, at + (uint64_t(data) - from), kernel, why))
            return false;
        pos = end;
    }
    return true;
}

// Puts the pieces in order into the new file from its start: bytes as they
// are, old content by its data extents (CopyOldRun). *length: the new
// content's length.
bool CopyPieces(KxFileLayer& files, const OldFile& old, NewFileWriter& out, std::span<const KxRewritePiece> pieces,
                uint64_t* length, std::string* why)
{
    bool kernel = true;
    *length = 0;
    for (const KxRewritePiece& p : pieces) {
        if (!p.fromOld) {
            if (!out.PutAt(*length, p.bytes, why))
                return false;
            *length += p.bytes.size();
        } else if (p.to > p.from) {
            if (!CopyOldRun(files, old, out, p.from, p.to, *length, &kernel, why))
                return false;
            *length += p.to - p.from;
        }
    }
    return true;
}

// Gives the new file (`fd`, empty) the pieces' content, sized (not yet
// synced). Where the pieces leave the old content where it lies, the new
// file starts as a clone of the old one (the file system shares the blocks,
// so that a small edit of a large file writes little) and takes only the
// changed bytes; where the file system cannot clone, or the old content
// moves, the pieces are copied in order (CopyPieces), and the stream's file
// position is put back after.
Result FillNewFile(KxFileLayer& files, const OldFile& old, int fd, std::span<const KxRewritePiece> pieces,
                   std::string* why)
{
    NewFileWriter out(files, fd);
    uint64_t length = 0;
    bool filled = false;
    if (Unshifted(pieces)) {
        if (files.Clone(fd, old.fd) == 0) {
            std::vector<Edit> edits;
            if (!PlanEdits(files, old, pieces, &edits, why))
                return EKX_FILE_WRITING_FAILED;
            for (const Edit& e : edits)
                if (!out.PutAt(e.at, e.bytes, why))
                    return EKX_FILE_WRITING_FAILED;
            length = LengthOf(pieces);
            filled = true;
        } else if (errno != EOPNOTSUPP && errno != ENOTTY && errno != EINVAL && errno != EXDEV && errno != ENOSYS) {
            *why = Errno("cloning the old file failed", errno);
            return EKX_FILE_WRITING_FAILED;
        }
    }
    if (!filled) {
        KeptPosition position(old.fd);
        if (!position.Known()) {
            *why = Errno("cannot tell the stream's position in its file", errno);
            return EKX_FILE_WRITING_FAILED;
        }
        const bool copied = CopyPieces(files, old, out, pieces, &length, why);
        if (!position.Restore()) {
            *why = Errno("cannot put the stream's position in its file back", errno);
            return EKX_FILE_WRITING_FAILED;
        }
        if (!copied)
            return EKX_FILE_WRITING_FAILED;
    }
    // The length makes a hole at the end, and cuts or grows a clone.
    if (files.Truncate(fd, off_t(length)) != 0) {
        *why = Errno("sizing the new file failed", errno);
        return EKX_FILE_WRITING_FAILED;
    }
    return KX_OK;
}

// Closes the new file (`hold` keeps its lock), checks under the old file's
// lock that the old file is still the stream's and unchanged
// (LockUnchanged), and renames the new file over it; the old file's lock
// goes on the way out.
Result Publish(KxFileLayer& files, const OldFile& old, NewFile* file, std::string* why)
{
    const int closed = files.Close(file->fd);
    const int error = errno;
    file->fd = -1;
    if (closed != 0) {
        *why = Errno("closing the new file failed", error);
        return EKX_FILE_WRITING_FAILED;
    }
    FileLock lock(files);
    const Result r = LockUnchanged(old, &lock, why);
    if (Failed(r))
        return r;
    if (files.Rename(file->path.c_str(), old.path.c_str()) != 0) {
        *why = Errno("renaming the new file over the old one failed", errno);
        return EKX_FILE_WRITING_FAILED;
    }
    file->made = false; // it is the file now
    return KX_OK;
}

// Makes the entries of `folder` last; a folder that cannot be synced (some
// file systems refuse) does not undo a finished write.
void SyncFolder(const std::string& folder)
{
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        if (::fsync(dir) != 0) {
            // see above: the content is in place
        }
        ::close(dir);
    }
}

// What the stream answers for its own open file (GetOpenFile);
// EKX_NOT_SUPPORTED for a stream without the internal interface.
Result OwnFileOf(IKxResStream* stream)
{
    CKxPtr<IKxResourceStreamInt> internal;
    if (Failed(stream->QueryInterface(IID_IKxResourceStreamInt, reinterpret_cast<void**>(internal.ResetForOutput())))
        || !internal)
        return EKX_NOT_SUPPORTED;
    int fd = -1;
    struct stat firstRead {};
    return internal->GetOpenFile(&fd, &firstRead);
}

} // namespace

KxSafeRewrite::KxSafeRewrite(IKxResStream* stream, KxFileLayer& files) : m_stream(stream), m_files(files) {}

Result KxSafeRewrite::Fail(Result r, std::string reason)
{
    m_reason = std::move(reason);
    return r;
}

std::string KxSafeRewrite::FilePath() const
{
    if (!m_stream)
        return {};
    CKxPtr<IKxResourceStreamInt> internal;
    if (Failed(m_stream->QueryInterface(IID_IKxResourceStreamInt, reinterpret_cast<void**>(internal.ResetForOutput())))
        || !internal)
        return {};
    CKxPtr<IKxString> path;
    if (Failed(internal->GetFilePath(path.ResetForOutput())) || !path || !path->GetBuffer())
        return {};
    return ToUtf8String(path->GetBuffer());
}

Result KxSafeRewrite::Patch(uint64_t offset, KxByteRun bytes, KxByteRun original)
{
    m_reason.clear();
    if (!m_stream)
        return Fail(EKX_INVALID_POINTER, "no stream");
    if (bytes.size() != original.size())
        return Fail(EKX_INVALID_PARAMETER, "a patch must keep the length of what it replaces");
    uint64_t sizeBefore = 0;
    Result r = m_stream->GetSize(&sizeBefore);
    if (Failed(r))
        return Fail(r, "the stream's size cannot be read");
    if (offset > sizeBefore || bytes.size() > sizeBefore - offset)
        return Fail(EKX_INVALID_PARAMETER, "a patch must lie inside the stream");
    r = m_stream->Seek(offset);
    if (Failed(r))
        return Fail(r, "seek to the patched bytes failed");
    const char* step = nullptr;
    uint64_t sizeAfter = 0;
    if (!StreamWrite(m_stream, bytes))
        step = "writing the patched bytes failed";
    else if (Failed(m_stream->Flush(kFlushTimeoutMs)))
        step = "flushing the patched bytes failed";
    else if (Failed(m_stream->GetSize(&sizeAfter)) || sizeAfter != sizeBefore)
        return Fail(EKX_FAILED, "the stream did not write in place"); // nothing to put back over
    if (!step)
        return KX_OK;
    // Put the old bytes back; the answer stays the failure either way.
    if (Succeeded(m_stream->Seek(offset)) && StreamWrite(m_stream, original))
        IgnoreResult(m_stream->Flush(kFlushTimeoutMs)); // best effort: the failure below is the answer
    return Fail(EKX_FAILED, step);
}

Result KxSafeRewrite::Append(uint64_t end, KxByteRun bytes)
{
    m_reason.clear();
    if (!m_stream)
        return Fail(EKX_INVALID_POINTER, "no stream");
    uint64_t size = 0;
    Result r = m_stream->GetSize(&size);
    if (Failed(r))
        return Fail(r, "the stream's size cannot be read");
    if (size != end)
        return Fail(EKX_FAILED, "the stream's size changed");
    const char* step = nullptr;
    if (Failed(m_stream->Seek(end)) || !StreamWrite(m_stream, bytes))
        step = "writing the appended bytes failed";
    else if (Failed(m_stream->Flush(kFlushTimeoutMs)))
        step = "flushing the appended bytes failed";
    else if (Failed(m_stream->GetSize(&size)) || size != end + bytes.size())
        step = "the stream did not grow by the appended bytes";
    if (!step)
        return KX_OK;
    // Cut back to the old end: whatever part of the bytes went down must
    // not stay behind the content as it was.
    std::string reason = step;
    if (Failed(m_stream->SetSize(end)) || Failed(m_stream->Flush(kFlushTimeoutMs)) || Failed(m_stream->GetSize(&size))
        || size != end)
        reason += "; the stream could not be cut back to its old end";
    return Fail(EKX_FAILED, reason);
}

Result KxSafeRewrite::Replace(std::span<const KxRewritePiece> pieces)
{
    m_reason.clear();
    const std::string named = FilePath();
    if (named.empty())
        return Fail(EKX_NOT_SUPPORTED, "the stream has no file path: its content cannot be replaced safely");
    OldFile old;
    std::string why;
    Result r = OpenOldFile(m_stream, named, &old, &why);
    if (Failed(r))
        return Fail(r, why);
    if (!InsideOld(pieces, old.Size()))
        return Fail(EKX_INVALID_PARAMETER, "a run of old content reaches past the file's end");
    // A new file would take this name's link only: the others would keep
    // the old content.
    if (old.now.st_nlink > 1) {
        r = WriteInPlace(m_files, old, pieces, "the file has other links", &why);
        return Failed(r) ? Fail(r, why) : KX_OK;
    }
    NewFile file(m_files);
    r = MakeNewFile(m_files, old, &file, &why);
    if (r == KX_OK)
        r = CopyOwner(m_files, old, file.fd, &why);
    if (r == KX_OK)
        r = CopyAttributes(m_files, old, file.fd, &why);
    if (r == KX_FALSE) {
        // No new file can stand for the old one here: the file takes the
        // change where it lies, as files did before they were replaced.
        const std::string reason = why + file.Discard();
        r = WriteInPlace(m_files, old, pieces, reason, &why);
        return Failed(r) ? Fail(r, why) : KX_OK;
    }
    if (r == KX_OK)
        r = FillNewFile(m_files, old, file.fd, pieces, &why);
    if (r == KX_OK)
        r = KeepPrivileges(m_files, old, file.fd, &why);
    if (r == KX_OK && !SyncFile(m_files, file.fd, "syncing the new file failed", &why))
        r = EKX_FILE_WRITING_FAILED;
    if (r == KX_OK)
        r = Publish(m_files, old, &file, &why);
    if (Failed(r))
        return Fail(r, why + file.Discard());
    // The renamed file's lock goes with `file`; its content was synced before.
    SyncFolder(old.folder);
    return KX_OK;
}

bool KxSafeRewrite::InOneStep(const char* writer, const std::function<bool(IKxResStream*)>& edit)
{
    m_reason.clear();
    if (!m_stream) {
        LogTagWriteFailure(writer, "no stream");
        return false;
    }
    // A stream that reads no file of its own (memory, a phone's object even
    // where its bytes are staged in a local file) takes the edit itself: no
    // new file can stand for its content.
    if (FilePath().empty() || OwnFileOf(m_stream) == EKX_NOT_SUPPORTED)
        return edit(m_stream);
    CKxPtr<KxRewriteDraft> draft(new KxRewriteDraft(m_stream));
    if (!draft->Ready()) {
        LogTagWriteFailure(writer, "the stream's size cannot be read");
        return false;
    }
    if (!edit(draft.Get()))
        return false;
    if (!draft->Changed())
        return true;
    if (Failed(Replace(draft->Pieces()))) {
        LogTagWriteFailure(writer, m_reason);
        return false;
    }
    return true;
}

bool KxSafeRewrite::PatchInOneStep(const char* writer, uint64_t offset, KxByteRun bytes, KxByteRun original)
{
    return InOneStep(writer, [&](IKxResStream* stream) {
        KxSafeRewrite patch(stream);
        if (Succeeded(patch.Patch(offset, bytes, original)))
            return true;
        LogTagWriteFailure(writer, patch.Reason());
        return false;
    });
}

KxRewriteDraft::KxRewriteDraft(IKxResStream* base) : m_base(base)
{
    m_ready = m_base && Succeeded(m_base->GetSize(&m_baseSize));
    m_baseKept = m_size = m_baseSize;
}

Result KxRewriteDraft::GetSize(uint64_t* size)
{
    if (!size)
        return EKX_INVALID_POINTER;
    if (!m_ready)
        return EKX_FAILED;
    *size = m_size;
    return KX_OK;
}

Result KxRewriteDraft::SetSize(uint64_t size)
{
    if (!m_ready)
        return EKX_FAILED;
    m_baseKept = std::min(m_baseKept, size);
    // Written bytes past the new end go.
    for (auto it = m_runs.lower_bound(size); it != m_runs.end();)
        it = m_runs.erase(it);
    if (!m_runs.empty()) {
        auto& [at, bytes] = *m_runs.rbegin();
        if (at + bytes.size() > size)
            bytes.resize(size - at);
    }
    m_size = size;
    return KX_OK;
}

Result KxRewriteDraft::Read(uint32_t* len, void* dst, uint32_t)
{
    if (!len)
        return EKX_INVALID_POINTER;
    if (!m_ready)
        return EKX_FAILED;
    if (m_position >= m_size) {
        *len = 0;
        return EKX_NO_DATA;
    }
    const uint64_t count = std::min<uint64_t>(*len, m_size - m_position);
    const uint64_t from = m_position;
    const uint64_t to = from + count;
    auto* out = static_cast<uint8_t*>(dst);
    // The base's bytes, zeros past what is kept of it, then the runs over them.
    std::memset(out, 0, size_t(count));
    if (from < m_baseKept) {
        std::vector<uint8_t> base;
        if (!ReadWhole(m_base, from, std::min(to, m_baseKept) - from, &base))
            return EKX_FAILED;
        std::memcpy(out, base.data(), base.size());
    }
    auto it = m_runs.upper_bound(from);
    if (it != m_runs.begin())
        --it;
    for (; it != m_runs.end() && it->first < to; ++it) {
        const uint64_t start = std::max(from, it->first);
        const uint64_t end = std::min(to, it->first + it->second.size());
        if (start < end)
            std::memcpy(out + (start - from), it->second.data() + (start - it->first), size_t(end - start));
    }
    *len = uint32_t(count);
    m_position = to;
    return KX_OK;
}

Result KxRewriteDraft::Write(uint32_t* len, const void* src)
{
    if (!len || (!src && *len))
        return EKX_INVALID_POINTER;
    if (!m_ready)
        return EKX_FAILED;
    if (*len == 0)
        return KX_OK;
    // The runs this write overlaps or touches become one with it.
    uint64_t start = m_position;
    uint64_t end = m_position + *len;
    auto first = m_runs.upper_bound(start);
    if (first != m_runs.begin() && std::prev(first)->first + std::prev(first)->second.size() >= start)
        --first;
    auto last = first;
    for (; last != m_runs.end() && last->first <= end; ++last) {
        start = std::min(start, last->first);
        end = std::max(end, last->first + last->second.size());
    }
    std::vector<uint8_t> run(size_t(end - start));
    for (auto it = first; it != last; ++it)
        std::memcpy(run.data() + (it->first - start), it->second.data(), it->second.size());
    std::memcpy(run.data() + (m_position - start), src, *len);
    m_runs.erase(first, last);
    m_runs.emplace(start, std::move(run));
    m_position += *len;
    m_size = std::max(m_size, m_position);
    return KX_OK;
}

Result KxRewriteDraft::Seek(uint64_t pos)
{
    if (!m_ready)
        return EKX_FAILED;
    m_position = pos;
    return KX_OK;
}

Result KxRewriteDraft::Flush(uint32_t) { return m_ready ? KX_OK : EKX_FAILED; }
Result KxRewriteDraft::GetStreamInfo(uint32_t id, IKxVariant* out) { return m_base->GetStreamInfo(id, out); }
Result KxRewriteDraft::Close() { return KX_OK; }
Result KxRewriteDraft::SetTransferNotifications(IKxUnknown*) { return KX_OK; }

bool KxRewriteDraft::Changed() const
{
    if (m_size != m_baseSize)
        return true;
    // Whether the base holds `bytes` (zeros when null) over [from, to); a
    // base that cannot be read counts as changed.
    const auto same = [&](uint64_t from, uint64_t to, const uint8_t* bytes) {
        std::vector<uint8_t> base;
        for (uint64_t at = from; at < to; at += base.size()) {
            if (!ReadWhole(m_base, at, std::min(kCopyChunk, to - at), &base))
                return false;
            const bool equal = bytes ? std::equal(base.begin(), base.end(), bytes + (at - from))
                                     : std::all_of(base.begin(), base.end(), [](uint8_t b) { return b == 0; });
            if (!equal)
                return false;
        }
        return true;
    };
    // Between the runs the base shows, or zeros where a cut hid it; runs
    // may put back what the base holds (an undone step).
    uint64_t at = 0;
    for (const auto& [start, bytes] : m_runs) {
        if (!same(std::max(at, m_baseKept), std::max(start, m_baseKept), nullptr)
            || !same(start, start + bytes.size(), bytes.data()))
            return true;
        at = start + bytes.size();
    }
    return !same(std::max(at, m_baseKept), m_size, nullptr);
}

std::vector<KxRewritePiece> KxRewriteDraft::Pieces()
{
    std::vector<KxRewritePiece> pieces;
    uint64_t zeros = 0; // the longest stretch of zeros a piece needs
    const auto gap = [&](uint64_t from, uint64_t to, bool add) {
        if (from < std::min(to, m_baseKept)) {
            if (add)
                pieces.push_back(KxRewritePiece::OldContent(from, std::min(to, m_baseKept)));
            from = std::min(to, m_baseKept);
        }
        if (from < to) {
            zeros = std::max(zeros, to - from);
            if (add)
                pieces.emplace_back(KxByteRun(m_zeros.data(), size_t(to - from)));
        }
    };
    // Once to size the zeros, once to give the pieces.
    for (const bool add : {false, true}) {
        if (add)
            m_zeros.assign(size_t(zeros), 0);
        uint64_t at = 0;
        for (const auto& [start, bytes] : m_runs) {
            gap(at, start, add);
            if (add)
                pieces.emplace_back(KxByteRun(bytes));
            at = start + bytes.size();
        }
        gap(at, m_size, add);
    }
    return pieces;
}

void LogTagWriteFailure(const char* writer, const std::string& reason) noexcept
{
    try {
        LogNote(writer, ("not written: " + reason).c_str());
    } catch (...) {
        // The log never stops an answer.
    }
}

} // namespace Kx::Parsers
