// Reads of the object database against other connections of the same files:
// a read takes no write lock, sees one committed state however a commit of
// another connection falls within it, and answers a file it cannot read as
// the failure it is.
#include "DatabaseFixture.h"
#include "IKxDatabaseChildValues.h"
#include "KxListItf.h"
#include "KxString.h"

#include <functional>
#include <string>

using namespace DbTest;

namespace {

constexpr Kx::Guid kReadConsistencyCat = Kx::Guid::FromString("{3c9e51a2-7b44-4d0e-a1f6-5e2d8b0c9a17}");
const Kx::PropKey kReadNote(kReadConsistencyCat, 16);

// A plain connection to a file, holding the lock `begin` takes until it ends.
class OtherConnection {
public:
    OtherConnection(const std::string& file, const char* begin)
    {
        EXPECT_EQ(sqlite3_open(file.c_str(), &m_db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(m_db, begin, nullptr, nullptr, nullptr), SQLITE_OK) << begin;
    }
    ~OtherConnection()
    {
        EXPECT_EQ(sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(m_db);
    }

private:
    sqlite3* m_db = nullptr;
};

// An object that runs `hook` once, when a read hands it its name: by then
// the header is read and the properties are not.
class HookedObject : public CKxGenObject {
public:
    explicit HookedObject(std::function<void()> hook) : m_hook(std::move(hook)) {}
    Kx::Result SetPropertyImpl(Kx::PropKey key, IKxVariant* value, uint32_t flags) override
    {
        if (key == Kx::kKeyName && m_hook) {
            auto hook = std::move(m_hook);
            m_hook = nullptr;
            hook();
        }
        return CKxGenObject::SetPropertyImpl(key, value, flags);
    }

private:
    std::function<void()> m_hook;
};

std::u16string TextOf(IKxObject* object, const Kx::PropKey& key)
{
    CKxPtr<IKxVariant> v;
    CKxPtr<IKxString> text;
    if (Kx::Failed(object->GetPropertyImpl(key, v.ResetForOutput(), 1)) || !v
        || Kx::Failed(v->GetString(text.ResetForOutput())) || !text || !text->GetBuffer())
        return {};
    return text->GetBuffer();
}

uint32_t AttributesOf(IKxObject* object)
{
    uint32_t attributes = 0;
    EXPECT_EQ(object->GetAttributes(&attributes), Kx::KX_OK);
    return attributes;
}

class DatabaseReadConsistency : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        // Short waits: a lock that is held stays held for the whole test.
        Kx::DatabaseBusyPolicy() = Kx::BusyPolicy{3, 10, 2, 10, 2};
        ASSERT_EQ(OpenDb(), Kx::KX_OK);
    }

    // The object `id` below `parent` with a name, attributes and a note.
    CKxPtr<IKxObject> Version(const Kx::Guid& id, const Kx::Guid& parent, uint32_t attributes, const char16_t* text)
    {
        CKxPtr<IKxObject> o = NewObject(id, parent, Kx::kClassItem, {{Kx::kKeyName, Text(text)}, {kReadNote, Text(text)}});
        EXPECT_EQ(o->SetAttributes(attributes), Kx::KX_OK);
        return o;
    }

