// The simulated phone's objects: content, properties, resources, streams
// and bulk reads.

#include "KxSimContacts.h"
#include "KxSimBackend.h"
#include "KxSimTree.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace Kx::Platform::pd::sim {

namespace {

using SessionPtr = std::shared_ptr<SimSession>;

// Turns the statuses of a call's items into values in the same order, so that results[i] answers
// ids[i]. A success is stored through FromError as well, so a reader has to look at the status
// held and not at the kind of the value.
std::vector<PropValue> AsResults(const std::vector<Status>& items)
{
    std::vector<PropValue> out;
    for (Status s : items)
        out.push_back(PropValue::FromError(s));
    return out;
}

// Objects that stay where they are: storages, and objects with no parent. Copy, move and delete
// answer AccessDenied for them, and a parent change through SetValues answers InvalidParentObject.
bool IsRootObject(const SimObject& o) { return o.parent.empty() || IsStorage(o); }

// Objects that take children: storages, folders and the root of a service.
bool TakesChildren(const SimObject& o, const std::u16string& scopeRoot)
{
    // The device object is tested first because it is also the scope root of the phone's own
    // content. Without this line the scope root test below would let objects be created beside the
    // storages.
    if (o.id == kDeviceObjectId)
        return false;
    return IsStorage(o) || IsFolder(o) || o.id == scopeRoot;
}

// Keys a client cannot set on an object: its identity, size, format and kind, and the whole
// storage and vendor property sets. Of the device property set the friendly name alone can be
// written.
bool NotWritable(const Kx::PropKey& key)
{
    return key == kObjectId || key == kObjectPersistentUniqueId || key == kObjectSize || key == kObjectFormat ||
           key == kObjectContentType || key == kFunctionalObjectCategory || key.category == kStoragePropertySet ||
           key.category == kVendorDevicePropertySet ||
           (key.category == kDevicePropertySet && key != kDeviceFriendlyName);
}

// Wider than NotWritable: the parent and the two names can be changed through SetValues, yet an
// object cannot be left without them.
bool NotDeletable(const Kx::PropKey& key)
{
    return NotWritable(key) || key == kObjectParentId || key == kObjectName || key == kObjectOriginalFileName;
}

// Judges the storage that id lies in. An object outside a storage, or a storage that states no
// access capability, counts as writable; a stated value other than ReadWrite counts as protected,
// including the one that still allows deletes (DeleteOne tells those apart).
bool WriteProtected(const PhoneState& state, const std::u16string& id)
{
    const SimObject* storage = StorageOf(state, id);
    uint32_t access = 0;
    return storage != nullptr && storage->values.GetUInt32(kStorageAccessCapability, &access) == Status::Ok &&
           access != static_cast<uint32_t>(StorageAccess::ReadWrite);
}

// The checks of a new object below scopeRoot. *parent receives its parent.
Status CheckNewObject(const PhoneState& state, const std::u16string& scopeRoot, const Values& values, bool withData,
                      const FaultRules& rules, std::u16string* parent)
{
    // The checks run from the parent outwards: parent, names, refusal rules, name clash, then
    // room. A call with several faults answers with the first one met, so changing the order
    // changes what clients see.
    if (values.GetString(kObjectParentId, parent) != Status::Ok)
        return Status::InvalidArgument;
    const SimObject* p = state.Find(*parent);
    if (p == nullptr || !InScope(state, *parent, scopeRoot))
        return Status::NotFound;
    // A parent that holds data itself is refused even when its kind would take children.
    if (!TakesChildren(*p, scopeRoot) || p->hasData)
        return Status::InvalidParentObject;
    if (WriteProtected(state, *parent))
        return Status::WriteProtected;
    std::u16string name;
    std::u16string fileName;
    const bool hasName = values.GetString(kObjectName, &name) == Status::Ok;
    const bool hasFileName = values.GetString(kObjectOriginalFileName, &fileName) == Status::Ok;
    const bool inService = scopeRoot != kDeviceObjectId;
    // On the phone an object needs at least one of the two names. In a service it may have
    // neither, since its shown name can come from the given-name field once the object is made.
    if (!inService && !hasName && !hasFileName)
        return Status::InvalidArgument;
    if ((hasName && IsFailure(CheckObjectName(name))) || (hasFileName && IsFailure(CheckObjectName(fileName))))
        return Status::InvalidArgument;
    // The file name wins when both are given. The suffix rules and the search for a sibling of the
    // same name look at this one name, not at both.
    const std::u16string shown = hasFileName ? fileName : name;
    Kx::Guid format;
    if (values.GetGuid(kObjectFormat, &format) == Status::Ok) {
        // The format rules apply only to objects that state a format. The first rule that matches
        // decides the status.
        for (const auto& refused : rules.refuseFormats) {
            if (refused.format == format)
                return refused.status;
        }
    }
    const std::u16string folded = FoldCase(shown);
    // The name is folded and the rule's suffix is compared as it stands, so a rule has to hold its
    // suffix in folded form to match. The length test keeps the subtraction from wrapping when the
    // name is shorter than the suffix.
    for (const auto& refused : rules.refuseSuffixes) {
        if (folded.size() >= refused.suffix.size() &&
            folded.compare(folded.size() - refused.suffix.size(), refused.suffix.size(), refused.suffix) == 0)
            return refused.status;
    }
    // Sibling names have to be unique on the phone, but not in a service, where two contacts may
    // share a name.
    if (!inService && ChildNamed(state, *parent, shown) != nullptr)
        return Status::AlreadyExists;
    // Data needs its size declared beforehand, because the room is checked before the first byte
    // arrives and the commit compares the bytes written with it.
    if (withData) {
        uint64_t size = 0;
        if (values.GetUInt64(kObjectSize, &size) != Status::Ok)
            return Status::InvalidArgument;
        const SimObject* storage = StorageOf(state, *parent);
        uint64_t capacity = 0;
        // A storage without a stated capacity sets no limit, and neither does an object that lies
        // in no storage.
        if (storage != nullptr && storage->values.GetUInt64(kStorageCapacity, &capacity) == Status::Ok) {
            const uint64_t used = UsedBytes(state, storage->id);
            // The first test keeps the unsigned subtraction from wrapping when more is used than
            // the capacity states. With a capacity of 100 and 90 used, a size of 10 passes and 11
            // answers DiskFull.
            if (used > capacity || size > capacity - used)
                return Status::DiskFull;
        }
    }
    return Status::Ok;
}

// Inside a change: a new object below scopeRoot, checked and given the next
// handle (recorded in the journal; the caller puts the object).
Status MakeNewObject(const PhoneState& state, const std::u16string& scopeRoot, const Values& values,
                     const FaultRules& rules, Journal* journal, SimObject* out)
{
    std::u16string parent;
    // withData is false here, so size and room are not looked at. For an object with data they
    // were checked when its stream was opened; the parent and the names are checked again now, as
    // the tree may have changed since.
    const Status s = CheckNewObject(state, scopeRoot, values, false, rules, &parent);
    if (IsFailure(s))
        return s;
    HandleAllocator handles(state);
    // One handle serves twice: it makes the object's id and is handed to NewObject as its place in
    // the order.
    const uint64_t handle = handles.Take();
    *out = NewObject(values, HexId(u'o', handle), parent, handle);
    // Done after NewObject has filled the values, so the given name replaces an object name the
    // client sent.
    if (scopeRoot != kDeviceObjectId)
        NameServiceObject(&out->values);
    // The taken handle goes into the same journal as the object, so both belong to one change.
    // Without it a later allocator could give out the same id again.
    handles.Record(journal);
    return Status::Ok;
}

// An object can be deleted unless it says otherwise: a kObjectCanDelete that is absent or of
// another kind counts as true. The read-only mark overrules the value either way.
bool CanDelete(const SimObject& o)
{
    bool canDelete = true;
    if (o.values.GetBool(kObjectCanDelete, &canDelete) != Status::Ok)
        canDelete = true;
    return canDelete && !o.readOnly;
}

// ---- streams ----

class SimReadStream : public ReadOnlyStream {
public:
    // Reads an object's data or one of its resources from an open file. The stream owns fd and
    // closes it; an fd of -1 with size 0 stands for an object whose data is empty, and reads as an
    // end of stream.
    SimReadStream(SessionPtr session, int fd, uint64_t size, std::u16string id)
        : m_session(std::move(session)), m_fd(fd), m_size(size), m_id(std::move(id))
    {
    }
    ~SimReadStream() override
    {
        if (m_fd >= 0)
            close(m_fd);
    }

