#include "QKxObject.h"

#include "CKxAPI.h"
#include "KxString.h"
#include "QKxGuid.h"

QKxObject::QKxObject() = default;

QKxObject::QKxObject(IKxObject* object) { holdEngineObject(object); }

QKxObject::QKxObject(QKxObject* other) : QObject(), QKxNotifier()
{
    if (other)
        holdEngineObject(other->m_object.Get());
}

QKxObject::QKxObject(const QKxObject& other) : QObject(), QKxNotifier() { holdEngineObject(other.m_object.Get()); }

QKxObject::~QKxObject()
{
    m_sink.Release();
    dropEngineObject();
}

QKxObject& QKxObject::operator=(const QKxObject& other)
{
    if (other.m_object.Get() != m_object.Get()) {
        dropEngineObject();
        holdEngineObject(other.m_object.Get());
    }
    return *this;
}

void QKxObject::dropEngineObject()
{
    if (m_object.IsValid() && m_load != 0 && m_load != Kx::CKxAPI::instance().currentLoad())
        m_object.Detach(); // its library has been freed: nothing of it may be called
    m_object.Release();
    m_load = 0;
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
    if (!m_object.IsValid()) {
        m_lastError = Kx::EKX_NOT_INITIALIZED;
        return QUuid();
    }
    Kx::Guid oid;
    m_lastError = m_object->GetOid(&oid);
    return Kx::Succeeded(m_lastError) ? guidToQUuid(oid) : QUuid();
}

QString QKxObject::getName()
{
    if (!m_object.IsValid()) {
        m_lastError = Kx::EKX_NOT_INITIALIZED;
        return QString();
    }
    CKxPtr<IKxString> name;
    m_lastError = m_object->GetName(name.ResetForOutput());
    if (Kx::Failed(m_lastError) || !name.IsValid() || name->GetLength() == 0)
        return QString();
    return QString::fromUtf16(name->GetBuffer(), name->GetLength());
}
