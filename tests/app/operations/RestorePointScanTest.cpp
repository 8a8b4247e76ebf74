// The backup folder's files as restore points, and the checks a restore
// makes before it asks the engine anything.
#include "DeviceBackupRestore.h"
#include "KxTestTempDir.h"
#include "ProgressInterface.h"
#include "QKxApi.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

using namespace Kx::App;

namespace fs = std::filesystem;

namespace {

constexpr char kPhone[] = "350000000000001";

class BackupFolderFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "test_app_operations";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        registerOperationMetaTypes();
        ::setenv("XDG_DATA_HOME", (m_tmp.Path() / "data").c_str(), 1);
        folder = DeviceBackupRestore::backupFolder();
        ASSERT_FALSE(folder.isEmpty());
    }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    // A file of `bytes` bytes modified `ageSeconds` ago.
    void Add(const QString& name, int bytes = 10, int ageSeconds = 0)
    {
        const QString path = folder + name;
        std::ofstream(path.toStdString(), std::ios::binary) << std::string(static_cast<size_t>(bytes), 'x');
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    }

    KxTest::TempDir m_tmp;
    QString folder;
    DeviceBackupRestore op;
};

QStringList NamesOf(const QList<RestorePoint>& points)
{
    QStringList names;
    for (const RestorePoint& p : points)
        names << p.fileName;
    return names;
}

using RestorePointScan = BackupFolderFixture;

// Only 34-character names with "_" at index 15 are listed, by phone and
// newest first; a date that does not parse gives way to the file's time;
// links, folders, pipes and other extensions are not listed.
TEST_F(RestorePointScan, ListsWellFormedNamesPerPhoneNewestFirst)
{
    const QString id = QString::fromLatin1(kPhone);
    Add(id + "_20240301123456.zbk", 3071, 300);
    Add(id + "_20240302123456.zbk", 1023, 100);
    Add(id + "_2024030A123456.zbk", 5, 200);          // letters in the date
    Add(id + "_2024030112345.zbk");                   // 33 characters
    Add(id + "_202403011234567.zbk");                 // 35 characters
    Add("35000000000000_120240301123456.zbk");        // "_" at index 14
    Add("111111111111111_20230101000000.zbk", 1, 50);
    Add("222222222222222_20230101000000.zbk", 1, 60);
    Add("222222222222222_20230102000000.zbk", 1, 10);
    Add(id + "_20240303123456.txt");
    fs::create_directory((folder + id + "_20240304123456.zbk").toStdString());
    fs::create_symlink((folder + id + "_20240301123456.zbk").toStdString(),
                       (folder + id + "_20240305123456.zbk").toStdString());
    ASSERT_EQ(::mkfifo((folder + id + "_20240306123456.zbk").toUtf8().constData(), 0600), 0);

    op.clearRestorePoints();
    op.enumerateRestorePoints(id, nullptr);
    const RestorePointMap map = op.restorePointMap();
    EXPECT_EQ(map.keys(), (QStringList{"111111111111111", "222222222222222", id}));
    EXPECT_EQ(NamesOf(map.value(id)),
              (QStringList{id + "_20240302123456.zbk", id + "_2024030A123456.zbk", id + "_20240301123456.zbk"}));
    EXPECT_EQ(NamesOf(map.value("222222222222222")),
              (QStringList{"222222222222222_20230102000000.zbk", "222222222222222_20230101000000.zbk"}));
    const RestorePoint& parsed = map.value(id).at(2);
    EXPECT_EQ(parsed.timeStamp, QDateTime(QDate(2024, 3, 1), QTime(12, 34, 56)));
    EXPECT_EQ(parsed.size, 3071);
    const RestorePoint& unparsed = map.value(id).at(1);
    ASSERT_TRUE(unparsed.timeStamp.isValid());
    EXPECT_LT(qAbs(unparsed.timeStamp.secsTo(QDateTime::currentDateTime())), 3600) << "the file's own time";

    // A second scan after clearing lists the same once.
    op.clearRestorePoints();
    op.enumerateRestorePoints(id, nullptr);
    EXPECT_EQ(op.restorePointMap().value(id).size(), 3);
}

// The scan ends with finished() at the receiver, and deleting backups
// leaves every file where it was.
TEST_F(RestorePointScan, ReportsItsEndAndDeletingLeavesTheFiles)
{
    Add(QString::fromLatin1(kPhone) + "_20240301123456.zbk");
    auto* receiver = new ProgressInterface(PT_BackupRestore);
    int finished = 0;
    QObject::connect(receiver, &ProgressInterface::finished, [&] { ++finished; });
    op.enumerateRestorePoints(kPhone, receiver);
    EXPECT_EQ(finished, 1);
    op.deleteBackup(kPhone, {0}, receiver);
    EXPECT_TRUE(QFile::exists(folder + kPhone + "_20240301123456.zbk"));
    receiver->release();
}

