/*
 * Opens the client library at run time and turns its exported names into typed function pointers
 * that an application calls directly. The constructor does all the loading, each successful lookup
 * raises one counter, and Loaded() compares that counter with the expected number. Ask Loaded()
 * before calling through a pointer, and keep the loader alive as long as the pointers are in use,
 * since its destructor closes the library.
 */
#pragma once
// Loading libKxAPI by name and binding its exports by name, the way an
// application uses it. Header only: the application side links nothing of
// the library.

#include "KxAPI.h"

#include <dlfcn.h>

class KxApiLoader {
public:
    // Loads the library at `path` (RTLD_NOW | RTLD_LOCAL) and binds all 16
    // exports; Loaded() tells whether every one was found.
    explicit KxApiLoader(const char* path)
    {
        m_library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
        // After a failed open nothing is bound: the pointers stay null and Loaded() answers false.
        if (!m_library)
            return;
        Bind(Initialize, "KXAPI_Initialize");
        Bind(Terminate, "KXAPI_Terminate");
        Bind(GetVersion, "KXAPI_GetVersion");
        Bind(EnumObjectsBegin, "KXAPI_EnumObjectsBegin");
        Bind(EnumObjectsNext, "KXAPI_EnumObjectsNext");
        Bind(EnumObjectsReset, "KXAPI_EnumObjectsReset");
        Bind(EnumObjectsEnd, "KXAPI_EnumObjectsEnd");
        Bind(GetManagedDevices, "KXAPI_GetManagedDevices");
        Bind(GetService, "KXAPI_GetService");
        Bind(GetObject, "KXAPI_GetObject");
        Bind(CreateObject, "KXAPI_CreateObject");
        Bind(GetDescriptionByGuid, "KXAPI_GetDescriptionByGuid");
        Bind(GetGuidByDescription, "KXAPI_GetGuidByDescription");
        Bind(GetPropertyDescription, "KXAPI_GetPropertyDescription");
        Bind(GetKxVersion, "KXAPI_GetKxVersion");
        Bind(ReleaseAllObjects, "KXAPI_ReleaseAllObjects");
    }
    ~KxApiLoader()
    {
        if (m_library)
            ::dlclose(m_library);
    }
    // A copy would close the same library handle a second time.
    KxApiLoader(const KxApiLoader&) = delete;
    KxApiLoader& operator=(const KxApiLoader&) = delete;

    // With 15 of 16 names found this is false, though the 15 pointers are set and the library
    // stays open until destruction.
    bool Loaded() const { return m_library && m_bound == kExports; }

    KxApi::Initialize Initialize = nullptr;
    KxApi::Terminate Terminate = nullptr;
    KxApi::GetVersion GetVersion = nullptr;
    KxApi::EnumObjectsBegin EnumObjectsBegin = nullptr;
    KxApi::EnumObjectsNext EnumObjectsNext = nullptr;
    KxApi::EnumObjectsReset EnumObjectsReset = nullptr;
    KxApi::EnumObjectsEnd EnumObjectsEnd = nullptr;
    KxApi::GetManagedDevices GetManagedDevices = nullptr;
    KxApi::GetService GetService = nullptr;
    KxApi::GetObject GetObject = nullptr;
    KxApi::CreateObject CreateObject = nullptr;
    KxApi::GetDescriptionByGuid GetDescriptionByGuid = nullptr;
    KxApi::GetGuidByDescription GetGuidByDescription = nullptr;
    KxApi::GetPropertyDescription GetPropertyDescription = nullptr;
    KxApi::GetKxVersion GetKxVersion = nullptr;
    KxApi::ReleaseAllObjects ReleaseAllObjects = nullptr;

private:
    // Must equal the number of Bind calls in the constructor; a new export needs a field, a Bind
    // call and a higher count here.
    static constexpr int kExports = 16;

    template <class F>
    void Bind(F& to, const char* name)
    {
        to = reinterpret_cast<F>(::dlsym(m_library, name));
        if (to)
            ++m_bound;
    }

    void* m_library = nullptr;
    int m_bound = 0;
};
