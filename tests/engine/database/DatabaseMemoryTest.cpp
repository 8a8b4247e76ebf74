// A database lets go of the pages it cached for reads and writes when asked
// (a large listing's session does so as it closes): the connection's cache
// shrinks to what statements still hold, and every record reads back as it
// was stored. A closed database has nothing to let go and says so.
#include "DatabaseFixture.h"
#include "IKxDatabaseMemory.h"
#include "KxString.h"

#include <sqlite3.h>

#include <string>
#include <vector>

using namespace DbTest;

namespace {

constexpr Kx::Guid kMemoryCat = Kx::Guid::FromString("{3f6a0d2b-81c4-4e97-b5a3-6d0e92c1f847}");
const Kx::PropKey kMemoryNote(kMemoryCat, 9);
constexpr int kObjects = 3000;

std::u16string Note(int i)
{
    const std::string text = "a note long enough to fill pages, number " + std::to_string(i);
    return std::u16string(text.begin(), text.end());
}

class DatabaseMemory : public DatabaseFixture {
protected:
    int64_t CacheBytes()
    {
        int current = 0, highest = 0;
        EXPECT_EQ(sqlite3_db_status(m_db->MainConnection(), SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0),
                  SQLITE_OK);
        return current;
    }
    std::u16string NoteOf(const Kx::Guid& id)
    {
        CKxPtr<IKxVariant> value;
        CKxPtr<IKxString> text;
        if (Kx::Failed(m_db->GetProperty(id, kMemoryNote, value.ResetForOutput())) || !value ||
            Kx::Failed(value->GetString(text.ResetForOutput())) || !text || !text->GetBuffer())
            return {};
        return text->GetBuffer();
    }
};

TEST_F(DatabaseMemory, CachedPagesGoAndEveryRecordReadsBackAsStored)
{
    ASSERT_EQ(OpenDb(), Kx::KX_OK);
    const Kx::Guid parent = Kx::NewGuid();
    ASSERT_EQ(m_db->WriteObject(NewObject(parent, Kx::GUID_NULL, Kx::kClassContainer), 0), Kx::KX_OK);
    std::vector<Kx::Guid> ids;
    ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
    for (int i = 0; i < kObjects; ++i) {
        ids.push_back(Kx::NewGuid());
        const std::u16string note = Note(i);
        ASSERT_EQ(m_db->WriteObject(NewObject(ids.back(), parent, Kx::kClassItem, {{kMemoryNote, Text(note.c_str())}}),
                                    0),
                  Kx::KX_OK);
    }
    ASSERT_EQ(m_db->CommitTransaction(), Kx::KX_OK);
    const int64_t filled = CacheBytes();
    ASSERT_GT(filled, 256 * 1024) << "the writes cached too little to tell";

    CKxPtr<IKxDatabaseMemory> memory;
    ASSERT_EQ(memory.QueryFrom(m_db.Get()), Kx::KX_OK);
    EXPECT_EQ(memory->ReleaseCachedPages(), Kx::KX_OK);
    EXPECT_LT(CacheBytes(), filled / 4) << "the cached pages stayed";

    for (int i : {0, kObjects / 2, kObjects - 1})
        EXPECT_EQ(NoteOf(ids[static_cast<size_t>(i)]), Note(i)) << i;

    ASSERT_EQ(m_db->Close(0), Kx::KX_OK);
    EXPECT_EQ(memory->ReleaseCachedPages(), Kx::EKX_NOT_INITIALIZED);
}

} // namespace
