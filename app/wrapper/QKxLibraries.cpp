/*
 * Implements the wrappers for media libraries, playlists, albums, smart views and applications on
 * top of engine objects. A constructor asks the engine for an object; the getters and setters then
 * fetch it with liveObject() on every call and read or write one property by key. Library settings
 * go through a few helpers that take the key, shared by both library classes, and lists travel
 * inside a variant. Results end in m_lastError, written directly, through QKxAccess or through
 * record(). The device conversion queries work differently: they fill a parameter list, run a
 * command on it and return the result without recording it.
 */
#include "QKxLibraries.h"

#include "KxListItf.h"
#include "KxParamList.h"
#include "KxPropertyItf.h"
#include "KxVariant.h"
#include "QKxGuid.h"
#include "QKxObjectFactory.h"
#include "QKxPropId.h"
#include "QKxSlotTables.h"
#include "QKxValueClasses.h"

namespace Kx::App {

using namespace QKxLibrarySettings;

namespace {

// Both library constructors create their object with this type, so the engine type does not tell a
// QKxMediaLibrary from a QKxMyMemoriesLibrary.
constexpr Kx::Guid kMediaLibraryType = Kx::Guid::FromString("{e7067cdd-4e26-de4b-954c-b368f2be437b}");

// A row for a setting read or written by key.
QKxAccess::Slot Setting(const Kx::PropKey& key, QKxAccess::Kind kind)
{
    QKxAccess::Slot slot{"", "", key.category, key.number, kind};
    // Reads and writes use different flags on purpose, so a value just set may not be what the
    // matching getter returns.
    slot.readFlags = kEngine;
    slot.writeFlags = kClientSide;
    return slot;
}

// Reads the list variant of `key` (flags 2) and hands it to `take`.
template <class Take>
Kx::Result ReadListSetting(IKxObject* object, QKxLastError& lastError, const Kx::PropKey& key, Take take)
{
    // The assignment stores the code and gives back the QKxLastError, which converts to Kx::Result
    // for the return, so one statement both records and answers.
    if (object == nullptr)
        return lastError = Kx::EKX_INVALID_POINTER;
    CKxPtr<IKxVariant> value;
    lastError = object->GetPropertyImpl(key, value.ResetForOutput(), kEngine);
    if (Kx::Failed(lastError))
        return lastError;
    // A read that succeeds without delivering a variant becomes a failure here, so `take` can use
    // its argument without a null check.
    if (!value.IsValid())
        return lastError = Kx::EKX_NO_DATA;
    // The answer of `take` is returned but not stored here: the callable has to keep lastError up
    // to date itself, as both callers do.
    return take(value.Get());
}

// Writes a variant that `fill` sets under `key` with `flags`.
template <class Fill>
Kx::Result WriteSetting(IKxObject* object, const Kx::PropKey& key, quint32 flags, Fill fill)
{
    // Unlike ReadListSetting this never touches the last error; callers pass the result to
    // record().
    if (object == nullptr)
        return Kx::EKX_INVALID_POINTER;
    CKxPtr<IKxVariant> value;
    Kx::Result r = createValue(QKxValueClass::kVariant, value.ResetForOutput());
    // Each step runs only if the one before succeeded. When `fill` fails, for instance because the
    // list could not be built, SetPropertyImpl is not called and the stored setting stays as it
    // was.
    if (Kx::Succeeded(r))
        r = fill(value.Get());
    if (Kx::Succeeded(r))
        r = object->SetPropertyImpl(key, value.Get(), flags);
    return r;
}

} // namespace

// A constructor has no result to give: what the creation answered is kept
// (creationResult) and is the wrapper's last error. A creation that fails
// leaves the wrapper empty, and its slots then answer the empty wrapper's
// failure.
QKxMediaLibrary::QKxMediaLibrary() { createOwnEngineObject(Kx::kClassContainer, kMediaLibraryType); }
QKxMyMemoriesLibrary::QKxMyMemoriesLibrary() { createOwnEngineObject(Kx::kClassContainer, kMediaLibraryType); }
QKxPlaylist::QKxPlaylist() { createOwnEngineObject(Kx::kClassContainer, QKxTypeId::kPlaylist); }
QKxAlbum::QKxAlbum() { createOwnEngineObject(Kx::kClassContainer, QKxTypeId::kAlbum); }
QKxSmartView::QKxSmartView() { createOwnEngineObject(Kx::kClassContainer, QKxTypeId::kSmartContainer); }
// An application is created from the item class, while the other wrappers here use the container
// class.
QKxApplication::QKxApplication() { createOwnEngineObject(Kx::kClassItem, QKxTypeId::kApplication); }

// --- settings by key ---------------------------------------------------------

Kx::Result QKxMediaLibrary::readGuidList(const Kx::PropKey& key, QKxOidList& list)
{
    return ReadListSetting(liveObject(), m_lastError, key, [&](IKxVariant* v) -> Kx::Result {
        CKxPtr<IKxGuidList> ids;
        m_lastError = v->GetGuidList(ids.ResetForOutput());
        if (Kx::Failed(m_lastError))
            return m_lastError;
        // Success with a null list counts as zero elements, so the caller gets success and an
        // unchanged list.
        const uint32_t count = ids.IsValid() ? ids->GetCount() : 0;
        for (uint32_t i = 0; i < count; ++i) {
            Kx::Guid id;
            // Each GetAt overwrites the last error, so the returned result is that of the last
            // element. With three ids of which only the second cannot be read, two are appended
            // and the call reports success.
            m_lastError = ids->GetAt(i, &id);
            if (Kx::Succeeded(m_lastError))
                list.append(guidToQUuid(id)); // an element that cannot be read is skipped
        }
        return m_lastError;
    });
}

Kx::Result QKxMediaLibrary::readPropIdList(const Kx::PropKey& key, QKxPropIdList& list)
{
    return ReadListSetting(liveObject(), m_lastError, key, [&](IKxVariant* v) -> Kx::Result {
        CKxPtr<IKxPropIdList> keys;
        m_lastError = v->GetPropIdList(keys.ResetForOutput());
        if (Kx::Failed(m_lastError))
            return m_lastError;
        const uint32_t count = keys.IsValid() ? keys->GetCount() : 0;
        // The loop stops at the first failure, unlike readGuidList. With three keys of which the
        // second cannot be read, one is appended, the third is never asked for, and the failure is
        // returned.
        for (uint32_t i = 0; i < count && Kx::Succeeded(m_lastError); ++i) {
            Kx::PropKey read;
            m_lastError = keys->GetAt(i, &read);
            if (Kx::Succeeded(m_lastError))
                list.append(new QKxPropId(read.category, read.number));
        }
        return m_lastError;
    });
}

QUuid QKxMediaLibrary::readGuid(const Kx::PropKey& key)
{
    return QKxAccess::get<QUuid>(liveObject(), m_lastError, Setting(key, QKxAccess::Kind::Guid));
}

Kx::KxTranscodingProfile QKxMediaLibrary::readProfile(const Kx::PropKey& key)
{
    QVariant value;
    IKxObject* object = liveObject();
    // Uses read() rather than get() because a failure must give kNoProfile. An empty wrapper never
    // reaches the read and records EKX_INVALID_POINTER.
    m_lastError = object != nullptr ? QKxAccess::read(object, Setting(key, QKxAccess::Kind::UInt8), 0, value)
                                    : Kx::EKX_INVALID_POINTER;
    // A stored value of 4 looks the same as kNoProfile; the last error is what tells a real 4 from
    // a failed read.
    return Kx::Succeeded(m_lastError) ? static_cast<Kx::KxTranscodingProfile>(value.value<quint8>()) : kNoProfile;
}

Kx::Result QKxMediaLibrary::writeGuidList(const Kx::PropKey& key, const QKxOidList& list)
{
    // The lambda turns the Qt list into an engine list first. If that fails, its result becomes
    // the result of the whole write and nothing is sent to the object.
    return record(WriteSetting(liveObject(), key, kClientSide, [&](IKxVariant* v) {
        CKxPtr<IKxGuidList> ids;
        const Kx::Result r = createGuidList(list, ids.ResetForOutput());
        return Kx::Succeeded(r) ? v->SetGuidList(ids.Get()) : r;
    }));
}

Kx::Result QKxMediaLibrary::writePropIdList(const Kx::PropKey& key, const QKxPropIdList& list)
{
    // The flags must stay kEngine to match deleteSetting: with kClientSide a new folder list would
    // wait for the commit while disabling the folders takes effect at once.
    return record(WriteSetting(liveObject(), key, kEngine, [&](IKxVariant* v) {
        CKxPtr<IKxPropIdList> keys;
        const Kx::Result r = createPropIdList(list, keys.ResetForOutput());
        return Kx::Succeeded(r) ? v->SetPropIdList(keys.Get()) : r;
    }));
}

Kx::Result QKxMediaLibrary::writeGuid(const Kx::PropKey& key, const QUuid& value)
{
    return QKxAccess::set(liveObject(), m_lastError, Setting(key, QKxAccess::Kind::Guid), value);
}

Kx::Result QKxMediaLibrary::writeProfile(const Kx::PropKey& key, Kx::KxTranscodingProfile profile)
{
    // The profile travels as one byte, the same kind readProfile asks for, so its value must lie
    // within 0 to 255. Changing the kind in one of the two means changing it in both.
    return QKxAccess::set(liveObject(), m_lastError, Setting(key, QKxAccess::Kind::UInt8),
                          static_cast<quint8>(profile));
}

Kx::Result QKxMediaLibrary::deleteSetting(const Kx::PropKey& key)
{
    IKxObject* object = liveObject();
    // The null check comes first because the call goes straight to the engine object, without the
    // checks of the QKxAccess helpers.
    return record(object != nullptr ? object->DeletePropertyImpl(key, kEngine) : Kx::EKX_INVALID_POINTER);
}

QDateTime QKxMediaLibrary::getLastTimeUpdated()
{
    return QKxAccess::get<QDateTime>(liveObject(), m_lastError, Setting(kLastTimeUpdated, QKxAccess::Kind::DateTime));
}

// --- QKxMediaLibrary slots ---------------------------------------------------

Kx::Result QKxMediaLibrary::getSearchLocations(QKxOidList& list) { return readGuidList(kSearchLocations, list); }
QUuid QKxMediaLibrary::getDefaultSaveLocation() { return readGuid(kDefaultSaveLocation); }
Kx::Result QKxMediaLibrary::getAutoGenerateFolders(QKxPropIdList& list)
{
    return readPropIdList(kAutoGenerateFolders, list);
}
quint64 QKxMediaLibrary::getAmountOfFreeSpace()
{
    // This key lies outside the library settings category and the slot is spelled out here, so its
    // flags stay at the defaults of Slot instead of those Setting() assigns.
    return QKxAccess::get<quint64>(liveObject(), m_lastError,
                                   {"getAmountOfFreeSpace", nullptr, kFreeSpace.category, kFreeSpace.number,
                                    QKxAccess::Kind::UInt64});
}
QUuid QKxMediaLibrary::getConversionFormat() { return readGuid(kConversionFormat); }
Kx::KxTranscodingProfile QKxMediaLibrary::getConversionProfile() { return readProfile(kConversionProfile); }
Kx::Result QKxMediaLibrary::setSearchLocations(const QKxOidList& list) { return writeGuidList(kSearchLocations, list); }
Kx::Result QKxMediaLibrary::setDefaultSaveLocation(const QUuid& oid) { return writeGuid(kDefaultSaveLocation, oid); }
Kx::Result QKxMediaLibrary::setAutoGenerateFolders(const QKxPropIdList& list)
{
    return writePropIdList(kAutoGenerateFolders, list);
}
Kx::Result QKxMediaLibrary::setConversionFormat(const QUuid& fid) { return writeGuid(kConversionFormat, fid); }
Kx::Result QKxMediaLibrary::setConversionProfile(Kx::KxTranscodingProfile eProfile)
{
    return writeProfile(kConversionProfile, eProfile);
}
Kx::Result QKxMediaLibrary::disableAutoGenerateFolders() { return deleteSetting(kAutoGenerateFolders); }

Kx::Result QKxMediaLibrary::deviceCommand(uint32_t number, IKxParamList** out,
                                          const std::function<void(IKxParamList*, IKxVariant*, Kx::Result&)>& fill)
{
    IKxObject* object = liveObject();
    // Checked before `out`, so an empty wrapper given a null pointer answers EKX_NOT_INITIALIZED.
    // Both checks come before anything is created, so *out is untouched when either fails.
    if (object == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    if (out == nullptr)
        return Kx::EKX_INVALID_POINTER;
    // Made straight into the caller's pointer: the caller owns it from here,
    // also when a later step fails.
    Kx::Result r = createValue(QKxValueClass::kParamList, out);
    if (Kx::Failed(r))
        return r;
    // One variant serves all parameters in turn; PutParam clears it between uses.
    CKxPtr<IKxVariant> value;
    r = createValue(QKxValueClass::kVariant, value.ResetForOutput());
    // `fill` reports through `r` because it may set several parameters; any failure left there
    // keeps the command from being sent.
    if (Kx::Succeeded(r))
        fill(*out, value.Get(), r);
    if (Kx::Failed(r))
        return r;
    // The same list carries the question in and the answer out. The command is addressed by
    // category and number, for example 32 for the supported formats.
    return object->ExecuteCommandImpl({kConversionCommands, number}, *out);
}

namespace {

// Sets `value` through `set`, clears it after, and stores it under `id`.
template <class Set>
void PutParam(IKxParamList* list, IKxVariant* value, Kx::Result& r, uint32_t id, Set set)
{
    // Testing `r` at every step lets calls be chained without checks between them. If parameter 2
    // fails, the call for parameter 4 does nothing and the first failure is what deviceCommand
    // returns.
    if (Kx::Succeeded(r))
        r = set(value);
    if (Kx::Succeeded(r))
        r = list->SetParam(id, value);
    // Emptied so that the next parameter does not start from this one's value; a failed Clear also
    // stops the chain.
    if (Kx::Succeeded(r))
        r = value->Clear();
}

} // namespace

Kx::Result QKxMediaLibrary::getDeviceSupportedFormats(const QUuid& tid, IKxParamList** ppParamList)
{
    return deviceCommand(kSupportedFormats, ppParamList, [&](IKxParamList* list, IKxVariant* value, Kx::Result& r) {
        PutParam(list, value, r, 1, [&](IKxVariant* v) { return v->SetGuid(quuidToGuid(tid)); });
    });
}

Kx::Result QKxMediaLibrary::getDeviceSupportedProfileInfo(const QUuid& tid, const QUuid& fid,
                                                          Kx::KxTranscodingProfile eProfile,
                                                          IKxParamList** ppParamList)
{
    return deviceCommand(kSupportedProfileInfo, ppParamList,
                         [&](IKxParamList* list, IKxVariant* value, Kx::Result& r) {
                             PutParam(list, value, r, 1, [&](IKxVariant* v) { return v->SetGuid(quuidToGuid(tid)); });
                             PutParam(list, value, r, 2, [&](IKxVariant* v) { return v->SetGuid(quuidToGuid(fid)); });
                             // The ids are fixed keys, not positions: there is no parameter 3
                             // here. The profile goes as 32 bits, unlike the stored setting, which
                             // is one byte.
                             PutParam(list, value, r, 4, [&](IKxVariant* v) {
                                 return v->SetUInt32(static_cast<uint32_t>(eProfile));
                             });
                         });
}

// --- QKxMyMemoriesLibrary ----------------------------------------------------

Kx::Result QKxMyMemoriesLibrary::getSearchLocations(const QKxPropId& propId, QKxOidList& list)
{
    // The key must name a setting that holds a GUID list, since readGuidList asks the variant for
    // that type. This overload also hides the base getter without a key when called on this class.
    return readGuidList(propId.key(), list);
}
QUuid QKxMyMemoriesLibrary::getSaveLocation(const QKxPropId& propId) { return readGuid(propId.key()); }
Kx::Result QKxMyMemoriesLibrary::getAutoGenerateFolders(const QKxPropId& propId, QKxPropIdList& list)
{
    return readPropIdList(propId.key(), list);
}
QUuid QKxMyMemoriesLibrary::getConversionFormat(const QKxPropId& propId) { return readGuid(propId.key()); }
Kx::KxTranscodingProfile QKxMyMemoriesLibrary::getConversionProfile(const QKxPropId& propId)
{
    // As in the base class, a failed read gives kNoProfile and the reason is in the last error.
    return readProfile(propId.key());
}
Kx::Result QKxMyMemoriesLibrary::setSearchLocations(const QKxPropId& propId, const QKxOidList& list)
{
    return writeGuidList(propId.key(), list);
}
Kx::Result QKxMyMemoriesLibrary::setSaveLocation(const QKxPropId& propId, const QUuid& oid)
{
    return writeGuid(propId.key(), oid);
}
Kx::Result QKxMyMemoriesLibrary::setAutoGenerateFolders(const QKxPropId& propId, const QKxPropIdList& list)
{
    // Reaches the engine at once, whereas the other setters of this class change the client-side
    // value.
    return writePropIdList(propId.key(), list);
}
Kx::Result QKxMyMemoriesLibrary::setConversionFormat(const QKxPropId& propId, const QUuid& fid)
{
    return writeGuid(propId.key(), fid);
}
Kx::Result QKxMyMemoriesLibrary::setConversionProfile(const QKxPropId& propId, Kx::KxTranscodingProfile eProfile)
{
    return writeProfile(propId.key(), eProfile);
}
Kx::Result QKxMyMemoriesLibrary::disableAutoGenerateFolders(const QKxPropId& propId)
{
    return deleteSetting(propId.key());
}

// --- titles, smart views, applications ---------------------------------------

QString QKxPlaylist::getTitle() { return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Title::kTitle); }
Kx::Result QKxPlaylist::setTitle(const QString& strItemTitle)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Title::kTitle, strItemTitle);
}
// Playlist and album use the same title slot, so a change to that slot affects both.
QString QKxAlbum::getTitle() { return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Title::kTitle); }
Kx::Result QKxAlbum::setTitle(const QString& strTitle)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Title::kTitle, strTitle);
}

