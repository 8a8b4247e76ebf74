#pragma once
// A contact's photo. The phone keeps it as a JPEG image object named
// "<persistent id>.jpg" in the folder "Images\Contact Photo" of its file
// system; the contact points to it by one property of the extension set
// holding the image object's phone id.
//
// ContactThumbnailStream reads and writes it:
//  - GetSize follows the pointer and opens the image for reading; no pointer
//    is a photo of 0 bytes. A photo larger than kLargestContactPhoto is
//    refused before anything is read or allocated.
//  - Writing makes a new image object: of the size SetSize announced (else
//    of the first write's count), filled by the writes, and committed when
//    the last byte is in. Only then does the pointer move to it, and only
//    after that is the old image deleted and the new one given the photo
//    name, so that a write that fails on the way (the phone gone, a refusal)
//    leaves the old photo and the pointer as they were.
//  - A phone that takes part of a write is given the rest again; one that
//    takes nothing, or gives no byte to a read before the photo's end, fails
//    the call.
//  - The photo name is built only from a persistent id that is one plain
//    name (no separator, no control character, no "..").
// A stream released before its last byte was written keeps nothing.

#include "KxResStream.h"
#include "KxWpdManagerItf.h"
#include "KxWpdPropertyMaps.h"
#include "KxWpdResourceStream.h"

#include <string>
#include <vector>

namespace Kx::Wpd {

// The contact's pointer to its photo object (a phone id as text).
inline constexpr PropKey kWpdContactPhotoPointer{kWpdExtensionSet, 15};
// The folder of contact photos, below the phone's default storage.
inline constexpr char16_t kContactPhotoFolder[] = u"Images\\Contact Photo";
// The largest photo read or written.
inline constexpr uint64_t kLargestContactPhoto = 16ull * 1024 * 1024;

// "<persistent id>.jpg"; EKX_INVALID_PARAMETER when the persistent id is
// empty or no plain name.
Kx::Result ContactPhotoName(const std::u16string& persistentId, std::u16string* out);

class ContactThumbnailStream : public CKxInterface<IKxResStream>, public PhoneTransfer {
public:
    ContactThumbnailStream(IWpdManager* gateway, IKxObject* contact, std::u16string folderId);
    ContactThumbnailStream(const ContactThumbnailStream&) = delete;
    ContactThumbnailStream& operator=(const ContactThumbnailStream&) = delete;

    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override;
    KX_IMPLEMENT_REFCOUNT()

    Kx::Result GetSize(uint64_t* size) override;
    Kx::Result SetSize(uint64_t size) override;
    Kx::Result Read(uint32_t* len, void* dst, uint32_t reserved) override;
    Kx::Result Write(uint32_t* len, const void* src) override;
    Kx::Result Seek(uint64_t pos) override;
    Kx::Result Flush(uint32_t) override { return Kx::KX_OK; }
    Kx::Result GetStreamInfo(uint32_t, IKxVariant*) override { return Kx::KX_OK; }
    Kx::Result Close() override { return Kx::KX_OK; }
    Kx::Result SetTransferNotifications(IKxUnknown*) override { return Kx::KX_OK; }

private:
    ~ContactThumbnailStream() override;

    // The first write: the photo name, the old photo, the new object.
    Kx::Result BeginPhoto(uint32_t count);
    // The last byte is in: commit, move the pointer, retire the old photo.
    Kx::Result CommitPhoto();
    std::u16string ContactPhoneId();

    Kx::RefCount m_ref;
    std::u16string m_folderId;
    // Reading.
    uint64_t m_size = 0;
    uint64_t m_read = 0;
    // Writing.
    bool m_started = false;
    bool m_sizeAnnounced = false;
    uint64_t m_announced = 0;
    uint64_t m_total = 0;
    uint64_t m_written = 0;
    std::u16string m_photoName;
    std::u16string m_oldPhotoId;
};

// The photo of `source` (its thumbnail resource, when it has one) written
// as the photo of `contact`; KX_OK when the source has none. The new contact
// is read again afterwards.
Kx::Result CopyContactPhoto(IKxObject* source, IKxObject* contact);
// The photo objects of a contact that is deleted: found while the contact
// still points at them (the one its pointer names when it bears the
// contact's photo name, and an old one a replacement that stopped half-way
// left beside it; a photo object of another name stays), and deleted only
// after the contact itself is gone, so that a contact whose delete fails
// keeps the photo its pointer names.
Kx::Result FindContactPhotos(IKxObject* contact, std::vector<std::u16string>* photos);
Kx::Result DeleteContactPhotos(IWpdManager* gateway, const std::vector<std::u16string>& photos);

} // namespace Kx::Wpd
