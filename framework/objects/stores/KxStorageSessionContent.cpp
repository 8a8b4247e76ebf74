// What a session queues beside the operations: the table between paths and
// ids, whose paths become the objects' keys, and the content resources.
#include "KxStorageSession.h"
#include "KxHeaderIds.h"

#include "KxGuidList.h"
#include "KxMemStream.h"
#include "KxPropertyList.h"
#include "KxString.h"
#include "KxVariant.h"

#include <algorithm>

namespace {

// Resource properties: size (uint64), format (GUID), file path (string).
constexpr Kx::Guid kResourceCategory = Kx::Guid::FromString("{be37ebb2-73e6-4545-aab9-43adb245c537}");
constexpr Kx::PropKey kResourceSizeKey{kResourceCategory, 16};
constexpr Kx::PropKey kResourceFormatKey{kResourceCategory, 32};
constexpr Kx::PropKey kResourcePathKey{kResourceCategory, 48};

// Read mode of a resource stream.
constexpr uint32_t kStreamRead = 1;

// The setters return nothing, so a failed set leaves only through Kx::CheckResult; that is why
// each caller runs them inside a Kx::Guard body.
void SetUInt64Property(IKxPropertyList* list, const Kx::PropKey& key, uint64_t value)
{
    CKxPtr<CKxVariant> v(new CKxVariant());
    Kx::CheckResult(v->SetUInt64(value));
    Kx::CheckResult(list->SetValue(key, v));
}

void SetGuidProperty(IKxPropertyList* list, const Kx::PropKey& key, const Kx::Guid& value)
{
    CKxPtr<CKxVariant> v(new CKxVariant());
    Kx::CheckResult(v->SetGuid(value));
    Kx::CheckResult(list->SetValue(key, v));
}

void SetTextProperty(IKxPropertyList* list, const Kx::PropKey& key, const char16_t* text)
{
    CKxPtr<CKxVariant> v(new CKxVariant());
    Kx::CheckResult(v->SetText(text));
    Kx::CheckResult(list->SetValue(key, v));
}

} // namespace

// Repeats of a path or an id are kept as further entries. The append leaves m_pathsIndexed behind
// the table's size, and that gap is what the next IndexPaths files.
void CKxStorageSession::AppendPath(const Kx::Guid& id, const char16_t* path)
{
    // Indexed only once something looks a path or an id up: a walk that
    // files one path per child and never asks (a phone folder's first
    // listing) pays no second copy of each path and no hash entries.
    m_paths.push_back({id, path});
}

// Files only the entries added since the last call: with 3 of 5 entries indexed it files places 3
// and 4 and leaves the count at 5, and a second call does nothing. The maps hold places in
// m_paths, so they are good only while the entries before m_pathsIndexed stay where they are.
void CKxStorageSession::IndexPaths()
{
    // The first entry of each path and of each id is the one found, as
    // when every entry was indexed as it came.
    for (; m_pathsIndexed < m_paths.size(); ++m_pathsIndexed) {
        m_pathIndex.emplace(m_paths[m_pathsIndexed].path, m_pathsIndexed);
        m_pathIdIndex.try_emplace(m_paths[m_pathsIndexed].id, m_pathsIndexed);
    }
}

void CKxStorageSession::RebuildPathIndex()
{
    m_pathIndex.clear();
    m_pathIdIndex.clear();
    // Must go back to zero along with the maps: IndexPaths starts from this count and would
    // otherwise never file the earlier entries again.
    m_pathsIndexed = 0;
}

// With makeId the id is an output, made from the path; without it the caller's id is an input and
// is filed as it stands.
Kx::Result CKxStorageSession::AddPath(const char16_t* path, Kx::Guid* id, bool makeId)
{
    if (!m_pathsEnabled)
        return Kx::EKX_NOT_SUPPORTED;
    if (!path || !id)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        if (makeId)
            Kx::CheckResult(Kx::MakeNameId(path, id));
        AppendPath(*id, path);
        return Kx::KX_OK;
    });
}

Kx::Result CKxStorageSession::AddPathWithId(Kx::Guid id, const char16_t* path)
{
    if (!m_pathsEnabled)
        return Kx::EKX_NOT_SUPPORTED;
    if (!path)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] { AppendPath(id, path); });
}