    Status Read(void* buffer, size_t size, size_t* got) override
    {
        *got = 0;
        // Enter comes first, so even a read at the end of the stream is counted and meets the
        // phone's faults.
        const Status entered = m_session->Enter(SimCall::Read);
        if (IsFailure(entered))
            return entered;
        // What is left of the object, capped by the caller's buffer: at position 90 of 100 with a
        // buffer of 64 it is 10. A position at or past the end gives 0 rather than a wrapped
        // difference.
        const uint64_t wanted = m_pos < m_size ? std::min<uint64_t>(m_size - m_pos, size) : 0;
        uint64_t allowed = 0;
        // The fault rules may allow fewer bytes than wanted, so a short read does not mean the
        // end; a caller goes on until *got is 0. DeviceGone is passed on to the session, so that
        // later calls fail too.
        if (m_session->Phone().Faults().Transfer(false, false, wanted, &allowed) == Status::DeviceGone)
            return m_session->MarkGone();
        // No bytes with Ok is how the end of the stream is told.
        if (allowed == 0 || m_fd < 0)
            return Status::Ok;
        ssize_t n;
        // pread reads at m_pos and leaves the file's own offset alone, so m_pos is the single
        // record of the position. A read interrupted by a signal is tried again.
        do {
            n = pread(m_fd, buffer, static_cast<size_t>(allowed), static_cast<off_t>(m_pos));
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            return Status::Other;
        // Moves on by what was really read, which may be less than was allowed.
        m_pos += static_cast<uint64_t>(n);
        *got = static_cast<size_t>(n);
        m_session->Phone().Counters().Add(CounterSlot(SimCounter::BytesRead), static_cast<uint64_t>(n));
        return Status::Ok;
    }
    Status Seek(uint64_t position) override
    {
        // The position is kept as given, with no range check. One past the end is no error here;
        // the next Read answers it with 0 bytes.
        m_pos = position;
        return m_session->Check();
    }
    Status GetSize(uint64_t* size) override
    {
        *size = m_size;
        return Status::Ok;
    }
    Status GetObjectId(std::u16string* id) override
    {
        *id = m_id;
        return Status::Ok;
    }

private:
    SessionPtr m_session;
    int m_fd;
    // The size the object had when the stream was opened; Read does not go past it even if the
    // file is longer.
    uint64_t m_size;
    uint64_t m_pos = 0;
    std::u16string m_id;
};

// Data written to a temporary file of the phone and moved into place by
// the commit: a new object, or the new data of an object or resource.
class SimWriteStream : public Stream {
public:
    // Create makes the object at the commit. The other two write over data of an object that
    // already exists, named through ForReplace.
    enum class Mode { Create, ReplaceData, ReplaceResource };

    // Takes over fd and the temporary file temp. ForCreate or ForReplace, whichever fits the mode,
    // has to follow before the stream is used, as they set the values or the target that Commit
    // works with.
    SimWriteStream(SessionPtr session, std::u16string root, Mode mode, int fd, std::string temp)
        : m_session(std::move(session)), m_root(std::move(root)), m_mode(mode), m_fd(fd), m_temp(std::move(temp))
    {
    }
    // A stream dropped without a commit leaves no temporary file behind. After a commit there is
    // nothing left to discard.
    ~SimWriteStream() override { Discard(); }

    // Keeps the new object's values until the commit; size is the exact number of bytes the client
    // has to write.
    void ForCreate(Values values, uint64_t size)
    {
        m_values = std::move(values);
        m_declared = size;
    }
    void ForReplace(std::u16string id, const Kx::PropKey& key)
    {
        m_id = std::move(id);
        m_key = key;
    }

    Status Write(const void* data, size_t size, size_t* written) override
    {
        *written = 0;
        // A failed Enter leaves the temporary file in place, so a write refused by a passing fault
        // can be tried again.
        const Status entered = m_session->Enter(SimCall::Write);
        if (IsFailure(entered))
            return entered;
        if (m_fd < 0)
            return Status::Unexpected; // committed or discarded
        // m_written stays at or below m_declared in this mode, so the difference does not wrap.
        // With 100 declared and 60 written, a write of 41 is refused whole and one of 40 passes.
        // Replacing has no declared size and so no such limit.
        if (m_mode == Mode::Create && size > m_declared - m_written)
            return Status::InvalidArgument;
        uint64_t allowed = 0;
        if (m_session->Phone().Faults().Transfer(true, false, size, &allowed) == Status::DeviceGone) {
            // The phone leaves mid-transfer: nothing of the object remains.
            Discard();
            return m_session->MarkGone();
        }
        // Only the allowed part is stored. *written then tells a smaller number than size, and the
        // caller has to send the rest again.
        const Status stored = WriteFully(m_fd, data, static_cast<size_t>(allowed));
        if (IsFailure(stored))
            return stored;
        m_written += allowed;
        *written = static_cast<size_t>(allowed);
        m_session->Phone().Counters().Add(CounterSlot(SimCounter::BytesWritten), allowed);
        return Status::Ok;
    }

    Status Commit() override
    {
        // Comes before the m_committed test, so a repeated commit is counted and can meet a fault
        // like the first.
        const Status entered = m_session->Enter(SimCall::Commit);
        if (IsFailure(entered))
            return entered;
        // A second commit after a successful one changes nothing and answers Ok. After a failed
        // change the file is already closed, so another try ends in Unexpected below.
        if (m_committed)
            return Status::Ok;
        if (m_fd < 0)
            return Status::Unexpected;
        // A new object has to be complete. The file is still open at this point, so the client may
        // write the remaining bytes and commit again.
        if (m_mode == Mode::Create && m_written != m_declared)
            return Status::InvalidData;
        // Closed before the file is moved into place. With m_fd at -1 a later Write is refused, so
        // the bytes counted in m_written are those that were placed.
        close(m_fd);
        m_fd = -1;
        PhoneFolder& phone = m_session->Phone();
        const FaultRules rules = phone.Rules();
        // Tells the failure path whether the temporary name still stands for a file: once placed,
        // the file has gone to its final name and there is nothing to unlink under m_temp.
        bool placed = false;
        const Status s = phone.Change([&](const PhoneState& state, Journal* journal) -> Status {
            if (m_mode == Mode::Create) {
                SimObject o;
                // The object gets its id here and not when the stream was opened, since a handle
                // is taken inside a change. Two open streams may therefore commit in either order.
                const Status ok = MakeNewObject(state, m_root, m_values, rules, journal, &o);
                if (IsFailure(ok))
                    return ok;
                m_id = o.id;
                o.hasData = true;
                // Size and data flag come from the bytes written, overruling what the client's
                // values say.
                o.dataSize = m_written;
                o.values.SetUInt64(kObjectSize, m_written);
                // The file is placed before the object enters the journal. In the other order a
                // failed move would leave a journal entry for an object whose data is not there.
                if (IsFailure(phone.Place(m_temp, PhoneFolder::DataFile(m_id))))
                    return Status::Other;
                placed = true;
                journal->Put(o);
                return Status::Ok;
            }
            // The target is looked up again because it may have been deleted, or moved out of
            // scope, while the stream was open.
            const SimObject* target = state.Find(m_id);
            if (target == nullptr || !InScope(state, m_id, m_root))
                return Status::NotFound;
            const std::string file = m_mode == Mode::ReplaceData ? PhoneFolder::DataFile(m_id)
                                                                 : PhoneFolder::ResourceFile(m_id, m_key);
            if (IsFailure(phone.Place(m_temp, file)))
                return Status::Other;
            placed = true;
            // A resource other than the default one has its own size entry in the journal. The
            // object's values, its modified date among them, stay as they are.
            if (m_mode == Mode::ReplaceResource) {
                journal->PutResource(m_id, m_key, m_written);
                return Status::Ok;
            }
            // The tree is read-only inside a change, so the edit is made on a copy which then goes
            // into the journal whole.
            SimObject o = *target;
            o.hasData = true;
            o.dataSize = m_written;
            o.values.SetUInt64(kObjectSize, m_written);
            o.values.SetDate(kObjectDateModified, NowAsOleDate());
            journal->Put(o);
            return Status::Ok;
        });
        // The name is cleared on failure too, so that Discard does not try to unlink it a second
        // time.
        if (IsFailure(s)) {
            if (!placed)
                phone.Unlink(m_temp);
            m_temp.clear();
            return s;
        }
        m_temp.clear();
        m_committed = true;
        return Status::Ok;
    }

