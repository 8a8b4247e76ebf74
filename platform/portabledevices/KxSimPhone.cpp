/*
 * Builds, edits and reads back a simulated phone whose tree and content files live in one folder.
 * Edits of the tree run as a callback passed to PhoneFolder::Change, which is given the current
 * state and a journal; the callback checks the state and appends records, while look-ups run in a
 * callback passed to Read. Content goes to a temporary file first and is moved to its final name
 * inside the callback, just before the record that mentions it is journaled. Create makes and
 * opens the folder, then fills it through the same methods that callers use, so the device object
 * has to exist before any of them runs.
 */
#include "KxSimPhone.h"

#include "KxSimStore.h"
#include "KxSimTree.h"
#include "KxString.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace Kx::Platform::pd::sim {

namespace {

// These names are relative to the phone folder's descriptor. The new blob is prepared under tmp/
// in that same folder so that it can be moved over the old one by a rename.
constexpr char kVendorBlobFile[] = "vendor.bin";
constexpr char kVendorBlobNewFile[] = "tmp/vendor.bin.new";
constexpr char kVendorReceivedFile[] = "vendor-received.bin";

// The pair of guids that AddData stores as an object's format and content type when the caller's
// extra values don't override them.
struct Kind {
    Kx::Guid format;
    Kx::Guid contentType;
};

// Goes by what follows the last dot, folded to lower case: "a.b.MP3" gives "mp3" and so audio. A
// name without a dot, or with nothing after it, yields an empty extension and falls through to the
// generic kind at the end.
Kind KindOfName(std::u16string_view name)
{
    const size_t dot = name.rfind(u'.');
    const std::u16string ext = dot == std::u16string_view::npos ? std::u16string() : FoldCase(name.substr(dot + 1));
    if (ext == u"mp3")
        return {kFormatMp3, kContentTypeAudio};
    if (ext == u"wav")
        return {kFormatWave, kContentTypeAudio};
    if (ext == u"jpg" || ext == u"jpeg")
        return {kFormatExif, kContentTypeImage};
    if (ext == u"png")
        return {kFormatPng, kContentTypeImage};
    if (ext == u"mp4")
        return {MtpFormat(0xB982), kContentTypeVideo};
    if (ext == u"txt")
        return {kFormatText, kContentTypeDocument};
    if (ext == u"pla")
        return {kFormatPla, kContentTypePlaylist};
    return {kFormatUnspecified, kContentTypeGenericFile};
}

// An upper limit of 2^40 bytes for reading a file back into memory. The shift needs a size_t wider
// than 40 bits; with a 32-bit size_t this constant would not compile.
constexpr size_t kMaxReadBack = size_t{1} << 40;

// Writes bytes to name through a file in tmp/ and a rename.
Status WriteAt(PhoneFolder& phone, const char* name, const char* temp, std::string_view bytes)
{
    // O_TRUNC lets a leftover from an interrupted write be reused, since the temporary name is
    // fixed. O_NOFOLLOW makes the open fail if that name is a symbolic link.
    const int fd = openat(phone.Fd(), temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Status::AccessDenied;
    // The status is held until the descriptor is closed, so both outcomes close it. On a failed
    // write the temporary file is removed and the file under the final name keeps its old content.
    const Status s = WriteFully(fd, bytes.data(), bytes.size());
    close(fd);
    if (IsFailure(s)) {
        phone.Unlink(temp);
        return s;
    }
    return phone.Place(temp, name);
}

// Low byte first, with a terminating zero unit that becomes part of the value: "A" gives the four
// bytes 41 00 00 00, and an empty text gives two zero bytes.
std::vector<uint8_t> Utf16Bytes(const std::u16string& text)
{
    std::vector<uint8_t> out;
    for (char16_t c : text + u'\0') {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

} // namespace

// Reproducible filler from a xorshift generator: the same n and seed give the same bytes, so a
// test can rebuild the expected content instead of storing it. With one seed, a shorter result is
// a prefix of a longer one.
std::string PatternBytes(uint64_t n, uint64_t seed)
{
    std::string out(static_cast<size_t>(n), '\0');
    // Xorshift never leaves the state 0, so the added 1 is what makes seed 0 usable. That seed
    // starts with x = 1, and the three shifts turn it into 0x40822041, so the first byte is 0x41.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < out.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = static_cast<char>(x & 0xFF);
    }
    return out;
}

SimPhone::SimPhone(std::shared_ptr<PhoneFolder> phone) : m_phone(std::move(phone)) {}
SimPhone::~SimPhone() = default;

// *out is set as soon as Open succeeds. If filling the phone fails after that, it still holds the
// partly filled phone, so callers must go by the returned status and not by the pointer.
Status SimPhone::Create(const std::string& folder, const PhoneOptions& options, std::unique_ptr<SimPhone>* out,
                        std::string* error)
{
    std::u16string path = options.devicePath;
    if (path.empty()) {
        // The search starts at the second last character so that a trailing slash is not taken for
        // the separator. For "/tmp/phone/" it starts at index 9 and finds the slash at 4; the
        // rest, "phone/", loses its slash below and the path becomes "sim:phone". Folders of zero
        // or one character start at 0, because size() - 2 would wrap around.
        const size_t slash = folder.find_last_of('/', folder.size() > 1 ? folder.size() - 2 : 0);
        std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
        while (!name.empty() && name.back() == '/')
            name.pop_back();
        path = u"sim:" + Kx::FromUtf8String(name);
    }
    Status s = PhoneFolder::Create(folder, path, error);
    if (IsFailure(s))
        return s;
    s = Open(folder, out);
    if (IsSuccess(s))
        s = (*out)->Populate(options);
    // Open and Populate return only a status, so a text is made from its name here. A text that is
    // already in *error is kept.
    if (IsFailure(s) && error != nullptr && error->empty())
        *error = std::string("cannot fill the phone: ") + StatusName(s);
    return s;
}

// On failure *out is left untouched.
Status SimPhone::Open(const std::string& folder, std::unique_ptr<SimPhone>* out)
{
    std::shared_ptr<PhoneFolder> phone;
    const Status s = PhoneFolder::Open(folder, &phone);
    if (IsSuccess(s))
        out->reset(new SimPhone(std::move(phone)));
    return s;
}

// Every step runs only while s is a success, so the first failure skips the rest and is the status
// returned. Each step is a change of its own: what was written before the failure stays in the
// folder.
Status SimPhone::Populate(const PhoneOptions& o)
{
    const std::u16string device = kDeviceObjectId;
    const std::pair<Kx::PropKey, PropValue> identity[] = {
        {kDeviceManufacturer, PropValue::FromString(o.manufacturer)},
        {kDeviceModel, PropValue::FromString(o.model)},
        {kDeviceSerialNumber, PropValue::FromString(o.serialNumber)},
        {kDeviceFirmwareVersion, PropValue::FromString(o.firmwareVersion)},
        {kDeviceFriendlyName, PropValue::FromString(o.friendlyName)},
        {kDeviceType, PropValue::FromUInt32(static_cast<uint32_t>(o.type))},
        {kDevicePowerLevel, PropValue::FromUInt32(o.batteryLevel)},
        {kObjectName, PropValue::FromString(o.friendlyName)},
    };
    Status s = Status::Ok;
    for (const auto& [key, value] : identity) {
        if (IsSuccess(s))
            s = SetValue(device, key, value);
    }
    // An option that is not set leaves the device without the property, which differs from a
    // property holding an empty text.
    if (IsSuccess(s) && o.modelCode)
        s = SetValue(device, VendorDeviceProperty(0xD311), PropValue::FromString(*o.modelCode));
    if (IsSuccess(s) && o.productCode)
        s = SetValue(device, VendorDeviceProperty(0xD312), PropValue::FromString(*o.productCode));
    // Stored as raw bytes including the terminating zero unit, unlike the two codes above, which
    // are stored as text values.
    if (IsSuccess(s) && o.description)
        s = SetValue(device, VendorDeviceProperty(0xD102), PropValue::FromBytes(Utf16Bytes(*o.description)));
    if (IsSuccess(s) && o.icon)
        s = SetResource(device, kResourceIcon, PatternBytes(1024, 7));
    if (IsSuccess(s))
        s = SetVendorBlob(PatternBytes(o.vendorBlobBytes, 11));
    if (IsSuccess(s) && o.sampleTree) {
        std::u16string phoneMemory, card, music, pictures, images, unused;
        s = AddStorage(u"Phone memory", StorageType::FixedRam, 8ull << 30, &phoneMemory, u"Phone memory");
        // The card has the file name "E" besides its name. NameOf prefers the file name, so a path
        // to something on the card has to begin with "E" and not with "Memory card".
        if (IsSuccess(s))
            s = AddStorage(u"Memory card", StorageType::RemovableRam, 16ull << 30, &card, u"Memory card", u"E");
        // Only the ids of the folders that get content below are kept. If a step fails, id stays
        // empty, which does no harm because the later steps are skipped as well.
        for (const char16_t* name : {u"Music", u"Pictures", u"Videos", u"Playlists", u"Images"}) {
            std::u16string id;
            if (IsSuccess(s))
                s = AddFolder(phoneMemory, name, &id);
            if (std::u16string_view(name) == u"Music")
                music = id;
            else if (std::u16string_view(name) == u"Pictures")
                pictures = id;
            else if (std::u16string_view(name) == u"Images")
                images = id;
        }
        if (IsSuccess(s))
            s = AddFolder(images, u"Contact Photo", &unused);
        // AddData applies extra values after its defaults, so this name replaces "sample.mp3" as
        // the object's name while the original file name remains.
        Values song;
        song.SetString(kObjectName, u"Sample song");
        if (IsSuccess(s))
            s = AddFile(music, u"sample.mp3", PatternBytes(4096, 1), song, &unused);
        if (IsSuccess(s))
            s = AddFile(pictures, u"sample.jpg", PatternBytes(2048, 2), Values(), &unused);
    }
    if (IsSuccess(s) && o.contacts) {
        std::u16string service;
        s = AddService(u"Contacts", kServiceContacts, &service);
        // Collects the contacts' ids for the group's references, which is why the contacts must be
        // added before the group. After a failed add an empty id lands here, but then the group is
        // not written.
        std::vector<PropValue> members;
        const std::pair<const char16_t*, const char16_t*> people[] = {{u"Anna", u"Berg"}, {u"Carl", u"Dahl"}};
        for (const auto& [first, last] : people) {
            Values contact;
            contact.SetString(kObjectName, std::u16string(first) + u" " + last);
            contact.SetString(kContactDisplayName, std::u16string(first) + u" " + last);
            contact.SetString(kContactFirstName, first);
            contact.SetString(kContactLastName, last);
            contact.SetGuid(kObjectFormat, kFormatAbstractContact);
            contact.SetGuid(kObjectContentType, kContentTypeContact);
            std::u16string id;
            if (IsSuccess(s))
                s = AddObject(service, contact, &id);
            members.push_back(PropValue::FromString(id));
        }
        Values group;
        group.SetString(kObjectName, u"Family");
        group.SetGuid(kObjectFormat, kFormatContactGroup);
        group.SetGuid(kObjectContentType, kContentTypeContactGroup);
        group.Set(kObjectReferences, PropValue::FromCollection(members));
        std::u16string id;
        if (IsSuccess(s))
            s = AddObject(service, group, &id);
        // The calendar item goes below the same service as the contacts and their group, so this
        // one service holds objects of three formats.
        Values meeting;
        meeting.SetString(kObjectName, u"Meeting");
        meeting.SetGuid(kObjectFormat, kFormatCalendarItem);
        meeting.SetGuid(kObjectContentType, kContentTypeCalendar);
        if (IsSuccess(s))
            s = AddObject(service, meeting, &id);
    }
    return s;
}

const std::string& SimPhone::Folder() const { return m_phone->Folder(); }

Status SimPhone::DevicePath(std::u16string* out) { return m_phone->DevicePath(out); }
Status SimPhone::SetDevicePath(const std::u16string& path) { return m_phone->SetDevicePath(path); }

// The state handed to the callback is const, so the object is copied, edited and journaled whole
// as a new put record. The edit must leave the id alone, since the record names the object by it.
// An unknown id gives NotFound and journals nothing.
Status SimPhone::ChangeObject(const std::u16string& id, const std::function<void(SimObject&)>& change)
{
    return m_phone->Change([&](const PhoneState& state, Journal* journal) {
        const SimObject* found = state.Find(id);
        if (found == nullptr)
            return Status::NotFound;
        SimObject o = *found;
        change(o);
        journal->Put(o);
        return Status::Ok;
    });
}

Status SimPhone::SetValue(const std::u16string& id, const Kx::PropKey& key, PropValue value)
{
    // The edit moves value away, so it is good for one run only; a second run would store a
    // moved-from value.
    return ChangeObject(id, [&](SimObject& o) { o.values.Set(key, std::move(value)); });
}

Status SimPhone::RemoveValue(const std::u16string& id, const Kx::PropKey& key)
{
    return ChangeObject(id, [&](SimObject& o) { o.values.Remove(key); });
}

// Without a fileName the storage gets no original file name and is known by its name. An empty
// description is replaced by the name.
Status SimPhone::AddStorage(const std::u16string& name, StorageType type, uint64_t capacity, std::u16string* id,
                            const std::u16string& description, const std::u16string& fileName)
{
    return m_phone->Change([&](const PhoneState& state, Journal* journal) {
        HandleAllocator handles(state);
        const uint64_t handle = handles.Take();
        SimObject o;
        // One handle supplies both the id and the order, so an object's place among its siblings
        // follows from its handle. The letter tells the kinds apart: s for storages, o for
        // ordinary objects, v for service objects.
        o.id = HexId(u's', handle);
        o.parent = kDeviceObjectId;
        o.order = handle;
        o.values.SetString(kObjectName, name);
        if (!fileName.empty())
            o.values.SetString(kObjectOriginalFileName, fileName);
        o.values.SetString(kObjectPersistentUniqueId, NewPersistentId());
        o.values.SetGuid(kObjectContentType, kContentTypeFunctionalObject);
        o.values.SetGuid(kObjectFormat, kFormatPropertiesOnly);
        o.values.SetGuid(kFunctionalObjectCategory, kFunctionalCategoryStorage);
        o.values.SetUInt32(kStorageType, static_cast<uint32_t>(type));
        o.values.SetUInt64(kStorageCapacity, capacity);
        o.values.SetString(kStorageDescription, description.empty() ? name : description);
        o.values.SetUInt32(kStorageAccessCapability, static_cast<uint32_t>(StorageAccess::ReadWrite));
        o.values.SetBool(kObjectCanDelete, false);
        *id = o.id;
        // Goes into the same journal as the object. The next allocator starts from the saved
        // state, so without this record the handle would be handed out again and two objects would
        // claim the same id.
        handles.Record(journal);
        journal->Put(o);
        return Status::Ok;
    });
}

// Sets the name as the original file name too, which makes AddObject run its name check on it; a
// folder whose name fails that check is refused with InvalidArgument.
Status SimPhone::AddFolder(const std::u16string& parent, const std::u16string& name, std::u16string* id)
{
    Values v;
    v.SetString(kObjectName, name);
    v.SetString(kObjectOriginalFileName, name);
    v.SetGuid(kObjectContentType, kContentTypeFolder);
    v.SetGuid(kObjectFormat, kFormatPropertiesOnly);
    return AddObject(parent, v, id);
}

Status SimPhone::AddObject(const std::u16string& parent, const Values& values, std::u16string* id)
{
    return m_phone->Change([&](const PhoneState& state, Journal* journal) {
        if (state.Find(parent) == nullptr)
            return Status::NotFound;
        std::u16string name;
        // Only an original file name that is present gets checked. Objects without one, such as
        // the contacts and the group from Populate, pass with their display name unchecked.
        if (values.GetString(kObjectOriginalFileName, &name) == Status::Ok && IsFailure(CheckObjectName(name)))
            return Status::InvalidArgument;
        HandleAllocator handles(state);
        const uint64_t handle = handles.Take();
        *id = HexId(u'o', handle);
        handles.Record(journal);
        journal->Put(NewObject(values, *id, parent, handle));
        return Status::Ok;
    });
}

// The content is written before Change is entered, so the callback only has to move a finished
// file. Once AddData is called the temporary file is its responsibility, and it either places or
// unlinks it.
Status SimPhone::AddFile(const std::u16string& parent, const std::u16string& name, std::string_view bytes,
                         const Values& extra, std::u16string* id)
{
    int fd = -1;
    std::string temp;
    Status s = m_phone->NewTempFile(&fd, &temp);
    if (IsFailure(s))
        return s;
    s = WriteFully(fd, bytes.data(), bytes.size());
    close(fd);
    if (IsFailure(s)) {
        m_phone->Unlink(temp);
        return s;
    }
    return AddData(parent, name, temp, bytes.size(), extra, id);
}

Status SimPhone::AddFileFrom(const std::u16string& parent, const std::u16string& name, const std::string& localPath,
                             const Values& extra, std::u16string* id)
{
    // Opened as an ordinary path, outside the phone folder, so symbolic links are followed.
    // Whatever makes the open fail, a missing permission included, is reported as FileNotFound.
    const int in = open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return Status::FileNotFound;
    std::string temp;
    uint64_t size = 0;
    const Status s = m_phone->NewTempCopy(in, &temp, &size);
    close(in);
    return IsFailure(s) ? s : AddData(parent, name, temp, size, extra, id);
}

// Takes over temp, a complete file that is already closed, together with its size in bytes. A
// missing parent or a refused name returns before anything is moved or journaled.
Status SimPhone::AddData(const std::u16string& parent, const std::u16string& name, const std::string& temp,
                         uint64_t size, const Values& extra, std::u16string* id)
{
    // Remembers whether temp has been moved. The status alone can't tell, because Change may still
    // fail after the callback has placed the file.
    bool placed = false;
    const Status s = m_phone->Change([&](const PhoneState& state, Journal* journal) {
        if (state.Find(parent) == nullptr)
            return Status::NotFound;
        if (IsFailure(CheckObjectName(name)))
            return Status::InvalidArgument;
        HandleAllocator handles(state);
        const uint64_t handle = handles.Take();
        const Kind kind = KindOfName(name);
        Values values;
        values.SetString(kObjectName, name);
        values.SetString(kObjectOriginalFileName, name);
        values.SetGuid(kObjectFormat, kind.format);
        values.SetGuid(kObjectContentType, kind.contentType);
        // The caller's values come after the defaults, so they can replace the name, format or
        // content type. The size is set after them, so that it matches the bytes really stored.
        for (const auto& [key, value] : extra.Items())
            values.Set(key, value);
        values.SetUInt64(kObjectSize, size);
        SimObject o = NewObject(values, HexId(u'o', handle), parent, handle);
        o.hasData = true;
        o.dataSize = size;
        // Moved before the record is journaled, so that no record is written for a data file that
        // is not in place. If the move fails, the callback returns with an empty journal.
        if (IsFailure(m_phone->Place(temp, PhoneFolder::DataFile(o.id))))
            return Status::Other;
        placed = true;
        *id = o.id;
        handles.Record(journal);
        journal->Put(o);
        return Status::Ok;
    });
    if (IsFailure(s) && !placed)
        m_phone->Unlink(temp);
    return s;
}

// The object gets no parent and is therefore a root beside the device. Find starts at the device
// and does not reach it by path; ServiceObject gives its id from the service name.
Status SimPhone::AddService(const std::u16string& name, const Kx::Guid& guid, std::u16string* objectId)
{
    return m_phone->Change([&](const PhoneState& state, Journal* journal) {
        HandleAllocator handles(state);
        const uint64_t handle = handles.Take();
        SimObject o;
        o.id = HexId(u'v', handle);
        o.order = handle;
        o.values.SetString(kObjectName, name);
        o.values.SetString(kObjectPersistentUniqueId, NewPersistentId());
        o.values.SetGuid(kObjectContentType, kContentTypeFunctionalObject);
        *objectId = o.id;
        handles.Record(journal);
        journal->Put(o);
        // Follows the object's own record because records are applied in order and this one refers
        // to the object by id.
        journal->PutService({name, o.id, guid});
        return Status::Ok;
    });
}

Status SimPhone::SetResource(const std::u16string& id, const Kx::PropKey& key, std::string_view bytes)
{
    int fd = -1;
    std::string temp;
    Status s = m_phone->NewTempFile(&fd, &temp);
    if (IsFailure(s))
        return s;
    // Only success or failure is kept, so a write that fails for any reason is reported as
    // DiskFull. In that case Change is not called at all.
    const bool ok = IsSuccess(WriteFully(fd, bytes.data(), bytes.size()));
    close(fd);
    bool placed = false;
    s = ok ? m_phone->Change([&](const PhoneState& state, Journal* journal) {
        if (state.Find(id) == nullptr)
            return Status::NotFound;
        if (IsFailure(m_phone->Place(temp, PhoneFolder::ResourceFile(id, key))))
            return Status::Other;
        placed = true;
        journal->PutResource(id, key, bytes.size());
        return Status::Ok;
    })
           : Status::DiskFull;
    // Covers a failed write, an unknown id and a failed move alike. After a successful move the
    // temporary name no longer belongs to this call.
    if (!placed)
        m_phone->Unlink(temp);
    return s;
}

Status SimPhone::SetReadOnly(const std::u16string& id, bool readOnly)
{
    return ChangeObject(id, [&](SimObject& o) { o.readOnly = readOnly; });
}

Status SimPhone::SetCanDelete(const std::u16string& id, bool canDelete)
{
    return SetValue(id, kObjectCanDelete, PropValue::FromBool(canDelete));
}

// Removes the object with everything below it. The records go children first, because
// PhoneState::Remove refuses an object that still has children: for a folder holding one file, the
// file's record precedes the folder's. Neither kObjectCanDelete nor readOnly is tested in this
// method.
Status SimPhone::Remove(const std::u16string& id)
{
    std::vector<std::string> files;
    const Status s = m_phone->Change([&](const PhoneState& state, Journal* journal) {
        std::vector<const SimObject*> subtree;
        SubtreePostOrder(state, id, &subtree);
        if (subtree.empty())
            return Status::NotFound;
        for (const SimObject* o : subtree) {
            journal->Remove(o->id);
            if (o->hasData)
                files.push_back(PhoneFolder::DataFile(o->id));
        }
        return Status::Ok;
    });
    // The data files go only after the change has succeeded. Unlinking them earlier would leave
    // objects without their content if the change then failed.
    if (IsSuccess(s)) {
        for (const std::string& f : files)
            m_phone->Unlink(f);
    }
    return s;
}

Status SimPhone::SetVendorBlob(std::string_view bytes) { return WriteAt(*m_phone, kVendorBlobFile, kVendorBlobNewFile, bytes); }

Status SimPhone::SetFaults(const std::string& text, std::string* error)
{
    // The parsed rules are thrown away; parsing serves as the check, and the text itself is what
    // gets stored. A text that does not parse leaves the stored rules as they were.
    FaultRules rules;
    if (!ParseFaults(text, &rules, error))
        return Status::InvalidArgument;
    return m_phone->WriteFaults(text);
}

uint64_t SimPhone::Counter(uint32_t slot) { return m_phone->Counters().Get(slot); }
void SimPhone::ResetCounters() { m_phone->Counters().Reset(); }
Status SimPhone::Unplug() { return m_phone->SetGone(true); }
Status SimPhone::Plug() { return m_phone->SetGone(false); }
bool SimPhone::IsUnplugged() { return m_phone->IsGone(); }

// Walks down from the device one name at a time. "Phone memory/Music" has 18 units: the first
// slash at 12 ends the first name, and the second runs from 13 to 18. An empty path gives the
// device itself and one trailing slash is ignored, but a leading or doubled slash looks up an
// empty name. *id is written only on success.
Status SimPhone::Find(const std::u16string& path, std::u16string* id)
{
    return m_phone->Read([&](const PhoneState& state) {
        std::u16string at = kDeviceObjectId;
        size_t start = 0;
        while (start < path.size()) {
            size_t slash = path.find(u'/', start);
            if (slash == std::u16string::npos)
                slash = path.size();
            const SimObject* child = ChildNamed(state, at, std::u16string_view(path).substr(start, slash - start));
            if (child == nullptr)
                return Status::NotFound;
            at = child->id;
            start = slash + 1;
        }
        *id = at;
        return Status::Ok;
    });
}

// An unknown id gives NotFound, while an object without children gives Ok and an empty list.
// Clearing comes first so that a failure leaves no old entries behind. The ids come in creation
// order, which is the key of the map.
Status SimPhone::Children(const std::u16string& id, std::vector<std::u16string>* ids)
{
    ids->clear();
    return m_phone->Read([&](const PhoneState& state) {
        if (state.Find(id) == nullptr)
            return Status::NotFound;
        if (const auto* children = state.Children(id)) {
            for (const auto& [order, child] : *children)
                ids->push_back(child);
        }
        return Status::Ok;
    });
}

Status SimPhone::Object(const std::u16string& id, SimObject* out)
{
    return m_phone->Read([&](const PhoneState& state) {
        // The pointer refers into the folder's state, so the object is copied out before the
        // callback ends.
        const SimObject* o = state.Find(id);
        if (o == nullptr)
            return Status::NotFound;
        *out = *o;
        return Status::Ok;
    });
}

Status SimPhone::ServiceObject(const std::u16string& name, std::u16string* objectId)
{
    return m_phone->Read([&](const PhoneState& state) {
        for (const SimService& s : state.Services()) {
            // The name must match exactly, case included, and the first match wins.
            if (s.serviceId == name) {
                *objectId = s.objectId;
                return Status::Ok;
            }
        }
        return Status::NotFound;
    });
}

Status SimPhone::ReadData(const std::u16string& id, std::string* bytes)
{
    bool hasData = false;
    const Status s = m_phone->Read([&](const PhoneState& state) {
        const SimObject* o = state.Find(id);
        if (o == nullptr)
            return Status::NotFound;
        hasData = o->hasData;
        return Status::Ok;
    });
    bytes->clear();
    // An object without a data file is not an error: the status is Ok and the bytes are empty.
    if (IsFailure(s) || !hasData)
        return s;
    return ReadWholeFile(m_phone->Fd(), PhoneFolder::DataFile(id), kMaxReadBack, bytes);
}

Status SimPhone::ReadResource(const std::u16string& id, const Kx::PropKey& key, std::string* bytes)
{
    // Goes straight to the file without asking the tree, so an unknown object and a missing
    // resource are not told apart by a look-up here; the status is that of the file read.
    return ReadWholeFile(m_phone->Fd(), PhoneFolder::ResourceFile(id, key), kMaxReadBack, bytes);
}

Status SimPhone::ReadVendorReceived(std::string* bytes) { return ReadWholeFile(m_phone->Fd(), kVendorReceivedFile, kMaxReadBack, bytes); }

// Counts what is left in tmp/, such as content written but not yet moved into place. A folder that
// can't be opened also gives 0, so 0 does not prove that it is empty.
size_t SimPhone::PendingFiles()
{
    const int fd = openat(m_phone->Fd(), "tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    DIR* dir = fdopendir(fd);
    // After a successful fdopendir the stream owns the descriptor and closedir closes it; only on
    // failure must it be closed by hand.
    if (dir == nullptr) {
        close(fd);
        return 0;
    }
    size_t n = 0;
    while (const dirent* e = readdir(dir))
        n += e->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
    return n;
}

} // namespace Kx::Platform::pd::sim
