// The managed device's lock, object commands, device events, status
// subscriptions and device picture.

#include "KxManagedDevice.h"

#include "CKxAutoLock.h"
#include "KxCommandSets.h"
#include "KxDatabaseIf.h"
#include "KxDeviceStream.h"
#include "KxHeaderIds.h"
#include "KxParamList.h"
#include "KxSys.h"
#include "KxTreeIds.h"
#include "KxTreeWalk.h"

#include <algorithm>

using namespace Kx::Tree;

namespace {

// Bit tested in the flags of Lock: when set, the phone is taken from the stack before the lock
// counts as taken. The plain Lock() passes it.
constexpr uint32_t kLockReleasesPhone = 1;
constexpr uint32_t kParamLockValue = 1;
constexpr uint32_t kResourceModeRead = 1;
constexpr uint32_t kResourceModeWrite = 2;
// Name tried last in GetResourceStreamImpl, when no picture goes by the device type's own name.
const char16_t* const kGenericPicture = u":/Generic";
const char* const kKeepAwakeReason = "A phone is held by Kestrix";

// The devices each thread has locked. A lock belongs to the session thread
// that took it: when that thread ends (its session closed, or its client
// went away) every lock it still holds ends with it.
class ThreadLocks {
public:
    // A thread records only itself here, so one thread id serves for the whole list. The entry's
    // smart pointer holds the device for as long as it is listed.
    void Add(CKxManagedDevice* device, uint32_t thread)
    {
        m_thread = thread;
        m_devices.emplace_back(device);
    }
    // Takes out one entry at most. A device that is not listed is ignored, which the destructor
    // relies on.
    void Remove(CKxManagedDevice* device)
    {
        const auto it = std::find_if(m_devices.begin(), m_devices.end(),
                                     [&](const CKxPtr<CKxManagedDevice>& d) { return d.Get() == device; });
        if (it != m_devices.end())
            m_devices.erase(it);
    }
    ~ThreadLocks()
    {
        // The list is moved to a local first because EndLockOfThread leads through Unlock back to
        // Remove on this same object. Remove then searches an empty list instead of erasing from
        // the one being walked.
        std::vector<CKxPtr<CKxManagedDevice>> devices;
        devices.swap(m_devices);
        for (auto& device : devices)
            device->EndLockOfThread(m_thread);
    }

private:
    uint32_t m_thread = 0;
    std::vector<CKxPtr<CKxManagedDevice>> m_devices;
};

// One list per thread. Its destructor runs when the thread exits, and that is what ends forgotten
// locks.
thread_local ThreadLocks t_locks;

CKxPtr<CKxParamList> NewParams()
{
    return CKxPtr<CKxParamList>(new CKxParamList());
}

// Has no Guard of its own: the callers run it inside theirs, and a new caller should do the same.
Kx::Result SetUInt32Param(CKxParamList* params, uint32_t id, uint32_t value)
{
    CKxVariant v;
    Kx::CheckResult(v.SetUInt32(value));
    return params->SetParam(id, &v);
}

// True when `serial` stands in `text` as a whole component: letter case
// ignored, and neither neighbour a letter or a digit.
bool ContainsSerial(const std::u16string& text, const std::u16string& serial)
{
    // Folds only the ASCII letters A to Z; other characters must match exactly.
    const auto fold = [](char16_t c) -> char16_t { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; };
    const auto alnum = [](char16_t c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    };
    // An empty serial has nothing to compare and would match at the first open place, so it is
    // refused here.
    if (serial.empty() || serial.size() > text.size())
        return false;
    // A hit with a closed neighbour does not end the search. For "AB12" in "xab12-ab12", the hit
    // at 1 fails because "x" stands before it; the hit at 6 has "-" before it and the end of the
    // text after it, so the answer is true.
    for (size_t at = 0; at + serial.size() <= text.size(); ++at) {
        bool same = true;
        for (size_t i = 0; i < serial.size() && same; ++i)
            same = fold(text[at + i]) == fold(serial[i]);
        if (!same)
            continue;
        const bool openBefore = at == 0 || !alnum(text[at - 1]);
        const size_t end = at + serial.size();
        const bool openAfter = end == text.size() || !alnum(text[end]);
        if (openBefore && openAfter)
            return true;
    }
    return false;
}

} // namespace

