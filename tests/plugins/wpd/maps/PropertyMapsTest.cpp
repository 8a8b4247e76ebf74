#include "KxPdKeys.h"
#include "KxPropIdList.h"
#include "KxWpdPropertyMaps.h"
#include "KxWpdTexts.h"
#include "WpdTestValues.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace pd = Kx::Platform::pd;
using pd::PropValue;
using V = pd::ValueKind;
using namespace Kx::Wpd;
using namespace WpdTest;

namespace {

const Kx::Guid kContactSet = Kx::Guid::FromString("{FBD4FDAB-987D-4777-B3F9-726185A9312B}");
const Kx::Guid kMediaSet = Kx::Guid::FromString("{2ED8BA05-0AD3-42DC-B0D0-BC95AC396AC8}");
const Kx::PropKey kKxYear{Kx::Guid::FromString("{ce7a4115-640b-c149-a055-4bf3d069c9ed}"), 96};
const Kx::PropKey kKxPersistentId{Kx::Guid::FromString("{6c37487f-f09a-6a08-bcc8-521112cc4381}"), 1936};
const Kx::PropKey kKxBirthday{Kx::Guid::FromString("{1da1009c-af74-9745-bfd6-a6ad3513d3d0}"), 144};
const Kx::PropKey kKxGroupName{Kx::Guid::FromString("{af3c2d9d-c9ea-0449-9d01-c6f662fe4aae}"), 144};

CKxPtr<CKxPropIdList> Keys(std::initializer_list<Kx::PropKey> keys)
{
    CKxPtr<CKxPropIdList> list(new CKxPropIdList);
    for (const auto& k : keys)
        EXPECT_EQ(Kx::KX_OK, list->Add(k));
    return list;
}

void Set(IKxObject* o, const Kx::PropKey& key, IKxVariant* v) { ASSERT_EQ(Kx::KX_OK, o->SetProperty(key, v)); }

struct KeyMapRow {
    size_t number;
    std::string wpdName; // a WPD key name, or empty
    Kx::PropKey wpd;     // the set, and the pid when the row gives it (else 0)
    Kx::PropKey kx;
    uint32_t type, flags;
    std::u16string name;
    V writeAs;
    Kx::PropKey writeTo; // empty unless the row names another key
};

Kx::PropKey KeyOf(const std::string& text) // "guid/number", the GUID with or without braces
{
    const size_t slash = text.rfind('/');
    std::string guid = text.substr(0, slash);
    if (guid.front() != '{')
        guid = "{" + guid + "}";
    return {Kx::Guid::FromString(guid), static_cast<uint32_t>(std::stoul(text.substr(slash + 1)))};
}

// The property set a WPD key name belongs to.
Kx::Guid SetOfName(const std::string& name)
{
    const struct {
        const char* prefix;
        const char* set;
    } sets[] = {
        {"WPD_OBJECT_", "{EF6B490D-5CD8-437A-AFFC-DA8B60EE4A3C}"},
        {"WPD_MEDIA_", "{2ED8BA05-0AD3-42DC-B0D0-BC95AC396AC8}"},
        {"WPD_MUSIC_", "{B324F56A-DC5D-46E5-B6DF-D2EA414888C6}"},
        {"WPD_AUDIO_", "{B324F56A-DC5D-46E5-B6DF-D2EA414888C6}"},
        {"WPD_VIDEO_", "{346F2163-F998-4146-8B01-D19B4C00DE9A}"},
        {"WPD_CONTACT_", "{FBD4FDAB-987D-4777-B3F9-726185A9312B}"},
        {"WPD_COMMON_INFORMATION_", "{B28AE94B-05A4-4E8E-BE01-72CC7E099D8F}"},
        {"WPD_APPOINTMENT_", "{F99EFD03-431D-40D8-A1C9-4E220D9C88D3}"},
        {"WPD_TASK_", "{E354E95E-D8A0-4637-A03A-0CB26838DBC7}"},
    };
    for (const auto& s : sets)
        if (name.rfind(s.prefix, 0) == 0)
            return Kx::Guid::FromString(s.set);
    ADD_FAILURE() << "no set for " << name;
    return {};
}

V KindOf(const std::string& vt)
{
    const struct {
        const char* vt;
        V kind;
    } kinds[] = {{"VT_LPWSTR", V::String}, {"VT_UI8", V::UInt64}, {"VT_UI4", V::UInt32}, {"VT_UI1", V::UInt8},
                 {"VT_BOOL", V::Bool},     {"VT_DATE", V::Date},  {"VT_R4", V::Float}};
    for (const auto& k : kinds)
        if (vt == k.vt)
            return k.kind;
    ADD_FAILURE() << "no kind for " << vt;
    return V::Empty;
}

// The key-map fixture, typed from the table of the map.
std::vector<KeyMapRow> KeyMapFixture()
{
    std::vector<KeyMapRow> rows;
    for (const std::vector<std::string>& f : CsvRows("property-key-map.csv", 7)) {
        KeyMapRow row;
        row.number = std::stoul(f[0]);
        if (f[1].front() == '{') {
            row.wpd = KeyOf(f[1]);
        } else {
            row.wpdName = f[1];
            row.wpd = {SetOfName(f[1]), 0};
        }
        row.kx = KeyOf(f[2]);
        row.type = static_cast<uint32_t>(std::stoul(f[3]));
        row.flags = static_cast<uint32_t>(std::stoul(f[4]));
        row.name = Kx::FromUtf8String(f[5]);
        const size_t at = f[6].find('@');
        row.writeAs = f[6] == "-" ? V::Null : KindOf(f[6].substr(0, at));
        if (at != std::string::npos)
            row.writeTo = KeyOf(f[6].substr(at + 1));
        rows.push_back(row);
    }
    return rows;
}

} // namespace

