#include "KxSystemAccess.h"

#include "KxClientParams.h"
#include "KxCommandSets.h"
#include "KxConnectOrStart.h"
#include "KxEngineFiles.h"
#include "KxFolderInformation.h"
#include "KxGenObject.h"
#include "KxInstanceLock.h"
#include "KxObjectEnumerator.h"
#include "KxObjectFactory.h"
#include "KxObjectManager.h"
#include "KxObjectProxies.h"
#include "KxParamList.h"
#include "KxPipeCommand.h"
#include "KxPipeEngineLink.h"
#include "KxProcess.h"
#include "KxResourceManager.h"
#include "KxResourceProxies.h"
#include "KxStorageProxies.h"
#include "KxPropInfo.h"
#include "KxVariant.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

using namespace Kx;
using namespace Kx::Client;

namespace {

// Connect-or-start with the client's counts. One try before the start path:
// an engine that is there but busy is found by its lock and end point on
// that path and waited for (ten tries a second apart), never ended or
// started twice; an absent one is started at once.
constexpr KxConnectOrStartTiming kClientTiming{1, 500, 10, 1000, 5000, 60000, 5000};
// The pause before the open-session command, and the control connection's
// retry pause while the end point is busy.
constexpr auto kBeforeOpenSession = std::chrono::milliseconds(10);
constexpr uint32_t kControlAttempts = 10;
constexpr auto kControlBusyPause = std::chrono::milliseconds(400);
// After a close: a short pause; after a shut-down, how long to wait for the
// engine to end.
constexpr auto kAfterClose = std::chrono::milliseconds(50);
constexpr uint32_t kShutDownWaitMs = 10000;

Result Answer(Result sent, IKxCommand* command)
{
    return Failed(sent) ? sent : static_cast<Result>(command->GetStatus());
}

Result ReadText(IKxCommand* command, uint32_t id, std::u16string* out)
{
    CKxPtr<IKxVariant> value;
    CheckResult(command->GetParam(id, value.ResetForOutput()));
    CKxPtr<IKxString> text;
    CheckResult(value->GetString(text.ResetForOutput()));
    out->assign(text->GetBuffer(), text->GetLength());
    return KX_OK;
}

// The initialise command after a start of the library's own: its reply's
// status counts, not only the send.
Result SendInitialise(CKxPipe& pipe)
{
    return Guard([&]() -> Result {
        CKxPtr<CKxCommand> command = NewCommand(Cmd::kInitialize, kOpenSessionTimeoutMs);
        return Answer(ExchangeCommand(&pipe, command.Get()), command.Get());
    });
}

// The pid of the engine that holds the engine lock; 0 when none does.
uint32_t EngineHolderPid()
{
    std::string path;
    Platform::LockHolder holder;
    if (Failed(KxEngineLockFilePath(&path)) || Failed(Platform::FindLockHolder(path, &holder)))
        return 0;
    return holder.pid;
}

// Whether the engine a session lives in has ended (crashed, or killed):
// its session is gone with it, whatever its pipe still says.
bool EngineGone(const CKxCmdPipe& pipe)
{
    return pipe.EnginePid() != 0 && EngineHolderPid() != pipe.EnginePid();
}

// Whether a session can no longer be used: its engine has ended, or its
// command pipe's connection has (a command given up on ends it, and the
// engine ends it with the session).
bool SessionGone(const CKxCmdPipe& pipe)
{
    return EngineGone(pipe) || !pipe.CommandPipeConnected();
}

// Whether an object's command may run long: a command of the object's own
// (a device's, a storage's) and a refresh may; reading, writing and
// deleting properties, their descriptions and references may not.
bool RunsLong(const KxCmdId& command)
{
    if (command.commandSet != Cmd::kSetObject)
        return true;
    switch (command.code) {
    case Cmd::Object::kGetPropertyIds:
    case Cmd::Object::kGetPropInfoList:
    case Cmd::Object::kGetProperty:
    case Cmd::Object::kSetProperty:
    case Cmd::Object::kGetPropertyInternal:
    case Cmd::Object::kSetPropertyInternal:
    case Cmd::Object::kGetReferences:
    case Cmd::Object::kSetReferences:
    case Cmd::Object::kDeleteProperty:
        return false;
    default:
        return true;
    }
}

// Waits for the engine that holds the engine lock to end; KX_OK too when
// no engine holds it.
WaitResult WaitForEngineEnd(uint32_t timeoutMs)
{
    std::string path;
    Platform::LockHolder holder;
    if (Failed(KxEngineLockFilePath(&path)) || Failed(Platform::FindLockHolder(path, &holder)))
        return KX_OK;
    return Platform::WaitForProcessEnd(holder.pid, timeoutMs);
}

} // namespace