// ---- the device lock -------------------------------------------------------------

Kx::Result CKxManagedDevice::Lock()
{
    // The handle can be dropped because it equals the caller's thread id. Unlock() looks that id
    // up again, so it must be called on the thread that called Lock().
    uint32_t handle = 0;
    return Lock(0, kLockReleasesPhone, &handle);
}

Kx::Result CKxManagedDevice::Unlock()
{
    return Unlock(Kx::CurrentThreadId());
}

// Answers whether somebody else holds the lock: the holder itself gets false, as does everyone
// while the owner is 0. It reads the owner once, without m_lockMutex, so a listener may ask while
// Lock or Unlock is still running.
bool CKxManagedDevice::IsLocked()
{
    const uint32_t owner = m_lockOwner.load();
    return owner != 0 && owner != Kx::CurrentThreadId();
}

// Takes the lock in a fixed order: refuse if owned, ask the listeners, free the phone, announce,
// then record the owner. m_lockMutex is held throughout, so two threads cannot both find the owner
// 0. The listeners are called with it held too, and as std::mutex is not recursive they must not
// call Lock or Unlock on this device.
Kx::Result CKxManagedDevice::Lock(uint32_t value, uint32_t flags, uint32_t* handle)
{
    if (!handle)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        std::lock_guard<std::mutex> hold(m_lockMutex);
        // The lock does not nest: its holder asking again is refused too.
        if (m_lockOwner.load() != 0)
            return Kx::EKX_DEVICE_LOCKED;
        CKxPtr<CKxParamList> params = NewParams();
        Kx::CheckResult(SetUInt32Param(params, kParamLockValue, value));
        // Only the answer EKX_NOT_ALLOWED stops the lock. Other failures do not, among them the
        // EKX_NOT_FOUND that comes back when nobody listens.
        const Kx::Result asked = NotifyCommandListeners(kEventLockRequested, params);
        if (asked == Kx::EKX_NOT_ALLOWED)
            return asked;
        // A failure here, such as the object lock not coming free in time, ends the call with the
        // owner still 0, so the device stays unlocked.
        if (flags & kLockReleasesPhone)
            Kx::CheckResult(ReleaseFromStack());
        // The same list is used again for the next event, which must not carry the lock value.
        Kx::CheckResult(params->Clear());
        Kx::IgnoreResult(NotifyCommandListeners(kEventLocked, params)); // news only: nobody may refuse it now
        // The thread id is both the owner mark and the handle given out; Unlock compares the two.
        const uint32_t me = Kx::CurrentThreadId();
        m_lockOwner = me;
        *handle = me;
        t_locks.Add(this, me);
        // Kept in a member so that it lasts as long as the lock; Unlock resets it.
        m_awake = Kx::Shell::CurrentKeepAwake()->Acquire(kKeepAwakeReason);
        return Kx::KX_OK;
    });
}

// Asks each child of the physical sources that offers IKxProtocol to release the device, then
// tells the stack of the lock. Lock calls this with m_lockMutex held, so the order is m_lockMutex
// first, m_objectLock second. Code that needs both must keep that order or risk a deadlock.
Kx::Result CKxManagedDevice::ReleaseFromStack()
{
    // Never goes on without the object lock: the sources may be pruned
    // meanwhile.
    CKxAutoLock hold(&m_objectLock);
    Kx::CheckResult(hold.Lock(kDevicePruneWaitMs));
    for (const Source& source : m_sources) {
        if (Kx::TypeOf(source.object) != kTypePhysical)
            continue;
        Kx::IgnoreResult(ForEachChild(source.object, 0, [](IKxObject* child) { // a source that cannot list holds nothing
            CKxPtr<IKxProtocol> protocol;
            if (Kx::Succeeded(protocol.QueryFrom(child)))
                Kx::IgnoreResult(protocol->ReleaseDevice()); // the stack's answer changes nothing here
            return true;
        }));
    }
    TellStack(kStackCommandLocked);
    return Kx::KX_OK;
}

