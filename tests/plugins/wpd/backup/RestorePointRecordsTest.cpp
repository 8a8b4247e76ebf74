// The removal of a restore point's records from the backup storage's
// database, on the framework's in-memory database: a look-up that fails is
// answered as that failure, never taken for a restore point already gone.
#include "FakeDatabase.h"
#include "KxGenObject.h"
#include "WpdMyRestorePoint.h"

#include <gtest/gtest.h>

using namespace Kx;
using namespace Kx::Wpd;

namespace {

constexpr Guid kPoint = Guid::FromString("{5e5e5e5e-0000-4000-8000-000000000001}");
constexpr Guid kContent = Guid::FromString("{5e5e5e5e-0000-4000-8000-000000000002}");

// The in-memory database whose look-ups fail while `failing` is set, as a
// shared database's do when its lock cannot be had within the wait.
class FailingLookUps : public KxTest::FakeDatabase {
public:
    bool ObjectExists(Guid id) override { return !failing && FakeDatabase::ObjectExists(id); }
    Result ReadObjectHeader(Guid id, IKxObject* target) override
    {
        return failing ? EKX_FAILED_TIMEOUT : FakeDatabase::ReadObjectHeader(id, target);
    }
    bool failing = false;

protected:
    ~FailingLookUps() override = default;
};

CKxPtr<IKxObject> StoredRecord(const Guid& id, const Guid& parent)
{
    CKxPtr<IKxObject> object(new CKxGenObject());
    EXPECT_EQ(object->SetOid(id), KX_OK);
    EXPECT_EQ(object->SetPid(parent), KX_OK);
    return object;
}

// A restore point whose own look-up fails keeps its record, and its removal
// answers that failure: the storage's sweep tries it again at the next
// start, where an answer of done left it behind for good. Its contents go
// in any case; a restore point the database never held is no failure.
TEST(RestorePointRecords, ALookUpThatFailsIsTheAnswerAndKeepsTheRestorePoint)
{
    const struct {
        const char* name;
        bool recorded;
        bool failing;
        Result answer;
        bool kept;
    } cases[] = {
        {"recorded", true, false, KX_OK, false},
        {"never recorded", false, false, KX_OK, false},
        {"its look-up failing", true, true, EKX_FAILED_TIMEOUT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CKxPtr<FailingLookUps> database(new FailingLookUps());
        ASSERT_EQ(database->Open(kPoint, nullptr, 0, nullptr), KX_OK);
        if (c.recorded) {
            ASSERT_EQ(database->WriteObject(StoredRecord(kPoint, kUnfinishedRestorePoints), 0), KX_OK);
            ASSERT_EQ(database->WriteObject(StoredRecord(kContent, kPoint), 0), KX_OK);
        }
        database->failing = c.failing;
        EXPECT_EQ(RemoveRestorePointRecords(database, kPoint), c.answer);
        database->failing = false;
        EXPECT_EQ(database->ObjectExists(kPoint), c.kept);
        EXPECT_FALSE(database->ObjectExists(kContent));
    }
}

} // namespace
