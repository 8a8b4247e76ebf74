/*
 * Checks how transfer rules, and the container that holds them per device, behave when they are
 * set, copied, written and read back. Two helpers carry most of the stream work: one collects the
 * bytes a lambda writes, the other feeds bytes to a lambda, and both pin the same QDataStream
 * version so the two ends agree on the encoding. Some records are written field by field, to give
 * readFrom input such as repeated ids that the setters would not leave behind. Tests share only
 * constant ids and build their own rules, so they can run in any order.
 */
#include "KxDataStreamIO.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"
#include "TransferRulesContainer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>

using namespace Kx::App;

namespace {

// The multiplication wraps at 32 bits, so the first field does not rise with n: ruleId(1) starts
// with 9e3779b1 and ruleId(2) with 3c6ef362. A list sorted by id would therefore put 2 before 1,
// which lets the tests tell insertion order from sorted order. The last field holds n itself and
// keeps the ids distinct.
QUuid ruleId(int n)
{
    return QUuid(QString::asprintf("{%08x-0000-4000-8000-%012x}", unsigned(n * 0x9E3779B1u), n));
}

const QUuid kMusic = guidToQUuid(KX_TYPE_MUSIC_FILE);
const QUuid kImage = guidToQUuid(KX_TYPE_IMAGE_FILE);
const QUuid kVideo = guidToQUuid(KX_TYPE_VIDEO_FILE);

// Leaves the folder library type and the item anchors unset; tests that depend on either set them
// on the returned rule.
ToDeviceRule photoRule(const QList<QUuid>& albums, const QUuid& libraryId = guidToQUuid(KX_FORMAT_WLPG_STORAGE))
{
    ToDeviceRule rule;
    rule.setLibraryType(kImage);
    rule.setLibraryId(libraryId);
    rule.setAlbumIds(albums);
    return rule;
}

QByteArray streamOf(const auto& write)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_6);
    write(out);
    return bytes;
}

// Reads `bytes` with `read(stream)` at Qt 4.6; the result of read.
bool readOf(const QByteArray& bytes, const auto& read)
{
    QBuffer buffer;
    // The data must be set before the open, because QBuffer ignores setData while it is open.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    in.setVersion(QDataStream::Qt_4_6);
    return read(in);
}

} // namespace

TEST(TransferRules, FailedItemsOfAnOldFileKeepEachIdOnce)
{
    // The base record with a failed-item list naming id 1 twice.
    const QByteArray bytes = streamOf([](QDataStream& out) {
        // Field order and widths matter here, as readFrom takes the bytes in sequence: two bools,
        // the 64-bit anchor, the library type, two null ids and a null string. The failed-item
        // count and its ids come next.
        out << true << false << quint64(77) << kMusic << QUuid() << QUuid() << QString();
        out << quint32(3) << ruleId(1) << ruleId(2) << ruleId(1);
        out << QUuid() << false;
    });
    // Both versions must accept the very same bytes, so this part of the record may not differ
    // between 16 and 17.
    for (quint32 version : {16u, 17u}) {
        FromDeviceRule rule;
        EXPECT_TRUE(readOf(bytes, [&](QDataStream& in) { return rule.readFrom(in, version); }));
        EXPECT_TRUE(rule.isValid());
        EXPECT_EQ(rule.failedItemsInOrder(), (QList<QUuid>{ruleId(1), ruleId(2)}));
        EXPECT_EQ(rule.anchor(), 77u);
    }
}