// Sends the code as a kSetObject command with no parameters to the Perrow bus object. It returns
// nothing, so neither locking nor unlocking can fail on the stack's account.
void CKxManagedDevice::TellStack(uint32_t code)
{
    CKxPtr<IKxEngineAccess> engine;
    CKxPtr<IKxObject> bus;
    // The order of the tests matters: the engine pointer is used only once EngineAccess has
    // succeeded. A lookup that succeeds but yields no bus counts as no stack.
    if (Kx::Failed(EngineAccess(engine))
        || Kx::Failed(engine->FindTopLevelObject(kFormatPerrowBus, bus.ResetForOutput())) || !bus)
        return; // without the stack there is nobody to tell
    CKxPtr<CKxParamList> params = NewParams();
    Kx::IgnoreResult(bus->ExecuteCommandImpl({Kx::Cmd::kSetObject, code}, params)); // the stack's answer is not ours
}

Kx::Result CKxManagedDevice::Unlock(uint32_t handle)
{
    return Kx::Guard([&]() -> Kx::Result {
        std::lock_guard<std::mutex> hold(m_lockMutex);
        // The owner is compared under the mutex, so a handle from a lock that has since passed to
        // another thread is refused.
        if (handle != m_lockOwner.load())
            return Kx::EKX_INVALID_PARAMETER;
        TellStack(kStackCommandUnlocked);
        m_lockOwner = 0;
        // t_locks is the calling thread's own list. When another thread unlocks with the handle,
        // the holder's entry cannot be reached from here and stays in that thread's list;
        // EndLockOfThread compares the owner before it acts on it.
        if (handle == Kx::CurrentThreadId())
            t_locks.Remove(this);
        CKxPtr<CKxParamList> params = NewParams();
        // The owner is already 0 here, so a listener that asks IsLocked gets false.
        Kx::IgnoreResult(NotifyCommandListeners(kEventUnlocked, params)); // news only
        m_awake.reset();
        return Kx::KX_OK;
    });
}

// Called from the list of a thread that is ending. The test for 0 keeps an unlocked device, whose
// owner is 0, from matching. The owner is read here without the mutex, but Unlock compares it
// again under the mutex and refuses if it has changed.
void CKxManagedDevice::EndLockOfThread(uint32_t thread)
{
    if (thread != 0 && m_lockOwner.load() == thread)
        Kx::IgnoreResult(Unlock(thread)); // the holder is gone: nobody waits for the answer
}

// ---- events ------------------------------------------------------------------------

Kx::Result CKxManagedDevice::NotifyCommandListeners(uint32_t code, IKxParamList* parameters)
{
    // The loop works on its own list of held sinks, so a listener that adds or removes a sink
    // during the call does not disturb it.
    const std::vector<CKxPtr<IKxUnknown>> sinks = SinksOf(IID_IKxCommandNotify);
    // Remains the answer when no sink offers IKxCommandNotify; OnServiceUpdateProgress turns this
    // code into success.
    Kx::Result r = Kx::EKX_NOT_FOUND;
    for (const auto& sink : sinks) {
        CKxPtr<IKxCommandNotify> listener;
        if (Kx::Failed(listener.QueryFrom(sink.Get())))
            continue;
        r = listener->OnCommand({kDeviceEvents, code}, parameters);
    }
    return r;
}

