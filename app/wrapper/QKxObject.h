#pragma once
// The Qt face of one engine object: holds a counted reference on a
// client-side IKxObject, keeps the result of its last engine call and
// re-emits the object's change notifications as Qt signals.

#include "KxObjectItf.h"
#include "KxUnknown.h"
#include "QKxNotifiers.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUuid>

class QKxObject : public QObject, public QKxNotifier {
    Q_OBJECT
public:
    // An empty wrapper.
    QKxObject();
    // Takes its own reference on `object` (null: empty).
    explicit QKxObject(IKxObject* object);
    // Share the other wrapper's engine object with a reference of their own;
    // neither the notification sink nor the last error is copied.
    explicit QKxObject(QKxObject* other);
    QKxObject(const QKxObject& other);
    // Shares the other wrapper's engine object instead of its own.
    QKxObject& operator=(const QKxObject& other);
    // Releases the engine object, or forgets it when the client library it
    // came from has been freed since (its code is gone).
    ~QKxObject() override;

    // The engine object (no reference added); null for an empty wrapper.
    IKxObject* engineObject() const { return m_object.Get(); }

    // QKxNotifier: emit the matching signal with a wrapper that shares the
    // reported object; 0.
    Kx::Result objectAdded(QKxObject* object) override;
    Kx::Result objectUpdated(QKxObject* object) override;
    Kx::Result objectDeleted(QKxObject* object) override;
    // Nothing here; device and disc wrappers act on their commands.
    Kx::Result commandNotification(Kx::KxCmdId command, IKxParamList* parameters) override;

public slots:
    // False as well once the client library the object came from is freed.
    bool isValid() const { return m_object.IsValid() && !fromFreedLibrary(); }
    Kx::Result getLastError() const { return m_lastError; }
    // The engine id; the null QUuid (last error Kx::EKX_NOT_INITIALIZED) for an
    // empty wrapper.
    QUuid getOid();
    // The object's name; empty (last error Kx::EKX_NOT_INITIALIZED) for an
    // empty wrapper.
    QString getName();

signals:
    void onObjectAdded(QKxObject object);
    void onObjectUpdated(QKxObject object);
    void onObjectDeleted(QKxObject object);

protected:
    // Takes a reference on `object` and records which load of the client
    // library was current.
    void holdEngineObject(IKxObject* object);
    // Shares the other wrapper's engine object; nothing when that object's
    // library has been freed since.
    void shareEngineObject(const QKxObject& other);
    // Lets go of the engine object (see the destructor).
    void dropEngineObject();
    // True when the engine object came from a load of the client library
    // that has been freed since: nothing of it may be called.
    bool fromFreedLibrary() const;
    // The engine object, null for an empty wrapper; a wrapper whose library
    // has been freed forgets its object here and is empty from then on.
    IKxObject* liveObject();

    CKxPtr<IKxObject> m_object;
    Kx::Result m_lastError = Kx::KX_OK;
    CKxPtr<IKxUnknown> m_sink;

private:
    uint64_t m_load = 0;
};

Q_DECLARE_METATYPE(QKxObject)
