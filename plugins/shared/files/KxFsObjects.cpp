/*
 * Binds engine objects to paths of the local file system and copies what the system tells of those
 * paths into their properties. A status call yields a FileFacts value, and the fill routines turn
 * it into names, size, times and access bits on the object. Folders, files and links each keep one
 * path of their own, which RebindPath can change later. Folders hand listing and child operations
 * to their enumerator, while files declare their resources, open a content stream and pass
 * themselves to the parser engine. A file's type and size should be on the object before it is
 * initialized, because both are read there.
 */
#include "KxFsObjects.h"

#include "KxEngineAccess.h"
#include "KxFileStream.h"
#include "KxFileSystemIds.h"
#include "KxFileTypes.h"
#include "KxFsHelpers.h"
#include "KxPropertyItf.h"
#include "KxPropertyList.h"
#include "KxResourceManager.h"
#include "KxString.h"
#include "KxVariant.h"

#include <QDateTime>
#include <QDir>

#include <limits>

#include <fcntl.h>
#include <sys/stat.h>

using namespace Kx::FileSystem;

namespace {

// Given in both bound positions of a property that has no range, such as the file size.
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kTypeUInt64 = 20;
constexpr uint32_t kTypeString = 30;
constexpr uint32_t kNameFlags = Kx::kPropReadable | Kx::kPropWritable | Kx::kPropMandatory;

// Masks over all three classes of user: one bit set in any of them is enough, so a file that only
// its group may read still counts as readable.
constexpr QFile::Permissions kAnyRead = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
constexpr QFile::Permissions kAnyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;

void SetValue(IKxObject* object, const Kx::PropKey& key, CKxVariant* value)
{
    Kx::CheckResult(object->SetPropertyImpl(key, value, Kx::kPropFlagsPublic));
}

void SetText(IKxObject* object, const Kx::PropKey& key, const QString& text)
{
    CKxPtr<CKxVariant> value(new CKxVariant());
    Kx::CheckResult(value->SetText(reinterpret_cast<const char16_t*>(text.utf16())));
    SetValue(object, key, value);
}

void SetSeconds(IKxObject* object, const Kx::PropKey& key, int64_t seconds)
{
    CKxPtr<CKxVariant> value(new CKxVariant());
    Kx::CheckResult(value->SetDateTimeValue(seconds));
    SetValue(object, key, value);
}

// Created and modified time; the access time only when the file system
// still gives one that is not zero, so a vanished entry keeps its last.
void SetTimes(IKxObject* object, const FileFacts& facts, bool modifiedTime = true)
{
    // An entry that is gone, or whose status call failed, leaves every earlier time on the object.
    if (!facts.exists)
        return;
    // Without birth times the field holds no real value, and writing it would replace a known
    // creation time with 1970.
    if (facts.hasCreated)
        SetSeconds(object, Kx::kKeyCreatedTime, facts.created);
    if (modifiedTime)
        SetSeconds(object, Kx::kKeyModifiedTime, facts.modified);
    if (facts.accessed != 0)
        SetSeconds(object, Kx::kKeyAccessedTime, facts.accessed);
}

constexpr uint32_t kAnyReadBits = S_IRUSR | S_IRGRP | S_IROTH;
constexpr uint32_t kAnyWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Adds the readable and writable bits the entry's mode gives; never clears
// one.
void AddAccessBits(IKxObject* object, const FileFacts& facts)
{
    if (!facts.exists)
        return;
    uint32_t attributes = 0;
    // The new bits are merged into the current attributes, so bits set elsewhere survive. With no
    // attributes set before, mode 0444 gives 0x1 and mode 0644 gives 0x7, since the writable mask
    // covers two bits.
    Kx::CheckResult(object->GetAttributes(&attributes));
    if (facts.mode & kAnyReadBits)
        attributes |= kAttrReadable;
    if (facts.mode & kAnyWriteBits)
        attributes |= kAttrWritable;
    Kx::CheckResult(object->SetAttributes(attributes));
}

// A failed query gives a default id instead of an error, so callers can compare the result
// directly with the types they know.
Kx::Guid TypeOf(IKxObject* object)
{
    Kx::Guid type;
    return Kx::Succeeded(object->GetType(&type)) ? type : Kx::Guid();
}

} // namespace

