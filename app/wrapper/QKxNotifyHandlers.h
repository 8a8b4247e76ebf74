#pragma once
// The sinks the wrapper registers with the engine: each implements engine
// notification interfaces, turns the engine's arguments into wrapper types
// (an object into a wrapper made by createWrapperObject, an id into a QUuid,
// a string object into a QString) and calls its receiver (QKxNotifiers.h).
//
// A sink is counted (CKxCountedT: one atomic count for all its interfaces, the
// first of them answering IKxUnknown; the engine side and its creator release
// it from different threads) and deleted by its last Release; a release with
// nothing left to release no longer wraps the count round and keeps the sink.
// It never owns its receiver, which must outlive the registration.
// A callback whose receiver is missing, or whose object cannot be wrapped,
// answers 0 and calls nothing; otherwise the receiver's answer is returned.

#include "KxObjectNtf.h"
#include "KxResStreamInt.h"
#include "KxUnknown.h"

#include <atomic>
#include <mutex>

namespace Kx::App {

class QKxNotifier;
class QKxEnumNotifier;
class QKxManageNotifier;
class QKxStreamNotifier;

// Guards a sink's receiver against its owner's delete. A callback runs under
// the lock, and close() waits for one running on another thread. Once a close
// has begun no callback starts: the lock is not fair, so a notifier that takes
// it again the moment it lets go would otherwise hold a delete off for as long
// as its notices keep coming.
class QKxReceiverGate {
public:
    // Runs `call` under the lock; answers 0 without it once closing.
    template <class Call>
    Kx::Result run(Call call)
    {
        if (m_closing.load(std::memory_order_acquire))
            return Kx::KX_OK;
        const std::lock_guard<std::recursive_mutex> hold(m_lock);
        return call();
    }

    // Stops new callbacks, waits for one running elsewhere, then runs `clear`.
    // From the receiver's own callback (the receiver deleted from its own
    // signal) it does not wait: the lock is taken again by the same thread.
    template <class Clear>
    void close(Clear clear)
    {
        m_closing.store(true, std::memory_order_release);
        const std::lock_guard<std::recursive_mutex> hold(m_lock);
        clear();
    }

    bool closing() const { return m_closing.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_closing{false};
    std::recursive_mutex m_lock;
};

// Object and command notifications of one wrapped object.
// IKxUnknown and IKxObjectNotify give the first interface, IKxCommandNotify the second.
class QKxNotifyHandlerInt : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxObjectNotify, IKxCommandNotify> {
public:
    explicit QKxNotifyHandlerInt(QKxNotifier* receiver) : m_receiver(receiver) {}

    Kx::Result OnObjectAdded(IKxObject* object) override;
    Kx::Result OnObjectUpdated(IKxObject* object) override;
    Kx::Result OnObjectDeleted(IKxObject* object) override;
    Kx::Result OnCommand(Kx::KxCmdId key, IKxParamList* parameters) override;

    // The receiver is going away: every later callback calls nothing, and
    // none starts from now on. Waits for a callback running on another
    // thread; one running on this thread (the receiver deleted from its own
    // signal) does not touch the receiver again once it returns.
    void detach();

private:
    ~QKxNotifyHandlerInt() override = default;
    QKxReceiverGate m_gate;
    QKxNotifier* m_receiver;
};

// Enumeration and commit notifications: made for one enumeration receiver or
// one manage receiver, the other being null. IKxUnknown and
// IKxObjectEnumeratorNtf give the first interface, IKxObjectManagerNtf the
// second.
class QKxOperNotifierInt
    : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxObjectEnumeratorNtf, IKxObjectManagerNtf> {
public:
    explicit QKxOperNotifierInt(QKxEnumNotifier* receiver) : m_enumReceiver(receiver) {}
    explicit QKxOperNotifierInt(QKxManageNotifier* receiver) : m_manageReceiver(receiver) {}

    // Commit item-progress kinds that reach the receiver.
    static constexpr uint32_t kCommitProgress = 1;
    static constexpr uint32_t kItemProgress = 3;
    static constexpr uint32_t kConversionProgress = 7;

    Kx::Result OnEnumProgress(uint32_t value) override;
    Kx::Result OnEnumResult(IKxObject* object) override;
    Kx::Result OnCommitAdded(int32_t result, IKxObject* object) override;
    Kx::Result OnCommitUpdated(int32_t result, IKxObject* object) override;
    Kx::Result OnCommitDeleted(int32_t result, IKxObject* object) override;
    Kx::Result OnCommitRecovered(int32_t result, IKxObject* object) override;
    Kx::Result OnCommitCopied(int32_t result, Kx::Guid sourceId, Kx::Guid copyId) override;
    Kx::Result OnCommitMoved(int32_t result, Kx::Guid sourceId, Kx::Guid newId) override;
    // Kind 1: the commit's progress; 3: one item's transfer progress; 7: one
    // item's conversion progress, with the item's name from the info object
    // (empty without one); any other kind answers 0 and calls nothing.
    Kx::Result OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString* info) override;

    // The receiver is going away: as QKxNotifyHandlerInt::detach.
    void detach();

private:
    ~QKxOperNotifierInt() override = default;
    QKxReceiverGate m_gate;
    QKxEnumNotifier* m_enumReceiver = nullptr;
    QKxManageNotifier* m_manageReceiver = nullptr;
};

// Transfer progress of one resource stream.
class QKxStreamNotifyHandlerInt : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxTransferNotify> {
public:
    explicit QKxStreamNotifyHandlerInt(QKxStreamNotifier* receiver) : m_receiver(receiver) {}

    Kx::Result OnDataTransferred(uint32_t operation, uint32_t progress, uint64_t totalSize,
                                 uint64_t bytesMoved) override;

    // The receiver is going away: as QKxNotifyHandlerInt::detach.
    void detach();

private:
    ~QKxStreamNotifyHandlerInt() override = default;
    QKxReceiverGate m_gate;
    QKxStreamNotifier* m_receiver;
};

} // namespace Kx::App