// Passes a command event on to this device's own listeners with key and parameters unchanged,
// whereas NotifyCommandListeners puts its codes under kDeviceEvents.
Kx::Result CKxManagedDevice::OnCommand(Kx::KxCmdId key, IKxParamList* parameters)
{
    return Kx::Guard([&]() -> Kx::Result {
        const std::vector<CKxPtr<IKxUnknown>> sinks = SinksOf(IID_IKxCommandNotify);
        Kx::Result r = Kx::EKX_NOT_FOUND;
        for (const auto& sink : sinks) {
            CKxPtr<IKxCommandNotify> listener;
            if (Kx::Succeeded(listener.QueryFrom(sink.Get())))
                r = listener->OnCommand(key, parameters);
        }
        return r;
    });
}

Kx::Result CKxManagedDevice::OnServiceUpdateProgress(uint32_t first, uint32_t second)
{
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<CKxParamList> params = NewParams();
        Kx::CheckResult(SetUInt32Param(params, 0, first));
        Kx::CheckResult(SetUInt32Param(params, 1, second));
        const Kx::Result r = NotifyCommandListeners(kEventServiceUpdate, params);
        // Progress that nobody listens to is not an error for the sender; a listener's other
        // failures are passed back.
        return r == Kx::EKX_NOT_FOUND ? Kx::KX_OK : r;
    });
}

// The two bytes travel widened to uint32_t as parameters 0 and 1. Unlike service update progress,
// an event without listeners returns EKX_NOT_FOUND.
Kx::Result CKxManagedDevice::OnStatusPair(uint8_t first, uint8_t second)
{
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<CKxParamList> params = NewParams();
        Kx::CheckResult(SetUInt32Param(params, 0, first));
        Kx::CheckResult(SetUInt32Param(params, 1, second));
        return NotifyCommandListeners(kEventStatusPair, params);
    });
}

Kx::Result CKxManagedDevice::OnStatusByte(uint8_t value)
{
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<CKxParamList> params = NewParams();
        Kx::CheckResult(SetUInt32Param(params, 0, value));
        return NotifyCommandListeners(kEventStatusByte, params);
    });
}

// ---- notifications and status subscriptions -------------------------------------

Kx::Result CKxManagedDevice::EnableNotificationsImpl(Kx::Guid iid, IKxUnknown* sink)
{
    // Command sinks stay with the device itself, where SinksOf finds them; they are not offered to
    // the sources.
    if (iid == IID_IKxCommandNotify)
        return CKxDeviceObject::EnableNotificationsImpl(iid, sink);
    return Kx::Guard([&]() -> Kx::Result {
        CKxAutoLock hold(&m_objectLock);
        Kx::CheckResult(hold.Lock(kDeviceLockWaitMs));
        // The first mobile source that accepts the sink ends the search. Only when none does is
        // the device itself subscribed at its own status service.
        for (const Source& source : m_sources) {
            if (Kx::TypeOf(source.object) == kTypeMobile
                && Kx::Succeeded(source.object->EnableNotificationsImpl(iid, sink)))
                return Kx::KX_OK;
        }
        return StatusSubscription(iid, true);
    });
}

Kx::Result CKxManagedDevice::DisableNotificationsImpl(Kx::Guid iid, IKxUnknown* sink)
{
    if (iid == IID_IKxCommandNotify)
        return CKxDeviceObject::DisableNotificationsImpl(iid, sink);
    return Kx::Guard([&]() -> Kx::Result {
        CKxAutoLock hold(&m_objectLock);
        Kx::CheckResult(hold.Lock(kDeviceLockWaitMs));
        for (const Source& source : m_sources) {
            if (Kx::TypeOf(source.object) == kTypeMobile
                && Kx::Succeeded(source.object->DisableNotificationsImpl(iid, sink)))
                return Kx::KX_OK;
        }
        // No open session means no status kind is subscribed, so there is nothing to undo and the
        // service need not be looked up.
        if (m_statusHandle == 0)
            return Kx::KX_OK;
        return StatusSubscription(iid, false);
    });
}

