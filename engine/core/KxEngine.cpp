/*
 * Runs the engine's control side and the services its parts share. Control commands arrive at
 * HandleCommand and run one at a time under m_mutex; they start the parts, open and close client
 * sessions, change plug-in registrations or reset the engine. Lookup, storage and copy calls do
 * not take that mutex, and the storage map has a reader-writer lock of its own. Parts come up with
 * the first initialize or open-session command and go down again root first, then storages, then
 * the plug-in based engines. The host is told through idle events when the last session has gone
 * and when a first one opens, and StopIfIdle then decides whether the engine may end.
 */
#include "KxEngine.h"

#include "KxCopyNotifier.h"

#include "KxCommandSets.h"
#include "KxDataFolder.h"
#include "KxDatabase.h"
#include "KxEngineFiles.h"
#include "KxFolderInformation.h"
#include "KxGuidList.h"
#include "KxLogger.h"
#include "KxObjectStorageItf.h"
#include "KxPropDescTable.h"
#include "KxParamList.h"
#include "KxString.h"

#include <chrono>
#include <thread>

using namespace Kx;

namespace {

// Process-wide, so code that holds no engine pointer, such as the copy notifier's callbacks, can
// ask through IsStopping without a lock. Stop sets it and constructing an engine clears it.
std::atomic<bool> g_processStopping{false};

// Pause after the first walk over the root's children.
constexpr auto kWarmUpPause = std::chrono::milliseconds(100);

// Reads a GUID parameter; an absent one leaves *out as it is.
Result ReadOptionalGuid(IKxCommand* command, uint32_t id, Guid* out)
{
    CKxPtr<IKxVariant> value;
    // Whatever makes GetParam fail counts as absent, so the caller's default stands and the
    // command goes on.
    if (Failed(command->GetParam(id, value.ResetForOutput())))
        return Kx::KX_OK;
    // A parameter that is there but does not read as a GUID is a failure, unlike an absent one.
    return value->GetGuid(out);
}

// Follows the same rule as ReadOptionalGuid: an absent parameter leaves *out alone and succeeds,
// one that is present but not text fails.
Result ReadOptionalText(IKxCommand* command, uint32_t id, std::u16string* out)
{
    CKxPtr<IKxVariant> value;
    if (Failed(command->GetParam(id, value.ResetForOutput())))
        return Kx::KX_OK;
    CKxPtr<IKxString> text;
    CheckResult(value->GetString(text.ResetForOutput()));
    const char16_t* chars = text->GetBuffer();
    out->assign(chars ? chars : u"", text->GetLength());
    return Kx::KX_OK;
}

// The parts that are not loaded yet: they start, stop and know nothing.
class CKxNoPart : public CKxPluginRegistry, public CKxEngineRoot {
public:
    Result Initialize() override { return Kx::KX_OK; }
    Result Uninitialize() override { return Kx::KX_OK; }
    Result StoreRegistration(const Guid&, const Guid&, const std::u16string&, IKxParamList*) override
    {
        return Kx::EKX_NOT_IMPLEMENTED;
    }
    Result RemoveRegistration(const Guid&) override { return Kx::EKX_NOT_IMPLEMENTED; }
    Result GetModulePath(const Guid&, std::u16string*) override { return Kx::EKX_NOT_IMPLEMENTED; }
    Result QueryPlugins(const Guid&, std::vector<KxPluginInfo>*) override { return Kx::EKX_NOT_IMPLEMENTED; }
    Result GetPluginIdsByCategory(const Guid&, std::vector<Guid>*) override { return Kx::EKX_NOT_IMPLEMENTED; }
    Result LoadObject(const Guid&, const Guid&, void**) override { return Kx::EKX_NOT_IMPLEMENTED; }
    // The refusal also spares an engine without a real root the warm-up pause in InitializeOnce,
    // which follows a successful walk only.
    Result EnumerateChildrenOnce() override { return Kx::EKX_NOT_IMPLEMENTED; }
};

// Holds no state, so this one object can stand in for several parts at once and be started or
// stopped any number of times.
CKxNoPart g_noPart;

// A part (or session) that does not start or stop cleanly does not fail the
// command that asked: the commands that need a part find it unusable, and a
// session that does not stop in time is waited for. The log keeps the fact.
void LogFailure(const char* what, Result r)
{
    if (Failed(r))
        Logger().AppendText("CKxEngine:").AppendText(what).AppendText("Failed! retVal:").AppendHex(
            static_cast<uint32_t>(r));
}

} // namespace

