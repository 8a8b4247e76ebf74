#pragma once
// The request queue of an operation: request methods copy their arguments
// into an Op record (derived from QueuedRequest) with enqueue(), which
// announces it; runNextOperation takes records out with takeNext(), one per
// call, first in first out. The queue mutex is held only to append, take or
// count: the runner may take it while holding its own mutex, never the
// other way round.

#include "KxOperationContainer.h"
#include "ProgressInterface.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

namespace Kx::App {

template <class Op, class Base = KxOperationContainer>
class QueueOperation : public Base {
public:
    int pendingOperations() override
    {
        QMutexLocker lock(&m_queueMutex);
        return static_cast<int>(m_queue.size());
    }

    void failNextOperation(Kx::Result code) override
    {
        Op op;
        if (takeNext(&op))
            this->failRequest(op.receiver, code);
    }

protected:
    void enqueue(const Op& op)
    {
        {
            QMutexLocker lock(&m_queueMutex);
            m_queue.append(op);
        }
        emit this->wakeUp(this->id());
    }

    // False when the queue is empty.
    [[nodiscard]] bool takeNext(Op* out)
    {
        QMutexLocker lock(&m_queueMutex);
        if (m_queue.isEmpty())
            return false;
        *out = m_queue.takeFirst();
        return true;
    }

    ~QueueOperation() override
    {
        // Requests never run still hold their receivers' references.
        QMutexLocker lock(&m_queueMutex);
        for (const Op& op : std::as_const(m_queue)) {
            if (op.receiver)
                op.receiver->release();
        }
        m_queue.clear();
    }

private:
    QMutex m_queueMutex;
    QList<Op> m_queue;
};

} // namespace Kx::App
