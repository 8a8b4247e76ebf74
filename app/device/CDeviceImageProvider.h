#pragma once
// Serves the connected phone's picture to the views as the image provider
// "deviceimgprovider". The views bind their phone picture to deviceIcon,
// whose URL carries a process-wide counter (8 bits, wrapping after 255)
// that changes with every new picture, so that the view loads the new one
// rather than its cached copy. Without a picture, and for the id
// "dummyimg", the application's dummy phone picture is served.

#include <QPixmap>
#include <QQuickImageProvider>
#include <QString>

namespace Kx::App {

// QQuickImageProvider is itself a QObject in Qt 6.
class CDeviceImageProvider : public QQuickImageProvider {
    Q_OBJECT
    Q_PROPERTY(QString deviceIcon READ deviceIcon NOTIFY deviceIconChanged)
public:
    static constexpr const char* kProviderId = "deviceimgprovider";
    static constexpr const char* kDummyId = "dummyimg";
    static constexpr const char* kDummyResource = ":/resources/icon_phone_dummy.png";

    explicit CDeviceImageProvider(QObject* parent = nullptr);

    void setDeviceIcon(const QPixmap& pixmap);
    QString deviceIcon() const;

    // The requested size is not used and `size` is not written.
    QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) override;

signals:
    void deviceIconChanged();

private:
    QPixmap m_pixmap;
};

} // namespace Kx::App
