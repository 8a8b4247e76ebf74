/*
 * Picks the large images and videos out of a storage session and hands them to the parser engine
 * as one list. The flag is tested first, then the pointers; the session's known ids are then
 * resolved to objects and filtered by type and file size. The store, the engine and its parser are
 * asked for only when the list holds something. Failures inside the helpers leave through
 * CheckResult and come back as the Result of Guard.
 */
#include "KxBackgroundParse.h"

#include "KxEngineAccess.h"
#include "KxGuidList.h"
#include "KxObjectList.h"
#include "KxObjectStorageItf.h"
#include "KxStorageSessionItf.h"
#include "KxTransfer.h"
#include "KxVariant.h"

namespace Kx::Transfer {

namespace {

template <class T>
Result FromMap(IKxObject* holder, CKxPtr<T>& out)
{
    return holder->GetInterface(T::Iid(), reinterpret_cast<void**>(out.ResetForOutput()));
}

// An image or a video whose file is larger than the threshold.
bool WantsBackgroundParse(IKxObject* object)
{
    Guid type;
    if (Failed(object->GetType(&type)) || (type != kTypeImage && type != kTypeVideo))
        return false;
    CKxPtr<IKxVariant> value;
    uint64_t size = 0;
    if (Failed(object->GetPropertyImpl(kKeyFileSize, value.ResetForOutput(), kPropFlagsPublic)) || !value ||
        Failed(value->GetUInt64(&size)))
        return false;
    // The limit itself is excluded: 1000 is not queued, 1001 is.
    return size > kBackgroundParseMinSize;
}

Result Queue(IKxObject* storageObject, IKxStorageSession* session)
{
    CKxPtr<CKxObjectList> objects(new CKxObjectList);
    CKxPtr<IKxGuidList> ids;
    const Result listed = session->GetIds(ids.ResetForOutput(), kSessionKnownIds);
    if (Failed(listed))
        return listed;
    if (!ids)
        return Kx::EKX_INVALID_POINTER;
    // No count is read: the first index GetAt refuses ends the list.
    for (uint32_t i = 0;; ++i) {
        Guid id;
        if (Failed(ids->GetAt(i, &id)))
            break;
        CKxPtr<IKxObject> object;
        // An id whose object cannot be fetched is passed over, so one missing object does not keep
        // the others from being queued.
        if (Failed(session->GetObject(id, object.ResetForOutput(), nullptr)) || !object)
            continue;
        if (WantsBackgroundParse(object))
            CheckResult(objects->Add(object));
    }
    if (objects->GetCount() == 0)
        return listed;

    CKxPtr<IKxObjectStorage> storage;
    CheckResult(FromMap(storageObject, storage));
    CKxPtr<IKxEngineAccess> engine;
    CheckResult(FromMap(storageObject, engine));
    CKxPtr<IParserEngine> parser;
    CheckResult(engine->GetParserEngine(parser.ResetForOutput()));
    return parser->StartBackgroundParse(static_cast<IKxObjectList*>(objects), storage.Get());
}

} // namespace

Result QueueBackgroundParse(IKxObject* storageObject, IKxStorageSession* session, uint32_t flags)
{
    if (!(flags & kFlagBackgroundParse))
        return Kx::KX_OK;
    // Null pointers are an error only once the flag is set; without it the call has already
    // succeeded.
    if (!storageObject || !session)
        return Kx::EKX_INVALID_PARAMETER;
    return Guard([&] { return Queue(storageObject, session); });
}

} // namespace Kx::Transfer