namespace {

// A wait of at most `bound` ms shortened by the environment value `name`: a
// whole number of ms from 1 to `bound`; anything else leaves `bound`.
uint32_t WaitFromEnvironment(const char* name, uint32_t bound)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return bound;
    char* end = nullptr;
    errno = 0;
    const unsigned long long ms = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || text[0] == '-' || ms == 0 || ms > bound)
        return bound;
    return static_cast<uint32_t>(ms);
}

} // namespace

uint32_t Kx::Client::LongCommandTimeoutMs() { return WaitFromEnvironment(kLongCommandTimeoutEnv, kLongCommandTimeoutMs); }

uint32_t Kx::Client::CommandTimeoutMs() { return WaitFromEnvironment(kCommandTimeoutEnv, kCmdDefaultTimeout); }

CKxSystemAccess::CKxSystemAccess()
{
    // The objects a client makes keep their resources in memory (or in
    // files of their own) until an object manager sends them.
    if (!GetResourceManagerFactory())
        CKxBufResourceManager::InstallAsDefault();
}

CKxSystemAccess::~CKxSystemAccess()
{
    // The factory points into this library: once it is freed, a process
    // that shares the object base with it (and loads it again later) must
    // not call it. The next load installs its own.
    if (GetResourceManagerFactory() == &CKxBufResourceManager::Make)
        SetResourceManagerFactory(nullptr);
    // Unloading: every pipe is let go without a close command.
    if (m_shared) {
        m_shared->Drop();
        m_shared.Release();
    }
    for (auto& [thread, pipe] : m_registry)
        pipe->Close();
    m_registry.clear();
    m_cache.clear();
}

CKxSystemAccess& CKxSystemAccess::Instance()
{
    static CKxSystemAccess access;
    return access;
}

uint32_t CKxSystemAccess::ThreadHandle() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

Result CKxSystemAccess::LockRegistry(std::unique_lock<std::timed_mutex>& lock)
{
    lock = std::unique_lock<std::timed_mutex>(m_registryLock, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::milliseconds(kRegistryWaitMs)))
        return EKX_FAILED_TIMEOUT;
    return KX_OK;
}

size_t CKxSystemAccess::SessionCount()
{
    std::lock_guard<std::timed_mutex> lock(m_registryLock);
    return m_registry.size();
}

// ---- sessions per thread ----------------------------------------------------

