#pragma once
// Stand-ins for what the views need of the GUI flow and of the models that
// are built elsewhere: each offers the same properties, invokables and
// signals as the real object's face toward QML, holds fixed content, and
// records what the views call on it.

#include <QAbstractListModel>
#include <QObject>
#include <QQuickImageProvider>
#include <QStringList>

// "true" or "false", for the recorded calls.
QString onOff(bool value);

// A media model as the tabs, the settings and the selection views see it.
class StandInMediaModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QStringList supportedApps READ supportedApps NOTIFY supportedAppsReady)
    Q_PROPERTY(bool currentIsFolder READ currentIsFolder NOTIFY currentIsFolderChanged)
    Q_PROPERTY(bool checkboxRuleState READ ruleEnabled WRITE setCheckboxRuleState)
    Q_PROPERTY(bool checkboxSelectAllItems READ selectAll WRITE setSelectAll NOTIFY checkboxSelectAllItemsChanged)
    Q_PROPERTY(bool checkboxSelectAllArtists READ selectAll WRITE setSelectAll NOTIFY checkboxSelectAllArtistsChanged)
    Q_PROPERTY(bool contentReady READ contentReady NOTIFY contentRefreshed)
    Q_PROPERTY(quint32 contentCount READ contentCount NOTIFY contentCountUpdated)
    Q_PROPERTY(quint64 contentSize READ contentSize NOTIFY contentSizeUpdated)
    Q_PROPERTY(QString contentSizeString READ contentSizeString NOTIFY contentSizeStringUpdated)
public:
    struct Row {
        QString title;
        bool selected = false;
        bool child = false;
        int amount = 0;
        int newAmount = 0;
    };
    enum Roles { Title = Qt::UserRole, Oid, Selection, ChildItem, PhotoThumbnail, VideoPoster, FullAmount,
                 NewAmount, FullSize, NewSize, Transferred };

    explicit StandInMediaModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    void setRows(QList<Row> rows);
    void setCounts(quint32 count, quint64 size);

    QStringList supportedApps() const { return m_apps; }
    bool currentIsFolder() const { return !m_folder.isEmpty(); }
    bool selectAll() const { return m_selectAll; }
    void setSelectAll(bool value);
    void setCheckboxRuleState(bool value) { m_rule = value; m_calls << "rule:" + onOff(value); }
    bool contentReady() const { return true; }
    quint32 contentCount() const { return m_count; }
    quint64 contentSize() const { return m_size; }
    QString contentSizeString() const;
    QStringList calls() const { return m_calls; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // As the real model: choosing a source says whether it is the folder,
    // and asking for the previous one names the rule's source again.
    Q_INVOKABLE void selectApp(const QString& name)
    {
        m_calls << "selectApp:" + name;
        m_source = name;
        m_folder.clear();
        emit currentIsFolderChanged();
    }
    Q_INVOKABLE void openSelectionView() { m_calls << QStringLiteral("openSelectionView"); }
    Q_INVOKABLE void selectItem(int row, bool selected);
    Q_INVOKABLE void selectionConfirmed(bool accepted) { m_calls << "confirmed:" + onOff(accepted); }
    Q_INVOKABLE void selectFolder(const QString& folder)
    {
        m_folder = folder;
        m_calls << "selectFolder:" + folder;
        emit currentIsFolderChanged();
    }
    Q_INVOKABLE void unselectFolder() { m_folder.clear(); }
    Q_INVOKABLE QString selectedFolder() const { return m_folder; }
    // As the real model: true for every listed name, the browse entry too.
    Q_INVOKABLE bool isApplication(const QString& name) const { return m_apps.contains(name); }
    Q_INVOKABLE bool ruleEnabled() const { return m_rule; }
    Q_INVOKABLE void selectPreviousApp()
    {
        m_calls << QStringLiteral("selectPreviousApp");
        emit supportedAppsReady(m_folder.isEmpty() ? m_source : m_folder);
    }
    // The sources offered (the browse entry last) and the rule's source.
    void setSources(const QStringList& apps, const QString& source)
    {
        m_apps = apps;
        m_source = source;
        emit supportedAppsReady(m_source);
    }
    Q_INVOKABLE void setArtistModelType(bool artists) { m_calls << "artists:" + onOff(artists); }

signals:
    void supportedAppsReady(QString selectedApplication);
    void currentIsFolderChanged();
    void checkboxSelectAllItemsChanged();
    void checkboxSelectAllArtistsChanged();
    void contentRefreshed();
    void contentCountUpdated();
    void contentSizeUpdated();
    void contentSizeStringUpdated();

private:
    QList<Row> m_rows;
    QStringList m_apps{QStringLiteral("Media library"), QStringLiteral("Browse folders...")};
    QString m_source = QStringLiteral("Media library");
    QString m_folder;
    QStringList m_calls;
    quint32 m_count = 0;
    quint64 m_size = 0;
    bool m_rule = true;
    bool m_selectAll = false;
};

// The flow as the views see it: its signals, the one invokable the views
// call, and the slots the root object's signals reach, which record what
// reached them in order.
class RecordingFlow : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QStringList calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }
    void setShowBackupCancel(bool shown) { m_showBackupCancel = shown; }
    // The flow's connections to the root object of the loaded views.
    void connectRoot(QObject* root);

signals:
    void initCompleted();
    void musicInitProgress(int value);
    void imageInitProgress(int value);
    void videoInitProgress(int value);
    void showNotificationString(QString text);
    void showNotificationStringTimeout(QString text);
    void unshowNotificationString(QString text);
    void changeHelpTopic(QString src);
    void helpFinished();
    void helpTriggered();
    void showDisconnectedView();

public slots:
    bool showBackupCancelButton() { return m_showBackupCancel; }
    void onSyncClicked() { m_calls << QStringLiteral("sync"); }
    void onCancelClicked() { m_calls << QStringLiteral("cancel"); }
    void onBackupClicked() { m_calls << QStringLiteral("backupView"); }
    void onBackupStartClicked() { m_calls << QStringLiteral("backup"); }
    void onRestoreStartClicked(int index) { m_calls << QStringLiteral("restore:%1").arg(index); }
    void onHelpTriggered() { m_calls << QStringLiteral("help"); }
    void onHelpTopic(const QString& topic) { m_calls << "topic:" + topic; }
    void onSilentMoment(bool silent) { m_calls << "silent:" + onOff(silent); }

private:
    QStringList m_calls;
    bool m_showBackupCancel = true;
};

// The backup view's model: restore point texts and the backup folder.
class StandInBackupInterface : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList restorePoints READ restorePoints NOTIFY restorePointsReady)
    Q_PROPERTY(QString backupFileLocation READ backupFileLocation NOTIFY backupFileLocationReady)
public:
    using QObject::QObject;
    QStringList restorePoints() const { return m_points; }
    QString backupFileLocation() const { return QStringLiteral("/home/user/Backups"); }
    void setRestorePoints(const QStringList& points);
    int folderOpened() const { return m_folderOpened; }

signals:
    void restorePointsReady();
    void backupFileLocationReady();

public slots:
    void openBackupFolder() { ++m_folderOpened; }

private:
    QStringList m_points;
    int m_folderOpened = 0;
};

// Thumbnails drawn from the id: a colour per id, so each album differs.
class StandInThumbnails : public QQuickImageProvider {
public:
    StandInThumbnails() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};
