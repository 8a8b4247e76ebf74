#pragma once
// CKxSystemAccess: the client library's one access object. It gives each
// calling thread its own engine session (keyed by thread id), opens the
// library's shared session that belongs to no thread, keeps the set of live
// object proxies and a cache of property descriptions, and serves the
// proxies' IKxSystemAccess calls.
//
// Locks: the registry lock guards the thread-to-session map and is held
// only while the map is read or changed (never across an engine start, a
// connect, a command or a pause); the object lock guards the proxy set; the
// shared-session lock keeps two threads from opening the shared session at
// once; the cache lock guards the description cache. A lock wait that
// expires answers Kx::EKX_FAILED_TIMEOUT.

#include "KxClientItf.h"
#include "KxCmdPipe.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class CKxGenAPIObject;

// Identity: IKxUnknown and IKxSystemAccess. The access object is the
// library's one instance and is never freed by a count.
class CKxSystemAccess : public CKxKeptT<Kx::NoBase, IKxSystemAccess> {
public:
    CKxSystemAccess();
    ~CKxSystemAccess() override;

    // The library's instance.
    static CKxSystemAccess& Instance();

    // The exports' bodies.
    Kx::Result Initialize(int32_t apiVersion, uint32_t* handle);
    Kx::Result Terminate(uint32_t handle, uint32_t flags);
    void ReleaseAllObjects();

    // Reaches the engine's control end point (starting the engine when
    // nothing answers) and opens a session; *name is its end point, and
    // *enginePid (when given) the engine process that holds it.
    Kx::Result OpenEngineSession(std::u16string* name, uint32_t* enginePid = nullptr);

    // IKxSystemAccess
    Kx::Result GetObject(uint32_t handle, Kx::Guid storageId, Kx::Guid objectId, IKxObject** object) override;
    Kx::Result GetObjectSession(IKxObject* object, IKxCmdPipe** pipe) override;
    Kx::Result CreateSessionPipe(IKxObject* object, IKxCmdPipe** pipe) override;
    Kx::Result CreateEnumerator(IKxObject* object, IKxObjectEnumerator** enumerator) override;
    Kx::Result OpenObjectHandle(IKxObject* object, Kx::KxCmdId command, IKxParamList* params) override;
    Kx::Result GetPropInfoList(IKxObject* object, IKxPropInfoList** list) override;
    Kx::Result CreateObjectManager(IKxObject* object, IKxObjectManager** manager) override;
    Kx::Result CreateObjectSearch(IKxObject* object, IKxObjectSearch** search) override;
    Kx::Result CreateChangeLog(IKxObject* object, IKxChangeLog** log) override;
    Kx::Result CreateResourceManager(IKxObject* object, IKxResourceManager** manager) override;

    // The proxy set (proxies enter when made, leave when they go).
    Kx::Result AddProxy(CKxGenAPIObject* proxy);
    void RemoveProxy(CKxGenAPIObject* proxy);

    // The session of `handle` (0x80100025 when it has none).
    Kx::Result FindSession(uint32_t handle, IKxCmdPipe** pipe);

    // For tests: how many description requests went to the engine, how
    // many proxies live, how many threads have a session.
    uint64_t PropInfoRequests() const { return m_propInfoRequests.load(); }
    size_t ProxyCount();
    size_t SessionCount();

    // The calling thread's id (the session handle it gets).
    static uint32_t ThreadHandle();

private:
    Kx::Result LockRegistry(std::unique_lock<std::timed_mutex>& lock);
    // Connects a control connection to the engine's well-known end point;
    // retried while the end point is busy.
    Kx::Result ConnectControl(CKxIPCClientWin& control);
    void CloseSharedSession(CKxIPCClientWin* control);
    // Opens a session pipe on the engine (reached or started), named for
    // `thread` (0: the shared session).
    Kx::Result OpenSessionPipe(uint32_t thread, CKxPtr<CKxCmdPipe>* out);
    // Closes the last thread session's company: the shared session (with a
    // close command when `control` is given) and every live proxy.
    void EndLastSession(CKxIPCClientWin* control);
    // The object's ids, its session (GetObjectSession) and a handle opened
    // for it there.
    Kx::Result OpenHandleFor(IKxObject* object, Kx::Guid* sid, Kx::Guid* oid, CKxPtr<IKxCmdPipe>& pipe,
                             uint32_t* handle);
    // A proxy P of the object on a handle of its own, handed out as I.
    template <class P, class I>
    Kx::Result MakeInterfaceProxy(IKxObject* object, I** out);

    std::timed_mutex m_registryLock;
    std::map<uint32_t, CKxPtr<CKxCmdPipe>> m_registry;
    // Every live proxy, linked through its own fields (CKxGenAPIObject).
    std::timed_mutex m_objectLock;
    CKxGenAPIObject* m_objects = nullptr;
    size_t m_objectCount = 0;
    std::mutex m_sharedLock;
    CKxPtr<CKxCmdPipe> m_shared;
    std::mutex m_cacheLock;
    std::map<Kx::Guid, std::map<std::string, CKxPtr<IKxPropInfoList>>> m_cache;
    std::atomic<uint64_t> m_propInfoRequests{0};
};