// The view's receiver also follows the backup it started. A scan while that
// backup runs answers finished() once and leaves the run's reports and its
// raised cancel in place.
TEST_F(RestorePointScan, AScanLeavesARunningBackupsReportsInPlace)
{
    struct Running : DeviceBackupRestore {
        using KxCommonOperations::setReceiver;
    } running;
    auto* receiver = new ProgressInterface(PT_BackupRestore);
    int finished = 0, ended = 0;
    QObject::connect(receiver, &ProgressInterface::finished, [&] { ++finished; });
    QObject::connect(receiver, &ProgressInterface::transferFinished, [&] { ++ended; });
    // What a run does while it waits for the phone.
    running.setReceiver(receiver);
    ASSERT_TRUE(running.connectSignals(receiver));
    receiver->onCancel();

    running.enumerateRestorePoints(kPhone, receiver);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(receiver->isCanceled()) << "the user's cancel of the backup";
    emit running.transferFinished(PT_BackupRestore, 1, 0, UidList());
    EXPECT_EQ(ended, 1) << "the backup's end still reaches the view";
    running.setReceiver(nullptr);
    running.disconnectSignals(receiver);
    receiver->release();
}

// A restore names one regular file of the backup folder; anything else ends
// the request with its code before the engine is asked (the session here
// was never opened, so any engine call would answer otherwise).
TEST_F(RestorePointScan, RestoreRefusesWhatIsNoBackupFileWithoutAskingTheEngine)
{
    Add("gone.zbk");
    ASSERT_TRUE(QFile::remove(folder + "gone.zbk"));
    Add("real.zbk");
    fs::create_symlink((folder + "real.zbk").toStdString(), (folder + "link.zbk").toStdString());
    fs::create_directory((folder + "dir.zbk").toStdString());
    ASSERT_EQ(::mkfifo((folder + "pipe.zbk").toUtf8().constData(), 0600), 0);
    const struct {
        const char* what;
        QString name;
        Kx::Result expected;
    } cases[] = {
        {"a deleted file", "gone.zbk", Kx::EKX_FILE_NOT_FOUND},
        {"a header row", QString(), Kx::EKX_INVALID_PARAMETER},
        {"a path out of the folder", "../real.zbk", Kx::EKX_INVALID_PARAMETER},
        {"a link", "link.zbk", Kx::EKX_INVALID_PARAMETER},
        {"a folder", "dir.zbk", Kx::EKX_INVALID_PARAMETER},
        {"a pipe", "pipe.zbk", Kx::EKX_INVALID_PARAMETER},
        {"a name with NUL", QStringLiteral("real.zbk") + QChar(0), Kx::EKX_INVALID_PARAMETER},
    };
    QKxApi api;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* receiver = new ProgressInterface(PT_BackupRestore);
        QList<TelumaError> failed;
        QObject::connect(receiver, &ProgressInterface::transferFailed,
                         [&](ProgressTask, const TelumaError& error, const UidList&) { failed << error; });
        receiver->addRef();
        op.startRestore(QUuid::createUuid(), kPhone, c.name, receiver);
        op.runNextOperation(&api);
        std::unique_ptr<AbstractOperationResult> result(receiver->cloneResult());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->resultType(), 12);
        EXPECT_EQ(result->status, c.expected);
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed.at(0).code, c.expected);
        receiver->release();
    }
    EXPECT_EQ(op.pendingOperations(), 0);
}

// A backup needs a data folder of the user's own: without one (the root,
// or a file in its place) it fails before the engine is asked, and no file
// is written.
TEST_F(RestorePointScan, BackupWithoutADataFolderFails)
{
    const std::string blocker = (m_tmp.Path() / "blocker").string();
    std::ofstream(blocker) << "a file";
    QKxApi api;
    for (const std::string& data : {std::string("/"), blocker}) {
        SCOPED_TRACE(data);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        EXPECT_EQ(DeviceBackupRestore::backupFolder(), QString());
        auto* receiver = new ProgressInterface(PT_BackupRestore);
        receiver->addRef();
        op.startBackup(QUuid::createUuid(), kPhone, receiver);
        op.runNextOperation(&api);
        std::unique_ptr<AbstractOperationResult> result(receiver->cloneResult());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, Kx::EKX_FAILED);
        receiver->release();
    }
    EXPECT_FALSE(fs::exists("/Halvern"));
}

// File names carry the phone's id cleaned to letters, digits and '-', so an
// id from the phone cannot move the file or hide its "_".
TEST(BackupFileName, CarriesTheCleanedIdAndTheTime)
{
    const QDateTime when(QDate(2024, 3, 1), QTime(12, 34, 56));
    EXPECT_EQ(DeviceBackupRestore::backupFileName(kPhone, when), QString(kPhone) + "_20240301123456.zbk");
    EXPECT_EQ(DeviceBackupRestore::backupFileName("../35_0/0\n1", when), "35001_20240301123456.zbk");
    EXPECT_EQ(DeviceBackupRestore::backupFileName("/._", when), QString());
}

} // namespace
