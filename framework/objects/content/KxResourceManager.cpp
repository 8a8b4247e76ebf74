/*
 * Keeps resources by id, each with a property list and either a byte buffer in memory or a file
 * named by its path property, and hands out streams over them. Creating a resource adds an item to
 * the manager's list and opens its stream by the same lookup that later requests use, where the
 * path property picks file or memory. File paths are confined to the served roots plus the
 * manager's own folder. Deleted ids are recorded apart from the items, and Save and Load carry
 * both through one stream in a fixed order.
 */
#include "KxResourceManager.h"

#include "KxObject.h"
#include "KxResourceManagerFiles.h"
#include "KxString.h"
#include "KxVariant.h"

#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Hands out a new reference to the object's `I` interface.
template <class I, class T>
Kx::Result HandOutAs(T* object, I** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return object->QueryInterface(I::Iid(), reinterpret_cast<void**>(out));
}

// The text is passed by pointer alone, so it ends at its first null character. The result is
// copied into a std::string while the CKxString is still alive.
std::string Utf8Of(const std::u16string& text)
{
    CKxPtr<CKxString> s(new CKxString(text.c_str()));
    const char* utf8 = s->ToUtf8();
    return utf8 ? std::string(utf8) : std::string();
}

} // namespace

// ---- memory stream ----

Kx::Result CKxResDataStream::Attach(IKxUnknown* data)
{
    m_position = 0;
    return m_data.QueryFrom(data);
}

// Lends out the buffer's own memory, not a copy. The pointer has to be fetched again after
// SetSize, which clears the buffer and reserves it anew.
Kx::Result CKxResDataStream::Readable(const uint8_t** bytes, uint32_t* size)
{
    if (!m_data)
        return Kx::EKX_NOT_INITIALIZED;
    *bytes = static_cast<const uint8_t*>(m_data->GetData());
    *size = m_data->GetCapacity();
    return Kx::KX_OK;
}

Kx::Result CKxResDataStream::GetSize(uint64_t* size)
{
    if (!size)
        return Kx::EKX_INVALID_POINTER;
    if (!m_data)
        return Kx::EKX_NOT_INITIALIZED;
    *size = m_data->GetCapacity();
    return Kx::KX_OK;
}

// Resizing discards the old content and rewinds; nothing is carried over into the new buffer.
Kx::Result CKxResDataStream::SetSize(uint64_t size)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!m_data)
            return Kx::EKX_NOT_INITIALIZED;
        // Capacity and position are 32-bit, so a larger size is refused before the old content is
        // cleared.
        if (size > UINT32_MAX)
            return Kx::EKX_OUT_OF_RANGE;
        m_position = 0;
        Kx::CheckResult(m_data->Clear());
        if (size == 0)
            return Kx::KX_OK;
        // A fresh buffer comes zero-filled from the byte buffer's Reserve.
        return m_data->Reserve(static_cast<uint32_t>(size));
    });
}

// Writes all of the bytes or none, and never grows the buffer: with a capacity of 100 and the
// position at 90, a write of 20 is refused and one of 10 fits.
Kx::Result CKxResDataStream::Write(uint32_t* len, const void* src)
{
    if (!len)
        return Kx::EKX_INVALID_POINTER;
    if (!m_data)
        return Kx::EKX_NOT_INITIALIZED;
    const uint32_t capacity = m_data->GetCapacity();
    // Added in 64 bits, because a 32-bit sum could wrap: position 10 plus length 4294967295 would
    // come out as 9 and pass the test.
    if (static_cast<uint64_t>(m_position) + *len > capacity)
        return Kx::EKX_OUT_OF_RANGE;
    if (*len && !src)
        return Kx::EKX_INVALID_POINTER;
    if (*len)
        std::memcpy(static_cast<uint8_t*>(m_data->GetData()) + m_position, src, *len);
    m_position += *len;
    return Kx::KX_OK;
}

Kx::Result CKxResDataStream::Seek(uint64_t pos)
{
    if (!m_data)
        return Kx::EKX_NOT_INITIALIZED;
    // The end itself is no valid target: a capacity of 16 allows 0 to 15, and an empty buffer
    // refuses even 0. Only a write that fills the buffer leaves the position at the end.
    if (pos >= m_data->GetCapacity())
        return Kx::EKX_OUT_OF_RANGE;
    m_position = static_cast<uint32_t>(pos);
    return Kx::KX_OK;
}

Kx::Result CKxResDataStream::Close()
{
    m_position = 0;
    m_data.Release();
    return Kx::KX_OK;
}