// The map against a fixture typed from its table, row by row: each row of
// the map as built, what the forward look-up of its WPD key gives (the last
// row of a WPD key wins), and how the reverse map writes its framework key.
TEST(WpdPropertyMaps, KeyTableMatchesTheFixtureRowByRow)
{
    const std::vector<KeyMapRow> fixture = KeyMapFixture();
    ASSERT_EQ(fixture.size(), 123u);
    size_t count = 0;
    const KeyTableRow* built = KeyTable(&count);
    ASSERT_EQ(count, fixture.size());
    const auto sameWpdKey = [](const KeyMapRow& a, const KeyMapRow& b) {
        return a.wpdName.empty() ? a.wpd == b.wpd : a.wpdName == b.wpdName;
    };
    for (size_t i = 0; i < fixture.size(); ++i) {
        const KeyMapRow& row = fixture[i];
        const KeyTableRow& code = built[i];
        SCOPED_TRACE("row " + std::to_string(row.number));
        EXPECT_EQ(row.number, i + 1);
        EXPECT_EQ(code.wpd.category, row.wpd.category);
        if (row.wpdName.empty()) {
            EXPECT_EQ(code.wpd.number, row.wpd.number);
        }
        EXPECT_EQ(code.kx, row.kx);
        EXPECT_EQ(code.type, row.type);
        EXPECT_EQ(code.flags, row.flags);
        EXPECT_EQ(std::u16string(code.name), row.name);
        EXPECT_EQ(code.writeAs, row.writeAs);

        // Forward: the last row of the same WPD key is what a look-up gives.
        const KeyMapRow* last = &row;
        for (size_t j = i + 1; j < fixture.size(); ++j)
            if (sameWpdKey(fixture[j], row))
                last = &fixture[j];
        const KxPropertyEntry& forward = LookupKxProperty(code.wpd);
        uint32_t type = 0, flags = 0;
        ASSERT_EQ(Kx::KX_OK, forward.info->GetValueType(&type));
        ASSERT_EQ(Kx::KX_OK, forward.info->GetFlags(&flags));
        EXPECT_EQ(forward.key, last->kx);
        EXPECT_EQ(type, last->type);
        EXPECT_EQ(flags, last->flags);
        EXPECT_EQ(forward.info->DescriptionText(), last->name);

        // Reverse: the framework key goes to the row's own WPD key, or to
        // the one the row names, as the row's VARTYPE.
        const WpdPropertyEntry& back = LookupWpdPropertyKey(row.kx);
        EXPECT_EQ(back.vt, row.writeAs);
        if (row.writeAs != V::Null) {
            EXPECT_EQ(back.key, row.writeTo.category.IsNull() ? code.wpd : row.writeTo);
        }
    }
}

