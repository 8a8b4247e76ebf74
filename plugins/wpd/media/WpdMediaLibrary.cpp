#include "WpdMediaLibrary.h"

#include "KxDuplicates.h"
#include "KxParamList.h"
#include "KxPropIdList.h"
#include "KxStorageSession.h"
#include "KxTransfer.h"
#include "KxVariant.h"
#include "KxWpdManagerItf.h"
#include "WpdFile.h"
#include "WpdFileKeys.h"
#include "WpdFolder.h"
#include "WpdGatewayText.h"
#include "WpdLibraryWalk.h"
#include "WpdMediaIds.h"
#include "WpdObjectWalk.h"

#include <QChar>

#include <ctime>
#include <vector>

namespace Kx::Wpd {

namespace {

constexpr uint32_t kNewFolderAttributes = 0x30007;
constexpr uint32_t kNewFileAttributes = 0x07;
// EnumObjectsBegin options: read the children from the source; read them
// from the phone, handing out in-memory copies.
constexpr uint32_t kListFromSource = 1;
constexpr uint32_t kFreshChildListing = 5;
// Parameters of the two library commands.
constexpr uint32_t kParamType = 1;
constexpr uint32_t kParamFormat = 2;
constexpr uint32_t kParamLevel = 4;
// The id of the PC object an add report stands for.
constexpr PropKey kKxOriginalOidKey{Guid::FromString("{B4277ACF-043B-184E-B97C-A277881A7A05}"), 1696};
// The longest folder name made from an item's property.
constexpr size_t kMaxAutoFolderUnits = 128;

Guid GuidParam(IKxParamList* params, uint32_t id)
{
    CKxPtr<IKxVariant> value;
    CheckResult(params->GetParam(id, value.ResetForOutput()));
    if (!value)
        throw EKX_INVALID_PARAMETER;
    Guid out;
    CheckResult(value->GetGuid(&out));
    return out;
}

// A folder name from a property value: the text, with what a phone folder
// name cannot hold replaced by '_'; empty when the value has no text.
std::u16string TextOf(IKxVariant* value)
{
    CKxPtr<IKxString> text;
    if (!value || Failed(value->GetString(text.ResetForOutput())) || !text || !text->GetBuffer())
        return {};
    return text->GetBuffer();
}

// The folder names a value gives, outermost first: one for a tag; one per
// level for a relative path, whose separators part the levels (empty levels
// are skipped). Each name is made safe by FolderNameOf; checked by the caller.
std::vector<std::u16string> FolderLevels(const PropKey& key, IKxVariant* value)
{
    const std::u16string text = TextOf(value);
    if (key != kKxRelativePathKey)
        return {text};
    std::vector<std::u16string> levels;
    std::u16string level;
    for (const char16_t c : text) {
        if (c == u'/' || c == u'\\') {
            if (!level.empty())
                levels.push_back(level);
            level.clear();
        } else {
            level.push_back(c);
        }
    }
    if (!level.empty())
        levels.push_back(level);
    return levels;
}

std::u16string FolderNameOf(std::u16string name)
{
    if (name.size() > kMaxAutoFolderUnits) {
        name.resize(kMaxAutoFolderUnits);
        // A cut between the two halves of a character drops the first half.
        if (QChar::isHighSurrogate(name.back()))
            name.pop_back();
    }
    for (char16_t& c : name) {
        if (c < 0x20 || c == 0x7f || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' ||
            c == u'"' || c == u'<' || c == u'>' || c == u'|')
            c = u'_';
    }
    while (!name.empty() && (name.back() == u' ' || name.back() == u'.'))
        name.pop_back();
    while (!name.empty() && name.front() == u' ')
        name.erase(name.begin());
    return name;
}

} // namespace

Kx::Result WpdMediaLibrary::Initialize()
{
    return Guard([&]() -> Result {
        CheckResult(SetType(kKxTypeMediaLibrary));
        CheckResult(CKxContainerObjectImpl::Initialize());
        IgnoreResult(AddToStorage(static_cast<IKxObject*>(this))); // the store's cache only; it finds it anyway
        Guid format;
        CheckResult(GetFormat(&format));
        if (format == kKxFormatMusicLibrary)
            CheckResult(CreateGenObject(kClassItem, kKxTypeAudio, Guid()));
        else if (format == kKxFormatImageLibrary)
            CheckResult(CreateGenObject(kClassItem, kKxTypeImage, Guid()));
        else if (format == kKxFormatVideoLibrary)
            CheckResult(CreateGenObject(kClassItem, kKxTypeVideo, Guid()));
        uint32_t attributes = 0;
        CheckResult(GetAttributes(&attributes));
        return SetAttributes(attributes | kAttrWritableBit);
    });
}

Kx::Result WpdMediaLibrary::Uninitialize()
{
    m_defaultFolder.Release();
    m_autoFolders.clear();
    return Guard([&] { return CKxContainerObjectImpl::Uninitialize(); });
}

Kx::Result WpdMediaLibrary::LoadChildren(uint32_t options, IKxStorageSession* session)
{
    return LoadLibraryChildren(static_cast<IKxObject*>(this), options, session);
}

Kx::Result WpdMediaLibrary::HandleCommand(Kx::PropKey command, IKxParamList* params)
{
    if (command != kCommandSupportedFormats && command != kCommandConversionProfile)
        return CKxContainerObjectImpl::HandleCommand(command, params);
    if (!params)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        IKxObject* self = static_cast<IKxObject*>(this);
        const Guid type = GuidParam(params, kParamType);
        if (command == kCommandSupportedFormats) {
            IKxParamList* list = params;
            return Transfer::GetDeviceSupportedFormats(self, &type, &list);
        }
        const Guid format = GuidParam(params, kParamFormat);
        CKxPtr<IKxVariant> levelValue;
        CheckResult(params->GetParam(kParamLevel, levelValue.ResetForOutput()));
        if (!levelValue)
            return EKX_INVALID_PARAMETER;
        uint32_t level = 0;
        CheckResult(levelValue->GetUInt32(&level));
        CKxPtr<IKxParamList> answer;
        CheckResult(Transfer::GetDeviceSupportedProfileInfo(self, &type, &format, &level, answer.ResetForOutput()));
        if (!answer)
            return EKX_NOT_FOUND;
        // Only a whole answer replaces the caller's parameters.
        CKxPtr<CKxParamList> copy(new CKxParamList());
        CheckResult(copy->CopyFrom(answer));
        CheckResult(params->Clear());
        return params->CopyFrom(static_cast<IKxParamList*>(copy.Get()));
    });
}

