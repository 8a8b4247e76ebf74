#pragma once
// The Qt face of one engine object: holds a counted reference on a
// client-side IKxObject, keeps the result of its last engine call and
// re-emits the object's change notifications as Qt signals.
//
// Results: every call that reaches the engine records the engine's answer
// as the last error (getLastError). An empty wrapper answers
// Kx::EKX_NOT_INITIALIZED in its identity getters and notification slots,
// Kx::EKX_INVALID_POINTER in its property readers and writers; getters give
// their type's empty value on any failure. Nothing throws.
//
// Values sent to the engine are made per call by the client library and
// released before the call returns, on failure paths as well.

#include "KxObjectItf.h"
#include "KxUnknown.h"
#include "QKxHolders.h"
#include "QKxLastError.h"
#include "QKxNotifiers.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

class IKxVariant;

namespace Kx::App {

class QKxNotifyHandlerInt;
class QKxPropertyInfo;
class QKxPropId;
class QKxResStream;

class QKxObject : public QObject, public QKxNotifier {
    Q_OBJECT
public:
    // Property categories the base reads and writes.
    static constexpr Kx::Guid kCommonCategory = Kx::Guid::FromString("{b4277acf-043b-184e-b97c-a277881a7a05}");
    static constexpr Kx::Guid kResourceCategory = Kx::Guid::FromString("{be37ebb2-73e6-4545-aab9-43adb245c537}");
    static constexpr Kx::PropKey kResourceSize{kResourceCategory, 16};
    static constexpr Kx::PropKey kResourceFormat{kResourceCategory, 32};
    // Flags the refresh slot sends when given none.
    static constexpr quint32 kRefreshAll = 3;
    // The value type getPropertyInfo reports for a date-time property.
    static constexpr quint32 kDateTimeValueType = 58;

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
    // Cuts the sink off from this wrapper (a notification that still comes
    // calls nothing), releases it and the engine object, or forgets the
    // object when the client library it came from has been freed since (its
    // code is gone).
    ~QKxObject() override;

    // The engine object (no reference added); null for an empty wrapper.
    IKxObject* engineObject() const { return m_object.Get(); }
    // What making the wrapper's own engine object answered: Kx::KX_OK for a
    // wrapper that made none (an empty one, or one made around an existing
    // object). A failure is also the wrapper's last error until a call
    // replaces it, so that a caller that only reads the last error sees why
    // the wrapper is empty.
    Kx::Result creationResult() const { return m_created; }
    // A new wrapper (owned by the caller) of the class the factory chooses
    // for the same engine object; null for an empty wrapper or when the
    // factory fails.
    QKxObject* createWrapper();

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

    QUuid getOid();
    // The id in braces, as QUuid::toString writes it.
    QString getStringOid();
    QUuid getPid();
    quint8 getClass();
    QUuid getType();
    // The client library's short name of the type or format.
    QString getTypeString();
    QUuid getFormat();
    QString getFormatString();
    QString getName();
    quint32 getAttributes();
    QDateTime getModified();
    QDateTime getCreated();
    QDateTime getAccessed();

    Kx::Result setOid(const QUuid& oid);
    Kx::Result setType(const QUuid& type);
    Kx::Result setFormat(const QUuid& format);
    Kx::Result setName(const QString& name);
    // The engine keeps 32 attribute bits: the low 32 bits are sent.
    Kx::Result setAttributes(quint64 attributes);

    // Empty `ids` (deleting its elements), then one new id per key the
    // engine reports: properties with a value, or described properties.
    Kx::Result getAvailableProperties(QKxPropIdList& ids);
    Kx::Result getSupportedProperties(QKxPropIdList& ids);
    // Both forms send flags 1.
    Kx::Result deleteProperty(const QKxPropId& id, quint8 flags);
    Kx::Result deleteProperty(const QKxPropId& id);
    // Resets `info` and fills it from the engine's description; a date-time
    // property reports value type 58. An empty wrapper leaves `info` alone
    // and answers its last error.
    Kx::Result getPropertyInfo(const QKxPropId& id, QKxPropertyInfo& info);
    // On success *parent is a new wrapper owned by the caller.
    Kx::Result getParentObject(QKxObject** parent);
    Kx::Result refreshObject(quint32 flags);
    Kx::Result refreshObject();

