// One stored property of every stored child of a record, read in one query.
#include "DatabaseFixture.h"
#include "IKxDatabaseChildValues.h"
#include "KxListItf.h"
#include "KxString.h"

#include <string>

#include <functional>
#include <map>

using namespace DbTest;

namespace {

constexpr Kx::Guid kChildValuesCat = Kx::Guid::FromString("{6b1f0c55-0d7e-4c1a-9e4b-2f3a8c7d5e61}");
const Kx::PropKey kTime(kChildValuesCat, 16);
const Kx::PropKey kNote(kChildValuesCat, 17);

class DatabaseChildValues : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        ASSERT_EQ(OpenDb(), Kx::KX_OK);
        ASSERT_EQ(m_db->QueryInterface(IID_IKxDatabaseChildValues, reinterpret_cast<void**>(children.ResetForOutput())),
                  Kx::KX_OK);
        ASSERT_TRUE(children);
    }

    void Write(const Kx::Guid& oid, const Kx::Guid& pid, std::vector<std::pair<Kx::PropKey, CKxPtr<IKxVariant>>> props)
    {
        ASSERT_EQ(m_db->WriteObject(NewObject(oid, pid, Kx::kClassItem, std::move(props)), 0), Kx::KX_OK);
    }

    // The children's values of `key` below `parent`, by id (texts, or
    // seconds as decimal text).
    std::map<Kx::Guid, std::u16string> Read(const Kx::Guid& parent, const Kx::PropKey& key)
    {
        CKxPtr<IKxGuidList> ids;
        CKxPtr<IKxVariantList> values;
        EXPECT_EQ(children->GetChildValues(parent, key, ids.ResetForOutput(), values.ResetForOutput()), Kx::KX_OK);
        std::map<Kx::Guid, std::u16string> out;
        if (!ids || !values)
            return out;
        EXPECT_EQ(ids->GetCount(), values->GetCount());
        for (uint32_t i = 0; i < ids->GetCount() && i < values->GetCount(); ++i) {
            Kx::Guid id;
            CKxPtr<IKxVariant> v;
            EXPECT_EQ(ids->GetAt(i, &id), Kx::KX_OK);
            EXPECT_EQ(values->GetAt(i, v.ResetForOutput()), Kx::KX_OK);
            int64_t seconds = 0;
            CKxPtr<IKxString> text;
            if (Kx::Succeeded(v->GetDateTimeValue(&seconds))) {
                const std::string digits = std::to_string(seconds);
                out[id] = std::u16string(digits.begin(), digits.end());
            } else if (Kx::Succeeded(v->GetString(text.ResetForOutput())) && text && text->GetBuffer()) {
                out[id] = text->GetBuffer();
            }
        }
        return out;
    }

    CKxPtr<IKxDatabaseChildValues> children;
};

CKxPtr<IKxVariant> Seconds(int64_t s)
{
    return Var([&](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetDateTimeValue(s)); });
}

// Only the direct children that hold the key are answered, each with its
// own value; grandchildren, children of other parents and children without
// the key are not.
TEST_F(DatabaseChildValues, AnswersTheDirectChildrenThatHoldTheKey)
{
    const Kx::Guid parent = Kx::NewGuid(), other = Kx::NewGuid();
    const Kx::Guid a = Kx::NewGuid(), b = Kx::NewGuid(), bare = Kx::NewGuid(), elsewhere = Kx::NewGuid(),
                   grandchild = Kx::NewGuid();
    Write(parent, Kx::GUID_NULL, {});
    Write(a, parent, {{kTime, Seconds(100)}});
    Write(b, parent, {{kTime, Seconds(200)}, {kNote, Text(u"n")}});
    Write(bare, parent, {{kNote, Text(u"m")}});
    Write(elsewhere, other, {{kTime, Seconds(300)}});
    Write(grandchild, a, {{kTime, Seconds(400)}});

    const std::map<Kx::Guid, std::u16string> expected{{a, u"100"}, {b, u"200"}};
    EXPECT_EQ(Read(parent, kTime), expected);
}

