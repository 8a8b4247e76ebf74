// Test plug-in for the client library's object proxies: one bus with a
// store of its own and two items (CproxyIds.h). The described item answers
// its descriptions itself and keeps its live value in the engine; the file
// item's content is a file opened in place, so that large transfers run at
// the speed of the session and not of a store.
#include "CproxyIds.h"

#include "KxEngineAccess.h"
#include "KxEnumeration.h"
#include "KxFileStream.h"
#include "KxGenObject.h"
#include "KxObjectImpl.h"
#include "KxObjectStorageStatic.h"
#include "KxParamList.h"
#include "KxPluginExports.h"
#include "KxPropDescTable.h"
#include "KxPropInfo.h"
#include "KxStorageSessionItf.h"
#include "KxTestStorage.h"
#include "KxVariant.h"

#include <atomic>
#include <cstdlib>
#include <string>

using namespace Kx;
using namespace KxCproxy;

namespace {

// The values come from the list kept by CKxGenObject, which the bus fills in LoadChildren; only
// kKeyLive is handled here, through the two Direct methods and m_live. Five keys are described,
// but the bus sets just two of them, kKeyReadOnly and kKeySingle.
class CKxDescribedItem : public CKxGenObject {
public:
    // Nothing to read again: the copy in memory is the object.
    Result Refresh(uint32_t) override { return KX_OK; }
    // Nothing changes it behind the client's back: a sink has nothing to hear.
    Result EnableNotificationsImpl(Guid, IKxUnknown*) override { return KX_OK; }
    Result DisableNotificationsImpl(Guid, IKxUnknown*) override { return KX_OK; }
    Result GetPropInfoList(IKxPropInfoList** out) override
    {
        // The list is built anew on each call, so a caller gets one of its own. Whether a key
        // holds a value plays no part in its description.
        CKxPtr<CKxPropInfoList> list(new CKxPropInfoList());
        list->Add(kKeyReadOnly, 1, VarType::Text, PROP_ACCESS_READ, "read only", kNoBound, kNoBound, 0);
        list->Add(kKeySingle, 1, VarType::UInt32, PROP_ACCESS_READ | PROP_ACCESS_WRITE, "single", kNoBound, kNoBound, 0);
        list->Add(kKeyMulti, 1, VarType::UInt32, PROP_ACCESS_READ | PROP_ACCESS_WRITE | PROP_ACCESS_MULTI_VALUE,
                  "several", kNoBound, kNoBound, 0);
        list->Add(kKeyNotHeld, 1, VarType::UInt32, PROP_ACCESS_READ | PROP_ACCESS_WRITE, "not held", kNoBound,
                  kNoBound, 0);
        list->Add(kKeyLive, 2, VarType::UInt32, PROP_ACCESS_READ | PROP_ACCESS_WRITE, "live", kNoBound, kNoBound, 0);
        return KxHandOut(static_cast<IKxPropInfoList*>(list.Get()), out);
    }
    Result GetPropertyDirect(PropKey key, IKxVariant** out) override
    {
        if (key != kKeyLive)
            return CKxGenObject::GetPropertyDirect(key, out);
        CKxPtr<CKxVariant> value(new CKxVariant());
        // A read returns the number and leaves it one higher: a fresh item answers 1, 2, 3, and
        // after a write of 7 the next reads give 7 and 8. Without a write between them, two reads
        // that reach the item in a row differ.
        CheckResult(value->SetUInt32(m_live++));
        return KxHandOut(static_cast<IKxVariant*>(value.Get()), out);
    }
    Result SetPropertyDirect(PropKey key, IKxVariant* value) override
    {
        if (key != kKeyLive)
            return CKxGenObject::SetPropertyDirect(key, value);
        uint32_t v = 0;
        // Read into a local first: if the value cannot be had as a uint32, the method leaves here
        // and m_live keeps its number.
        CheckResult(value->GetUInt32(&v));
        m_live = v;
        return KX_OK;
    }

private:
    // Atomic because reads change it too: two threads reading at the same moment still get
    // different numbers.
    std::atomic<uint32_t> m_live{1};
};

// Holds no content itself: each request for its stream opens the file that the environment names
// at that moment, whatever resource id was asked for.
class CKxFileItem : public CKxGenObject {
public:
    Result GetResourceStream(Guid, uint32_t mode, IKxResStream** out, uint8_t) override
    {
        const char* path = std::getenv("KX_TEST_CPROXY_FILE");
        // A variable that is not set and a null out get the same answer, before anything is
        // opened.
        if (!path || !out)
            return EKX_NOT_FOUND;
        const std::string name(path);
        CKxPtr<CKxResourceStreamStatic> stream(new CKxResourceStreamStatic());
        // The caller's mode goes to the open unchanged. A failed open leaves *out as it was; after
        // a good one, Detach passes the stream's reference on to the caller.
        CheckResult(stream->Open(std::u16string(name.begin(), name.end()).c_str(), mode, false));
        *out = static_cast<IKxResStream*>(stream.Detach());
        return KX_OK;
    }
};

// Initialize makes and registers the store, LoadChildren fills a session with the two items and a
// logged storage, and Uninitialize takes the registration back. While m_store is set, m_engine
// must be held as well, since unregistering goes through it.
class CKxCproxyBus : public CKxEnumObjectImpl {
public:
    Result Initialize() override
    {
        // Guard turns a failed CheckResult into this method's result, so the steps can stand in a
        // plain sequence. The bus has its class, id, type and name before store->Initialize is
        // handed the bus itself.
        return Guard([&]() -> Result {
            CheckResult(SetClass(kClassBus));
            CheckResult(SetOid(kBus));
            CheckResult(SetType(kBusType));
            CheckResult(SetName(u"Proxy bus"));
            CheckResult(Interfaces().Get(m_engine));
            CKxPtr<CKxObjectStorageStatic> store(new CKxObjectStorageStatic());
            CheckResult(store->Initialize(static_cast<IKxObject*>(this), kStorage, false, false, false));
            CheckResult(m_engine->RegisterStorage(kStorage, store));
            // Set only once the engine has taken the store, because Uninitialize reads m_store as
            // the sign that there is a registration to undo. If a later step fails, the store is
            // already held here and can still be closed.
            m_store = store;
            CheckResult(SetInterface(IID_IKxObjectStorage, static_cast<IKxObjectStorage*>(m_store.Get())));
            return CKxEnumObject::Initialize();
        });
    }

