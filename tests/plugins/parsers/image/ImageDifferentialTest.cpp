// The readers against exiftool and pngcheck on every fixture, at test time.
// Where this system's reader answers otherwise on purpose, the difference
// is listed in one table below; a listed difference that goes away fails
// too, so the table stays true.
#include "ImageReaderSupport.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <map>
#include <set>

using namespace Kx::Parsers;
using namespace KxImageTest;

namespace {

// Each test runs an outside tool over one fixture folder, parses the same files with this system's
// reader, and turns both answers into text so that Compare can match them as strings. Compare
// looks a difference up in the deviation table and records the listed ones in a set owned by the
// test. ExpectAllListedMet then holds the table against that set, so it has to run after the last
// file. A value absent on either side becomes "unset", which lets two absent values agree.
const UtcZone kUtc;

// A row matches by exact text: file is the folder and name, as in "jpeg/grey.jpg", and field is
// the name handed to Compare, such as "depth". A misspelt row excuses nothing and also fails as
// never met. No check reads why; it is there for whoever maintains the table.
struct Deviation {
    const char* file;
    const char* field; // "*": every field
    const char* why;
};

const Deviation kDeviations[] = {
    {"jpeg/odd-values.jpg", "XResolution", "300/0 sets nothing; exiftool says inf"},
    {"jpeg/odd-values.jpg", "DateTimeOriginal", "a blank date sets nothing; exiftool passes the blanks on"},
    {"jpeg/odd-values.jpg", "GPSLatitude", "a zero denominator sets nothing; exiftool gives an empty value"},
    {"jpeg/type13.jpg", "XResolution", "IFD0 ends at the entry of unknown type; exiftool skips the entry"},
    {"jpeg/type13.jpg", "YResolution", "as XResolution"},
    {"jpeg/type13.jpg", "DateTimeOriginal", "the EXIF IFD pointer comes after the entry"},
    {"jpeg/type13.jpg", "GPSLatitude", "the GPS IFD pointer comes after the entry"},
    {"jpeg/type13.jpg", "GPSLongitude", "as GPSLatitude"},
    {"jpeg/ifd-cycle.jpg", "*", "an IFD chain that comes round is malformed: nothing is read"},
    {"jpeg/grey.jpg", "XResolution", "the JFIF density is not read; exiftool reports it"},
    {"jpeg/grey.jpg", "YResolution", "as XResolution"},
    {"jpeg/jfif-rgb2x2.jpg", "XResolution", "the JFIF density is not read"},
    {"jpeg/jfif-rgb2x2.jpg", "YResolution", "the JFIF density is not read"},
    {"jpeg/jfif-short-thumb.jpg", "XResolution", "the JFIF density is not read"},
    {"jpeg/jfif-short-thumb.jpg", "YResolution", "the JFIF density is not read"},
    {"jpeg/two-exif.jpg", "Make", "of two EXIF segments the first one's tags count; exiftool takes the last"},
    {"jpeg/two-exif.jpg", "GPSLatitude", "as Make"},
    {"jpeg/two-exif.jpg", "GPSLongitude", "as Make"},
    {"png/palette.png", "depth", "a palette picture counts 24 bits; pngcheck gives the index depth"},
};

// A "*" row answers for any field of its file. Asking for the field "*" itself is true only where
// such a row exists, which is how the JPEG test excuses a failed parse.
bool Listed(const std::string& file, const std::string& field)
{
    for (const Deviation& d : kDeviations) {
        if (file == d.file && (field == d.field || std::string(d.field) == "*"))
            return true;
    }
    return false;
}

// A value as text, or "unset".
template <class T>
std::string Shown(const std::optional<T>& v)
{
    if (!v)
        return "unset";
    // Readers give floats and exiftool's JSON gives doubles, so both sides are rounded to four
    // decimals before printing: -33.8675 becomes "-33.867500" on each.
    if constexpr (std::is_floating_point_v<T>)
        return std::to_string(std::round(*v * 1e4) / 1e4);
    else if constexpr (std::is_same_v<T, std::string>)
        return *v;
    else
        return std::to_string(*v);
}

std::string ShownJson(const QJsonValue& v, bool real = false)
{
    if (v.isUndefined())
        return "unset";
    // JSON holds every number as a double. Whole-number fields are cut to an integer, so 300.0
    // prints as "300" like the reader's value; real must be true for fields the reader returns as
    // floating point.
    if (v.isDouble())
        return real ? std::to_string(std::round(v.toDouble() * 1e4) / 1e4) : std::to_string(int64_t(v.toDouble()));
    return v.toVariant().toString().toStdString();
}

std::string ShownDate(const QJsonValue& v)
{
    if (v.isUndefined())
        return "unset";
    // The parsed text carries no zone, so its date and time are taken over unchanged and read as
    // UTC: "2019:07:14 09:30:00" gives 1563096600. Text that is no valid date is returned as it
    // stands, so it still differs from "unset".
    const QDateTime t = QDateTime::fromString(v.toString(), "yyyy:MM:dd HH:mm:ss");
    if (!t.isValid())
        return v.toString().toStdString();
    return std::to_string(QDateTime(t.date(), t.time(), QTimeZone::utc()).toSecsSinceEpoch());
}

// Compares one field; an unlisted difference fails, a listed one is noted as met.
void Compare(std::set<std::pair<std::string, std::string>>& seen, const std::string& file, const std::string& field,
             const std::string& ours, const std::string& peer)
{
    // A listed field whose two values agree is not recorded, and that gap is what later makes
    // ExpectAllListedMet fail.
    const bool listed = Listed(file, field);
    if (ours != peer) {
        EXPECT_TRUE(listed) << file << " " << field << ": ours " << ours << ", peer " << peer;
        if (listed)
            seen.insert({file, field});
    }
}

// Every listed difference of the folder was met as a difference.
void ExpectAllListedMet(const std::set<std::pair<std::string, std::string>>& seen, const std::string& folder)
{
    for (const Deviation& d : kDeviations) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It skips rows of the other folder, whose files this test never compared.
        if (std::string(d.file).rfind(folder + "/", 0) != 0)
            continue;
        // One difference in any field is enough to meet a "*" row.
        const bool met = std::any_of(seen.begin(), seen.end(), [&](const auto& s) {
            return s.first == d.file && (s.second == d.field || std::string(d.field) == "*");
        });
        EXPECT_TRUE(met) << d.file << " " << d.field << " now agrees: drop it from the table";
    }
}

} // namespace

