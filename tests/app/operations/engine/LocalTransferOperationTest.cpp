// The sync transfer through the real engine: PC folder to the phone's music
// library, the phone's music moved to a PC folder, the requests that have
// nothing to do, the evaluation of a commit, and the faults the simulated
// phone injects.
#include "TransferHarness.h"

#include "KxCommonOperationsAccess.h"
#include "LocalTransferOperation.h"
#include "QKxResult.h"

#include <QDir>
#include <QDirIterator>

#include <filesystem>

using namespace Kx::App;

using namespace TransferTest;

namespace {

class TestTransfer : public LocalTransferOperation {
public:
    using KxCommonOperations::createLibraryForPath;
    using KxCommonOperations::m_errorMapper;
    using KxCommonOperations::m_progressCalculator;
    using LocalTransferOperation::createResult;
};

FromDeviceRule PhoneToFolder(const QString& path, bool deleteAfterCopy)
{
    FromDeviceRule rule(true);
    rule.setEnabled(true);
    rule.setLibraryId(kCustomFolderId);
    rule.setLibraryType(Q(KX_TYPE_MUSIC_FILE));
    rule.setFolderLibraryType(Q(KX_STORAGE_MUSIC));
    rule.setFolderPath(path);
    rule.setDeleteAfterCopy(deleteAfterCopy);
    return rule;
}

class SyncTransfer : public TransferFixture {
protected:
    // The music files of a PC folder as the engine lists them in the
    // library it keeps for the folder.
    Items PcFolder(const std::filesystem::path& folder)
    {
        Items items;
        QUuid libraryId;
        const Kx::Result made =
            transfer.createLibraryForPath(&api, libraryId, Q(KX_ID_LOCAL_COMPUTER), Q(KX_STORAGE_MUSIC),
                                          QString::fromStdString(folder.string()), Q(KX_TYPE_MUSIC_FILE), phoneId);
        EXPECT_EQ(made, Kx::KX_OK) << CodeName(made);
        QKxStorageList storages;
        EXPECT_EQ(api.getStorages(Q(KX_ID_LOCAL_COMPUTER), Q(KX_SERVICE_MULTIMEDIA), storages), Kx::KX_OK);
        for (QKxStorage* s : std::as_const(storages)) {
            if (s->getType() != Q(KX_STORAGE_MUSIC))
                continue;
            QKxObject* library = nullptr;
            if (s->getStorageObject(libraryId, &library) == Kx::KX_OK && library)
                CollectFiles(api, library, Q(KX_TYPE_MUSIC_FILE), items);
            delete library;

        }
        return items;
    }
    // The phone's music files as the engine lists them.
    Items PhoneMusic()
    {
        Items items;
        QKxStorageList storages;
        EXPECT_EQ(api.getStorages(phoneId, Q(KX_SERVICE_MULTIMEDIA), storages), Kx::KX_OK);
        for (QKxStorage* s : std::as_const(storages)) {
            if (s->getType() == Q(KX_STORAGE_MUSIC))
                CollectFiles(api, s, Q(KX_TYPE_MUSIC_FILE), items);
        }
        return items;
    }
    void TearDown() override
    {
        runner.reset();
        TransferFixture::TearDown();
    }
    std::unique_ptr<LocalTransferResult> Run(const QUuid& source, const QUuid& target,
                                             const TransferItemRuleList& records, Receiver& receiver)
    {
        if (!runner)
            runner = std::make_unique<OnRunner<LocalTransferOperation>>();
        EXPECT_TRUE(runner->Run(receiver, [&](LocalTransferOperation& op, ProgressInterface* pi) {
            op.transferContent(source, target, Q(KX_TYPE_MUSIC_FILE), records, pi);
        }));
        return receiver.result<LocalTransferResult>();
    }
    std::filesystem::path MakeSource(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files)
    {
        const std::filesystem::path root = harness->Music() / name;
        for (const auto& [relative, bytes] : files) {
            const std::filesystem::path file = root / relative;
            harness->AddLocalFile(file.parent_path(), file.filename().string(), bytes);
        }
        return root;
    }
    static TransferItemRule Record(const Items& items, const ToDeviceRule& rule)
    {
        TransferItemRule record;
        record.itemIds = items.ids;
        record.itemSizes = items.sizes;
        record.toDeviceRule = rule;
        return record;
    }

