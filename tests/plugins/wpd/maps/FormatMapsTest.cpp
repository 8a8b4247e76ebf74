/*
 * Checks the look-ups that turn framework types, WPD formats, content types and file extensions
 * into one another, and the scan of a phone's answers for error codes. Two CSV tables are walked
 * row by row and their entries counted. Hand-written cases then cover round trips, names without a
 * usable extension, and the choice between the content type a phone reports and the extension of
 * the name. One test compares the media classes with what the file command says of sample files.
 * Expected framework ids are mostly found by short name through a helper, so a misspelt name fails
 * the test that uses it.
 */
#include "KxPdKeys.h"
#include "KxTypeNames.h"
#include "KxWpdFormatMaps.h"
#include "WpdTestValues.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace pd = Kx::Platform::pd;
using pd::MtpFormat;
using namespace Kx::Wpd;

namespace {

// An unknown name is recorded as a failure but does not end the test, because gtest's ASSERT
// macros cannot be used in a function that returns a value.
Kx::Guid Named(const char* name)
{
    Kx::Guid id;
    EXPECT_EQ(Kx::KX_OK, Kx::TypeGuidByDescription(std::string_view(name), &id)) << name;
    return id;
}

CKxPtr<CKxString> Name(const char16_t* text) { return CKxPtr<CKxString>(new CKxString(text)); }

std::string Utf8(const std::u16string& s) { return Kx::ToUtf8String(s); }

// "mtp:3009" is the GUID of the MTP pattern with that code; "{...}" a GUID.
Kx::Guid WpdFormatOf(const std::string& text)
{
    // The code becomes the first four digits of the GUID and four zeros fill up its first group:
    // "mtp:3009" gives {30090000-AE6C-4804-98BA-C57B46965FE7}.
    if (text.rfind("mtp:", 0) == 0)
        return Kx::Guid::FromString("{" + text.substr(4) + "0000-AE6C-4804-98BA-C57B46965FE7}");
    return Kx::Guid::FromString(text);
}

// A short name of the type-name table, or "id:" and 32 hex digits.
Kx::Guid KxIdOf(const std::string& text)
{
    if (text.rfind("id:", 0) == 0)
        return Kx::Guid::FromHex(text.substr(3));
    return Named(text.c_str());
}

} // namespace

// Every pair of the format table, each way it is a row of; the rows are
// all the keys of each map.
TEST(WpdFormatMaps, FormatTableRowByRow)
{
    const auto rows = WpdTest::CsvRows("format-map.csv", 4);
    size_t toWpd = 0, toKx = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0] + " " + row[1]);
        const Kx::Guid kx = KxIdOf(row[0]);
        const Kx::Guid wpd = WpdFormatOf(row[1]);
        // The two directions are flagged apart because a pair need not hold both ways: m4a is
        // written as 0xB982, but 0xB982 reads back as mp4.
        if (row[2] == "yes") {
            ++toWpd;
            EXPECT_EQ(WpdFormatForKxType(kx), wpd);
        }
        if (row[3] == "yes") {
            ++toKx;
            EXPECT_EQ(KxFormatForWpdFormat(wpd), kx);
        }
    }
    // The counts keep the fixture honest: a lost row or a mistyped "yes" would otherwise just mean
    // fewer checks and still pass.
    EXPECT_EQ(toWpd, 20u);
    EXPECT_EQ(toKx, 24u);
}

// Every extension of the extension table, as it is written and in upper
// case: its WPD object format, its framework format and its media class,
// the map's default where it is no key.
TEST(WpdFormatMaps, ExtensionTableRowByRow)
{
    // The columns are the extension, its WPD format, its framework type and its media class. A "-"
    // says that the extension is no key of that map.
    const auto rows = WpdTest::CsvRows("extension-map.csv", 4);
    size_t formats = 0, types = 0, classes = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0]);
        const std::u16string extension = Kx::FromUtf8String(row[0]);
        std::string upper = row[0];
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        formats += row[1] != "-";
        types += row[2] != "-";
        classes += row[3] != "-";
        // This look-up takes the bare extension, while the two below take a whole file name. The
        // defaults differ too: kFormatUnspecified here, the null id there.
        EXPECT_EQ(WpdObjectFormatOfExtension(extension), row[1] == "-" ? pd::kFormatUnspecified : WpdFormatOf(row[1]));
        // For mp3 the names are "a b.c.mp3", with a space and an earlier dot that must not mislead
        // the search, and "NAME.MP3", which must match regardless of case.
        for (const std::string& name : {"a b.c." + row[0], "NAME." + upper}) {
            SCOPED_TRACE(name);
            CKxPtr<CKxString> file = Name(Kx::FromUtf8String(name).c_str());
            EXPECT_EQ(KxObjectTypeForExtension(file), row[2] == "-" ? Kx::Guid() : Named(row[2].c_str()));
            EXPECT_EQ(KxMediaClassForExtension(file), row[3] == "-" ? Kx::Guid() : Named(row[3].c_str()));
        }
    }
    EXPECT_EQ(rows.size(), 42u);
    EXPECT_EQ(formats, 8u);
    EXPECT_EQ(types, 27u);
    EXPECT_EQ(classes, 25u);
}

