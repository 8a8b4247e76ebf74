// CreateDeviceObject: a new folder or file on the phone for a framework
// object, with its name checked, a taken name refused, replaced or
// numbered, and a file's content sent through a phone stream.
//
// A file that replaces another is made under a temporary name first and
// takes the old name only once its content is committed and the old file is
// deleted: a transfer that fails or is cancelled leaves the old file and its
// record as they were. Content is checked against the size limit before
// anything is made on the phone.
#include "WpdDevice.h"

#include "KxDatabaseIf.h"
#include "KxDuplicates.h"
#include "KxEnumeratorItf.h"
#include "KxPdKeys.h"
#include "KxStorageSessionItf.h"
#include "KxTransfer.h"
#include "KxVariant.h"
#include "KxWpdFormatMaps.h"
#include "KxWpdPropertyMaps.h"
#include "KxWpdResourceStream.h"
#include "WpdGatewayText.h"

#include <QString>

namespace Kx::Wpd {

namespace {

constexpr Guid kKxTypeMediaLibrary = Guid::FromString("{e7067cdd-4e26-de4b-954c-b368f2be437b}");

// The phone's media keys a new object's values are filled with.
constexpr Guid kWpdMedia = Guid::FromString("{2ED8BA05-0AD3-42DC-B0D0-BC95AC396AC8}");
constexpr Guid kWpdMusic = Guid::FromString("{B324F56A-DC5D-46E5-B6DF-D2EA414888C6}");
constexpr Guid kWpdVideo = Guid::FromString("{346F2163-F998-4146-8B01-D19B4C00DE9A}");
constexpr PropKey kWpdArtist{kWpdMedia, 24}, kWpdAlbum{kWpdMusic, 3}, kWpdComposer{kWpdMedia, 11},
    kWpdTrack{kWpdMusic, 4}, kWpdCopyright{kWpdMedia, 4}, kWpdFrameRate{kWpdVideo, 15}, kWpdTitle{kWpdMedia, 18},
    kWpdGenre{kWpdMedia, 32}, kWpdDescription{kWpdMedia, 31}, kWpdReleaseDate{kWpdMedia, 14},
    kWpdChannels{kWpdMusic, 10}, kWpdBitrate{kWpdMusic, 9}, kWpdSampleRate{kWpdMedia, 15},
    kWpdDuration{kWpdMedia, 19}, kWpdHeight{kWpdMedia, 23}, kWpdWidth{kWpdMedia, 22};

// Numbered names tried for a taken file name.
constexpr uint32_t kMostNumberedNames = 99;

std::u16string Decimal(uint32_t n)
{
    std::u16string out;
    for (char c : std::to_string(n))
        out.push_back(static_cast<char16_t>(c));
    return out;
}

// "a.mp3" -> "a(n).mp3"; a name without base or extension -> "name(n)".
std::u16string NumberedName(const std::u16string& name, uint32_t n)
{
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos && dot > 0 && dot + 1 < name.size())
        return name.substr(0, dot) + u"(" + Decimal(n) + u")." + name.substr(dot + 1);
    return name + u"(" + Decimal(n) + u")";
}

// Writes the name back to the object under its class's property.
void SetObjectName(IKxObject* object, const PropKey& key, const std::u16string& name)
{
    CheckResult(WriteText(object, key, name));
    CheckResult(object->SetName(name.c_str()));
}

// Ends a transfer scope of the gateway whatever happens.
class TransferScope {
public:
    explicit TransferScope(IWpdManager* gateway) : m_gateway(gateway) { m_gateway->BeginTransfer(); }
    ~TransferScope() { m_gateway->EndTransfer(); }
    TransferScope(const TransferScope&) = delete;
    TransferScope& operator=(const TransferScope&) = delete;

private:
    IWpdManager* m_gateway;
};

} // namespace

struct WpdDevice::Creation {
    std::u16string parent;
    IKxObject* source = nullptr;
    IKxObject* receiver = nullptr;
    Guid* outId = nullptr;
    uint32_t flags = 0;
    IKxStorageSession* session = nullptr;
    IKxObject* container = nullptr;
    bool skipLibraryCheck = false;

    uint32_t cls = 0;
    PropKey nameKey;
    std::u16string name;
    std::shared_ptr<pd::Content> content;
    // A taken file the new one replaces once it is in place.
    bool replacing = false;
    std::u16string replacedWpdId;
    Guid replacedOid;
    std::u16string finalName;
    // The phone refused the name the look-up found free.
    bool phoneHadName = false;
};

