#pragma once
// The phone's memory figures on the GUI thread, for the memory bar of the
// phone pane: one property and change signal per figure, and a six-row,
// one-column item model (Music, Photos, Videos, Used, Free, Total) whose
// role 0 ("label") is the row's text and role 32 ("size") its bytes.

#include <QAbstractItemModel>
#include <QStringList>
#include <QUuid>

namespace Kx::App {

class DeviceSizeListenerModel : public QAbstractItemModel {
    Q_OBJECT
    Q_PROPERTY(quint64 musicLibrarySize READ musicLibrarySize NOTIFY musicLibrarySizeChanged)
    Q_PROPERTY(quint64 photoLibrarySize READ photoLibrarySize NOTIFY photoLibrarySizeChanged)
    Q_PROPERTY(quint64 videoLibrarySize READ videoLibrarySize NOTIFY videoLibrarySizeChanged)
    Q_PROPERTY(quint64 totalPhoneMemory READ totalPhoneMemory NOTIFY totalPhoneMemoryChanged)
    Q_PROPERTY(quint64 freePhoneMemory READ freePhoneMemory NOTIFY freePhoneMemoryChanged)
    Q_PROPERTY(quint64 usedPhoneMemory READ usedPhoneMemory NOTIFY usedPhoneMemoryChanged)
public:
    enum Row { MusicRow, PhotosRow, VideosRow, UsedRow, FreeRow, TotalRow, RowCount };
    static constexpr int kLabelRole = Qt::DisplayRole;
    static constexpr int kSizeRole = Qt::UserRole;

    explicit DeviceSizeListenerModel(const QUuid& deviceId, QObject* parent = nullptr);
    ~DeviceSizeListenerModel() override;

    QUuid deviceId() const { return m_deviceId; }
    quint64 musicLibrarySize() const { return m_music; }
    quint64 photoLibrarySize() const { return m_photos; }
    quint64 videoLibrarySize() const { return m_videos; }
    quint64 usedPhoneMemory() const { return m_used; }
    quint64 freePhoneMemory() const { return m_free; }
    quint64 totalPhoneMemory() const { return m_total; }

    // The sizes stored with the phone, shown before the first read.
    void setFreePhoneMemory(quint64 bytes);
    void setTotalPhoneMemory(quint64 bytes);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void musicLibrarySizeChanged(quint64 size);
    void photoLibrarySizeChanged(quint64 size);
    void videoLibrarySizeChanged(quint64 size);
    void totalPhoneMemoryChanged(quint64 size);
    void freePhoneMemoryChanged(quint64 size);
    void usedPhoneMemoryChanged(quint64 size);
    void doRefresh(QUuid deviceId);

public slots:
    void onRefresh();
    void onRefresh(QUuid deviceId);

protected slots:
    void onLibrarySizeChanged(QUuid storageType, quint64 size);
    void onPhoneMemorySizes(quint64 used, quint64 free, quint64 total);

private:
    // Connects its figures to the protected slots.
    friend class DeviceSizeListener;

    QUuid m_deviceId;
    quint64 m_music = 0;
    quint64 m_photos = 0;
    quint64 m_videos = 0;
    quint64 m_used = 0;
    quint64 m_free = 0;
    quint64 m_total = 0;
    QStringList m_labels;
};

} // namespace Kx::App