// A failed-item list as long as a file may hold is read in one pass: each id
// kept once, in the order it came.
TEST(TransferRules, FailedItemListAtTheCountCapReadsEachIdOnce)
{
    const quint32 count = KxStreamIO::kMaxCount;
    const QByteArray bytes = streamOf([&](QDataStream& out) {
        out << true << false << quint64(1) << kMusic << QUuid() << QUuid() << QString();
        out << count;
        // The first half of the loop writes ids 0 to count / 2 - 1 and the second half repeats
        // them in the same order. Id 0 is the null QUuid and counts as an item like the others,
        // hence exactly count / 2 survive.
        for (quint32 i = 0; i < count; ++i)
            out << QUuid(i % (count / 2), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);  // every id twice
        out << QUuid() << false;
    });
    FromDeviceRule rule;
    ASSERT_TRUE(readOf(bytes, [&](QDataStream& in) { return rule.readFrom(in, 16); }));
    ASSERT_EQ(rule.failedItemsInOrder().size(), qsizetype(count / 2));
    EXPECT_EQ(rule.failedItemsInOrder().last(), QUuid(count / 2 - 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(rule.isFailedItem(QUuid(7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)));
    // Id 7 is already in the list and ruleId(1) is not, so two ids add only one entry.
    rule.addFailedItems({QUuid(7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), ruleId(1)});
    EXPECT_EQ(rule.failedItems().size(), qsizetype(count / 2 + 1));

    // One more than the cap is refused before anything is read.
    QByteArray over = bytes;
    // Offset of the big-endian item count: two bools, the 8-byte anchor, three 16-byte ids and the
    // 4-byte length marker of a null string, 62 in all.
    const qsizetype countAt = 1 + 1 + 8 + 16 * 3 + 4;
    over.replace(countAt, 4, QByteArray::fromHex("00100001"));
    FromDeviceRule refused;
    EXPECT_FALSE(readOf(over, [&](QDataStream& in) { return refused.readFrom(in, 16); }));
    EXPECT_FALSE(refused.isValid());
}

TEST(TransferRules, PhotoRuleWithoutStoredAnchorsGetsOnePerAlbumAndSetAnchorSetsThemAll)
{
    ToDeviceRule stored = photoRule({ruleId(1), ruleId(2), ruleId(3)});
    ToDeviceRule rule;
    ASSERT_TRUE(readOf(streamOf([&](QDataStream& out) { EXPECT_TRUE(stored.writeTo(out)); }),
                       [&](QDataStream& in) { return rule.readFrom(in, 17); }));
    // No anchors were set before writing, yet reading yields one zero per album, so the anchor
    // list matches the album list in length.
    EXPECT_EQ(rule.itemAnchors(), (QList<quint64>{0, 0, 0}));
    EXPECT_EQ(rule.setAnchor(5), 5u);
    EXPECT_EQ(rule.itemAnchors(), (QList<quint64>{5, 5, 5}));
    EXPECT_EQ(rule.anchor(), 5u);

    // The selected list is the music list for music: the albums do not count.
    ToDeviceRule music;
    music.setLibraryType(kMusic);
    music.setAlbumIds({ruleId(1)});
    music.setItemAnchors({1});
    music.setAnchor(9);
    EXPECT_EQ(music.itemAnchors(), (QList<quint64>{1}));
    EXPECT_EQ(music.allIds(), (QList<QUuid>{ruleId(1)}));
}

TEST(TransferRulesContainer, SetToDeviceRuleReplacesInPlaceOrAppends)
{
    TransferRulesContainer rules("phone");
    rules.setToDeviceRule(photoRule({ruleId(1)}, ruleId(50)));
    rules.setToDeviceRule(photoRule({ruleId(2)}, ruleId(51)));
    ToDeviceRule replacement = photoRule({ruleId(3)}, ruleId(50));
    rules.setToDeviceRule(replacement);
    QList<ToDeviceRule> list = rules.toDeviceRules(kImage);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].albumIds(), QList<QUuid>{ruleId(3)});  // order unchanged
    EXPECT_EQ(list[1].libraryId(), ruleId(51));

    // Same library type and id as the first rule but another folder library type, so it is a
    // source of its own: the list grows to 3 instead of replacing an entry.
    ToDeviceRule otherFolderType = photoRule({ruleId(4)}, ruleId(50));
    otherFolderType.setFolderLibraryType(guidToQUuid(KX_STORAGE_IMAGES));
    rules.setToDeviceRule(otherFolderType);
    EXPECT_EQ(rules.toDeviceRules(kImage).size(), 3);
    EXPECT_EQ(rules.toDeviceRuleTypes(), QList<QUuid>{kImage});
    EXPECT_TRUE(rules.toDeviceRules(kMusic).isEmpty());
}

