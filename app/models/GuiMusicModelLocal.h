#pragma once
// The PC-side music model. It shows the music of the selected PC source in
// two views the user switches between: the playlists of the source (one row
// per playlist, the base's content items) and the artists of the source with
// their albums (an artist row followed by one indented row per album). What
// is selected in either view, albums and playlists, is written into the
// device's music rule and copied to the phone.
//
// The artist view has its own enumeration and its own change log: both
// report through artistProgress(). Each artist keeps a log of which of its
// tracks are on the phone already, so an album counts only what is left.

#include "GuiModelBaseLocal.h"

namespace Kx::App {

class GuiMusicModelLocal : public GuiModelBaseLocal {
    Q_OBJECT
    Q_PROPERTY(bool checkboxSelectAllArtists READ checkboxSelectAllArtists WRITE setCheckboxSelectAllArtists NOTIFY
                   checkboxSelectAllArtistsChanged)
public:
    explicit GuiMusicModelLocal(QObject* flow, TransferRulesContainer* rules = nullptr);
    ~GuiMusicModelLocal() override;

    bool checkboxSelectAllArtists() const { return m_selectAllArtists; }
    void setCheckboxSelectAllArtists(bool value);

    QModelIndex index(int row, int column = 0, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    quint32 contentCount() const override;
    quint64 contentSize() const override;
    QString contentSizeString() const override;
    bool contentReady() const override;

    // For the GUI flow: the receiver of the artist enumeration and of the
    // artist album change log.
    ProgressInterfaceWrapper* artistProgress() const { return m_artistProgress; }
    // The untransferred tracks of the rule's albums in the current source
    // (ids and sizes), for the artist album change log and the transfer;
    // empty unless the rule is on and an application with artists is the
    // source.
    TransferItem collectArtistTransferItems() const;
    TransferItemRuleList selectedTransferItems() override;

    Q_INVOKABLE void setArtistModelType(bool bActivate);
    // The row checkboxes of both views. It hides the base's three-argument
    // form, so that a two-argument call is never ambiguous; the playlist
    // view goes on to the base.
    Q_INVOKABLE virtual void selectItem(int intRow, bool bSelected);
    Q_INVOKABLE void selectionConfirmed(bool bAccepted) override;

    // The role names of both music models.
    static QHash<int, QByteArray> musicRoleNames();

signals:
    void checkboxSelectAllArtistsChanged();
    void startEnumerateArtistAlbumChangelog();

public slots:
    void onArtistContentEnumerationProgress(QUuid idApp, ContentArtistItem artistItem);
    void onArtistContentEnumerationFinished(QMap<QUuid, ContentArtistItemList> mapArtists,
                                            bool bRefreshActiveRulesOnly);
    void onChangelogFinished(TransferItem stTransferItem);
    void onApplicationEnumerationFinished(UidList lstAppIDs) override;
    void onTransferFinished(ProgressTask eProgressTask, quint32 count, quint64 size, UidList items) override;

protected:
    void requestChangelogEnumeration() override;
    void applyRuleSelection(bool clear) override;
    void loadSelectionFlags() override;
    void clearContent() override;
    void clearSelection() override;
    void refreshContentState(bool keep) override;
    void updateRuleItem(quint64 anchor) override;

    virtual void storeArtistTotals();
    virtual void refreshArtistContentState(bool keep);

private:
    // Row values: the artist part in the upper 16 bits, the album part in
    // the lower; 0xFFFF artists per source and albums per artist at most.
    static constexpr quint32 kRowPartMax = 0xFFFF;
    static quint32 artistRowValue(qsizetype artistIndex) { return quint32(artistIndex + 1) << 16; }
    static bool isArtistRow(quint32 value) { return (value & 0xFFFF) == 0; }
    static qsizetype artistIndexOf(quint32 value) { return qsizetype(value >> 16) - 1; }

    const ContentArtistItemList* currentArtists() const;
    bool currentArtistsReady() const { return m_artistReadyBySource.value(m_currentSource, false); }
    // The artist of an artist-view row, or null when the row names none of
    // the current source's artists.
    const ContentArtistItem* artistOfRow(int row) const;
    // The index of the row's album in its artist's album list, -1 for none.
    int albumIndexOfRow(int row) const;
    QVariant playlistData(int row, int role) const;
    QVariant artistData(int row, int role) const;

    // Appends the rows of one artist (its row, then one per album), ticked
    // where `selected` holds the id.
    void appendArtistRows(qsizetype artistIndex, const ContentArtistItem& artist, const QSet<QUuid>& selected);
    // Brings the rows of a held artist in line with its new albums.
    void patchArtistRows(qsizetype artistIndex, const ContentArtistItem& held, const ContentArtistItem& received);
    // Empties the artist rows (a reset of the artist view).
    void clearArtistRows();
    // Rebuilds the artist rows of the current source when there are none.
    void buildArtistRows();
    // Persistent indexes carry a row's value; after renumbering they take
    // the new ones.
    void refreshPersistentRowValues();
    // Views hear of single rows coming and going only while the artist view
    // is shown and no reset is under way: a reset tells them of all rows.
    bool rowSignals() const { return m_artistView && m_resetDepth == 0; }
    // A reset of the artist view, unless the playlist view is shown or a
    // reset is under way already.
    void beginArtistViewReset();
    void endArtistViewReset();

    void artistTotalsFromRows();
    void artistTotalsFromRule();
    // Adds the album's untransferred tracks to the artist totals unless
    // `counted` holds it: an album listed twice (twice by one artist, or by
    // two entries of one artist) is copied once, so it counts once. False
    // when the artist has no content for the album.
    bool addAlbumOnce(const ContentArtistItem& artist, const QUuid& album, QSet<QUuid>& counted);
    // Marks every track of the albums the last transfer was given (the first
    // enabled rule's albums when none was taken) as copied in the artists of
    // the current source, and keeps the artists in the container.
    void markRuleAlbumsTransferred();
    void storeArtistItems();
    // Where the artist with this id stands in the source's list, -1 for
    // none: one look-up per reported artist, however long the list.
    qsizetype heldArtistIndex(const QUuid& source, const QUuid& artistId);

    bool m_artistView = false;
    bool m_selectAllArtists = false;
    QMap<QUuid, ContentArtistItemList> m_artistsBySource;
    QMap<QUuid, bool> m_artistReadyBySource;
    ProgressInterfaceWrapper* m_artistProgress = nullptr;
    int m_artistCount = 0;
    quint64 m_artistSize = 0;
    // One entry per artist-view row: the row value (artist index + 1 in the
    // upper 16 bits, album index + 1 in the lower, 0 there for an artist
    // row), the working flag and the artist or album id.
    QList<quint32> m_artistRowIds;
    QList<bool> m_artistRowFlags;
    QList<QUuid> m_artistRowItemIds;
    mutable QMutex m_artistMutex;
    // The rule's albums when the transfer's items were taken: albums the user
    // adds while it runs were not sent and must not be marked as copied.
    QList<QUuid> m_albumsInTransfer;
    bool m_albumsTaken = false;
    // Per source, the index of each artist id in artistsBySource; dropped
    // whenever a source's list is replaced.
    QHash<QUuid, QHash<QUuid, qsizetype>> m_artistAtBySource;
    // Depth of model resets under way: nested reset requests join the outer.
    int m_resetDepth = 0;
    // Per begun artist-view reset: whether it began a reset of its own.
    QList<bool> m_artistResets;
};

} // namespace Kx::App
