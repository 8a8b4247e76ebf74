// The photo-gallery storage in an engine of this process: its three fixed
// children, the operations it refuses on them, the objects it rebuilds and
// the descriptions it registers.
#include "KxMSLPGAlbums.h"
#include "KxMSLPGLibrary.h"
#include "KxSmartViewIds.h"
#include "KxStorageSession.h"
#include "MSLPGFixture.h"

#include <map>

using namespace Kx::MSLPG;
using namespace MslpgTest;

// Runs one storage against a live engine and repository, and checks what it answers rather than
// how it works inside. The base fixture builds the engine and repository, MakeStorage places the
// storage in the engine's tree, and the tests then reach the libraries by listing the storage's
// children. From there they compare ids, result codes and property descriptions. The base must be
// set up first and torn down last, because the storage is initialised with both the engine and the
// repository.
class GalleryStorageTest : public GalleryEngineTest {
protected:
    void SetUp() override
    {
        GalleryEngineTest::SetUp();
        m_storage = MakeStorage();
    }
    void TearDown() override
    {
        // Drops only this fixture's reference. The list in the base fixture still holds the
        // storage, so the base TearDown can uninitialise it before the engine goes.
        m_storage.Release();
        GalleryEngineTest::TearDown();
    }

    CKxPtr<CKxMSLPGStorage> m_storage;
};

TEST_F(GalleryStorageTest, EnumerationMakesTheThreeChildrenOnce)
{
    EXPECT_EQ(KxTest::OidOf(m_storage), kMSLPGStorageId);
    EXPECT_EQ(KxTest::ToldNameOf(m_storage), u"MSLPG");
    // This id is computed from the storage's own id, unlike the two fixed library ids beside it.
    const Guid views = Kx::Smart::LibraryId(kMSLPGStorageId);
    const std::map<Guid, std::u16string> expected{{kMultiMediaLibraryId, u"Multimedia library"},
                                                  {kAlbumLibraryId, u"Album library"},
                                                  {views, u"SmartView library"}};
    // The second round must give the same ids and names as the first, so listing again may not
    // mint new ids. Keying by id makes the comparison independent of the order of the children.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto children = KxTest::ListChildren(m_storage);
        std::map<Guid, std::u16string> seen;
        for (auto& child : children) {
            seen[KxTest::OidOf(child)] = KxTest::ToldNameOf(child);
            Guid pid;
            ASSERT_EQ(child->GetPid(&pid), Kx::KX_OK);
            EXPECT_EQ(pid, kMSLPGStorageId);
        }
        EXPECT_EQ(seen, expected);
    }
    CKxPtr<IKxObject> library = Child(m_storage, kMultiMediaLibraryId);
    Guid type, format;
    ASSERT_EQ(library->GetType(&type), Kx::KX_OK);
    ASSERT_EQ(library->GetFormat(&format), Kx::KX_OK);
    EXPECT_EQ(type, kMediaLibraryTypeId);
    EXPECT_EQ(format, kGenericLibraryFormatId);
    // The library takes pictures and videos.
    CKxPtr<IKxObjectManager> manager;
    ASSERT_EQ(manager.QueryFrom(library.Get()), Kx::KX_OK);
    CKxPtr<IKxObjectList> supported;
    ASSERT_EQ(manager->GetSupportedObjects(supported.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(supported->GetCount(), 2u);
}

TEST_F(GalleryStorageTest, ItsChildrenCanOnlyBeUpdated)
{
    CKxPtr<IKxObject> library = Child(m_storage, kMultiMediaLibraryId);
    const struct {
        uint32_t kind;
        bool withObject;
        Kx::Result expected;
    } kCases[] = {
        {Kx::kOperUpdate, true, Kx::KX_OK},
        {Kx::kOperUpdate, false, Kx::EKX_INVALID_PARAMETER},
        {Kx::kOperAdd, true, Kx::EKX_NOT_SUPPORTED},
        {Kx::kOperDelete, false, Kx::EKX_NOT_SUPPORTED},
        {Kx::kOperCopy, true, Kx::EKX_NOT_SUPPORTED},
        {Kx::kOperMove, true, Kx::EKX_NOT_SUPPORTED},
        {Kx::kOperRecover, false, Kx::EKX_NOT_SUPPORTED},
    };
    // Delete and recover carry no object yet expect EKX_NOT_SUPPORTED, not the
    // EKX_INVALID_PARAMETER of an update without one: the kind of operation is judged before the
    // missing object. A fresh item per case keeps a held object from reaching the next one.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.kind);
        CKxOperItem item(c.kind);
        item.SetObjectId(kMultiMediaLibraryId);
        if (c.withObject) {
            ASSERT_EQ(item.HoldObject(library), Kx::KX_OK);
        }
        EXPECT_EQ(m_storage->ApplyOperation(nullptr, &item, nullptr), c.expected);
    }
}