Kx::Result WpdDevice::CreateDeviceObject(IKxString* parentId, IKxObject* source, IKxObject* newObject,
                                         Kx::Guid* outId, uint32_t flags, IKxStorageSession* session,
                                         IKxObject* container, bool skipLibraryCheck)
{
    if (!parentId || !parentId->GetBuffer() || !source)
        return EKX_INVALID_POINTER;
    if (!OpenDevice())
        return EKX_NOT_INITIALIZED;
    const std::u16string parent = parentId->GetBuffer();
    const Result r = Guard([&] {
        TransferScope scope(this);
        auto create = [&](bool* phoneHadName) {
            Creation c;
            c.parent = parent;
            c.source = source;
            c.receiver = newObject ? newObject : source;
            c.outId = outId;
            c.flags = flags;
            c.session = session;
            c.container = container;
            c.skipLibraryCheck = skipLibraryCheck;
            const Result made = Guard([&] { return CreateChecked(c); });
            *phoneHadName = c.phoneHadName;
            return made;
        };
        bool phoneHadName = false;
        const Result made = create(&phoneHadName);
        if (made != EKX_ALREADY_EXIST || !phoneHadName)
            return made;
        // The kept list of the folder said the name was free, but another
        // writer took it on the phone meanwhile: the name is decided again
        // from the phone's own list (a numbered name, a replacement or the
        // taken-name answer, as for a name seen taken at once).
        ForgetList(parent);
        return create(&phoneHadName);
    });
    // A create that failed may have left an object on the phone that the
    // folder's kept list does not hold (made, then its read refused): the
    // list is read again. A taken name made nothing.
    if (Failed(r) && r != EKX_ALREADY_EXIST)
        ForgetList(parent);
    return ClosedWhenGone(r);
}

