#pragma once
// An engine object whose children can be listed: synchronously into a
// QKxEnumContext that the caller then walks, on a QKxAsyncEnumContext's own
// thread that reports every child as a signal, or one child by its id.
// Buses, devices, services, storages and containers derive from it.

#include "QKxEnumContext.h"
#include "QKxObject.h"
#include "QKxPropId.h"

namespace Kx::App {

class QKxEnumObject : public QKxObject {
    Q_OBJECT
public:
    using QKxObject::QKxObject;

public slots:
    // The child with that id, as a new wrapper owned by the caller. Each
    // step's answer is recorded as the last error.
    //   Kx::EKX_NOT_INITIALIZED  an empty wrapper
    //   Kx::EKX_INVALID_POINTER  `child` is null
    Kx::Result getObject(const QUuid& id, QKxObject** child);

    // Ends the context's previous enumeration and begins a new one with the
    // context's filters, requested properties and block size (no parameter
    // list when there are none). The option bits pass unchanged; bit 0x1000
    // is added when the context wants every child reported.
    //   Kx::EKX_NOT_INITIALIZED  an empty wrapper (the context is untouched)
    //   Kx::EKX_INVALID_PARAMETER  a null context
    Kx::Result enumObjects(quint32 options, QKxEnumContext* context);
    Kx::Result enumObjects(quint32 options, QKxEnumContext& context);
    // The same, sorted by one property (parameters 1 and 2) ...
    Kx::Result enumObjectsInOrder(quint32 options, Kx::KxEnumOrdering ordering, const QKxPropId& key,
                                  QKxEnumContext* context);
    // ... or by a list of them (parameters 1 and 5); this form sends no
    // requested properties, whatever the context holds.
    Kx::Result enumObjectsInOrder(quint32 options, Kx::KxEnumOrdering ordering, const QKxPropIdList& keys,
                                  QKxEnumContext* context);

    // Stops what the context still runs, then lists the children on its
    // thread; the answer is the look-up of the enumerator (recorded too).
    // Kx::EKX_BUSY when called on the context's own thread.
    Kx::Result enumObjectsAsync(quint32 options, QKxAsyncEnumContext* context);
    Kx::Result enumObjectsAsync(quint32 options, QKxAsyncEnumContext& context);

private:
    // What one begin sends besides the context's own lists.
    struct Order {
        bool present = false;
        Kx::KxEnumOrdering ordering = Kx::KxEnumAscending;
        const QKxPropId* key = nullptr;
        const QKxPropIdList* keys = nullptr;
    };
    Kx::Result begin(quint32 options, const Order& order, QKxEnumContext* context);
};

} // namespace Kx::App
