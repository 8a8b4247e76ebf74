// The size listener reads a simulated phone's library sizes and memory
// through the real engine and the model shows them.
#include "AppEngineHarness.h"
#include "DeviceSizeListener.h"
#include "DeviceSizeListenerModel.h"
#include "KxObjectIds.h"
#include "QKxApi.h"
#include "QKxGuid.h"
#include "RunnerTestSupport.h"

#include <QSignalSpy>

using namespace Kx::App;

using Kx::KX_OK;

namespace {

TEST(DeviceSizeListenerEngine, ReadsThePhonesLibrariesAndMemory)
{
    // The spies and the QUuid and quint64 values below need a Qt application in place before any
    // of them is used.
    RunnerTest::EnsureApplication();
    KxTest::AppEngineHarness harness({KX_ENGINE_PROGRAM, KX_API_LIBRARY, KX_PLUGIN_DIR, KX_SIMPHONE_PROGRAM});
    ASSERT_TRUE(harness.Ready());
    ASSERT_TRUE(harness.MakePhone("p", {"--path", "sim:p", "--serial", "40000000000001", "--no-contacts"}));
    // The two files differ in size, 3000 and 4000 bytes, but their sum is not asserted below; the
    // music figure is only compared between the signal and the model.
    ASSERT_TRUE(harness.AddPhoneFile("p", "Phone memory/Music", "a.mp3", std::string(3000, 'a')));
    ASSERT_TRUE(harness.AddPhoneFile("p", "Phone memory/Music", "b.mp3", std::string(4000, 'b')));
    QKxApi api;
    ASSERT_EQ(api.Initialize(), KX_OK);
    QUuid phone;
    // The phone may not be listed as soon as Initialize returns, so the lambda asks for a fresh
    // list on each call and leaves the match in phone. A failed query counts as not yet, and a
    // null id means no listed serial matched.
    ASSERT_TRUE(KxTest::WaitUntil("the managed phone", [&] {
        QKxDeviceList list;
        if (api.getManagedDevices(list) != KX_OK)
            return false;
        // The bus also holds the computer.
        for (QKxDevice* d : list) {
            if (d->getSerialNumber() == QStringLiteral("40000000000001"))
                phone = d->getOid();
        }
        return !phone.isNull();
    }, std::chrono::seconds(30)));

    DeviceSizeListenerModel model(phone);
    DeviceSizeListener listener;
    listener.setModel(&model);
    // The spies are attached before any operation runs, since a QSignalSpy records only what is
    // emitted after its creation.
    QSignalSpy libraries(&listener, &DeviceSizeListener::librarySizeChanged);
    QSignalSpy memory(&listener, &DeviceSizeListener::phoneMemorySizes);
    QSignalSpy finished(&listener, &KxOperationContainer::finished);

    // Two requests in a row are two reads.
    listener.refresh();
    // This request reaches the listener through the model it was given in setModel, while the one
    // above is made on the listener directly. Both end up in the same queue, hence the count of 2.
    model.onRefresh();
    EXPECT_EQ(listener.pendingOperations(), 2);
    // Requests only queue up; the read happens here, on the calling thread's turn, so the counts
    // can be checked right after without waiting.
    listener.runNextOperation(&api);
    listener.runNextOperation(&api);
    listener.runNextOperation(&api);  // none left: nothing happens
    EXPECT_EQ(listener.pendingOperations(), 0);
    EXPECT_EQ(finished.count(), 2);
    ASSERT_EQ(memory.count(), 2);

    // The signal carries used, free and total in that order, and the first index picks the first
    // of the two reads.
    const quint64 used = memory.at(0).at(0).value<quint64>();
    const quint64 free = memory.at(0).at(1).value<quint64>();
    const quint64 total = memory.at(0).at(2).value<quint64>();
    // 8 << 30 is 8589934592 bytes, which does not fit in 32 bits, so the ull suffix is needed for
    // the shift itself.
    EXPECT_EQ(total, 8ull << 30) << "the simulated phone's memory";
    EXPECT_EQ(used + free, total);
    EXPECT_EQ(model.totalPhoneMemory(), total);
    EXPECT_EQ(model.freePhoneMemory(), free);
    EXPECT_EQ(model.usedPhoneMemory(), used);
    EXPECT_EQ(model.data(model.index(DeviceSizeListenerModel::TotalRow, 0), DeviceSizeListenerModel::kSizeRole)
                  .value<quint64>(),
              total);

    // One report per storage the phone has, music first, in each read.
    ASSERT_GE(libraries.count(), 2);
    // Both reads see the same storages, so an odd count would mean that one read reported more of
    // them than the other.
    EXPECT_EQ(libraries.count() % 2, 0);
    EXPECT_EQ(libraries.at(0).at(0).value<QUuid>(), guidToQUuid(KX_STORAGE_MUSIC));
    for (const QList<QVariant>& report : std::as_const(libraries)) {
        if (report.at(0).value<QUuid>() == guidToQUuid(KX_STORAGE_MUSIC)) {
            // The model holds one music size, so comparing it with the reports of both reads also
            // checks that the two reads agree.
            EXPECT_EQ(report.at(1).value<quint64>(), model.musicLibrarySize());
        }
    }
}

TEST(DeviceSizeListener, UsedMemoryNeverWraps)
{
    // With free at 1001 and total at 1000, plain unsigned subtraction would give
    // 18446744073709551615; the expected result is 0. The last case keeps the full 64-bit range
    // when nothing is free.
    struct Case {
        quint64 total, free, used;
    } cases[] = {{1000, 300, 700}, {1000, 1000, 0}, {1000, 1001, 0}, {0, ~0ull, 0}, {~0ull, 0, ~0ull}};
    for (const Case& c : cases)
        EXPECT_EQ(DeviceSizeListener::usedBytes(c.total, c.free), c.used) << c.total << " " << c.free;
}

} // namespace
