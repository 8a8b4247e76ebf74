// A contract broken on purpose: a container whose commit hook lets go of the
// enumeration lock, so that the commit's items would run without the lock
// the commit assumes (framework/objects/containers/KxCommit.h). The test
// build stops there, naming the contract; Release builds compile the check
// out.
#include "TestContainers.h"

#include <gtest/gtest.h>

using namespace KxTest;

namespace {

class LockDroppingFolder : public TestFolder {
public:
    using TestFolder::TestFolder;
    Kx::Result BeginCommit(void** handle) override
    {
        // The lock the commit took for its items, let go under it.
        const Kx::Result released = EnumerationLock().Unlock();
        if (Kx::Failed(released))
            return released;
        return TestFolder::BeginCommit(handle);
    }
};

class ContractProbe : public ::testing::Test, public ContainerFixture {};

TEST_F(ContractProbe, CommitItemsRunWithoutTheEnumerationLockStopTheTestBuild)
{
    if (!Kx::kAssertsOn)
        GTEST_SKIP() << "KX_ASSERT is compiled out in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CKxPtr<TestStore> store(new TestStore(&world));
    CKxPtr<LockDroppingFolder> folder(new LockDroppingFolder(&world));
    const Kx::Guid sid = TestId(0xC, 1);
    ASSERT_EQ(folder->SetOid(TestId(0xC0)), Kx::KX_OK);
    ASSERT_EQ(folder->SetSid(sid), Kx::KX_OK);
    ASSERT_EQ(store->Initialize(static_cast<IKxObject*>(folder.Get()), sid, false, false, true), Kx::KX_OK);
    ASSERT_EQ(folder->SetInterface(IID_IKxObjectStorage, static_cast<IKxObjectStorage*>(store.Get())), Kx::KX_OK);
    ASSERT_EQ(folder->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(engine.Get())), Kx::KX_OK);
    ASSERT_EQ(folder->Initialize(), Kx::KX_OK);

    CKxManageContext* ctx = nullptr;
    ASSERT_EQ(folder->ManageObjectsBegin(0, &ctx), Kx::KX_OK);
    ASSERT_EQ(folder->AddObject(ctx, Template(), 0), Kx::KX_OK);
    CKxPtr<RecordingSink> sink(new RecordingSink());
    EXPECT_DEATH(Kx::IgnoreResult(folder->CommitChanges(ctx, sink)),
                 "KxCommit\\.cpp:[0-9]+: contract broken: the commit runs its items under the enumeration lock");
    EXPECT_TRUE(world.applied.empty()); // the item never ran here

    EXPECT_EQ(folder->ManageObjectsEnd(ctx), Kx::KX_OK);
    EXPECT_EQ(store->Close(), Kx::KX_OK);
    EXPECT_EQ(folder->Uninitialize(), Kx::KX_OK);
}

} // namespace