    Status Revert() override
    {
        // Drops what has not been committed. After a successful commit the file is closed and
        // m_temp is empty, so the object stays.
        Discard();
        return Status::Ok;
    }
    // The stream goes one way: it cannot be read back or repositioned, so the bytes land in the
    // order they were written.
    Status Read(void*, size_t, size_t* got) override
    {
        *got = 0;
        return Status::AccessDenied;
    }
    Status Seek(uint64_t) override { return Status::NotSupported; }
    // Accepted while the session works, but without effect: the size comes from the declared value
    // or from the bytes written.
    Status SetSize(uint64_t) override { return m_session->Check(); }
    // The number of bytes stored so far, not the declared size.
    Status GetSize(uint64_t* size) override
    {
        *size = m_written;
        return Status::Ok;
    }
    Status GetObjectId(std::u16string* id) override
    {
        // m_id may already be set by a commit whose change then failed, so m_committed decides
        // whether a new object's id can be given out. For a replacement the id is known from the
        // start.
        if (m_mode == Mode::Create && !m_committed)
            return Status::NotFound;
        *id = m_id;
        return Status::Ok;
    }

private:
    // Ends the stream without a result and can be called repeatedly: the descriptor and the name
    // are cleared as they are used up. Write, Revert and the destructor share it.
    void Discard()
    {
        if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
        if (!m_committed && !m_temp.empty()) {
            m_session->Phone().Unlink(m_temp);
            m_temp.clear();
        }
    }

    SessionPtr m_session;
    const std::u16string m_root;
    const Mode m_mode;
    // -1 once committed or discarded; Write and Commit take that as the sign that the stream has
    // ended.
    int m_fd;
    // Empty once the temporary file has been placed or unlinked.
    std::string m_temp;
    Values m_values;
    uint64_t m_declared = 0;
    uint64_t m_written = 0;
    std::u16string m_id;
    Kx::PropKey m_key;
    bool m_committed = false;
};

// ---- enumerator ----

class SimEnumerator : public ObjectEnumerator {
public:
    // Works on a list of ids taken when the enumeration was opened. Objects added later do not
    // show up, and an id may name an object that has since gone.
    SimEnumerator(SessionPtr session, std::vector<std::u16string> ids)
        : m_session(std::move(session)), m_ids(std::move(ids))
    {
    }
    Status Next(uint32_t count, std::vector<std::u16string>* ids) override
    {
        ids->clear();
        // Check and not Enter: a page of ids is not counted as a call of its own, yet a phone that
        // has left ends the enumeration.
        const Status s = m_session->Check();
        if (IsFailure(s))
            return s;
        while (ids->size() < count && m_next < m_ids.size())
            ids->push_back(m_ids[m_next++]);
        // False means fewer than asked for. Five ids read two at a time give Ok, Ok, then False
        // with the last one; four ids give Ok, Ok, then False with none.
        return ids->size() == count ? Status::Ok : Status::False;
    }

private:
    SessionPtr m_session;
    std::vector<std::u16string> m_ids;
    size_t m_next = 0;
};

// ---- bulk ----

// A phone that sends each object's values `rounds` + 1 times: `rounds` whole
// rounds over the objects (in turn backwards and forwards), each with a
// size `rounds` - round past the object's, then a last round of each
// object's id and size alone, so that only a reader that merges every set
// of an object, a later value of a key winning, lists the object as it is.
std::vector<Values> Resent(std::vector<Values> sets, uint32_t rounds)
{
    // With rounds at 2 and an object of size 100, the first round runs backwards with 102, the
    // second forwards with 101, and the closing one states 100. Each object is thus sent three
    // times, which is what the reserve counts.
    std::vector<Values> out;
    out.reserve(sets.size() * (static_cast<size_t>(rounds) + 1));
    for (uint32_t round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < sets.size(); ++i) {
            // A copy, because the same set is needed again in later rounds and in the closing one.
            Values set = sets[round % 2 == 0 ? sets.size() - 1 - i : i];
            uint64_t size = 0;
            // Objects without a size are sent again unchanged.
            if (set.GetUInt64(kObjectSize, &size) == Status::Ok)
                set.SetUInt64(kObjectSize, size + rounds - round);
            out.push_back(std::move(set));
        }
    }
    for (const Values& set : sets) {
        Values last;
        // Keys the set lacks are left out; a request that did not ask for the size ends with the
        // id alone.
        for (const Kx::PropKey& key : {kObjectId, kObjectSize})
            if (const PropValue* value = set.Find(key))
                last.Set(key, *value);
        out.push_back(std::move(last));
    }
    return out;
}

// Keeps the queued requests by context. A request goes through two steps, queueing and Start, and
// stays in the map after it has run until Cancel or the destructor removes it, so a second Start
// finds it and answers Unexpected.
class SimBulk : public PropertiesBulk {
public:
    SimBulk(SessionPtr session, std::u16string root) : m_session(std::move(session)), m_root(std::move(root)) {}
    ~SimBulk() override
    {
        // Cancel waits for the thread of a running request, unless called from that very thread,
        // so its callbacks have normally ended before the map goes.
        for (auto& [context, request] : m_requests)
            request->Cancel();
    }

