/*
 * Ties an iTunes media object to its file on disk. FillFileProperties copies name, size, times and
 * permissions into the object's properties, Refresh does that and then has the parser engine read
 * the content, and GetResourceStreamImpl opens the file itself. They work on the path in m_path,
 * and the object's type (audio or video) decides which resources and parsing steps apply.
 * Initialize takes the size from the object's properties, so the content resource has one only if
 * it was set before.
 */
#include "KxiTunesFile.h"

#include "KxEngineAccess.h"
#include "KxFileStream.h"
#include "KxPropertyList.h"
#include "KxString.h"
#include "KxVariant.h"
#include "KxiTunesIds.h"

#include <QDateTime>
#include <QFileInfo>

using namespace Kx::ITunes;

namespace {

constexpr uint32_t kAttrReadable = 1;
// Two bits, 2 and 4, which FillFileProperties sets and clears together.
constexpr uint32_t kAttrWritable = 6;

// The mode bits of the owner, the group and the others. Qt's "user" bits
// tell what the calling process may do, which for root is everything: they
// are left out, so a read-only file reads as read-only whoever asks.
constexpr QFile::Permissions kAnyRead = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
// One of the three bits is enough: mode 0640 counts as writable, 0444 does not.
constexpr QFile::Permissions kAnyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;

// Throws through CheckResult on failure, so it has to be called inside a Guard. No length is
// passed on, so the text is read up to the terminator that utf16() supplies.
void SetText(IKxObject* object, Kx::PropKey key, const QString& text)
{
    CKxPtr<CKxVariant> value(new CKxVariant());
    Kx::CheckResult(value->SetText(reinterpret_cast<const char16_t*>(text.utf16())));
    Kx::CheckResult(object->SetProperty(key, value));
}

// An invalid time is skipped, which leaves an earlier value of the property in place. Others are
// stored as whole seconds since the epoch, in UTC.
void SetTime(IKxObject* object, Kx::PropKey key, const QDateTime& time)
{
    if (!time.isValid())
        return;
    CKxPtr<CKxVariant> value(new CKxVariant());
    Kx::CheckResult(value->SetDateTimeValue(time.toUTC().toSecsSinceEpoch()));
    Kx::CheckResult(object->SetProperty(key, value));
}

// A type that cannot be read counts as no match, so such an object is handled as neither audio nor
// video.
bool TypeIs(IKxObject* object, const Kx::Guid& type)
{
    Kx::Guid own;
    return Kx::Succeeded(object->GetType(&own)) && own == type;
}

} // namespace

namespace Kx::ITunes {

Result FillFileProperties(IKxObject* object, const QString& path)
{
    if (!object)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Result {
        // Name and folder come from the text of the path, "/music/a.mp3" giving "a.mp3" and
        // "/music", so they are set even for a missing file. Its size is then 0.
        const QFileInfo info(path);
        SetText(object, kKeyFileName, info.fileName());
        SetText(object, kKeyFilePath, info.path());
        CKxPtr<CKxVariant> size(new CKxVariant());
        Kx::CheckResult(size->SetUInt64(info.exists() ? static_cast<uint64_t>(info.size()) : 0));
        Kx::CheckResult(object->SetProperty(kKeyFileSize, size));
        // File systems without a birth time give the last change instead.
        const QDateTime created = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
        SetTime(object, Kx::kKeyCreatedTime, created);
        SetTime(object, Kx::kKeyModifiedTime, info.lastModified());
        SetTime(object, Kx::kKeyAccessedTime, info.lastRead());

        // Only the bits 1, 2 and 4 are replaced and the others kept: 9 with mode 0444 becomes 8,
        // then 9 again; with mode 0644 it becomes 8 | 1 | 6 = 15.
        uint32_t attributes = 0;
        Kx::CheckResult(object->GetAttributes(&attributes));
        attributes &= ~(kAttrReadable | kAttrWritable);
        // A missing file gets an empty permission set, so both attributes end up cleared.
        const QFile::Permissions mode = info.exists() ? info.permissions() : QFile::Permissions();
        if (mode & kAnyRead)
            attributes |= kAttrReadable;
        if (mode & kAnyWrite)
            attributes |= kAttrWritable;
        return object->SetAttributes(attributes);
    });
}

} // namespace Kx::ITunes

