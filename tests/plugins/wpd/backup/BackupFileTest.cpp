// The backup file header, the backup-folder check on paths and the progress
// thread, each without an engine.
#include "KxFolders.h"
#include "KxIids.h"
#include "KxObjectNtf.h"
#include "KxParamList.h"
#include "KxVariant.h"
#include "KxWpdIds.h"
#include "KxTestWait.h"
#include "WpdBackupFile.h"
#include "WpdBackupService.h"
#include "WpdBackupStorage.h"
#include "WpdBackupThread.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QDateTime>
#include <QString>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Kx;
using namespace Kx::Wpd;

namespace {

// What QtCore's own data stream writes for the same fields: the magic and
// the version at the stream's default version, then version 12 (Qt 4.6)
// for the creation time and the two strings.
std::string QtHeader(int64_t msSinceEpoch, const QString& model, const QString& serial)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << quint32(0xDBAC1337) << quint16(100);
    out.setVersion(QDataStream::Qt_4_6);
    out << QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC) << model << serial;
    EXPECT_EQ(out.status(), QDataStream::Ok);
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::string Header(uint32_t magic, uint16_t version, const std::u16string& model, const std::u16string& serial)
{
    std::string h = EncodeBackupFileHeader(model, serial, 0);
    for (int i = 0; i < 4; ++i)
        h[i] = static_cast<char>(magic >> (24 - 8 * i));
    h[4] = static_cast<char>(version >> 8);
    h[5] = static_cast<char>(version & 0xFF);
    return h;
}

} // namespace

// The header is byte for byte what QtCore writes, the time-spec byte of a
// UTC date-time included; the data offset is its length.
TEST(BackupFileHeader, IsTheBytesOfQtDataStreamVersion12)
{
    const struct {
        int64_t ms;
        const char16_t* model;
        const char16_t* serial;
    } cases[] = {
        {1709296496789LL, u"TD-400", u"350000000000001"}, // 2024-03-01 12:34:56.789
        {0, u"TD-400", u""},                              // the epoch, no serial number
        {-1, u"X", u"SN"},                                // the last ms of 1969
        {86399999LL, u"TD-400", u"\u00e9\u4e2d"},            // the last ms of a day; text beyond ASCII
        {4102444800000LL, u"TD-400", u"1"},               // 2100-01-01
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        const std::string ours = EncodeBackupFileHeader(c.model, c.serial, c.ms);
        EXPECT_EQ(ours, QtHeader(c.ms, QString::fromUtf16(c.model), QString::fromUtf16(c.serial)));
        ASSERT_GT(ours.size(), 14u);
        EXPECT_EQ(static_cast<uint8_t>(ours[14]), 2u) << "the time-spec byte of a UTC date-time";
        uint64_t offset = 0;
        ASSERT_EQ(ParseBackupFileHeader(ours + "data", c.model, &offset), KX_OK);
        EXPECT_EQ(offset, ours.size());
    }
}

