// What a phone file's values become: names, types, formats and media
// properties, and when the media properties are read again.
#include "FilesFixture.h"

#include "KxWpdFormatMaps.h"

using namespace FilesTest;

namespace {

class FileValues : public FilesFixture {};

// One row of the table: the file is made from `name` and `extra`, found again among the folder's
// children under `listed`, refreshed by force and handed to `check`. `listed` has to differ
// between rows, because the test looks for exactly one child of that name.
struct ValueCase {
    const char* what;
    const char16_t* name;   // the phone's file name; null: none
    const char16_t* listed; // the name the object is listed under
    pd::Values extra;
    std::function<void(IKxObject*)> check;
    // The default initializer lets a row leave this out; an empty string leaves the name given at
    // creation alone.
    std::u16string phoneName = {}; // when set, the phone's file name once made
};

TEST_F(FileValues, PhoneValuesBecomeTheFilesProperties)
{
    // The day count since 1970 times 86400 gives Unix seconds at midnight UTC: 2009-06-15 is day
    // 14410, so 1245024000.
    auto date = [](int y, int m, int d) {
        return pd::OleDateFromUnixSeconds(
            std::chrono::sys_days(std::chrono::year(y) / m / d).time_since_epoch().count() * 86400);
    };
    pd::Values document;
    document.SetGuid(pd::kObjectContentType, pd::kContentTypeDocument);
    pd::Values oneSpace, twoSpaces, zeros, released, image0;
    oneSpace.SetString(wpd::kMediaDescription, u"Nice ");
    twoSpaces.SetString(wpd::kMediaDescription, u"Nice  ");
    // Two zeros beside one real number, so that the case can tell zeros being left out from
    // numbers being left out altogether.
    zeros.SetUInt32(wpd::kMusicTrack, 0);
    zeros.SetUInt64(wpd::kMediaDuration, 0);
    zeros.SetUInt32(wpd::kAudioBitRate, 128000);
    released.SetDate(wpd::kMediaReleaseDate, date(2009, 6, 15));
    image0.SetUInt32(wpd::kMediaWidth, 0);
    image0.SetUInt32(wpd::kMediaHeight, 480);
    pd::Values unnamedImage;
    unnamedImage.SetGuid(pd::kObjectContentType, pd::kContentTypeImage);

    CKxPtr<CKxString> jpg(new CKxString(u"x.jpg"));
    const Guid jpgFormat = KxObjectTypeForExtension(jpg);
    // A null format is what the document case expects for a file without one, so a null here would
    // leave the picture checks proving nothing.
    ASSERT_FALSE(jpgFormat.IsNull());

    std::vector<ValueCase> cases;
    // Without a name there is no extension to go by, so the image type can only come from the
    // content type. The listed name and the file name property fall back to different texts.
    cases.push_back({"no file name", nullptr, u"Unknown name", unnamedImage, [](IKxObject* o) {
                         EXPECT_EQ(TextOf(o, kKxFileNameKey), u"Unknown File");
                         EXPECT_EQ(TypeOf(o), kKxTypeImage);
                     }});
    // The framework keeps a text up to its first NUL: so are the name, the
    // listed name and the type the extension gives.
    cases.push_back({"a NUL in the name", u"cut.jpg", u"cut.jpg", {}, [&](IKxObject* o) {
                         EXPECT_EQ(TextOf(o, kKxFileNameKey), u"cut.jpg");
                         EXPECT_EQ(TypeOf(o), kKxTypeImage);
                         // The phone name is built with its length, 7 + 1 + 4 = 12 units; built
                         // from the literal alone it would end at the NUL, and the ".mp3" that
                         // must not count would never reach the phone.
                         EXPECT_EQ(FormatOf(o), jpgFormat);
                     }, std::u16string(u"cut.jpg\0.mp3", 12)});
    cases.push_back({"picture", u"holiday.jpg", u"holiday.jpg", {}, [&](IKxObject* o) {
                         EXPECT_EQ(TypeOf(o), kKxTypeImage);
                         EXPECT_EQ(FormatOf(o), jpgFormat);
                     }});
    cases.push_back({"document", u"notes.txt", u"notes.txt", document, [](IKxObject* o) {
                         EXPECT_EQ(TypeOf(o), kTypeFile);
                         EXPECT_EQ(FormatOf(o), Guid());
                     }});
    cases.push_back({"one trailing space", u"one.mp3", u"one.mp3", oneSpace,
                     [](IKxObject* o) { EXPECT_EQ(TextOf(o, kMediaComment), u"Nice"); }});
    // Together with the case before, this pins that exactly one trailing space goes: "Nice "
    // becomes "Nice", and "Nice  " keeps one of its two.
    cases.push_back({"two trailing spaces", u"two.mp3", u"two.mp3", twoSpaces,
                     [](IKxObject* o) { EXPECT_EQ(TextOf(o, kMediaComment), u"Nice "); }});
    cases.push_back({"zeros", u"zero.mp3", u"zero.mp3", zeros, [](IKxObject* o) {
                         EXPECT_FALSE(HasProperty(o, kAudioTrack));
                         EXPECT_FALSE(HasProperty(o, kMediaDuration));
                         EXPECT_EQ(NumberOf<uint32_t>(o, kAudioBitRate, &IKxVariant::GetUInt32), 128000u);
                     }});
    // Width and height are judged separately: a width of 0 is left out while the height of 480
    // stays.
    cases.push_back({"zero width", u"wide.png", u"wide.png", image0, [](IKxObject* o) {
                         EXPECT_FALSE(HasProperty(o, kMediaWidth));
                         EXPECT_EQ(NumberOf<uint32_t>(o, kMediaHeight, &IKxVariant::GetUInt32), 480u);
                     }});
    // Only the year of the date is kept. A day in mid-June stays in 2009 whatever the time zone,
    // which 1 January would not.
    cases.push_back({"release date", u"year.mp3", u"year.mp3", released,
                     [](IKxObject* o) { EXPECT_EQ(NumberOf<uint16_t>(o, kMediaYear, &IKxVariant::GetUInt16), 2009); }});

    const std::u16string root = PhoneId(u"Phone memory");
    std::u16string unnamedId;
    // Every file is made and altered before the one listing below, so that the listing already
    // meets the final names and values.
    for (const ValueCase& c : cases) {
        std::u16string id;
        ASSERT_EQ(phone->AddFile(root, c.name ? c.name : u"later.bin", "bytes", c.extra, &id), pd::Status::Ok);
        if (!c.phoneName.empty()) {
            ASSERT_EQ(phone->SetValue(id, pd::kObjectOriginalFileName, pd::PropValue::FromString(c.phoneName)),
                      pd::Status::Ok);
        }
        // AddFile is given a name in any case, so the nameless file is made as "later.bin" and
        // loses the name afterwards.
        if (!c.name) {
            ASSERT_EQ(phone->RemoveValue(id, pd::kObjectOriginalFileName), pd::Status::Ok);
            // The format of the name it was made under goes too.
            ASSERT_EQ(phone->RemoveValue(id, pd::kObjectFormat), pd::Status::Ok);
        }
    }
    auto top = Children(At({u"Phone memory"}));
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Checked before the look-up by `[]`, which would add an empty pointer for a missing name
        // and have Refresh called on null.
        ASSERT_EQ(top.count(c.listed), 1u);
        IKxObject* o = top[c.listed];
        // The listing reads the values a listing asks for; the refresh all.
        EXPECT_EQ(o->Refresh(1), KX_OK);
        c.check(o);
    }
}

