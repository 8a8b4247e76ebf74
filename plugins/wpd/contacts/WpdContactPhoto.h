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

#include <map>
#include <memory>
#include <mutex>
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

// The photo folder as the photo writes of one commit see it: found once and
// its children listed once, however many photos the commit writes (a full
// sync writes one per contact, and listing the folder for each would read
// it over and over). What those writes make, rename and delete there is
// kept in step, so a later photo of the commit finds what an earlier one
// made. A look-up that fails is answered as that failure and nothing of it
// is kept: the next photo looks again; so does every photo after a write
// that failed part-way, which leaves the folder in a state not known here.
class ContactPhotoFolder {
public:
    // The folder's phone id, made when the phone lacks it; throws a failure.
    std::u16string Id(IKxObject* contact, IWpdManager* gateway);
    // The first image child named exactly `name`; empty when there is none.
    // Throws a failure.
    std::u16string FindImage(IWpdManager* gateway, const std::u16string& name);
    // An image this commit made (or renamed to `name`), or deleted.
    void Added(const std::u16string& name, const std::u16string& id);
    void Removed(const std::u16string& id);
    // The folder changed in a way not known here: list it again next time.
    void Forget();

private:
    // A photo read beside a commit may share it.
    std::mutex m_lock;
    std::u16string m_id;
    bool m_listed = false;
    // Image name -> phone id; equal names in listing order.
    std::multimap<std::u16string, std::u16string> m_images;
};

class ContactThumbnailStream : public CKxCountedT<Kx::RefCount, Kx::NoBase, IKxResStream>, public PhoneTransfer {
public:
    // `folder` is the commit's view of the photo folder, `folderId` its id.
    ContactThumbnailStream(IWpdManager* gateway, IKxObject* contact, std::shared_ptr<ContactPhotoFolder> folder,
                           std::u16string folderId);
    ContactThumbnailStream(const ContactThumbnailStream&) = delete;
    ContactThumbnailStream& operator=(const ContactThumbnailStream&) = delete;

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

    // Deletes an image of the folder; the folder's view follows.
    void RetireImage(const std::u16string& id);

    std::shared_ptr<ContactPhotoFolder> m_folder;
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
    std::u16string m_newName; // the name the new image is made with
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
