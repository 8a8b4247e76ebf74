#pragma once

#include "CKxAPI.h"
#include "KxUnknown.h"

#include <cstdint>

namespace Kx::App {

// One engine interface pointer with the load of the client library it came
// from: released while that load is current, forgotten once it is gone.
template <class I>
class QKxLoadBound {
public:
    QKxLoadBound() = default;
    ~QKxLoadBound() { drop(); }
    QKxLoadBound(const QKxLoadBound&) = delete;
    QKxLoadBound& operator=(const QKxLoadBound&) = delete;

    // The interface, null when none is held or its library has been freed.
    I* get() const { return stale() ? nullptr : m_held.Get(); }
    // Lets go of what was held and gives the out-parameter a new interface
    // is stored through.
    I** resetForOutput()
    {
        drop();
        m_load = Kx::CKxAPI::instance().currentLoad();
        return m_held.ResetForOutput();
    }
    // Lets go of what was held and asks `object` for the interface; the
    // QueryInterface answer.
    template <class U>
    Kx::Result queryFrom(U* object)
    {
        drop();
        m_load = Kx::CKxAPI::instance().currentLoad();
        return m_held.QueryFrom(object);
    }
    // Holds `other` with a reference of its own (null: nothing).
    void share(I* other)
    {
        drop();
        if (other == nullptr)
            return;
        m_load = Kx::CKxAPI::instance().currentLoad();
        m_held = other;
    }
    // Releases it, or forgets it when its library has been freed since.
    void drop()
    {
        if (m_held.IsValid() && stale())
            m_held.Detach(); // its library has been freed: nothing of it may be called
        m_held.Release();
        m_load = 0;
    }
    bool stale() const { return m_load != Kx::CKxAPI::instance().currentLoad(); }

private:
    CKxPtr<I> m_held;
    uint64_t m_load = 0;
};

} // namespace Kx::App
