// Backups and restores of a simulated Tirra phone through the real engine:
// the file the backup leaves in the backup folder, the bytes a restore sends
// back, and how failures of the phone, of the engine and a cancel on the
// phone's side end the request.
#include "ChangeEnumHarness.h"
#include "DeviceBackupRestore.h"
#include "EngineErrorMapper.h"
#include "KxEngineFiles.h"
#include "KxInstanceLock.h"
#include "KxSimPhone.h"
#include "QKxBackups.h"
#include "QKxObjectFactory.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>

#include <csignal>
#include <fstream>

using namespace Kx::App;

using namespace ChangeEnumTest;
namespace sim = Kx::Platform::pd::sim;

namespace {

constexpr char kSerial[] = "350000000000001";
constexpr char kModelCode[] = "TD-400";
constexpr int kBlobBytes = 256 * 1024;

// The header of a backup file as a second reader sees it.
struct Header {
    quint32 magic = 0;
    quint16 version = 0;
    QString model, serial;
    qint64 dataOffset = -1;
};

Header ReadHeader(const QByteArray& bytes)
{
    Header h;
    QDataStream in(bytes);
    in.setByteOrder(QDataStream::BigEndian);
    quint32 day = 0, ms = 0;
    quint8 spec = 0;
    in >> h.magic >> h.version >> day >> ms >> spec >> h.model >> h.serial;
    if (in.status() == QDataStream::Ok)
        h.dataOffset = in.device()->pos();
    return h;
}

class BackupThroughEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        RunnerTest::EnsureApplication();
        EngineErrorMapper::translateMessages();
        harness = std::make_unique<KxTest::AppEngineHarness>(BuiltPrograms());
        ASSERT_TRUE(harness->Ready());
        ASSERT_TRUE(harness->MakePhone("tirra", {"--path", "sim:tirra", "--model-code", kModelCode, "--serial", kSerial,
                                                 "--vendor-blob-size", std::to_string(kBlobBytes), "--no-contacts",
                                                 "--no-icon"}));
        ASSERT_EQ(api.Initialize(), Kx::KX_OK);
        ASSERT_TRUE(
            WaitForPhoneStorage(api, Q(QKxTypeId::kBackupService), "the phone's backup storage listed", &phoneId));
        folder = DeviceBackupRestore::backupFolder();
        ASSERT_FALSE(folder.isEmpty());
        ASSERT_EQ(sim::SimPhone::Open(harness->Phone("tirra").string(), &phone), Kx::Platform::pd::Status::Ok);
    }
    void TearDown() override
    {
        if (runner) {
            runner->stop();
            EXPECT_TRUE(runner->wait(60000));
        }
        if (api.session() != 0 && engineAlive) {
            EXPECT_EQ(api.Terminate(), Kx::KX_OK);
        }
        harness.reset();
    }

    QStringList BackupFiles() const
    {
        return QDir(folder).entryList({QStringLiteral("*.zbk")}, QDir::Files, QDir::Name);
    }
    std::string Blob() const { return KxTest::FileBytes(harness->Phone("tirra") / "vendor.bin"); }
    std::unique_ptr<DeviceBackupRestoreResult> Run(bool backup, Receiver& receiver, const QString& file = {})
    {
        if (backup)
            op->startBackup(phoneId, kSerial, receiver.forRequest());
        else
            op->startRestore(phoneId, kSerial, file, receiver.forRequest());
        op->runNextOperation(&api);
        QCoreApplication::processEvents();
        return receiver.result<DeviceBackupRestoreResult>();
    }
    // The operation moves to a device runner of its own, which owns it.
    void StartRunner()
    {
        runner = std::make_unique<KxOperationsRunner>();
        runner->setObjectName(QStringLiteral("DeviceOpRunner"));
        op->setWaitLimits(300, 60000);
        runner->addOperation(op.release());
        runner->start();
    }
    static std::unique_ptr<DeviceBackupRestoreResult> WaitForResult(Receiver& receiver)
    {
        std::unique_ptr<DeviceBackupRestoreResult> result;
        EXPECT_TRUE(RunnerTest::WaitWithEvents("the request's result", [&] {
            result = receiver.result<DeviceBackupRestoreResult>();
            return result != nullptr;
        }));
        return result;
    }

    std::unique_ptr<KxTest::AppEngineHarness> harness;
    QKxApi api;
    QUuid phoneId;
    QString folder;
    std::unique_ptr<sim::SimPhone> phone;
    std::unique_ptr<DeviceBackupRestore> op = std::make_unique<DeviceBackupRestore>();
    DeviceBackupRestore* running = op.get();
    std::unique_ptr<KxOperationsRunner> runner;
    bool engineAlive = true;
};