    Status QueueGetValuesByObjectFormat(const Kx::Guid& format, const std::u16string& parentId, uint32_t depth,
                                        const KeyCollection* keys, std::shared_ptr<BulkCallback> callback,
                                        Kx::Guid* context) override
    {
        const Status entered = m_session->Enter(SimCall::Bulk);
        if (IsFailure(entered))
            return entered;
        if (!callback)
            return Status::InvalidPointer;
        // Sorted and freed of duplicates, because the binary search below needs the order.
        KeyCollection sortedKeys;
        if (keys != nullptr) {
            sortedKeys = *keys;
            std::sort(sortedKeys.begin(), sortedKeys.end());
            sortedKeys.erase(std::unique(sortedKeys.begin(), sortedKeys.end()), sortedKeys.end());
        }
        const bool askedId = std::binary_search(sortedKeys.begin(), sortedKeys.end(), kObjectId);
        const bool allKeys = keys == nullptr;
        // An object's values as the request answers them.
        auto setOf = [sortedKeys, askedId, allKeys](const PhoneState& state, const SimObject& o) {
            if (allKeys)
                return LiveValues(state, o);
            Values set = PickLiveValues(state, o, sortedKeys);
            // Every set names its object, asked for or not.
            if (!askedId)
                set.SetString(kObjectId, o.id);
            return set;
        };
        // The objects the request answers, walked now; their values are
        // read as each batch is made.
        std::vector<std::u16string> ids;
        const Status s = m_session->Phone().Read([&](const PhoneState& state) -> Status {
            if (state.Find(parentId) == nullptr || !InScope(state, parentId, m_root))
                return Status::NotFound;
            // The ids stay in the tree while it is read: the walk keeps
            // pointers to them, not copies.
            std::deque<std::pair<const std::u16string*, uint32_t>> queue{{&parentId, 0}};
            // Goes through the tree level by level from parentId at level 0. A depth of 0 answers
            // the parent alone, 1 adds its children, and so on. An object of another format is
            // left out, but its children are still visited.
            while (!queue.empty()) {
                // Copies the entry before pop_front destroys it.
                const auto [id, level] = queue.front();
                queue.pop_front();
                const SimObject* o = state.Find(*id);
                if (o == nullptr)
                    continue;
                Kx::Guid objectFormat;
                const bool formatMatches = format == kFormatAll ||
                                           (o->values.GetGuid(kObjectFormat, &objectFormat) == Status::Ok &&
                                            objectFormat == format);
                if (formatMatches)
                    ids.push_back(o->id);
                if (level < depth) {
                    if (const auto* children = state.Children(*id)) {
                        for (const auto& [order, child] : *children)
                            queue.push_back({&child, level + 1});
                    }
                }
            }
            return Status::Ok;
        });
        if (IsFailure(s))
            return s;
        // One copy of the rules serves the whole request, so a change of the rules after this
        // point does not affect it.
        const FaultRules rules = m_session->Phone().Rules();
        BulkSource source;
        if (rules.bulkResend > 0) {
            // A phone that sends objects again answers from sets made at once.
            std::vector<Values> sets;
            // The resend needs the complete list before its first set, as its first round runs
            // backwards; it cannot be made batch by batch.
            sets.reserve(ids.size());
            const Status made = m_session->Phone().Read([&](const PhoneState& state) -> Status {
                for (const std::u16string& id : ids)
                    if (const SimObject* o = state.Find(id))
                        sets.push_back(setOf(state, *o));
                return Status::Ok;
            });
            if (IsFailure(made))
                return made;
            source = MadeSets(Resent(std::move(sets), rules.bulkResend));
        } else {
            // next belongs to the source and carries on from call to call. It counts ids gone
            // through, while made counts sets handed out: with ids a, b, c, b deleted and a count
            // of 2, the sets are a and c and next ends at 3.
            source = [session = m_session, parent = parentId, ids = std::move(ids), setOf, next = size_t{0}](
                         size_t count, std::vector<Values>* out, bool* done) mutable -> Status {
                // One read covers the whole batch, so its sets show the tree at one moment. Two
                // batches may show different moments.
                const Status read = session->Phone().Read([&](const PhoneState& state) -> Status {
                    // A folder removed while it is read fails the read: what
                    // was sent of it is not all it held.
                    if (state.Find(parent) == nullptr)
                        return Status::NotFound;
                    for (size_t made = 0; made < count && next < ids.size(); ++next) {
                        if (const SimObject* o = state.Find(ids[next])) {
                            out->push_back(setOf(state, *o));
                            ++made;
                        }
                    }
                    return Status::Ok;
                });
                *done = next == ids.size();
                return read;
            };
        }
        *context = Kx::NewGuid();
        // The request is only made here; its thread starts with Start. Until then the client can
        // take note of the context that the callbacks will carry.
        auto request = std::make_shared<BulkRequest>(m_session, *context, std::move(callback), std::move(source),
                                                     rules.bulkBatch, rules.bulkNeverEnds, rules.bulkGoneAfter);
        // Registered with the session as well, whose list holds weak references and so does not
        // keep a finished request alive.
        m_session->AddBulk(request);
        std::lock_guard<std::mutex> g(m_lock);
        m_requests[*context] = request;
        return Status::Ok;
    }

    Status Start(const Kx::Guid& context) override
    {
        const Status s = m_session->Check();
        if (IsFailure(s))
            return s;
        std::shared_ptr<BulkRequest> request = Find(context);
        // Find hands out a reference of its own, so the request outlives a Cancel on another
        // thread that removes it from the map meanwhile.
        return request ? request->Start() : Status::NotFound;
    }

    Status Cancel(const Kx::Guid& context) override
    {
        // Taken out of the map under the lock but cancelled after it is released. Cancel may wait
        // for the thread, and a callback on that thread that calls into this object would need the
        // same lock: the two would wait for each other.
        std::shared_ptr<BulkRequest> request;
        {
            std::lock_guard<std::mutex> g(m_lock);
            auto it = m_requests.find(context);
            if (it == m_requests.end())
                return Status::NotFound;
            request = it->second;
            m_requests.erase(it);
        }
        request->Cancel();
        return Status::Ok;
    }

private:
    std::shared_ptr<BulkRequest> Find(const Kx::Guid& context)
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_requests.find(context);
        return it == m_requests.end() ? nullptr : it->second;
    }

    SessionPtr m_session;
    const std::u16string m_root;
    std::mutex m_lock;
    std::map<Kx::Guid, std::shared_ptr<BulkRequest>> m_requests;
};

// ---- properties ----

class SimProperties : public Properties {
public:
    SimProperties(SessionPtr session, std::u16string root) : m_session(std::move(session)), m_root(std::move(root)) {}

    Status GetSupportedProperties(const std::u16string& id, KeyCollection* keys) override
    {
        keys->clear();
        return ReadObject(SimCall::Supported, id, [&](const PhoneState& state, const SimObject& o) {
            // Works on the live values, so the list holds the keys that GetValues would answer for
            // the object at this moment.
            const Values live = LiveValues(state, o);
            for (const auto& [key, value] : live.Items())
                keys->push_back(key);
            return Status::Ok;
        });
    }

    Status GetPropertyAttributes(const std::u16string& id, const Kx::PropKey& key, Values* attributes) override
    {
        attributes->Clear();
        return ReadObject(SimCall::Attributes, id, [&](const PhoneState& state, const SimObject& o) {
            // Attributes exist only for a key the object has now; a key that could be set but is
            // not there yet answers NotFound.
            if (!LiveValues(state, o).Contains(key))
                return Status::NotFound;
            attributes->SetBool(kAttributeCanRead, true);
            // The same tests as in SetOne and Delete, so that the attributes promise what those
            // calls do. A read-only object overrules the key.
            attributes->SetBool(kAttributeCanWrite, !o.readOnly && !NotWritable(key));
            attributes->SetBool(kAttributeCanDelete, !o.readOnly && !NotDeletable(key));
            // The power level is the one key here with a stated range.
            if (key == kDevicePowerLevel) {
                attributes->SetUInt32(kAttributeRangeMin, 0);
                attributes->SetUInt32(kAttributeRangeMax, 100);
            }
            return Status::Ok;
        });
    }

    Status GetValues(const std::u16string& id, const KeyCollection* keys, Values* out) override
    {
        out->Clear();
        // After the phone has left, the device object alone may still answer, and only if the
        // phone's rules keep its identification. The Check narrows this to a phone that is gone;
        // while it is present, the read goes through Enter and is counted as usual.
        const bool kept = id == kDeviceObjectId && m_session->Check() == Status::DeviceGone
                          && IsSuccess(m_session->CheckKeepingIdentity());
        return ReadObject(SimCall::GetValues, id, kept, [&](const PhoneState& state, const SimObject& o) {
            Values all = LiveValues(state, o);
            if (keys == nullptr) {
                *out = std::move(all);
                return Status::Ok;
            }
            // Keys the object lacks are left out without an error, so the caller has to compare
            // what it got with what it asked for.
            for (const Kx::PropKey& key : *keys) {
                if (const PropValue* v = all.Find(key))
                    out->Set(key, *v);
            }
            return Status::Ok;
        });
    }