    TestTransfer transfer;
    std::unique_ptr<OnRunner<LocalTransferOperation>> runner;
};

// Every file of a folder rule lands on the phone under the folders it had
// below the rule's folder (artist/album here), byte for byte; a file the
// phone already holds counts as done without being listed; progress
// reaches the receiver per item and overall, and a request whose disabled
// record left items uncounted ends at 100 % before it finishes.
TEST_F(SyncTransfer, AFolderRuleLandsEveryFileUnderItsArtistAndAlbumFolders)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Artist A/Album X/one.mp3", Mp3("v23-basic.mp3")},
        {"Artist A/Album X/two.mp3", Mp3("cbr.mp3")},
        {"Artist B/Album Y/three.mp3", Mp3("vbr.mp3")},
        {"Artist B/Album Y/held.mp3", Mp3("v24-full.mp3")},
    };
    const auto root = MakeSource("Sync", files);
    const Items items = PcFolder(root);
    ASSERT_EQ(items.ids.size(), 4) << items.names.join(", ").toStdString();
    const std::string phone = harness->Phone("p1").string();
    ASSERT_TRUE(harness->SimPhone({"add-folder", phone, "Phone memory/Music", "Artist B"}));
    ASSERT_TRUE(harness->SimPhone({"add-folder", phone, "Phone memory/Music/Artist B", "Album Y"}));
    ASSERT_TRUE(harness->AddPhoneFile("p1", "Phone memory/Music/Artist B/Album Y", "held.mp3", Mp3("v24-full.mp3")));
    // The phone's library knows the file once it has listed it, as it has
    // before any sync the application runs.
    ASSERT_TRUE(KxTest::WaitUntil("the phone's file listed", [&] { return PhoneMusic().names.contains("held.mp3"); }));

    TransferItemRule disabled = Record(items, FolderToPhone(QString::fromStdString(root.string())));
    disabled.toDeviceRule.setEnabled(false);
    disabled.itemIds = {QUuid::createUuid(), QUuid::createUuid()};
    disabled.itemSizes = {10, 10};
    Receiver receiver(ToDeviceMusic);
    SignalLog log(receiver.get());
    auto result = Run(Q(KX_ID_LOCAL_COMPUTER), phoneId,
                      {Record(items, FolderToPhone(QString::fromStdString(root.string()))), disabled}, receiver);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, Kx::KX_OK) << CodeName(result->status) << " " << log.lines().join("|").toStdString();
    EXPECT_EQ(result->progressTask, ToDeviceMusic);
    EXPECT_EQ(result->transferredCount, 3u) << "the file already there is done, not listed";
    EXPECT_EQ(result->transferredIds.size(), 3);
    EXPECT_FALSE(result->transferredIds.contains(items.ids.at(items.names.indexOf("held.mp3"))));

    const auto tree = PhoneTree(*harness, "p1");
    for (const auto& [relative, bytes] : files) {
        const auto found = PhonePathsEndingIn(tree, "/" + relative);
        ASSERT_EQ(found.size(), 1u) << relative;
        EXPECT_EQ(PhoneBytes(*harness, "p1", tree.at(found.front())), bytes) << found.front();
    }

    ASSERT_GE(log.lines().size(), 3);
    EXPECT_EQ(log.lines().first(), "started");
    EXPECT_GE(log.count("progress"), 4) << log.lines().join("|").toStdString();
    EXPECT_EQ(log.lines().at(log.lines().size() - 2), "progress 100 6")
        << "six items asked for, four done: the end is shown before the finish";
    EXPECT_EQ(log.lines().last(), "finished 3");
    EXPECT_TRUE(std::is_sorted(log.values().cbegin(), log.values().cend())) << "overall progress never goes back";
}

