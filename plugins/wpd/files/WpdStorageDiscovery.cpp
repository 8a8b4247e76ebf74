// The phone's storages as the children of "MyFiles".
#include "KxString.h"
#include "KxVariant.h"
#include "KxWpdManagerItf.h"
#include "KxWpdResult.h"
#include "WpdFile.h"
#include "WpdFileKeys.h"
#include "WpdStorage.h"

namespace Kx::Wpd {

namespace {

// AddStorage puts these bits on a new storage. WpdStorage.cpp defines the same two values for its
// Refresh, so a change here has to be made there too.
constexpr uint32_t kAttrReadable = 0x1;
constexpr uint32_t kAttrWritable = 0x2;

// A new storage: initialised below the service, refreshed, then queued. One
// whose first refresh fails is not listed and takes back its set-up.
Result AddStorage(IKxObject* service, IWpdManager* gateway, IKxStorageSession* session, const Guid& id,
                  const std::u16string& persistentId, const std::u16string& wpdId, bool readOnly)
{
    CKxPtr<WpdStorage> storage(new WpdStorage());
    CKxPtr<IKxObject> object(static_cast<IKxObject*>(storage.Get()));
    uint32_t attributes = 0;
    CheckResult(object->GetAttributes(&attributes));
    attributes |= kAttrReadable;
    if (!readOnly)
        attributes |= kAttrWritable;
    CheckResult(object->SetAttributes(attributes));
    // The id has to be on the object before it is added: the next listing asks the session for
    // this id to tell a known storage from a new one.
    CheckResult(object->SetOid(id));
    CKxPtr<CKxVariant> persistent(new CKxVariant(persistentId.c_str()));
    CheckResult(object->SetPropertyImpl(kKxPersistentIdKey, persistent, kPropFlagsPublic));
    CKxPtr<CKxVariant> flag(new CKxVariant(readOnly));
    CheckResult(object->SetPropertyImpl(kKxReadOnlyKey, flag, kPropFlagsPublic));
    // The refresh below finds the storage on the phone through this cache, so the pair of ids has
    // to be filed first.
    CheckResult(gateway->CacheObjectId(persistentId.c_str(), wpdId.c_str()));
    CKxPtr<IKxObjectInternal> internal;
    CheckResult(service->QueryInterface(IID_IKxObjectInternal, reinterpret_cast<void**>(internal.ResetForOutput())));
    CheckResult(internal->InitializeChild(object));
    // From here on a failure is kept in r instead of leaving at once, because the object is
    // already attached below the service and has to be uninitialised before the return.
    Result r = object->Refresh(0);
    if (Succeeded(r))
        r = session->AddObject(object, 0);
    if (Failed(r))
        Kx::IgnoreResult(object->Uninitialize()); // the refresh's failure is the answer
    return r;
}

} // namespace

// Walks the objects directly below the device one at a time, skips what is not a storage, and
// hands the rest either to Refresh or to AddStorage. It stops at the first storage that fails, so
// those after it are not reached in that call.
Kx::Result DiscoverStorages(IKxObject* service, uint32_t, IKxStorageSession* session)
{
    if (!service || !session)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway;
        CheckResult(service->GetInterface(IID_IWpdManager, reinterpret_cast<void**>(gateway.ResetForOutput())));
        if (!gateway)
            return EKX_INVALID_POINTER;
        std::shared_ptr<pd::Content> content;
        CheckResult(gateway->GetContent(&content));
        std::shared_ptr<pd::Properties> properties;
        CheckResult(gateway->GetProperties(&properties));
        std::unique_ptr<pd::ObjectEnumerator> objects;
        CheckResult(MapWpdError(content->EnumObjects(pd::kDeviceObjectId, &objects)));
        if (!objects)
            return EKX_NOT_INITIALIZED;
        // What an empty listing answers: KX_OK when no storage is met, otherwise the result of the
        // last one handled.
        Result last = KX_OK;
        std::vector<std::u16string> ids;
        for (;;) {
            CheckResult(MapWpdError(objects->Next(1, &ids)));
            // An empty batch is the end of the enumeration and the normal way out of the loop.
            if (ids.empty())
                return last;
            const std::u16string& wpdId = ids.front();
            pd::Values values;
            CheckResult(MapWpdError(properties->GetValues(wpdId, nullptr, &values)));
            Guid contentType, category;
            CheckResult(MapWpdError(values.GetGuid(pd::kObjectContentType, &contentType)));
            if (contentType != pd::kContentTypeFunctionalObject)
                continue;
            // Asked after the content type test, because a failed read here ends the whole listing
            // and other objects need not have a category.
            CheckResult(MapWpdError(values.GetGuid(pd::kFunctionalObjectCategory, &category)));
            if (category != pd::kFunctionalCategoryStorage)
                continue;
            uint32_t access = 0;
            // An access capability that cannot be read counts as writable here and does not stop
            // the loop.
            const bool readOnly = values.GetUInt32(pd::kStorageAccessCapability, &access) == pd::Status::Ok &&
                                  access == static_cast<uint32_t>(pd::StorageAccess::ReadOnlyWithoutDelete);
            std::u16string persistentId;
            // Without a persistent id no stable id can be made, so the object is passed over.
            if (!PhoneText(values, pd::kObjectPersistentUniqueId, &persistentId) || persistentId.empty())
                continue;
            Guid id;
            // The id is derived from the persistent id, so the same storage gets the same id in a
            // later listing, whatever id the phone uses for it in this session.
            CheckResult(MakeNameId(persistentId.c_str(), &id));
            if (session->IsKnownObject(id)) {
                CKxPtr<IKxObjectEnumerator> enumerator;
                CheckResult(service->QueryInterface(IID_IKxObjectEnumerator,
                                                    reinterpret_cast<void**>(enumerator.ResetForOutput())));
                CKxPtr<IKxObject> known;
                last = enumerator->GetObject(id, known.ResetForOutput());
                // A successful look-up without an object is passed over, and the loop goes on to
                // the next one.
                if (Succeeded(last) && known) {
                    // The phone keeps no persistent id of its storages' place:
                    // teach the cache again before the refresh asks it.
                    CheckResult(gateway->CacheObjectId(persistentId.c_str(), wpdId.c_str()));
                    last = known->Refresh(0);
                }
            } else {
                last = AddStorage(service, gateway, session, id, persistentId, wpdId, readOnly);
            }
            // Cancelling is tested by name as well, so that it ends the listing whether or not its
            // code counts as a failure.
            if (last == EKX_CANCELLED || Failed(last))
                return last;
        }
    });
}

} // namespace Kx::Wpd
