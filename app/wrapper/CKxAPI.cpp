/*
 * Loads the API library when a session is first opened, forwards calls to its entry points and
 * unloads it when the last counted session closes. Initialize and Terminate do this under m_mutex,
 * with m_useCount holding the number of counted sessions. The other calls read the atomic entry
 * pointers without the lock and do not load the library themselves, so a session has to stay open
 * while they run; with nothing bound they answer EKX_FUNCTION_NOT_FOUND. The overloads without
 * arguments manage one default session held in m_defaultSession.
 */
#include "CKxAPI.h"

namespace Kx {

namespace {

// Calls a bound entry point, or answers that the library lacks it.
template <class F, class... Args>
Result CallBound(const std::atomic<F>& entry, Args... args)
{
    // Read once, so the null test and the call use the same pointer even if another thread clears
    // the entry in between.
    const F f = entry.load();
    return f ? f(args...) : EKX_FUNCTION_NOT_FOUND;
}

// F comes from the type of the entry, and the cast checks nothing: a name paired with the wrong
// entry compiles and then calls with the wrong signature.
template <class F>
void Bind(const DllLoader& loader, std::atomic<F>& entry, const char* name)
{
    entry.store(reinterpret_cast<F>(loader.resolve(name)));
}

} // namespace

CKxAPI& CKxAPI::instance()
{
    static CKxAPI binder;
    return binder;
}

// Closes only the default session; others still open are dropped from the count without a
// Terminate of their own.
CKxAPI::~CKxAPI()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_useCount.load() == 0)
        return;
    const KxApi::Terminate terminate = m_entries.Terminate.load();
    const uint32_t session = m_defaultSession.exchange(0);
    if (terminate && session != 0)
        IgnoreResult(terminate(session, 0)); // the process is ending: nobody is left to tell
    m_useCount.store(0);
    unbindAndUnload();
}

// Runs right after a successful load. An entry bound here must also be cleared in
// unbindAndUnload().
void CKxAPI::bindAll()
{
    m_load.fetch_add(1);
    Bind(*this, m_entries.Initialize, "KXAPI_Initialize");
    Bind(*this, m_entries.Terminate, "KXAPI_Terminate");
    Bind(*this, m_entries.GetVersion, "KXAPI_GetVersion");
    Bind(*this, m_entries.EnumObjectsBegin, "KXAPI_EnumObjectsBegin");
    Bind(*this, m_entries.EnumObjectsNext, "KXAPI_EnumObjectsNext");
    Bind(*this, m_entries.EnumObjectsReset, "KXAPI_EnumObjectsReset");
    Bind(*this, m_entries.EnumObjectsEnd, "KXAPI_EnumObjectsEnd");
    Bind(*this, m_entries.GetManagedDevices, "KXAPI_GetManagedDevices");
    Bind(*this, m_entries.GetService, "KXAPI_GetService");
    Bind(*this, m_entries.GetObject, "KXAPI_GetObject");
    Bind(*this, m_entries.CreateObject, "KXAPI_CreateObject");
    Bind(*this, m_entries.GetDescriptionByGuid, "KXAPI_GetDescriptionByGuid");
    Bind(*this, m_entries.GetGuidByDescription, "KXAPI_GetGuidByDescription");
    Bind(*this, m_entries.GetPropertyDescription, "KXAPI_GetPropertyDescription");
    Bind(*this, m_entries.GetKxVersion, "KXAPI_GetKxVersion");
    Bind(*this, m_entries.ReleaseAllObjects, "KXAPI_ReleaseAllObjects");
}

// Needs m_mutex held. The entries are cleared before the unload, so a later call finds null
// instead of an address in a library that is gone.
void CKxAPI::unbindAndUnload()
{
    m_entries.Initialize.store(nullptr);
    m_entries.GetVersion.store(nullptr);
    m_entries.EnumObjectsBegin.store(nullptr);
    m_entries.EnumObjectsNext.store(nullptr);
    m_entries.EnumObjectsReset.store(nullptr);
    m_entries.EnumObjectsEnd.store(nullptr);
    m_entries.GetManagedDevices.store(nullptr);
    m_entries.GetService.store(nullptr);
    m_entries.GetObject.store(nullptr);
    m_entries.CreateObject.store(nullptr);
    m_entries.GetDescriptionByGuid.store(nullptr);
    m_entries.GetGuidByDescription.store(nullptr);
    m_entries.GetPropertyDescription.store(nullptr);
    m_entries.GetKxVersion.store(nullptr);
    m_entries.ReleaseAllObjects.store(nullptr);
    m_entries.Terminate.store(nullptr);
    IgnoreResult(unload()); // always 0
}

// Needs m_mutex held. If the load fails, the entry stays null and the result stays
// EKX_INIT_FAILED. Example: a first call yields handle 5 and the count goes to 1; a second on the
// same thread yields 0 and leaves it at 1, so closing session 5 alone brings it to 0 and unloads.
Result CKxAPI::initializeLocked(uint32_t* session)
{
    if (m_useCount.load() == 0 && m_entries.Initialize.load() == nullptr && load(kLibraryName) == KX_OK)
        bindAll();
    const KxApi::Initialize initialize = m_entries.Initialize.load();
    Result result = EKX_INIT_FAILED;
    uint32_t handle = 0;
    if (initialize)
        result = initialize(kApiVersion, &handle);
    // A handle of 0 is the thread's session opened before: no new session,
    // and its Terminate(0) will close nothing, so it does not count.
    if (Succeeded(result) && handle != 0)
        m_useCount.fetch_add(1);
    if (m_useCount.load() == 0)
        unbindAndUnload(); // nothing open: the library goes again
    // On failure *session keeps its old value; on success it can be 0.
    if (Succeeded(result))
        *session = handle;
    return result;
}

