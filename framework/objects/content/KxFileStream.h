#pragma once
// Named-file content streams: CKxResourceStreamStatic opens a file by path;
// CKxFileStream is the same stream under the name that plug-ins use.
//
// Mode bits of Open: 1 read, 2 write (3 read and write, in place). A file
// opened for writing only is replaced, never truncated in place: the bytes
// go to a new file beside it (same folder, the old file's permissions), and
// a successful Flush renames it over the path in one step. A stream closed
// without a successful Flush, or a copy that fails, leaves the old file as
// it was and removes the new one. A link at the path is replaced, not
// written through.
//
// The new file reaches the disk (fsync) before its rename whenever the
// rename replaces something: a crash must then find the old content or the
// new, never an empty file. A file that takes a free name replaces nothing
// and is not synced, as cp does: its source still exists. A caller that
// removes the source afterwards (a move) asks for Durability::Always.

#include "KxContentStream.h"

#include <QFile>
#include <QString>

#if __has_include("KxStorageSessionItf.h")
#include "KxStorageSessionItf.h"
#endif

namespace Kx::Content {

enum class Durability {
    // fsync before a rename that replaces an existing entry.
    WhenReplacing,
    // fsync of the file before any publication, and of its folder after.
    Always,
};

// Opens `device` on a new, empty file beside `target` (write only, made
// exclusively, with the target's permissions when it exists) and answers
// its path in *temp.
Result OpenReplacement(QFile& device, const QString& target, QString* temp);

// Makes the entry of `path` in its folder last (fsync of the folder). Some
// file systems refuse to sync a folder; the entries are in place by then, so
// that is no failure and nothing is answered.
void SyncFolderOf(const QString& path);

// Which file an open descriptor stands for (device and inode).
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool known = false;
};
FileIdentity IdentityOf(int fd);

// Removes the entry `path` only while it still names the file `open` stands
// for: a file renamed over that name since belongs to somebody else.
void RemoveIfStillNamed(const QString& path, const FileIdentity& open);

// Makes the regular file at `path` and its entry last (fsync of both), as
// one must before removing the only other copy of its bytes.
// Kx::EKX_FILE_WRITING_FAILED when the file cannot be synced (or is no
// regular file), Kx::EKX_FILE_OPENING_FAILED when it cannot be opened.
Result SyncFileAndFolder(const QString& path);

// Flushes `device` and renames `temp` over `target`, syncing first as
// `durability` asks (see the top of the file).
Result PublishReplacement(QFile& device, const QString& temp, const QString& target,
                          Durability durability = Durability::WhenReplacing);

} // namespace Kx::Content

template <class Session = IKxStorageSession>
class CKxResourceStreamStaticT : public CKxResourceStreamFileT<QFile, Session> {
    using Base = CKxResourceStreamFileT<QFile, Session>;

public:
    CKxResourceStreamStaticT() = default;

    // Opens the file at `path` with the read (1) and write (2) bits of
    // `mode`; other bits are ignored. Kx::EKX_FILE_OPENING_FAILED when it cannot
    // be opened (also for a mode without either bit).
    Kx::Result Open(const char16_t* path, uint32_t mode, bool removeOnClose)
    {
        return Kx::Guard([&]() -> Kx::Result {
            m_removeOnClose = removeOnClose;
            if (!path || this->IsOpen())
                return Kx::EKX_FILE_OPENING_FAILED;
            const QString name = QString::fromUtf16(path);
            const bool read = (mode & Kx::Content::kModeRead) != 0;
            const bool write = (mode & Kx::Content::kModeWrite) != 0;
            if (write && !read) {
                QString temp;
                if (Kx::Failed(Kx::Content::OpenReplacement(this->m_device, name, &temp)))
                    return Kx::EKX_FILE_OPENING_FAILED;
                m_target = name;
                m_temp = temp;
                m_replacing = true;
                return Kx::KX_OK;
            }
            this->m_device.setFileName(name);
            // ReadWrite keeps the content (no truncation) and goes without
            // the device's write buffer: a write the disk refuses must fail
            // then and be gone, never stay buffered for a later flush to put
            // down wherever the stream has moved to by then (over the start
            // of the file, after a rewind).
            QIODevice::OpenMode openMode =
                read && write ? QIODevice::ReadWrite | QIODevice::Unbuffered : QIODevice::ReadOnly;
            if (!read && !write)
                return Kx::EKX_FILE_OPENING_FAILED;
            return this->m_device.open(openMode) ? Kx::KX_OK : Kx::EKX_FILE_OPENING_FAILED;
        });
    }

    // A stream that replaces its file publishes the new content here.
    Kx::Result Flush(uint32_t timeoutMs) override
    {
        Kx::Result r = Base::Flush(timeoutMs);
        if (Kx::Succeeded(r) && m_replacing) {
            r = Kx::Content::PublishReplacement(this->m_device, m_temp, m_target, m_durability);
            if (Kx::Succeeded(r))
                m_replacing = false;
        }
        return r;
    }

    Kx::Result GetFilePath(IKxString** out) override
    {
        if (!this->IsOpen())
            return Kx::EKX_NOT_INITIALIZED;
        if (!m_target.isEmpty())
            return this->FilePathString(QFileInfo(m_target).absoluteFilePath(), out);
        return Base::GetFilePath(out);
    }

    bool RemovesOnClose() const { return m_removeOnClose; }

    // How a write-only stream makes its new file last (see the top of the
    // file); set before the Flush that publishes it.
    void SetDurability(Kx::Content::Durability durability) { m_durability = durability; }

protected:
    ~CKxResourceStreamStaticT() override { CloseAndClean(); }

    Kx::Result OpenDevice(uint32_t) override { return Kx::EKX_FILE_OPENING_FAILED; }

    Kx::Result OnClose() override
    {
        CloseAndClean();
        return Kx::KX_OK;
    }

private:
    // Only a file this stream still has open is removed: a file made later
    // under the same name belongs to somebody else.
    void CloseAndClean()
    {
        if (!this->m_device.isOpen())
            return;
        const QString current = m_target.isEmpty() ? this->m_device.fileName() : m_target;
        const Kx::Content::FileIdentity open = Kx::Content::IdentityOf(this->m_device.handle());
        this->m_device.close();
        if (m_replacing) {
            // Never published: the old file stays as it was.
            QFile::remove(m_temp);
            m_replacing = false;
        } else if (m_removeOnClose && !current.isEmpty()) {
            Kx::Content::RemoveIfStillNamed(current, open);
        }
    }

    bool m_removeOnClose = false;
    bool m_replacing = false;
    Kx::Content::Durability m_durability = Kx::Content::Durability::WhenReplacing;
    QString m_target;
    QString m_temp;
};

template <class Session = IKxStorageSession>
class CKxFileStreamT : public CKxResourceStreamStaticT<Session> {
public:
    CKxFileStreamT() = default;

protected:
    ~CKxFileStreamT() override = default;
};

using CKxResourceStreamStatic = CKxResourceStreamStaticT<>;
using CKxFileStream = CKxFileStreamT<>;
