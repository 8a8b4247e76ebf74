#include "QKxObject.h"

#include "CKxAPI.h"
#include "KxString.h"
#include "QKxGuid.h"

QKxObject::QKxObject() = default;

QKxObject::QKxObject(IKxObject* object) { holdEngineObject(object); }

QKxObject::QKxObject(QKxObject* other) : QObject(), QKxNotifier()
{
    if (other)
        shareEngineObject(*other);
}

QKxObject::QKxObject(const QKxObject& other) : QObject(), QKxNotifier() { shareEngineObject(other); }

QKxObject::~QKxObject()
{
    m_sink.Release();
    dropEngineObject();
}

QKxObject& QKxObject::operator=(const QKxObject& other)
{
    if (other.m_object.Get() != m_object.Get()) {
        dropEngineObject();
        shareEngineObject(other);
    }
    return *this;
}

bool QKxObject::fromFreedLibrary() const
{
    return m_load != 0 && m_load != Kx::CKxAPI::instance().currentLoad();
}

void QKxObject::dropEngineObject()
{
    if (m_object.IsValid() && fromFreedLibrary())
        m_object.Detach(); // its library has been freed: nothing of it may be called
    m_object.Release();
    m_load = 0;
}

IKxObject* QKxObject::liveObject()
{
    if (fromFreedLibrary())
        dropEngineObject();
    return m_object.Get();
}

void QKxObject::shareEngineObject(const QKxObject& other)
{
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
    Kx::IgnoreResult(m_object.QueryFrom(object)); // an object without IKxObject leaves the wrapper empty
}

Kx::Result QKxObject::objectAdded(QKxObject* object)
{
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

QUuid QKxObject::getOid()
{
    IKxObject* object = liveObject();
    if (object == nullptr) {
        m_lastError = Kx::EKX_NOT_INITIALIZED;
        return QUuid();
    }
    Kx::Guid oid;
    m_lastError = object->GetOid(&oid);
    return Kx::Succeeded(m_lastError) ? guidToQUuid(oid) : QUuid();
}

QString QKxObject::getName()
{
    IKxObject* object = liveObject();
    if (object == nullptr) {
        m_lastError = Kx::EKX_NOT_INITIALIZED;
        return QString();
    }
    CKxPtr<IKxString> name;
    m_lastError = object->GetName(name.ResetForOutput());
    if (Kx::Failed(m_lastError) || !name.IsValid() || name->GetLength() == 0)
        return QString();
    return QString::fromUtf16(name->GetBuffer(), name->GetLength());
}