// Needs m_mutex held. Session 0 is answered with KX_OK without asking the library, in step with
// initializeLocked(), which does not count a handle of 0.
Result CKxAPI::terminateLocked(uint32_t session, uint32_t options)
{
    if (m_useCount.load() == 0 || session == 0)
        return KX_OK;
    const KxApi::Terminate terminate = m_entries.Terminate.load();
    const Result closed = terminate ? terminate(session, options) : KX_OK;
    // A handle the library knows nothing of never counted. Any other failure
    // (an engine that cannot be reached) still ends the session for the
    // binder: its owner forgets the handle whatever the answer, so nobody
    // could close it again and the library would stay loaded for good.
    if (closed == EKX_SESSION_NOT_FOUND)
        return closed;
    // fetch_sub returns the count before the subtraction, so 1 means this was the last session.
    if (m_useCount.fetch_sub(1) == 1)
        unbindAndUnload();
    return closed;
}

Result CKxAPI::Initialize(uint32_t* session)
{
    if (session == nullptr)
        return EKX_INVALID_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    return initializeLocked(session);
}

Result CKxAPI::Terminate(uint32_t session, uint32_t options)
{
    Result result = KX_OK;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        result = terminateLocked(session, options);
    }
    // Called after the lock is released: std::mutex is not recursive, so a hook that came back to
    // Initialize or Terminate would otherwise deadlock. It runs whatever the result, even for
    // session 0.
    if (const auto hook = m_closedHook.load())
        hook();
    return result;
}

// Calls do not nest: while a default session is open, further ones return KX_OK without counting,
// and a single Terminate() closes it. A handle of 0 leaves m_defaultSession at 0, so the next call
// asks the library again.
Result CKxAPI::Initialize()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_defaultSession.load() != 0)
        return KX_OK;
    uint32_t handle = 0;
    const Result result = initializeLocked(&handle);
    if (Succeeded(result))
        m_defaultSession.store(handle);
    return result;
}

Result CKxAPI::Terminate()
{
    Result result = KX_OK;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared before closing, so the handle is forgotten even if the library reports a
        // failure, and a repeated Terminate() ends as KX_OK.
        const uint32_t session = m_defaultSession.exchange(0);
        result = terminateLocked(session, 0);
    }
    if (const auto hook = m_closedHook.load())
        hook();
    return result;
}

Result CKxAPI::GetVersion(int32_t* version) { return CallBound(m_entries.GetVersion, version); }

Result CKxAPI::EnumObjectsBegin(uint32_t session, uint32_t options, IKxObject* parent,
                                IKxObjectEnumerator** enumeration)
{
    return CallBound(m_entries.EnumObjectsBegin, sessionOrDefault(session), options, parent, enumeration);
}

// Like the reset and the end, this passes the enumerator alone, without a session; it still
// answers EKX_FUNCTION_NOT_FOUND once the library has been unloaded.
Result CKxAPI::EnumObjectsNext(IKxObjectEnumerator* enumeration, IKxObject** object)
{
    return CallBound(m_entries.EnumObjectsNext, enumeration, object);
}

Result CKxAPI::EnumObjectsReset(IKxObjectEnumerator* enumeration)
{
    return CallBound(m_entries.EnumObjectsReset, enumeration);
}

Result CKxAPI::EnumObjectsEnd(IKxObjectEnumerator* enumeration)
{
    return CallBound(m_entries.EnumObjectsEnd, enumeration);
}

Result CKxAPI::GetManagedDevices(uint32_t session, IKxObjectList** devices)
{
    return CallBound(m_entries.GetManagedDevices, sessionOrDefault(session), devices);
}

Result CKxAPI::GetService(uint32_t session, Guid deviceId, Guid serviceType, Guid serviceFormat, IKxObject** service)
{
    return CallBound(m_entries.GetService, sessionOrDefault(session), deviceId, serviceType, serviceFormat, service);
}

Result CKxAPI::GetObject(uint32_t session, Guid storageId, Guid objectId, IKxObject** object)
{
    return CallBound(m_entries.GetObject, sessionOrDefault(session), storageId, objectId, object);
}

Result CKxAPI::CreateObject(int32_t kind, Guid typeId, Guid interfaceId, void** object)
{
    return CallBound(m_entries.CreateObject, kind, typeId, interfaceId, object);
}

Result CKxAPI::GetDescriptionByGuid(Guid typeId, IKxString** description)
{
    return CallBound(m_entries.GetDescriptionByGuid, typeId, description);
}

Result CKxAPI::GetGuidByDescription(const char16_t* name, Guid* typeId)
{
    return CallBound(m_entries.GetGuidByDescription, name, typeId);
}

Result CKxAPI::GetPropertyDescription(PropKey key, IKxString** description)
{
    return CallBound(m_entries.GetPropertyDescription, key, description);
}

Result CKxAPI::GetKxVersion(IKxString** version) { return CallBound(m_entries.GetKxVersion, version); }

// Leaves m_useCount and m_defaultSession as they are, so open sessions still need their Terminate.
Result CKxAPI::ReleaseAllObjects() { return CallBound(m_entries.ReleaseAllObjects); }

} // namespace Kx
