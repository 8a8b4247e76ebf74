#pragma once
// The base of the phone-side media models: the phone is the source of a sync
// to the PC. The device's phone-to-PC rule of the model's media kind says
// where on the PC the copied media go; the model's content is the flat list
// of new phone items that the phone's change log reports. A finished
// transfer moves the rule's anchor to the change log it was based on, so the
// next change log reports only what is newer; a failed one keeps the anchor
// and keeps the ids it did copy out of the counts until a transfer finishes.
//
// The phone-side models have no rows: their tabs read only the properties.

#include "GuiModelBase.h"

namespace Kx::App {

class GuiModelBaseDevice : public GuiModelBase {
    Q_OBJECT
    Q_PROPERTY(bool checkboxDeleteAfterCopy READ deleteAfterCopyChecked WRITE setCheckboxDeleteAfterCopy)
public:
    bool deleteAfterCopyChecked() const { return m_deleteAfterCopyChecked; }
    void setCheckboxDeleteAfterCopy(bool value);
    Q_INVOKABLE bool deleteAfterCopy() const { return m_deleteAfterCopyStored; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The working copy of the phone-to-PC rule.
    const FromDeviceRule& fromRule() const { return m_fromRule; }

public slots:
    void onChangelogEnumProgress(quint32 current, quint32 total) override;
    void onTransferFinished(ProgressTask eProgressTask, quint32 count, quint64 size, UidList items) override;
    void onTransferFailed(ProgressTask eProgressTask, TelumaError telumaError, QSet<Kx::KxResult> setTransferStatus,
                          UidList lstItemIDs) override;
    void onChangelogEnumFinished(quint64 nnLastAnchor, TransferItem stChangeLogItems);

protected:
    GuiModelBaseDevice(ProgressTask task, const QUuid& mediaFileType, QObject* flow, TransferRulesContainer* rules);

    void storeRuleState(bool withAnchor, quint64 anchor) override;
    [[nodiscard]] bool reenableRule(bool adoptOnly) override;
    void switchSourceRule(const QUuid& previous) override;
    void requestChangelogEnumeration() override;

private:
    // Writes fromRule to the container and reads it back, so the working
    // copy is what the container holds; without a container it is cleared.
    void storeFromRule();

    bool m_deleteAfterCopyChecked = false;
    bool m_deleteAfterCopyStored = false;
};

} // namespace Kx::App
