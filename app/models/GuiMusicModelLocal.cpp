/*
 * Shows one source's music in two flat views, playlists from the base and artists with their
 * albums from here, and adds the selected albums to the totals and the transfer. Artists arrive by
 * progress and finish signals, are kept per source and become rows when a selection is loaded.
 * Three parallel lists hold each row's value, tick and id and must change together. An accepted
 * selection goes into the rule, from which the transfer items are collected. After a transfer
 * those albums are marked in the artists' logs, so their tracks are not collected again.
 */
#include "GuiMusicModelLocal.h"

#include "GuiModelRoles.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"

#include <QDebug>

#include <algorithm>

namespace Kx::App {

namespace {

// Both reserves only save reallocations while lists grow; neither is a limit on rows or tracks.
constexpr qsizetype kRowReserve = 2048;
constexpr qsizetype kTransferReserve = 4096;

void warnUnhandled(int role)
{
    qWarning().noquote() << QStringLiteral("Unhandled switch case %1").arg(role);
}

} // namespace

GuiMusicModelLocal::GuiMusicModelLocal(QObject* flow, TransferRulesContainer* rules)
    : GuiModelBaseLocal(ToDeviceMusic, guidToQUuid(KX_TYPE_MUSIC_FILE), flow, rules)
{
    // Resets begun by the bases are seen here, so that a reset of the
    // artist rows inside one joins it instead of nesting.
    connect(this, &QAbstractItemModel::modelAboutToBeReset, this, [this] { ++m_resetDepth; });
    // The counter falls again once a reset has ended, so at zero no reset is running and
    // beginArtistViewReset() may start one of its own.
    connect(this, &QAbstractItemModel::modelReset, this, [this] { --m_resetDepth; });
    // The rule's stored totals give the tab figures before any artist is known. If stored artists
    // of the current source exist, applyRuleSelection() below replaces them with freshly counted
    // ones.
    if (m_ruleChecked) {
        const ToDeviceRule rule = findToRule(FindRule::FirstEnabled);
        m_artistCount = int(rule.artistTotalCount());
        m_artistSize = rule.artistTotalSize();
    }
    if (m_rules) {
        QMap<QUuid, ContentArtistItemList> stored;
        if (m_rules->artistItems(stored))
            m_artistsBySource = stored;
        applyRuleSelection(false);
    }
    m_artistView = false;
    m_artistProgress = new ProgressInterfaceWrapper(new ProgressInterface(ToDeviceMusic), this);
    connect(m_artistProgress, &EnumProgressInterface::enumArtistAlbumProgress, this,
            &GuiMusicModelLocal::onArtistContentEnumerationProgress);
    connect(m_artistProgress, &EnumProgressInterface::enumArtistAlbumFinished, this,
            &GuiMusicModelLocal::onArtistContentEnumerationFinished);
    connect(m_artistProgress, &EnumProgressInterface::artistAlbumChangelogFinished, this,
            &GuiMusicModelLocal::onChangelogFinished);
}

GuiMusicModelLocal::~GuiMusicModelLocal() = default;

// Static so that the phone-side model can publish the same names without an instance of this one.
QHash<int, QByteArray> GuiMusicModelLocal::musicRoleNames()
{
    return {
        {GuiModelRoles::Title, "title"},
        {GuiModelRoles::Oid, "oid"},
        {GuiModelRoles::Selection, "selection"},
        {GuiModelRoles::ChildItem, "childItem"},
        {GuiModelRoles::Thumbnail, "thumbnail"},
        {GuiModelRoles::FullItemAmount, "fullItemAmount"},
        {GuiModelRoles::NewItemAmount, "newItemAmount"},
        {GuiModelRoles::FullItemSize, "fullItemSize"},
        {GuiModelRoles::NewItemSize, "newItemSize"},
    };
}

QHash<int, QByteArray> GuiMusicModelLocal::roleNames() const
{
    return musicRoleNames();
}

// ------------------------------------------------------------------ rows

const ContentArtistItemList* GuiMusicModelLocal::currentArtists() const
{
    // The result points into the held map, so it must not be kept across a replacement of the
    // source's artists. Null means nothing is held for the source, which differs from an empty
    // list.
    const auto it = m_artistsBySource.constFind(m_currentSource);
    return it == m_artistsBySource.constEnd() ? nullptr : &it.value();
}

const ContentArtistItem* GuiMusicModelLocal::artistOfRow(int row) const
{
    const ContentArtistItemList* artists = currentArtists();
    if (!artists || row < 0 || row >= m_artistRowIds.size())
        return nullptr;
    // The row value, not the row number, leads to the artist, because every artist takes up one
    // row plus one for each of its albums. The bounds check covers rows that outlived a shorter
    // artist list.
    const qsizetype at = artistIndexOf(m_artistRowIds.at(row));
    return at >= 0 && at < artists->size() ? &artists->at(at) : nullptr;
}

int GuiMusicModelLocal::albumIndexOfRow(int row) const
{
    const ContentArtistItem* artist = artistOfRow(row);
    if (!artist || isArtistRow(m_artistRowIds.at(row)))
        return -1;
    // By id: after an artist's albums changed under an open view its rows
    // keep their order, which may differ from the new album order.
    return int(artist->albumIds().indexOf(m_artistRowItemIds.at(row)));
}

QModelIndex GuiMusicModelLocal::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    // Playlist rows use the base's indexes. Artist rows carry their row value as internal id,
    // which is part of an index's identity, so renumbering rows makes held persistent indexes
    // stale until refreshPersistentRowValues() runs.
    if (!m_artistView)
        return GuiModelBaseLocal::index(row, column, parent);
    return createIndex(row, column, quintptr(m_artistRowIds.at(row)));
}