    Status SetValues(const std::u16string& id, const Values& values, Values* results) override
    {
        if (results)
            results->Clear();
        const Status entered = m_session->Enter(SimCall::SetValues);
        if (IsFailure(entered))
            return entered;
        std::vector<Status> items;
        const std::optional<Status> forced = m_session->Phone().Faults().ItemError(SimCall::SetValues);
        Status s = Status::Ok;
        // A forced error answers each value with the same status and leaves the object untouched,
        // as no change is begun.
        if (forced) {
            items.assign(values.Count(), *forced);
        } else {
            s = m_session->Phone().Change([&](const PhoneState& state, Journal* journal) -> Status {
                const SimObject* found = state.Find(id);
                if (found == nullptr || !InScope(state, id, m_root))
                    return Status::NotFound;
                // The values are applied to one copy and journaled together. A refused value does
                // not stop the others: its status goes into items and the copy keeps the old
                // value.
                SimObject o = *found;
                HandleAllocator handles(state);
                bool moved = false;
                for (const auto& [key, value] : values.Items()) {
                    items.push_back(SetOne(state, &o, key, value, &handles, &moved));
                    // SetOne only judges most keys and leaves the storing to this line. The parent
                    // is the exception: SetOne has already set it together with the new order.
                    if (IsSuccess(items.back()) && key != kObjectParentId)
                        o.values.Set(key, value);
                }
                // A handle is taken only for a move, so without one there is nothing to record.
                if (moved)
                    handles.Record(journal);
                // After the loop, so that a given name written by this call already shows as the
                // object's name.
                if (m_root != kDeviceObjectId)
                    NameServiceObject(&o.values);
                journal->Put(o);
                return Status::Ok;
            });
        }
        if (IsFailure(s))
            return s;
        if (results) {
            size_t i = 0;
            // Goes through the values in the same order as the loop that filled items, which is
            // what pairs a key with its status.
            for (const auto& [key, value] : values.Items())
                results->Set(key, PropValue::FromError(items[i++]));
        }
        return CombinedStatus(items);
    }

    Status Delete(const std::u16string& id, const KeyCollection& keys) override
    {
        const Status entered = m_session->Enter(SimCall::DeleteValues);
        if (IsFailure(entered))
            return entered;
        return m_session->Phone().Change([&](const PhoneState& state, Journal* journal) -> Status {
            const SimObject* found = state.Find(id);
            if (found == nullptr || !InScope(state, id, m_root))
                return Status::NotFound;
            if (found->readOnly)
                return Status::AccessDenied;
            SimObject o = *found;
            for (const Kx::PropKey& key : keys) {
                // One key that must stay refuses the whole call. The removals made so far were on
                // the copy, which is dropped without reaching the journal.
                if (NotDeletable(key))
                    return Status::AccessDenied;
                o.values.Remove(key);
            }
            journal->Put(o);
            return Status::Ok;
        });
    }

    Status GetBulk(std::shared_ptr<PropertiesBulk>* out) override
    {
        // Getting the interface is not counted as a call of the phone; queueing a request on it
        // is.
        const Status s = m_session->Check();
        if (IsFailure(s))
            return s;
        if (m_session->Phone().Rules().noBulk)
            return Status::NotSupported;
        *out = std::make_shared<SimBulk>(m_session, m_root);
        return Status::Ok;
    }

private:
    // The common path of the reading calls: enter the session, then run f on the object under one
    // read of the tree. An object outside m_root answers NotFound, just like one that does not
    // exist.
    template <class F>
    Status ReadObject(SimCall call, const std::u16string& id, F f)
    {
        return ReadObject(call, id, false, f);
    }
    // kept: the kept identification, read without meeting the phone.
    template <class F>
    Status ReadObject(SimCall call, const std::u16string& id, bool kept, F f)
    {
        const Status entered = kept ? Status::Ok : m_session->Enter(call);
        if (IsFailure(entered))
            return entered;
        return m_session->Phone().Read([&](const PhoneState& state) -> Status {
            const SimObject* o = state.Find(id);
            if (o == nullptr || !InScope(state, id, m_root))
                return Status::NotFound;
            return f(state, *o);
        });
    }

    // One value of a SetValues call on *o.
    Status SetOne(const PhoneState& state, SimObject* o, const Kx::PropKey& key, const PropValue& value,
                  HandleAllocator* handles, bool* moved)
    {
        // Judges one value against the object as changed so far by the same call, but against the
        // tree as it was before it. Apart from a new parent it changes nothing; the caller stores
        // the value on success.
        if (o->readOnly || NotWritable(key))
            return Status::AccessDenied;
        if (key == kObjectName || key == kObjectOriginalFileName) {
            if (value.Kind() != ValueKind::String || IsFailure(CheckObjectName(value.Text())))
                return Status::InvalidArgument;
            // Of the two names only the file name has to be unique among its siblings, and only on
            // the phone. A service object or an object without a parent is not compared.
            if (key == kObjectOriginalFileName && !o->parent.empty() && m_root == kDeviceObjectId) {
                const SimObject* same = ChildNamed(state, o->parent, value.Text());
                // Setting the name an object already has finds the object itself, which is no
                // clash.
                if (same != nullptr && same->id != o->id)
                    return Status::AlreadyExists;
            }
            return Status::Ok;
        }
        if (key == kObjectParentId) {
            if (value.Kind() != ValueKind::String)
                return Status::InvalidArgument;
            // Naming the present parent is a success without a move, so no handle is used and the
            // order stays.
            if (value.Text() == o->parent)
                return Status::Ok;
            const SimObject* target = state.Find(value.Text());
            // A move needs an object that can leave its place and a target in scope that takes
            // children. The last test refuses a target inside the object's own subtree: moving A
            // into its subfolder B would cut both off from the root in a circle.
            if (IsRootObject(*o) || target == nullptr || !InScope(state, target->id, m_root) ||
                !TakesChildren(*target, m_root) || InScope(state, target->id, o->id))
                return Status::InvalidParentObject;
            // The parent is held twice, as a field and as a value, and the two have to change
            // together. The fresh handle gives the object its place among the new siblings.
            o->parent = target->id;
            o->order = handles->Take();
            o->values.SetString(kObjectParentId, target->id);
            *moved = true;
            return Status::Ok;
        }
        return Status::Ok;
    }

    SessionPtr m_session;
    // The scope: the device object for the phone's content or a service object for its own.
    // Objects outside it are treated as not found.
    const std::u16string m_root;
};

// ---- resources ----

class SimResources : public Resources {
public:
    SimResources(SessionPtr session, std::u16string root) : m_session(std::move(session)), m_root(std::move(root)) {}

    Status GetSupportedResources(const std::u16string& id, KeyCollection* keys) override
    {
        keys->clear();
        return ReadResource(id, nullptr, [&](const PhoneState& state, const SimObject& o, uint64_t) {
            // The default resource is not in the resource table, as it follows from the object
            // itself, so it is added separately.
            if (HasDefault(o))
                keys->push_back(kResourceDefault);
            // The table is ordered by object id first, which keeps one object's resources side by
            // side; the loop stops at the first entry of another id.
            for (auto it = state.Resources().lower_bound({id, Kx::PropKey()});
                 it != state.Resources().end() && it->first.first == id; ++it)
                keys->push_back(it->first.second);
            return Status::Ok;
        });
    }

    Status GetResourceAttributes(const std::u16string& id, const Kx::PropKey& key, Values* attributes) override
    {
        attributes->Clear();
        // The rule is read once, before the tree is; whether the object is read-only is added
        // inside.
        const bool writable = m_session->Phone().Rules().resourceWrite;
        return ReadResource(id, &key, [&](const PhoneState&, const SimObject& o, uint64_t size) {
            attributes->SetUInt64(kResourceTotalSize, size);
            attributes->SetBool(kResourceCanRead, true);
            attributes->SetBool(kResourceCanWrite, writable && !o.readOnly);
            return Status::Ok;
        });
    }

