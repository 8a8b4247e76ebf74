/*
 * Turns a device model's conversion settings, kept in an XML file, into parameter lists and GUID
 * lists. Each query opens the file afresh through OpenProfileFile and makes one forward pass over
 * it. For a profile that pass has two halves on one QXmlStreamReader: ReadProfileTable collects
 * the named profiles and stops at the table's end, then FindProfileId reads on from there to the
 * model's reference, so the two calls cannot be swapped. The id found picks the attributes that
 * ParamOf turns into numbered parameters. Between calls an object keeps only its product code.
 */
#include "KxDeviceXCodingProfiles.h"

#include "KxFolderInformation.h"
#include "KxGuidList.h"
#include "KxMediaIds.h"
#include "KxParamList.h"
#include "KxVariant.h"

#include <QFile>
#include <QXmlStreamReader>

#include <map>
#include <utility>

namespace Kx::Media {
namespace {

using Attributes = std::vector<std::pair<QString, QString>>;

// Gives the XML element name of a media type, which is also the part of a MIME text before the
// slash. Other types, kTypeFile among them, give an empty text; both readers test for that, so
// such a type matches no element.
QString MediaElement(Guid type)
{
    if (type == kTypeVideo)
        return QStringLiteral("video");
    if (type == kTypeAudio)
        return QStringLiteral("audio");
    if (type == kTypeImage)
        return QStringLiteral("image");
    return {};
}

// Doubles as the range check for levels: the empty text for anything but 1 to 4 tells
// FindProfileId that no level in a product's section can match. The numbers must agree with those
// FindProfileId records.
QString LevelElement(uint32_t level)
{
    switch (level) {
    case 1: return QStringLiteral("low");
    case 2: return QStringLiteral("medium");
    case 3: return QStringLiteral("high");
    case 4: return QStringLiteral("battery");
    default: return {};
    }
}

// The MIME text a device section names for the pair; empty for formats that
// have none.
QString WantedMime(Guid type, Guid format)
{
    // The pair is not checked for sense: video with kFormatM4a gives "video/mp4" just as
    // kFormatMp4 does. It still ends in an empty list, because ProfileSetOf accepts only the exact
    // pairs of its table.
    const char* suffix = nullptr;
    if (format == kFormatMp4 || format == kFormatM4a)
        suffix = "/mp4";
    else if (format == kFormat3gp)
        suffix = "/3gpp";
    else if (format == kFormatAac)
        suffix = "/aac";
    else if (format == kFormatMp3)
        suffix = "/mpeg";
    else if (format == kFormatWma)
        suffix = "/x-ms-wma";
    else if (format == kFormatJpeg)
        suffix = "/jpeg";
    else if (format == kFormatGif)
        suffix = "/gif";
    else if (format == kFormatBmp)
        suffix = "/bmp";
    else if (format == kFormatPng)
        suffix = "/png";
    return suffix ? MediaElement(type) + QLatin1String(suffix) : QString();
}

struct ProfileSet {
    Guid type;
    Guid format;
    const char* mime;
};
// The pairs that can have conversion profiles. ReadProfileTable drops profiles whose MIME text is
// missing here, and ReadProfile finds a set only through its pair. Each text must also equal what
// WantedMime builds for the pair, or the model's reference is not found and profile "1" is used.
constexpr ProfileSet kProfileSets[] = {
    {kTypeVideo, kFormatMp4, "video/mp4"},   {kTypeVideo, kFormat3gp, "video/3gpp"},
    {kTypeAudio, kFormatM4a, "audio/mp4"},   {kTypeAudio, kFormatAac, "audio/aac"},
    {kTypeAudio, kFormatMp3, "audio/mpeg"},  {kTypeAudio, kFormatWma, "audio/x-ms-wma"},
    {kTypeImage, kFormatJpeg, "image/jpeg"}, {kTypeImage, kFormatGif, "image/gif"},
    {kTypeImage, kFormatBmp, "image/bmp"},   {kTypeImage, kFormatPng, "image/png"},
};

// The empty text for an unlisted pair is never a key of the profile table, since IsProfileSet
// refuses it, so the lookup in ReadProfile misses.
QString ProfileSetOf(Guid type, Guid format)
{
    for (const ProfileSet& set : kProfileSets) {
        if (set.type == type && set.format == format)
            return QLatin1String(set.mime);
    }
    return {};
}

// The comparison is case-sensitive: a set written as "Video/MP4" is left out of the table.
bool IsProfileSet(const QString& mime)
{
    for (const ProfileSet& set : kProfileSets) {
        if (mime == QLatin1String(set.mime))
            return true;
    }
    return false;
}

struct MimeFormat {
    const char* mime;
    Guid format;
};
// Wider than kProfileSets, as a model may support formats that have no profile set, such as
// "video/avi". Several texts may share one format: "video/mpg" and "video/mpeg" both give
// kFormatMpg.
constexpr MimeFormat kMimeFormats[] = {
    {"video/mp4", kFormatMp4},   {"video/3gpp", kFormat3gp},    {"video/avi", kFormatAvi},
    {"video/asf", kFormatAsf},   {"video/x-ms-wmv", kFormatWmv}, {"video/mpg", kFormatMpg},
    {"video/mpeg", kFormatMpg},  {"video/xvid", kFormatXvid},   {"video/mov", kFormatMov},
    {"video/m4v", kFormatM4v},   {"audio/mp3", kFormatMp3},     {"audio/mpeg", kFormatMp3},
    {"audio/aac", kFormatAac},   {"audio/mp4", kFormatM4a},     {"audio/amr", kFormatAmr},
    {"audio/wav", kFormatWav},   {"audio/x-ms-wma", kFormatWma}, {"image/jpeg", kFormatJpeg},
    {"image/gif", kFormatGif},   {"image/bmp", kFormatBmp},     {"image/png", kFormatPng},
    {"image/tif", kFormatTiff},
};

// ReadSupportedFormats keeps the null GUID of an unknown text as an entry, so its result has one
// item per `type` element.
Guid FormatOfMime(const QString& mime)
{
    for (const MimeFormat& entry : kMimeFormats) {
        if (mime == QLatin1String(entry.mime))
            return entry.format;
    }
    return Guid();
}

// A decimal uint32, or 0 for anything else (words, signs, values too large).
uint32_t Number(const QString& text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    return ok ? value : 0;
}

// A listed word gives its position counted from 1, so the order of the words at the call is part
// of the meaning. With {"vbr", "cbr"}, "cbr" gives 2; a text not listed is read as a number, so
// "2" gives 2 as well and "abr" gives 0.
uint32_t Keyword(const QString& text, std::initializer_list<const char*> words)
{
    uint32_t code = 1;
    for (const char* word : words) {
        if (text == QLatin1String(word))
            return code;
        ++code;
    }
    return Number(text);
}

// The parameter of a profile attribute; false for names that give none.
bool ParamOf(const QString& name, const QString& value, uint32_t* id, uint32_t* number)
{
    // Both outputs are written or neither. A known name with an unreadable value still returns
    // true with number 0, so that parameter is set to 0 and not left out.
    if (name == u"audiobitrate")
        *id = kParamAudioBitrate, *number = Number(value);
    else if (name == u"samplerate")
        *id = kParamSampleRate, *number = Number(value);
    else if (name == u"aacprofile")
        *id = kParamAacProfile, *number = Keyword(value, {"aac", "aac+", "eaac"});
    else if (name == u"videobitrate")
        *id = kParamVideoBitrate, *number = Number(value);
    else if (name == u"framerate")
        *id = kParamFrameRate, *number = Number(value);
    else if (name == u"width")
        *id = kParamWidth, *number = Number(value);
    else if (name == u"height")
        *id = kParamHeight, *number = Number(value);
    else if (name == u"bitratemode")
        *id = kParamBitrateMode, *number = Keyword(value, {"vbr", "cbr"});
    else if (name == u"codec")
        *id = kParamCodec, *number = Keyword(value, {"avc", "mpeg-4"});
    else
        return false;
    return true;
}

// Profile set MIME text -> profile id -> the profile's attributes in file
// order (the id first).
using ProfileTable = std::map<QString, std::map<QString, Attributes>>;

// Leaves the reader just behind the closing `profiletable` for FindProfileId. Without that end tag
// it reads to the end of the file, and FindProfileId then has nothing left and answers "1".
ProfileTable ReadProfileTable(QXmlStreamReader& xml)
{
    ProfileTable table;
    QString setMime;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::EndElement && xml.name() == u"profiletable")
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"profileset") {
            // Stays in force until the next `profileset`; a missing mime gives an empty text,
            // which IsProfileSet refuses below.
            setMime = xml.attributes().value(QLatin1String("mime")).toString();
        } else if (xml.name() == u"profile") {
            const QXmlStreamAttributes attributes = xml.attributes();
            // The test for attributes also protects front() below, which needs at least one.
            if (attributes.isEmpty() || !IsProfileSet(setMime))
                continue;
            Attributes profile;
            for (const QXmlStreamAttribute& a : attributes)
                profile.emplace_back(a.name().toString(), a.value().toString());
            // The key is the value of the first attribute, whatever its name, so the id must be
            // written first in the file. std::move is only a cast here: the attributes leave
            // `profile` in the assignment, after front() has been read for the key. A repeated id
            // replaces the earlier profile.
            table[setMime][profile.front().second] = std::move(profile);
        }
    }
    return table;
}