// Object lock held by the caller.
Kx::Result CKxManagedDevice::StatusSubscription(const Kx::Guid& kind, bool subscribe)
{
    // The object lock guards m_statusHandle and m_statusKinds, which have to change together: the
    // session is open only while some kind is listed.
    KX_ASSERT_HELD(m_objectLock, "a status subscription changes under the device's object lock");
    using Op = Kx::Result (IKxDeviceStatus::*)(uint32_t, IKxDeviceStatusNtf*);
    // Picks the member function for the kind and direction; it stays null for an unknown kind.
    // That is tested only after the service lookup, so a missing service is reported first.
    Op op = nullptr;
    if (kind == kStatusBattery)
        op = subscribe ? &IKxDeviceStatus::SubscribeBattery : &IKxDeviceStatus::UnsubscribeBattery;
    else if (kind == kStatusNetwork)
        op = subscribe ? &IKxDeviceStatus::SubscribeNetwork : &IKxDeviceStatus::UnsubscribeNetwork;
    else if (kind == kStatusNewMessages)
        op = subscribe ? &IKxDeviceStatus::SubscribeNewMessages : &IKxDeviceStatus::UnsubscribeNewMessages;
    CKxPtr<IKxUnknown> unknown;
    Kx::CheckResult(GetServiceInterface(kFormatFidSivlo, Kx::Guid(), unknown.ResetForOutput()));
    CKxPtr<IKxDeviceStatus> status;
    Kx::CheckResult(status.QueryFrom(unknown.Get()));
    CKxPtr<IKxProtocol> protocol;
    Kx::CheckResult(protocol.QueryFrom(unknown.Get()));
    // A kind the phone has no subscription for is refused, and opens
    // nothing that would stay open.
    if (!op)
        return Kx::EKX_NOT_SUPPORTED;
    IKxDeviceStatusNtf* self = static_cast<IKxDeviceStatusNtf*>(this);
    if (subscribe) {
        // All kinds share one session. Subscribing battery opens it and network reuses it;
        // unsubscribing battery leaves network listed and the session open, and unsubscribing
        // network empties the list and closes it.
        if (m_statusHandle == 0)
            Kx::CheckResult(protocol->OpenSession(&m_statusHandle, 0));
        const Kx::Result r = (status.Get()->*op)(m_statusHandle, self);
        // A kind is listed once however often it is subscribed, so a single successful unsubscribe
        // removes it.
        if (Kx::Succeeded(r) && std::find(m_statusKinds.begin(), m_statusKinds.end(), kind) == m_statusKinds.end())
            m_statusKinds.push_back(kind);
        // The list is empty here when the first subscription was refused, so the session just
        // opened is closed again. With another kind listed it stays open.
        if (m_statusKinds.empty()) {
            Kx::IgnoreResult(protocol->CloseSession(m_statusHandle)); // nothing subscribed keeps it
            m_statusHandle = 0;
        }
        return r;
    }
    const Kx::Result r = (status.Get()->*op)(m_statusHandle, self);
    // After a failed unsubscribe the kind stays listed, which also keeps the session open for
    // another try.
    if (Kx::Succeeded(r))
        m_statusKinds.erase(std::remove(m_statusKinds.begin(), m_statusKinds.end(), kind), m_statusKinds.end());
    if (m_statusKinds.empty()) {
        Kx::IgnoreResult(protocol->CloseSession(m_statusHandle)); // the stack's answer changes nothing
        m_statusHandle = 0;
    }
    return r;
}

// ---- object commands ------------------------------------------------------------------

Kx::Result CKxManagedDevice::HandleCommand(Kx::PropKey command, IKxParamList* params)
{
    return Kx::Guard([&]() -> Kx::Result {
        // The volume is found by the device's own serial number; if that cannot be read, the
        // command fails before any volume is looked at.
        if (command == kCommandEject) {
            std::u16string serial;
            Kx::CheckResult(ReadText(static_cast<IKxObject*>(this), kKeySerialNumber, Kx::kPropFlagsPublic, &serial));
            return EjectVolume(serial);
        }
        if (command.category == kServiceUpdateCommands
            && (command.number == kServiceUpdateQuery || command.number == kServiceUpdateStart
                || command.number == kServiceUpdateTouch))
            return ServiceUpdate(command, params);
        return Kx::EKX_NOT_SUPPORTED;
    });
}

