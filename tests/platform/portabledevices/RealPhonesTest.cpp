// Real phones through libmtp and udev, on a machine without any: the list
// is empty and no error, the manufacturer check, and the udev monitor.

#include "KxEndsWithin.h"
#include "KxMtpBackend.h"
#include "KxTestWait.h"
#include "PdTestPhones.h"

#include <atomic>
#include <chrono>
#include <dirent.h>

namespace {

using namespace PdTest;
using Clock = std::chrono::steady_clock;

size_t OpenDescriptors()
{
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d))
            n += e->d_name[0] != '.' ? 1 : 0;
        ::closedir(d);
    }
    return n;
}

std::shared_ptr<pd::DeviceManager> RealOnly()
{
    pd::ManagerOptions o;
    o.simulatedPhones = false;
    return pd::CreateDeviceManager(o);
}

TEST(RealPhones, WithoutAPhoneTheListIsEmptyAndNoError)
{
    std::vector<std::string> syspaths;
    ASSERT_EQ(pd::ListMtpDevices(&syspaths), Status::Ok);
    if (!syspaths.empty())
        GTEST_SKIP() << "a phone is plugged in here";
    auto manager = RealOnly();
    std::vector<std::u16string> paths;
    EXPECT_EQ(manager->GetDevices(&paths), Status::Ok);
    EXPECT_TRUE(paths.empty());
    // A path no back end lists is opened by none, and nothing is touched.
    EXPECT_EQ(manager->CreateDevice()->Open(u"/sys/devices/virtual/net/lo", TestClient()), Status::NotFound);
    std::shared_ptr<pd::ServiceManager> services;
    ASSERT_EQ(manager->GetServiceManager(&services), Status::Ok);
    std::vector<std::u16string> ids;
    EXPECT_EQ(services->GetDeviceServices(u"/sys/devices/none", pd::kServiceInterfaceClass, &ids), Status::NotFound);
}

TEST(RealPhones, TheManufacturerComesFromUdevNamesWithoutRegardToCase)
{
    pd::UdevDeviceInfo d;
    d.vendorNames = {"HALVERN_Mobile", "Halvern Oy"};
    struct Case {
        std::vector<std::u16string> wanted;
        bool matches;
    };
    const Case cases[] = {
        {{}, true},                     // no filter
        {{u"halvern"}, true},           // a leading word, any case
        {{u"Halvern Mobile"}, true},    // '_' as a blank
        {{u"Halver"}, false},           // not a whole word
        {{u"Orlix", u"Halvern"}, true}, // any of several
        {{u"Orlix"}, false},
        {{u""}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pd::ManufacturerMatches(d, c.wanted), c.matches) << c.wanted.size();
    pd::UdevDeviceInfo nameless;
    EXPECT_FALSE(pd::ManufacturerMatches(nameless, {u"Halvern"}));
}

TEST(RealPhones, TheUdevMonitorStartsAndStopsWithoutWaitingAndLeavesNoDescriptor)
{
    const size_t before = OpenDescriptors();
    auto notifier = pd::CreateUdevNotifier();
    const Status s = notifier->Start([](pd::DeviceEvent, const std::u16string&) {});
    if (s == Status::AccessDenied)
        GTEST_SKIP() << "this machine refuses the udev monitor";
    ASSERT_EQ(s, Status::Ok);
    EXPECT_EQ(notifier->Start([](pd::DeviceEvent, const std::u16string&) {}), Status::Unexpected);
    // The monitor's thread waits for events without a time limit: a stop
    // that did not wake it would never end.
    std::shared_ptr<pd::DeviceNotifier> shared(std::move(notifier));
    EXPECT_TRUE(KxTest::EndsWithin(KxTest::kEventDeadline, [shared] { shared->Stop(); }).has_value());
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(RealPhones, ARefusedMonitorFailsClearlyAndLeavesTheOtherWatchersWorking)
{
    PhoneRoot root;
    auto sims = root.Manager()->CreateNotifier();
    std::atomic<bool> arrived{false};
    ASSERT_EQ(sims->Start([&](pd::DeviceEvent e, const std::u16string&) { arrived = arrived || e == pd::DeviceEvent::Arrival; }),
              Status::Ok);
    const size_t before = OpenDescriptors();
    auto refused = pd::CreateUdevNotifier("no-such-source");
    EXPECT_EQ(refused->Start([](pd::DeviceEvent, const std::u16string&) {}), Status::AccessDenied);
    refused->Stop();
    EXPECT_EQ(OpenDescriptors(), before);
    auto phone = root.Make("p");
    EXPECT_TRUE(KxTest::WaitUntil("the simulated phone's arrival", [&] { return arrived.load(); }));
    sims->Stop();
}

} // namespace
