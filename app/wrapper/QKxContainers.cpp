/*
 * Carries out operations on the engine object behind a container wrapper. Batches are opened in a
 * caller's context, while single operations fetch the object's manager and run at once through
 * immediate. Information commands put their input into a parameter list, execute the command and
 * read the answer from that same list. Reference lists are converted between Qt and engine ids.
 * The methods first make sure that a live engine object exists, and results pass through record on
 * their way to the caller.
 */
#include "QKxContainers.h"

#include "KxListItf.h"
#include "KxObjectManagerItf.h"
#include "KxParamList.h"
#include "KxVariant.h"
#include "QKxGuid.h"
#include "QKxManageContext.h"
#include "QKxObjectFactory.h"
#include "QKxValueClasses.h"

namespace Kx::App {

namespace {

// The engine object of a wrapper handed in as child or target; null for a
// null or empty wrapper (or one whose library is gone).
IKxObject* ArgumentObject(QKxObject* wrapper)
{
    return wrapper != nullptr && wrapper->isValid() ? wrapper->engineObject() : nullptr;
}

} // namespace

// --- batches ---------------------------------------------------------------

Kx::Result QKxContainerObject::manageObjects(QKxManageContext* context)
{
    // A null pointer is answered before the context is touched; the rest is left to the reference
    // overload.
    if (context == nullptr)
        return record(Kx::EKX_INVALID_PARAMETER);
    return manageObjects(*context);
}

Kx::Result QKxContainerObject::manageObjects(QKxManageContext& context)
{
    // From the context's own thread or a slot of its commit's notification
    // (connected directly) its commit cannot be waited for, so the batch it
    // runs cannot be replaced.
    if (context.commitWaitsHere())
        return record(Kx::EKX_BUSY);
    // The context is released before this wrapper is checked, so a call on an empty wrapper fails
    // but has still released what the context held. The busy test above has to come before this
    // step.
    context.release();
    IKxObject* object = liveObject();
    if (object == nullptr)
        return record(Kx::EKX_NOT_INITIALIZED);
    return record(context.open(object));
}

Kx::Result QKxContainerObject::manageObjectsAsync(QKxAsyncManageContext& context)
{
    // An asynchronous context takes the same path, including the busy test and the release before
    // opening.
    return manageObjects(context);
}

// --- immediate operations --------------------------------------------------

template <class Run>
Kx::Result QKxContainerObject::immediate(Run run)
{
    // Shared path of the single operations: `run` is called only with a manager that was obtained
    // successfully, and the smart pointer holds it until `run` returns. Every outcome is recorded
    // here, so callers can return the result as it is.
    IKxObject* object = liveObject();
    if (object == nullptr)
        return record(Kx::EKX_NOT_INITIALIZED);
    CKxPtr<IKxObjectManager> manager;
    const Kx::Result r = manager.QueryFrom(object);
    if (Kx::Failed(r))
        return record(r);
    return record(run(manager.Get()));
}

Kx::Result QKxContainerObject::addObject(QKxObject* object, quint32 options)
{
    IKxObject* child = ArgumentObject(object);
    // The container's own state decides the error. With a null child, a live container answers
    // Kx::EKX_INVALID_PARAMETER and an empty one Kx::EKX_NOT_INITIALIZED, the same answer
    // immediate would give.
    if (child == nullptr)
        return record(liveObject() ? Kx::EKX_INVALID_PARAMETER : Kx::EKX_NOT_INITIALIZED);
    return immediate([&](IKxObjectManager* m) { return m->AddObject(nullptr, child, options); });
}

Kx::Result QKxContainerObject::addObject(QKxObject* object) { return addObject(object, 0); }

Kx::Result QKxContainerObject::updateObject(QKxObject* object)
{
    IKxObject* child = ArgumentObject(object);
    if (child == nullptr)
        return record(liveObject() ? Kx::EKX_INVALID_PARAMETER : Kx::EKX_NOT_INITIALIZED);
    return immediate([&](IKxObjectManager* m) { return m->UpdateObject(nullptr, child); });
}

Kx::Result QKxContainerObject::deleteObject(const QUuid& id, quint32 options)
{
    // The id is passed on without a check, so a null or unknown id is left for the engine to
    // answer.
    return immediate([&](IKxObjectManager* m) { return m->DeleteObject(nullptr, quuidToGuid(id), options); });
}

Kx::Result QKxContainerObject::recoverObject(const QUuid& id)
{
    return immediate([&](IKxObjectManager* m) { return m->RecoverObject(nullptr, quuidToGuid(id)); });
}

// `id` is both input and output: it names the source object on entry and, after a success, the
// object the engine reports as made. On failure it keeps the source id.
Kx::Result QKxContainerObject::copyOrMove(bool move, QUuid& id, QKxObject* target, quint32 options)
{
    IKxObject* destination = ArgumentObject(target);
    if (destination == nullptr)
        return record(liveObject() ? Kx::EKX_INVALID_PARAMETER : Kx::EKX_NOT_INITIALIZED);
    Kx::Guid made;
    // immediate runs the lambda before it returns, so capturing the locals and `id` by reference
    // is sound, and `id` is read before it is replaced below.
    const Kx::Result r = immediate([&](IKxObjectManager* m) {
        return move ? m->MoveObject(nullptr, quuidToGuid(id), destination, options, &made)
                    : m->CopyObject(nullptr, quuidToGuid(id), destination, options, &made);
    });
    // An engine that names no new object leaves the caller's id alone.
    if (Kx::Succeeded(r) && !made.IsNull())
        id = guidToQUuid(made);
    return r;
}

Kx::Result QKxContainerObject::copyObject(QUuid& id, QKxObject* target, quint32 options)
{
    return copyOrMove(false, id, target, options);
}

Kx::Result QKxContainerObject::copyObject(QUuid& id, QKxObject* target) { return copyObject(id, target, 0); }

Kx::Result QKxContainerObject::moveObject(QUuid& id, QKxObject* target, quint32 options)
{
    return copyOrMove(true, id, target, options);
}

Kx::Result QKxContainerObject::moveObject(QUuid& id, QKxObject* target) { return moveObject(id, target, 0); }

Kx::Result QKxContainerObject::getSupportedObjects(QKxObjectList& list)
{
    CKxPtr<IKxObjectList> templates;
    Kx::Result r = immediate([&](IKxObjectManager* m) { return m->GetSupportedObjects(templates.ResetForOutput()); });
    if (Kx::Failed(r) || !templates.IsValid())
        return r;
    // Wrappers are appended to whatever the caller's list already holds. An entry that cannot be
    // read or wrapped adds nothing, and the loop goes on with the next one.
    const uint32_t count = templates->GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        CKxPtr<IKxObject> entry;
        QKxObject* wrapper = nullptr;
        r = templates->GetAt(i, entry.ResetForOutput());
        if (Kx::Succeeded(r))
            r = createWrapperObject(entry.Get(), &wrapper);
        if (Kx::Succeeded(r))
            list.append(wrapper);
    }
    return record(r);
}

