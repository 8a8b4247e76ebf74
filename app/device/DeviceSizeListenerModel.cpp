/*
 * Presents six size figures as a flat, one-column list and also as separate change signals.
 * onRefresh asks for a new reading through doRefresh; the answers arrive in onLibrarySizeChanged,
 * one library at a time, and in onPhoneMemorySizes, all three memory figures together. Both store
 * the figures first and then tell the listeners and the rows.
 */
#include "DeviceSizeListenerModel.h"

#include "KxObjectIds.h"
#include "QKxGuid.h"

#include <QDebug>

namespace Kx::App {

// The labels stand in row order and must keep step with the values in data. They are translated
// once, here, so a later change of language does not reach them.
DeviceSizeListenerModel::DeviceSizeListenerModel(const QUuid& deviceId, QObject* parent)
    : QAbstractItemModel(parent),
      m_deviceId(deviceId),
      m_labels{tr("Music"), tr("Photos"), tr("Videos"), tr("Used"), tr("Free"), tr("Total")}
{
    qDebug() << "DeviceSizeListenerModel::DeviceSizeListenerModel";
}

DeviceSizeListenerModel::~DeviceSizeListenerModel()
{
    qDebug() << "DeviceSizeListenerModel::~DeviceSizeListenerModel";
}

void DeviceSizeListenerModel::setFreePhoneMemory(quint64 bytes)
{
    m_free = bytes;
    emit freePhoneMemoryChanged(bytes);
}

void DeviceSizeListenerModel::setTotalPhoneMemory(quint64 bytes)
{
    m_total = bytes;
    emit totalPhoneMemoryChanged(bytes);
}

QModelIndex DeviceSizeListenerModel::index(int row, int column, const QModelIndex& parent) const
{
    // An invalid index is the answer for any cell outside the single column and for any child of a
    // row.
    if (parent.isValid() || row < 0 || row >= RowCount || column != 0)
        return {};
    return createIndex(row, column);
}

QModelIndex DeviceSizeListenerModel::parent(const QModelIndex&) const
{
    return {};
}

int DeviceSizeListenerModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: its rows have no children.
    return parent.isValid() ? 0 : RowCount;
}

int DeviceSizeListenerModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant DeviceSizeListenerModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= RowCount)
        return {};
    if (role == kLabelRole)
        return m_labels.value(index.row());
    if (role != kSizeRole)
        return {};
    // In the same order as m_labels: row 3 pairs the label "Used" with m_used.
    const quint64 values[RowCount] = {m_music, m_photos, m_videos, m_used, m_free, m_total};
    return QVariant::fromValue<quint64>(values[index.row()]);
}

QHash<int, QByteArray> DeviceSizeListenerModel::roleNames() const
{
    return {{kLabelRole, "label"}, {kSizeRole, "size"}};
}

void DeviceSizeListenerModel::onRefresh()
{
    emit doRefresh(m_deviceId);
}

void DeviceSizeListenerModel::onRefresh(QUuid deviceId)
{
    // Remembered before the signal, so that deviceId and later refreshes without an argument mean
    // this phone.
    m_deviceId = deviceId;
    emit doRefresh(deviceId);
}

void DeviceSizeListenerModel::onLibrarySizeChanged(QUuid storageType, quint64 size)
{
    if (guidEqualsQUuid(KX_STORAGE_MUSIC, storageType)) {
        m_music = size;
        emit musicLibrarySizeChanged(size);
    } else if (guidEqualsQUuid(KX_STORAGE_IMAGES, storageType)) {
        m_photos = size;
        emit photoLibrarySizeChanged(size);
    } else if (guidEqualsQUuid(KX_STORAGE_VIDEO, storageType)) {
        m_videos = size;
        emit videoLibrarySizeChanged(size);
    }
    // Covers the three library rows whichever of them changed; a storage type that matches none
    // alters no figure.
    emit dataChanged(index(MusicRow, 0), index(VideosRow, 0));
}

void DeviceSizeListenerModel::onPhoneMemorySizes(quint64 used, quint64 free, quint64 total)
{
    // All three are stored before the first signal, so that a slot reading the model during an
    // emission does not see a new total beside an old free figure.
    m_used = used;
    m_free = free;
    m_total = total;
    emit totalPhoneMemoryChanged(total);
    emit freePhoneMemoryChanged(free);
    emit usedPhoneMemoryChanged(used);
    emit dataChanged(index(UsedRow, 0), index(TotalRow, 0));
}

} // namespace Kx::App
