// QKxApi's one-shot child operations (single ones at once, lists as one
// batch each) and the engine objects the application makes itself.
#include "QKxApi.h"

#include "CKxAPI.h"
#include "QKxContainers.h"
#include "QKxGuid.h"
#include "QKxManageContext.h"
#include "QKxObjectFactory.h"

namespace Kx::App {

namespace {

bool Holds(const QKxObject* wrapper) { return wrapper != nullptr && wrapper->isValid(); }

// Runs `run` on the parent as a container after the single forms' checks.
template <class Run>
Kx::Result Single(QKxObject* parent, const QKxObject* argument, bool needsArgument, Run run)
{
    if (!Holds(parent) || (needsArgument && !Holds(argument)))
        return Kx::EKX_INVALID_POINTER;
    auto* container = qobject_cast<QKxContainerObject*>(parent);
    if (container == nullptr)
        return Kx::EKX_NOT_SUPPORTED_INTERFACE;
    return run(*container);
}

// What became of a batch's queueing: the first refusal, and one result per
// refused element for the caller's list (the engine never hears of them, so
// the commit cannot report them).
struct Queued {
    Kx::Result firstRefusal = Kx::KX_OK;
    QKxResultList refused;

    void note(Kx::Result r, quint8 operation, const QUuid& id, const QString& name)
    {
        if (Kx::Succeeded(r))
            return;
        if (Kx::Succeeded(firstRefusal))
            firstRefusal = r;
        refused.append(new QKxResult(r, operation, id, id, id, name));
    }
};

// The answer of a batch whose commit answered `committed`: the commit's own
// failure; else the first element refused when queued; else the first
// element the engine reports as failed; else success. A batch in which any
// element failed never answers success, with or without a results list.
Kx::Result BatchAnswer(Kx::Result committed, const Queued& queued, const QKxResultList& reported)
{
    if (Kx::Failed(committed))
        return committed;
    if (Kx::Failed(queued.firstRefusal))
        return queued.firstRefusal;
    for (const QKxResult* item : reported) {
        if (Kx::Failed(item->getResult()))
            return item->getResult();
    }
    return committed;
}

// One batch on the parent: opened, filled by `queue` (which notes each
// element's queueing answer), committed; `results` (when given) receives the
// engine's result for every reported object, then one for every element
// refused when queued.
template <class Queue>
Kx::Result Batch(QKxObject* parent, QKxResultList* results, bool releaseAfter, Queue queue)
{
    auto* container = qobject_cast<QKxContainerObject*>(parent);
    if (container == nullptr)
        return Kx::EKX_NOT_SUPPORTED_INTERFACE;
    QKxManageContext context;
    Kx::Result r = container->manageObjects(context);
    if (Kx::Failed(r))
        return r;
    Queued queued;
    queue(context, queued);
    // The per-item answers decide the batch's answer, so they are read
    // also when the caller asked for none.
    QKxResultList own;
    QKxResultList& reported = results != nullptr ? *results : own;
    const Kx::Result committed = context.commit(&reported);
    r = BatchAnswer(committed, queued, reported);
    reported.appendCopies(queued.refused);
    if (releaseAfter && Kx::Succeeded(committed))
        context.release();
    return r;
}

// The list forms' checks before a batch is opened.
Kx::Result ListChecks(QKxObject* parent, bool empty)
{
    return !Holds(parent) || empty ? Kx::EKX_INVALID_PARAMETER : Kx::KX_OK;
}

// The class code of an object of `type` the application may create; 0 for
// none.
quint32 CreatableClass(const Kx::Guid& type)
{
    static const Kx::Guid items[] = {QKxTypeId::kContact, QKxTypeId::kMessage, QKxTypeId::kBookmark,
                                     QKxTypeId::kNote,    QKxTypeId::kFile,    QKxTypeId::kAudio,
                                     QKxTypeId::kImage,   QKxTypeId::kVideo};
    static const Kx::Guid containers[] = {QKxTypeId::kFolder, QKxTypeId::kPlaylist, QKxTypeId::kAlbum,
                                          QKxTypeId::kContactGroup, QKxTypeId::kAppointment};
    for (const Kx::Guid& item : items) {
        if (item == type)
            return Kx::kClassItem;
    }
    for (const Kx::Guid& container : containers) {
        if (container == type)
            return Kx::kClassContainer;
    }
    return 0;
}

} // namespace

// --- single operations ---------------------------------------------------------

Kx::Result QKxApi::addObject(QKxObject* parent, QKxObject* object, quint32 options)
{
    return Single(parent, object, true, [&](QKxContainerObject& c) { return c.addObject(object, options); });
}

Kx::Result QKxApi::updateObject(QKxObject* parent, QKxObject* object)
{
    return Single(parent, object, true, [&](QKxContainerObject& c) { return c.updateObject(object); });
}

Kx::Result QKxApi::deleteObject(QKxObject* parent, const QUuid& id, quint32 flags)
{
    return Single(parent, nullptr, false, [&](QKxContainerObject& c) { return c.deleteObject(id, flags); });
}

Kx::Result QKxApi::recoverObject(QKxObject* parent, const QUuid& id)
{
    return Single(parent, nullptr, false, [&](QKxContainerObject& c) { return c.recoverObject(id); });
}

Kx::Result QKxApi::copyObject(QKxObject* parent, QUuid& id, QKxObject* destination, quint32 flags)
{
    return Single(parent, destination, true,
                  [&](QKxContainerObject& c) { return c.copyObject(id, destination, flags); });
}

Kx::Result QKxApi::moveObject(QKxObject* parent, QUuid& id, QKxObject* destination, quint32 flags)
{
    return Single(parent, destination, true,
                  [&](QKxContainerObject& c) { return c.moveObject(id, destination, flags); });
}

// --- list operations -------------------------------------------------------------

namespace {

// A batch of the non-null wrappers of `objects`, after the list checks.
template <class Queue>
Kx::Result ObjectBatch(QKxObject* parent, const QKxObjectList& objects, QKxResultList* results, quint8 operation,
                       Queue queue)
{
    const Kx::Result checked = ListChecks(parent, objects.isEmpty());
    if (Kx::Failed(checked))
        return checked;
    return Batch(parent, results, false, [&](QKxManageContext& batch, Queued& queued) {
        for (QKxObject* object : objects) {
            if (object != nullptr) {
                const Kx::Result r = queue(batch, object);
                if (Kx::Failed(r))
                    queued.note(r, operation, object->getOid(), object->getName());
            }
        }
    });
}

// A batch of `ids`, after the list checks.
template <class Queue>
Kx::Result IdBatch(QKxObject* parent, const QKxOidList& ids, QKxResultList* results, bool releaseAfter,
                   quint8 operation, Queue queue)
{
    const Kx::Result checked = ListChecks(parent, ids.isEmpty());
    if (Kx::Failed(checked))
        return checked;
    return Batch(parent, results, releaseAfter, [&](QKxManageContext& batch, Queued& queued) {
        for (const QUuid& id : ids)
            queued.note(queue(batch, id), operation, id, QString());
    });
}

} // namespace

Kx::Result QKxApi::addObjects(QKxObject* parent, QKxObjectList& objects, quint32 options, QKxResultList* results)
{
    return ObjectBatch(parent, objects, results, QKxResult::Added,
                       [&](QKxManageContext& batch, QKxObject* object) { return batch.addObject(object, options); });
}

Kx::Result QKxApi::updateObjects(QKxObject* parent, QKxObjectList& objects, QKxResultList* results)
{
    return ObjectBatch(parent, objects, results, QKxResult::Updated,
                       [](QKxManageContext& batch, QKxObject* object) { return batch.updateObject(object); });
}

Kx::Result QKxApi::deleteObjects(QKxObject* parent, const QKxOidList& ids, quint32 flags, QKxResultList* results)
{
    return IdBatch(parent, ids, results, false, QKxResult::Deleted,
                   [&](QKxManageContext& batch, const QUuid& id) { return batch.deleteObject(id, flags); });
}

Kx::Result QKxApi::deleteObjects(QKxObject* parent, QKxObjectList& objects, quint32 flags, QKxResultList* results)
{
    QKxOidList ids;
    for (QKxObject* object : objects) {
        if (object != nullptr)
            ids.append(object->getOid());
    }
    return deleteObjects(parent, ids, flags, results);
}

Kx::Result QKxApi::recoverObjects(QKxObject* parent, const QKxOidList& ids, QKxResultList* results)
{
    return IdBatch(parent, ids, results, true, QKxResult::Recovered,
                   [](QKxManageContext& batch, const QUuid& id) { return batch.recoverObject(id); });
}

// Without a destination the batch refuses each copy, and the answer is that
// refusal.
Kx::Result QKxApi::copyObjects(QKxObject* parent, const QKxOidList& ids, quint32 flags, QKxObject* destination,
                               QKxResultList* results)
{
    return IdBatch(parent, ids, results, false, QKxResult::Copied, [&](QKxManageContext& batch, const QUuid& id) {
        return batch.copyObject(id, destination, flags);
    });
}

Kx::Result QKxApi::moveObjects(QKxObject* parent, const QKxOidList& ids, quint32 flags, QKxObject* destination,
                               QKxResultList* results)
{
    if (!Holds(parent) || !Holds(destination))
        return Kx::EKX_INVALID_POINTER;
    return IdBatch(parent, ids, results, false, QKxResult::Moved, [&](QKxManageContext& batch, const QUuid& id) {
        return batch.moveObject(id, destination, flags);
    });
}

// --- creation ------------------------------------------------------------------------

QKxObject* QKxApi::createObject(const QUuid& type)
{
    const Kx::Guid engineType = quuidToGuid(type);
    const quint32 classCode = CreatableClass(engineType);
    if (classCode == 0)
        return nullptr;
    CKxPtr<IKxObject> made;
    const Kx::Result r = Kx::CKxAPI::instance().CreateObject(static_cast<int32_t>(classCode), engineType,
                                                             IID_IKxObject,
                                                             reinterpret_cast<void**>(made.ResetForOutput()));
    if (Kx::Failed(r) || !made.IsValid())
        return nullptr;
    QKxObject* wrapper = nullptr;
    return Kx::Succeeded(createWrapperObject(made.Get(), &wrapper)) ? wrapper : nullptr;
}

QKxObject* QKxApi::createObject(QKxObject* object)
{
    return Holds(object) ? object->createWrapper() : nullptr;
}

} // namespace Kx::App
