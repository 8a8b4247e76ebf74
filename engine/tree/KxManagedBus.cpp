/*
 * Runs the managed bus from start to shutdown and decides when its children are scanned again.
 * Initialize registers the bus with the object store and starts the worker; Uninitialize stops the
 * worker first, then undoes the registration. Store notifications arrive in Notify, which relays
 * them to listeners or raises the refresh signal. The worker hands each signal back to OnSignal,
 * which starts a refreshing enumeration or an eject pass. LoadChildren fills a session with the
 * fixed devices, then with the merged phones.
 */
#include "KxManagedBus.h"

#include "KxHeaderIds.h"
#include "KxLogger.h"
#include "KxNetworkProbe.h"
#include "KxObjectStorageItf.h"
#include "KxParamList.h"
#include "KxTreeDevices.h"
#include "KxTreeIds.h"
#include "KxVariant.h"

using namespace Kx::Tree;

namespace {
// Flag of a load that makes only the fixed devices.
constexpr uint32_t kLoadFixedOnly = 0x80000000u;
constexpr uint32_t kEnumRefresh = 1;
} // namespace

// Holds the bus by plain pointer, so the bus must outlive the thread; StopWorker and the member
// order in the bus see to that.
class CKxManagedBus::Worker : public CKxThreadWin {
public:
    explicit Worker(CKxManagedBus* bus) : m_bus(bus) {}
    Kx::Result OnSignal(uint32_t, uint32_t signal) override { return m_bus->OnSignal(signal); }

private:
    CKxManagedBus* m_bus;
};

CKxManagedBus::CKxManagedBus() = default;

CKxManagedBus::~CKxManagedBus()
{
    // Covers a bus destroyed without Uninitialize; after one, the stop is merely asked for again.
    StopWorker();
}

bool CKxManagedBus::HasActiveNetworkInterface()
{
    return Kx::Network::HasActiveNetworkInterface();
}

Kx::Result CKxManagedBus::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetOid(kManagedBusId));
        Kx::CheckResult(SetType(kTypeManagedBus));
        Kx::CheckResult(SetName(u"Managed Bus"));
        const Kx::Result r = CKxBusObject::Initialize();
        if (Kx::Failed(r))
            return r;
        // The base class may have set bits of its own, so the bus's bit is added to them.
        uint32_t bits = 0;
        Kx::CheckResult(GetAttributes(&bits));
        Kx::CheckResult(SetAttributes(bits | kManagedBusAttribute));
        CKxPtr<IKxObjectStorage> store;
        // The store is optional: without it the bus still comes up, and m_notifyAdded stays false
        // so that Uninitialize has nothing to remove.
        if (Kx::Succeeded(GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput())))
            && store)
            m_notifyAdded = Kx::Succeeded(store->AddNotify(kManagedBusId, static_cast<IKxObjectNotify*>(this)));
        {
            // Reset before the worker starts: after an earlier Uninitialize the flag is still
            // true, and each Pause would end at once as cancelled.
            std::lock_guard<std::mutex> hold(m_stopLock);
            m_stopping = false;
        }
        if (!m_worker)
            m_worker = std::make_unique<Worker>(this);
        // A worker that does not start fails nothing here; the answer remains that of the base
        // class.
        if (Kx::Succeeded(m_worker->Start(nullptr, 0))) {
            for (uint32_t signal : {kSignalRefresh, kSignalAutoEject, kSignalAutoEjectRetry})
                Kx::IgnoreResult(m_worker->AddSignal(signal)); // a fresh set takes every id
        }
        return r;
    });
}

void CKxManagedBus::StopWorker()
{
    {
        // Set under the lock Pause waits with, so the stop cannot slip in between its test of the
        // flag and its wait and go unnoticed.
        std::lock_guard<std::mutex> hold(m_stopLock);
        m_stopping = true;
    }
    m_stopWake.notify_all();
    if (m_worker) {
        // Never killed: a worker that outlives the wait is joined by its
        // destructor, so nothing it uses goes before it has ended.
        if (Kx::Failed(m_worker->Stop(kBusWorkerStopMs)))
            Kx::Logger().AppendText("ManagedBus: the scan worker outlived its stop wait; its end is waited for");
    }
}

