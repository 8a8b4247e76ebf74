/*
 * Holds one counted engine object for a Qt wrapper and implements its sharing, header fields,
 * property ids and descriptions, and notification registration. Methods that call the held object
 * take it from liveObject(), which first forgets an object whose client library load is gone. The
 * file-local templates then handle a null pointer and record the engine's answer in m_lastError,
 * leaving each method a short lambda. Notifications travel the other way: a sink made on the first
 * registration calls objectAdded() and its siblings, which emit signals. m_object and m_load
 * belong together, and the sink must be detached before the wrapper's fields go.
 */
#include "QKxObject.h"

#include "CKxAPI.h"
#include "KxObjectNtf.h"
#include "KxPropertyItf.h"
#include "KxString.h"
#include "KxVariant.h"
#include "QKxGuid.h"
#include "QKxValueClasses.h"
#include "QKxNotifyHandlers.h"
#include "QKxObjectFactory.h"
#include "QKxPropId.h"
#include "QKxPropertyInfo.h"

#include <new>

namespace Kx::App {

namespace {

// The value type a property description reports: the engine's own code for
// the kinds the application reads, 58 for a date-time, 33 for an object
// record, 0 for anything else.
quint32 ReportedValueType(uint32_t engineType)
{
    // An unlisted type is not an error: getPropertyInfo() stores the 0 through setValueType() and
    // still succeeds.
    switch (engineType) {
    case 6: case 7: case 8: case 11: case 17: case 18: case 19: case 20:
    case 28: case 30: case 32: case 66: case 67: case 68:
        return engineType;
    case Kx::VarType::DateTime:
        return QKxObject::kDateTimeValueType;
    case Kx::VarType::ObjectRecord:
        return Kx::VarType::Object;
    default:
        return 0;
    }
}

} // namespace

QKxObject::QKxObject() = default;

QKxObject::QKxObject(IKxObject* object) { holdEngineObject(object); }

// QObject cannot be copied, so both bases are built fresh: the new wrapper has no parent and no
// signal connections.
QKxObject::QKxObject(QKxObject* other) : QObject(), QKxNotifier()
{
    if (other)
        shareEngineObject(*other);
}

QKxObject::QKxObject(const QKxObject& other) : QObject(), QKxNotifier() { shareEngineObject(other); }

QKxObject::~QKxObject()
{
    // The order matters: cutSink() goes through the raw m_sinkHandler, which is kept alive by the
    // reference in m_sink. After the Release() below the sink may already be deleted.
    cutSink();
    m_sink.Release();
    dropEngineObject();
}

// m_sinkHandler is not cleared, so a subclass destructor and ~QKxObject both reach the same sink;
// m_sink must still hold its reference each time.
void QKxObject::cutSink()
{
    if (m_sinkHandler != nullptr)
        m_sinkHandler->detach();
}

QKxObject& QKxObject::operator=(const QKxObject& other)
{
    // Equal pointers cover self-assignment, where dropping first would lose the very object that
    // is to be shared. If other is empty, this wrapper ends up empty too.
    if (other.m_object.Get() != m_object.Get()) {
        dropEngineObject();
        shareEngineObject(other);
    }
    return *this;
}

bool QKxObject::fromFreedLibrary() const
{
    // 0 means that no load is recorded, so a wrapper that never held an object is not stale. With
    // m_load 1 and currentLoad() now answering 2, the object is stale.
    return m_load != 0 && m_load != Kx::CKxAPI::instance().currentLoad();
}

void QKxObject::dropEngineObject()
{
    if (m_object.IsValid() && fromFreedLibrary())
        m_object.Detach(); // its library has been freed: nothing of it may be called
    // After Detach() there is nothing left here to release. Setting m_load to 0 makes
    // fromFreedLibrary() false again, so the wrapper then counts as plainly empty.
    m_object.Release();
    m_load = 0;
}

// The pointer carries no added reference: it is good only while m_object keeps holding the object,
// so callers use it within one call.
IKxObject* QKxObject::liveObject()
{
    if (fromFreedLibrary())
        dropEngineObject();
    return m_object.Get();
}

void QKxObject::shareEngineObject(const QKxObject& other)
{
    // other is const, so its stale object is skipped here rather than dropped. This return leaves
    // the current object in place, which is why operator= drops it beforehand.
    if (!other.m_object.IsValid() || other.fromFreedLibrary())
        return;
    m_object = other.m_object;
    m_load = other.m_load;
}

void QKxObject::holdEngineObject(IKxObject* object)
{
    if (object == nullptr)
        return;
    m_load = Kx::CKxAPI::instance().currentLoad();
    // When this query fails, m_load stays set beside an empty m_object. That is harmless because
    // isValid() and dropEngineObject() both test the pointer first.
    Kx::IgnoreResult(m_object.QueryFrom(object)); // an object without IKxObject leaves the wrapper empty
}

Kx::Result QKxObject::createEngineObject(quint32 classCode, const Kx::Guid& type)
{
    Kx::CKxAPI& api = Kx::CKxAPI::instance();
    if (!api.isLoaded())
        return Kx::EKX_NOT_INITIALIZED;
    // The load check above comes first, so an unloaded library leaves the old object in place.
    // From here on the old object is gone, and a failed CreateObject() leaves the wrapper empty.
    dropEngineObject();
    CKxPtr<IKxObject> made;
    const Kx::Result result = api.CreateObject(static_cast<int32_t>(classCode), type, IID_IKxObject,
                                               reinterpret_cast<void**>(made.ResetForOutput()));
    if (Kx::Succeeded(result) && made.IsValid()) {
        m_object = made;
        m_load = api.currentLoad();
    }
    return result;
}

void QKxObject::createOwnEngineObject(quint32 classCode, const Kx::Guid& type)
{
    m_created = createEngineObject(classCode, type);
    m_lastError = m_created;
}

QKxObject* QKxObject::createWrapper()
{
    IKxObject* object = liveObject();
    if (object == nullptr)
        return nullptr;
    QKxObject* wrapper = nullptr;
    // A factory failure shows only as null; its code is not written to m_lastError.
    return Kx::Succeeded(createWrapperObject(object, &wrapper)) ? wrapper : nullptr;
}

Kx::Result QKxObject::objectAdded(QKxObject* object)
{
    // The signal carries a temporary by value with its own reference, so a queued slot can use its
    // copy after the reported wrapper is gone. A directly connected slot runs inside the sink's
    // callback, and a detach on another thread waits for it.
    emit onObjectAdded(QKxObject(object));
    return Kx::KX_OK;
}

Kx::Result QKxObject::objectUpdated(QKxObject* object)
{
    emit onObjectUpdated(QKxObject(object));
    return Kx::KX_OK;
}

Kx::Result QKxObject::objectDeleted(QKxObject* object)
{
    emit onObjectDeleted(QKxObject(object));
    return Kx::KX_OK;
}

Kx::Result QKxObject::commandNotification(Kx::KxCmdId, IKxParamList*) { return Kx::KX_OK; }

// --- identity ----------------------------------------------------------------

namespace {

// Reads one header field: the empty value and Kx::EKX_NOT_INITIALIZED for an
// empty wrapper, the empty value on failure.
template <class T, class Read>
T HeaderField(IKxObject* object, QKxLastError& lastError, T empty, Read read)
{
    if (object == nullptr) {
        lastError = Kx::EKX_NOT_INITIALIZED;
        return empty;
    }
    T value = empty;
    const Kx::Result r = read(object, value);
    lastError = r;
    // The result is tested again because read may have filled value before failing; GuidField, for
    // one, converts the id whatever the engine answered.
    return Kx::Succeeded(r) ? value : empty;
}

// The getter is a template argument, so the lambda can call it without a capture.
template <Kx::Result (IKxObject::*Read)(Kx::Guid*)>
QUuid GuidField(IKxObject* object, QKxLastError& lastError)
{
    return HeaderField(object, lastError, QUuid(), [](IKxObject* o, QUuid& out) {
        Kx::Guid id;
        const Kx::Result r = (o->*Read)(&id);
        out = guidToQUuid(id);
        return r;
    });
}

} // namespace

QUuid QKxObject::getOid() { return GuidField<&IKxObject::GetOid>(liveObject(), m_lastError); }
// On failure getOid() gives a null QUuid, which prints as zeros in braces and not as an empty
// string; getLastError() shows the failure.
QString QKxObject::getStringOid() { return getOid().toString(QUuid::WithBraces); }
QUuid QKxObject::getPid() { return GuidField<&IKxObject::GetPid>(liveObject(), m_lastError); }
QUuid QKxObject::getType() { return GuidField<&IKxObject::GetType>(liveObject(), m_lastError); }
QUuid QKxObject::getFormat() { return GuidField<&IKxObject::GetFormat>(liveObject(), m_lastError); }

quint8 QKxObject::getClass()
{
    return HeaderField(liveObject(), m_lastError, quint8(0), [](IKxObject* o, quint8& out) {
        uint32_t cls = 0;
        const Kx::Result r = o->GetClass(&cls);
        // Only the low 8 bits are kept: 0x102 would come out as 2.
        out = static_cast<quint8>(cls);
        return r;
    });
}

quint32 QKxObject::getAttributes()
{
    return HeaderField(liveObject(), m_lastError, quint32(0),
                       [](IKxObject* o, quint32& out) { return o->GetAttributes(&out); });
}

QString QKxObject::getName()
{
    return HeaderField(liveObject(), m_lastError, QString(), [](IKxObject* o, QString& out) {
        CKxPtr<IKxString> name;
        const Kx::Result r = o->GetName(name.ResetForOutput());
        out = textOf(name.Get());
        return r;
    });
}

// Works in two steps: the object gives the id, then the client library gives the text for it. A
// failure in either step yields an empty string and becomes the last error.
QString QKxObject::descriptionOf(Kx::Result (IKxObject::*read)(Kx::Guid*))
{
    return HeaderField(liveObject(), m_lastError, QString(), [read](IKxObject* o, QString& out) {
        Kx::Guid id;
        Kx::Result r = (o->*read)(&id);
        if (Kx::Failed(r))
            return r;
        CKxPtr<IKxString> text;
        r = Kx::CKxAPI::instance().GetDescriptionByGuid(id, text.ResetForOutput());
        out = textOf(text.Get());
        return r;
    });
}

QString QKxObject::getTypeString() { return descriptionOf(&IKxObject::GetType); }
QString QKxObject::getFormatString() { return descriptionOf(&IKxObject::GetFormat); }

// The three date getters read properties rather than header fields. An invalid QDateTime means
// that the read failed, with the reason in getLastError().
QDateTime QKxObject::getModified()
{
    QDateTime value;
    return Kx::Succeeded(getPropertyDateTime(Kx::kKeyModifiedTime, value)) ? value : QDateTime();
}

QDateTime QKxObject::getCreated()
{
    QDateTime value;
    return Kx::Succeeded(getPropertyDateTime(Kx::kKeyCreatedTime, value)) ? value : QDateTime();
}

QDateTime QKxObject::getAccessed()
{
    QDateTime value;
    return Kx::Succeeded(getPropertyDateTime(Kx::kKeyAccessedTime, value)) ? value : QDateTime();
}

namespace {

// Runs one write on the engine object: Kx::EKX_INVALID_POINTER for an empty
// wrapper.
template <class Call>
Kx::Result ObjectCall(IKxObject* object, QKxLastError& lastError, Call call)
{
    // Reads such as propertyIds(), getParentObject() and refreshObject() also pass through here,
    // so on an empty wrapper they answer this code and not the one HeaderField gives.
    const Kx::Result r = object != nullptr ? call(object) : Kx::EKX_INVALID_POINTER;
    lastError = r;
    return r;
}

} // namespace

Kx::Result QKxObject::setOid(const QUuid& oid)
{
    return ObjectCall(liveObject(), m_lastError, [&](IKxObject* o) { return o->SetOid(quuidToGuid(oid)); });
}

Kx::Result QKxObject::setType(const QUuid& type)
{
    return ObjectCall(liveObject(), m_lastError, [&](IKxObject* o) { return o->SetType(quuidToGuid(type)); });
}

Kx::Result QKxObject::setFormat(const QUuid& format)
{
    return ObjectCall(liveObject(), m_lastError, [&](IKxObject* o) { return o->SetFormat(quuidToGuid(format)); });
}

Kx::Result QKxObject::setName(const QString& name)
{
    // utf16() returns zero-terminated text owned by name, which outlives the call. No length is
    // passed, so the terminator marks the end.
    return ObjectCall(liveObject(), m_lastError,
                      [&](IKxObject* o) { return o->SetName(reinterpret_cast<const char16_t*>(name.utf16())); });
}

Kx::Result QKxObject::setAttributes(quint64 attributes)
{
    // The cast drops the high half: 0x100000001 is sent as 1.
    return ObjectCall(liveObject(), m_lastError,
                      [&](IKxObject* o) { return o->SetAttributes(static_cast<uint32_t>(attributes)); });
}

// --- property ids, descriptions, parent, refresh ------------------------------

Kx::Result QKxObject::propertyIds(uint32_t kind, QKxPropIdList& ids)
{
    return ObjectCall(liveObject(), m_lastError, [&](IKxObject* o) {
        CKxPtr<IKxPropIdList> keys;
        Kx::Result r = o->GetPropertyIdsImpl(kind, keys.ResetForOutput(), nullptr);
        if (Kx::Failed(r))
            return r;
        // Cleared only after the engine has answered, so a failed query leaves the caller's list
        // as it was. A failure inside the loop does not: with three keys and an error at i = 1,
        // ids keeps one element and the error is returned.
        ids.clear();
        const uint32_t count = keys.IsValid() ? keys->GetCount() : 0;
        for (uint32_t i = 0; i < count; ++i) {
            Kx::PropKey key;
            r = keys->GetAt(i, &key);
            if (Kx::Failed(r))
                return r;
            ids.append(new QKxPropId(key.category, key.number));
        }
        // The lambda's return type is deduced, so every return must have the same type; the
        // conversion gives the constant the type of r.
        return Kx::Result(Kx::KX_OK);
    });
}

Kx::Result QKxObject::getAvailableProperties(QKxPropIdList& ids) { return propertyIds(Kx::kIdsWithValues, ids); }
Kx::Result QKxObject::getSupportedProperties(QKxPropIdList& ids) { return propertyIds(Kx::kIdsDescribed, ids); }

Kx::Result QKxObject::deleteProperty(const QKxPropId& id, quint8)
{
    // Every caller means a public delete: the engine gets flags 1 whatever is passed.
    return deleteProperty(id);
}

Kx::Result QKxObject::deleteProperty(const QKxPropId& id)
{
    return ObjectCall(liveObject(), m_lastError,
                      [&](IKxObject* o) { return o->DeletePropertyImpl(id.key(), Kx::kPropFlagsPublic); });
}

Kx::Result QKxObject::getPropertyInfo(const QKxPropId& id, QKxPropertyInfo& info)
{
    // An empty wrapper returns what an earlier call recorded, so the answer alone does not show
    // that the wrapper is empty.
    IKxObject* object = liveObject();
    if (object == nullptr)
        return m_lastError;
    // Reset before the engine is asked, so a failed query leaves a blank description and not the
    // values of a previous property.
    info.reset();
    CKxPtr<IKxPropInfo> description;
    m_lastError = object->GetPropertyInfo(id.key(), description.ResetForOutput());
    if (Kx::Failed(m_lastError))
        return m_lastError;
    if (!description.IsValid())
        return m_lastError = Kx::EKX_NO_DATA;
    CKxPtr<IKxString> text;
    const Kx::Result described = description->GetDescription(text.ResetForOutput());
    if (Kx::Succeeded(described)) {
        m_lastError = described;
        info.setDescription(textOf(text.Get()));
    }
    // From here each part is optional: a failed read leaves the field as reset() set it and does
    // not change the returned result.
    uint32_t type = 0;
    if (Kx::Succeeded(description->GetValueType(&type)))
        info.setValueType(ReportedValueType(type));
    uint32_t flags = 0;
    if (Kx::Succeeded(description->GetFlags(&flags)))
        info.setFlags(flags);
    uint64_t bound = 0;
    if (Kx::Succeeded(description->GetMinValue(&bound)))
        info.setMinValue(bound);
    bound = 0;
    if (Kx::Succeeded(description->GetMaxValue(&bound)))
        info.setMaxValue(bound);
    return m_lastError;
}

Kx::Result QKxObject::getParentObject(QKxObject** parent)
{
    // A null parent and an empty wrapper give the same code. Up to createWrapperObject() no
    // failure touches *parent.
    if (parent == nullptr)
        return m_lastError = Kx::EKX_INVALID_POINTER;
    return ObjectCall(liveObject(), m_lastError, [&](IKxObject* o) {
        CKxPtr<IKxObject> found;
        const Kx::Result r = o->GetParentObject(found.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        if (!found.IsValid())
            return Kx::Result(Kx::EKX_NO_DATA); // an answer without an object makes no wrapper
        return createWrapperObject(found.Get(), parent);
    });
}

Kx::Result QKxObject::refreshObject(quint32 flags)
{
    return ObjectCall(liveObject(), m_lastError, [&](IKxObject* o) { return o->Refresh(flags); });
}

Kx::Result QKxObject::refreshObject() { return refreshObject(kRefreshAll); }

// --- notifications ----------------------------------------------------------

Kx::Result QKxObject::registerNotifications(const Kx::Guid& kind, bool withoutSink)
{
    IKxObject* object = liveObject();
    if (object == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    // One sink serves every kind of notification and is kept for later calls. It is made even when
    // withoutSink is true; only the pointer passed to the engine differs.
    if (!m_sink.IsValid()) {
        auto* sink = new (std::nothrow) QKxNotifyHandlerInt(static_cast<QKxNotifier*>(this));
        if (sink == nullptr)
            return m_lastError = Kx::EKX_NOT_ENOUGH_MEMORY;
        // held keeps the new sink alive during the query. If the query fails, leaving the block
        // releases the sink; if it succeeds, m_sink has a reference that outlasts held.
        CKxPtr<QKxNotifyHandlerInt> held(sink);
        m_lastError = m_sink.QueryFrom(held.Get());
        if (Kx::Failed(m_lastError))
            return m_lastError;
        // Set only once m_sink holds the sink. The typed pointer is needed because m_sink is an
        // IKxUnknown, which has no detach().
        m_sinkHandler = sink;
    }
    return m_lastError = object->EnableNotificationsImpl(kind, withoutSink ? nullptr : m_sink.Get());
}

Kx::Result QKxObject::unregisterNotifications(const Kx::Guid& kind, bool withoutSink)
{
    IKxObject* object = liveObject();
    if (object == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    // Without an earlier registration there is no sink to name, so the engine is not called.
    // Disabling keeps m_sink, and a later enable passes the same sink again.
    if (!withoutSink && !m_sink.IsValid())
        return m_lastError = Kx::EKX_INVALID_POINTER;
    return m_lastError = object->DisableNotificationsImpl(kind, withoutSink ? nullptr : m_sink.Get());
}

// The interface id selects the kind of notification; the sink implements both interfaces, so the
// two kinds can be switched on and off separately.
Kx::Result QKxObject::enableObjectNotifications() { return registerNotifications(IID_IKxObjectNotify, false); }
Kx::Result QKxObject::enableCommandNotifications() { return registerNotifications(IID_IKxCommandNotify, false); }
Kx::Result QKxObject::disableObjectNotifications() { return unregisterNotifications(IID_IKxObjectNotify, false); }
Kx::Result QKxObject::disableCommandNotifications() { return unregisterNotifications(IID_IKxCommandNotify, false); }

} // namespace Kx::App
