/*
 * Presents one phone, reached through several source objects, as a single device. LoadChildren
 * builds the visible services from the children of the non-physical sources and from service
 * plug-ins, leaving out duplicates. Protocol work takes the other path: GetServiceInterface
 * searches the physical sources and caches what it finds, and Refresh and ReadOverProtocol open
 * their sessions through it. Direct property calls ask the sources in the order they were added.
 * The source list and service cache are shared by nearly all of this and are touched only under
 * the object lock. Initialize has to run before LoadChildren, which adds nothing without a child
 * store.
 */
#include "KxManagedDevice.h"

#include "CKxAutoLock.h"
#include "KxArray.h"
#include "KxDatabaseIf.h"
#include "KxGuidList.h"
#include "KxHeaderIds.h"
#include "KxPropInfoLists.h"
#include "KxTreeIds.h"
#include "KxTreeWalk.h"

using namespace Kx::Tree;

namespace {

// Passed when LoadChildren lists the children of a source; the other child walks here pass 0.
constexpr uint32_t kEnumReload = 1;
// A property description's flags bit of a key the phone lets one write.
constexpr uint32_t kPropInfoWritable = 2;

// Separates "this source cannot answer, ask the next one" from a real failure. The direct property
// calls go on to another source only for these two codes; any other failure is taken as the
// phone's answer and ends the search.
bool IsNotSupported(Kx::Result r)
{
    return r == Kx::EKX_NOT_SUPPORTED || r == Kx::EKX_NOT_SUPPORTED_DEVICE;
}

// The file and multimedia services of a phone reached both ways: on a
// "tirra" phone the OBEX ones stay, on any other the MTP ones.
bool IsMediaDuplicate(const Kx::Guid& format, bool tirra, bool obexSeen, bool mtpSeen)
{
    // With tirra set, the OBEX child is the one reported as duplicate, and only once an MTP child
    // was seen. A phone with OBEX services alone therefore keeps them.
    if (tirra)
        return format == kFormatObex && mtpSeen;
    // Without tirra the MTP child is the duplicate, and both kinds must have been seen. For
    // example, an MTP file service with obexSeen false is kept; once obexSeen is true it is
    // dropped, while the OBEX one passes.
    return format == kFormatMtp && obexSeen && mtpSeen;
}

} // namespace

CKxManagedDevice::CKxManagedDevice()
{
    Kx::IgnoreResult(m_objectLock.Create()); // a lock that was never made fails every wait, which callers report
}

CKxManagedDevice::~CKxManagedDevice() = default;

void* CKxManagedDevice::ExtraInterface(const Kx::Guid& iid, bool*)
{
    // The pointer is handed out as a CKxManagedDevice, not as one of its interfaces, so a caller
    // must cast it back to exactly that class. This is how methods outside the interfaces, such as
    // AddSource, can be reached.
    return iid == kManagedDeviceClassId ? this : nullptr;
}

Kx::Result CKxManagedDevice::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetType(kTypeMobile));
        // The device base makes the child store and registers it with the
        // engine under this device's id.
        Kx::CheckResult(CKxDeviceObject::Initialize());
        // Adds to the attributes already in the header instead of replacing them, so those set by
        // the base stay.
        Kx::CheckResult(SetAttributes(HeaderAttributes() | kManagedDeviceAttributes));
        return SetResource(kResourceDevicePicture, nullptr, true);
    });
}

Kx::Result CKxManagedDevice::Uninitialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        // The sources and the service cache are let go under the object
        // lock only: a phone listing holds it while it reads and fills them.
        // When the wait runs out nothing is torn down and the failure is
        // answered; a later Uninitialize finishes.
        std::vector<Source> sources;
        // Both containers are swapped into locals so that the lock is held just for the swap. The
        // notification calls below then run without it, and the references are let go when the
        // lambda returns. A second call finds both members empty and has only the bus and the base
        // left to handle.
        std::map<Kx::Guid, CKxPtr<IKxObject>> services;
        {
            CKxAutoLock hold(&m_objectLock);
            Kx::CheckResult(hold.Lock(kDevicePruneWaitMs));
            sources.swap(m_sources);
            services.swap(m_serviceCache);
        }
        for (Source& source : sources)
            Kx::IgnoreResult(source.object->DisableNotificationsImpl(
                IID_IKxCommandNotify, static_cast<IKxCommandNotify*>(this))); // a source may have gone
        SetBus(nullptr);
        return CKxDeviceObject::Uninitialize();
    });
}