bool Kx::Engine::IsStopping()
{
    return g_processStopping;
}

// Fills the gaps in `parts` so that the rest of the class can call the plug-in manager, both
// engines and the root without null checks. The profiles entry gets no substitute and is tested
// where it is used.
CKxEngine::CKxEngine(const KxEngineParts& parts, CKxFolderInformation* folders) : m_parts(parts), m_folders(folders)
{
    if (!m_parts.pluginManager)
        m_parts.pluginManager = &g_noPart;
    // CKxNoPart has two bases; the cast names the one through which the pointer is taken.
    if (!m_parts.parserEngine)
        m_parts.parserEngine = static_cast<CKxPluginRegistry*>(&g_noPart);
    if (!m_parts.transcodeEngine)
        m_parts.transcodeEngine = static_cast<CKxPluginRegistry*>(&g_noPart);
    if (!m_parts.root)
        m_parts.root = &g_noPart;
    // Without a folder provider from the caller the engine makes its own; m_ownFolders keeps it
    // alive as long as m_folders points to it.
    if (!m_folders) {
        m_ownFolders = std::make_unique<CKxFolderWin>();
        m_folders = m_ownFolders.get();
    }
    g_processStopping = false;
}

CKxEngine::~CKxEngine()
{
    // Stop ends with Close; a listener that outlives it is waited for here.
    if (Failed(Stop()))
        CloseAndWait();
}

Result CKxEngine::Start(CKxEngineHost* host)
{
    InnerAddRef(); // never given back: the engine lives as long as the process
    // Set before the end point opens, because the first command can already need the host for an
    // idle event or a quit.
    m_host = host;
    return Open(kKxEngineEndpointId, true);
}

void CKxEngine::ApplyConnectionTimeouts(CKxSessionEndPoint* session) const
{
    // Sessions take the connection time-outs the control end point has.
    IgnoreResult(session->SetConnectionTimeouts(RecordTimeout(), IdleTimeout())); // always succeeds
}

void CKxEngine::PostIdle(int type)
{
    // Before Start, or when Start was given no host, idle events are dropped.
    if (m_host)
        m_host->PostIdleEvent(type);
}

Result CKxEngine::Stop()
{
    // Raised before the mutex is taken and before any session is waited for: a copy still running
    // in a session then gets EKX_CANCELLED from its next notifier callback and ends early, instead
    // of holding up EndAllSessions.
    g_processStopping = true;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stopping = true;
        // Open sessions do not keep the engine from tearing down: their
        // clients find their pipes closed.
        EndAllSessions();
        UninitializeParts();
    }
    // Close runs after the mutex is released. A control command already on its way needs that
    // mutex in HandleCommand; it must be able to take it, see m_stopping and return.
    return Close();
}

bool CKxEngine::StopIfIdle()
{
    // The check and the mark share one hold of the mutex, so no open-session command can slip in
    // between them. After a true answer HandleCommand refuses commands, but nothing is torn down
    // yet; that is left to Stop.
    std::lock_guard<std::mutex> hold(m_mutex);
    // A session whose client died never sees close-session; it holds the
    // engine no longer than a closed one would.
    for (const auto& session : m_sessions)
        if (session->IsRunning())
            return false;
    m_stopping = true;
    return true;
}

