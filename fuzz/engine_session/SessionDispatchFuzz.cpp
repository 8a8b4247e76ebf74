// Feeds hostile command sequences to a session's dispatch, as a client of
// the engine may send them: any set and code, any header handle, parameters
// of any type or missing, context handles the session never gave out, and
// now and then a well-formed begin whose context later commands reach;
// object, property-list and resource-manager records (some naming a file
// through "Resource url"), blobs, and sizes and offsets at the edges.
// Nothing may crash; whatever the hostile commands did, the session still
// opens a known object afterwards, and its release-all lets go of every
// handle, context and stream.
#include "KxCommandSets.h"
#include "KxEngine.h"
#include "KxFolderInformation.h"
#include "KxObjectStorageStatic.h"
#include "KxParamList.h"
#include "KxPropertyList.h"
#include "KxResourceManager.h"
#include "KxRuleList.h"
#include "KxSessionEndPoint.h"
#include "KxTestStorage.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#define KX_SESSION_FUZZ_CHECK(cond)                                                                                   \
    do {                                                                                                              \
        if (!(cond))                                                                                                  \
            std::abort();                                                                                             \
    } while (0)

namespace {

using namespace Kx;

constexpr Guid kStorageId = Guid::FromString("{5e55f022-0000-4000-8000-000000000001}");
constexpr Guid kItemId = Guid::FromString("{5e55f022-0000-4000-8000-000000000002}");
constexpr Guid kOtherItemId = Guid::FromString("{5e55f022-0000-4000-8000-000000000003}");
constexpr Guid kType = Guid::FromString("{5e55f022-0000-4000-8000-000000000004}");
constexpr Guid kTreeId = Guid::FromString("{5e55f022-0000-4000-8000-000000000005}");
// The plain file type, which a new item's extension sharpens.
constexpr Guid kTypeFileLike = Guid::FromString("{89ae409a-cd18-1548-ab46-1282d80ea65e}");

// The in-memory store the storage object itself belongs to.
class TreeStore : public CKxObjectStorageStatic {
public:
    using CKxObjectStorageStatic::AddStaticObject;
};

// The engine's data folder: a private temporary one.
class TempFolders : public CKxFolderInformation {
public:
    TempFolders()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-session-fuzz-XXXXXX").string();
        KX_SESSION_FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        m_path = pattern;
    }
    ~TempFolders() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    Result GetUserDataFolder(std::u16string* out) override { return GetUserProductFolder(out); }
    Result GetInstallFolder(std::u16string*) override { return Kx::EKX_FAILED; }
    Result GetPluginFolder(std::u16string*) override { return Kx::EKX_FAILED; }
    Result GetCommonProductFolder(std::u16string* out) override { return GetUserProductFolder(out); }
    Result GetUserProductFolder(std::u16string* out) override
    {
        const std::string path = m_path.string() + "/";
        *out = std::u16string(path.begin(), path.end());
        return Kx::KX_OK;
    }
    Result GetProductVersion(std::u16string*) override { return Kx::EKX_NOT_SUPPORTED; }

private:
    std::filesystem::path m_path;
};

// One engine with one storage of three items for the whole run.
struct World {
    World()
    {
        // Objects make their resource managers as the engine program has them do.
        CKxBufResourceManager::InstallAsDefault();
        KX_SESSION_FUZZ_CHECK(storage->SetOid(kStorageId) == Kx::KX_OK);
        KX_SESSION_FUZZ_CHECK(storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(&engine))
                              == Kx::KX_OK);
        KX_SESSION_FUZZ_CHECK(storage->Initialize() == Kx::KX_OK);
        KX_SESSION_FUZZ_CHECK(storage->AddItems({{kItemId, u"one"}, {kOtherItemId, u"two"}}, kType) == Kx::KX_OK);
        KX_SESSION_FUZZ_CHECK(tree->AddStaticObject(static_cast<IKxObject*>(storage.Get())) == Kx::KX_OK);
        KX_SESSION_FUZZ_CHECK(engine.RegisterStorage(kTreeId, static_cast<IKxObjectStorage*>(tree.Get())) == Kx::KX_OK);
    }
    ~World() { IgnoreResult(storage->Uninitialize()); } // the run is over either way

    TempFolders folders;
    CKxEngine engine{KxEngineParts{}, &folders};
    CKxPtr<KxTest::EngineDbStorage> storage{new KxTest::EngineDbStorage()};
    CKxPtr<TreeStore> tree{new TreeStore()};
};

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_at >= m_size; }
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint32_t UInt32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | Byte();
        return v;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