// The id of the profile the model uses at the level, read on from the end
// of the profile table; "1" when the file names none.
QString FindProfileId(QXmlStreamReader& xml, const QString& productCode, uint32_t level, const QString& wantedMime,
                      const QString& mediaName)
{
    const QString levelName = LevelElement(level);
    const QString unnamed; // the section before any `zerainfo` or `default`
    QString section;
    // Once set it stays set through later media parts. The MIME comparison further down tells the
    // parts apart, since the wanted text begins with the media name.
    bool mediaFound = false;
    uint32_t recordedLevel = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto name = xml.name();
        if (name == u"default") {
            section = QStringLiteral("default");
            continue;
        }
        if (name == u"zerainfo") {
            // A `zerainfo` without a product code gives an empty section, which compares equal to
            // `unnamed` and so applies to every product.
            section = xml.attributes().value(QLatin1String("productcode")).toString();
            continue;
        }
        const bool applies = section == productCode || section == unnamed;
        if (!applies)
            continue;
        if (!mediaName.isEmpty() && name == mediaName) {
            mediaFound = true;
        } else if (mediaFound
                   && (name == u"low" || name == u"medium" || name == u"high" || name == u"battery")) {
            // Holds for the `profile` elements that follow, until the next level element.
            recordedLevel = name == u"low" ? 1 : name == u"medium" ? 2 : name == u"high" ? 3 : 4;
        } else if (mediaFound && name == u"profile") {
            const QXmlStreamAttributes attributes = xml.attributes();
            if (attributes.value(QLatin1String("mime")) != wantedMime)
                continue;
            // Ahead of the first section the level does not count and the first profile with the
            // wanted MIME text wins. In a product's section it must match: for level 3 a profile
            // under `medium` (2) is passed over and one under `high` taken. Testing levelName
            // keeps a requested level 0 from matching the 0 recordedLevel starts with.
            const bool anyLevel = section == unnamed;
            if (anyLevel || (!levelName.isEmpty() && recordedLevel == level))
                return attributes.value(QLatin1String("profileid")).toString();
        }
    }
    // ReadProfile looks this id up like any other, so a set without a profile "1" yields an empty
    // list.
    return QStringLiteral("1");
}

} // namespace

