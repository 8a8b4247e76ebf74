/*
 * Turns service calls into engine commands, and engine notifications into Qt signals. A call with
 * arguments takes the live engine object, packs the values into a parameter list, sends it only if
 * building it succeeded, and reads an answer, where there is one, from that same list. Transcoding
 * also works in the other direction: while a file is converted, progress notifications come in,
 * and m_cancelled, shared by the cancel slot and the callback, decides what the engine is told.
 * The disc service passes drive changes on as signals carrying the drive's id as text.
 */
#include "QKxServices.h"

#include "KxObjectNtf.h"
#include "KxParamList.h"
#include "KxVariant.h"
#include "QKxGuid.h"
#include "QKxObjectFactory.h"
#include "QKxParamBuilder.h"
#include "QKxValueClasses.h"

namespace Kx::App {

using namespace QKxServiceIds;

Kx::Result runObjectCommand(IKxObject* object, const Kx::PropKey& key, IKxParamList* params)
{
    if (object == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    // Declared outside the branch so that the list made for a null `params` is still held while
    // the command runs; `params` itself is only a raw pointer to it.
    CKxPtr<IKxParamList> empty;
    if (params == nullptr) {
        const Kx::Result made = createValue(QKxValueClass::kParamList, empty.ResetForOutput());
        if (Kx::Failed(made))
            return made;
        params = empty.Get();
    }
    return object->ExecuteCommandImpl(key, params);
}

// --- files -------------------------------------------------------------------

Kx::Result QKxServiceFiles::getObjectFromPath(const QString& path, QKxObject** out)
{
    IKxObject* engine = liveObject();
    if (engine == nullptr)
        return record(Kx::EKX_NOT_INITIALIZED);
    if (out == nullptr)
        return record(Kx::EKX_INVALID_POINTER);
    QKxParamBuilder params;
    params.put(kParamPath, [&](IKxVariant* v) { return setTextOf(v, path); });
    Kx::Result r = params.result();
    if (Kx::Succeeded(r))
        r = engine->ExecuteCommandImpl(kObjectByPath, params.list().Get());
    if (Kx::Failed(r))
        return record(r);
    CKxPtr<IKxVariant> answer;
    // The service answers in the list it was sent, so the builder has to stay alive past the
    // command.
    r = params.list()->GetParam(kParamObject, answer.ResetForOutput());
    CKxPtr<IKxObject> found;
    if (Kx::Succeeded(r))
        r = answer.IsValid() ? answer->GetObject(found.ResetForOutput()) : Kx::EKX_NO_DATA;
    // A read that succeeds may still deliver no object; making that a failure here keeps null away
    // from createWrapperObject.
    if (Kx::Succeeded(r) && !found.IsValid())
        r = Kx::EKX_NO_DATA;
    // The object the service found is wrapped as it came: it may lie deep
    // below the service, where a look-up among the service's children would
    // not find it.
    if (Kx::Succeeded(r))
        r = createWrapperObject(found.Get(), out);
    return record(r);
}

// --- multimedia --------------------------------------------------------------

bool QKxServiceMultimedia::isWmDrmCredientialsSet()
{
    // The command's success is the whole answer: any failure reads as false, including
    // Kx::EKX_NOT_INITIALIZED when there is no live object. The recorded result tells the cases
    // apart.
    return Kx::Succeeded(record(runObjectCommand(liveObject(), {kDrmCommands, kDrmQuery}, nullptr)));
}

Kx::Result QKxServiceMultimedia::setWmDrmCredientials(const QByteArray& certificate, const QByteArray& key)
{
    IKxObject* engine = liveObject();
    if (engine == nullptr)
        return record(Kx::EKX_NOT_INITIALIZED);
    // Makes a setter for one byte array. The setter refers to the caller's array instead of
    // copying it, which holds because both arrays outlive this call.
    const auto bytes = [](const QByteArray& data) {
        return [&data](IKxVariant* v) {
            // Checked before the cast below, which would wrap: 4294967296 bytes would be passed on
            // as length 0.
            if (static_cast<quint64>(data.size()) > UINT32_MAX)
                return Kx::Result(Kx::EKX_INVALID_PARAMETER); // the engine's lengths are 32 bits
            return v->SetBytes(static_cast<uint32_t>(data.size()), data.constData());
        };
    };
    QKxParamBuilder params;
    params.put(kParamCertificate, bytes(certificate));
    params.put(kParamKey, bytes(key));
    Kx::Result r = params.result();
    if (Kx::Succeeded(r))
        r = engine->ExecuteCommandImpl({kDrmCommands, kDrmSet}, params.list().Get());
    return record(r);
}

// --- applications ------------------------------------------------------------

bool QKxServiceApplications::getSilentSupported()
{
    return QKxAccess::get<bool>(liveObject(), m_lastError, kSilentSupported);
}

// --- transcoding -------------------------------------------------------------

QKxServiceTranscoding::QKxServiceTranscoding()
{
    // A constructor has no result to give: what the creation answered is
    // kept (creationResult) and is the wrapper's last error. A creation that
    // fails leaves the wrapper empty, and its slots then answer
    // Kx::EKX_NOT_INITIALIZED.
    createOwnEngineObject(Kx::kClassService, QKxTypeId::kTranscodingService);
}

// Done in the destructor body, while the members that commandNotification uses, such as
// m_cancelled, still exist.
QKxServiceTranscoding::~QKxServiceTranscoding() { cutSink(); }

Kx::Result QKxServiceTranscoding::transcodeFile(const QString& source, const QUuid& sourceFormat,
                                                const QString& target, const QUuid& targetFormat,
                                                IKxParamList* options)
{
    IKxObject* engine = liveObject();
    if (engine == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    // Cleared before the command starts, so a cancel left over from an earlier run does not end
    // this one. A cancel counts only if it comes after this line.
    m_cancelled.store(false);
    QKxParamBuilder params;
    params.put(kParamSourcePath, [&](IKxVariant* v) { return setTextOf(v, source); });
    params.put(kParamTargetPath, [&](IKxVariant* v) { return setTextOf(v, target); });
    params.put(kParamSourceFormat, [&](IKxVariant* v) { return v->SetGuid(quuidToGuid(sourceFormat)); });
    params.put(kParamTargetFormat, [&](IKxVariant* v) { return v->SetGuid(quuidToGuid(targetFormat)); });
    // Copies the known options under their own ids. An id outside kTranscodeOptions is not
    // forwarded, and a null `options` skips every round.
    for (uint32_t id : kTranscodeOptions) {
        CKxPtr<IKxVariant> option;
        if (options == nullptr || Kx::Failed(options->GetParam(id, option.ResetForOutput())) || !option.IsValid())
            continue; // only the options present are sent
        params.put(id, [&](IKxVariant* v) { return v->CopyFrom(option.Get()); });
    }
    const Kx::Result made = params.result();
    if (Kx::Failed(made))
        return made;
    return engine->ExecuteCommandImpl(kTranscode, params.list().Get());
}

Kx::Result QKxServiceTranscoding::cancelTranscoding()
{
    // Only sets the flag; the engine learns of it from the answer to its next progress
    // notification. That is why this succeeds even when nothing is being transcoded.
    m_cancelled.store(true);
    return Kx::KX_OK;
}

Kx::Result QKxServiceTranscoding::enableNotifications()
{
    return registerNotifications(IID_IKxCommandNotify, false);
}

Kx::Result QKxServiceTranscoding::disableNotifications()
{
    return unregisterNotifications(IID_IKxCommandNotify, false);
}

Kx::Result QKxServiceTranscoding::commandNotification(Kx::KxCmdId command, IKxParamList* parameters)
{
    // Other commands are acknowledged without looking at the cancel flag.
    if (command.commandSet != kTranscodeProgress.category || command.code != kTranscodeProgress.number)
        return Kx::KX_OK;
    if (parameters == nullptr)
        return record(Kx::EKX_INVALID_POINTER);
    const auto readUInt32 = [parameters](uint32_t id, uint32_t& out) {
        CKxPtr<IKxVariant> value;
        const Kx::Result r = parameters->GetParam(id, value.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        return value.IsValid() ? value->GetUInt32(&out) : Kx::Result(Kx::EKX_NO_DATA);
    };
    uint32_t kind = 0;
    Kx::Result r = readUInt32(kProgressKind, kind);
    // Only a running notification carries a value to report: with progress 40 it emits
    // transcodingProgress(40). Any other kind emits nothing and keeps the successful result of
    // reading the kind.
    if (Kx::Succeeded(r) && kind == kProgressKindRunning) {
        uint32_t progress = 0;
        r = readUInt32(kProgressValue, progress);
        if (Kx::Succeeded(r))
            emit transcodingProgress(static_cast<int>(progress));
    }
    // A cancel outranks the outcome of the reads, even a failed one. The flag is not cleared here,
    // so later progress notifications get the same answer until transcodeFile starts again.
    return record(m_cancelled.load() ? Kx::EKX_CANCELLED : r);
}

// --- optical discs -----------------------------------------------------------

QKxCDService::~QKxCDService() { cutSink(); }

Kx::Result QKxCDService::objectAdded(QKxObject* drive)
{
    if (liveObject() == nullptr || drive == nullptr)
        return Kx::EKX_INVALID_POINTER;
    // The signal carries the id as text, not the wrapper, so receivers do not depend on how long
    // `drive` lives.
    emit driveAdded(drive->getStringOid());
    return Kx::KX_OK;
}

Kx::Result QKxCDService::objectDeleted(QKxObject* drive)
{
    if (liveObject() == nullptr || drive == nullptr)
        return Kx::EKX_INVALID_POINTER;
    emit driveRemoved(drive->getStringOid());
    return Kx::KX_OK;
}

Kx::Result QKxCDService::objectUpdated(QKxObject* drive)
{
    if (liveObject() == nullptr || drive == nullptr)
        return Kx::EKX_INVALID_POINTER;
    // The read leaves its outcome in m_lastError, so the check has to follow directly. Without it
    // a failed read would be announced as a disc inserted or ejected.
    const bool present = QKxAccess::get<bool>(drive->engineObject(), m_lastError, kMediaPresent);
    if (Kx::Failed(m_lastError))
        return Kx::KX_OK; // nothing known of the disc: no signal
    if (present)
        emit diskInserted(drive->getStringOid());
    else
        emit diskEjected(drive->getStringOid());
    return Kx::KX_OK;
}

Kx::Result QKxCDService::enableDiscNotifications() { return registerNotifications(IID_IKxObjectNotify, false); }

// Has to name the same interface id and flag as enableDiscNotifications, so that both calls refer
// to the same registration.
Kx::Result QKxCDService::disableDiscNotifications() { return unregisterNotifications(IID_IKxObjectNotify, false); }

} // namespace Kx::App