// ---- file stream ----

CKxResFileStream::~CKxResFileStream()
{
    if (m_file)
        std::fclose(m_file);
}

// Confinement is checked on each opening, not only when a path is stored. Load takes path
// properties in without checking them, so for those this is the check that counts.
Kx::Result CKxResFileStream::Open(const std::string& path, uint32_t mode, const std::vector<std::string>& roots)
{
    if (m_file)
        return Kx::EKX_FAILED;
    const Kx::Result r = Kx::ResourceFiles::OpenConfined(path, roots, (mode & Kx::Resource::kModeWrite) != 0, &m_file);
    if (Kx::Failed(r))
        return r;
    struct stat st {};
    m_size = fstat(fileno(m_file), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // The size is cached so that GetSize need not move the file position; Write drops the cached
    // value.
    m_sizeKnown = true;
    m_lastWasWrite = false;
    return Kx::KX_OK;
}

Kx::Result CKxResFileStream::GetSize(uint64_t* size)
{
    if (!m_sizeKnown && m_file) {
        // Measured with 64-bit offsets: files above 2 GiB keep their size.
        const off_t here = ftello(m_file);
        // Measuring moves the position to the end, so it has to be put back at `here` or the next
        // read or write would land at the end of the file.
        if (here < 0 || fseeko(m_file, 0, SEEK_END) != 0)
            return Kx::EKX_FAILED;
        const off_t end = ftello(m_file);
        if (end < 0 || fseeko(m_file, here, SEEK_SET) != 0)
            return Kx::EKX_FAILED;
        m_size = static_cast<uint64_t>(end);
        m_sizeKnown = true;
        // The seeks above already count as the repositioning that stdio wants between a write and
        // a read.
        m_lastWasWrite = false;
    }
    *size = m_size;
    return Kx::KX_OK;
}

// Only the number that GetSize answers changes; the file is neither extended nor cut. The next
// Write drops the number, and GetSize then measures the file again.
Kx::Result CKxResFileStream::SetSize(uint64_t size)
{
    m_size = size;
    m_sizeKnown = true;
    return Kx::KX_OK;
}

Kx::Result CKxResFileStream::Read(uint32_t* len, void* dst, uint32_t)
{
    if (!m_file)
        return Kx::EKX_NOT_INITIALIZED;
    if (m_lastWasWrite) {
        // C requires a flush or a repositioning between writing and reading on one FILE. Seeking
        // by 0 satisfies that without moving.
        if (fseeko(m_file, 0, SEEK_CUR) != 0)
            return Kx::EKX_FAILED;
        m_lastWasWrite = false;
    }
    if (!dst && *len)
        return Kx::EKX_INVALID_POINTER;
    const size_t n = std::fread(dst, 1, *len, m_file);
    *len = static_cast<uint32_t>(n);
    // The end of the file is a read of 0 bytes; a device error is a failure.
    return std::ferror(m_file) ? Kx::EKX_FAILED : Kx::KX_OK;
}

Kx::Result CKxResFileStream::Write(uint32_t* len, const void* src)
{
    if (!m_file)
        return Kx::EKX_NOT_INITIALIZED;
    if (!src && *len)
        return Kx::EKX_INVALID_POINTER;
    // Kept apart because *len is overwritten with the count really written. If 60 of 100 bytes go
    // out, the caller gets 60 in *len together with Kx::EKX_FAILED.
    const uint32_t wanted = *len;
    const size_t n = std::fwrite(src, 1, wanted, m_file);
    *len = static_cast<uint32_t>(n);
    m_sizeKnown = false;
    m_lastWasWrite = true;
    return n == wanted ? Kx::KX_OK : Kx::EKX_FAILED;
}

Kx::Result CKxResFileStream::Seek(uint64_t pos)
{
    if (!m_file)
        return Kx::EKX_NOT_INITIALIZED;
    // The range is tested before the cast, as a larger value would turn negative in the signed
    // off_t. Unlike the memory stream, a position at or past the end of the file is accepted.
    if (pos > static_cast<uint64_t>(INT64_MAX) || fseeko(m_file, static_cast<off_t>(pos), SEEK_SET) != 0)
        return Kx::EKX_FAILED;
    m_lastWasWrite = false;
    return Kx::KX_OK;
}

Kx::Result CKxResFileStream::Flush(uint32_t)
{
    if (!m_file)
        return Kx::EKX_NOT_INITIALIZED;
    // Hands the stdio buffer to the system but does not wait for the disk; the timeout is not
    // used.
    return std::fflush(m_file) == 0 ? Kx::KX_OK : Kx::EKX_FAILED;
}

Kx::Result CKxResFileStream::GetStreamInfo(uint32_t, IKxVariant*)
{
    if (!m_file)
        return Kx::EKX_NOT_INITIALIZED;
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result CKxResFileStream::Close()
{
    m_size = 0;
    if (m_file) {
        std::fclose(m_file);
        // Cleared so that a second Close, or the destructor, does not close the same FILE again.
        m_file = nullptr;
    }
    return Kx::KX_OK;
}

Kx::Result CKxResFileStream::SetTransferNotifications(IKxUnknown*)
{
    if (!m_file)
        return Kx::EKX_NOT_INITIALIZED;
    return Kx::KX_OK;
}

// ---- manager ----

CKxBufResourceManager::CKxResItem::CKxResItem() : data(new CKxData), properties(new CKxPropertyList) {}

CKxBufResourceManager::CKxResItem::~CKxResItem()
{
    // Freed with the last reference; an item going away has nothing to
    // answer, and emptying a byte buffer cannot fail.
    if (data)
        Kx::IgnoreResult(data->Clear());
    if (properties)
        properties->Empty();
    // Set only for files that CreateResource made for an empty path, so a file the caller named is
    // left alone. Save does not write this field, so a loaded item removes no file.
    if (!ownFile.empty())
        unlink(ownFile.c_str());
}

CKxBufResourceManager::CKxBufResourceManager() = default;

CKxBufResourceManager::~CKxBufResourceManager() { DestroyItems(); }

// Destroying the items also removes the files they own. The record of deleted ids is not touched.
void CKxBufResourceManager::DestroyItems() { m_items.clear(); }

// The pointer is borrowed: it holds until the item is erased or the list is cleared. Growth of the
// list does not move the item, which is allocated on its own.
CKxBufResourceManager::CKxResItem* CKxBufResourceManager::Find(const Kx::Guid& id) const
{
    for (const auto& item : m_items) {
        if (item->id == id)
            return item.get();
    }
    return nullptr;
}

// False means there is no path property, so the item lives in memory. True with an empty path is a
// different case, which CreateResource answers with a file of the manager's own.
bool CKxBufResourceManager::PathOf(IKxPropertyList* properties, std::u16string* path)
{
    CKxPtr<IKxVariant> value;
    if (!properties || Kx::Failed(properties->GetValue(Kx::Resource::kKeyPath, value.ResetForOutput())))
        return false;
    CKxPtr<IKxString> text;
    // A path that is present but is no string must not pass for a memory item, so it is thrown as
    // an error. The public methods that get here run under Kx::Guard.
    if (Kx::Failed(value->GetString(text.ResetForOutput())) || !text)
        throw Kx::EKX_INVALID_VARIANT_TYPE;
    const char16_t* buffer = text->GetBuffer();
    path->assign(buffer ? buffer : u"");
    return true;
}

// Built anew on each call, so a root added later also counts for items that already exist. If the
// own folder cannot be had, the served roots stand alone.
std::vector<std::string> CKxBufResourceManager::Roots() const
{
    std::vector<std::string> roots = m_roots;
    std::string own;
    if (Kx::Succeeded(Kx::ResourceFiles::OwnFolder(&own)))
        roots.push_back(own);
    return roots;
}

Kx::Result CKxBufResourceManager::CheckPathProperty(IKxPropertyList* properties) const
{
    std::u16string path;
    // No path means a memory item and an empty one names no file yet, so neither has anything to
    // confine.
    if (!PathOf(properties, &path) || path.empty())
        return Kx::KX_OK;
    return Kx::ResourceFiles::IsConfined(Utf8Of(path), Roots()) ? Kx::KX_OK : Kx::EKX_FILE_NO_PERMISSION;
}

Kx::Result CKxBufResourceManager::AddServedRoot(const std::string& folder)
{
    // Only absolute folders are taken, so what a root means does not depend on the working
    // directory.
    if (folder.empty() || folder[0] != '/')
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] { m_roots.push_back(folder); });
}