// A header with either time-spec byte (2 as Qt writes it, 1 as earlier
// builds wrote the same UTC time) reads back as the UTC time it was written
// with; QtCore reads the header written now as that UTC time too.
TEST(BackupFileHeader, EitherTimeSpecByteReadsBackAsTheUtcTime)
{
    const int64_t ms = 1709296496789LL;
    for (uint8_t spec : {uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE(static_cast<int>(spec));
        std::string bytes = EncodeBackupFileHeader(u"TD-400", u"SN1", ms);
        bytes[14] = static_cast<char>(spec);
        BackupFileHeader header;
        uint64_t offset = 0;
        ASSERT_EQ(DecodeBackupFileHeader(bytes, &header, &offset), KX_OK);
        EXPECT_EQ(header.createdMs, ms);
        EXPECT_EQ(header.timeSpec, spec);
        EXPECT_EQ(header.version, 100u);
        EXPECT_EQ(header.typeDesignator, u"TD-400");
        EXPECT_EQ(header.serialNumber, u"SN1");
        EXPECT_EQ(offset, bytes.size());
    }
    const std::string ours = EncodeBackupFileHeader(u"TD-400", u"SN1", ms);
    QByteArray raw(ours.data(), static_cast<qsizetype>(ours.size()));
    QDataStream in(raw);
    quint32 magic = 0;
    quint16 version = 0;
    in >> magic >> version;
    in.setVersion(QDataStream::Qt_4_6);
    QDateTime created;
    QString model, serial;
    in >> created >> model >> serial;
    ASSERT_EQ(in.status(), QDataStream::Ok);
    EXPECT_EQ(created.timeSpec(), Qt::UTC);
    EXPECT_EQ(created.toMSecsSinceEpoch(), ms);
    EXPECT_EQ(model, QStringLiteral("TD-400"));
    EXPECT_TRUE(in.atEnd());
}

TEST(BackupFileHeader, ReadingChecksMagicVersionModelAndLength)
{
    const std::string good = Header(kBackupFileMagic, 100, u"TD-400", u"SN1");
    std::string longText = good.substr(0, 15);
    longText += std::string("\x00\x00\x08\x00", 4) + std::string(2048, 'a');
    struct Case {
        const char* what;
        std::string bytes;
        Result expected;
    } cases[] = {
        {"current version", good, KX_OK},
        {"older version", Header(kBackupFileMagic, 99, u"TD-400", u"SN1"), KX_OK},
        {"newer version", Header(kBackupFileMagic, 101, u"TD-400", u"SN1"), EKX_NOT_SUPPORTED_FORMAT},
        {"bad magic", Header(0xDBAC1338, 100, u"TD-400", u"SN1"), EKX_NOT_SUPPORTED_FORMAT},
        {"other model, same serial", Header(kBackupFileMagic, 100, u"TD-401", u"SN1"), EKX_NOT_SUPPORTED_DEVICE},
        {"other model, other serial", Header(kBackupFileMagic, 100, u"TD-401", u"SN2"), EKX_NOT_SUPPORTED_DEVICE},
        {"model in other case", Header(kBackupFileMagic, 100, u"td-400", u"SN1"), EKX_NOT_SUPPORTED_DEVICE},
        {"shorter than the header", good.substr(0, good.size() - 1), EKX_FILE_OPENING_FAILED},
        {"only the magic", good.substr(0, 4), EKX_FILE_OPENING_FAILED},
        {"empty", std::string(), EKX_FILE_OPENING_FAILED},
        {"string past the cap", longText, EKX_FILE_OPENING_FAILED},
    };
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zbk-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t offset = 0;
        EXPECT_EQ(ParseBackupFileHeader(c.bytes, u"TD-400", &offset), c.expected);
        const std::string path = (dir / "file.zbk").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(ReadBackupFileHeader(path, u"TD-400", &offset), c.expected);
        if (c.expected == KX_OK) {
            EXPECT_EQ(offset, c.bytes.size());
        }
    }
    EXPECT_EQ(ReadBackupFileHeader((dir / "missing.zbk").string(), u"TD-400", nullptr), EKX_FILE_OPENING_FAILED);
    std::filesystem::remove_all(dir);
}