// The bus pointer has its own mutex, so setting it does not wait for a phone listing that holds
// the object lock. Passing null lets the bus go, as Uninitialize does.
void CKxManagedDevice::SetBus(IKxObject* bus)
{
    std::lock_guard<std::mutex> hold(m_busLock);
    m_bus = bus;
}

// ---- sources ------------------------------------------------------------------

Kx::Result CKxManagedDevice::FindSource(const Kx::Guid& id)
{
    CKxAutoLock hold(&m_objectLock);
    const Kx::WaitResult locked = hold.Lock(kDeviceLockWaitMs);
    if (Kx::Failed(locked))
        return locked.Code();
    for (const Source& s : m_sources) {
        if (s.id == id)
            return Kx::KX_OK;
    }
    return Kx::EKX_NOT_FOUND;
}

// The id is read once here and stored beside the reference; FindSource, RemoveSource and the
// duplicate test compare that stored id and do not ask the object again. New sources go to the
// end, which makes them the last to be asked for a property or a service.
Kx::Result CKxManagedDevice::AddSource(IKxObject* source)
{
    if (!source)
        return Kx::EKX_INVALID_POINTER;
    CKxAutoLock hold(&m_objectLock);
    Kx::CheckResult(hold.Lock(kDeviceLockWaitMs));
    const Kx::Guid id = Kx::OidOf(source);
    for (const Source& s : m_sources) {
        if (s.id == id)
            return Kx::EKX_ALREADY_EXIST;
    }
    m_sources.push_back({id, CKxPtr<IKxObject>(source)});
    return Kx::KX_OK;
}

// Only the list entry goes. A protocol service already cached from this source stays in the
// service cache until ClearServiceCache or Uninitialize empties it.
Kx::Result CKxManagedDevice::RemoveSource(const Kx::Guid& id)
{
    CKxAutoLock hold(&m_objectLock);
    Kx::CheckResult(hold.Lock(kDeviceLockWaitMs));
    for (auto it = m_sources.begin(); it != m_sources.end(); ++it) {
        if (it->id == id) {
            m_sources.erase(it);
            return Kx::KX_OK;
        }
    }
    return Kx::EKX_NOT_FOUND;
}

Kx::Result CKxManagedDevice::Sources(std::vector<CKxPtr<IKxObject>>* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    // Cleared before the wait, so a caller whose wait runs out does not see entries from an
    // earlier call.
    out->clear();
    CKxAutoLock hold(&m_objectLock);
    const Kx::WaitResult locked = hold.Lock(kDeviceLockWaitMs);
    if (Kx::Failed(locked))
        return locked.Code();
    // Copies references, not the Source records, so the caller can use the objects after the lock
    // is released even if a source is removed meanwhile.
    return Kx::Guard([&] {
        for (const Source& s : m_sources)
            out->push_back(s.object);
    });
}

Kx::Result CKxManagedDevice::ClearServiceCache()
{
    // Released after the lock: a service's last reference may call back.
    std::map<Kx::Guid, CKxPtr<IKxObject>> dropped;
    CKxAutoLock hold(&m_objectLock);
    // Only under the lock: a phone listing reads and fills the map while
    // it holds it. A wait that runs out is answered, and the caller tries
    // again before it relies on the cache being empty.
    const Kx::WaitResult locked = hold.Lock(kDeviceLockWaitMs);
    if (Kx::Failed(locked))
        return locked.Code();
    // A swap cannot fail halfway: the map is either untouched, when the wait ran out, or empty.
    // The locals are destroyed in reverse order, so the lock object goes first and the services
    // after it.
    dropped.swap(m_serviceCache);
    return Kx::KX_OK;
}

