/*
 * Reads, writes, copies and deletes a contact's photo, which is an image object on the phone that
 * one contact property points to by id. Reading starts with GetSize, which follows that pointer
 * and opens the stream that Read then drains. Writing starts in Write, which calls BeginPhoto
 * once, sends the bytes and calls CommitPhoto when the expected total is reached. Streams can
 * share one ContactPhotoFolder, a locked cache of names and ids that must follow each change they
 * make on the phone. Helpers throw on failure, and Guard turns this into a Result at the public
 * calls.
 */
#include "WpdContactPhoto.h"

#include "KxPdKeys.h"
#include "KxObjectItf.h"
#include "KxString.h"
#include "KxWpdFormatMaps.h"
#include "KxWpdResult.h"
#include "WpdContacts.h"
#include "WpdContainer.h"
#include "WpdFileSystemItf.h"
#include "WpdGatewayText.h"
#include "WpdObjectWalk.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

namespace Kx::Wpd {

namespace {

// Mode bits of a resource stream: read, write.
constexpr uint32_t kModeRead = 1;
constexpr uint32_t kModeWrite = 2;
// The name the new photo has while the old one still holds the photo name.
constexpr char16_t kPendingSuffix[] = u".new";

// A failed query throws, but a property that is absent or can't be read as a string gives an empty
// id. Callers take empty to mean that the contact has no photo.
std::u16string PointerOf(IWpdManager* gateway, const std::u16string& contactId)
{
    pd::Values values;
    const pd::KeyCollection keys{kWpdContactPhotoPointer};
    CheckResult(gateway->GetServiceObjectValues(kServiceContacts, contactId.c_str(), &values, &keys));
    std::u16string pointer;
    if (values.GetString(kWpdContactPhotoPointer, &pointer) != pd::Status::Ok)
        return {};
    return pointer;
}

// SetValues can succeed as a call and still refuse the single property, so both its status and the
// per-property results are checked. Without the second check a refused pointer would pass for a
// moved one.
void WritePointer(IWpdManager* gateway, const std::u16string& contactId, const std::u16string& photoId)
{
    std::shared_ptr<pd::Properties> properties;
    CheckResult(gateway->GetServiceProperties(kServiceContacts, &properties));
    pd::Values values;
    values.SetString(kWpdContactPhotoPointer, photoId);
    pd::Values results;
    CheckWpd(properties->SetValues(contactId, values, &results));
    ThrowOnValuesErrors(&results);
}

// Throws EKX_NOT_AVAILABLE unless the property holds a string with a buffer. The null test on the
// buffer matters because a u16string can't be built from a null pointer.
std::u16string PersistentIdOf(IKxObject* contact)
{
    CKxPtr<IKxVariant> value;
    CheckResult(contact->GetPropertyImpl(kKxPersistentIdKey, value.ResetForOutput(), kPropFlagsPublic));
    CKxPtr<IKxString> text;
    if (!value || Failed(value->GetString(text.ResetForOutput())) || !text || !text->GetBuffer())
        throw EKX_NOT_AVAILABLE;
    return text->GetBuffer();
}

// Lists the image children of `folderId` in the phone's order, each as
// (original file name, id), until `visit` answers true.
template <class Visit>
void VisitImages(IWpdManager* gateway, const std::u16string& folderId, Visit visit)
{
    std::unique_ptr<pd::ObjectEnumerator> children;
    CheckResult(gateway->EnumObjects(folderId.c_str(), &children));
    if (!children)
        throw EKX_NOT_INITIALIZED;
    const pd::KeyCollection keys{pd::kObjectContentType, pd::kObjectOriginalFileName};
    for (;;) {
        // Ids are fetched one at a time, so a visitor that stops early saves the property query
        // for the remaining children.
        std::vector<std::u16string> ids;
        const pd::Status s = children->Next(1, &ids);
        CheckWpd(s);
        if (ids.empty())
            return;
        pd::Values values;
        CheckResult(gateway->GetObjectValues(ids.front().c_str(), &values, &keys));
        std::u16string fileName;
        Guid contentType;
        // `visit` stands last in the condition, so it runs only for images whose name and type
        // could both be read. Children that lack either property, or are of another type, are
        // passed over without an error.
        if (values.GetString(pd::kObjectOriginalFileName, &fileName) == pd::Status::Ok &&
            values.GetGuid(pd::kObjectContentType, &contentType) == pd::Status::Ok &&
            contentType == pd::kContentTypeImage && visit(fileName, ids.front()))
            return;
        // Tested only after the id was handled, because the enumerator may deliver an id together
        // with False, its sign that nothing follows. Leaving the loop earlier would lose that last
        // child.
        if (s == pd::Status::False)
            return;
    }
}

// The child of `folderId` that is an image named exactly `name`; empty when
// there is none.
std::u16string FindPhotoNamed(IWpdManager* gateway, const std::u16string& folderId, const std::u16string& name)
{
    std::u16string found;
    VisitImages(gateway, folderId, [&](const std::u16string& fileName, const std::u16string& id) {
        if (fileName != name)
            return false;
        found = id;
        return true;
    });
    return found;
}

// The gateway forgets the id only after the phone has deleted the object. A failed delete throws
// first and leaves the gateway's knowledge of the id as it was.
void DeletePhoneObject(IWpdManager* gateway, const std::u16string& id)
{
    std::shared_ptr<pd::Content> content;
    CheckResult(gateway->GetContent(&content));
    CheckWpd(content->Delete(false, {id}, nullptr));
    IgnoreResult(gateway->ForgetObjectId(id.c_str())); // forgetting an id cannot fail
}

} // namespace

// An id of "42" gives "42.jpg", while "a..b" or an empty id is refused. `out` is written only on
// success.
Kx::Result ContactPhotoName(const std::u16string& persistentId, std::u16string* out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    // The name must stay one plain name inside the photo folder.
    if (persistentId.empty() || persistentId.find(u"..") != std::u16string::npos ||
        !pd::IsSafeObjectName(persistentId) || Failed(CheckFolderName(persistentId)))
        return EKX_INVALID_PARAMETER;
    *out = persistentId + u".jpg";
    return KX_OK;
}

// The lock is held through the whole look-up, so two callers can't both search for the folder.
// m_id is set last: if any step throws it stays empty, and the next call searches again.
std::u16string ContactPhotoFolder::Id(IKxObject* contact, IWpdManager* gateway)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_id.empty())
        return m_id;
    CKxPtr<IWpdFileSystemService> files;
    CheckResult(contact->GetInterface(IID_IWpdFileSystemService, reinterpret_cast<void**>(files.ResetForOutput())));
    if (!files)
        throw EKX_INVALID_POINTER;
    CKxPtr<CKxString> path(new CKxString(kContactPhotoFolder));
    CKxPtr<IKxObject> folder;
    CheckResult(files->FindMediaFolders(Guid(), false, path, folder.ResetForOutput()));
    if (!folder)
        throw EKX_NOT_FOUND;
    m_id = PhoneIdOf(gateway, folder);
    return m_id;
}

