#include "KxFileSystemStorage.h"

#include "KxEngineAccess.h"
#include "KxFileSystemIds.h"
#include "KxFileTypes.h"
#include "KxFsObjects.h"
#include "KxGuidList.h"
#include "KxPropInfoLists.h"
#include "KxPropertyItf.h"
#include "KxStorageSessionItf.h"
#include "KxVariant.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <limits>

using namespace Kx::FileSystem;

namespace {

constexpr uint32_t kEnumOptUnsupported = 0x80;
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kTypeUInt64 = 20;
constexpr uint32_t kTypeString = 30;
constexpr uint32_t kTypeBool = 6;

Kx::Result SetValue(IKxObject* object, const Kx::PropKey& key, CKxVariant* value)
{
    return object->SetPropertyImpl(key, value, Kx::kPropFlagsPublic);
}

} // namespace

CKxPropInfoStorage::CKxPropInfoStorage()
{
    Add(kKeySizeTotal, 1, kTypeUInt64, Kx::kPropReadable, "Size total", kNoLimit, kNoLimit, 0);
    Add(kKeySizeFree, 1, kTypeUInt64, Kx::kPropReadable, "Size free", kNoLimit, kNoLimit, 0);
    Add(kKeyStorageLabel, 1, kTypeString, Kx::kPropReadable, "Storage label", kNoLimit, kNoLimit, 0);
    Add(kKeyReadOnly, 1, kTypeBool, Kx::kPropReadable, "Read only", kNoLimit, kNoLimit, 0);
}

QString CKxFileSystemStorage::CleanLabel(const std::string& label)
{
    // The decoder puts U+FFFD for each invalid sequence and keeps a leading
    // U+FEFF, which QString::fromUtf8 would drop as a byte-order mark;
    // control characters (NUL among them) would break the text apart where
    // it is read as a zero-terminated string, so they are replaced the same
    // way.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(QByteArrayView(label.data(), static_cast<qsizetype>(label.size())));
    for (QChar& c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || (c.unicode() >= 0x80 && c.unicode() < 0xA0))
            c = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

void CKxFileSystemStorage::RegisterParserDescriptions()
{
    // Descriptions of the parsers' formats; a parser engine that cannot
    // tell them leaves the drive with its own lists.
    CKxPtr<IKxEngineAccess> access;
    if (Kx::Failed(GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(access.ResetForOutput()))) || !access)
        return;
    CKxPtr<IParserEngine> parsers;
    if (Kx::Failed(access->GetParserEngine(parsers.ResetForOutput())) || !parsers)
        return;
    CKxPtr<IKxGuidList> formats;
    if (Kx::Failed(parsers->GetSupportedFormats(nullptr, formats.ResetForOutput())) || !formats)
        return;
    for (uint32_t i = 0; i < formats->GetCount(); ++i) {
        Kx::Guid format;
        if (Kx::Failed(formats->GetAt(i, &format)))
            continue;
        CKxPtr<IKxPropInfoList> list;
        if (Kx::Succeeded(parsers->GetPropInfoList(format, list.ResetForOutput())) && list)
            Kx::IgnoreResult(SetPropInfoList(Kx::Guid(), format, list)); // as the drive's own lists
    }
}

Kx::Result CKxFileSystemStorage::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetType(kPhysicalStorageTypeId));
        const Kx::Result base = CKxStorageObjectImpl::Initialize();
        if (Kx::Failed(base))
            return base;
        const Kx::Result r = Kx::Guard([&]() -> Kx::Result {
            // Adding a folder to the drive adds what is in it too.
            CopyChildrenOnAdd = true;
            Kx::CheckResult(CreateGenObject(Kx::kClassContainer, kTypeFolder, Kx::Guid()));
            Kx::CheckResult(CreateGenObject(Kx::kClassItem, kTypeFile, Kx::Guid()));
            // A list that cannot be registered leaves those objects with the
            // common descriptions; the drive works on.
            Kx::IgnoreResult(SetPropInfoList(kTypeFolder, Kx::Guid(), CKxPtr<IKxPropInfoList>(new CKxPropInfoFolder())));
            for (const Kx::Guid& type : {kTypeFile, kTypeAudio, kTypeVideo, kTypeImage, kTypeContact, kTypeMessage,
                                         kTypeBookmark, kTypeAppointment, kTypeTodo})
                Kx::IgnoreResult(SetPropInfoList(type, Kx::Guid(), CKxPtr<IKxPropInfoList>(new CKxPropInfoFile())));
            Kx::IgnoreResult(SetPropInfoList(kPhysicalStorageTypeId, Kx::Guid(),
                                             CKxPtr<IKxPropInfoList>(new CKxPropInfoStorage())));
            Kx::IgnoreResult(SetPropInfoList(kTypeSymlink, Kx::Guid(), CKxPtr<IKxPropInfoList>(new CKxPropInfoSymlink())));
            CKxPtr<IKxEngineAccess> access;
            const Kx::Result found =
                GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(access.ResetForOutput()));
            if (Kx::Failed(found))
                return found;
            RegisterParserDescriptions();
            return Kx::KX_OK;
        });
        if (Kx::Failed(r))
            Kx::IgnoreResult(CKxStorageObjectImpl::Uninitialize()); // the first failure is the answer
        return r;
    });
}

Kx::Result CKxFileSystemStorage::Uninitialize()
{
    return Kx::Guard([&] { return CKxStorageObjectImpl::Uninitialize(); });
}

