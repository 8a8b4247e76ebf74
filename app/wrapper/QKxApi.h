#pragma once
// The wrapper's entry object: one client-library session for the thread that
// owns it. Every thread that talks to the engine owns one QKxApi and calls
// Initialize on it; all of them share the process's binder (Kx::CKxAPI).
//
// It is also the application's way into the object tree: lookups of buses,
// devices, services and storages, listings of a container's children,
// one-shot child operations (one batch each) and new engine objects. Each
// runs on this object's session, or on the binder's default session while
// it has none. Wrappers stored through out pointers or appended to the
// caller's lists belong to the caller; nothing is kept between calls.
//
// Results: engine and client-library failures pass through unchanged;
// Kx::EKX_NOT_FOUND when no device, service or child matches,
// Kx::EKX_FUNCTION_NOT_FOUND for an export the library lacks (or while it
// is not loaded), Kx::EKX_INVALID_POINTER for a null out pointer. An empty
// list is a success only when the engine answered with one.

#include "KxResult.h"
#include "QKxBusDevice.h"
#include "QKxHolders.h"
#include "QKxResult.h"
#include "QKxServices.h"
#include "QKxStorages.h"

#include <QObject>
#include <QString>
#include <QUuid>

namespace Kx::App {

class QKxApi : public QObject {
    Q_OBJECT
public:
    QKxApi() = default;
    // Closes the session this object still holds.
    ~QKxApi() override;

    // This object's session; 0 while it has none.
    quint32 session() const { return m_session; }

public slots:
    // Opens a session for the calling thread through the binder. While this
    // object already holds a session nothing happens (0).
    Kx::Result Initialize();
    // Closes this object's session (and forgets it, whatever the library
    // answers); without a session nothing happens and the answer is 0, so a
    // repeated call cannot close a session of another QKxApi.
    Kx::Result Terminate(quint32 options);
    Kx::Result Terminate();
    // The installed platform version text; `version` changes only on success.
    // Kx::EKX_FUNCTION_NOT_FOUND when the library lacks the export (or is not
    // loaded).
    Kx::Result getKxVersion(QString& version);

    // --- lookups ---------------------------------------------------------
    // Appends a new QKxBus per bus among the root's children.
    Kx::Result getBuses(QKxBusList& buses);
    // The managed-device bus; null stored when the object is no bus.
    Kx::Result getManagedBus(QKxBus** bus);
    // Appends a new QKxDevice per device of the managed-device list.
    Kx::Result getManagedDevices(QKxDeviceList& devices);
    // Fetched from the managed bus, else found in the managed-device list.
    // Null stored when the object is no device.
    Kx::Result getDevice(const QUuid& deviceId, QKxDevice** device);
    // Empties `services`, then appends every service of the device.
    Kx::Result getServices(const QUuid& deviceId, QKxServiceList& services);
    // The device's first service of that type (and format). The QKxObject
    // forms store a wrapper of the factory's class.
    Kx::Result getService(const QUuid& deviceId, const QUuid& serviceType, QKxService** service);
    Kx::Result getService(const QUuid& deviceId, const QUuid& serviceType, const QUuid& serviceFormat,
                          QKxService** service);
    Kx::Result getService(const QUuid& deviceId, const QUuid& serviceType, QKxObject** service);
    Kx::Result getService(const QUuid& deviceId, const QUuid& serviceType, const QUuid& serviceFormat,
                          QKxObject** service);
    // Appends the storages among the children of the device's first service
    // of that type; its other children are left out.
    Kx::Result getStorages(const QUuid& deviceId, const QUuid& serviceType, QKxStorageList& storages);
    // Appends every child of `parent` (listed with `options`).
    //   Kx::EKX_INVALID_PARAMETER  a null or empty parent
    //   Kx::EKX_NOT_SUPPORTED_INTERFACE  a parent that cannot list children
    Kx::Result enumObjects(QKxObject* parent, quint32 options, QKxObjectList& objects);
    // The first child of that type, and of that format unless `format` is
    // null.
    Kx::Result getFirstObjectWithTidFid(QKxObject* parent, quint32 options, const QUuid& type, const QUuid& format,
                                        QKxObject** object);

    // --- one-shot child operations ----------------------------------------
    // Single forms run the container's own operation at once:
    //   Kx::EKX_INVALID_POINTER  the parent (or the object, or the
    //                            destination) is null or empty
    //   Kx::EKX_NOT_SUPPORTED_INTERFACE  the parent is no container
    Kx::Result addObject(QKxObject* parent, QKxObject* object, quint32 options = 0);
    Kx::Result updateObject(QKxObject* parent, QKxObject* object);
    Kx::Result deleteObject(QKxObject* parent, const QUuid& id, quint32 flags = 0);
    Kx::Result recoverObject(QKxObject* parent, const QUuid& id);
    // On success `id` becomes the id of the copy or of the moved object.
    Kx::Result copyObject(QKxObject* parent, QUuid& id, QKxObject* destination, quint32 flags = 0);
    Kx::Result moveObject(QKxObject* parent, QUuid& id, QKxObject* destination, quint32 flags = 0);
    // List forms queue every element in one batch on the parent and answer
    // its commit; `results` (when given) receives one result per object.
    // Null elements are skipped.
    //   Kx::EKX_INVALID_PARAMETER  a null or empty parent, or an empty list
    //                              (no batch is opened)
    //   Kx::EKX_NOT_SUPPORTED_INTERFACE  the parent is no container
    Kx::Result addObjects(QKxObject* parent, QKxObjectList& objects, quint32 options = 0,
                          QKxResultList* results = nullptr);
    Kx::Result updateObjects(QKxObject* parent, QKxObjectList& objects, QKxResultList* results = nullptr);
    Kx::Result deleteObjects(QKxObject* parent, const QKxOidList& ids, quint32 flags = 0,
                             QKxResultList* results = nullptr);
    // The ids of the wrappers, in order; the wrappers are left as they are.
    Kx::Result deleteObjects(QKxObject* parent, QKxObjectList& objects, quint32 flags = 0,
                             QKxResultList* results = nullptr);
    Kx::Result recoverObjects(QKxObject* parent, const QKxOidList& ids, QKxResultList* results = nullptr);
    // The destination is not checked here: without one the batch refuses
    // every copy and the empty batch's commit is the answer.
    Kx::Result copyObjects(QKxObject* parent, const QKxOidList& ids, quint32 flags, QKxObject* destination,
                           QKxResultList* results = nullptr);
    // A null or empty destination: Kx::EKX_INVALID_POINTER, no batch.
    Kx::Result moveObjects(QKxObject* parent, const QKxOidList& ids, quint32 flags, QKxObject* destination,
                           QKxResultList* results = nullptr);

    // --- new engine objects ------------------------------------------------
    // A new, not yet added object of an item or container type the
    // application makes (contact, message, bookmark, note, file, audio,
    // image, video; folder, playlist, album, contact group, appointment);
    // null for any other type (the library is not asked) and on failure.
    QKxObject* createObject(const QUuid& type);
    // A new wrapper of the factory's class for the same engine object; null
    // for a null or empty argument.
    QKxObject* createObject(QKxObject* object);

private:
    // The first service of the device matching type (and format when
    // `matchFormat`), as a new wrapper of the factory's class.
    Kx::Result findService(const QUuid& deviceId, const QUuid& serviceType, const QUuid& serviceFormat,
                           bool matchFormat, QKxObject** service);

    quint32 m_session = 0;
};

} // namespace Kx::App
