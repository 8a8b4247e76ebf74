// Resources: rows and streams (write, flush, read back, size 0), links
// confined to the owner's folders, and the write-back of an object's
// pending resources.
#include "DatabaseFixture.h"

#include "KxGuidList.h"
#include "KxIdentity.h"
#include "KxPropertyList.h"
#include "KxResourceStreamMemory.h"
#include "KxString.h"

#include <fstream>
#include <map>
#include <set>

using namespace DbTest;

namespace {

// Category of the resource property keys below; the tests use it to look into and fill the
// property lists of resources.
constexpr Kx::Guid kResCat = Kx::Guid::FromString("{be37ebb2-73e6-4545-aab9-43adb245c537}");
// The size as the database reports it among a resource's properties, read as an unsigned 64-bit
// number by StoredSize.
constexpr Kx::PropKey kResourceSize{kResCat, 0x10};
// Makes a resource a link: its bytes come from the file named here and not from the resource's
// row.
constexpr Kx::PropKey kResourceUrl{kResCat, 0x30};
// A plain text property, used to see that a resource's properties are stored and replaced along
// with its content.
constexpr Kx::PropKey kResourceDescription{kResCat, 0x50};
constexpr Kx::Guid kThumbnailType = Kx::Guid::FromString("{f4da7e35-b9fe-c84c-b06a-0553fe78e262}");
constexpr Kx::Guid kContent = Kx::Guid::FromString("{07ce65f7-ea20-8b42-8e73-0bb4668707af}");

// Builds a property list from key and value pairs. Empty braces give an empty list, which is not
// the same as passing nullptr.
CKxPtr<IKxPropertyList> Props(std::initializer_list<std::pair<Kx::PropKey, CKxPtr<IKxVariant>>> values)
{
    CKxPtr<IKxPropertyList> list;
    list.Assign(new CKxPropertyList());
    for (const auto& [k, v] : values)
        EXPECT_EQ(Kx::KX_OK, list->SetValue(k, v));
    return list;
}

// Reads to the end in pieces of at most 7 bytes, so longer contents need several reads: the 15
// bytes of "hello, resource" take at least three. A failed read ends the loop like the end of the
// stream does, and the comparison in the caller then shows the short text.
std::string ReadAll(IKxResStream* s)
{
    std::string out;
    char buf[7];
    for (;;) {
        // The length goes in as room and comes back as bytes read, so it has to be reset on each
        // turn; otherwise one short read would shrink all the following ones.
        uint32_t len = sizeof buf;
        if (s->Read(&len, buf, 0) != Kx::KX_OK || len == 0)
            return out;
        out.append(buf, len);
    }
}

// Writes the bytes in one call and hands back its result. An empty string is passed on as a write
// of length 0.
Kx::Result Write(IKxResStream* s, const std::string& bytes)
{
    uint32_t len = static_cast<uint32_t>(bytes.size());
    return s->Write(&len, bytes.data());
}

// A resource manager with resources pending to be written or deleted.
// Held on the test's stack, counted as the one reference from the start.
class FakeManager : public CKxKeptT<Kx::NoBase, IKxResourceManager> {
public:
    FakeManager() { StartCounted(); }