Result CKxSystemAccess::Initialize(int32_t apiVersion, uint32_t* handle)
{
    return Guard([&]() -> Result {
        if (apiVersion != kApiVersion)
            return EKX_NOT_SUPPORTED_VERSION;
        if (!handle)
            return EKX_INVALID_PARAMETER;
        const uint32_t thread = ThreadHandle();
        CKxPtr<CKxCmdPipe> dead;
        bool last = false;
        {
            std::unique_lock<std::timed_mutex> lock;
            CheckResult(LockRegistry(lock));
            *handle = thread;
            const auto it = m_registry.find(thread);
            if (it != m_registry.end()) {
                if (!SessionGone(*it->second)) {
                    *handle = 0; // a second initialise on one thread
                    return KX_OK;
                }
                // The thread's session died with its engine, or ended with
                // its connection: it is let go, and the thread gets a new
                // one (never KX_OK with handle 0 for a session that is gone).
                dead = std::move(it->second);
                m_registry.erase(it);
                last = m_registry.empty();
            }
        }
        if (dead) {
            dead->Close();
            dead.Release();
            if (last)
                EndLastSession(nullptr);
        }
        // Opened without the registry lock: an engine start or a slow engine
        // never holds up the other threads. Only this thread can register a
        // session under its own id meanwhile.
        CKxPtr<CKxCmdPipe> pipe;
        CheckResult(OpenSessionPipe(thread, &pipe));
        std::unique_lock<std::timed_mutex> lock;
        const Result locked = LockRegistry(lock);
        if (Failed(locked)) {
            pipe->Close();
            return locked;
        }
        m_registry.emplace(thread, pipe);
        return KX_OK;
    });
}

Result CKxSystemAccess::OpenSessionPipe(uint32_t thread, CKxPtr<CKxCmdPipe>* out)
{
    std::u16string name;
    uint32_t enginePid = 0;
    CheckResult(OpenEngineSession(&name, &enginePid));
    CKxPtr<CKxCmdPipe> pipe(new CKxCmdPipe(thread));
    pipe->SetEnginePid(enginePid);
    const Result connected = pipe->ConnectSession(name);
    if (Failed(connected)) {
        pipe->Close();
        return connected;
    }
    *out = std::move(pipe);
    return KX_OK;
}

Result CKxSystemAccess::OpenEngineSession(std::u16string* name, uint32_t* enginePid)
{
    return Guard([&]() -> Result {
        CKxFolderWin folders;
        CKxPipeEngineLink link(SendInitialise);
        // The engine is found by its lock file; a busy engine is waited for,
        // never ended, and only a hung one (lock held, end point gone) is.
        const Result reached = ConnectOrStartEngine(link, folders, kClientTiming);
        if (Failed(reached)) {
            link.Disconnect();
            return reached;
        }
        if (enginePid)
            *enginePid = EngineHolderPid();
        std::this_thread::sleep_for(kBeforeOpenSession);
        CKxPtr<CKxCommand> open = NewCommand(Cmd::kOpenSession, kOpenSessionTimeoutMs);
        const Result opened = Answer(link.SendCommand(open.Get()), open.Get());
        link.Disconnect();
        CheckResult(opened);
        return ReadText(open.Get(), Cmd::kParamEndPointName, name);
    });
}

Result CKxSystemAccess::ConnectControl(CKxIPCClientWin& control)
{
    Result r = EKX_FAILED;
    for (uint32_t attempt = 0; attempt < kControlAttempts; ++attempt) {
        r = control.Connect(kKxEngineEndpointId);
        if (r != EKX_BUSY)
            break;
        IgnoreResult(control.Disconnect()); // always succeeds
        std::this_thread::sleep_for(kControlBusyPause);
    }
    return r;
}

void CKxSystemAccess::CloseSharedSession(CKxIPCClientWin* control)
{
    CKxPtr<CKxCmdPipe> shared;
    {
        std::lock_guard<std::mutex> lock(m_sharedLock);
        shared = std::move(m_shared);
    }
    if (!shared)
        return;
    const std::u16string name = shared->EndPointName();
    shared->Close();
    shared.Release();
    if (!control)
        return;
    // The shared session goes whatever the engine answers; a session the
    // engine no longer knows is gone already.
    IgnoreResult(Guard([&]() -> Result {
        CKxPtr<CKxCommand> close = NewCommand(Cmd::kCloseSession);
        CKxVariant text(name.c_str());
        CheckResult(close->SetParam(Cmd::kParamEndPointName, &text));
        return control->SendCommand(close.Get());
    }));
}

