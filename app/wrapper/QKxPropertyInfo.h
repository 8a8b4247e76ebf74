/*
 * Carries the flags, value range, value type and description text of a property to Qt slots and
 * scripts. The plain setters fill it, and the slots only read; the yes/no questions are answered
 * from single bits of one flags word.
 */
#pragma once
// The description of one property as QKxObject::getPropertyInfo fills it.

#include <QObject>
#include <QString>

namespace Kx::App {

class QKxPropertyInfo : public QObject {
    Q_OBJECT
public:
    // Flag bits.
    static constexpr quint32 kReadable = 0x1;
    static constexpr quint32 kWritable = 0x2;
    static constexpr quint32 kDeletable = 0x4;
    static constexpr quint32 kMandatory = 0x100;
    static constexpr quint32 kMultiValue = 0x200;

    QKxPropertyInfo() = default;
    explicit QKxPropertyInfo(QObject* parent) : QObject(parent) {}

    // Empty description, every other member 0.
    void reset();
    void setDescription(const QString& description) { m_description = description; }
    // Replaces the whole word and keeps unnamed bits too. 0x103 makes the property readable,
    // writable and mandatory, but neither deletable nor multi-valued.
    void setFlags(quint32 flags) { m_flags = flags; }
    // Stored as given: the minimum is not compared with the maximum.
    void setMinValue(quint64 value) { m_min = value; }
    void setMaxValue(quint64 value) { m_max = value; }
    void setValueType(quint32 type) { m_valueType = type; }
    quint32 flags() const { return m_flags; }

public slots:
    QString getDescription() const { return m_description; }
    quint32 getValueType() const { return m_valueType; }
    bool isReadable() const { return (m_flags & kReadable) != 0; }
    bool isWritable() const { return (m_flags & kWritable) != 0; }
    bool isDeletable() const { return (m_flags & kDeletable) != 0; }
    bool isMandatory() const { return (m_flags & kMandatory) != 0; }
    bool isMultiValue() const { return (m_flags & kMultiValue) != 0; }
    quint64 getMinValue() const { return m_min; }
    quint64 getMaxValue() const { return m_max; }

private:
    QString m_description;
    quint32 m_flags = 0;
    quint64 m_min = 0;
    quint64 m_max = 0;
    quint32 m_valueType = 0;
};

} // namespace Kx::App