// --- information commands --------------------------------------------------

Kx::Result QKxContainerObject::command(uint32_t number, CKxPtr<IKxParamList>& params)
{
    // Callers must have checked liveObject() already, since the object is used below without a
    // null test. A list that comes in filled is passed as input; an empty pointer gets a new list.
    // Either way the caller reads the answer from `params` afterwards.
    IKxObject* object = liveObject();
    Kx::Result r = Kx::KX_OK;
    if (!params.IsValid())
        r = record(createValue(QKxValueClass::kParamList, params.ResetForOutput()));
    if (Kx::Succeeded(r))
        r = record(object->ExecuteCommandImpl(Kx::PropKey{QKxContainerCommand::kGroup, number}, params.Get()));
    return r;
}

Kx::Result QKxContainerObject::librarySize(quint64& size, CKxPtr<IKxParamList>& params)
{
    Kx::Result r = command(QKxContainerCommand::kLibrarySize, params);
    if (Kx::Failed(r))
        return r;
    // The size comes back as parameter 1. It is read into a local first, so the caller's `size`
    // changes only when every step has succeeded.
    CKxPtr<IKxVariant> value;
    uint64_t bytes = 0;
    r = record(params->GetParam(1, value.ResetForOutput()));
    if (Kx::Succeeded(r))
        r = record(value->GetUInt64(&bytes));
    if (Kx::Succeeded(r))
        size = bytes;
    return r;
}

Kx::Result QKxContainerObject::getLibrarySize(quint64& size)
{
    // This check protects command, which relies on it. The library size overloads answer
    // Kx::EKX_INVALID_POINTER for an empty wrapper, whereas getFolderContent answers
    // Kx::EKX_NOT_INITIALIZED.
    if (liveObject() == nullptr)
        return record(Kx::EKX_INVALID_POINTER);
    CKxPtr<IKxParamList> params;
    return librarySize(size, params);
}

Kx::Result QKxContainerObject::getLibrarySize(quint64& size, const QDateTime& since)
{
    if (liveObject() == nullptr)
        return record(Kx::EKX_INVALID_POINTER);
    if (!since.isValid())
        return record(Kx::EKX_INVALID_PARAMETER);
    CKxPtr<IKxParamList> params;
    CKxPtr<IKxVariant> value;
    // Each step runs only if the one before succeeded, so the first failure is both the last
    // result recorded and the one returned, and the command is not executed.
    Kx::Result r = record(createValue(QKxValueClass::kParamList, params.ResetForOutput()));
    if (Kx::Succeeded(r))
        r = record(createValue(QKxValueClass::kVariant, value.ResetForOutput()));
    // The engine gets whole seconds since 1970 in UTC, whatever time zone `since` uses: 01:00 on 2
    // January 1970 at UTC+1 becomes 86400.
    if (Kx::Succeeded(r))
        r = record(value->SetDateTimeValue(since.toSecsSinceEpoch()));
    if (Kx::Succeeded(r))
        r = record(params->SetParam(0, value.Get()));
    return Kx::Failed(r) ? r : librarySize(size, params);
}

