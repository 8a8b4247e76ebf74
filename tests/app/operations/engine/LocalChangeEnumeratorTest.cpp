// What changed in a PC folder since an anchor, and what of it the phone
// lacks, through the real engine: the folder of a rule is kept as an engine
// library of its own, the change log of that library is read, and items the
// phone already holds (same file name and size) are set apart.
#include "ChangeEnumHarness.h"

#include "QKxChangeLog.h"
#include "QKxLibraries.h"
#include "QKxStorages.h"

#include <QDateTime>
#include <QDir>
#include <QSignalSpy>

#include <set>

using namespace Kx::App;

using namespace ChangeEnumTest;

namespace {

class LocalChanges : public PhoneFixture {
protected:
    std::unique_ptr<LocalChangelogResult> Run(const QList<ToDeviceRule>& rules, Receiver& receiver)
    {
        enumerator.enumerateChanges(phoneId, Q(KX_TYPE_MUSIC_FILE), rules, receiver.forRequest());
        enumerator.runNextOperation(&api);
        return receiver.result<LocalChangelogResult>();
    }
    std::unique_ptr<LocalChangelogResult> Run(const QList<ToDeviceRule>& rules)
    {
        Receiver receiver;
        return Run(rules, receiver);
    }
    QString MusicPath() const { return QString::fromStdString(harness->Music().string()); }
    // Every item to add, by file name.
    static QStringList AddedNames(const LocalChangelogResult& r)
    {
        QStringList names;
        for (const TransferItem& items : r.mapItemsAdd)
            for (const QUuid& id : items.m_lstItemIDs)
                names << r.mapFileNameItem.value(id, QStringLiteral("<unnamed>"));
        names.sort();
        return names;
    }
    // The libraries of the PC's music storage, by name.
    QStringList PcMusicLibraries(QList<QUuid>* ids = nullptr)
    {
        QStringList names;
        QKxStorageList storages;
        EXPECT_EQ(api.getStorages(Q(KX_ID_LOCAL_COMPUTER), Q(KX_SERVICE_MULTIMEDIA), storages), Kx::KX_OK);
        for (QKxStorage* s : std::as_const(storages)) {
            if (s->getType() != Q(KX_STORAGE_MUSIC))
                continue;
            QKxObjectList children;
            EXPECT_EQ(api.enumObjects(s, 0, children), Kx::KX_OK);
            for (QKxObject* c : std::as_const(children)) {
                names << c->getName();
                if (ids && c->getName().startsWith("Tandrel"))
                    ids->append(c->getOid());
            }
        }
        names.sort();
        return names;
    }
    // Enumerations from the anchor until the folder's log is read up to now;
    // the anchor reached.
    quint64 CatchUp(quint64 anchor)
    {
        LetTheSecondEnd();
        auto r = Run({FolderToPhone(MusicPath(), anchor)});
        EXPECT_EQ(r->status, Kx::KX_OK) << CodeName(r->status);
        return r->nnLastAnchor != 0 ? r->nnLastAnchor : anchor;
    }

    // The time stamp of each name in the folder library's log (the last
    // entry of a name counts), read entry by entry from the start.
    QMap<QString, qint64> LoggedStamps(const QUuid& library)
    {
        QMap<QString, qint64> out;
        QKxStorageList storages;
        EXPECT_EQ(api.getStorages(Q(KX_ID_LOCAL_COMPUTER), Q(KX_SERVICE_MULTIMEDIA), storages), Kx::KX_OK);
        for (QKxStorage* s : std::as_const(storages)) {
            if (s->getType() != Q(KX_STORAGE_MUSIC))
                continue;
            QKxChangeLogContext log;
            EXPECT_EQ(s->enumChangelog(0, library, log), Kx::KX_OK);
            QKxLogItem item;
            while (log.getNext(item) == Kx::KX_OK)
                out.insert(item.getObjectName(), item.getTimestamp().toSecsSinceEpoch());
        }
        return out;
    }