Kx::Result WpdMediaLibrary::BeginCommit(void**)
{
    m_defaultFolder.Release();
    m_autoFolders.clear(); // a batch starts from a fresh look at the phone
    // Only an add needs the folder: a library without one still updates and
    // deletes its items, and an add reports why it has none.
    m_defaultFolderResult = GetLinkedFolder(m_defaultFolder.ResetForOutput());
    return KX_OK;
}

Kx::Result WpdMediaLibrary::EndCommit(void*, IKxStorageSession*, IKxObjectManagerNtf*)
{
    m_defaultFolder.Release();
    m_defaultFolderResult = EKX_NOT_INITIALIZED;
    m_autoFolders.clear();
    return KX_OK;
}

Kx::Result WpdMediaLibrary::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession* session)
{
    if (!item)
        return EKX_INVALID_PARAMETER;
    switch (item->Kind()) {
    case kOperAdd:
        return AddItemOrFolder(item, session);
    case kOperUpdate:
        return UpdatePhoneChild(static_cast<IKxObject*>(this), item);
    case kOperDelete:
        return DeletePhoneChild(static_cast<IKxObject*>(this), item, false);
    default:
        return EKX_NOT_SUPPORTED;
    }
}

bool WpdMediaLibrary::Takes(const Guid& type, bool inFolder)
{
    Guid format;
    CheckResult(GetFormat(&format));
    if (format == kKxFormatMusicLibrary)
        return type == kKxTypeAudio || (inFolder && type == kKxTypeImage);
    if (format == kKxFormatImageLibrary)
        return type == kKxTypeImage;
    if (format == kKxFormatVideoLibrary)
        return type == kKxTypeVideo;
    return false;
}

