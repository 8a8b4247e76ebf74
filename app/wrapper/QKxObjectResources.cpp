// The resource slots of QKxObject: each goes through the engine object's
// resource manager and releases what it made before it returns.
#include "QKxObject.h"

#include "KxListItf.h"
#include "KxPropertyItf.h"
#include "KxResStream.h"
#include "KxVariant.h"
#include "QKxGuid.h"
#include "QKxResStream.h"
#include "QKxValueClasses.h"

#include <QFileInfo>

namespace {

// The resource manager's scope for the object's own resources.
constexpr uint8_t kOwnResources = 2;
// GetResourceIds: the resources present.
constexpr uint32_t kPresentResources = 1;

Kx::Result AppendIds(IKxGuidList* ids, QList<QUuid>& out)
{
    const uint32_t count = ids != nullptr ? ids->GetCount() : 0;
    QList<QUuid> read;
    for (uint32_t i = 0; i < count; ++i) {
        Kx::Guid id;
        const Kx::Result r = ids->GetAt(i, &id);
        if (Kx::Failed(r))
            return r;
        read.append(guidToQUuid(id));
    }
    out.append(read);
    return Kx::KX_OK;
}

// Sets `key` in `list` to a variant that `fill` sets.
template <class Fill>
Kx::Result SetValue(IKxPropertyList* list, const Kx::PropKey& key, Fill fill)
{
    CKxPtr<IKxVariant> value;
    Kx::Result r = createValue(QKxValueClass::kVariant, value.ResetForOutput());
    if (Kx::Succeeded(r))
        r = fill(value.Get());
    if (Kx::Succeeded(r))
        r = list->SetValue(key, value.Get());
    return r;
}

} // namespace

Kx::Result QKxObject::resourceManager(CKxPtr<IKxResourceManager>& manager)
{
    IKxObject* object = liveObject();
    if (object == nullptr)
        return record(Kx::EKX_INVALID_POINTER);
    if (Kx::Failed(manager.QueryFrom(object)) || !manager.IsValid())
        return record(Kx::EKX_NOT_SUPPORTED);
    return Kx::KX_OK;
}

Kx::Result QKxObject::resourceProperties(const QUuid& format, quint64 size, const QString& url,
                                         CKxPtr<IKxPropertyList>& out)
{
    Kx::Result r = createValue(QKxValueClass::kPropertyList, out.ResetForOutput());
    if (Kx::Succeeded(r) && !format.isNull())
        r = SetValue(out.Get(), kResourceFormat, [&](IKxVariant* v) { return v->SetGuid(quuidToGuid(format)); });
    if (Kx::Succeeded(r))
        r = SetValue(out.Get(), kResourceSize, [&](IKxVariant* v) { return v->SetUInt64(size); });
    if (Kx::Succeeded(r) && !url.isEmpty())
        r = SetValue(out.Get(), kResourceUrl, [&](IKxVariant* v) { return v->SetText(utf16Of(url)); });
    return r;
}

Kx::Result QKxObject::getSupportedResources(QList<QUuid>& ids)
{
    CKxPtr<IKxResourceManager> manager;
    if (Kx::Failed(resourceManager(manager)))
        return m_lastError;
    CKxPtr<IKxGuidList> list;
    Kx::Result r = manager->GetSupportedResources(list.ResetForOutput());
    if (Kx::Succeeded(r))
        r = AppendIds(list.Get(), ids);
    return record(r);
}

Kx::Result QKxObject::getResourceIds(QList<QUuid>& ids)
{
    CKxPtr<IKxResourceManager> manager;
    if (Kx::Failed(resourceManager(manager)))
        return m_lastError;
    CKxPtr<IKxGuidList> list;
    Kx::Result r = manager->GetResourceIds(list.ResetForOutput(), kPresentResources);
    if (Kx::Succeeded(r))
        r = AppendIds(list.Get(), ids);
    return record(r);
}

Kx::Result QKxObject::getResourceInfo(const QUuid& id, QUuid& format, quint64& size)
{
    CKxPtr<IKxResourceManager> manager;
    if (Kx::Failed(resourceManager(manager)))
        return m_lastError;
    CKxPtr<IKxPropertyList> info;
    const Kx::Result r = manager->GetResourceInfo(quuidToGuid(id), info.ResetForOutput(), kOwnResources);
    if (Kx::Failed(r) || !info.IsValid())
        return record(r);
    CKxPtr<IKxVariant> value;
    Kx::Guid readFormat;
    if (Kx::Succeeded(info->GetValue(kResourceFormat, value.ResetForOutput())) && value.IsValid() &&
        Kx::Succeeded(value->GetGuid(&readFormat)))
        format = guidToQUuid(readFormat);
    uint64_t readSize = 0;
    if (Kx::Succeeded(info->GetValue(kResourceSize, value.ResetForOutput())) && value.IsValid() &&
        Kx::Succeeded(value->GetUInt64(&readSize)))
        size = readSize;
    return record(r);
}

Kx::Result QKxObject::getResourceStream(const QUuid& id, quint32 mode, QKxResStream& stream)
{
    CKxPtr<IKxResourceManager> manager;
    if (Kx::Failed(resourceManager(manager)))
        return m_lastError;
    return record(manager->GetResourceStream(quuidToGuid(id), mode, stream.resetForOutput(), kOwnResources));
}

Kx::Result QKxObject::createResource(const QUuid& id, const QUuid& format, quint64 size, QKxResStream& stream)
{
    CKxPtr<IKxResourceManager> manager;
    if (Kx::Failed(resourceManager(manager)))
        return m_lastError;
    CKxPtr<IKxPropertyList> properties;
    Kx::Result r = resourceProperties(format, size, QString(), properties);
    if (Kx::Succeeded(r))
        r = manager->CreateResource(quuidToGuid(id), size, stream.resetForOutput(), properties.Get(), kOwnResources);
    return record(r);
}

Kx::Result QKxObject::createResourceFromFile(const QUuid& id, const QUuid& format, const QString& path)
{
    CKxPtr<IKxResourceManager> manager;
    if (Kx::Failed(resourceManager(manager)))
        return m_lastError;
    const QFileInfo file(path);
    if (!file.exists() || !file.isFile())
        return record(Kx::EKX_FILE_NOT_FOUND);
    const quint64 size = static_cast<quint64>(file.size());
    CKxPtr<IKxPropertyList> properties;
    Kx::Result r = resourceProperties(format, size, file.canonicalFilePath(), properties);
    if (Kx::Succeeded(r))
        r = manager->CreateResource(quuidToGuid(id), size, nullptr, properties.Get(), kOwnResources);
    return record(r);
}

Kx::Result QKxObject::deleteResource(const QUuid& id)
{
    CKxPtr<IKxResourceManager> manager;
    if (Kx::Failed(resourceManager(manager)))
        return m_lastError;
    return record(manager->DeleteResource(quuidToGuid(id), kOwnResources));
}