    Status GetStream(const std::u16string& id, const Kx::PropKey& key, AccessMode mode, uint32_t* optimalBufferSize,
                     std::unique_ptr<Stream>* out) override
    {
        const Status entered = m_session->Enter(SimCall::StreamOpen);
        if (IsFailure(entered))
            return entered;
        PhoneFolder& phone = m_session->Phone();
        const FaultRules rules = phone.Rules();
        bool readOnly = false;
        uint64_t size = 0;
        bool hasFile = false;
        Status s = phone.Read([&](const PhoneState& state) -> Status {
            const SimObject* o = state.Find(id);
            if (o == nullptr || !InScope(state, id, m_root))
                return Status::NotFound;
            readOnly = o->readOnly;
            // An object can have a default resource without data. It then opens as an empty
            // stream: hasFile stays false and no file is looked for.
            if (key == kResourceDefault && HasDefault(*o)) {
                hasFile = o->hasData;
                size = o->hasData ? o->dataSize : 0;
                return Status::Ok;
            }
            const auto it = state.Resources().find({id, key});
            if (it == state.Resources().end())
                return Status::NotFound;
            hasFile = true;
            size = it->second;
            return Status::Ok;
        });
        if (IsFailure(s))
            return s;
        // An in and out value: a phone without a preferred size leaves what the caller put there.
        if (optimalBufferSize)
            *optimalBufferSize = rules.optimalSize != 0 ? rules.optimalSize : *optimalBufferSize;
        // A mode other than Read gives a stream that can only write. The read-only object is
        // tested before the phone's rule, so it answers AccessDenied even where the phone refuses
        // writing altogether.
        if (mode != AccessMode::Read) {
            if (readOnly)
                return Status::AccessDenied;
            if (!rules.resourceWrite)
                return Status::InvalidArgument;
            int fd = -1;
            std::string temp;
            // The bytes go to a temporary file, so the present data stays readable and whole until
            // Commit puts the new file in its place.
            s = phone.NewTempFile(&fd, &temp);
            if (IsFailure(s))
                return s;
            auto stream = std::make_unique<SimWriteStream>(
                m_session, m_root,
                key == kResourceDefault ? SimWriteStream::Mode::ReplaceData : SimWriteStream::Mode::ReplaceResource,
                fd, temp);
            stream->ForReplace(id, key);
            *out = std::move(stream);
            return Status::Ok;
        }
        int fd = -1;
        if (hasFile) {
            const std::string file = key == kResourceDefault ? PhoneFolder::DataFile(id)
                                                             : PhoneFolder::ResourceFile(id, key);
            // Opened relative to the phone's folder. O_NOFOLLOW refuses a symbolic link under that
            // name, and O_CLOEXEC keeps the descriptor from programs started meanwhile.
            fd = openat(phone.Fd(), file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0)
                return Status::FileNotFound;
        }
        *out = std::make_unique<SimReadStream>(m_session, fd, size, id);
        return Status::Ok;
    }

private:
    // Says which objects offer a default resource: those with data, and also those without as long
    // as they are neither folder, storage, device object nor without a parent. A contact without
    // data thus offers an empty one.
    static bool HasDefault(const SimObject& o)
    {
        return o.hasData || (!IsFolder(o) && !IsStorage(o) && !o.parent.empty() && o.id != kDeviceObjectId);
    }

    // f gets the object and the size of the resource key (when given).
    template <class F>
    Status ReadResource(const std::u16string& id, const Kx::PropKey* key, F f)
    {
        const Status entered = m_session->Enter(SimCall::Resources);
        if (IsFailure(entered))
            return entered;
        return m_session->Phone().Read([&](const PhoneState& state) -> Status {
            const SimObject* o = state.Find(id);
            if (o == nullptr || !InScope(state, id, m_root))
                return Status::NotFound;
            // Stays 0 when no key is given, as in the listing of resources, which ignores it.
            uint64_t size = 0;
            if (key != nullptr) {
                if (*key == kResourceDefault && HasDefault(*o)) {
                    size = o->hasData ? o->dataSize : 0;
                } else {
                    const auto it = state.Resources().find({id, *key});
                    if (it == state.Resources().end())
                        return Status::NotFound;
                    size = it->second;
                }
            }
            return f(state, *o, size);
        });
    }

    SessionPtr m_session;
    const std::u16string m_root;
};

// ---- content ----

class SimContent : public Content {
public:
    SimContent(SessionPtr session, std::u16string root) : m_session(std::move(session)), m_root(std::move(root)) {}

    Status EnumObjects(const std::u16string& parentId, std::unique_ptr<ObjectEnumerator>* out) override
    {
        const Status entered = m_session->Enter(SimCall::Enum);
        if (IsFailure(entered))
            return entered;
        // The ids are copied under one read, in the order of the children, so the enumerator needs
        // no hold on the tree later. An object without children gives an empty enumeration, not an
        // error.
        std::vector<std::u16string> ids;
        const Status s = m_session->Phone().Read([&](const PhoneState& state) -> Status {
            if (state.Find(parentId) == nullptr || !InScope(state, parentId, m_root))
                return Status::NotFound;
            if (const auto* children = state.Children(parentId)) {
                for (const auto& [order, id] : *children)
                    ids.push_back(id);
            }
            return Status::Ok;
        });
        if (IsFailure(s))
            return s;
        *out = std::make_unique<SimEnumerator>(m_session, std::move(ids));
        return Status::Ok;
    }

    Status GetProperties(std::shared_ptr<Properties>* out) override
    {
        // The weaker check lets a client still get this interface after the phone has left, which
        // it needs to read the identification the device object keeps. Resources have nothing of
        // that kind and use Check.
        const Status s = m_session->CheckKeepingIdentity();
        if (IsSuccess(s))
            *out = std::make_shared<SimProperties>(m_session, m_root);
        return s;
    }

    Status GetResources(std::shared_ptr<Resources>* out) override
    {
        const Status s = m_session->Check();
        if (IsSuccess(s))
            *out = std::make_shared<SimResources>(m_session, m_root);
        return s;
    }

    Status CreateObjectWithPropertiesOnly(const Values& values, std::u16string* newId) override
    {
        const Status entered = m_session->Enter(SimCall::Create);
        if (IsFailure(entered))
            return entered;
        const FaultRules rules = m_session->Phone().Rules();
        return m_session->Phone().Change([&](const PhoneState& state, Journal* journal) -> Status {
            SimObject o;
            const Status s = MakeNewObject(state, m_root, values, rules, journal, &o);
            if (IsFailure(s))
                return s;
            *newId = o.id;
            Kx::Guid type;
            // A typed object that is not a folder gets a size of 0 when none was given, so that a
            // client reading its size finds a value.
            if (!IsFolder(o) && o.values.GetGuid(kObjectContentType, &type) == Status::Ok && !o.values.Contains(kObjectSize))
                o.values.SetUInt64(kObjectSize, 0);
            journal->Put(o);
            return Status::Ok;
        });
    }

    Status CreateObjectWithPropertiesAndData(const Values& values, std::unique_ptr<Stream>* stream,
                                             uint32_t* optimalWriteSize) override
    {
        const Status entered = m_session->Enter(SimCall::CreateWithData);
        if (IsFailure(entered))
            return entered;
        PhoneFolder& phone = m_session->Phone();
        const FaultRules rules = phone.Rules();
        // A first check without a change, so that a bad request fails before any data is sent.
        // Nothing is reserved by it: the name and parent are judged once more at the commit, where
        // another object may have taken the name.
        Status s = phone.Read([&](const PhoneState& state) -> Status {
            std::u16string parent;
            return CheckNewObject(state, m_root, values, true, rules, &parent);
        });
        if (IsFailure(s))
            return s;
        uint64_t size = 0;
        s = values.GetUInt64(kObjectSize, &size);
        if (IsFailure(s))
            return Status::InvalidArgument;
        int fd = -1;
        std::string temp;
        s = phone.NewTempFile(&fd, &temp);
        if (IsFailure(s))
            return s;
        auto out = std::make_unique<SimWriteStream>(m_session, m_root, SimWriteStream::Mode::Create, fd, temp);
        out->ForCreate(values, size);
        *stream = std::move(out);
        // Set even when the phone has no preferred size, in which case the caller gets 0; opening
        // an existing resource keeps the caller's value instead.
        if (optimalWriteSize)
            *optimalWriteSize = rules.optimalSize;
        return Status::Ok;
    }

