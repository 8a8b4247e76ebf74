/*
 * Turns the values a phone reports for a file into the properties, attributes, type and resources
 * of a framework object, and opens the streams that carry its data. Refresh reads the values and
 * hands them to ApplyValues, which rewrites the media properties only if size or modified time
 * differ or the caller forces it; in that case Refresh also copies the pictures. ApplyValues and
 * Initialize share m_contentSized, so that the content resource is not added twice. Pictures are
 * kept as local copies in the engine database, while content, icon and a thumbnail not yet copied
 * are streamed from the phone. Property descriptions come either from fixed lists per type or live
 * from the phone.
 */
#include "WpdFile.h"

#include "KxDatabaseIf.h"
#include "KxPropertyList.h"
#include "KxResourceManager.h"
#include "KxString.h"
#include "KxVariant.h"
#include "KxWpdFormatMaps.h"
#include "KxWpdResourceStream.h"
#include "KxWpdResult.h"
#include "WpdContainer.h"
#include "WpdObjectWalk.h"

#include <map>
#include <mutex>
#include "WpdFileKeys.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

namespace Kx::Wpd {

namespace {

constexpr uint32_t kAttrReadable = 0x1;
// Two bits that ApplyValues sets together from the phone's single "can delete" value.
// GetResourceStreamImpl asks for 0x2 before it opens for writing, and DeletePhoneChild asks for
// 0x4 before it deletes.
constexpr uint32_t kAttrWritableDeletable = 0x6;
constexpr uint32_t kAttrHidden = 0x8;
constexpr uint32_t kAttrSystem = 0x10;
// Refresh flag: write the media properties and copy the pictures even when size and modified time
// are unchanged.
constexpr uint32_t kForceMedia = 0x1;
constexpr uint32_t kResourceCopyChunk = 65536;
constexpr uint32_t kFlushWaitMs = 10000;

constexpr uint32_t kTypeUInt32 = 19;
constexpr uint32_t kTypeUInt64 = 20;
constexpr uint32_t kTypeString = 30;
constexpr uint32_t kTypeDateTime = 10;
// Stands for "no bound" in both the minimum and the maximum of a description, so a minimum of this
// value does not demand a huge number.
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// The framework keys of the media properties.
constexpr Guid kMediaCat = Guid::FromString("{CE7A4115-640B-C149-A055-4BF3D069C9ED}");
constexpr Guid kAudioCat = Guid::FromString("{5A811F27-5818-F743-8450-0D5DEB5E2534}");
constexpr Guid kVideoCat = Guid::FromString("{5805292B-724F-9847-AB6D-EE6062725490}");

// How WriteMediaProperties reads a row's value and which values it leaves out. Comment is Text
// without one trailing space, and Year keeps only the year of a date.
enum class Read : uint8_t { Text, UInt32, Float, Year, UInt64, Bool, Comment };
// Single bits, so that one row can serve several types: kImage | kVideo is 6, which matches a
// video (2) but not an audio file (1).
enum TypeMask : uint8_t { kAudio = 1, kVideo = 2, kImage = 4 };

// One media property: the phone's key, how its value is read, the framework key it is stored
// under, and the file types it applies to.
struct MediaRow {
    PropKey wpd;
    Read read;
    PropKey kx;
    uint8_t types;
};

// In the order they are written.
constexpr MediaRow kMediaRows[] = {
    {wpdkey::kMusicAlbum, Read::Text, {kMediaCat, 240}, kAudio},
    {wpdkey::kMusicTrack, Read::UInt32, {kAudioCat, 80}, kAudio},
    {wpdkey::kMusicLyrics, Read::Text, {kAudioCat, 112}, kAudio},
    {wpdkey::kMusicMood, Read::Text, {kAudioCat, 128}, kAudio},
    {wpdkey::kAudioBitRate, Read::UInt32, {kAudioCat, 16}, kAudio},
    {wpdkey::kAudioChannelCount, Read::Float, {kAudioCat, 144}, kAudio},
    {wpdkey::kVideoFrameRate, Read::UInt32, {kVideoCat, 96}, kVideo},
    {wpdkey::kMediaWidth, Read::UInt32, {kMediaCat, 192}, kImage | kVideo},
    {wpdkey::kMediaHeight, Read::UInt32, {kMediaCat, 208}, kImage | kVideo},
    {wpdkey::kMediaTitle, Read::Text, {kMediaCat, 128}, kAudio | kVideo},
    {wpdkey::kMediaArtist, Read::Text, {kMediaCat, 224}, kAudio | kVideo},
    {wpdkey::kMediaComposer, Read::Text, {kMediaCat, 64}, kAudio | kVideo},
    {wpdkey::kMediaReleaseDate, Read::Year, {kMediaCat, 96}, kAudio | kVideo},
    {wpdkey::kMediaGenre, Read::Text, {kMediaCat, 48}, kAudio | kVideo},
    {wpdkey::kMediaDescription, Read::Comment, {kMediaCat, 336}, kAudio | kVideo},
    {wpdkey::kMediaDuration, Read::UInt64, {kMediaCat, 144}, kAudio | kVideo},
    {wpdkey::kMediaSampleRate, Read::UInt32, {kAudioCat, 64}, kAudio | kVideo},
    {pd::kObjectIsDrmProtected, Read::Bool, {kMediaCat, 1120}, kAudio | kVideo},
};

// A type without media rows gives 0, which makes WriteMediaProperties return before it looks at
// the table.
uint8_t MaskOf(const Guid& type)
{
    if (type == kKxTypeAudio)
        return kAudio;
    if (type == kKxTypeVideo)
        return kVideo;
    if (type == kKxTypeImage)
        return kImage;
    return 0;
}

// A missing value or one of another kind reads as false, so a file whose "can delete" the phone
// does not report ends up readable only.
bool PhoneBool(const pd::Values& values, const PropKey& key)
{
    bool b = false;
    return values.GetBool(key, &b) == pd::Status::Ok && b;
}

// Sets a property; its own answer is not looked at (one bad value never
// fails the file).
void Put(IKxObject* object, const PropKey& key, CKxVariant* value)
{
    Kx::IgnoreResult(object->SetProperty(key, value)); // a value the object refuses is left out
}

// Reads the stored time for the comparison in ApplyValues. An absent or unreadable value gives 0,
// the same as a stored 0.
int64_t StoredSeconds(IKxObject* object, const PropKey& key)
{
    CKxPtr<IKxVariant> value;
    int64_t seconds = 0;
    if (Failed(object->GetPropertyImpl(key, value.ResetForOutput(), kPropFlagsPublic)) || !value ||
        Failed(value->GetDateTimeValue(&seconds)))
        return 0;
    return seconds;
}

// The counterpart of StoredSeconds for sizes, with 0 again standing for a value that is absent.
// Initialize also uses it to check that the noted content size really was stored.
uint64_t StoredUInt64(IKxObject* object, const PropKey& key)
{
    CKxPtr<IKxVariant> value;
    uint64_t n = 0;
    if (Failed(object->GetPropertyImpl(key, value.ResetForOutput(), kPropFlagsPublic)) || !value ||
        Failed(value->GetUInt64(&n)))
        return 0;
    return n;
}

CKxPtr<CKxPropertyList> SizeList(uint64_t size)
{
    CKxPtr<CKxPropertyList> list(new CKxPropertyList());
    CKxPtr<CKxVariant> v(new CKxVariant(size));
    CheckResult(list->SetValue(kKxResourceSizeKey, v));
    return list;
}

// The fixed descriptions of a phone file of one type: name and size for
// every type; album, title, artist and duration for audio and video; the
// bit rate for audio.
class FilePropInfoList : public CKxPropInfoList {
public:
    explicit FilePropInfoList(const Guid& type)
    {
        // After the key come kind, value type, flags, description, minimum, maximum and option, as
        // in the CKxPropInfo made by GetPropInfoList. The name allows 1 to 255 and has the 0x2 bit
        // that LiveDescription sets for a writable property; the other rows here have only 0x1.
        Add(kKxFileNameKey, 1, kTypeString, 0x103, u"File name", 1, 255, 0);
        Add(kKxFileSizeKey, 1, kTypeUInt64, 0x1, u"File size", kNoLimit, kNoLimit, 0);
        if (type != kKxTypeAudio && type != kKxTypeVideo)
            return;
        Add({kMediaCat, 240}, 1, kTypeString, 0x1, u"Album", kNoLimit, kNoLimit, 0);
        Add({kMediaCat, 128}, 1, kTypeString, 0x1, u"Title", kNoLimit, kNoLimit, 0);
        Add({kMediaCat, 224}, 1, kTypeString, 0x1, u"Artist", kNoLimit, kNoLimit, 0);
        Add({kMediaCat, 144}, 1, kTypeUInt64, 0x1, u"Duration", kNoLimit, kNoLimit, 0);
        if (type == kKxTypeAudio)
            Add({kAudioCat, 16}, 1, kTypeUInt32, 0x1, u"Audio bit rate", kNoLimit, kNoLimit, 0);
    }
};

// The descriptions of a file in a media library: its type's rows and the
// time it was added to the library.
class MediaFilePropInfoList : public FilePropInfoList {
public:
    explicit MediaFilePropInfoList(const Guid& type) : FilePropInfoList(type)
    {
        Add(kKxAddedToLibraryKey, 1, kTypeDateTime, 0x3, u"Added to library", kNoLimit, kNoLimit, 0);
    }
};

// Album art, thumbnail and the second video image are copies the engine
// database keeps; a thumbnail not copied yet is read from the phone.
bool IsLocalCopy(const Guid& id)
{
    return id == kKxResourceCoverArt || id == kKxResourceThumbnail || id == kKxResourceSecondVideoImage;
}

Guid OwnOid(IKxObject* object)
{
    Guid oid;
    CheckResult(object->GetOid(&oid));
    return oid;
}

} // namespace

// Starts from the fixed row of the format map and lays over it what the phone says about this one
// object. If the phone gives no attributes for the key, the row of the map stands as it is.
CKxPtr<CKxPropInfo> LiveDescription(IKxPropInfo* mapped, pd::Properties& properties, const std::u16string& id,
                                    const PropKey& key)
{
    uint32_t kind = 1, valueType = 0, flags = 0;
    uint64_t minimum = kNoLimit, maximum = kNoLimit;
    uint8_t option = 0;
    CKxPtr<IKxString> description;
    CheckResult(mapped->GetKind(&kind));
    CheckResult(mapped->GetValueType(&valueType));
    CheckResult(mapped->GetFlags(&flags));
    // A bound the map does not set reads as "not supported": no limit.
    if (Failed(mapped->GetMinValue(&minimum)))
        minimum = kNoLimit;
    if (Failed(mapped->GetMaxValue(&maximum)))
        maximum = kNoLimit;
    CheckResult(mapped->GetOption(&option));
    CheckResult(mapped->GetDescription(description.ResetForOutput()));
    pd::Values attributes;
    if (pd::IsSuccess(properties.GetPropertyAttributes(id, key, &attributes))) {
        bool yes = false;
        // The write bit is added only when the map left 0x1 clear, so this test must come before
        // 0x1 is set below. Flags 0 with a phone that allows write and delete become 0x7; flags
        // 0x1 with the same phone become 0x5, because the map's own answer on writing is kept.
        if (!(flags & 0x1) && attributes.GetBool(pd::kAttributeCanWrite, &yes) == pd::Status::Ok && yes)
            flags |= 0x2;
        flags |= 0x1;
        if (attributes.GetBool(pd::kAttributeCanDelete, &yes) == pd::Status::Ok && yes)
            flags |= 0x4;
        // `bound` is shared by both reads and taken over only after an Ok, so a range the phone
        // does not give leaves the map's bound in place.
        uint32_t bound = 0;
        if (attributes.GetUInt32(pd::kAttributeRangeMin, &bound) == pd::Status::Ok)
            minimum = bound;
        if (attributes.GetUInt32(pd::kAttributeRangeMax, &bound) == pd::Status::Ok)
            maximum = bound;
    }
    const char16_t* text = description && description->GetBuffer() ? description->GetBuffer() : u"";
    return CKxPtr<CKxPropInfo>(new CKxPropInfo(kind, valueType, flags, text, minimum, maximum, option));
}

// Gives a text of the phone without copying it. The view points into `values` and must not outlive
// it. A missing value, one that is not a string, or one longer than kMaxPhoneTextUnits gives
// nothing; a long text is refused, not cut.
std::optional<std::u16string_view> PhoneTextView(const pd::Values& values, const PropKey& key)
{
    const pd::PropValue* value = values.Find(key);
    if (!value || value->Kind() != pd::ValueKind::String || value->Text().size() > kMaxPhoneTextUnits)
        return std::nullopt;
    // The framework keeps texts up to their first NUL.
    const std::u16string& text = value->Text();
    // With no NUL, find gives npos and min brings it down to the full length; "ab", NUL, "cd"
    // gives a view of length 2. Either way a NUL follows the last character of the view, which is
    // why callers may pass data() on as a C string.
    return std::u16string_view(text.c_str(), std::min(text.find(u'\0'), text.size()));
}

// The copying form, for a text that has to outlive `values`. `out` is left untouched when there is
// no usable text.
bool PhoneText(const pd::Values& values, const PropKey& key, std::u16string* out)
{
    const std::optional<std::u16string_view> text = PhoneTextView(values, key);
    if (!text)
        return false;
    out->assign(*text);
    return true;
}

// NaN and the infinities are refused before they reach the conversion, so a broken date counts as
// one the phone did not give.
std::optional<int64_t> PhoneDateSeconds(const pd::Values& values, const PropKey& key)
{
    double date = 0;
    if (values.GetDate(key, &date) != pd::Status::Ok || !std::isfinite(date))
        return std::nullopt;
    return OleDateToSeconds(date);
}

// Counts whole days from 30 December 1899. Truncating toward zero drops the time of day on both
// sides of that date: 36526.5 is noon on 1 January 2000 and gives 2000, and -1.25 is day -1. The
// range check comes first and keeps the casts to integers within bounds.
std::optional<uint16_t> YearOfOleDate(double oleDays)
{
    // Year 100 to 9999, as the system's own date conversion accepts.
    if (!std::isfinite(oleDays) || oleDays < -657434.0 || oleDays >= 2958466.0)
        return std::nullopt;
    using namespace std::chrono;
    const sys_days day = sys_days(year(1899) / December / 30) + days(static_cast<int64_t>(std::trunc(oleDays)));
    const year_month_day ymd(day);
    return static_cast<uint16_t>(static_cast<int>(ymd.year()));
}

// Both lists are made on the first call and kept until the program ends. The caller gets a plain
// pointer to a shared list and must not treat it as its own copy.
IKxPropInfoList* GetFilePropInfoList(const Guid& type)
{
    static const CKxPtr<CKxPropInfoList> audio(new FilePropInfoList(kKxTypeAudio));
    static const CKxPtr<CKxPropInfoList> file(new FilePropInfoList(kKxTypeFile));
    return type == kKxTypeAudio ? audio.Get() : file.Get();
}

// Makes a list the first time its type is asked for. Entries are never removed from the map, so
// the pointer stays good after the lock is released.
IKxPropInfoList* GetMediaFilePropInfoList(const Guid& type)
{
    static std::mutex lock;
    static std::map<Guid, CKxPtr<CKxPropInfoList>> lists;
    std::lock_guard<std::mutex> hold(lock);
    // A new type gets an empty entry here, filled just below. Should making the list throw, the
    // entry stays empty and the next call tries again.
    CKxPtr<CKxPropInfoList>& list = lists[type];
    if (!list)
        list.Assign(new MediaFilePropInfoList(type));
    return list.Get();
}

// Builds the list anew on each call from the properties the phone supports for this object, in
// contrast to the fixed lists above, which never ask the phone.
Kx::Result WpdFile::GetPropInfoList(IKxPropInfoList** out)
{
    if (!out)
        return EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway = GatewayOf(this);
        const std::u16string id = PhoneIdOf(gateway, this);
        std::shared_ptr<pd::Properties> properties;
        CheckResult(gateway->GetProperties(&properties));
        pd::KeyCollection keys;
        if (pd::IsFailure(properties->GetSupportedProperties(id, &keys)))
            return EKX_FAILED;
        if (keys.empty())
            return KX_OK;
        CKxPtr<CKxPropInfoList> list(new CKxPropInfoList());
        for (const PropKey& key : keys) {
            const KxPropertyEntry& mapped = LookupKxProperty(key);
            // A phone property without a framework counterpart, or without a description in the
            // map, has no row to show and is passed over.
            if (mapped.key == PropKey() || !mapped.info)
                continue;
            CKxPtr<CKxPropInfo> row = LiveDescription(mapped.info, *properties, id, key);
            CheckResult(list->SetPropInfo(mapped.key, row));
        }
        CKxPtr<IKxPropInfo> name;
        // The phone need not report a key that maps to the file name. The row is added with the
        // same bounds as in the fixed list, and only when it is missing, so a live description is
        // not overwritten.
        if (list->GetPropInfo(kKxFileNameKey, name.ResetForOutput()) == EKX_PROP_ID_NOT_FOUND) {
            CKxPtr<CKxPropInfo> row(new CKxPropInfo(1, kTypeString, 0x103, u"File Name", 1, 255, 0));
            CheckResult(list->SetPropInfo(kKxFileNameKey, row));
        }
        return list->QueryInterface(IID_IKxPropInfoList, reinterpret_cast<void**>(out));
    });
}