    Result Uninitialize() override
    {
        // Null when Initialize stopped before the registration or when this method has run
        // already. The engine pointer is released after this block, not before, as
        // UnregisterStorage needs it.
        if (m_store) {
            IgnoreResult(m_store->Close()); // the test engine is going away
            m_store.Release();
            IgnoreResult(m_engine->UnregisterStorage(kStorage)); // as above
        }
        m_engine.Release();
        return CKxEnumObject::Uninitialize();
    }

    Result LoadChildren(uint32_t, IKxStorageSession* session) override
    {
        if (!session)
            return EKX_INVALID_POINTER;
        // Each child has its own test against the session, so a repeated load adds no duplicates
        // and a single missing child is added alone.
        return Guard([&]() -> Result {
            if (!session->IsKnownObject(kDescribedItem)) {
                CKxPtr<CKxDescribedItem> item(new CKxDescribedItem());
                IKxObject* object = static_cast<IKxObject*>(item.Get());
                CheckResult(Describe(object, kDescribedItem, u"described"));
                CKxVariant fixed(u"fixed");
                // The plug-in writes this one through SetPropertyImpl itself; the item's
                // description of the key offers read access only.
                CheckResult(item->SetPropertyImpl(kKeyReadOnly, &fixed, kPropFlagsPublic));
                CKxVariant five;
                CheckResult(five.SetUInt32(5));
                CheckResult(item->SetPropertyImpl(kKeySingle, &five, kPropFlagsPublic));
                // Added last, with ids and properties in place: a failure before this point leaves
                // no half-made item in the session.
                CheckResult(session->AddObject(object, 0));
            }
            if (!session->IsKnownObject(kFileItem)) {
                CKxPtr<CKxFileItem> item(new CKxFileItem());
                IKxObject* object = static_cast<IKxObject*>(item.Get());
                CheckResult(Describe(object, kFileItem, u"file"));
                CheckResult(session->AddObject(object, 0));
            }
            if (!session->IsKnownObject(kLogStorage)) {
                CKxPtr<KxTest::EngineDbStorage> storage(new KxTest::EngineDbStorage());
                IKxObject* object = static_cast<IKxObject*>(storage.Get());
                // A storage is the root of a store of its own: its id names
                // that store and its database, and is its storage id too.
                CheckResult(object->SetOid(kLogStorage));
                CheckResult(object->SetSid(kLogStorage));
                CheckResult(object->SetPid(kBus));
                CheckResult(object->SetClass(kClassStorage));
                CheckResult(object->SetType(kLogStorageType));
                CheckResult(object->SetName(u"logged"));
                // This child does not go through InitializeChild, so it is handed the engine here,
                // ahead of its own Initialize.
                CheckResult(object->SetInterface(IID_IKxEngineAccess, m_engine.Get()));
                CheckResult(object->Initialize());
                CheckResult(session->AddObject(object, 0));
            }
            return KX_OK;
        });
    }

protected:
    ~CKxCproxyBus() override = default;

private:
    // Common set-up of the described item and the file item. Both live in the bus's store and
    // share class, type and format, so the id and the name are what tells them apart.
    Result Describe(IKxObject* object, const Guid& id, const char16_t* name)
    {
        CheckResult(InitializeChild(object));
        CheckResult(object->SetSid(kStorage));
        CheckResult(object->SetOid(id));
        CheckResult(object->SetClass(kClassItem));
        CheckResult(object->SetType(kItemType));
        CheckResult(object->SetFormat(kItemFormat));
        CKxVariant text(name);
        return object->SetPropertyImpl(kKeyName, &text, kPropFlagsPublic);
    }

    CKxPtr<IKxEngineAccess> m_engine;
    CKxPtr<CKxObjectStorageStatic> m_store;
};

} // namespace

KX_PLUGIN_EXPORT Result KxRegister(IKxPluginRegister* registrar)
{
    return Guard([&]() -> Result {
        if (!registrar)
            return EKX_INVALID_POINTER;
        CKxPtr<CKxParamList> params(new CKxParamList());
        CKxVariant type(kBusType);
        // The registration carries the same type that the bus gives itself in Initialize; a change
        // to one belongs in the other too.
        CheckResult(params->SetParam(Plugin::kParamType, &type));
        return registrar->RegisterPlugin(Plugin::kCategoryBus, kBus, params);
    });
}

KX_PLUGIN_EXPORT Result KxLoadObject(Guid classId, Guid iid, void** out)
{
    return Guard([&]() -> Result {
        if (!out)
            return EKX_INVALID_POINTER;
        // kBus serves both as the class id registered above and as the object id of the bus.
        if (classId != kBus)
            return EKX_NOT_FOUND;
        CKxPtr<CKxCproxyBus> bus(new CKxCproxyBus());
        // QueryInterface takes a reference for the caller and the local pointer drops its own on
        // return, so with an iid the bus does not support the new bus is gone again.
        return bus->QueryInterface(iid, out);
    });
}