Kx::Result WpdMediaLibrary::AddItemOrFolder(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* source = item->Object();
    if (!source)
        return EKX_INVALID_PARAMETER;
    const Result r = Guard([&]() -> Result {
        uint32_t cls = 0;
        Guid type, format;
        CheckResult(source->GetClass(&cls));
        CheckResult(source->GetType(&type));
        CheckResult(GetFormat(&format));
        if (cls == kClassItem) {
            if (!Takes(type, false))
                return EKX_NOT_SUPPORTED;
        } else if (cls != kClassContainer || format == kKxFormatCameraLibrary) {
            return EKX_NOT_SUPPORTED;
        }
        // Without leave to replace or number, an equal item already stored
        // ends the add before any folder is made for it; the gateway is
        // told, so that it does not look for one again.
        uint32_t createFlags = item->Flags() & ~kCreateLibraryChecked;
        if (!(item->Flags() & (kAddReplace | kAddRenumber))) {
            const Result duplicate = Transfer::CheckDuplicateObject(this, source);
            if (Failed(duplicate))
                return duplicate;
            createFlags |= kCreateLibraryChecked;
        }
        if (!m_defaultFolder)
            return Failed(m_defaultFolderResult) ? m_defaultFolderResult : EKX_NOT_FOUND;
        for (int attempt = 0;; ++attempt) {
            bool known = false;
            CKxPtr<IKxObject> target;
            Result added = MakeAutoFolderPath(m_defaultFolder, source, target.ResetForOutput(), &known);
            if (Succeeded(added))
                added = AddBelow(item, session, cls, type, target, createFlags);
            if (Succeeded(added) || added == EKX_ALREADY_EXIST || added == EKX_CANCELLED || !known || attempt > 0 ||
                (target && StillOnPhone(target)))
                return added;
            // A folder this batch knew has gone from the phone (someone
            // else deleted it): look afresh, once.
            m_autoFolders.clear();
        }
    });
    return r == EKX_NOT_INITIALIZED ? EKX_CONNECTION_LOST : r;
}

Kx::Result WpdMediaLibrary::AddBelow(CKxOperItem* item, IKxStorageSession* session, uint32_t cls, const Guid& type,
                                     IKxObject* target, uint32_t createFlags)
{
    IKxObject* source = item->Object();
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway = GatewayOf(this);
        CKxPtr<CKxString> targetId(new CKxString(PhoneIdOf(gateway, target).c_str()));

        CKxPtr<IKxObject> made;
        if (cls == kClassContainer) {
            made.Assign(static_cast<IKxObject*>(new WpdFolder()));
            CheckResult(made->SetAttributes(kNewFolderAttributes));
        } else {
            made.Assign(static_cast<IKxObject*>(new WpdFile()));
            CheckResult(made->SetAttributes(kNewFileAttributes));
        }
        CheckResult(item->HoldReplacement(made));
        const Result created = gateway->CreateDeviceObject(targetId, source, made, nullptr, createFlags, session,
                                                           this, item->Mark() != 0);
        if (cls == kClassContainer && created == EKX_ALREADY_EXIST) {
            // The folder is there already: its content joins it.
            std::u16string name;
            if (Failed(ReadText(source, kKxFolderNameKey, &name)))
                CheckResult(NameOf(source, &name));
            CKxPtr<IKxObject> existing;
            CheckResult(FindChildFolder(target, name, existing.ResetForOutput(), false, true));
            item->SetFlags(item->Flags() | kAddFolderHandled);
            return AddFolderContent(source, existing, item->Flags(), session);
        }
        CheckResult(created);
        FilePersistentId(session, made);
        CheckResult(InitializeChild(made));
        if (cls == kClassContainer) {
            item->SetFlags(item->Flags() | kAddFolderHandled);
            return AddFolderContent(source, made, item->Flags(), session);
        }
        if (session) {
            Guid id;
            CheckResult(made->GetOid(&id));
            for (const Guid& resource : NewMediaResources(type))
                // A source without that resource has nothing to give.
                IgnoreResult(session->CopyResource(id, resource, source));
        }
        StampAddedToLibrary(made);
        return KX_OK;
    });
}