// A backup leaves one file: the phone's header (magic, version 100, its
// serial) and then exactly the phone's data; a restore from it sends the
// data back without the header; progress runs from started to the end;
// a second backup a second later gets a name of its own.
TEST_F(BackupThroughEngine, BackupMakesOneFileAndARestoreSendsItsDataBack)
{
    Receiver receiver(PT_BackupRestore);
    QSignalSpy started(receiver.get(), &ProgressInterface::transferStarted);
    QSignalSpy values(receiver.get(), &ProgressInterface::transferProgressValueChanged);
    QSignalSpy ended(receiver.get(), &ProgressInterface::transferFinished);
    auto made = Run(true, receiver);
    ASSERT_TRUE(made);
    ASSERT_EQ(made->status, Kx::KX_OK) << CodeName(made->status);
    const QStringList files = BackupFiles();
    ASSERT_EQ(files.size(), 1) << files.join(", ").toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1_\\d{14}\\.zbk$").arg(kSerial)).match(files[0]).hasMatch())
        << files[0].toStdString();

    QFile file(folder + files[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const Header header = ReadHeader(bytes);
    EXPECT_EQ(header.magic, 0xDBAC1337u);
    EXPECT_EQ(header.version, 100);
    EXPECT_EQ(header.serial, kSerial);
    ASSERT_GT(header.dataOffset, 0);
    const std::string blob = Blob();
    ASSERT_EQ(blob.size(), static_cast<size_t>(kBlobBytes));
    EXPECT_TRUE(bytes.mid(header.dataOffset).toStdString() == blob) << "the phone's data follow the header";

    QCoreApplication::processEvents(); // the phone's progress comes queued from the notification thread
    EXPECT_EQ(started.count(), 1);
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended.at(0).at(0).value<ProgressTask>(), PT_BackupRestore);
    quint32 last = 0;
    for (const QList<QVariant>& v : std::as_const(values)) {
        EXPECT_GE(v.at(0).toUInt(), last);
        last = v.at(0).toUInt();
    }

    Receiver restoring(PT_BackupRestore);
    auto restored = Run(false, restoring, files[0]);
    ASSERT_TRUE(restored);
    ASSERT_EQ(restored->status, Kx::KX_OK) << CodeName(restored->status);
    std::string received;
    ASSERT_EQ(phone->ReadVendorReceived(&received), Kx::Platform::pd::Status::Ok);
    EXPECT_EQ(received.size(), blob.size());
    EXPECT_TRUE(received == blob) << "exactly the data go back, never the header";

    QThread::msleep(1100);
    Receiver again(PT_BackupRestore);
    auto second = Run(true, again);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, Kx::KX_OK) << CodeName(second->status);
    EXPECT_EQ(BackupFiles().size(), 2) << BackupFiles().join(", ").toStdString();
}

// The phone leaving mid-backup: its code is the request's status and the
// backup error's, and no backup file is left.
TEST_F(BackupThroughEngine, APhoneFailingMidBackupEndsTheRequestWithItsCode)
{
    ASSERT_TRUE(harness->SetFaults("tirra", "gone-after-bytes 100000"));
    Receiver receiver(PT_BackupRestore);
    QSignalSpy failed(receiver.get(), &ProgressInterface::transferFailed);
    auto result = Run(true, receiver);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, Kx::EKX_CONNECTION_LOST) << CodeName(result->status);
    ASSERT_EQ(failed.count(), 1);
    const TelumaError error = failed.at(0).at(1).value<TelumaError>();
    EXPECT_EQ(error.code, result->status);
    EXPECT_EQ(error.title, "Can't create a backup.");
    EXPECT_TRUE(BackupFiles().isEmpty()) << BackupFiles().join(", ").toStdString();
}

