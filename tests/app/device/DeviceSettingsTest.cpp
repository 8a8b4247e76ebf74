/*
 * Checks how a phone's settings and transfer rules are kept in its .dat file: the exact bytes, the
 * upgrade of older versions, damaged files, failed saves and phones without a serial number.
 * Reference files from a fixture script are loaded and saved again, and the same values are also
 * built in code, so reader and writer are each checked against something outside themselves. A
 * DeviceSettings object saves when it is destroyed. Tests that compare the file afterwards
 * therefore end the object through dispose(true), which skips that save, or read the file before
 * the object goes.
 */
#include "DeviceSettings.h"
#include "KxDeviceIdName.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"

#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <QFileInfo>

#include <csignal>
#include <functional>
#include <numeric>

#include <sys/resource.h>

using namespace Kx::App;

namespace {

const QString kFixtures = QStringLiteral(KX_DEVICE_FIXTURES);

// The n-th id of the fixture script.
QUuid uid(quint64 n)
{
    // The first group is n times the constant, cut to 32 bits, and the last group is n itself.
    // uid(2) gives 0x13C6EF362, so it starts with 3c6ef362, while uid(1) starts with 9e3779b1: the
    // ids do not sort in the order of their numbers. The formula has to stay equal to the
    // script's, or the byte comparisons fail.
    return QUuid(QString::asprintf("{%08x-a1b2-4c3d-8e4f-%012llx}", unsigned(quint32(n * 0x9E3779B1ull)),
                                   static_cast<unsigned long long>(n)));
}

// The constants are GUIDs, but rules and content maps are keyed by QUuid, so they are converted
// once here.
const QUuid kMusic = guidToQUuid(KX_TYPE_MUSIC_FILE);
const QUuid kImage = guidToQUuid(KX_TYPE_IMAGE_FILE);
const QUuid kVideo = guidToQUuid(KX_TYPE_VIDEO_FILE);
const QUuid kItunes = guidToQUuid(KX_FORMAT_ITUNES_STORAGE);
const QUuid kWmp = guidToQUuid(KX_FORMAT_WMP_STORAGE);
const QUuid kWlpg = guidToQUuid(KX_FORMAT_WLPG_STORAGE);

// A file that cannot be opened is reported as a failure and read as empty; the test goes on.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// The ASSERTs leave only this helper, not the test that called it. The file is flushed and closed
// on return, so the caller can load it at once.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

ContentItem contentItem(const QString& name, const QUuid& id, bool selected, const QList<quint64>& full,
                        const QList<quint64>& fresh, quint64 anchor)
{
    ContentItem item;
    item.name = name;
    item.id = id;
    item.selected = selected;
    item.fullSizes = full;
    item.updateTotals();
    item.newSizes = fresh;
    item.newCount = quint32(fresh.size());
    // The start value makes the sum 64 bits wide; a plain 0 would add in int. New sizes {30} give
    // a count of 1 and a size of 30.
    item.newSize = std::accumulate(fresh.begin(), fresh.end(), quint64(0));
    item.anchor = anchor;
    return item;
}

// The scenario "full" of the fixture script, built here on its own.
void fillFull(DeviceSettings& settings)
{
    // Everything set in this function has to match the script's scenario value for value, because
    // the saved result is compared with its file byte by byte. A change here needs the same change
    // there.
    settings.setDeviceInfo(2, QUuid(), "Phone", "2.1.0.45", "RM-1", "Model", 0);
    QByteArray picture;
    // 3 x 256 = 768 bytes holding every byte value, zero included, so a picture treated as text
    // would be cut short. The offsets used by the damaged-file test rest on this length.
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 256; ++b)
            picture.append(char(b));
    settings.setIconData(picture);
    settings.setLatestBackupDate(QDate(2026, 3, 14));
    TransferRulesContainer& rules = *settings.transferRules();