CKxPropInfoFile::CKxPropInfoFile()
{
    // The name alone is writable and mandatory here; folder, size and MIME type can only be read.
    Add(kKeyFileName, 1, kTypeString, kNameFlags, "File Name", 1, 255, 0);
    Add(kKeyFilePath, 1, kTypeString, Kx::kPropReadable, "File Path", 1, 32767, 0);
    Add(kKeyFileSize, 1, kTypeUInt64, Kx::kPropReadable, "File Size", kNoLimit, kNoLimit, 0);
    Add(kKeyMimeType, 1, kTypeString, Kx::kPropReadable, "Mime Type", kNoLimit, kNoLimit, 0);
}

CKxPropInfoSymlink::CKxPropInfoSymlink()
{
    Add(kKeySymlinkTarget, 1, kTypeString, kNameFlags, "Symbolic link target", 1, 255, 0);
}

namespace Kx::FileSystem {

bool AnyoneMayRead(const QFileInfo& info)
{
    return (info.permissions() & kAnyRead) != 0;
}

bool AnyoneMayWrite(const QFileInfo& info)
{
    return (info.permissions() & kAnyWrite) != 0;
}

int64_t Seconds(const QDateTime& time)
{
    // An invalid time must not reach the conversion; 0 stands for "none", which SetTimes also uses
    // to skip an access time.
    return time.isValid() ? time.toSecsSinceEpoch() : 0;
}

namespace {

// Shared by FactsOf and FactsAt, which differ in the start folder and in whether a link is
// followed. Any failure, not just a missing entry, returns the default facts with `exists` false,
// so callers have a single case to test.
FileFacts FactsOfStatus(int folderFd, const char* name, int flags)
{
    FileFacts facts;
    struct statx st {};
    if (::statx(folderFd, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return facts;
    facts.exists = true;
    facts.regular = S_ISREG(st.stx_mode);
    facts.size = st.stx_size;
    facts.mode = st.stx_mode;
    facts.modified = st.stx_mtime.tv_sec;
    facts.accessed = st.stx_atime.tv_sec;
    // The kernel sets this bit in the returned mask only when the file system supplied a birth
    // time; asking for it is no guarantee. `created` means something only when `hasCreated` is
    // true.
    facts.hasCreated = (st.stx_mask & STATX_BTIME) != 0;
    facts.created = st.stx_btime.tv_sec;
    return facts;
}

} // namespace

FileFacts FactsOf(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    return name.isEmpty() ? FileFacts() : FactsOfStatus(AT_FDCWD, name.constData(), 0);
}

FileFacts FactsAt(int folderFd, const char* name)
{
    // The name is resolved against the open folder, and a link found there is described itself,
    // not its target. A null or empty name counts as an entry that does not exist.
    return name && *name ? FactsOfStatus(folderFd, name, AT_SYMLINK_NOFOLLOW) : FileFacts();
}

Result FillFileProperties(IKxObject* object, const QString& path)
{
    return FillFileProperties(object, path, FactsOf(path));
}

Result FillFileProperties(IKxObject* object, const QString& path, const FileFacts& facts)
{
    return FillFileProperties(object, path, facts, true);
}

Result FillFileProperties(IKxObject* object, const QString& path, const FileFacts& facts, bool modifiedTime)
{
    if (!object)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Result {
        // Names only: the facts come with the call. A path with a folder and
        // a name (the usual absolute one) is split at its last "/" as
        // QFileInfo would split it, without building one per file; any other
        // form is left to QFileInfo.
        const qsizetype slash = path.lastIndexOf(u'/');
        // "/music/a.mp3" has its last slash at index 6 and splits into "a.mp3" and "/music".
        // "/a.mp3" has it at 0, where the left part would be empty instead of "/", and a bare
        // "a.mp3" has none; both go to QFileInfo.
        if (slash > 0 && slash < path.size() - 1) {
            SetText(object, kKeyFileName, path.mid(slash + 1));
            SetText(object, kKeyFilePath, path.left(slash));
        } else {
            const QFileInfo info(path);
            SetText(object, kKeyFileName, info.fileName());
            SetText(object, kKeyFilePath, info.path());
        }
        // The type is read from the object, so it has to be set before the fill for a playlist to
        // be left without a size. A vanished file keeps the size it had, rather than dropping to
        // 0.
        if (TypeOf(object) != kTypePlaylist && facts.exists) {
            CKxPtr<CKxVariant> size(new CKxVariant());
            Kx::CheckResult(size->SetUInt64(facts.size));
            SetValue(object, kKeyFileSize, size);
        }
        SetTimes(object, facts, modifiedTime);
        AddAccessBits(object, facts);
        return Kx::KX_OK;
    });
}

Result FillFolderProperties(IKxObject* object, const QString& path)
{
    if (!object)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Result {
        const FileFacts facts = FactsOf(path);
        SetText(object, kKeyFolderName, QDir(path).dirName());
        // The folder's own full path is stored here, unlike the file path property, which holds
        // the parent folder.
        SetText(object, kKeyFolderPath, path);
        SetTimes(object, facts);
        AddAccessBits(object, facts);
        return Kx::KX_OK;
    });
}

Result FillSymlinkProperties(IKxObject* object, const QString& target)
{
    if (!object)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Result {
        SetText(object, kKeySymlinkTarget, target);
        // Target and type are written before the target is looked at, so a link whose target is
        // missing is still marked as a link; it just gains no times or access bits.
        Kx::CheckResult(object->SetType(kTypeSymlink));
        const FileFacts facts = FactsOf(target);
        SetTimes(object, facts);
        AddAccessBits(object, facts);
        return Kx::KX_OK;
    });
}

