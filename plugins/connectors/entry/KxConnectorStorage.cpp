/*
 * Holds the steps the connector storages share: answering operations on their children, collecting
 * parser descriptions, adding child libraries to a session and filling property data. A child is
 * initialised below its parent before the session receives it, in AdoptChild as in
 * MakeSmartViewLibrary. Nothing is remembered here between calls.
 */
#include "KxConnectorStorage.h"

#include "KxGuidList.h"
#include "KxObjectManagerItf.h"
#include "KxPropInfo.h"
#include "KxSmartViewLibrary.h"
#include "KxStorageSession.h"
#include "KxVariant.h"

#include <QDateTime>

namespace Kx::Connectors {

Result ApplyStorageChildOperation(CKxOperItem* item)
{
    if (!item)
        return Kx::EKX_INVALID_POINTER;
    // The kind is tested before the object, so an operation other than an update is
    // EKX_NOT_SUPPORTED even when it carries no object.
    if (item->Kind() != Kx::kOperUpdate)
        return Kx::EKX_NOT_SUPPORTED;
    return item->Object() ? Kx::KX_OK : Kx::EKX_INVALID_PARAMETER;
}

void RegisterParserDescriptions(IKxEngineAccess* access, std::initializer_list<Guid> types,
                                const std::function<void(const Guid&, const Guid&, IKxPropInfoList*)>& set)
{
    CKxPtr<IParserEngine> parsers;
    if (!access || Kx::Failed(access->GetParserEngine(parsers.ResetForOutput())) || !parsers)
        return;
    for (const Guid& type : types) {
        CKxPtr<CKxGuidList> wanted(new CKxGuidList());
        Kx::CheckResult(wanted->Add(type));
        CKxPtr<IKxGuidList> formats;
        if (Kx::Failed(parsers->GetSupportedFormats(wanted, formats.ResetForOutput())) || !formats)
            continue;
        // A failed GetAt ends this type's formats, while a format without a description list is
        // merely passed over. `set` can run several times for one type, once for each format that
        // has a list.
        for (uint32_t i = 0; i < formats->GetCount(); ++i) {
            Guid format;
            if (Kx::Failed(formats->GetAt(i, &format)))
                break;
            CKxPtr<IKxPropInfoList> list;
            if (Kx::Succeeded(parsers->GetPropInfoList(format, list.ResetForOutput())) && list)
                set(type, format, list);
        }
    }
}

Result AdoptChild(IKxObjectInternal* parent, IKxObject* child, IKxStorageSession* session)
{
    if (!parent || !child || !session)
        return Kx::EKX_INVALID_POINTER;
    // When the parent refuses the child, the session is not told of it.
    const Result r = parent->InitializeChild(child);
    return Kx::Failed(r) ? r : session->AddObject(child, 0);
}

Result MakeSmartViewLibrary(IKxObjectInternal* storage, const Guid& storageId, const Guid& kind,
                            IKxStorageSession* session)
{
    if (!storage || !session)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Result {
        // Makes repeated calls harmless: a library the session already knows is success, and no
        // second one is built.
        if (session->IsKnownObject(Kx::Smart::LibraryId(storageId)))
            return Kx::KX_OK;
        CKxPtr<SmartViewLibrary> views(new SmartViewLibrary());
        IKxObject* object = static_cast<IKxObject*>(views.Get());
        Kx::CheckResult(storage->InitializeChild(object));
        // The views are created before AddObject, so the session receives a library that already
        // has them.
        Kx::CheckResult(views->CreateDefaultViews(&kind));
        return session->AddObject(object, 0);
    });
}

Result SetTimeNow(IKxObject* object, const PropKey& key, uint32_t flags)
{
    if (!object)
        return Kx::EKX_INVALID_POINTER;
    CKxPtr<CKxVariant> now(new CKxVariant());
    Kx::CheckResult(now->SetDateTimeValue(QDateTime::currentSecsSinceEpoch()));
    return object->SetPropertyImpl(key, now, flags);
}

void FillPropInfo(CKxPropInfoList& list, std::initializer_list<PropRow> rows)
{
    for (const PropRow& r : rows)
        list.Add(r.key, 1, r.valueType, r.flags, r.description, r.minimum, r.maximum, 0);
}

} // namespace Kx::Connectors
