/*
 * Checks how a coding profile is picked out of an XML table for a device model, media type, format
 * and level. The first tests hand a fixture file or an in-memory text straight to the reader and
 * compare the result as a map of parameter id to number, so list order does not matter but a
 * missing or extra parameter does. The later tests copy a profile file into a scratch install
 * folder first and then ask the profiles object, which finds the file there. The last one computes
 * its expected numbers with a separate XPath tool instead of fixed constants.
 */
#include "KxDeviceXCodingProfiles.h"
#include "KxGuidList.h"
#include "KxMediaIds.h"
#include "KxParamList.h"
#include "KxPluginTestInstall.h"
#include "KxVariant.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

using namespace Kx::Media;

namespace {

using Params = std::map<uint32_t, uint32_t>;

// Fetches the ids first and then each value by its id. A value that cannot be read as an unsigned
// number fails the test but does not stop the loop, so the remaining parameters still show up in
// the comparison.
Params ToMap(IKxParamList* list)
{
    Params params;
    CKxPtr<IKxList<uint32_t>> ids;
    EXPECT_EQ(list->GetParamIds(ids.ResetForOutput()), Kx::KX_OK);
    for (uint32_t i = 0; ids && i < ids->GetCount(); ++i) {
        uint32_t id = 0;
        EXPECT_EQ(ids->GetAt(i, &id), Kx::KX_OK);
        CKxPtr<IKxVariant> value;
        uint32_t number = 0;
        EXPECT_EQ(list->GetParam(id, value.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(value->GetUInt32(&number), Kx::KX_OK);
        params[id] = number;
    }
    return params;
}

// The fixture folder is fixed at build time, so the tests do not depend on the working directory.
QString Fixture(const char* name)
{
    return QString::fromUtf8(KX_PROFILE_FIXTURES) + u'/' + QString::fromUtf8(name);
}

// The read must succeed even when nothing matches. A null list is turned into an empty map, so an
// expected Params{} stands for both no list and a list without entries.
Params Read(const QString& path, const QString& product, uint32_t level, Kx::Guid type, Kx::Guid format)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
    CKxPtr<IKxParamList> list;
    EXPECT_EQ(ReadProfile(file, product, level, type, format, list.ResetForOutput()), Kx::KX_OK);
    return list ? ToMap(list) : Params{};
}

// Same contract as Read, for text held in memory.
Params ReadText(const QByteArray& text, const QString& product, uint32_t level, Kx::Guid type, Kx::Guid format)
{
    // QBuffer wants a pointer to a non-const array and keeps using it, so the copy has to be
    // declared before the buffer and outlive it.
    QByteArray bytes = text;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    CKxPtr<IKxParamList> list;
    EXPECT_EQ(ReadProfile(buffer, product, level, type, format, list.ResetForOutput()), Kx::KX_OK);
    return list ? ToMap(list) : Params{};
}

// Returns the formats as a vector, because both their order and repeated null GUIDs matter to the
// callers.
std::vector<Kx::Guid> Supported(const QString& path, const QString& product, Kx::Guid type)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    return ReadSupportedFormats(file, product, type);
}

// The three sets differ in width and height, so picking the wrong profile cannot pass by chance.
// kVideo1 is what profile "1", the fallback, holds.
const Params kVideo1{{kParamWidth, 320}, {kParamHeight, 240}, {kParamCodec, 2}};
const Params kVideo2{{kParamWidth, 640}, {kParamHeight, 480}, {kParamCodec, 1}};
const Params kVideo3{{kParamWidth, 1280}, {kParamHeight, 720}, {kParamCodec, 1}};

} // namespace