namespace {

// Whether two paths lead to the same entry (a link to a folder and the
// folder are one place).
bool SamePlace(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    // Resolving links costs file system calls, so it is done only when the texts differ. A path
    // that does not exist resolves to an empty string; without the emptiness test two different
    // missing paths would count as the same place.
    const QString canonical = QFileInfo(a).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(b).canonicalFilePath();
}

} // namespace

// Changes only the stored path; the properties keep describing the old place until the object is
// filled again. When the new path is another spelling of the same place, the old spelling stays.
bool RebindPath(IKxObject* object, const QString& path)
{
    if (auto* file = dynamic_cast<CKxFSFile*>(object)) {
        if (SamePlace(file->Path(), path))
            return false;
        file->SetPath(path);
        return true;
    }
    if (auto* folder = dynamic_cast<CKxFSFolder*>(object)) {
        if (SamePlace(folder->Path(), path))
            return false;
        folder->SetPath(path);
        return true;
    }
    if (auto* link = dynamic_cast<CKxFSSymlink*>(object)) {
        if (SamePlace(link->Target(), path))
            return false;
        link->SetTarget(path);
        return true;
    }
    return false;
}

} // namespace Kx::FileSystem

// ---- folder -----------------------------------------------------------------

Kx::Result CKxFSFolder::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetType(kTypeFolder));
        const Kx::Result base = CKxContainerObjectImpl::Initialize();
        if (Kx::Failed(base))
            return base;
        // Adding a folder here adds what is in it too.
        CopyChildrenOnAdd = true;
        Kx::CheckResult(CreateGenObject(Kx::kClassContainer, kTypeFolder, Kx::Guid()));
        Kx::CheckResult(CreateGenObject(Kx::kClassItem, kTypeFile, Kx::Guid()));
        return Kx::KX_OK;
    });
}

Kx::Result CKxFSFolder::Refresh(uint32_t)
{
    return FillFolderProperties(this, m_path);
}

Kx::Result CKxFSFolder::LoadChildren(uint32_t options, IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    // Refused before the enumerator starts, so a call with this option adds no children.
    if (options & 0x80)
        return Kx::EKX_NOT_SUPPORTED;
    return Kx::Guard([&] { return m_enumerator.EnumerateFolder(m_path, this, session); });
}

// The child is refreshed through the enumerator's static routine; neither the id nor the session
// plays a part.
Kx::Result CKxFSFolder::ProcessChild(Kx::Guid, IKxObject* child, IKxStorageSession*)
{
    return CKxFolderEnumerator::RefreshChild(child);
}

Kx::Result CKxFSFolder::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession* session)
{
    return Kx::Guard([&] { return m_enumerator.ApplyOperation(m_path, this, item, session); });
}

// ---- file -------------------------------------------------------------------

