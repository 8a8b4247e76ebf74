// An object the storage session lets go of may, as it goes, call back into
// the same session (add children, read one back). The session must come
// out of each such call whole: the call that let go finishes its own work,
// and what the object added on its way out stays added.

#include "KxHeaderIds.h"
#include "TestTree.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

using namespace KxTest;

namespace {

// Runs `onGone` when its last reference goes.
class GoingItem : public TestItem {
public:
    std::function<void()> onGone;
    ~GoingItem() override
    {
        if (onGone)
            onGone();
    }
};

// Enough new ids that the session's tables grow while the object goes.
constexpr uint64_t kAddedFirst = 1000;
constexpr uint64_t kAddedCount = 300;

CKxPtr<TestItem> ItemWithId(uint64_t id)
{
    CKxPtr<TestItem> item(new TestItem());
    EXPECT_EQ(item->SetOid(TestId(id)), Kx::KX_OK);
    return item;
}

struct ReentryCase {
    const char* name;
    // Makes the session let go of the only reference to the object of id 1.
    std::function<void(CKxStorageSession*)> letGo;
    // Whether the session touches id 1 and hands out an object for it after.
    bool touched;
    bool held;
};

const ReentryCase kReentryCases[] = {
    {"UpdateReplacingTheHeldObject",
     [](CKxStorageSession* s) { ASSERT_EQ(s->UpdateObject(ItemWithId(1).Get(), 0), Kx::KX_OK); }, true, true},
    {"Delete", [](CKxStorageSession* s) { ASSERT_EQ(s->DeleteObject(TestId(1), 0), Kx::KX_OK); }, false, false},
    {"Move", [](CKxStorageSession* s) { ASSERT_EQ(s->MoveObject(TestId(1), nullptr, 0, TestId(2)), Kx::KX_OK); },
     false, false},
    {"Clear", [](CKxStorageSession* s) { ASSERT_EQ(s->Clear(), Kx::KX_OK); }, false, false},
};

class StorageSessionReentry : public ::testing::TestWithParam<ReentryCase> {};

TEST_P(StorageSessionReentry, AnObjectThatCallsBackAsItGoesLeavesTheSessionWhole)
{
    const ReentryCase& c = GetParam();
    CKxPtr<CKxStorageSession> s(new CKxStorageSession());
    bool gone = false;
    {
        CKxPtr<GoingItem> going(new GoingItem());
        ASSERT_EQ(going->SetOid(TestId(1)), Kx::KX_OK);
        IKxObject* goingObject = going.Get();
        going->onGone = [&s, &gone, goingObject] {
            gone = true;
            CKxPtr<IKxObject> out;
            if (Kx::Succeeded(s->GetObject(TestId(1), out.ResetForOutput(), nullptr))) {
                EXPECT_NE(out.Get(), goingObject) << "the going object is no longer handed out";
            }
            for (uint64_t n = kAddedFirst; n < kAddedFirst + kAddedCount; ++n)
                EXPECT_EQ(s->AddObject(ItemWithId(n).Get(), 0), Kx::KX_OK);
        };
        ASSERT_EQ(s->KeepObject(going.Get()), Kx::KX_OK);
    }
    c.letGo(s.Get());
    ASSERT_TRUE(gone);

    EXPECT_EQ(s->IsTouchedObject(TestId(1)), c.touched);
    CKxPtr<IKxObject> out;
    EXPECT_EQ(s->LoadObject(TestId(1), out.ResetForOutput()), c.held ? Kx::KX_OK : Kx::EKX_INVALID_POINTER);
    for (uint64_t n = kAddedFirst; n < kAddedFirst + kAddedCount; ++n) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(s->IsTouchedObject(TestId(n)));
        EXPECT_TRUE(s->IsKnownId(TestId(n)));
        ASSERT_EQ(s->LoadObject(TestId(n), out.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(Kx::OidOf(out), TestId(n));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StorageSessionReentry, ::testing::ValuesIn(kReentryCases),
                         [](const ::testing::TestParamInfo<ReentryCase>& info) { return std::string(info.param.name); });

} // namespace