Kx::Result WpdDevice::CreateChecked(Creation& c)
{
    c.content = OpenContent();
    if (c.receiver != c.source) {
        CheckResult(c.receiver->CopyFrom(c.source));
        for (const PropKey& key :
             {kKxPersistentIdKey, kKxFilePathKey, kKxFolderPathKey, kKeyAccessedTime, kKeyModifiedTime})
            IgnoreResult(c.receiver->DeleteProperty(key)); // a key the copy lacks is as good as deleted
    }

    CheckResult(c.source->GetClass(&c.cls));
    if (c.cls == kClassContainer) {
        c.nameKey = kKxFolderNameKey;
        if (Failed(ReadText(c.source, kKxFolderNameKey, &c.name)) && Failed(ReadText(c.source, kKeyName, &c.name)) &&
            Failed(NameOf(c.source, &c.name)))
            return EKX_INVALID_PARAMETER;
    } else if (c.cls == kClassItem) {
        c.nameKey = kKxFileNameKey;
        if (Failed(ReadText(c.source, kKxFileNameKey, &c.name)))
            CheckResult(NameOf(c.source, &c.name));
    } else {
        return EKX_NOT_SUPPORTED;
    }
    CheckResult(ValidateObjectName(c.cls, c.name));
    SetObjectName(c.receiver, c.nameKey, c.name);

    if ((c.flags & kCreateConvert) && c.cls == kClassItem && c.container) {
        QString converted = QString::fromStdU16String(c.name);
        CheckResult(Transfer::FileNameForFormat(c.container, converted));
        c.name = converted.toStdU16String();
        SetObjectName(c.receiver, c.nameKey, c.name);
    }

    // Is the name taken?
    bool taken = false;
    std::u16string foundPersistent;
    Guid foundOid;
    Guid containerType;
    if (c.container)
        CheckResult(c.container->GetType(&containerType));
    if (c.container && containerType == kKxTypeMediaLibrary && !c.skipLibraryCheck) {
        if (!(c.flags & kCreateLibraryChecked) &&
            Transfer::CheckDuplicateObject(c.container, c.source) == EKX_ALREADY_EXIST) {
            taken = true;
            CheckResult(c.source->GetOid(&foundOid));
            if (c.flags & kCreateReplace) {
                CKxPtr<IKxObjectEnumerator> library;
                CheckResult(library.QueryFrom(c.container));
                CKxPtr<IKxObject> item;
                CheckResult(library->GetObject(foundOid, item.ResetForOutput()));
                CKxString wpdId;
                CheckResult(GetObjectId(item, &wpdId));
                c.replacedWpdId = wpdId.GetBuffer();
                IgnoreResult(ReadText(item, kKxPersistentIdKey, &foundPersistent)); // an item without one is still replaced
            }
        }
    } else {
        CKxString wpdId, persistent;
        const Result found = FindChildByName(c.parent.c_str(), c.name.c_str(), &wpdId, &foundOid, &persistent);
        if (found != EKX_ALREADY_EXIST) {
            CheckResult(found);
        } else {
            taken = true;
            c.replacedWpdId = wpdId.GetBuffer() ? wpdId.GetBuffer() : u"";
            foundPersistent = persistent.GetBuffer() ? persistent.GetBuffer() : u"";
        }
    }

    if (taken) {
        if (c.cls == kClassItem && (c.flags & kCreateReplace) && !c.replacedWpdId.empty()) {
            // The new file waits under a free temporary name (see the top).
            c.replacing = true;
            c.replacedOid = foundOid;
            c.finalName = c.name;
            bool free = false;
            for (uint32_t n = 1; n <= kMostNumberedNames && !free; ++n) {
                const std::u16string candidate = c.finalName + u".kxnew" + Decimal(n);
                const Result r = FindChildByName(c.parent.c_str(), candidate.c_str(), nullptr, nullptr, nullptr);
                if (r != EKX_ALREADY_EXIST)
                    CheckResult(r);
                if (r == KX_OK) {
                    c.name = candidate;
                    free = true;
                }
            }
            if (!free)
                return EKX_ALREADY_EXIST;
        } else if (c.cls == kClassItem && (c.flags & kCreateNumberedName)) {
            for (uint32_t n = 1; n <= kMostNumberedNames; ++n) {
                const std::u16string candidate = NumberedName(c.name, n);
                const Result r = FindChildByName(c.parent.c_str(), candidate.c_str(), nullptr, nullptr, nullptr);
                if (Failed(r) && r != EKX_ALREADY_EXIST)
                    break; // the name stays as it was, and the phone decides
                if (r == KX_OK) {
                    c.name = candidate;
                    SetObjectName(c.receiver, c.nameKey, c.name);
                    break;
                }
            }
        } else {
            CheckResult(c.source->SetOid(foundOid));
            CheckResult(c.receiver->SetOid(foundOid));
            if (!foundPersistent.empty())
                CheckResult(WriteText(c.receiver, kKxPersistentIdKey, foundPersistent));
            return EKX_ALREADY_EXIST;
        }
    }

    if (c.cls == kClassContainer) {
        pd::Values values;
        values.SetString(pd::kObjectParentId, c.parent);
        values.SetString(pd::kObjectName, c.name);
        values.SetString(pd::kObjectOriginalFileName, c.name);
        values.SetBool(pd::kObjectCanDelete, true);
        values.SetGuid(pd::kObjectFormat, pd::kFormatPropertiesOnly);
        values.SetGuid(pd::kObjectContentType, pd::kContentTypeFolder);
        std::u16string newId;
        const Result made = MapWpdError(c.content->CreateObjectWithPropertiesOnly(values, &newId));
        c.phoneHadName = made == EKX_ALREADY_EXIST;
        CheckResult(made);
        return TakeNewObject(c, newId);
    }
    return CreateFile(c);
}

