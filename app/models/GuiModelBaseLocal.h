#pragma once
// The base of the PC-side media models: a PC application's library or a
// folder of the user's choice is the source of a sync to the phone. The
// device's PC-to-phone rules of the model's media kind (one per source) hold
// the selection; the content is the albums, playlists or folders of each
// source, merged with what the PC change log found new in each. After a
// finished transfer the items and the rule take the change log's anchor;
// after a failed one the copied ids are kept in the rule and stay out of the
// next change lists until a transfer finishes.

#include "GuiModelBase.h"

#include <QHash>

namespace Kx::App {

class GuiModelBaseLocal : public GuiModelBase {
    Q_OBJECT
    Q_PROPERTY(bool folderChangelogState READ folderChangelogState NOTIFY folderChangelogStateChanged)
public:
    bool folderChangelogState() const { return m_folderChangelogState; }
    // A storage refresh of a library kind (1 to 16) was reported; a change
    // log waiting for it is requested now, unless a transfer runs.
    void onStorageRefreshed(int libraryKind);
    // How long a change log after a source switch waits for its storage's
    // refresh before it is requested anyway (a refresh may never come).
    void setRefreshWait(int ms) { m_refreshWaitMs = ms; }
    // The working copies of the PC-to-phone rules.
    const QList<ToDeviceRule>& toRules() const { return m_toRules; }

signals:
    void folderChangelogStateChanged();

public slots:
    void onChangelogEnumProgress(quint32 current, quint32 total) override;
    void onChangelogEnumFinished(QUuid uidSelectedApp, quint64 nnLastAnchor, QMap<QUuid, QString> mapFileNameItem,
                                 QMap<QUuid, TransferItem> mapItemsAdd, QMap<QUuid, TransferItem> mapItemsRemove,
                                 QSet<QUuid> setFoundItems, QString folder);
    void onUpdateChangelog(QMap<QUuid, TransferItem> mapItemsAdd, QSet<QUuid> setFoundItems);
    void onContentEnumerationFinished(QMap<QUuid, ContentItemList> mapItems) override;
    void onTransferFinished(ProgressTask eProgressTask, quint32 count, quint64 size, UidList items) override;
    void onTransferFailed(ProgressTask eProgressTask, TelumaError telumaError, QSet<Kx::KxResult> setTransferStatus,
                          UidList lstItemIDs) override;
    void onFolderChangelogStateChanged() override;

protected:
    GuiModelBaseLocal(ProgressTask task, const QUuid& mediaFileType, QObject* flow, TransferRulesContainer* rules);

    virtual void updateRuleItem(quint64 anchor);

    void storeRuleState(bool withAnchor, quint64 anchor) override;
    [[nodiscard]] bool reenableRule(bool adoptOnly) override;
    void switchSourceRule(const QUuid& previous) override;
    void storeTotalsInRule() override;
    void clearContent() override;

    // The change-log request of a source switch. With `waitsForRefresh` the
    // request waits until the storage of the source's library kind
    // (`kindBySource`) has been refreshed, at most the refresh wait;
    // otherwise, for a refresh seen already and for a source without such a
    // storage (a folder), it goes at once. A folder source without a folder
    // asks for nothing.
    void requestChangelogAfterSwitch(const QHash<QUuid, int>& kindBySource, bool waitsForRefresh);
    // Removes the ids of `partlyTransferred` (with their sizes) from the
    // entries of `items`, dropping each from the set once found and erasing
    // entries left empty.
    void onUpdateLocalChangelog(QMap<QUuid, TransferItem>& items, QSet<QUuid>& partlyTransferred);

    // Whether a failed transfer's result codes mean the phone cannot take
    // this media at all (every non-zero code says "not supported").
    static bool isNotSupportedOutcome(const QSet<Kx::KxResult>& codes);

    // Stores one rule in the container and reloads the working copies;
    // without a container the working copies are emptied.
    void storeToRule(const ToDeviceRule& rule);

private:
    // Sets the anchor of the current source's items whose ids are listed;
    // true when one changed. Call with m_mutex held.
    [[nodiscard]] bool setItemAnchors(const QList<QUuid>& ids, quint64 anchor);
    const QList<QUuid>& ruleIdsForMedia(const ToDeviceRule& rule) const;
    void finishTransferCycle();
    // Takes a change list of the current source into itemsAdd and the totals.
    void applyChangelog(QMap<QUuid, TransferItem> mapItemsAdd, const QSet<QUuid>& setFoundItems);
    // Whether a change log read for `folder` belongs to a folder other than
    // the folder source's current one (its rule's, which each request is
    // made from); false while a library is the source.
    bool readForAnotherFolder(const QString& folder) const;

    bool m_folderChangelogState = false;
    // A folder chosen during a sync, to be read once the sync is over.
    bool m_folderChangelogPending = false;
    // The source whose change log asked for the update pass still to come;
    // null when none is awaited.
    QUuid m_updateSource;
    // The folder of that change log, for a folder source.
    QString m_updateFolder;
    int m_refreshWaitMs = 5000;
};

} // namespace Kx::App
