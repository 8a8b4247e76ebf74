// The backup view's model over a real backup operation and a scratch backup
// folder: the texts and rows it builds from the restore points, the restore
// row it hands on, and the folder it opens.
#include "DeviceBackupRestore.h"
#include "GuiBackupRestoreModel.h"
#include "KxTestTempDir.h"
#include "QKxApi.h"
#include "RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QSignalSpy>

#include <fstream>

using namespace Kx::App;

namespace {

const QString kPhone = QStringLiteral("350000000000001");

class BackupModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        RunnerTest::EnsureApplication();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ::setenv("XDG_DATA_HOME", (m_tmp.Path() / "data").c_str(), 1);
        folder = DeviceBackupRestore::backupFolder();
        ASSERT_FALSE(folder.isEmpty());
        model.setUrlOpener([this](const QUrl& url) {
            opened << url;
            return true;
        });
    }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    void Add(const QString& name, int bytes, int ageSeconds)
    {
        std::ofstream((folder + name).toStdString(), std::ios::binary) << std::string(static_cast<size_t>(bytes), 'x');
        QFile file(folder + name);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    }

    KxTest::TempDir m_tmp;
    QString folder;
    DeviceBackupRestore op;
    GuiBackupRestoreModel model{nullptr, [this] { return &op; }};
    QList<QUrl> opened;
};

// The current phone's restore points come first, newest first; each other
// phone follows under a header numbered from 2, in id order; sizes are in
// whole KB.
TEST_F(BackupModel, ListsThisPhoneFirstThenOtherPhonesUnderNumberedHeaders)
{
    Add(kPhone + "_20240301123456.zbk", 3071, 100);
    Add(kPhone + "_20240302080910.zbk", 1023, 50);
    Add("999999999999999_20230101000000.zbk", 2048, 10);
    Add("111111111111111_20230102000000.zbk", 1024, 20);
    QSignalSpy ready(&model, &GuiBackupRestoreModel::restorePointsReady);
    QSignalSpy location(&model, &GuiBackupRestoreModel::backupFileLocationReady);

    model.openBackupWidget(nullptr, kPhone);

    EXPECT_EQ(ready.count(), 1) << "before openBackupWidget returns";
    EXPECT_EQ(location.count(), 1);
    EXPECT_EQ(model.restorePoints(),
              (QStringList{"March 02, 2024 (08:09) - 0 KB", "March 01, 2024 (12:34) - 2 KB",
                           GuiBackupRestoreModel::deviceHeaderText(2), "January 02, 2023 (00:00) - 1 KB",
                           GuiBackupRestoreModel::deviceHeaderText(3), "January 01, 2023 (00:00) - 2 KB"}));
    EXPECT_TRUE(GuiBackupRestoreModel::deviceHeaderText(2).endsWith(" (2)"));
    EXPECT_EQ(model.property("restorePoints").toStringList(), model.restorePoints());
    EXPECT_EQ(model.backupFileLocation(), folder);
}

// No backup files: both lists empty, and the view still hears that.
TEST_F(BackupModel, NoFilesGiveAnEmptyListAndTheSignal)
{
    QSignalSpy ready(&model, &GuiBackupRestoreModel::restorePointsReady);
    model.openBackupWidget(nullptr, kPhone);
    EXPECT_EQ(ready.count(), 1);
    EXPECT_TRUE(model.restorePoints().isEmpty());
}

// A row outside the list starts nothing and says so; a row inside queues a
// restore of that row's file, and a header row's restore is refused by the
// operation and reported as failed.
TEST_F(BackupModel, RestoreTakesTheRowsFileAndRefusesOtherRows)
{
    for (int i = 0; i < 3; ++i)
        Add(kPhone + QStringLiteral("_2024030112345%1.zbk").arg(i), 10, 10 * i);
    Add("111111111111111_20230102000000.zbk", 10, 100);
    model.openBackupWidget(nullptr, kPhone);
    ASSERT_EQ(model.restorePoints().size(), 5) << model.restorePoints().join(" | ").toStdString();

    {
        RunnerTest::MessageLog log;
        model.startRestore(QUuid::createUuid(), kPhone, 5);
        model.startRestore(QUuid::createUuid(), kPhone, -1);
        EXPECT_TRUE(log.contains("Restore point index out of bounds. Size:5, index:5"));
        EXPECT_TRUE(log.contains("Restore point index out of bounds. Size:5, index:-1"));
    }
    EXPECT_EQ(op.pendingOperations(), 0);

    // The newest file is row 0; deleted meanwhile, its restore says so.
    ASSERT_TRUE(QFile::remove(folder + kPhone + "_20240301123450.zbk"));
    ProgressInterfaceWrapper* progress = model.progressWrapper();
    ASSERT_NE(progress, nullptr);
    QKxApi api; // never opened: both refusals come before any engine call
    const struct {
        int row;
        Kx::Result expected;
    } cases[] = {{0, Kx::EKX_FILE_NOT_FOUND}, {3, Kx::EKX_INVALID_PARAMETER}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        model.startRestore(QUuid::createUuid(), kPhone, c.row);
        ASSERT_EQ(op.pendingOperations(), 1);
        op.runNextOperation(&api);
        EXPECT_EQ(progress->lastError(), c.expected);
    }
}

// The folder opens as a local URL through the seam; without the operation
// the folder reads empty and nothing opens.
TEST_F(BackupModel, OpensTheBackupFolderOnlyWhenThereIsOne)
{
    model.openBackupFolder();
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(folder)});

    GuiBackupRestoreModel orphan(nullptr, [] { return static_cast<DeviceBackupRestore*>(nullptr); });
    orphan.setUrlOpener([this](const QUrl& url) {
        opened << url;
        return true;
    });
    EXPECT_EQ(orphan.backupFileLocation(), QString());
    orphan.openBackupFolder();
    EXPECT_EQ(opened.size(), 1);
}

} // namespace
