#pragma once
// Image provider "thumbnails": the pictures of the PC's photo albums and
// videos for the PC-side views, which ask for "photoAlbum/<id>" and
// "video/<id>" (ids in QUuid text form) with a source size of 140 x 90.
// The pictures come from the local thumbnail reader thread; anything it
// cannot serve (another prefix, an id that is no id, a stopped reader, a
// picture that cannot be made) is the default album picture. Every answer
// is scaled into the requested size with its aspect ratio kept.
//
// requestImage runs on the QML engine's image reader thread and blocks it
// on the reader; it touches only the default picture (read-only after
// construction) and the reader's queues (guarded by the reader).

#include "KxLocalThumbnailReader.h"

#include <QImage>
#include <QQuickImageProvider>

#include <memory>

namespace Kx::App {

class ThumbnailProvider : public QQuickImageProvider {
    Q_OBJECT
public:
    static constexpr char kDefaultImage[] = ":/resources/photoalbum_default_thumbnail.png";

    // Starts the reader thread at low priority: the given one (tests watch
    // its work), else a new KxLocalThumbnailReader.
    explicit ThumbnailProvider(std::unique_ptr<KxLocalThumbnailReader> reader = nullptr);
    // Stops the reader and waits for its thread.
    ~ThumbnailProvider() override;

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

public slots:
    void stopReader();

private:
    const QImage m_defaultImage;
    std::unique_ptr<KxLocalThumbnailReader> m_reader;
};

} // namespace Kx::App