void CKxEngine::OnSessionClientLeft()
{
    // Posts an event and touches neither the mutex nor the session list: EndSession waits for a
    // session while m_mutex is held, so a session thread asking for it here could block both
    // sides. The dead session stays listed until a close-session command, a reset or a stop
    // removes it.
    if (!m_stopping)
        PostIdle(CKxEngineHost::kIdleStartEvent);
}

// Runs with m_mutex held, from the initialize command and from each open-session. Part failures
// are logged and the answer is still KX_OK; since m_initialized is set regardless, a part that
// failed is not tried again until a reset has cleared the flag.
Result CKxEngine::InitializeOnce()
{
    if (m_initialized)
        return Kx::KX_OK;
    LogFailure("plug-in manager Initialize()", m_parts.pluginManager->Initialize());
    LogFailure("parser engine Initialize()", m_parts.parserEngine->Initialize());
    LogFailure("transcode engine Initialize()", m_parts.transcodeEngine->Initialize());
    LogFailure("root Initialize()", m_parts.root->Initialize());
    // Set even when the root's Initialize failed, so that UninitializeRoot still gives it its
    // matching call.
    m_rootUp = true;
    if (Succeeded(Guard([&] { return m_parts.root->EnumerateChildrenOnce(); })))
        std::this_thread::sleep_for(kWarmUpPause);
    m_initialized = true;
    return Kx::KX_OK;
}

void CKxEngine::UninitializeParts()
{
    // The root has its own flag because ShutDown may already have taken it down while the engines
    // are still up. Storages are let go before the engines and the plug-in manager stop.
    UninitializeRoot();
    ReleaseStorages();
    if (m_initialized) {
        UninitializeEngines();
        m_initialized = false;
    }
}

void CKxEngine::UninitializeRoot()
{
    if (m_rootUp) {
        LogFailure("root Uninitialize()", m_parts.root->Uninitialize());
        m_rootUp = false;
    }
}

void CKxEngine::UninitializeEngines()
{
    LogFailure("parser engine Uninitialize()", m_parts.parserEngine->Uninitialize());
    LogFailure("transcode engine Uninitialize()", m_parts.transcodeEngine->Uninitialize());
    // The plug-in manager was started first and goes last, so it is still there while the two
    // engines wind down.
    LogFailure("plug-in manager Uninitialize()", m_parts.pluginManager->Uninitialize());
}

void CKxEngine::EndSession(std::unique_ptr<CKxSessionEndPoint>& session)
{
    // A session whose listener does not stop in time is waited for by its
    // destructor: nothing of it is freed under a running command.
    LogFailure("session Stop()", session->Stop());
    session.reset();
}

void CKxEngine::EndAllSessions()
{
    for (auto& session : m_sessions)
        EndSession(session);
    m_sessions.clear();
    // m_sessionCount mirrors m_sessions.size() and has to be updated wherever the list changes.
    m_sessionCount = 0;
}

Result CKxEngine::HandleCommand(IKxCommand* command)
{
    return Guard([&]() -> Result {
        if (!command)
            return Kx::EKX_INVALID_POINTER;
        // Held for the whole command, so the handlers below use the session list and the part
        // flags without locking. None of them may call Stop or StopIfIdle, which take the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> hold(m_mutex);
        // Both flag and sessions are guarded by the mutex, so a command that waited out a stop is
        // refused here and cannot restart the parts.
        if (m_stopping)
            return Kx::EKX_FAILED;
        KxCmdId key;
        CheckResult(command->GetCommandId(&key));
        if (key.commandSet != Cmd::kSetEngineControl)
            return Kx::EKX_NOT_SUPPORTED;
        switch (key.code) {
        case Cmd::EngineControl::kInitialize:
            return InitializeOnce();
        case Cmd::EngineControl::kShutDown:
            return ShutDown();
        case Cmd::EngineControl::kOpenSession:
            return OpenSession(command);
        case Cmd::EngineControl::kCloseSession:
            return CloseSession(command);
        case Cmd::EngineControl::kRegisterPlugin:
            return WithIdleCheck([&] { return RegisterPlugin(command); });
        case Cmd::EngineControl::kUnregisterPlugin:
            return WithIdleCheck([&] { return UnregisterPlugin(command); });
        case Cmd::EngineControl::kQueryPlugin:
            return WithIdleCheck([&] { return QueryPlugin(command); });
        case Cmd::EngineControl::kReset:
            return Reset();
        default:
            return Kx::EKX_NOT_SUPPORTED;
        }
    });
}