    // The three rules differ in state: one enabled with all its details, one switched off by the
    // user with a reserved id, and one left mostly at its defaults.
    FromDeviceRule music;
    music.setLibraryType(kMusic);
    music.setFolderLibraryType(guidToQUuid(KX_STORAGE_MUSIC));
    music.setLibraryId(kCustomFolderId);
    music.setEnabled(true);
    music.setAnchor(1700000000);
    music.setFolderPath("/home/user/Music/From phone");
    music.setFailedItems({uid(1), uid(2)});
    music.setDeleteAfterCopy(true);
    FromDeviceRule image;
    image.setLibraryType(kImage);
    image.setFolderLibraryType(guidToQUuid(KX_STORAGE_IMAGES));
    image.setLibraryId(kWlpg);
    image.setDisabledByUser(true);
    image.setReservedId(uid(3));
    FromDeviceRule video;
    video.setLibraryType(kVideo);
    video.setFolderLibraryType(guidToQUuid(KX_STORAGE_VIDEO));
    // An empty path that is not null, unlike the image rule's path, which is never set.
    // QDataStream writes the two differently, a null string as length 0xFFFFFFFF and an empty one
    // as length 0, so the difference shows in the file.
    video.setFolderPath("");
    for (const FromDeviceRule& rule : {music, image, video})
        rules.setFromDeviceRule(rule);

    ToDeviceRule itunes;
    itunes.setLibraryType(kMusic);
    itunes.setLibraryId(kItunes);
    itunes.setEnabled(true);
    itunes.setAnchor(1700000100);
    itunes.setAlbumIds({uid(10)});
    itunes.setArtistIds({uid(11)});
    itunes.setMusicIds({uid(12), uid(13)});
    itunes.setTotalCount(42);
    itunes.setArtistTotalCount(7);
    // More than 32 bits can hold, so a total narrowed on its way to or from the file would not
    // compare equal.
    itunes.setTotalSize(123456789012ull);
    itunes.setArtistTotalSize(98765);
    itunes.setItemAnchors({100, 200});
    ToDeviceRule folder;
    folder.setLibraryType(kMusic);
    folder.setFolderLibraryType(guidToQUuid(KX_STORAGE_MUSIC));
    folder.setLibraryId(kCustomFolderId);
    folder.setEnabled(true);
    // The check mark is outside Latin-1, so the path survives only if it is stored as Unicode.
    folder.setFolderPath(QStringLiteral("/home/user/Music/Mixes \u2713"));
    folder.setMusicIds({uid(14)});
    folder.setFailedItems({uid(15)});
    folder.setItemAnchors({300});
    ToDeviceRule photos;
    photos.setLibraryType(kImage);
    photos.setLibraryId(kWlpg);
    photos.setEnabled(true);
    photos.setAnchor(5);
    photos.setAlbumIds({uid(20), uid(21), uid(22)});
    photos.setItemAnchors({5, 6, 7});
    ToDeviceRule videos;
    videos.setLibraryType(kVideo);
    videos.setLibraryId(kWmp);
    videos.setDisabledByUser(true);
    videos.setVideoIds({uid(30)});
    videos.setItemAnchors({9});
    // Two of these rules are for music and differ in their library id, so the type alone does not
    // identify a to-phone rule.
    for (const ToDeviceRule& rule : {itunes, folder, photos, videos})
        rules.setToDeviceRule(rule);

    // The inner map goes from library to its content items. The first item has three sizes of
    // which one is new; the second has an empty name and no sizes at all, the smallest record the
    // file can hold for a named library.
    rules.setTransferItems(kMusic, {{kItunes,
                                     {contentItem("Playlist one", uid(40), true, {10, 20, 30}, {30}, 1700000200),
                                      contentItem("", uid(41), false, {}, {}, 0)}},
                                    {kCustomFolderId, {contentItem("Folder", uid(42), true, {5}, {5}, 0)}}});
    // This name is a null string, where the item "uid(41)" above has an empty one.
    rules.setTransferItems(kImage, {{kWlpg, {contentItem(QString(), uid(43), false, {1, 2}, {}, 7)}}});

    using TrackSizes = ContentArtistItem::TrackSizes;
    using TrackLog = ContentArtistItem::TrackLog;
    ContentArtistItem one;
    ContentArtistItem::AlbumContent oneContent;
    oneContent.insert(uid(51), TrackSizes{{uid(60), 1000}, {uid(61), 2000}, {uid(62), 3000}});
    oneContent.insert(uid(52), TrackSizes{{uid(63), 4000}, {uid(64), 5000}});
    // Album ids and names are parallel lists, while the tracks are found by album id in the
    // content map.
    one.setContent("Artist one", uid(50), {uid(51), uid(52)}, {"First album", "Second album"}, oneContent);
    // The second album has a log entry without tracks, which must come back as an empty log and
    // not as a missing one.
    one.setTransferLog({{uid(51), TrackLog{{uid(60), true}, {uid(61), false}, {uid(62), true}}}, {uid(52), TrackLog{}}});
    ContentArtistItem two;
    ContentArtistItem::AlbumContent twoContent;
    // The album twice, inserted in file order (the later one comes first).
    twoContent.insert(uid(54), TrackSizes{{uid(65), 10}});
    // The map keeps both entries of the same album and lists the most recently inserted first, so
    // values() starts with tracks 66 and 67 and ends with 65. Swapping the two inserts would
    // change the saved bytes.
    twoContent.insert(uid(54), TrackSizes{{uid(66), 20}, {uid(67), 30}});
    two.setContent("Artist two", uid(53), {uid(54)}, {"Only album"}, twoContent);
    // A default-constructed artist checks that a record with nothing in it is written and read as
    // well.
    rules.setArtistItems({{kItunes, {one, two}}, {kWmp, {ContentArtistItem()}}});
}

