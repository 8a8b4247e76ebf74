#include "QKxEnumContext.h"

#include "CKxAPI.h"
#include "QKxNotifyHandlers.h"
#include "QKxObjectFactory.h"
#include "QKxPropId.h"

#include <QMutexLocker>

#include <new>

namespace Kx::App {

namespace {

// Registers the by-value signal types, makes the context's sink and holds
// its enumeration interface.
template <class Context>
void MakeSink(Context* context, QKxOperNotifierInt*& handler, CKxPtr<IKxObjectEnumeratorNtf>& sink)
{
    qRegisterMetaType<QKxObject>("QKxObject");
    qRegisterMetaType<Kx::Result>("Kx::Result");
    auto* made = new (std::nothrow) QKxOperNotifierInt(static_cast<QKxEnumNotifier*>(context));
    if (made == nullptr)
        return; // no sink: the context works without notifications
    CKxPtr<QKxOperNotifierInt> held(made);
    if (Kx::Succeeded(sink.QueryFrom(held.Get())))
        handler = made;
}

// Cuts the sink off from its receiver and lets go of it.
void DropSink(QKxOperNotifierInt*& handler, CKxPtr<IKxObjectEnumeratorNtf>& sink)
{
    if (handler != nullptr)
        handler->detach();
    handler = nullptr;
    sink.Release(); // our own object: releasing it never calls into the library
}

} // namespace

// --- QKxEnumContext --------------------------------------------------------

QKxEnumContext::QKxEnumContext() { MakeSink(this, m_sinkHandler, m_sink); }

QKxEnumContext::~QKxEnumContext()
{
    cancel();
    DropSink(m_sinkHandler, m_sink);
    endEnumeration();
}

CKxEnumContext* QKxEnumContext::openHandle() const
{
    return m_enumerator.get() != nullptr ? m_handle : nullptr;
}

void QKxEnumContext::endEnumeration()
{
    if (CKxEnumContext* handle = openHandle())
        Kx::IgnoreResult(m_enumerator.get()->EnumObjectsEnd(handle)); // given up either way: nothing to keep
    m_readAhead.drop();
    m_handle = nullptr;
    m_enumerator.drop();
}

bool QKxEnumContext::isCancelled()
{
    QMutexLocker lock(&m_mutex);
    return m_cancelled;
}

quint32 QKxEnumContext::getCount()
{
    CKxEnumContext* handle = openHandle();
    uint32_t count = 0;
    if (handle == nullptr || Kx::Failed(m_enumerator.get()->GetCount(handle, &count)))
        return 0;
    return count;
}

Kx::Result QKxEnumContext::getNext(QKxObject** object)
{
    if (object == nullptr)
        return Kx::EKX_INVALID_POINTER;
    CKxEnumContext* handle = openHandle();
    if (handle == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    IKxObjectList* batch = m_readAhead.get();
    if (batch == nullptr || m_readNext >= batch->GetCount()) {
        m_readNext = 0;
        const Kx::Result read = m_enumerator.get()->EnumObjectsNextN(handle, kReadAhead, m_readAhead.resetForOutput());
        batch = m_readAhead.get();
        if (Kx::Failed(read) || batch == nullptr || batch->GetCount() == 0) {
            m_readAhead.drop();
            return Kx::Failed(read) ? read : Kx::EKX_ALL_LISTED;
        }
    }
    CKxPtr<IKxObject> found;
    const Kx::Result r = batch->GetAt(m_readNext++, found.ResetForOutput());
    return Kx::Failed(r) ? r : createWrapperObject(found.Get(), object);
}

Kx::Result QKxEnumContext::getNextAt(quint32 index, QKxObject** object)
{
    if (object == nullptr)
        return Kx::EKX_INVALID_POINTER;
    CKxEnumContext* handle = openHandle();
    if (handle == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    CKxPtr<IKxObject> found;
    const Kx::Result r = m_enumerator.get()->EnumObjectsNextAt(handle, index, found.ResetForOutput());
    return Kx::Failed(r) ? r : createWrapperObject(found.Get(), object);
}

Kx::Result QKxEnumContext::reset()
{
    m_readAhead.drop();
    CKxEnumContext* handle = openHandle();
    return handle == nullptr ? Kx::EKX_NOT_INITIALIZED : m_enumerator.get()->EnumObjectsReset(handle);
}

void QKxEnumContext::cancel()
{
    QMutexLocker lock(&m_mutex);
    m_cancelled = true;
}

void QKxEnumContext::release()
{
    endEnumeration();
    QMutexLocker lock(&m_mutex);
    m_cancelled = false;
}

void QKxEnumContext::addRequestedProperty(const QKxPropId& id)
{
    m_properties.append(new QKxPropId(id));
}

void QKxEnumContext::resetFilters()
{
    m_typeFilters.clear();
    m_formatFilters.clear();
    m_properties.clear();
}

// The flag is read under the mutex; the signal goes without it, so that a
// slow receiver never holds up a cancel.
Kx::Result QKxEnumContext::enumProgress(quint32 value)
{
    return isCancelled() ? Kx::EKX_CANCELLED : (emit onEnumProgress(value), Kx::KX_OK);
}

Kx::Result QKxEnumContext::objectFound(QKxObject* object)
{
    return isCancelled() ? Kx::EKX_CANCELLED : (emit onEnumResult(QKxObject(object)), Kx::KX_OK);
}

// --- QKxAsyncEnumContext ---------------------------------------------------

QKxAsyncEnumContext::QKxAsyncEnumContext() { MakeSink(this, m_sinkHandler, m_sink); }

QKxAsyncEnumContext::~QKxAsyncEnumContext()
{
    stop();
    DropSink(m_sinkHandler, m_sink);
}

void QKxAsyncEnumContext::stop()
{
    cancel();
    // From the context's own thread (a slot connected directly) the thread
    // cannot wait for itself: the cancel ends it.
    if (QThread::currentThread() == this)
        return;
    // The mutex is free while we wait: the listing's next notification
    // takes it, answers the cancel, and the engine ends the enumeration. An
    // engine that does not answer has the listing given up: nothing here
    // may wait for that engine again.
    while (!wait(QKxDetachedRun::kStopWaitMs)) {
        std::shared_ptr<QKxDetachedRun> running;
        {
            QMutexLocker lock(&m_mutex);
            running = m_run;
        }
        if (running)
            running->abandon();
    }
    {
        QMutexLocker lock(&m_mutex);
        m_run.reset();
    }
    // A listing given up holds the enumerator still: this only counts down.
    m_enumerator.drop();
}

void QKxAsyncEnumContext::cancel()
{
    QMutexLocker lock(&m_mutex);
    m_cancelled = true;
}

bool QKxAsyncEnumContext::isCancelled()
{
    QMutexLocker lock(&m_mutex);
    return m_cancelled;
}

void QKxAsyncEnumContext::run()
{
    CKxPtr<IKxObjectEnumerator> enumerator(m_enumerator.get());
    if (!enumerator.IsValid())
        return;
    emit onEnumStarted();
    auto running = std::make_shared<QKxDetachedRun>();
    {
        QMutexLocker lock(&m_mutex);
        m_run = running;
    }
    // The listing takes what it uses with it and never touches the context:
    // the context may go while a listing it gave up on still runs. The
    // notifications reach it through the sink, which it cuts off first.
    const bool cancelled = isCancelled();
    const uint32_t options = m_options | QKxEnumParam::kReportObjects;
    const uint64_t load = Kx::CKxAPI::instance().currentLoad();
    CKxPtr<IKxObjectEnumeratorNtf> sink(m_sink);
    const Kx::Result result = QKxDetachedRun::run(running, [enumerator, sink, cancelled, options, load]() mutable {
        return QKxDetachedRun::inOwnSession(enumerator, load, [&](uint32_t) {
            CKxEnumContext* handle = nullptr;
            const Kx::Result r =
                cancelled ? Kx::EKX_CANCELLED : enumerator->EnumObjectsBegin(options, sink.Get(), nullptr, &handle);
            if (Kx::Succeeded(r) && handle != nullptr)
                Kx::IgnoreResult(enumerator->EnumObjectsEnd(handle)); // every child has been reported already
            return r;
        });
    });
    enumerator.Release(); // the context's and the listing's own references remain, or the listing's alone
    emit onEnumEnded(result);
}

Kx::Result QKxAsyncEnumContext::enumProgress(quint32 value)
{
    return isCancelled() ? Kx::EKX_CANCELLED : (emit onEnumProgress(value), Kx::KX_OK);
}

Kx::Result QKxAsyncEnumContext::objectFound(QKxObject* object)
{
    return isCancelled() ? Kx::EKX_CANCELLED : (emit onEnumResult(QKxObject(object)), Kx::KX_OK);
}

} // namespace Kx::App
