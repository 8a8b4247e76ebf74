// Resources of stored objects: one rtable row per (object, resource) in the
// "_res" file, with its property list and content; and the write-back of the
// resources an object holds pending.
#include "KxDatabase.h"

#include "KxDbResStream.h"
#include "KxGuidList.h"
#include "KxListItf.h"
#include "KxObjectItf.h"
#include "KxPropertyList.h"
#include "KxStream.h"
#include "KxString.h"
#include "KxVariant.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Kx::Result;

namespace {

constexpr Kx::Guid kResourceCategory = Kx::Guid::FromString("{be37ebb2-73e6-4545-aab9-43adb245c537}");
constexpr Kx::PropKey kResourceSize{kResourceCategory, 0x10};
constexpr Kx::PropKey kResourceUrl{kResourceCategory, 0x30};
constexpr Kx::PropKey kResourceHash{kResourceCategory, 0x60};

// Resource-manager listing kinds and the scope of the object's own copy.
constexpr uint32_t kPendingWritten = 2;
constexpr uint32_t kPendingDeleted = 3;
constexpr uint8_t kOwnCopy = 1;

// The "Resource url" text of a property list, when it has one.
bool LinkOf(IKxPropertyList* properties, std::u16string* url)
{
    CKxPtr<IKxVariant> v;
    if (!properties || properties->GetValue(kResourceUrl, v.ResetForOutput()) != Kx::KX_OK || v->GetType() != 30)
        return false;
    CKxPtr<IKxString> s;
    if (v->GetString(s.ResetForOutput()) != Kx::KX_OK)
        return false;
    url->assign(s->GetBuffer(), s->GetLength());
    return true;
}

std::string RealPath(const std::string& path)
{
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::basic_string<uint8_t> SavedForm(IKxPropertyList* properties)
{
    CKxPtr<IKxSerialization> ser;
    Kx::CheckResult(ser.QueryFrom(properties));
    std::basic_string<uint8_t> bytes;
    Kx::CheckResult(Kx::SaveToBytes(ser, &bytes));
    return bytes;
}

// The whole content of a stream, read from its start.
std::vector<uint8_t> ReadAll(IKxResStream* in)
{
    uint64_t size = 0;
    Kx::CheckResult(in->GetSize(&size));
    if (size > Kx::kMaxLoadBytes)
        throw Kx::EKX_OUT_OF_RANGE;
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    size_t done = 0;
    while (done < buffer.size()) {
        uint32_t len = static_cast<uint32_t>(std::min<size_t>(buffer.size() - done, 1u << 24));
        const Result r = in->Read(&len, buffer.data() + done, 0);
        if (r == Kx::EKX_NO_DATA || (Kx::Succeeded(r) && len == 0))
            break;
        Kx::CheckResult(r);
        done += len;
    }
    buffer.resize(done);
    return buffer;
}

} // namespace

Result CKxDatabase::FindResourceRow(const Kx::Guid& id, const Kx::Guid& resource, int64_t* objectRow,
                                    int64_t* resourceRow, int64_t* tableRow)
{
    Result r = GetRowId(id, objectRow);
    if (Kx::Failed(r))
        return r;
    r = GetRowId(resource, resourceRow);
    if (Kx::Failed(r))
        return r;
    Kx::SqliteStmtPtr stmt;
    stmt.Prepare(m_resources, "SELECT ROWID FROM rtable WHERE oid=? AND rid=?", &m_resourceCache);
    stmt.BindInt64(1, *objectRow);
    stmt.BindInt64(2, *resourceRow);
    if (!stmt.Step())
        return Kx::EKX_NOT_FOUND;
    if (stmt.ColumnType(0) != SQLITE_INTEGER)
        return Kx::EKX_UNKNOWN_ERROR;
    *tableRow = stmt.ColumnInt64(0);
    return Kx::KX_OK;
}

Result CKxDatabase::GetResourceIds(Kx::Guid id, IKxGuidList** out)
{
    return Kx::Guard([&]() -> Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        if (!m_main || !m_resources)
            return Kx::EKX_NOT_INITIALIZED;
        CKxPtr<IKxGuidList> list;
        list.Assign(new CKxGuidList());
        *out = list.Get();
        (*out)->AddRef();
        int64_t row = 0;
        if (GetRowId(id, &row) != Kx::KX_OK)
            return Kx::KX_OK;
        Kx::SqliteStmtPtr stmt;
        stmt.Prepare(m_resources, "SELECT rid FROM rtable WHERE oid=?", &m_resourceCache);
        stmt.BindInt64(1, row);
        while (stmt.Step(Kx::SqliteStmtPtr::OnBusyExhausted::Busy)) {
            if (stmt.ColumnType(0) != SQLITE_INTEGER)
                return Kx::EKX_UNKNOWN_ERROR;
            Kx::Guid resource;
            if (GetObjectIdByRowId(stmt.ColumnInt64(0), &resource) == Kx::KX_OK)
                Kx::CheckResult(list->Add(resource));
        }
        return Kx::KX_OK;
    });
}

