#pragma once
// "ApplicationInfo" of the About view: the application's version and the
// platform's (the client library's) version. The platform version is known
// once the device thread's engine session has started; until then it reads
// as empty and is asked for again at the next read.

#include <QObject>
#include <QString>

namespace Kx::App {

class QmlApplicationInfoProxy : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString telumaVersion READ telumaVersion NOTIFY telumaVersionChanged)
    Q_PROPERTY(QString kxVersion READ kxVersion NOTIFY kxVersionChanged)
public:
    explicit QmlApplicationInfoProxy(QObject* parent = nullptr);

    QString telumaVersion() const { return m_telumaVersion; }
    QString kxVersion();

signals:
    void telumaVersionChanged();
    void kxVersionChanged();

private:
    QString m_telumaVersion;
    QString m_kxVersion;
};

} // namespace Kx::App
