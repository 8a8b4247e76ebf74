#pragma once
// The outcome of one object in a managed operation (add, update, delete,
// recover, copy, move), and an owning list of them.

#include "KxResult.h"
#include "QKxHolders.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

class IKxObject;

namespace Kx::App {

class QKxResult : public QObject {
    Q_OBJECT
public:
    enum Operation : quint8 { Added = 1, Updated = 2, Deleted = 3, Recovered = 4, Copied = 5, Moved = 6 };

    // Result 0, operation 0, null ids, empty name.
    QKxResult() = default;
    QKxResult(Kx::Result result, quint8 operation, const QUuid& oid, const QUuid& destOid, const QUuid& srcOid,
              const QString& name);
    // Reads the reported object: its id becomes the object and destination
    // id, its name the name; the source id is the object's own id for a
    // failed operation and otherwise its "Object original oid" value. A read
    // that fails leaves the null id or the empty name.
    QKxResult(Kx::Result result, IKxObject* object, quint8 operation);
    // A new result with the same values (a QObject cannot be copied).
    QKxResult* clone() const;

public slots:
    Kx::Result getResult() const { return m_result; }
    quint8 getOperation() const { return m_operation; }
    QUuid getOid() const { return m_oid; }
    QUuid getDestOid() const { return m_destOid; }
    QUuid getSrcOid() const { return m_srcOid; }
    QString getObjectName() const { return m_name; }

private:
    Kx::Result m_result = Kx::KX_OK;
    quint8 m_operation = 0;
    QUuid m_oid;
    QUuid m_destOid;
    QUuid m_srcOid;
    QString m_name;
};

// Owns its elements like every wrapper list: each removal deletes the
// result or hands it to the caller.
class QKxResultList : public QKxObjListT<QKxResult> {
public:
    // Appends a new copy of every result of `from` (this list owns them).
    void appendCopies(const QList<QKxResult*>& from);
};

} // namespace Kx::App