QModelIndex GuiMusicModelLocal::parent(const QModelIndex&) const
{
    // Both views are flat: album rows show as indented through "childItem".
    return QModelIndex();
}

int GuiMusicModelLocal::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // Rows built earlier are not shown while the current source holds no artists, since no name or
    // amount could be found for them.
    if (m_artistView)
        return currentArtists() ? int(m_artistRowIds.size()) : 0;
    return currentItemCount();
}

int GuiMusicModelLocal::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

bool GuiMusicModelLocal::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0 && columnCount(parent) > 0;
}

QVariant GuiMusicModelLocal::data(const QModelIndex& index, int role) const
{
    // An index of no model is no row of this one.
    if (!index.isValid())
        return QVariant();
    const int row = index.row();
    if (row < 0 || row >= rowCount())
        return QStringLiteral("!Out of bounds!");
    if (role == Qt::DecorationRole) {
        qWarning() << "GuiMusicModelLocal::data" << "Missing implementation";
        return QStringLiteral("image://fooprovider/%1").arg(row);
    }
    return m_artistView ? artistData(row, role) : playlistData(row, role);
}

QVariant GuiMusicModelLocal::playlistData(int row, int role) const
{
    // The row was checked against rowCount() in data(), which in this view is the number of
    // current items, so the item is read without another check.
    const ContentItem& item = currentItems()->at(row);
    switch (role) {
    case Qt::DisplayRole:
    case GuiModelRoles::Title:
        return item.name;
    case GuiModelRoles::Oid:
        return item.id;
    case GuiModelRoles::Selection:
        return row < m_rowSelection.size() ? QVariant(m_rowSelection.at(row)) : QVariant();
    case GuiModelRoles::ChildItem:
        return false;
    case GuiModelRoles::FullItemAmount:
        return item.fullCount;
    case GuiModelRoles::NewItemAmount:
        return item.newCount;
    case GuiModelRoles::FullItemSize:
        return item.fullSize;
    case GuiModelRoles::NewItemSize:
        return item.newSize;
    default:
        break;
    }
    warnUnhandled(role);
    return QVariant();
}

QVariant GuiMusicModelLocal::artistData(int row, int role) const
{
    const bool artistRow = isArtistRow(m_artistRowIds.at(row));
    const ContentArtistItem* artist = artistOfRow(row);
    // This is -1 for an artist row, so the album getters below are reached only after the
    // artist-row case has been dealt with.
    const int album = albumIndexOfRow(row);
    switch (role) {
    case Qt::DisplayRole:
    case GuiModelRoles::Title:
        if (!artist)
            return QString();
        return artistRow ? artist->artistName() : artist->albumName(album);
    case GuiModelRoles::Oid:
        return m_artistRowItemIds.at(row);
    case GuiModelRoles::Selection:
        return m_artistRowFlags.at(row);
    case GuiModelRoles::ChildItem:
        return !artistRow;
    case GuiModelRoles::FullItemAmount:
        if (artistRow)
            return QVariant();
        // The full amount of an album row covers just the tracks not transferred yet, the same
        // figure the totals add up. After a finished transfer it therefore drops, although the
        // album's own track list is unchanged.
        return artist ? artist->untransferredTrackCount(album) : 0;
    case GuiModelRoles::FullItemSize:
        if (artistRow)
            return QVariant();
        return artist ? artist->untransferredTracksSize(album) : quint64(0);
    case GuiModelRoles::NewItemAmount:
    case GuiModelRoles::NewItemSize:
        // The artist view has no separate new amounts. The roles are still listed here so that a
        // view asking for them gets an invalid value without a logged warning.
        return QVariant();
    default:
        break;
    }
    warnUnhandled(role);
    return QVariant();
}

void GuiMusicModelLocal::beginArtistViewReset()
{
    // A reset is started only if the artist rows are on show and no other reset is running, as
    // Qt's model resets must not be nested.
    const bool own = m_artistView && m_resetDepth == 0;
    if (own)
        beginResetModel();
    // The answer is remembered even when it is false, so each begin needs exactly one matching
    // end. In a nested pair the outer entry is true and the inner one false, and
    // endArtistViewReset() takes them back in reverse order, ending the model's reset once.
    m_artistResets.append(own);
}

void GuiMusicModelLocal::endArtistViewReset()
{
    if (!m_artistResets.isEmpty() && m_artistResets.takeLast())
        endResetModel();
}

void GuiMusicModelLocal::refreshPersistentRowValues()
{
    if (!rowSignals())
        return;
    // The row positions in these indexes are already right, because the insert and remove signals
    // moved them. Only the internal ids are old, so each index is rebuilt at its own row with that
    // row's present value; one past the rows becomes invalid.
    const QModelIndexList before = persistentIndexList();
    if (before.isEmpty())
        return;
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        after.append(index.row() < m_artistRowIds.size()
                         ? createIndex(index.row(), index.column(), quintptr(m_artistRowIds.at(index.row())))
                         : QModelIndex());
    }
    changePersistentIndexList(before, after);
}