template <class F>
Result CKxEngine::WithIdleCheck(F&& body)
{
    // Whatever the command's outcome, a registration client that found no
    // session open leaves the engine to idle out.
    const Result r = Guard(std::forward<F>(body));
    if (m_sessions.empty())
        PostIdle(CKxEngineHost::kIdleStartEvent);
    return r;
}

Result CKxEngine::ShutDown()
{
    // Does the minimum from inside a control command: later commands are refused, the root goes
    // down and the host is asked to quit. Sessions, storages and engines stay up until Stop, which
    // cannot be called here because this command holds its mutex.
    m_stopping = true;
    UninitializeRoot();
    if (m_host)
        m_host->Quit();
    return Kx::KX_OK;
}

Result CKxEngine::OpenSession(IKxCommand* command)
{
    // A client need not send initialize first; opening a session brings the parts up when they are
    // not.
    CheckResult(InitializeOnce());
    auto session = std::make_unique<CKxSessionEndPoint>(this);
    ApplyConnectionTimeouts(session.get());
    const Result started = session->Start();
    if (Failed(started)) {
        // A session that did not start never enters m_sessions, so the count and the idle state
        // stay as they were.
        EndSession(session);
        return started;
    }
    // Copied before the move below, which leaves `session` null.
    const std::u16string id = session->PipeId();
    m_sessions.push_back(std::move(session));
    m_sessionCount = m_sessions.size();
    // The same command object carries the answer back, so the request's parameters are cleared
    // before the end point name is set.
    CheckResult(command->Reset());
    CKxVariant name(id.c_str());
    const Result r = command->SetParam(Cmd::kParamEndPointName, &name);
    if (m_sessions.size() == 1)
        PostIdle(CKxEngineHost::kIdleStopEvent);
    return r;
}

