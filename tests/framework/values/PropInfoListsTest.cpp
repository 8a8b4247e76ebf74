/*
 * Creates the four property info lists as objects and checks their sizes and some of their entries
 * through the getters callers use. ExpectEntry looks up one key and compares what the info object
 * answers with an Expected record. The mobile device and folder lists also hold the common
 * entries, while the note list stands alone.
 */
#include "KxPropInfoLists.h"
#include "KxString.h"

#include <gtest/gtest.h>

namespace {
const Kx::Guid kCommonCat = Kx::Guid::FromString("{b4277acf-043b-184e-b97c-a277881a7a05}");
const Kx::Guid kDeviceCat = Kx::Guid::FromString("{34501017-1eef-384e-b37f-91bfc3ba52d4}");
const Kx::Guid kFolderCat = Kx::Guid::FromString("{16cddd7c-bb39-ce4a-b974-4b3eb2f741b6}");
const Kx::Guid kNoteCat = Kx::Guid::FromString("{5b8ee047-c733-954b-b296-5a2cb3b1d2f0}");

// A bound of kNoBound here means that the getter is expected to fail.
struct Expected {
    Kx::PropKey key;
    uint32_t kind, type, flags;
    const char* text;
    uint64_t minimum, maximum;
};

void ExpectEntry(CKxPropInfoList& list, const Expected& e)
{
    CKxPtr<IKxPropInfo> info;
    // A failed ASSERT leaves only this helper, so the calling test goes on with its next entry.
    ASSERT_EQ(list.GetPropInfo(e.key, info.ResetForOutput()), Kx::KX_OK) << e.text;
    uint32_t kind = 0, type = 0, flags = 0;
    uint64_t minimum = 0, maximum = 0;
    ASSERT_EQ(info->GetKind(&kind), Kx::KX_OK);
    ASSERT_EQ(info->GetValueType(&type), Kx::KX_OK);
    ASSERT_EQ(info->GetFlags(&flags), Kx::KX_OK);
    // An absent bound is not supported by the getter.
    if (Kx::Failed(info->GetMinValue(&minimum)))
        minimum = Kx::kNoBound;
    // Replacing the value on failure keeps an absent bound distinct from a real bound of 0.
    if (Kx::Failed(info->GetMaxValue(&maximum)))
        maximum = Kx::kNoBound;
    CKxPtr<IKxString> text;
    ASSERT_EQ(info->GetDescription(text.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(kind, e.kind) << e.text;
    EXPECT_EQ(type, e.type) << e.text;
    EXPECT_EQ(flags, e.flags) << e.text;
    EXPECT_EQ(minimum, e.minimum) << e.text;
    EXPECT_EQ(maximum, e.maximum) << e.text;
    EXPECT_EQ(Kx::ToUtf8String(text->GetString()), e.text);
}
} // namespace

TEST(PropInfoLists, EachListHoldsItsEntries)
{
    const uint64_t none = Kx::kNoBound;
    CKxPtr<CKxPropInfoList> common(new CKxPropInfoCommon);
    EXPECT_EQ(common->GetCount(), 6u);
    ExpectEntry(*common, {{kCommonCat, 0x60}, 1, 30, 0x103, "Object name", 1, 255});
    ExpectEntry(*common, {{kCommonCat, 0x680}, 1, 10, 0x3, "Accessed", none, none});

    CKxPtr<CKxPropInfoList> device(new CKxPropInfoMobileDevice);
    // 6 common entries and 29 of its own; the folder list below has 6 + 1.
    EXPECT_EQ(device->GetCount(), 35u);
    ExpectEntry(*device, {{kCommonCat, 0x90}, 1, 19, 0x1, "Version", none, none});
    ExpectEntry(*device, {{kDeviceCat, 0xb0}, 2, 30, 0x1, "IMSI code", none, none});
    ExpectEntry(*device, {{kDeviceCat, 0x150}, 2, 32, 0x1, "Public Id", none, none});
    ExpectEntry(*device, {{kCommonCat, 0x20}, 1, 61, 0x1, "USB Device Personality List", none, none});

    CKxPtr<CKxPropInfoList> folder(new CKxPropInfoFolder);
    EXPECT_EQ(folder->GetCount(), 7u);
    ExpectEntry(*folder, {{kFolderCat, 0x10}, 1, 30, 0x103, "Folder Name", 1, 255});

    CKxPtr<CKxPropInfoList> note(new CKxPropInfoNote);
    EXPECT_EQ(note->GetCount(), 1u);
    ExpectEntry(*note, {{kNoteCat, 0x10}, 1, 30, 0x107, "Note text", none, none});
    CKxPtr<IKxPropInfo> missing;
    // "Object name" is a common key, so finding it here would mean the common entries had slipped
    // into the note list.
    EXPECT_NE(note->GetPropInfo({kCommonCat, 0x60}, missing.ResetForOutput()), Kx::KX_OK);
}
