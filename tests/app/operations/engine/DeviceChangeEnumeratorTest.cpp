// New phone content since an anchor, read from the phone's change log
// through the real engine. The engine lists only change-log seconds that
// have ended, and the phone's changes reach its log when a run refreshes
// the storage: a change is therefore seen by the run after the one that
// refreshed it in (Settle).
#include "ChangeEnumHarness.h"

#include "QKxStorages.h"

#include <QSignalSpy>
#include <QThread>

#include <csignal>
#include <thread>

using namespace Kx::App;

using namespace ChangeEnumTest;

namespace {

FromDeviceRule Rule(const Kx::Guid& libraryType, const Kx::Guid& storageType, quint64 anchor)
{
    FromDeviceRule rule(true);
    rule.setEnabled(true);
    rule.setLibraryType(Q(libraryType));
    rule.setFolderLibraryType(Q(storageType));
    rule.setAnchor(anchor);
    return rule;
}

FromDeviceRule MusicRule(quint64 anchor) { return Rule(KX_TYPE_MUSIC_FILE, KX_STORAGE_MUSIC, anchor); }

class DeviceChanges : public PhoneFixture {
protected:
    std::unique_ptr<DeviceChangelogResult> Run(const FromDeviceRule& rule, Receiver& receiver)
    {
        enumerator.enumerateChanges(phoneId, rule.libraryType(), receiver.forRequest(), rule);
        enumerator.runNextOperation(&api);
        return receiver.result<DeviceChangelogResult>();
    }
    std::unique_ptr<DeviceChangelogResult> Run(const FromDeviceRule& rule)
    {
        Receiver receiver;
        return Run(rule, receiver);
    }
    // A run that refreshes the phone's changes into the log, then the
    // second's end.
    void Settle(const FromDeviceRule& rule)
    {
        auto refreshed = Run(rule);
        ASSERT_TRUE(refreshed);
        ASSERT_EQ(refreshed->status, Kx::KX_OK) << CodeName(refreshed->status);
        LetTheSecondEnd();
    }
    // The names of the objects, checked against their sizes.
    QStringList NamesOf(const TransferItem& items)
    {
        EXPECT_EQ(items.m_lstItemIDs.size(), items.m_lstItemSizes.size());
        QStringList names;
        QKxStorageList storages;
        EXPECT_EQ(api.getStorages(phoneId, Q(KX_SERVICE_MULTIMEDIA), storages), Kx::KX_OK);
        for (qsizetype i = 0; i < items.m_lstItemIDs.size(); ++i) {
            for (QKxStorage* s : std::as_const(storages)) {
                QKxObject* o = nullptr;
                if (s->getStorageObject(items.m_lstItemIDs.at(i), &o) == Kx::KX_OK && o) {
                    names << QStringLiteral("%1:%2").arg(o->getName()).arg(items.m_lstItemSizes.value(i));
                    delete o;
                    break;
                }
                delete o;
            }
        }
        names.sort();
        return names;
    }
    // The anchor after everything the phone holds now.
    quint64 AnchorNow(const FromDeviceRule& rule)
    {
        Settle(rule);
        auto all = Run(rule);
        EXPECT_EQ(all->status, Kx::KX_OK);
        return all->anchor;
    }