// Ends the named session. A name that matches nothing is no error, and an empty one closes
// nothing, yet the idle check still runs. Example: with A running, B's client gone and C running,
// closing A ends A and B, leaves C with a count of 1 and posts no idle event.
Result CKxEngine::CloseSession(IKxCommand* command)
{
    CKxPtr<IKxVariant> value;
    CheckResult(command->GetParam(Cmd::kParamEndPointName, value.ResetForOutput()));
    CKxPtr<IKxString> text;
    CheckResult(value->GetString(text.ResetForOutput()));
    const char16_t* chars = text->GetBuffer();
    const std::u16string id(chars ? chars : u"", text->GetLength());
    if (!id.empty()) {
        // Sessions whose clients have gone are ended here too.
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if ((*it)->PipeId() == id || !(*it)->IsRunning()) {
                // Waits for the session if it is still busy and leaves a null pointer in the list,
                // which the erase on the next line removes before anything can call through it.
                EndSession(*it);
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
        m_sessionCount = m_sessions.size();
    }
    if (m_sessions.empty())
        PostIdle(CKxEngineHost::kIdleStartEvent);
    return Kx::KX_OK;
}

// Absent ids and an absent path are passed on with their default values, and an absent parameter
// list as null; judging them is left to the plug-in manager. A list that is present but unreadable
// fails the command before anything is stored.
Result CKxEngine::RegisterPlugin(IKxCommand* command)
{
    Guid category, classId;
    std::u16string path;
    CheckResult(ReadOptionalGuid(command, Cmd::kParamCategory, &category));
    CheckResult(ReadOptionalGuid(command, Cmd::kParamObjectId, &classId));
    CheckResult(ReadOptionalText(command, Cmd::kParamModulePath, &path));
    CKxPtr<CKxParamList> params;
    CKxPtr<IKxVariant> record;
    if (Succeeded(command->GetParam(Cmd::kParamParamList, record.ResetForOutput()))) {
        params = new CKxParamList();
        uint32_t number = 0;
        Guid id;
        CheckResult(record->GetObjectRecord(&number, &id, params->Unknown()));
    }
    const Result r = m_parts.pluginManager->StoreRegistration(category, classId, path, params.Get());
    return r;
}

Result CKxEngine::UnregisterPlugin(IKxCommand* command)
{
    Guid category, classId;
    CheckResult(ReadOptionalGuid(command, Cmd::kParamCategory, &category));
    CheckResult(ReadOptionalGuid(command, Cmd::kParamObjectId, &classId));
    const Result r = m_parts.pluginManager->RemoveRegistration(classId);
    return r;
}

Result CKxEngine::QueryPlugin(IKxCommand* command)
{
    Guid category, classId;
    CheckResult(ReadOptionalGuid(command, Cmd::kParamCategory, &category));
    CheckResult(ReadOptionalGuid(command, Cmd::kParamObjectId, &classId));
    std::u16string path;
    Result r = m_parts.pluginManager->GetModulePath(classId, &path);
    if (Succeeded(r)) {
        // The ids have been read by now, so the request can be emptied to make room for the
        // answer. When the lookup fails the command keeps its request parameters.
        CheckResult(command->Reset());
        CKxVariant value(path.c_str());
        r = command->SetParam(Cmd::kParamModulePath, &value);
    }
    return r;
}

// Sessions go first, since their commands may be using the parts and storages taken down next; the
// files are deleted last, when those users have stopped. m_stopping is not touched, so the engine
// keeps serving and the next initialize or open-session command starts the parts again.
Result CKxEngine::Reset()
{
    EndAllSessions();
    UninitializeRoot();
    ReleaseStorages();
    UninitializeEngines();
    m_initialized = false;
    std::u16string folder;
    CheckResult(m_folders->GetUserProductFolder(&folder));
    // A file that cannot be removed is skipped; a folder that cannot be
    // read is this command's failure.
    return Engine::DeletePlainFiles(Kx::ToUtf8String(folder));
}

// Neither this nor the methods after it take m_mutex. Keep it so: EndAllSessions waits for running
// session commands while holding that mutex, and a command that needed it here would never finish.
Result CKxEngine::LoadPluginUnknown(Guid classId, IKxUnknown** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return m_parts.pluginManager->LoadObject(classId, IID_IKxUnknown, reinterpret_cast<void**>(out));
}

Result CKxEngine::LoadPluginObject(Guid classId, IKxObject** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return m_parts.pluginManager->LoadObject(classId, IID_IKxObject, reinterpret_cast<void**>(out));
}

Result CKxEngine::GetPluginIds(Guid type, Guid format, Guid category, uint32_t attributes, IKxGuidList** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    // The category is the key of the query and must be given; the other three arguments merely
    // narrow the result.
    if (category.IsNull())
        return Kx::EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        std::vector<KxPluginInfo> plugins;
        CheckResult(m_parts.pluginManager->QueryPlugins(category, &plugins));
        CKxPtr<CKxGuidList> ids(new CKxGuidList());
        for (const KxPluginInfo& info : plugins) {
            // A null GUID or zero attributes match anything. Attributes are compared as a whole,
            // not bit by bit: asking for 2 finds a plug-in with 2 but not one with 6. When nothing
            // matches, the caller gets an empty list and success.
            if ((type.IsNull() || type == info.type) && (format.IsNull() || format == info.format)
                && (attributes == 0 || attributes == info.attributes))
                CheckResult(ids->Add(info.classId));
        }
        return KxHandOut(static_cast<IKxGuidList*>(ids.Get()), out);
    });
}

Result CKxEngine::RegisterStorage(Guid storageId, IKxObjectStorage* storage)
{
    // The cast selects the IKxUnknown overload; without it the call would come back to this one.
    return RegisterStorage(storageId, static_cast<IKxUnknown*>(storage));
}