Kx::Result CKxBufResourceManager::GetResourceIds(IKxGuidList** out, uint32_t kind)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<CKxGuidList> list(new CKxGuidList);
        // Any other kind lists the ids of the items held now.
        if (kind == Kx::Resource::kIdsDeleted) {
            const Kx::Result r = list->CopyFrom(static_cast<IKxGuidList*>(&m_deleted));
            *out = list.Detach();
            return r;
        }
        for (const auto& item : m_items)
            Kx::CheckResult(list->Add(item->id));
        return HandOutAs<IKxGuidList>(list.Get(), out);
    });
}

Kx::Result CKxBufResourceManager::GetSupportedResources(IKxGuidList**) { return Kx::EKX_NOT_SUPPORTED; }

Kx::Result CKxBufResourceManager::GetResourceInfo(Kx::Guid id, IKxPropertyList** out, uint8_t)
{
    return Kx::Guard([&]() -> Kx::Result {
        CKxResItem* item = Find(id);
        if (!item)
            return Kx::EKX_NOT_FOUND;
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        // The caller gets a copy, so edits to it reach the item only through SetResourceInfo,
        // which checks the path.
        CKxPtr<CKxPropertyList> copy(new CKxPropertyList);
        Kx::CheckResult(copy->CopyFrom(item->properties->Unknown()));
        return HandOutAs<IKxPropertyList>(copy.Get(), out);
    });
}

