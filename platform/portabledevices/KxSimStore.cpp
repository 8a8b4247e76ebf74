/*
 * Keeps one simulated phone's folder on disk and an in-memory copy of its object tree in step with
 * other processes. Open hands out one shared instance per real folder path. Reads and changes both
 * go through RefreshLocked, which reloads the tree when the index file's stamp differs, and a
 * change then appends its journal to the index under the folder lock. Compact rewrites the index
 * once appended records outgrow it. Small control files are replaced by rename, and a generation
 * counter tells the other processes to look at them again.
 */
#include "KxSimStore.h"

#include "KxPdKeys.h"
#include "KxPdUtil.h"
#include "KxString.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Kx::Platform::pd::sim {

namespace {

constexpr char kIndexFile[] = "index";
constexpr char kIndexNewFile[] = "index.new";
constexpr char kDevicePathFile[] = "device-path";
constexpr char kDevicePathNewFile[] = "device-path.new";
constexpr char kGoneFile[] = "gone";
constexpr char kLockFile[] = "lock";
constexpr char kFaultsFile[] = "faults";
constexpr char kFaultsNewFile[] = "tmp/faults.new";
constexpr int64_t kControlRecheckNs = 100'000'000;
constexpr const char* kSubfolders[] = {"data", "res", "tmp"};
constexpr size_t kMaxDevicePathBytes = 4096;

// Guards the registry. Open holds it from lookup to insertion, so two threads opening the same
// folder cannot end up with two instances.
std::mutex g_registryLock;
// Holds weak pointers, so the registry does not keep a phone open; an expired entry is overwritten
// by the next Open of that folder.
std::map<std::string, std::weak_ptr<PhoneFolder>>& Registry()
{
    static std::map<std::string, std::weak_ptr<PhoneFolder>> registry;
    return registry;
}

// The folder is this user's and closed to everybody else.
bool Private(const struct stat& st) { return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0; }

// Writes name through a temporary file and a rename, so a reader sees the
// old text or the new one.
Status WriteFileAtomically(int dirFd, const char* name, const char* tempName, const std::string& bytes)
{
    const int fd = openat(dirFd, tempName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Status::AccessDenied;
    Status s = WriteFully(fd, bytes.data(), bytes.size());
    close(fd);
    // The rename replaces an existing file in one step. Both names are relative to the same folder
    // descriptor, which keeps the file inside the phone folder.
    if (IsSuccess(s) && renameat(dirFd, tempName, dirFd, name) != 0)
        s = Status::AccessDenied;
    if (IsFailure(s))
        unlinkat(dirFd, tempName, 0);
    return s;
}

// A missing and an empty device path both give NotFound, which is also what makes List skip such a
// folder.
Status DevicePathOf(int folderFd, std::u16string* out)
{
    std::string text;
    if (IsFailure(ReadWholeFile(folderFd, kDevicePathFile, kMaxDevicePathBytes, &text)) || text.empty())
        return Status::NotFound;
    *out = Kx::FromUtf8String(text);
    return Status::Ok;
}

// Identifies a version of a file by device, inode, size and modification time in nanoseconds. An
// append shows in the size, a replacement by rename in the inode even when the size happens to be
// equal. A link or other non-regular file counts as absent.
bool Stamp(int dirFd, const char* name, uint64_t out[4])
{
    struct stat st {};
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    out[0] = st.st_dev;
    out[1] = st.st_ino;
    out[2] = static_cast<uint64_t>(st.st_size);
    out[3] = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(st.st_mtim.tv_nsec);
    return true;
}

// Holds a flock for a scope. The lock belongs to the open file description, which all threads
// using this instance share, so it only keeps other openers out; threads are kept apart by
// m_mutex, which must be taken first.
class FileLock {
public:
    FileLock(int fd, int op) : m_fd(fd)
    {
        while (flock(m_fd, op) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() { flock(m_fd, LOCK_UN); }

private:
    int m_fd;
};

// Fixed-width lower-case hex, filled from the last digit backwards: Hex(0x1a2, 8) gives
// "000001a2". Bits above the requested width are dropped.
std::string Hex(uint64_t v, int digits)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, v >>= 4)
        out[static_cast<size_t>(i)] = kDigits[v & 0xF];
    return out;
}

} // namespace

Status PhoneFolder::List(const std::string& root, std::vector<Listed>* out)
{
    out->clear();
    const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return Status::Ok; // no folder, no phone
    // On success the DIR owns rootFd and closedir closes it; only the failure path closes it by
    // hand.
    DIR* dir = fdopendir(rootFd);
    if (dir == nullptr) {
        close(rootFd);
        return Status::Other;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.')
            names.emplace_back(e->d_name);
    }
    // readdir promises no order, so sorting makes the listing repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // Opened relative to the root and not through a link; plain files and links fail here and
        // are skipped.
        const int fd = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        struct stat st {};
        std::u16string path;
        if (fstat(fd, &st) == 0 && Private(st) && faccessat(fd, kIndexFile, F_OK, AT_SYMLINK_NOFOLLOW) == 0 &&
            faccessat(fd, kGoneFile, F_OK, AT_SYMLINK_NOFOLLOW) != 0 && DevicePathOf(fd, &path) == Status::Ok) {
            std::string folder = root;
            if (folder.empty() || folder.back() != '/')
                folder += '/';
            out->push_back({folder + name, path});
        }
        close(fd);
    }
    closedir(dir);
    return Status::Ok;
}