void GuiMusicModelLocal::appendArtistRows(qsizetype artistIndex, const ContentArtistItem& artist,
                                          const QSet<QUuid>& selected)
{
    // Past the last artist a row value can name, an artist has no rows.
    if (artistIndex >= qsizetype(kRowPartMax))
        return;
    // The artist row takes the base value and its albums the next ones. With a base value v and
    // two albums the rows are v, v+1 and v+2: the upper 16 bits name the artist, the lower 16 the
    // album's place.
    const quint32 value = artistRowValue(artistIndex);
    m_artistRowIds.append(value);
    m_artistRowFlags.append(selected.contains(artist.artistId()));
    m_artistRowItemIds.append(artist.artistId());
    // Albums beyond the limit get no row, because their number would run over the lower 16 bits
    // into the next artist's values.
    const qsizetype albums = std::min(artist.albumIds().size(), qsizetype(kRowPartMax));
    for (qsizetype c = 0; c < albums; ++c) {
        const QUuid& id = artist.albumIds().at(c);
        m_artistRowIds.append(value + quint32(c + 1));
        m_artistRowFlags.append(selected.contains(id));
        m_artistRowItemIds.append(id);
    }
}

void GuiMusicModelLocal::clearArtistRows()
{
    if (m_artistRowIds.isEmpty())
        return;
    beginArtistViewReset();
    m_artistRowIds.clear();
    m_artistRowFlags.clear();
    m_artistRowItemIds.clear();
    endArtistViewReset();
}

void GuiMusicModelLocal::buildArtistRows()
{
    // Existing rows are left alone, so a rebuild has to call clearArtistRows() first. Otherwise
    // the user's unsaved ticks would be lost whenever the selection flags are loaded again. A
    // folder source has no artist rows.
    const ContentArtistItemList* artists = currentArtists();
    if (m_currentSource.isNull() || m_currentSource == kCustomFolderId || !artists || artists->isEmpty()
        || !m_artistRowIds.isEmpty())
        return;
    const ToDeviceRule rule = findToRule(FindRule::AnyWithLibrary, m_currentSource);
    QSet<QUuid> selected(rule.artistIds().cbegin(), rule.artistIds().cend());
    // Artist and album ids share one set, since a row only needs to know whether its own id was
    // selected. The rule is read even if it is disabled, so an earlier choice reappears.
    selected.unite(QSet<QUuid>(rule.albumIds().cbegin(), rule.albumIds().cend()));
    beginArtistViewReset();
    m_artistRowIds.reserve(kRowReserve);
    m_artistRowFlags.reserve(kRowReserve);
    m_artistRowItemIds.reserve(kRowReserve);
    for (qsizetype a = 0; a < artists->size(); ++a)
        appendArtistRows(a, artists->at(a), selected);
    endArtistViewReset();
}

void GuiMusicModelLocal::loadSelectionFlags()
{
    // The rows must exist before the select-all state is looked at. A set select-all ticks every
    // row; otherwise the state is derived from the ticks the rule gave. No rows leaves it
    // unchanged.
    buildArtistRows();
    if (!m_artistRowFlags.isEmpty()) {
        if (m_selectAllArtists) {
            setCheckboxSelectAllArtists(true);
        } else if (!m_artistRowFlags.contains(false)) {
            m_selectAllArtists = true;
            emit checkboxSelectAllArtistsChanged();
        }
    }
    GuiModelBaseLocal::loadSelectionFlags();
}

void GuiMusicModelLocal::clearSelection()
{
    clearArtistRows();
    GuiModelBaseLocal::clearSelection();
}

void GuiMusicModelLocal::clearContent()
{
    // Only the totals go; the artists held for each source stay and can be counted again when
    // their source is current.
    m_artistCount = 0;
    m_artistSize = 0;
    GuiModelBaseLocal::clearContent();
}

void GuiMusicModelLocal::setArtistModelType(bool bActivate)
{
    // The same row number means a different item in the other view, so the switch is a full reset.
    // The totals are then counted anew, from the open view's ticks or from the rule.
    beginResetModel();
    m_artistView = bActivate;
    endResetModel();
    applyRuleSelection(false);
}

// ------------------------------------------------------------- selection

