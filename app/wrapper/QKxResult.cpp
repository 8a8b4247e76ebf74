/*
 * Builds the outcome record of one operation, either from ready values or by asking the engine
 * object, and duplicates such records. The bulk append goes through clone, so the source list and
 * this one never share an element that both might delete.
 */
#include "QKxResult.h"

#include "KxObjectManagerItf.h"
#include "KxString.h"
#include "KxVariant.h"
#include "QKxGuid.h"

namespace Kx::App {

QKxResult::QKxResult(Kx::Result result, quint8 operation, const QUuid& oid, const QUuid& destOid,
                     const QUuid& srcOid, const QString& name)
    : m_result(result), m_operation(operation), m_oid(oid), m_destOid(destOid), m_srcOid(srcOid), m_name(name)
{
}

QKxResult::QKxResult(Kx::Result result, IKxObject* object, quint8 operation)
    : m_result(result), m_operation(operation)
{
    // Without an object the record still carries the result and operation set above.
    if (object == nullptr)
        return;
    Kx::Guid oid;
    if (Kx::Succeeded(object->GetOid(&oid))) {
        m_oid = guidToQUuid(oid);
        m_destOid = m_oid;
    }
    CKxPtr<IKxString> name;
    if (Kx::Succeeded(object->GetName(name.ResetForOutput())) && name.IsValid() && name->GetLength() != 0)
        m_name = QString::fromUtf16(name->GetBuffer(), name->GetLength());
    if (Kx::Failed(result)) {
        m_srcOid = m_oid;
        return;
    }
    // The GUID is read into a local, so m_srcOid changes only once the property was found, is
    // valid and converts.
    CKxPtr<IKxVariant> original;
    Kx::Guid source;
    if (Kx::Succeeded(object->GetProperty(Kx::kKeyOriginalOid, original.ResetForOutput())) && original.IsValid()
        && Kx::Succeeded(original->GetGuid(&source)))
        m_srcOid = guidToQUuid(source);
}

QKxResult* QKxResult::clone() const
{
    return new QKxResult(m_result, m_operation, m_oid, m_destOid, m_srcOid, m_name);
}

void QKxResultList::appendCopies(const QList<QKxResult*>& from)
{
    reserve(size() + from.size());
    for (const QKxResult* result : from)
        append(result->clone());
}

} // namespace Kx::App