Kx::Result QKxContainerObject::getLibrarySize(quint64& size, const QKxOidList& ids)
{
    if (liveObject() == nullptr)
        return record(Kx::EKX_INVALID_POINTER);
    CKxPtr<IKxParamList> params;
    CKxPtr<IKxVariant> value;
    CKxPtr<IKxGuidList> list;
    Kx::Result r = record(createValue(QKxValueClass::kParamList, params.ResetForOutput()));
    if (Kx::Succeeded(r))
        r = record(createValue(QKxValueClass::kVariant, value.ResetForOutput()));
    if (Kx::Succeeded(r))
        r = record(createGuidList(ids, list.ResetForOutput()));
    if (Kx::Succeeded(r))
        r = record(value->SetGuidList(list.Get()));
    // The ids go in as parameter 1, while the date overload uses parameter 0. librarySize reads
    // the size from number 1 too, but only after the command has run.
    if (Kx::Succeeded(r))
        r = record(params->SetParam(1, value.Get()));
    return Kx::Failed(r) ? r : librarySize(size, params);
}

Kx::Result QKxContainerObject::getFolderContent(quint32& folders, quint32& files, quint64& totalSize)
{
    if (liveObject() == nullptr)
        return record(Kx::EKX_NOT_INITIALIZED);
    CKxPtr<IKxParamList> params;
    Kx::Result r = command(QKxContainerCommand::kFolderContent, params);
    if (Kx::Failed(r))
        return r;
    // The two counts are optional: one that cannot be read leaves the caller's variable as it was
    // and is not recorded. The result depends on the total size alone, so callers should
    // initialise `folders` and `files` beforehand.
    const auto read32 = [&](uint32_t id, quint32& out) {
        CKxPtr<IKxVariant> value;
        uint32_t v = 0;
        if (Kx::Succeeded(params->GetParam(id, value.ResetForOutput())) && Kx::Succeeded(value->GetUInt32(&v)))
            out = v;
    };
    read32(1, folders);
    read32(2, files);
    CKxPtr<IKxVariant> value;
    uint64_t bytes = 0;
    r = record(params->GetParam(3, value.ResetForOutput()));
    if (Kx::Succeeded(r))
        r = record(value->GetUInt64(&bytes));
    if (Kx::Succeeded(r))
        totalSize = bytes;
    return r;
}

// --- references ------------------------------------------------------------

Kx::Result QKxVirtualContainer::getReferences(QKxOidList& ids, quint8 kind)
{
    IKxObject* object = liveObject();
    if (object == nullptr)
        return record(Kx::EKX_NOT_INITIALIZED);
    CKxPtr<IKxGuidList> list;
    const Kx::Result r = record(object->GetReferences(list.ResetForOutput(), kind));
    if (Kx::Failed(r))
        return r;
    // Ids are collected apart and assigned at the end, so the caller's list is replaced as a whole
    // or not at all. A success without an engine list counts as no references and empties it.
    QKxOidList read;
    const uint32_t count = list.IsValid() ? list->GetCount() : 0;
    for (uint32_t i = 0; i < count; ++i) {
        Kx::Guid id;
        const Kx::Result got = list->GetAt(i, &id);
        if (Kx::Failed(got))
            return record(got); // within the count: the caller's list stays as it was
        read.append(guidToQUuid(id));
    }
    ids = read;
    return r;
}

Kx::Result QKxVirtualContainer::getReferences(QKxOidList& ids) { return getReferences(ids, kDefaultReferences); }

Kx::Result QKxVirtualContainer::setReferences(const QKxOidList& ids, quint8 kind)
{
    IKxObject* object = liveObject();
    if (object == nullptr)
        return record(Kx::EKX_NOT_INITIALIZED);
    CKxPtr<IKxGuidList> list;
    // The conversion comes first; if it fails, SetReferences is not called and the object's
    // references stay untouched.
    Kx::Result r = record(createGuidList(ids, list.ResetForOutput()));
    if (Kx::Succeeded(r))
        r = record(object->SetReferences(list.Get(), kind));
    return r;
}

Kx::Result QKxVirtualContainer::setReferences(const QKxOidList& ids)
{
    return setReferences(ids, kDefaultReferences);
}

} // namespace Kx::App