// Every value of the two settings and their rules, content lists included.
void expectSameValues(const DeviceSettings& a, const DeviceSettings& b)
{
    // Software version and phone name are left out of the comparison, since they come from
    // setDeviceInfo and not from the rules.
    EXPECT_EQ(a.iconData(), b.iconData());
    EXPECT_EQ(a.getLatestBackupDate(), b.getLatestBackupDate());
    const TransferRulesContainer& ra = *a.transferRules();
    const TransferRulesContainer& rb = *b.transferRules();
    EXPECT_EQ(ra.deviceId(), rb.deviceId());
    // The loop looks up the types of the first object in both, so a type found only in the second
    // would go unnoticed without this.
    ASSERT_EQ(ra.fromDeviceRuleTypes(), rb.fromDeviceRuleTypes());
    for (const QUuid& type : ra.fromDeviceRuleTypes()) {
        FromDeviceRule x = ra.fromDeviceRule(type);
        FromDeviceRule y = rb.fromDeviceRule(type);
        // Both copies get the same valid flag, so that == judges the stored values and not whether
        // a rule came from a file or was set in code.
        x.setValid(true);
        y.setValid(true);
        EXPECT_EQ(x, y) << type.toString().toStdString();
        // QString's == treats a null and an empty string as equal, so the difference needs a check
        // of its own.
        EXPECT_EQ(x.folderPath().isNull(), y.folderPath().isNull());
    }
    const QList<ToDeviceRule> ta = ra.allToDeviceRules();
    const QList<ToDeviceRule> tb = rb.allToDeviceRules();
    ASSERT_EQ(ta.size(), tb.size());
    // The rules are compared by position, which makes their order part of what must agree.
    for (qsizetype i = 0; i < ta.size(); ++i) {
        ToDeviceRule x = ta[i];
        ToDeviceRule y = tb[i];
        x.setValid(true);
        y.setValid(true);
        EXPECT_EQ(x, y) << i;
    }
    for (const QUuid& type : {kMusic, kImage, kVideo}) {
        QMap<QUuid, ContentItemList> ia, ib;
        // The return values are compared as well: both objects must agree on whether there are
        // items for the type, not only on the items.
        EXPECT_EQ(ra.transferItems(type, ia), rb.transferItems(type, ib));
        EXPECT_EQ(ia, ib);
    }
    QMap<QUuid, ContentArtistItemList> aa, ab;
    EXPECT_TRUE(ra.artistItems(aa));
    EXPECT_TRUE(rb.artistItems(ab));
    // The maps are not const here, so operator[] would insert an empty list for a missing source.
    // With equal keys the lookups below add nothing.
    ASSERT_EQ(aa.keys(), ab.keys());
    for (const QUuid& source : aa.keys()) {
        const ContentArtistItemList& la = aa[source];
        const ContentArtistItemList& lb = ab[source];
        ASSERT_EQ(la.size(), lb.size());
        for (qsizetype i = 0; i < la.size(); ++i) {
            EXPECT_EQ(la[i].artistName(), lb[i].artistName());
            EXPECT_EQ(la[i].artistId(), lb[i].artistId());
            EXPECT_EQ(la[i].albumIds(), lb[i].albumIds());
            EXPECT_EQ(la[i].albumNames(), lb[i].albumNames());
            EXPECT_EQ(la[i].albumContent(), lb[i].albumContent());
            EXPECT_EQ(la[i].albumContent().values(), lb[i].albumContent().values());  // order of equal keys
            EXPECT_EQ(la[i].transferLog(), lb[i].transferLog());
        }
    }
}