Kx::Result CKxFSFile::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        // The content resource carries the size the object already knows.
        CKxPtr<CKxPropertyList> properties(new CKxPropertyList());
        // A size that was never filled in is no error: the content resource is then added with an
        // empty property list.
        CKxPtr<IKxVariant> size;
        if (Kx::Succeeded(GetPropertyImpl(kKeyFileSize, size.ResetForOutput(), Kx::kPropFlagsPublic)) && size)
            Kx::CheckResult(properties->SetValue(Kx::Resource::kKeySize, size));
        Kx::CheckResult(AddResourceItem(kContentResourceId, properties, true));
        const Kx::Result base = Base::Initialize();
        if (Kx::Failed(base))
            return base;
        // The type decides which extra resources are declared, so setting it after this point adds
        // none. Types other than audio, image and video have the content resource alone.
        const Kx::Guid type = TypeOf(this);
        if (type == kTypeAudio) {
            Kx::CheckResult(AddResourceItem(kAlbumArtResourceId, nullptr, false));
            Kx::CheckResult(AddResourceItem(kSecondAudioResourceId, nullptr, false));
        } else if (type == kTypeImage) {
            Kx::CheckResult(AddResourceItem(kThumbnailResourceId, nullptr, false));
        } else if (type == kTypeVideo) {
            Kx::CheckResult(AddResourceItem(kThumbnailResourceId, nullptr, false));
            Kx::CheckResult(AddResourceItem(kSecondVideoResourceId, nullptr, false));
        }
        return Kx::KX_OK;
    });
}

Kx::Result CKxFSFile::Uninitialize()
{
    return Kx::Guard([&] { return Base::Uninitialize(); });
}

Kx::Result CKxFSFile::Refresh(uint32_t flags)
{
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Result filled = FillFileProperties(this, m_path);
        if (Kx::Failed(filled))
            return filled;
        const Kx::Guid type = TypeOf(this);
        // Plain files are never parsed, and an empty file has nothing to read.
        if (!CKxFileTypes::IsContentType(type) || QFileInfo(m_path).size() == 0)
            return Kx::KX_OK;
        CKxPtr<IParserEngine> parsers;
        Kx::Result r = ParserEngineOf(this, parsers);
        if (Kx::Failed(r))
            return r;
        // With flags 0x6 both steps run in this order. "Not supported" is turned into success
        // after each, so a format without metadata can still get its derived resources, while any
        // other failure skips the second step and is returned.
        if (flags & 0x2) {
            CKxPtr<IKxVariant> name;
            if (Kx::Succeeded(GetPropertyImpl(kKeyFileName, name.ResetForOutput(), Kx::kPropFlagsPublic)) && name)
                r = parsers->ParseObject(this, kContentResourceId, name);
            if (r == Kx::EKX_NOT_SUPPORTED)
                r = Kx::KX_OK;
        }
        if ((flags & 0x4) && Kx::Succeeded(r) && (type == kTypeImage || type == kTypeVideo)) {
            r = parsers->ParseObjectInto(this, kContentResourceId);
            if (r == Kx::EKX_NOT_SUPPORTED)
                r = Kx::KX_OK;
        }
        return r;
    });
}

Kx::Result CKxFSFile::GetResourceStreamImpl(Kx::Guid id, uint32_t mode, IKxResStream** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    return Kx::Guard([&]() -> Kx::Result {
        // Only the content resource is backed by the file itself; the other resources declared in
        // Initialize get no stream here.
        if (id != kContentResourceId)
            return Kx::EKX_NOT_SUPPORTED;
        const QFileInfo info(m_path);
        // Tested before the permissions, because a missing file has no permission bits and would
        // otherwise be reported as forbidden instead of not found.
        if (!info.exists())
            return Kx::EKX_FILE_NOT_FOUND;
        // Each requested direction is checked on its own, so opening for reading and writing needs
        // both kinds of bits.
        if ((mode & Kx::Resource::kModeRead) && !AnyoneMayRead(info))
            return Kx::EKX_FILE_NO_PERMISSION;
        if ((mode & Kx::Resource::kModeWrite) && !AnyoneMayWrite(info))
            return Kx::EKX_FILE_NO_PERMISSION;
        CKxPtr<CKxFileStream> stream(new CKxFileStream());
        if (Kx::Failed(stream->Open(reinterpret_cast<const char16_t*>(m_path.utf16()), mode, false)))
            return Kx::EKX_FILE_OPENING_FAILED;
        return stream->QueryInterface(IID_IKxResStream, reinterpret_cast<void**>(out));
    });
}

// ---- symbolic link ------------------------------------------------------------

Kx::Result CKxFSSymlink::Initialize()
{
    return Kx::Guard([&] { return Base::Initialize(); });
}

Kx::Result CKxFSSymlink::Uninitialize()
{
    return Kx::Guard([&] { return Base::Uninitialize(); });
}

Kx::Result CKxFSSymlink::Refresh(uint32_t)
{
    return Kx::EKX_NOT_SUPPORTED;
}