// Id must have succeeded on this object first, since the listing needs m_id. The first call lists
// the whole folder, and later ones answer from the map until Forget is called.
std::u16string ContactPhotoFolder::FindImage(IWpdManager* gateway, const std::u16string& name)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_id.empty())
        throw EKX_NOT_INITIALIZED;
    if (!m_listed) {
        // A listing that threw half-way leaves entries behind while m_listed is still false.
        // Clearing them keeps the repeated listing from entering the same images twice.
        m_images.clear();
        VisitImages(gateway, m_id, [&](const std::u16string& fileName, const std::u16string& id) {
            // Answering false keeps the enumeration going, so that each image is recorded and not
            // just the one asked for now.
            m_images.emplace(fileName, id);
            return false;
        });
        m_listed = true;
    }
    // The first of equal names is the first listed.
    const auto found = m_images.lower_bound(name);
    // lower_bound gives the first name not less than the one sought, which may be a different
    // name. With only "7.jpg" in the map, a search for "5.jpg" lands on "7.jpg", so the name has
    // to be compared before the id is returned.
    return found == m_images.end() || found->first != name ? std::u16string() : found->second;
}

// Before the folder has been listed there is nothing to keep in step, because the first FindImage
// reads the new image from the phone itself.
void ContactPhotoFolder::Added(const std::u16string& name, const std::u16string& id)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_listed)
        m_images.emplace(name, id);
}

// The map is keyed by name, so finding an id takes a walk over all entries. erase returns the next
// valid iterator, which is why the loop advances in its body.
void ContactPhotoFolder::Removed(const std::u16string& id)
{
    std::lock_guard<std::mutex> g(m_lock);
    for (auto it = m_images.begin(); it != m_images.end();)
        it = it->second == id ? m_images.erase(it) : std::next(it);
}

