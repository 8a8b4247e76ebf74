/*
 * Carries a run's progress, cancel requests and result between an operation and the GUI. The
 * operation reports into a ProgressInterface, whose signals a ProgressInterfaceWrapper relays or
 * filters on the GUI side, while a cancel travels back through requestCancel. A run ends in
 * finishWith, which stores the result and sends out a copy, and onResult turns that copy into a
 * typed signal. The stored result is shared between threads under a mutex, the cancel flags are
 * atomic counters, and the interface itself lives by reference count.
 */
#include "ProgressInterface.h"

#include "KxAppUtilities.h"

#include <QDebug>
#include <QMutexLocker>
#include <QThread>

namespace Kx::App {

void RefCountedObject::release()
{
    // fetch_sub returns the count before the subtraction, so 1 means this call dropped the last
    // reference. With two holders the calls see 2 and then 1, and just the second destroys. The
    // acquire-release order makes the other holders' earlier writes visible before the object
    // ends.
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        destroy();
}

ProgressInterface::ProgressInterface(ProgressTask task) : m_task(task)
{
    qDebug() << "ProgressInterface::ProgressInterface";
}

ProgressInterface::~ProgressInterface()
{
    qDebug() << "ProgressInterface::~ProgressInterface";
    // The locker is a local, so it unlocks at the end of this body, before the member mutex is
    // destroyed.
    QMutexLocker lock(&m_mutex);
    delete m_result;
    m_result = nullptr;
}

void ProgressInterface::destroy()
{
    if (thread() == QThread::currentThread())
        delete this;
    else
        deleteLater();
}

void ProgressInterface::setResult(AbstractOperationResult* result)
{
    QMutexLocker lock(&m_mutex);
    // Storing the same pointer again must do nothing: the delete below would otherwise free the
    // very object that is then kept.
    if (result == m_result)
        return;
    delete m_result;
    m_result = result;
}

void ProgressInterface::finishWith(AbstractOperationResult* result)
{
    // The copy has to be made before setResult hands over ownership, since from then on another
    // setResult may delete the original. A null result gives a null copy, which onResult reports
    // as a failure.
    std::shared_ptr<const AbstractOperationResult> copy(result ? result->clone() : nullptr);
    setResult(result);
    // Emitted after setResult has dropped the mutex, so a directly connected slot can call
    // cloneResult without blocking on it.
    emit resultReady(copy);
}

AbstractOperationResult* ProgressInterface::cloneResult()
{
    // The lock is held during the copying as well, so that a setResult on another thread cannot
    // delete the object halfway through.
    QMutexLocker lock(&m_mutex);
    return m_result ? m_result->clone() : nullptr;
}

EnumProgressInterface::EnumProgressInterface(QObject* parent) : QObject(parent)
{
    // The object listens to its own progress signal. The wrapper can thus chain the operation's
    // signal to progress, and the values still pass through the filter in onProgress.
    connect(this, &EnumProgressInterface::progress, this, &EnumProgressInterface::onProgress);
}

EnumProgressInterface::~EnumProgressInterface()
{
    qDebug() << "EnumProgressInterface::~EnumProgressInterface()";
    emit requestCancel();
}

void EnumProgressInterface::cancelOperation()
{
    // Any count above zero means cancelled. This counter is separate from the one in
    // ProgressInterface, which the wrapper raises through requestCancel.
    m_cancel.fetch_add(1);
    emit requestCancel();
}

void EnumProgressInterface::onProgress(quint32 value, quint32 maximum)
{
    // Repeated values are dropped: on a new wrapper, two calls with (30, 100) send
    // progressValueChanged(30, 0) once and no progressMaxChanged, because its maximum already
    // starts at 100.
    if (value != m_progressValue) {
        m_progressValue = value;
        emit progressValueChanged(value, 0);
    }
    if (static_cast<int>(maximum) != m_progressMaximum) {
        m_progressMaximum = static_cast<int>(maximum);
        emit progressMaxChanged(m_progressMaximum);
    }
}

void EnumProgressInterface::onFailed(qint32 code)
{
    // Stored before the signal, so that a directly connected slot already reads the new code from
    // lastError().
    m_lastError = code;
    emit failed(m_task, code);
    qDebug() << "Enum failed:" << resultCodeName(static_cast<uint32_t>(code));
}

void EnumProgressInterface::onTransferProgressValueChanged(quint32 value, quint32 second)
{
    // Both numbers must be unchanged to skip the signal: (5, 0) followed by (5, 1) is still sent.
    // m_progressValue is shared with onProgress, so either path affects what the other treats as a
    // repeat.
    if (value == m_progressValue && second == m_secondValue)
        return;
    m_progressValue = value;
    m_secondValue = second;
    emit transferProgressValueChanged(m_task, value, second);
}

ProgressInterfaceWrapper::ProgressInterfaceWrapper(ProgressInterface* pi, QObject* parent)
    : EnumProgressInterface(parent), m_pi(pi)
{
    // Replaces the base default of 500, and does so before the null check so that a wrapper
    // without an interface has the same maximum.
    m_progressMaximum = 100;
    if (!pi)
        return;
    m_task = pi->progressTask();
    // With Qt's default connection type, a signal emitted on a runner's thread is queued to this
    // object's thread, so the slots run there.
    connect(pi, &ProgressInterface::resultReady, this, &ProgressInterfaceWrapper::onResult);
    connect(pi, &ProgressInterface::operationProgress, this, &EnumProgressInterface::progress);
    connect(this, &EnumProgressInterface::requestCancel, pi, &ProgressInterface::onCancel);
    connect(pi, &ProgressInterface::storageRefreshed, this, &EnumProgressInterface::storageRefreshed);
    connect(pi, &ProgressInterface::failed, this, &ProgressInterfaceWrapper::onFailed);
    connect(pi, &ProgressInterface::enumArtistAlbumProgress, this, &EnumProgressInterface::enumArtistAlbumProgress);
    connect(pi, &ProgressInterface::transferFinished, this, &EnumProgressInterface::transferFinishedProgress);
    connect(pi, &ProgressInterface::transferFailed, this, &EnumProgressInterface::transferFailedProgress);
    connect(pi, &ProgressInterface::transferProgressValueChanged, this,
            &ProgressInterfaceWrapper::onTransferProgressValueChanged);
    connect(pi, &ProgressInterface::transferStarted, this, &EnumProgressInterface::transferStarted);
    connect(pi, &ProgressInterface::transferTotalCountChanged, this, &EnumProgressInterface::transferTotalCountChanged);
}

ProgressInterfaceWrapper::~ProgressInterfaceWrapper()
{
    // A running request keeps its own reference: the interface outlives
    // this wrapper until the request ends. The cancel reaches it while this
    // wrapper still holds its reference, and nothing of this wrapper touches
    // it after the release (the runner may drop the last one at any time).
    if (m_pi) {
        m_pi->onCancel();
        disconnect(m_pi, nullptr, this, nullptr);
        // This direction matters too: the base destructor emits requestCancel after this body,
        // when the interface may already be gone.
        disconnect(this, nullptr, m_pi, nullptr);
        m_pi->release();
        m_pi = nullptr;
    }
}

ProgressInterface* ProgressInterfaceWrapper::progressInterface()
{
    if (!m_pi)
        return nullptr;
    // The wrapper's own reference keeps the count at one or more here, so the object cannot end
    // before the new reference is counted.
    m_pi->addRef();
    return m_pi;
}

void ProgressInterfaceWrapper::resetCancelFlag()
{
    // Both counters have to be reset, or the interface would still report the previous run's
    // cancel to the next one.
    EnumProgressInterface::resetCancelFlag();
    if (m_pi)
        m_pi->onResetCancelFlag();
}

void ProgressInterfaceWrapper::opFinished()
{
    onResult(std::shared_ptr<const AbstractOperationResult>(m_pi ? m_pi->cloneResult() : nullptr));
}

void ProgressInterfaceWrapper::onResult(std::shared_ptr<const AbstractOperationResult> result)
{
    qDebug() << "ProgressInterfaceWrapper::onResult()";
    bool handled = false;
    if (result) {
        handled = true;
        // The type number alone decides the cast, so each case must name the class that really
        // carries that number. Types 5, 6 and 7 share one class but lead to different signals.
        switch (result->resultType()) {
        case 1: {
            const auto* r = static_cast<const DeviceChangelogResult*>(result.get());
            emit finished(r->anchor, r->items);
            break;
        }
        case 3:
            emit finished(static_cast<const LocalEnumerateAppsResult*>(result.get())->lstAppIDs);
            break;
        case 5: {
            const auto* r = static_cast<const LocalChangelogResult*>(result.get());
            emit localChangelogFinished(r->uidSelectedApp, r->nnLastAnchor, r->mapFileNameItem, r->mapItemsAdd,
                                        r->mapItemsRemove, r->setFoundItems, r->folderPath);
            break;
        }
        case 6:
            emit artistAlbumChangelogFinished(static_cast<const LocalChangelogResult*>(result.get())->stTransferItem);
            break;
        case 7: {
            const auto* r = static_cast<const LocalChangelogResult*>(result.get());
            emit localUpdateChangelogFinished(r->mapItemsAdd, r->setFoundItems);
            break;
        }
        case 8: {
            const auto* r = static_cast<const LocalContentEnumArtistResult*>(result.get());
            emit enumArtistAlbumFinished(r->mapArtists, r->bRefreshActiveRulesOnly);
            break;
        }
        case 9:
        case 10:
        case 11:
            emit contentEnumFinished(static_cast<const LocalContentEnumResult*>(result.get())->mapItems);
            break;
        case 13: {
            const auto* r = static_cast<const LocalTransferResult*>(result.get());
            const ProgressTask task = static_cast<ProgressTask>(r->progressTask);
            // The sign of the status picks the signal: -1 reports a failure, 0 or more a finished
            // transfer. The task comes from the result, not from m_task.
            if (r->status < 0)
                emit transferFailedDataModel(task, r->error, r->resultCodes, r->transferredIds);
            else
                emit transferFinishedDataModel(task, r->transferredCount, r->transferredSize, r->transferredIds);
            break;
        }
        // These types count as handled without a signal, which keeps them from being reported as
        // an unknown error.
        case 4:
        case 14:
            break;
        default:
            handled = false;
            break;
        }
    }
    // Reached with a null result or a type number that has no case above.
    if (!handled)
        emit failed(m_task, static_cast<qint32>(Kx::EKX_UNKNOWN_ERROR));
}

} // namespace Kx::App