TEST(WpdPropertyMaps, EveryRowForwardThenBackExceptTheCollisions)
{
    size_t count = 0;
    const KeyTableRow* rows = KeyTable(&count);
    ASSERT_EQ(123u, count);
    std::set<Kx::PropKey> wpdKeys;
    std::set<Kx::PropKey> written;
    for (size_t i = 0; i < count; ++i) {
        const KeyTableRow& row = rows[i];
        const size_t number = i + 1;
        wpdKeys.insert(row.wpd);
        const KxPropertyEntry& forward = LookupKxProperty(row.wpd);
        uint32_t type = 0, flags = 0;
        ASSERT_EQ(Kx::KX_OK, forward.info->GetValueType(&type));
        ASSERT_EQ(Kx::KX_OK, forward.info->GetFlags(&flags));
        if (number == 85) {
            // The note and the message body share the body text; the body
            // is built later and wins.
            EXPECT_EQ(kKxMessageBodyKey, forward.key);
        } else {
            EXPECT_EQ(row.kx, forward.key) << "row " << number;
            EXPECT_EQ(row.type, type) << "row " << number;
            EXPECT_EQ(row.flags, flags) << "row " << number;
            EXPECT_EQ(std::u16string(row.name), forward.info->DescriptionText()) << "row " << number;
        }
        const WpdPropertyEntry& back = LookupWpdPropertyKey(row.kx);
        if (number == 2 || number == 27) {
            EXPECT_EQ(V::Null, back.vt) << "row " << number << " is read only";
            continue;
        }
        written.insert(row.kx);
        EXPECT_EQ(row.writeAs, back.vt) << "row " << number;
        if (number == 1) {
            // The object name is written under the group-name key, which
            // reads back as the group name.
            EXPECT_EQ(Kx::PropKey(kWpdExtensionSet, 27), back.key);
            EXPECT_EQ(kKxGroupName, LookupKxProperty(back.key).key);
        } else {
            EXPECT_EQ(row.wpd, back.key) << "row " << number;
        }
    }
    EXPECT_EQ(122u, wpdKeys.size());
    EXPECT_EQ(121u, written.size());
    // The two rows of the reverse map without a forward row.
    EXPECT_EQ(Kx::PropKey(pd::kObjectOriginalFileName), LookupWpdPropertyKey(kKxFolderNameKey).key);
    EXPECT_EQ(pd::kDeviceFriendlyName,
              LookupWpdPropertyKey({Kx::Guid::FromString("{34501017-1eef-384e-b37f-91bfc3ba52d4}"), 48}).key);
    // Unmapped keys in both directions.
    EXPECT_EQ(Kx::PropKey(), LookupKxProperty(pd::kObjectDateModified).key);
    uint32_t type = 9;
    ASSERT_EQ(Kx::KX_OK, LookupKxProperty({kContactSet, 57}).info->GetValueType(&type));
    EXPECT_EQ(0u, type);
    EXPECT_EQ(V::Null, LookupWpdPropertyKey({kKxYear.category, 12345}).vt);
}

