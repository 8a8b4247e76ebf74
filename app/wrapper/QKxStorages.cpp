/*
 * Gives the application typed access to storages and optical drives: properties, object lookup,
 * searches, change logs, ripping, burning and ejecting. Calls go down through sendCommand, which
 * runs one engine command with a parameter list; progress comes back up through
 * commandNotification, where answerProgress turns it into a signal. The answer to a notification
 * is also how a cancel reaches the engine: the cancel methods only set m_cancel, and the next
 * progress answer carries it. Starting a rip, burn or erase clears that flag first.
 */
#include "QKxStorages.h"

#include "KxEnumeratorItf.h"
#include "KxListItf.h"
#include "KxParamList.h"
#include "KxVariant.h"
#include "QKxGuid.h"
#include "QKxListEnd.h"
#include "QKxObjectFactory.h"
#include "QKxParamBuilder.h"
#include "QKxValueClasses.h"

#include <QFileInfo>

namespace Kx::App {

using namespace QKxDisc;

namespace {

// The name is in the common category, while the label is a property of the storage itself, so the
// two can differ.
constexpr Kx::PropKey kStorageName{QKxObject::kCommonCategory, 96};
constexpr Kx::PropKey kStorageLabel{kStorageCategory, 16};
constexpr Kx::PropKey kSizeTotal{kStorageCategory, 32};
constexpr Kx::PropKey kSizeFree{kStorageCategory, 48};
constexpr Kx::PropKey kReadOnly{kStorageCategory, 64};
constexpr Kx::PropKey kMcdi{kMediaCategory, 464};
constexpr Kx::PropKey kCddbDiscId{kAudioCategory, 224};
// The recorder properties describe the disc in the drive. Times and storage sizes are separate
// properties, and neither is computed from the other.
constexpr Kx::PropKey kAvailableTime{kRecorderCategory, 32};
constexpr Kx::PropKey kMediaPresent{kRecorderCategory, 48};
constexpr Kx::PropKey kMediaRecordable{kRecorderCategory, 64};
constexpr Kx::PropKey kTotalTime{kRecorderCategory, 80};
constexpr Kx::PropKey kUsedTime{kRecorderCategory, 96};

// The format of a rip's output file by its suffix (case-sensitive); null
// for another one.
Kx::Guid FormatOfSuffix(const QString& suffix)
{
    // The suffix is compared without its dot and exactly: "mp3" finds kFormatMp3, while "MP3" and
    // "flac" match no row.
    static const struct {
        const char* suffix;
        Kx::Guid format;
    } rows[] = {{"m4a", kFormatM4a}, {"mp3", kFormatMp3}, {"wav", kFormatWav}, {"wma", kFormatWma}, {"aac", kFormatAac}};
    for (const auto& row : rows) {
        if (suffix == QLatin1String(row.suffix))
            return row.format;
    }
    // The null Guid is the "unknown" mark that ripTrack tests with IsNull().
    return Kx::Guid();
}

// These tell answerProgress which states come with a progress value. State 3 is one for a rip but
// not for a burn; in the remaining states the progress parameter isn't even read.
bool RipStates(quint32 state) { return state == 1 || state == 3; }
bool BurnStates(quint32 state) { return state == 1; }

} // namespace

// --- QKxStorage ------------------------------------------------------------

QString QKxStorage::getStorageName() { return valueOf(&QKxStorage::getPropertyString, kStorageName); }

QString QKxStorage::getStorageLabel() { return valueOf(&QKxStorage::getPropertyString, kStorageLabel); }

quint64 QKxStorage::getStorageSizeTotal() { return valueOf(&QKxStorage::getPropertyUInt64, kSizeTotal); }

quint64 QKxStorage::getStorageSizeFree() { return valueOf(&QKxStorage::getPropertyUInt64, kSizeFree); }

bool QKxStorage::isReadOnly() { return valueOf(&QKxStorage::getPropertyBool, kReadOnly); }

// Looks an object up by id through the engine's enumerator and wraps it. *object is not touched
// before the engine has found something, so set it to null beforehand if it is examined after a
// failure. An empty wrapper answers EKX_INVALID_POINTER here, not EKX_NOT_INITIALIZED as the
// searches do.
Kx::Result QKxStorage::getStorageObject(const QUuid& oid, QKxObject** object)
{
    IKxObject* engine = liveObject();
    if (engine == nullptr)
        return record(Kx::EKX_INVALID_POINTER);
    if (object == nullptr)
        return record(Kx::EKX_INVALID_POINTER);
    CKxPtr<IKxObjectEnumerator> enumerator;
    Kx::Result r = record(enumerator.QueryFrom(engine));
    if (Kx::Failed(r))
        return r;
    CKxPtr<IKxObject> found;
    r = record(enumerator->GetObject(quuidToGuid(oid), found.ResetForOutput()));
    if (Kx::Failed(r))
        return r;
    // The lookup can succeed and still yield no object; that becomes EKX_NOT_FOUND, so success
    // means a wrapper was asked for.
    return record(found.IsValid() ? createWrapperObject(found.Get(), object) : Kx::EKX_NOT_FOUND);
}

Kx::Result QKxStorage::refreshStorage() { return Kx::EKX_NOT_IMPLEMENTED; }

// Runs command `number` of `set`. `params` goes both ways: an empty pointer is filled with a new
// list, and because it is a reference the caller can read the reply from that list afterwards, as
// getSupportedOutputFormats does. The result is not recorded here; callers that want it as the
// last error wrap the call in record().
Kx::Result QKxStorage::sendCommand(const Kx::Guid& set, uint32_t number, CKxPtr<IKxParamList>& params)
{
    IKxObject* engine = liveObject();
    if (engine == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    if (!params.IsValid()) {
        const Kx::Result made = createValue(QKxValueClass::kParamList, params.ResetForOutput());
        if (Kx::Failed(made))
            return made;
    }
    return engine->ExecuteCommandImpl(Kx::PropKey{set, number}, params.Get());
}

Kx::Result QKxStorage::eject()
{
    // Answers what m_lastError holds after liveObject() found no engine object, not a code of its
    // own.
    if (liveObject() == nullptr)
        return m_lastError;
    CKxPtr<IKxParamList> params;
    return record(sendCommand(kStorageCommands, kStorageEject, params));
}

// Starts a search whose hits the caller fetches from `context`. A rules object without a rule list
// is refused like a null one.
Kx::Result QKxStorage::searchObjects(QKxSearchRules* rules, QKxSearchContext& context)
{
    IKxObject* engine = liveObject();
    if (engine == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    if (rules == nullptr || rules->ruleList() == nullptr)
        return record(Kx::EKX_INVALID_PARAMETER);
    return record(context.begin(engine, rules->ruleList()));
}

// Runs the search to its end and appends the hits; `list` is not cleared first. With hits A, one
// without an object, then B, it gains A and B and the answer is the result of starting the search.
Kx::Result QKxStorage::searchObjects(QKxSearchRules* rules, QKxObjectList& list)
{
    QKxSearchContext context;
    const Kx::Result r = searchObjects(rules, context);
    if (Kx::Failed(r))
        return r;
    // Only the engine's end of the hits ends the list quietly; a hit without
    // an object is skipped; any other failure is the answer (the hits so far
    // stay in `list`).
    for (;;) {
        QKxObject* hit = nullptr;
        const Kx::Result next = context.getNext(&hit);
        // Must come before the failure test, or an end mark that counts as a failure would be
        // handed to the caller as an error.
        if (QKxListEnd::reached(next))
            return r;
        if (next == Kx::EKX_NO_DATA)
            continue;
        if (Kx::Failed(next))
            return next;
        list.append(hit);
    }
}

// Only prepares and starts the search. The result covers the preparation; hits and later failures
// come through `context`.
Kx::Result QKxStorage::searchObjectsAsync(QKxSearchRules* rules, QKxAsyncSearchContext& context)
{
    IKxObject* engine = liveObject();
    if (engine == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    if (rules == nullptr || rules->ruleList() == nullptr)
        return record(Kx::EKX_INVALID_PARAMETER);
    // From a slot on the search's own thread the running search cannot be
    // waited for, so it cannot be replaced.
    if (context.runsHere())
        return record(Kx::EKX_BUSY);
    // The thread starts only after a successful prepare, so it never runs on a half-set search.
    const Kx::Result r = record(context.prepare(engine, rules->ruleList()));
    if (Kx::Succeeded(r))
        context.start(QThread::InheritPriority);
    return r;
}

Kx::Result QKxStorage::enumChangelog(quint64 anchor, QKxChangeLogContext& context)
{
    IKxObject* engine = liveObject();
    if (engine == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    // Passes the null Guid where the other overload passes the parent's id.
    return record(context.begin(engine, anchor, Kx::Guid()));
}

Kx::Result QKxStorage::enumChangelog(quint64 anchor, const QUuid& parent, QKxChangeLogContext& context)
{
    IKxObject* engine = liveObject();
    if (engine == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    return record(context.begin(engine, anchor, quuidToGuid(parent)));
}

// Shared answer to all progress notifications: reads the state, reads and emits the progress if
// `progressStates` accepts the state, then answers. State 1 with progress 40 emits 40; state 2
// emits nothing. Being a template defined in this .cpp, it can only be instantiated from here.
template <class Emit>
Kx::Result QKxStorage::answerProgress(IKxParamList* params, bool (*progressStates)(quint32),
                                      const std::atomic<bool>& cancel, Emit emitProgress)
{
    // Comes before the cancel test, so a notification without parameters answers
    // EKX_INVALID_POINTER even after a cancel.
    if (params == nullptr)
        return record(Kx::EKX_INVALID_POINTER);
    CKxPtr<IKxVariant> value;
    uint32_t state = 0;
    Kx::Result r = params->GetParam(Param::kState, value.ResetForOutput());
    // A parameter can be read successfully and still be empty; the check keeps a null value from
    // being used.
    if (Kx::Succeeded(r))
        r = value.IsValid() ? value->GetUInt32(&state) : Kx::EKX_NO_DATA;
    if (Kx::Succeeded(r) && progressStates(state)) {
        uint32_t progress = 0;
        r = params->GetParam(Param::kProgress, value.ResetForOutput());
        if (Kx::Succeeded(r))
            r = value.IsValid() ? value->GetUInt32(&progress) : Kx::EKX_NO_DATA;
        if (Kx::Succeeded(r))
            emitProgress(static_cast<int>(progress));
    }
    // The flag is read after the emit, so a directly connected slot that cancels is heard in this
    // same answer. A cancel outranks a read failure.
    return record(cancel.load() ? Kx::EKX_CANCELLED : r);
}

// --- QKxCDInputStorage -----------------------------------------------------

QKxCDInputStorage::~QKxCDInputStorage() { cutSink(); }

// Notifications of other sets or codes are answered KX_OK without looking at the cancel flag, so
// only the two progress codes can stop a rip.
Kx::Result QKxCDInputStorage::commandNotification(Kx::KxCmdId command, IKxParamList* parameters)
{
    if (command.commandSet != kDiscNotifications)
        return Kx::KX_OK;
    if (command.code == kRippingProgress)
        return answerProgress(parameters, RipStates, m_cancel, [this](int p) { emit rippingProgress(p); });
    if (command.code == kTranscodingProgress)
        return answerProgress(parameters, RipStates, m_cancel, [this](int p) { emit transcodingProgress(p); });
    return Kx::KX_OK;
}

// These four values are used only by ripTrack with KxProfileStored; the other profiles bring their
// own numbers.
void QKxCDInputStorage::resetEncoderValues()
{
    m_bitRate = kDefaultBitRate;
    m_bitRateMode = Kx::KxBitrateModeDefault;
    m_qualityVBR = Kx::KxQualityVBRDefault;
    m_aacProfile = Kx::KxAACProfileDefault;
}

Kx::Result QKxCDInputStorage::getMCDI(QByteArray& mcdi) { return getPropertyBytes(kMcdi, mcdi); }

QString QKxCDInputStorage::getCDDBDiscID() { return valueOf(&QKxCDInputStorage::getPropertyString, kCddbDiscId); }

// The same request as QKxStorage::eject, but sent as a disc command instead of a storage command.
Kx::Result QKxCDInputStorage::eject()
{
    if (liveObject() == nullptr)
        return m_lastError;
    CKxPtr<IKxParamList> params;
    return record(sendCommand(kDiscCommands, kDiscEject, params));
}

// Sends an empty list and reads the formats from that same list, into which the engine puts its
// reply. Formats are appended to `list`, all or none.
Kx::Result QKxCDInputStorage::getSupportedOutputFormats(QList<QUuid>& list)
{
    CKxPtr<IKxParamList> params;
    Kx::Result r = sendCommand(kDiscCommands, kOutputFormats, params);
    if (Kx::Failed(r))
        return r;
    CKxPtr<IKxVariant> value;
    CKxPtr<IKxGuidList> formats;
    r = params->GetParam(Param::kFormatList, value.ResetForOutput());
    if (Kx::Succeeded(r))
        r = value.IsValid() ? value->GetGuidList(formats.ResetForOutput()) : Kx::EKX_NO_DATA;
    // Covers two cases: a real failure keeps its code, while a success without a list becomes
    // EKX_NO_DATA.
    if (Kx::Failed(r) || !formats.IsValid())
        return Kx::Failed(r) ? r : Kx::EKX_NO_DATA;
    // Collected apart so that a failure halfway changes nothing: if the last of three reads fails,
    // none of the three reaches the caller.
    QList<QUuid> read;
    const uint32_t count = formats->GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        Kx::Guid format;
        r = formats->GetAt(i, &format);
        if (Kx::Failed(r))
            return r; // within the count: the caller's list stays as it was
        read.append(guidToQUuid(format));
    }
    list.append(read);
    return Kx::KX_OK;
}

void QKxCDInputStorage::setMP3parameters(quint32 bitRate, Kx::KxBitrateMode mode)
{
    m_bitRate = bitRate;
    m_bitRateMode = mode;
}

void QKxCDInputStorage::setAACparameters(quint32 bitRate, Kx::KxAudioAACProfile profile)
{
    m_bitRate = bitRate;
    m_aacProfile = profile;
}

void QKxCDInputStorage::setM4Aparameters(quint32 bitRate, Kx::KxAudioAACProfile profile)
{
    setAACparameters(bitRate, profile);
}

void QKxCDInputStorage::setWMAparameters(quint32 bitRate, Kx::KxBitrateMode mode, Kx::KxQualityVBR quality)
{
    m_bitRate = bitRate;
    m_bitRateMode = mode;
    m_qualityVBR = quality;
}

// Rips one track. The profile picks four encoder values, which are sent along with the track, file
// and format. Success means the engine accepted the command; progress arrives through
// commandNotification.
Kx::Result QKxCDInputStorage::ripTrack(const QUuid& trackId, const QUuid& outputFormat, const QString& outputFile,
                                       Kx::KxTranscodingProfile profile, bool writeMetadata)
{
    // Without this, a cancel left from an earlier rip would stop the new one at its first progress
    // notification.
    m_cancel.store(false);
    if (liveObject() == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    QKxParamBuilder params;
    if (Kx::Failed(params.result()))
        return params.result();
    params.put(Param::kTrack, [&](IKxVariant* v) { return v->SetGuid(quuidToGuid(trackId)); });
    params.put(Param::kMetadata, [&](IKxVariant* v) { return v->SetBool(writeMetadata); });
    params.put(Param::kOutputFile, [&](IKxVariant* v) { return setTextOf(v, outputFile); });
    params.put(Param::kOutputFormat, [&](IKxVariant* v) { return v->SetGuid(quuidToGuid(outputFormat)); });

    // The medium set, which is also the starting point for the low and high profiles: they replace
    // the other values but keep mode 1.
    quint32 bitRate = 192, mode = 1, quality = 50;
    quint8 aac = 2;
    switch (profile) {
    case Kx::KxProfileStored:
        bitRate = m_bitRate;
        mode = m_bitRateMode;
        quality = m_qualityVBR;
        aac = m_aacProfile;
        break;
    case Kx::KxProfileLow:
        bitRate = 96;
        quality = 25;
        aac = 1;
        break;
    case Kx::KxProfileHigh: {
        const Kx::Guid format = quuidToGuid(outputFormat);
        // The high profile asks for 256 with M4A and AAC and 320 with the other formats.
        bitRate = format == kFormatM4a || format == kFormatAac ? 256 : 320;
        quality = 98;
        aac = 3;
        break;
    }
    default: // the medium set
        break;
    }
    // Zero means "don't send". Only the stored profile can produce it: after setMP3parameters(0,
    // mode) the bit rate is left out of the command.
    if (bitRate != 0)
        params.put(Param::kBitRate, [&](IKxVariant* v) { return v->SetUInt32(bitRate); });
    if (mode > 0)
        params.put(Param::kRateMode, [&](IKxVariant* v) { return v->SetUInt32(mode); });
    if (quality > 0)
        params.put(Param::kVbrQuality, [&](IKxVariant* v) { return v->SetUInt32(quality); });
    if (aac > 0)
        params.put(Param::kAacProfile, [&](IKxVariant* v) { return v->SetUInt8(aac); });
    // One test covers all the puts above; if any value could not be set, nothing is sent.
    if (Kx::Failed(params.result()))
        return params.result();
    return sendCommand(kDiscCommands, kRipTrack, params.list());
}

// Takes the format from the file name: "01.mp3" rips as MP3, while "01.flac" answers
// EKX_NOT_SUPPORTED_FORMAT before any command is sent. QFileInfo::suffix() gives the part after
// the last dot.
Kx::Result QKxCDInputStorage::ripTrack(const QUuid& trackId, const QString& outputFile,
                                       Kx::KxTranscodingProfile profile, bool writeMetadata)
{
    m_cancel.store(false);
    const Kx::Guid format = FormatOfSuffix(QFileInfo(outputFile).suffix());
    if (format.IsNull())
        return record(Kx::EKX_NOT_SUPPORTED_FORMAT);
    return ripTrack(trackId, guidToQUuid(format), outputFile, profile, writeMetadata);
}

// Sends nothing to the engine. A running rip sees EKX_CANCELLED as the answer to its next progress
// notification, and the flag stays set until the next ripTrack. Without a rip the call still
// answers KX_OK.
Kx::Result QKxCDInputStorage::cancelRipping()
{
    m_cancel.store(true);
    return Kx::KX_OK;
}

// --- QKxCDOutputStorage ----------------------------------------------------

QKxCDOutputStorage::~QKxCDOutputStorage() { cutSink(); }

Kx::Result QKxCDOutputStorage::commandNotification(Kx::KxCmdId command, IKxParamList* parameters)
{
    if (command.commandSet != kDiscNotifications)
        return Kx::KX_OK;
    switch (command.code) {
    case kBurningProgress:
        return answerProgress(parameters, BurnStates, m_cancel, [this](int p) { emit burningProgress(p); });
    case kBurnPreparing:
        return answerProgress(parameters, BurnStates, m_cancel, [this](int p) { emit burnPreparingProgress(p); });
    // These two have no signal, but they must still go through answerProgress so that a cancel is
    // answered during these phases too.
    case kTranscodingProgress:
    case kBurnAnswered:
        return answerProgress(parameters, BurnStates, m_cancel, [](int) {});
    default:
        return Kx::KX_OK;
    }
}

quint32 QKxCDOutputStorage::getCDTotalTime() { return valueOf(&QKxCDOutputStorage::getPropertyUInt32, kTotalTime); }

quint32 QKxCDOutputStorage::getCDAvailableTime()
{
    return valueOf(&QKxCDOutputStorage::getPropertyUInt32, kAvailableTime);
}

quint32 QKxCDOutputStorage::getCDUsedTime() { return valueOf(&QKxCDOutputStorage::getPropertyUInt32, kUsedTime); }

bool QKxCDOutputStorage::getMediaIsPresent() { return valueOf(&QKxCDOutputStorage::getPropertyBool, kMediaPresent); }

bool QKxCDOutputStorage::getMediaIsRecordable()
{
    return valueOf(&QKxCDOutputStorage::getPropertyBool, kMediaRecordable);
}

// Common path of burn and erase: clears the cancel, checks the disc, turns each (parameter id,
// flag) pair into a bool parameter and sends the command.
Kx::Result QKxCDOutputStorage::discWork(uint32_t number, std::initializer_list<std::pair<uint32_t, bool>> flags)
{
    m_cancel.store(false);
    if (liveObject() == nullptr)
        return m_lastError;
    // The disc must tell its free space before anything is written to it.
    quint64 free = 0;
    // Only the success of this read counts; the value in `free` is not compared with anything.
    Kx::Result r = getPropertyUInt64(kSizeFree, free);
    if (Kx::Failed(r))
        return r;
    QKxParamBuilder params;
    r = record(params.result());
    if (Kx::Failed(r))
        return r;
    // The binding is captured under a name of its own: clang 14 cannot
    // capture a structured binding.
    for (const auto& [id, on] : flags)
        params.put(id, [value = on](IKxVariant* v) { return v->SetBool(value); });
    if (Kx::Failed(params.result()))
        return record(params.result());
    return record(sendCommand(kDiscCommands, number, params.list()));
}

// Note the order: burn(true, false) sends kSimulate false and kEject true.
Kx::Result QKxCDOutputStorage::burn(bool eject, bool simulate)
{
    return discWork(kBurn, {{Param::kSimulate, simulate}, {Param::kEject, eject}});
}

Kx::Result QKxCDOutputStorage::erase(bool fullErase) { return discWork(kErase, {{Param::kFullErase, fullErase}}); }

// Doesn't go through discWork, so it neither reads the free space nor clears a pending cancel.
Kx::Result QKxCDOutputStorage::eject()
{
    if (liveObject() == nullptr)
        return m_lastError;
    CKxPtr<IKxParamList> params;
    return record(sendCommand(kDiscCommands, kDiscEject, params));
}

// Serves burn and erase alike, as both use the one flag. It takes effect at the next notification
// that answerProgress handles.
Kx::Result QKxCDOutputStorage::cancelProgress()
{
    m_cancel.store(true);
    return Kx::KX_OK;
}

} // namespace Kx::App
