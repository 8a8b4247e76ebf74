#include "KxRootObject.h"

#include "KxDatabaseIf.h"
#include "KxHeaderIds.h"
#include "KxListItf.h"
#include "KxLockedDatabase.h"
#include "KxObjectStorage.h"
#include "KxManagedBus.h"
#include "KxTreeIds.h"

using namespace Kx::Tree;

namespace {
// The database's main file and its resource file.
constexpr uint32_t kRootDatabaseFlags = 2;
// Loads only the bus's fixed devices.
constexpr uint32_t kBusFirstLoad = 0x80000001u;
} // namespace

CKxRootObject::CKxRootObject(IKxEngineAccess* engine) : m_engine(engine) {}

CKxRootObject::~CKxRootObject() = default;

Kx::Result CKxRootObject::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetClass(Kx::kClassRoot));
        Kx::CheckResult(SetSid(kRootStorageId));
        Kx::CheckResult(SetOid(kRootObjectId));
        Kx::CheckResult(SetPid(Kx::Guid()));
        Kx::CheckResult(SetName(u"KxRoot"));
        if (!m_engine)
            return Kx::EKX_NOT_INITIALIZED;
        CKxPtr<CKxObjectStorageStatic> store(new CKxObjectStorageStatic());
        Kx::CheckResult(store->Initialize(static_cast<IKxObject*>(this), kRootStorageId, false, false, false));
        CKxPtr<IKxDatabase> database;
        Kx::CheckResult(m_engine->CreateDatabase(database.ResetForOutput()));
        if (!database)
            return Kx::EKX_NOT_ENOUGH_MEMORY;
        m_store = store;
        Kx::CheckResult(SetInterface(IID_IKxEngineAccess, m_engine));
        Kx::CheckResult(m_engine->RegisterStorage(kRootStorageId, m_store));
        m_registered = true;
        Kx::CheckResult(SetInterface(IID_IKxObjectStorage, static_cast<IKxObjectStorage*>(m_store.Get())));
        Kx::CheckResult(CKxEnumObject::Initialize());
        const std::u16string name = Kx::FormatObjectId(kRootObjectId);
        Kx::CheckResult(database->Open(kRootStorageId, name.c_str(), kRootDatabaseFlags, nullptr));
        // Every object of the tree (buses, devices, services) holds this one
        // connection: the sessions' threads refresh them and write what they
        // find, the buses' workers record the devices they see, and the
        // devices hand their stored resources out as streams. The connection
        // takes no lock of its own, so all of them reach it through one
        // locked view, as a storage's objects reach theirs.
        m_database = CKxPtr<IKxDatabase>(new CKxLockedDatabase(database, Kx::kStoreLockTimeoutMs));
        return SetInterface(IID_IKxDatabase, m_database);
    });
}

Kx::Result CKxRootObject::Uninitialize()
{
    // Every step runs; the first failure is the answer.
    Kx::Result first = Kx::KX_OK;
    const auto note = [&first](Kx::Result r) {
        if (Kx::Failed(r) && Kx::Succeeded(first))
            first = r;
    };
    if (m_store) {
        note(m_store->Close());
        m_store.Release();
    }
    if (m_database) {
        note(m_database->Close(0));
        m_database.Release();
    }
    // Only the registration this root made is undone: a root refused its id
    // never removes the one that holds it.
    if (m_registered && m_engine) {
        note(m_engine->UnregisterStorage(kRootStorageId));
        m_registered = false;
    }
    note(CKxEnumObject::Uninitialize());
    return first;
}

Kx::Result CKxRootObject::EnumerateOnce(uint32_t options)
{
    CKxEnumContext* ctx = nullptr;
    const Kx::Result r = EnumObjectsBegin(options, nullptr, nullptr, &ctx);
    if (Kx::Failed(r))
        return r;
    // The walk is what counts: ending it only frees the context.
    Kx::IgnoreResult(EnumObjectsEnd(ctx));
    return r;
}

Kx::Result CKxRootObject::LoadChildren(uint32_t, IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<CKxManagedBus> bus;
        bool busMade = false;
        if (session->IsKnownObject(kManagedBusId)) {
            CKxPtr<IKxObject> known;
            if (Kx::Succeeded(GetObject(kManagedBusId, known.ResetForOutput())) && known)
                bus = static_cast<CKxManagedBus*>(known.Get());
        } else {
            CKxPtr<CKxManagedBus> made(new CKxManagedBus());
            IKxObject* object = static_cast<IKxObject*>(made.Get());
            made->SetRoot(static_cast<IKxObject*>(this));
            Kx::CheckResult(InitializeChild(object));
            Kx::CheckResult(session->AddObject(object, 0));
            // Only the fixed devices: the full scan runs on the bus's worker.
            CKxEnumContext* ctx = nullptr;
            if (Kx::Succeeded(made->EnumObjectsBegin(kBusFirstLoad, nullptr, nullptr, &ctx)))
                Kx::IgnoreResult(made->EnumObjectsEnd(ctx)); // ending only frees the context
            bus = made;
            busMade = true;
        }
        CKxPtr<IKxGuidList> ids;
        Kx::Result result =
            m_engine->GetPluginIds(Kx::Guid(), Kx::Guid(), Kx::Plugin::kCategoryBus, 0, ids.ResetForOutput());
        const uint32_t count = (Kx::Succeeded(result) && ids) ? ids->GetCount() : 0;
        for (uint32_t i = 0; i < count; ++i) {
            Kx::Guid classId;
            if (Kx::Failed(ids->GetAt(i, &classId)) || session->IsKnownObject(classId))
                continue;
            CKxPtr<IKxObject> plugin;
            // A class that does not load or come up is left out.
            if (Kx::Failed(m_engine->LoadPluginObject(classId, plugin.ResetForOutput())) || !plugin
                || Kx::Failed(InitializeChild(plugin)) || Kx::Failed(session->AddObject(plugin, 0)))
                continue;
            // The managed bus hears of the devices arriving and leaving.
            if (bus)
                Kx::IgnoreResult(plugin->EnableNotificationsImpl(
                    IID_IKxObjectNotify, static_cast<IKxObjectNotify*>(bus.Get()))); // a bus that cannot tell is still listed
        }
        if (busMade)
            Kx::IgnoreResult(bus->SetSignal(kSignalRefresh)); // a bus without worker refreshes when enumerated
        return Kx::Succeeded(result) ? Kx::KX_OK : result;
    });
}

// ---- the engine's part ---------------------------------------------------------

Kx::Result CKxRootPart::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        if (m_root)
            return Kx::KX_OK;
        CKxPtr<CKxRootObject> root(new CKxRootObject(m_engine));
        m_root = root;
        const Kx::Result r = root->Initialize();
        if (Kx::Failed(r))
            Kx::IgnoreResult(root->Uninitialize()); // undoes what was begun; the failure is the answer
        return r;
    });
}

Kx::Result CKxRootPart::Uninitialize()
{
    if (!m_root)
        return Kx::KX_OK;
    CKxPtr<CKxRootObject> root = m_root;
    m_root.Release();
    return root->Uninitialize();
}

Kx::Result CKxRootPart::EnumerateChildrenOnce()
{
    if (!m_root)
        return Kx::EKX_NOT_INITIALIZED;
    return m_root->EnumerateOnce(0);
}

Kx::Result CKxRootPart::GetRootObject(IKxObject** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    if (!m_root)
        return Kx::EKX_NOT_FOUND;
    return m_root->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
}