// Delete after copy moves: the batch is opened on the library that holds
// the first item the phone's storage resolves (an unknown id first is
// skipped), the files land in the PC folder under the date, artist and
// album folders the engine makes, and leave the phone.
TEST_F(SyncTransfer, DeleteAfterCopyMovesThePhonesFilesToThePcFolder)
{
    ASSERT_TRUE(harness->AddPhoneFile("p1", "Phone memory/Music", "m1.mp3", Mp3("v23-basic.mp3")));
    ASSERT_TRUE(harness->AddPhoneFile("p1", "Phone memory/Music", "m2.mp3", Mp3("cbr.mp3")));
    Items phoneItems;
    ASSERT_TRUE(KxTest::WaitUntil("the phone's files listed", [&] {
        phoneItems = PhoneMusic();
        return phoneItems.names.contains("m1.mp3") && phoneItems.names.contains("m2.mp3");
    }));
    TransferItemRule record;
    record.itemIds << QUuid::createUuid();
    record.itemSizes << 0;
    for (const char* name : {"m1.mp3", "m2.mp3"}) {
        const qsizetype i = phoneItems.names.indexOf(name);
        record.itemIds << phoneItems.ids.at(i);
        record.itemSizes << phoneItems.sizes.at(i);
    }
    const std::filesystem::path received = harness->Home() / "Received";
    std::filesystem::create_directories(received);
    record.fromDeviceRule = PhoneToFolder(QString::fromStdString(received.string()), true);

    Receiver receiver(ToLocalMusic);
    SignalLog log(receiver.get());
    auto result = Run(phoneId, Q(KX_ID_LOCAL_COMPUTER), {record}, receiver);
    ASSERT_TRUE(result);
    // The unknown id is one item the commit reports as failed.
    EXPECT_EQ(result->transferredIds.size(), 2) << CodeName(result->status);
    std::map<std::string, std::string> onPc;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(received)) {
        if (entry.is_regular_file())
            onPc[entry.path().filename().string()] = KxTest::FileBytes(entry.path());
    }
    EXPECT_EQ(onPc["m1.mp3"], Mp3("v23-basic.mp3"));
    EXPECT_EQ(onPc["m2.mp3"], Mp3("cbr.mp3"));
    const auto tree = PhoneTree(*harness, "p1");
    EXPECT_TRUE(PhonePathsEndingIn(tree, "/m1.mp3").empty()) << "moved, not copied";
    EXPECT_TRUE(PhonePathsEndingIn(tree, "/m2.mp3").empty());
}

// Requests with nothing to do end as a success with no items; a cancelled
// one fails as cancelled; storages that are missing fail with the code of
// a missing storage. Each ends with exactly one of finished and failed.
TEST_F(SyncTransfer, RequestsWithNothingToDoSucceedAndMissingStoragesFail)
{
    const auto root = MakeSource("Nothing", {{"a/b/x.mp3", Mp3("cbr.mp3")}});
    const Items items = PcFolder(root);
    ASSERT_EQ(items.ids.size(), 1);
    const QString path = QString::fromStdString(root.string());
    QUuid pcMusicFormat;
    QKxStorageList storages;
    ASSERT_EQ(api.getStorages(Q(KX_ID_LOCAL_COMPUTER), Q(KX_SERVICE_MULTIMEDIA), storages), Kx::KX_OK);
    for (QKxStorage* s : std::as_const(storages)) {
        if (s->getType() == Q(KX_STORAGE_MUSIC))
            pcMusicFormat = s->getFormat();
    }
    ASSERT_FALSE(pcMusicFormat.isNull());
    struct Case {
        const char* what;
        std::function<void(TransferItemRuleList&, Receiver&, QUuid& source, QUuid& target)> arrange;
        Kx::Result expected;
    };
    const Case cases[] = {
        {"no records", [](TransferItemRuleList& r, Receiver&, QUuid&, QUuid&) { r.clear(); }, Kx::KX_OK},
        {"only a disabled rule",
         [](TransferItemRuleList& r, Receiver&, QUuid&, QUuid&) { r[0].toDeviceRule.setEnabled(false); }, Kx::KX_OK},
        {"a music rule of an application without albums, playlists or folder",
         [&](TransferItemRuleList& r, Receiver&, QUuid&, QUuid&) {
             r[0].toDeviceRule.setFolderPath(QString());
             r[0].toDeviceRule.setLibraryId(pcMusicFormat);
         },
         Kx::KX_OK},
        {"a PC application that is not there",
         [](TransferItemRuleList& r, Receiver&, QUuid&, QUuid&) {
             r[0].toDeviceRule.setFolderPath(QString());
             r[0].toDeviceRule.setLibraryId(Q(KX_FORMAT_ITUNES_STORAGE));
         },
         Kx::EKX_INVALID_VALUE},
        {"cancelled before the run", [](TransferItemRuleList&, Receiver& rc, QUuid&, QUuid&) { rc.get()->onCancel(); },
         Kx::EKX_CANCELLED},
        {"a phone without the media storage",
         [](TransferItemRuleList&, Receiver&, QUuid&, QUuid& target) {
             target = QUuid("{7e57c0b0-0000-4000-8000-0000000000ab}");
         },
         Kx::EKX_INVALID_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransferItemRuleList records{Record(items, FolderToPhone(path))};
        QUuid source = Q(KX_ID_LOCAL_COMPUTER), target = phoneId;
        Receiver receiver(ToDeviceMusic);
        c.arrange(records, receiver, source, target);
        SignalLog log(receiver.get());
        QSignalSpy failed(receiver.get(), &ProgressInterface::failed);
        auto result = Run(source, target, records, receiver);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.expected) << CodeName(result->status);
        EXPECT_EQ(result->transferredCount, 0u);
        EXPECT_EQ(log.count("finished") + log.count("failed"), 1) << log.lines().join("|").toStdString();
        if (c.expected == Kx::KX_OK) {
            EXPECT_EQ(log.lines().last(), "finished 0");
            EXPECT_EQ(failed.count(), 0);
        } else {
            EXPECT_EQ(log.lines().last(), "failed");
            EXPECT_EQ(log.error().code, c.expected);
            EXPECT_EQ(result->error.code, c.expected);
            ASSERT_GE(failed.count(), 1);
            EXPECT_EQ(failed.last().at(0).toInt(), c.expected);
        }
    }
}

