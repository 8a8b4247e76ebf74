/*
 * Wraps an opened phone device so that a lost connection is noted whichever call meets it.
 * WatchPhone puts the first wrapper around the device; from there the wrappers spread by
 * themselves, since a call that hands out a content, property, resource, stream, listing or bulk
 * object replaces it with a watched one. Each wrapper forwards to its inner object and passes the
 * phone's status through Seen, which returns it unchanged, so callers get the answers the bare
 * device would give. The wrappers share one PhoneConnectionWatch and carry the generation of the
 * connection they came from, which a successful Open on the device moves on.
 */
#include "WpdWatchedPhone.h"

#include "KxWpdResult.h"

namespace Kx::Wpd {

// Returns s in every case, so a call can be wrapped in it without changing its outcome. For
// example, a content made under generation 0 keeps passing 0; once the device is opened again the
// current generation is 1, and a lost connection reported by that old content no longer counts.
pd::Status PhoneConnectionWatch::Seen(pd::Status s, uint64_t generation)
{
    // The flag is only ever raised here. A later success does not lower it, because some calls may
    // still be answered after the phone is gone; Reset is what clears it.
    if (MapWpdError(s) == EKX_CONNECTION_LOST && generation == m_generation.load())
        m_metGone = true;
    return s;
}

void PhoneConnectionWatch::Reset()
{
    // The generation moves on before the flag is cleared. In the reverse order, an object of the
    // old connection could still match and raise the flag again just after the clear.
    ++m_generation;
    m_metGone = false;
}

namespace {

// The watch of the connection an object was made from: an object of an
// earlier connection of the same device (opened again) tells nothing.
class Watch {
public:
    // The generation is read once, here. Copies of a Watch keep that number, so an object made
    // from a watched object belongs to the same connection as its parent, even when it is handed
    // out after a reopening.
    explicit Watch(std::shared_ptr<PhoneConnectionWatch> watch)
        : m_watch(std::move(watch)), m_generation(m_watch->Generation())
    {
    }
    pd::Status Seen(pd::Status s) const { return m_watch->Seen(s, m_generation); }

private:
    // Must stay declared before m_generation: members are initialized in declaration order, and
    // the constructor reads the generation through m_watch after the parameter has been moved
    // from.
    std::shared_ptr<PhoneConnectionWatch> m_watch;
    uint64_t m_generation;
};

class WatchedEnumerator : public pd::ObjectEnumerator {
public:
    WatchedEnumerator(std::unique_ptr<pd::ObjectEnumerator> inner, Watch watch)
        : m_inner(std::move(inner)), m_watch(std::move(watch))
    {
    }
    pd::Status Next(uint32_t count, std::vector<std::u16string>* ids) override
    {
        // Success codes come back as they are too, among them pd::Status::False, by which the
        // contact library's listing loop knows that it has the last object.
        return m_watch.Seen(m_inner->Next(count, ids));
    }

private:
    std::unique_ptr<pd::ObjectEnumerator> m_inner;
    Watch m_watch;
};

class WatchedStream : public pd::Stream {
public:
    // Takes sole ownership of the inner stream, which is destroyed with the wrapper. Destruction
    // yields no status, so a phone lost while writing is noted only through a call such as Write
    // or Commit.
    WatchedStream(std::unique_ptr<pd::Stream> inner, Watch watch) : m_inner(std::move(inner)), m_watch(std::move(watch))
    {
    }
    pd::Status Read(void* buffer, size_t size, size_t* got) override
    {
        return m_watch.Seen(m_inner->Read(buffer, size, got));
    }
    pd::Status Write(const void* data, size_t size, size_t* written) override
    {
        return m_watch.Seen(m_inner->Write(data, size, written));
    }
    pd::Status Commit() override { return m_watch.Seen(m_inner->Commit()); }
    pd::Status Revert() override { return m_watch.Seen(m_inner->Revert()); }
    pd::Status Seek(uint64_t position) override { return m_watch.Seen(m_inner->Seek(position)); }
    pd::Status SetSize(uint64_t size) override { return m_watch.Seen(m_inner->SetSize(size)); }
    pd::Status GetSize(uint64_t* size) override { return m_watch.Seen(m_inner->GetSize(size)); }
    pd::Status GetObjectId(std::u16string* id) override { return m_watch.Seen(m_inner->GetObjectId(id)); }

private:
    std::unique_ptr<pd::Stream> m_inner;
    Watch m_watch;
};

// A stream made by a call, watched; none when the call made none.
void WatchStream(std::unique_ptr<pd::Stream>* stream, const Watch& watch)
{
    // A wrapper around an empty pointer would look like a usable stream to the caller and fail on
    // its first call, so an empty pointer stays empty.
    if (*stream)
        *stream = std::make_unique<WatchedStream>(std::move(*stream), watch);
}

// Sits between the phone's bulk read and the caller's callback, so statuses run both ways through
// it. What the inner callback returns is the caller's own answer and says nothing about the phone;
// it is passed on without being noted.
class WatchedBulkCallback : public pd::BulkCallback {
public:
    WatchedBulkCallback(std::shared_ptr<pd::BulkCallback> inner, Watch watch)
        : m_inner(std::move(inner)), m_watch(std::move(watch))
    {
    }
    pd::Status OnStart(const Kx::Guid& context) override { return m_inner->OnStart(context); }
    pd::Status OnProgress(const Kx::Guid& context, const std::vector<pd::Values>& batch) override
    {
        return m_inner->OnProgress(context, batch);
    }
    // Forwarded to the inner method of the same name with the batch still movable, so a callback
    // that takes the values over gets them without a copy.
    pd::Status OnProgressTaking(const Kx::Guid& context, std::vector<pd::Values>&& batch) override
    {
        return m_inner->OnProgressTaking(context, std::move(batch));
    }
    pd::Status OnEnd(const Kx::Guid& context, pd::Status status) override
    {
        // The status handed in here is how the read itself ended, which the answer of Start cannot
        // tell. It is noted before the inner callback runs, so a caller that asks MetGone from its
        // OnEnd already sees the loss.
        return m_inner->OnEnd(context, m_watch.Seen(status));
    }

private:
    std::shared_ptr<pd::BulkCallback> m_inner;
    Watch m_watch;
};

class WatchedBulk : public pd::PropertiesBulk {
public:
    WatchedBulk(std::shared_ptr<pd::PropertiesBulk> inner, Watch watch)
        : m_inner(std::move(inner)), m_watch(std::move(watch))
    {
    }
    pd::Status QueueGetValuesByObjectFormat(const Kx::Guid& format, const std::u16string& parentId, uint32_t depth,
        const pd::KeyCollection* keys, std::shared_ptr<pd::BulkCallback> callback, Kx::Guid* context) override
    {
        // A null callback is passed on as null. Wrapped, it would reach the inner object as a
        // valid callback and be dereferenced at the first event.
        if (callback)
            callback = std::make_shared<WatchedBulkCallback>(std::move(callback), m_watch);
        return m_watch.Seen(
            m_inner->QueueGetValuesByObjectFormat(format, parentId, depth, keys, std::move(callback), context));
    }
    pd::Status Start(const Kx::Guid& context) override { return m_watch.Seen(m_inner->Start(context)); }
    pd::Status Cancel(const Kx::Guid& context) override { return m_watch.Seen(m_inner->Cancel(context)); }

private:
    std::shared_ptr<pd::PropertiesBulk> m_inner;
    Watch m_watch;
};

class WatchedProperties : public pd::Properties {
public:
    WatchedProperties(std::shared_ptr<pd::Properties> inner, Watch watch)
        : m_inner(std::move(inner)), m_watch(std::move(watch))
    {
    }
    pd::Status GetSupportedProperties(const std::u16string& id, pd::KeyCollection* keys) override
    {
        return m_watch.Seen(m_inner->GetSupportedProperties(id, keys));
    }
    pd::Status GetPropertyAttributes(const std::u16string& id, const Kx::PropKey& key, pd::Values* attributes) override
    {
        return m_watch.Seen(m_inner->GetPropertyAttributes(id, key, attributes));
    }
    pd::Status GetValues(const std::u16string& id, const pd::KeyCollection* keys, pd::Values* out) override
    {
        return m_watch.Seen(m_inner->GetValues(id, keys, out));
    }
    pd::Status SetValues(const std::u16string& id, const pd::Values& values, pd::Values* results) override
    {
        return m_watch.Seen(m_inner->SetValues(id, values, results));
    }
    pd::Status Delete(const std::u16string& id, const pd::KeyCollection& keys) override
    {
        return m_watch.Seen(m_inner->Delete(id, keys));
    }
    pd::Status GetBulk(std::shared_ptr<pd::PropertiesBulk>* out) override
    {
        const pd::Status s = m_watch.Seen(m_inner->GetBulk(out));
        // Hands on a copy of m_watch and not a fresh Watch: the bulk object belongs to the
        // connection of these properties, even if the device has been opened again since.
        if (*out)
            *out = std::make_shared<WatchedBulk>(std::move(*out), m_watch);
        return s;
    }

private:
    std::shared_ptr<pd::Properties> m_inner;
    Watch m_watch;
};

class WatchedResources : public pd::Resources {
public:
    WatchedResources(std::shared_ptr<pd::Resources> inner, Watch watch)
        : m_inner(std::move(inner)), m_watch(std::move(watch))
    {
    }
    pd::Status GetSupportedResources(const std::u16string& id, pd::KeyCollection* keys) override
    {
        return m_watch.Seen(m_inner->GetSupportedResources(id, keys));
    }
    pd::Status GetResourceAttributes(const std::u16string& id, const Kx::PropKey& key, pd::Values* attributes) override
    {
        return m_watch.Seen(m_inner->GetResourceAttributes(id, key, attributes));
    }
    pd::Status GetStream(const std::u16string& id, const Kx::PropKey& key, pd::AccessMode mode,
        uint32_t* optimalBufferSize, std::unique_ptr<pd::Stream>* out) override
    {
        // The status is kept aside because the stream still has to be wrapped before returning.
        // The wrapping goes by whether there is a stream and not by the status.
        const pd::Status s = m_watch.Seen(m_inner->GetStream(id, key, mode, optimalBufferSize, out));
        WatchStream(out, m_watch);
        return s;
    }

private:
    std::shared_ptr<pd::Resources> m_inner;
    Watch m_watch;
};

class WatchedContent : public pd::Content {
public:
    WatchedContent(std::shared_ptr<pd::Content> inner, Watch watch)
        : m_inner(std::move(inner)), m_watch(std::move(watch))
    {
    }
    pd::Status EnumObjects(const std::u16string& parentId, std::unique_ptr<pd::ObjectEnumerator>* out) override
    {
        const pd::Status s = m_watch.Seen(m_inner->EnumObjects(parentId, out));
        if (*out)
            *out = std::make_unique<WatchedEnumerator>(std::move(*out), m_watch);
        return s;
    }
    pd::Status GetProperties(std::shared_ptr<pd::Properties>* out) override
    {
        const pd::Status s = m_watch.Seen(m_inner->GetProperties(out));
        if (*out)
            *out = std::make_shared<WatchedProperties>(std::move(*out), m_watch);
        return s;
    }
    pd::Status GetResources(std::shared_ptr<pd::Resources>* out) override
    {
        const pd::Status s = m_watch.Seen(m_inner->GetResources(out));
        if (*out)
            *out = std::make_shared<WatchedResources>(std::move(*out), m_watch);
        return s;
    }
    pd::Status CreateObjectWithPropertiesOnly(const pd::Values& values, std::u16string* newId) override
    {
        return m_watch.Seen(m_inner->CreateObjectWithPropertiesOnly(values, newId));
    }
    pd::Status CreateObjectWithPropertiesAndData(
        const pd::Values& values, std::unique_ptr<pd::Stream>* stream, uint32_t* optimalWriteSize) override
    {
        const pd::Status s
            = m_watch.Seen(m_inner->CreateObjectWithPropertiesAndData(values, stream, optimalWriteSize));
        // The new object's data goes through this stream after the call has returned, so without
        // the wrapper a phone lost in the middle of the upload would go unnoticed.
        WatchStream(stream, m_watch);
        return s;
    }
    pd::Status Delete(
        bool recursive, const std::vector<std::u16string>& ids, std::vector<pd::PropValue>* results) override
    {
        // Only the status of the whole call is looked at. The values for the single objects in
        // results reach the caller unread, here as in Copy and Move.
        return m_watch.Seen(m_inner->Delete(recursive, ids, results));
    }
    pd::Status GetObjectIdsFromPersistentUniqueIds(
        const std::vector<std::u16string>& persistentIds, std::vector<pd::PropValue>* objectIds) override
    {
        return m_watch.Seen(m_inner->GetObjectIdsFromPersistentUniqueIds(persistentIds, objectIds));
    }
    pd::Status Copy(const std::vector<std::u16string>& ids, const std::u16string& destinationId,
        std::vector<pd::PropValue>* results) override
    {
        return m_watch.Seen(m_inner->Copy(ids, destinationId, results));
    }
    pd::Status Move(const std::vector<std::u16string>& ids, const std::u16string& destinationId,
        std::vector<pd::PropValue>* results) override
    {
        return m_watch.Seen(m_inner->Move(ids, destinationId, results));
    }

private:
    std::shared_ptr<pd::Content> m_inner;
    Watch m_watch;
};

// Unlike the other wrappers, this one holds the shared watch itself and no fixed generation, since
// the device object lives on across a reopening and has to speak for whichever connection is
// current.
class WatchedDevice : public pd::Device {
public:
    WatchedDevice(std::shared_ptr<pd::Device> inner, std::shared_ptr<PhoneConnectionWatch> watch)
        : m_inner(std::move(inner)), m_watch(std::move(watch))
    {
    }
    // Opened again on the same object (new credentials): a new connection.
    pd::Status Open(const std::u16string& devicePath, const pd::ClientInfo& client) override
    {
        // The status of Open is not passed to Seen. A failed Open leaves generation and flag as
        // they were, so a loss met earlier is still on record for the next attempt.
        const pd::Status s = m_inner->Open(devicePath, client);
        if (pd::IsSuccess(s))
            m_watch->Reset();
        return s;
    }
    // Closing does not move the generation on. Objects of the closed connection still count as
    // current until an Open succeeds.
    pd::Status Close() override { return m_inner->Close(); }
    pd::Status Cancel() override { return m_inner->Cancel(); }
    pd::Status GetContent(std::shared_ptr<pd::Content>* out) override
    {
        // Read once, before the call, and used for both the status and the content. Reading it
        // again afterwards could tie the content to a later connection if another thread reopened
        // the device in between.
        const Watch watch = Now();
        const pd::Status s = watch.Seen(m_inner->GetContent(out));
        if (*out)
            *out = std::make_shared<WatchedContent>(std::move(*out), watch);
        return s;
    }
    pd::Status GetSupportedVendorOpcodes(std::vector<uint32_t>* opcodes) override
    {
        // Since C++17 the object before the dot is evaluated ahead of the arguments, so Now()
        // takes the generation before the phone is asked, as GetContent does explicitly.
        return Now().Seen(m_inner->GetSupportedVendorOpcodes(opcodes));
    }
    pd::Status ExecuteVendorCommand(
        uint16_t opcode, const std::vector<uint32_t>& params, pd::VendorResponse* response) override
    {
        return Now().Seen(m_inner->ExecuteVendorCommand(opcode, params, response));
    }
    pd::Status BeginVendorRead(
        uint16_t opcode, const std::vector<uint32_t>& params, pd::VendorTransfer* transfer) override
    {
        return Now().Seen(m_inner->BeginVendorRead(opcode, params, transfer));
    }
    pd::Status BeginVendorWrite(
        uint16_t opcode, const std::vector<uint32_t>& params, uint64_t totalSize, pd::VendorTransfer* transfer) override
    {
        return Now().Seen(m_inner->BeginVendorWrite(opcode, params, totalSize, transfer));
    }
    pd::Status ReadVendorData(const std::u16string& context, void* buffer, size_t size, size_t* got) override
    {
        // A vendor transfer is known by a context string and has no wrapper of its own. Each step
        // therefore counts for the connection open at that step, not for the one in which the
        // transfer began.
        return Now().Seen(m_inner->ReadVendorData(context, buffer, size, got));
    }
    pd::Status WriteVendorData(const std::u16string& context, const void* data, size_t size, size_t* written) override
    {
        return Now().Seen(m_inner->WriteVendorData(context, data, size, written));
    }
    pd::Status EndVendorTransfer(const std::u16string& context, pd::VendorResponse* response) override
    {
        return Now().Seen(m_inner->EndVendorTransfer(context, response));
    }

private:
    // The connection open now.
    Watch Now() const { return Watch(m_watch); }

    std::shared_ptr<pd::Device> m_inner;
    std::shared_ptr<PhoneConnectionWatch> m_watch;
};

} // namespace

std::shared_ptr<pd::Device> WatchPhone(std::shared_ptr<pd::Device> device, std::shared_ptr<PhoneConnectionWatch>* watch)
{
    *watch = std::make_shared<PhoneConnectionWatch>();
    // The caller has its watch by now, with nothing met, so it can ask MetGone without a null
    // check even when there is no device.
    if (!device)
        return device;
    return std::make_shared<WatchedDevice>(std::move(device), *watch);
}

} // namespace Kx::Wpd