const Guid kSets[] = {Cmd::kSetSessionObjects, Cmd::kSetEnumerator, Cmd::kSetSearch, Cmd::kSetChangeLog,
                      Cmd::kSetObject,         Cmd::kSetObjectManager, Cmd::kSetResourceManager,
                      Cmd::kSetResourceStream, Cmd::kSetObjectNotify};
const uint32_t kParams[] = {Cmd::kParamFlags,    Cmd::kParamPosition,   Cmd::kParamCount,     Cmd::kParamContextHandle,
                            Cmd::kParamKind,     Cmd::kParamTime,       Cmd::kParamValue,     Cmd::kParamStorageId,
                            Cmd::kParamObjectId, Cmd::kParamParentId,   Cmd::kParamInterfaceId, Cmd::kParamFormatId,
                            Cmd::kParamPropKey,  Cmd::kParamNotify,     Cmd::kParamParamList, Cmd::kParamRuleList,
                            Cmd::kParamSize,     Cmd::kParamStreamPosition, Cmd::kParamByteCount, Cmd::kParamResourceId,
                            Cmd::kParamTargetStorageId, Cmd::kParamTargetObjectId, Cmd::kParamObject,
                            Cmd::kParamPropertyList, Cmd::kParamData, Cmd::kParamResourceManager};
// Sizes, offsets and counts at the edges of what a stream or a read takes.
const uint64_t kEdges[] = {0, 1, 40, 100, 0xFFFFFFFFu, uint64_t{1} << 32, ~uint64_t{0}, uint64_t{1} << 63,
                           (16u << 20) + 1};

Guid PickGuid(Input& in)
{
    switch (in.Byte() % 8) {
    case 7: return Resource::kContentId;
    case 6: return kTreeId;
    case 0: return kStorageId;
    case 1: return kItemId;
    case 2: return kOtherItemId;
    case 3: return GUID_NULL;
    case 4: return IID_IKxObjectNotify;
    default: {
        Guid g;
        for (auto& b : g.bytes)
            b = in.Byte();
        return g;
    }
    }
}

// Resource properties with a size and, when asked, a "Resource url".
CKxPtr<CKxPropertyList> ResourceProperties(bool withPath)
{
    CKxPtr<CKxPropertyList> list(new CKxPropertyList());
    CKxVariant size(uint64_t{4});
    IgnoreResult(list->SetValue(Resource::kKeySize, &size));
    if (withPath) {
        CKxVariant path(u"/etc/passwd");
        IgnoreResult(list->SetValue(Resource::kKeyPath, &path));
    }
    return list;
}

void SetRecordValue(Input& in, CKxVariant* v)
{
    switch (in.Byte() % 4) {
    case 0: {
        // An item to add or update: named after a media file, with the ids
        // of a live item now and then.
        CKxPtr<KxTest::EngineItem> item(new KxTest::EngineItem());
        IgnoreResult(item->SetClass(in.Byte() % 8));
        IgnoreResult(item->SetType(in.Byte() & 1 ? kTypeFileLike : kType));
        if (in.Byte() & 1)
            IgnoreResult(item->SetName(u"Track.MP3"));
        if (in.Byte() & 1) {
            IgnoreResult(item->SetSid(kStorageId));
            IgnoreResult(item->SetOid(kItemId));
        }
        IgnoreResult(v->SetObjectRecord(kClassItem, kType, static_cast<IKxObject*>(item.Get())));
        break;
    }
    case 1:
    case 2: {
        CKxPtr<CKxPropertyList> list = ResourceProperties(in.Byte() & 1);
        IgnoreResult(v->SetObjectRecord(16, IID_IKxPropertyList, static_cast<IKxPropertyList*>(list.Get())));
        break;
    }
    default: {
        // A client's resources, whose content may name a file.
        CKxPtr<CKxBufResourceManager> manager(new CKxBufResourceManager());
        CKxPtr<CKxPropertyList> list = ResourceProperties(in.Byte() & 1);
        IgnoreResult(manager->AddServedRoot("/etc"));
        CKxPtr<IKxResStream> stream;
        IgnoreResult(manager->CreateResource(Resource::kContentId, 4, stream.ResetForOutput(),
                                             static_cast<IKxPropertyList*>(list.Get()), kResourceScopeOwn));
        IgnoreResult(v->SetObjectRecord(16, IID_IKxResourceManager, static_cast<IKxResourceManager*>(manager.Get())));
        break;
    }
    }
}