Kx::Result WpdFile::Initialize()
{
    return Guard([&]() -> Result {
        CheckResult(Base::Initialize());
        // A file made from a listing's values has its content resource
        // with this size already: it is not copied a second time.
        const std::optional<uint64_t> sized = std::exchange(m_contentSized, std::nullopt);
        // m_contentSized has just been emptied, so the shortcut holds for one Initialize only. The
        // noted size must also match the stored property, because Put drops a refused value
        // silently: if 5000 was noted but not stored, the resource is added again from what the
        // property holds.
        if (!sized || *sized != StoredUInt64(this, kKxFileSizeKey)) {
            CKxPtr<CKxPropertyList> properties(new CKxPropertyList());
            CKxPtr<IKxVariant> size;
            // A file without a stored size still gets its content resource, just with an empty
            // property list.
            if (Succeeded(GetPropertyImpl(kKxFileSizeKey, size.ResetForOutput(), kPropFlagsPublic)) && size)
                CheckResult(properties->SetValue(kKxResourceSizeKey, size));
            CheckResult(AddResourceItem(kKxResourceContent, properties, true));
        }
        Guid type;
        CheckResult(GetType(&type));
        // The picture resources by type are the same as in NewMediaResources. Each of them must
        // also be known to IsLocalCopy, or CreateResourceImpl would refuse to make its copy.
        if (type == kKxTypeAudio) {
            CheckResult(AddResourceItem(kKxResourceCoverArt, nullptr, false));
        } else if (type == kKxTypeImage) {
            CheckResult(AddResourceItem(kKxResourceThumbnail, nullptr, false));
        } else if (type == kKxTypeVideo) {
            CheckResult(AddResourceItem(kKxResourceThumbnail, nullptr, false));
            CheckResult(AddResourceItem(kKxResourceSecondVideoImage, nullptr, false));
        }
        return KX_OK;
    });
}