Kx::Result WpdDevice::CreateFile(Creation& c)
{
    // The content to send.
    CKxPtr<IKxResStream> source;
    if (c.flags & kCreateConvert) {
        CheckResult(Transfer::CopyWithConversion(c.container, c.source, c.session,
                                                 QString::fromStdU16String(c.name), source.ResetForOutput()));
        Guid format;
        CheckResult(c.source->GetFormat(&format));
        if (!format.IsNull())
            CheckResult(c.receiver->SetFormat(format));
    } else {
        CKxPtr<IKxResourceManager> resources;
        CheckResult(resources.QueryFrom(c.source));
        CheckResult(resources->GetResourceStream(kKxResourceContent, Content::kModeRead, source.ResetForOutput(),
                                                 kResourceScopeOwn));
    }
    if (!source)
        return EKX_NOT_FOUND;
    // A source in the phone's own storage is a phone stream: its bytes (and
    // so its size) are there only once it has been filled from the phone.
    bool phoneSource = false;
    if (c.container && !(c.flags & kCreateConvert)) {
        Guid sourceSid, containerSid;
        CheckResult(c.source->GetSid(&sourceSid));
        CheckResult(c.container->GetSid(&containerSid));
        phoneSource = sourceSid == containerSid;
    }
    if (phoneSource) {
        CKxPtr<IKxResourceStreamInt> fill;
        if (Succeeded(fill.QueryFrom(source.Get())))
            CheckResult(fill->Commit());
    }
    uint64_t size = 0;
    CheckResult(source->GetSize(&size));
    // Checked before anything is made on the phone.
    if (size > kLargestContent) {
        IgnoreResult(source->Close()); // the refusal is the answer
        return EKX_OBJECT_TOO_LARGE;
    }
    // A source in the phone's own storage is read out before the phone
    // takes the new object's data.
    {
        if (phoneSource) {
            // Plain local stores: a phone stream would try to commit the
            // copy to a phone it has no stream to.
            CKxPtr<IKxResStream> staged;
            if (size < kMemoryStagingLimit) {
                CKxPtr<CKxResourceStreamMemory> memory(new CKxResourceStreamMemory());
                CheckResult(memory->CopyFromStream(source, nullptr, c.name.c_str()));
                staged = memory.Get();
            } else {
                CKxPtr<CKxResourceStreamTemp> file(new CKxResourceStreamTemp());
                CheckResult(file->CopyFromStream(source, nullptr, c.name.c_str()));
                staged = file.Get();
            }
            CheckResult(staged->Seek(0));
            source = staged;
        }
    }
    {
        CKxPtr<CKxVariant> value(new CKxVariant(size));
        CheckResult(c.receiver->SetProperty(kKxFileSizeKey, value));
    }

    pd::Values values;
    values.SetString(pd::kObjectParentId, c.parent);
    values.SetString(pd::kObjectName, c.name);
    values.SetString(pd::kObjectOriginalFileName, c.name);
    values.SetBool(pd::kObjectCanDelete, true);
    Guid type, format;
    CheckResult(c.source->GetType(&type));
    CheckResult(c.source->GetFormat(&format));
    if (size > 0) {
        values.SetGuid(pd::kObjectFormat, format.IsNull() ? pd::kContentTypeUnspecified : WpdFormatForKxType(format));
        pd::KeyCollection asked;
        if (type == kKxTypeAudio) {
            values.SetGuid(pd::kObjectContentType, pd::kContentTypeAudio);
            asked = {kWpdArtist, kWpdAlbum, kWpdComposer, kWpdTrack};
        } else if (type == kKxTypeImage) {
            values.SetGuid(pd::kObjectContentType, pd::kContentTypeImage);
        } else if (type == kKxTypeVideo) {
            values.SetGuid(pd::kObjectContentType, pd::kContentTypeVideo);
            asked = {kWpdCopyright, kWpdFrameRate};
        } else {
            // Any other file is a plain file to the phone: an object without
            // a content type is no child of its folder when the folder is
            // listed, so that a copied document would never be seen again.
            values.SetGuid(pd::kObjectContentType, pd::kContentTypeGenericFile);
        }
        if (type == kKxTypeAudio || type == kKxTypeVideo) {
            std::u16string title;
            if (Succeeded(ReadText(c.source, kKxMediaTitleKey, &title)))
                values.SetString(pd::kObjectName, title);
            asked.insert(asked.end(), {kWpdTitle, kWpdGenre, kWpdDescription, kWpdReleaseDate, kWpdChannels,
                                       kWpdBitrate, kWpdSampleRate, kWpdDuration});
        }
        if (type == kKxTypeImage || type == kKxTypeVideo)
            asked.insert(asked.end(), {kWpdHeight, kWpdWidth});
        if (!asked.empty())
            KeyCollectionToWpdValues(c.source, &values, &asked);
    } else {
        values.SetGuid(pd::kObjectFormat, pd::kContentTypeUnspecified);
        values.SetGuid(pd::kObjectContentType, pd::kContentTypeUnspecified);
    }
    values.SetUInt64(pd::kObjectSize, size);

    std::unique_ptr<pd::Stream> stream;
    uint32_t optimal = 0;
    std::u16string newId;
    auto create = [&](bool withData) {
        stream.reset();
        return withData ? MapWpdError(c.content->CreateObjectWithPropertiesAndData(values, &stream, &optimal))
                        : MapWpdError(c.content->CreateObjectWithPropertiesOnly(values, &newId));
    };
    bool withData = size > 0;
    Result made = create(withData);
    if (made == EKX_NOT_SUPPORTED && size == 0) {
        values.SetGuid(pd::kObjectContentType, pd::kContentTypeGenericFile);
        withData = true;
        made = create(true);
    } else if (made == EKX_NOT_SUPPORTED_FORMAT) {
        // The format and content type of the name's extension.
        CKxPtr<CKxString> text(new CKxString(c.name.c_str()));
        Guid contentType, objectFormat;
        CheckResult(WpdFormatForExtension(text, &contentType, &objectFormat));
        if (withData && objectFormat == pd::kFormatUnspecified)
            contentType = pd::kContentTypeGenericFile;
        values.SetGuid(pd::kObjectFormat, objectFormat);
        values.SetGuid(pd::kObjectContentType, contentType);
        made = create(withData);
        if (!withData && (made == EKX_NOT_SUPPORTED || made == EKX_NOT_SUPPORTED_FORMAT)) {
            withData = true;
            made = create(true);
        }
    }
    c.phoneHadName = made == EKX_ALREADY_EXIST;
    CheckResult(made);
    if (!withData) {
        IgnoreResult(source->Close()); // nothing was to be read
        return TakeNewObject(c, newId);
    }
    return SendContent(c, source, size, std::move(stream), optimal);
}

