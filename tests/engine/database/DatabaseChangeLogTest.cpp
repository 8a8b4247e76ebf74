// The change log: entries listed after an anchor (none lost within the
// anchor's second), per parent, and read back with the logged object.
#include "DatabaseFixture.h"

#include "KxNumberList.h"
#include "KxPropIdList.h"
#include "KxString.h"

using namespace DbTest;

namespace {

constexpr Kx::Guid kChangeLogCat = Kx::Guid::FromString("{71111111-2222-3333-4444-555555555555}");
constexpr Kx::PropKey kLogValue{kChangeLogCat, 16};
constexpr Kx::Guid kInternal = CKxDatabase::kInternalCategory;

int64_t g_now = 0;
int64_t FakeClock()
{
    return g_now;
}

CKxPtr<IKxVariant> ChangeLogU32(uint32_t n)
{
    return Var([&](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetUInt32(n)); });
}

} // namespace

class DatabaseChangeLog : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        ASSERT_EQ(Reopen(), Kx::KX_OK);
    }
    Kx::Result Reopen()
    {
        const Kx::Result r = OpenDb(Kx::Db::kOpenChangeLog);
        m_db->SetClock(&FakeClock);
        return r;
    }

    std::vector<uint64_t> Ids(uint64_t anchor, Kx::Guid parent = Kx::Guid())
    {
        CKxPtr<IKxList<uint64_t>> list;
        EXPECT_EQ(m_db->GetChangeLogIds(anchor, parent, list.ResetForOutput()), Kx::KX_OK);
        std::vector<uint64_t> ids;
        for (uint32_t i = 0; list && i < list->GetCount(); ++i) {
            uint64_t v = 0;
            EXPECT_EQ(Kx::KX_OK, list->GetAt(i, &v));
            ids.push_back(v);
        }
        return ids;
    }

    // Reads every listed entry in order as a change-log walk does; returns
    // "kind@time" for each and moves the anchor to the last time read.
    std::string Walk(uint64_t* anchor, Kx::Guid parent = Kx::Guid())
    {
        std::string out;
        for (uint64_t id : Ids(*anchor, parent)) {
            uint32_t kind = 0;
            uint64_t time = 0;
            CKxPtr<IKxObject> object;
            EXPECT_EQ(m_db->ReadChangeLogEntry(id, &kind, &time, object.ResetForOutput()), Kx::KX_OK);
            out += (out.empty() ? "" : " ") + std::to_string(kind) + "@" + std::to_string(time);
            *anchor = time;
        }
        return out;
    }

    Kx::Guid Add(Kx::Guid parent, uint32_t value, uint32_t cls = Kx::kClassItem)
    {
        const Kx::Guid id = Kx::NewGuid();
        EXPECT_EQ(m_db->WriteObject(NewObject(id, parent, cls, {{kLogValue, ChangeLogU32(value)}}), 0), Kx::KX_OK);
        return id;
    }
};

TEST_F(DatabaseChangeLog, EntriesAreListedOnceTheirSecondHasEnded)
{
    g_now = 1000;
    const Kx::Guid parent = Kx::NewGuid();
    const Kx::Guid a = Add(parent, 1);
    uint64_t anchor = 0;
    EXPECT_EQ(Walk(&anchor), "");
    g_now = 1001;
    EXPECT_EQ(Walk(&anchor), "1@1000");
    EXPECT_EQ(anchor, 1000u);

    // Changes made in the second a listing ran in come with a later one.
    ASSERT_EQ(m_db->SetProperty(a, kLogValue, ChangeLogU32(2), 0), Kx::KX_OK);
    Add(parent, 3);
    EXPECT_EQ(Walk(&anchor), "");
    g_now = 1002;
    EXPECT_EQ(Walk(&anchor), "2@1001 1@1001");
    EXPECT_EQ(Walk(&anchor), "");

    // In time order even when the clock stepped back.
    g_now = 2000;
    Add(parent, 5);
    g_now = 1990;
    Add(parent, 6);
    g_now = 1991;
    EXPECT_EQ(Walk(&anchor), "1@1990");
    g_now = 2001;
    EXPECT_EQ(Walk(&anchor), "1@2000");
    EXPECT_EQ(anchor, 2000u);

    // A clock stepped back below an anchor handed out: the entry takes the
    // second after the anchor and waits for it.
    g_now = 1995;
    Add(parent, 7);
    g_now = 2002;
    EXPECT_EQ(Walk(&anchor), "1@2001");

    // A reader of an earlier session may hold the newest stored time stamp.
    EXPECT_EQ(Kx::KX_OK, m_db->Close(0));
    ASSERT_EQ(Reopen(), Kx::KX_OK);
    g_now = 2001;
    Add(parent, 8);
    g_now = 2003;
    EXPECT_EQ(Walk(&anchor), "1@2002");
}