Result CKxEngine::RegisterStorage(const Guid& storageId, IKxUnknown* storage)
{
    if (!storage)
        return Kx::EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        std::unique_lock<std::shared_mutex> hold(m_storageLock);
        // The first registration of an id wins. A second is refused rather than replacing a
        // storage that others may already be using.
        if (m_storages.count(storageId) != 0)
            return Kx::EKX_ALREADY_EXIST;
        m_storages.emplace(storageId, CKxPtr<IKxUnknown>(storage));
        return Kx::KX_OK;
    });
}

Result CKxEngine::UnregisterStorage(Guid storageId)
{
    return Guard([&]() -> Result {
        CKxPtr<IKxUnknown> gone; // released after the lock is let go
        std::unique_lock<std::shared_mutex> hold(m_storageLock);
        const auto it = m_storages.find(storageId);
        if (it == m_storages.end())
            return Kx::EKX_NOT_FOUND;
        gone = std::move(it->second);
        m_storages.erase(it);
        hold.unlock();
        return Kx::KX_OK;
    });
}

// The reference is copied under the shared lock and the storage is asked for its interface after
// the lock is gone. It may therefore call back into the registry, and it stays alive even if
// another thread unregisters it meanwhile.
Result CKxEngine::GetStorage(const Guid& storageId, IKxUnknown** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        CKxPtr<IKxUnknown> storage;
        {
            std::shared_lock<std::shared_mutex> hold(m_storageLock);
            const auto it = m_storages.find(storageId);
            if (it == m_storages.end())
                return Kx::EKX_NOT_FOUND;
            storage = it->second;
        }
        // What lands in *out is an IKxObjectStorage pointer despite the parameter's type; the
        // overload below relies on exactly that for its cast.
        return storage->QueryInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(out));
    });
}

Result CKxEngine::GetStorage(const Guid& storageId, IKxObjectStorage** out)
{
    return GetStorage(storageId, reinterpret_cast<IKxUnknown**>(out));
}

// Looks in three places: the root object itself, whatever storageId says; then the named storage
// alone; or, with a null storageId, each registered storage in turn until one has the object. A
// named storage's own answer is returned as it is, and failures, including a plain not-found, are
// logged.
Result CKxEngine::FindObject(const Guid& storageId, const Guid& objectId, IKxObject** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    const Result r = Guard([&]() -> Result {
        CKxPtr<IKxObject> root;
        if (m_rootUp && Succeeded(m_parts.root->GetRootObject(root.ResetForOutput())) && root) {
            Guid rootId;
            if (Succeeded(root->GetOid(&rootId)) && rootId == objectId)
                return KxHandOut(root.Get(), out);
        }
        if (!storageId.IsNull()) {
            CKxPtr<IKxObjectStorage> storage;
            CheckResult(GetStorage(storageId, storage.ResetForOutput()));
            return storage->GetObject(objectId, out, nullptr);
        }
        // Walks a snapshot, so no lock is held during the lookups and storages may come and go
        // meanwhile.
        for (const CKxPtr<IKxUnknown>& unknown : Storages()) {
            CKxPtr<IKxObjectStorage> storage;
            if (Failed(unknown->QueryInterface(IID_IKxObjectStorage, reinterpret_cast<void**>(
                                                                          storage.ResetForOutput()))))
                continue;
            // A storage that fails, or succeeds without giving an object, just passes the search
            // on to the next one.
            if (Succeeded(storage->GetObject(objectId, out, nullptr)) && *out)
                return Kx::KX_OK;
        }
        return Kx::EKX_NOT_FOUND;
    });
    if (Failed(r))
        Logger().AppendText("FindObject(): Failed! retVal:").AppendHex(static_cast<uint32_t>(r));
    return r;
}