Kx::Result WpdDevice::SendContent(Creation& c, IKxResStream* source, uint64_t size,
                                  std::unique_ptr<pd::Stream> stream, uint32_t optimal)
{
    auto send = [&](auto* phone) -> Result {
        CKxPtr<std::remove_pointer_t<decltype(phone)>> held(phone);
        CheckResult(phone->Open());
        phone->SetGateway(this);
        phone->SetObject(c.receiver);
        phone->SetOptimalTransferSize(optimal);
        phone->SetDeviceStream(std::move(stream), true);
        const Result copied = phone->SendFromSource(source, size, c.session, c.name.c_str());
        std::u16string newId;
        if (Succeeded(copied) && phone->DeviceStream())
            CheckWpd(phone->DeviceStream()->GetObjectId(&newId));
        // Closing drops a phone stream that was not committed, and with it
        // what it held.
        IgnoreResult(phone->Close()); // the copy's answer is the one that counts
        CheckResult(copied);
        if (newId.empty())
            return EKX_UNKNOWN_ERROR;
        return TakeNewObject(c, newId);
    };
    // The content goes straight from its source to the phone: the phone
    // stream's own store stays empty.
    return send(new WpdMemoryStream());
}

Kx::Result WpdDevice::TakeNewObject(Creation& c, const std::u16string& newId)
{
    if (newId.empty())
        return EKX_UNKNOWN_ERROR;
    pd::Values values;
    const pd::KeyCollection keys{pd::kObjectPersistentUniqueId, pd::kObjectOriginalFileName};
    CheckResult(GetObjectValues(newId.c_str(), &values, &keys));
    std::u16string persistent;
    if (values.GetString(pd::kObjectPersistentUniqueId, &persistent) != pd::Status::Ok || persistent.empty())
        return EKX_UNKNOWN_ERROR;

    if (c.replacing) {
        // The new file is committed: it takes the old one's place (or, when
        // it cannot, goes, and the old one stays as it was).
        CheckResult(ReplaceInPlace(this, c.parent, c.replacedWpdId, newId, c.name, c.finalName));
        // The old file's record goes from the store that holds it, the
        // container's: a record left behind names a file the phone no
        // longer has, which the next look for an equal item would find
        // and then fail to reach.
        IKxObject* holder = c.container ? c.container : static_cast<IKxObject*>(this);
        CKxPtr<IKxDatabase> database;
        if (Succeeded(holder->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(database.ResetForOutput()))) &&
            database)
            IgnoreResult(database->DeleteObject(0, c.replacedOid)); // a record that is not there needs no removal
        c.name = c.finalName;
        SetObjectName(c.receiver, c.nameKey, c.name);
    }

    CheckResult(WriteText(c.receiver, kKxPersistentIdKey, persistent));
    Guid oid;
    CheckResult(MakeNameId(persistent.c_str(), &oid));
    if (c.outId)
        *c.outId = oid;
    CheckResult(c.receiver->SetOid(oid));
    uint32_t attributes = 0;
    CheckResult(c.receiver->GetAttributes(&attributes));
    CheckResult(c.receiver->SetAttributes(attributes | 7));
    Cache(persistent, newId);
    // The folder's kept list learns the child under the name the phone gave
    // it (read before a replacement renamed it: then the list is read again).
    ChildName kept;
    kept.hasName = !c.replacing && values.GetString(pd::kObjectOriginalFileName, &kept.name) == pd::Status::Ok;
    kept.persistent = persistent;
    if (kept.hasName)
        NoteNewChild(c.parent, newId, kept);
    else
        ForgetList(c.parent);
    return KX_OK;
}

} // namespace Kx::Wpd
