/*
 * Checks that the application and the engine mean the same objects by their ids, although each
 * side writes the same 16 bytes as different text. kCases pairs both spellings of an id, and the
 * tests convert one into the other, hold the application's table against the engine's
 * descriptions, and compare constants that both sides define. Categories follow another rule:
 * their bytes are the memory of a QUuid, so they have a conversion of their own and stay out of
 * kCases.
 */
#include "KxObjectIds.h"
#include "QKxGuid.h"

#include "KxMediaIds.h"
#include "KxObjectManagerItf.h"
#include "KxSmartViewIds.h"
#include "KxTransfer.h"
#include "KxTypeNames.h"

#include <gtest/gtest.h>

#include <set>

using namespace Kx::App;

namespace {

// Each id as the application writes it, and the same id in the engine's
// registry text of its 16 bytes (uuid.UUID(bytes_le=...) of them).
struct IdCase {
    Kx::Guid id;
    const char* applicationText;
    const char* engineText;
};

// The two texts differ in the byte order of the first three groups, while the last two groups
// agree: BB3FA946-9762-4FF2 on the application's side is 46a93fbb-6297-f24f on the engine's. An id
// added to ObjectModelIds() needs a row here too, because the sizes of both tables are compared.
const IdCase kCases[] = {
    {KX_ID_LOCAL_COMPUTER, "{BB3FA946-9762-4FF2-8DB4-B325FA56EFA2}", "{46a93fbb-6297-f24f-8db4-b325fa56efa2}"},
    {KX_SERVICE_FILES, "{D7A6F631-A4C7-43AB-9065-00852A2BBAE0}", "{31f6a6d7-c7a4-ab43-9065-00852a2bbae0}"},
    {KX_SERVICE_MULTIMEDIA, "{450EA2DD-D07D-407A-B0DD-C01F502246AA}", "{dda20e45-7dd0-7a40-b0dd-c01f502246aa}"},
    {KX_TYPE_STORAGE, "{C1AD13EB-9560-4943-BE83-592316D6369F}", "{eb13adc1-6095-4349-be83-592316d6369f}"},
    {KX_TYPE_FOLDER, "{750E1452-4882-4BD3-95D2-17C0DCFB7B31}", "{52140e75-8248-d34b-95d2-17c0dcfb7b31}"},
    {KX_TYPE_MUSIC_FILE, "{59C46337-FDB1-4448-AB9D-D54D34ECA627}", "{3763c459-b1fd-4844-ab9d-d54d34eca627}"},
    {KX_TYPE_IMAGE_FILE, "{922B2703-1562-4C5D-9319-E5E1BE80CE91}", "{03272b92-6215-5d4c-9319-e5e1be80ce91}"},
    {KX_TYPE_VIDEO_FILE, "{911AC343-C951-421F-AA9E-6BBAD1CA3B15}", "{43c31a91-51c9-1f42-aa9e-6bbad1ca3b15}"},
    {KX_TYPE_PLAYLIST, "{CB99C01A-A13B-454F-9EDA-DB5910D56330}", "{1ac099cb-3ba1-4f45-9eda-db5910d56330}"},
    {KX_STORAGE_MUSIC, "{7DA08A5B-BA87-4837-8C76-05366212DE00}", "{5b8aa07d-87ba-3748-8c76-05366212de00}"},
    {KX_STORAGE_IMAGES, "{A024038F-F481-489F-80F6-62D219C5D474}", "{8f0324a0-81f4-9f48-80f6-62d219c5d474}"},
    {KX_STORAGE_VIDEO, "{67F04707-C366-4CB7-832C-5FE438FFF201}", "{0747f067-66c3-b74c-832c-5fe438fff201}"},
    {KX_FORMAT_MUSIC_LIBRARY, "{473F0FDE-C956-4E18-BCB1-FF0069ECD7D8}", "{de0f3f47-56c9-184e-bcb1-ff0069ecd7d8}"},
    {KX_FORMAT_IMAGE_LIBRARY, "{ED89859C-5C99-4CA8-AA7B-18E586813336}", "{9c8589ed-995c-a84c-aa7b-18e586813336}"},
    {KX_FORMAT_VIDEO_LIBRARY, "{09B031DB-3DC2-4048-A85E-B55F2BEA9BD5}", "{db31b009-c23d-4840-a85e-b55f2bea9bd5}"},
    {KX_FORMAT_PLAYLIST_LIBRARY, "{BDEB796E-B829-421A-BBDF-D2D53D8F6CF8}", "{6e79ebbd-29b8-1a42-bbdf-d2d53d8f6cf8}"},
    {KX_FORMAT_ALBUM_LIBRARY, "{A24B493F-7F49-478E-A274-995F0CDB20DA}", "{3f494ba2-497f-8e47-a274-995f0cdb20da}"},
    {KX_FORMAT_MEDIA_LIBRARY, "{D8DF896A-9595-4904-B676-15CC6AB09D68}", "{6a89dfd8-9595-0449-b676-15cc6ab09d68}"},
    {KX_FORMAT_SMARTVIEW_LIBRARY, "{45A3C180-1867-4C95-A0FC-F5656001D48E}", "{80c1a345-6718-954c-a0fc-f5656001d48e}"},
    {KX_FORMAT_ITUNES_STORAGE, "{EF06E751-AD7F-417D-A01E-4B85B90778BE}", "{51e706ef-7fad-7d41-a01e-4b85b90778be}"},
    {KX_FORMAT_WMP_STORAGE, "{F8CB752B-F39C-4A75-B358-363C4A701860}", "{2b75cbf8-9cf3-754a-b358-363c4a701860}"},
    {KX_FORMAT_WLPG_STORAGE, "{B14CB8BC-58CB-42BD-B2FB-4274E85B8BFF}", "{bcb84cb1-cb58-bd42-b2fb-4274e85b8bff}"},
    {KX_FORMAT_ZUNE_STORAGE, "{3341B7D5-C490-69E1-1C62-B390B014FC94}", "{d5b74133-90c4-e169-1c62-b390b014fc94}"},
    {KX_FORMAT_IPHOTO_STORAGE, "{6B944AFA-ABED-4710-A8C8-FEDD1D1B84BD}", "{fa4a946b-edab-1047-a8c8-fedd1d1b84bd}"},
    {KX_TYPE_ALBUM, "{1AC070DE-33FA-4C2D-BF44-8A1210204A8E}", "{de70c01a-fa33-2d4c-bf44-8a1210204a8e}"},
    {KX_TYPE_MEDIA_LIBRARY, "{DD7C06E7-264E-4BDE-954C-B368F2BE437B}", "{e7067cdd-4e26-de4b-954c-b368f2be437b}"},
    {KX_FORMAT_CAMERA_LIBRARY, "{ACDC0624-616B-4FFA-ABF7-FB9F86312C49}", "{2406dcac-6b61-fa4f-abf7-fb9f86312c49}"},
    {KX_FORMAT_ITUNES_SMART_PLAYLIST, "{235B5DBA-71D5-4D3E-B6AD-FDED8D341BBD}", "{ba5d5b23-d571-3e4d-b6ad-fded8d341bbd}"},
    {KX_FORMAT_WMP_AUTO_PLAYLIST, "{A3B5879D-387F-461B-BF8D-7F867A148B0D}", "{9d87b5a3-7f38-1b46-bf8d-7f867a148b0d}"},
    {KX_FORMAT_ZUNE_AUTO_PLAYLIST, "{75467853-E9F6-E1D9-56BD-2B4AC7E436BE}", "{53784675-f6e9-d9e1-56bd-2b4ac7e436be}"},
    {KX_RESOURCE_THUMBNAIL, "{357EDAF4-FEB9-4CC8-B06A-0553FE78E262}", "{f4da7e35-b9fe-c84c-b06a-0553fe78e262}"},
};

} // namespace