// Media properties are read again only when the file changed or when
// asked; a file without a modification time counts as changed every time.
TEST_F(FileValues, MediaPropertiesFollowChangesOfSizeAndTime)
{
    const std::u16string root = PhoneId(u"Phone memory");
    pd::Values title;
    title.SetString(wpd::kMediaTitle, u"First");
    std::u16string dated, undated;
    ASSERT_EQ(phone->AddFile(root, u"dated.mp3", "abc", title, &dated), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(root, u"undated.mp3", "abc", title, &undated), pd::Status::Ok);
    ASSERT_EQ(phone->RemoveValue(undated, pd::kObjectDateModified), pd::Status::Ok);
    auto top = Children(At({u"Phone memory"}));
    ASSERT_TRUE(top[u"dated.mp3"] && top[u"undated.mp3"]);
    // A forced read brings both files to the same known state, so a later "Second" can only come
    // from another read.
    for (auto* o : {top[u"dated.mp3"].Get(), top[u"undated.mp3"].Get()}) {
        ASSERT_EQ(o->Refresh(1), KX_OK);
        EXPECT_EQ(TextOf(o, kMediaTitle), u"First");
    }
    // Only the title changes; the content stays "abc". The dated file counts as unchanged below
    // only as long as setting a title leaves its modification time alone.
    for (const auto& id : {dated, undated})
        ASSERT_EQ(phone->SetValue(id, wpd::kMediaTitle, pd::PropValue::FromString(u"Second")), pd::Status::Ok);

    EXPECT_EQ(top[u"dated.mp3"]->Refresh(0), KX_OK);
    EXPECT_EQ(TextOf(top[u"dated.mp3"], kMediaTitle), u"First") << "unchanged: not read again";
    EXPECT_EQ(top[u"undated.mp3"]->Refresh(0), KX_OK);
    EXPECT_EQ(TextOf(top[u"undated.mp3"], kMediaTitle), u"Second") << "no time: always read";
    // Has to come after the unforced refresh, which it would otherwise hide. It also shows that
    // the new title was on the phone all along, so the earlier "First" was the kept value.
    EXPECT_EQ(top[u"dated.mp3"]->Refresh(1), KX_OK);
    EXPECT_EQ(TextOf(top[u"dated.mp3"], kMediaTitle), u"Second") << "forced";
}

} // namespace