    DeviceChangeEnumerator enumerator;
};

// Added after the anchor and deleted again is not offered; deleted and added
// again is; a folder and a playlist file are never offered; the anchor
// moves on, and an enumeration from the new anchor finds nothing.
TEST_F(DeviceChanges, OffersWhatWasAddedAfterTheAnchorAndIsStillThere)
{
    ASSERT_TRUE(harness->AddPhoneFile("p1", "Phone memory/Music", "a.mp3", "aaaa"));
    Settle(MusicRule(0));
    auto all = Run(MusicRule(0));
    ASSERT_EQ(all->status, Kx::KX_OK) << CodeName(all->status);
    const QStringList names = NamesOf(all->items);
    EXPECT_EQ(names.size(), 2) << names.join(", ").toStdString();
    EXPECT_TRUE(names.contains("a.mp3:4"));
    EXPECT_EQ(names.filter("sample.mp3").size(), 1) << "the phone's own sample";
    ASSERT_NE(all->anchor, 0u);
    const quint64 anchor = all->anchor;

    ASSERT_TRUE(harness->AddPhoneFile("p1", "Phone memory/Music", "gone.mp3", "gone"));
    ASSERT_TRUE(harness->AddPhoneFile("p1", "Phone memory/Music", "back.mp3", "back"));
    Settle(MusicRule(anchor));
    ASSERT_TRUE(harness->SimPhone({"remove", harness->Phone("p1").string(), "Phone memory/Music/gone.mp3"}));
    ASSERT_TRUE(harness->SimPhone({"remove", harness->Phone("p1").string(), "Phone memory/Music/back.mp3"}));
    Settle(MusicRule(anchor));
    ASSERT_TRUE(harness->AddPhoneFile("p1", "Phone memory/Music", "back.mp3", "back again"));
    ASSERT_TRUE(harness->AddPhoneFile("p1", "Phone memory/Music", "new.mp3", "new!!"));
    ASSERT_TRUE(harness->SimPhone({"add-folder", harness->Phone("p1").string(), "Phone memory/Music", "Folder"}));
    ASSERT_TRUE(harness->AddPhoneFile("p1", "Phone memory/Music", "mix.m3u", "#EXTM3U\nnew.mp3\n"));
    Settle(MusicRule(anchor));

    auto changes = Run(MusicRule(anchor));
    ASSERT_EQ(changes->status, Kx::KX_OK) << CodeName(changes->status);
    EXPECT_EQ(NamesOf(changes->items), (QStringList{"back.mp3:10", "new.mp3:5"}));
    EXPECT_GT(changes->anchor, anchor);

    auto none = Run(MusicRule(changes->anchor));
    EXPECT_EQ(none->status, Kx::KX_OK);
    EXPECT_TRUE(none->items.m_lstItemIDs.isEmpty());
    EXPECT_EQ(none->anchor, 0u) << "nothing new: the rule keeps its anchor";
}

// Images and videos are read from the phone's camera library (the
// simulated phone always lists one): a picture saved outside it is not
// offered, while the same run over music offers a new track.
TEST_F(DeviceChanges, ImagesAreReadFromTheCameraLibraryOnly)
{
    const FromDeviceRule images = Rule(KX_TYPE_IMAGE_FILE, KX_STORAGE_IMAGES, 0);
    const quint64 imageAnchor = AnchorNow(images);
    const quint64 musicAnchor = AnchorNow(MusicRule(0));
    ASSERT_TRUE(harness->AddPhoneFile("p1", "Phone memory/Pictures", "saved.jpg", "not taken here"));
    ASSERT_TRUE(harness->AddPhoneFile("p1", "Phone memory/Music", "track.mp3", "track"));
    Settle(Rule(KX_TYPE_IMAGE_FILE, KX_STORAGE_IMAGES, imageAnchor));
    Settle(MusicRule(musicAnchor));
    auto pictures = Run(Rule(KX_TYPE_IMAGE_FILE, KX_STORAGE_IMAGES, imageAnchor));
    ASSERT_EQ(pictures->status, Kx::KX_OK) << CodeName(pictures->status);
    EXPECT_EQ(NamesOf(pictures->items), QStringList{});
    auto music = Run(MusicRule(musicAnchor));
    ASSERT_EQ(music->status, Kx::KX_OK) << CodeName(music->status);
    EXPECT_EQ(NamesOf(music->items), QStringList{"track.mp3:5"});
}

// Failures end the run with their code, no items and no anchor, and the
// receiver hears failed(code) before finished().
TEST_F(DeviceChanges, FailuresEndTheRunWithTheirCodeAndNoItems)
{
    ASSERT_TRUE(harness->AddPhoneFile("p1", "Phone memory/Music", "a.mp3", "aaaa"));
    Settle(MusicRule(0));

    struct Case {
        const char* what;
        std::function<void(Receiver&, FromDeviceRule&)> arrange;
        Kx::Result expected;
    };
    const Case cases[] = {
        {"no storage of the rule's type",
         [](Receiver&, FromDeviceRule& r) { r.setFolderLibraryType(QUuid("{7e57c0b0-0000-4000-8000-0000000000aa}")); },
         Kx::EKX_NOT_FOUND},
        {"cancelled before the run", [](Receiver& rc, FromDeviceRule&) { rc.get()->onCancel(); }, Kx::EKX_CANCELLED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Receiver receiver;
        FromDeviceRule rule = MusicRule(0);
        c.arrange(receiver, rule);
        QSignalSpy failed(receiver.get(), &ProgressInterface::failed);
        QSignalSpy finished(receiver.get(), &ProgressInterface::finished);
        auto result = Run(rule, receiver);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.expected) << CodeName(result->status);
        EXPECT_TRUE(result->items.m_lstItemIDs.isEmpty());
        EXPECT_EQ(result->anchor, 0u);
        ASSERT_GE(failed.count(), 1);
        EXPECT_EQ(failed.last().at(0).toInt(), c.expected);
        EXPECT_EQ(finished.count(), 1);
        EXPECT_FALSE(receiver.get()->isCanceled()) << "the run clears the cancel flag";
    }

    // A phone library whose refresh fails ends the run with its code, also
    // when a library refreshed after it answers: the log read next would be
    // stale. The music library is refreshed first, then the playlist
    // library; the first bulk read belongs to the music library's refresh.
    const struct {
        const char* fault;
        const char* fails;
    } busy[] = {{"busy bulk 1", "the music library, the playlist library refreshes"},
                {"busy enum 1", "the playlist library"}};
    for (const auto& c : busy) {
        SCOPED_TRACE(c.fails);
        ASSERT_TRUE(harness->SetFaults("p1", c.fault));
        auto result = Run(MusicRule(0));
        ASSERT_TRUE(harness->SetFaults("p1", ""));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, Kx::EKX_BUSY) << CodeName(result->status);
        EXPECT_TRUE(result->items.m_lstItemIDs.isEmpty());
        EXPECT_EQ(result->anchor, 0u);
    }