Kx::Result WpdFile::Uninitialize()
{
    return Guard([&] { return Base::Uninitialize(); });
}

// The keys ApplyValues and WriteMediaProperties read, gathered once: eight fixed ones, then each
// media row's key, without repeats. A new row in kMediaRows joins by itself, but a new value read
// directly in ApplyValues has to be added to the fixed part by hand.
const pd::KeyCollection& FileValueKeys()
{
    static const pd::KeyCollection keys = [] {
        pd::KeyCollection all{pd::kObjectOriginalFileName, pd::kObjectContentType, pd::kObjectSize,
                              pd::kObjectDateCreated,      pd::kObjectDateModified, pd::kObjectCanDelete,
                              pd::kObjectIsHidden,         pd::kObjectIsSystem};
        for (const MediaRow& row : kMediaRows)
            if (std::find(all.begin(), all.end(), row.wpd) == all.end())
                all.push_back(row.wpd);
        return all;
    }();
    return keys;
}

// `changed` works both ways. Passed in as true, it forces the media properties to be written; on
// return, true tells the caller that they were, which Refresh takes as the sign to copy the
// pictures. Name, times, attributes, type and format are applied on every call.
Kx::Result WpdFile::ApplyValues(const pd::Values& values, bool& changed)
{
    return Guard([&]() -> Result {
        // Read in place: ends at its first NUL, as a text object holding it
        // reads, and is followed by one.
        const std::u16string_view nameText =
            PhoneTextView(values, pd::kObjectOriginalFileName).value_or(u"Unknown File");
        // `nameText` is used again further down for type and format, so `values` has to stay alive
        // and unchanged until then. A file without a usable name is typed by the substitute name,
        // which has no extension.
        Put(this, kKxFileNameKey, CKxPtr<CKxVariant>(new CKxVariant(nameText.data())));

        // A forced apply (a file just made, say) writes the media
        // properties whatever is stored: the stored size and time are not
        // looked up then.
        bool sizeChanged = true;
        uint64_t size = 0;
        // When the phone gives no size, `sizeChanged` keeps its starting value of true: with
        // nothing to compare, the media properties are written again.
        if (values.GetUInt64(pd::kObjectSize, &size) == pd::Status::Ok) {
            // The comparison has to come before the Put below, which overwrites the stored size it
            // looks at.
            sizeChanged = changed || size != StoredUInt64(this, kKxFileSizeKey);
            CKxPtr<CKxVariant> v(new CKxVariant(size));
            Put(this, kKxFileSizeKey, v);
            CheckResult(AddResourceItem(kKxResourceContent, SizeList(size), true));
            // Noted for the next Initialize, which then need not add the content resource a second
            // time.
            m_contentSized = size;
        }
        // The creation time is stored but takes no part in the decision whether the media
        // properties are written again.
        if (const auto created = PhoneDateSeconds(values, pd::kObjectDateCreated)) {
            CKxPtr<CKxVariant> v(new CKxVariant());
            CheckResult(v->SetDateTimeValue(*created));
            Put(this, kKxCreatedTimeKey, v);
        }
        bool modifiedChanged = true;
        if (const auto modified = PhoneDateSeconds(values, pd::kObjectDateModified)) {
            // Same order as for the size: compare with the stored time first, then overwrite it. A
            // date the phone does not give leaves `modifiedChanged` true.
            modifiedChanged = changed || *modified != StoredSeconds(this, kKxModifiedTimeKey);
            CKxPtr<CKxVariant> v(new CKxVariant());
            CheckResult(v->SetDateTimeValue(*modified));
            Put(this, kKxModifiedTimeKey, v);
        }

        // Built from nothing on each call, so a flag the phone has dropped disappears here too. A
        // deletable, hidden file gets 0x1 | 0x6 | 0x8 = 0xF; one with none of the flags gets 0x1.
        uint32_t attributes = PhoneBool(values, pd::kObjectCanDelete) ? kAttrReadable | kAttrWritableDeletable
                                                                      : kAttrReadable;
        if (PhoneBool(values, pd::kObjectIsHidden))
            attributes |= kAttrHidden;
        if (PhoneBool(values, pd::kObjectIsSystem))
            attributes |= kAttrSystem;
        CheckResult(SetAttributes(attributes));

        // The file name's extension decides first. Only if it says nothing is the phone's content
        // type asked, with a null id when the phone gives none, and kKxTypeFile is the last
        // resort, so the type is never null.
        Guid type = KxMediaClassForExtension(nameText);
        if (type.IsNull()) {
            Guid contentType;
            if (values.GetGuid(pd::kObjectContentType, &contentType) != pd::Status::Ok)
                contentType = Guid();
            type = KxClassForWpdObject(contentType, nameText);
        }
        if (type.IsNull())
            type = kKxTypeFile;
        CheckResult(SetType(type));
        CheckResult(SetFormat(KxObjectTypeForExtension(nameText)));

        // Only the media rows lie behind this gate. With the same size and modified time and no
        // force, everything above has been applied and `changed` stays false.
        if (!sizeChanged && !modifiedChanged && !changed)
            return KX_OK;
        changed = true;
        WriteMediaProperties(values, type);
        return KX_OK;
    });
}

