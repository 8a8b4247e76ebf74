// The descriptions of phone files: the fixed lists of media libraries and
// the live list of what the phone reports for one file.
#include "OpsFixture.h"

#include "KxPropInfo.h"
#include "WpdFile.h"

using namespace OpsTest;

namespace {

const Guid kTypeImage = Guid::FromString("{03272b92-6215-5d4c-9319-e5e1be80ce91}");
const PropKey kAddedToLibrary{Guid::FromString("{DCD4C0AE-E8EE-8347-AB94-92B5F65067BB}"), 112};

// Gives the description of each property in the list, sorted so that callers compare content and
// not list order. If the ids can't be read the failure is recorded and the result is empty.
std::vector<std::u16string> Descriptions(IKxPropInfoList* list)
{
    std::vector<std::u16string> out;
    CKxPtr<IKxPropIdList> ids;
    EXPECT_EQ(list->GetPropIds(ids.ResetForOutput(), nullptr), KX_OK);
    for (uint32_t i = 0; ids && i < ids->GetCount(); ++i) {
        PropKey key;
        EXPECT_EQ(ids->GetAt(i, &key), KX_OK);
        CKxPtr<IKxPropInfo> info;
        CKxPtr<IKxString> text;
        EXPECT_EQ(list->GetPropInfo(key, info.ResetForOutput()), KX_OK);
        EXPECT_EQ(info->GetDescription(text.ResetForOutput()), KX_OK);
        // A missing text becomes an empty string instead of being dropped, so the result still has
        // one entry per property.
        out.push_back(text && text->GetBuffer() ? text->GetBuffer() : u"");
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Gives 0 for a property that is not in the list as well as for one without flags; a caller that
// needs to know whether it is present has to ask GetPropInfo.
uint32_t FlagsOf(IKxPropInfoList* list, const PropKey& key)
{
    CKxPtr<IKxPropInfo> info;
    uint32_t flags = 0;
    if (Succeeded(list->GetPropInfo(key, info.ResetForOutput())) && info) {
        EXPECT_EQ(info->GetFlags(&flags), KX_OK);
    }
    return flags;
}

// Media-library lists per type, whichever type was asked first.
TEST(MediaFileDescriptions, OneListPerTypeWithTheTimeAdded)
{
    EXPECT_EQ(GetMediaFilePropInfoList(kTypeAudio)->GetCount(), 8u);
    EXPECT_EQ(GetMediaFilePropInfoList(kTypeVideo)->GetCount(), 7u);
    EXPECT_EQ(Descriptions(GetMediaFilePropInfoList(kTypeImage)),
              (std::vector<std::u16string>{u"Added to library", u"File name", u"File size"}));
    // Compares the lists themselves, not their content: a second request for a type gets the same
    // list again.
    EXPECT_EQ(GetMediaFilePropInfoList(kTypeImage), GetMediaFilePropInfoList(kTypeImage));
    EXPECT_EQ(FlagsOf(GetMediaFilePropInfoList(kTypeAudio), kAddedToLibrary), 0x3u);
    // The plain file lists are shorter than the media ones above: 2 against 7 for video, 7 against
    // 8 for audio.
    EXPECT_EQ(GetFilePropInfoList(kTypeVideo)->GetCount(), 2u);
    EXPECT_EQ(GetFilePropInfoList(kTypeAudio)->GetCount(), 7u);
}

class LiveDescriptions : public OpsFixture {};

// A file's live list follows what the phone reports: a property the phone
// lets delete is deletable; a file the phone keeps read-only has none; a
// phone that does not report the file name gets the "File Name" row.
TEST_F(LiveDescriptions, FollowThePhone)
{
    pd::Values titled;
    // Both files carry the same title, so a difference in its flags comes from the read-only state
    // alone.
    titled.SetString(wpd::kMediaTitle, u"Song");
    std::u16string open, kept;
    ASSERT_EQ(phone->AddFile(music, u"open.mp3", "o", titled, &open), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(music, u"kept.mp3", "k", titled, &kept), pd::Status::Ok);
    ASSERT_EQ(phone->SetReadOnly(kept, true), pd::Status::Ok);
    auto files = Children(At({u"Phone memory", u"Music"}));
    ASSERT_EQ(files.count(u"open.mp3"), 1u);
    // Asks the object for its list anew at each call, which is how the second request for
    // "open.mp3" can show a change made on the phone in between.
    auto live = [&](const char16_t* name) {
        CKxPtr<IKxObjectInternal> internal;
        EXPECT_EQ(internal.QueryFrom(files[name].Get()), KX_OK);
        CKxPtr<IKxPropInfoList> list;
        EXPECT_EQ(internal->GetPropInfoList(list.ResetForOutput()), KX_OK);
        return list;
    };
    CKxPtr<IKxPropInfoList> openList = live(u"open.mp3");
    ASSERT_TRUE(openList);
    EXPECT_NE(FlagsOf(openList, kMediaTitle), 0u);
    // 0x5 is 0x1 and 0x4 together, and both must be set. 0x4 is the bit for deletable, the one
    // that must be clear for the read-only file below.
    EXPECT_EQ(FlagsOf(openList, kMediaTitle) & 0x5, 0x5u);
    CKxPtr<IKxPropInfoList> keptList = live(u"kept.mp3");
    ASSERT_TRUE(keptList);
    EXPECT_EQ(FlagsOf(keptList, kMediaTitle) & 0x4, 0u);
    CKxPtr<IKxPropInfo> name;
    ASSERT_EQ(openList->GetPropInfo(kKxFileNameKey, name.ResetForOutput()), KX_OK);

    // The name goes after the object was listed, and no refresh follows: the next list has to
    // notice by itself.
    ASSERT_EQ(phone->RemoveValue(open, pd::kObjectOriginalFileName), pd::Status::Ok);
    CKxPtr<IKxPropInfoList> unnamed = live(u"open.mp3");
    ASSERT_TRUE(unnamed);
    ASSERT_EQ(unnamed->GetPropInfo(kKxFileNameKey, name.ResetForOutput()), KX_OK);
    CKxPtr<IKxString> text;
    ASSERT_EQ(name->GetDescription(text.ResetForOutput()), KX_OK);
    EXPECT_EQ(std::u16string(text->GetBuffer()), u"File Name");
    // 0x103 is 0x100, 0x2 and 0x1; without 0x4 the row can't be deleted.
    EXPECT_EQ(FlagsOf(unnamed, kKxFileNameKey), 0x103u);

    CKxPtr<IKxObjectInternal> internal;
    ASSERT_EQ(internal.QueryFrom(files[u"open.mp3"].Get()), KX_OK);
    EXPECT_EQ(internal->GetPropInfoList(nullptr), EKX_INVALID_PARAMETER);
}

} // namespace