Kx::Result CKxBufResourceManager::SetResourceInfo(Kx::Guid id, IKxPropertyList* properties, uint8_t)
{
    return Kx::Guard([&]() -> Kx::Result {
        CKxResItem* item = Find(id);
        if (!item)
            return Kx::EKX_NOT_FOUND;
        // Checked before the copy, so a refused path leaves the item's properties as they were.
        Kx::CheckResult(CheckPathProperty(properties));
        return item->properties->CopyFrom(properties);
    });
}

Kx::Result CKxBufResourceManager::CreateResource(Kx::Guid id, uint64_t size, IKxResStream** out,
                                                 IKxPropertyList* properties, uint8_t)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (Find(id))
            return Kx::EKX_ALREADY_EXIST;
        // The saved form counts items in one byte; a 256th could not be saved.
        if (m_items.size() >= Kx::Resource::kMaxItems)
            return Kx::EKX_OUT_OF_RANGE;
        Kx::CheckResult(CheckPathProperty(properties));

        // Until it joins m_items the item belongs to this scope alone: an early exit destroys it,
        // together with any own file already recorded in it.
        auto item = std::make_unique<CKxResItem>();
        item->id = id;
        if (properties)
            Kx::CheckResult(item->properties->CopyFrom(properties));
        std::u16string path;
        const bool fileBacked = PathOf(item->properties.Get(), &path);
        if (fileBacked && path.empty()) {
            // An empty path asks for a file of the manager's own.
            std::string own;
            Kx::CheckResult(Kx::ResourceFiles::MakeOwnFile(&own));
            item->ownFile = own;
            CKxPtr<CKxString> text(new CKxString(own.c_str()));
            CKxPtr<CKxVariant> value(new CKxVariant(text->GetBuffer()));
            // The generated path is stored like one from the caller, so GetResourceStream finds
            // the file with no special case.
            Kx::CheckResult(item->properties->SetValue(Kx::Resource::kKeyPath, value));
        }
        CKxPtr<CKxVariant> sizeValue(new CKxVariant(size));
        Kx::CheckResult(item->properties->SetValue(Kx::Resource::kKeySize, sizeValue));

        // Made again: one recorded delete of it is forgotten. Kx::EKX_NOT_FOUND
        // says none was recorded.
        const Kx::Result undeleted = m_deleted.Remove(id);
        if (undeleted != Kx::EKX_NOT_FOUND)
            Kx::CheckResult(undeleted);
        // Has to come before GetResourceStream below, which looks the item up by its id.
        m_items.push_back(std::move(item));

        // Without `out` the entry is kept, but no file is opened and no buffer reserved here.
        if (!out)
            return Kx::KX_OK;
        CKxPtr<IKxResStream> stream;
        Kx::Result r = GetResourceStream(id, Kx::Resource::kModeWrite, stream.ResetForOutput(), 2);
        // A memory item of 5000000000 bytes fails here, above the 32-bit limit of SetSize, and is
        // taken back below. A file needs no reserving.
        if (Kx::Succeeded(r) && !fileBacked)
            r = stream->SetSize(size); // reserves the zero-filled buffer
        if (Kx::Failed(r)) {
            // A create that fails leaves the manager as it was: no entry, and
            // the recorded delete back in place.
            m_items.pop_back();
            if (undeleted == Kx::KX_OK)
                Kx::CheckResult(m_deleted.Add(id));
            return r;
        }
        *out = stream.Detach();
        return r;
    });
}

