// The rows of the photo and video models: their roles, thumbnail URLs and
// what the phone-side ones show.
#include "GuiPhotoModelDevice.h"
#include "GuiPhotoModelLocal.h"
#include "GuiVideoModelDevice.h"
#include "GuiVideoModelLocal.h"
#include "MediaModelTestSupport.h"

using namespace Kx::App;

namespace {

using namespace MediaModelTest;
using GuiModelRoles::MediaKind;

using PhotoVideoModel = Fixture;

// Id(1) sets just the last byte of the QUuid, which is why both expected URLs end in 01 with zeros
// before it. The path segment, photoAlbum or video, is what tells the two kinds apart.
TEST_F(PhotoVideoModel, ThumbnailRoleGivesTheProviderUrlWithBraces)
{
    auto photos = MakeLocal<GuiPhotoModelLocal>(kGallery, {Item(1, {10})});
    auto videos = MakeLocal<GuiVideoModelLocal>(kZune, {Item(1, {10})});
    EXPECT_EQ(photos->data(photos->index(0), GuiModelRoles::Thumbnail).toString(),
              QStringLiteral("image://thumbnails/photoAlbum/{00000000-0000-0000-0000-000000000001}"));
    EXPECT_EQ(videos->data(videos->index(0), GuiModelRoles::Thumbnail).toString(),
              QStringLiteral("image://thumbnails/video/{00000000-0000-0000-0000-000000000001}"));
    EXPECT_EQ(photos->roleNames().value(GuiModelRoles::Thumbnail), QByteArray("photoAlbumThumbnail"));
    EXPECT_EQ(videos->roleNames().value(GuiModelRoles::Thumbnail), QByteArray("videoPosterArt"));
}

TEST_F(PhotoVideoModel, RolesOutsideTheKindAreInvalidAndLogged)
{
    auto photos = MakeLocal<GuiPhotoModelLocal>(kGallery, {Item(1, {10}), Item(2, {20})});
    auto videos = MakeLocal<GuiVideoModelLocal>(kZune, {Item(1, {10})});
    // Taken while the model has two rows, so it points at row 1. The content delivered at the end
    // leaves one row, and this index then outlives its row.
    const QModelIndex stale = photos->index(1);
    const struct {
        GuiModelBase* model;
        int role;
        bool valid;
    } cases[] = {
        {photos.get(), GuiModelRoles::ChildItem, false},
        {videos.get(), GuiModelRoles::ChildItem, false},
        {photos.get(), GuiModelRoles::Transferred, false},
        {videos.get(), GuiModelRoles::Transferred, true},
        {photos.get(), GuiModelRoles::Transferred + 1, false},
        {photos.get(), Qt::ToolTipRole, false},
        {photos.get(), Qt::UserRole - 1, false},
        {photos.get(), GuiModelRoles::Title, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        // A fresh log for each case keeps a message from an earlier role from satisfying the check
        // on this one.
        RunnerTest::MessageLog log;
        EXPECT_EQ(c.model->data(c.model->index(0), c.role).isValid(), c.valid);
        // The message has to appear exactly when the value is invalid, so a valid role that logs
        // fails the test just as a silent invalid one does.
        EXPECT_EQ(log.contains(QStringLiteral("Unhandled switch case %1").arg(c.role)), !c.valid);
    }
    EXPECT_FALSE(photos->roleNames().contains(GuiModelRoles::Transferred));
    EXPECT_EQ(videos->roleNames().value(GuiModelRoles::Transferred), QByteArray("transferred"));
    EXPECT_EQ(videos->data(videos->index(0), GuiModelRoles::Transferred), QVariant(false));

    RunnerTest::MessageLog log;
    EXPECT_EQ(photos->data(photos->index(1), Qt::DecorationRole).toString(), QStringLiteral("image://fooprovider/1"));
    EXPECT_TRUE(log.contains(QStringLiteral("GuiPhotoModelLocal::data Missing implementation")));

    // An index kept from before the rows went names no row.
    DeliverContent(*photos, kGallery, {Item(1, {10})});
    // The answer is a marker text, not an invalid QVariant, so a caller testing isValid() would
    // not notice the lost row.
    EXPECT_EQ(photos->data(stale, GuiModelRoles::Title).toString(), QStringLiteral("!Out of bounds!"));
}

TEST_F(PhotoVideoModel, PhoneSideModelsHaveNoRows)
{
    // The rule covers videos alone and sits in the fixture's container, which Make hands to both
    // models.
    FromDeviceRule rule;
    rule.setLibraryType(kVideoType);
    rule.setLibraryId(kZune);
    rule.setEnabled(true);
    rules.setFromDeviceRule(rule);
    auto photos = Make<GuiPhotoModelDevice>();
    auto videos = Make<GuiVideoModelDevice>();
    // The casts give both list entries one type, which the braced list needs for its element type
    // to be deduced.
    for (GuiModelBase* model : {static_cast<GuiModelBase*>(photos.get()), static_cast<GuiModelBase*>(videos.get())}) {
        DeliverApps(*model, {kZune});
        DeliverPhoneChangelog(*model, 7, Changes({{1, 100}, {2, 200}}));
        EXPECT_EQ(model->rowCount(), 0);
        // With no rows, index(0) is itself an invalid index, and here data gives an invalid
        // QVariant.
        EXPECT_FALSE(model->data(model->index(0), GuiModelRoles::Title).isValid());
        DeliverTransfer(*model, {Id(1), Id(2)});
        EXPECT_EQ(model->rowCount(), 0);
    }
    EXPECT_EQ(videos->contentCount(), 0u);
    // The change log was still processed although it added no rows: its anchor 7 ended up in the
    // stored video rule.
    EXPECT_EQ(rules.fromDeviceRule(kVideoType).anchor(), 7u);
    EXPECT_EQ(photos->roleNames(), GuiModelRoles::mediaRoleNames(MediaKind::Photo));
    EXPECT_EQ(videos->roleNames(), GuiModelRoles::mediaRoleNames(MediaKind::Video));
}

} // namespace