    LocalChangeEnumerator enumerator;
};

// Added after the anchor comes back; a track the phone already holds by
// name and size is set apart as found; the folder's library is made once
// and used again.
TEST_F(LocalChanges, AFolderRuleOffersWhatWasAddedAfterItsAnchor)
{
    harness->AddLocalFile(harness->Music(), "old.mp3", "old track");
    auto first = Run({FolderToPhone(MusicPath(), 0)});
    ASSERT_EQ(first->status, Kx::KX_OK) << CodeName(first->status);
    EXPECT_EQ(first->uidSelectedApp, kCustomFolderId);
    QList<QUuid> made;
    EXPECT_EQ(PcMusicLibraries(&made).count("Tandrel From Local library"), 1);
    const quint64 anchor = CatchUp(CatchUp(first->nnLastAnchor));
    ASSERT_NE(anchor, 0u);

    ASSERT_TRUE(harness->AddPhoneFile("p1", "Phone memory/Music", "held.mp3", "same bytes"));
    harness->AddLocalFile(harness->Music(), "held.mp3", "same bytes");
    harness->AddLocalFile(harness->Music(), "new.mp3", "brand new");
    // The engine reads the phone's music in, as the phone's own change
    // enumeration does before a sync.
    QKxStorageList storages;
    ASSERT_EQ(api.getStorages(phoneId, Q(KX_SERVICE_MULTIMEDIA), storages), Kx::KX_OK);
    for (QKxStorage* s : std::as_const(storages)) {
        QKxObjectList libraries;
        ASSERT_EQ(api.enumObjects(s, 1, libraries), Kx::KX_OK);
        for (QKxObject* library : std::as_const(libraries)) {
            QKxObjectList items;
            EXPECT_EQ(api.enumObjects(library, 1, items), Kx::KX_OK);
        }
    }

    std::unique_ptr<LocalChangelogResult> changes;
    ASSERT_TRUE(KxTest::WaitUntil("the folder's additions listed", [&] {
        LetTheSecondEnd();
        changes = Run({FolderToPhone(MusicPath(), anchor)});
        return changes->status == Kx::KX_OK && (AddedNames(*changes).contains("new.mp3"));
    }));
    EXPECT_EQ(AddedNames(*changes), QStringList{"new.mp3"});
    ASSERT_EQ(changes->setFoundItems.size(), 1) << "held.mp3 is on the phone";
    EXPECT_FALSE(changes->mapFileNameItem.contains(*changes->setFoundItems.begin()));
    EXPECT_GT(changes->nnLastAnchor, anchor);

    QList<QUuid> again;
    EXPECT_EQ(PcMusicLibraries(&again).count("Tandrel From Local library"), 1);
    EXPECT_EQ(again, made) << "the folder's library is used again";
}

// Entries logged close together are not lost nor handed out twice: a file
// is logged and an enumeration runs, then a second file is logged at once;
// every later enumeration starts from the anchor the one before reached,
// and each file is handed out exactly once. (A folder's enumeration reads
// the log only once the second of its scan has ended, and the engine hands
// out ended seconds only, so the second file lands in a later second than
// the first run read.)
TEST_F(LocalChanges, EntriesLoggedCloseTogetherAreSeenOnceAcrossEnumerations)
{
    auto first = Run({FolderToPhone(MusicPath(), 0)});
    ASSERT_EQ(first->status, Kx::KX_OK) << CodeName(first->status);
    quint64 anchor = CatchUp(CatchUp(first->nnLastAnchor));
    QList<QUuid> made;
    PcMusicLibraries(&made);
    ASSERT_EQ(made.size(), 1);

    std::multiset<std::string> seen;
    const auto collect = [&](const LocalChangelogResult& r) {
        EXPECT_EQ(r.status, Kx::KX_OK) << CodeName(r.status);
        for (const QString& name : AddedNames(r))
            seen.insert(name.toStdString());
        if (r.nnLastAnchor != 0)
            anchor = r.nnLastAnchor;
    };
    // Early in a second: the run refreshes the folder (logging a) and reads
    // the log; b is logged by the next run's refresh.
    QThread::msleep(static_cast<unsigned long>(1000 - QDateTime::currentMSecsSinceEpoch() % 1000 + 20));
    harness->AddLocalFile(harness->Music(), "a.mp3", "first");
    collect(*Run({FolderToPhone(MusicPath(), anchor)}));
    harness->AddLocalFile(harness->Music(), "b.mp3", "second");
    collect(*Run({FolderToPhone(MusicPath(), anchor)}));
    ASSERT_TRUE(KxTest::WaitUntil("both files handed out", [&] {
        LetTheSecondEnd();
        collect(*Run({FolderToPhone(MusicPath(), anchor)}));
        return seen.count("a.mp3") >= 1 && seen.count("b.mp3") >= 1;
    }));
    // Runs after both were seen hand out nothing more.
    LetTheSecondEnd();
    collect(*Run({FolderToPhone(MusicPath(), anchor)}));
    EXPECT_EQ(seen.count("a.mp3"), 1u);
    EXPECT_EQ(seen.count("b.mp3"), 1u);
    const QMap<QString, qint64> stamps = LoggedStamps(made.first());
    ASSERT_TRUE(stamps.contains("a.mp3") && stamps.contains("b.mp3"));
}

// Each new track of the folder comes back once, with its size and file
// name. (The file-system plug-in keeps playlist files in its playlist
// library, not in a folder's library: a folder rule sees no playlists.)
TEST_F(LocalChanges, AFolderRuleListsEachNewTrackOnceWithItsSize)
{
    auto first = Run({FolderToPhone(MusicPath(), 0)});
    ASSERT_EQ(first->status, Kx::KX_OK) << CodeName(first->status);
    const quint64 anchor = CatchUp(CatchUp(first->nnLastAnchor));

    harness->AddLocalFile(harness->Music(), "one.mp3", "one");
    harness->AddLocalFile(harness->Music(), "two.mp3", "two two");
    harness->AddLocalFile(harness->Music(), "three.mp3", "three three");
    harness->AddLocalFile(harness->Music(), "a.m3u", "#EXTM3U\none.mp3\ntwo.mp3\n");
    std::unique_ptr<LocalChangelogResult> changes;
    ASSERT_TRUE(KxTest::WaitUntil("the tracks listed", [&] {
        LetTheSecondEnd();
        changes = Run({FolderToPhone(MusicPath(), anchor)});
        return changes->status == Kx::KX_OK && AddedNames(*changes).size() >= 3;
    })) << AddedNames(*changes).join(", ").toStdString();
    EXPECT_EQ(AddedNames(*changes), (QStringList{"one.mp3", "three.mp3", "two.mp3"}));
    QMap<QString, quint64> sizes;
    qsizetype listed = 0;
    for (const TransferItem& items : std::as_const(changes->mapItemsAdd)) {
        ASSERT_EQ(items.m_lstItemIDs.size(), items.m_lstItemSizes.size());
        for (qsizetype i = 0; i < items.m_lstItemIDs.size(); ++i, ++listed)
            sizes.insert(changes->mapFileNameItem.value(items.m_lstItemIDs.at(i)), items.m_lstItemSizes.at(i));
    }
    EXPECT_EQ(listed, 3) << "no item under two keys";
    const QMap<QString, quint64> expected{{"one.mp3", 3}, {"two.mp3", 7}, {"three.mp3", 11}};
    EXPECT_EQ(sizes, expected);
    EXPECT_TRUE(changes->setFoundItems.isEmpty());
}

// Cancelled: code EKX_CANCELLED, nothing listed, and failed() before
// finished(). A library rule whose storage is not there: EKX_NOT_FOUND.
TEST_F(LocalChanges, CancelABadFolderAndAMissingStorageEndTheRunWithTheirCode)
{
    {
        // A folder path that is not absolute names no folder of the PC:
        // nothing is made under the working folder, no library is kept.
        const QString relative = QStringLiteral("relative-rule-folder");
        const QStringList before = PcMusicLibraries();
        auto r = Run({FolderToPhone(relative, 0)});
        EXPECT_EQ(r->status, Kx::EKX_INVALID_PARAMETER) << CodeName(r->status);
        EXPECT_TRUE(r->mapItemsAdd.isEmpty());
        EXPECT_FALSE(QDir(relative).exists());
        EXPECT_EQ(PcMusicLibraries(), before);
        QDir().rmdir(relative);
    }
    {
        Receiver receiver;
        receiver.get()->onCancel();
        harness->AddLocalFile(harness->Music(), "c.mp3", "cancelled");
        QSignalSpy failed(receiver.get(), &ProgressInterface::failed);
        auto r = Run({FolderToPhone(MusicPath(), 0)}, receiver);
        EXPECT_EQ(r->status, Kx::EKX_CANCELLED);
        EXPECT_TRUE(r->mapItemsAdd.isEmpty());
        EXPECT_TRUE(r->setFoundItems.isEmpty()) << "no phone check";
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed.at(0).at(0).toInt(), Kx::EKX_CANCELLED);
    }
    {
        ToDeviceRule wmp(true);
        wmp.setEnabled(true);
        wmp.setLibraryId(Q(KX_FORMAT_WMP_STORAGE));
        wmp.setLibraryType(Q(KX_TYPE_MUSIC_FILE));
        wmp.setMusicIds({QUuid::createUuid()});
        auto r = Run({wmp});
        EXPECT_EQ(r->status, Kx::EKX_NOT_FOUND) << CodeName(r->status);
        EXPECT_TRUE(r->mapItemsAdd.isEmpty());
    }
    {
        auto r = Run({});
        EXPECT_EQ(r->status, Kx::KX_OK);
        EXPECT_EQ(r->resultType(), 5);
        EXPECT_EQ(r->nnLastAnchor, 0u);
        EXPECT_TRUE(r->mapItemsAdd.isEmpty());
    }
}

} // namespace