Result CKxSystemAccess::Terminate(uint32_t handle, uint32_t flags)
{
    return Guard([&]() -> Result {
        if (handle == 0)
            return KX_OK;
        // Which session: the handle's, else the calling thread's.
        uint32_t key = 0;
        {
            std::unique_lock<std::timed_mutex> lock;
            CheckResult(LockRegistry(lock));
            if (m_registry.count(handle))
                key = handle;
            else if (m_registry.count(ThreadHandle()))
                key = ThreadHandle();
            else
                return EKX_SESSION_NOT_FOUND;
        }
        // Reached before anything is closed: when the engine cannot be
        // reached the session stays as it is, unless its engine has ended:
        // then there is nothing left to close but the session's own end.
        CKxIPCClientWin control;
        const Result reached = ConnectControl(control);
        if (Failed(reached)) {
            IgnoreResult(control.Disconnect()); // always succeeds
            CKxPtr<CKxCmdPipe> dead;
            bool last = false;
            {
                std::unique_lock<std::timed_mutex> lock;
                CheckResult(LockRegistry(lock));
                const auto it = m_registry.find(key);
                if (it == m_registry.end() || !EngineGone(*it->second))
                    return reached;
                dead = std::move(it->second);
                m_registry.erase(it);
                last = m_registry.empty();
            }
            dead->Close();
            dead.Release();
            if (last)
                EndLastSession(nullptr);
            return KX_OK;
        }
        CKxPtr<CKxCmdPipe> pipe;
        bool last = false;
        {
            std::unique_lock<std::timed_mutex> lock;
            const Result locked = LockRegistry(lock);
            if (Failed(locked)) {
                IgnoreResult(control.Disconnect()); // always succeeds
                return locked;
            }
            const auto it = m_registry.find(key);
            if (it == m_registry.end()) {
                // Another thread closed it meanwhile.
                IgnoreResult(control.Disconnect()); // always succeeds
                return EKX_SESSION_NOT_FOUND;
            }
            pipe = std::move(it->second);
            m_registry.erase(it);
            last = m_registry.empty();
        }
        const std::u16string name = pipe->EndPointName();
        pipe->Close();
        pipe.Release();
        CKxPtr<CKxCommand> close = NewCommand(Cmd::kCloseSession);
        CKxVariant text(name.c_str());
        CheckResult(close->SetParam(Cmd::kParamEndPointName, &text));
        CheckResult(close->SetCallMode(kCmdAsynchronous));
        const Result result = control.SendCommand(close.Get());
        if (last)
            EndLastSession(&control);
        // Reset and shut-down are asked for; their answers are the engine's
        // business (the close above is the result).
        if (flags & kTerminateReset) {
            CKxPtr<CKxCommand> reset = NewCommand(Cmd::kReset);
            IgnoreResult(control.SendCommand(reset.Get()));
        }
        if (flags & kTerminateShutDown) {
            CKxPtr<CKxCommand> stop = NewCommand(Cmd::kShutDown);
            IgnoreResult(control.SendCommand(stop.Get()));
            IgnoreResult(control.Disconnect()); // always succeeds
            // The pause after a shut-down ends as soon as the engine has. A
            // shut-down that takes longer is the engine's business: the
            // caller has waited as long as it promised, and the close above
            // is the answer either way.
            if (Failed(WaitForEngineEnd(kShutDownWaitMs)))
                return result;
        } else {
            IgnoreResult(control.Disconnect()); // always succeeds
            std::this_thread::sleep_for(kAfterClose);
        }
        return result;
    });
}

void CKxSystemAccess::EndLastSession(CKxIPCClientWin* control)
{
    CloseSharedSession(control);
    ReleaseAllObjects();
}