TEST(BackupPath, OnlyFilesOfTheBackupFolderPass)
{
    std::string folder;
    ASSERT_EQ(BackupFolder(&folder), KX_OK);
    std::filesystem::create_directories(folder + "sub");
    const std::string outside = std::filesystem::temp_directory_path().string() + "/outside.zbk";
    std::filesystem::remove(folder + "link.zbk");
    std::filesystem::create_symlink(outside, folder + "link.zbk");
    std::filesystem::remove(folder + "linkdir");
    std::filesystem::create_directory_symlink(std::filesystem::temp_directory_path(), folder + "linkdir");
    struct Case {
        std::string path;
        bool allowed;
    } cases[] = {
        {folder + "a.zbk", true},
        {folder + "sub/a.zbk", true},
        {outside, false},
        {folder + "../a.zbk", false},
        {folder + "sub/../a.zbk", false},
        {folder + "./a.zbk", false},
        {"relative.zbk", false},
        {folder + "link.zbk", false},
        {folder + "linkdir/a.zbk", false},
        {folder + "sub", false},
        {folder + "missing/a.zbk", false},
        {folder + "a\x01.zbk", false},
        {std::string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string real;
        EXPECT_EQ(CheckBackupPath(FromUtf8String(c.path), &real), c.allowed ? KX_OK : EKX_INVALID_PARAMETER);
    }
    std::filesystem::remove_all(folder + "sub");
    std::filesystem::remove(folder + "link.zbk");
    std::filesystem::remove(folder + "linkdir");
}

TEST(RestorePointText, IsFixedUtcText)
{
    EXPECT_EQ(RestorePointIdText(1709296496), u"2024-03-01T12:34:56Z");
    EXPECT_EQ(RestorePointName(1709296496), u"Restore Point 2024.03.01 12:34:56");
    EXPECT_EQ(RestorePointName(0), u"Restore Point 1970.01.01 00:00:00");
}

// The range's start goes out at once; ticks follow the clock towards the
// end of the range and never past it; a final range reports 100.
TEST(BackupNotifier, ReportsASteadyPercentageOfTheEstimate)
{
    std::atomic<int64_t> now{1000};
    std::mutex lock;
    std::vector<uint32_t> seen;
    WpdBackupNotifier notifier(
        [&](uint32_t v) {
            std::lock_guard<std::mutex> g(lock);
            seen.push_back(v);
            return KX_OK;
        },
        [&] { return now.load(); }, 5);
    auto last = [&] {
        std::lock_guard<std::mutex> g(lock);
        return seen.empty() ? 1000u : seen.back();
    };
    notifier.Start();
    EXPECT_EQ(notifier.UpdateRangeEstimated(0, 99, 120000), KX_OK);
    EXPECT_EQ(seen.front(), 0u);
    now += 60000;
    EXPECT_TRUE(KxTest::WaitUntil("half the estimate", [&] { return last() == 49; }));
    now += 600000;
    EXPECT_TRUE(KxTest::WaitUntil("past the estimate", [&] { return last() == 99; }));
    // The final range's 100 is the last word from the moment it is out: no
    // tick of the range before may follow it.
    EXPECT_EQ(notifier.UpdateRange(100, 100, 1000), KX_OK);
    EXPECT_EQ(last(), 100u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // ten ticks
    notifier.Stop();
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(seen.back(), 100u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
}

// A tick whose report is on its way when the run sets a new range is heard
// first: the range's report waits for it (a tick that cancels waits for the
// phone's operation, which runs on the thread that sets the ranges, so the
// wait always ends).
TEST(BackupNotifier, ATickOnItsWayIsHeardBeforeTheRangeThatReplacesIt)
{
    std::atomic<bool> release{false};
    std::atomic<bool> held{false};
    const std::thread::id test = std::this_thread::get_id();
    std::atomic<int64_t> now{0};
    std::mutex lock;
    std::vector<uint32_t> heard;
    WpdBackupNotifier notifier(
        [&](uint32_t v) {
            // The first tick of 7 is delayed on its way to the client.
            if (v == 7 && std::this_thread::get_id() != test && !held.exchange(true))
                while (!release.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard<std::mutex> g(lock);
            heard.push_back(v);
            return KX_OK;
        },
        [&] { return now.load(); }, 5);
    notifier.Start();
    EXPECT_EQ(notifier.UpdateRangeEstimated(7, 7, 1000), KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("a tick on its way", [&] { return held.load(); }));
    std::thread run([&] { EXPECT_EQ(notifier.UpdateRangeEstimated(10, 20, 1000), KX_OK); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the range's report would be out by now
    release = true;
    run.join();
    notifier.Stop();
    std::lock_guard<std::mutex> g(lock);
    // The range's 7, the delayed tick, maybe more ticks of 7 while the run
    // waits to be scheduled, then the new range and its ticks.
    ASSERT_GE(heard.size(), 3u);
    EXPECT_EQ(std::vector<uint32_t>(heard.begin(), heard.begin() + 2), (std::vector<uint32_t>{7, 7}));
    EXPECT_NE(std::find(heard.begin(), heard.end(), 10u), heard.end());
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end())) << ::testing::PrintToString(heard);
}

// Ranges set one after another while ticks run: whatever the interleaving,
// a tick never reports a value of a range that has already been replaced,
// so the reports never step back.
TEST(BackupNotifier, ReportsNeverStepBackWhileRangesChange)
{
    std::mutex lock;
    std::vector<uint32_t> heard;
    WpdBackupNotifier notifier(
        [&](uint32_t v) {
            std::this_thread::yield(); // widens the gap between a tick's value and its report
            std::lock_guard<std::mutex> g(lock);
            heard.push_back(v);
            return KX_OK;
        },
        nullptr, 1);
    notifier.Start();
    for (int32_t v = 0; v <= 100; ++v) {
        // Each range is a single value, reached by its ticks at once.
        EXPECT_EQ(notifier.UpdateRangeEstimated(v, v, 1), KX_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    notifier.Stop();
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(heard.back(), 100u);
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end())) << ::testing::PrintToString(heard);
}

namespace {

// Counts the storage's "done" notifications; its reference count shows when
// the storage has let it go (the storage is gone).
class DoneListener : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxCommandNotify> {
public:
    Kx::Result OnCommand(Kx::KxCmdId key, IKxParamList*) override
    {
        if (key.commandSet == kBackupNotifySet && key.code == kBackupNotifyBegun)
            while (hold.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (key.commandSet == kBackupNotifySet && key.code == kBackupNotifyDone)
            ++done;
        return KX_OK;
    }
    uint32_t Refs() const { return RefCountForTest(); }
    std::atomic<bool> hold{true}; // the run waits at its start until the test lets it go
    std::atomic<int> done{0};
};

} // namespace

// A run whose storage is let go by everybody else while it works holds the
// last reference: it ends and the storage goes on the run's own thread,
// without the process being torn down.
TEST(BackupRun, OutlivingItsStorageEndsCleanly)
{
    std::string folder;
    ASSERT_EQ(BackupFolder(&folder), KX_OK);
    const std::string path = folder + "orphan.zbk";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << EncodeBackupFileHeader(u"TD-400", u"SN1", 0) << "data";
    CKxPtr<DoneListener> listener(new DoneListener());
    {
        CKxPtr<IKxObject> storage(static_cast<IKxObject*>(
            new WpdBackupStorage(Guid::FromString("{5f0d1c2e-0000-4000-8000-000000000041}"), kFamilyTirra, u"TD-400",
                                 u"SN1")));
        ASSERT_EQ(storage->EnableNotificationsImpl(IID_IKxCommandNotify, listener), KX_OK);
        CKxPtr<CKxParamList> params(new CKxParamList());
        CKxVariant source(FromUtf8String(path).c_str());
        ASSERT_EQ(params->SetParam(0, &source), KX_OK);
        // Without a phone the run fails at once; the answer here is the start's.
        ASSERT_EQ(storage->ExecuteCommandImpl(kKxBackupRestoreCommand, params), KX_OK);
    }
    listener->hold = false;
    EXPECT_TRUE(KxTest::WaitUntil("the storage is gone", [&] { return listener->Refs() == 1; }));
    EXPECT_EQ(listener->done.load(), 1);
    std::filesystem::remove(path);
}

namespace {

// The storage's run reports in order ("begun", "failed", "done"), and the
// code of the failure reported.
class RunListener : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxCommandNotify> {
public:
    Kx::Result OnCommand(Kx::KxCmdId key, IKxParamList* params) override
    {
        if (!(key.commandSet == kBackupNotifySet))
            return KX_OK;
        std::lock_guard<std::mutex> hold(lock);
        if (key.code == kBackupNotifyBegun) {
            heard.push_back("begun");
            if (atBegun)
                atBegun();
        }
        if (key.code == kBackupNotifyDone) {
            heard.push_back("done");
            times.push_back("done " + std::to_string(UInt32Param(params, 1)));
        }
        if (key.code == kBackupNotifyFailed) {
            heard.push_back("failed");
            failure = static_cast<Result>(UInt32Param(params, 3));
            times.push_back("failed " + std::to_string(UInt32Param(params, 4)));
        }
        return KX_OK;
    }
    static uint32_t UInt32Param(IKxParamList* params, uint32_t id)
    {
        CKxPtr<IKxVariant> value;
        uint32_t n = 0;
        if (params && Succeeded(params->GetParam(id, value.ResetForOutput())) && value)
            IgnoreResult(value->GetUInt32(&n)); // of another type: 0
        return n;
    }
    std::vector<std::string> Heard()
    {
        std::lock_guard<std::mutex> hold(lock);
        return heard;
    }
    uint32_t Refs() const { return RefCountForTest(); }
    std::mutex lock;
    std::vector<std::string> heard;
    // Each "failed" and "done" with the elapsed time it carries.
    std::vector<std::string> times;
    std::function<void()> atBegun; // at each "begun", before it is answered
    Result failure = KX_OK;
};

} // namespace

// A storage whose device access is set but cannot be had fails the run
// with that answer before the run begins: it never goes on without the
// phone's lock.
TEST(BackupRun, ADeviceAccessThatCannotBeHadFailsTheRun)
{
    std::string folder;
    ASSERT_EQ(BackupFolder(&folder), KX_OK);
    const std::string path = folder + "noaccess.zbk";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << EncodeBackupFileHeader(u"TD-400", u"SN1", 0) << "data";
    CKxPtr<RunListener> listener(new RunListener());
    // Set as the access, an object that is none: the look-up is refused.
    CKxPtr<RunListener> stranger(new RunListener());
    void* none = nullptr;
    const Result refused = stranger->QueryInterface(IID_IKxDeviceAccess, &none);
    ASSERT_TRUE(Failed(refused));
    ASSERT_NE(refused, EKX_NOT_FOUND);
    {
        CKxPtr<IKxObject> storage(static_cast<IKxObject*>(
            new WpdBackupStorage(Guid::FromString("{5f0d1c2e-0000-4000-8000-000000000042}"), kFamilyTirra, u"TD-400",
                                 u"SN1")));
        ASSERT_EQ(storage->EnableNotificationsImpl(IID_IKxCommandNotify, listener), KX_OK);
        ASSERT_EQ(storage->SetInterface(IID_IKxDeviceAccess, static_cast<IKxCommandNotify*>(stranger.Get())), KX_OK);
        CKxPtr<CKxParamList> params(new CKxParamList());
        CKxVariant source(FromUtf8String(path).c_str());
        ASSERT_EQ(params->SetParam(0, &source), KX_OK);
        ASSERT_EQ(storage->ExecuteCommandImpl(kKxBackupRestoreCommand, params), KX_OK);
    }
    EXPECT_TRUE(KxTest::WaitUntil("the storage is gone", [&] { return listener->Refs() == 1; }));
    EXPECT_EQ(listener->Heard(), (std::vector<std::string>{"failed", "done"}));
    EXPECT_EQ(listener->failure, refused);
    std::filesystem::remove(path);
}

namespace {

// Hears the storage's reports in order; holds the next "begun" while asked.
class OrderListener : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxCommandNotify> {
public:
    Kx::Result OnCommand(Kx::KxCmdId key, IKxParamList* params) override
    {
        if (!(key.commandSet == kBackupNotifySet))
            return KX_OK;
        std::unique_lock<std::mutex> g(lock);
        const char* name = key.code == kBackupNotifyBegun      ? "begun"
                           : key.code == kBackupNotifyProgress ? "progress"
                           : key.code == kBackupNotifyFailed   ? "failed"
                           : key.code == kBackupNotifyDone     ? "done"
                                                               : "other";
        heard.push_back(name);
        // The elapsed time each report but "begun" carries.
        const uint32_t at = key.code == kBackupNotifyProgress ? 2 : key.code == kBackupNotifyFailed ? 4 : 1;
        if (key.code != kBackupNotifyBegun && params) {
            CKxPtr<IKxVariant> v;
            uint32_t elapsed = UINT32_MAX;
            if (Succeeded(params->GetParam(at, v.ResetForOutput())) && v)
                IgnoreResult(v->GetUInt32(&elapsed)); // of another type: none
            const std::string time = std::string(name) + " " + std::to_string(elapsed);
            if (times.empty() || times.back() != time) // ticks of a slow run repeat their report
                times.push_back(time);
        }
        if (key.code == kBackupNotifyFailed) {
            CKxPtr<IKxVariant> v;
            Guid category;
            uint32_t code = 0;
            if (params && Succeeded(params->GetParam(1, v.ResetForOutput())) && v)
                IgnoreResult(v->GetGuid(&category)); // of another type: null
            if (params && Succeeded(params->GetParam(3, v.ResetForOutput())) && v)
                IgnoreResult(v->GetUInt32(&code)); // of another type: 0
            failures.push_back(static_cast<Result>(code));
            if (category.IsNull() && atRunFailed)
                std::exchange(atRunFailed, nullptr)();
        }
        if (key.code == kBackupNotifyBegun && holdBegun) {
            holding = true;
            changed.notify_all();
            changed.wait_for(g, std::chrono::minutes(2), [&] { return !holdBegun; });
            holding = false;
        }
        changed.notify_all();
        return KX_OK;
    }
    std::vector<std::string> HeardSince(size_t from)
    {
        std::lock_guard<std::mutex> g(lock);
        return std::vector<std::string>(heard.begin() + std::min(from, heard.size()), heard.end());
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return heard.size();
    }
    void Set(const std::function<void()>& change)
    {
        std::lock_guard<std::mutex> g(lock);
        change();
        changed.notify_all();
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> heard;
    // The reports with the elapsed time they carry, a repeat in a row once.
    std::vector<std::string> times;
    std::vector<Result> failures;
    uint32_t Refs() const { return RefCountForTest(); }
    std::function<void()> atRunFailed; // once, at a run's own "failed" (null category)
    bool holdBegun = false;
    bool holding = false;
};

// A clock that stops at its first reading after Arm until Release. It
// reads `fixedMs` while that is set, else the steady clock.
struct ClockGate {
    std::mutex lock;
    std::condition_variable changed;
    bool armed = false, stopped = false, released = false;
    std::atomic<int64_t> fixedMs{-1};

    int64_t Read()
    {
        std::unique_lock<std::mutex> g(lock);
        if (armed) {
            armed = false;
            stopped = true;
            changed.notify_all();
            changed.wait_for(g, std::chrono::minutes(2), [&] { return released; });
        }
        if (fixedMs.load() >= 0)
            return fixedMs.load();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void Arm()
    {
        std::lock_guard<std::mutex> g(lock);
        armed = true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> g(lock);
        released = true;
        changed.notify_all();
    }
    bool Stopped()
    {
        std::lock_guard<std::mutex> g(lock);
        return stopped;
    }
};

// Two restores of one storage overlapping. The first fails without a phone
// and is stopped on its way from its own "failed" to its "done" (where the
// done reads the time), its place already given up; the next starts and is
// held at its "begun". `atNext` runs just before the next starts,
// `whileHeld` once it is held; then the first reports its end and the next
// goes on to its own. *before: how many reports the listener had heard when
// the next run started.
void OverlapTwoRuns(const std::string& name, const Guid& storageId, OrderListener* listener,
                    const std::shared_ptr<ClockGate>& gate, const std::function<void()>& atNext,
                    const std::function<void(IKxObject*)>& whileHeld, size_t* before)
{
    std::string folder;
    ASSERT_EQ(BackupFolder(&folder), KX_OK);
    const std::string path = folder + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << EncodeBackupFileHeader(u"TD-400", u"SN1", 0) << "data";
    {
        auto* backup = new WpdBackupStorage(storageId, kFamilyTirra, u"TD-400", u"SN1");
        CKxPtr<IKxObject> storage(static_cast<IKxObject*>(backup));
        backup->SetClock([gate] { return gate->Read(); });
        ASSERT_EQ(storage->EnableNotificationsImpl(IID_IKxCommandNotify, listener), KX_OK);
        CKxPtr<CKxParamList> params(new CKxParamList());
        CKxVariant source(FromUtf8String(path).c_str());
        ASSERT_EQ(params->SetParam(0, &source), KX_OK);

        listener->Set([&] { listener->atRunFailed = [gate] { gate->Arm(); }; });
        ASSERT_EQ(storage->ExecuteCommandImpl(kKxBackupRestoreCommand, params), KX_OK);
        ASSERT_TRUE(KxTest::WaitUntil("the first run on its way to done", [&] { return gate->Stopped(); }));

        atNext();
        listener->Set([&] { listener->holdBegun = true; });
        *before = listener->Count();
        ASSERT_EQ(storage->ExecuteCommandImpl(kKxBackupRestoreCommand, params), KX_OK);
        ASSERT_TRUE(KxTest::WaitUntil("the next run held at begun", [&] {
            std::lock_guard<std::mutex> g(listener->lock);
            return listener->holding;
        }));
        whileHeld(storage);

        gate->Release();
        ASSERT_TRUE(KxTest::WaitUntil("the first run's done", [&] {
            const std::vector<std::string> since = listener->HeardSince(*before);
            return std::count(since.begin(), since.end(), "done") >= 1;
        }));
        listener->Set([&] { listener->holdBegun = false; });
        ASSERT_TRUE(KxTest::WaitUntil("the next run's done", [&] {
            const std::vector<std::string> since = listener->HeardSince(*before);
            return std::count(since.begin(), since.end(), "done") == 2;
        }));
    }
    EXPECT_TRUE(KxTest::WaitUntil("the storage is gone", [&] { return listener->Refs() == 1; }));
    std::filesystem::remove(path);
}

} // namespace

// A run that has given up its place may still be on its way to its "done"
// when the next run starts and is cancelled: that cancel stays the next
// run's. The cancelled run reports no progress and ends cancelled.
TEST(BackupRun, ACancelOfTheNextRunOutlastsTheDoneOfTheRunBefore)
{
    CKxPtr<OrderListener> listener(new OrderListener());
    size_t before = 0;
    ASSERT_NO_FATAL_FAILURE(OverlapTwoRuns(
        "twice.zbk", Guid::FromString("{5f0d1c2e-0000-4000-8000-000000000043}"), listener, std::make_shared<ClockGate>(),
        [] {},
        [](IKxObject* storage) { EXPECT_EQ(storage->ExecuteCommandImpl(kKxBackupCancelCommand, nullptr), KX_OK); },
        &before));
    std::vector<std::string> next = listener->HeardSince(before);
    next.erase(std::find(next.begin(), next.end(), "done")); // the first run's
    EXPECT_EQ(next, (std::vector<std::string>{"begun", "failed", "done"}));
    std::lock_guard<std::mutex> g(listener->lock);
    EXPECT_EQ(listener->failures.back(), EKX_CANCELLED);
}

// A run on its way to its "done" while the next run has already begun: the
// done counts from its own run's "begun", not from the next run's, and the
// next run's reports count from its own.
TEST(BackupRun, ADoneSentAfterTheNextRunBeganCountsFromItsOwnRun)
{
    CKxPtr<OrderListener> listener(new OrderListener());
    auto gate = std::make_shared<ClockGate>();
    gate->fixedMs = 1000; // the first run begins
    size_t before = 0;
    ASSERT_NO_FATAL_FAILURE(OverlapTwoRuns(
        "overlap.zbk", Guid::FromString("{5f0d1c2e-0000-4000-8000-000000000045}"), listener, gate,
        [&] { gate->fixedMs = 1700; }, // the next run begins
        [&](IKxObject*) { gate->fixedMs = 2000; }, // the first run's done
        &before));
    std::lock_guard<std::mutex> g(listener->lock);
    // Each run: the handler's range start and failure, its last progress,
    // the run's own failure, done.
    EXPECT_EQ(listener->times, (std::vector<std::string>{"progress 0", "failed 0", "progress 0", "failed 0",
                                                         "done 1000", "progress 300", "failed 300", "progress 300",
                                                         "failed 300", "done 300"}));
}

// Each run's reports count the time from its own "begun", on the storage's
// clock: a run that began tells its own time up to its "done", and a run
// that ends before it begins (its device access refused) tells none, however
// long ago the run before it began.
TEST(BackupRun, EachRunsReportsCountFromItsOwnBeginning)
{
    std::string folder;
    ASSERT_EQ(BackupFolder(&folder), KX_OK);
    const std::string path = folder + "clock.zbk";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << EncodeBackupFileHeader(u"TD-400", u"SN1", 0) << "data";
    auto now = std::make_shared<std::atomic<int64_t>>(1000);
    CKxPtr<RunListener> listener(new RunListener());
    listener->atBegun = [now] { *now += 700; }; // the run takes 700 ms from its "begun" on
    CKxPtr<RunListener> stranger(new RunListener()); // no device access
    const auto dones = [&] {
        const std::vector<std::string> heard = listener->Heard();
        return std::count(heard.begin(), heard.end(), "done");
    };
    size_t firstRunTimes = 0;
    {
        auto* backup = new WpdBackupStorage(Guid::FromString("{5f0d1c2e-0000-4000-8000-000000000044}"), kFamilyTirra,
                                            u"TD-400", u"SN1");
        CKxPtr<IKxObject> storage(static_cast<IKxObject*>(backup));
        backup->SetClock([now] { return now->load(); });
        ASSERT_EQ(storage->EnableNotificationsImpl(IID_IKxCommandNotify, listener), KX_OK);
        CKxPtr<CKxParamList> params(new CKxParamList());
        CKxVariant source(FromUtf8String(path).c_str());
        ASSERT_EQ(params->SetParam(0, &source), KX_OK);

        // Without a device access set the run goes on unlocked: it begins,
        // and fails without a phone.
        ASSERT_EQ(storage->ExecuteCommandImpl(kKxBackupRestoreCommand, params), KX_OK);
        ASSERT_TRUE(KxTest::WaitUntil("the first run's done", [&] { return dones() == 1; }));
        {
            std::lock_guard<std::mutex> g(listener->lock);
            firstRunTimes = listener->times.size();
        }
        *now += 5000;
        ASSERT_EQ(storage->SetInterface(IID_IKxDeviceAccess, static_cast<IKxCommandNotify*>(stranger.Get())), KX_OK);
        ASSERT_EQ(storage->ExecuteCommandImpl(kKxBackupRestoreCommand, params), KX_OK);
        ASSERT_TRUE(KxTest::WaitUntil("the second run's done", [&] { return dones() == 2; }));
    }
    EXPECT_TRUE(KxTest::WaitUntil("the storage is gone", [&] { return listener->Refs() == 1; }));
    const std::vector<std::string> heard = listener->Heard();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "begun"), 1) << "the second run never began";
    std::lock_guard<std::mutex> g(listener->lock);
    const std::vector<std::string> first(listener->times.begin(), listener->times.begin() + firstRunTimes);
    const std::vector<std::string> second(listener->times.begin() + firstRunTimes, listener->times.end());
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), "done 700");
    for (const std::string& report : first)
        EXPECT_TRUE(report.ends_with(" 700")) << report;
    EXPECT_EQ(second, (std::vector<std::string>{"failed 0", "done 0"}));
    std::filesystem::remove(path);
}

// The backup service tells the phone's texts; a text the phone did not give
// is no data (and no empty string).
TEST(BackupServiceQA, TextGettersAnswerNoDataForAnEmptyText)
{
    CKxPtr<WpdBackupService> service(new WpdBackupService());
    CKxPtr<IWpdBackupServiceQA> qa;
    ASSERT_EQ(service->QueryInterface(IID_IWpdBackupServiceQA, reinterpret_cast<void**>(qa.ResetForOutput())), KX_OK);
    ASSERT_TRUE(qa);
    const struct {
        const char16_t* model;
        const char16_t* serial;
    } cases[] = {{u"", u""}, {u"TD-400", u""}, {u"", u"SN1"}, {u"TD-400", u"SN1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8String(std::u16string(c.model) + u"/" + c.serial));
        service->SetDevice(kFamilyTirra, c.model, c.serial);
        Guid family;
        EXPECT_EQ(qa->GetDeviceFamily(&family), KX_OK);
        EXPECT_EQ(family, kFamilyTirra);
        const struct {
            Result (IWpdBackupServiceQA::*get)(IKxString**);
            std::u16string expected;
        } getters[] = {{&IWpdBackupServiceQA::GetTypeDesignator, c.model},
                       {&IWpdBackupServiceQA::GetDeviceText, c.serial}};
        for (const auto& getter : getters) {
            CKxPtr<IKxString> text;
            const Result r = ((*qa).*getter.get)(text.ResetForOutput());
            if (getter.expected.empty()) {
                EXPECT_EQ(r, EKX_NO_DATA);
                EXPECT_FALSE(text);
            } else {
                ASSERT_EQ(r, KX_OK);
                ASSERT_TRUE(text && text->GetBuffer());
                EXPECT_EQ(std::u16string(text->GetBuffer()), getter.expected);
            }
        }
    }
}