    // Kind 2 lists the resources to write and kind 3 those to delete; another kind gets an empty
    // list. The ids follow the order of the map, which the test of the lost transaction depends
    // on.
    Kx::Result GetResourceIds(IKxGuidList** out, uint32_t kind) override
    {
        CKxPtr<IKxGuidList> list;
        list.Assign(new CKxGuidList());
        for (const auto& [id, r] : pending)
            if ((kind == 2 && !r.deleted) || (kind == 3 && r.deleted)) {
                EXPECT_EQ(Kx::KX_OK, list->Add(id));
            }
        *out = list.Detach();
        return Kx::KX_OK;
    }
    Kx::Result GetSupportedResources(IKxGuidList**) override { return Kx::EKX_NOT_SUPPORTED; }
    // Hands out the entry's own list with an added reference, which the caller has to release. An
    // entry asked for here must have a list, because AddRef is called through it.
    Kx::Result GetResourceInfo(Kx::Guid id, IKxPropertyList** out, uint8_t) override
    {
        auto it = pending.find(id);
        if (it == pending.end())
            return Kx::EKX_NOT_FOUND;
        *out = it->second.properties.Get();
        (*out)->AddRef();
        return Kx::KX_OK;
    }
    Kx::Result SetResourceInfo(Kx::Guid, IKxPropertyList*, uint8_t) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result CreateResource(Kx::Guid, uint64_t, IKxResStream**, IKxPropertyList*, uint8_t) override
    {
        return Kx::EKX_NOT_SUPPORTED;
    }
    // Each call returns a new memory stream over a copy of the content. Reading it uses nothing
    // up, so a write that failed can be tried again with the same bytes.
    Kx::Result GetResourceStream(Kx::Guid id, uint32_t, IKxResStream** out, uint8_t) override
    {
        auto it = pending.find(id);
        if (it == pending.end())
            return Kx::EKX_NOT_FOUND;
        CKxPtr<CKxResourceStreamMemory> s;
        s.Assign(new CKxResourceStreamMemory());
        s->Bytes().assign(it->second.content.begin(), it->second.content.end());
        EXPECT_EQ(Kx::KX_OK, s->OpenDevice(1));
        *out = s.Detach();
        return Kx::KX_OK;
    }
    // A null id means all resources and empties `pending`; a single id is accepted without effect.
    // The tests therefore take an empty map as the sign that a write went through and told the
    // manager, and a filled one as the sign that it did not.
    Kx::Result DeleteResource(Kx::Guid id, uint8_t) override
    {
        if (id.IsNull()) // the in-memory object forwards every call with its own scope
            pending.clear();
        return Kx::KX_OK;
    }

    // One resource waiting for the next write. `deleted` chooses between the two lists of
    // GetResourceIds; for a link the content stays empty and the properties carry the url.
    struct Pending {
        bool deleted = false;
        std::string content;
        CKxPtr<IKxPropertyList> properties;
    };
    // Ordered by id, so the order in which resources are offered for writing is fixed by the ids a
    // test picks.
    std::map<Kx::Guid, Pending> pending;
};

} // namespace

// Opens the database with resources enabled and stores one object to own them. The helpers look at
// a resource from two sides: its raw row in the companion file, and what the database answers for
// it.
class DatabaseResources : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        ASSERT_EQ(OpenDb(Kx::Db::kOpenResources), Kx::KX_OK);
        object = Kx::NewGuid();
        ASSERT_EQ(m_db->WriteObject(NewObject(object, Kx::Guid()), 0), Kx::KX_OK);
    }

    // One column of the resource's row, read by the sqlite3 tool.
    std::string Column(const std::string& expression, const Kx::Guid& resource)
    {
        // The rows are in the companion file "objects_res", keyed by the row numbers of owner and
        // resource instead of their ids.
        std::string out = Sqlite3(PathOf("objects_res"), "SELECT " + expression + " FROM rtable WHERE oid=" +
                                                             std::to_string(RowOf(object)) + " AND rid=" +
                                                             std::to_string(RowOf(resource)));
        // The tool ends its output with a newline; without it, "8" can be compared directly. A
        // resource without a row gives an empty string.
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    // Asks the database for the size instead of reading the row, and answers all bits set when no
    // size comes back, so that a missing size is not mistaken for 0.
    uint64_t StoredSize(const Kx::Guid& resource)
    {
        CKxPtr<IKxPropertyList> props;
        EXPECT_EQ(m_db->GetResourceProperties(object, resource, props.ResetForOutput()), Kx::KX_OK);
        CKxPtr<IKxVariant> v;
        uint64_t size = ~0ull;
        if (props && props->GetValue(kResourceSize, v.ResetForOutput()) == Kx::KX_OK) {
            EXPECT_EQ(Kx::KX_OK, v->GetUInt64(&size));
        }
        return size;
    }

    // Reads the content through a stream opened in mode 1. A failed open is already reported by
    // the expectation, so the empty string returned then cannot pass unnoticed.
    std::string Stored(const Kx::Guid& resource)
    {
        CKxPtr<IKxResStream> s;
        EXPECT_EQ(m_db->OpenResourceStream(object, resource, 1, s.ResetForOutput()), Kx::KX_OK);
        return s ? ReadAll(s) : "";
    }

    // Id of the owner, new for each test and stored by SetUp.
    Kx::Guid object;
};