bool WpdMediaLibrary::StillOnPhone(IKxObject* folder) { return Succeeded(folder->Refresh(0)); }

Kx::Result WpdMediaLibrary::AddFolderContent(IKxObject* source, IKxObject* target, uint32_t flags,
                                             IKxStorageSession* session)
{
    if (!source || !target)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        CKxPtr<IKxObjectManagerNtf> notifier;
        if (session && (Failed(session->GetManagerNtf(notifier.ResetForOutput())) || !notifier))
            notifier.Release();
        auto* folder = dynamic_cast<WpdFolder*>(target);
        if (!folder)
            return EKX_INVALID_PARAMETER;
        ChildWalk walk(source, kListFromSource);
        CKxPtr<IKxObject> child;
        while (walk.Next(&child)) {
            Guid childId, type;
            uint32_t cls = 0;
            CheckResult(child->GetOid(&childId));
            CheckResult(child->GetClass(&cls));
            CheckResult(child->GetType(&type));
            if (cls != kClassContainer && !(cls == kClassItem && Takes(type, true)))
                continue;
            // The listing hands out copies: the source's own object reads
            // the content.
            CKxPtr<IKxObject> own;
            if (Succeeded(walk.Enumerator()->GetObject(childId, own.ResetForOutput())) && own)
                child = own;
            CKxOperItem add(kOperAdd);
            add.SetFlags(flags & ~kAddFolderHandled);
            add.SetMark(1);
            CheckResult(add.HoldObject(child));
            Result r = folder->ApplyOperation(nullptr, &add, session);
            IKxObject* made = add.Replacement();
            if (notifier) {
                IKxObject* reported = Succeeded(r) && made ? made : child.Get();
                CKxPtr<CKxVariant> original(new CKxVariant(childId));
                CheckResult(reported->SetPropertyImpl(kKxOriginalOidKey, original, kPropFlagsPublic));
                const Result told = session->ReportResult(kOperAdd, r, reported);
                IgnoreResult(reported->DeletePropertyImpl(kKxOriginalOidKey, kPropFlagsPublic)); // a marker only
                if (told == EKX_CANCELLED)
                    return told;
            }
            if (Succeeded(r) && made) {
                if (cls == kClassItem) {
                    CheckResult(InitializeChild(made));
                    CheckResult(session ? session->AddObject(made, 0) : KX_OK);
                } else {
                    CKxPtr<IKxObject> inner(static_cast<IKxObject*>(new WpdFolder()));
                    CheckResult(inner->CopyFrom(made));
                    CheckResult(InitializeChild(inner));
                    r = AddFolderContent(child, inner, flags, session);
                }
            }
            if (r == EKX_ALREADY_EXIST)
                r = KX_OK;
            CheckResult(r);
        }
        return KX_OK;
    });
}

Kx::Result WpdMediaLibrary::MakeAutoFolderPath(IKxObject* start, IKxObject* item, IKxObject** out, bool* known)
{
    if (!start || !item || !out)
        return EKX_INVALID_POINTER;
    if (known)
        *known = false;
    return Guard([&]() -> Result {
        // The names, outermost first; a property the item lacks leaves it
        // in the start folder.
        std::vector<std::u16string> names;
        CKxPtr<IKxVariant> setting;
        CKxPtr<IKxPropIdList> keys;
        if (Succeeded(GetProperty(kKxAutoFoldersKey, setting.ResetForOutput())) && setting &&
            Succeeded(setting->GetPropIdList(keys.ResetForOutput())) && keys) {
            for (uint32_t i = 0; i < keys->GetCount(); ++i) {
                PropKey key;
                CKxPtr<IKxVariant> value;
                bool named = Succeeded(keys->GetAt(i, &key)) && Succeeded(item->GetProperty(key, value.ResetForOutput()));
                const std::vector<std::u16string> levels = named ? FolderLevels(key, value) : std::vector<std::u16string>{};
                named = named && !levels.empty();
                for (const std::u16string& level : levels) {
                    const std::u16string name = FolderNameOf(level);
                    if (name.empty() || Failed(CheckFolderName(name))) {
                        named = false;
                        break;
                    }
                    names.push_back(name);
                }
                if (!named) {
                    names.clear();
                    break;
                }
            }
        }
        CKxPtr<IKxObject> at(start);
        for (const std::u16string& name : names) {
            CKxPtr<IKxObject> next;
            bool levelKnown = false;
            AutoFolderChild(at, name, next.ResetForOutput(), &levelKnown);
            if (known && levelKnown)
                *known = true;
            at = next;
        }
        return at->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
    });
}