// The path must match unit for unit; no case or separator is evened out. The two look-ups need not
// mirror each other: with A and B both filed under id 1, either path finds id 1, but
// FindPathById(1) answers A, the earlier entry.
Kx::Result CKxStorageSession::FindIdByPath(const char16_t* path, Kx::Guid* out)
{
    if (!m_pathsEnabled)
        return Kx::EKX_NOT_SUPPORTED;
    if (!path || !out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        IndexPaths();
        auto it = m_pathIndex.find(std::u16string(path));
        if (it == m_pathIndex.end())
            return Kx::EKX_NOT_FOUND;
        *out = m_paths[it->second].id;
        return Kx::KX_OK;
    });
}

// Unlike FindIdByPath, this does not ask whether the table is on: an id without an entry answers
// Kx::EKX_NOT_FOUND either way.
Kx::Result CKxStorageSession::FindPathById(Kx::Guid id, IKxString** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        IndexPaths();
        const size_t* at = m_pathIdIndex.find(id);
        if (!at)
            return Kx::EKX_NOT_FOUND;
        CKxPtr<CKxString> text(new CKxString(m_paths[*at].path.c_str()));
        return text->QueryInterface(IID_IKxString, reinterpret_cast<void**>(out));
    });
}

// A scan in queue order, so of two items with the same pair of ids the earlier is found. The
// pointer is not owned; later appends leave it valid, as the vector holds the items by pointer,
// but removing the item ends it.
const SessionResourceItem* CKxStorageSession::FindResource(const Kx::Guid& objectId,
                                                           const Kx::Guid& resourceId) const
{
    for (const auto& item : m_resources)
        if (item->objectId == objectId && item->resourceId == resourceId)
            return item.get();
    return nullptr;
}

// Does not look for a repeated pair of ids; CopyResource asks FindResource itself before it gets
// here.
Kx::Result CKxStorageSession::AppendResource(std::unique_ptr<SessionResourceItem> item)
{
    m_resources.push_back(std::move(item));
    return Kx::KX_OK;
}

Kx::Result CKxStorageSession::AddResource(Kx::Guid objectId, Kx::Guid resourceId, uint64_t size, const void* bytes,
                                          Kx::Guid format)
{
    // The limit counts only when there are bytes to copy. With null bytes, a size of 5000 is just
    // recorded as the size property and the content stays empty.
    if (bytes && size > kMaxResourceBytes)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        auto item = std::make_unique<SessionResourceItem>();
        item->objectId = objectId;
        item->resourceId = resourceId;
        CKxPtr<CKxPropertyList> list(new CKxPropertyList());
        item->properties = list.Get();
        SetUInt64Property(item->properties, kResourceSizeKey, size);
        if (!format.IsNull()) {
            item->format = format;
            SetGuidProperty(item->properties, kResourceFormatKey, format);
        }
        if (bytes)
            item->content.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
        return AppendResource(std::move(item));
    });
}

// The caller's properties are copied into a list of the item's own. The item's format field is not
// filled here, even if the list carries a format.
Kx::Result CKxStorageSession::AddResourceWithProperties(Kx::Guid objectId, Kx::Guid resourceId, uint64_t size,
                                                        const void* bytes, IKxPropertyList* properties)
{
    if (bytes && size > kMaxResourceBytes)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        auto item = std::make_unique<SessionResourceItem>();
        item->objectId = objectId;
        item->resourceId = resourceId;
        CKxPtr<CKxPropertyList> list(new CKxPropertyList());
        if (properties)
            Kx::CheckResult(list->CopyFrom(properties));
        item->properties = list.Get();
        // Set after the copy, so that the size argument replaces a size that came with the
        // caller's properties.
        SetUInt64Property(item->properties, kResourceSizeKey, size);
        if (bytes)
            item->content.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
        return AppendResource(std::move(item));
    });
}

// Queues the path alone: the file is not opened here, no size property is set and the content
// stays empty. The fromFile mark tells such an item from one that is really empty.
Kx::Result CKxStorageSession::AddResourceFile(Kx::Guid objectId, Kx::Guid resourceId, const char16_t* path,
                                              Kx::Guid format)
{
    if (!path)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        auto item = std::make_unique<SessionResourceItem>();
        item->objectId = objectId;
        item->resourceId = resourceId;
        item->fromFile = true;
        CKxPtr<CKxPropertyList> list(new CKxPropertyList());
        item->properties = list.Get();
        SetTextProperty(item->properties, kResourcePathKey, path);
        if (!format.IsNull()) {
            item->format = format;
            SetGuidProperty(item->properties, kResourceFormatKey, format);
        }
        return AppendResource(std::move(item));
    });
}