// A python3 with PyQt5, or empty.
QString pythonWithPyQt5()
{
    // The system's python3 is tried before the one on PATH, so a PyQt5 installed for the system is
    // found even when PATH leads to another interpreter.
    QStringList candidates{"/usr/bin/python3"};
    const QString onPath = QStandardPaths::findExecutable("python3");
    if (!onPath.isEmpty())
        candidates << onPath;
    for (const QString& python : candidates) {
        QProcess probe;
        probe.start(python, {"-c", "from PyQt5.QtCore import QDataStream"});
        // A program that does not start, or hangs for a minute, makes waitForFinished return
        // false. The exit code means something only after a normal exit, so that is asked first;
        // any failure moves on to the next candidate.
        if (probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
            return python;
    }
    return QString();
}

// googletest builds a new fixture object for each test, so every test starts with an empty folder
// of its own. Within one test the folder is shared by all its cases.
class DeviceSettingsTest : public ::testing::Test {
protected:
    QString folder() const { return QString::fromStdString(m_dir.Path().string()); }
    QString fixture(const char* name) const { return kFixtures + "/" + name + ".dat"; }
    // A settings object for `deviceId` whose file is a copy of the fixture.
    std::unique_ptr<DeviceSettings> withFixture(const char* name, const QString& deviceId, const QString& software)
    {
        // The object is made first because it decides the file's path. QFile::copy does not
        // overwrite, so a second call for the same device id in one test fails unless the file is
        // gone.
        auto settings = std::make_unique<DeviceSettings>(deviceId, folder());
        EXPECT_TRUE(QFile::copy(fixture(name), settings->filePath()));
        // This is the version the phone reports now, which a save writes to the file. It must
        // equal the one in the fixture when the bytes are to come out the same.
        settings->setDeviceInfo(2, QUuid(), "Phone", software, "RM-1", "Model", 0);
        return settings;
    }
    // Letting the unique_ptr delete the object would save and so overwrite the file under test.
    // release() gives up ownership first, since dispose ends the object itself.
    void discard(std::unique_ptr<DeviceSettings>& settings) { settings.release()->dispose(true); }

    KxTest::TempDir m_dir;
};

} // namespace