    Status Delete(bool recursive, const std::vector<std::u16string>& ids, std::vector<PropValue>* results) override
    {
        if (results)
            results->clear();
        const Status entered = m_session->Enter(SimCall::Delete);
        if (IsFailure(entered))
            return entered;
        PhoneFolder& phone = m_session->Phone();
        // Counted once per call and by kind, whatever becomes of the items.
        phone.Counters().Add(CounterSlot(recursive ? SimCounter::DeletesRecursive : SimCounter::DeletesFlat));
        std::vector<Status> items;
        // Files of the removed objects, gathered during the change and unlinked after it has
        // succeeded. Unlinking inside it would leave objects without data if the change failed.
        std::vector<std::string> files;
        if (const auto forced = phone.Faults().ItemError(SimCall::Delete)) {
            items.assign(ids.size(), *forced);
        } else {
            const Status s = phone.Change([&](const PhoneState& state, Journal* journal) -> Status {
                std::vector<std::u16string> removed;
                for (const std::u16string& id : ids) {
                    items.push_back(DeleteOne(state, id, recursive, journal, &removed, &files));
                }
                // Ok even when single items failed, so that the deletions that worked are kept.
                // The failures reach the caller through items.
                return Status::Ok;
            });
            if (IsFailure(s))
                return s;
            for (const std::string& f : files)
                phone.Unlink(f);
        }
        if (results)
            *results = AsResults(items);
        return CombinedStatus(items);
    }

    Status GetObjectIdsFromPersistentUniqueIds(const std::vector<std::u16string>& persistentIds,
                                               std::vector<PropValue>* objectIds) override
    {
        objectIds->clear();
        const Status entered = m_session->Enter(SimCall::PersistentIds);
        if (IsFailure(entered))
            return entered;
        return m_session->Phone().Read([&](const PhoneState& state) -> Status {
            // One entry per id asked for, in the same order. An unknown id, or one outside the
            // scope, gives an empty value that holds its place.
            for (const std::u16string& puid : persistentIds) {
                const std::u16string* id = state.ByPersistentId(puid);
                objectIds->push_back(id != nullptr && InScope(state, *id, m_root) ? PropValue::FromString(*id)
                                                                                  : PropValue());
            }
            return Status::Ok;
        });
    }

    Status Copy(const std::vector<std::u16string>& ids, const std::u16string& destinationId,
                std::vector<PropValue>* results) override
    {
        return CopyOrMove(SimCall::Copy, ids, destinationId, results);
    }

    Status Move(const std::vector<std::u16string>& ids, const std::u16string& destinationId,
                std::vector<PropValue>* results) override
    {
        return CopyOrMove(SimCall::Move, ids, destinationId, results);
    }

private:
    // Deletes one object with what lies below it, or nothing at all. Its removals go into the
    // journal while the tree keeps its old state, so removed carries them to the later ids of the
    // same call.
    Status DeleteOne(const PhoneState& state, const std::u16string& id, bool recursive, Journal* journal,
                     std::vector<std::u16string>* removed, std::vector<std::string>* files)
    {
        const SimObject* o = state.Find(id);
        // An id given twice, or one inside a folder that an earlier id removed, answers NotFound
        // as if the calls had been made one after the other.
        if (o == nullptr || !InScope(state, id, m_root) ||
            std::find(removed->begin(), removed->end(), id) != removed->end())
            return Status::NotFound;
        if (IsRootObject(*o) || id == m_root)
            return Status::AccessDenied;
        // Of the storages that refuse writing, one kind also refuses deletes; on the others an
        // object can still be deleted. WriteProtected has found a storage, so the pointer is not
        // null here.
        if (WriteProtected(state, id)) {
            const SimObject* storage = StorageOf(state, id);
            uint32_t access = 0;
            if (storage->values.GetUInt32(kStorageAccessCapability, &access) == Status::Ok &&
                access == static_cast<uint32_t>(StorageAccess::ReadOnlyWithoutDelete))
                return Status::WriteProtected;
        }
        if (state.Children(id) != nullptr && !recursive)
            return Status::Other; // a folder that is not empty
        std::vector<const SimObject*> subtree;
        SubtreePostOrder(state, id, &subtree);
        // The whole subtree is checked before the first removal. One object that must stay keeps
        // the folder and everything in it.
        for (const SimObject* each : subtree) {
            if (!CanDelete(*each))
                return Status::AccessDenied;
        }
        // The list has children before their folder, so the journal does not remove a parent while
        // entries for its children are still to come.
        for (const SimObject* each : subtree) {
            journal->Remove(each->id);
            removed->push_back(each->id);
            if (each->hasData)
                files->push_back(PhoneFolder::DataFile(each->id));
            for (auto it = state.Resources().lower_bound({each->id, Kx::PropKey()});
                 it != state.Resources().end() && it->first.first == each->id; ++it)
                files->push_back(PhoneFolder::ResourceFile(each->id, it->first.second));
        }
        return Status::Ok;
    }

    Status CopyOrMove(SimCall call, const std::vector<std::u16string>& ids, const std::u16string& destinationId,
                      std::vector<PropValue>* results)
    {
        if (results)
            results->clear();
        const Status entered = m_session->Enter(call);
        if (IsFailure(entered))
            return entered;
        PhoneFolder& phone = m_session->Phone();
        std::vector<Status> items;
        // Holds the data files of copies already moved into place. If the change then fails, no
        // object stands for them, so they are unlinked below.
        std::vector<std::string> temps;
        if (const auto forced = phone.Faults().ItemError(call)) {
            items.assign(ids.size(), *forced);
        } else {
            const Status s = phone.Change([&](const PhoneState& state, Journal* journal) -> Status {
                // Faults of the destination fail the whole call and leave the results empty.
                // Faults of a single object go into items, and the others go on.
                const SimObject* target = state.Find(destinationId);
                if (target == nullptr || !InScope(state, destinationId, m_root))
                    return Status::NotFound;
                if (!TakesChildren(*target, m_root) || target->hasData)
                    return Status::InvalidParentObject;
                if (WriteProtected(state, destinationId))
                    return Status::WriteProtected;
                // One allocator for all items, so that each copy or move gets a handle of its own;
                // they are recorded once after the last.
                HandleAllocator handles(state);
                for (const std::u16string& id : ids)
                    items.push_back(CopyOrMoveOne(state, call, id, *target, &handles, journal, &temps));
                handles.Record(journal);
                return Status::Ok;
            });
            if (IsFailure(s)) {
                for (const std::string& t : temps)
                    phone.Unlink(t);
                return s;
            }
        }
        if (results)
            *results = AsResults(items);
        return CombinedStatus(items);
    }

    Status CopyOrMoveOne(const PhoneState& state, SimCall call, const std::u16string& id, const SimObject& target,
                         HandleAllocator* handles, Journal* journal, std::vector<std::string>* placed)
    {
        const SimObject* o = state.Find(id);
        if (o == nullptr || !InScope(state, id, m_root))
            return Status::NotFound;
        if (IsRootObject(*o))
            return Status::AccessDenied;
        // A namesake in the destination refuses the item. An object already in that folder is let
        // through, since the namesake found may be the object itself.
        if (ChildNamed(state, target.id, NameOf(*o)) != nullptr && o->parent != target.id)
            return Status::AlreadyExists;
        if (call == SimCall::Move) {
            if (o->readOnly)
                return Status::AccessDenied;
            // A folder cannot go into its own subtree, as it would no longer hang from the root.
            if (InScope(state, target.id, o->id))
                return Status::InvalidParentObject;
            // A move keeps the id and the persistent id. Only the parent and the order change, so
            // the children need no entry of their own and the data file, named by the id, stays
            // where it is.
            SimObject moved = *o;
            moved.parent = target.id;
            moved.order = handles->Take();
            moved.values.SetString(kObjectParentId, target.id);
            journal->Put(moved);
            return Status::Ok;
        }
        // Single objects alone are copied; a folder is refused even when it is empty.
        if (state.Children(id) != nullptr || IsFolder(*o))
            return Status::NotSupported;
        const uint64_t handle = handles->Take();
        SimObject copy = *o;
        // The copy is an object of its own: new id, new persistent id and a new order. The id and
        // parent are held both as fields and as values, so both have to be set.
        copy.id = HexId(u'o', handle);
        copy.parent = target.id;
        copy.order = handle;
        // A copy of a read-only object can be changed and deleted.
        copy.readOnly = false;
        copy.values.SetString(kObjectId, copy.id);
        copy.values.SetString(kObjectParentId, target.id);
        copy.values.SetString(kObjectPersistentUniqueId, NewPersistentId());
        // The data is first copied to a temporary file and then moved, so a copy that breaks off
        // leaves nothing under the final name. The object enters the journal after that.
        if (o->hasData) {
            PhoneFolder& phone = m_session->Phone();
            const int in = openat(phone.Fd(), PhoneFolder::DataFile(id).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (in < 0)
                return Status::FileNotFound;
            std::string temp;
            uint64_t copied = 0;
            const Status s = phone.NewTempCopy(in, &temp, &copied);
            close(in);
            if (IsFailure(s))
                return s;
            const std::string file = PhoneFolder::DataFile(copy.id);
            if (IsFailure(phone.Place(temp, file))) {
                phone.Unlink(temp);
                return Status::Other;
            }
            placed->push_back(file);
        }
        journal->Put(copy);
        return Status::Ok;
    }

    SessionPtr m_session;
    const std::u16string m_root;
};

} // namespace

