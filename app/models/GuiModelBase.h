#pragma once
// The shared base of the media list models behind the sync views: one model
// per media kind and direction. It holds the PC applications the user can
// sync with (plus a folder of the user's choice), the selected source, the
// device's transfer rules of the model's media kind, the content items of
// each source with the working selection of an open selection view, the
// totals the media tabs show, and the progress receivers through which the
// operations report back.
//
// Two side bases derive from it: GuiModelBaseLocal (the PC is the source)
// and GuiModelBaseDevice (the phone is the source). Everything runs on the
// GUI thread; operation results arrive as queued signals of the receivers.

#include "ContentItem.h"
#include "LocalTransferOperation.h"
#include "OperationResults.h"
#include "ProgressInterface.h"
#include "ProgressTask.h"
#include "TelumaError.h"
#include "TransferRules.h"
#include "TransferRulesContainer.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <functional>

namespace Kx::App {

using MapIdContentItemList_t = QMap<QUuid, ContentItemList>;

class GuiModelBase : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QStringList supportedApps READ supportedApps NOTIFY supportedAppsReady)
    Q_PROPERTY(bool currentIsFolder READ currentIsFolder NOTIFY currentIsFolderChanged)
    Q_PROPERTY(bool checkboxRuleState READ checkboxRuleState WRITE setCheckboxRuleState)
    Q_PROPERTY(bool checkboxSelectAllItems READ checkboxSelectAllItems WRITE setCheckboxSelectAllItems NOTIFY
                   checkboxSelectAllItemsChanged)
    Q_PROPERTY(bool contentReady READ contentReady NOTIFY contentRefreshed)
    Q_PROPERTY(quint32 contentCount READ contentCount NOTIFY contentCountUpdated)
    Q_PROPERTY(quint64 contentSize READ contentSize NOTIFY contentSizeUpdated)
    Q_PROPERTY(QString contentSizeString READ contentSizeString NOTIFY contentSizeStringUpdated)
public:
    enum Side { PcSide = 1, PhoneSide = 2 };
    // Asks the owner to enumerate the PC content of a media file type again.
    using ContentRefresher = std::function<void(const QUuid& mediaFileType)>;

    // The folder source's display name in the application list.
    static QString browseFoldersText();
    // The display name of a PC application's storage format id; empty for
    // any other id.
    static QString applicationName(const QUuid& storageFormat);
    // "0 bytes", "1 KB" below 1024 bytes, whole KB, whole MB, GB with two
    // decimals.
    static QString sizeText(quint64 size);

    ~GuiModelBase() override;

    QStringList supportedApps() const { return m_appNames; }
    bool currentIsFolder() const { return m_currentSource == kCustomFolderId; }
    bool checkboxRuleState() const { return m_ruleChecked; }
    void setCheckboxRuleState(bool value);
    bool checkboxSelectAllItems() const { return m_selectAll; }
    void setCheckboxSelectAllItems(bool value);

    virtual quint32 contentCount() const;
    virtual quint64 contentSize() const;
    virtual QString contentSizeString() const;
    virtual bool contentReady() const;

    // For the GUI flow.
    ProgressTask task() const { return m_task; }
    int side() const { return m_side; }
    QUuid currentSource() const { return m_currentSource; }
    QUuid mediaFileType() const { return m_mediaFileType; }
    ProgressInterfaceWrapper* appEnumProgress() const { return m_appEnumProgress; }
    ProgressInterfaceWrapper* changelogProgress() const { return m_changelogProgress; }
    ProgressInterfaceWrapper* contentProgress() const { return m_contentProgress; }
    ProgressInterfaceWrapper* transferProgress() const { return m_transferProgress; }
    bool isSyncReady() const;
    // A transfer that starts copies what the last change log listed: its
    // anchor is the one a finished transfer stores, whatever change log
    // arrives while it runs.
    void setTransferRunning(bool running);
    bool transferRunning() const { return m_transferRunning; }
    // One application enumeration feeds this model and `other`.
    void forwardApplicationList(GuiModelBase* other);
    void setContentRefresher(ContentRefresher refresher) { m_refreshContent = std::move(refresher); }
    virtual TransferItemRuleList selectedTransferItems();
    // Asks a PC-side tab to show its stored count again.
    virtual void checkRestoreContentCount();

    Q_INVOKABLE void selectApp(const QString& strSelectedItem);
    Q_INVOKABLE void openSelectionView();
    Q_INVOKABLE virtual void selectItem(int row, bool selected, bool bCheckSelectAllitems = false);
    Q_INVOKABLE virtual void selectionConfirmed(bool accepted);
    Q_INVOKABLE void selectFolder(const QString& folder);
    Q_INVOKABLE void unselectFolder();
    Q_INVOKABLE QString selectedFolder() const;
    Q_INVOKABLE bool isApplication(const QString& name) const { return m_appNames.contains(name); }
    Q_INVOKABLE bool ruleEnabled() const { return m_ruleChecked; }
    Q_INVOKABLE void selectPreviousApp();