TEST_F(DatabaseChangeLog, AWriteOfAnotherInstanceInTheListingsSecondIsNotLost)
{
    // Two instances over the same files: the writer cannot know what the
    // reader's listing handed out.
    CKxPtr<CKxDatabase> writer;
    writer.Assign(new CKxDatabase());
    writer->SetFolder(std::u16string(m_folder.begin(), m_folder.end()));
    ASSERT_EQ(writer->Open(kDbId, u"objects", Kx::Db::kOpenChangeLog, nullptr), Kx::KX_OK);
    writer->SetClock(&FakeClock);
    const Kx::Guid parent = Kx::NewGuid();
    g_now = 3000;
    ASSERT_EQ(writer->WriteObject(NewObject(Kx::NewGuid(), parent, Kx::kClassItem, {{kLogValue, ChangeLogU32(1)}}), 0), Kx::KX_OK);
    g_now = 3005;
    Add(parent, 2);
    uint64_t anchor = 0;
    const std::string first = Walk(&anchor);
    ASSERT_EQ(writer->WriteObject(NewObject(Kx::NewGuid(), parent, Kx::kClassItem, {{kLogValue, ChangeLogU32(3)}}), 0), Kx::KX_OK);
    g_now = 3006;
    EXPECT_EQ(first + " | " + Walk(&anchor), "1@3000 | 1@3005 1@3005");
    EXPECT_EQ(Kx::KX_OK, writer->Close(0));
}

TEST_F(DatabaseChangeLog, StampsFollowAFixedClockAndNoEntryIsLost)
{
    g_now = 5000;
    const Kx::Guid parent = Kx::NewGuid();
    uint64_t anchor = 0;
    std::string seen;
    for (int i = 0; i < 10; ++i) {
        // A listing, then a write in the same second.
        seen += Walk(&anchor);
        Add(parent, static_cast<uint32_t>(i));
    }
    EXPECT_EQ(QueryInt("SELECT MAX(timestamp) FROM cltable"), g_now);
    EXPECT_EQ(QueryInt("SELECT count(*) FROM cltable"), 10);
    // The reader gets every entry once their second has ended.
    g_now = 5001;
    seen += Walk(&anchor);
    EXPECT_EQ(seen, "1@5000 1@5000 1@5000 1@5000 1@5000 1@5000 1@5000 1@5000 1@5000 1@5000");
}

