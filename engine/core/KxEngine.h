#pragma once
// CKxEngine: the one engine object of the KxEngine process. It is the end
// point of the well-known control id and answers the engine-control command
// set there; it owns the sessions, the registry of object storages and the
// engine's parts (KxEngineParts.h), which it initialises on the first
// initialise or open-session command and tears down on reset and stop.
//
// Every engine-control command runs under the engine mutex, which nothing
// else but Stop takes; once the engine stops, every command is answered
// Kx::EKX_FAILED. The storage registry has a lock of its own: storages register
// from their own threads while sessions look objects up.

#include "KxEngineAccess.h"
#include "KxEngineHost.h"
#include "KxEngineParts.h"
#include "KxIPCServer.h"
#include "KxSessionEndPoint.h"

#include <QStringList>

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
// set when it stops. Running copies end with Kx::EKX_CANCELLED once it is set.
bool IsStopping();
} // namespace Kx::Engine

// The engine's services to the objects of its tree and to plug-ins are its
// IKxEngineAccess; the process-wide engine is never deleted through it (the
// count only keeps track, the owner destroys the engine).
class CKxEngine : public CKxIPCServerWin, public CKxKeptT<Kx::NoBase, IKxEngineAccess> {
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

    // The storage registry (one reference held per entry). Kx::EKX_ALREADY_EXIST
    // for an id already present, Kx::EKX_NOT_FOUND for one that is not.
    Kx::Result RegisterStorage(Kx::Guid storageId, IKxObjectStorage* storage) override;
    Kx::Result RegisterStorage(const Kx::Guid& storageId, IKxUnknown* storage);
    Kx::Result UnregisterStorage(Kx::Guid storageId) override;
    // The registered storage's object-storage interface; Kx::EKX_NOT_FOUND when
    // nothing is registered under the id.
    Kx::Result GetStorage(const Kx::Guid& storageId, IKxObjectStorage** out);
    Kx::Result GetStorage(const Kx::Guid& storageId, IKxUnknown** out);
    // The registered storages in registry (GUID) order, each with a reference.
    std::vector<CKxPtr<IKxUnknown>> Storages();
    // The object of the session look-ups: the root by its own id whatever
    // the storage id; else the storage named, or with a null storage id the
    // first registered storage that has the object. Kx::EKX_NOT_FOUND otherwise.
    Kx::Result FindObject(const Kx::Guid& storageId, const Kx::Guid& objectId, IKxObject** out);

    // A new engine database whose files go to the user product folder.
    Kx::Result CreateDatabase(IKxDatabase** out) override;
    Kx::Result FindTopLevelObject(Kx::Guid format, IKxObject** out) override;
    Kx::Result ReservedA() override { return Kx::EKX_NOT_IMPLEMENTED; }
    Kx::Result ReservedB() override { return Kx::EKX_NOT_IMPLEMENTED; }
    // The plug-in slots; any thread, without the engine mutex.
    Kx::Result LoadPluginUnknown(Kx::Guid classId, IKxUnknown** out) override;
    Kx::Result GetPluginIds(Kx::Guid type, Kx::Guid format, Kx::Guid category, uint32_t attributes,
                            IKxGuidList** out) override;
    Kx::Result LoadPluginObject(Kx::Guid classId, IKxObject** out) override;
    // The parser and transcode engine parts' service interfaces; a part that
    // is not loaded answers Kx::EKX_NOT_SUPPORTED_INTERFACE.
    Kx::Result GetParserEngine(IParserEngine** out) override;
    Kx::Result GetTranscodeEngine(ITranscodeEngine** out) override;
    Kx::Result CopyObjects(uint32_t flags, IKxObject* sourceContainer, IKxObject* destination,
                           IKxObjectList* objects, IKxObjectManagerNtf* sink, IKxStorageSession* session, bool move,
                           uint8_t* progress, uint8_t share) override;
    Kx::Result AddObjectToContainer(uint32_t flags, IKxObject* destination, IKxObject* object, Kx::Guid* newId,
                                    IKxStorageSession* session, bool move) override;
    // Through the parts' profile factory; Kx::EKX_NOT_IMPLEMENTED without one.
    Kx::Result CreateDeviceXCodingProfiles(const char16_t* productCode, IKxDeviceXCodingProfiles** out) override;
    Kx::Result GetPropertyDescription(Kx::PropKey key, const Kx::PropDescription** out) override;

    // The media type of a file suffix by three suffix lists (image, audio,
    // video), from the media services; set before Start by whoever gives the
    // engine its parts. Without one, new items keep the type they came with.
    using MediaTypeBySuffix = Kx::Guid (*)(const QStringList& image, const QStringList& audio,
                                           const QStringList& video, const QString& suffix);
    void SetMediaTypeBySuffix(MediaTypeBySuffix typer) { m_mediaTypeBySuffix = typer; }
    MediaTypeBySuffix MediaTyper() const { return m_mediaTypeBySuffix; }

    // Any thread.
    size_t SessionCount() const { return m_sessionCount; }
    // The idle end: with no session open, the engine refuses every later
    // command (a session opening now too) and answers true; else false. One
    // decision under the engine lock, so no client is told its session opened
    // by an engine that is already on its way out.
    bool StopIfIdle();
    // A session's client went away without closing it (any thread): the idle
    // count starts, and StopIfIdle at its end counts only sessions still served.
    void OnSessionClientLeft();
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
    MediaTypeBySuffix m_mediaTypeBySuffix = nullptr;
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