// A stored list that names a source twice reads as setToDeviceRule stores
// rule by rule: the later record replaces the earlier in its place.
TEST(TransferRulesContainer, ReadListNamingASourceTwiceKeepsTheLaterInPlace)
{
    ToDeviceRule first = photoRule({ruleId(1)}, ruleId(50));
    ToDeviceRule other = photoRule({ruleId(2)}, ruleId(51));
    ToDeviceRule again = photoRule({ruleId(3)}, ruleId(50));
    ToDeviceRule music;
    music.setLibraryType(kMusic);
    music.setLibraryId(ruleId(50));
    // Written by hand because setToDeviceRule would already have merged the two records for
    // ruleId(50). The 4 is the number of rule records that follow, and one of them is a music rule
    // among photo rules.
    const QByteArray bytes = streamOf([&](QDataStream& out) {
        out << QString("phone") << qint32(0) << qint32(1) << qint32(4);
        for (const ToDeviceRule* rule : {&first, &other, &again, &music})
            EXPECT_TRUE(rule->writeTo(out));
        out << qint32(0) << qint32(0);
    });
    TransferRulesContainer rules;
    ASSERT_TRUE(readOf(bytes, [&](QDataStream& in) { return rules.readFrom(in, 17); }));
    const QList<ToDeviceRule> photos = rules.toDeviceRules(kImage);
    ASSERT_EQ(photos.size(), 2);
    EXPECT_EQ(photos[0].albumIds(), QList<QUuid>{ruleId(3)});
    EXPECT_EQ(photos[1].libraryId(), ruleId(51));
    EXPECT_EQ(rules.toDeviceRules(kMusic).size(), 1);  // stored under its own type
}

TEST(TransferRulesContainer, DefaultsAndMissingRules)
{
    TransferRulesContainer rules("phone");
    // Asking for a type that has no rule gives a disabled, invalid rule with null ids, so callers
    // can tell it from a stored one by isValid.
    const FromDeviceRule missing = rules.fromDeviceRule(kMusic);
    EXPECT_FALSE(missing.isEnabled());
    EXPECT_FALSE(missing.isValid());
    EXPECT_TRUE(missing.libraryType().isNull());
    EXPECT_TRUE(missing.libraryId().isNull());

    // Differs from the default in both the enabled flag and the library id, so the loop below
    // shows that createDefaultRules overwrites an existing rule rather than filling gaps only.
    FromDeviceRule custom;
    custom.setLibraryType(kMusic);
    custom.setEnabled(true);
    custom.setLibraryId(kCustomFolderId);
    rules.setFromDeviceRule(custom);
    rules.createDefaultRules();
    const struct {
        QUuid type;
        QUuid storage;
    } expected[] = {{kMusic, guidToQUuid(KX_STORAGE_MUSIC)},
                    {kImage, guidToQUuid(KX_STORAGE_IMAGES)},
                    {kVideo, guidToQUuid(KX_STORAGE_VIDEO)}};
    for (const auto& e : expected) {
        const FromDeviceRule rule = rules.fromDeviceRule(e.type);
        EXPECT_EQ(rule.libraryType(), e.type);
        EXPECT_EQ(rule.folderLibraryType(), e.storage);
        EXPECT_FALSE(rule.isEnabled());  // the stored music rule is replaced
        EXPECT_TRUE(rule.libraryId().isNull());
        EXPECT_FALSE(rule.deleteAfterCopy());
    }
    EXPECT_TRUE(rules.allToDeviceRules().isEmpty());
}