Result CKxDatabase::GetResourceProperties(Kx::Guid id, Kx::Guid resource, IKxPropertyList** out)
{
    return Kx::Guard([&]() -> Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        if (!m_main || !m_resources)
            return Kx::EKX_NOT_INITIALIZED;
        int64_t objectRow = 0, resourceRow = 0;
        Result r = GetRowId(id, &objectRow);
        if (Kx::Failed(r))
            return r;
        r = GetRowId(resource, &resourceRow);
        if (Kx::Failed(r))
            return r;
        Kx::SqliteStmtPtr stmt;
        stmt.Prepare(m_resources, "SELECT rprops FROM rtable WHERE oid=? AND rid=?", &m_resourceCache);
        stmt.BindInt64(1, objectRow);
        stmt.BindInt64(2, resourceRow);
        if (!stmt.Step() || stmt.ColumnType(0) != SQLITE_BLOB)
            return Kx::EKX_NOT_FOUND;
        CKxPtr<IKxPropertyList> list;
        list.Assign(new CKxPropertyList());
        CKxPtr<IKxSerialization> ser;
        Kx::CheckResult(ser.QueryFrom(list.Get()));
        CKxBufferStreamer stream(const_cast<void*>(sqlite3_column_blob(stmt.Get(), 0)),
                                 static_cast<uint32_t>(sqlite3_column_bytes(stmt.Get(), 0)));
        Kx::CheckResult(ser->Load(&stream));
        *out = list.Detach();
        return Kx::KX_OK;
    });
}

Result CKxDatabase::SetResourceProperties(Kx::Guid id, Kx::Guid resource, IKxPropertyList* properties)
{
    return Kx::Guard([&]() -> Result {
        if (!m_main || !m_resources)
            return Kx::EKX_NOT_INITIALIZED;
        // Written outside Atomically: once SQLite undid the owner's
        // transaction, a resource written now would land on its own, under
        // an id row the file no longer holds (another id takes it next).
        if (OwnerTransactionLost()) {
            ForgetCachedIds();
            return Kx::EKX_DATABASE_ABORT;
        }
        if (!properties)
            return Kx::EKX_INVALID_PARAMETER;
        int64_t objectRow = 0, resourceRow = 0;
        Result r = GetRowId(id, &objectRow);
        if (Kx::Failed(r))
            return r;
        r = GetRowId(resource, &resourceRow);
        if (Kx::Failed(r))
            return r;
        const std::basic_string<uint8_t> saved = SavedForm(properties);
        Kx::SqliteStmtPtr stmt;
        stmt.Prepare(m_resources, "UPDATE rtable SET rprops=? WHERE oid=? AND rid=?", &m_resourceCache);
        stmt.BindBlob(1, saved.data(), saved.size());
        stmt.BindInt64(2, objectRow);
        stmt.BindInt64(3, resourceRow);
        stmt.Run();
        return Kx::KX_OK;
    });
}

Result CKxDatabase::CreateResource(Kx::Guid id, Kx::Guid resource, uint64_t size, IKxPropertyList* properties,
                                   IKxResStream** out)
{
    return Kx::Guard([&]() -> Result {
        if (!m_main || !m_resources)
            return Kx::EKX_INVALID_HANDLE;
        // Written outside Atomically: once SQLite undid the owner's
        // transaction, a resource written now would land on its own, under
        // an id row the file no longer holds (another id takes it next).
        if (OwnerTransactionLost()) {
            ForgetCachedIds();
            return Kx::EKX_DATABASE_ABORT;
        }
        int64_t objectRow = 0, resourceRow = 0, tableRow = 0;
        Result r = FindResourceRow(id, resource, &objectRow, &resourceRow, &tableRow);
        if (Kx::Succeeded(r))
            return Kx::EKX_ALREADY_EXIST;
        if (r != Kx::EKX_NOT_FOUND)
            return r;
        objectRow = RowIdOrInsert(id);
        resourceRow = RowIdOrInsert(resource);
        CKxPtr<CKxDbResStream> stream;
        stream.Assign(new CKxDbResStream(this, objectRow, resourceRow, true, true, properties));
        Kx::CheckResult(stream->OpenDevice(3));
        Kx::CheckResult(stream->SetSize(size));
        if (out) {
            *out = stream.Detach();
            return Kx::KX_OK;
        }
        // Without a stream to hand out, the row is stored at once.
        r = stream->Flush(0);
        const Result closed = stream->Close();
        return Kx::Failed(r) ? r : closed;
    });
}