// The folder's own id is kept; only the list of its children is read again.
void ContactPhotoFolder::Forget()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_listed = false;
    m_images.clear();
}

// Passing `folderId` doesn't prepare `folder`: its Id must have been called before, or the first
// Write fails in FindImage. The id given here serves as the parent of new images.
ContactThumbnailStream::ContactThumbnailStream(IWpdManager* gateway, IKxObject* contact,
                                               std::shared_ptr<ContactPhotoFolder> folder, std::u16string folderId)
    : m_folder(std::move(folder)), m_folderId(std::move(folderId))
{
    SetGateway(gateway);
    SetObject(contact);
}

ContactThumbnailStream::~ContactThumbnailStream()
{
    IgnoreResult(ReleaseDeviceStream()); // an unfinished photo is dropped on the phone
}

std::u16string ContactThumbnailStream::ContactPhoneId()
{
    return ServiceObjectPhoneId(m_gateway, m_object);
}

// Also ends a write in progress, since the device stream is shared by both directions. The sizes
// are reset first and set again only after the stream is open, so after a failure Read delivers 0
// bytes instead of stale data.
Kx::Result ContactThumbnailStream::GetSize(uint64_t* size)
{
    if (!size)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        IgnoreResult(ReleaseDeviceStream()); // a size asked for again starts a new read
        m_started = false;
        m_size = 0;
        m_read = 0;
        const std::u16string photo = PointerOf(m_gateway, ContactPhoneId());
        if (photo.empty()) {
            *size = 0;
            return KX_OK;
        }
        std::shared_ptr<pd::Resources> resources;
        CheckResult(m_gateway->GetResources(&resources));
        pd::Values attributes;
        CheckWpd(resources->GetResourceAttributes(photo, pd::kResourceDefault, &attributes));
        uint64_t total = 0;
        if (attributes.GetUInt64(pd::kResourceTotalSize, &total) != pd::Status::Ok)
            return EKX_FAILED;
        if (total > kLargestContactPhoto)
            return EKX_OBJECT_TOO_LARGE;
        uint32_t optimal = 0;
        std::unique_ptr<pd::Stream> stream;
        CheckWpd(resources->GetStream(photo, pd::kResourceDefault, pd::AccessMode::Read, &optimal, &stream));
        if (!stream)
            return EKX_FAILED;
        SetDeviceStream(std::move(stream));
        SetOptimalTransferSize(optimal);
        m_size = total;
        *size = total;
        return KX_OK;
    });
}

// Clearing m_started makes the next Write begin a new photo, dropping one that was still being
// filled.
Kx::Result ContactThumbnailStream::SetSize(uint64_t size)
{
    if (size > kLargestContactPhoto)
        return EKX_OBJECT_TOO_LARGE;
    m_announced = size;
    m_sizeAnnounced = true;
    m_started = false;
    return KX_OK;
}

// `len` carries the wanted count in and the delivered count out. Without an open read stream the
// answer is KX_OK with 0 bytes, which is also how the end of the photo looks.
Kx::Result ContactThumbnailStream::Read(uint32_t* len, void* dst, uint32_t)
{
    if (!len)
        return EKX_INVALID_POINTER;
    if (!dst)
        return EKX_INVALID_PARAMETER;
    if (!m_stream || m_writing || m_size == 0) {
        *len = 0;
        return KX_OK;
    }
    return Guard([&]() -> Result {
        // Cut to what is left of the photo: with a size of 100, 90 already read and 32 asked for,
        // 10 bytes are read.
        const uint64_t want = std::min<uint64_t>(*len, m_size - m_read);
        const uint64_t piece = m_optimal ? m_optimal : std::max<uint64_t>(want, 1);
        uint8_t* out = static_cast<uint8_t*>(dst);
        uint64_t got = 0;
        while (got < want) {
            size_t n = 0;
            const size_t ask = static_cast<size_t>(std::min<uint64_t>(piece, want - got));
            CheckWpd(m_stream->Read(out + got, ask, &n));
            // A read of 0 bytes would keep this loop running forever, and a count above the
            // request can't be true of the space offered.
            if (n == 0 || n > ask)
                return EKX_FAILED; // the phone ends before the size it gave
            got += n;
        }
        m_read += got;
        *len = static_cast<uint32_t>(got);
        return KX_OK;
    });
}

