/*
 * Translates between the framework's type and format ids and those of Windows Portable Devices,
 * and guesses both from file extensions. Each look-up keeps a table that is built on first use and
 * then searched through Find, which answers a reference to the row's value or to a fixed fallback.
 * Towards the phone the fallback is an "unspecified" id, towards the framework the null id.
 * KxClassForWpdObject joins two of these tables, going from extension to content type to class.
 * Two further functions throw when a phone collection carries a failed item.
 */
#include "KxWpdFormatMaps.h"

#include "KxPdKeys.h"
#include "KxString.h"
#include "KxTypeNames.h"
#include "KxWpdResult.h"
#include "KxWpdTables.h"

#include <initializer_list>
#include <map>
#include <string>
#include <utility>

namespace Kx::Wpd {

namespace {

using pd::MtpFormat;

// Framework ids by their name in the shared type-name table. The table holds
// each of these names once, except those spelled out below.
Guid Named(const char* name)
{
    // The result is dropped, so a misspelt name gives no sign here. Check a new name against the
    // type-name table before adding a row.
    Guid id;
    IgnoreResult(TypeGuidByDescription(std::string_view(name), &id)); // every name used here is in the table
    return id;
}

// "appointment" names both a type and a format; the maps want the type.
constexpr Guid kTypeAppointment = Guid::FromString("{f7580a75-56b0-a644-87bd-8d18145173f7}");
// The task format (named "abstracttask" in the name table).
constexpr Guid kFormatTask = Guid::FromString("{326b780d-b5bd-0b4e-a20b-38ab6c26a4eb}");
// Two formats without a name, as their 16 bytes are kept.
constexpr Guid kFormatContact = Guid::FromHex("827BEEDDAAB048F9B79CA23E5D2CDD70");
constexpr Guid kFormatContactGroup = Guid::FromHex("DF00740ECEC644A2BC7065A2D95A1FC3");

constexpr Guid kWpdFormatIcon = Guid::FromString("{077232ED-102C-4638-9C22-83F142BFC822}");
constexpr Guid kWpdFormatActivity = Guid::FromString("{BF70E114-3901-4449-BEE7-D9EA1493C309}");
constexpr Guid kWpdFormatActivityOccurrence = Guid::FromString("{E87A7008-32D1-42C5-8488-4C235866AF32}");
constexpr Guid kWpdFormatTask = Guid::FromString("{522979C0-74CF-44AB-9754-55BC596A67DF}");

// A named object rather than a temporary, because the look-ups hand out references to it.
const Guid kNull{};

using GuidMap = std::map<Guid, Guid>;
using TextMap = std::map<std::u16string, Guid>;

GuidMap MakeGuidMap(std::initializer_list<std::pair<Guid, Guid>> rows)
{
    CountTableBuild();
    GuidMap m;
    // With a repeated key emplace keeps the first row and ignores the later one, so the order of
    // rows would matter if a key appeared twice.
    for (const auto& [key, value] : rows)
        m.emplace(key, value);
    return m;
}

TextMap MakeTextMap(std::initializer_list<std::pair<const char16_t*, Guid>> rows)
{
    CountTableBuild();
    TextMap m;
    // Keys have to be written in lower case, because the look-ups lower the extension before
    // searching.
    for (const auto& [key, value] : rows)
        m.emplace(key, value);
    return m;
}

template <class Map, class Key>
const Guid& Find(const Map& map, const Key& key, const Guid& absent)
{
    // Answers a reference, not a copy. The map must therefore be a static one, and the fallback
    // must outlive the call; a temporary passed as the fallback would leave the caller with a
    // dangling reference.
    const auto it = map.find(key);
    return it == map.end() ? absent : it->second;
}

const GuidMap& ContentTypeClasses()
{
    // Functional objects, such as storages, share the folder class with real folders. Documents
    // have no row, so both a document content type and an extension like "doc" end in the null id
    // here.
    static const GuidMap m = MakeGuidMap({
        {pd::kContentTypeGenericFile, Named("file")},
        {pd::kContentTypeFolder, Named("folder")},
        {pd::kContentTypeFunctionalObject, Named("folder")},
        {pd::kContentTypeAudio, Named("audio")},
        {pd::kContentTypeImage, Named("image")},
        {pd::kContentTypeVideo, Named("video")},
        {pd::kContentTypePlaylist, Named("playlist")},
        {pd::kContentTypeContact, Named("contact")},
        {pd::kContentTypeContactGroup, Named("contactgroup")},
        {kWpdContentTypeAppointment, kTypeAppointment},
        {kWpdContentTypeTask, Named("todo")},
    });
    return m;
}

std::u16string_view Text(IKxString* name)
{
    // A missing name or buffer reads as an empty text. Otherwise the view points into the string's
    // own buffer and is good only while that string lives unchanged.
    if (!name)
        return {};
    const char16_t* buffer = name->GetBuffer();
    return buffer ? std::u16string_view(buffer, name->GetLength()) : std::u16string_view();
}

// After the last "." of the whole text; the whole text without one.
std::u16string ExtensionOf(std::u16string_view name)
{
    // Accepts a full name or a bare extension: "Song.MP3" and "mp3" both give "mp3". A dot in a
    // directory counts too, so "my.dir/readme" gives "dir/readme", which matches no row.
    const size_t dot = name.rfind(u'.');
    return ToLowerText(dot == std::u16string_view::npos ? name : name.substr(dot + 1));
}

// After the last "." of the last path component; empty without one.
std::u16string SuffixOfLastComponent(std::u16string_view name)
{
    // Cuts off the directories first, so that the dot in "my.dir/readme" is not mistaken for the
    // start of an extension; the answer there is empty. Both kinds of slash are accepted.
    const size_t slash = name.find_last_of(u"/\\");
    if (slash != std::u16string_view::npos)
        name = name.substr(slash + 1);
    const size_t dot = name.rfind(u'.');
    return dot == std::u16string_view::npos ? std::u16string() : ToLowerText(name.substr(dot + 1));
}

void ThrowOnErrorItem(const pd::PropValue& item)
{
    // An item of the error kind that holds a success status passes. A failing one is thrown as the
    // mapped result instead of being returned, so callers have to be ready to catch it.
    if (item.Kind() == pd::ValueKind::Error && pd::IsFailure(item.ErrorValue()))
        throw MapWpdError(item.ErrorValue());
}

} // namespace

const Guid& WpdFormatForKxType(const Guid& kxFormat)
{
    // Two framework formats, m4a and mp4, share one phone format, so the way back cannot tell them
    // apart. A format without a row is written as unspecified.
    static const GuidMap m = MakeGuidMap({
        {Named("3gp"), MtpFormat(0xB984)},
        {Named("aac"), MtpFormat(0xB903)},
        {Named("m4a"), MtpFormat(0xB982)},
        {Named("mp4"), MtpFormat(0xB982)},
        {Named("mp3"), MtpFormat(0x3009)},
        {Named("wav"), MtpFormat(0x3008)},
        {Named("wma"), MtpFormat(0xB901)},
        {Named("asf"), MtpFormat(0x300C)},
        {Named("jpg"), MtpFormat(0x3801)},
        {Named("png"), MtpFormat(0x380B)},
        {Named("bmp"), MtpFormat(0x3804)},
        {Named("tif"), MtpFormat(0x380D)},
        {Named("gif"), MtpFormat(0x3807)},
        {Named("fidm3u"), MtpFormat(0xBA11)},
        {Named("fidwpl"), MtpFormat(0xBA10)},
        {kFormatContact, MtpFormat(0xBB81)},
        {kFormatContactGroup, pd::kFormatContactGroup},
        {Named("abstractactivity"), kWpdFormatActivity},
        {Named("abstractactivityoccurence"), kWpdFormatActivityOccurrence},
        {kFormatTask, kWpdFormatTask},
    });
    return Find(m, kxFormat, pd::kFormatUnspecified);
}

const Guid& KxFormatForWpdFormat(const Guid& wpdFormat)
{
    // Wider than the opposite table: several phone formats fold into one framework format. 0x3808
    // is read as jpg, and writing that jpg back gives 0x3801, so a round trip need not return the
    // same code.
    static const GuidMap m = MakeGuidMap({
        {MtpFormat(0xB984), Named("3gp")},
        {MtpFormat(0xB903), Named("aac")},
        {MtpFormat(0xB982), Named("mp4")}, // an m4a written to a phone comes back as mp4
        {MtpFormat(0x3009), Named("mp3")},
        {MtpFormat(0x3008), Named("wav")},
        {MtpFormat(0xB901), Named("wma")},
        {MtpFormat(0x300C), Named("asf")},
        {MtpFormat(0x3801), Named("jpg")},
        {MtpFormat(0x3808), Named("jpg")},
        {MtpFormat(0x380F), Named("jpg")},
        {MtpFormat(0x3810), Named("jpg")},
        {MtpFormat(0x380B), Named("png")},
        {MtpFormat(0x3804), Named("bmp")},
        {MtpFormat(0x380D), Named("tif")},
        {MtpFormat(0x3802), Named("tif")},
        {MtpFormat(0x380E), Named("tif")},
        {MtpFormat(0x3807), Named("gif")},
        {MtpFormat(0xBA11), Named("fidm3u")},
        {MtpFormat(0xBA10), Named("fidwpl")},
        {MtpFormat(0xBB81), kFormatContact},
        {pd::kFormatContactGroup, kFormatContactGroup},
        {kWpdFormatActivity, Named("abstractactivity")},
        {kWpdFormatActivityOccurrence, Named("abstractactivityoccurence")},
        {kWpdFormatTask, kFormatTask},
    });
    return Find(m, wpdFormat, kNull);
}

const Guid& WpdContentTypeForKxType(const Guid& kxType)
{
    // Folders have no row here, so asking for the folder type gives the unspecified content type.
    static const GuidMap m = MakeGuidMap({
        {Named("file"), pd::kContentTypeGenericFile},
        {Named("audio"), pd::kContentTypeAudio},
        {Named("image"), pd::kContentTypeImage},
        {Named("video"), pd::kContentTypeVideo},
        {Named("playlist"), pd::kContentTypePlaylist},
        {Named("contact"), pd::kContentTypeContact},
        {Named("contactgroup"), pd::kContentTypeContactGroup},
        {kTypeAppointment, kWpdContentTypeAppointment},
        {Named("todo"), kWpdContentTypeTask},
    });
    return Find(m, kxType, pd::kContentTypeUnspecified);
}

const Guid& KxClassForWpdObject(const Guid& contentType, IKxString* name)
{
    // The view borrows the name for this call; the answer refers to a table or a constant and not
    // to the name.
    return KxClassForWpdObject(contentType, Text(name));
}

const Guid& KxClassForWpdObject(const Guid& contentType, std::u16string_view name)
{
    const GuidMap& classes = ContentTypeClasses();
    static const Guid video = Named("video");
    const Guid& byType = Find(classes, contentType, kNull);
    // A known class other than video is final: a generic file called "a.jpg" stays a file. Video
    // and unknown types go on to the extension.
    if (!byType.IsNull() && byType != video)
        return byType;
    // Two look-ups in a row: "song.mp3" gives the audio content type and that gives the audio
    // class, so a video object with this name is classed as audio.
    const Guid& byExtension = Find(classes, WpdContentTypeOfExtension(SuffixOfLastComponent(name)), kNull);
    if (!byExtension.IsNull())
        return byExtension;
    // Without a usable extension the first answer stands: a video named "clip" remains a video,
    // and an unknown type remains the null id.
    return byType;
}

const Guid& WpdObjectFormatOfExtension(std::u16string_view extension)
{
    // Covers a few documents and the icon. Other extensions, "jpg" among them, get the unspecified
    // format here even where WpdContentTypeOfExtension knows their content type.
    static const TextMap m = MakeTextMap({
        {u"doc", MtpFormat(0xBA83)},
        {u"htm", MtpFormat(0x3005)},
        {u"html", MtpFormat(0x3005)},
        {u"ppt", MtpFormat(0xBA86)},
        {u"txt", MtpFormat(0x3004)},
        {u"xls", MtpFormat(0xBA85)},
        {u"xml", MtpFormat(0xBA82)},
        {u"ico", kWpdFormatIcon},
    });
    return Find(m, ToLowerText(extension), pd::kFormatUnspecified);
}

const Guid& WpdContentTypeOfExtension(std::u16string_view extension)
{
    // The short references keep the rows readable; the ids are copied into the map, which is built
    // once.
    static const TextMap m = [] {
        const Guid& doc = pd::kContentTypeDocument;
        const Guid& img = pd::kContentTypeImage;
        const Guid& aud = pd::kContentTypeAudio;
        const Guid& vid = pd::kContentTypeVideo;
        return MakeTextMap({
            {u"doc", doc}, {u"htm", doc}, {u"html", doc}, {u"ppt", doc}, {u"txt", doc}, {u"xls", doc},
            {u"xml", doc}, {u"ico", img}, {u"bmp", img}, {u"gif", img}, {u"jpeg", img}, {u"jpg", img},
            {u"png", img}, {u"tif", img}, {u"tiff", img}, {u"aac", aud}, {u"amr", aud}, {u"m4a", aud},
            {u"mp3", aud}, {u"ogg", aud}, {u"wav", aud}, {u"wma", aud}, {u"3gp", vid}, {u"3gp2", vid},
            {u"asf", vid}, {u"avi", vid}, {u"m4v", vid}, {u"mov", vid}, {u"mp4", vid}, {u"mpeg", vid},
            {u"mpg", vid}, {u"qt", vid}, {u"rm", vid}, {u"wmv", vid}, {u"xvid", vid},
        });
    }();
    return Find(m, ToLowerText(extension), pd::kContentTypeUnspecified);
}

Result WpdFormatForExtension(IKxString* name, Guid* contentType, Guid* format)
{
    return Guard([&] {
        // Either output may be null, but not both, and an empty name is refused before anything is
        // written.
        if (Text(name).empty() || (!contentType && !format))
            return EKX_INVALID_PARAMETER;
        // "Report.DOC" becomes "doc", which gives format 0xBA83 and the document content type. An
        // extension without a row is still KX_OK, with the unspecified ids written.
        const std::u16string extension = ExtensionOf(Text(name));
        if (format)
            *format = WpdObjectFormatOfExtension(extension);
        if (contentType)
            *contentType = WpdContentTypeOfExtension(extension);
        return KX_OK;
    });
}

const Guid& KxObjectTypeForExtension(IKxString* name) { return KxObjectTypeForExtension(Text(name)); }

const Guid& KxObjectTypeForExtension(std::u16string_view name)
{
    // Several spellings lead to one format: "jpeg" and "jpg", "tiff" and "tif", "m4p" and "m4a".
    // Playlists are found here but have no row in KxMediaClassForExtension.
    static const TextMap m = MakeTextMap({
        {u"bmp", Named("bmp")},   {u"gif", Named("gif")},   {u"jpeg", Named("jpg")},  {u"jpg", Named("jpg")},
        {u"png", Named("png")},   {u"tif", Named("tif")},   {u"tiff", Named("tif")},  {u"aac", Named("aac")},
        {u"amr", Named("amr")},   {u"m4a", Named("m4a")},   {u"m4p", Named("m4a")},   {u"mp3", Named("mp3")},
        {u"wav", Named("wav")},   {u"wma", Named("wma")},   {u"3gp", Named("3gp")},   {u"asf", Named("asf")},
        {u"avi", Named("avi")},   {u"m4v", Named("mp4")},   {u"mov", Named("mov")},   {u"mp4", Named("mp4")},
        {u"mpeg", Named("mpg")},  {u"mpg", Named("mpg")},   {u"wmv", Named("wmv")},   {u"m3u", Named("fidm3u")},
        {u"m3u8", Named("fidm3u")}, {u"wpl", Named("fidwpl")}, {u"vir", Named("abstract")},
    });
    return Find(m, ExtensionOf(name), kNull);
}

const Guid& KxMediaClassForExtension(IKxString* name) { return KxMediaClassForExtension(Text(name)); }

const Guid& KxMediaClassForExtension(std::u16string_view name)
{
    // The three classes are looked up by name once and copied into the rows, so later calls cost
    // one map search.
    static const TextMap m = [] {
        const Guid img = Named("image");
        const Guid aud = Named("audio");
        const Guid vid = Named("video");
        return MakeTextMap({
            {u"bmp", img}, {u"gif", img}, {u"jpeg", img}, {u"jpg", img},  {u"png", img},  {u"tif", img},
            {u"tiff", img}, {u"aac", aud}, {u"amr", aud},  {u"m4a", aud},  {u"m4p", aud},  {u"mp3", aud},
            {u"wav", aud}, {u"wma", aud}, {u"3g2", vid},  {u"3gp", vid},  {u"3gpp", vid}, {u"asf", vid},
            {u"avi", vid}, {u"m4v", vid}, {u"mov", vid},  {u"mp4", vid},  {u"mpeg", vid}, {u"mpg", vid},
            {u"wmv", vid},
        });
    }();
    // "3g2" and "3gpp" have a media class here but no row in KxObjectTypeForExtension, so a caller
    // using both can get a class together with a null format.
    return Find(m, ExtensionOf(name), kNull);
}

void ThrowOnCollectionErrors(const std::vector<pd::PropValue>* items)
{
    // No collection means there is nothing to report, so null is accepted.
    if (!items)
        return;
    // Stops at the first failing item; errors further on in the collection are not seen.
    for (const pd::PropValue& item : *items)
        ThrowOnErrorItem(item);
}

void ThrowOnValuesErrors(const pd::Values* values)
{
    if (!values)
        return;
    // Looks at the values alone; the key of the failing item does not go into what is thrown.
    for (const auto& [key, item] : values->Items())
        ThrowOnErrorItem(item);
}

} // namespace Kx::Wpd
