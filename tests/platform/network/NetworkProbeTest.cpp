// The network probe: the rule (up, not loopback, addressed), the process's
// replaceable probe, and the system probe against "ip -o addr" and
// "ip -o link" on this machine.

#include "KxNetworkProbe.h"
#include "KxTestTempDir.h"
#include "KxTestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <sstream>
#include <string>

using namespace Kx::Network;

namespace {

// Checks the network probe at three levels: made-up interface lists, the answer for the whole
// process, and the real interfaces as the ip tool reports them. A fixed list is asked directly or
// installed as the process's probe, and a null probe brings the system's own back. The installed
// probe and the override variable belong to the whole process, so a test that sets one has to undo
// it before it ends. This helper returns a command's output, empty if the command could not be
// started, and a non-zero exit fails the test.
std::string Run(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
}

// Interface name (without "@peer") to its addresses, from "ip -o addr".
std::map<std::string, std::set<std::string>> IpAddresses()
{
    // The tool prints one line per address, so an interface can come up several times; the set
    // gathers its addresses.
    std::map<std::string, std::set<std::string>> out;
    std::istringstream lines(Run("ip -o addr"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string index, name, family, address;
        words >> index >> name >> family >> address;
        name = name.substr(0, name.find('@'));
        address = address.substr(0, address.find('/'));
        out[name].insert(address);
    }
    return out;
}

// Interface name to its flags, from "ip -o link".
std::map<std::string, std::string> IpFlags()
{
    std::map<std::string, std::string> out;
    std::istringstream lines(Run("ip -o link"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string index, name, flags;
        words >> index >> name >> flags;
        // The name still has its colon here: "veth0@if2:" becomes "veth0@if2", then "veth0", the
        // same key as in IpAddresses.
        name = name.substr(0, name.find(':'));
        name = name.substr(0, name.find('@'));
        out[name] = flags;
    }
    return out;
}

// Expects the flags in their brackets, as in "<BROADCAST,UP,LOWER_UP>", and throws on an empty
// text. Whole words are compared, so "LOWER_UP" alone does not count as "UP".
bool HasFlag(const std::string& flags, const std::string& flag)
{
    std::string inner = flags.substr(1, flags.size() - 2);
    std::istringstream parts(inner);
    std::string part;
    while (std::getline(parts, part, ',')) {
        if (part == flag)
            return true;
    }
    return false;
}

// Supplies only the list. Whether a link is active, and of which kind, is worked out by the base
// class, so the tests run the real rule on chosen input.
class ListProbe : public NetworkProbe {
public:
    explicit ListProbe(std::vector<InterfaceInfo> list) : m_list(std::move(list)) {}
    std::vector<InterfaceInfo> Interfaces() const override { return m_list; }

private:
    std::vector<InterfaceInfo> m_list;
};

} // namespace

TEST(NetworkProbe, AnInterfaceCountsWhenUpNotLoopbackAndAddressed)
{
    // The first case meets the whole rule; each of the others breaks one part of it: down,
    // loopback, no address.
    const struct {
        InterfaceInfo info;
        bool active;
    } cases[] = {
        {{"eth0", true, false, {"192.0.2.1"}}, true},
        {{"eth0", false, false, {"192.0.2.1"}}, false},
        {{"lo", true, true, {"127.0.0.1"}}, false},
        {{"eth0", true, false, {}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsActive(c.info), c.active) << c.info.name << " up " << c.info.up;
    EXPECT_FALSE(ListProbe({{"lo", true, true, {"127.0.0.1"}}, {"eth0", false, false, {"192.0.2.1"}}})
                     .HasActiveInterface());
    EXPECT_TRUE(ListProbe({{"lo", true, true, {"127.0.0.1"}}, {"eth0", true, false, {"192.0.2.1"}}})
                    .HasActiveInterface());
}

TEST(NetworkProbe, WorkingLinksAreToldApartAsLocalNetworkOrModem)
{
    const InterfaceInfo ethernet{"eth0", true, false, {"192.0.2.1"}};
    // The last value marks a modem; the interfaces that leave it out count as local network.
    const InterfaceInfo modem{"ppp0", true, false, {"198.51.100.7"}, true};
    const InterfaceInfo modemDown{"ppp0", false, false, {"198.51.100.7"}, true};
    const InterfaceInfo loopback{"lo", true, true, {"127.0.0.1"}};
    const struct {
        std::vector<InterfaceInfo> list;
        bool lan;
        bool modem;
    } cases[] = {
        {{}, false, false},
        {{loopback}, false, false},
        {{loopback, ethernet}, true, false},
        {{modemDown, loopback}, false, false},
        {{modem}, false, true},
        {{ethernet, modem}, true, true},
    };
    for (const auto& c : cases) {
        // Each list is asked twice, first through the object and then through the process-wide
        // functions, which must agree.
        const ActiveLinks links = ListProbe(c.list).Links();
        EXPECT_EQ(links.lan, c.lan) << c.list.size() << " interfaces";
        EXPECT_EQ(links.modem, c.modem) << c.list.size() << " interfaces";
        SetNetworkProbe(std::make_shared<ListProbe>(c.list));
        EXPECT_EQ(ActiveNetworkLinks().lan, c.lan);
        EXPECT_EQ(ActiveNetworkLinks().modem, c.modem);
        // An active interface is one kind or the other, so having any is the same as having
        // either.
        EXPECT_EQ(HasActiveNetworkInterface(), c.lan || c.modem);
    }
    SetNetworkProbe(nullptr);
}

TEST(NetworkProbe, TheProcessProbeCanBeReplacedAndForcedByFile)
{
    SetNetworkProbe(std::make_shared<ListProbe>(std::vector<InterfaceInfo>{}));
    EXPECT_FALSE(HasActiveNetworkInterface());
    SetNetworkProbe(std::make_shared<ListProbe>(std::vector<InterfaceInfo>{{"eth0", true, false, {"192.0.2.1"}}}));
    EXPECT_TRUE(HasActiveNetworkInterface());
    SetNetworkProbe(nullptr);

    KxTest::TempDir dir;
    const std::string file = dir.String() + "/probe";
    ::setenv(kProbeFileEnv, file.c_str(), 1);
    // The unnamed stream closes at the end of the statement, so the text is in the file before the
    // next question. Opening it again empties the file first.
    std::ofstream(file) << "none\n";
    EXPECT_FALSE(HasActiveNetworkInterface());
    std::ofstream(file) << "up\n";
    // Nothing was reset in between, so the file has to be read again at each question.
    EXPECT_TRUE(HasActiveNetworkInterface());
    ::unsetenv(kProbeFileEnv);
    // The right answer depends on the machine, so it is compared with the system probe rather than
    // with a fixed value.
    EXPECT_EQ(HasActiveNetworkInterface(), SystemNetworkProbe().HasActiveInterface());
}

// The override file only ever forces "up" or "none": a path that is not a
// plain file (here a pipe nobody writes) is not read, so it cannot hold up
// the thread that asks.
TEST(NetworkProbe, AnOverridePathThatIsNoFileIsNotWaitedFor)
{
    KxTest::TempDir dir;
    const std::string fifo = dir.String() + "/probe-pipe";
    // Opening a pipe to read normally blocks until somebody opens it to write, which would hang a
    // probe that just opened the path.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv(kProbeFileEnv, fifo.c_str(), 1);
    std::atomic<bool> answered{false};
    // Needs no atomic: it is read only after the join.
    bool answer = false;
    std::thread asker([&] {
        answer = HasActiveNetworkInterface();
        answered = true;
    });
    const bool inTime = KxTest::WaitUntil("the probe's answer", [&] { return answered.load(); },
                                          std::chrono::seconds(10));
    if (!inTime) {
        // Let the stuck reader go so that the test ends.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // The non-blocking open succeeds only if a reader has the pipe open. Closing this end then
        // gives that reader the end of the file.
        if (writer >= 0)
            ::close(writer);
    }
    // Joined before the variable is cleared, so the thread never reads the environment while it
    // changes. The checks wait until after this too.
    asker.join();
    ::unsetenv(kProbeFileEnv);
    EXPECT_TRUE(inTime);
    // The system is asked instead.
    EXPECT_EQ(answer, SystemNetworkProbe().HasActiveInterface());
}

TEST(NetworkProbe, SystemProbeAgreesWithTheIpTool)
{
    if (std::system("ip -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the ip tool (iproute2) is not installed";
    const auto addresses = IpAddresses();
    const auto flags = IpFlags();
    // Without this, unreadable output would leave the last loop with nothing to check.
    ASSERT_FALSE(flags.empty());
    // Worked out from the tool's output alone, so the final comparison does not test the probe
    // against itself.
    bool expectActive = false;
    std::set<std::string> seen;
    for (const InterfaceInfo& info : SystemNetworkProbe().Interfaces()) {
        SCOPED_TRACE(info.name);
        seen.insert(info.name);
        const auto f = flags.find(info.name);
        // Has to stop the test here, as the entry is used on the next lines.
        ASSERT_NE(f, flags.end());
        EXPECT_EQ(info.up, HasFlag(f->second, "UP"));
        EXPECT_EQ(info.loopback, HasFlag(f->second, "LOOPBACK"));
        const auto a = addresses.find(info.name);
        // An interface without addresses has no line in the address listing, which means an empty
        // set, not an error.
        const std::set<std::string> expected = a == addresses.end() ? std::set<std::string>() : a->second;
        // Compared as sets, since the two sides may list the addresses in a different order.
        EXPECT_EQ(std::set<std::string>(info.addresses.begin(), info.addresses.end()), expected);
        if (HasFlag(f->second, "UP") && !HasFlag(f->second, "LOOPBACK") && !expected.empty())
            expectActive = true;
    }
    // The loop above finds interfaces that the tool does not know; this one finds those that the
    // probe left out.
    for (const auto& [name, text] : flags)
        EXPECT_TRUE(seen.count(name)) << name;
    EXPECT_EQ(SystemNetworkProbe().HasActiveInterface(), expectActive);
}