TEST(ObjectModelIds, EngineBytesGiveTheApplicationsQUuid)
{
    for (const IdCase& c : kCases) {
        // Both sides are parsed before they are compared, so the upper and lower case of the texts
        // does not matter.
        const Kx::Guid engine = Kx::Guid::FromString(c.engineText);
        EXPECT_EQ(c.id, engine) << c.applicationText;
        EXPECT_EQ(guidToQUuid(engine), QUuid(c.applicationText)) << c.engineText;
        // Covers the direct comparison as well, which must agree with the conversion above.
        EXPECT_TRUE(guidEqualsQUuid(c.id, QUuid(c.applicationText)));
    }
}

TEST(ObjectModelIds, TableHoldsEveryIdOnceWithTheEnginesDescription)
{
    std::set<std::string> names;
    for (const KxIds::Row& row : KxIds::ObjectModelIds()) {
        // insert() reports false for a name already in the set, so a duplicate row fails here and
        // is named in the message.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        // An empty description marks an id that is not looked up in the engine, but its name still
        // counts towards the total below.
        if (*row.description == '\0')
            continue;
        const char* engineName = nullptr;
        // Has to be an ASSERT: if the lookup fails, engineName may still be null and there is
        // nothing to compare.
        ASSERT_EQ(Kx::TypeDescriptionByGuid(row.id, &engineName), Kx::KX_OK) << row.name;
        EXPECT_STREQ(engineName, row.description) << row.name;
    }
    EXPECT_EQ(names.size(), std::size(kCases));
}

