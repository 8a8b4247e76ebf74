// A listing's batches on the engine's real SQLite database: the children
// the listing's own refresh added are handed out as the objects the refresh
// made, with no read of the records it has just written; children the
// listing did not make come whole from their records.
#include "DbStoreSupport.h"

#include "KxEnumeration.h"
#include "KxObjectList.h"
#include "KxTestObjects.h"

#include <map>
#include <string_view>

using namespace KxTest;

namespace {

class HeldChildrenListingDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_engine.Assign(new RealDatabaseEngineAccess(m_folder.Path16()));
        m_storage.Assign(new CommitStorage());
        ASSERT_EQ(m_storage->SetOid(m_sid), Kx::KX_OK);
        ASSERT_EQ(m_storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_engine.Get())), Kx::KX_OK);
        ASSERT_EQ(m_storage->Initialize(), Kx::KX_OK);
        for (uint64_t n = 100; n < 100 + kChildren; ++n)
            m_storage->children.push_back(n);
    }
    void TearDown() override
    {
        sqlite3_trace_v2(Main(), 0, nullptr, nullptr);
        EXPECT_EQ(m_storage->Uninitialize(), Kx::KX_OK);
    }
    sqlite3* Main() { return m_engine->LastDatabase()->MainConnection(); }

    // Statements on the main connection that read or write the object or
    // property rows, counted from now on.
    void CountRowStatements()
    {
        m_rowStatements = 0;
        sqlite3_trace_v2(Main(), SQLITE_TRACE_STMT, &HeldChildrenListingDb::Trace, this);
    }
    static int Trace(unsigned, void* self, void*, void* sql)
    {
        const std::string_view text(static_cast<const char*>(sql));
        if (text.find("otable") != std::string_view::npos || text.find("ptable") != std::string_view::npos)
            ++static_cast<HeldChildrenListingDb*>(self)->m_rowStatements;
        return 0;
    }

    // One listing (EnumObjectsBegin with `flags`): its batches read to the
    // end while the row statements are counted (*reads); every child's id
    // and name.
    std::map<Kx::Guid, std::u16string> List(uint32_t flags, int* reads)
    {
        std::map<Kx::Guid, std::u16string> out;
        CKxEnumContext* ctx = nullptr;
        EXPECT_EQ(m_storage->EnumObjectsBegin(flags, nullptr, nullptr, &ctx), Kx::KX_OK);
        if (!ctx)
            return out;
        CountRowStatements();
        for (;;) {
            CKxPtr<IKxObjectList> list;
            const Kx::Result r = m_storage->EnumObjectsNextN(ctx, 16, list.ResetForOutput());
            EXPECT_EQ(r, Kx::KX_OK) << std::hex << r;
            if (Kx::Failed(r) || !list || list->GetCount() == 0)
                break;
            for (uint32_t i = 0; i < list->GetCount(); ++i) {
                CKxPtr<IKxObject> child;
                EXPECT_EQ(list->GetAt(i, child.ResetForOutput()), Kx::KX_OK);
                if (child) {
                    EXPECT_TRUE(out.emplace(OidOf(child), NameOf(child)).second) << "listed twice";
                }
            }
        }
        sqlite3_trace_v2(Main(), 0, nullptr, nullptr);
        *reads = m_rowStatements;
        EXPECT_EQ(m_storage->EnumObjectsEnd(ctx), Kx::KX_OK);
        return out;
    }

    std::map<Kx::Guid, std::u16string> Expected() const
    {
        std::map<Kx::Guid, std::u16string> out;
        for (uint64_t n : m_storage->children)
            out[TestId(n)] = u"child";
        return out;
    }

    static constexpr uint64_t kChildren = 40; // three batches of 16
    TempFolder m_folder;
    const Kx::Guid m_sid = TestId(1, 0x484f4c4400000000ull);
    CKxPtr<RealDatabaseEngineAccess> m_engine;
    CKxPtr<CommitStorage> m_storage;
    int m_rowStatements = 0;
};

TEST_F(HeldChildrenListingDb, AFirstListingHandsOutWhatItAddedWithoutReadingItBackAndALaterOneReadsTheRecords)
{
    // The first listing: the refresh adds every child and writes it; the
    // batches hand out those objects.
    int reads = -1;
    EXPECT_EQ(List(0, &reads), Expected()) << "first listing";
    EXPECT_EQ(reads, 0) << "the batches read back the children the refresh had just written";

    // A listing served from the store holds no object of the children: the
    // batches build them from their records.
    EXPECT_EQ(List(0, &reads), Expected()) << "listing from the store";
    EXPECT_GT(reads, 0) << "the store's children came from nowhere";
}

} // namespace
