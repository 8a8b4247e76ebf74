/*
 * Gives the portable-device tests a temporary folder of simulated phones and short helpers for the
 * steps from a device manager down to an object's bytes. A PhoneRoot makes phones in its folder
 * and a manager that looks there; OpenDevice, ContentOf, PropertiesOf and ResourcesOf then each
 * fetch the next interface. Those fetching helpers record a test failure themselves, while the
 * listing, reading and writing helpers hand a Status back for the test to judge. BulkRecorder
 * collects what a bulk request reports, under a lock.
 */
#pragma once
// Shared by the portable-device suites: a private folder of simulated
// phones, and the few steps every suite takes with a device.

#include "KxPortableDevices.h"
#include "KxSimPhone.h"
#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace Kx::Platform::pd {

// Statuses print by name in failure messages.
inline void PrintTo(Status s, std::ostream* os) { *os << StatusName(s); }

} // namespace Kx::Platform::pd

namespace PdTest {

namespace pd = Kx::Platform::pd;
namespace sim = Kx::Platform::pd::sim;
using pd::Status;

// A fresh 0700 folder of simulated phones, removed with everything in it.
class PhoneRoot {
public:
    const std::string& Path() const { return m_path; }
    std::string Folder(const std::string& name) const { return m_path + "/" + name; }

    // A phone in folder `name`; its device path is "sim:<name>" unless the
    // options name one.
    std::unique_ptr<sim::SimPhone> Make(const std::string& name, const sim::PhoneOptions& options = {}) const
    {
        std::unique_ptr<sim::SimPhone> phone;
        std::string error;
        const Status s = sim::SimPhone::Create(Folder(name), options, &phone, &error);
        EXPECT_EQ(s, Status::Ok) << error;
        return phone;
    }