TEST(WpdPropertyMaps, WritesTheListedPropertiesThatConvert)
{
    auto item = Object();
    Set(item, Kx::kKeyName, Text(u"Group A"));
    Set(item, kKxPersistentId, Text(u"puid"));
    Set(item, kKxYear, UInt16(2011));
    Set(item, kKxContactNoteKey, Text(u"note"));
    Set(item, kKxBirthday, Date(1984, 7, 9));
    Set(item, kKxFileNameKey, Text(u"song.mp3"));
    pd::Values values;
    PropertiesToWpdValues(item, &values, Keys({Kx::kKeyName, kKxPersistentId, kKxYear, kKxContactNoteKey, kKxBirthday,
                                               kKxModifiedTimeKey /* no value */}));
    pd::Values expected;
    expected.SetString({kWpdExtensionSet, 27}, u"Group A");
    expected.Set({kMediaSet, 14}, OleDate(2011, 1, 1));
    expected.SetString(kWpdBodyText, u"note");
    expected.SetString({kContactSet, 65}, u"19840709");
    EXPECT_TRUE(expected == values);

    // A year outside 1900..2500 is not written.
    Set(item, kKxYear, UInt16(1899));
    pd::Values none;
    PropertiesToWpdValues(item, &none, Keys({kKxYear}));
    EXPECT_TRUE(none.Empty());

    pd::Values all;
    AllPropertiesToWpdValues(item, &all);
    EXPECT_EQ(4u, all.Count()); // name, note, birthday, file name: no id, no year
}

TEST(WpdPropertyMaps, KeyCollectionNamesAContainerByItsFolderName)
{
    auto folder = Object(Kx::kClassContainer);
    Set(folder, kKxFolderNameKey, Text(u"Music"));
    Set(folder, kKxFileNameKey, Text(u"stale"));
    auto file = Object(Kx::kClassItem);
    Set(file, kKxFileNameKey, Text(u"song.mp3"));
    const pd::KeyCollection keys{pd::kObjectOriginalFileName, pd::kObjectDateModified};
    pd::Values v;
    KeyCollectionToWpdValues(folder, &v, &keys);
    std::u16string name;
    ASSERT_EQ(pd::Status::Ok, v.GetString(pd::kObjectOriginalFileName, &name));
    EXPECT_EQ(u"Music", name);
    KeyCollectionToWpdValues(file, &v, &keys);
    ASSERT_EQ(pd::Status::Ok, v.GetString(pd::kObjectOriginalFileName, &name));
    EXPECT_EQ(u"song.mp3", name);
    EXPECT_EQ(1u, v.Count());
}

TEST(WpdPropertyMaps, ReleaseYearTravelsAsTheFirstOfJanuary)
{
    auto song = Object();
    Set(song, kKxYear, UInt16(2011));
    pd::Values v;
    PropertiesToWpdValues(song, &v, Keys({kKxYear}));
    const pd::PropValue* date = v.Find({kMediaSet, 14});
    ASSERT_NE(nullptr, date);
    EXPECT_TRUE(OleDate(2011, 1, 1) == *date);
    // The date does not read back into the year: no number is read from a
    // date, so the year of a phone's track stays unset.
    auto back = Object();
    WpdValuesToProperties(&v, back);
    CKxPtr<IKxVariant> year;
    EXPECT_NE(Kx::KX_OK, back->GetProperty(kKxYear, year.ResetForOutput()));
}

TEST(WpdPropertyMaps, ServiceObjectsWriteOnlyTheirModificationTimeAsText)
{
    auto contact = Object(Kx::kClassItem, kKxContactType);
    Set(contact, kKxModifiedTimeKey, DateTime(2011, 3, 15, 10, 20, 30));
    Set(contact, kKxContactNoteKey, Text(u"note"));
    pd::Values v;
    ServicePropertiesToWpdValues(contact, Keys({kKxContactNoteKey}), &v);
    EXPECT_TRUE(v.Empty());
    ServicePropertiesToWpdValues(contact, Keys({kKxContactNoteKey, kKxModifiedTimeKey}), &v);
    std::u16string text;
    ASSERT_EQ(pd::Status::Ok, v.GetString(kWpdServiceModifiedTime, &text));
    EXPECT_EQ(u"20110315T102030.0Z", text);
    EXPECT_EQ(1u, v.Count());
}