TEST(ImageDifferential, JpegFixturesAgreeWithExiftool)
{
    const std::vector<std::string> files = FixtureNames("jpeg");
    // With -n the GPS values come as signed decimals, which ShownJson can round, instead of
    // formatted degrees.
    std::vector<std::string> args{"-n", "-j"};
    for (const std::string& f : files)
        args.push_back(Fixture(f));
    const QJsonArray peer = QJsonDocument::fromJson(QByteArray::fromStdString(KxTest::RunTool("exiftool", args))).array();
    // One run covers all files, so a file missing from the answer, or output that is not a JSON
    // array, shows up as a wrong count.
    ASSERT_EQ(peer.size(), static_cast<qsizetype>(files.size()));

    std::set<std::pair<std::string, std::string>> seen;
    for (qsizetype i = 0; i < peer.size(); ++i) {
        const QJsonObject tags = peer[i].toObject();
        const std::string source = tags["SourceFile"].toString().toStdString();
        // Results are tied to files by the path exiftool reports, not by position. Dropping the
        // fixture root and the slash after it leaves the name used in the table.
        const std::string file = source.substr(std::string(KX_IMAGE_FIXTURES).size() + 1);
        SCOPED_TRACE(file);
        auto object = NewObject();
        EXIFParser reader(object);
        const int32_t state = reader.Parse(StreamOf(FixtureBytes(file)));
        // A state that does not count as read is accepted only for a file with a "*" row. The
        // fields are still compared after that, which is how such a row gets met.
        EXPECT_TRUE(ImageStateRead(state) || Listed(file, "*")) << state;
        IKxObject* o = object;
        Compare(seen, file, "Make", Shown(Text(o, kKeyCameraMake)), ShownJson(tags["Make"]));
        Compare(seen, file, "Model", Shown(Text(o, kKeyCameraModel)), ShownJson(tags["Model"]));
        Compare(seen, file, "XResolution", Shown(U32(o, kKeyXResolution)), ShownJson(tags["XResolution"]));
        Compare(seen, file, "YResolution", Shown(U32(o, kKeyYResolution)), ShownJson(tags["YResolution"]));
        Compare(seen, file, "DateTimeOriginal", Shown(Seconds(o, kKeyDateTimeOriginal)),
                ShownDate(tags["DateTimeOriginal"]));
        Compare(seen, file, "width", Shown(U32(o, kKeyMediaWidth)), ShownJson(tags["ImageWidth"]));
        Compare(seen, file, "height", Shown(U32(o, kKeyMediaHeight)), ShownJson(tags["ImageHeight"]));
        Compare(seen, file, "GPSLatitude", Shown(Real(o, kKeyGpsLatitude)), ShownJson(tags["GPSLatitude"], true));
        Compare(seen, file, "GPSLongitude", Shown(Real(o, kKeyGpsLongitude)), ShownJson(tags["GPSLongitude"], true));
    }
    ExpectAllListedMet(seen, "jpeg");
}

TEST(ImageDifferential, PngFixturesPassPngcheckWithTheSameSizeAndDepth)
{
    std::set<std::pair<std::string, std::string>> seen;
    // From "(64x48, 24-bit " the groups take 64, 48 and 24. The leading "OK: " is required, so a
    // file pngcheck rejects has no match and ends the test with the tool's output shown.
    const QRegularExpression summary(R"(OK: .* \((\d+)x(\d+), (\d+)-bit )");
    for (const std::string& file : FixtureNames("png")) {
        SCOPED_TRACE(file);
        const std::string out = KxTest::RunTool("pngcheck", {Fixture(file)});
        const QRegularExpressionMatch m = summary.match(QString::fromStdString(out));
        ASSERT_TRUE(m.hasMatch()) << out;
        auto object = NewObject();
        // No table row can excuse a PNG that does not parse to the end, unlike in the JPEG test.
        EXPECT_EQ(RunReader<PNGParser>(FixtureBytes(file), object), kImageDone);
        Compare(seen, file, "width", Shown(U32(object, kKeyMediaWidth)), m.captured(1).toStdString());
        Compare(seen, file, "height", Shown(U32(object, kKeyMediaHeight)), m.captured(2).toStdString());
        // The captured digits need no conversion, since Shown prints whole numbers the same way.
        Compare(seen, file, "depth", Shown(U32(object, kKeyBitDepth)), m.captured(3).toStdString());
    }
    ExpectAllListedMet(seen, "png");
}