    // The manager gets the same folder that Make fills, with real phones switched off, so that a
    // device attached to the machine has no part in the test.
    std::shared_ptr<pd::DeviceManager> Manager() const
    {
        pd::ManagerOptions o;
        o.simulatedRoot = m_path;
        o.realPhones = false;
        return pd::CreateDeviceManager(o);
    }

private:
    // Must stay declared before m_path, which is initialised from it; members are built in the
    // order of their declaration.
    KxTest::TempDir m_dir;
    std::string m_path = m_dir.String();
};

inline pd::ClientInfo TestClient()
{
    pd::ClientInfo c;
    c.name = u"Tests";
    c.majorVersion = 1;
    return c;
}

// Returns null when the open fails. The EXPECT does not stop the test, so a caller must check the
// pointer before using it.
inline std::shared_ptr<pd::Device> OpenDevice(pd::DeviceManager& manager, const std::u16string& path)
{
    auto device = manager.CreateDevice();
    const Status s = device->Open(path, TestClient());
    EXPECT_EQ(s, Status::Ok);
    return s == Status::Ok ? device : nullptr;
}

inline std::shared_ptr<pd::Content> ContentOf(pd::Device& device)
{
    std::shared_ptr<pd::Content> content;
    EXPECT_EQ(device.GetContent(&content), Status::Ok);
    return content;
}

inline std::shared_ptr<pd::Properties> PropertiesOf(pd::Content& content)
{
    std::shared_ptr<pd::Properties> properties;
    EXPECT_EQ(content.GetProperties(&properties), Status::Ok);
    return properties;
}

inline std::shared_ptr<pd::Resources> ResourcesOf(pd::Content& content)
{
    std::shared_ptr<pd::Resources> resources;
    EXPECT_EQ(content.GetResources(&resources), Status::Ok);
    return resources;
}

// Replaces *ids with the children of parent, fetched seven at a time so that larger folders take
// several Next calls. Ten children, for example, come as 7 and then 3. If a later call fails, the
// ids gathered so far stay in *ids beside the failure status.
inline Status ChildIds(pd::Content& content, const std::u16string& parent, std::vector<std::u16string>* ids)
{
    ids->clear();
    std::unique_ptr<pd::ObjectEnumerator> e;
    Status s = content.EnumObjects(parent, &e);
    std::vector<std::u16string> batch;
    while (pd::IsSuccess(s)) {
        // The loop relies on Next replacing the contents of batch; ids left from the last round
        // would be added twice. Status::False marks the end but may come with a last, partly
        // filled batch, so the ids are added before it is tested.
        s = e->Next(7, &batch);
        ids->insert(ids->end(), batch.begin(), batch.end());
        if (s == Status::False)
            return Status::Ok;
    }
    return s;
}

// The text value of one key, or "" when unreadable.
inline std::u16string TextOf(pd::Properties& properties, const std::u16string& id, const Kx::PropKey& key)
{
    pd::Values v;
    std::u16string text;
    const pd::KeyCollection keys{key};
    // Both calls must answer exactly Ok. Any other status, even one that counts as success, gives
    // the empty text.
    if (properties.GetValues(id, &keys, &v) == Status::Ok && v.GetString(key, &text) == Status::Ok)
        return text;
    return {};
}

// The child of parent with that original file name, or "".
inline std::u16string ChildNamed(pd::Content& content, const std::u16string& parent, const std::u16string& name)
{
    // Asks for the name of one child after another and returns the first exact match, so with two
    // children of one name the enumeration order decides. A failed listing also gives "", which a
    // caller cannot tell from a missing child.
    std::vector<std::u16string> ids;
    if (ChildIds(content, parent, &ids) != Status::Ok)
        return {};
    auto properties = PropertiesOf(content);
    for (const auto& id : ids) {
        if (TextOf(*properties, id, pd::kObjectOriginalFileName) == name)
            return id;
    }
    return {};
}

// Writes every byte, writing again what the phone did not take; a thousand
// passes in a row that move nothing end it with Status::Other.
inline Status WriteAll(pd::Stream& stream, std::string_view bytes, size_t chunk)
{
    // Counts the bytes the stream has taken, not those offered. With 10 bytes and a chunk of 4, a
    // second write that takes just 1 leaves done at 5; the next write offers 4 from there, and the
    // last one offers 1. Empty input returns Ok without a write.
    size_t done = 0;
    int idle = 0;
    while (done < bytes.size()) {
        size_t written = 0;
        const Status s = stream.Write(bytes.data() + done, std::min(chunk, bytes.size() - done), &written);
        if (pd::IsFailure(s))
            return s;
        done += written;
        idle = written == 0 ? idle + 1 : 0;
        if (idle >= 1000)
            return Status::Other;
    }
    return Status::Ok;
}

// A short read is not the end: reading goes on until a successful read brings no bytes. For that
// reason chunk must not be 0, or the first read would look like the end. After a failure *out
// holds what was read before it.
inline Status ReadAll(pd::Stream& stream, std::string* out, size_t chunk = 65536)
{
    out->clear();
    std::string buffer(chunk, '\0');
    for (;;) {
        size_t got = 0;
        const Status s = stream.Read(buffer.data(), buffer.size(), &got);
        if (pd::IsFailure(s))
            return s;
        if (got == 0)
            return Status::Ok;
        out->append(buffer.data(), got);
    }
}

// The size is declared before any data is written, so it has to match the bytes that follow;
// CreateFile passes bytes.size(). The name is set under two keys, and ChildNamed searches by the
// original file name.
inline pd::Values FileValues(const std::u16string& parent, const std::u16string& name, uint64_t size)
{
    pd::Values v;
    v.SetString(pd::kObjectParentId, parent);
    v.SetString(pd::kObjectName, name);
    v.SetString(pd::kObjectOriginalFileName, name);
    v.SetUInt64(pd::kObjectSize, size);
    v.SetGuid(pd::kObjectContentType, pd::kContentTypeGenericFile);
    v.SetGuid(pd::kObjectFormat, pd::kFormatUnspecified);
    return v;
}

// Unlike FileValues it sets no size, and the format says that the object consists of properties
// alone.
inline pd::Values FolderValues(const std::u16string& parent, const std::u16string& name)
{
    pd::Values v;
    v.SetString(pd::kObjectParentId, parent);
    v.SetString(pd::kObjectName, name);
    v.SetString(pd::kObjectOriginalFileName, name);
    v.SetGuid(pd::kObjectContentType, pd::kContentTypeFolder);
    v.SetGuid(pd::kObjectFormat, pd::kFormatPropertiesOnly);
    return v;
}

// Creates a file with data and commits it; *id receives its object id.
inline Status CreateFile(pd::Content& content, const std::u16string& parent, const std::u16string& name,
                         std::string_view bytes, std::u16string* id, size_t chunk = 65536)
{
    // Each step runs only if the one before succeeded, so the status returned is that of the first
    // failure. The id is asked for after Commit, and a failure before that leaves *id untouched.
    // The optimal size is received but not used; chunk sets the size of the writes.
    std::unique_ptr<pd::Stream> stream;
    uint32_t optimal = 0;
    Status s = content.CreateObjectWithPropertiesAndData(FileValues(parent, name, bytes.size()), &stream, &optimal);
    if (pd::IsSuccess(s))
        s = WriteAll(*stream, bytes, chunk);
    if (pd::IsSuccess(s))
        s = stream->Commit();
    if (pd::IsSuccess(s))
        s = stream->GetObjectId(id);
    return s;
}

inline Status ReadContent(pd::Content& content, const std::u16string& id, std::string* bytes)
{
    auto resources = ResourcesOf(content);
    std::unique_ptr<pd::Stream> stream;
    uint32_t optimal = 0;
    Status s = resources->GetStream(id, pd::kResourceDefault, pd::AccessMode::Read, &optimal, &stream);
    // If the stream cannot be opened, *bytes keeps its old contents, because it is ReadAll that
    // clears it.
    return pd::IsSuccess(s) ? ReadAll(*stream, bytes) : s;
}

// Records what a bulk request delivers.
class BulkRecorder : public pd::BulkCallback {
public:
    Status OnStart(const Kx::Guid&) override { return Status::Ok; }
    Status OnProgress(const Kx::Guid&, const std::vector<pd::Values>& batch) override
    {
        // Callbacks may come on another thread than the test's, so the recorder's state changes
        // under the lock. One entry goes into each vector per call, which makes threads[i] the
        // thread that delivered batches[i].
        std::lock_guard<std::mutex> g(lock);
        threads.push_back(std::this_thread::get_id());
        batches.push_back(batch);
        return Status::Ok;
    }
    Status OnEnd(const Kx::Guid&, Status s) override
    {
        std::lock_guard<std::mutex> g(lock);
        ended = true;
        endStatus = s;
        return Status::Ok;
    }
    // Once this answers true, endStatus is final for that request, since OnEnd sets both under one
    // lock.
    bool Ended()
    {
        std::lock_guard<std::mutex> g(lock);
        return ended;
    }
    size_t Batches()
    {
        std::lock_guard<std::mutex> g(lock);
        return batches.size();
    }

    // A test that reads the fields directly while callbacks may still arrive must hold this lock.
    // It is not recursive, so Ended and Batches must not be called while holding it.
    std::mutex lock;
    std::vector<std::vector<pd::Values>> batches;
    std::vector<std::thread::id> threads;
    bool ended = false;
    Status endStatus = Status::Ok;
};

// The first storage of an open device.
inline std::u16string FirstStorage(pd::Content& content)
{
    // Storages are listed as the children of the device object, and the first in enumeration order
    // is taken. A device without one gives "", with no test failure recorded here.
    std::vector<std::u16string> ids;
    EXPECT_EQ(ChildIds(content, pd::kDeviceObjectId, &ids), Status::Ok);
    return ids.empty() ? std::u16string() : ids.front();
}

} // namespace PdTest
