/*
 * Holds fixed rows, counts and restore points for the views to show, and keeps a text record of
 * what they call. Setters store new values first and then emit the change signals, so a binding
 * that reads back gets the new state. The list model serves its rows by role, and the thumbnail
 * URLs it gives end in an id that the image provider turns into a drawn picture. The flow object
 * is wired to the loaded root item in one step, with signals going both ways.
 */
#include "ViewStandIns.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QUuid>

QString onOff(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

void StandInMediaModel::setRows(QList<Row> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void StandInMediaModel::setCounts(quint32 count, quint64 size)
{
    // Both values are stored before the first signal, so a handler that reads count and size
    // together never sees a mixed pair.
    m_count = count;
    m_size = size;
    emit contentCountUpdated();
    emit contentSizeUpdated();
    emit contentSizeStringUpdated();
}

void StandInMediaModel::setSelectAll(bool value)
{
    // Only the flag changes; the rows keep their own selected state. Two properties read this one
    // flag, so both signals are needed.
    m_selectAll = value;
    m_calls << "selectAll:" + onOff(value);
    emit checkboxSelectAllItemsChanged();
    emit checkboxSelectAllArtistsChanged();
}

QString StandInMediaModel::contentSizeString() const
{
    // Whole megabytes, rounded down: 5,000,000 bytes give "4 MB".
    return QStringLiteral("%1 MB").arg(m_size / (1024 * 1024));
}

void StandInMediaModel::selectItem(int row, bool selected)
{
    // Recorded before the range check, so a call with a row outside the list still shows in the
    // record.
    m_calls << QStringLiteral("select:%1:").arg(row) + onOff(selected);
    if (row < 0 || row >= m_rows.size())
        return;
    m_rows[row].selected = selected;
    emit dataChanged(index(row), index(row), {Selection});
}

int StandInMediaModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant StandInMediaModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows.at(index.row());
    // A name-based id: the same title gives the same id on every call, and rows with equal titles
    // share one id and thumbnail.
    const QUuid id = QUuid::createUuidV5(QUuid(), row.title);
    switch (role) {
    case Qt::DisplayRole:
    case Title:
        return row.title;
    case Oid:
        return id;
    case Selection:
        return row.selected;
    case ChildItem:
        return row.child;
    case PhotoThumbnail:
        return QStringLiteral("image://thumbnails/photoAlbum/") + id.toString();
    case VideoPoster:
        return QStringLiteral("image://thumbnails/video/") + id.toString();
    case FullAmount:
        return row.amount;
    case NewAmount:
        return row.newAmount;
    case FullSize:
    case NewSize:
        // Widened before multiplying: an amount of 600 gives 2,400,000,000, too much for a 32-bit
        // int.
        return quint64(row.amount) * 4'000'000;
    case Transferred:
        return row.newAmount == 0;
    default:
        return {};
    }
}

QHash<int, QByteArray> StandInMediaModel::roleNames() const
{
    return {{Title, "title"},
            {Oid, "oid"},
            {Selection, "selection"},
            {ChildItem, "childItem"},
            {PhotoThumbnail, "photoAlbumThumbnail"},
            {VideoPoster, "videoPosterArt"},
            {FullAmount, "fullItemAmount"},
            {NewAmount, "newItemAmount"},
            {FullSize, "fullItemSize"},
            {NewSize, "newItemSize"},
            {Transferred, "transferred"}};
}

// The signals and slots are matched by their text at run time, so a renamed one still compiles and
// only warns when connecting. A second call on the same root would record each click twice.
void RecordingFlow::connectRoot(QObject* root)
{
    // As the flow connects them: clicks queued, help at once.
    connect(root, SIGNAL(syncClicked()), this, SLOT(onSyncClicked()), Qt::QueuedConnection);
    connect(root, SIGNAL(cancelClicked()), this, SLOT(onCancelClicked()), Qt::QueuedConnection);
    connect(root, SIGNAL(launchHelp()), this, SLOT(onHelpTriggered()));
    connect(root, SIGNAL(changeHelpTopic(QString)), this, SLOT(onHelpTopic(QString)), Qt::QueuedConnection);
    connect(this, SIGNAL(helpFinished()), root, SLOT(helpFinished()), Qt::QueuedConnection);
    connect(root, SIGNAL(backupClicked()), this, SLOT(onBackupClicked()), Qt::QueuedConnection);
    connect(root, SIGNAL(backupStartClicked()), this, SLOT(onBackupStartClicked()), Qt::QueuedConnection);
    connect(root, SIGNAL(restoreStartClicked(int)), this, SLOT(onRestoreStartClicked(int)), Qt::QueuedConnection);
    connect(this, SIGNAL(showDisconnectedView()), root, SLOT(showDisconnectedView()), Qt::QueuedConnection);
    connect(root, SIGNAL(silentMomentForAutoOperation(bool)), this, SLOT(onSilentMoment(bool)),
            Qt::QueuedConnection);
}

void StandInBackupInterface::setRestorePoints(const QStringList& points)
{
    m_points = points;
    emit restorePointsReady();
}

QImage StandInThumbnails::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    const QSize wanted = requestedSize.isValid() ? requestedSize : QSize(140, 90);
    QImage image(wanted, QImage::Format_RGB32);
    // The remainder is taken before narrowing to int, which keeps the hue within 0 to 359.
    const int hue = int(qHash(id) % 360);
    image.fill(QColor::fromHsv(hue, 120, 220));
    QPainter painter(&image);
    // The opposite hue, wrapped round: 300 becomes 120.
    painter.setBrush(QColor::fromHsv((hue + 180) % 360, 160, 160));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(wanted.width() / 3, wanted.height() / 2), wanted.height() / 4, wanted.height() / 4);
    if (size)
        *size = wanted;
    return image;
}
