#pragma once
// The parts the engine starts once and stops again: the plug-in manager, the
// parser and transcode engines and the root of the object tree. The engine
// reaches each through the small interface it needs; a part that is not
// there yet is stood for by one that does nothing ("none loaded").

#include "KxGuid.h"
#include "KxResult.h"

#include <string>
#include <vector>

class IKxDeviceXCodingProfiles;
class IKxObject;
class IKxParamList;

class CKxEnginePart {
public:
    virtual Kx::Result Initialize() = 0;
    virtual Kx::Result Uninitialize() = 0;
    // The service interface iid of a part that offers one to engine objects
    // (the parser and transcode engines), with a reference.
    virtual Kx::Result QueryService(Kx::Guid iid, void** out)
    {
        (void)iid;
        (void)out;
        return Kx::EKX_NOT_SUPPORTED_INTERFACE;
    }
    virtual ~CKxEnginePart() = default;
};

// One registration of a plug-in class, as its users see it.
struct KxPluginInfo {
    Kx::Guid classId;
    Kx::Guid type;
    Kx::Guid format;
    uint32_t attributes = 0;
    std::vector<std::u16string> extensions; // the parser and codec categories only
};

// The plug-in registrations the engine-control set stores, removes and reads,
// and the objects of registered classes. The queries and LoadObject are
// called from any engine thread.
class CKxPluginRegistry : public CKxEnginePart {
public:
    // params may be null.
    virtual Kx::Result StoreRegistration(const Kx::Guid& category, const Kx::Guid& classId,
                                         const std::u16string& modulePath, IKxParamList* params) = 0;
    virtual Kx::Result RemoveRegistration(const Kx::Guid& classId) = 0;
    virtual Kx::Result GetModulePath(const Kx::Guid& classId, std::u16string* out) = 0;
    // The registrations of a category, appended to *out.
    virtual Kx::Result QueryPlugins(const Kx::Guid& category, std::vector<KxPluginInfo>* out) = 0;
    // The class ids registered under a category, appended to *out.
    virtual Kx::Result GetPluginIdsByCategory(const Kx::Guid& category, std::vector<Kx::Guid>* out) = 0;
    // An object of a registered class, from the library that registered it
    // (loaded once and kept loaded): its KxLoadObject's answer for iid.
    virtual Kx::Result LoadObject(const Kx::Guid& classId, const Kx::Guid& iid, void** out) = 0;
};

// The root of the object tree.
class CKxEngineRoot : public CKxEnginePart {
public:
    // Walks the root's children once (begin and end an enumeration), so the
    // first client finds the top of the tree loaded; Kx::KX_OK when the
    // enumeration could be begun.
    virtual Kx::Result EnumerateChildrenOnce() = 0;
    // The root object itself, with a reference; Kx::EKX_NOT_FOUND while the
    // tree has none.
    virtual Kx::Result GetRootObject(IKxObject** out)
    {
        (void)out;
        return Kx::EKX_NOT_FOUND;
    }
};

// Makes the conversion profiles of the device model with the product code.
using KxProfilesFactory = Kx::Result (*)(const char16_t* productCode, IKxDeviceXCodingProfiles** out);

// What the engine is built with; null members mean "none loaded".
struct KxEngineParts {
    CKxPluginRegistry* pluginManager = nullptr;
    CKxEnginePart* parserEngine = nullptr;
    CKxEnginePart* transcodeEngine = nullptr;
    CKxEngineRoot* root = nullptr;
    KxProfilesFactory profiles = nullptr;
};