void WpdMediaLibrary::AutoFolderChild(IKxObject* parent, const std::u16string& name, IKxObject** out, bool* known)
{
    Guid parentId;
    CheckResult(parent->GetOid(&parentId));
    // Names compare as on the phone: without regard to case.
    const QString key = QString::fromStdU16String(name).toCaseFolded();
    std::map<QString, KnownFolder>& folders = m_autoFolders[parentId];
    auto found = folders.find(key);
    *known = found != folders.end();
    if (!*known) {
        // The batch's one look at this name: the gateway answers from the
        // folder's kept list of names, at the same cost beside ten sibling
        // folders as beside ten thousand, and the engine's own object of
        // the folder is taken by its id, so nothing is listed or stored.
        CKxPtr<IWpdManager> gateway = GatewayOf(this);
        const std::u16string parentPhoneId = PhoneIdOf(gateway, parent);
        Guid id;
        const Result named = gateway->FindChildByName(parentPhoneId.c_str(), name.c_str(), nullptr, &id, nullptr);
        if (Failed(named) && named != EKX_ALREADY_EXIST)
            throw named;
        if (named == KX_OK) {
            CKxPtr<IKxObject> made;
            CheckResult(CreateChildFolder(parent, name, made.ResetForOutput()));
            CheckResult(made->GetOid(&id));
            found = folders.try_emplace(key, KnownFolder{id, made}).first;
        } else {
            CKxPtr<IKxObject> object;
            if (!id.IsNull())
                object = StoredFolderChild(parent, id);
            found = object ? folders.try_emplace(key, KnownFolder{id, object}).first
                           : FolderFromListing(parent, name, key, folders);
        }
    }
    KnownFolder& folder = found->second;
    if (!folder.object) {
        CKxPtr<IKxObjectEnumerator> children;
        CheckResult(children.QueryFrom(parent));
        CheckResult(children->GetObject(folder.id, folder.object.ResetForOutput()));
    }
    CheckResult(folder.object->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out)));
}

CKxPtr<IKxObject> WpdMediaLibrary::StoredFolderChild(IKxObject* parent, const Guid& id)
{
    CKxPtr<IKxObjectEnumerator> children;
    CheckResult(children.QueryFrom(parent));
    CKxPtr<IKxObject> object;
    Guid type;
    if (Failed(children->GetObject(id, object.ResetForOutput())) || !object || Failed(object->GetType(&type)) ||
        type != kKxTypeFolder)
        return {};
    return object;
}

std::map<QString, WpdMediaLibrary::KnownFolder>::iterator
WpdMediaLibrary::FolderFromListing(IKxObject* parent, const std::u16string& name, const QString& key,
                                   std::map<QString, KnownFolder>& folders)
{
    // The phone has a child of that name the engine holds no folder of
    // (made by someone else and not listed yet, or a file): one listing of
    // the parent from the phone brings its folders in; without a folder of
    // that name, one is made.
    ChildWalk walk(parent, kFreshChildListing);
    CKxPtr<IKxObject> child;
    while (walk.Next(&child)) {
        Guid type, id;
        std::u16string childName;
        if (Succeeded(child->GetType(&type)) && type == kKxTypeFolder && Succeeded(NameOf(child, &childName)) &&
            Succeeded(child->GetOid(&id)))
            folders.try_emplace(QString::fromStdU16String(childName).toCaseFolded(), KnownFolder{id, {}});
    }
    const auto listed = folders.find(key);
    if (listed != folders.end())
        return listed;
    CKxPtr<IKxObject> made;
    CheckResult(CreateChildFolder(parent, name, made.ResetForOutput()));
    Guid id;
    CheckResult(made->GetOid(&id));
    return folders.try_emplace(key, KnownFolder{id, made}).first;
}

} // namespace Kx::Wpd
