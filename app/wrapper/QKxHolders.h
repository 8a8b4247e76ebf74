#pragma once
// The owning holders in which lookups hand wrappers to their callers: one
// wrapper (QKxPtr) or a list of them (QKxObjListT). Both delete what they
// hold; neither can be copied.

#include "KxResult.h"

#include <QList>
#include <QUuid>

template <class T>
class QKxPtr {
public:
    QKxPtr() = default;
    // Takes over `held` (may be null).
    explicit QKxPtr(T* held) : m_held(held) {}
    virtual ~QKxPtr() { reset(); }
    QKxPtr(const QKxPtr&) = delete;
    QKxPtr& operator=(const QKxPtr&) = delete;

    // Deletes the held wrapper; holds nothing.
    void reset()
    {
        delete m_held;
        m_held = nullptr;
    }
    // Deletes the held wrapper and gives the address a lookup stores its new
    // wrapper through.
    T** resetForOutput()
    {
        reset();
        return &m_held;
    }
    // Hands the held wrapper to the caller, who then owns it.
    T* release()
    {
        T* held = m_held;
        m_held = nullptr;
        return held;
    }

    // Kx::EKX_INVALID_POINTER while nothing is held: what a caller answers
    // before it uses get().
    Kx::Result check() const { return m_held != nullptr ? Kx::KX_OK : Kx::EKX_INVALID_POINTER; }
    T* get() const { return m_held; }
    T* operator->() const { return m_held; }
    bool isNull() const { return m_held == nullptr; }

private:
    T* m_held = nullptr;
};

// A list that owns its elements: clear() and the destructor delete them.
template <class T>
class QKxObjListT : public QList<T*> {
public:
    QKxObjListT() = default;
    virtual ~QKxObjListT() { clear(); }
    QKxObjListT(const QKxObjListT&) = delete;
    QKxObjListT& operator=(const QKxObjListT&) = delete;

    void clear()
    {
        const QList<T*> held = std::move(static_cast<QList<T*>&>(*this));
        QList<T*>::clear();
        qDeleteAll(held);
    }
};

class QKxObject;
class QKxBus;
class QKxDevice;
class QKxService;
class QKxStorage;
class QKxPropId;

using QKxObjectList = QKxObjListT<QKxObject>;
using QKxBusList = QKxObjListT<QKxBus>;
using QKxDeviceList = QKxObjListT<QKxDevice>;
using QKxServiceList = QKxObjListT<QKxService>;
using QKxStorageList = QKxObjListT<QKxStorage>;
using QKxPropIdList = QKxObjListT<QKxPropId>;
using QKxOidList = QList<QUuid>;