TEST(WpdFormatMaps, FormatsBothWays)
{
    EXPECT_EQ(MtpFormat(0x3009), WpdFormatForKxType(Named("mp3")));
    EXPECT_EQ(MtpFormat(0xB982), WpdFormatForKxType(Named("m4a")));
    EXPECT_EQ(Named("mp4"), KxFormatForWpdFormat(MtpFormat(0xB982))); // an m4a comes back as mp4
    // Four WPD codes fall together into jpg, so the code a phone used cannot be recovered from the
    // framework type.
    for (uint16_t jpeg : {0x3801, 0x3808, 0x380F, 0x3810})
        EXPECT_EQ(Named("jpg"), KxFormatForWpdFormat(MtpFormat(jpeg)));
    EXPECT_EQ(pd::kFormatContactGroup, WpdFormatForKxType(Kx::Guid::FromHex("DF00740ECEC644A2BC7065A2D95A1FC3")));
    EXPECT_EQ(Kx::Guid::FromHex("827BEEDDAAB048F9B79CA23E5D2CDD70"), KxFormatForWpdFormat(MtpFormat(0xBB81)));
    // The type-name table knows these names but the format map does not, so the answer is the
    // unspecified format and not an error.
    for (const char* unmapped : {"wmv", "avi", "mpg", "mov", "amr"})
        EXPECT_EQ(pd::kFormatUnspecified, WpdFormatForKxType(Named(unmapped))) << unmapped;
    EXPECT_TRUE(KxFormatForWpdFormat(pd::kFormatUnspecified).IsNull());
    // Every framework format written comes back as itself, but m4a.
    for (const char* name : {"3gp", "aac", "mp4", "mp3", "wav", "wma", "asf", "jpg", "png", "bmp", "tif", "gif",
                             "fidm3u", "fidwpl", "abstractactivity", "abstractactivityoccurence"})
        EXPECT_EQ(Named(name), KxFormatForWpdFormat(WpdFormatForKxType(Named(name)))) << name;
}

TEST(WpdFormatMaps, ContentTypesAndClasses)
{
    EXPECT_EQ(pd::kContentTypeAudio, WpdContentTypeForKxType(Named("audio")));
    EXPECT_EQ(kWpdContentTypeTask, WpdContentTypeForKxType(Named("todo")));
    EXPECT_EQ(kWpdContentTypeAppointment,
              WpdContentTypeForKxType(Kx::Guid::FromString("{f7580a75-56b0-a644-87bd-8d18145173f7}")));
    // The reverse does not mirror this: a functional object reads as a folder in the table below,
    // but a folder has no content type to be written as.
    EXPECT_EQ(pd::kContentTypeUnspecified, WpdContentTypeForKxType(Named("folder")));

    // The extension has a say only when the phone reports video or nothing specific: "song.MP3"
    // reported as video becomes audio. Any other type here stands, so "clip.mp4" reported as audio
    // stays audio and "x.mp3" as a generic file stays a file. With an unknown extension video
    // remains video, and unspecified gives the null id.
    const struct {
        Kx::Guid contentType;
        const char16_t* name;
        const char* type; // null: the null id
    } rows[] = {
        {pd::kContentTypeVideo, u"voice.amr", "audio"},
        {pd::kContentTypeVideo, u"song.MP3", "audio"},
        {pd::kContentTypeVideo, u"clip.mkv", "video"},
        {pd::kContentTypeVideo, u"clip", "video"},
        {pd::kContentTypeUnspecified, u"photo.jpg", "image"},
        {pd::kContentTypeUnspecified, u"notes.xyz", nullptr},
        {pd::kContentTypeUnspecified, u"dir.jpg/file", nullptr}, // the last component has no suffix
        {pd::kContentTypeFunctionalObject, u"song.mp3", "folder"},
        {pd::kContentTypeAudio, u"clip.mp4", "audio"},
        {pd::kContentTypeGenericFile, u"x.mp3", "file"},
        {pd::kContentTypeContactGroup, nullptr, "contactgroup"},
        {kWpdContentTypeTask, u"", "todo"},
    };
    for (const auto& row : rows) {
        // A null name pointer and an empty name are both allowed as long as the content type
        // settles the class by itself.
        auto name = row.name ? Name(row.name) : CKxPtr<CKxString>();
        const Kx::Guid expected = row.type ? Named(row.type) : Kx::Guid();
        EXPECT_EQ(expected, KxClassForWpdObject(row.contentType, name)) << (row.name ? Utf8(row.name) : "(null)");
    }
    EXPECT_EQ(Kx::Guid::FromString("{f7580a75-56b0-a644-87bd-8d18145173f7}"),
              KxClassForWpdObject(kWpdContentTypeAppointment, nullptr));
}

