// The shared behaviour of the media list models, seen through the PC-side
// photo model: the size text, the totals and when they are announced, the
// selection view, the application list and the source switch.
#include "GuiPhotoModelLocal.h"
#include "MediaModelTestSupport.h"

#include "KxAppUtilities.h"

#include <QLocale>

using namespace Kx::App;

namespace {

using namespace MediaModelTest;

// Adds one ready-made model to the shared fixture. The tests below drive it through its public
// calls and the Deliver helpers, then compare its totals, its signals and the rule stored in the
// container.
class ModelBase : public Fixture {
protected:
    // Three albums of 1+2, 10 and 100+200+300 bytes on the gallery source.
    std::unique_ptr<GuiPhotoModelLocal> ThreeAlbums()
    {
        // The numbers are the sizes of the single items, so the albums hold 2, 1 and 3 items of 3,
        // 10 and 600 bytes, 6 items and 613 bytes together. The totals expected in the tests come
        // from these figures: albums 1 and 3 make 5 items, albums 2 and 3 make 4. Changing a size
        // or an item here changes those expectations too.
        return MakeLocal<GuiPhotoModelLocal>(kGallery, {Item(1, {1, 2}), Item(2, {10}), Item(3, {100, 200, 300})});
    }
};

TEST_F(ModelBase, SizeTextFollowsTheByteThresholds)
{
    // Fixes the decimal point for texts such as "1.50 GB", whatever locale the machine has. The
    // default holds for the whole process, so it stays in force after this test ends.
    QLocale::setDefault(QLocale::c());
    // The rows sit on both sides of each unit change. KB and MB are cut, not rounded: 1048575
    // bytes are 1023.99 KB and read "1023 KB". A size from 1 to 1023 bytes is lifted to "1 KB", so
    // only an empty total reads as zero. GB keeps two decimals: 1610612736 / 1073741824 = 1.5.
    const struct {
        quint64 size;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},           {1, "1 KB"},          {1023, "1 KB"},
        {1024, "1 KB"},           {1048575, "1023 KB"}, {1048576, "1 MB"},
        {1073741823, "1023 MB"},  {1073741824, "1.00 GB"}, {1610612736, "1.50 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GuiModelBase::sizeText(c.size), QString::fromLatin1(c.text)) << c.size;
}

TEST_F(ModelBase, RuleCheckboxOffGivesNoTotalsWhateverIsSelected)
{
    auto model = ThreeAlbums();
    model->openSelectionView();
    model->setCheckboxSelectAllItems(true);
    // The totals follow the working flags while the view is still open; no confirmation is needed.
    EXPECT_EQ(model->contentCount(), 6u);
    EXPECT_EQ(model->contentSize(), 613u);
    EXPECT_EQ(model->contentSizeString(), QStringLiteral("1 KB"));
    EXPECT_TRUE(model->isSyncReady());

    model->setCheckboxRuleState(false);
    EXPECT_EQ(model->contentCount(), 0u);
    EXPECT_EQ(model->contentSize(), 0u);
    EXPECT_TRUE(model->contentSizeString().isEmpty());
    EXPECT_FALSE(model->isSyncReady());
    EXPECT_FALSE(StoredToRule(kImageType, kGallery).isEnabled());
    // The rule remembers that the user switched it off. A rule that goes off because another
    // source was chosen does not carry this mark, as the custom folder test checks.
    EXPECT_TRUE(StoredToRule(kImageType, kGallery).isDisabledByUser());

    // Switched on again, the rule the user switched off comes back.
    model->setCheckboxRuleState(true);
    EXPECT_TRUE(StoredToRule(kImageType, kGallery).isEnabled());
    EXPECT_EQ(model->currentSource(), kGallery);
    // The flags outlive the time the checkbox was off: all 6 items count again without a new
    // selection.
    EXPECT_EQ(model->contentCount(), 6u);
}

TEST_F(ModelBase, SelectAllIsSetByTheLastRowAndClearedByAny)
{
    auto model = ThreeAlbums();
    model->openSelectionView();
    QSignalSpy changed(model.get(), &GuiModelBase::checkboxSelectAllItemsChanged);
    QSignalSpy layout(model.get(), &QAbstractItemModel::layoutChanged);

    model->selectItem(0, true);
    model->selectItem(2, true);
    // Two of three rows are chosen, so the checkbox stays off and must not signal. The count is 2
    // + 3 = 5 items.
    EXPECT_FALSE(model->checkboxSelectAllItems());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(model->contentCount(), 5u);

    model->selectItem(1, true);
    EXPECT_TRUE(model->checkboxSelectAllItems());
    EXPECT_EQ(changed.count(), 1);

    model->selectItem(0, false);
    EXPECT_FALSE(model->checkboxSelectAllItems());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(model->contentCount(), 4u);
    // One layout change for each of the four selectItem calls so far. This is the baseline for the
    // ignored rows below, which must not add to it.
    EXPECT_EQ(layout.count(), 4);

    // Rows outside the view are ignored.
    model->selectItem(3, true);
    // Row 3 is one past the last row and -1 lies before the first, so both ends of the range check
    // are covered.
    model->selectItem(-1, true);
    EXPECT_EQ(layout.count(), 4);
    EXPECT_EQ(model->data(model->index(1), GuiModelRoles::Selection), QVariant(true));
}

TEST_F(ModelBase, SelectAllWriteAnnouncesTheTotalsOnce)
{
    auto model = ThreeAlbums();
    model->openSelectionView();
    QSignalSpy count(model.get(), &GuiModelBase::contentCountUpdated);
    QSignalSpy estimate(model.get(), &GuiModelBase::calculateTimeEstimate);
    QSignalSpy ready(model.get(), &GuiModelBase::syncReadyStatusChanged);

    model->setCheckboxSelectAllItems(true);
    // The write sets three rows but is announced as one change; a signal for each row would give 3
    // here.
    EXPECT_EQ(count.count(), 1);
    EXPECT_EQ(ready.count(), 1);
    ASSERT_EQ(estimate.count(), 1);
    // The second argument of the estimate signal carries the total size in bytes, 3 + 10 + 600.
    EXPECT_EQ(estimate.at(0).at(1).toULongLong(), 613u);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(model->data(model->index(row), GuiModelRoles::Selection), QVariant(true)) << row;

    model->setCheckboxSelectAllItems(false);
    EXPECT_EQ(count.count(), 2);
    EXPECT_EQ(model->contentCount(), 0u);
}

TEST_F(ModelBase, ConfirmedSelectionGoesIntoItemsAndRuleAndCancelRestoresIt)
{
    auto model = ThreeAlbums();
    model->openSelectionView();
    model->selectItem(0, true);
    model->selectItem(2, true);
    model->selectionConfirmed(true);
    EXPECT_EQ(model->contentCount(), 5u);
    const ToDeviceRule rule = StoredToRule(kImageType, kGallery);
    EXPECT_EQ(rule.albumIds(), (QList<QUuid>{Id(1), Id(3)}));
    // One anchor for each chosen album, in the order of albumIds. Both are 0 because no transfer
    // has finished yet.
    EXPECT_EQ(rule.itemAnchors(), (QList<quint64>{0, 0}));
    // Outside a view the rows carry no working flag.
    EXPECT_FALSE(model->data(model->index(0), GuiModelRoles::Selection).isValid());

    const TransferItemRuleList transfer = model->selectedTransferItems();
    ASSERT_EQ(transfer.size(), 1);
    EXPECT_EQ(transfer[0].itemIds, (QList<QUuid>{Id(1), Id(3)}));
    // For an application source itemIds names the albums while itemSizes lists the items inside
    // them, so the two lists differ in length: 2 ids, 5 sizes.
    EXPECT_EQ(transfer[0].itemSizes, (QList<quint64>{1, 2, 100, 200, 300}));
    EXPECT_EQ(transfer[0].toDeviceRule.libraryId(), kGallery);

    model->openSelectionView();
    model->openSelectionView();  // a second open while one is open does nothing
    model->setCheckboxSelectAllItems(false);
    model->selectItem(1, true);
    // The working flags now hold album 2 alone, with its single item, while the stored rule still
    // names albums 1 and 3.
    EXPECT_EQ(model->contentCount(), 1u);
    QSignalSpy count(model.get(), &GuiModelBase::contentCountUpdated);
    model->selectionConfirmed(false);
    // Cancel must announce the totals as well, since they go back from 1 to 5 and the view would
    // otherwise keep showing the discarded choice.
    EXPECT_EQ(count.count(), 1);
    EXPECT_EQ(model->contentCount(), 5u);
    EXPECT_EQ(StoredToRule(kImageType, kGallery).albumIds(), (QList<QUuid>{Id(1), Id(3)}));
}

TEST_F(ModelBase, ApplicationListKeepsNamesAndIdsInStep)
{
    auto model = Make<GuiPhotoModelLocal>();
    // An id without a known name is listed by its own text. It stands between two known ones on
    // purpose: if it were dropped from only one of the two lists, the gallery's name would select
    // the wrong id.
    const QUuid unknown = Id(9);
    QSignalSpy apps(model.get(), &GuiModelBase::supportedAppsReady);
    DeliverApps(*model, {kZune, unknown, kGallery});
    DeliverApps(*model, {kZune, unknown, kGallery});  // a second result replaces the first
    EXPECT_EQ(apps.count(), 2);
    EXPECT_EQ(model->supportedApps(), (QStringList{QStringLiteral("Zune"), unknown.toString(),
                                                   QStringLiteral("Windows Live Media Gallery"),
                                                   GuiModelBase::browseFoldersText()}));

    // Each name selects its own id, the unknown one included.
    model->selectApp(QStringLiteral("Windows Live Media Gallery"));
    EXPECT_EQ(model->currentSource(), kGallery);
    model->selectApp(unknown.toString());
    EXPECT_EQ(model->currentSource(), unknown);

    QSignalSpy count(model.get(), &GuiModelBase::contentCountUpdated);
    model->selectApp(QStringLiteral("No such player"));
    EXPECT_EQ(model->currentSource(), unknown);
    // A name that is not listed leaves the source alone, yet the totals are still announced once.
    EXPECT_EQ(count.count(), 1);
    EXPECT_TRUE(model->isApplication(QStringLiteral("Zune")));

    // One enumeration feeds both models of a media kind.
    auto other = Make<GuiPhotoModelLocal>();
    model->forwardApplicationList(other.get());
    // Asked again, or the other way round, it still arrives once each.
    model->forwardApplicationList(other.get());
    // The two models now forward to each other. One delivery must neither bounce between them nor
    // arrive twice, which the counts of 1 below check.
    other->forwardApplicationList(model.get());
    QSignalSpy modelReady(model.get(), &GuiModelBase::supportedAppsReady);
    QSignalSpy otherReady(other.get(), &GuiModelBase::supportedAppsReady);
    DeliverApps(*model, {kGallery});
    EXPECT_EQ(other->supportedApps(), model->supportedApps());
    EXPECT_EQ(modelReady.count(), 1);
    EXPECT_EQ(otherReady.count(), 1);
    EXPECT_FALSE(model->isApplication(QStringLiteral("zune")));
}

TEST_F(ModelBase, CustomFolderTakesOverTheRuleFromTheApplication)
{
    auto model = ThreeAlbums();
    QSignalSpy changelog(model.get(), &GuiModelBase::startEnumerateChangelog);
    QSignalSpy folderState(model.get(), &GuiModelBaseLocal::folderChangelogStateChanged);

    model->selectFolder(QStringLiteral("/home/me/Pictures/Holiday"));
    EXPECT_TRUE(model->currentIsFolder());
    EXPECT_EQ(model->rowCount(), 0);
    // The state is on while the folder's change log is awaited and goes off when the matching one
    // arrives.
    EXPECT_TRUE(model->folderChangelogState());
    EXPECT_EQ(folderState.count(), 1);
    EXPECT_EQ(changelog.count(), 1);
    EXPECT_FALSE(StoredToRule(kImageType, kGallery).isEnabled());
    // The gallery rule went off through the change of source, not through the checkbox, so it is
    // not marked as disabled by the user.
    EXPECT_FALSE(StoredToRule(kImageType, kGallery).isDisabledByUser());
    const ToDeviceRule folder = StoredToRule(kImageType, kCustomFolderId);
    EXPECT_TRUE(folder.isEnabled());
    EXPECT_EQ(folder.folderPath(), QStringLiteral("/home/me/Pictures/Holiday"));
    EXPECT_EQ(folder.folderLibraryType(), guidToQUuid(KX_STORAGE_IMAGES));
    EXPECT_EQ(model->selectedFolder(), QStringLiteral("/home/me/Pictures/Holiday"));

    // A change log still on its way for a folder chosen before is not counted.
    DeliverLocalChangelog(*model, kCustomFolderId, 54, {{Id(7), Changes({{30, 4}})}}, {}, {},
                          QStringLiteral("/home/me/Pictures/Before"));
    EXPECT_TRUE(model->folderChangelogState());
    EXPECT_EQ(model->contentCount(), 0u);

    // The folder's change log counts every new file and offers them all.
    DeliverLocalChangelog(*model, kCustomFolderId, 55, {{Id(7), Changes({{20, 4}, {21, 6}})}});
    EXPECT_FALSE(model->folderChangelogState());
    EXPECT_EQ(model->contentCount(), 2u);
    EXPECT_EQ(model->contentSize(), 10u);
    const TransferItemRuleList transfer = model->selectedTransferItems();
    ASSERT_EQ(transfer.size(), 1);
    // For a folder the ids are the files themselves, 20 and 21, and not the id 7 they were
    // delivered under. Their sizes give the 4 + 6 = 10 bytes above.
    EXPECT_EQ(transfer[0].itemIds, (QList<QUuid>{Id(20), Id(21)}));
    EXPECT_EQ(transfer[0].toDeviceRule.folderPath(), QStringLiteral("/home/me/Pictures/Holiday"));

    // Back to the application: the folder rule goes off, the application's on.
    model->selectApp(QStringLiteral("Windows Live Media Gallery"));
    EXPECT_FALSE(StoredToRule(kImageType, kCustomFolderId).isEnabled());
    EXPECT_TRUE(StoredToRule(kImageType, kGallery).isEnabled());
    // The gallery's three albums are listed again without a new content delivery.
    EXPECT_EQ(model->rowCount(), 3);
}

// A model whose content can be made older than it is.
class AgingPhotoModel : public GuiPhotoModelLocal {
public:
    using GuiPhotoModelLocal::GuiPhotoModelLocal;
    // Moves the time stamp of the content back, so a test can pass the age limit without waiting.
    void age(int seconds) { m_contentTime = m_contentTime.addSecs(-seconds); }
};

TEST_F(ModelBase, FolderChosenAfterBrowseFoldersKeepsOneFolderRule)
{
    // The list entry first (no path yet), then the path from the dialog.
    auto model = ThreeAlbums();
    model->selectApp(GuiModelBase::browseFoldersText());
    model->selectFolder(QStringLiteral("/home/me/Pictures"));
    // Reads the container afresh at each call and returns the sources of all enabled photo rules.
    // Comparing the whole list also catches a second folder rule left enabled, which a look at one
    // rule would miss.
    auto enabledSources = [&] {
        QList<QUuid> out;
        for (const ToDeviceRule& rule : rules.toDeviceRules(kImageType)) {
            if (rule.isEnabled())
                out.append(rule.libraryId());
        }
        return out;
    };
    EXPECT_EQ(enabledSources(), QList<QUuid>{kCustomFolderId});
    EXPECT_EQ(StoredToRule(kImageType, kCustomFolderId).folderPath(), QStringLiteral("/home/me/Pictures"));

    // Back to the application: it alone is on, and the folder comes back
    // with its path.
    model->selectApp(QStringLiteral("Windows Live Media Gallery"));
    EXPECT_EQ(enabledSources(), QList<QUuid>{kGallery});
    // The path survives although the folder rule is now off.
    EXPECT_EQ(model->selectedFolder(), QStringLiteral("/home/me/Pictures"));
}

TEST_F(ModelBase, SelectionViewOnStaleContentAsksForItAgain)
{
    // The limit lies at 1200 seconds. The first age leaves 100 seconds of room, so a slow run does
    // not push it over; the second is already past it and can only grow.
    for (const int age : {1100, 1201}) {
        SCOPED_TRACE(age);
        auto model = MakeLocal<AgingPhotoModel>(kGallery, {Item(1, {10})});
        QList<QUuid> asked;
        // Set after the first content has been delivered, so the list records only what opening
        // the view asks for.
        model->setContentRefresher([&](const QUuid& type) { asked << type; });
        ASSERT_TRUE(model->contentReady());
        model->age(age);
        model->openSelectionView();
        const bool stale = age > 1200;
        EXPECT_EQ(asked, stale ? QList<QUuid>{kImageType} : QList<QUuid>{});
        // Stale content counts as not ready from the moment it is asked for again, until a new
        // delivery comes.
        EXPECT_EQ(model->contentReady(), !stale);
        // The rows stay usable while the new content is on its way.
        EXPECT_EQ(model->rowCount(), 1);
    }
}

TEST_F(ModelBase, RuleAndItemsComeBackFromTheContainer)
{
    {
        // The inner scope ends the first model before the second is made, so the second can take
        // its state only from the container.
        auto first = ThreeAlbums();
        first->openSelectionView();
        first->selectItem(1, true);
        first->selectionConfirmed(true);
        // The change log that follows a confirmation stores the totals.
        DeliverLocalChangelog(*first, kGallery, 5, {});
    }
    auto again = Make<GuiPhotoModelLocal>();
    EXPECT_TRUE(again->checkboxRuleState());
    // Read before any application list or content has been delivered: the totals of album 2, one
    // item of 10 bytes, come from the stored rule.
    EXPECT_EQ(again->contentCount(), 1u);
    EXPECT_EQ(again->contentSize(), 10u);
    QSignalSpy apps(again.get(), &GuiModelBase::supportedAppsReady);
    DeliverApps(*again, {kGallery});
    ASSERT_EQ(apps.count(), 1);
    EXPECT_EQ(apps.at(0).at(0).toString(), QStringLiteral("Windows Live Media Gallery"));
    EXPECT_EQ(again->currentSource(), kGallery);
    // Only the application list was delivered to this model; its three rows come from the
    // container.
    EXPECT_EQ(again->rowCount(), 3);
}

} // namespace