// ---- children ----------------------------------------------------------------------

Kx::Result CKxManagedDevice::LoadChildren(uint32_t, IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        // Holds references to the children, so that everything after the inner block can work on
        // them without the object lock.
        std::vector<CKxPtr<IKxObject>> listed;
        {
            CKxAutoLock hold(&m_objectLock);
            Kx::CheckResult(hold.Lock(kDeviceLoadWaitMs));
            if (m_sources.empty())
                return Kx::EKX_DEVICE_NOT_FOUND;
            // Two sources may list a child with the same object id; the first one listed wins. The
            // set spans all sources, not just one.
            std::set<Kx::Guid> seen;
            for (const Source& source : m_sources) {
                // Physical sources are left out of the visible children; GetServiceInterface looks
                // for protocol services in exactly those.
                if (Kx::TypeOf(source.object) == kTypePhysical)
                    continue;
                Kx::IgnoreResult(ForEachChild(source.object, kEnumReload, [&](IKxObject* child) { // a source that cannot list adds nothing
                    if (seen.insert(Kx::OidOf(child)).second)
                        listed.emplace_back(child);
                    return true;
                }));
            }
        }
        const bool tirra = HeaderFormat() == kFormatTirra;
        bool obexSeen = false;
        bool mtpSeen = false;
        // The flags only ever go from false to true, and a child of any type counts. An OBEX
        // contact service is thus enough to set obexSeen and make an MTP file service a duplicate
        // on a phone that is not tirra.
        const auto note = [&](const std::vector<CKxPtr<IKxObject>>& children) {
            for (const auto& child : children) {
                const Kx::Guid format = FormatOf(child);
                obexSeen = obexSeen || format == kFormatObex;
                mtpSeen = mtpSeen || format == kFormatMtp;
            }
        };
        // Has to cover the whole list before the first child is judged; otherwise the outcome
        // would depend on the order in which the sources list their services.
        note(listed);
        CKxObjectStorageStatic* store = Store();
        Kx::Result result = Kx::KX_OK;
        IKxDeviceAccess* access = static_cast<IKxDeviceAccess*>(this);
        for (const auto& child : listed) {
            const Kx::Guid type = Kx::TypeOf(child);
            const Kx::Guid format = FormatOf(child);
            bool duplicate = false;
            // File and multimedia services depend on the tirra rule, while contact and calendar
            // services do not: for them the MTP one is dropped whenever both kinds were seen.
            // Other types are never treated as duplicates here.
            if (type == kTypeFileService || type == kTypeMultimediaService)
                duplicate = IsMediaDuplicate(format, tirra, obexSeen, mtpSeen);
            else if (type == kTypeContactService || type == kTypeCalendarService)
                duplicate = format == kFormatMtp && obexSeen && mtpSeen;
            // A child the session already knows is skipped, so loading again does not add it
            // twice.
            if (duplicate || session->IsKnownObject(Kx::OidOf(child)))
                continue;
            // The child gets its way back to this device before it is added, so it has device
            // access by the time the session holds it.
            Kx::IgnoreResult(child->SetInterface(IID_IKxDeviceAccess, access)); // the map takes any entry
            result = store ? session->AddObject(child, 0) : Kx::EKX_NOT_INITIALIZED;
        }
        // From here the list holds plug-in children only. The two flags keep what the source
        // children set, so a plug-in is judged against those as well.
        listed.clear();

        // The service plug-ins registered for every phone.
        std::unique_lock<std::mutex> loading(m_pluginLoadLock);
        CKxPtr<IKxEngineAccess> engine;
        CKxPtr<IKxGuidList> ids;
        if (Kx::Succeeded(EngineAccess(engine))
            && Kx::Succeeded(engine->GetPluginIds(kTypeMobile, Kx::Guid(), Kx::Plugin::kCategoryService, 0,
                                                  ids.ResetForOutput()))
            && ids) {
            const uint32_t count = ids->GetCount();
            for (uint32_t i = 0; i < count; ++i) {
                Kx::Guid classId;
                if (Kx::Failed(ids->GetAt(i, &classId)))
                    continue;
                // The id is composed, not random: its first eight bytes are the device id from
                // byte 8 on, and the rest is the class id from byte 8 on. The same phone and
                // plug-in give the same id each time, which is what lets the test below recognise
                // a child from an earlier load.
                Kx::Guid childId;
                std::copy(HeaderOid().bytes.begin() + 8, HeaderOid().bytes.end(), childId.bytes.begin());
                std::copy(classId.bytes.begin() + 8, classId.bytes.end(), childId.bytes.begin() + 8);
                // Both tests come before the plug-in is loaded, so a service once dropped as a
                // duplicate is not created and initialised again just to be dropped.
                if (session->IsKnownObject(childId) || m_suppressed.count(childId))
                    continue;
                CKxPtr<IKxObject> plugin;
                if (Kx::Failed(engine->LoadPluginObject(classId, plugin.ResetForOutput())) || !plugin)
                    continue;
                // The id and the device access must be in place before InitializeChild, since the
                // child is initialised as a part of this device. A plug-in that fails either step
                // is left out and the others go on.
                Kx::PutOid(plugin, childId);
                if (Kx::Failed(plugin->SetInterface(IID_IKxDeviceAccess, access))
                    || Kx::Failed(InitializeChild(plugin)))
                    continue;
                listed.push_back(plugin);
            }
        }
        // Plug-ins can bring a format no source had, so the flags are brought up to date before
        // any plug-in is judged. That is also why loading and judging are two separate loops.
        note(listed);
        std::vector<CKxPtr<IKxObject>> kept;
        for (const auto& child : listed) {
            const Kx::Guid type = Kx::TypeOf(child);
            if ((type == kTypeFileService || type == kTypeMultimediaService)
                && IsMediaDuplicate(FormatOf(child), tirra, obexSeen, mtpSeen)) {
                // Written under the plug-in load lock, the same lock under which the loading loop
                // reads the set.
                m_suppressed.insert(Kx::OidOf(child));
                // Made for nothing: what its initialisation registered goes.
                Kx::IgnoreResult(child->Uninitialize()); // dropped either way
                continue;
            }
            kept.push_back(child);
        }
        // Judging is finished, so another session may start loading while this one adds its
        // children.
        loading.unlock();
        for (const auto& child : kept)
            result = session->AddObject(child, 0);
        return result;
    });
}

