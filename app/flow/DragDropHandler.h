#pragma once
// Files dragged onto the main view from the desktop: the drag is accepted
// only when it carries media, playlists or folders holding media; a drop
// reports the local paths, and the flow then has them sorted here into the
// music, image and video transfers to the phone. The handler owns the
// three progress objects of those transfers.
//
// GUI thread only. Folders are searched without following symbolic links.

#include "ProgressInterface.h"

#include <QObject>
#include <QStringList>
#include <QUuid>

class QMimeData;

namespace Kx::App {

class DragDropHandler : public QObject {
    Q_OBJECT
public:
    explicit DragDropHandler(QObject* parent = nullptr);

    // Filters the drag events of `object` (the view's viewport) from now
    // on; null watches nothing.
    void setWatched(QObject* object);
    bool eventFilter(QObject* object, QEvent* event) override;

    // The progress object of drops of a music, image or video file type;
    // null for any other type.
    ProgressInterfaceWrapper* progressFor(const QUuid& mediaFileType) const;

    bool isDropTargetEnabled() const { return m_dropTargetEnabled; }
    bool isDragAccepted() const { return m_dragAccepted; }

    // Sorting of dropped paths, in the order music, images, videos over one
    // path list: a file of the kind is counted, moved from `paths` to
    // `transfers` and its bytes added to `size`; a folder holding files of
    // the kind adds their count and goes to `transfers` but stays in `paths`
    // for the next kind. Music takes playlists too (each path once).
    // Returns the number of files found.
    int getMusicTransfers(QStringList& paths, QStringList& transfers, quint64& size);
    int getImageTransfers(QStringList& paths, QStringList& transfers, quint64& size);
    int getVideoTransfers(QStringList& paths, QStringList& transfers, quint64& size);

    // Files below `directory` whose names match a filter; their bytes are
    // added to `size`.
    static int countFiles(const QString& directory, const QStringList& nameFilters, quint64& size);
    // A real folder (no symbolic link) holding a media or playlist file
    // somewhere below it.
    static bool dirContainsMedia(const QString& path);
    static bool containsMedia(const QMimeData* mime);

signals:
    void filesDropped(QStringList urls);

public slots:
    void setDropTargetEnabled(bool enable);
    void cancelTransfers();

private:
    int getMediaTransfers(QStringList& paths, QStringList& transfers, const QUuid& mediaFileType, quint64& size);
    void handleDrop(const QMimeData* mime);

    QObject* m_watched = nullptr;
    bool m_dragAccepted = false;
    bool m_dropTargetEnabled = false;
    ProgressInterfaceWrapper* m_musicProgress;
    ProgressInterfaceWrapper* m_imageProgress;
    ProgressInterfaceWrapper* m_videoProgress;
};

} // namespace Kx::App
