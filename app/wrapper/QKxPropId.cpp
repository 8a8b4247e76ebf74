/*
 * Holds a property key as an engine category plus one raw number that already includes the value
 * index; QUuid appears only at the category getter and setter.
 */
#include "QKxPropId.h"

#include "QKxGuid.h"

namespace Kx::App {

QKxPropId::QKxPropId() = default;

QKxPropId::QKxPropId(const Kx::Guid& category, quint32 id, quint32 index) : m_category(category), m_rawId(id + index) {}

// The QObject base starts fresh, so a copy has no parent.
QKxPropId::QKxPropId(const QKxPropId& other) : QObject(), m_category(other.m_category), m_rawId(other.m_rawId) {}

QKxPropId& QKxPropId::operator=(const QKxPropId& other)
{
    m_category = other.m_category;
    m_rawId = other.m_rawId;
    return *this;
}

QUuid QKxPropId::getCategory() const { return guidToQUuid(m_category); }

void QKxPropId::setCategory(const QUuid& category) { m_category = quuidToGuid(category); }

} // namespace Kx::App