// Which profile a model gets, level by level, from where its reference sits.
TEST(DeviceXCodingProfiles, SelectsTheModelsProfilePerLevel)
{
    // One lookup: the same fixture appears in several rows so that only the model or the level
    // changes between them.
    struct Case {
        const char* fixture;
        const char* product;
        uint32_t level;
        Params expected;
    };
    // Levels are numbers: 1 is low, 2 medium, 3 high and 4 battery. For TD-100 in the first
    // fixture, level 2 gives kVideo2 while levels 1 and 4 give kVideo1. Level 9 lies outside that
    // range and still gets the answer that holds for every level.
    const Case cases[] = {
        // Only the medium level is named: the others fall back to profile "1".
        {"medium-only.xml", "TD-100", 1, kVideo1},
        {"medium-only.xml", "TD-100", 2, kVideo2},
        {"medium-only.xml", "TD-100", 4, kVideo1},
        {"medium-only.xml", "TD-300", 1, kVideo3},
        {"medium-only.xml", "TD-300", 2, kVideo1},
        // A model not in the file, and codes compared exactly.
        {"medium-only.xml", "TD-999", 2, kVideo1},
        {"medium-only.xml", "td-100", 2, kVideo1},
        // A media part before the first section answers every model at every level.
        {"before-sections.xml", "TD-100", 1, kVideo2},
        {"before-sections.xml", "TD-555", 3, kVideo2},
        {"before-sections.xml", "TD-555", 9, kVideo2},
        // "default" is a model code like any other.
        {"default-section.xml", "default", 1, kVideo3},
        {"default-section.xml", "TD-100", 1, kVideo1},
    };
    // The trace names the row, since all rows share one expectation line.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.product + " level " + std::to_string(c.level));
        EXPECT_EQ(Read(Fixture(c.fixture), QString::fromLatin1(c.product), c.level, kTypeVideo, kFormatMp4),
                  c.expected);
    }
}

// Whole maps are compared, so an attribute that wrongly produced a parameter would fail here just
// as a missing one would. Unusable values must still appear, with the number 0.
TEST(DeviceXCodingProfiles, TurnsAttributesIntoParameters)
{
    const QString values = Fixture("values.xml");
    // "aac+" is 2; a codec word we do not know, a negative and a too large
    // number are 0; an attribute of another name gives no parameter.
    EXPECT_EQ(Read(values, "TD-999", 1, kTypeAudio, kFormatAac),
              (Params{{kParamAacProfile, 2}, {kParamCodec, 0}, {kParamBitrateMode, 2}, {kParamSampleRate, 0},
                      {kParamAudioBitrate, 0}}));
    // The later of two profiles with one id replaces the earlier.
    EXPECT_EQ(Read(values, "TD-200", 3, kTypeAudio, kFormatAac),
              (Params{{kParamAacProfile, 1}, {kParamCodec, 1}, {kParamBitrateMode, 1}, {kParamSampleRate, 22050},
                      {kParamAudioBitrate, 32000}}));
    // WAV has no profile set, even with a table entry for it; nor does a media
    // type that does not go with the format.
    EXPECT_EQ(Read(values, "TD-200", 1, kTypeAudio, kFormatWav), Params{});
    // The same file, model, level and format give kVideo2 when asked as video. Only the media type
    // differs here, and that alone empties the result.
    EXPECT_EQ(Read(Fixture("medium-only.xml"), "TD-100", 2, kTypeAudio, kFormatMp4), Params{});
}

// The reader keeps one entry for each listed format, including those it cannot map, so the count
// and the positions match the file.
TEST(DeviceXCodingProfiles, ListsTheFirstSupportListOfTheModel)
{
    const QString values = Fixture("values.xml");
    // Unknown and missing MIME types give the null GUID, in file order.
    EXPECT_EQ(Supported(values, "TD-200", kTypeAudio),
              (std::vector<Kx::Guid>{kFormatMp3, Kx::Guid(), Kx::Guid(), kFormatAac}));
    // Having no list is not an error and nothing falls back to another model or type: TD-200 has
    // four audio entries above, yet asking it for video gives an empty vector.
    EXPECT_TRUE(Supported(values, "TD-201", kTypeAudio).empty());
    EXPECT_TRUE(Supported(values, "TD-200", kTypeVideo).empty());
    EXPECT_TRUE(Supported(values, "TD-999", kTypeAudio).empty());
}