// The loader reads each reference file and save writes it back byte for byte;
// a file of an older version is written back at version 17 as the script
// expects it to be.
TEST_F(DeviceSettingsTest, ReferenceFilesReadAndWriteBackByteForByte)
{
    // The software version is the one stored in each file, so that saving does not change it. For
    // the current format the expected file is the input; the two older ones have an upgraded
    // counterpart.
    const struct {
        const char* file;
        const char* deviceId;
        const char* software;
        const char* expected;
    } cases[] = {
        {"full", "356938035643809", "2.1.0.45", "full"},
        {"generic-picture", "356938035643812", "3.0", "generic-picture"},
        {"legacy16", "356938035643810", "1.5", "legacy16-upgraded"},
        {"legacy15", "356938035643811", "1.0", "legacy15-upgraded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto settings = withFixture(c.file, c.deviceId, c.software);
        EXPECT_TRUE(settings->load());
        EXPECT_EQ(settings->storedSoftwareVersion(), c.software);
        ASSERT_EQ(settings->save(), Kx::KX_OK);
        EXPECT_EQ(readAll(settings->filePath()), readAll(fixture(c.expected)));
        discard(settings);
    }
}

TEST_F(DeviceSettingsTest, ReferenceFileHoldsTheValuesBuiltHere)
{
    auto loaded = withFixture("full", "356938035643809", "2.1.0.45");
    ASSERT_TRUE(loaded->load());
    // A folder of its own keeps the saves of this object away from the copy that was loaded.
    DeviceSettings built("356938035643809", folder() + "/built");
    fillFull(built);
    expectSameValues(*loaded, built);
    const FromDeviceRule music = loaded->transferRules()->fromDeviceRule(kMusic);
    EXPECT_TRUE(music.isValid());
    EXPECT_EQ(music.failedItems(), (QSet<QUuid>{uid(1), uid(2)}));

    // Built here, the same bytes as the script's file.
    ASSERT_EQ(built.save(), Kx::KX_OK);
    // failedItems() is a QSet, whose order can vary from run to run, so equal bytes also need the
    // ids to be written in a fixed order.
    EXPECT_EQ(readAll(built.filePath()), readAll(fixture("full")));
    discard(loaded);
}

TEST_F(DeviceSettingsTest, FileWrittenHereReadsBackInQt5WithEqualValues)
{
    const QString python = pythonWithPyQt5();
    // Without the interpreter the test is reported as skipped, not passed.
    if (python.isEmpty())
        GTEST_SKIP() << "python3 with PyQt5 (Debian package python3-pyqt5) is not installed: "
                        "no second opinion on the written file";
    // Each fill function builds by hand the content that the script knows under the scenario's
    // name. The second has one enabled video rule and the three-byte picture "abc", the state an
    // upgraded version 15 file should have.
    const struct {
        const char* scenario;
        std::function<void(DeviceSettings&)> fill;
        const char* deviceId;
    } cases[] = {
        {"full", fillFull, "356938035643809"},
        {"legacy15-upgraded",
         [](DeviceSettings& s) {
             s.setDeviceInfo(2, QUuid(), "Phone", "1.0", "", "", 0);
             s.setIconData("abc");
             FromDeviceRule video;
             video.setLibraryType(kVideo);
             video.setFolderLibraryType(guidToQUuid(KX_STORAGE_VIDEO));
             video.setEnabled(true);
             video.setAnchor(3);
             s.transferRules()->setFromDeviceRule(video);
         },
         "356938035643811"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        DeviceSettings settings(c.deviceId, folder());
        c.fill(settings);
        ASSERT_EQ(settings.save(), Kx::KX_OK);
        QProcess check;
        // Python's error output joins its normal output, so the failure message below also carries
        // a traceback.
        check.setProcessChannelMode(QProcess::MergedChannels);
        // The script reads the file through Qt 5's QDataStream and compares it with its own
        // values, answering with the exit code.
        check.start(python, {kFixtures + "/device_settings.py", "check", c.scenario, settings.filePath()});
        ASSERT_TRUE(check.waitForFinished(120000));
        EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();
    }
}

TEST_F(DeviceSettingsTest, NewPhoneGetsDefaultsAndItsFirstSaveWritesVersion17)
{
    // None of the three folders exists yet; the first save has to make them.
    auto settings = std::make_unique<DeviceSettings>("356938035643899", folder() + "/not/yet/made");
    settings->setDeviceInfo(2, QUuid(), "Phone", "1.0", "RM-1", "Model", 0);
    // A missing file makes load return false like an unreadable one, but the object is usable,
    // with one default rule for each of the three phone-to-computer types.
    EXPECT_FALSE(settings->load());
    EXPECT_TRUE(settings->storedSoftwareVersion().isEmpty());
    EXPECT_TRUE(settings->iconData().isEmpty());
    EXPECT_FALSE(settings->getLatestBackupDate().isValid());
    EXPECT_TRUE(settings->needsIconUpdate());
    EXPECT_EQ(settings->transferRules()->fromDeviceRuleTypes().size(), 3);
    // The path is copied now because dispose leaves no object to ask.
    const QString path = settings->filePath();
    settings.release()->dispose(false);  // saves
    const QByteArray bytes = readAll(path);
    ASSERT_GE(bytes.size(), 8);
    // Four bytes of magic, then the version as a big-endian 32-bit number: 0x11 is 17.
    EXPECT_EQ(bytes.left(8), QByteArray::fromHex("5B17000000000011"));
}

TEST_F(DeviceSettingsTest, NeedsIconUpdate)
{
    const QByteArray own(1000, 'p');
    // The generic picture is recognised by its length alone. These bytes are only the letter g,
    // and one byte more makes the same content count as the phone's own picture.
    const QByteArray generic(DeviceSettings::kGenericPictureSize, 'g');
    const struct {
        const char* what;
        const char* stored;
        const char* current;
        QByteArray picture;
        bool expected;
    } cases[] = {
        {"same firmware, own picture", "2.0", "2.0", own, false},
        {"same firmware in other case", "2.0a", "2.0A", own, false},
        {"firmware changed", "2.0", "2.1", own, true},
        {"no picture", "2.0", "2.0", QByteArray(), true},
        {"the generic picture", "2.0", "2.0", generic, true},
        {"one byte more than the generic picture", "2.0", "2.0", generic + "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The writer plays the earlier session, with the version reported then. The reader loads
        // that file while the phone reports the version in the third column.
        DeviceSettings writer("phone", folder());
        writer.setDeviceInfo(2, QUuid(), "Phone", c.stored, "", "", 0);
        writer.setIconData(c.picture);
        ASSERT_EQ(writer.save(), Kx::KX_OK);
        auto reader = std::make_unique<DeviceSettings>("phone", folder());
        reader->setDeviceInfo(2, QUuid(), "Phone", c.current, "", "", 0);
        EXPECT_TRUE(reader->load());
        EXPECT_EQ(reader->needsIconUpdate(), c.expected);
        discard(reader);
    }
}

// A foreign, newer or damaged file gives the default phone-to-PC rules, keeps
// what was read before the damage, and is left on disk as it was.
TEST_F(DeviceSettingsTest, BadFilesGiveDefaultsAndStayOnDisk)
{
    const QByteArray good = readAll(fixture("full"));
    // Replaces as many bytes as it inserts, so the offsets of everything after the patch stay
    // valid.
    const auto patched = [&](int offset, QByteArray bytes) {
        QByteArray out = good;
        out.replace(offset, bytes.size(), bytes);
        return out;
    };
    // Offsets: magic 0, version 4, software 8 (4 + 16), picture 28 (4 + 768),
    // date 800, device id 804, rule counts 838 and 842.
    const struct {
        // The two flags follow from where reading stops. Cut at 15, the file ends inside the
        // software string, which runs from 8 to 28, so nothing is kept. A bad picture length at 28
        // comes after the version but before the date at 800, so only the version is kept. Damage
        // from the rule counts on leaves both.
        const char* what;
        QByteArray bytes;
        bool softwareKept;
        bool dateKept;
    } cases[] = {
        {"wrong magic", patched(0, QByteArray::fromHex("5B170001")), false, false},
        {"empty file", QByteArray(), false, false},
        {"version 18", patched(4, QByteArray::fromHex("00000012")), false, false},
        {"cut in the software version", good.left(15), false, false},
        {"cut in the rules", good.left(900), true, true},
        {"cut before the artist trees", good.left(good.size() - 300), true, true},
        {"software version length past the end", patched(8, QByteArray::fromHex("7FFFFFF0")), false, false},
        {"picture length past the cap", patched(28, QByteArray::fromHex("FFFFFFF0")), true, false},
        {"rule count past the end", patched(838, QByteArray::fromHex("7FFFFFFF")), true, true},
        {"negative rule list count", patched(842, QByteArray::fromHex("FFFFFFFF")), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto settings = std::make_unique<DeviceSettings>("356938035643809", folder());
        writeAll(settings->filePath(), c.bytes);
        EXPECT_FALSE(settings->load());
        const TransferRulesContainer& rules = *settings->transferRules();
        // The music rule in the file is enabled, so a disabled one shows that the defaults
        // replaced whatever was read of the rules.
        EXPECT_FALSE(rules.fromDeviceRule(kMusic).isEnabled());
        EXPECT_EQ(rules.fromDeviceRule(kImage).folderLibraryType(), guidToQUuid(KX_STORAGE_IMAGES));
        EXPECT_EQ(settings->storedSoftwareVersion() == "2.1.0.45", c.softwareKept);
        EXPECT_EQ(settings->getLatestBackupDate() == QDate(2026, 3, 14), c.dateKept);
        discard(settings);
        // Loading must not have touched the file, and discard has skipped the save, so the bytes
        // are still the damaged ones.
        EXPECT_EQ(readAll(folder() + "/356938035643809.dat"), c.bytes);
    }
}

// A file this version cannot read is renamed aside by the first save, not
// replaced: a newer version's settings survive a run of this one, and the
// phone goes on with a file of its own version. A file read whole stays in
// place.
TEST_F(DeviceSettingsTest, AnUnreadableFileIsMovedAsideBeforeTheFirstSave)
{
    const QByteArray good = readAll(fixture("full"));
    QByteArray newer = good;
    // The version field at byte 4 becomes 0x12, which is 18, one more than this code writes. The
    // rest of the file stays valid, so the version alone makes it unreadable.
    newer.replace(4, 4, QByteArray::fromHex("00000012"));
    QByteArray foreign = good;
    foreign.replace(0, 4, QByteArray::fromHex("5B170001"));
    // The name of the file set aside tells the cause: a newer version is named by its number,
    // anything else is called corrupt.
    const struct {
        const char* what;
        QByteArray bytes;
        QStringList kept; // the files beside the new one after two saves
    } cases[] = {
        {"version 18", newer, {"356938035643809.dat.v18.old"}},
        {"wrong magic", foreign, {"356938035643809.dat.corrupt.old"}},
        {"cut in the rules", good.left(900), {"356938035643809.dat.corrupt.old"}},
        {"read whole", good, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Files set aside by the previous case would show up in the listing and could take the
        // name expected here.
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        auto settings = std::make_unique<DeviceSettings>("356938035643809", folder());
        writeAll(settings->filePath(), c.bytes);
        EXPECT_EQ(settings->load(), c.kept.isEmpty()) << "only a file read whole stays in place";
        ASSERT_EQ(settings->save(), Kx::KX_OK);
        ASSERT_EQ(settings->save(), Kx::KX_OK) << "a second save moves nothing more";
        QStringList expected = c.kept;
        expected << "356938035643809.dat";
        // The listing comes back ordered by name, so the expected names are brought into the same
        // order.
        expected.sort();
        EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        if (!c.kept.isEmpty()) {
            // The file was renamed, not rewritten, so its content must be the original's to the
            // last byte.
            EXPECT_EQ(readAll(folder() + "/" + c.kept.first()), c.bytes);
        }
        // What was saved is a file this version reads whole.
        auto again = std::make_unique<DeviceSettings>("356938035643809", folder());
        EXPECT_TRUE(again->load());
        discard(again);
        // Skips a third save at the end of the case.
        settings.release()->dispose(true);
    }

    // A second newer file of the same phone keeps the first one set aside.
    for (int round = 0; round < 2; ++round) {
        // In the second round the path holds the version 17 file saved by the first; writeAll
        // replaces it with the newer one again. By then the name ending in .v18.old is taken, so
        // the next file gets .v18.2.old.
        auto settings = std::make_unique<DeviceSettings>("356938035643809", folder());
        writeAll(settings->filePath(), newer);
        EXPECT_FALSE(settings->load());
        settings.reset(); // the destructor saves
    }
    EXPECT_EQ(readAll(folder() + "/356938035643809.dat.v18.old"), newer);
    EXPECT_EQ(readAll(folder() + "/356938035643809.dat.v18.2.old"), newer);
}

// The demo's script writes the phone's file with the Music folder as the
// music source: the application reads it whole, with that one to-phone rule
// switched on and the phone-to-computer rules a new phone gets.
TEST_F(DeviceSettingsTest, TheDemosFileChoosesItsMusicFolder)
{
    const QString music = folder() + "/home/Music \u2713";
    auto settings = std::make_unique<DeviceSettings>("356938035643809", folder());
    // Any result but 0 ends the test: a script that could not be started or crashed gives a
    // negative number. It writes straight to the path the settings object will load.
    ASSERT_EQ(QProcess::execute("python3", {KX_DEMO_PHONE_SETTINGS, settings->filePath(), "356938035643809", music}),
              0);
    ASSERT_TRUE(settings->load());
    const TransferRulesContainer& rules = *settings->transferRules();
    const QList<ToDeviceRule> toPhone = rules.toDeviceRules(kMusic);
    // One rule, for music only; images and videos get none on the way to the phone.
    ASSERT_EQ(toPhone.size(), 1);
    EXPECT_TRUE(toPhone[0].isEnabled());
    EXPECT_EQ(toPhone[0].libraryId(), QUuid("{C6EAEB3D-EAD7-4af3-8B97-A103D9A9C4F3}"));
    EXPECT_EQ(toPhone[0].folderPath(), music);
    EXPECT_TRUE(rules.toDeviceRules(kImage).isEmpty());
    EXPECT_TRUE(rules.toDeviceRules(kVideo).isEmpty());
    EXPECT_FALSE(rules.fromDeviceRule(kMusic).isEnabled());
    EXPECT_EQ(rules.fromDeviceRule(kImage).folderLibraryType(), guidToQUuid(KX_STORAGE_IMAGES));
    // The script stores no software version, as it has not seen the phone.
    EXPECT_TRUE(settings->storedSoftwareVersion().isEmpty());
    EXPECT_TRUE(settings->needsIconUpdate());
    discard(settings);
}

TEST_F(DeviceSettingsTest, FailedSaveReportsItAndLeavesTheOldFile)
{
    auto settings = withFixture("legacy15", "356938035643811", "1.0");
    const QByteArray before = readAll(settings->filePath());

    // A short write: the process may not write files past 4 KiB. A large
    // picture fails while the stream writes; a small one stays in the file's
    // buffer and fails only when the save is committed.
    for (const int pictureBytes : {64 * 1024, 8 * 1024}) {
        SCOPED_TRACE(pictureBytes);
        settings->setIconData(QByteArray(pictureBytes, 'x'));
        // The limit holds for the whole process, so it is lowered only around the save and put
        // back before anything is checked. A failing check then cannot leave later tests unable to
        // write.
        struct rlimit old {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write fails with an error that save can report.
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again without privileges.
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const Kx::Result result = settings->save();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
        std::signal(SIGXFSZ, oldSignal);

        EXPECT_EQ(result, Kx::EKX_FILE_WRITING_FAILED);
        // The old content is intact and the listing shows no temporary file left beside it: a
        // failed save leaves the folder as it found it.
        EXPECT_EQ(readAll(settings->filePath()), before);
        EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"356938035643811.dat"});
    }

    // The folder cannot be made: a file stands in its place.
    writeAll(folder() + "/blocked", "x");
    // A folder cannot be made below a regular file, so this save fails before it writes and
    // returns a different error from the one above.
    DeviceSettings blocked("phone", folder() + "/blocked/sub");
    EXPECT_EQ(blocked.save(), Kx::EKX_FILE_OPENING_FAILED);
    discard(settings);
}

TEST_F(DeviceSettingsTest, DisposeWithSkipSaveLeavesTheFile)
{
    auto settings = withFixture("full", "356938035643809", "9.9");
    ASSERT_TRUE(settings->load());
    const QByteArray before = readAll(settings->filePath());
    settings->setIconData("changed");
    // Without an argument the date becomes today's, as the last part of this test confirms.
    settings->setLatestBackupDate();
    const QString path = settings->filePath();
    settings.release()->dispose(true);
    EXPECT_EQ(readAll(path), before);

    // Without skipSave the destructor saves, and a load gives the values back.
    auto again = std::make_unique<DeviceSettings>("356938035643809", folder());
    again->setDeviceInfo(2, QUuid(), "Phone", "9.9", "", "", 0);
    ASSERT_TRUE(again->load());
    again->setIconData("changed");
    again->setLatestBackupDate();
    again.release()->dispose(false);
    DeviceSettings reread("356938035643809", folder());
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(reread.storedSoftwareVersion(), "9.9");
    EXPECT_EQ(reread.iconData(), "changed");
    EXPECT_EQ(reread.getLatestBackupDate(), QDate::currentDate());
    reread.setDeviceInfo(2, QUuid(), "Phone", "9.9", "", "", 0);
}

TEST_F(DeviceSettingsTest, FileIsNamedByTheSafeFormOfTheDeviceId)
{
    // A plain serial, one that climbs out of the folder, and one with both kinds of slash and a
    // dot.
    for (const QString& id : {QString("356938035643809"), QString("../../escape"), QString("a/b\\c.d")}) {
        SCOPED_TRACE(id.toStdString());
        DeviceSettings settings(id, folder());
        EXPECT_EQ(settings.filePath(), folder() + "/" + deviceIdToSafeName(id) + ".dat");
        // The file's parent must be the folder itself. A separator left in the name would put the
        // file in a subfolder or outside, even if the path still began with the folder.
        EXPECT_EQ(QFileInfo(settings.filePath()).dir().absolutePath(), QDir(folder()).absolutePath());
        settings.setDeviceInfo(0, QUuid(), "", "", "", "", 0);
    }
}

// A phone that reports no serial number is shown like any other, but has no
// file: load gives the defaults, save and the destructor write nothing.
TEST_F(DeviceSettingsTest, APhoneWithoutSerialStoresNothing)
{
    {
        // The inner scope makes the destructor, which normally saves, run before the folder is
        // examined.
        DeviceSettings settings(QString(), folder());
        EXPECT_FALSE(settings.isStored());
        EXPECT_FALSE(settings.load());
        EXPECT_FALSE(settings.transferRules() == nullptr);
        settings.setIconData("picture");
        settings.setDeviceInfo(1, QUuid(), "Phone", "1.0", "RM-1", "Model", 0);
        // Storing nothing is the intended outcome here, so save reports success, not an error the
        // caller would have to handle.
        EXPECT_EQ(settings.save(), Kx::KX_OK);
    }
    EXPECT_TRUE(QDir(folder()).isEmpty()) << "nothing written, not even a file named by an empty id";
}