void GuiMusicModelLocal::selectItem(int intRow, bool bSelected)
{
    if (!m_artistView) {
        GuiModelBaseLocal::selectItem(intRow, bSelected, false);
        return;
    }
    const qsizetype rows = m_artistRowIds.size();
    if (intRow >= 0 && intRow < rows) {
        // An artist is ticked while at least one of its albums is. Ticking an album ticks its
        // artist, unticking the last ticked album unticks it, and a click on the artist row sets
        // all of its albums alike.
        m_artistRowFlags[intRow] = bSelected;
        const quint32 value = m_artistRowIds.at(intRow);
        const quint32 artistPart = value & ~quint32(0xFFFF);
        if (!isArtistRow(value)) {
            // The lower 16 bits are the distance to the artist row: an album with number 3 at row
            // 12 belongs to the artist at row 9. The check that follows confirms this before any
            // flag is changed.
            const qsizetype artistRow = intRow - qsizetype(value & 0xFFFF);
            if (artistRow >= 0 && m_artistRowIds.at(artistRow) == artistPart) {
                if (bSelected)
                    m_artistRowFlags[artistRow] = true;
                bool anyAlbum = false;
                for (qsizetype r = artistRow + 1; r < rows && (m_artistRowIds.at(r) & ~quint32(0xFFFF)) == artistPart
                                                  && !isArtistRow(m_artistRowIds.at(r));
                     ++r)
                    anyAlbum = anyAlbum || m_artistRowFlags.at(r);
                if (!anyAlbum)
                    m_artistRowFlags[artistRow] = false;
            }
        } else {
            // The album rows of an artist follow it directly, so the walk stops at the first row
            // with another upper half.
            for (qsizetype r = intRow + 1; r < rows && (m_artistRowIds.at(r) & ~quint32(0xFFFF)) == artistPart
                                           && !isArtistRow(m_artistRowIds.at(r));
                 ++r)
                m_artistRowFlags[r] = bSelected;
        }
    }
    artistTotalsFromRows();
    // Without rows there is nothing to be all ticked.
    const bool allTicked = !m_artistRowFlags.isEmpty() && !m_artistRowFlags.contains(false);
    // The checkbox follows the rows in both directions, and its signal is sent only on a real
    // change. Here it must not go through setCheckboxSelectAllArtists(), which would overwrite
    // every tick.
    if (!allTicked && m_selectAllArtists) {
        m_selectAllArtists = false;
        emit checkboxSelectAllArtistsChanged();
    } else if (allTicked && !m_selectAllArtists) {
        m_selectAllArtists = true;
        emit checkboxSelectAllArtistsChanged();
    }
    relayout();
}

void GuiMusicModelLocal::setCheckboxSelectAllArtists(bool value)
{
    const bool changed = value != m_selectAllArtists;
    m_selectAllArtists = value;
    // All rows are set even when the checkbox state itself did not change, because
    // loadSelectionFlags() relies on this to tick freshly built rows.
    m_artistRowFlags.fill(value);
    artistTotalsFromRows();
    if (changed)
        emit checkboxSelectAllArtistsChanged();
    relayout();
}

void GuiMusicModelLocal::artistTotalsFromRows()
{
    m_artistCount = 0;
    m_artistSize = 0;
    QSet<QUuid> counted;
    for (int row = 0; row < m_artistRowIds.size(); ++row) {
        // Artist rows add nothing, since the amounts belong to albums and would otherwise be
        // counted on top of them.
        if (!m_artistRowFlags.at(row) || isArtistRow(m_artistRowIds.at(row)))
            continue;
        const ContentArtistItem* artist = artistOfRow(row);
        const int album = albumIndexOfRow(row);
        if (!artist || album < 0)
            continue;
        const bool known = addAlbumOnce(*artist, artist->albumIds().at(album), counted);
        Q_UNUSED(known);
    }
    announceTotals();
}

bool GuiMusicModelLocal::addAlbumOnce(const ContentArtistItem& artist, const QUuid& album, QSet<QUuid>& counted)
{
    if (counted.contains(album))
        return true;
    // An album can be listed under several artists. It is marked as counted only after an artist
    // could supply its amount, so a miss leaves it open for the next artist, and a later hit adds
    // nothing more.
    if (!artist.addUntransferredAmount(album, m_artistCount, m_artistSize))
        return false;
    counted.insert(album);
    return true;
}

void GuiMusicModelLocal::artistTotalsFromRule()
{
    if (!m_currentSource.isNull()) {
        bool found = false;
        const ToDeviceRule rule = findToRule(FindRule::EnabledWithLibrary, m_currentSource, &found);
        // Without an enabled rule for the source the totals stay as they are. With one they start
        // from zero, so a source without held artists ends at zero.
        if (found) {
            m_artistCount = 0;
            m_artistSize = 0;
            QSet<QUuid> counted;
            if (const ContentArtistItemList* artists = currentArtists()) {
                for (const QUuid& album : rule.albumIds()) {
                    for (const ContentArtistItem& artist : *artists) {
                        // The search for an album stops at the first artist that knows it; an
                        // album no artist knows adds nothing.
                        if (addAlbumOnce(artist, album, counted))
                            break;
                    }
                }
            }
        }
    }
    announceTotals();
}

void GuiMusicModelLocal::applyRuleSelection(bool clear)
{
    // Without artists to count from, the totals are not touched, so those read from the rule at
    // the start stay on show until the artists arrive.
    if (const ContentArtistItemList* artists = currentArtists(); artists && !artists->isEmpty()) {
        m_artistCount = 0;
        m_artistSize = 0;
        QSet<QUuid> selected;
        selected.reserve(kRowReserve);
        // While the selection view is open its unsaved ticks count instead of the rule, so the
        // totals follow what the user sees.
        if (m_selectionViewOpen && !m_artistRowIds.isEmpty()) {
            for (qsizetype row = 0; row < m_artistRowIds.size(); ++row) {
                if (m_artistRowFlags.at(row))
                    selected.insert(m_artistRowItemIds.at(row));
            }
        } else {
            const ToDeviceRule rule = findToRule(FindRule::AnyWithLibrary, m_currentSource);
            selected.unite(QSet<QUuid>(rule.artistIds().cbegin(), rule.artistIds().cend()));
            selected.unite(QSet<QUuid>(rule.albumIds().cbegin(), rule.albumIds().cend()));
        }
        QSet<QUuid> counted;
        for (const ContentArtistItem& artist : *artists) {
            for (const QUuid& album : artist.albumIds()) {
                // Only albums are looked up. The artist ids in the set have no effect on the
                // totals, so an artist listed without any of its albums adds nothing.
                if (selected.contains(album)) {
                    const bool known = addAlbumOnce(artist, album, counted);
                    Q_UNUSED(known);
                }
            }
        }
    }
    GuiModelBaseLocal::applyRuleSelection(clear);
}

