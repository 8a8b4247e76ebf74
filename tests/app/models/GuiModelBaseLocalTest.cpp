// The PC-side model base through the PC-side photo and video models: the
// content merge and what the view hears of it, the change-log totals, the
// outcome of a transfer (anchors or failed ids into the rule) and the
// change logs that wait for a storage refresh.
#include "GuiPhotoModelLocal.h"
#include "GuiVideoModelLocal.h"
#include "MediaModelTestSupport.h"

using namespace Kx::App;

namespace {

using namespace MediaModelTest;

using PcModel = Fixture;

TEST_F(PcModel, RepeatedContentResetsAndNewContentOfEqualSizeRelaysOnly)
{
    auto model = MakeLocal<GuiVideoModelLocal>(kZune, {Item(1, {10}, 5), Item(2, {20})});
    QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy layout(model.get(), &QAbstractItemModel::layoutChanged);
    QSignalSpy refreshed(model.get(), &GuiModelBase::contentRefreshed);

    // The same items again, without an anchor: the view is reset and the
    // recorded anchor survives.
    DeliverContent(*model, kZune, {Item(1, {10, 11}), Item(2, {20})});
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(layout.count(), 0);
    EXPECT_EQ(refreshed.count(), 1);
    EXPECT_EQ(model->data(model->index(0), GuiModelRoles::Transferred), QVariant(true));
    EXPECT_EQ(model->data(model->index(0), GuiModelRoles::FullItemAmount), QVariant(2u));

    // As many items, all new: a new layout only.
    DeliverContent(*model, kZune, {Item(3, {30}), Item(4, {40})});
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(layout.count(), 1);
    EXPECT_EQ(model->data(model->index(1), GuiModelRoles::Oid), QVariant(Id(4)));

    // A different number of items resets.
    DeliverContent(*model, kZune, {Item(5, {50})});
    EXPECT_EQ(reset.count(), 2);
    EXPECT_EQ(model->rowCount(), 1);
}

TEST_F(PcModel, OpenSelectionKeepsEachFlagWithItsItemAcrossNewContent)
{
    auto model = MakeLocal<GuiPhotoModelLocal>(kGallery, {Item(1, {10}), Item(2, {20}), Item(3, {30})});
    model->openSelectionView();
    model->selectItem(1, true);
    EXPECT_EQ(model->contentSize(), 20u);

    // Same number of items, reordered and one replaced: the flag follows
    // item 2, the new item comes unselected.
    DeliverContent(*model, kGallery, {Item(2, {20}), Item(4, {40}), Item(1, {10})});
    EXPECT_EQ(model->data(model->index(0), GuiModelRoles::Selection), QVariant(true));
    EXPECT_EQ(model->data(model->index(1), GuiModelRoles::Selection), QVariant(false));
    EXPECT_EQ(model->data(model->index(2), GuiModelRoles::Selection), QVariant(false));

    // A longer list carries the flags over and adds an unselected row.
    DeliverContent(*model, kGallery, {Item(2, {20}), Item(4, {40}), Item(1, {10}), Item(5, {50})});
    EXPECT_EQ(model->data(model->index(3), GuiModelRoles::Selection), QVariant(false));

    // With every row chosen, a new row clears the select-all checkbox.
    model->setCheckboxSelectAllItems(true);
    ASSERT_TRUE(model->checkboxSelectAllItems());
    QSignalSpy selectAll(model.get(), &GuiModelBase::checkboxSelectAllItemsChanged);
    DeliverContent(*model, kGallery, {Item(2, {20}), Item(4, {40}), Item(1, {10}), Item(5, {50}), Item(6, {60})});
    EXPECT_FALSE(model->checkboxSelectAllItems());
    EXPECT_EQ(selectAll.count(), 1);
    for (int row : {1, 2, 3})
        model->selectItem(row, false);
    model->selectionConfirmed(true);
    EXPECT_EQ(StoredToRule(kImageType, kGallery).albumIds(), (QList<QUuid>{Id(2)}));
    EXPECT_EQ(model->contentSize(), 20u);
}

TEST_F(PcModel, ChangelogTotalsFollowTheSelectionExceptForVideos)
{
    const QMap<QUuid, TransferItem> added{{Id(1), Changes({{11, 5}, {12, 6}})}, {Id(2), Changes({{13, 7}})}};
    auto photos = MakeLocal<GuiPhotoModelLocal>(kGallery, {Item(1, {5, 6, 99}, 3), Item(2, {7}, 3)});
    auto videos = MakeLocal<GuiVideoModelLocal>(kZune, {Item(1, {5, 6, 99}, 3), Item(2, {7}, 3)});
    DeliverLocalChangelog(*photos, kGallery, 10, added);
    DeliverLocalChangelog(*videos, kZune, 10, added);
    // Nothing selected: the photo totals are 0, the video totals every new item.
    EXPECT_EQ(photos->contentCount(), 0u);
    EXPECT_EQ(videos->contentCount(), 3u);
    EXPECT_EQ(videos->contentSize(), 18u);
    EXPECT_EQ(StoredToRule(kVideoType, kZune).totalCount(), 3u);
    EXPECT_EQ(photos->data(photos->index(0), GuiModelRoles::NewItemAmount), QVariant(2u));
    EXPECT_EQ(photos->data(photos->index(0), GuiModelRoles::NewItemSize), QVariant(quint64(11)));

    photos->openSelectionView();
    photos->selectItem(0, true);
    photos->selectionConfirmed(true);
    EXPECT_EQ(photos->contentCount(), 2u);
    EXPECT_EQ(photos->contentSize(), 11u);

    // A change log of a source that is not selected changes nothing.
    QSignalSpy count(photos.get(), &GuiModelBase::contentCountUpdated);
    DeliverLocalChangelog(*photos, kZune, 99, {{Id(1), Changes({{14, 1000}})}});
    EXPECT_EQ(count.count(), 0);
    EXPECT_EQ(photos->contentSize(), 11u);
}

TEST_F(PcModel, TransferOutcomeStoresAnchorsOrKeepsFailedIds)
{
    const Kx::KxResult notSupported = Kx::EKX_NOT_SUPPORTED;
    const Kx::KxResult failed = Kx::EKX_FAILED;
    // Sets of "not supported" and one other failure that a loop visits
    // ending on the one or the other: the other failure must count whatever
    // the order. The order follows the hash seed, which differs from run to
    // run: where "not supported" has the table's first (or last) slot, no
    // other code comes before (or after) it unless that code took the slot
    // first and pushed it along (or round to the start), so both orders of
    // going in are tried.
    const auto endingOn = [&](bool notSupportedLast) {
        for (Kx::KxResult other = 1; other < 100000; ++other) {
            for (bool otherFirst : {true, false}) {
                QSet<Kx::KxResult> set;
                set.insert(otherFirst ? -other : notSupported);
                set.insert(otherFirst ? notSupported : -other);
                Kx::KxResult last = 0;
                for (Kx::KxResult code : set)
                    last = code;
                if ((last == notSupported) == notSupportedLast)
                    return set;
            }
        }
        return QSet<Kx::KxResult>{};
    };
    const QSet<Kx::KxResult> endsNotSupported = endingOn(true);
    const QSet<Kx::KxResult> endsOther = endingOn(false);
    ASSERT_FALSE(endsNotSupported.isEmpty());
    ASSERT_FALSE(endsOther.isEmpty());
    const struct {
        const char* name;
        QSet<Kx::KxResult> codes;  // empty: the transfer finished
        bool asFinished;
    } cases[] = {
        {"finished", {}, true},
        {"only not supported", {notSupported}, true},
        {"not supported and success", {notSupported, 0}, true},
        {"not supported and another failure", {notSupported, failed}, false},
        {"another failure", {failed}, false},
        {"another failure visited first", endsNotSupported, false},
        {"another failure visited last", endsOther, false},
        {"success codes only", {0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferRulesContainer container;
        auto model = MakeLocal<GuiVideoModelLocal>(kZune, {Item(1, {10}), Item(2, {20})}, &container);
        model->openSelectionView();
        model->selectItem(0, true);
        model->selectionConfirmed(true);
        DeliverLocalChangelog(*model, kZune, 42, {{Id(1), Changes({{21, 10}})}});
        model->setTransferRunning(true);
        QSignalSpy changelog(model.get(), &GuiModelBase::startEnumerateChangelog);

        if (c.codes.isEmpty())
            DeliverTransfer(*model, {Id(21)});
        else
            DeliverTransfer(*model, {Id(21)}, c.codes);

        EXPECT_FALSE(model->transferRunning());
        const ToDeviceRule rule = model->toRules().value(0);
        EXPECT_EQ(model->data(model->index(0), GuiModelRoles::Transferred), QVariant(c.asFinished));
        EXPECT_EQ(rule.anchor(), c.asFinished ? 42u : 0u);
        EXPECT_EQ(rule.itemAnchors(), (QList<quint64>{c.asFinished ? 42u : 0u}));
        EXPECT_EQ(rule.failedItemsInOrder(), c.asFinished ? QList<QUuid>{} : QList<QUuid>{Id(21)});
        EXPECT_EQ(changelog.count(), c.asFinished ? 0 : 1);
        if (c.asFinished) {
            EXPECT_EQ(model->contentCount(), 0u);
        }
    }
}

TEST_F(PcModel, FailedIdsStayOutOfTheNextChangelogUntilATransferFinishes)
{
    auto model = MakeLocal<GuiPhotoModelLocal>(kGallery, {Item(1, {10, 30})});
    model->openSelectionView();
    model->selectItem(0, true);
    model->selectionConfirmed(true);
    DeliverLocalChangelog(*model, kGallery, 42, {{Id(1), Changes({{21, 10}, {22, 30}})}});
    DeliverTransfer(*model, {Id(21)}, {static_cast<Kx::KxResult>(Kx::EKX_FAILED)});
    EXPECT_EQ(StoredToRule(kImageType, kGallery).anchor(), 0u);

    // The phone does not hold 21 yet, so the change log offers it again; the
    // model leaves it out.
    DeliverLocalChangelog(*model, kGallery, 43, {{Id(1), Changes({{21, 10}, {22, 30}})}});
    EXPECT_EQ(model->contentCount(), 1u);
    EXPECT_EQ(model->contentSize(), 30u);
    const TransferItemRuleList transfer = model->selectedTransferItems();
    ASSERT_EQ(transfer.size(), 1);
    EXPECT_EQ(transfer[0].itemIds, (QList<QUuid>{Id(1)}));
    EXPECT_EQ(transfer[0].itemSizes, (QList<quint64>{30}));

    DeliverTransfer(*model, {Id(22)});
    EXPECT_TRUE(StoredToRule(kImageType, kGallery).failedItems().isEmpty());
    EXPECT_EQ(StoredToRule(kImageType, kGallery).anchor(), 43u);
}

TEST_F(PcModel, UpdatePassCountsOnlyForTheChangelogThatAskedForIt)
{
    const QMap<QUuid, TransferItem> first{{Id(1), Changes({{21, 10}})}};
    const QMap<QUuid, TransferItem> refined{{Id(1), Changes({{21, 10}, {22, 5}})}};
    const QMap<QUuid, QString> names{{Id(21), QStringLiteral("clip.mp4")}};
    enum class Then { Nothing, SwitchToFolder, TransferFinishes };
    const struct {
        const char* name;
        Then then;
        quint32 count;  // after the update pass
    } cases[] = {
        {"update for the current change log", Then::Nothing, 2},
        {"source switched before the update", Then::SwitchToFolder, 0},
        {"transfer finished before the update", Then::TransferFinishes, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferRulesContainer container;
        auto model = MakeLocal<GuiVideoModelLocal>(kZune, {Item(1, {10})}, &container);
        QSignalSpy update(model.get(), &GuiModelBase::startUpdateChangelog);
        DeliverLocalChangelog(*model, kZune, 42, first, {}, names);
        ASSERT_EQ(update.count(), 1);
        EXPECT_EQ(model->contentCount(), 1u);

        if (c.then == Then::SwitchToFolder)
            model->selectFolder(QStringLiteral("/home/user/Videos"));
        else if (c.then == Then::TransferFinishes)
            DeliverTransfer(*model, {Id(21)});
        DeliverLocalUpdate(*model, refined);

        EXPECT_EQ(model->contentCount(), c.count);
        // The folder's transfer takes every listed item: Zune's must not go
        // out under the folder's rule.
        if (c.then == Then::SwitchToFolder) {
            EXPECT_TRUE(model->selectedTransferItems().isEmpty());
        }
    }
}

// A folder's totals come from its change log, not from rows' flags: the
// selection view of a folder, closed with Cancel or Save, leaves what is to
// sync as the view found it.
TEST_F(PcModel, ClosingAFolderSourcesSelectionKeepsItsTotals)
{
    const QMap<QUuid, TransferItem> found{{Id(1), Changes({{21, 10}, {22, 5}, {23, 7}, {24, 9}})}};
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "Save" : "Cancel");
        TransferRulesContainer container;
        auto model = MakeLocal<GuiPhotoModelLocal>(kGallery, {Item(1, {10})}, &container);
        model->selectFolder(QStringLiteral("/home/user/Pictures"));
        DeliverLocalChangelog(*model, kCustomFolderId, 42, found);
        ASSERT_EQ(model->contentCount(), 4u);
        ASSERT_EQ(model->contentSize(), 31u);
        model->openSelectionView();
        QSignalSpy count(model.get(), &GuiModelBase::contentCountUpdated);
        model->selectionConfirmed(save);
        EXPECT_EQ(model->contentCount(), 4u);
        EXPECT_EQ(model->contentSize(), 31u);
        EXPECT_TRUE(model->isSyncReady());
        EXPECT_GE(count.count(), 1) << "the view is not told the totals";
    }
}

TEST_F(PcModel, TransferBeforeAnyChangelogKeepsTheStoredAnchors)
{
    {
        auto model = MakeLocal<GuiPhotoModelLocal>(kGallery, {Item(1, {10}), Item(2, {20})});
        model->openSelectionView();
        model->selectItem(0, true);
        model->selectionConfirmed(true);
        DeliverLocalChangelog(*model, kGallery, 42, {});
        DeliverTransfer(*model, {Id(1)});
        ASSERT_EQ(StoredToRule(kImageType, kGallery).anchor(), 42u);
    }
    // A new model on the same rules: the tab syncs before its first change
    // log has come.
    auto model = Make<GuiPhotoModelLocal>();
    DeliverApps(*model, {kGallery});
    DeliverContent(*model, kGallery, {Item(1, {10}), Item(2, {20})});
    ASSERT_EQ(model->data(model->index(0), GuiModelRoles::Oid), QVariant(Id(1)));
    DeliverTransfer(*model, {Id(2)});
    EXPECT_EQ(StoredToRule(kImageType, kGallery).anchor(), 42u);
    EXPECT_EQ(StoredToRule(kImageType, kGallery).itemAnchors(), (QList<quint64>{42}));
    // The album copied before still counts as copied: only its changes are new.
    DeliverLocalChangelog(*model, kGallery, 43, {});
    EXPECT_EQ(model->data(model->index(0), GuiModelRoles::NewItemAmount), QVariant(0u));
}

TEST_F(PcModel, ChangelogDuringATransferDoesNotMoveItsAnchor)
{
    auto model = MakeLocal<GuiPhotoModelLocal>(kGallery, {Item(1, {10})});
    model->openSelectionView();
    model->selectItem(0, true);
    model->selectionConfirmed(true);
    DeliverLocalChangelog(*model, kGallery, 42, {{Id(1), Changes({{21, 10}})}});
    model->setTransferRunning(true);
    // A picture added to the album while the copy runs.
    DeliverLocalChangelog(*model, kGallery, 50, {{Id(1), Changes({{21, 10}, {22, 7}})}});
    DeliverTransfer(*model, {Id(21)});
    EXPECT_EQ(StoredToRule(kImageType, kGallery).anchor(), 42u);
    EXPECT_EQ(StoredToRule(kImageType, kGallery).itemAnchors(), (QList<quint64>{42}));
}

TEST_F(PcModel, PhotoChangelogWaitsForTheSourcesStorageRefresh)
{
    auto model = MakeLocal<GuiPhotoModelLocal>(kGallery, {Item(1, {10})});
    QSignalSpy changelog(model.get(), &GuiModelBase::startEnumerateChangelog);
    model->openSelectionView();
    model->selectItem(0, true);
    model->selectionConfirmed(true);
    EXPECT_EQ(changelog.count(), 0);

    // The gallery's albums are library kind 7; another kind releases nothing,
    // and a running transfer holds the request until it ends.
    model->onStorageRefreshed(1);
    EXPECT_EQ(changelog.count(), 0);
    model->setTransferRunning(true);
    model->onStorageRefreshed(7);
    EXPECT_EQ(changelog.count(), 0);
    DeliverTransfer(*model, {});
    EXPECT_EQ(changelog.count(), 1);

    // Once refreshed, the next switch asks at once.
    model->openSelectionView();
    model->selectionConfirmed(true);
    EXPECT_EQ(changelog.count(), 2);

    // Videos never wait.
    auto videos = MakeLocal<GuiVideoModelLocal>(kZune, {Item(1, {10})});
    QSignalSpy videoChangelog(videos.get(), &GuiModelBase::startEnumerateChangelog);
    videos->openSelectionView();
    videos->selectionConfirmed(true);
    EXPECT_EQ(videoChangelog.count(), 1);
}

} // namespace