TEST(WpdFormatMaps, ExtensionsOfNames)
{
    EXPECT_EQ(Named("audio"), KxMediaClassForExtension(Name(u"SONG.MP3")));
    EXPECT_EQ(Named("mp3"), KxObjectTypeForExtension(Name(u"song.Mp3")));
    EXPECT_EQ(Named("image"), KxMediaClassForExtension(Name(u"a.JPEG")));
    EXPECT_EQ(Named("jpg"), KxObjectTypeForExtension(Name(u"a.JPEG")));
    EXPECT_EQ(Named("fidm3u"), KxObjectTypeForExtension(Name(u"list.m3u8")));
    // No dot: the whole name is the extension; a last dot: the empty one;
    // several dots: only the text after the last.
    EXPECT_EQ(Named("mp3"), KxObjectTypeForExtension(Name(u"mp3")));
    // With no dot, "readme" itself is looked up as an extension and is simply no key.
    EXPECT_TRUE(KxObjectTypeForExtension(Name(u"readme")).IsNull());
    EXPECT_TRUE(KxMediaClassForExtension(Name(u"song.")).IsNull());
    EXPECT_TRUE(KxMediaClassForExtension(Name(u"a.tar.gz")).IsNull());
    EXPECT_TRUE(KxMediaClassForExtension(nullptr).IsNull());
    // The bare look-up answers an empty extension with its default, whereas WpdFormatForExtension
    // refuses an empty name, as checked further down.
    EXPECT_EQ(pd::kFormatUnspecified, WpdObjectFormatOfExtension(u""));
    EXPECT_EQ(pd::kContentTypeUnspecified, WpdContentTypeOfExtension(u"gz"));
    EXPECT_EQ(Kx::Guid::FromString("{077232ED-102C-4638-9C22-83F142BFC822}"), WpdObjectFormatOfExtension(u"ICO"));

    Kx::Guid type, format;
    // KX_OK does not mean that a format was found: song.mp3 gets its content type but the
    // unspecified format, although WpdFormatForKxType maps the mp3 type to 0x3009.
    ASSERT_EQ(Kx::KX_OK, WpdFormatForExtension(Name(u"song.mp3"), &type, &format));
    EXPECT_EQ(pd::kFormatUnspecified, format);
    EXPECT_EQ(pd::kContentTypeAudio, type);
    ASSERT_EQ(Kx::KX_OK, WpdFormatForExtension(Name(u"notes.TXT"), &type, &format));
    EXPECT_EQ(pd::kFormatText, format);
    EXPECT_EQ(pd::kContentTypeDocument, type);
    // Clearing the variable makes sure that the value checked next comes from this call and not
    // from the one before. Either output may be null, but not both.
    format = Kx::Guid();
    ASSERT_EQ(Kx::KX_OK, WpdFormatForExtension(Name(u"page.html"), nullptr, &format));
    EXPECT_EQ(MtpFormat(0x3005), format);
    type = Kx::Guid();
    ASSERT_EQ(Kx::KX_OK, WpdFormatForExtension(Name(u"page.html"), &type, nullptr));
    EXPECT_EQ(pd::kContentTypeDocument, type);
    EXPECT_EQ(Kx::EKX_INVALID_PARAMETER, WpdFormatForExtension(Name(u""), &type, &format));
    EXPECT_EQ(Kx::EKX_INVALID_PARAMETER, WpdFormatForExtension(nullptr, &type, &format));
    EXPECT_EQ(Kx::EKX_INVALID_PARAMETER, WpdFormatForExtension(Name(u"a.mp3"), nullptr, nullptr));
}