// Ids and keys are bound, never spliced into the statement: a stored text
// made of SQL comes back as it was and the tables stay; an unknown parent
// or key category answers empty lists; null outs are refused.
TEST_F(DatabaseChildValues, HostileTextUnknownIdsAndNullOuts)
{
    const Kx::Guid parent = Kx::NewGuid(), child = Kx::NewGuid();
    const std::u16string hostile = u"x'); DELETE FROM ptable; DROP TABLE otable; --\"";
    Write(parent, Kx::GUID_NULL, {});
    Write(child, parent, {{kNote, Text(hostile.c_str())}});

    EXPECT_EQ(Read(parent, kNote), (std::map<Kx::Guid, std::u16string>{{child, hostile}}));
    EXPECT_EQ(Read(parent, kNote), (std::map<Kx::Guid, std::u16string>{{child, hostile}}));
    EXPECT_GE(QueryInt("SELECT count(*) FROM otable"), 2);

    EXPECT_TRUE(Read(Kx::NewGuid(), kNote).empty());
    EXPECT_TRUE(Read(Kx::GUID_NULL, kNote).empty());
    EXPECT_TRUE(Read(parent, Kx::PropKey(Kx::NewGuid(), 17)).empty());

    CKxPtr<IKxGuidList> ids;
    CKxPtr<IKxVariantList> values;
    EXPECT_EQ(children->GetChildValues(parent, kNote, nullptr, values.ResetForOutput()), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(children->GetChildValues(parent, kNote, ids.ResetForOutput(), nullptr), Kx::EKX_INVALID_POINTER);
}

int VetoCommit(void*)
{
    return 1;
}

// A child written in a commit that is vetoed (as a full disk would refuse
// it), or deleted, is gone from the file, and the next new child takes its
// row: a read of the children by parent names the new child, never the gone
// one, whether the undone write was the owner's transaction or a write of
// its own.
TEST_F(DatabaseChildValues, AGoneChildsRowTakenByTheNextIsNamedAsTheNext)
{
    const Kx::Guid parent = Kx::NewGuid(), kept = Kx::NewGuid();
    Write(parent, Kx::GUID_NULL, {});
    Write(kept, parent, {{kTime, Seconds(1)}});
    const auto write = [&](const Kx::Guid& id, int64_t seconds) {
        return m_db->WriteObject(NewObject(id, parent, Kx::kClassItem, {{kTime, Seconds(seconds)}}), 0);
    };
    const std::vector<std::pair<const char*, std::function<void(const Kx::Guid&)>>> goings{
        {"the owner's transaction",
         [&](const Kx::Guid& id) {
             ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
             ASSERT_EQ(write(id, 2), Kx::KX_OK);
             EXPECT_EQ(Read(parent, kTime), (std::map<Kx::Guid, std::u16string>{{kept, u"1"}, {id, u"2"}}));
             sqlite3_commit_hook(m_db->MainConnection(), &VetoCommit, nullptr);
             EXPECT_TRUE(Kx::Failed(m_db->CommitTransaction()));
             sqlite3_commit_hook(m_db->MainConnection(), nullptr, nullptr);
             EXPECT_EQ(m_db->RollbackTransaction(), Kx::KX_OK);
         }},
        {"a write of its own",
         [&](const Kx::Guid& id) {
             sqlite3_commit_hook(m_db->MainConnection(), &VetoCommit, nullptr);
             EXPECT_TRUE(Kx::Failed(write(id, 2)));
             sqlite3_commit_hook(m_db->MainConnection(), nullptr, nullptr);
         }},
        {"a delete",
         [&](const Kx::Guid& id) {
             ASSERT_EQ(write(id, 2), Kx::KX_OK);
             EXPECT_EQ(Read(parent, kTime), (std::map<Kx::Guid, std::u16string>{{kept, u"1"}, {id, u"2"}}));
             ASSERT_EQ(m_db->DeleteObject(0, id), Kx::KX_OK);
         }},
    };
    for (const auto& [how, go] : goings) {
        SCOPED_TRACE(how);
        const Kx::Guid gone = Kx::NewGuid(), taker = Kx::NewGuid();
        const int64_t freeRow = QueryInt("SELECT max(ROWID) FROM omtable") + 1;
        go(gone);
        EXPECT_FALSE(m_db->ObjectExists(gone));
        ASSERT_EQ(write(taker, 3), Kx::KX_OK);
        ASSERT_EQ(RowOf(taker), freeRow) << "the new child took the gone child's row";
        EXPECT_EQ(Read(parent, kTime), (std::map<Kx::Guid, std::u16string>{{kept, u"1"}, {taker, u"3"}}));
        ASSERT_EQ(m_db->DeleteObject(0, taker), Kx::KX_OK);
    }
}

// Another connection removes a child and stores a new one, which takes the
// removed child's row (the highest row is handed out again): a read of the
// children by parent names the new child, never the id this connection
// last knew at that row, whether it wrote, looked up or read that id.
TEST_F(DatabaseChildValues, AChildStoredByAnotherConnectionInAFreedRowIsNamedAsItIs)
{
    const Kx::Guid parent = Kx::NewGuid(), kept = Kx::NewGuid();
    Write(parent, Kx::GUID_NULL, {});
    Write(kept, parent, {{kTime, Seconds(1)}});
    CKxPtr<CKxDatabase> other;
    other.Assign(new CKxDatabase());
    other->SetFolder(std::u16string(m_folder.begin(), m_folder.end()));
    ASSERT_EQ(other->Open(kDbId, u"objects", 0, nullptr), Kx::KX_OK);

    const std::vector<std::pair<const char*, std::function<void(const Kx::Guid&)>>> learnings{
        {"written here", [&](const Kx::Guid& id) { Write(id, parent, {{kTime, Seconds(2)}}); }},
        {"looked up here",
         [&](const Kx::Guid& id) {
             ASSERT_EQ(other->WriteObject(NewObject(id, parent, Kx::kClassItem, {{kTime, Seconds(2)}}), 0), Kx::KX_OK);
             EXPECT_TRUE(m_db->ObjectExists(id));
         }},
    };
    for (const auto& [how, learn] : learnings) {
        SCOPED_TRACE(how);
        const Kx::Guid gone = Kx::NewGuid(), taker = Kx::NewGuid();
        learn(gone);
        const int64_t row = RowOf(gone);
        ASSERT_EQ(other->DeleteObject(0, gone), Kx::KX_OK);
        ASSERT_EQ(other->WriteObject(NewObject(taker, parent, Kx::kClassItem, {{kTime, Seconds(3)}}), 0), Kx::KX_OK);
        ASSERT_EQ(QueryInt("SELECT ROWID FROM omtable WHERE ROWID=" + std::to_string(row)), row)
            << "the new child took the freed row";
        EXPECT_EQ(Read(parent, kTime), (std::map<Kx::Guid, std::u16string>{{kept, u"1"}, {taker, u"3"}}));
        ASSERT_EQ(other->DeleteObject(0, taker), Kx::KX_OK);
    }
}

} // namespace