Kx::Result ContactThumbnailStream::BeginPhoto(uint32_t count)
{
    // With 5000 announced and a first write of 2000, the total is 5000 and further writes must
    // follow. Without an announcement the total is 2000, so that first write is the whole photo.
    m_total = m_sizeAnnounced ? m_announced : count;
    if (m_total > kLargestContactPhoto)
        return EKX_OBJECT_TOO_LARGE;
    if (count > m_total)
        return EKX_INVALID_PARAMETER;
    CheckResult(ContactPhotoName(PersistentIdOf(m_object), &m_photoName));
    m_oldPhotoId = m_folder->FindImage(m_gateway, m_photoName);
    const std::u16string pending = m_folder->FindImage(m_gateway, m_photoName + kPendingSuffix);
    if (!pending.empty()) {
        if (pending == PointerOf(m_gateway, ContactPhoneId())) {
            // An earlier replacement moved the pointer and stopped before it
            // retired the old image: the pending image is the photo, the one
            // of the photo name is left over.
            if (!m_oldPhotoId.empty())
                RetireImage(m_oldPhotoId);
            m_oldPhotoId = pending;
        } else {
            RetireImage(pending); // an image no contact points to
        }
    }
    // The old photo keeps the photo name until the new one is in place.
    const bool nameTaken = !m_oldPhotoId.empty() && m_oldPhotoId != pending;
    // Take the photo name "42.jpg". With no image there, or when the old photo is the pending
    // "42.jpg.new", the name is free and the new image takes it at once. When an old "42.jpg"
    // remains, the new image is made as "42.jpg.new" and CommitPhoto renames it. A stale pending
    // image was deleted above, so that name is free too.
    const std::u16string name = nameTaken ? m_photoName + kPendingSuffix : m_photoName;
    m_newName = name;
    pd::Values values;
    values.SetString(pd::kObjectParentId, m_folderId);
    values.SetString(pd::kObjectName, name);
    values.SetString(pd::kObjectOriginalFileName, name);
    values.SetGuid(pd::kObjectFormat, pd::kFormatExif);
    values.SetGuid(pd::kObjectContentType, pd::kContentTypeImage);
    values.SetBool(pd::kObjectCanDelete, true);
    // The size is declared when the object is created, so m_total has to be settled before this
    // point and can't grow with later writes.
    values.SetUInt64(pd::kObjectSize, m_total);
    const double now = pd::OleDateFromUnixSeconds(static_cast<int64_t>(std::time(nullptr)));
    values.SetDate(pd::kObjectDateCreated, now);
    values.SetDate(pd::kObjectDateModified, now);
    std::shared_ptr<pd::Content> content;
    CheckResult(m_gateway->GetContent(&content));
    std::unique_ptr<pd::Stream> stream;
    uint32_t optimal = 0;
    CheckWpd(content->CreateObjectWithPropertiesAndData(values, &stream, &optimal));
    if (!stream)
        return EKX_FAILED;
    SetDeviceStream(std::move(stream), true);
    SetOptimalTransferSize(optimal);
    m_written = 0;
    return KX_OK;
}

// Bytes must arrive in order, in one or more calls. A count of 0 returns before anything starts,
// so an empty write creates no object on the phone.
Kx::Result ContactThumbnailStream::Write(uint32_t* len, const void* src)
{
    if (!len)
        return EKX_INVALID_POINTER;
    if (!src)
        return EKX_INVALID_PARAMETER;
    if (*len == 0)
        return KX_OK;
    return Guard([&]() -> Result {
        if (!m_started) {
            // Set before BeginPhoto runs: if that fails, the next Write finds no stream and is
            // refused rather than treated as the start of a photo. GetSize or SetSize clears the
            // flag.
            m_started = true;
            IgnoreResult(ReleaseDeviceStream()); // a read stream is done with
            const Result begun = BeginPhoto(*len);
            if (Failed(begun)) {
                IgnoreResult(ReleaseDeviceStream()); // nothing of the photo is kept
                m_folder->Forget(); // it may have stopped between its steps
                return begun;
            }
        } else if (!m_stream || !m_writing) {
            return EKX_NOT_INITIALIZED;
        }
        // m_written never exceeds m_total here, so the unsigned subtraction can't wrap. With a
        // total of 5000 and 4000 written, a write of 1500 is refused before any of its bytes is
        // sent.
        if (*len > m_total - m_written)
            return EKX_INVALID_PARAMETER; // more than the photo's size
        const uint8_t* bytes = static_cast<const uint8_t*>(src);
        // With an optimal size of 4096, a write of 10000 goes out as 4096, 4096 and 1808 bytes. An
        // optimal size of 0 means one piece.
        const uint64_t piece = m_optimal ? m_optimal : *len;
        for (uint64_t sent = 0; sent < *len;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(piece, *len - sent));
            const Result r = SendAll(bytes + sent, n);
            if (Failed(r)) {
                IgnoreResult(ReleaseDeviceStream()); // the unfinished photo is dropped
                m_folder->Forget(); // a phone that failed may have kept part of it
                // The announced size is kept, so the next Write starts the photo over with the
                // same total and must bring it from its first byte.
                m_started = false;
                return r;
            }
            sent += n;
        }
        m_written += *len;
        if (m_written < m_total)
            return KX_OK;
        const Result committed = CommitPhoto();
        // Cleared whether or not the commit succeeded. The next Write begins another photo and,
        // without a new SetSize, takes its total from its own count.
        m_started = false;
        m_sizeAnnounced = false;
        return committed;
    });
}