Kx::Result CKxBufResourceManager::GetResourceStream(Kx::Guid id, uint32_t mode, IKxResStream** out, uint8_t)
{
    return Kx::Guard([&]() -> Kx::Result {
        CKxResItem* item = Find(id);
        if (!item)
            return Kx::EKX_NOT_FOUND;
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        std::u16string path;
        // The path property alone decides the kind of stream. The mode matters only for files; a
        // memory stream is writable whatever was asked.
        if (PathOf(item->properties.Get(), &path)) {
            CKxPtr<CKxResFileStream> stream(new CKxResFileStream);
            Kx::CheckResult(stream->Open(Utf8Of(path), mode, Roots()));
            return HandOutAs<IKxResStream>(stream.Get(), out);
        }
        // Each call makes a new stream with its own position, while the bytes are shared through
        // the item's buffer.
        CKxPtr<CKxResDataStream> stream(new CKxResDataStream);
        Kx::CheckResult(stream->Attach(item->data.Get()));
        return HandOutAs<IKxResStream>(stream.Get(), out);
    });
}

Kx::Result CKxBufResourceManager::DeleteResource(Kx::Guid id, uint8_t)
{
    return Kx::Guard([&]() -> Kx::Result {
        // Recorded first: the owner deletes it from its real store later,
        // whether or not the manager held it.
        Kx::CheckResult(m_deleted.Add(id));
        for (auto it = m_items.begin(); it != m_items.end(); ++it) {
            if ((*it)->id == id) {
                // Erasing destroys the item, which empties its buffer and removes its own file.
                m_items.erase(it);
                return Kx::KX_OK;
            }
        }
        return Kx::EKX_NOT_FOUND;
    });
}

// Writes a count byte; for each item the 16 id bytes, the properties, a 32-bit length and that
// many bytes; then the deleted ids. Load reads in exactly this order, so the two must change
// together. For a file-backed item the path property is saved, not the content of the file.
Kx::Result CKxBufResourceManager::Save(IKxStream* stream)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (m_items.size() > Kx::Resource::kMaxItems)
            return Kx::EKX_OUT_OF_RANGE;
        Kx::CheckResult(stream->WriteUInt8(static_cast<uint8_t>(m_items.size())));
        for (const auto& item : m_items) {
            Kx::CheckResult(stream->WriteBytes(16, item->id.bytes.data()));
            Kx::CheckResult(item->properties->Save(stream));
            const uint32_t length = item->data->GetCapacity();
            Kx::CheckResult(stream->WriteUInt32(length));
            if (length)
                Kx::CheckResult(stream->WriteBytes(length, item->data->GetData()));
        }
        return m_deleted.Save(stream);
    });
}

Kx::Result CKxBufResourceManager::Load(IKxStream* stream)
{
    return Kx::Guard([&]() -> Kx::Result {
        DestroyItems();
        uint8_t count = 0;
        Kx::CheckResult(stream->ReadUInt8(&count));
        for (uint32_t i = 0; i < count; ++i) {
            auto item = std::make_unique<CKxResItem>();
            Kx::CheckResult(Kx::CheckLoadable(stream, 16, 1));
            Kx::CheckResult(stream->ReadBytes(16, item->id.bytes.data()));
            Kx::CheckResult(item->properties->Load(stream));
            uint32_t length = 0;
            Kx::CheckResult(stream->ReadUInt32(&length));
            if (length) {
                // The length comes from the stream, so it is checked before memory of that size is
                // reserved.
                Kx::CheckResult(Kx::CheckLoadable(stream, length, 1));
                Kx::CheckResult(item->data->Reserve(length));
                Kx::CheckResult(stream->ReadBytes(length, item->data->GetData()));
            }
            m_items.push_back(std::move(item));
        }
        // Read into a separate list first, so a failure here leaves the present record of deleted
        // ids unchanged.
        CKxPtr<CKxGuidList> deleted(new CKxGuidList);
        Kx::CheckResult(deleted->Load(stream));
        m_deleted = *deleted;
        return Kx::KX_OK;
    });
}

Kx::Result CKxBufResourceManager::Make(IKxResourceManager** out)
{
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<CKxBufResourceManager> manager(new CKxBufResourceManager);
        return HandOutAs<IKxResourceManager>(manager.Get(), out);
    });
}

// Make builds a new manager on each call, without items or served roots, so AddServedRoot is
// needed on each one that has to reach files outside its own folder.
void CKxBufResourceManager::InstallAsDefault() { Kx::SetResourceManagerFactory(&CKxBufResourceManager::Make); }
