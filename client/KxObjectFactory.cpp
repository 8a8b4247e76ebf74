/*
 * Turns a class code and a type id into a client-side object. Class 16 is looked up by type in a
 * table of value makers, while the object classes go through a switch that picks a proxy. Each
 * proxy made passes through one set-up routine, which registers it with the access object,
 * initialises it and queries the interface asked for. Objects the engine delivers are first made
 * empty, then loaded from their record, and get the session handle last. For a list, an allocator
 * notes the proxies while the list loads, so that they can be bound in one pass afterwards.
 */
#include "KxObjectFactory.h"

#include "KxArray.h"
#include "KxDate.h"
#include "KxGuidList.h"
#include "KxNumberList.h"
#include "KxObjectList.h"
#include "KxObjectProxies.h"
#include "KxParamList.h"
#include "KxPropIdList.h"
#include "KxPropertyList.h"
#include "KxRecurrenceRule.h"
#include "KxRuleList.h"
#include "KxString.h"
#include "KxStringList.h"
#include "KxSystemAccess.h"
#include "KxVariant.h"

#include <new>
#include <vector>

using namespace Kx;

namespace {

// Makes an empty value of class T; one instantiation stands in each table row, so the lookup needs
// no switch over value types.
template <class T>
Result HandOutValue(const Guid& iid, void** out)
{
    // Holds the value during the query. On return only the reference handed out through `out`
    // remains, so a value without the interface asked for goes away here.
    CKxPtr<T> value(new T());
    return value->QueryInterface(iid, out);
}

using ValueMaker = Result (*)(const Guid& iid, void** out);

// Pairs a value's type id with the function that makes it.
struct ValueRow {
    Guid type;
    ValueMaker make;
};

// CreateClientObject scans this from the top and takes the first row whose type is equal. A new
// value class needs a row here, or its type is answered EKX_NOT_FOUND.
const ValueRow kValueRows[] = {
    {Guid::FromString("{1ad3972d-6773-f24e-82f8-dcbf348cd8af}"), HandOutValue<CKxString>},
    {Guid::FromString("{151c48c8-c7f9-3348-868a-8ebad7443c01}"), HandOutValue<CKxDate>},
    {Guid::FromString("{5fb12944-e9c7-a747-8206-11ec84be9917}"), HandOutValue<CKxDateTime>},
    {Guid::FromString("{0b036c60-c970-8649-a70e-d903fd640375}"), HandOutValue<CKxArray>},
    {Guid::FromString("{9f49a2a2-3a5f-7842-afaf-ebb7f73dcae3}"), HandOutValue<CKxData>},
    {Guid::FromString("{33760ac8-243d-834c-91b3-8937ea7f4a10}"), HandOutValue<CKxVariant>},
    {Guid::FromString("{a46dfd63-7fb9-e54b-9173-42f888de5eef}"), HandOutValue<CKxUInt8List>},
    {Guid::FromString("{31bd2706-0f09-5d48-897b-e64ddda75f12}"), HandOutValue<CKxUInt16List>},
    {Guid::FromString("{514fac48-d900-e546-8dbc-7a39a8e5a63a}"), HandOutValue<CKxUInt32List>},
    {Guid::FromString("{ce34e430-ffb9-4440-a8f8-cf0dd9241ba2}"), HandOutValue<CKxUInt64List>},
    {Guid::FromString("{2990eb64-5c05-b44c-8b51-afcfc004069e}"), HandOutValue<CKxDateTimeList>},
    {Guid::FromString("{51157690-9d16-2043-97c2-334e4b00197b}"), HandOutValue<CKxStringList>},
    {Guid::FromString("{876caad7-11d4-9147-aaee-bde6313a18d1}"), HandOutValue<CKxGuidList>},
    {Guid::FromString("{e2ea3764-b426-df44-aed8-ba955dd114d4}"), HandOutValue<CKxObjectList>},
    {Guid::FromString("{8e097eb6-196a-6443-bf24-c69e6a6276ae}"), HandOutValue<CKxParamList>},
    {Guid::FromString("{70e17af1-774d-e646-9e44-0fee253f066f}"), HandOutValue<CKxRuleList>},
    {Guid::FromString("{4e45d4f5-6967-b94e-9a0e-5bce2d7b6c7c}"), HandOutValue<CKxPropertyList>},
    {Guid::FromString("{d16533c2-3d86-6848-a4a0-c0e868fc1967}"), HandOutValue<CKxPropIdList>},
    {Guid::FromString("{9080e933-ea23-d345-ad48-7529d3196168}"), HandOutValue<CKxRecurrenceRule>},
};

// The class code for which the type id, not the code itself, decides what C++ class is made.
constexpr uint32_t kClassValue = 16;

// Sets a new proxy up and hands it out; a proxy that fails any step is
// detached and goes with its last reference.
Result SetUpProxy(CKxGenAPIObject* made, uint32_t cls, const Guid& type, const Guid& iid, void** out)
{
    // Keeps the proxy through the whole set-up, whichever step fails.
    CKxPtr<CKxGenAPIObject> proxy(made);
    CKxSystemAccess& access = CKxSystemAccess::Instance();
    Result r = access.AddProxy(proxy.Get());
    // Each step runs only if the ones before it succeeded, and `r` keeps the first failure.
    if (Succeeded(r))
        r = proxy->SetClass(cls);
    if (Succeeded(r))
        r = proxy->SetType(type);
    // Class, type and access object are in place before Initialize runs; keep that order.
    if (Succeeded(r))
        r = proxy->SetInterface(IID_IKxSystemAccess, static_cast<IKxSystemAccess*>(&access));
    if (Succeeded(r))
        r = proxy->Initialize();
    // Comes last, so that a caller receives only a proxy that has been set up completely.
    if (Succeeded(r))
        r = proxy->QueryInterface(iid, out);
    // Also reached when AddProxy itself failed or when the proxy lacks the interface asked for.
    if (Failed(r))
        IgnoreResult(proxy->Uninitialize()); // the set-up's failure is the answer
    return r;
}

// Picks the proxy class only; the result is raw and not set up, and must go to SetUpProxy. Null
// means that the class has no proxy.
CKxGenAPIObject* NewProxy(uint32_t cls)
{
    switch (cls) {
    // These three share one proxy class; SetUpProxy's SetClass is what tells them apart later.
    case kClassBus:
    case kClassDevice:
    case kClassService:
        return new CKxGenEnumObject();
    case kClassStorage:
        return new CKxStorageObject();
    case kClassContainer:
        return new CKxGenManageObject();
    case kClassItem:
        return new CKxResObject();
    default:
        return nullptr;
    }
}

// Stores the session handle as a UInt32 property in the object's own location. On an object that
// is also loaded from a record, call it after the load.
Result SetSession(IKxObject* object, uint32_t session)
{
    CKxVariant value;
    CheckResult(value.SetUInt32(session));
    return object->SetPropertyImpl(Client::kKeySessionHandle, &value, Client::kLocationOwn);
}

// The unbound proxy a delivered object of `cls` and `type` is loaded into:
// the factory's, else an enumerable proxy (values included: the engine
// delivers objects, never values).
Result NewDeliveredProxy(uint32_t cls, const Guid& type, CKxPtr<IKxObject>& out)
{
    const Guid iid = IID_IKxObject;
    // Class 16 skips the factory, which would make a value such as CKxString for it. Any failure
    // of the factory, not just EKX_NOT_FOUND, leads to the enumerable proxy: a class 9 gets a
    // CKxGenEnumObject that still carries class 9.
    if (cls != kClassValue
        && Succeeded(Client::CreateClientObject(static_cast<int32_t>(cls), &type, &iid,
                                                reinterpret_cast<void**>(out.ResetForOutput()))))
        return KX_OK;
    return SetUpProxy(new CKxGenEnumObject(), cls, type, iid, reinterpret_cast<void**>(out.ResetForOutput()));
}

// Makes the objects of a delivered list as they are loaded, and notes them
// in the order made: once the list has loaded they are its entries (it
// holds them), bound without asking the list for each one again. A load
// that fails leaves the notes unread.
class DeliveredProxies : public CKxSingleInterfaceT<IKxObjectAllocator> {
public:
    Result AllocateObject(Guid, uint32_t cls, Guid type, Guid, IKxObject** out) override
    {
        return Guard([&]() -> Result {
            if (!out)
                return EKX_INVALID_PARAMETER;
            CKxPtr<IKxObject> object;
            CheckResult(NewDeliveredProxy(cls, type, object));
            // The note is a plain pointer without a reference; the reference itself goes to the
            // loading list through `out`.
            m_made.push_back(object.Get());
            *out = object.Detach();
            return KX_OK;
        });
    }
    // Nothing is left to do, as SetUpProxy has already initialised the proxy.
    Result InitializeObject(IKxObject*) override { return KX_OK; }
    std::vector<IKxObject*>& Made() { return m_made; }

private:
    std::vector<IKxObject*> m_made;
};

} // namespace

