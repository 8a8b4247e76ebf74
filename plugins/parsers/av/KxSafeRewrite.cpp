// Patching a run of bytes in place, and replacing a file's content through a
// synced file beside it and a rename.
#include "KxSafeRewrite.h"

#include "KxCoverResource.h"
#include "KxIids.h"
#include "KxParserGuard.h"
#include "KxResStreamInt.h"
#include "KxString.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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
// copied. A writer holds a lock on its new file while it works, so a file
// whose lock can be taken belongs to nobody any more.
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

std::string Errno(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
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
    // The file the stream stands for, not a link to it.
    char resolved[PATH_MAX];
    if (!::realpath(named.c_str(), resolved))
        return Fail(EKX_FAILED, Errno("cannot resolve the file path"));
    const std::string path = resolved;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return Fail(EKX_FAILED, Errno("cannot read the file's mode"));
    if (!S_ISREG(st.st_mode))
        return Fail(EKX_FAILED, "not a regular file");
    const size_t slash = path.rfind('/');
    const std::string pattern = TempNameFor(path.substr(slash + 1));
    std::string temp = path.substr(0, slash + 1) + pattern;
    const int fd = m_files.MakeTemp(temp.data());
    if (fd < 0)
        return Fail(EKX_FILE_WRITING_FAILED, Errno("cannot make a new file beside the old one"));
    // Held until the new file is closed: it tells a later writer that this
    // one is still at work (see RemoveLeftovers).
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        RemoveLeftovers(path.substr(0, slash + 1), pattern, temp.substr(slash + 1));

    std::string failure;
    if (m_files.ChangeMode(fd, st.st_mode & 07777) != 0)
        failure = Errno("cannot give the new file the old one's permissions");
    const auto put = [&](KxByteRun run) {
        size_t done = 0;
        while (failure.empty() && done < run.size()) {
            const ssize_t n = m_files.Write(fd, run.data() + done, run.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failure = n < 0 ? Errno("writing the new file failed") : "writing the new file stopped short";
                break;
            }
            done += static_cast<size_t>(n);
        }
    };
    // Old content that is all zeros is skipped over: the new file gets a
    // hole there, which reads as the same zeros (a sparse file stays sparse
    // instead of filling the disk). A hole at the end is made by the size.
    uint64_t length = 0;
    bool endsInHole = false;
    std::vector<uint8_t> chunk;
    for (const KxRewritePiece& piece : pieces) {
        if (!piece.fromOld) {
            put(piece.bytes);
            length += piece.bytes.size();
            endsInHole = endsInHole && piece.bytes.empty();
            continue;
        }
        for (uint64_t at = piece.from; failure.empty() && at < piece.to; at += chunk.size()) {
            if (!ReadWhole(m_stream, at, std::min(kCopyChunk, piece.to - at), &chunk)) {
                failure = "the old content cannot be read";
            } else if (std::all_of(chunk.begin(), chunk.end(), [](uint8_t b) { return b == 0; })) {
                if (m_files.Skip(fd, off_t(chunk.size())) < 0)
                    failure = Errno("skipping a run of zeros in the new file failed");
                endsInHole = true;
            } else {
                put(chunk);
                endsInHole = false;
            }
            length += chunk.size();
        }
    }
    if (failure.empty() && endsInHole && m_files.Truncate(fd, off_t(length)) != 0)
        failure = Errno("sizing the new file failed");
    if (failure.empty() && m_files.Sync(fd) != 0)
        failure = Errno("syncing the new file failed");
    if (m_files.Close(fd) != 0 && failure.empty())
        failure = Errno("closing the new file failed");
    if (failure.empty() && m_files.Rename(temp.c_str(), path.c_str()) != 0)
        failure = Errno("renaming the new file over the old one failed");
    if (!failure.empty()) {
        if (m_files.Unlink(temp.c_str()) != 0 && errno != ENOENT)
            failure += "; the new file " + temp + " could not be removed";
        return Fail(EKX_FILE_WRITING_FAILED, failure);
    }
    // The rename lasts once the folder is synced; a folder that cannot be
    // synced (some file systems refuse) does not undo a finished write.
    const int dir = ::open(path.substr(0, slash + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        if (::fsync(dir) != 0) {
            // see above: the content is in place
        }
        ::close(dir);
    }
    return KX_OK;
}

bool KxSafeRewrite::InOneStep(const char* writer, const std::function<bool(IKxResStream*)>& edit)
{
    m_reason.clear();
    if (!m_stream) {
        LogTagWriteFailure(writer, "no stream");
        return false;
    }
    if (FilePath().empty())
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

Result KxRewriteDraft::InnerQueryInterface(Guid iid, void** out)
{
    // Nothing else: above all no file path, so that a writer given the
    // draft edits it and never replaces the file itself.
    if (iid == IID_IKxUnknown || iid == IID_IKxResStream) {
        *out = static_cast<IKxResStream*>(this);
        m_ref.Add();
        return KX_OK;
    }
    return EKX_NOT_SUPPORTED_INTERFACE;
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