// Writes the rows of kMediaRows that fit the type and for which the phone gave a usable value. A
// row without one is skipped and not cleared, so a value stored earlier stays.
void WpdFile::WriteMediaProperties(const pd::Values& values, const Guid& type)
{
    const uint8_t mask = MaskOf(type);
    if (mask == 0)
        return;
    // Most files carry only some of the rows: a value is made only for one
    // the phone gave.
    const auto put = [this](const PropKey& key, auto set) {
        // Two kinds of failure part here: a variant that cannot be filled throws and ends the
        // whole apply, while a value the object refuses is dropped by Put and the next row
        // follows.
        CKxPtr<CKxVariant> v(new CKxVariant());
        CheckResult(set(v.Get()));
        Put(this, key, v);
    };
    for (const MediaRow& row : kMediaRows) {
        if (!(row.types & mask))
            continue;
        // Inside this switch `continue` goes on to the next row of the table, so it leaves the
        // current row out.
        switch (row.read) {
        case Read::Text:
        case Read::Comment: {
            std::optional<std::u16string_view> text = PhoneTextView(values, row.wpd);
            if (!text || text->empty())
                continue;
            // Exactly one trailing space is removed: a text ending in two keeps one, and a single
            // space becomes an empty text, which is still written. `trimmed` lives long enough
            // because `put` calls the lambda at once.
            if (row.read == Read::Comment && text->back() == u' ') {
                // The trimmed text needs its own NUL.
                const std::u16string trimmed(text->substr(0, text->size() - 1));
                put(row.kx, [&](CKxVariant* v) { return v->SetText(trimmed.c_str()); });
                continue;
            }
            // Passing data() without a length is sound only because PhoneTextView ends its view
            // right before a NUL.
            put(row.kx, [&](CKxVariant* v) { return v->SetText(text->data()); });
            break;
        }
        case Read::UInt32: {
            uint32_t n = 0;
            // Zero is taken as "not known" for the numeric rows, so a zero width or bit rate is
            // not stored.
            if (values.GetUInt32(row.wpd, &n) != pd::Status::Ok || n == 0)
                continue;
            put(row.kx, [n](CKxVariant* v) { return v->SetUInt32(n); });
            break;
        }
        case Read::UInt64: {
            uint64_t n = 0;
            if (values.GetUInt64(row.wpd, &n) != pd::Status::Ok || n == 0)
                continue;
            put(row.kx, [n](CKxVariant* v) { return v->SetUInt64(n); });
            break;
        }
        case Read::Float: {
            // The kind is checked by hand, so a number the phone sends as an integer is not
            // converted but left out.
            const pd::PropValue* value = values.Find(row.wpd);
            if (!value || value->Kind() != pd::ValueKind::Float)
                continue;
            const auto f = static_cast<float>(value->RealValue());
            // Tested after the narrowing to float, so a double too small for a float, such as
            // 1e-50, has become 0 by now and is left out as well.
            if (f == 0.0f || !std::isfinite(f))
                continue;
            put(row.kx, [f](CKxVariant* v) { return v->SetFloat(f); });
            break;
        }
        case Read::Year: {
            double date = 0;
            if (values.GetDate(row.wpd, &date) != pd::Status::Ok)
                continue;
            // A date outside the years 100 to 9999, or one that is not a finite number, gives no
            // year and leaves the row out.
            const auto year = YearOfOleDate(date);
            if (!year)
                continue;
            put(row.kx, [&year](CKxVariant* v) { return v->SetUInt16(*year); });
            break;
        }
        case Read::Bool: {
            // Unlike a zero in the numeric rows, false is a real answer and is stored; only a
            // value that cannot be read is skipped.
            bool b = false;
            if (values.GetBool(row.wpd, &b) != pd::Status::Ok)
                continue;
            put(row.kx, [b](CKxVariant* v) { return v->SetBool(b); });
            break;
        }
        }
    }
}