Status PhoneFolder::Create(const std::string& folder, const std::u16string& devicePath, std::string* error)
{
    auto fail = [&](Status s, const std::string& why) {
        if (error)
            *error = why;
        return s;
    };
    if (devicePath.empty() || Kx::ToUtf8String(devicePath).size() > kMaxDevicePathBytes)
        return fail(Status::InvalidArgument, "the device path is empty or too long");
    // mkdir is also the test for an existing folder: of two callers creating the same path, only
    // one succeeds and the other gets AlreadyExists.
    if (mkdir(folder.c_str(), 0700) != 0)
        return fail(errno == EEXIST ? Status::AlreadyExists : Status::AccessDenied, "cannot make " + folder);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return fail(Status::AccessDenied, "cannot open " + folder);
    Status s = Status::Ok;
    // The loop goes on after a failure, but nothing sets s back to Ok, so one missing subfolder
    // stops the steps below.
    for (const char* sub : kSubfolders) {
        if (mkdirat(fd, sub, 0700) != 0)
            s = Status::AccessDenied;
    }
    PhoneState state;
    SimObject device;
    device.id = kDeviceObjectId;
    device.values.SetString(kObjectId, device.id);
    device.values.SetString(kObjectName, u"Device");
    device.values.SetString(kObjectPersistentUniqueId, device.id);
    device.values.SetGuid(kObjectContentType, kContentTypeFunctionalObject);
    device.values.SetGuid(kObjectFormat, kFormatPropertiesOnly);
    std::string why;
    if (IsSuccess(s))
        s = state.Put(device, &why);
    if (IsSuccess(s))
        s = WriteFileAtomically(fd, kDevicePathFile, kDevicePathNewFile, Kx::ToUtf8String(devicePath));
    // The index comes last: a folder without one is not a phone yet.
    if (IsSuccess(s))
        s = WriteFileAtomically(fd, kIndexFile, kIndexNewFile, EncodeSnapshot(state));
    close(fd);
    return IsSuccess(s) ? s : fail(s, why.empty() ? "cannot write the phone folder" : why);
}

