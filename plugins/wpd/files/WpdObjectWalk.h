#pragma once
// Small steps the phone's containers and its "MyFiles" share: the gateway
// and phone id of an object, and a walk over an object's children that ends
// its enumeration however the walk ends. Failures are thrown (Kx::Result),
// for the caller's Guard.

#include "KxEnumeratorItf.h"
#include "KxString.h"
#include "KxWpdManagerItf.h"

#include <string>

namespace Kx::Wpd {

// The object's gateway (from its interface map).
inline CKxPtr<IWpdManager> GatewayOf(IKxObject* object)
{
    CKxPtr<IWpdManager> gateway;
    CheckResult(object->GetInterface(IID_IWpdManager, reinterpret_cast<void**>(gateway.ResetForOutput())));
    if (!gateway)
        throw EKX_INVALID_POINTER;
    return gateway;
}

// The phone's id of the object.
inline std::u16string PhoneIdOf(IWpdManager* gateway, IKxObject* object)
{
    CKxPtr<CKxString> id(new CKxString());
    CheckResult(gateway->GetObjectId(object, id));
    return id->GetBuffer() ? id->GetBuffer() : u"";
}

class ChildWalk {
public:
    // EnumObjectsBegin options: 0 what the store holds, 1 from the phone.
    ChildWalk(IKxObject* parent, uint32_t options)
    {
        CheckResult(m_enumerator.QueryFrom(parent));
        CheckResult(m_enumerator->EnumObjectsBegin(options, nullptr, nullptr, &m_ctx));
    }
    ~ChildWalk()
    {
        if (m_ctx)
            IgnoreResult(m_enumerator->EnumObjectsEnd(m_ctx)); // the walk is over
    }
    ChildWalk(const ChildWalk&) = delete;
    ChildWalk& operator=(const ChildWalk&) = delete;

    // The next child; false at the end.
    bool Next(CKxPtr<IKxObject>* out)
    {
        for (;;) {
            const Result r = m_enumerator->EnumObjectsNext(m_ctx, out->ResetForOutput());
            if (r == EKX_ALL_LISTED)
                return false;
            CheckResult(r);
            if (*out)
                return true;
        }
    }
    void Reset() { CheckResult(m_enumerator->EnumObjectsReset(m_ctx)); }
    IKxObjectEnumerator* Enumerator() { return m_enumerator; }

private:
    CKxPtr<IKxObjectEnumerator> m_enumerator;
    CKxEnumContext* m_ctx = nullptr;
};

} // namespace Kx::Wpd