// Brings the object up to date with the phone. Without kForceMedia, a file whose size and modified
// time are unchanged costs one read of values and no picture transfer.
Kx::Result WpdFile::Refresh(uint32_t flags)
{
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway;
        std::u16string id;
        pd::Values values;
        CheckResult(ReadOwnPhoneValues(this, &gateway, &id, &values));
        bool changed = (flags & kForceMedia) != 0;
        CheckResult(ApplyValues(values, changed));
        // `changed` now holds the answer of ApplyValues and no longer just the force flag.
        // Pictures are tied to the same test as the media properties.
        if (changed)
            Kx::IgnoreResult(CopyDeviceResources(id)); // a missing picture leaves the file as it is
        return KX_OK;
    });
}

namespace {

// Reads exactly `size` bytes of a phone stream; a read that gives nothing
// before the end is a failure, never a short success.
Result ReadWhole(pd::Stream* stream, uint64_t size, std::vector<uint8_t>* out)
{
    // The whole buffer is made up front, so the caller has to bound `size` first;
    // CopyDeviceResources does so with kMaxCopiedResource.
    out->assign(static_cast<size_t>(size), 0);
    uint64_t done = 0;
    while (done < size) {
        // Asks for one chunk at most: 150000 bytes are read as 65536, 65536 and 18928. A stream
        // may give less than asked, in which case the loop goes on from where it stopped.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kResourceCopyChunk, size - done));
        size_t got = 0;
        CheckResult(MapWpdError(stream->Read(out->data() + done, want, &got)));
        // A count above `want` would push `done` past `size` and claim bytes the buffer has no
        // room for, so it is a failure just like an early end.
        if (got == 0 || got > want)
            return EKX_FAILED;
        done += got;
    }
    return KX_OK;
}

Result WriteLocalResource(IKxObject* object, const Guid& id, const std::vector<uint8_t>& bytes)
{
    CKxPtr<IKxResourceManager> manager;
    CheckResult(object->QueryInterface(IID_IKxResourceManager, reinterpret_cast<void**>(manager.ResetForOutput())));
    // A new copy replaces the old one whole.
    CKxPtr<IKxResStream> stream;
    CheckResult(manager->CreateResource(id, bytes.size(), stream.ResetForOutput(), nullptr, kResourceScopeOwn));
    if (!stream)
        return EKX_FAILED;
    // From here on failures are carried in `r` and not thrown, so that Close is reached whatever
    // happens. The first failure is returned, and the result of Close counts only when all before
    // it went well.
    Result r = stream->SetSize(bytes.size());
    uint32_t len = static_cast<uint32_t>(bytes.size());
    if (Succeeded(r))
        r = stream->Write(&len, bytes.data());
    // `len` goes in as the bytes offered and comes back as the bytes taken; a short write must not
    // pass for a whole picture.
    if (Succeeded(r) && len != bytes.size())
        r = EKX_FAILED;
    if (Succeeded(r))
        r = stream->Flush(kFlushWaitMs);
    const Result closed = stream->Close();
    return Failed(r) ? r : closed;
}

} // namespace

