#pragma once
// The identity of an object (QueryInterface, AddRef and Release on one
// count for all its interfaces), written once for each kind of object:
//
//   CKxCountedT<Count, Base, Is...>  a plain object: IKxUnknown and each of
//                                    Is; the last release runs Retire() and
//                                    deletes it.
//   CKxKeptT<Base, Is...>            the same answers for an object its owner
//                                    keeps (a member, a static, a part of the
//                                    engine): a release never deletes it.
//   CKxObjectImplT<Base, Extra...>   an object of the tree: Base's
//                                    AnswerInterface and Extra on the
//                                    object's count; the last release runs
//                                    Uninitialize, then deletes it.
//   CKxExtendT<Base, Is...>          a kind that adds interfaces to another
//                                    kind's identity.
//
// Base is another base class of the object (Kx::NoBase for none). An
// interface that Base implements already is answered, not added again, so
// that a class keeps one sub-object per interface. A class adds ids besides
// its interfaces, and work before its last release deletes it, through the
// hooks ExtraInterface and Retire (Kx::IdentityHooks).
//
// No count goes below zero: a release with nothing left answers 0. A counted
// object then goes (it was made with no reference and handed straight to its
// one releaser); a kept object or one of the tree stays as it is. A count
// that wrapped round instead would keep the object for good, and a later
// AddRef and Release would delete it under whoever still held it.

#include "KxUnknown.h"

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace Kx {

// The count of an object shared between threads: one atomic word.
class AtomicCount {
public:
    uint32_t Add() { return m_count.fetch_add(1, std::memory_order_acq_rel) + 1; }
    // The new count; 0 means the caller destroys the object (or, at zero
    // already, that nothing was left to release).
    uint32_t Drop() { return DropCount(m_count); }
    uint32_t Count() const { return m_count.load(std::memory_order_acquire); }
    // Takes a reference only while one is held: false once the count has
    // reached zero (the object is going and must not come back).
    bool AddUnlessZero()
    {
        uint32_t n = m_count.load(std::memory_order_acquire);
        while (n != 0) {
            if (m_count.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel))
                return true;
        }
        return false;
    }

private:
    std::atomic<uint32_t> m_count{0};
};

// No other base.
struct NoBase {};

template <class First, class...>
struct FirstOfT {
    using type = First;
};
// The first type of a pack: the sub-object that answers IKxUnknown.
template <class... Is>
using FirstOf = typename FirstOfT<Is...>::type;

// CKxInterface<I>, unless Base implements I already.
template <class I, bool InBase>
struct InterfaceBase : CKxInterface<I> {};
template <class I>
struct InterfaceBase<I, true> {};
template <class Base, class... Is>
struct InterfaceBases : InterfaceBase<Is, std::is_base_of_v<Is, Base>>... {};

// The two hooks the identity templates ask of a class: an id it answers
// besides its listed interfaces, and what runs before its last release
// deletes it. One base holds them, so that a kind built on another kind
// (a counted object on the object base, a tree object on another tree
// object) overrides each of them once.
class IdentityHooks {
protected:
    virtual ~IdentityHooks() = default;
    // An id the object answers besides its interfaces (a class id that
    // gives the object itself), or null. Set *counted to false for a view
    // the caller borrows and does not release.
    virtual void* ExtraInterface(const Guid& /*iid*/, bool* /*counted*/) { return nullptr; }
    // Runs once, before the last release deletes the object. A release
    // answers a count, so the object goes whatever this does.
    virtual void Retire() {}
};

// IdentityHooks, unless Base has them already.
template <class Base>
struct NoHooksFor {};
template <class Base>
using HooksFor = std::conditional_t<std::is_base_of_v<IdentityHooks, Base>, NoHooksFor<Base>, IdentityHooks>;

// The sub-object of `self` whose interface id is `iid`, among Is; null when
// it is none of them.
template <class... Is, class T>
void* InterfaceOf(T* self, const Guid& iid)
{
    void* found = nullptr;
    (void)((iid == Is::Iid() ? (found = static_cast<Is*>(self), true) : false) || ...);
    return found;
}

// Hands out the sub-object of `self` among Is whose id is `iid`, counted by
// `countOne`; false, and `out` as it was, when it is none of them.
template <class... Is, class T, class CountOne>
bool HandOutListed([[maybe_unused]] T* self, [[maybe_unused]] const Guid& iid, [[maybe_unused]] void** out,
                   [[maybe_unused]] CountOne countOne)
{
    if constexpr (sizeof...(Is) == 0) {
        return false;
    } else {
        void* found = InterfaceOf<Is...>(self, iid);
        if (!found)
            return false;
        *out = found;
        countOne();
        return true;
    }
}

// What CKxCountedT and CKxKeptT share: the answers and the count; they
// differ in what the last release does.
template <class Count, class Base, class... Is>
class CountedIdentityT : public Base, public InterfaceBases<Base, Is...>, public HooksFor<Base> {
    static_assert(sizeof...(Is) > 0, "an object answers at least one interface besides IKxUnknown");

public:
    using Base::Base;
    KX_FORWARD_IDENTITY()