Status PhoneFolder::Open(const std::string& folder, std::shared_ptr<PhoneFolder>* out)
{
    char resolved[PATH_MAX];
    // Resolves links and relative parts first, so different spellings of one folder find the same
    // registry entry.
    if (realpath(folder.c_str(), resolved) == nullptr)
        return Status::NotFound;
    const std::string canonical(resolved);
    std::lock_guard<std::mutex> g(g_registryLock);
    auto& registry = Registry();
    if (auto it = registry.find(canonical); it != registry.end()) {
        if (auto existing = it->second.lock()) {
            *out = existing;
            return Status::Ok;
        }
    }
    const int fd = open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return Status::NotFound;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !Private(st)) {
        close(fd);
        return Status::AccessDenied;
    }
    for (const char* sub : kSubfolders) {
        struct stat sub_st {};
        if (fstatat(fd, sub, &sub_st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(sub_st.st_mode)) {
            close(fd);
            return Status::NotFound;
        }
    }
    // From here the object owns fd, so the early returns below need no close: the destructor runs
    // when phone goes out of scope.
    std::shared_ptr<PhoneFolder> phone(new PhoneFolder(canonical, fd));
    phone->m_lockFd = openat(fd, kLockFile, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (phone->m_lockFd < 0)
        return Status::AccessDenied;
    const Status counters = phone->m_counters.Open(fd);
    if (IsFailure(counters))
        return counters;
    {
        std::lock_guard<std::mutex> lock(phone->m_mutex);
        // The first load happens before registration, so a phone whose index cannot be read never
        // enters the registry.
        const Status s = phone->RefreshLocked(false);
        if (IsFailure(s))
            return s;
    }
    registry[canonical] = phone;
    *out = phone;
    return Status::Ok;
}

PhoneFolder::PhoneFolder(std::string folder, int fd) : m_folder(std::move(folder)), m_fd(fd) {}

PhoneFolder::~PhoneFolder()
{
    if (m_appendFd >= 0)
        close(m_appendFd);
    if (m_lockFd >= 0)
        close(m_lockFd);
    close(m_fd);
}

// Brings m_state up to date with the index file. The caller holds m_mutex; exclusive says it
// already holds the folder lock for writing. On failure the previous tree stays in place.
Status PhoneFolder::RefreshLocked(bool exclusive)
{
    uint64_t stamp[4];
    if (!Stamp(m_fd, kIndexFile, stamp))
        return Status::DeviceGone;
    // The usual case: an unchanged stamp costs one fstatat, with no lock and no read.
    if (m_loaded && std::equal(std::begin(stamp), std::end(stamp), std::begin(m_indexStamp)))
        return Status::Ok;
    // Keeps writers out while the file is read. It must not be taken under an exclusive lock:
    // flock on the same descriptor would convert that lock to a shared one, and the destructor
    // would then release it in the middle of a change.
    std::unique_ptr<FileLock> shared;
    if (!exclusive)
        shared = std::make_unique<FileLock>(m_lockFd, LOCK_SH);
    // This descriptor is kept for later appends; O_APPEND puts each write at the end of the file,
    // and pread below works by offset.
    const int fd = openat(m_fd, kIndexFile, O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return Status::DeviceGone;
    struct stat st {};
    if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > kMaxIndexBytes) {
        close(fd);
        return Status::InvalidData;
    }
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    PhoneState state;
    std::string error;
    // A short read counts as damage too, so a partly read tree is never taken over.
    if (done != bytes.size() || IsFailure(LoadIndex(bytes, &state, &error))) {
        close(fd);
        return Status::InvalidData;
    }
    m_state = std::move(state);
    // The index may have been replaced by a rename, and appending through the old descriptor would
    // write to a file that no longer has a name.
    if (m_appendFd >= 0)
        close(m_appendFd);
    m_appendFd = fd;
    // Taken from the opened descriptor, not from the path, so the stamp describes exactly the file
    // that was read.
    m_indexStamp[0] = st.st_dev;
    m_indexStamp[1] = st.st_ino;
    m_indexStamp[2] = static_cast<uint64_t>(st.st_size);
    m_indexStamp[3] = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(st.st_mtim.tv_nsec);
    // The size at the last full load, against which Change measures growth.
    m_baseBytes = bytes.size();
    m_loaded = true;
    return Status::Ok;
}

Status PhoneFolder::Change(const ChangeFn& change)
{
    std::lock_guard<std::mutex> g(m_mutex);
    FileLock lock(m_lockFd, LOCK_EX);
    // Done after the lock is taken, so change sees the latest tree and no other process can append
    // before it finishes.
    Status s = RefreshLocked(true);
    if (IsFailure(s))
        return s;
    Journal journal;
    s = change(m_state, &journal);
    if (IsFailure(s) || journal.Empty())
        return s;
    std::string error;
    // Applied in memory before writing, so records that the tree refuses never reach the file.
    if (IsFailure(ApplyRecords(journal.Bytes(), &m_state, &error))) {
        m_loaded = false; // read the tree again from the file, which is unchanged
        return Status::InvalidData;
    }
    // The length before the append, known from the refresh above, to which a failed write is cut
    // back.
    const off_t before = static_cast<off_t>(m_indexStamp[2]);
    if (IsFailure(WriteFully(m_appendFd, journal.Bytes().data(), journal.Bytes().size()))) {
        // Leave the file as it was: a half record would break every load.
        // Should even that fail, the next load reports the index as damaged.
        [[maybe_unused]] const int truncated = ftruncate(m_appendFd, before);
        m_loaded = false;
        return Status::DiskFull;
    }
    // Stamps our own append, so the next refresh does not mistake it for another process's change
    // and reload.
    if (!Stamp(m_fd, kIndexFile, m_indexStamp)) {
        m_loaded = false;
        return Status::DeviceGone;
    }
    // Rewrites when the file exceeds twice its loaded size plus 1 MiB: loaded at 1 MiB, it is
    // compacted above 3 MiB. The fixed part spares small indexes frequent rewrites.
    if (m_indexStamp[2] > 2 * m_baseBytes + (1u << 20))
        return Compact();
    return Status::Ok;
}

// Called with m_mutex and the exclusive folder lock held. Clearing m_loaded forces a reload, which
// also moves m_appendFd to the new file. After a failed rewrite the next refresh takes the long
// file's size as the new base, so the rewrite is not tried again on every change.
Status PhoneFolder::Compact()
{
    const Status s = WriteFileAtomically(m_fd, kIndexFile, kIndexNewFile, EncodeSnapshot(m_state));
    // The appended index is complete either way; a failed rewrite only
    // leaves it longer.
    m_loaded = false;
    return IsFailure(s) ? Status::Ok : RefreshLocked(true);
}

// Looks only when the generation has moved or 100 ms have passed. The generation is read before
// the files, so a change announced during the look leaves a newer number and is picked up by the
// next call.
void PhoneFolder::LookAtControls()
{
    const uint64_t generation = m_counters.Get(kControlGenerationSlot);
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (generation == m_seenGeneration.load() && now - m_lastLook.load() < kControlRecheckNs)
        return;
    m_seenGeneration = generation;
    m_lastLook = now;
    m_faults.Refresh(m_fd);
    m_goneSeen = faccessat(m_fd, kGoneFile, F_OK, AT_SYMLINK_NOFOLLOW) == 0 ||
                 faccessat(m_fd, kIndexFile, F_OK, AT_SYMLINK_NOFOLLOW) != 0;
}

// To be called after the control file is written; announced earlier, another process could look
// too soon and remember the new generation with the old content.
void PhoneFolder::ControlsChanged()
{
    m_counters.Add(kControlGenerationSlot);
    m_seenGeneration = ~0ull; // this process looks again even where the counters file could not be mapped
}

bool PhoneFolder::IsGone()
{
    LookAtControls();
    return m_goneSeen.load();
}

Status PhoneFolder::SetGone(bool gone)
{
    Status s = Status::Ok;
    if (!gone) {
        // A marker that is already absent counts as success, so plugging in a phone twice is
        // harmless.
        s = unlinkat(m_fd, kGoneFile, 0) == 0 || errno == ENOENT ? Status::Ok : Status::AccessDenied;
    } else {
        // Counted first: a session that sees the marker gone again (the
        // phone back at once) still sees that the phone left.
        m_counters.Add(kDepartureSlot);
        const int fd = openat(m_fd, kGoneFile, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0)
            close(fd);
        else
            s = Status::AccessDenied;
    }
    ControlsChanged();
    return s;
}

Status PhoneFolder::WriteFaults(const std::string& text)
{
    const Status s = WriteFileAtomically(m_fd, kFaultsFile, kFaultsNewFile, text);
    ControlsChanged();
    return s;
}

Status PhoneFolder::DevicePath(std::u16string* out) { return DevicePathOf(m_fd, out); }

Status PhoneFolder::SetDevicePath(const std::u16string& path)
{
    // The limit applies to UTF-8 bytes, not UTF-16 units, matching the limit used when the file is
    // read.
    const std::string bytes = Kx::ToUtf8String(path);
    if (bytes.empty() || bytes.size() > kMaxDevicePathBytes)
        return Status::InvalidArgument;
    const Status s = WriteFileAtomically(m_fd, kDevicePathFile, kDevicePathNewFile, bytes);
    ControlsChanged();
    return s;
}

std::string PhoneFolder::DataFile(const std::u16string& id) { return "data/" + Kx::ToUtf8String(id); }

// The key is written as 32 hex digits for the category, low half first, and 8 for the number, so
// number 2 ends in "_00000002". Fixed widths keep different keys from running together into one
// name.
std::string PhoneFolder::ResourceFile(const std::u16string& id, const Kx::PropKey& key)
{
    return "res/" + Kx::ToUtf8String(id) + "_" + Hex(key.category.Low(), 16) + Hex(key.category.High(), 16) + "_" +
           Hex(key.number, 8);
}

// Names combine process id and a counter: process 4660 starts with "tmp/00001234-00000000.part".
// O_EXCL refuses a name already there, such as one left by an earlier process with the same id,
// and the next number is tried, up to 100 times.
Status PhoneFolder::NewTempFile(int* fd, std::string* name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = "tmp/" + Hex(static_cast<uint64_t>(getpid()), 8) + "-" +
                                      Hex(m_tempCounter.fetch_add(1), 8) + ".part";
        const int f = openat(m_fd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (f >= 0) {
            *fd = f;
            *name = candidate;
            return Status::Ok;
        }
        if (errno != EEXIST)
            return errno == ENOSPC ? Status::DiskFull : Status::AccessDenied;
    }
    return Status::Other;
}

// Copies from sourceFd's current position to its end in 1 MiB pieces. The caller keeps ownership
// of sourceFd; on success it also has to place or unlink the new file.
Status PhoneFolder::NewTempCopy(int sourceFd, std::string* name, uint64_t* size)
{
    *size = 0;
    int out = -1;
    Status s = NewTempFile(&out, name);
    std::vector<char> buffer(1 << 20);
    while (IsSuccess(s)) {
        const ssize_t n = read(sourceFd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            s = Status::Other;
        // Zero is the end of the source and leaves s at Ok; a read error has set s just above.
        if (n <= 0)
            break;
        s = WriteFully(out, buffer.data(), static_cast<size_t>(n));
        *size += static_cast<uint64_t>(n);
    }
    if (out >= 0)
        close(out);
    if (IsFailure(s) && !name->empty())
        Unlink(*name);
    return s;
}

// An existing target is replaced in one step, so a reader opening it gets the old content or the
// new one.
Status PhoneFolder::Place(const std::string& from, const std::string& to)
{
    return renameat(m_fd, from.c_str(), m_fd, to.c_str()) == 0 ? Status::Ok : Status::Other;
}

void PhoneFolder::Unlink(const std::string& name) { unlinkat(m_fd, name.c_str(), 0); }

} // namespace Kx::Platform::pd::sim