void GuiMusicModelLocal::selectionConfirmed(bool bAccepted)
{
    bool found = false;
    ToDeviceRule rule = findToRule(FindRule::AnyWithLibrary, m_currentSource, &found);
    // Without artist rows (the artists of the source have not arrived yet)
    // the view showed no artist choice: the rule keeps the one it holds
    // instead of being emptied by a save of the playlists alone.
    if (bAccepted && found && !m_artistRowIds.isEmpty()) {
        m_artistCount = 0;
        m_artistSize = 0;
        QList<QUuid> albumIds;
        QList<QUuid> artistIds;
        QSet<QUuid> counted;
        const ContentArtistItemList* artists = currentArtists();
        for (qsizetype row = 0; row < m_artistRowIds.size(); ++row) {
            if (!m_artistRowFlags.at(row))
                continue;
            const QUuid& id = m_artistRowItemIds.at(row);
            const quint32 value = m_artistRowIds.at(row);
            if (isArtistRow(value)) {
                artistIds.append(id);
                continue;
            }
            // The album id is saved even if its artist can no longer be found; only the totals
            // depend on the artist.
            albumIds.append(id);
            const qsizetype at = artistIndexOf(value);
            if (!id.isNull() && artists && at >= 0 && at < artists->size()) {
                const bool known = addAlbumOnce(artists->at(at), id, counted);
                Q_UNUSED(known);
            }
        }
        rule.setEnabled(true);
        // Both lists are replaced as a whole, so anything unticked leaves the rule. The totals are
        // saved beside them for the next start, and all of this happens before the base handles
        // the playlists.
        rule.setArtistIds(artistIds);
        rule.setAlbumIds(albumIds);
        rule.setArtistTotalCount(quint32(m_artistCount));
        rule.setArtistTotalSize(m_artistSize);
        QMutexLocker lock(&m_mutex);
        storeToRule(rule);
    } else {
        // A cancelled view may have left totals counted from unsaved ticks, so they are counted
        // again from the enabled rule.
        artistTotalsFromRule();
    }
    GuiModelBaseLocal::selectionConfirmed(bAccepted);
    // The rows were needed for saving the choice and go only now, so the next opening builds them
    // from the rule. The select-all state must fall too, or loadSelectionFlags() would tick every
    // row of that next view.
    clearArtistRows();
    m_selectAllArtists = false;
}

// ---------------------------------------------------------------- totals

quint32 GuiMusicModelLocal::contentCount() const
{
    return m_ruleChecked ? GuiModelBaseLocal::contentCount() + quint32(m_artistCount) : 0;
}

quint64 GuiMusicModelLocal::contentSize() const
{
    return m_ruleChecked ? GuiModelBaseLocal::contentSize() + m_artistSize : 0;
}

QString GuiMusicModelLocal::contentSizeString() const
{
    return m_ruleChecked ? sizeText(contentSize()) : QString();
}

bool GuiMusicModelLocal::contentReady() const
{
    // Artists and playlists arrive separately, and the content is ready only when both are.
    return currentArtistsReady() && GuiModelBaseLocal::contentReady();
}

void GuiMusicModelLocal::storeArtistTotals()
{
    bool found = false;
    ToDeviceRule rule = findToRule(FindRule::FirstEnabled, QUuid(), &found);
    // The check for the container matters because storeToRule() empties the working copies of the
    // rules when there is none.
    if (!found || !m_rules)
        return;
    rule.setArtistTotalCount(quint32(m_artistCount));
    rule.setArtistTotalSize(m_artistSize);
    QMutexLocker lock(&m_mutex);
    storeToRule(rule);
}

void GuiMusicModelLocal::storeArtistItems()
{
    if (m_rules)
        m_rules->setArtistItems(m_artistsBySource);
}

void GuiMusicModelLocal::refreshContentState(bool keep)
{
    // The playlists alone do not make the content ready, so nothing is passed to the base until
    // the artists of the source are there too.
    if (!currentArtistsReady())
        return;
    m_artistReadyBySource.insert(m_currentSource, keep);
    GuiModelBaseLocal::refreshContentState(keep);
}

void GuiMusicModelLocal::refreshArtistContentState(bool keep)
{
    // Dropping the content drops the ready state of all sources, not just the current one, so each
    // must deliver its artists again.
    if (!keep)
        m_artistReadyBySource.clear();
    if (currentArtistsReady())
        refreshContentState(keep);
}

// ---------------------------------------------------- transfer items

TransferItem GuiMusicModelLocal::collectArtistTransferItems() const
{
    TransferItem out;
    const ContentArtistItemList* artists = currentArtists();
    if (!m_ruleChecked || m_side != PcSide || m_currentSource.isNull() || m_currentSource == kCustomFolderId
        || !artists || artists->isEmpty())
        return out;
    bool found = false;
    const ToDeviceRule rule = findToRule(FindRule::FirstEnabled, QUuid(), &found);
    if (!found)
        return out;
    out.m_lstItemIDs.reserve(kTransferReserve);
    out.m_lstItemSizes.reserve(kTransferReserve);
    // An album stays in this set until an artist delivers its tracks. An album shared by two
    // artists is therefore collected once, while an artist that does not hold it leaves it for the
    // others.
    QSet<QUuid> unmatched(rule.albumIds().cbegin(), rule.albumIds().cend());
    for (const ContentArtistItem& artist : *artists) {
        for (const QUuid& album : rule.albumIds()) {
            if (unmatched.contains(album) && artist.collectUntransferredTracks(album, out.m_lstItemIDs, out.m_lstItemSizes))
                unmatched.remove(album);
        }
    }
    return out;
}