void SetValue(Input& in, CKxVariant* v)
{
    switch (in.Byte() % 12) {
    case 9: *v = CKxVariant(kEdges[in.Byte() % std::size(kEdges)]); break;
    case 10: {
        std::vector<uint8_t> bytes(in.Byte() % 120, 0x5a);
        IgnoreResult(v->SetBytes(static_cast<uint32_t>(bytes.size()), bytes.data()));
        break;
    }
    case 11: SetRecordValue(in, v); break;
    case 0: *v = CKxVariant(PickGuid(in)); break;
    case 1: IgnoreResult(v->SetUInt32(in.UInt32())); break;
    case 2: *v = CKxVariant(static_cast<uint64_t>(in.Byte() % 6)); break; // context handles given out are small
    case 3: *v = CKxVariant((in.Byte() & 1) != 0); break;
    case 4: *v = CKxVariant(u"hostile"); break;
    case 5: IgnoreResult(v->SetDateTimeValue(static_cast<int64_t>(in.UInt32()))); break;
    case 6: IgnoreResult(v->SetPropKey(PropKey(kObjectCategory, in.Byte()))); break;
    case 7: {
        // A search for the first item by its name.
        CKxPtr<CKxRuleList> rules(new CKxRuleList());
        CKxPtr<CKxVariant> name(new CKxVariant(u"one"));
        IgnoreResult(rules->SetOperator(1));
        IgnoreResult(rules->AddRule(1, kKeyName, name));
        IgnoreResult(v->SetObjectRecord(16, IID_IKxRuleList, static_cast<IKxRuleList*>(rules.Get())));
        break;
    }
    default: {
        CKxPtr<CKxParamList> list(new CKxParamList());
        IgnoreResult(v->SetObjectRecord(16, IID_IKxParamList, static_cast<IKxParamList*>(list.Get())));
        break;
    }
    }
}

CKxPtr<CKxCommand> NextCommand(Input& in)
{
    const uint8_t set = in.Byte();
    KxCmdId key{kSets[set % std::size(kSets)], (in.Byte() % 0x20) * 0x10u};
    if (set >= 0xF0)
        key.code = 0x9000 + set; // an object's own code
    CKxPtr<CKxCommand> command;
    command.Attach(new CKxCommand(key));
    IgnoreResult(command->SetObjectHandle(in.Byte() % 4)); // handles given out are small
    const uint8_t count = in.Byte() % 6;
    for (uint8_t i = 0; i < count; ++i) {
        const uint32_t id = kParams[in.Byte() % std::size(kParams)];
        CKxVariant value;
        SetValue(in, &value);
        IgnoreResult(command->SetParam(id, &value));
    }
    return command;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    if (size > 0x1000)
        return 0;
    Input in(data, size);
    auto session = std::make_unique<CKxSessionEndPoint>(&world.engine);
    for (int i = 0; i < 64 && !in.Empty(); ++i) {
        CKxPtr<CKxCommand> command = NextCommand(in);
        // Any answer will do; the session must only stay whole.
        IgnoreResult(session->HandleCommand(command.Get()));
    }

    // It still serves a well-formed command. The storage object itself is
    // opened: an enumeration that refreshes the storage from its source
    // (which lists nothing) may rightly have dropped the items.
    CKxPtr<CKxCommand> open;
    open.Attach(new CKxCommand({Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject}));
    CKxVariant storageId(kTreeId), itemId(kStorageId);
    KX_SESSION_FUZZ_CHECK(open->SetParam(Cmd::kParamStorageId, &storageId) == Kx::KX_OK);
    KX_SESSION_FUZZ_CHECK(open->SetParam(Cmd::kParamObjectId, &itemId) == Kx::KX_OK);
    KX_SESSION_FUZZ_CHECK(session->HandleCommand(open.Get()) == Kx::KX_OK);
    KX_SESSION_FUZZ_CHECK(open->GetObjectHandle() != 0);

    KX_SESSION_FUZZ_CHECK(session->Stop() == Kx::KX_OK);
    KX_SESSION_FUZZ_CHECK(session->HandleCount() == 0 && session->ContextCount() == 0 && session->StreamCount() == 0);
    return 0;
}
