#pragma once
// The owning holders in which lookups hand wrappers to their callers: one
// wrapper (QKxPtr) or a list of them (QKxObjListT). Both delete what they
// hold; neither can be copied.

#include "KxResult.h"

#include <QList>
#include <QUuid>

#include <utility>

namespace Kx::App {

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

// A list that owns its elements. Every way out of it either deletes the
// element (removeAt, removeFirst, removeLast, clear, the destructor) or
// hands it to the caller, who then owns it (takeAt, takeFirst, takeLast);
// an element can be read but never replaced or dropped in place, so that no
// wrapper (each holding an engine reference) is lost.
template <class T>
class QKxObjListT {
public:
    using value_type = T*;
    using size_type = qsizetype;
    using const_iterator = typename QList<T*>::const_iterator;
    using iterator = const_iterator;

    QKxObjListT() = default;
    virtual ~QKxObjListT() { clear(); }
    QKxObjListT(const QKxObjListT&) = delete;
    QKxObjListT& operator=(const QKxObjListT&) = delete;

    // Reading: the elements stay the list's.
    qsizetype size() const { return m_items.size(); }
    qsizetype count() const { return m_items.size(); }
    qsizetype length() const { return m_items.size(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    bool empty() const { return m_items.isEmpty(); }
    T* at(qsizetype i) const { return m_items.at(i); }
    T* operator[](qsizetype i) const { return m_items.at(i); }
    T* first() const { return m_items.first(); }
    T* last() const { return m_items.last(); }
    T* front() const { return m_items.first(); }
    T* back() const { return m_items.last(); }
    bool contains(const T* element) const { return m_items.contains(const_cast<T*>(element)); }
    qsizetype indexOf(const T* element) const { return m_items.indexOf(const_cast<T*>(element)); }
    const_iterator begin() const { return m_items.cbegin(); }
    const_iterator end() const { return m_items.cend(); }
    const_iterator cbegin() const { return m_items.cbegin(); }
    const_iterator cend() const { return m_items.cend(); }
    // The elements as a plain list, for reading only.
    const QList<T*>& items() const { return m_items; }
    operator const QList<T*>&() const { return m_items; }

    // Adding: the list takes the element over.
    void append(T* element) { m_items.append(element); }
    void push_back(T* element) { m_items.append(element); }
    void prepend(T* element) { m_items.prepend(element); }
    void insert(qsizetype i, T* element) { m_items.insert(i, element); }
    QKxObjListT& operator<<(T* element)
    {
        m_items.append(element);
        return *this;
    }
    void reserve(qsizetype size) { m_items.reserve(size); }

    // Removing that deletes.
    void removeAt(qsizetype i) { delete m_items.takeAt(i); }
    void removeFirst() { delete m_items.takeFirst(); }
    void removeLast() { delete m_items.takeLast(); }
    void clear()
    {
        const QList<T*> held = std::exchange(m_items, QList<T*>());
        qDeleteAll(held);
    }

    // Removing that hands the element to the caller.
    [[nodiscard]] T* takeAt(qsizetype i) { return m_items.takeAt(i); }
    [[nodiscard]] T* takeFirst() { return m_items.takeFirst(); }
    [[nodiscard]] T* takeLast() { return m_items.takeLast(); }

private:
    QList<T*> m_items;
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

} // namespace Kx::App