    // Resources: Kx::EKX_NOT_SUPPORTED when the object has no resource
    // manager. The two list slots append to the caller's list.
    Kx::Result getSupportedResources(QList<QUuid>& ids);
    Kx::Result getResourceIds(QList<QUuid>& ids);
    // A value missing from the engine's answer leaves its argument alone.
    Kx::Result getResourceInfo(const QUuid& id, QUuid& format, quint64& size);
    Kx::Result getResourceStream(const QUuid& id, quint32 mode, QKxResStream& stream);
    // A null format is not sent.
    Kx::Result createResource(const QUuid& id, const QUuid& format, quint64 size, QKxResStream& stream);
    // Copies the file's content into a new resource; Kx::EKX_FILE_NOT_FOUND
    // (nothing sent) when it does not exist. A copy that fails deletes what
    // it created.
    Kx::Result createResourceFromFile(const QUuid& id, const QUuid& format, const QString& path);
    Kx::Result deleteResource(const QUuid& id);

    // The owner disables what it enabled before it deletes the wrapper; a
    // wrapper deleted while enabled hears nothing more.
    Kx::Result enableObjectNotifications();
    Kx::Result enableCommandNotifications();
    Kx::Result disableObjectNotifications();
    Kx::Result disableCommandNotifications();

signals:
    void onObjectAdded(QKxObject object);
    void onObjectUpdated(QKxObject object);
    void onObjectDeleted(QKxObject object);

protected:
    // Cuts the notification sink off from this wrapper: a notification
    // running on the notification thread finishes first, later ones call
    // nothing. A class that overrides a receiver calls it first in its
    // destructor, while its own part still stands; ~QKxObject calls it too.
    void cutSink();

    // Replaces the engine object by a new client-side object of `classCode`
    // and `type` (engine byte order). Kx::EKX_NOT_INITIALIZED while the
    // client library is not loaded; the last error is not touched.
    Kx::Result createEngineObject(quint32 classCode, const Kx::Guid& type);
    // The same for a wrapper's constructor, which has no result to give:
    // the answer is kept as the creation result and the last error.
    void createOwnEngineObject(quint32 classCode, const Kx::Guid& type);

    // Notifications of kind `kind` (an interface id) to this wrapper's sink,
    // made on first use; `withoutSink` passes a null sink instead.
    Kx::Result registerNotifications(const Kx::Guid& kind, bool withoutSink);
    Kx::Result unregisterNotifications(const Kx::Guid& kind, bool withoutSink);

