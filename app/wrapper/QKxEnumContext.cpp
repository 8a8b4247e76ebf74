#include "QKxEnumContext.h"

#include "CKxAPI.h"
#include "QKxNotifyHandlers.h"
#include "QKxObjectFactory.h"
#include "QKxPropId.h"

#include <QMutexLocker>

#include <new>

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
    CKxPtr<IKxObject> found;
    const Kx::Result r = m_enumerator.get()->EnumObjectsNext(handle, found.ResetForOutput());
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
    // The mutex is free while we wait: the thread's next notification takes
    // it, answers the cancel, and the engine ends the enumeration.
    wait();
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
    IKxObjectEnumerator* enumerator = m_enumerator.get();
    if (enumerator == nullptr)
        return;
    emit onEnumStarted();
    Kx::CKxAPI& api = Kx::CKxAPI::instance();
    uint32_t session = 0;
    Kx::Result result = api.Initialize(&session);
    if (Kx::Succeeded(result)) {
        CKxEnumContext* handle = nullptr;
        result = isCancelled() ? Kx::EKX_CANCELLED
                               : enumerator->EnumObjectsBegin(m_options | QKxEnumParam::kReportObjects,
                                                              m_sink.Get(), nullptr, &handle);
        if (Kx::Succeeded(result) && handle != nullptr)
            Kx::IgnoreResult(enumerator->EnumObjectsEnd(handle)); // every child has been reported already
        const Kx::Result closed = api.Terminate(session, 0);
        if (Kx::Succeeded(result) && Kx::Failed(closed))
            result = closed;
    }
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