// Each step relies on the one before: commit, learn the new id, move the pointer, delete the old
// image, rename the new one. A failure after the pointer moved is still reported, though the
// contact already shows the new photo; the next BeginPhoto recognises the pending image by that
// pointer and continues from there.
Kx::Result ContactThumbnailStream::CommitPhoto()
{
    const Result r = Guard([&]() -> Result {
        CheckWpd(m_stream->Commit());
        // Has to be cleared before the stream is released, because releasing a stream still marked
        // as writing drops the photo.
        m_writing = false; // committed: the photo object exists now
        std::u16string newId;
        CheckWpd(m_stream->GetObjectId(&newId));
        IgnoreResult(ReleaseDeviceStream()); // committed: nothing to drop
        if (newId.empty())
            return EKX_FAILED;
        // Entered under the name it was created with, so that the cache is right even if the steps
        // below end early.
        m_folder->Added(m_newName, newId);
        // The pointer moves first, so that the contact never points to a
        // photo that is gone.
        try {
            WritePointer(m_gateway, ContactPhoneId(), newId);
        } catch (...) {
            // The inner Guard swallows a failure of this clean-up, so the caller gets the error
            // that stopped the pointer from moving.
            IgnoreResult(Guard([&] { RetireImage(newId); })); // the old photo stays in use
            throw;
        }
        // Without an old photo BeginPhoto already used the final name, so there is nothing to
        // delete or rename.
        if (m_oldPhotoId.empty())
            return KX_OK;
        // Deleted before the rename below, so that two images don't bear the photo name at once.
        RetireImage(m_oldPhotoId);
        std::shared_ptr<pd::Properties> properties;
        CheckResult(m_gateway->GetProperties(&properties));
        pd::Values names;
        names.SetString(pd::kObjectName, m_photoName);
        names.SetString(pd::kObjectOriginalFileName, m_photoName);
        pd::Values results;
        CheckWpd(properties->SetValues(newId, names, &results));
        ThrowOnValuesErrors(&results);
        IgnoreResult(m_gateway->ForgetObjectId(newId.c_str())); // its name changed
        // The cache still holds this id under its creation name. It is taken out and entered
        // again, for example from "42.jpg.new" to "42.jpg", or a later FindImage would report a
        // pending image that no longer exists.
        m_folder->Removed(newId);
        m_folder->Added(m_photoName, newId);
        return KX_OK;
    });
    IgnoreResult(ReleaseDeviceStream()); // whatever is left of the photo is not kept
    if (Failed(r))
        m_folder->Forget(); // it may have stopped between its steps
    m_written = 0;
    m_total = 0;
    return r;
}

// The cache entry goes only after the phone's delete succeeded; if that throws, the image is still
// listed.
void ContactThumbnailStream::RetireImage(const std::u16string& id)
{
    DeletePhoneObject(m_gateway, id);
    m_folder->Removed(id);
}

Kx::Result ContactThumbnailStream::Seek(uint64_t pos)
{
    if (m_stream)
        pd::IgnoreStatus(m_stream->Seek(pos)); // a stream that cannot seek reads on where it is
    return KX_OK;
}