TEST_F(DatabaseChangeLog, EntriesPerParentAndTheLoggedObject)
{
    g_now = 50;
    const Kx::Guid p = Kx::NewGuid();
    const Kx::Guid q = Add(Kx::NewGuid(), 0, Kx::kClassContainer);
    const Kx::Guid child = Add(p, 1);
    ASSERT_EQ(m_db->SetProperty(child, Kx::kKeyName, Text(u"song"), 0), Kx::KX_OK);
    const Kx::Guid moved = Add(p, 2);
    ASSERT_EQ(m_db->MoveObject(moved, q), Kx::KX_OK);
    ASSERT_EQ(m_db->DeleteObject(0, child), Kx::KX_OK);

    g_now = 51;
    uint64_t anchor = 0;
    EXPECT_EQ(Walk(&anchor, p), "1@50 2@50 1@50 4@50 3@50");
    anchor = 0;
    EXPECT_EQ(Walk(&anchor, q), "");

    // The entry of a deleted object still holds the object as it was.
    const std::vector<uint64_t> ids = Ids(0, p);
    ASSERT_FALSE(ids.empty());
    uint32_t kind = 0;
    uint64_t time = 0;
    CKxPtr<IKxObject> object;
    ASSERT_EQ(m_db->ReadChangeLogEntry(ids.back(), &kind, &time, object.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(kind, Kx::Db::kChangeDeleted);
    Kx::Guid oid, pid;
    EXPECT_EQ(Kx::KX_OK, object->GetOid(&oid));
    EXPECT_EQ(Kx::KX_OK, object->GetPid(&pid));
    EXPECT_EQ(oid, child);
    EXPECT_EQ(pid, p);
    CKxPtr<IKxString> name;
    ASSERT_EQ(object->GetName(name.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(std::u16string(name->GetBuffer(), name->GetLength()), u"song");

    CKxPtr<IKxList<uint64_t>> list;
    EXPECT_EQ(m_db->GetChangeLogIds(0, Kx::NewGuid(), list.ResetForOutput()), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(m_db->ReadChangeLogEntry(999999, &kind, &time, object.ResetForOutput()), Kx::EKX_NOT_FOUND);
    EXPECT_TRUE(Ids(~0ull).empty());
}

TEST_F(DatabaseChangeLog, UpdateOfEqualPropertiesLogsThreeEmptyLists)
{
    g_now = 7;
    const Kx::Guid id = Kx::NewGuid();
    ASSERT_EQ(m_db->WriteObject(NewObject(id, Kx::Guid(), Kx::kClassItem, {{kLogValue, ChangeLogU32(1)}}), 0), Kx::KX_OK);
    // Same properties, another header: the object changed, its properties did not.
    CKxPtr<IKxObject> again = NewObject(id, Kx::Guid(), Kx::kClassItem, {{kLogValue, ChangeLogU32(1)}});
    EXPECT_EQ(Kx::KX_OK, again->SetAttributes(4));
    ASSERT_EQ(m_db->WriteObject(again, Kx::Db::kWriteMerge), Kx::KX_OK);
    g_now = 8;
    const std::vector<uint64_t> ids = Ids(0);
    ASSERT_EQ(ids.size(), 2u);
    uint32_t kind = 0;
    uint64_t time = 0;
    CKxPtr<IKxObject> entry;
    ASSERT_EQ(m_db->ReadChangeLogEntry(ids[1], &kind, &time, entry.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(kind, Kx::Db::kChangeUpdated);
    for (uint32_t number : {1648u, 1664u, 1680u}) {
        CKxPtr<IKxVariant> v;
        ASSERT_EQ(entry->GetPropertyImpl({kInternal, number}, v.ResetForOutput(), 1), Kx::KX_OK) << number;
        CKxPtr<IKxPropIdList> list;
        ASSERT_EQ(v->GetPropIdList(list.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(list->GetCount(), 0u) << number;
    }
}

TEST_F(DatabaseChangeLog, WithoutTheLogFileNothingIsKept)
{
    ASSERT_EQ(OpenDb(0, u"plain"), Kx::KX_OK);
    Add(Kx::NewGuid(), 1);
    CKxPtr<IKxList<uint64_t>> list;
    EXPECT_EQ(m_db->GetChangeLogIds(0, Kx::Guid(), list.ResetForOutput()), Kx::EKX_DATABASE_MISUSE);
    uint32_t kind = 0;
    uint64_t time = 0;
    CKxPtr<IKxObject> object;
    EXPECT_EQ(m_db->ReadChangeLogEntry(1, &kind, &time, object.ResetForOutput()), Kx::EKX_DATABASE_MISUSE);
    EXPECT_NE(std::system(("test -e '" + PathOf("plain_cl") + "'").c_str()), 0);
}