TransferItemRuleList GuiMusicModelLocal::selectedTransferItems()
{
    TransferItemRuleList out;
    if (!m_ruleChecked)
        return out;
    const TransferItem artistItems = collectArtistTransferItems();
    // The albums are noted when the transfer takes its items, because the user may change the rule
    // while it runs, and only these may be marked as transferred afterwards. The separate flag
    // tells an empty list that was taken from none taken at all.
    m_albumsInTransfer = findToRule(FindRule::FirstEnabled).albumIds();
    m_albumsTaken = true;
    if (!artistItems.m_lstItemIDs.isEmpty()) {
        TransferItemRule record;
        record.itemIds = artistItems.m_lstItemIDs;
        record.itemSizes = artistItems.m_lstItemSizes;
        record.toDeviceRule = findToRule(FindRule::FirstEnabled);
        out.append(record);
    }
    out.append(GuiModelBaseLocal::selectedTransferItems());
    // The artist tracks form one record ahead of the base's playlist records, and only if there
    // are tracks left to copy.
    return out;
}

// ------------------------------------------------------------- results

void GuiMusicModelLocal::patchArtistRows(qsizetype artistIndex, const ContentArtistItem& held,
                                         const ContentArtistItem& received)
{
    // An artist past what a row value can name has no rows: its value would
    // wrap onto the rows of the first artists.
    if (artistIndex >= qsizetype(kRowPartMax))
        return;
    const quint32 artistPart = artistRowValue(artistIndex);
    // Row values rise with the rows.
    const auto found = std::lower_bound(m_artistRowIds.cbegin(), m_artistRowIds.cend(), artistPart);
    if (found == m_artistRowIds.cend() || *found != artistPart)
        return;
    const qsizetype artistRow = found - m_artistRowIds.cbegin();
    // The end is worked out afresh before each change, since every removed or inserted row moves
    // it.
    auto blockEnd = [&] {
        qsizetype r = artistRow + 1;
        while (r < m_artistRowIds.size() && (m_artistRowIds.at(r) & ~quint32(0xFFFF)) == artistPart
               && !isArtistRow(m_artistRowIds.at(r)))
            ++r;
        return r;
    };
    const QSet<QUuid> receivedAlbums(received.albumIds().cbegin(), received.albumIds().cend());
    for (const QUuid& album : held.albumIds()) {
        if (receivedAlbums.contains(album))
            continue;
        const qsizetype end = blockEnd();
        // The same album may also stand under a later artist, so a hit at or past the block's end
        // is not this artist's row.
        const qsizetype row = m_artistRowItemIds.indexOf(album, artistRow + 1);
        if (row < 0 || row >= end)
            continue;
        if (rowSignals())
            beginRemoveRows(QModelIndex(), int(row), int(row));
        m_artistRowIds.removeAt(row);
        m_artistRowFlags.removeAt(row);
        m_artistRowItemIds.removeAt(row);
        if (rowSignals())
            endRemoveRows();
    }
    const QSet<QUuid> heldAlbums(held.albumIds().cbegin(), held.albumIds().cend());
    for (const QUuid& album : received.albumIds()) {
        if (heldAlbums.contains(album))
            continue;
        const qsizetype end = blockEnd();
        if (end - artistRow > qsizetype(kRowPartMax))
            continue;
        if (rowSignals())
            beginInsertRows(QModelIndex(), int(end), int(end));
        // New albums go unticked to the end of the block, leaving the other rows and their ticks
        // in place. With albums A, B, C and A, C, D received, B's row goes, leaving v+1 and v+3,
        // and D is added as v+3.
        m_artistRowIds.insert(end, artistPart + quint32(end - artistRow));
        m_artistRowFlags.insert(end, false);
        m_artistRowItemIds.insert(end, album);
        if (rowSignals())
            endInsertRows();
    }
    // The album rows of the artist count 1, 2, 3 ... in row order again.
    const qsizetype end = blockEnd();
    // In that example C still holds v+3 like D; counting through gives A, C and D the values v+1,
    // v+2 and v+3. Without this, album numbers would no longer equal the distance to the artist
    // row, which selectItem() depends on.
    for (qsizetype r = artistRow + 1; r < end; ++r)
        m_artistRowIds[r] = artistPart + quint32(r - artistRow);
    refreshPersistentRowValues();
}

qsizetype GuiMusicModelLocal::heldArtistIndex(const QUuid& source, const QUuid& artistId)
{
    const ContentArtistItemList& artists = m_artistsBySource[source];
    // The look-up is built on first use and spares a search through all artists for every progress
    // signal. It has to be extended when an artist is appended and dropped when the list is
    // replaced. Of equal ids the first position is kept.
    QHash<QUuid, qsizetype>& at = m_artistAtBySource[source];
    if (at.isEmpty() && !artists.isEmpty()) {
        at.reserve(artists.size());
        for (qsizetype i = 0; i < artists.size(); ++i) {
            if (!at.contains(artists.at(i).artistId()))
                at.insert(artists.at(i).artistId(), i);
        }
    }
    return at.value(artistId, -1);
}

