#pragma once
// CKxEngine: the one engine object of the KxEngine process. It is the end
// point of the well-known control id and answers the engine-control command
// set there; it owns the sessions, the registry of object storages and the
// engine's parts (KxEngineParts.h), which it initialises on the first
// initialise or open-session command and tears down on reset and stop.
//
// Every engine-control command runs under the engine mutex, which nothing
// else but Stop takes; once the engine stops, every command is answered
// EKX_FAILED. The storage registry has a lock of its own: storages register
// from their own threads while sessions look objects up.

#include "KxEngineHost.h"
#include "KxEngineParts.h"
#include "KxIPCServer.h"
#include "KxSessionEndPoint.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

class CKxFolderInformation;
class IKxGuidList;
class IKxObject;

namespace Kx::Engine {
// The process-wide stopping flag: cleared when the engine object is made,
// set when it stops. Running copies end with EKX_CANCELLED once it is set.
bool IsStopping();
} // namespace Kx::Engine

class CKxEngine : public CKxIPCServerWin {
public:
    // parts: the engine's parts (not owned); null members stand for parts
    // that are not loaded. folders: where the user product folder is (not
    // owned); null uses the product's own folder information.
    explicit CKxEngine(const KxEngineParts& parts = {}, CKxFolderInformation* folders = nullptr);
    ~CKxEngine() override;

    // Opens the control end point on the well-known id (keep listening).
    // host may be null (no idle events, no quit).
    Kx::Result Start(CKxEngineHost* host);
    // Ends every session, the object tree, the storages and the parts, then
    // closes the control end point; sessions still open do not hold it up.
    Kx::Result Stop();

    Kx::Result HandleCommand(IKxCommand* command) override;

    // The storage registry (one reference held per entry). EKX_ALREADY_EXIST
    // for an id already present, EKX_NOT_FOUND for one that is not.
    Kx::Result RegisterStorage(const Kx::Guid& storageId, IKxUnknown* storage);
    Kx::Result UnregisterStorage(const Kx::Guid& storageId);
    // The registered storage's object-storage interface.
    Kx::Result GetStorage(const Kx::Guid& storageId, IKxUnknown** out);
    // The registered storages in registry (GUID) order, each with a reference.
    std::vector<CKxPtr<IKxUnknown>> Storages();

    // The plug-in slots of the engine access; any thread, without the engine
    // mutex. An object of a registered class, as IKxUnknown or IKxObject.
    Kx::Result LoadPluginUnknown(Kx::Guid classId, IKxUnknown** out);
    Kx::Result LoadPluginObject(Kx::Guid classId, IKxObject** out);
    // A new list of the class ids registered under category whose type,
    // format and attributes match; a null type or format, or attributes 0,
    // match any. A null category is EKX_INVALID_PARAMETER.
    Kx::Result GetPluginIds(Kx::Guid type, Kx::Guid format, Kx::Guid category, uint32_t attributes,
                            IKxGuidList** out);

    // Any thread.
    size_t SessionCount() const { return m_sessionCount; }
    bool IsInitialized() const { return m_initialized; }

private:
    Kx::Result InitializeOnce();
    void UninitializeParts();
    void UninitializeRoot();
    void UninitializeEngines();
    void ApplyConnectionTimeouts(CKxSessionEndPoint* session) const;
    void EndSession(std::unique_ptr<CKxSessionEndPoint>& session);
    void ReleaseStorages();
    void EndAllSessions();
    void PostIdle(int type);
    template <class F>
    Kx::Result WithIdleCheck(F&& body);

    Kx::Result OpenSession(IKxCommand* command);
    Kx::Result CloseSession(IKxCommand* command);
    Kx::Result RegisterPlugin(IKxCommand* command);
    Kx::Result UnregisterPlugin(IKxCommand* command);
    Kx::Result QueryPlugin(IKxCommand* command);
    Kx::Result ShutDown();
    Kx::Result Reset();

    KxEngineParts m_parts;
    CKxFolderInformation* m_folders;
    std::unique_ptr<CKxFolderInformation> m_ownFolders;

    mutable std::shared_mutex m_storageLock;
    std::map<Kx::Guid, CKxPtr<IKxUnknown>> m_storages; // in the framework's GUID order

    CKxEngineHost* m_host = nullptr;
    std::vector<std::unique_ptr<CKxSessionEndPoint>> m_sessions;
    std::atomic<size_t> m_sessionCount{0};
    std::atomic<bool> m_initialized{false};
    bool m_rootUp = false;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex; // the engine mutex
};