TEST(WpdPropertyMaps, ReadsMappedValuesAndPassesOverTheRest)
{
    pd::Values v;
    v.SetString(kWpdBodyText, u"body");
    v.SetString(kWpdServiceModifiedTime, u"20110315T102030.0Z");
    v.SetString({kContactSet, 65}, u"19840709");
    v.SetString({kContactSet, 57}, u"unmapped");
    v.Set(pd::kObjectDateModified, OleDate(2011, 3, 15));          // unmapped
    v.Set(pd::kObjectName, PropValue::FromError(pd::Status::Busy)); // the phone could not read it
    v.Set(pd::kObjectSize, PropValue::FromString(u"12"));          // no conversion from text

    auto message = Object();
    WpdValuesToProperties(&v, message);
    EXPECT_EQ(u"body", TextOf(message, kKxMessageBodyKey));
    EXPECT_EQ(u"", TextOf(message, kKxContactNoteKey));
    CKxPtr<IKxPropIdList> ids;
    ASSERT_EQ(Kx::KX_OK, message->GetPropertyIds(Kx::kIdsWithValues, ids.ResetForOutput(), nullptr));
    EXPECT_EQ(3u, ids->GetCount()); // body, modification time, birthday
    CKxPtr<IKxVariant> when;
    ASSERT_EQ(Kx::KX_OK, message->GetProperty(kKxModifiedTimeKey, when.ResetForOutput()));
    EXPECT_TRUE(when->IsEqual(DateTime(2011, 3, 15, 10, 20, 30)->Unknown()));
    CKxPtr<IKxVariant> birthday;
    ASSERT_EQ(Kx::KX_OK, message->GetProperty(kKxBirthday, birthday.ResetForOutput()));
    EXPECT_TRUE(birthday->IsEqual(Date(1984, 7, 9)->Unknown()));

    // A contact's body text is its note: what was written as the note comes
    // back as the note.
    auto contact = Object(Kx::kClassItem, kKxContactType);
    WpdValuesToProperties(&v, contact);
    EXPECT_EQ(u"body", TextOf(contact, kKxContactNoteKey));
    EXPECT_EQ(u"", TextOf(contact, kKxMessageBodyKey));
}

TEST(WpdPropertyMaps, AnAppointmentBefore1970IsNotWrittenBackAsZeros)
{
    // The framework holds no date-time before 1970: the phone's begin time
    // reads as the cleared value, which must not go back over the phone's.
    const Kx::PropKey begin{Kx::Guid::FromString("{F99EFD03-431D-40D8-A1C9-4E220D9C88D3}"), 19};
    pd::Values phone;
    phone.SetString(begin, u"19600501T100000.0Z");
    auto appointment = Object();
    WpdValuesToProperties(&phone, appointment);
    pd::Values back;
    AllPropertiesToWpdValues(appointment, &back);
    EXPECT_EQ(nullptr, back.Find(begin));
}

TEST(WpdPropertyMaps, NullArgumentsAreRefusedBeforeAnythingIsWritten)
{
    auto o = Object();
    pd::Values v;
    const pd::KeyCollection keys;
    EXPECT_EQ(Kx::EKX_INVALID_PARAMETER, Kx::Guard([&] { PropertiesToWpdValues(o, &v, nullptr); }));
    EXPECT_EQ(Kx::EKX_INVALID_PARAMETER, Kx::Guard([&] { AllPropertiesToWpdValues(nullptr, &v); }));
    EXPECT_EQ(Kx::EKX_INVALID_PARAMETER, Kx::Guard([&] { KeyCollectionToWpdValues(o, nullptr, &keys); }));
    EXPECT_EQ(Kx::EKX_INVALID_PARAMETER, Kx::Guard([&] { ServicePropertiesToWpdValues(o, nullptr, &v); }));
    EXPECT_EQ(Kx::EKX_INVALID_PARAMETER, Kx::Guard([&] { WpdValuesToProperties(nullptr, o); }));
    EXPECT_EQ(Kx::KX_OK, Kx::Guard([&] { KeyCollectionToWpdValues(o, &v, &keys); }));
    EXPECT_TRUE(v.Empty());
}
