// What a media storage rebuilds from a stored record's type and format,
// asked of the storage object itself: libraries of the four media kinds are
// made; kinds it does not know (an album of a music format) are refused
// with EKX_NOT_SUPPORTED, which the store takes as a record to skip.
#include "KxMultiMediaIds.h"
#include "KxMultiMediaStorage.h"

#include <gtest/gtest.h>

using namespace Kx;
using namespace Kx::MultiMedia;

TEST(MultiMediaStorageRebuild, BuildsWhatItKnowsAndRefusesTheRest)
{
    const Guid kMusicAlbum = Guid::FromString("{7e57b005-0000-4000-8000-0000000000a1}");
    const Guid kOther = Guid::FromString("{7e57b005-0000-4000-8000-0000000000a2}");
    const struct {
        const char* what;
        Guid type, format;
        Result expected;
    } cases[] = {
        {"music library", kTypeMediaLibrary, kFormatMusicLibrary, KX_OK},
        {"video library stored as a library", kTypeLibrary, kFormatVideoLibrary, KX_OK},
        {"image library", kTypeMediaLibrary, kFormatImageLibrary, KX_OK},
        {"memories library", kTypeMediaLibrary, kFormatMemoriesLibrary, KX_OK},
        {"library of another format", kTypeMediaLibrary, kOther, EKX_NOT_SUPPORTED},
        {"album of a music format", kTypeAlbum, kMusicAlbum, EKX_NOT_SUPPORTED},
        {"object of another type", kOther, Guid(), EKX_NOT_SUPPORTED},
        // A media file needs the path its record keeps: none without a store.
        {"audio file without a recorded path", kTypeAudio, Guid(), EKX_INVALID_POINTER},
    };
    CKxPtr<CKxMultiMediaStorage> storage(new CKxMultiMediaStorage());
    const Guid oid = Guid::FromString("{7e57b005-0000-4000-8000-0000000000b1}");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IKxObject* out = reinterpret_cast<IKxObject*>(&storage);
        const Result r = storage->AllocateObject(oid, kClassContainer, c.type, c.format, &out);
        if (c.expected == EKX_INVALID_POINTER) {
            EXPECT_TRUE(Failed(r));
        } else {
            EXPECT_EQ(r, c.expected);
        }
        if (Succeeded(r)) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->Release(), 0u);
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
    EXPECT_EQ(storage->AllocateObject(oid, kClassContainer, kTypeMediaLibrary, kFormatMusicLibrary, nullptr),
              EKX_INVALID_POINTER);
}