namespace Kx::Client {

Result CreateClientObject(int32_t cls, const Guid* type, const Guid* iid, void** out)
{
    return Guard([&]() -> Result {
        if (!out || !type || !iid)
            return EKX_INVALID_PARAMETER;
        // A value type missing from the table ends here and never falls through to the proxies.
        if (cls == static_cast<int32_t>(kClassValue)) {
            for (const ValueRow& row : kValueRows) {
                if (row.type == *type)
                    return row.make(*iid, out);
            }
            return EKX_NOT_FOUND;
        }
        // A negative code gets no proxy and so answers EKX_NOT_FOUND.
        CKxGenAPIObject* proxy = cls >= 0 ? NewProxy(static_cast<uint32_t>(cls)) : nullptr;
        if (!proxy)
            return EKX_NOT_FOUND;
        return SetUpProxy(proxy, static_cast<uint32_t>(cls), *type, *iid, out);
    });
}

Result CreateUnboundObject(int32_t cls, const Guid& type, const Guid& iid, void** out)
{
    return Guard([&]() -> Result {
        if (!out)
            return EKX_INVALID_PARAMETER;
        // Values are the one case shared with CreateClientObject. Below, a storage class gets a
        // CKxResObject, where CreateClientObject would make a CKxStorageObject.
        if (cls == static_cast<int32_t>(kClassValue))
            return CreateClientObject(cls, &type, &iid, out);
        CKxGenAPIObject* proxy = nullptr;
        if (cls == static_cast<int32_t>(kClassContainer))
            proxy = new CKxGenManageObject();
        else
            proxy = new CKxResObject();
        return SetUpProxy(proxy, static_cast<uint32_t>(cls), type, iid, out);
    });
}

// `out` must not be null. Unlike NewDeliveredProxy, this offers class 16 to the factory too, and
// turns to the enumerable proxy only if that fails.
Result MakeClientObject(uint32_t cls, const Guid& type, uint32_t session, IKxObject** out)
{
    return Guard([&]() -> Result {
        CKxPtr<IKxObject> object;
        const Guid iid = IID_IKxObject;
        if (Failed(CreateClientObject(static_cast<int32_t>(cls), &type, &iid, reinterpret_cast<void**>(object.ResetForOutput()))))
            CheckResult(SetUpProxy(new CKxGenEnumObject(), cls, type, iid, reinterpret_cast<void**>(object.ResetForOutput())));
        CheckResult(SetSession(object.Get(), session));
        *out = object.Detach();
        return KX_OK;
    });
}

Result MakeDeliveredObject(IKxVariant* record, uint32_t session, IKxObject** out)
{
    return Guard([&]() -> Result {
        if (!record || !out)
            return EKX_INVALID_PARAMETER;
        uint32_t cls = 0;
        Guid type;
        // A first read without a target object yields just class and type, which are needed to
        // choose the proxy.
        CheckResult(record->GetObjectRecord(&cls, &type, nullptr));
        CKxPtr<IKxObject> object;
        CheckResult(NewDeliveredProxy(cls, type, object));
        // The second read loads the record into the proxy chosen.
        CheckResult(record->GetObjectRecord(&cls, &type, object.Get()));
        CheckResult(SetSession(object.Get(), session));
        *out = object.Detach();
        return KX_OK;
    });
}

Result MakeDeliveredList(IKxVariant* record, uint32_t session, IKxObjectList** out)
{
    return Guard([&]() -> Result {
        if (!record || !out)
            return EKX_INVALID_PARAMETER;
        CKxPtr<CKxObjectList> list(new CKxObjectList());
        CKxPtr<DeliveredProxies> proxies(new DeliveredProxies());
        // Must precede the load, which asks the allocator for each entry.
        CheckResult(list->SetAllocator(static_cast<IKxObjectAllocator*>(proxies.Get())));
        uint32_t number = 0;
        Guid iid;
        // The load fills the list; `number` and `iid` only receive the record's own class and id
        // and are not used further.
        CheckResult(record->GetObjectRecord(&number, &iid, static_cast<IKxObjectList*>(list.Get())));
        // Bound once loaded: a load replaces every property the proxy held.
        // Every entry was made here, in order; the one session value is
        // copied into each.
        CKxVariant value;
        CheckResult(value.SetUInt32(session));
        std::vector<IKxObject*>& made = proxies->Made();
        // The notes may stand in for the entries only if the two agree: three proxies made for a
        // list of two entries answers EKX_FAILED, before any note is used.
        if (made.size() != list->GetCount())
            return EKX_FAILED;
        for (IKxObject* object : made)
            CheckResult(object->SetPropertyImpl(Client::kKeySessionHandle, &value, Client::kLocationOwn));
        // The list keeps its allocator: notes of its entries would outlive
        // them.
        made.clear();
        *out = static_cast<IKxObjectList*>(list.Detach());
        return KX_OK;
    });
}

} // namespace Kx::Client