// Copies the phone's album art and thumbnail into the local resources. Failing to reach the
// gateway or to list the resources fails the call, but trouble with one picture only skips that
// picture and the loop goes on.
Kx::Result WpdFile::CopyDeviceResources(const std::u16string& wpdId)
{
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway;
        CheckResult(GetInterface(IID_IWpdManager, reinterpret_cast<void**>(gateway.ResetForOutput())));
        if (!gateway)
            return EKX_INVALID_POINTER;
        std::shared_ptr<pd::Resources> resources;
        CheckResult(gateway->GetResources(&resources));
        pd::KeyCollection keys;
        CheckResult(MapWpdError(resources->GetSupportedResources(wpdId, &keys)));
        for (const PropKey& key : keys) {
            Guid target;
            if (key == pd::kResourceAlbumArt)
                target = kKxResourceCoverArt;
            else if (key == pd::kResourceThumbnail)
                target = kKxResourceThumbnail;
            else
                continue;
            // The size must be known, not zero and within kMaxCopiedResource before a stream is
            // opened, since ReadWhole sets aside that much memory at once.
            pd::Values attributes;
            uint64_t size = 0;
            if (pd::IsFailure(resources->GetResourceAttributes(wpdId, key, &attributes)) ||
                attributes.GetUInt64(pd::kResourceTotalSize, &size) != pd::Status::Ok || size == 0 ||
                size > kMaxCopiedResource)
                continue;
            uint32_t optimal = 0;
            std::unique_ptr<pd::Stream> stream;
            if (pd::IsFailure(resources->GetStream(wpdId, key, pd::AccessMode::Read, &optimal, &stream)) || !stream)
                continue;
            std::vector<uint8_t> bytes;
            // ReadWhole can throw through CheckResult. Its own Guard turns that into a result
            // here, so one bad picture does not end the loop through the outer Guard.
            const Result read = Guard([&] { return ReadWhole(stream.get(), size, &bytes); });
            // The phone's stream is let go before the local copy is written, so it is not held
            // open during the database work.
            stream.reset();
            if (Failed(read))
                continue;
            Kx::IgnoreResult(WriteLocalResource(this, target, bytes)); // the file stands without its picture
        }
        return KX_OK;
    });
}