// ---- device access ------------------------------------------------------------------

Kx::Result CKxManagedDevice::EngineAccess(CKxPtr<IKxEngineAccess>& out)
{
    Kx::Result r = GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(out.ResetForOutput()));
    // Success with a null pointer becomes a failure, so callers need to test only the result
    // before they use the engine.
    if (Kx::Succeeded(r) && !out)
        r = Kx::EKX_NOT_FOUND;
    return r;
}

// Finds the protocol service of the given format and returns its protocol interface. The second
// Guid is not used. Callers such as GetPropertyDirect already hold the object lock when they get
// here, which works because that lock is recursive.
Kx::Result CKxManagedDevice::GetServiceInterface(Kx::Guid format, Kx::Guid, IKxUnknown** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    return Kx::Guard([&]() -> Kx::Result {
        // The cache and the sources are read under the object lock, and the
        // service found is held while it is asked: the bus's pruning may
        // clear the cache meanwhile.
        CKxAutoLock hold(&m_objectLock);
        Kx::CheckResult(hold.Lock(kDeviceLockWaitMs));
        CKxPtr<IKxObject> service;
        const auto cached = m_serviceCache.find(format);
        if (cached != m_serviceCache.end()) {
            service = cached->second;
        } else {
            for (const Source& source : m_sources) {
                if (Kx::TypeOf(source.object) != kTypePhysical)
                    continue;
                Kx::IgnoreResult(ForEachChild(source.object, 0, [&](IKxObject* child) { // a source that cannot list has none
                    if (Kx::TypeOf(child) == kTypeProtocolService && FormatOf(child) == format) {
                        // Returning false ends the walk at the first match, and the test after it
                        // ends the loop over the sources.
                        service = child;
                        return false;
                    }
                    return true;
                }));
                if (service)
                    break;
            }
            if (!service)
                return Kx::EKX_NOT_FOUND;
        }
        // The service is cached only when it gives out the protocol interface. One that refuses is
        // searched for afresh on the next call, so a failed attempt leaves no entry behind.
        const Kx::Result r = service->QueryInterface(IID_IKxProtocol, reinterpret_cast<void**>(out));
        if (Kx::Succeeded(r))
            m_serviceCache[format] = service;
        return r;
    });
}

