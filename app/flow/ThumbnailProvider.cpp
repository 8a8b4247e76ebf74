#include "ThumbnailProvider.h"

#include <QDebug>

namespace Kx::App {

namespace {

const QString kPhotoAlbumPrefix = QStringLiteral("photoAlbum/");
const QString kVideoPrefix = QStringLiteral("video/");

} // namespace

ThumbnailProvider::ThumbnailProvider(std::unique_ptr<KxLocalThumbnailReader> reader)
    : QQuickImageProvider(QQuickImageProvider::Image), m_defaultImage(QString::fromLatin1(kDefaultImage)),
      m_reader(reader ? std::move(reader) : std::make_unique<KxLocalThumbnailReader>())
{
    if (m_defaultImage.isNull())
        qWarning() << "ThumbnailProvider: the default thumbnail could not be loaded";
    m_reader->start(QThread::LowPriority);
}

ThumbnailProvider::~ThumbnailProvider()
{
    qDebug() << "ThumbnailProvider::~ThumbnailProvider";
    m_reader->stop();
    m_reader->wait();
}

QImage ThumbnailProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    QImage result = m_defaultImage;
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    // A text that is no id gives the null id, which the reader answers
    // with a null picture at once.
    const QUuid objectId = slash < 0 ? QUuid() : QUuid::fromString(QStringView(id).mid(slash + 1));
    QImage image;
    if (id.startsWith(kPhotoAlbumPrefix))
        image = m_reader->photoAlbumThumbnail(objectId);
    else if (id.startsWith(kVideoPrefix))
        image = m_reader->videoThumbnail(objectId);
    if (!image.isNull())
        result = image;
    // A request without a size (either side not positive) gets the picture
    // as it is: scaling to an empty size would give no picture at all.
    if (requestedSize.width() > 0 && requestedSize.height() > 0)
        result = result.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (size)
        *size = result.size();
    return result;
}

void ThumbnailProvider::stopReader()
{
    qDebug() << "ThumbnailProvider::stopReader";
    m_reader->stop();
}

} // namespace Kx::App
