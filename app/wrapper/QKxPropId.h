#pragma once
// One property (with a value index) in QObject form, so that it can travel
// through Qt slots and scripts. The category is kept in the engine's byte
// order; the raw id is the engine's property number, whose low 4 bits are a
// value index for properties that hold several values.

#include "KxGuid.h"

#include <QObject>
#include <QUuid>

namespace Kx::App {

class QKxPropId : public QObject {
    Q_OBJECT
public:
    // The null category, raw id 0.
    QKxPropId();
    // The category as the engine keeps it, the engine's property number and
    // an index (0 to 15) added to it when not 0.
    QKxPropId(const Kx::Guid& category, quint32 id, quint32 index = 0);
    // Copies the category and the raw id.
    QKxPropId(const QKxPropId& other);
    QKxPropId& operator=(const QKxPropId& other);

    // The engine's key: category and raw id.
    Kx::PropKey key() const { return {m_category, m_rawId}; }
    quint32 rawId() const { return m_rawId; }

public slots:
    // The category as a QUuid (guidToQUuid).
    QUuid getCategory() const;
    // The property number divided by 16 (the constructor and setId take the
    // number itself).
    quint32 getId() const { return m_rawId >> 4; }
    quint32 getIndex() const { return m_rawId & 0xFu; }
    void setCategory(const QUuid& category);
    // The raw id becomes `id` unchanged.
    void setId(quint32 id) { m_rawId = id; }
    // Adds `index` to the raw id (0 changes nothing).
    void setIndex(quint32 index) { m_rawId += index; }

private:
    Kx::Guid m_category;
    quint32 m_rawId = 0;
};

} // namespace Kx::App