void GuiMusicModelLocal::onArtistContentEnumerationProgress(QUuid idApp, ContentArtistItem artistItem)
{
    const bool viewOfSource = m_selectionViewOpen && idApp == m_currentSource;
    {
        QMutexLocker lock(&m_artistMutex);
        ContentArtistItemList& artists = m_artistsBySource[idApp];
        const qsizetype at = heldArtistIndex(idApp, artistItem.artistId());
        if (at >= 0) {
            // The copy is taken before the overwrite because patchArtistRows() compares the old
            // album list with the new one.
            const ContentArtistItem held = artists.at(at);
            // Assignment keeps the log the artist had.
            artists[at] = artistItem;
            if (viewOfSource)
                patchArtistRows(at, held, artists.at(at));
        } else {
            artists.append(artistItem);
            const qsizetype a = artists.size() - 1;
            m_artistAtBySource[idApp].insert(artistItem.artistId(), a);
            // Rows can be appended only if they end with the artist just before this one. For the
            // artist at index 5 the last row must belong to index 4; otherwise rows would be
            // missing in between, and the full rebuild at the end of the enumeration supplies
            // them.
            const bool rowsInStep = m_artistRowIds.isEmpty()
                                        ? a == 0
                                        : artistIndexOf(m_artistRowIds.constLast()) == a - 1;
            if (viewOfSource && rowsInStep && a < qsizetype(kRowPartMax)) {
                const int first = int(m_artistRowIds.size());
                // The artist row itself comes on top of the albums: three albums at first row 10
                // fill rows 10 to 13. The count is cut off as in appendArtistRows(), as the
                // announced range must match the rows really added.
                const int last = first + int(std::min(artistItem.albumIds().size(), qsizetype(kRowPartMax)));
                if (rowSignals())
                    beginInsertRows(QModelIndex(), first, last);
                appendArtistRows(a, artistItem, {});
                if (rowSignals())
                    endInsertRows();
            }
        }
    }
    // A new row comes unticked: the select-all checkbox no longer holds.
    if (viewOfSource && m_selectAllArtists && m_artistRowFlags.contains(false)) {
        m_selectAllArtists = false;
        emit checkboxSelectAllArtistsChanged();
    }
    // The totals are counted again from the ticks on show, since the albums of a ticked artist may
    // have changed.
    if (m_selectionViewOpen && m_artistView)
        applyRuleSelection(false);
}

void GuiMusicModelLocal::onArtistContentEnumerationFinished(QMap<QUuid, ContentArtistItemList> mapArtists,
                                                            bool bRefreshActiveRulesOnly)
{
    bool ruleFound = false;
    const ToDeviceRule rule = findToRule(FindRule::FirstEnabled, QUuid(), &ruleFound);
    bool selectAllChanged = false;
    // One reset encloses the clearing and rebuilding below, whose own begin and end calls join it,
    // so the view never sees the empty state in between.
    beginArtistViewReset();
    {
        QMutexLocker lock(&m_artistMutex);
        // The working selection of the rows shown so far: what the user
        // unticked stays unticked, even where the rule lists it.
        QSet<QUuid> shown;
        QSet<QUuid> ticked;
        for (qsizetype row = 0; row < m_artistRowIds.size(); ++row) {
            shown.insert(m_artistRowItemIds.at(row));
            if (m_artistRowFlags.at(row))
                ticked.insert(m_artistRowItemIds.at(row));
        }
        for (auto src = mapArtists.begin(); src != mapArtists.end(); ++src) {
            const ContentArtistItemList held = m_artistsBySource.value(src.key());
            // One look-up per received artist, however many the source held;
            // of equal ids the first held one counts.
            QHash<QUuid, qsizetype> heldAt;
            heldAt.reserve(held.size());
            // Going backwards makes the first of equal ids the last one inserted, and so the one
            // that stays.
            for (qsizetype i = held.size() - 1; i >= 0; --i)
                heldAt.insert(held.at(i).artistId(), i);
            ContentArtistItemList received = src.value();
            for (ContentArtistItem& artist : received) {
                // The whole list is replaced here, so what each held artist knows about
                // transferred tracks has to be carried over, or copied tracks would count as new
                // again.
                const qsizetype at = heldAt.value(artist.artistId(), -1);
                if (at >= 0)
                    artist.updateTransferLog(held.at(at));
            }
            // A refresh of the active rules that finds nothing keeps what the
            // rule's albums were found in: an empty answer there means the
            // library could not be read, not that it emptied.
            const bool keepOld = bRefreshActiveRulesOnly && ruleFound && rule.isEnabled() && received.isEmpty()
                                 && !rule.albumIds().isEmpty();
            if (!keepOld) {
                // The positions in the look-up belong to the old list, so it goes together with
                // that list and is rebuilt at the next progress signal.
                m_artistAtBySource.remove(src.key());
                m_artistsBySource.insert(src.key(), received);
                m_artistReadyBySource.insert(src.key(), true);
            }
            if (m_selectionViewOpen && src.key() == m_currentSource) {
                clearArtistRows();
                buildArtistRows();
                // Rows new to the view keep the rule's ticks.
                for (qsizetype row = 0; row < m_artistRowIds.size(); ++row) {
                    const QUuid& id = m_artistRowItemIds.at(row);
                    if (shown.contains(id))
                        m_artistRowFlags[row] = ticked.contains(id);
                }
                const bool all = !m_artistRowFlags.isEmpty() && !m_artistRowFlags.contains(false);
                // The change is only noted here; its signal is sent after the lock is released and
                // the reset has ended, so that a receiver can read the model again.
                selectAllChanged = all != m_selectAllArtists;
                m_selectAllArtists = all;
                artistTotalsFromRows();
            }
        }
        storeArtistItems();
    }
    endArtistViewReset();
    if (selectAllChanged)
        emit checkboxSelectAllArtistsChanged();
    if (bRefreshActiveRulesOnly) {
        // In a refresh of the active rules the totals wait for the change log, whose handler
        // counts and stores them. Without albums in the rule there is nothing to ask for.
        if (ruleFound && !rule.albumIds().isEmpty())
            emit startEnumerateArtistAlbumChangelog();
    } else {
        // An open view keeps the totals of its ticks. Otherwise they are counted from the rule
        // before being stored and announced.
        if (!m_selectionViewOpen)
            applyRuleSelection(false);
        storeArtistTotals();
        announceTotals();
    }
    refreshArtistContentState(true);
    m_contentTime = QDateTime::currentDateTime();
}

