/*
 * Starts backup and restore runs as engine commands on a backup storage, and turns the engine's
 * notices about them into signals. A request passes the storage and category checks, is packed
 * into numbered parameters and goes out through run, which registers the listener before sending
 * the command. commandNotification then emits the matching signal, takes the listener off after an
 * end, and can carry a pending cancel back as its answer. m_runs, counted up by run, lets a queued
 * removal of the listener see that a newer run has begun. Size, dates and text of restore points
 * and contents are read here as well.
 */
#include "QKxBackups.h"

#include "KxListItf.h"
#include "KxObjectNtf.h"
#include "KxParamList.h"
#include "KxVariant.h"
#include "QKxAccessors.h"
#include "QKxGuid.h"
#include "QKxObjectFactory.h"
#include "QKxParamBuilder.h"
#include "QKxPropId.h"
#include "QKxValueClasses.h"

#include <QThread>

#include <algorithm>

namespace Kx::App {

using namespace QKxBackup;

namespace {

// The accepted categories of `ids`, each once, in order;
// Kx::EKX_NOT_SUPPORTED_TYPE when any is outside the table.
Kx::Result AcceptedCategories(const QList<QUuid>& ids, QList<QUuid>& out)
{
    Kx::Result r = Kx::KX_OK;
    for (const QUuid& id : ids) {
        const Kx::Guid engineId = quuidToGuid(id);
        if (std::find(std::begin(kCategories), std::end(kCategories), engineId) == std::end(kCategories)) {
            r = Kx::EKX_NOT_SUPPORTED_TYPE;
            // The loop goes on after an unknown id, so out still collects the known ones: A, A, X,
            // B with X unknown leaves A, B in out but answers failure. An empty list succeeds with
            // an empty out.
            continue;
        }
        if (!out.contains(id))
            out.append(id);
    }
    return r;
}

// The value of one parameter, or `empty` when it cannot be read.
template <class T, class Get>
T ParamOr(IKxParamList* params, uint32_t id, T empty, Get get)
{
    CKxPtr<IKxVariant> value;
    if (params == nullptr || Kx::Failed(params->GetParam(id, value.ResetForOutput())) || !value.IsValid())
        return empty;
    // Read into a separate value, so that a getter that fails after writing something still yields
    // empty.
    T read = empty;
    return Kx::Succeeded(get(value.Get(), read)) ? read : empty;
}

// Parameter 0 of a notice holds the command it is about, as a property key whose category and
// number become the command set and code. An unreadable one gives a default command id, and the
// signal is emitted all the same.
Kx::KxCmdId CommandOf(IKxParamList* params)
{
    return ParamOr(params, 0, Kx::KxCmdId(), [](IKxVariant* v, Kx::KxCmdId& out) {
        Kx::PropKey key;
        const Kx::Result r = v->GetPropKey(&key);
        out = Kx::KxCmdId(key.category, key.number);
        return r;
    });
}

// An unreadable parameter gives 0, which the caller cannot tell from a real 0.
quint32 UInt32Of(IKxParamList* params, uint32_t id)
{
    return ParamOr(params, id, quint32(0), [](IKxVariant* v, quint32& out) { return v->GetUInt32(&out); });
}

QUuid GuidOf(IKxParamList* params, uint32_t id)
{
    return ParamOr(params, id, QUuid(), [](IKxVariant* v, QUuid& out) {
        Kx::Guid read;
        const Kx::Result r = v->GetGuid(&read);
        out = guidToQUuid(read);
        return r;
    });
}

// Sets a variant to a GUID list of `ids` (an empty list as well: the
// engine hears that no category was named).
auto GuidList(const QList<QUuid>& ids)
{
    // Holds ids by reference, so the list must live until the setter has run; backup and
    // restoreFrom pass a local that outlasts their call of run.
    return [&ids](IKxVariant* v) {
        CKxPtr<IKxGuidList> list;
        const Kx::Result r = createGuidList(ids, list.ResetForOutput());
        return Kx::Succeeded(r) ? v->SetGuidList(list.Get()) : r;
    };
}

// These numbers count only within QKxObject::kCommonCategory: 0x650 there is read as a 64-bit
// unsigned integer, while 0x650 in another category is read as text.
constexpr uint32_t kObjectSize = 0x650;
constexpr uint32_t kModifiedTime = 0x660;
constexpr uint32_t kCreatedTime = 0x670;

// Size, dates and text of a restore point or content.
QVariant BackupValue(IKxObject* object, QKxLastError& lastError, const QKxPropId& id)
{
    using QKxAccess::Kind;
    QKxAccess::Kind kind = Kind::Text;
    if (id.key().category == QKxObject::kCommonCategory) {
        if (id.rawId() == kObjectSize)
            kind = Kind::UInt64;
        else if (id.rawId() == kModifiedTime || id.rawId() == kCreatedTime)
            kind = Kind::DateTime;
    }
    const QKxAccess::Slot slot{"getPropertyValue", nullptr, id.key().category, id.rawId(), kind};
    QVariant value;
    lastError = object != nullptr ? QKxAccess::read(object, slot, 0, value) : Kx::EKX_INVALID_POINTER;
    return Kx::Succeeded(lastError) ? value : QVariant();
}

} // namespace

// Cut here, while the part of the object that commandNotification works on still exists.
QKxBackupStorage::~QKxBackupStorage() { cutSink(); }

Kx::Result QKxBackupStorage::checkStorage()
{
    IKxObject* engine = liveObject();
    if (engine == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    Kx::Guid type;
    const Kx::Result r = engine->GetType(&type);
    if (Kx::Failed(r))
        return r;
    // The engine's own type decides, not the wrapper's class; a storage of another type is turned
    // down before any command is sent.
    return type == QKxTypeId::kStorageBackup ? Kx::KX_OK : Kx::EKX_NOT_SUPPORTED_COMMAND_ID;
}

// The storage is checked first, so its failure hides an unknown category and leaves accepted
// untouched.
Kx::Result QKxBackupStorage::checkRun(const QList<QUuid>& categories, QList<QUuid>& accepted)
{
    const Kx::Result checked = checkStorage();
    return Kx::Succeeded(checked) ? AcceptedCategories(categories, accepted) : checked;
}

// Expects a live engine object and does not test for one: backup and restoreFrom call it only
// after checkRun has succeeded. A parameter that could not be set ends the call before the
// listener is registered.
template <class Fill>
Kx::Result QKxBackupStorage::run(uint32_t number, Fill fill)
{
    QKxParamBuilder params;
    fill(params);
    Kx::Result r = params.result();
    if (Kx::Succeeded(r))
        r = registerNotifications(IID_IKxCommandNotify, false);
    if (Kx::Succeeded(r)) {
        r = liveObject()->ExecuteCommandImpl({kCommands, number}, params.list().Get());
        // Only accepted commands count as runs; commandNotification compares this number to tell
        // whether a newer run has started.
        if (Kx::Succeeded(r))
            ++m_runs;
        if (Kx::Failed(r))
            Kx::IgnoreResult(unregisterNotifications(IID_IKxCommandNotify, false)); // the command's failure is the news
    }
    return record(r);
}

Kx::Result QKxBackupStorage::backup(const QList<QUuid>& categories, const QString& path)
{
    QList<QUuid> accepted;
    const Kx::Result checked = checkRun(categories, accepted);
    if (Kx::Failed(checked))
        return record(checked);
    return run(kBackup, [&](QKxParamBuilder& params) {
        params.put(0, GuidList(accepted));
        // Without a path, parameter 1 is left out altogether instead of being sent as empty text.
        if (!path.isEmpty())
            params.put(1, [&](IKxVariant* v) { return setTextOf(v, path); });
    });
}

Kx::Result QKxBackupStorage::backup(const QList<QUuid>& categories) { return backup(categories, QString()); }

// Shared end of both restore forms. The kind of value in source tells them apart: a GUID names a
// restore point, a text gives a path. The parameters stand the other way round from backup: source
// at 0, categories at 1.
Kx::Result QKxBackupStorage::restoreFrom(IKxVariant* source, const QList<QUuid>& categories)
{
    if (liveObject() == nullptr)
        return record(Kx::EKX_NOT_INITIALIZED);
    if (source == nullptr)
        return record(Kx::EKX_NO_DATA);
    QList<QUuid> accepted;
    const Kx::Result checked = checkRun(categories, accepted);
    if (Kx::Failed(checked))
        return record(checked);
    return run(kRestore, [&](QKxParamBuilder& params) {
        params.put(0, [&](IKxVariant* v) { return v->CopyFrom(source); });
        params.put(1, GuidList(accepted));
    });
}

Kx::Result QKxBackupStorage::restore(const QUuid& restorePoint, const QList<QUuid>& categories)
{
    if (restorePoint.isNull())
        return record(Kx::EKX_NO_DATA);
    CKxPtr<IKxVariant> source;
    Kx::Result r = createValue(QKxValueClass::kVariant, source.ResetForOutput());
    if (Kx::Succeeded(r))
        r = source->SetGuid(quuidToGuid(restorePoint));
    if (Kx::Failed(r))
        return record(r);
    return restoreFrom(source.Get(), categories);
}

Kx::Result QKxBackupStorage::restore(const QString& path, const QList<QUuid>& categories)
{
    CKxPtr<IKxVariant> source;
    Kx::Result r = createValue(QKxValueClass::kVariant, source.ResetForOutput());
    if (Kx::Succeeded(r))
        r = setTextOf(source.Get(), path);
    if (Kx::Failed(r))
        return record(r);
    return restoreFrom(source.Get(), categories);
}

Kx::Result QKxBackupStorage::cancel()
{
    return record(runObjectCommand(liveObject(), {kCommands, kCancel}, nullptr));
}

// Sends nothing to the engine, unlike cancel: the next notice that commandNotification answers
// returns EKX_CANCELLED.
Kx::Result QKxBackupStorage::cancelByAnswer()
{
    if (liveObject() == nullptr)
        return record(Kx::EKX_NOT_INITIALIZED);
    m_pendingAnswer.store(Kx::EKX_CANCELLED);
    return record(Kx::KX_OK);
}

Kx::Result QKxBackupStorage::commandNotification(Kx::KxCmdId command, IKxParamList* parameters)
{
    // A command from another set emits no signal but still reaches the return below, so it too can
    // carry the pending cancel.
    if (command.commandSet == kNotifications) {
        // The parameter places differ by notice: started and ongoing carry a number at 1, ended a
        // GUID at 2, failed a GUID at 1 and its result code at 3.
        switch (command.code) {
        case kStarted:
            emit onBUREOperationStarted(CommandOf(parameters), UInt32Of(parameters, 1));
            break;
        case kOngoing:
            emit onBUREOperationOngoing(CommandOf(parameters), UInt32Of(parameters, 1));
            break;
        case kEnded: {
            // Read before the signal: a run its receivers start from here on
            // keeps its listener.
            const quint64 endedRun = m_runs.load();
            emit onBUREOperationEnded(CommandOf(parameters), GuidOf(parameters, 2));
            // Both branches write m_lastError on the wrapper's own thread.
            if (QThread::currentThread() == thread()) {
                m_lastError = unregisterNotifications(IID_IKxCommandNotify, false);
            } else {
                // Taking the listener off is a command to the engine: sent
                // from inside the notice it would wait for the engine, which
                // waits for this answer. It runs on the wrapper's own thread
                // once the notice is answered (dropped if the wrapper is gone),
                // unless a client that heard the end has started the next run
                // meanwhile: that run's reports need the listener.
                QMetaObject::invokeMethod(
                    this,
                    [this, endedRun] {
                        // If run 3 ended and a receiver has since started run 4, endedRun is 3 and
                        // m_runs is 4, so the listener stays.
                        if (m_runs.load() == endedRun)
                            m_lastError = unregisterNotifications(IID_IKxCommandNotify, false);
                    },
                    Qt::QueuedConnection);
            }
            break;
        }
        case kFailed:
            emit onBUREOperationFailed(CommandOf(parameters), GuidOf(parameters, 1),
                                       static_cast<Kx::Result>(UInt32Of(parameters, 3)));
            break;
        default:
            break;
        }
    }
    // Taken once: exactly one notification carries the cancel.
    return m_pendingAnswer.exchange(Kx::KX_OK);
}

// A failed read gives an invalid QVariant, with the reason left in m_lastError; a wrapper without
// a live object gives EKX_INVALID_POINTER there.
QVariant QKxRestorePoint::getPropertyValue(const QKxPropId& id) { return BackupValue(liveObject(), m_lastError, id); }

QVariant QKxBackupContent::getPropertyValue(const QKxPropId& id) { return BackupValue(liveObject(), m_lastError, id); }

} // namespace Kx::App
