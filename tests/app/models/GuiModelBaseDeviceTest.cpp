// The phone-side model base through the phone-side photo model: change logs
// counted without the items a failed transfer had copied, the anchor stored
// after a finished transfer, failed ids kept after a failed one, and the
// delete-after-copy choice.
#include "GuiPhotoModelDevice.h"
#include "MediaModelTestSupport.h"

using namespace Kx::App;

namespace {

using namespace MediaModelTest;

class PhoneModel : public Fixture {
protected:
    // The photo rule of the phone, enabled, copying into the gallery, with
    // `failed` as the ids a failed transfer had copied.
    void StoreRule(const QList<QUuid>& failed, quint64 anchor = 0)
    {
        FromDeviceRule rule;
        rule.setLibraryType(kImageType);
        rule.setLibraryId(kGallery);
        rule.setEnabled(true);
        rule.setFailedItems(failed);
        rule.setAnchor(anchor);
        rules.setFromDeviceRule(rule);
    }

    std::unique_ptr<GuiPhotoModelDevice> Model()
    {
        auto model = Make<GuiPhotoModelDevice>();
        DeliverApps(*model, {kGallery});
        EXPECT_EQ(model->currentSource(), kGallery);
        return model;
    }
};

TEST_F(PhoneModel, FailedItemsStayOutOfTheCountsUntilATransferFinishes)
{
    StoreRule({Id(2)});
    auto model = Model();
    ASSERT_TRUE(model->checkboxRuleState());
    QSignalSpy count(model.get(), &GuiModelBase::contentCountUpdated);

    DeliverPhoneChangelog(*model, 777, Changes({{1, 100}, {2, 200}, {3, 300}}));
    EXPECT_EQ(count.count(), 1);
    EXPECT_EQ(model->contentCount(), 2u);
    EXPECT_EQ(model->contentSize(), 400u);
    const TransferItemRuleList transfer = model->selectedTransferItems();
    ASSERT_EQ(transfer.size(), 1);
    EXPECT_EQ(transfer[0].itemIds, (QList<QUuid>{Id(1), Id(3)}));
    EXPECT_EQ(transfer[0].itemSizes, (QList<quint64>{100, 300}));
    EXPECT_EQ(transfer[0].fromDeviceRule.libraryId(), kGallery);

    // A finished transfer: no counts until the next change log, the anchor
    // of the change log it was based on, no failed items.
    DeliverTransfer(*model, {Id(1), Id(3)});
    EXPECT_EQ(model->contentCount(), 0u);
    EXPECT_TRUE(model->selectedTransferItems().isEmpty());
    const FromDeviceRule stored = rules.fromDeviceRule(kImageType);
    EXPECT_EQ(stored.anchor(), 777u);
    EXPECT_TRUE(stored.failedItems().isEmpty());
    EXPECT_EQ(model->fromRule(), stored);

    DeliverPhoneChangelog(*model, 800, Changes({{2, 200}}));
    EXPECT_EQ(model->contentCount(), 1u);
}

TEST_F(PhoneModel, FailedTransferKeepsTheAnchorAndTheCopiedIds)
{
    StoreRule({}, 500);
    auto model = Model();
    DeliverPhoneChangelog(*model, 900, Changes({{1, 100}, {2, 200}, {3, 300}}));
    QSignalSpy changelog(model.get(), &GuiModelBase::startEnumerateChangelog);

    DeliverTransfer(*model, {Id(1)}, {static_cast<Kx::KxResult>(Kx::EKX_FAILED)});
    const FromDeviceRule stored = rules.fromDeviceRule(kImageType);
    EXPECT_EQ(stored.anchor(), 500u);
    EXPECT_EQ(stored.failedItemsInOrder(), (QList<QUuid>{Id(1)}));
    EXPECT_EQ(model->contentCount(), 2u);
    EXPECT_EQ(model->contentSize(), 500u);
    ASSERT_EQ(changelog.count(), 1);
    EXPECT_EQ(changelog.at(0).at(0).value<ProgressTask>(), ToLocalImage);

    // The next change log still reports the copied item: it stays out.
    DeliverPhoneChangelog(*model, 950, Changes({{1, 100}, {2, 200}, {3, 300}, {4, 1}}));
    EXPECT_EQ(model->contentCount(), 3u);
    EXPECT_EQ(model->contentSize(), 501u);
}

TEST_F(PhoneModel, ChangelogDuringATransferDoesNotMoveItsAnchor)
{
    StoreRule({}, 500);
    auto model = Model();
    DeliverPhoneChangelog(*model, 900, Changes({{1, 100}}));
    model->setTransferRunning(true);
    // A photo taken while the copy runs: listed, not copied.
    DeliverPhoneChangelog(*model, 950, Changes({{1, 100}, {2, 200}}));
    DeliverTransfer(*model, {Id(1)});
    EXPECT_FALSE(model->transferRunning());
    // The next change log starts where the copied list ended, so photo 2
    // is offered again.
    EXPECT_EQ(rules.fromDeviceRule(kImageType).anchor(), 900u);

    // Without a change log in between, the next transfer takes the latest.
    DeliverPhoneChangelog(*model, 960, Changes({{2, 200}}));
    model->setTransferRunning(true);
    DeliverTransfer(*model, {Id(2)});
    EXPECT_EQ(rules.fromDeviceRule(kImageType).anchor(), 960u);
}

TEST_F(PhoneModel, DeleteAfterCopyStoresOnlyAChange)
{
    StoreRule({});
    auto model = Model();
    EXPECT_FALSE(model->deleteAfterCopy());
    QSignalSpy count(model.get(), &GuiModelBase::contentCountUpdated);

    model->setCheckboxDeleteAfterCopy(false);
    EXPECT_EQ(count.count(), 0);
    EXPECT_FALSE(rules.fromDeviceRule(kImageType).deleteAfterCopy());

    model->setCheckboxDeleteAfterCopy(true);
    EXPECT_EQ(count.count(), 1);
    EXPECT_TRUE(model->deleteAfterCopy());
    EXPECT_TRUE(model->deleteAfterCopyChecked());
    EXPECT_TRUE(rules.fromDeviceRule(kImageType).deleteAfterCopy());

    model->setCheckboxDeleteAfterCopy(true);
    EXPECT_EQ(count.count(), 1);
}

TEST_F(PhoneModel, DeleteAfterCopyChosenWithoutASourceReachesTheRule)
{
    // The rule says "delete after copy"; the user leaves the folder source
    // and switches it off before choosing a source again.
    FromDeviceRule rule;
    rule.setLibraryType(kImageType);
    rule.setLibraryId(kCustomFolderId);
    rule.setFolderPath(QStringLiteral("/home/me/Phone"));
    rule.setEnabled(true);
    rule.setDeleteAfterCopy(true);
    rules.setFromDeviceRule(rule);
    {
        auto model = Make<GuiPhotoModelDevice>();
        DeliverApps(*model, {kGallery});
        ASSERT_EQ(model->currentSource(), kCustomFolderId);
        model->unselectFolder();
        model->setCheckboxDeleteAfterCopy(false);
        EXPECT_FALSE(rules.fromDeviceRule(kImageType).deleteAfterCopy());
        model->selectApp(QStringLiteral("Windows Live Media Gallery"));
        EXPECT_FALSE(rules.fromDeviceRule(kImageType).deleteAfterCopy());
        EXPECT_FALSE(model->fromRule().deleteAfterCopy());
    }
    // And it is what the next session starts from.
    auto again = Make<GuiPhotoModelDevice>();
    EXPECT_FALSE(again->deleteAfterCopy());
}

TEST_F(PhoneModel, RuleCheckboxAndSourceChoiceGoIntoTheRule)
{
    auto model = Make<GuiPhotoModelDevice>();
    DeliverApps(*model, {kGallery});
    EXPECT_TRUE(model->currentSource().isNull());
    model->selectFolder(QStringLiteral("/home/me/From phone"));
    model->setCheckboxRuleState(true);
    FromDeviceRule stored = rules.fromDeviceRule(kImageType);
    EXPECT_TRUE(stored.isEnabled());
    EXPECT_EQ(stored.libraryId(), kCustomFolderId);
    EXPECT_EQ(stored.folderPath(), QStringLiteral("/home/me/From phone"));

    model->selectApp(QStringLiteral("Windows Live Media Gallery"));
    stored = rules.fromDeviceRule(kImageType);
    EXPECT_EQ(stored.libraryId(), kGallery);
    EXPECT_TRUE(stored.folderPath().isEmpty());

    model->setCheckboxRuleState(false);
    EXPECT_FALSE(rules.fromDeviceRule(kImageType).isEnabled());
    DeliverPhoneChangelog(*model, 1, Changes({{1, 100}}));
    EXPECT_EQ(model->contentCount(), 0u);
    EXPECT_TRUE(model->selectedTransferItems().isEmpty());
}

} // namespace