Kx::Result CKxiTunesFile::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        // The content resource carries the size the object already knows.
        CKxPtr<CKxPropertyList> properties(new CKxPropertyList());
        CKxPtr<IKxVariant> size;
        // An object without a size is no error: the resource is then added without that property.
        if (Kx::Succeeded(GetProperty(kKeyFileSize, size.ResetForOutput())) && size)
            Kx::CheckResult(properties->SetValue(Kx::Resource::kKeySize, size));
        Kx::CheckResult(AddResourceItem(kContentResourceId, properties, true));
        const Kx::Result base = Base::Initialize();
        if (Kx::Failed(base))
            return base;
        // These resources are added only once the base class has initialised, and an object of
        // another type has the content resource alone from here.
        if (TypeIs(this, kAudioMediaClassId)) {
            Kx::CheckResult(AddResourceItem(kAlbumArtResourceId, nullptr, false));
            Kx::CheckResult(AddResourceItem(kAudioPictureResourceId, nullptr, false));
        } else if (TypeIs(this, kVideoMediaClassId)) {
            Kx::CheckResult(AddResourceItem(kThumbnailResourceId, nullptr, false));
            Kx::CheckResult(AddResourceItem(kVideoFrameResourceId, nullptr, false));
        }
        return Kx::KX_OK;
    });
}

Kx::Result CKxiTunesFile::Refresh(uint32_t flags)
{
    return Kx::Guard([&]() -> Kx::Result {
        // Comes first because the parse below reads the file name back from the properties this
        // sets.
        const Kx::Result filled = FillFileProperties(this, m_path);
        if (Kx::Failed(filled))
            return filled;
        const bool video = TypeIs(this, kVideoMediaClassId);
        if (!video && !TypeIs(this, kAudioMediaClassId))
            return Kx::KX_OK;
        // QFileInfo also reports 0 for a file that does not exist, so a missing file ends here
        // with success and its properties refreshed.
        if (QFileInfo(m_path).size() == 0)
            return Kx::KX_OK; // nothing to parse
        CKxPtr<IKxEngineAccess> access;
        Kx::Result r = GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(access.ResetForOutput()));
        if (Kx::Failed(r))
            return r;
        CKxPtr<IParserEngine> parsers;
        r = access->GetParserEngine(parsers.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        if (!parsers)
            return Kx::EKX_NOT_INITIALIZED;
        r = Kx::KX_OK;
        // Bits 2 and 4 of `flags` ask for separate steps: 6 on a video runs both, while 4 alone on
        // an audio file parses nothing.
        if (flags & 2) {
            CKxPtr<IKxVariant> name;
            r = GetProperty(kKeyFileName, name.ResetForOutput());
            if (Kx::Succeeded(r))
                r = parsers->ParseObject(this, kContentResourceId, name);
            // A format the engine does not know counts as success, so the file properties stand
            // and the video step below can still run. Any other failure skips that step and is
            // returned.
            if (r == Kx::EKX_NOT_SUPPORTED)
                r = Kx::KX_OK;
        }
        if ((flags & 4) && Kx::Succeeded(r) && video) {
            r = parsers->ParseObjectInto(this, kContentResourceId);
            if (r == Kx::EKX_NOT_SUPPORTED)
                r = Kx::KX_OK;
        }
        return r;
    });
}

Kx::Result CKxiTunesFile::GetResourceStreamImpl(Kx::Guid id, uint32_t mode, IKxResStream** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        if (id != kContentResourceId)
            return Kx::EKX_NOT_SUPPORTED;
        const QFileInfo info(m_path);
        if (!info.exists())
            return Kx::EKX_FILE_OPENING_FAILED;
        const QFile::Permissions permissions = info.permissions();
        // The test passes when the owner, the group or the others may read, so it does not promise
        // that this process can; Open below settles that. In turn, a file with no write bit is
        // refused for writing even to root.
        if ((mode & Kx::Resource::kModeRead) && !(permissions & kAnyRead))
            return Kx::EKX_FILE_NO_PERMISSION;
        if ((mode & Kx::Resource::kModeWrite) && !(permissions & kAnyWrite))
            return Kx::EKX_FILE_NO_PERMISSION;
        CKxPtr<CKxFileStream> stream(new CKxFileStream());
        const Kx::Result opened = stream->Open(reinterpret_cast<const char16_t*>(m_path.utf16()), mode, false);
        // The stream's own error code is replaced, so callers see one answer for a missing file
        // and for a failed open.
        if (Kx::Failed(opened))
            return Kx::EKX_FILE_OPENING_FAILED;
        // The caller's reference comes from this query. The local one is released on return, so a
        // failed query leaves no open stream behind.
        return stream->QueryInterface(IID_IKxResStream, reinterpret_cast<void**>(out));
    });
}
