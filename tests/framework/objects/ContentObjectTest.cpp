// The content-object bases: the item class, one identity for the four
// interfaces, and the last release that uninitialises and destroys.
// The in-memory object stands in for the engine object as the base.

#include "KxContentObject.h"

#include "KxGenObject.h"

#include <gtest/gtest.h>

namespace {

// Counts and flags go through pointers to the test's own locals, because they are read after the
// object has destroyed itself.
class TestItem : public CKxContentObjectImplT<CKxGenObject> {
public:
    explicit TestItem(int* uninitialized, bool* destroyed) : m_uninitialized(uninitialized), m_destroyed(destroyed) {}
    Kx::Result Uninitialize() override
    {
        ++*m_uninitialized;
        return CKxContentObjectImplT<CKxGenObject>::Uninitialize();
    }

protected:
    // Protected, so a test cannot delete the item or put it on the stack; it has to end through
    // its reference count.
    ~TestItem() override { *m_destroyed = true; }

private:
    int* m_uninitialized;
    bool* m_destroyed;
};

} // namespace

TEST(ContentObject, InitializeMakesAnItem)
{
    int uninit = 0;
    bool destroyed = false;
    CKxPtr<TestItem> item(new TestItem(&uninit, &destroyed));
    // Sets a different class first, so the check below proves that Initialize overwrites it.
    ASSERT_EQ(item->SetClass(Kx::kClassContainer), Kx::KX_OK);
    EXPECT_EQ(item->Initialize(), Kx::KX_OK);
    uint32_t cls = 0;
    ASSERT_EQ(item->GetClass(&cls), Kx::KX_OK);
    EXPECT_EQ(cls, Kx::kClassItem);
}

TEST(ContentObject, OneIdentityForFourInterfaces)
{
    int uninit = 0;
    bool destroyed = false;
    TestItem* item = new TestItem(&uninit, &destroyed);
    // A new object starts at zero, so this first reference is taken by hand and gives 1.
    EXPECT_EQ(item->AddRef(), 1u);
    struct Case {
        Kx::Guid iid;
        void* expected;
    } cases[] = {
        {IID_IKxUnknown, static_cast<IKxObject*>(item)},
        {IID_IKxObject, static_cast<IKxObject*>(item)},
        {IID_IKxResourceManager, static_cast<IKxResourceManager*>(item)},
        {IID_IKxObjectInternal, static_cast<IKxObjectInternal*>(item)},
        {IID_IKxSerialization, static_cast<IKxSerialization*>(item)},
    };
    for (const Case& c : cases) {
        void* p = nullptr;
        ASSERT_EQ(item->QueryInterface(c.iid, &p), Kx::KX_OK);
        EXPECT_EQ(p, c.expected);
        // The held reference plus the one QueryInterface added; the release below returns to 1 for
        // the next case.
        EXPECT_EQ(item->RefCountForTest(), 2u);
        // Releasing through the sub-object reaches the same count.
        static_cast<IKxUnknown*>(p)->Release();
    }
    // A marker that is never dereferenced: a refused query must leave the output pointer and the
    // count untouched.
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(item->QueryInterface(IID_IKxResStream, &p), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(p, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(item->RefCountForTest(), 1u);

    // Goes from 1 to 2 through one interface and back to 1 through another, which works only with
    // a shared count.
    static_cast<IKxResourceManager*>(item)->AddRef();
    EXPECT_EQ(static_cast<IKxSerialization*>(item)->Release(), 1u);
    EXPECT_EQ(uninit, 0);
    EXPECT_EQ(item->Release(), 0u);
    EXPECT_EQ(uninit, 1);
    EXPECT_TRUE(destroyed);
}

TEST(ContentObject, ReleaseOnAZeroCountDoesNothing)
{
    int uninit = 0;
    bool destroyed = false;
    TestItem* item = new TestItem(&uninit, &destroyed);
    // The count is still zero here; the object must survive, since the same pointer is used again
    // below.
    EXPECT_EQ(item->Release(), 0u);
    EXPECT_EQ(uninit, 0);
    EXPECT_FALSE(destroyed);
    CKxPtr<TestItem> owner(item); // now counted and released normally
    owner.Release();
    EXPECT_TRUE(destroyed);
}