    Result InnerQueryInterface(Guid iid, void** out) override
    {
        if (!out)
            return EKX_INVALID_POINTER;
        void* found = iid == IID_IKxUnknown ? static_cast<FirstOf<Is...>*>(this) : InterfaceOf<Is...>(this, iid);
        bool counted = true;
        if (!found)
            found = this->ExtraInterface(iid, &counted);
        if (!found)
            return EKX_NOT_SUPPORTED_INTERFACE;
        *out = found;
        if (counted)
            m_ref.Add();
        return KX_OK;
    }
    uint32_t InnerAddRef() override { return m_ref.Add(); }
    // What the last release does is the kind's.
    uint32_t InnerRelease() override = 0;

    uint32_t RefCountForTest() const { return m_ref.Count(); }

protected:
    CountedIdentityT() = default;
    ~CountedIdentityT() override = default;

    // Takes one reference off: the new count (0 also when none was left).
    uint32_t DropReference() { return m_ref.Drop(); }
    // Counts the maker's reference from the start: for a constructor that
    // hands the object out before its maker holds it.
    void StartCounted() { m_ref.Add(); }
    // The count itself, for a kind that needs more of it than the answers.
    Count& Counter() { return m_ref; }

private:
    Count m_ref;
};

} // namespace Kx

template <class Count, class Base, class... Is>
class CKxCountedT : public Kx::CountedIdentityT<Count, Base, Is...> {
public:
    using Kx::CountedIdentityT<Count, Base, Is...>::CountedIdentityT;

    // The release that leaves no reference runs Retire() and deletes the
    // object. That includes the release of an object nobody counted yet
    // (made with no reference and handed straight to its one releaser).
    uint32_t InnerRelease() override
    {
        const uint32_t n = this->DropReference();
        if (n == 0) {
            this->Retire();
            delete this;
        }
        return n;
    }

protected:
    CKxCountedT() = default;
    ~CKxCountedT() override = default;
};

// A kind extended by more interfaces: Is share Base's identity (its answers,
// its count and its end), Base being a class with a whole identity (one of
// these templates or a class built on one). For a family of kinds in which
// each adds interfaces to the one before.
template <class Base, class... Is>
class CKxExtendT : public Base, public Kx::InterfaceBases<Base, Is...> {
public:
    using Base::Base;
    KX_FORWARD_IDENTITY()

    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override
    {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        if (Kx::HandOutListed<Is...>(this, iid, out, [this] { this->Base::InnerAddRef(); }))
            return Kx::KX_OK;
        return Base::InnerQueryInterface(iid, out);
    }
    uint32_t InnerAddRef() override { return Base::InnerAddRef(); }
    uint32_t InnerRelease() override { return Base::InnerRelease(); }

protected:
    CKxExtendT() = default;
    ~CKxExtendT() override = default;
};

// An object with one interface (a sink, an allocator, a test double). The
// count is atomic because such objects are often called from worker threads.
template <class I>
using CKxSingleInterfaceT = CKxCountedT<Kx::AtomicCount, Kx::NoBase, I>;

template <class Base, class... Is>
class CKxKeptT : public Kx::CountedIdentityT<Kx::AtomicCount, Base, Is...> {
public:
    using Kx::CountedIdentityT<Kx::AtomicCount, Base, Is...>::CountedIdentityT;

    // The count is kept for the callers' sake; the owner ends the object.
    uint32_t InnerRelease() override { return this->DropReference(); }

protected:
    CKxKeptT() = default;
    ~CKxKeptT() override = default;
};

// The identity of a concrete object of the tree. Base answers its own
// interfaces (the object's sub-objects) in AnswerInterface and counts with
// AddRefCount and ReleaseCount; Extra are the interfaces of the concrete
// kind, answered on the same count. Base's hooks ExtraInterface (an id
// besides them) and Retire (the tear-down before the delete, Uninitialize in
// the object base) come last.
template <class Base, class... Extra>
class CKxObjectImplT : public Base, public Kx::InterfaceBases<Base, Extra...> {
public:
    using Base::Base;
    KX_FORWARD_IDENTITY()

    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override
    {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        if (Kx::HandOutListed<Extra...>(this, iid, out, [this] { this->AddRefCount(); }))
            return Kx::KX_OK;
        const Kx::Result answered = this->AnswerInterface(iid, out);
        if (answered != Kx::EKX_NOT_SUPPORTED_INTERFACE)
            return answered;
        bool counted = true;
        void* found = this->ExtraInterface(iid, &counted);
        if (!found)
            return answered;
        *out = found;
        if (counted)
            this->AddRefCount();
        return Kx::KX_OK;
    }
    // The count is changed atomically (no lock wait that could time out).
    uint32_t InnerAddRef() override { return this->AddRefCount(); }
    // The release that takes the count to zero runs Retire() (Uninitialize)
    // once and deletes the object; at zero already it answers 0 and does
    // nothing.
    uint32_t InnerRelease() override
    {
        bool zero = false;
        const uint32_t n = this->ReleaseCount(&zero);
        if (zero) {
            this->Retire();
            delete this;
        }
        return n;
    }

protected:
    CKxObjectImplT() = default;
    ~CKxObjectImplT() override = default;

};