void CKxSystemAccess::ReleaseAllObjects()
{
    IgnoreResult(Guard([&]() -> Result {
        // References are taken under the object lock, so that a proxy that
        // another thread is destroying is skipped, not revived.
        std::vector<CKxPtr<CKxGenAPIObject>> live;
        {
            std::unique_lock<std::timed_mutex> lock(m_objectLock, std::defer_lock);
            if (lock.try_lock_for(std::chrono::milliseconds(kObjectSetWaitMs))) {
                live.reserve(m_objectCount);
                for (CKxGenAPIObject* proxy = m_objects; proxy;) {
                    CKxGenAPIObject* next = proxy->m_registryNext;
                    if (proxy->TryAddRef())
                        live.emplace_back().Attach(proxy);
                    proxy->m_registryPrev = proxy->m_registryNext = nullptr;
                    proxy->m_registered = false;
                    proxy = next;
                }
                m_objects = nullptr;
                m_objectCount = 0;
            }
        }
        for (const CKxPtr<CKxGenAPIObject>& proxy : live)
            IgnoreResult(proxy->Uninitialize()); // a proxy that cannot detach is dropped all the same
        live.clear();
        {
            std::lock_guard<std::mutex> lock(m_cacheLock);
            m_cache.clear();
        }
        CKxPtr<CKxCmdPipe> shared;
        {
            std::lock_guard<std::mutex> lock(m_sharedLock);
            shared = std::move(m_shared);
        }
        if (shared)
            shared->Drop();
        return KX_OK;
    }));
}

// ---- proxies ------------------------------------------------------------------

Result CKxSystemAccess::AddProxy(CKxGenAPIObject* proxy)
{
    std::unique_lock<std::timed_mutex> lock(m_objectLock, std::defer_lock);
    // A listing registers thousands of proxies: the lock is nearly always
    // free, and taken so without reading the clock for a deadline.
    if (!lock.try_lock() && !lock.try_lock_for(std::chrono::milliseconds(kObjectSetWaitMs)))
        return EKX_FAILED_TIMEOUT;
    if (proxy->m_registered)
        return KX_OK;
    proxy->m_registryPrev = nullptr;
    proxy->m_registryNext = m_objects;
    if (m_objects)
        m_objects->m_registryPrev = proxy;
    m_objects = proxy;
    proxy->m_registered = true;
    ++m_objectCount;
    return KX_OK;
}

void CKxSystemAccess::RemoveProxy(CKxGenAPIObject* proxy)
{
    // Waited for without a limit: a pointer left in the set would outlive
    // its proxy. Nothing slow runs under this lock.
    std::lock_guard<std::timed_mutex> lock(m_objectLock);
    if (!proxy->m_registered)
        return;
    if (proxy->m_registryPrev)
        proxy->m_registryPrev->m_registryNext = proxy->m_registryNext;
    else
        m_objects = proxy->m_registryNext;
    if (proxy->m_registryNext)
        proxy->m_registryNext->m_registryPrev = proxy->m_registryPrev;
    proxy->m_registryPrev = proxy->m_registryNext = nullptr;
    proxy->m_registered = false;
    --m_objectCount;
}

size_t CKxSystemAccess::ProxyCount()
{
    std::lock_guard<std::timed_mutex> lock(m_objectLock);
    return m_objectCount;
}

// ---- IKxSystemAccess ------------------------------------------------------------

Result CKxSystemAccess::FindSession(uint32_t handle, IKxCmdPipe** pipe)
{
    std::unique_lock<std::timed_mutex> lock;
    CheckResult(LockRegistry(lock));
    const auto it = m_registry.find(handle);
    if (it == m_registry.end())
        return EKX_SESSION_NOT_FOUND;
    *pipe = static_cast<IKxCmdPipe*>(it->second.Get());
    (*pipe)->AddRef();
    return KX_OK;
}

