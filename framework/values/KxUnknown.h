#pragma once
// The interface scheme: the root interface, the identity mixin, the owning
// pointer, the reference count of value objects and the interface map.
//
// One object keeps one identity and one count for all its interfaces: each
// interface I is implemented through CKxInterface<I>, whose identity slots
// forward to three inner slots implemented once for the concrete class, by
// the identity template of its kind (KxIdentity.h).

#include "KxGuid.h"
#include "KxIids.h"
#include "KxResult.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace Kx {

// Marker word that makes a value object's count meaningful.
inline constexpr uint32_t kRefMarker = 0x89FD3B7Au;

} // namespace Kx

// Every interface declares its identifier with this, so that generic code
// (CKxPtr::QueryFrom, value classes) can find it.
#define KX_DECLARE_IID(iid) \
    static constexpr const Kx::Guid& Iid() { return iid; }

class IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxUnknown)
    virtual Kx::Result QueryInterface(Kx::Guid iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    virtual ~IKxUnknown() = default;
};

template <class I>
class CKxInterface : public I {
public:
    virtual Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) = 0;
    virtual uint32_t InnerAddRef() = 0;
    virtual uint32_t InnerRelease() = 0;

    Kx::Result QueryInterface(Kx::Guid iid, void** out) override { return InnerQueryInterface(iid, out); }
    uint32_t AddRef() override { return InnerAddRef(); }
    uint32_t Release() override { return InnerRelease(); }
    ~CKxInterface() override = default;
};

namespace Kx {

// Takes one reference off an atomic count and answers the new count; 0 means
// the caller destroys the object. A count already at zero stays there: a
// plain decrement would wrap round to four billion references, and the object
// would never go.
inline uint32_t DropCount(std::atomic<uint32_t>& count)
{
    uint32_t n = count.load(std::memory_order_acquire);
    while (n != 0 && !count.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
    }
    return n == 0 ? 0 : n - 1;
}

} // namespace Kx

namespace Kx {

// Count and marker of a value object. Not interlocked: a value object is used
// by one thread at a time.
struct RefCount {
    uint32_t count = 0;
    uint32_t marker = 0;

    // Starts with the first reference already counted (marker set, count 1).
    void StartCounted()
    {
        marker = kRefMarker;
        count = 1;
    }
    uint32_t Add()
    {
        if (marker != kRefMarker) {
            marker = kRefMarker;
            count = 0;
        }
        return ++count;
    }
    // Returns the new count; 0 means the caller must destroy the object.
    uint32_t Drop()
    {
        if (count != 0)
            --count;
        if (count == 0)
            marker = 0;
        return count;
    }
    uint32_t Count() const { return count; }
};

} // namespace Kx

// A class with several CKxInterface<I> bases puts this in its body so that the
// identity slots, called on the class itself, are not ambiguous; every
// sub-object still reaches the one inner implementation.
#define KX_FORWARD_IDENTITY()                                                                           \
    Kx::Result QueryInterface(Kx::Guid iid, void** out) override { return this->InnerQueryInterface(iid, out); } \
    uint32_t AddRef() override { return this->InnerAddRef(); }                                          \
    uint32_t Release() override { return this->InnerRelease(); }

template <class T>
class CKxPtr {
public:
    CKxPtr() = default;
    CKxPtr(T* p) : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    CKxPtr(const CKxPtr& o) : m_p(o.m_p)
    {
        if (m_p)
            m_p->AddRef();
    }
    CKxPtr(CKxPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    virtual ~CKxPtr()
    {
        if (m_p)
            Release();
    }

    CKxPtr& operator=(const CKxPtr& o)
    {
        if (&o == this)
            return *this;
        T* p = o.m_p;
        if (p)
            p->AddRef();
        if (m_p)
            m_p->Release();
        m_p = p;
        return *this;
    }
    CKxPtr& operator=(CKxPtr&& o) noexcept
    {
        if (&o != this) {
            if (m_p)
                m_p->Release();
            m_p = o.m_p;
            o.m_p = nullptr;
        }
        return *this;
    }
    CKxPtr& operator=(T* p)
    {
        Assign(p);
        return *this;
    }

    uint32_t Release()
    {
        if (!m_p)
            return 0;
        T* p = m_p;
        m_p = nullptr;
        return p->Release();
    }

    // Releases the held pointer first, then takes p with one reference.
    T* Assign(T* p)
    {
        if (m_p)
            m_p->Release();
        m_p = p;
        if (m_p)
            m_p->AddRef();
        return m_p;
    }

    // Takes over a pointer whose reference the caller already counted.
    void Attach(T* p)
    {
        if (m_p)
            m_p->Release();
        m_p = p;
    }
    // Hands the held reference to the caller.
    T* Detach()
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

    T* Get() const { return m_p; }
    operator T*() const { return m_p; }
    T* operator->() const { return m_p; }
    bool IsValid() const { return m_p != nullptr; }

    T** ResetForOutput()
    {
        Release();
        return &m_p;
    }

    // Asks `from` for T's interface; the result is the QueryInterface answer.
    template <class U>
    Kx::Result QueryFrom(U* from)
    {
        Release();
        if (!from)
            return Kx::EKX_INVALID_POINTER;
        return from->QueryInterface(T::Iid(), reinterpret_cast<void**>(&m_p));
    }

private:
    T* m_p = nullptr;
};

// Hands a counted pointer out through an out-parameter (null out: invalid pointer).
template <class T, class U>
Kx::Result KxHandOut(U* p, T** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = p;
    if (p)
        p->AddRef();
    return Kx::KX_OK;
}

// Interfaces that the engine's services hand to an object, by interface id.
// The map owns one reference to each stored pointer.
class CKxInterfaceMap {
public:
    CKxInterfaceMap() = default;
    virtual ~CKxInterfaceMap();
    CKxInterfaceMap(const CKxInterfaceMap&) = delete;
    CKxInterfaceMap& operator=(const CKxInterfaceMap&) = delete;

    Kx::Result GetInterface(Kx::Guid iid, void** out);
    Kx::Result SetInterface(Kx::Guid iid, IKxUnknown* p);
    Kx::Result RemoveInterface(Kx::Guid iid);
    void Clear();
    Kx::Result HasInterface(Kx::Guid iid);
    uint32_t GetCount();

    // Copies every entry into `to` (a parent handing its map to a child).
    Kx::Result CopyTo(CKxInterfaceMap& to);
    // Every entry in id order, each with a reference of its own, so that a
    // caller can hand them on without holding the map's lock.
    std::vector<std::pair<Kx::Guid, CKxPtr<IKxUnknown>>> Snapshot();

    template <class T>
    Kx::Result Get(CKxPtr<T>& out)
    {
        return GetInterface(T::Iid(), reinterpret_cast<void**>(out.ResetForOutput()));
    }

private:
    using Entry = std::pair<Kx::Guid, IKxUnknown*>;
    // The entry of iid, or where it would go (the entries stay in id order).
    std::vector<Entry>::iterator Place(const Kx::Guid& iid);
    static constexpr size_t kFirstRoom = 4;

    std::mutex m_mutex;
    // A handful of entries in id order, in one block: every object of the
    // tree carries the services of its parent, and a map node per service
    // would be an allocation (and a scattered cache line) per service per
    // object.
    std::vector<Entry> m_entries;
};

// The identity templates (CKxCountedT, CKxKeptT, CKxObjectImplT and
// CKxSingleInterfaceT) come with the root interface, since nearly every
// object needs one. Included last: they build on everything above.
#include "KxIdentity.h"
