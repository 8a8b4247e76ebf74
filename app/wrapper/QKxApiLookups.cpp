// QKxApi's lookups: buses, the managed bus and its devices, a device's
// services and a service's storages, and the children of a container.
#include "QKxApi.h"

#include "CKxAPI.h"
#include "KxEnumeratorItf.h"
#include "KxListItf.h"
#include "QKxEnumContext.h"
#include "QKxEnumObject.h"
#include "QKxGuid.h"
#include "QKxListEnd.h"
#include "QKxObjectFactory.h"

#include <memory>

namespace Kx::App {

namespace {

constexpr Kx::Guid kRootStorageId = Kx::Guid::FromString("{a61bf635-6cab-e84c-8376-e60d2d6be8fa}");
constexpr Kx::Guid kManagedBusId = Kx::Guid::FromString("{9ecf1125-7dc0-234f-92d1-78de36d9b6eb}");
// Enumeration options: the root's buses, a device's or a service's children.
constexpr uint32_t kListBuses = 0;
constexpr uint32_t kListChildren = 1;

Kx::CKxAPI& Api() { return Kx::CKxAPI::instance(); }

// Walks a begun listing (`handle` of `children`) in batches of
// QKxEnumContext::kReadAhead; `take` gets every child. Only the end of the
// list (an empty batch or the engine's end-of-list answer) ends the walk
// quietly, with `begun` as the answer; any other failure of a read (an
// engine that died, timed out or is busy) is the answer, the children of the
// batches read whole before it staying with the caller.
template <class Take>
Kx::Result Walk(Kx::Result begun, IKxObjectEnumerator* children, CKxEnumContext* handle, Take take)
{
    for (;;) {
        CKxPtr<IKxObjectList> batch;
        const Kx::Result read = children->EnumObjectsNextN(handle, QKxEnumContext::kReadAhead, batch.ResetForOutput());
        if (QKxListEnd::reached(read))
            return begun;
        if (Kx::Failed(read))
            return read;
        if (!batch.IsValid())
            return Kx::EKX_INVALID_POINTER;
        const uint32_t count = batch->GetCount();
        if (count == 0)
            return begun;
        for (uint32_t i = 0; i < count; ++i) {
            CKxPtr<IKxObject> child;
            const Kx::Result got = batch->GetAt(i, child.ResetForOutput());
            if (Kx::Failed(got))
                return got;
            if (child.IsValid())
                take(child.Get());
        }
    }
}

// Lists the children of `parent` (null: the session's root) through the
// client library's exports and walks them (Walk).
template <class Take>
Kx::Result EachChild(quint32 session, uint32_t options, IKxObject* parent, Take take)
{
    CKxPtr<IKxObjectEnumerator> children;
    const Kx::Result begun = Api().EnumObjectsBegin(session, options, parent, children.ResetForOutput());
    if (Kx::Failed(begun))
        return begun;
    // The exports' enumerator is its own context.
    const Kx::Result walked = Walk(begun, children.Get(), nullptr, take);
    Kx::IgnoreResult(Api().EnumObjectsEnd(children.Detach())); // ending frees the walk; it always answers 0
    return walked;
}

// A new wrapper of the factory's class for `object`, stored through `out`
// when it is a T; another class is deleted and null stored. The factory's
// answer.
template <class T>
Kx::Result StoreAs(IKxObject* object, T** out)
{
    QKxObject* made = nullptr;
    const Kx::Result r = createWrapperObject(object, &made);
    if (Kx::Failed(r))
        return r;
    T* typed = qobject_cast<T*>(made);
    if (typed == nullptr)
        delete made;
    *out = typed;
    return r;
}

// The wrappers of `object`'s children that are T, appended to `list`; a
// child the factory cannot wrap is left out, the walk goes on.
template <class T>
Kx::Result AppendChildrenOf(quint32 session, QKxObject* object, QKxObjListT<T>& list)
{
    return EachChild(session, kListChildren, object->engineObject(), [&](IKxObject* child) {
        QKxObject* made = nullptr;
        if (Kx::Failed(createWrapperObject(child, &made)))
            return;
        if (T* typed = qobject_cast<T*>(made))
            list.append(typed);
        else
            delete made;
    });
}

} // namespace

Kx::Result QKxApi::getBuses(QKxBusList& buses)
{
    return EachChild(m_session, kListBuses, nullptr, [&](IKxObject* child) {
        uint32_t classCode = 0;
        if (Kx::Succeeded(child->GetClass(&classCode)) && classCode == Kx::kClassBus)
            buses.append(new QKxBus(child));
    });
}

Kx::Result QKxApi::getManagedBus(QKxBus** bus)
{
    if (bus == nullptr)
        return Kx::EKX_INVALID_POINTER;
    CKxPtr<IKxObject> object;
    const Kx::Result r = Api().GetObject(m_session, kRootStorageId, kManagedBusId, object.ResetForOutput());
    return Kx::Failed(r) ? r : StoreAs(object.Get(), bus);
}

Kx::Result QKxApi::getManagedDevices(QKxDeviceList& devices)
{
    CKxPtr<IKxObjectList> list;
    Kx::Result r = Api().GetManagedDevices(m_session, list.ResetForOutput());
    if (Kx::Failed(r) || !list.IsValid())
        return r;
    const uint32_t count = list->GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        CKxPtr<IKxObject> element;
        r = list->GetAt(i, element.ResetForOutput());
        if (Kx::Failed(r) || !element.IsValid())
            continue;
        uint32_t classCode = 0;
        if (Kx::Succeeded(element->GetClass(&classCode)) && classCode == Kx::kClassDevice)
            devices.append(new QKxDevice(element.Get()));
    }
    return r;
}