// Without an output stream the row is created at once and filled with zeros.
TEST_F(DatabaseResources, CreatedWithoutStreamHoldsZerosOfItsSize)
{
    ASSERT_EQ(m_db->CreateResource(object, kThumbnailType, 8, Props({{kResourceDescription, Text(u"cover")}}), nullptr),
              Kx::KX_OK);
    // Sixteen hex digits are the eight zero bytes asked for, so the content really has the stated
    // size.
    EXPECT_EQ(Column("hex(rdata)", kThumbnailType), "0000000000000000");
    EXPECT_EQ(Column("rsize", kThumbnailType), "8");
    EXPECT_EQ(StoredSize(kThumbnailType), 8u);
    CKxPtr<IKxPropertyList> props;
    ASSERT_EQ(m_db->GetResourceProperties(object, kThumbnailType, props.ResetForOutput()), Kx::KX_OK);
    CKxPtr<IKxVariant> description;
    EXPECT_EQ(props->GetValue(kResourceDescription, description.ResetForOutput()), Kx::KX_OK);
    // Creating the same resource of the same owner again is refused and not treated as an
    // overwrite.
    EXPECT_EQ(m_db->CreateResource(object, kThumbnailType, 8, nullptr, nullptr), Kx::EKX_ALREADY_EXIST);
}

// Takes contents through create, write, flush, close and read, with the row appearing at the
// flush.
TEST_F(DatabaseResources, StreamsWriteFlushAndReadBack)
{
    struct Case {
        const char* what;
        // The binary case passes its length explicitly, since its first byte is zero and a plain C
        // string would end there.
        std::string bytes;
    } cases[] = {{"some bytes", "hello, resource"}, {"size 0", ""}, {"binary", std::string("\0\1\2\0", 4)}};
    for (auto& c : cases) {
        const Kx::Guid resource = Kx::NewGuid();
        CKxPtr<IKxResStream> out;
        ASSERT_EQ(m_db->CreateResource(object, resource, c.bytes.size(), nullptr, out.ResetForOutput()), Kx::KX_OK)
            << c.what;
        // Not stored before the first flush.
        CKxPtr<IKxResStream> in;
        EXPECT_EQ(m_db->OpenResourceStream(object, resource, 1, in.ResetForOutput()), Kx::EKX_NOT_FOUND) << c.what;
        // In the size 0 case this writes nothing, and the flush must still store a row that can be
        // opened.
        ASSERT_EQ(Write(out, c.bytes), Kx::KX_OK) << c.what;
        ASSERT_EQ(out->Flush(10000), Kx::KX_OK) << c.what;
        ASSERT_EQ(out->Close(), Kx::KX_OK);
        ASSERT_EQ(m_db->OpenResourceStream(object, resource, 1, in.ResetForOutput()), Kx::KX_OK) << c.what;
        // Starts from a value no case has, so the size compared below must have been set by the
        // call.
        uint64_t size = ~0ull;
        ASSERT_EQ(in->GetSize(&size), Kx::KX_OK);
        EXPECT_EQ(size, c.bytes.size()) << c.what;
        EXPECT_EQ(ReadAll(in), c.bytes) << c.what;
        EXPECT_EQ(StoredSize(resource), c.bytes.size()) << c.what;
        // A stream opened for reading only cannot store.
        EXPECT_EQ(in->Flush(0), Kx::EKX_NO_PERMISSION) << c.what;
    }
}