Result CKxSystemAccess::GetObject(uint32_t handle, Guid storageId, Guid objectId, IKxObject** object)
{
    return Guard([&]() -> Result {
        if (!object)
            return EKX_INVALID_PARAMETER;
        CKxPtr<IKxCmdPipe> pipe;
        if (Failed(FindSession(ThreadHandle(), pipe.ResetForOutput())))
            CheckResult(FindSession(handle, pipe.ResetForOutput()));
        CKxPtr<CKxCommand> command = NewCommand({Cmd::kSetSessionObjects, Cmd::SessionObjects::kReadObjectRecord});
        CKxVariant sid(storageId), oid(objectId);
        CheckResult(command->SetParam(Cmd::kParamStorageId, &sid));
        CheckResult(command->SetParam(Cmd::kParamObjectId, &oid));
        CheckResult(pipe->SendCommand(0, command.Get()));
        CKxPtr<IKxVariant> record;
        CheckResult(command->GetParam(Cmd::kParamObject, record.ResetForOutput()));
        // The handle asked with is recorded, whichever session served.
        return MakeDeliveredObject(record.Get(), handle, object);
    });
}

Result CKxSystemAccess::GetObjectSession(IKxObject* object, IKxCmdPipe** pipe)
{
    return Guard([&]() -> Result {
        if (!object || !pipe)
            return EKX_INVALID_PARAMETER;
        if (Succeeded(FindSession(ThreadHandle(), pipe)))
            return KX_OK;
        CKxPtr<IKxVariant> value;
        CheckResult(object->GetPropertyImpl(kKeySessionHandle, value.ResetForOutput(), kLocationOwn));
        uint32_t handle = 0;
        CheckResult(value->GetUInt32(&handle));
        return FindSession(handle, pipe);
    });
}

Result CKxSystemAccess::CreateSessionPipe(IKxObject*, IKxCmdPipe** pipe)
{
    return Guard([&]() -> Result {
        if (!pipe)
            return EKX_INVALID_PARAMETER;
        std::lock_guard<std::mutex> lock(m_sharedLock);
        // A shared session whose engine or connection has ended is let go
        // and opened anew.
        if (m_shared && SessionGone(*m_shared)) {
            m_shared->Drop();
            m_shared.Release();
        }
        if (!m_shared)
            CheckResult(OpenSessionPipe(0, &m_shared)); // a failure: the next call starts over
        *pipe = static_cast<IKxCmdPipe*>(m_shared.Get());
        (*pipe)->AddRef();
        return KX_OK;
    });
}

Result CKxSystemAccess::OpenHandleFor(IKxObject* object, Guid* sid, Guid* oid, CKxPtr<IKxCmdPipe>& pipe,
                                      uint32_t* handle)
{
    CheckResult(object->GetSid(sid));
    CheckResult(object->GetOid(oid));
    CheckResult(GetObjectSession(object, pipe.ResetForOutput()));
    return pipe->OpenObject(*sid, *oid, handle);
}

template <class P, class I>
Result CKxSystemAccess::MakeInterfaceProxy(IKxObject* object, I** out)
{
    return Guard([&]() -> Result {
        if (!object || !out)
            return EKX_INVALID_PARAMETER;
        *out = nullptr;
        Guid sid, oid;
        CKxPtr<IKxCmdPipe> pipe;
        uint32_t handle = 0;
        CheckResult(OpenHandleFor(object, &sid, &oid, pipe, &handle));
        CKxPtr<P> proxy(new P(sid, oid, pipe.Get(), handle));
        *out = static_cast<I*>(proxy.Detach());
        return KX_OK;
    });
}

Result CKxSystemAccess::CreateEnumerator(IKxObject* object, IKxObjectEnumerator** enumerator)
{
    return MakeInterfaceProxy<CKxObjectEnumerator>(object, enumerator);
}

Result CKxSystemAccess::CreateObjectManager(IKxObject* object, IKxObjectManager** manager)
{
    return MakeInterfaceProxy<CKxObjectManager>(object, manager);
}

Result CKxSystemAccess::CreateObjectSearch(IKxObject* object, IKxObjectSearch** search)
{
    return MakeInterfaceProxy<CKxObjectSearch>(object, search);
}

Result CKxSystemAccess::CreateChangeLog(IKxObject* object, IKxChangeLog** log)
{
    return MakeInterfaceProxy<CKxChangeLog>(object, log);
}