Kx::Result CKxManagedDevice::GetService(Kx::Guid type, Kx::Guid format, IKxObject** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    Kx::Result r = Kx::EKX_NOT_FOUND;
    const Kx::Result walked = ForEachChild(static_cast<IKxObject*>(this), 0, [&](IKxObject* child) {
        // A null format matches any format, so the first child of the wanted type is taken.
        if (Kx::TypeOf(child) != type || (!format.IsNull() && FormatOf(child) != format))
            return true;
        r = child->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
        return false;
    });
    // A failed walk takes precedence. Otherwise the result is that of the matching child's query,
    // or EKX_NOT_FOUND when no child matched.
    return Kx::Failed(walked) ? walked : r;
}

Kx::Result CKxManagedDevice::GetServiceObject(void** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    Kx::Result r = Kx::EKX_NOT_FOUND;
    const Kx::Result walked = ForEachChild(static_cast<IKxObject*>(this), 0, [&](IKxObject* child) {
        if (Kx::TypeOf(child) != kTypeDeviceService)
            return true;
        // The type id of the service also serves as the interface id asked for.
        r = child->QueryInterface(kTypeDeviceService, out);
        return false;
    });
    return Kx::Failed(walked) ? walked : r;
}

Kx::Result CKxManagedDevice::GetXCodingProfiles(IKxDeviceXCodingProfiles** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    return Kx::Guard([&]() -> Kx::Result {
        std::u16string code;
        // A missing model code is reported as EKX_NOT_AVAILABLE whatever the read failed with,
        // since the profiles are looked up by that code.
        if (Kx::Failed(ReadText(static_cast<IKxObject*>(this), kKeyModelCode, Kx::kPropFlagsPublic, &code)))
            return Kx::EKX_NOT_AVAILABLE;
        CKxPtr<IKxEngineAccess> engine;
        Kx::CheckResult(EngineAccess(engine));
        return engine->CreateDeviceXCodingProfiles(code.c_str(), out);
    });
}

Kx::Result CKxManagedDevice::Refresh(uint32_t)
{
    return Kx::Guard([&]() -> Kx::Result {
        // Formats the phone does not offer are passed over, and the result is still KX_OK when
        // none could be read. A failed database write, by contrast, does fail the refresh.
        bool anyRead = false;
        for (const Kx::Guid& format : {kFormatFidObexFt, kFormatFidMtp, kFormatFidSivlo}) {
            CKxPtr<IKxUnknown> unknown;
            if (Kx::Failed(GetServiceInterface(format, Kx::Guid(), unknown.ResetForOutput())))
                continue;
            CKxPtr<IKxProtocol> protocol;
            CKxPtr<IKxDeviceInfo> info;
            if (Kx::Failed(protocol.QueryFrom(unknown.Get())) || Kx::Failed(info.QueryFrom(unknown.Get())))
                continue;
            uint32_t handle = 0;
            if (Kx::Failed(protocol->OpenSession(&handle, 0)))
                continue;
            // The read stands left of the "or" on purpose: the other way round, the first success
            // would short-circuit and the remaining formats would not be read.
            anyRead = Kx::Succeeded(info->ReadDeviceInfo(handle, static_cast<IKxObject*>(this))) || anyRead;
            Kx::IgnoreResult(protocol->CloseSession(handle)); // closing a read-only session
        }
        if (anyRead) {
            CKxPtr<IKxDatabase> db;
            if (Kx::Succeeded(GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput()))) && db)
                Kx::CheckResult(db->WriteObject(static_cast<IKxObject*>(this), Kx::Db::kWriteMerge));
        }
        return Kx::KX_OK;
    });
}