Kx::Result WpdFile::CreateResourceImpl(Kx::Guid id, uint64_t size, IKxResStream** out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        // Only the three kinds of picture kept in the database can be created this way; content
        // and icon are refused.
        if (!IsLocalCopy(id))
            return EKX_NOT_SUPPORTED;
        CKxPtr<IKxDatabase> db;
        CheckResult(GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput())));
        const Guid oid = OwnOid(this);
        // A new copy replaces the one kept. A delete that fails for any
        // other reason than an absent copy is the answer: the create would
        // meet the copy still there and answer that it exists.
        const Result removed = db->DeleteResource(oid, id);
        if (Failed(removed) && removed != EKX_NOT_FOUND)
            return removed;
        return db->CreateResource(oid, id, size, nullptr, out);
    });
}

// Tries the database first for the kinds kept there and the phone for the rest. A phone resource
// is wrapped in a stream object that stages its data in memory or in a file and knows whether it
// is read, written in place or replaced as a whole.
Kx::Result WpdFile::GetResourceStreamImpl(Kx::Guid id, uint32_t mode, IKxResStream** out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    *out = nullptr;
    return Guard([&]() -> Result {
        uint32_t attributes = 0;
        CheckResult(GetAttributes(&attributes));
        // Tests the bit ApplyValues sets for a deletable file. It stands before the split between
        // database and phone, so local copies obey it too.
        if ((mode & Resource::kModeWrite) && !(attributes & 0x2))
            return EKX_FILE_NO_PERMISSION;
        CKxPtr<IWpdManager> gateway;
        CheckResult(GetInterface(IID_IWpdManager, reinterpret_cast<void**>(gateway.ResetForOutput())));
        if (!gateway)
            return EKX_INVALID_POINTER;
        CKxPtr<CKxString> wpdId(new CKxString());
        CheckResult(gateway->GetObjectId(this, wpdId));
        std::shared_ptr<pd::Resources> resources;
        CheckResult(gateway->GetResources(&resources));
        if (IsLocalCopy(id)) {
            CKxPtr<IKxDatabase> db;
            const Result copied =
                Succeeded(GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput()))) && db
                    ? db->OpenResourceStream(OwnOid(this), id, mode, out)
                    : EKX_NOT_FOUND;
            // Only an absent thumbnail goes on to the phone. Absent cover art is answered with
            // EKX_NOT_FOUND, and any other failure of the database is the answer even for a
            // thumbnail.
            if (copied != EKX_NOT_FOUND || id != kKxResourceThumbnail)
                return copied;
        }
        PropKey key;
        // These three are what can be streamed from the phone. Cover art and the second video
        // image never get this far, as the database has already answered for them.
        if (id == kKxResourceContent)
            key = pd::kResourceDefault;
        else if (id == kKxResourceIcon)
            key = pd::kResourceIcon;
        else if (id == kKxResourceThumbnail)
            key = pd::kResourceThumbnail;
        else
            return EKX_NOT_SUPPORTED;
        // Applies to phone streams only: a local copy was opened above with its mode passed on as
        // given.
        if (mode & kResourceModeRefused)
            return EKX_NOT_SUPPORTED;
        const bool write = (mode & Resource::kModeWrite) != 0;
        const bool read = (mode & Resource::kModeRead) != 0;
        // A mode with neither bit set is opened for reading.
        pd::AccessMode access = write ? (read ? pd::AccessMode::ReadWrite : pd::AccessMode::Write)
                                      : pd::AccessMode::Read;
        const std::u16string objectId = wpdId->GetBuffer();
        uint32_t optimal = 0;
        std::unique_ptr<pd::Stream> device;
        Result opened = MapWpdError(resources->GetStream(objectId, key, access, &optimal, &device));
        bool replace = false;
        if (opened == EKX_INVALID_PARAMETER) {
            // A phone that writes no resource in place: the commit replaces
            // the object instead.
            optimal = 0;
            opened = MapWpdError(resources->GetStream(objectId, key, pd::AccessMode::Read, &optimal, &device));
            // Set only when writing was asked for. A read that met the same refusal is simply
            // tried once more for reading, and nothing will be replaced.
            replace = write;
        }
        CheckResult(opened);
        if (!device)
            return EKX_FAILED;
        pd::Values attributesOfData;
        uint64_t size = 0;
        bool sizeKnown = pd::IsSuccess(resources->GetResourceAttributes(objectId, key, &attributesOfData)) &&
                         attributesOfData.GetUInt64(pd::kResourceTotalSize, &size) == pd::Status::Ok;
        // A failed lookup must not leave a stray number behind, because the stream's starting size
        // is set from this.
        if (!sizeKnown)
            size = 0;

        // One set-up for both stream classes, which share these setters but are separate types. It
        // may run only once per call, since it moves `device` into the stream.
        auto setUp = [&](auto* stream) -> Result {
            CKxPtr<std::remove_pointer_t<decltype(stream)>> hold(stream);
            CheckResult(stream->Open());
            stream->SetOptimalTransferSize(optimal);
            CheckResult(stream->SetSize(size));
            // An unknown size is reported only to a reader; a stream opened for writing starts at
            // 0.
            stream->SetSizeUnknown(!sizeKnown && !write);
            stream->SetReading(!write);
            stream->SetDeviceStream(std::move(device));
            stream->SetReplace(replace);
            stream->SetWpdObjectId(objectId);
            stream->SetObject(this);
            stream->SetGateway(gateway);
            // `hold` lets go of the stream on return, so the reference gained here is what keeps
            // it alive for the caller.
            if (Failed(stream->QueryInterface(IID_IKxResStream, reinterpret_cast<void**>(out))) || !*out) {
                Kx::IgnoreResult(static_cast<IKxResStream*>(stream)->Close()); // the hand-over failed
                return EKX_FAILED;
            }
            return KX_OK;
        };
        // Content of unknown size may be large: it goes to a file.
        if (sizeKnown && size < kMemoryStagingLimit)
            return setUp(new WpdMemoryStream());
        // A known size of exactly kMemoryStagingLimit also ends up here, since only smaller ones
        // stay in memory.
        return setUp(new WpdTempStream());
    });
}

} // namespace Kx::Wpd