// The engine killed while the phone's read stalls: the request ends failed
// within the bounded wait, and the runner answers the next request.
TEST_F(BackupThroughEngine, AnEngineKilledMidBackupFailsTheRequestAndTheRunnerGoesOn)
{
    ASSERT_TRUE(harness->SetFaults("tirra", "stall vendor-read 2"));
    StartRunner();
    Receiver receiver(PT_BackupRestore);
    running->startBackup(phoneId, kSerial, receiver.forRequest());
    ASSERT_TRUE(KxTest::WaitUntil("the read stalls", [&] { return harness->Counters("tirra")["vendor-read"] >= 2; }));
    std::string lockPath;
    Kx::Platform::LockHolder holder;
    ASSERT_EQ(KxEngineLockFilePath(&lockPath), Kx::KX_OK);
    ASSERT_EQ(Kx::Platform::FindLockHolder(lockPath, &holder), Kx::KX_OK);
    ASSERT_EQ(::kill(static_cast<pid_t>(holder.pid), SIGKILL), 0);
    engineAlive = false;
    auto result = WaitForResult(receiver);
    ASSERT_TRUE(result);
    EXPECT_LT(result->status, 0) << CodeName(result->status);
    // What the killed engine had written is no restore point.
    DeviceBackupRestore scan;
    scan.enumerateRestorePoints(kSerial, nullptr);
    EXPECT_TRUE(scan.restorePointMap().isEmpty()) << BackupFiles().join(", ").toStdString();

    Receiver next(PT_BackupRestore);
    running->startBackup(phoneId, kSerial, next.forRequest());
    auto answered = WaitForResult(next);
    ASSERT_TRUE(answered);
    EXPECT_LT(answered->status, 0) << CodeName(answered->status);
}

// A backup whose file name is taken (an earlier backup of the same second)
// is refused; the earlier file keeps its bytes.
TEST_F(BackupThroughEngine, ABackupNeverReplacesAFileOfTheSameName)
{
    const QDateTime now = QDateTime::currentDateTime();
    QStringList taken;
    for (int s = -1; s <= 5; ++s) {
        const QString name = DeviceBackupRestore::backupFileName(kSerial, now.addSecs(s));
        std::ofstream((folder + name).toStdString(), std::ios::binary) << "earlier backup";
        taken << name;
    }
    Receiver receiver(PT_BackupRestore);
    auto result = Run(true, receiver);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, Kx::EKX_BUSY) << CodeName(result->status);
    for (const QString& name : std::as_const(taken))
        EXPECT_TRUE(KxTest::FileBytes((folder + name).toStdString()) == "earlier backup")
            << name.toStdString() << " was replaced";
}

// A restore the phone's side reports as cancelled ends as EKX_FAILED.
TEST_F(BackupThroughEngine, ARestoreReportedCancelledEndsFailed)
{
    Receiver backup(PT_BackupRestore);
    auto made = Run(true, backup);
    ASSERT_TRUE(made);
    ASSERT_EQ(made->status, Kx::KX_OK) << CodeName(made->status);
    ASSERT_EQ(BackupFiles().size(), 1);
    // Looked up before the restore holds the phone; its cancel gets through.
    QKxStorageList storages;
    ASSERT_EQ(api.getStorages(phoneId, Q(QKxTypeId::kBackupService), storages), Kx::KX_OK);
    ASSERT_FALSE(storages.isEmpty());
    auto* storage = qobject_cast<QKxBackupStorage*>(storages.first());
    ASSERT_NE(storage, nullptr);
    ASSERT_TRUE(harness->SetFaults("tirra", "stall vendor-write 1"));
    StartRunner();
    Receiver receiver(PT_BackupRestore);
    running->startRestore(phoneId, kSerial, BackupFiles().first(), receiver.forRequest());
    ASSERT_TRUE(KxTest::WaitUntil("the write stalls", [&] { return harness->Counters("tirra")["vendor-write"] >= 1; }));
    RunnerTest::MessageLog log;
    EXPECT_EQ(storage->cancel(), Kx::KX_OK);
    auto result = WaitForResult(receiver);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, Kx::EKX_FAILED) << CodeName(result->status);
    EXPECT_TRUE(log.contains("Restore cancelled")) << "the phone's cancel, not a lost engine";
}

} // namespace