    const Kx::Guid parent = Kx::NewGuid();
    const Kx::Guid child = Kx::NewGuid();
};

// Another connection in the middle of a write transaction (its write lock
// taken, nothing committed yet) holds off no read: each read answers what
// is committed.
TEST_F(DatabaseReadConsistency, AReadIsNotHeldOffByAnotherConnectionsOpenWrite)
{
    ASSERT_EQ(m_db->WriteObject(Version(parent, Kx::GUID_NULL, 0, u"parent"), 0), Kx::KX_OK);
    ASSERT_EQ(m_db->WriteObject(Version(child, parent, 1, u"old"), 0), Kx::KX_OK);
    OtherConnection writer(PathOf("objects"), "BEGIN IMMEDIATE");

    CKxPtr<IKxObject> whole(new CKxGenObject()), header(new CKxGenObject()), properties(new CKxGenObject());
    EXPECT_EQ(m_db->ReadObject(child, whole, nullptr), Kx::KX_OK);
    EXPECT_EQ(TextOf(whole, kReadNote), u"old");
    EXPECT_EQ(m_db->ReadObjectHeader(child, header), Kx::KX_OK);
    EXPECT_EQ(TextOf(header, Kx::kKeyName), u"old");
    EXPECT_EQ(m_db->ReadProperties(child, properties, nullptr), Kx::KX_OK);
    EXPECT_EQ(TextOf(properties, kReadNote), u"old");
    CKxPtr<IKxVariant> note;
    EXPECT_EQ(m_db->GetProperty(child, kReadNote, note.ResetForOutput()), Kx::KX_OK);

    CKxPtr<IKxDatabaseChildValues> children;
    ASSERT_EQ(m_db->QueryInterface(IID_IKxDatabaseChildValues, reinterpret_cast<void**>(children.ResetForOutput())),
              Kx::KX_OK);
    CKxPtr<IKxGuidList> ids;
    CKxPtr<IKxVariantList> values;
    ASSERT_EQ(children->GetChildValues(parent, kReadNote, ids.ResetForOutput(), values.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(ids->GetCount(), 1u);
    EXPECT_EQ(values->GetCount(), 1u);
}

// A commit of another connection that falls between the header and the
// properties of a read: the read answers the state before it, whole, and
// the commit waits for the read (here, on one thread, it gives up busy and
// lands when tried again afterwards).
TEST_F(DatabaseReadConsistency, ACommitFallingWithinAReadLeavesItOneWholeState)
{
    ASSERT_EQ(m_db->WriteObject(Version(parent, Kx::GUID_NULL, 0, u"parent"), 0), Kx::KX_OK);
    ASSERT_EQ(m_db->WriteObject(Version(child, parent, 1, u"old"), 0), Kx::KX_OK);
    CKxPtr<CKxDatabase> other;
    other.Assign(new CKxDatabase());
    other->SetFolder(std::u16string(m_folder.begin(), m_folder.end()));
    ASSERT_EQ(other->Open(kDbId, u"objects", 0, nullptr), Kx::KX_OK);

    Kx::Result during = Kx::KX_OK;
    CKxPtr<IKxObject> read(new HookedObject([&] { during = other->WriteObject(Version(child, parent, 2, u"new"), 0); }));
    ASSERT_EQ(m_db->ReadObject(child, read, nullptr), Kx::KX_OK);
    EXPECT_TRUE(Kx::Failed(during)) << "the commit waited for the read and gave up";
    EXPECT_EQ(AttributesOf(read) & 3u, 1u);
    EXPECT_EQ(TextOf(read, kReadNote), u"old") << "header and properties come from one state";

    ASSERT_EQ(other->WriteObject(Version(child, parent, 2, u"new"), 0), Kx::KX_OK) << "the retry after the read lands";
    CKxPtr<IKxObject> after(new CKxGenObject());
    ASSERT_EQ(m_db->ReadObject(child, after, nullptr), Kx::KX_OK);
    EXPECT_EQ(AttributesOf(after) & 3u, 2u);
    EXPECT_EQ(TextOf(after, kReadNote), u"new");
}

// A file another connection holds exclusively (in the middle of its commit)
// cannot be read: every read answers a failure, never an empty or short
// answer as if the rows were not there.
TEST_F(DatabaseReadConsistency, AFileLockedExclusivelyAnswersAFailureNotAShortAnswer)
{
    ASSERT_EQ(m_db->WriteObject(Version(parent, Kx::GUID_NULL, 0, u"parent"), 0), Kx::KX_OK);
    ASSERT_EQ(m_db->WriteObject(Version(child, parent, 1, u"old"), 0), Kx::KX_OK);
    // Ids are looked up once and kept: take them before the lock so that
    // every read below has to reach the file for its rows.
    CKxPtr<IKxObject> warm(new CKxGenObject());
    ASSERT_EQ(m_db->ReadObject(child, warm, nullptr), Kx::KX_OK);
    OtherConnection writer(PathOf("objects"), "BEGIN EXCLUSIVE");

    CKxPtr<IKxObject> whole(new CKxGenObject());
    EXPECT_TRUE(Kx::Failed(m_db->ReadObject(child, whole, nullptr)));
    CKxPtr<IKxVariant> note;
    EXPECT_TRUE(Kx::Failed(m_db->GetProperty(child, kReadNote, note.ResetForOutput())));
    CKxPtr<IKxDatabaseChildValues> children;
    ASSERT_EQ(m_db->QueryInterface(IID_IKxDatabaseChildValues, reinterpret_cast<void**>(children.ResetForOutput())),
              Kx::KX_OK);
    CKxPtr<IKxGuidList> ids;
    CKxPtr<IKxVariantList> values;
    EXPECT_TRUE(Kx::Failed(children->GetChildValues(parent, kReadNote, ids.ResetForOutput(), values.ResetForOutput())));
}

} // namespace
