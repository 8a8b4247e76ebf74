/*
 * Holds one picture and hands it to the views by URL. setDeviceIcon stores it, advances the
 * counter and signals; a view bound to deviceIcon then reads the new URL and asks requestPixmap
 * for it.
 */
#include "CDeviceImageProvider.h"

#include <atomic>

namespace Kx::App {

namespace {
// Shared by every provider of the process, as the views' image cache is.
std::atomic<quint8> g_pictureCounter{0};
} // namespace

CDeviceImageProvider::CDeviceImageProvider(QObject* parent)
    : QQuickImageProvider(QQuickImageProvider::Pixmap)
{
    setParent(parent);
}

void CDeviceImageProvider::setDeviceIcon(const QPixmap& pixmap)
{
    m_pixmap = pixmap;
    // Advanced before the signal, so that a slot reading deviceIcon during the emission already
    // gets the new URL.
    ++g_pictureCounter;
    emit deviceIconChanged();
}

QString CDeviceImageProvider::deviceIcon() const
{
    const QString base = QStringLiteral("image://%1/").arg(QLatin1String(kProviderId));
    if (m_pixmap.isNull())
        return base + QLatin1String(kDummyId);
    return base + QStringLiteral("deviceimg%1").arg(g_pictureCounter.load());
}

QPixmap CDeviceImageProvider::requestPixmap(const QString& id, QSize* /*size*/, const QSize& /*requestedSize*/)
{
    // The number in the id is not compared: a late request for deviceimg4 gets the current picture
    // even when the counter stands at 5.
    if (!m_pixmap.isNull() && id != QLatin1String(kDummyId))
        return m_pixmap;
    return QPixmap(QString::fromLatin1(kDummyResource));
}

} // namespace Kx::App