    // The phone leaves: the engine's own failure is the result.
    ASSERT_TRUE(harness->SimPhone({"unplug", harness->Phone("p1").string()}));
    ASSERT_TRUE(KxTest::WaitUntil("the failure of a run without the phone", [&] {
        auto gone = Run(MusicRule(0));
        return gone && Kx::Failed(gone->status) && gone->items.m_lstItemIDs.isEmpty();
    }));
}

// A read of the change log that fails part way (the engine ends after the
// first entry has been read) ends the run with that failure: no items, no
// anchor for the rule, and the enumerator's own anchor stays where the rule
// began, so that the entries after the failure are read again next time.
TEST_F(DeviceChanges, AFailedReadOfTheLogEndsTheRunWithItsFailureAndKeepsTheAnchor)
{
    ASSERT_TRUE(harness->AddPhoneFile("p1", "Phone memory/Music", "a.mp3", "aaaa"));
    ASSERT_TRUE(harness->AddPhoneFile("p1", "Phone memory/Music", "b.mp3", "bbbb"));
    Settle(MusicRule(0));
    const FromDeviceRule rule = MusicRule(1);
    // The log's walk is the run's first progress on this thread (a
    // refresh's progress comes on the notification thread).
    QThread* runner = QThread::currentThread();
    bool killed = false;
    QObject::connect(
        &enumerator, &KxOperationContainer::progress, &enumerator,
        [&](quint32, quint32) {
            if (killed || QThread::currentThread() != runner)
                return;
            std::string lockPath;
            Kx::Platform::LockHolder holder;
            ASSERT_EQ(KxEngineLockFilePath(&lockPath), Kx::KX_OK);
            ASSERT_EQ(Kx::Platform::FindLockHolder(lockPath, &holder), Kx::KX_OK);
            ASSERT_EQ(::kill(static_cast<pid_t>(holder.pid), SIGKILL), 0);
            killed = true;
        },
        Qt::DirectConnection);
    Receiver receiver;
    QSignalSpy failed(receiver.get(), &ProgressInterface::failed);
    auto result = Run(rule, receiver);
    ASSERT_TRUE(killed) << "the log held at least two entries";
    ASSERT_TRUE(result);
    EXPECT_TRUE(Kx::Failed(result->status)) << CodeName(result->status);
    EXPECT_TRUE(result->items.m_lstItemIDs.isEmpty());
    EXPECT_EQ(result->anchor, 0u) << "the rule keeps its anchor";
    EXPECT_EQ(enumerator.anchor(), rule.anchor());
    ASSERT_GE(failed.count(), 1);
    EXPECT_EQ(failed.last().at(0).toInt(), static_cast<int>(result->status));
    // The engine is gone. A new one takes the closing of this thread's
    // session, which the library would otherwise keep for the thread.
    std::thread([] {
        QKxApi fresh;
        // The killed engine's socket goes last: the new engine may take a moment.
        EXPECT_TRUE(KxTest::WaitUntil("a session on a new engine", [&] { return fresh.Initialize() == Kx::KX_OK; }));
        EXPECT_EQ(fresh.Terminate(), Kx::KX_OK);
    }).join();
    EXPECT_EQ(api.Terminate(), Kx::KX_OK);
}

// Two requests queued before a run are served oldest first; a request
// without a receiver is dropped without a signal.
TEST_F(DeviceChanges, QueuedRequestsRunOldestFirst)
{
    Receiver first, second;
    enumerator.enumerateChanges(phoneId, Q(KX_TYPE_MUSIC_FILE), nullptr, MusicRule(0));
    FromDeviceRule missing = MusicRule(0);
    missing.setFolderLibraryType(QUuid("{7e57c0b0-0000-4000-8000-0000000000aa}"));
    enumerator.enumerateChanges(phoneId, Q(KX_TYPE_MUSIC_FILE), first.forRequest(), missing);
    enumerator.enumerateChanges(phoneId, Q(KX_TYPE_MUSIC_FILE), second.forRequest(), MusicRule(0));
    EXPECT_EQ(enumerator.pendingOperations(), 3);
    enumerator.runNextOperation(&api);
    EXPECT_EQ(enumerator.pendingOperations(), 2);
    EXPECT_EQ(first.result<DeviceChangelogResult>(), nullptr);
    enumerator.runNextOperation(&api);
    ASSERT_TRUE(first.result<DeviceChangelogResult>());
    EXPECT_EQ(first.result<DeviceChangelogResult>()->status, Kx::EKX_NOT_FOUND);
    EXPECT_EQ(second.result<DeviceChangelogResult>(), nullptr);
    enumerator.runNextOperation(&api);
    ASSERT_TRUE(second.result<DeviceChangelogResult>());
    EXPECT_EQ(second.result<DeviceChangelogResult>()->status, Kx::KX_OK);
}

} // namespace