// Broken files end the reading where they break; what came before counts.
TEST(DeviceXCodingProfiles, BadFilesGiveWhatWasReadBeforeTheFault)
{
    // The text deliberately leaves its p, profiletable and profileset elements open. Used as it
    // is, it is a truncated file; the next check appends the closing tags and a model section of
    // its own.
    const QByteArray table = "<p><profiletable><profileset mime=\"image/jpeg\">"
                             "<profile profileid=\"1\" width=\"10\"/><profile profileid=\"2\" width=\"20\"/>";
    // Truncated inside the table: the profiles read so far, profile "1".
    EXPECT_EQ(ReadText(table, "TD-1", 1, kTypeImage, kFormatJpeg), (Params{{kParamWidth, 10}}));
    // Broken after the model's reference: the reference holds.
    EXPECT_EQ(ReadText(table + "</profileset></profiletable><zerainfo productcode=\"TD-1\"><image><low>"
                               "<profile mime=\"image/jpeg\" profileid=\"2\"/><<<",
                       "TD-1", 1, kTypeImage, kFormatJpeg),
              (Params{{kParamWidth, 20}}));
    // The third text starts with a zero byte, so its length of 5 is given explicitly; otherwise
    // the array would end before its first byte. The last one is well-formed XML, but its profile
    // sits outside any table and must not count.
    for (const QByteArray& junk : {QByteArray(), QByteArray("not xml at all"), QByteArray("\x00\xff\xfe<a", 5),
                                   QByteArray("<a><b></a>"), QByteArray("<profile profileid=\"1\" width=\"5\"/>")})
        EXPECT_EQ(ReadText(junk, "TD-1", 1, kTypeImage, kFormatJpeg), Params{});

    // Entities that would read another file or grow without bound are not
    // expanded: the reading stops there (an expanded one would give a width).
    const QByteArray profile = "]><p><profiletable><profileset mime=\"image/jpeg\">"
                               "<profile profileid=\"1\" width=\"&e;\"/></profileset></profiletable></p>";
    // The control case: a short internal entity is expanded and yields width 77. This proves that
    // the shared profile text is readable, so the empty results below come from the entities and
    // not from a mistake in the text.
    EXPECT_EQ(ReadText("<!DOCTYPE p [<!ENTITY e \"77\">" + profile, "TD-1", 1, kTypeImage, kFormatJpeg),
              (Params{{kParamWidth, 77}}));
    // Each entity refers ten times to the one before, so after ten rounds a full expansion would
    // hold 10 to the power of 10 copies of l0.
    QByteArray laughs = "<!DOCTYPE p [<!ENTITY l0 \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
    for (int i = 1; i <= 10; ++i) {
        // The last round must be named e, because that is the entity the width attribute in the
        // shared profile text refers to.
        const QByteArray name = i == 10 ? QByteArray("e") : "l" + QByteArray::number(i);
        laughs += "<!ENTITY " + name + " \"" + ("&l" + QByteArray::number(i - 1) + ";").repeated(10) + "\">";
    }
    // Both doctypes are left open, since the shared profile text starts with the characters that
    // close them.
    for (const QByteArray& doctype : {QByteArray("<!DOCTYPE p [<!ENTITY e SYSTEM \"file:///etc/hostname\">"), laughs})
        EXPECT_EQ(ReadText(doctype + profile, "TD-1", 1, kTypeImage, kFormatJpeg), Params{});
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own install.
// The test for a missing file counts on finding no profile file there.
class InstalledProfiles : public ::testing::Test {
protected:
    KxTest::PluginInstall install{""};

    // An ASSERT that fails here leaves only this method, not the test that called it.
    void Install(const QString& source)
    {
        // Overwriting must be allowed because one test installs two files in turn; without it
        // copy_file throws on the second.
        ASSERT_TRUE(install.Ready());
        std::filesystem::copy_file(source.toStdString(), install.InstallFolder() / "ZeraProfiles.xml",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // Creating the object needs no profile file: a missing one is reported only when a profile or
    // format list is asked for.
    CKxPtr<IKxDeviceXCodingProfiles> Profiles(const QString& product)
    {
        CKxPtr<IKxDeviceXCodingProfiles> profiles;
        EXPECT_EQ(CKxDeviceXCodingProfiles::Create(product, profiles.ResetForOutput()), Kx::KX_OK);
        return profiles;
    }
};

// The named getters and the numbered one must agree: medium and level 2 both give kVideo2, while
// low is not named for this model and falls back to kVideo1.
TEST_F(InstalledProfiles, AnswersFromTheInstallFolder)
{
    Install(Fixture("medium-only.xml"));
    auto profiles = Profiles("TD-100");
    CKxPtr<IKxParamList> low, medium, any;
    ASSERT_EQ(profiles->GetLowProfile(kTypeVideo, kFormatMp4, low.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(profiles->GetMediumProfile(kTypeVideo, kFormatMp4, medium.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(profiles->GetProfile(kTypeVideo, kFormatMp4, 2, any.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(ToMap(low), kVideo1);
    EXPECT_EQ(ToMap(medium), kVideo2);
    EXPECT_EQ(ToMap(any), kVideo2);

    // A supported list lands in entry 3 of the caller's list; none leaves it.
    Install(Fixture("values.xml"));
    auto audio = Profiles("TD-200");
    CKxPtr<IKxParamList> list(new CKxParamList);
    // The call takes the address of a plain pointer to a list that the smart pointer still owns.
    // The result is then read through the smart pointer, which proves that the caller's own list
    // was filled and not a new one.
    IKxParamList* raw = list;
    ASSERT_EQ(audio->GetSupportedFormats(kTypeAudio, &raw), Kx::KX_OK);
    CKxPtr<IKxVariant> entry;
    ASSERT_EQ(list->GetParam(kSupportedFormatsParam, entry.ResetForOutput()), Kx::KX_OK);
    CKxPtr<IKxGuidList> formats;
    ASSERT_EQ(entry->GetGuidList(formats.ResetForOutput()), Kx::KX_OK);
    // The four entries include the two null GUIDs for MIME types that could not be mapped.
    EXPECT_EQ(formats->GetCount(), 4u);
    CKxPtr<IKxParamList> untouched(new CKxParamList);
    raw = untouched;
    // Success with nothing added: a caller has to look at the list, not at the result, to learn
    // whether formats exist.
    ASSERT_EQ(audio->GetSupportedFormats(kTypeImage, &raw), Kx::KX_OK);
    EXPECT_EQ(untouched->GetCount(), 0u);
}

// Distinguishes three failures by their codes: a file that is not there, a missing output pointer
// and a file over the size limit.
TEST_F(InstalledProfiles, MissingOrOversizedFileIsAnError)
{
    ASSERT_TRUE(install.Ready());
    auto profiles = Profiles("TD-100");
    CKxPtr<IKxParamList> out;
    EXPECT_EQ(profiles->GetHighProfile(kTypeVideo, kFormatMp4, out.ResetForOutput()), Kx::EKX_FILE_NOT_FOUND);
    EXPECT_FALSE(out);
    CKxPtr<IKxParamList> list(new CKxParamList);
    IKxParamList* raw = list;
    EXPECT_EQ(profiles->GetSupportedFormats(kTypeVideo, &raw), Kx::EKX_FILE_NOT_FOUND);
    // The file is missing here too, so these two lines also fix which error wins: a null output
    // pointer is reported ahead of the missing file.
    EXPECT_EQ(profiles->GetSupportedFormats(kTypeVideo, nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(profiles->GetBatteryProfile(kTypeVideo, kFormatMp4, nullptr), Kx::EKX_INVALID_PARAMETER);

    // The temporary stream closes the file at the end of this statement, before it is resized.
    // Growing the file to one byte over the limit avoids writing that much text.
    std::ofstream(install.InstallFolder() / "ZeraProfiles.xml") << "<profiles/>";
    std::filesystem::resize_file(install.InstallFolder() / "ZeraProfiles.xml", kMaxProfileFileSize + 1);
    // The same object reported a missing file earlier, so it must look at the folder again and not
    // hold on to the first answer.
    EXPECT_EQ(profiles->GetLowProfile(kTypeVideo, kFormatMp4, out.ResetForOutput()), Kx::EKX_FILE_OPENING_FAILED);
}

// The shipped file, checked against xmllint's reading of it: for the local
// computer's entry, each level's profile has exactly the numbers the table
// holds for the id the entry names.
TEST_F(InstalledProfiles, ShippedFileAgreesWithAnXPathReading)
{
    Install(QString::fromUtf8(KX_SHIPPED_PROFILES));
    if (QStandardPaths::findExecutable("xmllint").isEmpty())
        GTEST_SKIP() << "xmllint is not installed";
    // Queries the shipped file itself, not the installed copy. The arguments go to the program as
    // a list without a shell, so the quotes and brackets in an expression need no escaping.
    auto xpath = [](const QString& expression) {
        QProcess xmllint;
        xmllint.start("xmllint", {"--xpath", expression, QString::fromUtf8(KX_SHIPPED_PROFILES)});
        EXPECT_TRUE(xmllint.waitForFinished(60000));
        return QString::fromUtf8(xmllint.readAllStandardOutput());
    };
    const QString product = QString::fromStdU16String(kLocalComputerProductCode);
    auto profiles = Profiles(product);
    struct Pair {
        Kx::Guid type;
        Kx::Guid format;
        const char* media;
        const char* mime;
    };
    const Pair pairs[] = {{kTypeVideo, kFormatMp4, "video", "video/mp4"},
                          {kTypeAudio, kFormatMp3, "audio", "audio/mpeg"},
                          {kTypeAudio, kFormatM4a, "audio", "audio/mp4"},
                          {kTypeImage, kFormatJpeg, "image", "image/jpeg"}};
    // Indexed by level - 1, so the order must follow the level numbers.
    const char* levels[] = {"low", "medium", "high", "battery"};
    // Only attributes whose text is already a number. Those holding codec or mode words are left
    // out, since comparing them would mean repeating the reader's word table here.
    const std::map<QString, uint32_t> numeric{{"width", kParamWidth},
                                              {"height", kParamHeight},
                                              {"framerate", kParamFrameRate},
                                              {"videobitrate", kParamVideoBitrate},
                                              {"audiobitrate", kParamAudioBitrate},
                                              {"samplerate", kParamSampleRate}};
    for (const Pair& pair : pairs) {
        for (uint32_t level = 1; level <= 4; ++level) {
            SCOPED_TRACE(std::string(pair.mime) + " " + levels[level - 1]);
            // string() prints the bare attribute value, and the line end after it is trimmed off.
            QString id = xpath(QString("string(//zerainfo[@productcode='%1']/%2/%3/profile[@mime='%4']/@profileid)")
                                   .arg(product, pair.media, levels[level - 1], pair.mime))
                             .trimmed();
            // An empty id means that the tool failed or the entry is missing; stopping here keeps
            // the test from comparing nothing with nothing.
            ASSERT_FALSE(id.isEmpty());
            const QString attributes =
                xpath(QString("//profileset[@mime='%1']/profile[@profileid='%2']/@*").arg(pair.mime, id));
            Params expected;
            // The tool prints attributes as name="value", so width="320" is captured as width and
            // 320.
            const QRegularExpression attribute(R"re((\w+)="([^"]*)")re");
            for (auto match = attribute.globalMatch(attributes); match.hasNext();) {
                const auto m = match.next();
                if (numeric.count(m.captured(1)))
                    expected[numeric.at(m.captured(1))] = m.captured(2).toUInt();
            }
            ASSERT_FALSE(expected.empty());
            CKxPtr<IKxParamList> out;
            ASSERT_EQ(profiles->GetProfile(pair.type, pair.format, level, out.ResetForOutput()), Kx::KX_OK);
            Params got = ToMap(out);
            // Removes the parameters that come from words, which the expected map leaves out on
            // purpose.
            for (uint32_t keyword : {kParamAacProfile, kParamBitrateMode, kParamCodec})
                got.erase(keyword);
            EXPECT_EQ(got, expected);
        }
    }
}