void CKxManagedBus::SetRoot(IKxObject* root)
{
    // The scan on the worker copies m_root under the same lock and works with its own reference,
    // so clearing the root does not pull it from under a running scan.
    std::lock_guard<std::mutex> hold(m_rootLock);
    m_root = root;
}

Kx::Result CKxManagedBus::Uninitialize()
{
    StopWorker();
    SetRoot(nullptr);
    if (m_notifyAdded) {
        CKxPtr<IKxObjectStorage> store;
        if (Kx::Succeeded(GetInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(store.ResetForOutput())))
            && store)
            Kx::IgnoreResult(store->RemoveNotify(kManagedBusId, static_cast<IKxObjectNotify*>(this))); // closing anyway
        m_notifyAdded = false;
    }
    return CKxBusObject::Uninitialize();
}

Kx::Result CKxManagedBus::SetSignal(uint32_t signal)
{
    if (!m_worker)
        return Kx::EKX_NOT_INITIALIZED;
    return m_worker->SetSignal(signal);
}

Kx::Result CKxManagedBus::LoadChildren(uint32_t options, IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        Kx::Result result = Kx::KX_OK;
        // Asking also marks the device seen, so one that is already there survives the refresh
        // without being made again. The network device is asked about only while an interface
        // works, which is how it drops out.
        if (!session->IsKnownObject(kLocalComputerId)) {
            CKxPtr<IKxObject> computer(static_cast<IKxObject*>(new CKxDeviceComputer()));
            result = InitializeChild(computer);
            if (Kx::Succeeded(result))
                result = session->AddObject(computer, 0);
        }
        // Without a working interface the network device is not seen, and
        // the refresh drops it.
        if (HasActiveNetworkInterface() && !session->IsKnownObject(kNetworkDeviceId)) {
            CKxPtr<IKxObject> network(static_cast<IKxObject*>(new CKxDeviceNetwork()));
            result = InitializeChild(network);
            if (Kx::Succeeded(result))
                result = session->AddObject(network, 0);
        }
        if (options & kLoadFixedOnly)
            return Kx::KX_OK;
        const Kx::Result merged = MergeBusDevices(session);
        return Kx::Failed(merged) ? merged : result;
    });
}

bool CKxManagedBus::Pause(uint32_t ms)
{
    std::unique_lock<std::mutex> hold(m_stopLock);
    // The wait yields the flag's value: true on a stop, also one set before the call, and false
    // when the time runs out, hence the negation.
    return !m_stopWake.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_stopping; });
}

Kx::Result CKxManagedBus::OnSignal(uint32_t signal)
{
    return Kx::Guard([&]() -> Kx::Result {
        switch (signal) {
        case kSignalRefresh: {
            CKxEnumContext* ctx = nullptr;
            // Beginning the enumeration with the refresh option is the whole job; the children are
            // not walked.
            const Kx::Result r = EnumObjectsBegin(kEnumRefresh, nullptr, nullptr, &ctx);
            if (Kx::Succeeded(r))
                Kx::IgnoreResult(EnumObjectsEnd(ctx)); // ending only frees the context
            // Failed passes are counted too.
            ++m_refreshes;
            return r;
        }
        case kSignalAutoEject:
            return AutoEjectPass(false);
        case kSignalAutoEjectRetry:
            if (!Pause(kAutoEjectRetryDelayMs))
                return Kx::EKX_CANCELLED;
            return AutoEjectPass(true);
        default:
            return Kx::KX_OK;
        }
    });
}