// A flush must compare the new bytes with the stored ones; the mark placed in rsize tells whether
// the row was written again.
TEST_F(DatabaseResources, RewritesStoreOnlyChangedContent)
{
    // Created empty and without a stream, so the first content arrives by opening the existing
    // resource for writing.
    ASSERT_EQ(m_db->CreateResource(object, kContent, 0, nullptr, nullptr), Kx::KX_OK);
    CKxPtr<IKxResStream> s;
    ASSERT_EQ(m_db->OpenResourceStream(object, kContent, 2, s.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(Write(s, "abcdef"), Kx::KX_OK);
    ASSERT_EQ(s->Flush(0), Kx::KX_OK);
    EXPECT_EQ(Kx::KX_OK, s->Close());
    // A mark the database never writes shows whether the row is written again.
    Sqlite3(PathOf("objects_res"), "UPDATE rtable SET rsize=777");

    // Mode 2 starts empty: the same bytes written again leave the row alone.
    ASSERT_EQ(m_db->OpenResourceStream(object, kContent, 2, s.ResetForOutput()), Kx::KX_OK);
    // Starts at 1 so that the expected 0 has to come from the stream.
    uint64_t size = 1;
    ASSERT_EQ(s->GetSize(&size), Kx::KX_OK);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(Write(s, "abcdef"), Kx::KX_OK);
    ASSERT_EQ(s->Flush(0), Kx::KX_OK);
    EXPECT_EQ(Kx::KX_OK, s->Close());
    // The mark survived, so the second flush found equal content and did not touch the row.
    EXPECT_EQ(Column("rsize", kContent), "777");

    // Three new bytes replace the content.
    ASSERT_EQ(m_db->OpenResourceStream(object, kContent, 2, s.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(Write(s, "xyz"), Kx::KX_OK);
    ASSERT_EQ(s->Flush(0), Kx::KX_OK);
    EXPECT_EQ(Kx::KX_OK, s->Close());
    // Different content does rewrite the row, and the true size replaces the mark.
    EXPECT_EQ(Column("rsize", kContent), "3");
    EXPECT_EQ(Stored(kContent), "xyz");
}

// Each link is created without complaint; whether its file may be read is decided when it is
// opened, against the folders named as link roots.
TEST_F(DatabaseResources, LinksOpenOnlyFilesInsideTheOwnersFolders)
{
    const std::string root = m_root + "/served";
    const std::string outside = m_root + "/private";
    // Creates the served folder, a sibling whose path continues the served one with an "x", and a
    // folder outside.
    ASSERT_EQ(std::system(("mkdir -p '" + root + "/sub' '" + root + "x' '" + outside + "'").c_str()), 0);
    // This path begins with the same characters as the root but lies beside it; a plain prefix
    // comparison would let it in.
    std::ofstream(root + "x/cover.jpg") << "OTHER";
    std::ofstream(root + "/sub/cover.jpg") << "JPEG";
    std::ofstream(outside + "/secret") << "SECRET";
    // By name the link lies inside the served folder, but its target lies outside, so the path has
    // to be resolved before it is compared.
    ASSERT_EQ(symlink((outside + "/secret").c_str(), (root + "/sneaky").c_str()), 0);
    m_db->SetLinkRoots({root});

    // The dot-dot path starts below the root and climbs out of it: served/sub/../../private/secret
    // is private/secret. A missing file inside the folder is reported as a failed opening, not as
    // a lack of permission, so the two causes stay distinguishable. Mode 2 is refused even for the
    // file that mode 1 may read.
    struct Case {
        const char* what;
        std::string url;
        uint32_t mode;
        Kx::Result result;
        std::string bytes;
    } cases[] = {
        {"a file in the folder", root + "/sub/cover.jpg", 1, Kx::KX_OK, "JPEG"},
        {"a file outside", outside + "/secret", 1, Kx::EKX_NO_PERMISSION, ""},
        {"dot-dot out of the folder", root + "/sub/../../private/secret", 1, Kx::EKX_NO_PERMISSION, ""},
        {"a symbolic link out of the folder", root + "/sneaky", 1, Kx::EKX_NO_PERMISSION, ""},
        {"a folder whose name begins like it", root + "x/cover.jpg", 1, Kx::EKX_NO_PERMISSION, ""},
        {"a relative path", "served/sub/cover.jpg", 1, Kx::EKX_NO_PERMISSION, ""},
        {"a missing file", root + "/none.jpg", 1, Kx::EKX_FILE_OPENING_FAILED, ""},
        {"the folder itself", root, 1, Kx::EKX_NO_PERMISSION, ""},
        {"for writing", root + "/sub/cover.jpg", 2, Kx::EKX_NO_PERMISSION, ""},
    };
    for (auto& c : cases) {
        const Kx::Guid resource = Kx::NewGuid();
        const std::u16string url = Kx::FromUtf8String(c.url);
        ASSERT_EQ(m_db->CreateResource(object, resource, 1, Props({{kResourceUrl, Text(url.c_str())}}), nullptr),
                  Kx::KX_OK);
        CKxPtr<IKxResStream> s;
        EXPECT_EQ(m_db->OpenResourceStream(object, resource, c.mode, s.ResetForOutput()), c.result) << c.what;
        if (c.result == Kx::KX_OK) {
            EXPECT_EQ(ReadAll(s), c.bytes) << c.what;
            // A stream on a linked file cannot store anything either.
            EXPECT_EQ(s->Flush(0), Kx::EKX_NO_PERMISSION) << c.what;
        }
    }
    // No folder named: no link opens.
    m_db->SetLinkRoots({});
    const Kx::Guid resource = Kx::NewGuid();
    // The same file that opened in the first case, so the refusal below comes from the empty list
    // of folders alone.
    const std::u16string url = Kx::FromUtf8String(root + "/sub/cover.jpg");
    ASSERT_EQ(m_db->CreateResource(object, resource, 1, Props({{kResourceUrl, Text(url.c_str())}}), nullptr),
              Kx::KX_OK);
    CKxPtr<IKxResStream> s;
    EXPECT_EQ(m_db->OpenResourceStream(object, resource, 1, s.ResetForOutput()), Kx::EKX_NO_PERMISSION);
}

// Covers the answers around absent things: an owner without resources, a resource already deleted,
// ids that were never stored, and a database opened without resources.
TEST_F(DatabaseResources, ListingDeletingAndMissingFiles)
{
    CKxPtr<IKxGuidList> ids;
    ASSERT_EQ(m_db->GetResourceIds(object, ids.ResetForOutput()), Kx::KX_OK);
    // An owner without resources gives an empty list and success, not a failure.
    EXPECT_EQ(ids->GetCount(), 0u);
    ASSERT_EQ(m_db->CreateResource(object, kThumbnailType, 2, nullptr, nullptr), Kx::KX_OK);
    ASSERT_EQ(m_db->CreateResource(object, kContent, 2, nullptr, nullptr), Kx::KX_OK);
    ASSERT_EQ(m_db->GetResourceIds(object, ids.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(ids->GetCount(), 2u);
    EXPECT_EQ(m_db->DeleteResource(object, kThumbnailType), Kx::KX_OK);
    EXPECT_EQ(m_db->DeleteResource(object, kThumbnailType), Kx::KX_OK); // ids known, no row: no failure
    ASSERT_EQ(m_db->GetResourceIds(object, ids.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(ids->GetCount(), 1u);

    const Kx::Guid unknown = Kx::NewGuid();
    CKxPtr<IKxPropertyList> props;
    CKxPtr<IKxResStream> s;
    EXPECT_EQ(m_db->GetResourceProperties(unknown, kThumbnailType, props.ResetForOutput()), Kx::EKX_NOT_FOUND);
    // Here the owner is known and the resource id is not; the calls before and after it have it
    // the other way round.
    EXPECT_EQ(m_db->OpenResourceStream(object, unknown, 1, s.ResetForOutput()), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(m_db->DeleteResource(unknown, kThumbnailType), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(m_db->SetResourceProperties(object, kThumbnailType, Props({})), Kx::KX_OK); // no row: nothing changes

    // Opened without the resources option. Listing, properties and deletion then answer not
    // initialized, while creating and opening a stream answer an invalid handle; callers that tell
    // these apart depend on the difference.
    ASSERT_EQ(OpenDb(0, u"plain"), Kx::KX_OK);
    EXPECT_EQ(m_db->GetResourceIds(object, ids.ResetForOutput()), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(m_db->GetResourceProperties(object, kThumbnailType, props.ResetForOutput()), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(m_db->DeleteResource(object, kThumbnailType), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(m_db->CreateResource(object, kThumbnailType, 1, nullptr, nullptr), Kx::EKX_INVALID_HANDLE);
    EXPECT_EQ(m_db->OpenResourceStream(object, kThumbnailType, 1, s.ResetForOutput()), Kx::EKX_INVALID_HANDLE);
}

// Writing an object also settles what its resource manager holds: new contents and links are
// stored, and those marked deleted are removed.
TEST_F(DatabaseResources, WriteObjectStoresThePendingResources)
{
    const Kx::Guid old = Kx::NewGuid();
    ASSERT_EQ(m_db->CreateResource(object, old, 1, nullptr, nullptr), Kx::KX_OK);
    // The manager lives on the stack and has to be declared before the object it is given to:
    // locals are destroyed in reverse order, so the object goes first.
    FakeManager manager;
    manager.pending[kContent] = {false, "abc", Props({{kResourceDescription, Text(u"body")}})};
    // The test does not create this file, so the write would show a failure if it tried to open
    // the link's target.
    const std::u16string url = Kx::FromUtf8String(m_root + "/linked.jpg");
    manager.pending[kThumbnailType] = {false, "", Props({{kResourceUrl, Text(url.c_str())}})};
    manager.pending[old] = {true, "", nullptr};

    CKxPtr<IKxObject> o = NewObject(object, Kx::Guid(), Kx::kClassItem, {{Kx::kKeyName, Text(u"x")}});
    CKxPtr<IKxObjectInternal> internal;
    // The setter for the manager is on the internal interface of the object, hence the query.
    ASSERT_EQ(internal.QueryFrom(o.Get()), Kx::KX_OK);
    ASSERT_EQ(internal->SetResourceManager(&manager), Kx::KX_OK);
    ASSERT_EQ(m_db->WriteObject(o, 0), Kx::KX_OK);

    EXPECT_EQ(Stored(kContent), "abc");
    EXPECT_EQ(StoredSize(kContent), 3u);
    // A link keeps no content: it is stored with size 1, and its file is not opened.
    EXPECT_EQ(StoredSize(kThumbnailType), 1u);
    CKxPtr<IKxPropertyList> props;
    EXPECT_EQ(m_db->GetResourceProperties(object, old, props.ResetForOutput()), Kx::EKX_NOT_FOUND);
    // The manager was told to drop everything pending, which happens when the record and its
    // resources have been stored.
    EXPECT_TRUE(manager.pending.empty());

    // A changed content of an existing resource: stored, with the manager's
    // properties and the new size.
    manager.pending[kContent] = {false, "abcd", Props({{kResourceDescription, Text(u"new")}})};
    ASSERT_EQ(m_db->WriteObject(o, 0), Kx::KX_OK);
    EXPECT_EQ(Stored(kContent), "abcd");
    // The size follows the new content, 4 in place of 3, although the manager's list names no
    // size.
    EXPECT_EQ(StoredSize(kContent), 4u);
    ASSERT_EQ(m_db->GetResourceProperties(object, kContent, props.ResetForOutput()), Kx::KX_OK);
    CKxPtr<IKxVariant> description;
    ASSERT_EQ(props->GetValue(kResourceDescription, description.ResetForOutput()), Kx::KX_OK);
    CKxPtr<IKxString> text;
    EXPECT_EQ(Kx::KX_OK, description->GetString(text.ResetForOutput()));
    EXPECT_EQ(std::u16string(text->GetBuffer(), text->GetLength()), u"new");
}

// A failed resource has to take its own record with it, but neither the caller's transaction nor
// the other records written in it.
TEST_F(DatabaseResources, AContentThatCannotBeStoredUndoesItsRecordButNotTheOwnersOtherWrites)
{
    // Every new resource row is refused, as a full companion file would.
    ASSERT_EQ(sqlite3_exec(m_db->MainConnection(),
                           "CREATE TEMP TRIGGER refuseresource BEFORE INSERT ON rtable BEGIN SELECT RAISE(ABORT,'full'); "
                           "END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const Kx::Guid kept = Kx::NewGuid(), refused = Kx::NewGuid();
    FakeManager manager;
    manager.pending[kContent] = {false, "abc", Props({{kResourceDescription, Text(u"body")}})};
    CKxPtr<IKxObject> o = NewObject(refused, Kx::Guid(), Kx::kClassItem, {{Kx::kKeyName, Text(u"x")}});
    CKxPtr<IKxObjectInternal> internal;
    ASSERT_EQ(internal.QueryFrom(o.Get()), Kx::KX_OK);
    ASSERT_EQ(internal->SetResourceManager(&manager), Kx::KX_OK);

    // Both writes share the caller's transaction, so the failing one can only be undone in part,
    // back to where it began.
    ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
    ASSERT_EQ(m_db->WriteObject(NewObject(kept, Kx::Guid(), Kx::kClassItem, {{Kx::kKeyName, Text(u"k")}}), 0),
              Kx::KX_OK);
    EXPECT_TRUE(Kx::Failed(m_db->WriteObject(o, 0)));
    // The commit still succeeds, because the transaction outlived the refused write.
    ASSERT_EQ(m_db->CommitTransaction(), Kx::KX_OK);

    // The refused write left neither its record nor any property row; the
    // content stays pending for the next write; the other write is stored.
    EXPECT_FALSE(m_db->ObjectExists(refused));
    EXPECT_TRUE(m_db->ObjectExists(kept));
    // Looks for property rows whose owner has no record, which a half-undone write would leave
    // behind.
    EXPECT_EQ(QueryInt("SELECT count(*) FROM ptable WHERE oid NOT IN (SELECT oid FROM otable)"), 0);
    EXPECT_EQ(manager.pending.count(kContent), 1u);

    // Once the content can be stored, the same object writes whole.
    ASSERT_EQ(sqlite3_exec(m_db->MainConnection(), "DROP TRIGGER refuseresource", nullptr, nullptr, nullptr), SQLITE_OK);
    // The same instance is used again: the failed write must not have left it looking already
    // stored, or this one would skip the record.
    ASSERT_EQ(m_db->WriteObject(o, 0), Kx::KX_OK);
    EXPECT_TRUE(m_db->ObjectExists(refused));
    CKxPtr<IKxPropertyList> props;
    EXPECT_EQ(m_db->GetResourceProperties(refused, kContent, props.ResetForOutput()), Kx::KX_OK);
    EXPECT_TRUE(manager.pending.empty());
}

// Unlike the refusal in the test before, the error here ends the whole SQLite transaction. A write
// that simply carried on would then store the second resource outside any transaction, by itself.
TEST_F(DatabaseResources, AResourceWriteThatLosesTheWholeTransactionStopsAndLeavesNoneOfItsResources)
{
    // Two resources pending on one record: the first one's row costs the
    // whole transaction (SQLite undoes all of it), the second would fit.
    // Nothing of the record may then land on its own, however the write
    // was bracketed.
    const Kx::Guid first = Kx::Guid::FromString("{00000001-0000-0000-0000-000000000000}");
    // Sorts after `first`, so this small resource is offered once the transaction is already lost.
    const Kx::Guid second = Kx::Guid::FromString("{ff000002-0000-0000-0000-000000000000}");
    struct Case {
        const char* what;
        // True when the caller has opened a transaction around the write, false when the write has
        // to bracket itself.
        bool ownerBatch;
        // How the first resource's row undoes the transaction.
        bool fileFull;
        // The record's id holds a stored resource, which the write would
        // delete after the two: it stays.
        bool storedToDelete = false;
    };
    const Kx::Guid toDelete = Kx::Guid::FromString("{ff000003-0000-0000-0000-000000000000}");
    const Case cases[] = {
        {"in the owner's batch, the row rolls the transaction back", true, false},
        {"in the owner's batch, the resource file full", true, true},
        {"in a write of its own, the row rolls the transaction back", false, false},
        {"in a write of its own, the resource file full", false, true},
        {"in the owner's batch, the row rolls the transaction back, a stored resource to delete", true, false, true},
        {"in a write of its own, the resource file full, a stored resource to delete", false, true, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a database of its own, lost0, lost1 and so on, so the rows counted at the
        // end come from that case. The counter moves on here, which is why the reopening below
        // uses round - 1.
        ASSERT_EQ(OpenDb(Kx::Db::kOpenResources, u"lost" + std::u16string(1, char16_t(u'0' + round++))), Kx::KX_OK);
        const Kx::Guid kept = Kx::NewGuid(), refused = Kx::NewGuid();
        // Stored before the fault is set up and before any batch begins, so it must survive
        // whatever happens to the later write.
        ASSERT_EQ(m_db->WriteObject(NewObject(kept, Kx::Guid(), Kx::kClassItem, {{Kx::kKeyName, Text(u"k")}}), 0),
                  Kx::KX_OK);
        FakeManager manager;
        // 200000 bytes are above the trigger's limit of 100000 and too many for a file that may
        // not grow; the 3 bytes of the second resource pass the trigger.
        manager.pending[first] = {false, std::string(200000, 'x'), Props({})};
        manager.pending[second] = {false, "abc", Props({})};
        if (c.storedToDelete) {
            // A resource can be stored for an id without a record. The id is known from then on,
            // which the check after reopening takes into account.
            ASSERT_EQ(m_db->CreateResource(refused, toDelete, 3, nullptr, nullptr), Kx::KX_OK);
            manager.pending[toDelete] = {true, "", Props({})};
        }
        // Guards the assumption of the whole test: if the ids sorted otherwise, the small resource
        // would be written before the fault strikes.
        ASSERT_EQ(manager.pending.begin()->first, first); // written in this order
        CKxPtr<IKxObject> o = NewObject(refused, Kx::Guid(), Kx::kClassItem, {{Kx::kKeyName, Text(u"x")}});
        CKxPtr<IKxObjectInternal> internal;
        ASSERT_EQ(internal.QueryFrom(o.Get()), Kx::KX_OK);
        ASSERT_EQ(internal->SetResourceManager(&manager), Kx::KX_OK);
        // Two ways to lose the transaction. Capping the resource file at its present page count
        // makes the large row fail as on a full disk; the trigger's RAISE(ROLLBACK) rolls
        // everything back, where RAISE(ABORT) would undo one statement.
        const std::string fault =
            c.fileFull ? "PRAGMA res.max_page_count=" + std::to_string(QueryInt("PRAGMA res.page_count"))
                       : "CREATE TEMP TRIGGER rollbackall BEFORE INSERT ON rtable WHEN NEW.rsize>100000 BEGIN "
                         "SELECT RAISE(ROLLBACK,'full'); END";
        ASSERT_EQ(sqlite3_exec(m_db->MainConnection(), fault.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);

        if (c.ownerBatch) {
            ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
        }
        EXPECT_TRUE(Kx::Failed(m_db->WriteObject(o, 0)));
        if (c.ownerBatch) {
            // Nothing is left to commit, and the caller must learn of it here and not take its
            // batch as stored. The rollback that follows is still accepted and ends the batch.
            EXPECT_TRUE(Kx::Failed(m_db->CommitTransaction()));
            EXPECT_EQ(m_db->RollbackTransaction(), Kx::KX_OK);
        }
        // All stay pending for another try.
        EXPECT_EQ(manager.pending.size(), c.storedToDelete ? 3u : 2u);
        // Closing first makes the checks below read the state of the files and not anything this
        // connection still held.
        ASSERT_EQ(m_db->Close(0), Kx::KX_OK);

        // What the files hold, through a connection of their own: the
        // record written before, and nothing of the refused one.
        ASSERT_EQ(OpenDb(Kx::Db::kOpenResources, u"lost" + std::u16string(1, char16_t(u'0' + round - 1))), Kx::KX_OK);
        EXPECT_TRUE(m_db->ObjectExists(kept));
        // (An id holding a resource exists as such; its record is absent.)
        EXPECT_EQ(m_db->ObjectExists(refused), c.storedToDelete);
        // The one row in the cases with a stored resource is that resource; its deletion came
        // after the failure and must not have been carried out.
        EXPECT_EQ(QueryInt("SELECT count(*) FROM res.rtable"), c.storedToDelete ? 1 : 0);
        CKxPtr<IKxGuidList> resources;
        // With nothing stored, a failed listing and a list without the id are both fine; with a
        // stored resource, the listing must succeed and name it.
        EXPECT_EQ(Kx::Succeeded(m_db->GetResourceIds(refused, resources.ResetForOutput())) && resources &&
                      resources->Contains(toDelete),
                  c.storedToDelete);
        EXPECT_EQ(QueryInt("SELECT count(*) FROM otable"), 1);
    }
}