Result CKxEngine::CreateDatabase(IKxDatabase** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        CKxPtr<CKxDatabase> db(new CKxDatabase());
        std::u16string folder;
        CheckResult(m_folders->GetUserProductFolder(&folder));
        db->SetFolder(folder);
        return db->QueryInterface(IID_IKxDatabase, reinterpret_cast<void**>(out));
    });
}

Result CKxEngine::GetPropertyDescription(PropKey key, const PropDescription** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return FindPropertyDescription(key, out);
}

Result CKxEngine::FindTopLevelObject(Guid format, IKxObject** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    CKxPtr<IKxObject> root;
    // Whatever keeps the root from giving its object, the caller sees EKX_NOT_FOUND.
    if (Kx::Failed(m_parts.root->GetRootObject(root.ResetForOutput())))
        return Kx::EKX_NOT_FOUND;
    return Kx::FindChildByFormat(root, format, out);
}

Result CKxEngine::GetParserEngine(IParserEngine** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return m_parts.parserEngine->QueryService(IID_IParserEngine, reinterpret_cast<void**>(out));
}

Result CKxEngine::GetTranscodeEngine(ITranscodeEngine** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return m_parts.transcodeEngine->QueryService(IID_ITranscodeEngine, reinterpret_cast<void**>(out));
}

// Copies or moves a batch in one begin/commit/end round on the destination's manager, with a
// CKxCopyNotifier between the commit and the caller's sink. `progress` and `share` place the batch
// in the caller's percentage: with *progress 40 and share 20, a commit at 50 percent is reported
// as 50, and on success *progress becomes 60. On failure *progress is left alone.
Result CKxEngine::CopyObjects(uint32_t flags, IKxObject* sourceContainer, IKxObject* destination,
                              IKxObjectList* objects, IKxObjectManagerNtf* sink, IKxStorageSession* session,
                              bool move, uint8_t* progress, uint8_t share)
{
    return Guard([&]() -> Result {
        CKxPtr<IKxObjectManager> target;
        if (!destination || Failed(target.QueryFrom(destination)))
            return Kx::EKX_NOT_SUPPORTED;
        CKxPtr<IKxObjectManager> sourceManager;
        if (sourceContainer && Failed(sourceManager.QueryFrom(sourceContainer)))
            sourceManager.Release(); // the sources then go through the session
        const uint8_t start = progress ? *progress : 0;
        CKxPtr<CKxCopyNotifier> notifier(new CKxCopyNotifier(sourceManager.Get(), sink, session, move, start, share));
        CKxManageContext* ctx = nullptr;
        CheckResult(target->ManageObjectsBegin(0, &ctx));
        // A null list counts as empty; the round is still opened, committed and ended.
        const uint32_t count = objects ? objects->GetCount() : 0;
        // A refused add ends the batch; what was queued is still committed.
        // The refused source and those after it were not copied: each is
        // reported with that failure (the refused one) or as not tried, and
        // the refusal is the answer, never the commit's success.
        Result refused = Kx::KX_OK;
        // Example with A, B, C and D where adding B fails: A is committed, B is reported with its
        // own failure, C and D with EKX_CANCELLED, and B's failure is returned if the commit
        // itself succeeds.
        std::vector<std::pair<Guid, Result>> skipped;
        for (uint32_t i = 0; i < count; ++i) {
            CKxPtr<IKxObject> object;
            Guid id;
            // Failures in this loop are collected in `r` and not returned, because the commit and
            // ManageObjectsEnd below must still run for the context that was opened.
            Result r = objects->GetAt(i, object.ResetForOutput());
            // The id is read before the add, since adding can change the ids the object carries,
            // as AddObjectToContainer has to allow for.
            if (Succeeded(r))
                r = object ? object->GetOid(&id) : Kx::EKX_INVALID_POINTER;
            if (Succeeded(r) && Failed(refused)) {
                skipped.emplace_back(id, Kx::EKX_CANCELLED);
                continue;
            }
            if (Failed(r)) {
                // The first failure is kept. An object that cannot be fetched or named also ends
                // the batch, just like a refused add.
                refused = Failed(refused) ? refused : r;
                continue; // a source that cannot be named cannot be reported
            }
            // The notifier must know the id before the commit: it recognises a copy by the source
            // id it carries, and an unknown one would reach the caller as a plain add.
            notifier->AddSourceId(id);
            r = target->AddObject(ctx, object.Get(), flags);
            if (Failed(r)) {
                refused = r;
                skipped.emplace_back(id, r);
            }
        }
        const Result committed = target->CommitChanges(ctx, static_cast<IKxObjectManagerNtf*>(notifier.Get()));
        IgnoreResult(target->ManageObjectsEnd(ctx)); // the context goes either way; the commit said how it went
        // For a move this is where sources are deleted, after the commit's result is known and the
        // target's context is closed. A failed commit is passed in too, so that the arrived copies
        // are reported with that failure and their sources stay.
        notifier->Finish(committed);
        notifier->ReportSkipped(skipped);
        // A failed commit outranks a refused add, as it concerns the objects that were queued.
        if (Failed(committed))
            return committed;
        if (Failed(refused))
            return refused;
        // Widened before the addition is capped, so 90 with a share of 20 gives 100 and does not
        // pass it.
        if (progress)
            *progress = static_cast<uint8_t>(std::min<uint32_t>(start + share, 100));
        return committed;
    });
}