Kx::Result CKxFileSystemStorage::FindVolume(Kx::Platform::Volume* out) const
{
    if (m_path.isEmpty())
        return Kx::EKX_INVALID_PARAMETER;
    const std::string mountPoint = m_path.toUtf8().toStdString();
    std::vector<Kx::Platform::Volume> volumes;
    Kx::CheckResult(Kx::Platform::ListVolumes(&volumes));
    for (Kx::Platform::Volume& volume : volumes) {
        if (volume.mountPoint == mountPoint) {
            *out = std::move(volume);
            return Kx::KX_OK;
        }
    }
    return Kx::EKX_NOT_FOUND;
}

Kx::Result CKxFileSystemStorage::Refresh(uint32_t)
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetName(reinterpret_cast<const char16_t*>(m_path.utf16())));
        Kx::Platform::Volume volume;
        Kx::CheckResult(FindVolume(&volume));
        Kx::Platform::DriveKind kind = Kx::Platform::DriveKind::Unknown;
        Kx::CheckResult(Kx::Platform::GetDriveKind(volume, &kind));
        switch (kind) {
        case Kx::Platform::DriveKind::Fixed:
            Kx::CheckResult(SetFormat(kFixedStorageFormatId));
            break;
        case Kx::Platform::DriveKind::Removable:
            Kx::CheckResult(SetFormat(kRemovableStorageFormatId));
            break;
        case Kx::Platform::DriveKind::Disc:
            Kx::CheckResult(SetFormat(kDiscStorageFormatId));
            break;
        default: // a network share, a file system of no known kind
            return Kx::EKX_NOT_SUPPORTED;
        }

        // With a block device the medium must be in; its sizes may then be
        // unreadable for a moment (the file system still mounting) and are
        // kept from the last refresh. Without one (a container's root) the
        // sizes are all there is to read.
        Kx::Platform::BlockDevice device;
        const bool hasDevice = Kx::Platform::CurrentVolumeBackend()->FindBlockDevice(volume, &device) == Kx::KX_OK;
        if (hasDevice && !device.hasMedium)
            return Kx::EKX_FAILED;
        Kx::Platform::VolumeSpace space;
        const Kx::Result sized = Kx::Platform::Space(volume.mountPoint, &space);
        if (Kx::Succeeded(sized)) {
            // All free bytes, those kept for the administrator included.
            Kx::CheckResult(SetValue(this, kKeySizeFree, CKxPtr<CKxVariant>(new CKxVariant(space.free))));
            Kx::CheckResult(SetValue(this, kKeySizeTotal, CKxPtr<CKxVariant>(new CKxVariant(space.total))));
        } else if (!hasDevice) {
            return Kx::EKX_FAILED;
        }

        std::string label;
        Kx::CheckResult(Kx::Platform::Label(volume, &label));
        if (!label.empty()) {
            const QString text = CleanLabel(label);
            CKxPtr<CKxVariant> value(new CKxVariant());
            Kx::CheckResult(value->SetText(reinterpret_cast<const char16_t*>(text.utf16())));
            Kx::CheckResult(SetValue(this, kKeyStorageLabel, value));
        }
        Kx::CheckResult(SetValue(this, kKeyReadOnly, CKxPtr<CKxVariant>(new CKxVariant(Kx::Platform::ReadOnly(volume)))));
        return Kx::KX_OK;
    });
}

Kx::Result CKxFileSystemStorage::HandleCommand(Kx::PropKey command, IKxParamList*)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!(command == kCommandEject))
            return Kx::EKX_NOT_IMPLEMENTED;
        if (m_path.isEmpty())
            return Kx::EKX_INVALID_PARAMETER;
        Kx::Platform::Volume volume;
        Kx::CheckResult(FindVolume(&volume));
        // The caller learns whether the medium is out: a refused eject is
        // the layer's failure, never a success.
        return Kx::Platform::Eject(volume);
    });
}

Kx::Result CKxFileSystemStorage::LoadChildren(uint32_t options, IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    if (options & kEnumOptUnsupported)
        return Kx::EKX_NOT_SUPPORTED;
    return Kx::Guard([&] { return m_enumerator.EnumerateFolder(m_path, this, session); });
}

Kx::Result CKxFileSystemStorage::ProcessChild(Kx::Guid, IKxObject* child, IKxStorageSession*)
{
    return CKxFolderEnumerator::RefreshChild(child);
}

Kx::Result CKxFileSystemStorage::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession* session)
{
    return Kx::Guard([&] { return m_enumerator.ApplyOperation(m_path, this, item, session); });
}

Kx::Result CKxFileSystemStorage::InitializeObject(IKxObject* object)
{
    return Kx::Guard([&] { return InitializeChild(object); });
}

Kx::Result CKxFileSystemStorage::AllocateObject(Kx::Guid oid, uint32_t cls, Kx::Guid type, Kx::Guid, IKxObject** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    return Kx::Guard([&]() -> Kx::Result {
        QString path;
        const Kx::Result key = GetObjectMapValue(oid, &path);
        if (Kx::Failed(key))
            return key;
        if (cls != Kx::kClassContainer && type == kTypeSymlink) {
            // A link is never opened as the file it leads to.
            CKxPtr<CKxFSSymlink> link(new CKxFSSymlink());
            link->SetTarget(QFileInfo(path).symLinkTarget());
            *out = static_cast<IKxObject*>(link.Detach());
        } else if (cls == Kx::kClassContainer) {
            CKxPtr<CKxFSFolder> folder(new CKxFSFolder());
            folder->SetPath(path);
            *out = static_cast<IKxObject*>(folder.Detach());
        } else {
            CKxPtr<CKxFSFile> file(new CKxFSFile());
            file->SetPath(path);
            *out = static_cast<IKxObject*>(file.Detach());
        }
        return Kx::KX_OK;
    });
}
