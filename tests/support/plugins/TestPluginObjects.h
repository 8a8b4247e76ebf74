#pragma once
// What both test plug-ins do in KxLoadObject and KxRegister.

#include "KxGenObject.h"
#include "KxParamList.h"
#include "KxPluginExports.h"
#include "KxVariant.h"
#include "TestPluginIds.h"

#include <cstdint>

namespace KxTestPlugins {

// An in-memory object for classId carrying this module's mark.
inline Kx::Result MakeObject(Kx::Guid classId, Kx::Guid iid, void** out)
{
    static const int mark = 0;
    return Kx::Guard([&]() -> Kx::Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<CKxGenObject> object(new CKxGenObject());
        Kx::CheckResult(object->SetOid(classId));
        CKxVariant where(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&mark)));
        Kx::CheckResult(object->SetProperty(kModuleMark, &where));
        return object->QueryInterface(iid, out);
    });
}

// Registers classId under category; the first failure of a list of
// registrations is the one reported.
class Registrations {
public:
    explicit Registrations(IKxPluginRegister* registrar) : m_registrar(registrar) {}
    void Add(const Kx::Guid& category, const Kx::Guid& classId, IKxParamList* params)
    {
        Keep(m_registrar ? m_registrar->RegisterPlugin(category, classId, params) : Kx::EKX_INVALID_POINTER);
    }
    void Remove(const Kx::Guid& category, const Kx::Guid& classId)
    {
        Keep(m_registrar ? m_registrar->UnregisterPlugin(category, classId) : Kx::EKX_INVALID_POINTER);
    }
    Kx::Result Result() const { return m_result; }

private:
    void Keep(Kx::Result r)
    {
        if (Kx::Failed(r) && Kx::Succeeded(m_result))
            m_result = r;
    }
    IKxPluginRegister* m_registrar;
    Kx::Result m_result = Kx::KX_OK;
};

// A parameter list with a GUID entry.
inline void SetGuidParam(CKxParamList* params, uint32_t id, const Kx::Guid& value)
{
    CKxVariant v(value);
    Kx::CheckResult(params->SetParam(id, &v));
}

} // namespace KxTestPlugins
