#include "KxMultiMediaService.h"

#include "KxCommonFileRepository.h"
#include "KxDatabaseIf.h"
#include "KxEngineAccess.h"
#include "KxListItf.h"
#include "KxLogger.h"
#include "KxMultiMediaIds.h"
#include "KxMultiMediaStorage.h"
#include "KxStorageSessionItf.h"

using namespace Kx::MultiMedia;

namespace {

// Flag of IKxDatabase::Open: the database comes with its resource file.
constexpr uint32_t kOpenWithResources = 2;

struct MediaStorageRow {
    const char16_t* name;
    Kx::Guid id;
    Kx::Guid type;
};

constexpr MediaStorageRow kMediaStorages[] = {
    {u"MyMusic", kMusicStorageId, kStorageMusicTypeId},
    {u"MyVideos", kVideoStorageId, kStorageVideoTypeId},
    {u"MyImages", kImageStorageId, kStorageImageTypeId},
};

void LogSkipped(const char* what, const Kx::Guid& id, Kx::Result r)
{
    Kx::Logger()
        .AppendText(what)
        .AppendText(Kx::FormatObjectIdUtf8(id).c_str())
        .AppendHex(static_cast<uint32_t>(r));
}

} // namespace

CKxMultiMediaService::~CKxMultiMediaService()
{
    // Uninitialize runs before the last release deletes the service; a
    // repository still held here was never published and never started.
    m_repository.Release();
}

Kx::Result CKxMultiMediaService::StartRepository()
{
    CKxPtr<IKxCommonFileRepository> published;
    Kx::CheckResult(m_repository->QueryInterface(IID_IKxCommonFileRepository,
                                                 reinterpret_cast<void**>(published.ResetForOutput())));
    CKxPtr<IKxEngineAccess> engine;
    Kx::CheckResult(GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(engine.ResetForOutput())));
    if (!engine)
        return Kx::EKX_NOT_FOUND;
    CKxPtr<IParserEngine> parsers;
    Kx::CheckResult(engine->GetParserEngine(parsers.ResetForOutput()));
    m_repository->SetParserEngine(parsers);
    CKxPtr<IKxDatabase> database;
    Kx::CheckResult(engine->CreateDatabase(database.ResetForOutput()));
    if (!database)
        return Kx::EKX_NOT_FOUND;
    m_repository->SetDatabase(database);
    // Named by the interface id's text, as every earlier engine named it, so
    // that the records of earlier runs are found again.
    const std::u16string name = Kx::FormatObjectId(IID_IKxCommonFileRepository);
    Kx::CheckResult(database->Open(kMultiMediaServiceClassId, name.c_str(), kOpenWithResources, nullptr));
    Kx::CheckResult(m_repository->Start());
    return SetInterface(IID_IKxCommonFileRepository, published);
}

Kx::Result CKxMultiMediaService::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetOid(kMultiMediaServiceClassId));
        Kx::CheckResult(SetType(kMultimediaServiceTypeId));
        Kx::CheckResult(SetFormat(kLocalFormatId));
        Kx::CheckResult(SetName(kServiceName));
        const Kx::Result base = CKxServiceObjectImpl::Initialize();
        if (Kx::Failed(base))
            return base;
        m_repository = CKxPtr<CKxCommonFileRepository>(new CKxCommonFileRepository());
        const Kx::Result started = Kx::Guard([&] { return StartRepository(); });
        if (Kx::Failed(started))
            LogSkipped("MyMultimedia: no file repository for", kMultiMediaServiceClassId, started);
        return started;
    });
}

Kx::Result CKxMultiMediaService::Uninitialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        if (m_repository) {
            // No object finds the repository in the map any more once it
            // stops; the worker is joined and the database closed before the
            // service's own state goes.
            Kx::IgnoreResult(SetInterface(IID_IKxCommonFileRepository, nullptr)); // removing an absent entry is fine
            const Kx::Result stopped = m_repository->Shutdown();
            if (Kx::Failed(stopped))
                LogSkipped("MyMultimedia: repository shut-down failed for", kMultiMediaServiceClassId, stopped);
            m_repository.Release();
        }
        return CKxServiceObjectImpl::Uninitialize();
    });
}

Kx::Result CKxMultiMediaService::AddMediaStorage(size_t row, IKxStorageSession* session)
{
    const MediaStorageRow& r = kMediaStorages[row];
    CKxPtr<CKxMultiMediaStorage> storage(new CKxMultiMediaStorage());
    Kx::CheckResult(storage->SetOid(r.id));
    Kx::CheckResult(storage->SetType(r.type));
    Kx::CheckResult(storage->SetFormat(kLocalDatabaseFormatId));
    Kx::CheckResult(storage->SetName(r.name));
    CKxPtr<IKxObject> object(static_cast<IKxObject*>(storage.Get()));
    const Kx::Result initialized = InitializeChild(object);
    if (Kx::Failed(initialized)) {
        LogSkipped("MyMultimedia: storage left out:", r.id, initialized);
        return Kx::KX_OK;
    }
    const Kx::Result added = session->AddObject(object, 0);
    if (Kx::Failed(added) && added != Kx::EKX_CANCELLED) {
        // A storage that is not listed takes back its registration with the
        // engine, its store and database.
        Kx::IgnoreResult(object->Uninitialize()); // the listing's failure is the answer
        LogSkipped("MyMultimedia: storage not listed:", r.id, added);
    }
    return added;
}

Kx::Result CKxMultiMediaService::AddPluginStorages(Kx::Result soFar, IKxStorageSession* session)
{
    // Without the engine there are no plug-in storages: the fixed ones are
    // the listing.
    CKxPtr<IKxEngineAccess> engine;
    if (Kx::Failed(GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(engine.ResetForOutput()))) || !engine)
        return soFar;
    CKxPtr<IKxGuidList> ids;
    Kx::Result r = engine->GetPluginIds(kComputerTypeId, kMultimediaServiceTypeId, Kx::Plugin::kCategoryStorage, 0,
                             ids.ResetForOutput());
    if (Kx::Failed(r) || !ids)
        return r;
    const uint32_t count = ids->GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        Kx::Guid classId;
        if (Kx::Failed(ids->GetAt(i, &classId)) || session->IsKnownObject(classId))
            continue;
        CKxPtr<IKxObject> plugin;
        const Kx::Result loaded = engine->LoadPluginObject(classId, plugin.ResetForOutput());
        if (Kx::Failed(loaded) || !plugin) {
            LogSkipped("MyMultimedia: plug-in storage not loaded:", classId, loaded);
            continue;
        }
        const Kx::Result initialized = InitializeChild(plugin);
        if (Kx::Failed(initialized)) {
            LogSkipped("MyMultimedia: plug-in storage left out:", classId, initialized);
            continue;
        }
        r = session->AddObject(plugin, 0);
        if (r == Kx::EKX_CANCELLED)
            return r;
        if (Kx::Failed(r)) {
            Kx::IgnoreResult(plugin->Uninitialize()); // the listing's failure is the answer
            LogSkipped("MyMultimedia: plug-in storage not listed:", classId, r);
        }
    }
    return r;
}

Kx::Result CKxMultiMediaService::LoadChildren(uint32_t, IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        Kx::Result r = Kx::KX_OK;
        for (size_t row = 0; row < std::size(kMediaStorages); ++row) {
            if (session->IsKnownObject(kMediaStorages[row].id))
                continue;
            r = AddMediaStorage(row, session);
            if (r == Kx::EKX_CANCELLED)
                return r;
        }
        return AddPluginStorages(r, session);
    });
}