// The media class of every extension the map classes against what `file`
// says of a file made by ffmpeg in the container the extension names.
TEST(WpdFormatMaps, MediaClassesAgreeWithFile)
{
    const std::string dir = std::string(KX_WPD_FIXTURES) + "/media";
    // Changing into the directory first makes file print bare names, so no directory name can
    // bring in a colon or a dot of its own.
    std::istringstream lines(WpdTest::Run("cd '" + dir + "' && file --mime-type * "));
    // Deliberate differences: ASF is one container for sound and pictures;
    // an extension that says sound is taken at its word.
    const std::map<std::string, std::string> differences = {{"wma", "audio"}};
    std::string line;
    int files = 0;
    while (std::getline(lines, line)) {
        // A line such as "x.png: image/png" is cut at the first colon. The blanks after the colon
        // are dropped, the extension is taken from the file name, and the part before the slash,
        // "image", serves as the type name to expect.
        const size_t colon = line.find(':');
        ASSERT_NE(std::string::npos, colon) << line;
        const std::string file = line.substr(0, colon);
        std::string mime = line.substr(colon + 1);
        mime.erase(0, mime.find_first_not_of(' '));
        const std::string extension = file.substr(file.rfind('.') + 1);
        const auto d = differences.find(extension);
        // An extension listed in the differences takes its class from there, whatever file
        // reports.
        const std::string major = d != differences.end() ? d->second : mime.substr(0, mime.find('/'));
        const auto name = Name(Kx::FromUtf8String(file).c_str());
        EXPECT_EQ(Named(major.c_str()), KxMediaClassForExtension(name)) << file << " is " << mime;
        ++files;
    }
    // Without the count, an empty directory or a failed command would pass unnoticed. It equals
    // the 25 extensions with a media class in the extension table, so a new one there calls for a
    // sample file and a higher number here.
    EXPECT_EQ(25, files);

    // A phone that reports sound files as video: the extension wins where it
    // names a sound content type (.amr, .mp3 ...), but .m4p has none.
    const struct {
        const char16_t* name;
        const char* type;
    } asVideo[] = {{u"x.amr", "audio"}, {u"x.aac", "audio"}, {u"x.m4a", "audio"}, {u"x.mp3", "audio"},
                   {u"x.wav", "audio"}, {u"x.wma", "audio"}, {u"x.m4p", "video"}, {u"x.jpg", "image"},
                   {u"x.3gpp", "video"}};
    // The override is not limited to sound: x.jpg reported as video becomes an image.
    for (const auto& row : asVideo)
        EXPECT_EQ(Named(row.type), KxClassForWpdObject(pd::kContentTypeVideo, Name(row.name))) << Utf8(row.name);
}

TEST(WpdFormatMaps, FirstFailingItemThrowsItsMappedCode)
{
    using pd::PropValue;
    // An error value that holds Status::Ok is no failure, so the scan passes over it and stops at
    // Busy. Guard turns what is thrown into the result code that is compared.
    std::vector<PropValue> items{PropValue::FromError(pd::Status::Ok), PropValue::FromError(pd::Status::Busy),
                                 PropValue::FromError(pd::Status::AccessDenied)};
    EXPECT_EQ(Kx::EKX_BUSY, Kx::Guard([&] { ThrowOnCollectionErrors(&items); }));
    // With a plain string in place of Busy, the scan has to go on to the third item, and
    // AccessDenied comes out as EKX_FILE_NO_PERMISSION.
    items[1] = PropValue::FromString(u"not an error");
    EXPECT_EQ(Kx::EKX_FILE_NO_PERMISSION, Kx::Guard([&] { ThrowOnCollectionErrors(&items); }));
    items.pop_back();
    EXPECT_EQ(Kx::KX_OK, Kx::Guard([&] { ThrowOnCollectionErrors(&items); }));
    EXPECT_EQ(Kx::KX_OK, Kx::Guard([] { ThrowOnCollectionErrors(nullptr); }));

    pd::Values values;
    // Status::False does not count as a failure either, so the result is that of DiskFull,
    // EKX_MEMORY_FULL. A null pointer, as in the last check, means that there is nothing to
    // report.
    values.Set(pd::kObjectName, PropValue::FromError(pd::Status::False));
    values.Set(pd::kObjectSize, PropValue::FromError(pd::Status::DiskFull));
    EXPECT_EQ(Kx::EKX_MEMORY_FULL, Kx::Guard([&] { ThrowOnValuesErrors(&values); }));
    EXPECT_EQ(Kx::KX_OK, Kx::Guard([] { ThrowOnValuesErrors(nullptr); }));
}
