// The descriptions the media-player storage registers in its store: its own
// four lists and, for music, pictures and videos, the parser engine's list
// of each format it reads.
#include "KxConnectorTestSupport.h"
#include "KxGuidList.h"
#include "KxObjectStorageItf.h"
#include "KxPropInfo.h"
#include "KxScopedEnv.h"
#include "KxString.h"
#include "KxTestTempDir.h"
#include "KxWMPIds.h"
#include "KxWMPStorage.h"

#include <gtest/gtest.h>

using namespace Kx::WMP;
using Kx::Guid;

using KxTest::Flags;
using KxTest::FormatsByType;

// Two parser lists go in through a fake engine, Initialize brings them into the store, and both
// they and the storage's own lists are then read back by type and format.
TEST(WMPDescriptions, OwnListsAndTheParserEnginesListOfEachFormat)
{
    KxTest::TempDir player;
    // Points the player at an empty temporary folder. Both guards are declared before the storage,
    // so they are destroyed after it and the folder outlasts its user.
    KxTest::ScopedEnv folder(Kx::MediaPlayer::kFolderEnv, player.Path().string());
    const Guid mp3 = Guid::FromString("{00000000-0000-0000-0000-0000000000a1}");
    const Guid silent = Guid::FromString("{00000000-0000-0000-0000-0000000000a2}");
    const Guid jpeg = Guid::FromString("{00000000-0000-0000-0000-0000000000b1}");
    CKxPtr<FormatsByType> parsers(new FormatsByType());
    // The format `silent` is announced here but gets no entry in `descriptions` below, which sets
    // up the case of a format without a list.
    parsers->formats = {{kAudioMediaClassId, {mp3, silent}}, {kImageMediaClassId, {jpeg}}};
    CKxPtr<CKxPropInfoList> mp3List(new CKxPropInfoList()), jpegList(new CKxPropInfoList());
    // The two lists differ in key, flags and text (4000 with flags 1, 4016 with flags 2), so a
    // list stored under the wrong format would show up in the checks.
    mp3List->Add({kFileSet, 4000}, 1, 30, 1, "Mp3 only", Kx::kNoBound, Kx::kNoBound, 0);
    jpegList->Add({kFileSet, 4016}, 1, 30, 2, "Jpeg only", Kx::kNoBound, Kx::kNoBound, 0);
    parsers->descriptions[mp3] = CKxPtr<IKxPropInfoList>(mp3List.Get());
    parsers->descriptions[jpeg] = CKxPtr<IKxPropInfoList>(jpegList.Get());
    CKxPtr<KxTest::FakeMediaEngineAccess> engine(new KxTest::FakeMediaEngineAccess(parsers, nullptr));

    CKxPtr<CKxWMPStorage> storage(new CKxWMPStorage());
    // The engine access has to be in place before Initialize, since the parser lists checked below
    // are reached through it.
    ASSERT_EQ(storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(engine.Get())), Kx::KX_OK);
    ASSERT_EQ(storage->Initialize(), Kx::KX_OK);
    IKxObjectStorage* store = storage->Store();
    ASSERT_NE(store, nullptr);

    // The store keeps its own copy of each list.
    CKxPtr<IKxPropInfoList> list;
    std::u16string description;
    ASSERT_EQ(store->GetPropInfoList(kAudioMediaClassId, mp3, list.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(Flags(list, {kFileSet, 4000}, &description), 1u);
    EXPECT_EQ(description, u"Mp3 only");
    ASSERT_EQ(store->GetPropInfoList(kImageMediaClassId, jpeg, list.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(Flags(list, {kFileSet, 4016}, &description), 2u);
    EXPECT_EQ(description, u"Jpeg only");
    // A format without descriptions is skipped: nothing of the others
    // stands under it.
    CKxPtr<IKxPropInfo> none;
    // Several outcomes are accepted for the silent format: a failed look-up, no list at all, or a
    // list that lacks the mp3 key 4000.
    if (Kx::Succeeded(store->GetPropInfoList(kAudioMediaClassId, silent, list.ResetForOutput())) && list) {
        EXPECT_TRUE(Kx::Failed(list->GetPropInfo({kFileSet, 4000}, none.ResetForOutput())));
    }

    // The storage's own lists, by their rows.
    const struct {
        // A row names a list, its number of entries and one sample entry: the generic library has
        // 4 entries, and its key 320 carries flags 7. An empty format id selects the storage's own
        // list for audio or video, which stands beside the parser lists filed under real formats.
        Guid type, format;
        uint32_t count;
        Kx::PropKey key;
        uint32_t flags;
        const char16_t* description;
    } own[] = {
        {kMediaLibraryTypeId, kGenericLibraryFormatId, 4, {kLibrarySet, 320}, 7, u"Auto generate folders music"},
        {kMediaLibraryTypeId, kPlaylistLibraryFormatId, 1, {kStorageSet, 48}, 1, u"Amount of free memory"},
        {kAudioMediaClassId, Guid(), 6, {kRatingSet, 128}, 0x207, u"Tag"},
        {kVideoMediaClassId, Guid(), 6, {kFileSet, 16}, 0x103, u"File Name"},
        {kPlaylistTypeId, kM3uPlaylistFormatId, 6, {kObjectSet, 96}, 0x103, u"Title"},
        {kPlaylistTypeId, kWplPlaylistFormatId, 6, {kRatingSet, 128}, 7, u"Tag"},
    };
    for (const auto& row : own) {
        SCOPED_TRACE(row.key.number);
        // A failed look-up ends the test here, because the next line dereferences the list.
        ASSERT_EQ(store->GetPropInfoList(row.type, row.format, list.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(list->GetCount(), row.count);
        EXPECT_EQ(Flags(list, row.key, &description), row.flags);
        EXPECT_EQ(description, row.description);
    }
    // Drops the last list taken from the store before the storage shuts down, so that no reference
    // is held across Uninitialize.
    list.Release();
    ASSERT_EQ(storage->Uninitialize(), Kx::KX_OK);
}