// ---- properties -----------------------------------------------------------------------

Kx::Result CKxManagedDevice::GetPropInfoList(IKxPropInfoList** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&] {
        // The local pointer's reference ends with the lambda; the query gives the caller its own.
        CKxPtr<CKxPropInfoMobileDevice> list(new CKxPropInfoMobileDevice());
        return list->QueryInterface(IID_IKxPropInfoList, reinterpret_cast<void**>(out));
    });
}

Kx::Result CKxManagedDevice::GetPropertyDirect(Kx::PropKey key, IKxVariant** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    return Kx::Guard([&]() -> Kx::Result {
        CKxAutoLock hold(&m_objectLock);
        Kx::CheckResult(hold.Lock(kDeviceLockWaitMs));
        for (const Source& source : m_sources) {
            CKxPtr<IKxObjectInternal> internal;
            // A source without the internal interface cannot answer directly and is skipped.
            if (Kx::Failed(internal.QueryFrom(source.object.Get())))
                continue;
            const Kx::Result r = internal->GetPropertyDirect(key, out);
            if (Kx::Succeeded(r))
                return r;
            if (!IsNotSupported(r))
                return r;
        }
        // Reached when there are no sources or when each one was skipped or answered "not
        // supported".
        return ReadOverProtocol(key, out);
    });
}

Kx::Result CKxManagedDevice::ReadOverProtocol(const Kx::PropKey& key, IKxVariant** out)
{
    const bool imsi = key == kKeyImsi;
    const bool status = key == kKeyBatteryLevel || key == kKeyChargingStatus || key == kKeyNetworkLevel
                        || key == kKeyPublicId;
    // Keys outside this short list are refused before any service is searched for or session
    // opened.
    if (!imsi && !status)
        return Kx::EKX_NOT_SUPPORTED;
    CKxPtr<IKxUnknown> unknown;
    // The IMSI comes from the OBEX FT service, the other four keys from the kFormatFidSivlo one.
    // When the phone has no such service, the failure goes back unchanged.
    Kx::CheckResult(GetServiceInterface(imsi ? kFormatFidObexFt : kFormatFidSivlo, Kx::Guid(), unknown.ResetForOutput()));
    CKxPtr<CKxVariant> value(new CKxVariant());
    // Once a session is open, failures are gathered here instead of returned at once, so that
    // control always reaches the matching CloseSession.
    Kx::Result read = Kx::KX_OK;
    if (imsi) {
        CKxPtr<IKxProtocolOBEXFT> obex;
        Kx::CheckResult(obex.QueryFrom(unknown.Get()));
        uint32_t handle = 0;
        Kx::CheckResult(obex->OpenSession(&handle, 0));
        CKxPtr<IKxString> text;
        read = obex->GetImsi(handle, text.ResetForOutput());
        if (Kx::Succeeded(read) && text)
            read = value->SetString(text);
        else if (Kx::Succeeded(read))
            read = Kx::EKX_NOT_FOUND;
        Kx::IgnoreResult(obex->CloseSession(handle)); // closing a read-only session
    } else {
        CKxPtr<IKxDeviceStatus> device;
        Kx::CheckResult(device.QueryFrom(unknown.Get()));
        CKxPtr<IKxProtocol> protocol;
        Kx::CheckResult(protocol.QueryFrom(unknown.Get()));
        uint32_t handle = 0;
        Kx::CheckResult(protocol->OpenSession(&handle, 0));
        uint8_t byte = 0;
        if (key == kKeyPublicId) {
            CKxPtr<CKxData> data(new CKxData());
            read = device->GetPublicId(handle, data);
            if (Kx::Succeeded(read))
                read = value->SetData(data);
        } else if (key == kKeyChargingStatus) {
            // For example, a byte of 1 gives false, while 0 or 2 gives true.
            read = device->GetChargingStatus(handle, &byte);
            // The stack reports 1 while the phone is not charging.
            if (Kx::Succeeded(read))
                read = value->SetBool(byte != 1);
        } else {
            read = key == kKeyBatteryLevel ? device->GetBatteryLevel(handle, &byte)
                                           : device->GetNetworkLevel(handle, &byte);
            if (Kx::Succeeded(read))
                read = value->SetUInt8(byte);
        }
        Kx::IgnoreResult(protocol->CloseSession(handle)); // closing a read-only session
    }
    // A failed read becomes EKX_NOT_FOUND whatever its cause. A session that could not be opened
    // has already returned its own code above.
    if (Kx::Failed(read))
        return Kx::EKX_NOT_FOUND;
    return value->QueryInterface(IID_IKxVariant, reinterpret_cast<void**>(out));
}