    // Typed readers: the value changes only on success; the variant's own
    // answer (a wrong type, say) is recorded and returned. Writers send a
    // new variant with the value through IKxObject::SetProperty.
    Kx::Result getPropertyBool(Kx::PropKey key, bool& value);
    Kx::Result setPropertyBool(Kx::PropKey key, bool value);
    Kx::Result getPropertyFloat(Kx::PropKey key, float& value);
    Kx::Result setPropertyFloat(Kx::PropKey key, float value);
    Kx::Result getPropertyDouble(Kx::PropKey key, double& value);
    Kx::Result setPropertyDouble(Kx::PropKey key, double value);
    Kx::Result getPropertyGuid(Kx::PropKey key, QUuid& value);
    Kx::Result setPropertyGuid(Kx::PropKey key, const QUuid& value);
    Kx::Result getPropertyUInt8(Kx::PropKey key, quint8& value);
    Kx::Result setPropertyUInt8(Kx::PropKey key, quint8 value);
    Kx::Result getPropertyUInt16(Kx::PropKey key, quint16& value);
    Kx::Result setPropertyUInt16(Kx::PropKey key, quint16 value);
    Kx::Result getPropertyUInt32(Kx::PropKey key, quint32& value);
    Kx::Result setPropertyUInt32(Kx::PropKey key, quint32 value);
    Kx::Result getPropertyUInt64(Kx::PropKey key, quint64& value);
    Kx::Result setPropertyUInt64(Kx::PropKey key, quint64 value);
    Kx::Result getPropertyInt32(Kx::PropKey key, qint32& value);
    Kx::Result setPropertyInt32(Kx::PropKey key, qint32 value);
    Kx::Result getPropertyInt64(Kx::PropKey key, qint64& value);
    Kx::Result setPropertyInt64(Kx::PropKey key, qint64 value);
    // Signed seconds since 1970 (UTC) both ways, so that dates before 1970
    // and after 2106 keep their value; an invalid QDateTime is not sent
    // (Kx::EKX_INVALID_PARAMETER).
    Kx::Result getPropertyDateTime(Kx::PropKey key, QDateTime& value);
    Kx::Result setPropertyDateTime(Kx::PropKey key, const QDateTime& value);
    // Packed by a framework date; a date outside years 0-65535 or invalid is
    // not sent (Kx::EKX_INVALID_PARAMETER).
    Kx::Result getPropertyDate(Kx::PropKey key, QDate& value);
    Kx::Result setPropertyDate(Kx::PropKey key, const QDate& value);
    Kx::Result getPropertyBytes(Kx::PropKey key, QByteArray& value);
    Kx::Result setPropertyBytes(Kx::PropKey key, const QByteArray& value);
    Kx::Result getPropertyPropKey(Kx::PropKey key, Kx::PropKey& value);
    Kx::Result setPropertyPropKey(Kx::PropKey key, Kx::PropKey value);
    Kx::Result getPropertyString(Kx::PropKey key, QString& value);
    // Through IKxObject::SetPropertyImpl with the caller's flags (bit 2: the
    // engine's database copy as well).
    Kx::Result setPropertyString(Kx::PropKey key, const QString& value, quint32 flags = Kx::kPropFlagsPublic);
    Kx::Result getPropertyPropKeyList(Kx::PropKey key, QList<Kx::PropKey>& value);
    Kx::Result getPropertyUInt8List(Kx::PropKey key, QList<quint8>& value);
    Kx::Result getPropertyStringList(Kx::PropKey key, QStringList& value);
    Kx::Result setPropertyStringList(Kx::PropKey key, const QStringList& value);
    Kx::Result getPropertyGuidList(Kx::PropKey key, QList<QUuid>& value);
    Kx::Result setPropertyGuidList(Kx::PropKey key, const QList<QUuid>& value);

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
    // Records `result` as the last error and answers it.
    Kx::Result record(Kx::Result result) { return m_lastError = result; }

    CKxPtr<IKxObject> m_object;
    QKxLastError m_lastError;
    CKxPtr<IKxUnknown> m_sink;

private:
    // Reads the property into a variant and hands it to `take`, whose
    // answer is recorded; writes a new variant that `fill` sets.
    template <class Take>
    Kx::Result readVariant(const Kx::PropKey& key, Take take);
    template <class Fill>
    Kx::Result writeVariant(const Kx::PropKey& key, Fill fill);
    // A typed string of the engine object's type or format.
    QString descriptionOf(Kx::Result (IKxObject::*read)(Kx::Guid*));
    // The engine object's resource manager; records and answers the failure.
    Kx::Result resourceManager(CKxPtr<IKxResourceManager>& manager);
    // A property list with the resource's size and format (unless null).
    Kx::Result resourceProperties(const QUuid& format, quint64 size, CKxPtr<IKxPropertyList>& out);
    Kx::Result propertyIds(uint32_t kind, QKxPropIdList& ids);

    uint64_t m_load = 0;
    Kx::Result m_created = Kx::KX_OK;
    // The sink's handler (m_sink holds the reference): the destructor cuts it
    // off from this wrapper, since the engine may keep the sink for longer.
    QKxNotifyHandlerInt* m_sinkHandler = nullptr;
};

} // namespace Kx::App

Q_DECLARE_METATYPE(Kx::App::QKxObject)
