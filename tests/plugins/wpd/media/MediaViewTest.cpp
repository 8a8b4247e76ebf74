// The multimedia view and its media storages: derived ids, the library
// look-up, placing a PC item, and what a storage refuses.
#include "MediaFixture.h"

using namespace MediaTest;

namespace {

// The first argument of TEST_F is both the fixture class and the suite name, so these empty
// subclasses give the tests here suite names of their own.
class MediaView : public MediaFixture {};
class TirraView : public TirraMedia {};

// The storages and libraries carry ids derived from the view's id by the
// fixed masks, the same at every listing.
TEST_F(MediaView, DerivesTheSameIdsAtEveryListing)
{
    CKxPtr<IKxObject> view = View();
    ASSERT_TRUE(view);
    const Guid viewId = OidOf(view);
    // Each row is a chain of two steps: storageMask applies to the view's id, and libraryMask to
    // the storage id that results. CameraLibrary has one mask but stands under two storages, so
    // its expected id is worked out from a different parent each time.
    struct Row {
        const char16_t* storage;
        const char* storageMask;
        const char16_t* library;
        const char* libraryMask;
    } rows[] = {
        {u"MyMusic", "c347b7429c7e4af945a2390b58ad779b", u"MusicLibrary", "c642854b1cf40b5288636a573f6cf88d"},
        {u"MyMusic", "c347b7429c7e4af945a2390b58ad779b", u"Playlist library", "014a13288938c8bef43f9823ec2f6197"},
        {u"MyImages", "5543a0b3b97f007b4c7101872e65cd8d", u"ImageLibrary", "86405eaae93b3b47b6346b545221edae"},
        {u"MyImages", "5543a0b3b97f007b4c7101872e65cd8d", u"CameraLibrary", "a0486f62fbbb765c745217f4e46befaa"},
        {u"MyVideos", "204efce0a64f0784f2054d82138ff18f", u"VideoLibrary", "704f858e14636529123eaf4787938198"},
        {u"MyVideos", "204efce0a64f0784f2054d82138ff18f", u"CameraLibrary", "a0486f62fbbb765c745217f4e46befaa"},
    };
    // The second pass lists everything again and compares it with the same viewId, so an id made
    // afresh for each listing would fail here.
    for (int pass = 0; pass < 2; ++pass) {
        auto storages = Children(view, 0);
        EXPECT_EQ(storages.size(), 3u);
        for (const Row& row : rows) {
            SCOPED_TRACE(QString::fromUtf16(row.library).toStdString());
            // The count is asserted before the look-up because operator[] on a map would insert an
            // empty entry for a missing name.
            ASSERT_EQ(storages.count(row.storage), 1u);
            const Guid storageId = Derived(viewId, row.storageMask);
            EXPECT_EQ(OidOf(storages[row.storage]), storageId);
            auto libraries = Children(storages[row.storage], 0);
            ASSERT_EQ(libraries.count(row.library), 1u);
            EXPECT_EQ(OidOf(libraries[row.library]), Derived(storageId, row.libraryMask));
        }
    }
}

// The look-up of a library by its kind.
TEST_F(MediaView, FindsALibraryByItsKind)
{
    CKxPtr<IWpdMultimediaService> media = Media();
    ASSERT_TRUE(media);
    // A null name marks a kind that must be refused. The camera library is one of them although
    // the view lists it: it sits under both MyImages and MyVideos, so its kind alone does not
    // single out one object.
    struct Row {
        Guid kind;
        Result result;
        const char16_t* name;
    } rows[] = {
        {kKxFormatMusicLibrary, KX_OK, u"MusicLibrary"},
        {kKxFormatPlaylistLibrary, KX_OK, u"Playlist library"},
        {kKxFormatImageLibrary, KX_OK, u"ImageLibrary"},
        {kKxFormatVideoLibrary, KX_OK, u"VideoLibrary"},
        {kKxFormatCameraLibrary, EKX_NOT_SUPPORTED, nullptr},
        {kTypeAudio, EKX_NOT_SUPPORTED, nullptr},
        {Guid(), EKX_INVALID_PARAMETER, nullptr},
    };
    for (const Row& row : rows) {
        // The pointer is new for each row, so an object found for an earlier kind cannot satisfy
        // the check below.
        CKxPtr<IKxObject> library;
        EXPECT_EQ(media->GetMediaObject(row.kind, library.ResetForOutput()), row.result);
        if (row.name) {
            ASSERT_TRUE(library);
            EXPECT_EQ(NameOf(library), row.name);
            EXPECT_EQ(FormatOf(library), row.kind);
        }
    }
    // The memories library has no storage on a phone.
    CKxPtr<IKxObject> none;
    EXPECT_TRUE(Failed(media->GetMediaObject(kKxFormatMemoriesLibrary, none.ResetForOutput())));
    EXPECT_FALSE(none);
}

// A PC song is added to the music library; the same song again (its file
// name in another case) takes the id of the phone's item.
TEST_F(TirraView, PlacesAPcItemOrFindsItsPhoneItem)
{
    CKxPtr<IWpdMultimediaService> media = Media();
    ASSERT_TRUE(media);
    // An item of an unsuitable type and a null item are refused with different codes.
    CKxPtr<IKxObject> contact(new CKxGenObject());
    ASSERT_EQ(contact->SetClass(kClassItem), KX_OK);
    ASSERT_EQ(contact->SetType(Guid::FromString("{0a9c4cb2-e2d6-d14b-a5a3-4c6c1d0c3b7e}")), KX_OK);
    EXPECT_EQ(media->FindMediaItem(contact), EKX_NOT_SUPPORTED);
    EXPECT_EQ(media->FindMediaItem(nullptr), EKX_INVALID_PARAMETER);

    CKxPtr<IKxObject> song = MemoryItem(u"Night Song.mp3", kTypeAudio, "night bytes");
    // FindMediaItem does more than search: with no match on the phone it stores the song there,
    // and still returns KX_OK.
    ASSERT_EQ(media->FindMediaItem(song), KX_OK);
    EXPECT_TRUE(OnPhone(u"Phone memory/Music/Night Song.mp3"));
    auto listed = Children(Media(u"MyMusic", u"MusicLibrary"));
    ASSERT_EQ(listed.count(u"Night Song.mp3"), 1u);
    const Guid phoneItem = OidOf(listed[u"Night Song.mp3"]);

    CKxPtr<IKxObject> again = MemoryItem(u"NIGHT SONG.MP3", kTypeAudio, "night bytes");
    // The second item gets an id of its own first, so the equality below can hold only if
    // FindMediaItem replaced it with the phone item's id.
    ASSERT_EQ(again->SetOid(Guid::FromString("{11111111-2222-3333-4444-555555555555}")), KX_OK);
    EXPECT_EQ(media->FindMediaItem(again), KX_OK);
    EXPECT_EQ(OidOf(again), phoneItem);
    // The full folder listing shows that no second copy was written under the upper-case name.
    EXPECT_EQ(PhoneChildren(u"Phone memory/Music"), (std::vector<std::u16string>{u"Night Song.mp3", u"sample.mp3"}));
}

// A media storage takes no child from a client; a library's settings are
// updated and kept.
TEST_F(MediaView, AStorageRefusesChangesButKeepsLibrarySettings)
{
    CKxPtr<IKxObject> storage = Media(u"MyMusic");
    CKxPtr<IKxObject> library = Media(u"MyMusic", u"MusicLibrary");
    CKxPtr<IKxObject> images = Media(u"MyImages");
    ASSERT_TRUE(storage && library && images);
    CKxPtr<IKxObjectManager> manager = ManagerOf(storage);
    CKxPtr<IKxObject> song = MemoryItem(u"a.mp3", kTypeAudio, "a");
    EXPECT_EQ(manager->AddObject(nullptr, song, 0), EKX_NOT_SUPPORTED);
    // The id belongs to a real child of this storage, so the refusal is not about an unknown
    // object; the subtree flag does not change the answer.
    EXPECT_EQ(manager->DeleteObject(nullptr, OidOf(library), 0), EKX_NOT_SUPPORTED);
    EXPECT_EQ(manager->DeleteObject(nullptr, OidOf(library), kOperFlagSubtree), EKX_NOT_SUPPORTED);
    Guid newId;
    EXPECT_EQ(manager->CopyObject(nullptr, OidOf(library), images, 0, &newId), EKX_NOT_SUPPORTED);
    EXPECT_EQ(manager->MoveObject(nullptr, OidOf(library), images, 0, &newId), EKX_NOT_SUPPORTED);
    // MusicLibrary and Playlist library are both still there after the refused calls.
    EXPECT_EQ(Children(storage, 0).size(), 2u);

    CKxPtr<CKxPropIdList> keys(new CKxPropIdList());
    ASSERT_EQ(keys->Add(kArtist), KX_OK);
    CKxPtr<CKxVariant> value(new CKxVariant());
    ASSERT_EQ(value->SetPropIdList(keys), KX_OK);
    // A fatal assertion inside a helper leaves only that helper; the macro makes it end this test
    // too, before the setting is read back.
    ASSERT_NO_FATAL_FAILURE(UpdateSetting(u"MyMusic", library, mm::kKxAutoFoldersKey, value));
    CKxPtr<IKxVariant> stored;
    ASSERT_EQ(GetDatabaseProperty(library, OidOf(library), mm::kKxAutoFoldersKey, stored.ResetForOutput()), KX_OK);
    CKxPtr<IKxPropIdList> back;
    ASSERT_EQ(stored->GetPropIdList(back.ResetForOutput()), KX_OK);
    // One key, kArtist, went into the list, so one must come back.
    ASSERT_EQ(back->GetCount(), 1u);
}

} // namespace
