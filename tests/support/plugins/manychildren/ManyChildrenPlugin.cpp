// Test plug-in with two bus classes, each an enumerable object with a store
// of its own (registered under its own storage id) and as many item
// children as the environment value KX_TEST_MANY_CHILDREN says (3 when
// unset). The items of both buses share one type and one format, so that a
// client meets objects alike in two storages; child i of either bus has the
// object id ManyChildId(i) and the name "child <i>".
#include "ManyChildrenIds.h"

#include "KxEnumeration.h"
#include "KxEngineAccess.h"
#include "KxGenObject.h"
#include "KxObjectImpl.h"
#include "KxObjectStorageStatic.h"
#include "KxParamList.h"
#include "KxPluginExports.h"
#include "KxStorageSessionItf.h"
#include "KxVariant.h"

#include <cstdlib>
#include <string>

using namespace Kx;
using namespace KxManyChildren;

namespace {

// Read anew on every load, so a changed value counts from the next LoadChildren on. Text that does
// not start with a number gives 0 and so no children; the 3 is for a variable that is absent.
uint32_t ChildCount()
{
    const char* value = std::getenv("KX_TEST_MANY_CHILDREN");
    if (!value)
        return 3;
    return static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
}

// One class serves both buses, told apart by the two ids given to the constructor. Initialize
// registers the store, LoadChildren makes the items straight into the session it is given, and
// Uninitialize takes the registration back.
class CKxManyChildrenBus : public CKxEnumObjectImpl {
public:
    CKxManyChildrenBus(const Guid& classId, const Guid& storageId) : m_classId(classId), m_storageId(storageId) {}

    Result Initialize() override
    {
        return Guard([&]() -> Result {
            CheckResult(SetClass(kClassBus));
            CheckResult(SetOid(m_classId));
            CheckResult(SetType(kBusType));
            CheckResult(SetName(m_classId == kBusA ? u"Many A" : u"Many B"));
            CheckResult(Interfaces().Get(m_engine));
            CKxPtr<CKxObjectStorageStatic> store(new CKxObjectStorageStatic());
            CheckResult(store->Initialize(static_cast<IKxObject*>(this), m_storageId, false, false, false));
            CheckResult(m_engine->RegisterStorage(m_storageId, store));
            // Held only after the registration has succeeded: Uninitialize takes a set m_store to
            // mean that there is something to close and unregister.
            m_store = store;
            CheckResult(SetInterface(IID_IKxObjectStorage, static_cast<IKxObjectStorage*>(m_store.Get())));
            return CKxEnumObject::Initialize();
        });
    }

    Result Uninitialize() override
    {
        // Nothing to undo when Initialize stopped early or this has run before. The block uses
        // m_engine, so the engine is released after it.
        if (m_store) {
            IgnoreResult(m_store->Close()); // the test engine is going away
            m_store.Release();
            IgnoreResult(m_engine->UnregisterStorage(m_storageId)); // as above
        }
        m_engine.Release();
        return CKxEnumObject::Uninitialize();
    }

    Result LoadChildren(uint32_t, IKxStorageSession* session) override
    {
        if (!session)
            return EKX_INVALID_POINTER;
        return Guard([&]() -> Result {
            const uint32_t count = ChildCount();
            for (uint32_t i = 0; i < count; ++i) {
                const Guid id = ManyChildId(i);
                // Makes a repeated load harmless: after a rise from 3 to 5 children, a session
                // that knows 0 to 2 gets just 3 and 4.
                if (session->IsKnownObject(id))
                    continue;
                CKxPtr<CKxGenObject> child(new CKxGenObject());
                IKxObject* object = static_cast<IKxObject*>(child.Get());
                CheckResult(InitializeChild(object));
                // The storage id is what separates child i of one bus from child i of the other,
                // since their object ids are equal.
                CheckResult(child->SetSid(m_storageId));
                CheckResult(child->SetOid(id));
                CheckResult(child->SetClass(kClassItem));
                CheckResult(child->SetType(kItemType));
                CheckResult(child->SetFormat(kItemFormat));
                const std::string name = "child " + std::to_string(i);
                // Widens character by character, which is enough for the plain ASCII of "child
                // 12".
                CKxVariant text(std::u16string(name.begin(), name.end()).c_str());
                CheckResult(child->SetPropertyImpl(kKeyName, &text, kPropFlagsPublic));
                // The child goes in complete; if a step fails at child i, the children before it
                // have already been added to the session.
                CheckResult(session->AddObject(object, 0));
            }
            return KX_OK;
        });
    }

protected:
    ~CKxManyChildrenBus() override = default;

private:
    const Guid m_classId;
    const Guid m_storageId;
    CKxPtr<IKxEngineAccess> m_engine;
    CKxPtr<CKxObjectStorageStatic> m_store;
};

} // namespace

KX_PLUGIN_EXPORT Result KxRegister(IKxPluginRegister* registrar)
{
    return Guard([&]() -> Result {
        if (!registrar)
            return EKX_INVALID_POINTER;
        // Both classes are registered with the same type. A failure on the first ends the loop,
        // and the second is then not registered.
        for (const Guid& bus : {kBusA, kBusB}) {
            CKxPtr<CKxParamList> params(new CKxParamList());
            CKxVariant type(kBusType);
            CheckResult(params->SetParam(Plugin::kParamType, &type));
            CheckResult(registrar->RegisterPlugin(Plugin::kCategoryBus, bus, params));
        }
        return KX_OK;
    });
}

KX_PLUGIN_EXPORT Result KxLoadObject(Guid classId, Guid iid, void** out)
{
    return Guard([&]() -> Result {
        if (!out)
            return EKX_INVALID_POINTER;
        if (classId != kBusA && classId != kBusB)
            return EKX_NOT_FOUND;
        // Other class ids were turned away above, so the second choice can only mean kBusB. A
        // wrong pairing here would register a bus's store under the other's storage id.
        CKxPtr<CKxManyChildrenBus> bus(new CKxManyChildrenBus(classId, classId == kBusA ? kStorageA : kStorageB));
        return bus->QueryInterface(iid, out);
    });
}