Kx::Result QKxApi::getDevice(const QUuid& deviceId, QKxDevice** device)
{
    if (device == nullptr)
        return Kx::EKX_INVALID_POINTER;
    CKxPtr<IKxObject> object;
    if (Kx::Succeeded(Api().GetObject(m_session, kManagedBusId, quuidToGuid(deviceId), object.ResetForOutput())))
        return StoreAs(object.Get(), device);
    // Not fetched directly (the bus has not listed it to this session yet):
    // the managed-device list knows every phone.
    QKxDeviceList devices;
    const Kx::Result listed = getManagedDevices(devices);
    if (Kx::Failed(listed))
        return listed;
    for (QKxDevice* candidate : devices) {
        if (candidate->getOid() == deviceId)
            return StoreAs(candidate->engineObject(), device);
    }
    return Kx::EKX_NOT_FOUND;
}

Kx::Result QKxApi::getServices(const QUuid& deviceId, QKxServiceList& services)
{
    services.clear();
    QKxDevice* found = nullptr;
    const Kx::Result r = getDevice(deviceId, &found);
    const std::unique_ptr<QKxDevice> device(found);
    if (Kx::Failed(r))
        return r;
    if (!device)
        return Kx::EKX_INVALID_POINTER;
    return AppendChildrenOf(m_session, device.get(), services);
}

Kx::Result QKxApi::findService(const QUuid& deviceId, const QUuid& serviceType, const QUuid& serviceFormat,
                               bool matchFormat, QKxObject** service)
{
    QKxServiceList services;
    const Kx::Result r = getServices(deviceId, services);
    if (Kx::Failed(r))
        return r;
    for (QKxService* candidate : services) {
        if (candidate->getType() == serviceType && (!matchFormat || candidate->getFormat() == serviceFormat))
            return createWrapperObject(candidate->engineObject(), service);
    }
    return Kx::EKX_NOT_FOUND;
}

namespace {

// The service a lookup found, stored through a typed out pointer.
template <class Find>
Kx::Result StoreService(QKxService** service, Find find)
{
    if (service == nullptr)
        return Kx::EKX_INVALID_POINTER;
    QKxObject* found = nullptr;
    const Kx::Result r = find(&found);
    if (Kx::Failed(r))
        return r;
    QKxService* typed = qobject_cast<QKxService*>(found);
    if (typed == nullptr)
        delete found;
    *service = typed;
    return r;
}

} // namespace

Kx::Result QKxApi::getService(const QUuid& deviceId, const QUuid& serviceType, QKxService** service)
{
    return StoreService(service, [&](QKxObject** out) { return findService(deviceId, serviceType, {}, false, out); });
}

Kx::Result QKxApi::getService(const QUuid& deviceId, const QUuid& serviceType, const QUuid& serviceFormat,
                              QKxService** service)
{
    return StoreService(service,
                        [&](QKxObject** out) { return findService(deviceId, serviceType, serviceFormat, true, out); });
}

Kx::Result QKxApi::getService(const QUuid& deviceId, const QUuid& serviceType, QKxObject** service)
{
    if (service == nullptr)
        return Kx::EKX_INVALID_POINTER;
    return findService(deviceId, serviceType, {}, false, service);
}

Kx::Result QKxApi::getService(const QUuid& deviceId, const QUuid& serviceType, const QUuid& serviceFormat,
                              QKxObject** service)
{
    if (service == nullptr)
        return Kx::EKX_INVALID_POINTER;
    return findService(deviceId, serviceType, serviceFormat, true, service);
}

Kx::Result QKxApi::getStorages(const QUuid& deviceId, const QUuid& serviceType, QKxStorageList& storages)
{
    QKxService* found = nullptr;
    const Kx::Result r = getService(deviceId, serviceType, &found);
    const std::unique_ptr<QKxService> service(found);
    if (Kx::Failed(r))
        return r;
    if (!service)
        return Kx::EKX_INVALID_POINTER;
    return AppendChildrenOf(m_session, service.get(), storages);
}

Kx::Result QKxApi::enumObjects(QKxObject* parent, quint32 options, QKxObjectList& objects)
{
    if (parent == nullptr || !parent->isValid())
        return Kx::EKX_INVALID_PARAMETER;
    auto* lister = qobject_cast<QKxEnumObject*>(parent);
    if (lister == nullptr)
        return Kx::EKX_NOT_SUPPORTED_INTERFACE;
    QKxEnumContext context;
    const Kx::Result r = lister->enumObjects(options, context);
    if (Kx::Failed(r))
        return r;
    // Walked here rather than through getNext, so that a child the factory
    // cannot wrap is skipped while an engine failure ends the listing.
    IKxObjectEnumerator* children = context.engineEnumerator();
    CKxEnumContext* handle = context.engineHandle();
    if (children == nullptr || handle == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    return Walk(r, children, handle, [&](IKxObject* found) {
        QKxObject* child = nullptr;
        if (Kx::Succeeded(createWrapperObject(found, &child)) && child != nullptr)
            objects.append(child);
    });
}

Kx::Result QKxApi::getFirstObjectWithTidFid(QKxObject* parent, quint32 options, const QUuid& type,
                                            const QUuid& format, QKxObject** object)
{
    if (object == nullptr)
        return Kx::EKX_INVALID_POINTER;
    QKxObjectList children;
    const Kx::Result r = enumObjects(parent, options, children);
    if (Kx::Failed(r))
        return r;
    for (QKxObject* child : children) {
        if (child->getType() == type && (format.isNull() || child->getFormat() == format))
            return createWrapperObject(child->engineObject(), object);
    }
    return Kx::EKX_NOT_FOUND;
}

} // namespace Kx::App