std::shared_ptr<Content> MakeSimContent(std::shared_ptr<SimSession> session, std::u16string root)
{
    return std::make_shared<SimContent>(std::move(session), std::move(root));
}

// ---- BulkRequest ----

BulkSource MadeSets(std::vector<Values> sets)
{
    return [sets = std::move(sets), next = size_t{0}](size_t count, std::vector<Values>* out, bool* done) mutable {
        // The sets are delivered once: they move into their batches.
        for (; count > 0 && next < sets.size(); --count)
            out->push_back(std::move(sets[next++]));
        *done = next == sets.size();
        return Status::Ok;
    };
}

BulkRequest::BulkRequest(std::shared_ptr<SimSession> session, Kx::Guid context, std::shared_ptr<BulkCallback> callback,
                         BulkSource source, uint32_t batch, bool neverEnds,
                         std::optional<uint32_t> goneAfter)
    : m_session(std::move(session)), m_context(context), m_callback(std::move(callback)), m_source(std::move(source)),
      m_batch(std::max<uint32_t>(batch, 1)), m_neverEnds(neverEnds), m_goneAfter(goneAfter)
{
}

// A std::thread destroyed while joinable ends the program, so Cancel has to join or detach it
// first.
BulkRequest::~BulkRequest() { Cancel(); }

Status BulkRequest::Start()
{
    // The join lock is taken before m_lock, and Cancel never holds both at once, so the two cannot
    // block each other.
    std::lock_guard<std::mutex> j(m_joinLock);
    std::lock_guard<std::mutex> g(m_lock);
    // A request runs once. One cancelled before its start never runs, and its callback hears
    // nothing.
    if (m_started || m_cancelled)
        return Status::Unexpected;
    m_started = true;
    // m_lock is held until m_runId is set. A callback that calls Cancel right away waits for it
    // there, and so recognises its own thread instead of trying to join itself.
    m_thread = std::thread([self = shared_from_this()] { self->Run(); });
    m_runId = m_thread.get_id();
    return Status::Ok;
}

// Stops the delivery and, on another thread, returns once the request's thread has ended. Can be
// called repeatedly and before Start. A callback that is running is not broken off: the thread
// sees the mark before its next batch.
void BulkRequest::Cancel()
{
    bool own = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_cancelled = true;
        own = m_runId == std::this_thread::get_id();
    }
    // Wakes a request that has delivered its sets and, by the phone's rules, does not end by
    // itself.
    m_wake.notify_all();
    if (own) {
        // A callback that drops the last reference ends here on the
        // request's own thread, which cannot wait for itself. Another
        // caller waiting for it holds the lock and sees to the thread.
        std::unique_lock<std::mutex> j(m_joinLock, std::try_to_lock);
        if (j.owns_lock() && m_thread.joinable())
            m_thread.detach();
        return;
    }
    // A second caller waits here until the first has seen the thread end.
    std::lock_guard<std::mutex> j(m_joinLock);
    if (m_thread.joinable())
        m_thread.join();
}

// Runs on the request's thread: OnStart, then the batches, then OnEnd exactly once, whichever way
// the loop is left.
void BulkRequest::Run()
{
    const std::shared_ptr<BulkCallback> callback = m_callback;
    auto cancelled = [this] {
        std::lock_guard<std::mutex> g(m_lock);
        return m_cancelled;
    };
    // The callback's answers do not change what the phone delivers.
    IgnoreStatus(callback->OnStart(m_context));
    Status end = Status::Ok;
    uint32_t delivered = 0;
    // Batches of m_batch objects, each made just before it goes. Where a
    // batch ends with more to come, its last object's values are split:
    // half in this batch, the rest (with the object id again) opening the
    // next, as phones deliver them.
    // The sets are made a few batches ahead, under one read of the tree.
    constexpr size_t kMadeAhead = 256;
    std::vector<Values> current, made;
    size_t taken = 0;
    bool sourceDone = false;
    for (;;) {
        // Fills one batch, refilling made from the source when it runs out. A batch that opens
        // with a carried rest takes one object less: with a batch of 3 the first holds 3 objects,
        // the second the rest and 2 new ones.
        while (current.size() < m_batch) {
            if (taken == made.size()) {
                if (sourceDone)
                    break;
                made.clear();
                taken = 0;
                const Status read = m_source(std::max<size_t>(kMadeAhead, m_batch), &made, &sourceDone);
                // A failed read also drops the sets already gathered for this batch; what was
                // delivered before stays with the reader.
                if (IsFailure(read)) {
                    end = read;
                    break;
                }
                // Back to the loop's head, because the source may have made nothing, for instance
                // when the remaining objects are gone.
                continue;
            }
            current.push_back(std::move(made[taken++]));
        }
        if (IsFailure(end) || current.empty())
            break;
        // True when nothing follows this batch. Its last object then goes whole, as there would be
        // no next batch to carry the rest.
        const bool done = sourceDone && taken == made.size();
        Values carry;
        if (!done && current.size() >= m_batch) {
            Values& last = current.back();
            std::vector<Kx::PropKey> keys;
            for (const auto& [key, value] : last.Items()) {
                if (key != kObjectId)
                    keys.push_back(key);
            }
            // With five keys beside the id, two stay and three are carried. A single key is not
            // split, so a carried rest shrinks until it goes whole even when batches hold one
            // object.
            if (keys.size() >= 2) {
                const PropValue* id = last.Find(kObjectId);
                if (id != nullptr)
                    carry.Set(kObjectId, *id);
                for (size_t k = keys.size() / 2; k < keys.size(); ++k) {
                    // Copied before it is removed, as Find points into the set.
                    carry.Set(keys[k], *last.Find(keys[k]));
                    last.Remove(keys[k]);
                }
            }
        }
        // With a value of 2 the first two batches arrive. When a third is ready the phone leaves,
        // and the check below ends the request with the session's failure before that batch is
        // sent.
        if (m_goneAfter && delivered == *m_goneAfter)
            IgnoreStatus(m_session->MarkGone()); // the phone is gone whatever the marker's answer
        // Asked before the session check, so a request cancelled by the client ends as Cancelled
        // even if the phone has left as well.
        if (cancelled()) {
            end = Status::Cancelled;
            break;
        }
        const Status alive = m_session->Check();
        if (IsFailure(alive)) {
            end = alive;
            break;
        }
        IgnoreStatus(callback->OnProgressTaking(m_context, std::move(current)));
        ++delivered;
        // Moving from a vector leaves its content unspecified, so it is emptied before the rest
        // opens the next batch.
        current.clear();
        if (!carry.Empty())
            current.push_back(std::move(carry));
    }
    // Stands for a phone that sends its sets but no end: OnEnd is held back until somebody
    // cancels. Failed requests end at once.
    if (IsSuccess(end) && m_neverEnds) {
        std::unique_lock<std::mutex> g(m_lock);
        m_wake.wait(g, [this] { return m_cancelled; });
        end = Status::Cancelled;
    }
    // Catches a cancel that came during or after the last batch, so that it is not reported as a
    // complete delivery.
    if (IsSuccess(end) && cancelled())
        end = Status::Cancelled;
    IgnoreStatus(callback->OnEnd(m_context, end));
}

} // namespace Kx::Platform::pd::sim