// The photo is held in memory in full, and the source is read to its end before the target stream
// is requested. A source that breaks off early therefore leaves the contact's present photo
// untouched.
Kx::Result CopyContactPhoto(IKxObject* source, IKxObject* contact)
{
    if (!source || !contact)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        CKxPtr<IKxResourceManager> from;
        if (Failed(from.QueryFrom(source)) || !from)
            return KX_OK;
        CKxPtr<IKxResStream> in;
        if (Failed(from->GetResourceStream(kKxResourceThumbnail, kModeRead, in.ResetForOutput(), kResourceScopeOwn)) ||
            !in)
            return KX_OK; // nothing to copy
        uint64_t size = 0;
        CheckResult(in->GetSize(&size));
        if (size == 0) {
            IgnoreResult(in->Close()); // a read stream has nothing to keep
            return KX_OK;
        }
        // This bound also makes the 32-bit counts below exact, since 16 MiB is 16777216 bytes.
        if (size > kLargestContactPhoto)
            return EKX_OBJECT_TOO_LARGE;
        std::vector<uint8_t> buffer;
        try {
            buffer.assign(static_cast<size_t>(size), 0);
        } catch (const std::bad_alloc&) {
            return EKX_NOT_ENOUGH_MEMORY;
        }
        uint64_t got = 0;
        while (got < size) {
            // Read replaces `n` with the count it delivered, so it is set anew to the remainder in
            // each round.
            uint32_t n = static_cast<uint32_t>(size - got);
            CheckResult(in->Read(&n, buffer.data() + got, 0));
            if (n == 0)
                return EKX_FAILED; // the source ends before its size
            got += n;
        }
        IgnoreResult(in->Close()); // all read
        CKxPtr<IKxResourceManager> to;
        CheckResult(to.QueryFrom(contact));
        CKxPtr<IKxResStream> out;
        CheckResult(to->GetResourceStream(kKxResourceThumbnail, kModeWrite, out.ResetForOutput(), kResourceScopeOwn));
        if (!out)
            return EKX_INVALID_POINTER;
        // The one Write below brings exactly the announced size, so it begins, fills and commits
        // the photo within that call.
        CheckResult(out->SetSize(size));
        uint32_t n = static_cast<uint32_t>(size);
        CheckResult(out->Write(&n, buffer.data()));
        if (n != size)
            return EKX_FAILED;
        IgnoreResult(out->Close()); // the photo was committed by its last write
        return contact->Refresh(0);
    });
}

// Compares the file name of the image the pointer names with the name built from the persistent
// id. For id "42" it accepts "42.jpg" and "42.jpg.new"; any other name leaves the list empty with
// KX_OK.
Kx::Result FindContactPhotos(IKxObject* contact, std::vector<std::u16string>* photos)
{
    if (!contact || !photos)
        return EKX_INVALID_POINTER;
    // Emptied before the look-up, so results of an earlier call can't be taken for photos of this
    // contact.
    photos->clear();
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway = GatewayOf(contact);
        const std::u16string photo = PointerOf(gateway, ServiceObjectPhoneId(gateway, contact));
        if (photo.empty())
            return KX_OK;
        std::u16string name;
        if (Failed(ContactPhotoName(PersistentIdOf(contact), &name)))
            return KX_OK; // no photo can bear the name of such an id
        pd::Values values;
        const pd::KeyCollection keys{pd::kObjectOriginalFileName, pd::kObjectParentId};
        CheckResult(gateway->GetObjectValues(photo.c_str(), &values, &keys));
        std::u16string fileName;
        if (values.GetString(pd::kObjectOriginalFileName, &fileName) != pd::Status::Ok)
            return KX_OK;
        const bool pending = fileName == name + kPendingSuffix;
        if (fileName != name && !pending)
            return KX_OK; // not this contact's photo: it stays
        photos->push_back(photo);
        std::u16string folder;
        // The old image is sought in the parent folder of the pending one, straight from the phone
        // and without a ContactPhotoFolder. If the parent can't be read, the pending image alone
        // is returned.
        if (pending && values.GetString(pd::kObjectParentId, &folder) == pd::Status::Ok) {
            // A replacement that stopped half-way left the old image beside it.
            const std::u16string old = FindPhotoNamed(gateway, folder, name);
            if (!old.empty())
                photos->push_back(old);
        }
        return KX_OK;
    });
}

// Works from the ids alone, so the contact needn't exist any more. An empty list succeeds without
// touching the phone, and the first failed delete ends the loop and is returned.
Kx::Result DeleteContactPhotos(IWpdManager* gateway, const std::vector<std::u16string>& photos)
{
    if (!gateway)
        return EKX_INVALID_POINTER;
    return Guard([&] {
        for (const std::u16string& photo : photos)
            DeletePhoneObject(gateway, photo);
        return KX_OK;
    });
}

} // namespace Kx::Wpd