Kx::Result CKxManagedDevice::ServiceUpdate(const Kx::PropKey& command, IKxParamList* params)
{
    CKxPtr<IKxUnknown> unknown;
    if (Kx::Failed(GetServiceInterface(kFormatFidObexFt, Kx::Guid(), unknown.ResetForOutput()))) {
        // No OBEX file transfer of our own: a source that is a phone of its
        // own may know the command.
        CKxAutoLock hold(&m_objectLock);
        Kx::CheckResult(hold.Lock(kDeviceLockWaitMs));
        // Tells two cases apart: EKX_NOT_FOUND when there is no source at all, EKX_NOT_SUPPORTED
        // when no mobile source knows the command.
        if (m_sources.empty())
            return Kx::EKX_NOT_FOUND;
        for (const Source& source : m_sources) {
            if (Kx::TypeOf(source.object) != kTypeMobile)
                continue;
            const Kx::Result r = source.object->ExecuteCommandImpl(command, params);
            // Any other answer, a failure included, comes from a source that knows the command and
            // is final.
            if (r != Kx::EKX_NOT_SUPPORTED)
                return r;
        }
        return Kx::EKX_NOT_SUPPORTED;
    }
    CKxPtr<IKxProtocolOBEXFT> obex;
    Kx::CheckResult(obex.QueryFrom(unknown.Get()));
    uint32_t handle = 0;
    Kx::CheckResult(obex->OpenSession(&handle, 0));
    // From here on failures are collected in r instead of going through CheckResult, so that the
    // session opened above is closed on these paths too. kServiceUpdateTouch enters neither
    // branch: it only opens and closes the session.
    Kx::Result r = Kx::KX_OK;
    if (command.number == kServiceUpdateQuery) {
        bool first = false;
        bool second = false;
        r = obex->GetServiceUpdateState(handle, &first, &second);
        // Without a parameter list the query still runs, and its result code is the whole answer.
        // The two states go to parameters 1 and 2, not 0 and 1 as in the events.
        if (Kx::Succeeded(r) && params) {
            CKxVariant a(first);
            CKxVariant b(second);
            r = params->SetParam(1, &a);
            if (Kx::Succeeded(r))
                r = params->SetParam(2, &b);
        }
    } else if (command.number == kServiceUpdateStart) {
        // The sink is set before the start so that no early progress is missed; if it is refused,
        // the update is not started.
        r = obex->SetServiceUpdateSink(handle, static_cast<IKxDeviceServiceUpdateNtf*>(this));
        if (Kx::Succeeded(r))
            r = obex->StartServiceUpdate(handle, static_cast<IKxObject*>(this));
    }
    Kx::IgnoreResult(obex->CloseSession(handle)); // the command's own answer is what counts
    return r;
}

// Walks from the bus to the local computer, its file services and their volumes, and ejects the
// first volume whose mount id contains the serial as a whole component.
Kx::Result CKxManagedDevice::EjectVolume(const std::u16string& serial)
{
    // Without a serial number every volume would match.
    if (serial.empty())
        return Kx::EKX_INVALID_PARAMETER;
    CKxPtr<IKxObject> parent;
    {
        // Only the pointer is copied under m_busLock. The copy holds the bus during the walk, and
        // the lock is not kept while other objects are called.
        std::lock_guard<std::mutex> hold(m_busLock);
        parent = m_bus;
    }
    if (!parent)
        return Kx::EKX_NOT_INITIALIZED;
    CKxPtr<IKxObjectEnumerator> bus;
    Kx::CheckResult(bus.QueryFrom(parent.Get()));
    CKxPtr<IKxObject> computer;
    Kx::CheckResult(bus->GetObject(kLocalComputerId, computer.ResetForOutput()));
    Kx::Result answer = Kx::EKX_NOT_FOUND;
    bool done = false;
    Kx::CheckResult(ForEachChild(computer, 0, [&](IKxObject* service) {
        if (Kx::TypeOf(service) != kTypeFileService)
            return true;
        Kx::IgnoreResult(ForEachChild(service, 1, [&](IKxObject* volume) { // a service that cannot list has no volume
            std::u16string mountId;
            if (Kx::Failed(ReadText(volume, kKeyMountUniqueId, Kx::kPropFlagsPublic, &mountId))
                || !ContainsSerial(mountId, serial))
                return true;
            CKxPtr<CKxParamList> none = NewParams();
            answer = volume->ExecuteCommandImpl(kCommandEject, none);
            done = true;
            return false;
        }));
        // Returning false from the inner walk ends only that service's volumes; done ends the
        // outer walk as well. One volume at most gets the command, even if it refuses.
        return !done;
    }));
    return answer;
}