Result CKxDatabase::OpenResourceStream(Kx::Guid id, Kx::Guid resource, uint32_t mode, IKxResStream** out)
{
    return Kx::Guard([&]() -> Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        if (!m_main || !m_resources)
            return Kx::EKX_INVALID_HANDLE;
        int64_t objectRow = 0, resourceRow = 0, tableRow = 0;
        Result r = FindResourceRow(id, resource, &objectRow, &resourceRow, &tableRow);
        if (Kx::Failed(r))
            return r;
        CKxPtr<IKxPropertyList> properties;
        r = GetResourceProperties(id, resource, properties.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        std::u16string url;
        if (LinkOf(properties, &url))
            return OpenLink(url, mode, out);
        const bool writable = (mode & 2) != 0;
        CKxPtr<CKxDbResStream> stream;
        stream.Assign(new CKxDbResStream(this, objectRow, resourceRow, writable, false,
                                         writable ? properties.Get() : nullptr));
        Kx::CheckResult(stream->OpenDevice(3));
        // For reading, the whole content is in memory before the first read.
        if (mode & 1)
            Kx::CheckResult(stream->Commit());
        *out = stream.Detach();
        return Kx::KX_OK;
    });
}

Result CKxDatabase::OpenLink(const std::u16string& url, uint32_t mode, IKxResStream** out)
{
    // A link's address comes from whoever wrote the resource's properties,
    // so it opens only a regular file inside a folder the owner serves, and
    // only for reading.
    if (mode & 2)
        return Kx::EKX_NO_PERMISSION;
    const std::string path = Kx::ToUtf8String(url);
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return Kx::EKX_NO_PERMISSION;
    const std::string real = RealPath(path);
    if (real.empty())
        return Kx::EKX_FILE_OPENING_FAILED;
    bool inside = false;
    for (const std::string& root : m_linkRoots) {
        std::string base = RealPath(root);
        if (base.empty())
            continue;
        if (base.back() != '/')
            base += '/';
        inside = inside || real.compare(0, base.size(), base) == 0;
    }
    if (!inside)
        return Kx::EKX_NO_PERMISSION;
    const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return Kx::EKX_FILE_OPENING_FAILED;
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Kx::EKX_FILE_OPENING_FAILED;
    if (static_cast<uint64_t>(st.st_size) > Kx::kMaxLoadBytes)
        return Kx::EKX_OUT_OF_RANGE;
    CKxPtr<CKxLinkResStream> stream;
    stream.Assign(new CKxLinkResStream());
    Kx::CheckResult(stream->Hold(static_cast<uint64_t>(st.st_size)));
    std::vector<uint8_t>& bytes = stream->Bytes();
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    Kx::CheckResult(stream->OpenDevice(1));
    *out = stream.Detach();
    return Kx::KX_OK;
}

Result CKxDatabase::DeleteResource(Kx::Guid id, Kx::Guid resource)
{
    return Kx::Guard([&]() -> Result {
        if (!m_main || !m_resources)
            return Kx::EKX_NOT_INITIALIZED;
        // Written outside Atomically: once SQLite undid the owner's
        // transaction, a resource written now would land on its own, under
        // an id row the file no longer holds (another id takes it next).
        if (OwnerTransactionLost()) {
            ForgetCachedIds();
            return Kx::EKX_DATABASE_ABORT;
        }
        int64_t objectRow = 0, resourceRow = 0;
        Result r = GetRowId(id, &objectRow);
        if (Kx::Failed(r))
            return r;
        r = GetRowId(resource, &resourceRow);
        if (Kx::Failed(r))
            return r;
        RunStatement(m_resources, &m_resourceCache, "DELETE FROM rtable WHERE oid=? AND rid=?",
                     {objectRow, resourceRow});
        return Kx::KX_OK;
    });
}

Result CKxDatabase::WriteResources(IKxObject* object)
{
    // Without a resource file there is nothing to write, and no savepoint to
    // pay for; what is pending stays so.
    Kx::Guid id;
    if (object && !m_resources && !OwnerTransactionLost() && object->GetOid(&id) == Kx::KX_OK)
        return Kx::KX_OK;
    return Atomically([&] { return WriteResourcesInTransaction(object); });
}