void GuiMusicModelLocal::onChangelogFinished(TransferItem stTransferItem)
{
    if (stTransferItem.m_lstItemIDs.isEmpty())
        return;
    {
        QMutexLocker lock(&m_artistMutex);
        // Only artists listed in the enabled rule take the result; the logs of other artists stay
        // as they are, even if they hold one of the tracks.
        const QList<QUuid> artistIds = findToRule(FindRule::FirstEnabled).artistIds();
        const QSet<QUuid> listed(artistIds.cbegin(), artistIds.cend());
        QList<QUuid> tracks = stTransferItem.m_lstItemIDs;
        auto it = m_artistsBySource.find(m_currentSource);
        if (it != m_artistsBySource.end()) {
            for (ContentArtistItem& artist : *it) {
                if (listed.contains(artist.artistId()))
                    artist.updateTrackTransferredStatus(tracks);
            }
        }
        storeArtistItems();
    }
    // The updated logs change what is left to copy, so the totals are counted again first and only
    // then stored in the rule and announced.
    applyRuleSelection(false);
    storeArtistTotals();
    announceTotals();
}

void GuiMusicModelLocal::onApplicationEnumerationFinished(UidList lstAppIDs)
{
    // The base goes first, as it may settle the source and its rule. The artist change log is
    // asked for only when the enabled rule lists albums.
    GuiModelBaseLocal::onApplicationEnumerationFinished(lstAppIDs);
    if (!findToRule(FindRule::FirstEnabled).albumIds().isEmpty())
        emit startEnumerateArtistAlbumChangelog();
}

void GuiMusicModelLocal::markRuleAlbumsTransferred()
{
    if (m_currentSource.isNull() || m_mediaFileType != guidToQUuid(KX_TYPE_MUSIC_FILE))
        return;
    QMutexLocker lock(&m_artistMutex);
    // The albums noted at the start of the transfer take precedence over the rule, so an album
    // ticked during the transfer is not marked although it was not copied.
    const QList<QUuid> albums = m_albumsTaken ? m_albumsInTransfer : findToRule(FindRule::FirstEnabled).albumIds();
    auto it = m_artistsBySource.find(m_currentSource);
    if (it != m_artistsBySource.end()) {
        for (const QUuid& album : albums) {
            // The album is marked under every artist, not just the first that holds it. Otherwise
            // collectArtistTransferItems() would find it untransferred under the next artist and
            // copy it again.
            for (ContentArtistItem& artist : *it)
                artist.setAlbumTransferred(album, true);
        }
    }
    storeArtistItems();
}

void GuiMusicModelLocal::updateRuleItem(quint64 anchor)
{
    // The artist logs are marked and saved before the base moves the playlist items and the rule
    // to the new anchor.
    markRuleAlbumsTransferred();
    GuiModelBaseLocal::updateRuleItem(anchor);
}

void GuiMusicModelLocal::onTransferFinished(ProgressTask eProgressTask, quint32 count, quint64 size, UidList items)
{
    // The albums were copied whatever the playlists' change log says: the
    // base moves the playlists only with a change-log anchor, the artist
    // logs are marked either way.
    if (finishedTransferAnchor() == 0)
        markRuleAlbumsTransferred();
    GuiModelBaseLocal::onTransferFinished(eProgressTask, count, size, items);
    // The noted albums are cleared only after the base call, since that may reach
    // updateRuleItem(), which still needs them. Left set, they would be used in place of the
    // rule's albums later.
    m_albumsTaken = false;
    m_albumsInTransfer.clear();
    // The tab shows the rule's artist totals at the next start.
    storeArtistTotals();
}

void GuiMusicModelLocal::requestChangelogEnumeration()
{
    // A music source's change log waits for the refresh of its playlists'
    // storage after a source switch.
    static const QHash<QUuid, int> kPlaylistKinds{
        {guidToQUuid(KX_FORMAT_WMP_STORAGE), 1},
        {guidToQUuid(KX_FORMAT_ITUNES_STORAGE), 4},
        {guidToQUuid(KX_FORMAT_ZUNE_STORAGE), 14},
    };
    requestChangelogAfterSwitch(kPlaylistKinds, true);
}

} // namespace Kx::App
