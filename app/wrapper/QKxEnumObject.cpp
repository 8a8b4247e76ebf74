/*
 * Looks up one child of a container by id, or opens an enumeration of its children on a context
 * supplied by the caller. The synchronous forms all end in begin, which gives up what the context
 * had open, turns its filters and the sort order into a parameter list and leaves the new engine
 * handle in the context for getNext and its siblings. The asynchronous form only prepares the
 * context and starts its thread, whose run does the listing. Answers, failures included, pass
 * through record on their way out.
 */
#include "QKxEnumObject.h"

#include "KxListItf.h"
#include "KxParamList.h"
#include "KxPropertyItf.h"
#include "KxVariant.h"
#include "QKxGuid.h"
#include "QKxObjectFactory.h"
#include "QKxParamBuilder.h"
#include "QKxValueClasses.h"

#include <QMutexLocker>

namespace Kx::App {

Kx::Result QKxEnumObject::getObject(const QUuid& id, QKxObject** child)
{
    IKxObject* object = liveObject();
    if (object == nullptr)
        return record(Kx::EKX_NOT_INITIALIZED);
    if (child == nullptr)
        return record(Kx::EKX_INVALID_POINTER);
    CKxPtr<IKxObjectEnumerator> enumerator;
    Kx::Result r = record(enumerator.QueryFrom(object));
    if (Kx::Failed(r))
        return r;
    CKxPtr<IKxObject> found;
    r = record(enumerator->GetObject(quuidToGuid(id), found.ResetForOutput()));
    if (Kx::Failed(r))
        return r;
    return record(createWrapperObject(found.Get(), child));
}

Kx::Result QKxEnumObject::enumObjects(quint32 options, QKxEnumContext* context)
{
    return begin(options, Order(), context);
}

Kx::Result QKxEnumObject::enumObjects(quint32 options, QKxEnumContext& context)
{
    return enumObjects(options, &context);
}

// The order keeps only the address of the caller's key, which is enough because begin has finished
// with it when it returns.
Kx::Result QKxEnumObject::enumObjectsInOrder(quint32 options, Kx::KxEnumOrdering ordering, const QKxPropId& key,
                                             QKxEnumContext* context)
{
    Order order;
    order.present = true;
    order.ordering = ordering;
    order.key = &key;
    return begin(options, order, context);
}

Kx::Result QKxEnumObject::enumObjectsInOrder(quint32 options, Kx::KxEnumOrdering ordering,
                                             const QKxPropIdList& keys, QKxEnumContext* context)
{
    Order order;
    order.present = true;
    order.ordering = ordering;
    order.keys = &keys;
    return begin(options, order, context);
}

// A failure after the old enumeration has ended leaves the context without a handle, so getNext
// then answers Kx::EKX_NOT_INITIALIZED instead of walking the former listing.
Kx::Result QKxEnumObject::begin(quint32 options, const Order& order, QKxEnumContext* context)
{
    IKxObject* object = liveObject();
    if (object == nullptr)
        return record(Kx::EKX_NOT_INITIALIZED);
    if (context == nullptr)
        return record(Kx::EKX_INVALID_PARAMETER);
    // Must come before the enumerator is replaced, since the old handle can only be ended through
    // the enumerator that opened it.
    context->endEnumeration();
    {
        QMutexLocker lock(&context->m_mutex);
        // A flag left by an earlier cancel would make the first notification of this enumeration
        // answer Kx::EKX_CANCELLED.
        context->m_cancelled = false;
    }
    Kx::Result r = record(context->m_enumerator.queryFrom(object));
    if (Kx::Failed(r))
        return r;

    // Stays null when there is neither order, filter, property nor block size. Declared out here
    // because the list must outlive the builder, which ends with the block below.
    CKxPtr<IKxParamList> params;
    const bool wanted = order.present || !context->m_typeFilters.isEmpty() || !context->m_formatFilters.isEmpty()
                        || !context->m_properties.isEmpty() || context->m_blockSize != 0;
    if (wanted) {
        QKxParamBuilder built;
        if (order.present)
            built.put(QKxEnumParam::kOrdering,
                      [&](IKxVariant* v) { return v->SetUInt8(static_cast<uint8_t>(order.ordering)); });
        if (order.key != nullptr)
            built.put(QKxEnumParam::kSortKey, [&](IKxVariant* v) { return v->SetPropKey(order.key->key()); });
        if (order.keys != nullptr)
            built.propIds(QKxEnumParam::kSortKeys, *order.keys);
        built.guids(QKxEnumParam::kTypes, context->m_typeFilters);
        built.guids(QKxEnumParam::kFormats, context->m_formatFilters);
        // Sorting by a list of keys asks for no properties.
        if (order.keys == nullptr)
            built.propIds(QKxEnumParam::kProperties, context->m_properties);
        if (context->m_blockSize != 0)
            built.put(QKxEnumParam::kBlockSize, [&](IKxVariant* v) { return v->SetUInt32(context->m_blockSize); });
        if (Kx::Failed(built.result()))
            return record(built.result());
        params = built.list().Get();
    }

    IKxObjectEnumeratorNtf* sink = nullptr;
    // The object-found flag counts only together with notifications: with both set, options 0
    // becomes 0x1000, with the first cleared it stays 0 and no sink is passed.
    if (context->m_notifications) {
        sink = context->m_sink.Get();
        if (context->m_objectFound)
            options |= QKxEnumParam::kReportObjects;
    }
    CKxEnumContext* handle = nullptr;
    // Notifications can arrive while this call runs and take the context's mutex, so it is not
    // held here.
    r = record(context->m_enumerator.get()->EnumObjectsBegin(options, sink, params.Get(), &handle));
    if (Kx::Succeeded(r))
        context->m_handle = handle;
    return r;
}

// Success means only that the thread was asked to start; the listing's own result comes with
// onEnumEnded. The context has no filters or sort order to send.
Kx::Result QKxEnumObject::enumObjectsAsync(quint32 options, QKxAsyncEnumContext* context)
{
    IKxObject* object = liveObject();
    if (object == nullptr)
        return record(Kx::EKX_NOT_INITIALIZED);
    if (context == nullptr)
        return record(Kx::EKX_INVALID_PARAMETER);
    // From the context's own thread (a slot connected directly) the running
    // thread can neither be waited for nor started again.
    if (QThread::currentThread() == context)
        return record(Kx::EKX_BUSY);
    // Once this returns the former thread has ended, so options and enumerator can be replaced
    // without a lock. It can block for QKxDetachedRun::kStopWaitMs (10 seconds) or longer if the
    // engine does not answer.
    context->stop();
    context->m_options = options;
    const Kx::Result r = record(context->m_enumerator.queryFrom(object));
    if (Kx::Failed(r))
        return r;
    {
        // Cleared here and not on the thread, so that a stop between start
        // and the thread's first step is never lost.
        QMutexLocker lock(&context->m_mutex);
        context->m_cancelled = false;
    }
    context->start();
    return r;
}

Kx::Result QKxEnumObject::enumObjectsAsync(quint32 options, QKxAsyncEnumContext& context)
{
    return enumObjectsAsync(options, &context);
}

} // namespace Kx::App