Result ReadProfile(QIODevice& file, const QString& productCode, uint32_t level, Guid mediaType, Guid format,
                   IKxParamList** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Guard([&] {
        QXmlStreamReader xml(&file);
        const ProfileTable table = ReadProfileTable(xml);
        const QString id = FindProfileId(xml, productCode, level, WantedMime(mediaType, format), MediaElement(mediaType));

        // Made before the lookup, so that a missing set or profile leaves the list empty and the
        // call still succeeds.
        CKxPtr<CKxParamList> list(new CKxParamList);
        const auto set = table.find(ProfileSetOf(mediaType, format));
        if (set != table.end()) {
            const auto profile = set->second.find(id);
            if (profile != set->second.end()) {
                // Starts at 1 because entry 0 is the id. Attributes that ParamOf does not know are
                // skipped, so the file may carry extra ones.
                for (size_t i = 1; i < profile->second.size(); ++i) {
                    uint32_t param = 0;
                    uint32_t number = 0;
                    if (!ParamOf(profile->second[i].first, profile->second[i].second, &param, &number))
                        continue;
                    CKxPtr<CKxVariant> value(new CKxVariant);
                    CheckResult(value->SetUInt32(number));
                    CheckResult(list->SetParam(param, value));
                }
            }
        }
        // QueryInterface gives the caller a reference of its own, so the list outlives the local
        // pointer.
        return list->QueryInterface(IID_IKxParamList, reinterpret_cast<void**>(out));
    });
}

// Needs three elements in order: the model's `zerainfo`, the media part, then the next `support`.
// Levels and the profile table play no part.
std::vector<Guid> ReadSupportedFormats(QIODevice& file, const QString& productCode, Guid mediaType)
{
    const QString mediaName = MediaElement(mediaType);
    QXmlStreamReader xml(&file);
    QString section;
    bool mediaFound = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"zerainfo") {
            section = xml.attributes().value(QLatin1String("productcode")).toString();
        } else if (section == productCode && !mediaName.isEmpty() && xml.name() == mediaName) {
            mediaFound = true;
        } else if (mediaFound && xml.name() == u"support") {
            std::vector<Guid> formats;
            // Uses up the rest of the list. XML that breaks off inside it ends the loop through
            // atEnd(), and the formats read so far are returned. Repeated types are kept.
            while (!xml.atEnd()) {
                const auto token = xml.readNext();
                if (token == QXmlStreamReader::EndElement && xml.name() == u"support")
                    break;
                if (token == QXmlStreamReader::StartElement && xml.name() == u"type")
                    formats.push_back(FormatOfMime(xml.attributes().value(QLatin1String("mime")).toString()));
            }
            return formats;
        }
    }
    return {};
}

} // namespace Kx::Media