signals:
    void restoreContentCount();
    void contentCountUpdated();
    void contentSizeUpdated();
    void contentSizeStringUpdated();
    void checkboxSelectAllItemsChanged();
    void contentRefreshed();
    void startEnumerateChangelog(ProgressTask eModelType);
    void startUpdateChangelog(ProgressTask eModelType, QMap<QUuid, QString> mapFileNameItem,
                              QMap<QUuid, TransferItem> mapItemsAdd);
    void calculateTimeEstimate(ProgressTask progressTask, quint64 contentSize);
    void supportedAppsReady(QString selectedApplication);
    void currentIsFolderChanged();
    void syncReadyStatusChanged();

public slots:
    virtual void onChangelogEnumProgress(quint32 current, quint32 total);
    virtual void onTransferFinished(ProgressTask eProgressTask, quint32 count, quint64 size, UidList items);
    virtual void onTransferFailed(ProgressTask eProgressTask, TelumaError telumaError,
                                  QSet<Kx::KxResult> setTransferStatus, UidList lstItemIDs);
    virtual void onFolderChangelogStateChanged();
    virtual void onContentEnumerationFinished(QMap<QUuid, ContentItemList> mapItems);
    virtual void onApplicationEnumerationFinished(UidList lstAppIDs);

protected:
    // `rules` may be null (no device known yet); the model watches it.
    GuiModelBase(ProgressTask task, int side, const QUuid& mediaFileType, QObject* flow,
                 TransferRulesContainer* rules);

    virtual void applyRuleSelection(bool clear);
    virtual void storeRuleState(bool withAnchor, quint64 anchor);
    [[nodiscard]] virtual bool reenableRule(bool adoptOnly);
    virtual void switchSourceRule(const QUuid& previous);
    virtual void clearContent();
    virtual void clearSelection();
    virtual void refreshContentState(bool keep);
    virtual void requestChangelogEnumeration() = 0;
    virtual void loadSelectionFlags();
    // Writes the totals into the first enabled PC-to-phone rule; nothing on
    // the phone side.
    virtual void storeTotalsInRule() {}
    // The folder path of the rule behind the selected source.
    QString ruleFolderPath(const QUuid& source) const;

    // The count signals, the time estimate and the sync-ready signal.
    void announceTotals();
    // Recounts syncCount/syncSize over the current source's items: by each
    // item's own flag when row is negative, else by the working flags.
    void recomputeTotals(int row, bool silent);
    // Changes the selected source; the rows are reset when it changes, so a
    // view never sees another source's rows under the old count.
    void setCurrentSource(const QUuid& source);
    QString selectedSourceName();
    // The change-log anchor a finished transfer moves the rule to: the one
    // its items came from.
    quint64 finishedTransferAnchor() const { return m_transferRunning ? m_transferAnchor : m_pendingAnchor; }
    void emitItemsChanged();
    // A new layout of unchanged rows (selection flags changed).
    void relayout();

    // Rule look-ups in toRules. A copy; a cleared rule when none matches.
    enum class FindRule { FirstEnabled, EnabledWithLibrary, AnyWithLibrary };
    ToDeviceRule findToRule(FindRule mode, const QUuid& libraryId = QUuid(), bool* found = nullptr) const;
    const ContentItemList* currentItems() const;
    int currentItemCount() const;

    QObject* m_flow = nullptr;
    QUuid m_currentSource;
    QMap<QUuid, ContentItemList> m_itemsBySource;
    QMap<QUuid, bool> m_contentReadyBySource;
    QMap<QUuid, TransferItem> m_itemsAdd;
    FromDeviceRule m_fromRule;
    QList<ToDeviceRule> m_toRules;
    bool m_ruleChecked = false;
    bool m_selectAll = false;
    quint32 m_syncCount = 0;
    quint64 m_syncSize = 0;
    // The totals as the selection view opened: its Cancel gives them back.
    quint32 m_openedCount = 0;
    quint64 m_openedSize = 0;
    QList<QUuid> m_newItemIds;
    QList<quint64> m_newItemSizes;
    QList<bool> m_rowSelection;
    QList<QUuid> m_appIds;
    QStringList m_appNames;
    QString m_chosenFolder;
    const int m_side;
    const ProgressTask m_task;
    quint64 m_pendingAnchor = 0;
    // pendingAnchor when the running transfer started.
    quint64 m_transferAnchor = 0;
    ProgressInterfaceWrapper* m_appEnumProgress = nullptr;
    ProgressInterfaceWrapper* m_changelogProgress = nullptr;
    ProgressInterfaceWrapper* m_contentProgress = nullptr;
    ProgressInterfaceWrapper* m_transferProgress = nullptr;
    QPointer<TransferRulesContainer> m_rules;
    const QUuid m_mediaFileType;
    QDateTime m_contentTime;
    QSet<int> m_refreshedKinds;
    QSet<int> m_pendingKinds;
    bool m_waitForRefresh = false;
    bool m_transferRunning = false;
    mutable QMutex m_mutex;
    bool m_selectionViewOpen = false;
    ContentRefresher m_refreshContent;

private:
    // Whether an application list received here reaches `target`.
    bool forwardsTo(const GuiModelBase* target) const;
    QList<QPointer<GuiModelBase>> m_forwardTargets;

    // How long enumerated content stays fresh for a selection view.
    static constexpr qint64 kContentStaleSeconds = 1200;
};

} // namespace Kx::App
