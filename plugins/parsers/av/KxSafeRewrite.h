#pragma once
// Writing a changed tag back into a media file without ever losing the
// original.
//
//   Patch    overwrites a run of bytes whose length does not change (a tag
//            that fits its old room and padding). Only those bytes are
//            written; when the write or the flush fails the old bytes are
//            put back and the failure is answered.
//   Append   adds bytes at the end of the stream. When the write, the
//            flush or the size it leaves fails, the stream is cut back to
//            its old end and the failure is answered.
//   Replace  gives the file a whole new content: the bytes go to a new file
//            beside it (same folder, made exclusively, the old file's owner,
//            group, permissions (set-user-id and set-group-id bits too) and
//            extended attributes, its ACL and file capabilities among them,
//            and no ACL of the folder's), which is synced to disk and then
//            renamed over the old one in one step. Until the rename the old
//            file stands untouched; a failure at any step removes the new
//            file. The file is found through the stream's file path and the
//            file the stream has open, which Replace reads and locks through
//            the stream's own descriptor; a stream without them (memory, a
//            phone's object, even one staged in a local file) is refused,
//            and so is one open for reading only. Just before the rename,
//            under a lock that other writers of the file take too, the path
//            must still name the stream's file and that file must be as the
//            stream first read it (its size and times): a file moved away,
//            removed or changed by another program meanwhile is left as it
//            is and the write answers EKX_FILE_BUSY. (A program that takes
//            no such lock and puts another file at the path in the instant
//            between that check and the rename still has that file replaced;
//            the file it moved away keeps the old content. What a program
//            still holding the old file open writes to it after the check
//            goes with the old file.) Where the new content
//            leaves the old one where it lies, the new file starts as a
//            clone of the old one (where the file system shares blocks) and
//            takes only the changed bytes; elsewhere the old content is
//            copied by its data extents (holes stay holes, so a sparse file
//            stays sparse), inside the kernel where it can, never held in
//            memory whole.
//            A new file cannot stand for a file with other links (they would
//            keep the old content), nor be made in a folder the writer may
//            not write, nor carry an owner or an attribute the writer may
//            not give: such a file is written where it lies, only the bytes
//            that change. That write is not one step: it first writes what
//            goes past the old end and the new size and syncs them, and only
//            then writes over the old content and syncs again, so a writer
//            killed before the second step leaves the old content whole
//            (with bytes after it), and one killed during it leaves some of
//            the changed bytes written and others not. A failure (rather
//            than a kill) puts back every byte written and the old size. A
//            change that moves the old content, or that cuts off more than
//            kMaxInPlaceCut bytes of its end (kept in memory to be put
//            back), cannot be made so and is refused.
//   InOneStep  runs a writer's edit (one write or several) over a draft of
//            the stream and gives the file the result through Replace, so
//            that a writer killed at any point leaves the old file or the
//            new one (or, for a file written where it lies, see above); a
//            stream that reads no file of its own takes the edit itself.
//
// After Replace the caller's stream still reads the old content (it holds
// the old file open); a caller that reads on opens the file again. A
// second write through the same stream is refused (EKX_FILE_BUSY): it
// would undo the first. A file with other links is refused any change
// that moves its content (see above).

#include "KxResStream.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace Kx::Parsers {

// The file-system calls Replace makes, one virtual each, so that a test can
// fail any single step (and shorten the wait for another writer's lock).
// Each answers as its POSIX call does (-1 and errno).
class KxFileLayer {
public:
    virtual ~KxFileLayer() = default;
    // mkostemp over the template (its last six characters are XXXXXX).
    virtual int MakeTemp(char* pathTemplate);
    virtual int ChangeMode(int fd, mode_t mode);
    // fchown.
    virtual int ChangeOwner(int fd, uid_t owner, gid_t group);
    // flock.
    virtual int Lock(int fd, int operation);
    // How long a writer waits for another writer of the same file to let
    // go of the file's lock (2 s).
    virtual std::chrono::milliseconds LockWait();
    // flistxattr, fgetxattr, fsetxattr (flags 0) and fremovexattr.
    virtual ssize_t ListAttributes(int fd, char* names, size_t size);
    virtual ssize_t GetAttribute(int fd, const char* name, void* value, size_t size);
    virtual int SetAttribute(int fd, const char* name, const void* value, size_t size);
    virtual int RemoveAttribute(int fd, const char* name);
    // ioctl FICLONE: `to` becomes a clone of the whole of `from`.
    virtual int Clone(int to, int from);
    // lseek with SEEK_DATA or SEEK_HOLE from `offset`.
    virtual off_t FindData(int fd, off_t offset, int whence);
    // copy_file_range between the offsets given (flags 0).
    virtual ssize_t CopyRange(int from, off_t* fromOffset, int to, off_t* toOffset, size_t count);
    // pread and pwrite.
    virtual ssize_t ReadAt(int fd, void* bytes, size_t count, off_t offset);
    virtual ssize_t WriteAt(int fd, const void* bytes, size_t count, off_t offset);
    virtual ssize_t Write(int fd, const void* bytes, size_t count);
    virtual int Sync(int fd);
    virtual int Close(int fd);
    // lseek from the current position, and ftruncate.
    virtual off_t Skip(int fd, off_t count);
    virtual int Truncate(int fd, off_t length);
    virtual int Rename(const char* from, const char* to);
    virtual int Unlink(const char* path);

    // The plain calls.
    static KxFileLayer& System();
};

using KxByteRun = std::span<const uint8_t>;