// Reads the source's resource into memory at once, so the queued item does not need the source
// afterwards. A pair of ids already queued is refused.
Kx::Result CKxStorageSession::CopyResource(Kx::Guid objectId, Kx::Guid resourceId, IKxUnknown* source)
{
    if (!source)
        return Kx::EKX_INVALID_PARAMETER;
    if (FindResource(objectId, resourceId))
        return Kx::EKX_ALREADY_EXIST;
    return Kx::Guard([&] {
        CKxPtr<IKxResourceManager> manager;
        Kx::CheckResult(manager.QueryFrom(source));
        CKxPtr<IKxPropertyList> info;
        // The properties are optional: without them the copy goes on and the item carries just its
        // size.
        if (Kx::Failed(manager->GetResourceInfo(resourceId, info.ResetForOutput(), Kx::kResourceScopeOwn)))
            info.Release();
        CKxPtr<IKxResStream> stream;
        Kx::CheckResult(manager->GetResourceStream(resourceId, kStreamRead, stream.ResetForOutput(),
                                                   Kx::kResourceScopeOwn));
        if (!stream)
            return Kx::EKX_INVALID_POINTER;
        uint64_t size = 0;
        // From here a failure is kept in r rather than returned, so that the stream is closed
        // first.
        Kx::Result r = stream->GetSize(&size);
        if (Kx::Succeeded(r) && size > kMaxResourceBytes)
            r = Kx::EKX_NOT_ENOUGH_MEMORY;
        auto item = std::make_unique<SessionResourceItem>();
        if (Kx::Succeeded(r)) {
            item->objectId = objectId;
            item->resourceId = resourceId;
            CKxPtr<CKxPropertyList> list(new CKxPropertyList());
            if (info)
                Kx::CheckResult(list->CopyFrom(info));
            item->properties = list.Get();
            SetUInt64Property(item->properties, kResourceSizeKey, size);
            item->content.resize(static_cast<size_t>(size));
            // The whole content, in as many reads as a 32-bit length needs.
            uint64_t done = 0;
            while (Kx::Succeeded(r) && done < size) {
                // At most 1 GiB a read: 2.5 GiB takes reads of 1, 1 and 0.5 GiB if each is filled.
                // Read puts the count it delivered into len, so a short read only means another
                // round.
                uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(size - done, 0x40000000u));
                r = stream->Read(&len, item->content.data() + done, 0);
                // Without this check a stream that ends early would keep the loop going for ever,
                // as done would no longer grow.
                if (Kx::Succeeded(r) && len == 0)
                    r = Kx::EKX_NO_MORE_DATA; // the stream held less than it said
                done += len;
            }
        }
        Kx::IgnoreResult(stream->Close()); // the content is read: closing loses nothing
        // The item is appended only after a full read, so a failed copy leaves nothing queued.
        if (Kx::Failed(r))
            return r;
        return AppendResource(std::move(item));
    });
}

Kx::Result CKxStorageSession::GetResourceStream(Kx::Guid objectId, Kx::Guid resourceId, uint32_t mode,
                                                IKxResStream** out)
{
    if (mode != kStreamRead)
        return Kx::EKX_NOT_SUPPORTED;
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        const SessionResourceItem* item = FindResource(objectId, resourceId);
        if (!item)
            return Kx::EKX_NOT_FOUND;
        // Resources() hands out the queue for changing, so the size is checked again before the
        // cast to 32 bits, which would cut a larger one short.
        if (item->content.size() > kMaxResourceBytes)
            return Kx::EKX_NOT_ENOUGH_MEMORY;
        CKxPtr<CKxStream> stream(new CKxStream());
        Kx::CheckResult(stream->Data().SetData(static_cast<uint32_t>(item->content.size()), item->content.data()));
        Kx::CheckResult(stream->Seek(0));
        return stream->QueryInterface(IID_IKxResStream, reinterpret_cast<void**>(out));
    });
}

// Empties table and indexes together, since a place left in a map would point past the end of the
// emptied table. Whether the table is on does not change.
void CKxStorageSession::ClearPaths()
{
    m_paths.clear();
    m_pathsIndexed = 0;
    m_pathIndex.clear();
    m_pathIdIndex.clear();
}
