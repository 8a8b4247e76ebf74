// Finding simulated phones: the setting that names their folder, the folders
// that count as phones, their arrival and removal, and the KxSimPhone tool.

#include "KxTestWait.h"
#include "PdTestPhones.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sys/wait.h>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace PdTest;
using Clock = std::chrono::steady_clock;

// Settings of the test's own: no machine file, a user folder of its own,
// no $KX_SIMULATED_PHONES; the environment is put back afterwards.
class SimDiscovery : public ::testing::Test {
protected:
    // Runs before each test, once root exists. Both configuration variables point below the root,
    // where no test has yet written a setting, so each test starts without one.
    void SetUp() override
    {
        for (const char* name : kNames) {
            const char* v = std::getenv(name);
            // The value is copied, because the setenv calls below may make the pointer from getenv
            // invalid. An unset variable is kept as nullopt, apart from one that is set but empty.
            m_saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("XDG_CONFIG_HOME", (root.Path() + "/config").c_str(), 1);
        ::setenv("KX_MACHINE_CONFIG", (root.Path() + "/no-machine.conf").c_str(), 1);
        ::unsetenv(pd::kSimulatedPhonesEnv);
    }
    void TearDown() override
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    // Replaces the user's settings file with this one line under [General]; a second call drops
    // the line of the first. The temporary stream closes at the end of its statement, so the text
    // is in the file before the caller goes on.
    void UserSetting(const std::string& line)
    {
        std::filesystem::create_directories(root.Path() + "/config/Halvern");
        std::ofstream(root.Path() + "/config/Halvern/Kestrix.conf") << "[General]\n" << line << "\n";
    }
    std::vector<std::u16string> Listed(pd::DeviceManager& manager)
    {
        std::vector<std::u16string> paths;
        EXPECT_EQ(manager.GetDevices(&paths), Status::Ok);
        return paths;
    }
    // Real phones are off, so that a phone plugged into the machine cannot disturb the exact lists
    // compared here. Each call makes a new manager, so no answer can come from an earlier
    // manager's settings.
    static std::shared_ptr<pd::DeviceManager> ConfiguredManager()
    {
        pd::ManagerOptions o;
        o.realPhones = false;
        return pd::CreateDeviceManager(o);
    }

    static constexpr const char* kNames[] = {"XDG_CONFIG_HOME", "KX_MACHINE_CONFIG", "KX_SIMULATED_PHONES"};
    PhoneRoot root;
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

TEST_F(SimDiscovery, OnlyTheSettingOrTheEnvironmentBringsSimulatedPhones)
{
    auto phone = root.Make("p");
    EXPECT_EQ(pd::ConfiguredSimulatedPhonesFolder(), "");
    EXPECT_TRUE(Listed(*ConfiguredManager()).empty());

    UserSetting("SimulatedPhones=" + root.Path());
    EXPECT_EQ(pd::ConfiguredSimulatedPhonesFolder(), root.Path());
    EXPECT_EQ(Listed(*ConfiguredManager()), std::vector<std::u16string>{u"sim:p"});

    ::setenv(pd::kSimulatedPhonesEnv, "/nowhere", 1); // the environment comes first
    EXPECT_EQ(pd::ConfiguredSimulatedPhonesFolder(), "/nowhere");
    EXPECT_TRUE(Listed(*ConfiguredManager()).empty());
    ::setenv(pd::kSimulatedPhonesEnv, "relative/folder", 1); // only absolute folders count
    EXPECT_EQ(pd::ConfiguredSimulatedPhonesFolder(), "");
    ::unsetenv(pd::kSimulatedPhonesEnv);
    // This replaces the earlier line in the settings file, so the relative folder is judged on its
    // own: the rule for absolute folders holds for the setting as for the environment.
    UserSetting("SimulatedPhones=phones");
    EXPECT_EQ(pd::ConfiguredSimulatedPhonesFolder(), "");
}

TEST_F(SimDiscovery, EachPrivatePhoneFolderIsOnePathThatCanChange)
{
    auto p1 = root.Make("p1");
    sim::PhoneOptions o;
    o.devicePath = u"\\\\?\\usb#vid_0001&pid_0002#42#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
    auto p2 = root.Make("p2", o);
    // The handle is dropped but the folder stays, and with it a complete phone that its mode alone
    // keeps out of the list.
    root.Make("p3").reset();
    ASSERT_EQ(::chmod(root.Folder("p3").c_str(), 0755), 0); // open to others: not a phone of ours
    std::filesystem::create_directories(root.Folder("half")); // no index yet
    ::chmod(root.Folder("half").c_str(), 0700);
    auto manager = root.Manager();
    // Four folders, two phones: p3 is left out for its mode and half for its missing index. The
    // comparison takes the order into account, p1 before p2.
    EXPECT_EQ(Listed(*manager), (std::vector<std::u16string>{u"sim:p1", o.devicePath}));
    std::unique_ptr<sim::SimPhone> open;
    EXPECT_EQ(sim::SimPhone::Open(root.Folder("p3"), &open), Status::AccessDenied);

    // The manager was made before the change and still answers with the new path, so the path is
    // read again for the list and for Open.
    ASSERT_EQ(p1->SetDevicePath(u"sim:renamed"), Status::Ok);
    EXPECT_EQ(Listed(*manager), (std::vector<std::u16string>{u"sim:renamed", o.devicePath}));
    EXPECT_EQ(manager->CreateDevice()->Open(u"sim:p1", TestClient()), Status::NotFound);
    EXPECT_TRUE(OpenDevice(*manager, u"sim:renamed"));
    ASSERT_EQ(p2->Unplug(), Status::Ok);
    EXPECT_EQ(Listed(*manager), (std::vector<std::u16string>{u"sim:renamed"}));
}

// Collects the notifier's events.
struct Events {
    // Called on the notifier's side while the test polls Has from its own thread, so both take the
    // lock.
    void operator()(pd::DeviceEvent e, const std::u16string& path)
    {
        std::lock_guard<std::mutex> g(lock);
        seen.emplace_back(e, path);
    }
    bool Has(pd::DeviceEvent e, const std::u16string& path)
    {
        std::lock_guard<std::mutex> g(lock);
        return std::find(seen.begin(), seen.end(), std::make_pair(e, path)) != seen.end();
    }
    std::mutex lock;
    std::vector<std::pair<pd::DeviceEvent, std::u16string>> seen;
};

TEST_F(SimDiscovery, ANewPhoneArrivesAndAPhoneThatGoesIsRemoved)
{
    auto manager = root.Manager();
    auto notifier = manager->CreateNotifier();
    auto events = std::make_shared<Events>();
    // The callback shares ownership of the events. They are declared after the notifier and so go
    // first when a failed ASSERT leaves the test; a plain reference could then be used too late.
    ASSERT_EQ(notifier->Start([events](pd::DeviceEvent e, const std::u16string& p) { (*events)(e, p); }), Status::Ok);

    auto phone = root.Make("late");
    ASSERT_TRUE(KxTest::WaitUntil("the arrival", [&] { return events->Has(pd::DeviceEvent::Arrival, u"sim:late"); }));

    ASSERT_EQ(phone->Unplug(), Status::Ok);
    ASSERT_TRUE(KxTest::WaitUntil("the removal", [&] { return events->Has(pd::DeviceEvent::Removal, u"sim:late"); }));
    events->seen.clear();
    ASSERT_EQ(phone->Plug(), Status::Ok);
    // The list was emptied after the removal, so this is the second arrival and not the first one
    // found again.
    ASSERT_TRUE(KxTest::WaitUntil("the return", [&] { return events->Has(pd::DeviceEvent::Arrival, u"sim:late"); }));
    phone.reset();
    std::filesystem::remove_all(root.Folder("late"));
    ASSERT_TRUE(KxTest::WaitUntil("the folder's removal", [&] { return events->Has(pd::DeviceEvent::Removal, u"sim:late"); }));
    notifier->Stop();
    notifier->Stop(); // a second stop changes nothing
}

TEST_F(SimDiscovery, StopWaitsForACallbackThatRunsAndNoneComesAfter)
{
    auto manager = root.Manager();
    auto notifier = manager->CreateNotifier();
    // inside tells the test that a callback has begun, release lets it end, and finished is set as
    // its last step.
    std::atomic<bool> inside{false}, release{false}, finished{false};
    std::atomic<int> calls{0};
    ASSERT_EQ(notifier->Start([&](pd::DeviceEvent, const std::u16string&) {
        ++calls;
        inside = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        finished = true;
    }),
              Status::Ok);
    auto phone = root.Make("p");
    ASSERT_TRUE(KxTest::WaitUntil("the callback", [&] { return inside.load(); }));
    // Stop is expected to block, so it runs on a thread of its own. finished is read after Stop
    // returns: true means that the callback had ended by then.
    auto stopping = std::async(std::launch::async, [&] {
        notifier->Stop();
        return finished.load();
    });
    // A slow machine can make this check pass too easily but cannot make it fail, since the
    // callback is held until release is set.
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "Stop returned while its callback still ran";
    release = true;
    EXPECT_TRUE(stopping.get());
    const int before = calls.load();
    // A notifier still running sees the next phone; the stopped one stays silent.
    auto watcher = manager->CreateNotifier();
    auto events = std::make_shared<Events>();
    ASSERT_EQ(watcher->Start([events](pd::DeviceEvent e, const std::u16string& p) { (*events)(e, p); }), Status::Ok);
    // Waiting until the second notifier reports q gives the stopped one a real chance to speak;
    // comparing the count at once would prove little.
    auto another = root.Make("q");
    ASSERT_TRUE(KxTest::WaitUntil("the next arrival", [&] { return events->Has(pd::DeviceEvent::Arrival, u"sim:q"); }));
    watcher->Stop();
    EXPECT_EQ(calls.load(), before);
}

// Runs the tool; *output gets what it printed (both streams).
int RunTool(const std::string& arguments, std::string* output)
{
    // The line goes through a shell, which splits it at blanks, and 2>&1 sends error messages into
    // the same pipe.
    FILE* p = ::popen((std::string(KX_SIMPHONE_PROGRAM) + " " + arguments + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return -1;
    output->clear();
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr)
        *output += buffer;
    const int status = ::pclose(p);
    // An exit code is 0 to 255, so -1 stands apart: the pipe could not be opened or the command
    // did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SimDiscovery, TheToolMakesAPrivatePhoneAndRefusesBadFaults)
{
    std::string out;
    ASSERT_EQ(RunTool("create " + root.Folder("t") + " --path sim:tool --model-code TD-123 --battery 150", &out), 0) << out;
    EXPECT_EQ(out, "sim:tool\n");
    struct stat st {};
    ASSERT_EQ(::stat(root.Folder("t").c_str(), &st), 0);
    // The mask leaves the permission bits without the file type. A folder open to others would not
    // be listed below.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(Listed(*root.Manager()), std::vector<std::u16string>{u"sim:tool"});
    std::unique_ptr<sim::SimPhone> phone;
    ASSERT_EQ(sim::SimPhone::Open(root.Folder("t"), &phone), Status::Ok);
    sim::SimObject device;
    ASSERT_EQ(phone->Object(pd::kDeviceObjectId, &device), Status::Ok);
    EXPECT_EQ(device.values.Find(pd::VendorDeviceProperty(0xD311))->Text(), u"TD-123");
    EXPECT_EQ(device.values.Find(pd::kDevicePowerLevel)->UnsignedValue(), 150u);

    std::ofstream(root.Path() + "/bad.faults") << "busy delete 1\nstall nowhere\n";
    EXPECT_EQ(RunTool("faults " + root.Folder("t") + " " + root.Path() + "/bad.faults", &out), 1);
    EXPECT_NE(out.find("line 2"), std::string::npos) << out;
    EXPECT_EQ(RunTool("create " + root.Folder("t"), &out), 1); // never over an existing folder
    // An unknown command ends with 2, while a known command that is refused ends with 1.
    EXPECT_EQ(RunTool("frobnicate " + root.Folder("t"), &out), 2);
    EXPECT_EQ(RunTool("unplug " + root.Folder("t"), &out), 0);
    EXPECT_TRUE(phone->IsUnplugged());
}

} // namespace
