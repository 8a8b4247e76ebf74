/*
 * Carries the client library's callbacks to the receivers. Each callback enters its sink's gate,
 * tests the receiver pointer there and hands on the report; objects travel as temporary wrappers,
 * ids and item names as Qt values. The receiver's answer goes back to the engine unchanged, so a
 * cancel answered by a receiver reaches the operation that reported. detach clears the pointers
 * through the same gate; a callback that then finds its pointer null delivers nothing and answers
 * Kx::KX_OK.
 */
#include "QKxNotifyHandlers.h"

#include "KxString.h"
#include "QKxGuid.h"
#include "QKxNotifiers.h"
#include "QKxObject.h"
#include "QKxObjectFactory.h"

#include <QString>

#include <memory>

namespace Kx::App {

namespace {

// Makes the temporary wrapper of a reported object, calls `deliver` with it
// and deletes it; 0 without a call when no wrapper can be made.
template <class Deliver>
Kx::Result Wrapped(IKxObject* object, Deliver deliver)
{
    QKxObject* made = nullptr;
    // Answers success rather than the wrapper's error: the answer goes to the engine, and one
    // object that cannot be wrapped is no reason to disturb the operation. The receiver learns
    // nothing of that object, not even the result reported with it.
    if (Kx::Failed(createWrapperObject(object, &made)))
        return Kx::KX_OK;
    // Owns the wrapper across the call, so it is deleted on every way out, after the receiver's
    // answer has been taken.
    const std::unique_ptr<QKxObject> wrapper(made);
    return deliver(wrapper.get());
}

// The text of an item-progress info object; empty when there is none or it
// is not a string.
QString ItemName(IKxString* info)
{
    CKxPtr<IKxString> text;
    // The null test must come first, since the query needs an object to ask.
    if (info == nullptr || Kx::Failed(text.QueryFrom(info)) || !text.IsValid())
        return QString();
    // The length is passed, so the text need not end in a null. fromUtf16 copies the characters,
    // so the name stays valid after `text` is gone.
    return QString::fromUtf16(text->GetBuffer(), text->GetLength());
}

} // namespace

// --- QKxNotifyHandlerInt ---------------------------------------------------

Kx::Result QKxNotifyHandlerInt::OnObjectAdded(IKxObject* object)
{
    // The pointer is tested inside the gate, not before it: detach could otherwise clear it
    // between the test and the call.
    return m_gate.run([&]() -> Kx::Result {
        if (!m_receiver)
            return Kx::KX_OK;
        return Wrapped(object, [this](QKxObject* w) { return m_receiver->objectAdded(w); });
    });
}

Kx::Result QKxNotifyHandlerInt::OnObjectUpdated(IKxObject* object)
{
    return m_gate.run([&]() -> Kx::Result {
        if (!m_receiver)
            return Kx::KX_OK;
        return Wrapped(object, [this](QKxObject* w) { return m_receiver->objectUpdated(w); });
    });
}

Kx::Result QKxNotifyHandlerInt::OnObjectDeleted(IKxObject* object)
{
    return m_gate.run([&]() -> Kx::Result {
        if (!m_receiver)
            return Kx::KX_OK;
        return Wrapped(object, [this](QKxObject* w) { return m_receiver->objectDeleted(w); });
    });
}

Kx::Result QKxNotifyHandlerInt::OnCommand(Kx::KxCmdId key, IKxParamList* parameters)
{
    return m_gate.run([&]() -> Kx::Result {
        if (!m_receiver)
            return Kx::KX_OK;
        // The engine's own parameter list is passed on without a wrapper.
        return m_receiver->commandNotification(key, parameters);
    });
}

void QKxNotifyHandlerInt::detach()
{
    m_gate.close([this] {
        m_receiver = nullptr;
    });
}

// --- QKxOperNotifierInt ----------------------------------------------------

Kx::Result QKxOperNotifierInt::OnEnumProgress(uint32_t value)
{
    // The sink has two receivers, and enumeration callbacks look only at this one. With a commit
    // receiver alone, progress is answered with success and dropped.
    return m_gate.run([&]() -> Kx::Result {
        return m_enumReceiver ? m_enumReceiver->enumProgress(value) : Kx::KX_OK;
    });
}

Kx::Result QKxOperNotifierInt::OnEnumResult(IKxObject* object)
{
    return m_gate.run([&]() -> Kx::Result {
        if (!m_enumReceiver)
            return Kx::KX_OK;
        return Wrapped(object, [this](QKxObject* w) { return m_enumReceiver->objectFound(w); });
    });
}

Kx::Result QKxOperNotifierInt::OnCommitAdded(int32_t result, IKxObject* object)
{
    return m_gate.run([&]() -> Kx::Result {
        if (!m_manageReceiver)
            return Kx::KX_OK;
        // Failed results are delivered like good ones; telling them apart is left to the receiver.
        // The engine gives the result first, the receiver takes it second.
        return Wrapped(object,
                       [&](QKxObject* w) { return m_manageReceiver->objectAdded(w, static_cast<Kx::Result>(result)); });
    });
}

Kx::Result QKxOperNotifierInt::OnCommitUpdated(int32_t result, IKxObject* object)
{
    return m_gate.run([&]() -> Kx::Result {
        if (!m_manageReceiver)
            return Kx::KX_OK;
        return Wrapped(object,
                       [&](QKxObject* w) { return m_manageReceiver->objectUpdated(w, static_cast<Kx::Result>(result)); });
    });
}

Kx::Result QKxOperNotifierInt::OnCommitDeleted(int32_t result, IKxObject* object)
{
    return m_gate.run([&]() -> Kx::Result {
        if (!m_manageReceiver)
            return Kx::KX_OK;
        return Wrapped(object,
                       [&](QKxObject* w) { return m_manageReceiver->objectDeleted(w, static_cast<Kx::Result>(result)); });
    });
}

Kx::Result QKxOperNotifierInt::OnCommitRecovered(int32_t result, IKxObject* object)
{
    return m_gate.run([&]() -> Kx::Result {
        if (!m_manageReceiver)
            return Kx::KX_OK;
        return Wrapped(object, [&](QKxObject* w) {
            return m_manageReceiver->objectRecovered(w, static_cast<Kx::Result>(result));
        });
    });
}

Kx::Result QKxOperNotifierInt::OnCommitCopied(int32_t result, Kx::Guid sourceId, Kx::Guid copyId)
{
    return m_gate.run([&]() -> Kx::Result {
        if (!m_manageReceiver)
            return Kx::KX_OK;
        // No wrapper is needed for ids, so this report cannot be lost to a failed wrapping. Both
        // ids have the same type: the compiler would not notice if they were swapped.
        return m_manageReceiver->objectCopied(guidToQUuid(sourceId), static_cast<Kx::Result>(result),
                                              guidToQUuid(copyId));
    });
}

Kx::Result QKxOperNotifierInt::OnCommitMoved(int32_t result, Kx::Guid sourceId, Kx::Guid newId)
{
    return m_gate.run([&]() -> Kx::Result {
        if (!m_manageReceiver)
            return Kx::KX_OK;
        return m_manageReceiver->objectMoved(guidToQUuid(sourceId), static_cast<Kx::Result>(result),
                                             guidToQUuid(newId));
    });
}

Kx::Result QKxOperNotifierInt::OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString* info)
{
    return m_gate.run([&]() -> Kx::Result {
        if (!m_manageReceiver)
            return Kx::KX_OK;
        // `info` is read only for the two item kinds. An item progress of 40 without an info
        // object arrives as commitItemProgress(40, empty name); an unknown kind is answered with
        // success, so the engine carries on.
        switch (kind) {
        case kCommitProgress:
            return m_manageReceiver->commitProgress(value);
        case kItemProgress:
            return m_manageReceiver->commitItemProgress(value, ItemName(info));
        case kConversionProgress:
            return m_manageReceiver->commitItemConversion(value, ItemName(info));
        default:
            return Kx::KX_OK;
        }
    });
}

void QKxOperNotifierInt::detach()
{
    // Both receivers are cleared in one closing step, as either may be set.
    m_gate.close([this] {
        m_enumReceiver = nullptr;
        m_manageReceiver = nullptr;
    });
}

// --- QKxStreamNotifyHandlerInt ---------------------------------------------

Kx::Result QKxStreamNotifyHandlerInt::OnDataTransferred(uint32_t operation, uint32_t progress, uint64_t totalSize,
                                                        uint64_t bytesMoved)
{
    return m_gate.run([&]() -> Kx::Result {
        return m_receiver ? m_receiver->dataTransferred(operation, progress, totalSize, bytesMoved) : Kx::KX_OK;
    });
}

void QKxStreamNotifyHandlerInt::detach()
{
    m_gate.close([this] {
        m_receiver = nullptr;
    });
}

} // namespace Kx::App