// The phone refuses the second of three files, runs out of room, or leaves
// in the middle of the batch: the request fails with the engine's code and
// the count of what did not arrive, lists what did, and never finishes.
TEST_F(SyncTransfer, PhoneFaultsFailTheRequestWithTheEnginesCodeAndCount)
{
    struct Case {
        const char* what;
        const char* faults;
        int transferred;
        int failedCount;
    };
    const Case cases[] = {
        {"the second file is refused", "refuse-suffix 2.mp3 access-denied", 2, 1},
        {"the phone's storage is full", "refuse-suffix .mp3 disk-full", 0, 3},
        // Last: the phone is gone afterwards.
        {"the phone leaves at the second write", "gone-at write 2", 1, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "Fault" + std::to_string(++n);
        const auto root = MakeSource(name, {{"Artist/Album/" + name + "-1.mp3", Mp3("cbr.mp3")},
                                            {"Artist/Album/" + name + "-2.mp3", Mp3("v23-basic.mp3")},
                                            {"Artist/Album/" + name + "-3.mp3", Mp3("vbr.mp3")}});
        const Items items = PcFolder(root);
        ASSERT_EQ(items.ids.size(), 3);
        // The engine copies in the order of the ids: sorted by name.
        Items ordered;
        for (int i = 1; i <= 3; ++i) {
            const qsizetype at = items.names.indexOf(QString::fromStdString(name + "-" + std::to_string(i) + ".mp3"));
            ordered.ids << items.ids.at(at);
            ordered.sizes << items.sizes.at(at);
        }
        ASSERT_TRUE(harness->SetFaults("p1", c.faults));
        Receiver receiver(ToDeviceMusic);
        SignalLog log(receiver.get());
        auto result =
            Run(Q(KX_ID_LOCAL_COMPUTER), phoneId, {Record(ordered, FolderToPhone(QString::fromStdString(root.string())))},
                receiver);
        ASSERT_TRUE(result);
        EXPECT_TRUE(Kx::Failed(result->status)) << CodeName(result->status);
        EXPECT_EQ(result->error.code, result->status);
        EXPECT_EQ(log.error().code, result->status);
        EXPECT_EQ(result->error.count, c.failedCount) << CodeName(result->status);
        EXPECT_EQ(result->transferredIds.size(), c.transferred);
        EXPECT_EQ(log.ids(), result->transferredIds);
        EXPECT_EQ(log.count("finished"), 0) << log.lines().join("|").toStdString();
        EXPECT_EQ(log.lines().last(), "failed");
        if (std::string(c.faults).rfind("gone", 0) != 0) {
            ASSERT_TRUE(harness->SetFaults("p1", ""));
        }
    }
}

// A phone that refuses every file for want of room: the request fails with
// the engine's code, counts all three items as failed, lists none and never
// finishes.
TEST_F(SyncTransfer, AFullPhoneFailsEveryItemOfTheRequest)
{
    const auto root = MakeSource("Full", {{"Artist/Album/f1.mp3", Mp3("cbr.mp3")},
                                          {"Artist/Album/f2.mp3", Mp3("v23-basic.mp3")},
                                          {"Artist/Album/f3.mp3", Mp3("vbr.mp3")}});
    const Items items = PcFolder(root);
    ASSERT_EQ(items.ids.size(), 3);
    ASSERT_TRUE(harness->SetFaults("p1", "refuse-suffix .mp3 disk-full"));
    const uint64_t written = harness->Counters("p1")["bytes-written"];
    Receiver receiver(ToDeviceMusic);
    SignalLog log(receiver.get());
    auto result = Run(Q(KX_ID_LOCAL_COMPUTER), phoneId,
                      {Record(items, FolderToPhone(QString::fromStdString(root.string())))}, receiver);
    ASSERT_TRUE(harness->SetFaults("p1", ""));
    ASSERT_TRUE(result);
    EXPECT_TRUE(Kx::Failed(result->status)) << CodeName(result->status);
    EXPECT_EQ(result->error.code, result->status);
    EXPECT_EQ(log.error().code, result->status);
    EXPECT_EQ(result->error.count, 3);
    EXPECT_TRUE(result->transferredIds.isEmpty());
    EXPECT_EQ(result->transferredCount, 0u);
    EXPECT_EQ(log.count("finished"), 0) << log.lines().join("|").toStdString();
    EXPECT_EQ(log.lines().last(), "failed");
    EXPECT_EQ(harness->Counters("p1")["bytes-written"], written);
}

// A failing commit whose results hold one success and one file that was
// already there records one failed item of three; with no results at all,
// three. The file already there is not listed; an item's own failure
// becomes the status only when the commit itself succeeded.
TEST(SyncTransferResult, CountsTheFailedItemsOfAFailingCommit)
{
    RunnerTest::EnsureApplication();
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
    struct Case {
        const char* what;
        Kx::Result commit;
        std::vector<std::pair<QUuid, Kx::Result>> entries;
        Kx::Result status;
        quint16 failed;
        UidList listed;
    };
    const Case cases[] = {
        {"one ok, one already there", Kx::EKX_FAILED, {{a, Kx::KX_OK}, {b, Kx::EKX_ALREADY_EXIST}}, Kx::EKX_FAILED, 1,
         {a}},
        {"no results", Kx::EKX_FAILED, {}, Kx::EKX_FAILED, 3, {}},
        {"the commit passed, an item failed", Kx::KX_OK,
         {{a, Kx::KX_OK}, {b, Kx::EKX_NOT_SUPPORTED_TYPE}, {c, Kx::EKX_ALREADY_EXIST}}, Kx::EKX_NOT_SUPPORTED_TYPE, 1,
         {a}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TestTransfer transfer;
        Receiver receiver(ToDeviceMusic);
        ASSERT_TRUE(transfer.connectSignals(receiver.get()));
        TransferItem all;
        all.m_lstItemIDs = {a, b, c};
        transfer.m_progressCalculator.setAmountOfItems(all);
        QKxResultList results;
        for (const auto& [id, code] : k.entries)
            results.append(new QKxResult(code, QKxResult::Copied, id, QUuid::createUuid(), id, "item"));
        QSet<Kx::KxResult> codes{42};
        UidList listed;
        EXPECT_EQ(transfer.createResult(nullptr, k.commit, codes, &results, listed), k.status);
        EXPECT_EQ(listed, k.listed);
        EXPECT_EQ(codes.size(), static_cast<qsizetype>(k.entries.size())) << "the codes of this commit only";
        EXPECT_EQ(transfer.m_errorMapper.firstError().count, k.failed);
        EXPECT_EQ(transfer.m_errorMapper.firstError().code, k.status);
        transfer.disconnectSignals(receiver.get());
    }
}

} // namespace
