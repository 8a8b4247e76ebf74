/*
 * Keeps one working phone-to-PC rule per model and the flat id and size lists of new phone items.
 * A finished change log fills those lists and sets the pending anchor; the totals are derived from
 * the lists. A finished transfer moves the rule to the anchor its items came from, while a failed
 * one records ids in the rule and shrinks the lists. Rule changes are written through
 * storeFromRule, which replaces the working copy, so values needed afterwards must be taken out
 * first.
 */
#include "GuiModelBaseDevice.h"

#include "TransferItemEdit.h"

namespace Kx::App {

GuiModelBaseDevice::GuiModelBaseDevice(ProgressTask task, const QUuid& mediaFileType, QObject* flow,
                                       TransferRulesContainer* rules)
    : GuiModelBase(task, PhoneSide, mediaFileType, flow, rules)
{
    m_changelogProgress = new ProgressInterfaceWrapper(new ProgressInterface(task), this);
    connect(m_changelogProgress, qOverload<quint64, TransferItem>(&EnumProgressInterface::finished), this,
            &GuiModelBaseDevice::onChangelogEnumFinished);
    connect(m_changelogProgress, &EnumProgressInterface::progress, this, &GuiModelBaseDevice::onChangelogEnumProgress);
    clearContent();
    if (m_rules) {
        m_fromRule = m_rules->fromDeviceRule(m_mediaFileType);
        m_ruleChecked = m_fromRule.isEnabled();
        m_deleteAfterCopyStored = m_fromRule.deleteAfterCopy();
        if (m_fromRule.isEnabled())
            m_chosenFolder = m_fromRule.folderPath();
    }
}

int GuiModelBaseDevice::rowCount(const QModelIndex&) const
{
    return 0;
}

QVariant GuiModelBaseDevice::data(const QModelIndex&, int) const
{
    return QVariant();
}

void GuiModelBaseDevice::requestChangelogEnumeration() {}

void GuiModelBaseDevice::onChangelogEnumProgress(quint32, quint32) {}

// The rule is written only when the value differs from the stored flag; setting the same value
// again changes just the checkbox state.
void GuiModelBaseDevice::setCheckboxDeleteAfterCopy(bool value)
{
    m_deleteAfterCopyChecked = value;
    if (value == m_deleteAfterCopyStored)
        return;
    m_deleteAfterCopyStored = value;
    // The choice goes into the rule even while no source is chosen: a later
    // source choice stores the working rule as it stands, and a stale flag
    // there would delete the phone's media (or keep them) against what the
    // checkbox shows.
    m_fromRule.setDeleteAfterCopy(value);
    // storeRuleState returns at once without a source, so the rule is stored directly here.
    if (m_currentSource.isNull()) {
        if (m_rules)
            storeFromRule();
        return;
    }
    storeRuleState(false, 0);
}

void GuiModelBaseDevice::storeFromRule()
{
    if (!m_rules) {
        m_fromRule.clear();
        return;
    }
    // The container files the rule under its library type and is read back
    // by the media type: a rule that never had a type would be lost.
    if (m_fromRule.libraryType().isNull())
        m_fromRule.setLibraryType(m_mediaFileType);
    m_rules->setFromDeviceRule(m_fromRule);
    m_fromRule = m_rules->fromDeviceRule(m_mediaFileType);
}

void GuiModelBaseDevice::onChangelogEnumFinished(quint64 nnLastAnchor, TransferItem stChangeLogItems)
{
    // What a failed transfer did copy stays out of the counts.
    if (m_fromRule.isEnabled() && !m_fromRule.failedItems().isEmpty())
        TransferItemEdit::removeIds(stChangeLogItems.m_lstItemIDs, stChangeLogItems.m_lstItemSizes,
                                    m_fromRule.failedItems());
    // Ids and sizes are parallel lists and must shrink together: with sizes 10, 20 and 30 and the
    // second id already recorded as failed, the count is 2 and the size 40.
    m_newItemIds = stChangeLogItems.m_lstItemIDs;
    m_newItemSizes = stChangeLogItems.m_lstItemSizes;
    m_syncCount = static_cast<quint32>(m_newItemIds.size());
    m_syncSize = TransferItemEdit::sum(m_newItemSizes);
    m_pendingAnchor = nnLastAnchor;
    if (m_fromRule.isEnabled())
        announceTotals();
}

void GuiModelBaseDevice::onTransferFinished(ProgressTask, quint32, quint64, UidList)
{
    // Read before the running flag drops, because the flag selects the anchor. If the transfer
    // started at 50 and a change log brought 70 meanwhile, the rule must get 50, or the items
    // between would never be offered.
    const quint64 anchor = finishedTransferAnchor();
    m_transferRunning = false;
    clearContent();
    m_fromRule.clearFailedItems();
    // Stored separately because storeRuleState does nothing without a source, and the cleared
    // failed ids must still reach the container.
    storeFromRule();
    storeRuleState(true, anchor);
    applyRuleSelection(true);
    announceTotals();
}

void GuiModelBaseDevice::onTransferFailed(ProgressTask eProgressTask, TelumaError telumaError,
                                          QSet<Kx::KxResult> setTransferStatus, UidList lstItemIDs)
{
    m_transferRunning = false;
    m_fromRule.addFailedItems(lstItemIDs);
    // Copied before storing: without a container storeFromRule clears the rule, and the ids would
    // be gone before the lists are filtered.
    const QSet<QUuid> failed = m_fromRule.failedItems();
    storeFromRule();
    TransferItemEdit::removeIds(m_newItemIds, m_newItemSizes, failed);
    m_syncCount = static_cast<quint32>(m_newItemIds.size());
    m_syncSize = TransferItemEdit::sum(m_newItemSizes);
    announceTotals();
    GuiModelBase::onTransferFailed(eProgressTask, telumaError, setTransferStatus, lstItemIDs);
}

void GuiModelBaseDevice::storeRuleState(bool withAnchor, quint64 anchor)
{
    if (m_currentSource.isNull())
        return;
    // An anchor update leaves the enabled state alone, and a checkbox update leaves the anchor
    // alone.
    if (withAnchor)
        m_fromRule.setAnchor(anchor);
    else
        m_fromRule.setEnabled(m_ruleChecked);
    if (m_rules) {
        m_fromRule.setDeleteAfterCopy(m_deleteAfterCopyStored);
        storeFromRule();
    }
    announceTotals();
}

// Returns true only when a disabled rule was enabled and stored. The rule's library becomes the
// current source even when the result is false, unless the rule was already enabled.
bool GuiModelBaseDevice::reenableRule(bool adoptOnly)
{
    if (m_fromRule.isEnabled())
        return false;
    const QUuid id = m_fromRule.libraryId();
    setCurrentSource(id);
    if (adoptOnly || id.isNull() || !m_rules)
        return false;
    m_fromRule.setEnabled(true);
    storeFromRule();
    return true;
}

// The previous source needs no handling: the single rule is overwritten in place, so no older rule
// stays enabled.
void GuiModelBaseDevice::switchSourceRule(const QUuid&)
{
    if (!m_rules)
        return;
    {
        QMutexLocker lock(&m_mutex);
        m_fromRule.setEnabled(true);
        m_fromRule.setLibraryType(m_mediaFileType);
        // An application source must not inherit the path of a folder chosen earlier.
        if (m_currentSource != kCustomFolderId)
            m_chosenFolder.clear();
        m_fromRule.setLibraryId(m_currentSource);
        m_fromRule.setFolderPath(m_chosenFolder);
        storeFromRule();
    }
    // Runs after the lock is released, since QMutex is not recursive and a handler locking it
    // again on this thread would block.
    announceTotals();
    requestChangelogEnumeration();
}

} // namespace Kx::App
