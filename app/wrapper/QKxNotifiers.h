#pragma once
// The receivers the notification sinks (QKxNotifyHandlers.h) call. The
// wrapper classes, the contexts and the resource stream implement them by
// emitting Qt signals. Each answer goes back to the engine as the callback's
// result: Kx::EKX_CANCELLED stops the engine operation that reports.
//
// Every call comes on the client library's notification thread, not on the
// thread that owns the receiver: a receiver only emits signals and touches
// its own state under its own lock. The QKxObject* handed in is a temporary
// wrapper that the sink deletes when the call returns; a receiver that keeps
// or sends it on makes its own copy.

#include "KxCommand.h"
#include "KxResult.h"

#include <QString>
#include <QUuid>

class IKxParamList;

namespace Kx::App {

class QKxObject;

class QKxNotifier {
public:
    virtual ~QKxNotifier() = default;
    virtual Kx::Result objectAdded(QKxObject* object) = 0;
    virtual Kx::Result objectUpdated(QKxObject* object) = 0;
    virtual Kx::Result objectDeleted(QKxObject* object) = 0;
    virtual Kx::Result commandNotification(Kx::KxCmdId command, IKxParamList* parameters) = 0;
};

class QKxEnumNotifier {
public:
    virtual ~QKxEnumNotifier() = default;
    virtual Kx::Result enumProgress(quint32 value) = 0;
    virtual Kx::Result objectFound(QKxObject* object) = 0;
};

class QKxManageNotifier {
public:
    virtual ~QKxManageNotifier() = default;
    virtual Kx::Result commitProgress(quint32 value) = 0;
    virtual Kx::Result commitItemProgress(quint32 value, const QString& itemName) = 0;
    virtual Kx::Result commitItemConversion(quint32 value, const QString& itemName) = 0;
    virtual Kx::Result objectAdded(QKxObject* object, Kx::Result result) = 0;
    virtual Kx::Result objectUpdated(QKxObject* object, Kx::Result result) = 0;
    virtual Kx::Result objectDeleted(QKxObject* object, Kx::Result result) = 0;
    virtual Kx::Result objectRecovered(QKxObject* object, Kx::Result result) = 0;
    virtual Kx::Result objectCopied(const QUuid& sourceId, Kx::Result result, const QUuid& copyId) = 0;
    virtual Kx::Result objectMoved(const QUuid& sourceId, Kx::Result result, const QUuid& newId) = 0;
};

class QKxStreamNotifier {
public:
    virtual ~QKxStreamNotifier() = default;
    // operation: 1 read, 2 write; progress in percent.
    virtual Kx::Result dataTransferred(quint32 operation, quint32 progress, quint64 totalSize, quint64 bytesMoved) = 0;
};

} // namespace Kx::App
