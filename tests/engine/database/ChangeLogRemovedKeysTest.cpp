// The change-log entry of an update names the keys the update took away,
// so that a reader of the log can drop them from its own copy.
#include "DatabaseFixture.h"

#include "KxNumberList.h"
#include "KxPropIdList.h"
#include "KxTestWait.h"

using namespace DbTest;

namespace {

constexpr Kx::Guid kCat = Kx::Guid::FromString("{72111111-2222-3333-4444-555555555555}");
constexpr Kx::PropKey kKept{kCat, 16};
constexpr Kx::PropKey kDropped{kCat, 32};
constexpr Kx::PropKey kNew{kCat, 48};

CKxPtr<IKxVariant> U32(uint32_t n)
{
    return Var([&](IKxVariant* v) { EXPECT_EQ(v->SetUInt32(n), Kx::KX_OK); });
}

std::vector<Kx::PropKey> KeysOf(IKxObject* entry, uint32_t number)
{
    std::vector<Kx::PropKey> keys;
    CKxPtr<IKxVariant> v;
    EXPECT_EQ(entry->GetPropertyImpl({CKxDatabase::kInternalCategory, number}, v.ResetForOutput(), 1), Kx::KX_OK)
        << number;
    CKxPtr<IKxPropIdList> list;
    if (!v || Kx::Failed(v->GetPropIdList(list.ResetForOutput())) || !list)
        return keys;
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
        Kx::PropKey key;
        EXPECT_EQ(list->GetAt(i, &key), Kx::KX_OK);
        if (key.category == kCat)
            keys.push_back(key);
    }
    return keys;
}

} // namespace

TEST_F(DatabaseFixture, UpdateEntryListsAddedChangedAndRemovedKeys)
{
    ASSERT_EQ(OpenDb(Kx::Db::kOpenChangeLog), Kx::KX_OK);
    const Kx::Guid id = Kx::NewGuid();
    ASSERT_EQ(m_db->WriteObject(NewObject(id, Kx::Guid(), Kx::kClassItem, {{kKept, U32(1)}, {kDropped, U32(2)}}), 0),
              Kx::KX_OK);
    // The update keeps one key with a new value, leaves one out, adds one.
    ASSERT_EQ(m_db->WriteObject(NewObject(id, Kx::Guid(), Kx::kClassItem, {{kKept, U32(5)}, {kNew, U32(3)}}),
                                Kx::Db::kWriteReplaceAll),
              Kx::KX_OK);

    // Entries are listed once the second they were written in has ended.
    CKxPtr<IKxList<uint64_t>> ids;
    ASSERT_TRUE(KxTest::WaitUntil("both change-log entries to be listed", [&] {
        return m_db->GetChangeLogIds(0, Kx::Guid(), ids.ResetForOutput()) == Kx::KX_OK && ids->GetCount() >= 2u;
    }));
    ASSERT_EQ(ids->GetCount(), 2u);
    uint64_t last = 0;
    ASSERT_EQ(ids->GetAt(1, &last), Kx::KX_OK);
    uint32_t kind = 0;
    uint64_t time = 0;
    CKxPtr<IKxObject> entry;
    ASSERT_EQ(m_db->ReadChangeLogEntry(last, &kind, &time, entry.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(kind, Kx::Db::kChangeUpdated);
    EXPECT_EQ(KeysOf(entry, 1648), std::vector<Kx::PropKey>{kNew});
    EXPECT_EQ(KeysOf(entry, 1664), std::vector<Kx::PropKey>{kKept});
    EXPECT_EQ(KeysOf(entry, 1680), std::vector<Kx::PropKey>{kDropped});

    // The stored object itself no longer holds the removed key.
    CKxPtr<IKxVariant> gone;
    EXPECT_NE(m_db->GetProperty(id, kDropped, gone.ResetForOutput()), Kx::KX_OK);
}
