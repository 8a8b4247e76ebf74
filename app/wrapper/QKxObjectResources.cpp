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

#include <QFile>
#include <QFileInfo>

#include <vector>

namespace Kx::App {

namespace {

// The resource manager's scope for the object's own resources.
constexpr uint8_t kOwnResources = 2;
// GetResourceIds: the resources present.
constexpr uint32_t kPresentResources = 1;
// How long the engine may take to store a copied file.
constexpr uint32_t kFlushTimeoutMs = 60000;
// Chunks of a copied file: below the size the client library keeps pooled,
// so that nothing of a copy stays with the library once it is unloaded.
constexpr qint64 kCopyChunk = 128 * 1024;

// Writes the file's `size` bytes through the stream; a file that changes
// length meanwhile fails the copy.
Kx::Result copyInto(QFile& file, IKxResStream* stream, quint64 size)
{
    std::vector<char> chunk(static_cast<size_t>(kCopyChunk));
    quint64 done = 0;
    while (done < size) {
        const qint64 read = file.read(chunk.data(), kCopyChunk);
        if (read <= 0)
            return Kx::EKX_FILE_OPENING_FAILED; // unreadable, or shorter than it was
        uint32_t length = static_cast<uint32_t>(read);
        const Kx::Result r = stream->Write(&length, chunk.data());
        if (Kx::Failed(r))
            return r;
        if (length != static_cast<uint32_t>(read))
            return Kx::EKX_FILE_WRITING_FAILED;
        done += static_cast<quint64>(read);
    }
    return Kx::KX_OK;
}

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

Kx::Result QKxObject::resourceProperties(const QUuid& format, quint64 size, CKxPtr<IKxPropertyList>& out)
{
    Kx::Result r = createValue(QKxValueClass::kPropertyList, out.ResetForOutput());
    if (Kx::Succeeded(r) && !format.isNull())
        r = SetValue(out.Get(), kResourceFormat, [&](IKxVariant* v) { return v->SetGuid(quuidToGuid(format)); });
    if (Kx::Succeeded(r))
        r = SetValue(out.Get(), kResourceSize, [&](IKxVariant* v) { return v->SetUInt64(size); });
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
    Kx::Result r = resourceProperties(format, size, properties);
    if (Kx::Succeeded(r))
        r = manager->CreateResource(quuidToGuid(id), size, stream.resetForOutput(), properties.Get(), kOwnResources);
    return record(r);
}

Kx::Result QKxObject::createResourceFromFile(const QUuid& id, const QUuid& format, const QString& path)
{
    CKxPtr<IKxResourceManager> manager;
    if (Kx::Failed(resourceManager(manager)))
        return m_lastError;
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return record(Kx::EKX_FILE_NOT_FOUND);
    // The wrapper sends the file's content itself: the engine opens no path
    // a client names outside the folders it serves.
    QFile file(info.canonicalFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return record(Kx::EKX_FILE_OPENING_FAILED);
    const quint64 size = static_cast<quint64>(file.size());
    CKxPtr<IKxPropertyList> properties;
    Kx::Result r = resourceProperties(format, size, properties);
    CKxPtr<IKxResStream> stream;
    if (Kx::Succeeded(r))
        r = manager->CreateResource(quuidToGuid(id), size, stream.ResetForOutput(), properties.Get(), kOwnResources);
    if (Kx::Failed(r))
        return record(r);
    if (!stream.IsValid())
        return record(Kx::EKX_NO_DATA);
    r = copyInto(file, stream.Get(), size);
    if (Kx::Succeeded(r))
        r = stream->Flush(kFlushTimeoutMs);
    const Kx::Result closed = stream->Close();
    if (Kx::Succeeded(r))
        r = closed;
    if (Kx::Failed(r))
        Kx::IgnoreResult(manager->DeleteResource(quuidToGuid(id), kOwnResources)); // the copy's failure is the answer
    return record(r);
}

Kx::Result QKxObject::deleteResource(const QUuid& id)
{
    CKxPtr<IKxResourceManager> manager;
    if (Kx::Failed(resourceManager(manager)))
        return m_lastError;
    return record(manager->DeleteResource(quuidToGuid(id), kOwnResources));
}

} // namespace Kx::App