Kx::Result CKxManagedDevice::SetPropertyDirect(Kx::PropKey key, IKxVariant* value)
{
    return Kx::Guard([&]() -> Kx::Result {
        CKxAutoLock hold(&m_objectLock);
        Kx::CheckResult(hold.Lock(kDeviceLockWaitMs));
        if (m_sources.empty())
            return Kx::EKX_NOT_FOUND;
        // Stands until a source is asked. Unlike reading, writing has no fallback to the protocol:
        // if all sources decline, the last one's code is the answer.
        Kx::Result r = Kx::EKX_NOT_SUPPORTED;
        for (const Source& source : m_sources) {
            CKxPtr<IKxObjectInternal> internal;
            r = internal.QueryFrom(source.object.Get());
            if (Kx::Succeeded(r))
                r = internal->SetPropertyDirect(key, value);
            if (Kx::Succeeded(r) || !IsNotSupported(r))
                return r;
        }
        return r;
    });
}

Kx::Result CKxManagedDevice::SetPropertyImpl(Kx::PropKey key, IKxVariant* value, uint32_t flags)
{
    // Compared as a whole value, not as a bit: flags that combine kPropFlagsDatabase with another
    // bit go straight to the base and do not reach the phone.
    if (flags != Kx::kPropFlagsDatabase)
        return CKxDeviceObject::SetPropertyImpl(key, value, flags);
    return Kx::Guard([&]() -> Kx::Result {
        // A write to the phone: the local value changes only once a source
        // took it, so that a refused write leaves the device as it was.
        {
            CKxAutoLock hold(&m_objectLock);
            Kx::CheckResult(hold.Lock(kDeviceLockWaitMs));
            if (m_sources.empty())
                return Kx::EKX_NOT_FOUND;
            // These two tell apart a key no source knows from one that is known but read-only. The
            // first is stored locally without the phone; the second is refused with
            // EKX_NO_PERMISSION.
            bool described = false;
            bool written = false;
            for (const Source& source : m_sources) {
                CKxPtr<IKxPropInfo> info;
                if (Kx::Failed(source.object->GetPropertyInfoImpl(key, info.ResetForOutput())) || !info)
                    continue;
                described = true;
                uint32_t infoFlags = 0;
                // With flags of 3 the writable bit is set and the source is written; with 1 it is
                // not, and the source counts only as having described the key.
                if (Kx::Failed(info->GetFlags(&infoFlags)) || !(infoFlags & kPropInfoWritable))
                    continue;
                written = true;
                // Each source that allows it gets the value, not just the first. A failure leaves
                // the lambda here, before the base stores anything.
                Kx::CheckResult(source.object->SetPropertyImpl(key, value, Kx::kPropFlagsDatabase));
            }
            if (described && !written)
                return Kx::EKX_NO_PERMISSION;
        }
        // Runs after the inner block has released the object lock, so the local write does not
        // hold up other users of the sources.
        return CKxDeviceObject::SetPropertyImpl(key, value, flags);
    });
}
