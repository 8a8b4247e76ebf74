#include "GuiModelBaseLocal.h"

#include "KxObjectIds.h"
#include "KxResult.h"
#include "OperationLogging.h"
#include "QKxGuid.h"
#include "TransferItemEdit.h"

#include <QDebug>
#include <QTimer>

#include <utility>

namespace Kx::App {

namespace {

// The phone storage that a folder source of a task copies into.
QUuid folderStorageOf(ProgressTask task)
{
    switch (task) {
    case ToDeviceMusic:
        return guidToQUuid(KX_STORAGE_MUSIC);
    case ToDeviceImage:
        return guidToQUuid(KX_STORAGE_IMAGES);
    case ToDeviceVideo:
        return guidToQUuid(KX_STORAGE_VIDEO);
    default:
        return QUuid();
    }
}

// Where each id first stands in the list: the look-ups of a merge stay
// linear in the number of items.
QHash<QUuid, qsizetype> indexById(const ContentItemList& items)
{
    QHash<QUuid, qsizetype> at;
    at.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        if (!at.contains(items.at(i).id))
            at.insert(items.at(i).id, i);
    return at;
}

constexpr int kFirstLibraryKind = 1;
constexpr int kLastLibraryKind = 16;

} // namespace

GuiModelBaseLocal::GuiModelBaseLocal(ProgressTask task, const QUuid& mediaFileType, QObject* flow,
                                     TransferRulesContainer* rules)
    : GuiModelBase(task, PcSide, mediaFileType, flow, rules)
{
    m_changelogProgress = new ProgressInterfaceWrapper(new ProgressInterface(task), this);
    connect(m_changelogProgress, &EnumProgressInterface::localChangelogFinished, this,
            &GuiModelBaseLocal::onChangelogEnumFinished);
    connect(m_changelogProgress, &EnumProgressInterface::localUpdateChangelogFinished, this,
            &GuiModelBaseLocal::onUpdateChangelog);
    connect(m_changelogProgress, &EnumProgressInterface::progress, this, &GuiModelBaseLocal::onChangelogEnumProgress);
    connect(m_contentProgress, &EnumProgressInterface::contentEnumFinished, this,
            &GuiModelBaseLocal::onContentEnumerationFinished);
    clearContent();
    if (!m_rules)
        return;
    m_toRules = m_rules->toDeviceRules(m_mediaFileType);
    bool found = false;
    const ToDeviceRule enabled = findToRule(FindRule::FirstEnabled, QUuid(), &found);
    if (found) {
        // The tab shows the last known totals before any enumeration.
        m_ruleChecked = true;
        m_chosenFolder = enabled.folderPath();
        m_syncCount = enabled.totalCount();
        m_syncSize = enabled.totalSize();
    }
    QMap<QUuid, ContentItemList> stored;
    if (m_rules->transferItems(m_mediaFileType, stored)) {
        m_itemsBySource = stored;
        GuiModelBase::applyRuleSelection(false);
    }
}

void GuiModelBaseLocal::onChangelogEnumProgress(quint32, quint32) {}

void GuiModelBaseLocal::onFolderChangelogStateChanged()
{
    m_folderChangelogState = true;
    emit folderChangelogStateChanged();
}

void GuiModelBaseLocal::storeToRule(const ToDeviceRule& rule)
{
    if (!m_rules) {
        m_toRules.clear();
        return;
    }
    m_rules->setToDeviceRule(rule);
    m_toRules = m_rules->toDeviceRules(m_mediaFileType);
}

void GuiModelBaseLocal::storeTotalsInRule()
{
    bool found = false;
    ToDeviceRule rule = findToRule(FindRule::FirstEnabled, QUuid(), &found);
    if (!found)
        return;
    rule.setTotalCount(m_syncCount);
    rule.setTotalSize(m_syncSize);
    QMutexLocker lock(&m_mutex);
    storeToRule(rule);
}

void GuiModelBaseLocal::onChangelogEnumFinished(QUuid uidSelectedApp, quint64 nnLastAnchor,
                                                QMap<QUuid, QString> mapFileNameItem,
                                                QMap<QUuid, TransferItem> mapItemsAdd, QMap<QUuid, TransferItem>,
                                                QSet<QUuid> setFoundItems, QString folder)
{
    if (uidSelectedApp != m_currentSource)
        return;
    // Folders chosen in quick succession share the folder source's id: the
    // change log of a folder chosen before the current one is not counted.
    if (readForAnotherFolder(folder)) {
        qDebug() << "GuiModelBaseLocal::onChangelogEnumFinished dropped: read for another folder";
        return;
    }
    m_pendingAnchor = nnLastAnchor;
    m_folderChangelogState = false;
    emit folderChangelogStateChanged();
    applyChangelog(mapItemsAdd, setFoundItems);
    if (!mapFileNameItem.isEmpty() && !mapItemsAdd.isEmpty()) {
        m_updateSource = m_currentSource;
        m_updateFolder = folder;
        emit startUpdateChangelog(m_task, mapFileNameItem, mapItemsAdd);
    }
}

void GuiModelBaseLocal::onUpdateChangelog(QMap<QUuid, TransferItem> mapItemsAdd, QSet<QUuid> setFoundItems)
{
    // The second pass carries no source of its own: it belongs to the change
    // log that asked for it. Once the source was switched or the content
    // cleared (a transfer finished) since, its items would be offered under
    // another source's rule or offered again after they were copied.
    if (m_updateSource.isNull() || m_updateSource != m_currentSource || readForAnotherFolder(m_updateFolder)) {
        qDebug() << "GuiModelBaseLocal::onUpdateChangelog dropped: its change log is no longer current";
        return;
    }
    applyChangelog(mapItemsAdd, setFoundItems);
}

void GuiModelBaseLocal::clearContent()
{
    GuiModelBase::clearContent();
    m_updateSource = QUuid();
    m_updateFolder.clear();
}

bool GuiModelBaseLocal::readForAnotherFolder(const QString& folder) const
{
    return m_currentSource == kCustomFolderId
        && folder != findToRule(FindRule::AnyWithLibrary, kCustomFolderId).folderPath();
}

void GuiModelBaseLocal::applyChangelog(QMap<QUuid, TransferItem> mapItemsAdd, const QSet<QUuid>& setFoundItems)
{
    const ToDeviceRule rule = findToRule(FindRule::FirstEnabled);
    if (!rule.failedItems().isEmpty()) {
        // Failed ids the phone does not hold yet were copied in part; those
        // it holds the enumeration has already left out.
        QSet<QUuid> partly;
        for (const QUuid& id : rule.failedItemsInOrder()) {
            if (!setFoundItems.contains(id))
                partly.insert(id);
        }
        onUpdateLocalChangelog(mapItemsAdd, partly);
    }
    m_itemsAdd = mapItemsAdd;
    if (m_currentSource == kCustomFolderId || m_task == ToDeviceVideo) {
        m_syncCount = 0;
        m_syncSize = 0;
        for (const TransferItem& entry : std::as_const(m_itemsAdd)) {
            m_syncCount += static_cast<quint32>(entry.m_lstItemIDs.size());
            m_syncSize += TransferItemEdit::sum(entry.m_lstItemSizes);
        }
        applyRuleSelection(false);
    } else {
        applyRuleSelection(false);
        recomputeTotals(-1, true);
    }
    storeTotalsInRule();
    announceTotals();
}

void GuiModelBaseLocal::onUpdateLocalChangelog(QMap<QUuid, TransferItem>& items, QSet<QUuid>& partlyTransferred)
{
    qDebug().noquote() << QStringLiteral("onUpdateLocalChangelog() -> lstPartlyTransferredItemIDs.count() = %1")
                              .arg(partlyTransferred.size());
    if (partlyTransferred.isEmpty())
        return;
    for (auto it = items.begin(); it != items.end();) {
        qDebug().noquote() << QStringLiteral("onUpdateLocalChangelog() -> stTransferItem.m_lstItemIDs.count() = %1")
                                  .arg(it->m_lstItemIDs.size());
        QSet<QUuid> here;
        for (const QUuid& id : std::as_const(it->m_lstItemIDs)) {
            if (partlyTransferred.contains(id))
                here.insert(id);
        }
        TransferItemEdit::removeIds(it->m_lstItemIDs, it->m_lstItemSizes, here);
        partlyTransferred.subtract(here);
        if (it->m_lstItemIDs.isEmpty())
            it = items.erase(it);
        else
            ++it;
    }
}

void GuiModelBaseLocal::onContentEnumerationFinished(QMap<QUuid, ContentItemList> mapItems)
{
    // Whether the view is reset or only laid out again is known before
    // anything changes, so that the view hears of it before the rows move.
    bool reset = false;
    for (auto src = mapItems.cbegin(); src != mapItems.cend() && !reset; ++src) {
        const ContentItemList previous = m_itemsBySource.value(src.key());
        if (previous.size() != src->size()) {
            reset = true;
            break;
        }
        const QHash<QUuid, qsizetype> previousAt = indexById(previous);
        reset = std::any_of(src->cbegin(), src->cend(),
                            [&](const ContentItem& item) { return previousAt.contains(item.id); });
    }
    if (reset)
        beginResetModel();
    else
        emit layoutAboutToBeChanged();
    {
        QMutexLocker lock(&m_mutex);
        for (auto src = mapItems.cbegin(); src != mapItems.cend(); ++src) {
            m_contentReadyBySource.insert(src.key(), true);
            const ContentItemList previous = m_itemsBySource.value(src.key());
            const bool carry = src.key() == m_currentSource && !m_rowSelection.isEmpty()
                               && previous.size() == m_rowSelection.size();
            ContentItemList merged;
            QList<bool> flags;
            merged.reserve(src->size());
            const QHash<QUuid, qsizetype> previousAt = indexById(previous);
            for (const ContentItem& received : *src) {
                const qsizetype at = previousAt.value(received.id, -1);
                ContentItem item;
                if (at >= 0)
                    item = previous.at(at);
                // The received values win; an anchor the item had survives
                // a received anchor of 0.
                item = received;
                merged.append(item);
                if (carry)
                    flags.append(at >= 0 && m_rowSelection.at(at));
            }
            m_itemsBySource.insert(src.key(), merged);
            if (carry)
                m_rowSelection = flags;
        }
        if (m_rules)
            m_rules->setTransferItems(m_mediaFileType, m_itemsBySource);
    }
    if (reset)
        endResetModel();
    else
        emit layoutChanged();
    // A new, unselected row under an open view: the select-all checkbox no
    // longer holds.
    if (m_selectAll && m_rowSelection.contains(false)) {
        m_selectAll = false;
        emit checkboxSelectAllItemsChanged();
    }
    applyRuleSelection(false);
    loadSelectionFlags();
    storeTotalsInRule();
    announceTotals();
    refreshContentState(true);
    m_contentTime = QDateTime::currentDateTime();
}

bool GuiModelBaseLocal::isNotSupportedOutcome(const QSet<Kx::KxResult>& codes)
{
    bool any = false;
    for (Kx::KxResult code : codes) {
        if (code == 0)
            continue;
        if (code != static_cast<Kx::KxResult>(Kx::EKX_NOT_SUPPORTED))
            return false;
        any = true;
    }
    return any;
}

void GuiModelBaseLocal::onTransferFinished(ProgressTask, quint32, quint64, UidList)
{
    clearContent();
    bool found = false;
    ToDeviceRule rule = findToRule(FindRule::FirstEnabled, QUuid(), &found);
    if (found) {
        rule.clearFailedItems();
        QMutexLocker lock(&m_mutex);
        storeToRule(rule);
    }
    // Without a change log since the model was made there is no anchor to
    // advance to: writing 0 would send the rule and its items back to
    // "never copied", and the next change log would offer everything again.
    const quint64 anchor = finishedTransferAnchor();
    if (anchor != 0) {
        updateRuleItem(anchor);
        storeRuleState(true, anchor);
    }
    applyRuleSelection(true);
    storeTotalsInRule();
    announceTotals();
    finishTransferCycle();
}

void GuiModelBaseLocal::onTransferFailed(ProgressTask eProgressTask, TelumaError telumaError,
                                         QSet<Kx::KxResult> setTransferStatus, UidList lstItemIDs)
{
    PerfLogging perf(QStringLiteral("GuiModelBaseLocal::onTransferFailed"));
    if (isNotSupportedOutcome(setTransferStatus)) {
        onTransferFinished(eProgressTask, 0, 0, lstItemIDs);
        return;
    }
    bool found = false;
    ToDeviceRule rule = findToRule(FindRule::FirstEnabled, QUuid(), &found);
    QSet<QUuid> failed(lstItemIDs.cbegin(), lstItemIDs.cend());
    if (found) {
        rule.addFailedItems(lstItemIDs);
        failed.unite(rule.failedItems());
        QMutexLocker lock(&m_mutex);
        storeToRule(rule);
    }
    onUpdateLocalChangelog(m_itemsAdd, failed);
    GuiModelBase::onTransferFailed(eProgressTask, telumaError, setTransferStatus, lstItemIDs);
    finishTransferCycle();
}

void GuiModelBaseLocal::finishTransferCycle()
{
    m_transferRunning = false;
    if (std::exchange(m_folderChangelogPending, false) && m_currentSource == kCustomFolderId
        && !selectedFolder().isEmpty())
        emit startEnumerateChangelog(m_task);
    if (m_mediaFileType == guidToQUuid(KX_TYPE_VIDEO_FILE))
        return;
    for (int kind = kFirstLibraryKind; kind <= kLastLibraryKind; ++kind) {
        if (m_pendingKinds.remove(kind))
            emit startEnumerateChangelog(m_task);
    }
}

void GuiModelBaseLocal::onStorageRefreshed(int libraryKind)
{
    m_refreshedKinds.insert(libraryKind);
    if (m_transferRunning || m_mediaFileType == guidToQUuid(KX_TYPE_VIDEO_FILE))
        return;
    if (m_pendingKinds.remove(libraryKind))
        emit startEnumerateChangelog(m_task);
}

void GuiModelBaseLocal::requestChangelogAfterSwitch(const QHash<QUuid, int>& kindBySource, bool waitsForRefresh)
{
    const bool switched = std::exchange(m_waitForRefresh, false);
    if (m_currentSource == kCustomFolderId) {
        // A folder has no storage to refresh: its change log goes at once,
        // once there is a folder to read.
        if (selectedFolder().isEmpty()) {
            announceTotals();
        } else if (m_transferRunning) {
            // Reading a folder points the engine's folder library at it,
            // under the running sync that copies out of that library: the
            // folder is read once the sync is over.
            m_folderChangelogPending = true;
            announceTotals();
        } else {
            emit startEnumerateChangelog(m_task);
        }
        return;
    }
    if (!switched) {
        announceTotals();
        return;
    }
    const int kind = waitsForRefresh ? kindBySource.value(m_currentSource, 0) : 0;
    if (kind == 0 || m_refreshedKinds.contains(kind)) {
        emit startEnumerateChangelog(m_task);
        return;
    }
    m_pendingKinds.insert(kind);
    announceTotals();
    // The refresh may never come (no such storage on this computer): the
    // change log is asked for after the wait all the same.
    QTimer::singleShot(m_refreshWaitMs, this, [this, kind] {
        if (!m_transferRunning && m_pendingKinds.remove(kind))
            emit startEnumerateChangelog(m_task);
    });
}

const QList<QUuid>& GuiModelBaseLocal::ruleIdsForMedia(const ToDeviceRule& rule) const
{
    static const QList<QUuid> kNone;
    if (m_mediaFileType == guidToQUuid(KX_TYPE_MUSIC_FILE))
        return rule.musicIds();
    if (m_mediaFileType == guidToQUuid(KX_TYPE_IMAGE_FILE))
        return rule.albumIds();
    if (m_mediaFileType == guidToQUuid(KX_TYPE_VIDEO_FILE))
        return rule.videoIds();
    return kNone;
}

bool GuiModelBaseLocal::setItemAnchors(const QList<QUuid>& ids, quint64 anchor)
{
    auto it = m_itemsBySource.find(m_currentSource);
    if (it == m_itemsBySource.end())
        return false;
    const QSet<QUuid> listed(ids.cbegin(), ids.cend());
    bool changed = false;
    for (ContentItem& item : *it) {
        if (listed.contains(item.id) && item.anchor != anchor) {
            item.anchor = anchor;
            changed = true;
        }
    }
    return changed;
}

void GuiModelBaseLocal::storeRuleState(bool withAnchor, quint64 anchor)
{
    if (m_currentSource.isNull())
        return;
    {
        QMutexLocker lock(&m_mutex);
        bool found = false;
        ToDeviceRule rule = findToRule(FindRule::FirstEnabled, QUuid(), &found);
        if (!found)
            return;
        if (!withAnchor) {
            rule.setEnabled(m_ruleChecked);
            rule.setDisabledByUser(!m_ruleChecked);
            storeToRule(rule);
        } else {
            const ToDeviceRule before = rule;
            rule.setAnchor(anchor);
            const bool changed = setItemAnchors(ruleIdsForMedia(rule), anchor);
            if (changed && m_rules)
                m_rules->setTransferItems(m_mediaFileType, m_itemsBySource);
            // The items may already carry the anchor (updateRuleItem runs
            // first after a transfer); the rule must still advance, or the
            // next change log would offer the same items again.
            if (changed || rule.hasFolderPath() || !(rule == before))
                storeToRule(rule);
        }
    }
    announceTotals();
}

void GuiModelBaseLocal::updateRuleItem(quint64 anchor)
{
    if (m_currentSource.isNull())
        return;
    QMutexLocker lock(&m_mutex);
    const ToDeviceRule rule = findToRule(FindRule::FirstEnabled);
    if (rule.libraryId() != m_currentSource)
        return;
    if (setItemAnchors(ruleIdsForMedia(rule), anchor) && m_rules)
        m_rules->setTransferItems(m_mediaFileType, m_itemsBySource);
}

bool GuiModelBaseLocal::reenableRule(bool adoptOnly)
{
    const auto it = std::find_if(m_toRules.cbegin(), m_toRules.cend(),
                                 [](const ToDeviceRule& r) { return !r.isEnabled() && r.isDisabledByUser(); });
    if (it == m_toRules.cend())
        return false;
    ToDeviceRule rule = *it;
    setCurrentSource(rule.libraryId());
    if (adoptOnly || rule.libraryId().isNull() || !m_rules)
        return false;
    QMutexLocker lock(&m_mutex);
    rule.setEnabled(true);
    storeToRule(rule);
    return true;
}

void GuiModelBaseLocal::switchSourceRule(const QUuid& previous)
{
    if (!m_rules)
        return;
    const bool hadRules = !m_toRules.isEmpty();
    {
        QMutexLocker lock(&m_mutex);
        if (hadRules && !previous.isNull()) {
            bool found = false;
            ToDeviceRule old = findToRule(FindRule::AnyWithLibrary, previous, &found);
            if (found) {
                old.setEnabled(false);
                old.setDisabledByUser(false);
                storeToRule(old);
            }
        }
        bool found = false;
        ToDeviceRule rule = findToRule(FindRule::AnyWithLibrary, m_currentSource, &found);
        if (found) {
            m_waitForRefresh = true;
            if (!previous.isNull() && previous != m_currentSource) {
                m_syncCount = rule.totalCount();
                m_syncSize = rule.totalSize();
            }
        }
        rule.setEnabled(true);
        rule.setDisabledByUser(false);
        rule.setLibraryType(m_mediaFileType);
        rule.setLibraryId(m_currentSource);
        // The container files a rule under its folder storage type: a folder
        // source's rule takes it before a path is chosen too, so that the
        // path chosen later replaces that rule instead of adding a second
        // enabled one.
        if (m_currentSource == kCustomFolderId)
            rule.setFolderLibraryType(folderStorageOf(m_task));
        auto items = m_itemsBySource.find(m_currentSource);
        if (m_currentSource == kCustomFolderId && !m_chosenFolder.isEmpty()) {
            rule.setFolderPath(m_chosenFolder);
            m_waitForRefresh = false;
        } else if (previous.isNull() && items != m_itemsBySource.end() && !items->isEmpty()) {
            // Working flags pair with the items index for index; items past
            // the last flag keep their own.
            const qsizetype paired = std::min(items->size(), m_rowSelection.size());
            for (qsizetype i = 0; i < paired; ++i)
                (*items)[i].selected = m_rowSelection.at(i);
            QList<QUuid> ids;
            QList<quint64> anchors;
            for (const ContentItem& item : std::as_const(*items)) {
                if (item.selected) {
                    ids.append(item.id);
                    anchors.append(item.anchor);
                }
            }
            if (m_task == ToDeviceMusic)
                rule.setMusicIds(ids);
            else if (m_task == ToDeviceImage)
                rule.setAlbumIds(ids);
            else if (m_task == ToDeviceVideo)
                rule.setVideoIds(ids);
            rule.setItemAnchors(anchors);
        }
        storeToRule(rule);
    }
    if (m_currentSource == kCustomFolderId || hadRules) {
        announceTotals();
        requestChangelogEnumeration();
    }
}

} // namespace Kx::App
