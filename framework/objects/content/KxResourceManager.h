#pragma once
// CKxBufResourceManager: an object's resources kept by the manager itself,
// before or instead of a real store. Each resource has an id, a property
// list and its bytes, held in a memory buffer or in a file named by the
// resource's path property. Ids deleted through the manager are remembered
// so that the owner can delete them from its real store later.
//
// Saved form (little-endian, no tags):
//   uint8 item count N (at most 255, so a 256th resource is refused)
//   N x { 16-byte resource id | property list saved form |
//         uint32 data length L (the buffer's capacity) | L bytes }
//   deleted ids: uint32 count, 16 bytes each
//
// Files: the manager opens a file only when it lies inside a folder it
// serves (see KxResourceManagerFiles.h): its own private folder, and the
// roots its owner declares with AddServedRoot. A path property that points
// elsewhere is refused with Kx::EKX_FILE_NO_PERMISSION. A path property holding
// the empty text asks the manager for a file of its own: it makes one in its
// private folder, stores its path in the property and deletes the file with
// the resource (or with the manager).
//
// No Qt and no locks: the owner uses the manager from one thread at a time,
// normally under its own lock.

#include "KxArray.h"
#include "KxGuidList.h"
#include "KxMemStream.h"
#include "KxObjectItf.h"
#include "KxPropertyList.h"
#include "KxResStream.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace Kx::Resource {

// Resource properties: size (uint64), format (GUID), file path (string).
inline constexpr Guid kCategory = Guid::FromString("{be37ebb2-73e6-4545-aab9-43adb245c537}");
inline constexpr PropKey kKeySize{kCategory, 16};
inline constexpr PropKey kKeyFormat{kCategory, 32};
inline constexpr PropKey kKeyPath{kCategory, 48};
// The content of an item: its file's bytes.
inline constexpr Guid kContentId = Guid::FromString("{07ce65f7-ea20-8b42-8e73-0bb4668707af}");

// Stream mode bits.
inline constexpr uint32_t kModeRead = 1;
inline constexpr uint32_t kModeWrite = 2;

// GetResourceIds kind that lists the deleted ids.
inline constexpr uint32_t kIdsDeleted = 3;

// The saved item count is one byte.
inline constexpr uint32_t kMaxItems = 255;

} // namespace Kx::Resource

// A content stream over a resource's memory buffer (shared with the item):
// reads and writes cover the buffer's whole capacity. Never grows the
// buffer: SetSize reserves it, zero-filled, at its full size.
class CKxResDataStream : public CKxMemoryStreamBase {
public:
    CKxResDataStream() = default;
    ~CKxResDataStream() override = default;

    // Position 0 and a reference on the buffer.
    Kx::Result Attach(IKxUnknown* data);

    Kx::Result GetSize(uint64_t* size) override;
    Kx::Result SetSize(uint64_t size) override;
    Kx::Result Write(uint32_t* len, const void* src) override;
    Kx::Result Seek(uint64_t pos) override;
    Kx::Result Close() override;

protected:
    Kx::Result Readable(const uint8_t** bytes, uint32_t* size) override;

private:
    CKxPtr<IKxData> m_data;
};

// A content stream over a file: read from the start, or read and append.
class CKxResFileStream : public CKxCountedT<Kx::RefCount, Kx::NoBase, IKxResStream> {
public:
    CKxResFileStream() = default;
    ~CKxResFileStream() override;
    CKxResFileStream(const CKxResFileStream&) = delete;
    CKxResFileStream& operator=(const CKxResFileStream&) = delete;

    // Opens a file inside `roots`; the write bit of `mode` appends.
    Kx::Result Open(const std::string& path, uint32_t mode, const std::vector<std::string>& roots);

    Kx::Result GetSize(uint64_t* size) override;
    // Records the size only; the file is not changed.
    Kx::Result SetSize(uint64_t size) override;
    // *len becomes the bytes read, 0 at the end of the file.
    Kx::Result Read(uint32_t* len, void* dst, uint32_t reserved) override;
    // Appends; a short write is Kx::EKX_FAILED.
    Kx::Result Write(uint32_t* len, const void* src) override;
    Kx::Result Seek(uint64_t pos) override;
    Kx::Result Flush(uint32_t timeoutMs) override;
    Kx::Result GetStreamInfo(uint32_t id, IKxVariant* out) override;
    Kx::Result Close() override;
    Kx::Result SetTransferNotifications(IKxUnknown* sink) override;

private:
    FILE* m_file = nullptr;
    uint64_t m_size = 0;
    bool m_sizeKnown = false;
    // The C library wants a seek between a write and a following read.
    bool m_lastWasWrite = false;
};

class CKxBufResourceManager : public CKxCountedT<Kx::RefCount, Kx::NoBase, IKxResourceManager, IKxSerialization> {
public:
    CKxBufResourceManager();
    ~CKxBufResourceManager() override;
    CKxBufResourceManager(const CKxBufResourceManager&) = delete;
    CKxBufResourceManager& operator=(const CKxBufResourceManager&) = delete;

    // IKxResourceManager (the last argument is not used).
    Kx::Result GetResourceIds(IKxGuidList** out, uint32_t kind) override;
    Kx::Result GetSupportedResources(IKxGuidList** out) override;
    Kx::Result GetResourceInfo(Kx::Guid id, IKxPropertyList** out, uint8_t reserved) override;
    Kx::Result SetResourceInfo(Kx::Guid id, IKxPropertyList* properties, uint8_t reserved) override;
    Kx::Result CreateResource(Kx::Guid id, uint64_t size, IKxResStream** out, IKxPropertyList* properties,
                              uint8_t reserved) override;
    Kx::Result GetResourceStream(Kx::Guid id, uint32_t mode, IKxResStream** out, uint8_t reserved) override;
    Kx::Result DeleteResource(Kx::Guid id, uint8_t reserved) override;

    // IKxSerialization
    Kx::Result Save(IKxStream* stream) override;
    Kx::Result Load(IKxStream* stream) override;

    // A folder whose files resources may name (the owner's content roots).
    Kx::Result AddServedRoot(const std::string& folder);

    uint32_t ItemCount() const { return static_cast<uint32_t>(m_items.size()); }

    // The maker that the object base uses for objects that ask for a
    // manager: CKxObject's GetResourceManager (create) calls it.
    static Kx::Result Make(IKxResourceManager** out);
    // Registers Make with the object base (once at program start).
    static void InstallAsDefault();

private:
    struct CKxResItem {
        CKxResItem();
        virtual ~CKxResItem();
        Kx::Guid id;
        CKxPtr<IKxData> data;
        CKxPtr<CKxPropertyList> properties;
        // Path of a file the manager made for this item, deleted with it.
        std::string ownFile;
    };

    CKxResItem* Find(const Kx::Guid& id) const;
    // Answers the path property (false when there is none).
    static bool PathOf(IKxPropertyList* properties, std::u16string* path);
    // Refuses a path property that names a file outside the served folders.
    Kx::Result CheckPathProperty(IKxPropertyList* properties) const;
    std::vector<std::string> Roots() const;
    void DestroyItems();

    std::vector<std::unique_ptr<CKxResItem>> m_items;
    CKxGuidList m_deleted;
    std::vector<std::string> m_roots;
};