// Asks each Tirra phone whose auto-eject property reads true to eject. Failures in a first pass
// raise one retry signal after the walk, however many there were; the retry pass visits all such
// phones again and raises no further signal. The answer is that of the last eject, so with a
// failure followed by a success only retryWanted remembers the failure.
Kx::Result CKxManagedBus::AutoEjectPass(bool retry)
{
    CKxEnumContext* ctx = nullptr;
    Kx::Result r = EnumObjectsBegin(0, nullptr, nullptr, &ctx);
    if (Kx::Failed(r))
        return r;
    bool retryWanted = false;
    for (;;) {
        CKxPtr<IKxObject> child;
        if (Kx::Failed(EnumObjectsNext(ctx, child.ResetForOutput())) || !child)
            break;
        Kx::Guid format;
        if (Kx::Failed(child->GetFormat(&format)) || format != kFormatTirra)
            continue;
        CKxPtr<IKxVariant> value;
        bool autoEject = false;
        if (Kx::Failed(child->GetPropertyImpl(kKeyAutoEject, value.ResetForOutput(), Kx::kPropFlagsPublic)) || !value
            || Kx::Failed(value->GetBool(&autoEject)) || !autoEject)
            continue;
        CKxPtr<CKxParamList> params(new CKxParamList());
        r = child->ExecuteCommandImpl(kCommandEject, params);
        // A cancelled eject ends the walk and does not itself ask for a retry.
        if (r == Kx::EKX_CANCELLED)
            break;
        if (Kx::Failed(r) && !retry)
            retryWanted = true;
    }
    Kx::IgnoreResult(EnumObjectsEnd(ctx)); // ending only frees the context
    if (retryWanted)
        Kx::IgnoreResult(SetSignal(kSignalAutoEjectRetry)); // a stopping worker takes no retry
    return r;
}

Kx::Result CKxManagedBus::Notify(IKxObject* object, NotifyKind kind)
{
    return Kx::Guard([&]() -> Kx::Result {
        // Without an object nothing tells what changed, so the children are refreshed, but
        // m_busChanged is left alone and the buses are listed as they stand.
        if (!object)
            return SetSignal(kSignalRefresh);
        if (Kx::ClassOf(object) != Kx::kClassDevice)
            return Kx::KX_OK;
        const Kx::Guid type = Kx::TypeOf(object);
        // These phones are made and updated by the bus's own scan, so they are only relayed;
        // answering them with a refresh could set off scan after scan.
        if (type == kTypeMobile && Kx::PidOf(object) == kManagedBusId) {
            // A managed device of this bus: its listeners hear of it.
            for (const CKxPtr<IKxUnknown>& sink : SinksOf(IID_IKxObjectNotify)) {
                CKxPtr<IKxObjectNotify> notify;
                if (Kx::Failed(notify.QueryFrom(sink.Get())))
                    continue;
                Kx::Result r = Kx::KX_OK;
                if (kind == NotifyKind::Added)
                    r = notify->OnObjectAdded(object);
                else if (kind == NotifyKind::Updated)
                    r = notify->OnObjectUpdated(object);
                else
                    r = notify->OnObjectDeleted(object);
                Kx::IgnoreResult(r); // a listener's answer changes nothing here
            }
            return Kx::KX_OK;
        }
        // LoadChildren adds the computer itself, so its arrival calls for no new scan; an update
        // or removal does.
        if (kind == NotifyKind::Added && type == kTypeComputer)
            return Kx::KX_OK;
        // Set before the signal, so that the scan it starts finds the flag, clears it and has the
        // other buses reload their lists.
        m_busChanged = true;
        return SetSignal(kSignalRefresh);
    });
}

Kx::Result CKxManagedBus::OnObjectAdded(IKxObject* object)
{
    return Notify(object, NotifyKind::Added);
}

Kx::Result CKxManagedBus::OnObjectUpdated(IKxObject* object)
{
    return Notify(object, NotifyKind::Updated);
}

Kx::Result CKxManagedBus::OnObjectDeleted(IKxObject* object)
{
    return Notify(object, NotifyKind::Deleted);
}