TEST_F(GalleryStorageTest, RebuildsTheObjectsItKnows)
{
    PutMedia(m_gallery / "A" / "1.jpg");
    // The storage is already initialised here, so the listing below has to pick up a scope written
    // afterwards.
    m_settings->SetScoped({m_gallery});
    auto files = KxTest::ListChildren(Child(m_storage, kMultiMediaLibraryId));
    // Stops the test before files[0] would be read from an empty list.
    ASSERT_EQ(files.size(), 1u);
    const Guid fileId = KxTest::OidOf(files[0]);

    CKxPtr<IKxObject> made;
    // A picture is the repository's object of its file, under its own id.
    ASSERT_EQ(m_storage->AllocateObject(fileId, Kx::kClassItem, kImageTypeId, Guid(), made.ResetForOutput()),
              Kx::KX_OK);
    EXPECT_EQ(KxTest::OidOf(made), fileId);
    // An id without a key, and a kind the storage does not hold, are refused.
    EXPECT_NE(m_storage->AllocateObject(Kx::FileSystem::NewRandomId(), Kx::kClassItem, kVideoTypeId, Guid(),
                                        made.ResetForOutput()),
              Kx::KX_OK);
    // The pointer held the picture from the call before, so null shows that a refusal hands out no
    // object.
    EXPECT_EQ(made.Get(), nullptr);
    // The same id was accepted as an image above, so only the type can cause this refusal.
    EXPECT_EQ(m_storage->AllocateObject(fileId, Kx::kClassItem, kAudioTypeId, Guid(), made.ResetForOutput()),
              Kx::EKX_NOT_SUPPORTED);
    // Type and format must fit together: the album library format belongs to kLibraryTypeId, as
    // the table in the next test shows, not to kMediaLibraryTypeId.
    EXPECT_EQ(m_storage->AllocateObject(fileId, Kx::kClassContainer, kMediaLibraryTypeId, kAlbumLibraryFormatId,
                                        made.ResetForOutput()),
              Kx::EKX_NOT_SUPPORTED);
}

TEST_F(GalleryStorageTest, RegistersTheDescriptionsOfItsObjects)
{
    // Pictures and videos are looked up with an empty format id, while libraries and albums need
    // their own. Flags are compared whole, so an extra bit fails as surely as a missing one.
    const struct {
        Guid type, format;
        Kx::PropKey key;
        uint32_t flags;
        std::u16string description;
    } kCases[] = {
        {kMediaLibraryTypeId, kGenericLibraryFormatId, kKeyImageSaveLocation, 0x7, u"Default image save location"},
        {kMediaLibraryTypeId, kGenericLibraryFormatId, kKeyLastUpdated, 0x1, u"Last time updated"},
        {kLibraryTypeId, kAlbumLibraryFormatId, kKeyFreeSpace, 0x1, u"Amount of free memory"},
        {kImageTypeId, Guid(), kKeyFileName, 0x103, u"File Name"},
        {kVideoTypeId, Guid(), {kRatingSet, 128}, 0x207, u"Tag"},
        {kAlbumTypeId, kAbstractFormatId, {kObjectSet, 96}, 0x103, u"Title"},
    };
    for (const auto& c : kCases) {
        // Narrowing character by character is enough because the descriptions are plain ASCII.
        SCOPED_TRACE(std::string(c.description.begin(), c.description.end()));
        CKxPtr<IKxPropInfoList> list;
        ASSERT_EQ(m_storage->Store()->GetPropInfoList(c.type, c.format, list.ResetForOutput()), Kx::KX_OK);
        // Declared inside the loop so that text from an earlier row cannot satisfy this one.
        std::u16string description;
        EXPECT_EQ(KxTest::Flags(list, c.key, &description), c.flags);
        EXPECT_EQ(description, c.description);
    }
}
