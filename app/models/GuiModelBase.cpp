/*
 * Keeps the content of one media type on one side of a transfer: the items of each source, which
 * of them are selected, and the count and size to be transferred. An application enumeration fills
 * two parallel lists of ids and names, and choosing a name sets m_currentSource, which decides the
 * items and ready flag that the other methods read. applyRuleSelection merges the change log into
 * the items, recomputeTotals adds them up and announceTotals reports the result. While the
 * selection view is open, ticks live in m_rowSelection, apart from the items' own flags. Several
 * steps, such as storing a rule's state, have empty bodies here.
 */
#include "GuiModelBase.h"

#include "KxAppUtilities.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"

#include <QDebug>

namespace Kx::App {

QString GuiModelBase::browseFoldersText()
{
    return tr("Browse folders...");
}

// An empty answer means the format is not known; onApplicationEnumerationFinished then shows the
// id itself as the name.
QString GuiModelBase::applicationName(const QUuid& storageFormat)
{
    if (storageFormat == guidToQUuid(KX_FORMAT_WMP_STORAGE))
        return tr("Windows Media Player");
    if (storageFormat == guidToQUuid(KX_FORMAT_ITUNES_STORAGE))
        return tr("iTunes");
    if (storageFormat == guidToQUuid(KX_FORMAT_IPHOTO_STORAGE))
        return tr("iPhoto");
    if (storageFormat == guidToQUuid(KX_FORMAT_WLPG_STORAGE))
        return tr("Windows Live Media Gallery");
    if (storageFormat == guidToQUuid(KX_FORMAT_ZUNE_STORAGE))
        return tr("Zune");
    return QString();
}

// Below 1 GB the value is whole units, rounded down, except that 1 to 1023 bytes show as 1 KB so
// that content which exists does not read as zero. 1,572,864 bytes give "1 MB", while
// 1,610,612,736 bytes give "1.50 GB".
QString GuiModelBase::sizeText(quint64 size)
{
    constexpr quint64 kKB = 1024;
    constexpr quint64 kMB = kKB * 1024;
    constexpr quint64 kGB = kMB * 1024;
    if (size == 0)
        return tr("0 bytes");
    if (size < kKB)
        return tr("1 KB");
    if (size < kMB)
        return tr("%1 KB").arg(size / kKB);
    if (size < kGB)
        return tr("%1 MB").arg(size / kMB);
    return tr("%1 GB").arg(static_cast<double>(size) / static_cast<double>(kGB), 0, 'f', 2);
}

GuiModelBase::GuiModelBase(ProgressTask task, int side, const QUuid& mediaFileType, QObject* flow,
                           TransferRulesContainer* rules)
    : QAbstractListModel(flow), m_flow(flow), m_side(side), m_task(task), m_rules(rules),
      m_mediaFileType(mediaFileType)
{
    // Three receivers, so that the end of an application list, of a content listing and of a
    // transfer can be told apart.
    m_appEnumProgress = new ProgressInterfaceWrapper(new ProgressInterface(task), this);
    m_contentProgress = new ProgressInterfaceWrapper(new ProgressInterface(task), this);
    m_transferProgress = new ProgressInterfaceWrapper(new ProgressInterface(task), this);
    connect(m_appEnumProgress, qOverload<UidList>(&EnumProgressInterface::finished), this,
            &GuiModelBase::onApplicationEnumerationFinished);
    connect(m_transferProgress, &EnumProgressInterface::transferFinishedDataModel, this,
            &GuiModelBase::onTransferFinished);
    connect(m_transferProgress, &EnumProgressInterface::transferFailedDataModel, this,
            &GuiModelBase::onTransferFailed);
    // The class name fixes which version runs: the derived part of the object does not exist yet
    // while this constructor runs.
    GuiModelBase::clearContent();
    // The age check in openSelectionView starts from here.
    m_contentTime = QDateTime::currentDateTime();
}

GuiModelBase::~GuiModelBase() = default;

// An unticked rule reports zero but m_syncCount keeps its value, so ticking the rule again can
// show the total without a new count.
quint32 GuiModelBase::contentCount() const
{
    return m_ruleChecked ? m_syncCount : 0;
}

quint64 GuiModelBase::contentSize() const
{
    return m_ruleChecked ? m_syncSize : 0;
}

QString GuiModelBase::contentSizeString() const
{
    return m_ruleChecked ? sizeText(m_syncSize) : QString();
}

bool GuiModelBase::contentReady() const
{
    // A source without an entry counts as not ready.
    return m_contentReadyBySource.value(m_currentSource, false);
}

bool GuiModelBase::isSyncReady() const
{
    return m_ruleChecked && !m_currentSource.isNull() && contentCount() > 0;
}

// The anchor is taken over just at the step from idle to running. A second call with true during a
// transfer leaves it alone, even if m_pendingAnchor has moved on by then.
void GuiModelBase::setTransferRunning(bool running)
{
    if (running && !m_transferRunning)
        m_transferAnchor = m_pendingAnchor;
    m_transferRunning = running;
}

void GuiModelBase::forwardApplicationList(GuiModelBase* other)
{
    // Each pair once and one way only: a second connection would deliver
    // every list twice, and a way back would pass a list around for ever.
    if (!other || other == this || other->forwardsTo(this))
        return;
    // Signal to signal: the other model's receiver emits the list as if it were its own, which
    // also reaches whatever that model forwards to.
    connect(m_appEnumProgress, qOverload<UidList>(&EnumProgressInterface::finished), other->m_appEnumProgress,
            qOverload<UidList>(&EnumProgressInterface::finished), Qt::UniqueConnection);
    // forwardsTo walks this list, so it must match the connections made above; a missing entry
    // would let a circle go unnoticed.
    if (!m_forwardTargets.contains(other))
        m_forwardTargets.append(other);
}

// Follows the forwarding links from this model, itself included, until the target turns up or no
// model is left. If A forwards to B and B to C, A.forwardsTo(C) is true, so C's request to forward
// to A is refused.
bool GuiModelBase::forwardsTo(const GuiModelBase* target) const
{
    QList<const GuiModelBase*> pending{this};
    QSet<const GuiModelBase*> seen;
    while (!pending.isEmpty()) {
        const GuiModelBase* model = pending.takeLast();
        if (model == target)
            return true;
        // Two paths can lead to the same model; it is expanded once, which also ends the walk if
        // there were a circle.
        if (seen.contains(model))
            continue;
        seen.insert(model);
        for (const QPointer<GuiModelBase>& next : model->m_forwardTargets) {
            // The QPointer is null once a target has been deleted.
            if (next)
                pending.append(next.data());
        }
    }
    return false;
}

void GuiModelBase::announceTotals()
{
    emit contentCountUpdated();
    emit contentSizeUpdated();
    emit contentSizeStringUpdated();
    // Uses contentSize() and not m_syncSize, so an unticked rule is estimated as zero bytes.
    emit calculateTimeEstimate(m_task, contentSize());
    emit syncReadyStatusChanged();
}

// Points into m_itemsBySource, so it must not be kept across a change to that map. Null means the
// source has no entry, which is not the same as an empty list.
const ContentItemList* GuiModelBase::currentItems() const
{
    const auto it = m_itemsBySource.constFind(m_currentSource);
    return it == m_itemsBySource.constEnd() ? nullptr : &it.value();
}

int GuiModelBase::currentItemCount() const
{
    const ContentItemList* items = currentItems();
    return items ? static_cast<int>(items->size()) : 0;
}

// Of `row` just the sign matters: a negative one counts by the items' stored flags, any other by
// the view's working flags in m_rowSelection. All rows are added up either way. With `silent` the
// caller has to announce the totals itself. Without a source the old totals stay.
void GuiModelBase::recomputeTotals(int row, bool silent)
{
    if (m_currentSource.isNull())
        return;
    m_syncCount = 0;
    m_syncSize = 0;
    if (const ContentItemList* items = currentItems()) {
        for (qsizetype i = 0; i < items->size(); ++i) {
            const ContentItem& item = items->at(i);
            // A row without a working flag (content grew under an open view)
            // counts as not selected.
            const bool selected = row < 0 ? item.selected : (i < m_rowSelection.size() && m_rowSelection.at(i));
            if (!selected)
                continue;
            // An item that was transferred before, or has new content, counts with its new part;
            // any other counts in full. Anchor 0 with 0 new of 10 adds 10, anchor 5 with 3 new
            // adds 3, and anchor 5 with 0 new adds nothing.
            if (item.anchor != 0 || item.newCount != 0) {
                m_syncCount += item.newCount;
                m_syncSize += item.newSize;
            } else {
                m_syncCount += item.fullCount;
                m_syncSize += item.fullSize;
            }
        }
    }
    if (!silent)
        announceTotals();
}

void GuiModelBase::setCurrentSource(const QUuid& source)
{
    // No reset for the same source: a reset makes views drop their scroll position and current
    // row.
    if (source == m_currentSource)
        return;
    beginResetModel();
    m_currentSource = source;
    endResetModel();
}

void GuiModelBase::relayout()
{
    // Views expect the two in pairs; no row moves in between.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void GuiModelBase::emitItemsChanged()
{
    const int rows = rowCount();
    // Without rows there is no last index to name, hence the check.
    if (rows > 0)
        emit dataChanged(index(0), index(rows - 1));
}

// The first match in list order wins, and the result is a copy. FirstEnabled ignores the library,
// and AnyWithLibrary also accepts a switched-off rule.
ToDeviceRule GuiModelBase::findToRule(FindRule mode, const QUuid& libraryId, bool* found) const
{
    for (const ToDeviceRule& rule : m_toRules) {
        const bool match = mode == FindRule::FirstEnabled ? rule.isEnabled()
                           : mode == FindRule::EnabledWithLibrary
                               ? rule.isEnabled() && rule.libraryId() == libraryId
                               : rule.libraryId() == libraryId;
        if (match) {
            if (found)
                *found = true;
            return rule;
        }
    }
    if (found)
        *found = false;
    // Callers may read the id or folder path without testing first, so a failed search still
    // returns a rule, a cleared one. Where the difference matters, `found` tells.
    ToDeviceRule none;
    none.clear();
    return none;
}

// With the last argument true, the flag and the totals change but no signal goes out and
// select-all is not brought up to date. A row outside the working flags is ignored.
void GuiModelBase::selectItem(int row, bool selected, bool bCheckSelectAllitems)
{
    if (row < 0 || row >= m_rowSelection.size())
        return;
    m_rowSelection[row] = selected;
    recomputeTotals(row, bCheckSelectAllitems);
    if (bCheckSelectAllitems)
        return;
    // Select-all follows the rows: of three rows with two ticked, ticking the third turns it on,
    // and unticking one turns it off again. The signal goes out just when it flips.
    const bool allSelected = !m_rowSelection.contains(false);
    if (selected && allSelected && !m_selectAll) {
        m_selectAll = true;
        emit checkboxSelectAllItemsChanged();
    } else if (!allSelected && m_selectAll) {
        m_selectAll = false;
        emit checkboxSelectAllItemsChanged();
    }
    relayout();
}

void GuiModelBase::setCheckboxSelectAllItems(bool value)
{
    m_selectAll = value;
    // Without items the value is still remembered, but there is nothing to count or lay out.
    if (currentItemCount() == 0)
        return;
    // Every flag first, then one count over the rows: counting per row would
    // make a select-all quadratic in the number of rows.
    if (!m_rowSelection.isEmpty()) {
        m_rowSelection.fill(value);
        // Row 0 stands for "use the working flags", not for the first row. Silent, because
        // announceTotals follows in any case.
        recomputeTotals(0, true);
    }
    announceTotals();
    relayout();
}

// Copies the items' stored flags into the working ones, but not over flags that are already there.
// A folder has no choice by row and is left out.
void GuiModelBase::loadSelectionFlags()
{
    const ContentItemList* items = currentItems();
    if (m_currentSource == kCustomFolderId || !items || items->isEmpty() || !m_rowSelection.isEmpty())
        return;
    // Starting from true is right because an empty list has already returned; otherwise no items
    // would read as all selected.
    bool all = true;
    for (const ContentItem& item : *items) {
        m_rowSelection.append(item.selected);
        all = all && item.selected;
    }
    if (all) {
        m_selectAll = true;
        emit checkboxSelectAllItemsChanged();
    }
}

void GuiModelBase::openSelectionView()
{
    if (m_selectionViewOpen || m_currentSource.isNull())
        return;
    m_selectionViewOpen = true;
    // Taken before anything below can change the totals; selectionConfirmed gives them back when
    // the view is cancelled.
    m_openedCount = m_syncCount;
    m_openedSize = m_syncSize;
    if (contentReady() && m_contentTime.addSecs(kContentStaleSeconds) < QDateTime::currentDateTime()) {
        // Drops the ready flags first, so that the content does not pass as ready while the
        // refresh requested next is under way. It happens when the content is older than
        // kContentStaleSeconds.
        refreshContentState(false);
        if (m_refreshContent)
            m_refreshContent(m_mediaFileType);
    }
    if (m_currentSource != kCustomFolderId) {
        m_chosenFolder.clear();
        // Needed before loading, since loadSelectionFlags does nothing while flags are present.
        clearSelection();
        loadSelectionFlags();
        emitItemsChanged();
    }
    announceTotals();
}

void GuiModelBase::selectionConfirmed(bool accepted)
{
    // Runs while m_rowSelection still holds the view's choices. They are cleared below, and after
    // that the items' own flags are what recomputeTotals(-1) counts.
    if (accepted)
        switchSourceRule(QUuid());
    else
        qDebug() << "selection unconfirmed";
    m_selectionViewOpen = false;
    m_rowSelection.clear();
    if (m_selectAll) {
        m_selectAll = false;
        emit checkboxSelectAllItemsChanged();
    }
    // A folder is synced whole: its totals come from its enumeration, not
    // from rows' flags, and no choice in the view changes them. Cancelled,
    // nothing the view changed stays: the totals are given back as the view
    // found them rather than counted again.
    if (accepted && m_currentSource != kCustomFolderId) {
        recomputeTotals(-1, false);
    } else {
        m_syncCount = m_openedCount;
        m_syncSize = m_openedSize;
        announceTotals();
    }
    emitItemsChanged();
}

// Resets the totals and the recorded changes; the items in m_itemsBySource stay.
void GuiModelBase::clearContent()
{
    m_syncCount = 0;
    m_syncSize = 0;
    m_itemsAdd.clear();
    m_newItemIds.clear();
    m_newItemSizes.clear();
}

void GuiModelBase::clearSelection()
{
    m_rowSelection.clear();
}

// With `keep` false the flags of all sources go, not just the current one's, so contentReady() is
// false afterwards and no signal follows.
void GuiModelBase::refreshContentState(bool keep)
{
    if (!keep)
        m_contentReadyBySource.clear();
    if (contentReady())
        emit contentRefreshed();
}

void GuiModelBase::checkRestoreContentCount()
{
    if (m_side == PcSide)
        emit restoreContentCount();
}

void GuiModelBase::onApplicationEnumerationFinished(UidList lstAppIDs)
{
    // Names and ids are rebuilt together, so that each name stays at its
    // id's index whatever the result holds or how often it comes.
    m_appIds.clear();
    m_appNames.clear();
    for (const QUuid& id : std::as_const(lstAppIDs)) {
        // The folder id is skipped because it gets its own entry at the end; a second one would
        // break the match between name and index.
        if (id == kCustomFolderId || id.isNull() || m_appIds.contains(id))
            continue;
        const QString name = applicationName(id);
        m_appIds.append(id);
        m_appNames.append(name.isEmpty() ? id.toString() : name);
    }
    // The folder entry comes last, even after an empty result. From iTunes, a null id and iTunes
    // again, the names are "iTunes" and "Browse folders...".
    m_appNames.append(browseFoldersText());
    m_appIds.append(kCustomFolderId);
    emit supportedAppsReady(selectedSourceName());
}

// The phone side has a single rule, so `source` plays no part there. On the PC side a switched-off
// rule still gives its folder.
QString GuiModelBase::ruleFolderPath(const QUuid& source) const
{
    if (m_side == PhoneSide)
        return m_fromRule.folderPath();
    return findToRule(FindRule::AnyWithLibrary, source).folderPath();
}

// More than a getter: it also sets the current source to the one it names. An enabled rule on the
// PC side, or the phone rule, comes first; failing that, the current source is kept if it is in
// the application list. If the id is not listed, the source becomes null and the name empty. A
// folder is named by its path, not by the "Browse folders..." entry.
QString GuiModelBase::selectedSourceName()
{
    QUuid id = m_side == PcSide ? findToRule(FindRule::FirstEnabled).libraryId() : m_fromRule.libraryId();
    if (id.isNull()) {
        // Only adopts the source of a rule the user switched off; the
        // answer does not matter here.
        (void)reenableRule(true);
        // Read after reenableRule, which may have set it.
        id = m_currentSource;
    }
    const qsizetype at = id.isNull() ? -1 : m_appIds.indexOf(id);
    if (at < 0 || at >= m_appNames.size()) {
        setCurrentSource(QUuid());
        return QString();
    }
    setCurrentSource(id);
    if (id == kCustomFolderId)
        return folderDisplayName(ruleFolderPath(id));
    return m_appNames.at(at);
}

// A name that is not in the list changes nothing, though the totals are still announced.
void GuiModelBase::selectApp(const QString& strSelectedItem)
{
    qDebug() << "GuiModelBase::selectApp" << strSelectedItem;
    const qsizetype at = m_appNames.indexOf(strSelectedItem);
    if (at >= 0 && at < m_appIds.size()) {
        const QUuid previous = m_currentSource;
        const QUuid next = m_appIds.at(at);
        const bool changed = next != previous;
        if (changed && m_side == PcSide) {
            // Must come before the source changes and clearContent sets the totals to zero.
            storeTotalsInRule();
            beginResetModel();
            // Set directly, not through setCurrentSource, so that the new source and the emptied
            // flags fall within one model reset and a view does not meet the new source with the
            // old flags.
            m_currentSource = next;
            clearContent();
            clearSelection();
            endResetModel();
        } else {
            setCurrentSource(next);
        }
        emit currentIsFolderChanged();
        if (changed)
            switchSourceRule(previous);
        if (next != kCustomFolderId) {
            m_chosenFolder.clear();
            clearSelection();
            // After switchSourceRule, because the ids to select are read from the first enabled
            // rule.
            applyRuleSelection(false);
        }
    }
    announceTotals();
}

// Makes the folder the source, with its rows' flags dropped. On the PC side the totals are stored
// before clearContent wipes them.
void GuiModelBase::selectFolder(const QString& folder)
{
    QUuid previous = m_currentSource;
    if (m_side == PcSide) {
        storeTotalsInRule();
        clearContent();
    }
    m_chosenFolder = folder;
    clearSelection();
    // Going from one folder to another is no change of source, so no previous id is passed on;
    // selectionConfirmed passes a null id likewise.
    if (m_currentSource == kCustomFolderId)
        previous = QUuid();
    setCurrentSource(kCustomFolderId);
    emit currentIsFolderChanged();
    switchSourceRule(previous);
    onFolderChangelogStateChanged();
    emit syncReadyStatusChanged();
}

void GuiModelBase::unselectFolder()
{
    m_chosenFolder.clear();
    setCurrentSource(QUuid());
    emit currentIsFolderChanged();
    emit syncReadyStatusChanged();
}

// A folder chosen in the view comes before the one in the rule, which is used even if that rule is
// switched off.
QString GuiModelBase::selectedFolder() const
{
    if (!m_chosenFolder.isEmpty())
        return m_chosenFolder;
    return findToRule(FindRule::AnyWithLibrary, kCustomFolderId).folderPath();
}

// Works the source out again from the rules, for instance after unselectFolder has set it to null.
void GuiModelBase::selectPreviousApp()
{
    emit supportedAppsReady(selectedSourceName());
    emit syncReadyStatusChanged();
}

void GuiModelBase::setCheckboxRuleState(bool value)
{
    if (value == m_ruleChecked)
        return;
    m_ruleChecked = value;
    // m_ruleChecked already has its new value here, and the state is stored before a switched-off
    // rule is looked for.
    storeRuleState(false, 0);
    if (!value)
        return;
    // Whether a switched-off rule was found again is seen in the source.
    (void)reenableRule(false);
    if (!m_currentSource.isNull()) {
        // The source is settled first, as the totals and the change-log request that follow depend
        // on it.
        emit supportedAppsReady(selectedSourceName());
        announceTotals();
        requestChangelogEnumeration();
    }
}

// Works out what is new in each item of the current source and selects those named in the rule.
// With `clear` the new parts are emptied and no rule is read, so no item becomes selected. A
// folder has no such items and is skipped.
void GuiModelBase::applyRuleSelection(bool clear)
{
    if (m_currentSource == kCustomFolderId)
        return;
    // A set: every item is looked up in the rule's ids.
    QSet<QUuid> ruleIds;
    if (!clear && m_side == PcSide) {
        const QList<QUuid> all = findToRule(FindRule::FirstEnabled).allIds();
        ruleIds = QSet<QUuid>(all.cbegin(), all.cend());
    }
    {
        // Held until the rules have been given the map, so that the items do not change between
        // the update and the hand-over for code that takes the same lock.
        QMutexLocker lock(&m_mutex);
        auto it = m_itemsBySource.find(m_currentSource);
        if (it == m_itemsBySource.end() || it->isEmpty())
            return;
        // Three cases when not clearing. Without a change-log entry, anchor 0 with 10 items gives
        // 10 new, and anchor 7 gives none. With an entry of sizes 100 and 250, 2 are new with 350
        // bytes, whatever the anchor.
        for (ContentItem& item : *it) {
            if (clear) {
                item.newCount = 0;
                item.newSize = 0;
                item.newSizes.clear();
            } else if (const auto added = m_itemsAdd.constFind(item.id); added == m_itemsAdd.constEnd()) {
                // Never transferred: everything is new; transferred and no
                // change since: nothing is.
                if (item.anchor == 0) {
                    item.newCount = item.fullCount;
                    item.newSize = item.fullSize;
                    item.newSizes = item.fullSizes;
                } else {
                    item.newCount = 0;
                    item.newSize = 0;
                    item.newSizes.clear();
                }
            } else {
                item.newCount = 0;
                item.newSize = 0;
                item.newSizes.clear();
                if (added->m_lstItemSizes.isEmpty()) {
                    // An entry without sizes leaves nothing to transfer. The full count has to go
                    // too: recomputeTotals falls back to it when both the anchor and the new count
                    // are 0.
                    item.fullCount = 0;
                    item.fullSize = 0;
                } else {
                    item.newSizes = added->m_lstItemSizes;
                    item.newCount = static_cast<quint32>(item.newSizes.size());
                    for (quint64 size : std::as_const(item.newSizes))
                        item.newSize += size;
                }
            }
            // Raises the flag but does not lower it: an item missing from the rule keeps the state
            // it had.
            if (ruleIds.contains(item.id))
                item.selected = true;
        }
        if (m_rules)
            m_rules->setTransferItems(m_mediaFileType, m_itemsBySource);
    }
    // Sent after the lock is released, as a slot that takes m_mutex on the same thread would
    // otherwise wait for ever.
    emitItemsChanged();
}

// Gives at most one record, and an empty list when the rule is unticked, no matching rule is
// enabled or there is nothing to transfer.
TransferItemRuleList GuiModelBase::selectedTransferItems()
{
    TransferItemRuleList out;
    if (!m_ruleChecked)
        return out;
    bool toFound = false;
    const ToDeviceRule toRule = findToRule(FindRule::EnabledWithLibrary, m_currentSource, &toFound);
    const FromDeviceRule fromRule = m_fromRule.isEnabled() ? m_fromRule : FromDeviceRule();
    TransferItemRule record;
    if (m_side == PcSide && m_currentSource != kCustomFolderId) {
        const ContentItemList* items = currentItems();
        if (!items || !toFound)
            return out;
        for (const ContentItem& item : *items) {
            // A selected item without new content is left out, so a transfer does not repeat what
            // the phone already has.
            if (item.selected && item.newCount > 0) {
                record.itemIds.append(item.id);
                record.itemSizes.append(item.newSizes);
            }
        }
        if (!record.itemIds.isEmpty()) {
            record.toDeviceRule = toRule;
            out.append(record);
        }
        return out;
    }
    // The phone side and a PC folder are transferred whole: the selected flags are not consulted,
    // and all recorded changes go into one record.
    const bool phoneRule = m_side == PhoneSide && m_fromRule.isEnabled();
    const bool folderRule = m_side == PcSide && m_currentSource == kCustomFolderId && toFound;
    if (!phoneRule && !folderRule)
        return out;
    for (const TransferItem& entry : std::as_const(m_itemsAdd)) {
        record.itemIds.append(entry.m_lstItemIDs);
        record.itemSizes.append(entry.m_lstItemSizes);
    }
    // New items are held apart from the changes in m_itemsAdd, so both have to be added.
    record.itemIds.append(m_newItemIds);
    record.itemSizes.append(m_newItemSizes);
    if (!record.itemIds.isEmpty()) {
        record.fromDeviceRule = fromRule;
        record.toDeviceRule = toRule;
        out.append(record);
    }
    return out;
}

// setCheckboxRuleState calls this at each change of the tick.
void GuiModelBase::storeRuleState(bool, quint64) {}

// False stands for "no rule found". The callers ignore the answer and look at m_currentSource
// instead, so an override has to set that.
bool GuiModelBase::reenableRule(bool)
{
    return false;
}

// Called once m_currentSource is already the new source. The argument is the source before it, or
// null when an accepted selection or another folder leaves the source the same.
void GuiModelBase::switchSourceRule(const QUuid&) {}

void GuiModelBase::onChangelogEnumProgress(quint32, quint32) {}

void GuiModelBase::onFolderChangelogStateChanged() {}

void GuiModelBase::onContentEnumerationFinished(QMap<QUuid, ContentItemList>) {}

void GuiModelBase::onTransferFinished(ProgressTask, quint32, quint64, UidList) {}

void GuiModelBase::onTransferFailed(ProgressTask, TelumaError, QSet<Kx::KxResult>, UidList)
{
    // Whatever a failed transfer copied, the change log says what is left.
    emit startEnumerateChangelog(m_task);
}

} // namespace Kx::App