Result CKxEngine::AddObjectToContainer(uint32_t flags, IKxObject* destination, IKxObject* object, Guid* newId,
                                       IKxStorageSession*, bool)
{
    if (!object)
        return Kx::EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        CKxPtr<IKxObjectManager> manager;
        if (!destination || Failed(manager.QueryFrom(destination)))
            return Kx::EKX_NOT_SUPPORTED;
        // AddObject writes the new ids into the object it is given, so the original three are
        // saved here and put back below.
        Guid sid, oid, pid;
        CheckResult(object->GetSid(&sid));
        CheckResult(object->GetOid(&oid));
        CheckResult(object->GetPid(&pid));
        const Result r = Guard([&]() -> Result {
            CheckResult(manager->AddObject(nullptr, object, flags));
            // Must be read before the ids are restored; afterwards the object names its source
            // again.
            return newId ? object->GetOid(newId) : Kx::KX_OK;
        });
        // The caller's object gets its own ids back, whatever happened.
        const Result restored = Guard([&]() -> Result {
            CheckResult(object->SetSid(sid));
            CheckResult(object->SetOid(oid));
            return object->SetPid(pid);
        });
        // The add's failure comes first. If the add worked but an id could not be put back, that
        // failure is returned although the object is already in the container.
        return Failed(r) ? r : restored;
    });
}

Result CKxEngine::CreateDeviceXCodingProfiles(const char16_t* productCode, IKxDeviceXCodingProfiles** out)
{
    if (!productCode || !out)
        return Kx::EKX_INVALID_PARAMETER;
    if (!m_parts.profiles)
        return Kx::EKX_NOT_IMPLEMENTED;
    return Guard([&] { return m_parts.profiles(productCode, out); });
}

// Each pointer in the copy holds its own reference, so the caller can use the storages after the
// lock is gone even if they are unregistered.
std::vector<CKxPtr<IKxUnknown>> CKxEngine::Storages()
{
    std::vector<CKxPtr<IKxUnknown>> out;
    std::shared_lock<std::shared_mutex> hold(m_storageLock);
    out.reserve(m_storages.size());
    for (const auto& [id, storage] : m_storages)
        out.push_back(storage);
    return out;
}

void CKxEngine::ReleaseStorages()
{
    std::map<Guid, CKxPtr<IKxUnknown>> gone;
    {
        std::unique_lock<std::shared_mutex> hold(m_storageLock);
        // The swap empties the registry before any storage is released, so one that unregisters
        // itself while going gets EKX_NOT_FOUND and does not change a map that is being destroyed.
        gone.swap(m_storages);
    }
    // Released outside the lock: a storage that unregisters itself on its
    // way out must not find the registry locked.
}