TEST(ObjectModelIds, EqualTheEnginesConstantsOfTheSameMeaning)
{
    // Each pair is defined separately on the two sides. If one of them changed alone, the
    // application would use an id that no longer matches the engine's.
    EXPECT_EQ(KX_TYPE_ALBUM, Kx::kTypeAlbum);
    EXPECT_EQ(KX_TYPE_PLAYLIST, Kx::kTypePlaylist);
    EXPECT_EQ(KX_TYPE_MUSIC_FILE, Kx::Media::kTypeAudio);
    EXPECT_EQ(KX_TYPE_IMAGE_FILE, Kx::Media::kTypeImage);
    EXPECT_EQ(KX_TYPE_VIDEO_FILE, Kx::Media::kTypeVideo);
    EXPECT_EQ(KX_FORMAT_SMARTVIEW_LIBRARY, Kx::Smart::kFormatLibrary);
    EXPECT_EQ(KX_TYPE_MEDIA_LIBRARY, Kx::Smart::kKindMediaLibrary);
    EXPECT_EQ(KX_CATEGORY_MEDIA, Kx::Transfer::kMediaCategory);
    EXPECT_EQ(KX_CATEGORY_FILE, Kx::Transfer::kFileCategory);
}

// A category is handed to the engine as the QUuid's memory image.
TEST(ObjectModelIds, CategoriesAreTheMemoryImageOfTheirQUuid)
{
    const QUuid media("{CE7A4115-640B-C149-A055-4BF3D069C9ED}");
    EXPECT_EQ(KxIds::categoryToQUuid(KX_CATEGORY_MEDIA), media);
    // On a little-endian machine the QUuid keeps its first group, CE7A4115, in memory as 15 41 7A
    // CE, and these must be the category's bytes. guidToQUuid() would read the same bytes in the
    // order of the text and give 15417ACE, so the two conversions cannot stand in for each other.
    EXPECT_EQ(std::memcmp(&media, KX_CATEGORY_MEDIA.bytes.data(), 16), 0);
    EXPECT_EQ(KxIds::categoryToQUuid(KX_CATEGORY_FILE), QUuid("{8444454E-3B9E-E047-BFEE-30EDDF9FD214}"));
}
