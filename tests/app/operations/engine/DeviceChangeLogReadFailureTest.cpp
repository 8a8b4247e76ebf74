// A read of a phone's change log that fails part way while the engine stays
// up ends the run with that failure: no items, no anchor for the rule, and
// the enumerator's anchor where the rule began, so that the entries after
// the failure are read again next time. The engine lives on, so nothing
// after the read fails for it: the run's failure can only be the read's.
#include "ChangeEnumHarness.h"

#include <QSignalSpy>
#include <QThread>

using namespace Kx::App;
using namespace ChangeEnumTest;

namespace {

class DeviceChangeLogRead : public PhoneFixture {
protected:
    DeviceChangeEnumerator enumerator;
};

} // namespace

TEST_F(DeviceChangeLogRead, APhoneLeavingPartWayEndsTheRunWithTheReadsFailureAndKeepsTheAnchor)
{
    ASSERT_TRUE(harness->AddPhoneFile("p1", "Phone memory/Music", "a.mp3", "aaaa"));
    ASSERT_TRUE(harness->AddPhoneFile("p1", "Phone memory/Music", "b.mp3", "bbbb"));
    ASSERT_TRUE(harness->AddPhoneFile("p1", "Phone memory/Music", "c.mp3", "cccc"));
    FromDeviceRule rule(true);
    rule.setEnabled(true);
    rule.setLibraryType(Q(KX_TYPE_MUSIC_FILE));
    rule.setFolderLibraryType(Q(KX_STORAGE_MUSIC));
    rule.setAnchor(0);
    {
        // A run refreshes the phone's content into the log; the next sees it.
        Receiver refresh;
        enumerator.enumerateChanges(phoneId, rule.libraryType(), refresh.forRequest(), rule);
        enumerator.runNextOperation(&api);
        auto refreshed = refresh.result<DeviceChangelogResult>();
        ASSERT_TRUE(refreshed);
        ASSERT_EQ(refreshed->status, Kx::KX_OK) << CodeName(refreshed->status);
        LetTheSecondEnd();
    }
    rule.setAnchor(1);
    // The log's walk is the run's first progress on this thread (a
    // refresh's progress comes on the notification thread): the phone
    // leaves after the first entry.
    QThread* runner = QThread::currentThread();
    bool unplugged = false;
    QObject::connect(
        &enumerator, &KxOperationContainer::progress, &enumerator,
        [&](quint32, quint32) {
            if (unplugged || QThread::currentThread() != runner)
                return;
            ASSERT_TRUE(harness->SimPhone({"unplug", harness->Phone("p1").string()}));
            unplugged = true;
        },
        Qt::DirectConnection);
    Receiver receiver;
    QSignalSpy failed(receiver.get(), &ProgressInterface::failed);
    enumerator.enumerateChanges(phoneId, rule.libraryType(), receiver.forRequest(), rule);
    enumerator.runNextOperation(&api);
    auto result = receiver.result<DeviceChangelogResult>();
    ASSERT_TRUE(unplugged) << "the log held at least two entries";
    ASSERT_TRUE(result);
    EXPECT_TRUE(Kx::Failed(result->status)) << CodeName(result->status);
    EXPECT_TRUE(result->items.m_lstItemIDs.isEmpty());
    EXPECT_EQ(result->anchor, 0u) << "the rule keeps its anchor";
    EXPECT_EQ(enumerator.anchor(), rule.anchor());
    ASSERT_GE(failed.count(), 1);
    EXPECT_EQ(failed.last().at(0).toInt(), static_cast<int>(result->status));
    // The engine is still there and serving.
    QKxDeviceList devices;
    EXPECT_EQ(api.getManagedDevices(devices), Kx::KX_OK);
}
