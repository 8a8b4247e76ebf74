// Media made by ffmpeg, put on the phone with the values ffprobe and
// exiftool read from it (as a phone fills them in), and read back through
// the plug-in: the numbers and texts agree with the peer tools.
#include "FilesFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

using namespace FilesTest;

namespace {

inline constexpr PropKey kVideoFrameRateKx{Guid::FromString("{5805292B-724F-9847-AB6D-EE6062725490}"), 96};

QJsonObject Json(const QString& program, const QStringList& arguments)
{
    QProcess p;
    // Arguments go to the program as a list, without a shell, so paths with spaces need no
    // quoting.
    p.start(program, arguments);
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    const QJsonDocument doc = QJsonDocument::fromJson(p.readAllStandardOutput());
    // exiftool prints an array with one object per file, ffprobe a single object. Output that does
    // not parse gives an empty object, whose lookups all yield 0 or empty text.
    return doc.isArray() ? doc.array().at(0).toObject() : doc.object();
}

bool RunTool(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    // The exit code means something only after a normal exit, so the wait and the crash check come
    // first.
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Zero or empty text stands for "not reported": the test leaves such a key unset on the phone and
// expects the same default back from the object.
struct Probed {
    uint64_t durationMs = 0;
    uint32_t bitRate = 0, sampleRate = 0, width = 0, height = 0, track = 0, year = 0;
    std::u16string title;
};

Probed Probe(const std::string& path)
{
    const QJsonObject info = Json("ffprobe", {"-v", "quiet", "-of", "json", "-show_format", "-show_streams",
                                              QString::fromStdString(path)});
    Probed p;
    const QJsonObject format = info["format"].toObject();
    // ffprobe gives seconds as text; the cast drops what is left below a millisecond, so "2.0375"
    // becomes 2037.
    p.durationMs = static_cast<uint64_t>(format["duration"].toString().toDouble() * 1000.0);
    const QJsonObject tags = format["tags"].toObject();
    p.title = tags["title"].toString().toStdU16String();
    p.track = tags["track"].toString().toUInt();
    // A date may be a bare year or start with one: "2009" and "2009-06-01" both give 2009.
    p.year = tags["date"].toString().left(4).toUInt();
    for (const QJsonValue s : info["streams"].toArray()) {
        const QJsonObject stream = s.toObject();
        if (stream["codec_type"].toString() == "audio") {
            // ffprobe writes the rates as JSON strings but width and height as numbers, hence
            // toString here and toInt below; toInt on a string would give 0.
            p.sampleRate = stream["sample_rate"].toString().toUInt();
            p.bitRate = stream["bit_rate"].toString().toUInt();
        } else if (stream["codec_type"].toString() == "video") {
            p.width = static_cast<uint32_t>(stream["width"].toInt());
            p.height = static_cast<uint32_t>(stream["height"].toInt());
        }
    }
    return p;
}

class MediaValues : public FilesFixture {};

TEST_F(MediaValues, NumbersAndTextsAgreeWithThePeerTools)
{
    const QString dir = QString::fromStdString(files.String());
    const QString mp3 = dir + "/a.mp3", mp4 = dir + "/v.mp4", jpg = dir + "/p.jpg";
    ASSERT_TRUE(RunTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ar",
                               "44100", "-b:a", "128k", "-metadata", "title=Song", "-metadata", "track=3",
                               "-metadata", "date=2009", mp3}));
    // This clip has no sound, so its bit rate and sample rate stay 0.
    ASSERT_TRUE(RunTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=10:duration=2",
                               "-c:v", "mpeg4", "-metadata", "title=Clip", mp4}));
    ASSERT_TRUE(RunTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:duration=1",
                               "-frames:v", "1", jpg}));

    // The first of June is far from either end of the year, so a shift of some hours cannot change
    // the year. For 2009 the count is 14396 days, times 86400 is 1243814400 seconds.
    auto yearDate = [](uint32_t year) {
        return pd::OleDateFromUnixSeconds(
            std::chrono::sys_days(std::chrono::year(static_cast<int>(year)) / 6 / 1).time_since_epoch().count() *
            86400);
    };
    const std::u16string root = PhoneId(u"Phone memory");
    struct Item {
        QString path;
        std::u16string name;
        Probed probed;
    };
    std::vector<Item> items{{mp3, u"a.mp3", Probe(mp3.toStdString())}, {mp4, u"v.mp4", Probe(mp4.toStdString())}};
    // The picture's size as exiftool reads it.
    const QJsonObject exif = Json("exiftool", {"-j", jpg});
    Probed picture;
    picture.width = static_cast<uint32_t>(exif["ImageWidth"].toInt());
    picture.height = static_cast<uint32_t>(exif["ImageHeight"].toInt());
    // Stops if exiftool gave nothing: a width of 0 would be left unset below, read back as 0 and
    // pass as agreement.
    ASSERT_EQ(picture.width, 320u);
    items.push_back({jpg, u"p.jpg", picture});
    for (const Item& item : items) {
        const Probed& p = item.probed;
        pd::Values v;
        if (p.durationMs)
            v.SetUInt64(wpd::kMediaDuration, p.durationMs);
        if (p.bitRate)
            v.SetUInt32(wpd::kAudioBitRate, p.bitRate);
        if (p.sampleRate)
            v.SetUInt32(wpd::kMediaSampleRate, p.sampleRate);
        if (p.width)
            v.SetUInt32(wpd::kMediaWidth, p.width);
        if (p.height)
            v.SetUInt32(wpd::kMediaHeight, p.height);
        if (p.track)
            v.SetUInt32(wpd::kMusicTrack, p.track);
        // The phone is given a whole date while the object is asked for a 16-bit year, so this
        // also checks the step from one to the other.
        if (p.year)
            v.SetDate(wpd::kMediaReleaseDate, yearDate(p.year));
        if (!p.title.empty())
            v.SetString(wpd::kMediaTitle, p.title);
        std::u16string id;
        ASSERT_EQ(phone->AddFileFrom(root, item.name, item.path.toStdString(), v, &id), pd::Status::Ok);
    }

    auto top = Children(At({u"Phone memory"}, 0));
    for (const Item& item : items) {
        SCOPED_TRACE(item.path.toStdString());
        // operator[] adds a null pointer for a name the listing lacks; the next line catches it.
        CKxPtr<IKxObject> o = top[item.name];
        ASSERT_TRUE(o);
        const Probed& p = item.probed;
        EXPECT_EQ(NumberOf<uint64_t>(o, kMediaDuration, &IKxVariant::GetUInt64), p.durationMs);
        EXPECT_EQ(NumberOf<uint32_t>(o, kMediaWidth, &IKxVariant::GetUInt32), p.width);
        EXPECT_EQ(NumberOf<uint32_t>(o, kMediaHeight, &IKxVariant::GetUInt32), p.height);
        EXPECT_EQ(NumberOf<uint16_t>(o, kMediaYear, &IKxVariant::GetUInt16), p.year);
        EXPECT_EQ(TextOf(o, kMediaTitle), p.title);
        if (item.name == u"a.mp3") {
            EXPECT_EQ(NumberOf<uint32_t>(o, kAudioBitRate, &IKxVariant::GetUInt32), p.bitRate);
            EXPECT_EQ(NumberOf<uint32_t>(o, kAudioSampleRate, &IKxVariant::GetUInt32), p.sampleRate);
            EXPECT_EQ(NumberOf<uint32_t>(o, kAudioTrack, &IKxVariant::GetUInt32), p.track);
            // These numbers come from the ffmpeg command line, not from ffprobe: they show that
            // the probe really read the song, as zeros on both sides would agree too.
            EXPECT_EQ(p.sampleRate, 44100u);
            EXPECT_EQ(p.track, 3u);
            EXPECT_EQ(p.year, 2009u);
        }
    }
    // The same check for the clip, the second item in the list, made 176 pixels wide.
    EXPECT_EQ(items[1].probed.width, 176u);
}

} // namespace