// ---- the device picture ----------------------------------------------------------------

Kx::Result CKxManagedDevice::SetResource(const Kx::Guid& id, IKxPropertyList* properties, bool served)
{
    return AddResourceItem(id, properties, served);
}

// Writing goes to the database alone. Reading tries the database, then the sources, then the
// built-in picture for the device type and last the generic one.
Kx::Result CKxManagedDevice::GetResourceStreamImpl(Kx::Guid id, uint32_t mode, IKxResStream** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    if (mode != kResourceModeRead && mode != kResourceModeWrite)
        return Kx::EKX_NOT_SUPPORTED;
    return Kx::Guard([&]() -> Kx::Result {
        CKxAutoLock hold(&m_objectLock);
        // Never without the lock: the sources may change meanwhile.
        Kx::CheckResult(hold.Lock(kDeviceLockWaitMs));
        CKxPtr<IKxDatabase> db;
        // The result is kept, not checked, because reading can go on without a database while
        // writing cannot.
        const Kx::Result hasDb = GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput()));
        if (mode == kResourceModeWrite) {
            if (Kx::Failed(hasDb) || !db)
                return Kx::Failed(hasDb) ? hasDb : Kx::EKX_NOT_FOUND;
            // An existing resource is opened; one is created only when that fails.
            if (Kx::Succeeded(db->OpenResourceStream(HeaderOid(), id, kResourceModeWrite, out)))
                return Kx::KX_OK;
            return db->CreateResource(HeaderOid(), id, 0, nullptr, out);
        }
        if (db && Kx::Succeeded(db->OpenResourceStream(HeaderOid(), id, kResourceModeRead, out)))
            return Kx::KX_OK;
        *out = nullptr;
        for (const Source& source : m_sources) {
            CKxPtr<IKxResourceManager> manager;
            if (Kx::Failed(manager.QueryFrom(source.object.Get())))
                continue;
            // Success without a stream does not count, so the next source is asked.
            if (Kx::Succeeded(manager->GetResourceStream(kResourceDevicePicture, kResourceModeRead, out,
                                                         Kx::kResourceScopeOwn))
                && *out)
                return Kx::KX_OK;
            *out = nullptr;
        }
        std::u16string deviceType;
        if (Kx::Failed(ReadText(static_cast<IKxObject*>(this), kKeyDeviceType, Kx::kPropFlagsPublic, &deviceType)))
            deviceType.clear();
        CKxPtr<CKxDeviceStream> stream(new CKxDeviceStream());
        // The generic name is tried only when the device type has no picture; if both fail, the
        // caller gets EKX_NOT_FOUND.
        if (!stream->SetResourceName(QString::fromStdU16String(deviceType))
            && !stream->SetResourceName(QString::fromStdU16String(kGenericPicture)))
            return Kx::EKX_NOT_FOUND;
        // The caller receives its own reference, so the stream outlives the local pointer.
        return stream->QueryInterface(IID_IKxResStream, reinterpret_cast<void**>(out));
    });
}