Kx::Result QKxSmartView::getViewPropIdList(QKxPropIdList& list)
{
    IKxObject* object = liveObject();
    if (object == nullptr)
        return record(Kx::EKX_INVALID_POINTER);
    CKxPtr<IKxVariant> value;
    // Read with kClientSide, which is why ReadListSetting, fixed to kEngine, is not used here.
    Kx::Result r = object->GetPropertyImpl(kViewProperties, value.ResetForOutput(), kClientSide);
    CKxPtr<IKxPropIdList> keys;
    if (Kx::Succeeded(r))
        r = value.IsValid() ? value->GetPropIdList(keys.ResetForOutput()) : Kx::EKX_NO_DATA;
    // After a failure the count is zero and the loop is skipped, so `r` keeps the original error;
    // a null key list after a success gives success with nothing appended.
    const uint32_t count = Kx::Succeeded(r) && keys.IsValid() ? keys->GetCount() : 0;
    // Works on a local result and records it once at the end, so the last error never holds a
    // value from the middle of the walk.
    for (uint32_t i = 0; i < count && Kx::Succeeded(r); ++i) {
        Kx::PropKey read;
        r = keys->GetAt(i, &read);
        if (Kx::Succeeded(r))
            list.append(new QKxPropId(read.category, read.number));
    }
    return record(r);
}

QString QKxApplication::getVendor()
{
    // The slot carries the key, value kind and flags, so the application getters differ just in
    // slot and C++ type; the type asked for has to suit the slot's kind.
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Application::kVendor);
}
QString QKxApplication::getVersion()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Application::kVersion);
}
QString QKxApplication::getParentName()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Application::kParentName);
}
bool QKxApplication::getSilentInstallFlag()
{
    return QKxAccess::get<bool>(liveObject(), m_lastError, QKxSlots::Application::kSilentInstallFlag);
}
Kx::Result QKxApplication::setSilentInstallFlag(bool fSilentInstallation)
{
    // Shares its slot with the getter, so both address one property.
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Application::kSilentInstallFlag, fSilentInstallation);
}
QString QKxApplication::getUid()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Application::kUid);
}
quint64 QKxApplication::getFileSize()
{
    return QKxAccess::get<quint64>(liveObject(), m_lastError, QKxSlots::Application::kFileSize);
}
Kx::Result QKxApplication::setFileSize(quint64 uiFileSize)
{
    // A slot holds separate read and write flags, so whether getFileSize sees this value at once
    // depends on what kFileSize sets for each.
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Application::kFileSize, uiFileSize);
}

} // namespace Kx::App