// The most bytes of a file's end that a write where the file lies cuts off:
// it keeps them in memory to put them back on a failure.
inline constexpr uint64_t kMaxInPlaceCut = 16u << 20;

// A piece of a new content: bytes in memory, or the bytes [from, to) of the
// stream's old content.
struct KxRewritePiece {
    KxRewritePiece(KxByteRun run) : bytes(run) {}
    static KxRewritePiece OldContent(uint64_t from, uint64_t to)
    {
        KxRewritePiece p(KxByteRun{});
        p.fromOld = true;
        p.from = from;
        p.to = to;
        return p;
    }

    KxByteRun bytes;
    bool fromOld = false;
    uint64_t from = 0;
    uint64_t to = 0;
};

class KxSafeRewrite {
public:
    explicit KxSafeRewrite(IKxResStream* stream, KxFileLayer& files = KxFileLayer::System());

    // Writes `bytes` at `offset` over as many old bytes, which the caller
    // passes as `original` (same length) so that a failure can restore them.
    [[nodiscard]] Result Patch(uint64_t offset, KxByteRun bytes, KxByteRun original);

    // Writes `bytes` after the last byte of the stream, which must end at
    // `end`.
    [[nodiscard]] Result Append(uint64_t end, KxByteRun bytes);

    // Replaces the whole content with the pieces in order (see the top of
    // the file). EKX_NOT_SUPPORTED for a stream without a file path or an
    // open file of its own, EKX_NOT_ALLOWED for a stream open for reading
    // only, EKX_FILE_BUSY when the file changed after the stream first read
    // it (or no longer has the stream's path), EKX_FAILED_TIMEOUT when
    // another writer holds the file's lock too long, EKX_FAILED when the
    // file system takes no lock on it.
    [[nodiscard]] Result Replace(std::initializer_list<KxRewritePiece> pieces)
    {
        return Replace(std::span<const KxRewritePiece>(pieces.begin(), pieces.size()));
    }
    [[nodiscard]] Result Replace(std::span<const KxRewritePiece> pieces);

    // Makes the change that `edit` writes into the stream it is given reach
    // the file in one step: edit writes into a draft of the stream
    // (KxRewriteDraft), whose content then replaces the file (Replace); a
    // draft left as the file was replaces nothing. Edited where it lies, a
    // file would pass through every state between the writes (and inside
    // each), and a writer killed there leaves a file that readers take
    // differently or not at all. A stream that reads no file of its own
    // (memory, a phone's object even where its bytes are staged in a local
    // file) cannot be replaced and takes edit's writes itself.
    // False when edit answers false (it has said why) or when the draft or
    // the replacement fails (logged for `writer`).
    [[nodiscard]] bool InOneStep(const char* writer, const std::function<bool(IKxResStream*)>& edit);
    // Patch in one step (InOneStep): the bytes at `offset` over as many old
    // ones, which the caller passes as `original`.
    [[nodiscard]] bool PatchInOneStep(const char* writer, uint64_t offset, KxByteRun bytes, KxByteRun original);

    // Why the last call failed (empty after a success).
    const std::string& Reason() const { return m_reason; }
    // The path of the file behind the stream ("" when it has none).
    std::string FilePath() const;

private:
    Result Fail(Result r, std::string reason);

    IKxResStream* m_stream;
    KxFileLayer& m_files;
    std::string m_reason;
};

// A stream that stands for `base` with edits kept in memory: reads see the
// base's bytes with the edits over them, writes and size changes go to the
// edits only. A writer whose change takes several writes makes them here;
// Pieces() then gives the whole new content for Replace, so that the file
// goes from the old content to the new in one rename and a writer stopped
// at any point (killed, or a failure half way) leaves the old file as it
// was. The base is only read, and must outlive the draft. It answers
// IKxUnknown and IKxResStream and nothing else: above all no file path, so
// that a writer given the draft edits it and never replaces the file itself.
class KxRewriteDraft : public CKxCountedT<RefCount, NoBase, IKxResStream> {
public:
    explicit KxRewriteDraft(IKxResStream* base);

    Result GetSize(uint64_t* size) override;
    Result SetSize(uint64_t size) override;
    Result Read(uint32_t* len, void* dst, uint32_t reserved) override;
    Result Write(uint32_t* len, const void* src) override;
    Result Seek(uint64_t pos) override;
    Result Flush(uint32_t timeoutMs) override;
    Result GetStreamInfo(uint32_t id, IKxVariant* out) override;
    Result Close() override;
    Result SetTransferNotifications(IKxUnknown* sink) override;

    // Whether the base's size could be read (a draft that is not ready
    // answers every call with a failure).
    bool Ready() const { return m_ready; }
    // Whether the content differs from the base's in any byte or in length.
    bool Changed() const;
    // The new content, in order; the pieces point into the draft, which
    // must outlive their use.
    std::vector<KxRewritePiece> Pieces();

private:
    ~KxRewriteDraft() override = default;

    IKxResStream* m_base;
    bool m_ready = false;
    uint64_t m_baseSize = 0;
    uint64_t m_baseKept = 0; // base bytes below this still show (a cut hides the rest)
    uint64_t m_size = 0;
    uint64_t m_position = 0;
    std::map<uint64_t, std::vector<uint8_t>> m_runs; // written bytes, runs that neither overlap nor touch
    std::vector<uint8_t> m_zeros;                    // what a grown size shows where nothing was written
};

// Writes "<writer>: <reason>" to the framework log.
void LogTagWriteFailure(const char* writer, const std::string& reason) noexcept;

} // namespace Kx::Parsers