Result CKxDatabase::WriteResourcesInTransaction(IKxObject* object)
{
    return Kx::Guard([&]() -> Result {
        if (!object)
            return Kx::EKX_INVALID_PARAMETER;
        Kx::Guid id;
        Kx::CheckResult(object->GetOid(&id));
        CKxPtr<IKxResourceManager> manager;
        Result r = manager.QueryFrom(object);
        // An object without a resource manager, or a database without a
        // resource file, has nothing to write here; what is pending stays so.
        if (r == Kx::EKX_NOT_SUPPORTED_INTERFACE || !m_resources)
            return Kx::KX_OK;
        if (Kx::Failed(r))
            return r;
        // Every resource is tried; the first failure is the result, and then
        // the manager keeps all it holds pending for another try.
        Result first = Kx::KX_OK;
        const auto keep = [&](Result result) {
            if (Kx::Failed(result) && Kx::Succeeded(first))
                first = result;
        };
        // SQLite undoes the whole transaction on some failures (a full file,
        // a rollback a trigger asks for): the record's other writes are gone
        // with it, and a resource written after that would land on its own.
        const bool inTransaction = !sqlite3_get_autocommit(m_main);
        const auto transactionLost = [&] { return inTransaction && sqlite3_get_autocommit(m_main) != 0; };

        CKxPtr<IKxGuidList> written;
        if (manager->GetResourceIds(written.ResetForOutput(), kPendingWritten) == Kx::KX_OK && written) {
            const uint32_t n = written->GetCount();
            for (uint32_t i = 0; i < n; ++i) {
                Kx::Guid resource;
                if (written->GetAt(i, &resource) != Kx::KX_OK)
                    continue;
                if (transactionLost())
                    break;
                keep(Kx::Guard([&]() -> Result {
                    CKxPtr<IKxPropertyList> properties;
                    Kx::CheckResult(manager->GetResourceInfo(resource, properties.ResetForOutput(), kOwnCopy));
                    int64_t objectRow = 0, resourceRow = 0, tableRow = 0;
                    const bool existed =
                        m_resources && FindResourceRow(id, resource, &objectRow, &resourceRow, &tableRow) == Kx::KX_OK;
                    std::u16string url;
                    if (LinkOf(properties, &url)) {
                        // A link keeps no content: its properties are all there
                        // is to store, and the file it names is not touched.
                        if (existed)
                            return SetResourceProperties(id, resource, properties);
                        return CreateResource(id, resource, 1, properties, nullptr);
                    }
                    CKxPtr<IKxResStream> in;
                    Kx::CheckResult(manager->GetResourceStream(resource, 1, in.ResetForOutput(), kOwnCopy));
                    const std::vector<uint8_t> content = ReadAll(in);
                    Kx::CheckResult(in->Close());
                    CKxPtr<IKxResStream> out;
                    if (existed)
                        Kx::CheckResult(OpenResourceStream(id, resource, 2, out.ResetForOutput()));
                    else
                        Kx::CheckResult(CreateResource(id, resource, content.size(), properties, out.ResetForOutput()));
                    Kx::CheckResult(out->SetSize(content.size()));
                    uint32_t len = static_cast<uint32_t>(content.size());
                    if (len)
                        Kx::CheckResult(out->Write(&len, content.data()));
                    Kx::CheckResult(out->Flush(10000));
                    Kx::CheckResult(out->Close());
                    if (!existed)
                        return Kx::KX_OK;
                    // The manager's properties replace the stored ones; the
                    // size and hash of the content just stored stay with them.
                    CKxPtr<IKxPropertyList> merged;
                    merged.Assign(new CKxPropertyList());
                    Kx::CheckResult(merged->CopyFrom(properties));
                    CKxPtr<IKxVariant> v;
                    v.Assign(new CKxVariant());
                    Kx::CheckResult(v->SetUInt64(content.size()));
                    Kx::CheckResult(merged->SetValue(kResourceSize, v));
                    Kx::CheckResult(v->SetUInt64(Kx::HashBytes64(content.data(), content.size())));
                    Kx::CheckResult(merged->SetValue(kResourceHash, v));
                    return SetResourceProperties(id, resource, merged);
                }));
            }
        }

        CKxPtr<IKxGuidList> deleted;
        if (manager->GetResourceIds(deleted.ResetForOutput(), kPendingDeleted) == Kx::KX_OK && deleted) {
            const uint32_t n = deleted->GetCount();
            for (uint32_t i = 0; i < n; ++i) {
                Kx::Guid resource;
                if (deleted->GetAt(i, &resource) != Kx::KX_OK)
                    continue;
                if (transactionLost())
                    break;
                // A resource this database never stored is already gone.
                const Result gone = DeleteResource(id, resource);
                if (gone != Kx::EKX_NOT_FOUND)
                    keep(gone);
            }
        }
        if (transactionLost()) {
            // The ids the undone writes entered are gone from the file.
            ForgetCachedIds();
            return Kx::Failed(first) ? first : Kx::EKX_DATABASE_ABORT;
        }
        if (Kx::Failed(first))
            return first;
        // All is stored: the manager forgets what was pending. Managers
        // answer the null id with "not found" (or have nothing to forget);
        // the resources are stored either way.
        Kx::IgnoreResult(manager->DeleteResource(Kx::Guid(), kOwnCopy));
        return Kx::KX_OK;
    });
}