namespace {

// Opens the installed profile file for reading.
Kx::Result OpenProfileFile(QFile* file)
{
    std::u16string folder;
    CKxFolderWin folders;
    const Kx::Result found = folders.GetInstallFolder(&folder);
    if (Kx::Failed(found))
        return found;
    file->setFileName(QString::fromStdU16String(folder + Kx::Media::kProfileFileName));
    if (!file->open(QIODevice::ReadOnly | QIODevice::Text))
        return Kx::EKX_FILE_NOT_FOUND;
    // Checked before a reader sees any of the content. On this return the file is still open; the
    // caller's QFile closes it when it goes out of scope.
    if (file->size() > Kx::Media::kMaxProfileFileSize)
        return Kx::EKX_FILE_OPENING_FAILED;
    return Kx::KX_OK;
}

} // namespace

Kx::Result Kx::Media::CreateDeviceXCodingProfiles(const char16_t* productCode, IKxDeviceXCodingProfiles** out)
{
    // A null code is refused, because fromUtf16 would turn it into an empty string, and an empty
    // code matches the part of the file ahead of the first section.
    if (!productCode)
        return Kx::EKX_INVALID_PARAMETER;
    return CKxDeviceXCodingProfiles::Create(QString::fromUtf16(productCode), out);
}

Kx::Result CKxDeviceXCodingProfiles::Create(const QString& productCode, IKxDeviceXCodingProfiles** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<CKxDeviceXCodingProfiles> profiles(new CKxDeviceXCodingProfiles(productCode));
        return profiles->QueryInterface(IID_IKxDeviceXCodingProfiles, reinterpret_cast<void**>(out));
    });
}

// This and the next three methods only fix the level number; it must be the one LevelElement gives
// the matching name.
Kx::Result CKxDeviceXCodingProfiles::GetLowProfile(Kx::Guid type, Kx::Guid format, IKxParamList** out)
{
    return GetProfile(type, format, 1, out);
}

Kx::Result CKxDeviceXCodingProfiles::GetMediumProfile(Kx::Guid type, Kx::Guid format, IKxParamList** out)
{
    return GetProfile(type, format, 2, out);
}

Kx::Result CKxDeviceXCodingProfiles::GetHighProfile(Kx::Guid type, Kx::Guid format, IKxParamList** out)
{
    return GetProfile(type, format, 3, out);
}

Kx::Result CKxDeviceXCodingProfiles::GetBatteryProfile(Kx::Guid type, Kx::Guid format, IKxParamList** out)
{
    return GetProfile(type, format, 4, out);
}

// The level is not range-checked: a number outside 1 to 4 can still match a profile ahead of the
// first section, and otherwise leads to profile "1".
Kx::Result CKxDeviceXCodingProfiles::GetProfile(Kx::Guid type, Kx::Guid format, uint32_t level, IKxParamList** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        QFile file;
        const Kx::Result opened = OpenProfileFile(&file);
        if (Kx::Failed(opened))
            return opened;
        return Kx::Media::ReadProfile(file, m_productCode, level, type, format, out);
    });
}

Kx::Result CKxDeviceXCodingProfiles::GetSupportedFormats(Kx::Guid type, IKxParamList** list)
{
    // The result goes into a list the caller already has, so both the pointer and the list behind
    // it must exist.
    if (!list || !*list)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        QFile file;
        const Kx::Result opened = OpenProfileFile(&file);
        if (Kx::Failed(opened))
            return opened;
        const std::vector<Kx::Guid> formats = Kx::Media::ReadSupportedFormats(file, m_productCode, type);
        if (formats.empty())
            return Kx::KX_OK;
        CKxPtr<CKxGuidList> ids(new CKxGuidList);
        for (const Kx::Guid& id : formats)
            Kx::CheckResult(ids->Add(id));
        CKxPtr<CKxVariant> value(new CKxVariant);
        Kx::CheckResult(value->SetGuidList(ids));
        // Entry 3 is also kParamAacProfile in a profile list, so one list cannot carry both
        // meanings.
        return (*list)->SetParam(Kx::Media::kSupportedFormatsParam, value);
    });
}