Result CKxSystemAccess::CreateResourceManager(IKxObject* object, IKxResourceManager** manager)
{
    return MakeInterfaceProxy<CKxResourceManager>(object, manager);
}

Result CKxSystemAccess::OpenObjectHandle(IKxObject* object, KxCmdId command, IKxParamList* params)
{
    return Guard([&]() -> Result {
        if (!object || !params)
            return EKX_INVALID_PARAMETER;
        Guid sid, oid;
        CKxPtr<IKxCmdPipe> pipe;
        uint32_t handle = 0;
        CheckResult(OpenHandleFor(object, &sid, &oid, pipe, &handle));
        const Result r = Guard([&]() -> Result {
            // Property reads and writes wait the record's default bound; only
            // a command that may run long waits the long one.
            const uint32_t bound = RunsLong(command) ? LongCommandTimeoutMs() : CommandTimeoutMs();
            CKxPtr<CKxCommand> sent = NewCommand(command, bound);
            const Result copied = CopyParams(params, sent.Get());
            if (Failed(copied)) {
                CheckResult(params->Clear());
                return copied;
            }
            const Result answered = pipe->SendCommand(handle, sent.Get());
            CheckResult(params->Clear());
            CheckResult(answered);
            return CopyParams(sent.Get(), params);
        });
        IgnoreResult(pipe->ReleaseObject(handle)); // the handle was only for this command
        return r;
    });
}

Result CKxSystemAccess::GetPropInfoList(IKxObject* object, IKxPropInfoList** list)
{
    return Guard([&]() -> Result {
        if (!object || !list)
            return EKX_INVALID_PARAMETER;
        uint32_t cls = 0;
        Guid sid, oid, type, format;
        CheckResult(object->GetClass(&cls));
        CheckResult(object->GetSid(&sid));
        CheckResult(object->GetOid(&oid));
        CheckResult(object->GetType(&type));
        CheckResult(object->GetFormat(&format));
        const std::string key = type.ToString() + format.ToString();
        // Buses, devices, services and storages describe themselves each.
        const bool cacheable = cls < kClassBus || cls > kClassStorage;
        if (cacheable) {
            std::lock_guard<std::mutex> lock(m_cacheLock);
            const auto storage = m_cache.find(sid);
            if (storage != m_cache.end()) {
                const auto hit = storage->second.find(key);
                if (hit != storage->second.end())
                    return KxHandOut(hit->second.Get(), list);
            }
        }
        CKxPtr<CKxParamList> params(new CKxParamList());
        CKxVariant vSid(sid), vOid(oid), vType(type), vFormat(format);
        CheckResult(params->SetParam(Cmd::kParamStorageId, &vSid));
        CheckResult(params->SetParam(Cmd::kParamObjectId, &vOid));
        CheckResult(params->SetParam(Cmd::kParamInterfaceId, &vType));
        CheckResult(params->SetParam(Cmd::kParamFormatId, &vFormat));
        ++m_propInfoRequests;
        CheckResult(OpenObjectHandle(object, {Cmd::kSetObject, Cmd::Object::kGetPropInfoList}, params.Get()));
        CKxPtr<IKxVariant> record;
        if (Failed(params->GetParam(Cmd::kParamPropInfoList, record.ResetForOutput())))
            return EKX_FAILED;
        CKxPtr<CKxPropInfoList> loaded(new CKxPropInfoList());
        uint32_t number = 0;
        Guid iid;
        CheckResult(record->GetObjectRecord(&number, &iid, static_cast<IKxPropInfoList*>(loaded.Get())));
        if (cacheable) {
            std::lock_guard<std::mutex> lock(m_cacheLock);
            // A list another thread cached meanwhile stays.
            m_cache[sid].emplace(key, CKxPtr<IKxPropInfoList>(loaded.Get()));
        }
        return KxHandOut(static_cast<IKxPropInfoList*>(loaded.Get()), list);
    });
}
