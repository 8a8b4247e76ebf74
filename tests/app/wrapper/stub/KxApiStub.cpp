// A stand-in for libKxAPI that answers without an engine, so the wrapper's
// loading and session counting can be watched: sessions are numbered per
// thread (a second Initialize on a thread answers handle 0, as the real
// library does), GetManagedDevices tells whether its session is open, and
// built with KX_STUB_NO_KXVERSION it lacks KXAPI_GetKxVersion. Setting
// KX_STUB_FAIL_INITIALIZE makes KXAPI_Initialize fail with a time-out;
// setting KX_STUB_FAIL_TERMINATE makes KXAPI_Terminate fail as the library
// does when the engine cannot be reached (the session stays open).
// KXAPI_CreateObject makes the framework values the wrapper sends (kind 16)
// and nothing else.
#include "KxAPI.h"
#include "KxDate.h"
#include "KxGuidList.h"
#include "KxPropertyList.h"
#include "KxString.h"
#include "KxStringList.h"
#include "KxVariant.h"
#include "QKxValueClassIds.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace Kx::App;

using namespace Kx;

namespace {

std::mutex g_mutex;
std::set<uint32_t> g_open;
uint32_t g_next = 100;
// The session each thread opened. A map rather than thread-local storage: the
// stand-in is unloaded while the test goes on, and the leak check at exit
// cannot walk the thread-local block of a library that is gone.
std::map<std::thread::id, uint32_t> g_sessionOf;

bool IsOpen(uint32_t handle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_open.count(handle) != 0;
}

} // namespace

KXAPI_EXPORT Result KXAPI_Initialize(int32_t apiVersion, uint32_t* handle)
{
    if (apiVersion != 10)
        return EKX_NOT_SUPPORTED_VERSION;
    if (std::getenv("KX_STUB_FAIL_INITIALIZE"))
        return EKX_FAILED_TIMEOUT;
    std::lock_guard<std::mutex> lock(g_mutex);
    uint32_t& session = g_sessionOf[std::this_thread::get_id()];
    if (session != 0 && g_open.count(session) != 0) {
        *handle = 0;
        return KX_OK;
    }
    session = g_next++;
    g_open.insert(session);
    *handle = session;
    return KX_OK;
}

KXAPI_EXPORT Result KXAPI_Terminate(uint32_t handle, uint32_t)
{
    if (handle == 0)
        return KX_OK;
    if (std::getenv("KX_STUB_FAIL_TERMINATE"))
        return EKX_CONNECTION_TO_SERVER_FAILED;
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_open.erase(handle) ? KX_OK : EKX_SESSION_NOT_FOUND;
}

KXAPI_EXPORT Result KXAPI_GetVersion(int32_t* version)
{
    *version = 10;
    return KX_OK;
}

KXAPI_EXPORT Result KXAPI_EnumObjectsBegin(uint32_t, uint32_t, IKxObject*, IKxObjectEnumerator**)
{
    return EKX_NOT_IMPLEMENTED;
}
KXAPI_EXPORT Result KXAPI_EnumObjectsNext(IKxObjectEnumerator*, IKxObject**) { return EKX_NOT_IMPLEMENTED; }
KXAPI_EXPORT Result KXAPI_EnumObjectsReset(IKxObjectEnumerator*) { return EKX_NOT_IMPLEMENTED; }
KXAPI_EXPORT Result KXAPI_EnumObjectsEnd(IKxObjectEnumerator*) { return KX_OK; }

KXAPI_EXPORT Result KXAPI_GetManagedDevices(uint32_t handle, IKxObjectList** devices)
{
    *devices = nullptr;
    return IsOpen(handle) ? KX_OK : EKX_SESSION_NOT_FOUND;
}

KXAPI_EXPORT Result KXAPI_GetService(uint32_t, Guid, Guid, Guid, IKxObject**) { return EKX_NOT_IMPLEMENTED; }
KXAPI_EXPORT Result KXAPI_GetObject(uint32_t, Guid, Guid, IKxObject**) { return EKX_NOT_FOUND; }
namespace {

template <class T>
Result HandOutValue(const Guid& iid, void** out)
{
    CKxPtr<T> value(new T());
    return value->QueryInterface(iid, out);
}

} // namespace

KXAPI_EXPORT Result KXAPI_CreateObject(int32_t kind, Guid type, Guid iid, void** out)
{
    if (out == nullptr)
        return EKX_INVALID_PARAMETER;
    if (kind != QKxValueClass::kKind)
        return EKX_NOT_IMPLEMENTED;
    if (type == QKxValueClass::kVariant)
        return HandOutValue<CKxVariant>(iid, out);
    if (type == QKxValueClass::kDate)
        return HandOutValue<CKxDate>(iid, out);
    if (type == QKxValueClass::kPropertyList)
        return HandOutValue<CKxPropertyList>(iid, out);
    if (type == QKxValueClass::kStringList)
        return HandOutValue<CKxStringList>(iid, out);
    if (type == QKxValueClass::kGuidList)
        return HandOutValue<CKxGuidList>(iid, out);
    return EKX_NOT_FOUND;
}
KXAPI_EXPORT Result KXAPI_GetDescriptionByGuid(Guid, IKxString**) { return EKX_NOT_FOUND; }
KXAPI_EXPORT Result KXAPI_GetGuidByDescription(const char16_t*, Guid*) { return EKX_NOT_FOUND; }
KXAPI_EXPORT Result KXAPI_GetPropertyDescription(PropKey, IKxString**) { return EKX_NOT_FOUND; }

#ifndef KX_STUB_NO_KXVERSION
KXAPI_EXPORT Result KXAPI_GetKxVersion(IKxString** version)
{
    CKxPtr<CKxString> text(new CKxString(u"stub 1.0"));
    return text->QueryInterface(IID_IKxString, reinterpret_cast<void**>(version));
}
#endif

KXAPI_EXPORT Result KXAPI_ReleaseAllObjects() { return KX_OK; }
