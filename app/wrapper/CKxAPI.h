#pragma once
// The one binder of the client library in the process. The application never
// links the library: the first session opened through the binder loads
// "libKxAPI.so" (Kx::DllLoader's places) and binds its sixteen exports by
// name, and closing the last session frees it again.
//
// The use count is the number of sessions opened through the binder and not
// yet closed. Initialize, Terminate and the destructor serialise on the
// binder's mutex; the call-throughs read the bound entries without it, which
// is safe because a thread calls into the library only while it holds an open
// session of its own, so the library cannot be freed underneath it.

#include "KxAPI.h"
#include "KxDllLoader.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class IKxObjectList;
class IKxObjectEnumerator;

namespace Kx {

class CKxAPI : public DllLoader {
public:
    // The library's file name and the interface version the binder asks for.
    static constexpr const char* kLibraryName = "libKxAPI.so";
    static constexpr int32_t kApiVersion = 10;

    // The process's binder.
    static CKxAPI& instance();

    // Opens a session for the calling thread, loading and binding the library
    // when no session is open. On success *session is the new handle, or 0
    // when the thread already has a session (the library answers a second
    // call so); only a new session counts.
    //   Kx::EKX_INVALID_POINTER  session is null
    //   Kx::EKX_INIT_FAILED      the library cannot be found or lacks KXAPI_Initialize
    //   otherwise KXAPI_Initialize's answer; a failure leaves the count as it was
    //   (and the library unloaded when no session is open)
    Result Initialize(uint32_t* session);
    // Closes a session opened by Initialize. Handle 0 (and a binder with no
    // session) does nothing and answers 0. The library's failure is
    // returned; a handle it does not know (Kx::EKX_SESSION_NOT_FOUND) leaves
    // the count as it was, any other failure still ends the session for the
    // binder. Closing the last session frees the library.
    Result Terminate(uint32_t session, uint32_t options);

    // The binder's default session: opened into the default-session field
    // (nothing happens while one is held), closed with options 0 and cleared.
    Result Initialize();
    Result Terminate();
    uint32_t defaultSession() const { return m_defaultSession.load(); }
    // Forgets the default session without calling the library.
    void resetDefaultSession() { m_defaultSession.store(0); }

    // What runs after every Terminate, outside the binder's mutex (the
    // batches' kept sessions are closed once no other session is left).
    void setClosedHook(void (*hook)()) { m_closedHook.store(hook); }

    // The library counts as loaded while a session is open.
    bool isLoaded() const { return m_useCount.load() != 0; }
    uint32_t useCount() const { return m_useCount.load(); }

    // Which load of the library is current: 0 while none is, a new number
    // for every load. An engine object taken while load g was current can be
    // released only while g still is: after the library is freed its code
    // is gone, and the object must be forgotten instead.
    uint64_t currentLoad() const { return isLoaded() ? m_load.load() : 0; }

    // Call-throughs: each calls the bound export with its arguments in order
    // and answers its result; an unbound export answers
    // Kx::EKX_FUNCTION_NOT_FOUND and does nothing. A session handle of 0
    // stands for the binder's default session.
    Result GetVersion(int32_t* version);
    Result EnumObjectsBegin(uint32_t session, uint32_t options, IKxObject* parent, IKxObjectEnumerator** enumeration);
    Result EnumObjectsNext(IKxObjectEnumerator* enumeration, IKxObject** object);
    Result EnumObjectsReset(IKxObjectEnumerator* enumeration);
    Result EnumObjectsEnd(IKxObjectEnumerator* enumeration);
    Result GetManagedDevices(uint32_t session, IKxObjectList** devices);
    Result GetService(uint32_t session, Guid deviceId, Guid serviceType, Guid serviceFormat, IKxObject** service);
    Result GetObject(uint32_t session, Guid storageId, Guid objectId, IKxObject** object);
    Result CreateObject(int32_t kind, Guid typeId, Guid interfaceId, void** object);
    Result GetDescriptionByGuid(Guid typeId, IKxString** description);
    Result GetGuidByDescription(const char16_t* name, Guid* typeId);
    Result GetPropertyDescription(PropKey key, IKxString** description);
    Result GetKxVersion(IKxString** version);
    Result ReleaseAllObjects();

    // The bound entry points, null while unbound, for code that calls them
    // directly (with the same null check).
    struct Entries {
        std::atomic<KxApi::Initialize> Initialize{nullptr};
        std::atomic<KxApi::Terminate> Terminate{nullptr};
        std::atomic<KxApi::GetVersion> GetVersion{nullptr};
        std::atomic<KxApi::EnumObjectsBegin> EnumObjectsBegin{nullptr};
        std::atomic<KxApi::EnumObjectsNext> EnumObjectsNext{nullptr};
        std::atomic<KxApi::EnumObjectsReset> EnumObjectsReset{nullptr};
        std::atomic<KxApi::EnumObjectsEnd> EnumObjectsEnd{nullptr};
        std::atomic<KxApi::GetManagedDevices> GetManagedDevices{nullptr};
        std::atomic<KxApi::GetService> GetService{nullptr};
        std::atomic<KxApi::GetObject> GetObject{nullptr};
        std::atomic<KxApi::CreateObject> CreateObject{nullptr};
        std::atomic<KxApi::GetDescriptionByGuid> GetDescriptionByGuid{nullptr};
        std::atomic<KxApi::GetGuidByDescription> GetGuidByDescription{nullptr};
        std::atomic<KxApi::GetPropertyDescription> GetPropertyDescription{nullptr};
        std::atomic<KxApi::GetKxVersion> GetKxVersion{nullptr};
        std::atomic<KxApi::ReleaseAllObjects> ReleaseAllObjects{nullptr};
    };
    const Entries& entries() const { return m_entries; }

private:
    CKxAPI() = default;
    // At process end: closes the default session and frees the library.
    ~CKxAPI() override;

    // Under the mutex.
    Result initializeLocked(uint32_t* session);
    Result terminateLocked(uint32_t session, uint32_t options);
    void bindAll();
    void unbindAndUnload();
    uint32_t sessionOrDefault(uint32_t session) const { return session != 0 ? session : m_defaultSession.load(); }

    std::atomic<uint32_t> m_defaultSession{0};
    std::atomic<uint32_t> m_useCount{0};
    std::atomic<uint64_t> m_load{0};
    std::atomic<void (*)()> m_closedHook{nullptr};
    Entries m_entries;
    std::mutex m_mutex;
};

} // namespace Kx