TEST(TransferRulesContainer, CopyKeepsTheRulesButNotTheContentLists)
{
    TransferRulesContainer rules("phone");
    rules.createDefaultRules();
    rules.setToDeviceRule(photoRule({ruleId(1)}));
    ContentItem item;
    item.name = "Album";
    rules.setTransferItems(kImage, {{ruleId(9), {item}}});
    ContentArtistItem artist;
    rules.setArtistItems({{ruleId(9), {artist}}});

    const TransferRulesContainer copy(rules);
    EXPECT_EQ(copy.deviceId(), "phone");
    EXPECT_EQ(copy.parent(), nullptr);
    EXPECT_EQ(copy.fromDeviceRule(kVideo), rules.fromDeviceRule(kVideo));
    EXPECT_EQ(copy.allToDeviceRules(), rules.allToDeviceRules());
    QMap<QUuid, ContentItemList> items;
    // The two getters report emptiness differently: transferItems returns false when nothing is
    // held for the type, while artistItems returns true and hands back an empty map.
    EXPECT_FALSE(copy.transferItems(kImage, items));
    QMap<QUuid, ContentArtistItemList> artists;
    EXPECT_TRUE(copy.artistItems(artists));
    EXPECT_TRUE(artists.isEmpty());
    EXPECT_TRUE(rules.transferItems(kImage, items));
    EXPECT_EQ(items.value(ruleId(9)).value(0).name, "Album");
}

TEST(TransferRulesContainer, StreamNeedsAnOpenStreamInItsDirection)
{
    TransferRulesContainer rules("phone");
    rules.createDefaultRules();
    rules.setTransferItems(kImage, {{ruleId(9), {ContentItem()}}});

    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    QDataStream toReadOnly(&readOnly);
    EXPECT_FALSE(rules.writeTo(toReadOnly));
    QDataStream noDevice;
    EXPECT_FALSE(rules.writeTo(noDevice));

    QBuffer writeOnly;
    writeOnly.open(QIODevice::WriteOnly);
    QDataStream fromWriteOnly(&writeOnly);
    // A refused read is not free of effects: the device id and the rules are cleared although
    // nothing could be read. Callers that need the old rules after a failure must keep a copy.
    EXPECT_FALSE(rules.readFrom(fromWriteOnly, 17));
    EXPECT_TRUE(rules.deviceId().isEmpty());
    EXPECT_TRUE(rules.fromDeviceRuleTypes().isEmpty());
    QMap<QUuid, ContentItemList> items;
    EXPECT_TRUE(rules.transferItems(kImage, items));  // content lists stay
}

TEST(TransferRulesContainer, DamagedStreamKeepsTheRulesReadBeforeTheDamage)
{
    TransferRulesContainer rules("phone");
    FromDeviceRule music;
    music.setLibraryType(kMusic);
    music.setEnabled(true);
    music.setFailedItems({ruleId(1)});
    rules.setFromDeviceRule(music);
    ToDeviceRule photos = photoRule({ruleId(1), ruleId(2)});
    photos.setItemAnchors({4, 4});
    rules.setToDeviceRule(photos);
    ContentArtistItem artist;
    rules.setArtistItems({{ruleId(9), {artist}}});
    const QByteArray bytes = streamOf([&](QDataStream& out) { EXPECT_TRUE(rules.writeTo(out)); });

    TransferRulesContainer back;
    ASSERT_TRUE(readOf(bytes, [&](QDataStream& in) { return back.readFrom(in, 17); }));
    EXPECT_EQ(back.deviceId(), "phone");
    // Rules that come from a stream are marked valid, while this one was built with setters, so
    // the flag is set before the two are compared.
    music.setValid(true);
    EXPECT_EQ(back.fromDeviceRule(kMusic), music);
    // Writing the result again must reproduce the input byte for byte, which also covers fields
    // not compared one by one here.
    EXPECT_EQ(streamOf([&](QDataStream& out) { EXPECT_TRUE(back.writeTo(out)); }), bytes);

    // Cut inside the rule list: the phone-to-PC rule read before stays.
    const qsizetype afterFromRules = 4 + 10 + 4 + 4 + FromDeviceRule::kMinStreamBytes + 16;
    for (qsizetype cut = 0; cut < bytes.size(); ++cut) {
        TransferRulesContainer partial;
        // Each shorter prefix, the empty one included, must make readFrom return false. From
        // afterFromRules on, the music rule lies wholly inside the prefix and stays in the
        // container despite that result.
        EXPECT_FALSE(readOf(bytes.left(cut), [&](QDataStream& in) { return partial.readFrom(in, 17); })) << cut;
        if (cut >= afterFromRules) {
            EXPECT_TRUE(partial.fromDeviceRule(kMusic).isEnabled()) << cut;
        }
    }
}
