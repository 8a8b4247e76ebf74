/*
 * These tests run the pipe path rules, the listener, the sockets and the cancel event against real
 * Unix sockets. PathOf turns a pipe name into a path, a LocalListener creates the socket file
 * there, and a LocalSocket connects to it or comes from Pair without a path. Plain system calls
 * set up what the classes would not do themselves, such as a stale socket file or a client without
 * a peer check. The expected peer uid is state shared between tests, so a test that changes it
 * must put it back.
 */
#include "KxFolders.h"
#include "KxLocalSocket.h"
#include "KxTestRuntimeDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Kx::Platform;

KX_TEST_PRIVATE_RUNTIME_DIR();

namespace {

// EXPECT is used because ASSERT cannot return from a function with a result. If PipePath refuses
// the name, the test fails but goes on with an empty path.
std::string PathOf(const char16_t* name)
{
    std::string path;
    EXPECT_EQ(PipePath(name, &path), Kx::KX_OK);
    return path;
}

// lstat reports on the path itself and does not follow a symbolic link. The mask keeps the setuid,
// setgid and sticky bits along with the permissions, so a stray one also fails a comparison with
// 0700.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A client that connects with plain calls, without any peer check.
int RawConnect(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A connect on a Unix stream socket completes once the connection is queued, so one thread can
    // call this first and Accept afterwards.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The destructor clears the override even when a failed ASSERT leaves the test early, so later
// tests see the normal check again.
struct UidOverride {
    explicit UidOverride(uid_t uid) { SetExpectedPeerUid(uid); }
    ~UidOverride() { SetExpectedPeerUid(std::nullopt); }
};

} // namespace

TEST(PipePath, PrivateFolderAndSocketModes)
{
    std::string folder;
    ASSERT_EQ(PrivateTempFolder(&folder), Kx::KX_OK);
    EXPECT_EQ(folder, KxTestRuntimeDir::Path() + "/kestrix/");
    EXPECT_EQ(ModeOf(folder), 0700u);

    LocalListener listener;
    const std::string path = PathOf(u"Cmd_modes");
    EXPECT_EQ(path, folder + "Cmd_modes");
    ASSERT_EQ(listener.Listen(path), Kx::KX_OK);
    EXPECT_EQ(ModeOf(path), 0600u);
    // ModeOf masks the file type away, so the socket check needs the whole st_mode from a call of
    // its own.
    EXPECT_TRUE(S_ISSOCK([&] { struct stat st {}; lstat(path.c_str(), &st); return st.st_mode; }()));
    listener.Close();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PipePath, NamesAreOneSafeComponent)
{
    struct Case {
        std::u16string name;
        bool ok;
    };
    // The explicit length 7 keeps the embedded null and the b after it; a plain literal would end
    // at Cmd_a, which is a valid name. The last two rows sit on either side of the length limit.
    const Case cases[] = {
        {u"Cmd_99D9E8E8-FCF3-43db-9443-14A1FC865A9B", true},
        {u"Ntf_{a}.x_y", true},
        {u"", false},
        {u".", false},
        {u"..", false},
        {u"Cmd_../x", false},
        {u"Cmd_a/b", false},
        {std::u16string(u"Cmd_a\0b", 7), false},
        {u"Cmd_\u00e9", false},
        {u"Cmd_a b", false},
        {std::u16string(kMaxPipeNameLength, u'a'), true},
        {std::u16string(kMaxPipeNameLength + 1, u'a'), false},
    };
    for (const Case& c : cases) {
        // The marker text shows that a refused name leaves the caller's string as it was.
        std::string path = "unchanged";
        const Kx::Result r = PipePath(c.name, &path);
        EXPECT_EQ(r, c.ok ? Kx::KX_OK : Kx::EKX_INVALID_PARAMETER) << std::string(c.name.begin(), c.name.end());
        if (!c.ok) {
            EXPECT_EQ(path, "unchanged");
        }
    }
}

TEST(LocalSocket, ConnectFailuresAndStaleSocket)
{
    const std::string path = PathOf(u"Cmd_stale");
    LocalSocket client;
    EXPECT_EQ(client.Connect(path), Kx::EKX_CONNECTION_TO_SERVER_FAILED);
    EXPECT_EQ(WaitForLocalEndPoint(path), Kx::EKX_FAILED_TIMEOUT);

    // A socket file left behind by an end point that ended.
    {
        // Binding creates the file, and closing a Unix socket does not remove it, so the path
        // stays with nobody listening.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        close(fd);
    }
    // The wait is satisfied by the leftover file, so its success does not promise that a connect
    // will work, as the next line shows.
    EXPECT_EQ(WaitForLocalEndPoint(path), Kx::KX_OK);
    EXPECT_EQ(client.Connect(path), Kx::EKX_CONNECTION_TO_SERVER_FAILED);

    LocalListener listener;
    ASSERT_EQ(listener.Listen(path), Kx::KX_OK);
    EXPECT_EQ(client.Connect(path), Kx::KX_OK);

    // A live end point is not taken over, nor is a file of another kind.
    LocalListener second;
    EXPECT_EQ(second.Listen(path), Kx::EKX_ALREADY_EXIST);
    const std::string plain = PathOf(u"Cmd_plain");
    // Leaves an empty regular file at a pipe path.
    close(open(plain.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    EXPECT_EQ(second.Listen(plain), Kx::EKX_ALREADY_EXIST);
    EXPECT_TRUE(std::filesystem::exists(plain));
}

TEST(LocalSocket, FullBacklogAnswersBusy)
{
    const std::string path = PathOf(u"Cmd_backlog");
    LocalListener listener;
    ASSERT_EQ(listener.Listen(path), Kx::KX_OK);
    // Nobody accepts during the loop, and the vector keeps the connected sockets open, so they
    // stay queued. The four extra clients allow for a kernel that queues slightly more than the
    // backlog asked for.
    std::vector<LocalSocket> clients(kListenBacklog + 4);
    Kx::Result last = Kx::KX_OK;
    for (LocalSocket& c : clients) {
        last = c.Connect(path);
        if (last != Kx::KX_OK)
            break;
    }
    EXPECT_EQ(last, Kx::EKX_BUSY);

    // Accepting one makes room again.
    LocalSocket accepted;
    ASSERT_EQ(listener.Accept(1000, nullptr, &accepted), Kx::KX_OK);
    LocalSocket late;
    EXPECT_EQ(late.Connect(path), Kx::KX_OK);
}

TEST(LocalSocket, PeerOfAnotherUidIsRefusedBothWays)
{
    const std::string path = PathOf(u"Cmd_uid");
    LocalListener listener;
    ASSERT_EQ(listener.Listen(path), Kx::KX_OK);
    // Any uid but our own will do: both ends belong to this process, so each now looks like a
    // stranger to the other.
    UidOverride other(getuid() + 1);

    LocalSocket client;
    EXPECT_EQ(client.Connect(path), Kx::EKX_CONNECTION_TO_SERVER_FAILED);

    // The listener drops the stranger and goes on waiting.
    const int raw = RawConnect(path);
    ASSERT_GE(raw, 0);
    CancelEvent cancel;
    ASSERT_EQ(cancel.Create(), Kx::KX_OK);
    LocalSocket accepted;
    // The raw client is already queued, so a time-out here means that it was taken and dropped,
    // not handed over or reported as an error.
    EXPECT_EQ(listener.Accept(200, &cancel, &accepted), Kx::EKX_FAILED_TIMEOUT);
    EXPECT_FALSE(accepted.IsOpen());
    char byte = 0;
    EXPECT_EQ(recv(raw, &byte, 1, 0), 0) << "the refused peer sees the connection closed";
    close(raw);
}

TEST(LocalSocket, TimeoutCancelAndPeerClose)
{
    LocalSocket a, b;
    ASSERT_EQ(LocalSocket::Pair(&a, &b), Kx::KX_OK);
    CancelEvent cancel;
    ASSERT_EQ(cancel.Create(), Kx::KX_OK);
    char buf[8];
    size_t got = 99;

    EXPECT_EQ(a.ReceiveSome(buf, sizeof(buf), &got, 50, &cancel), Kx::EKX_FAILED_TIMEOUT);

    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel.Set();
    });
    // This must stay an EXPECT: an ASSERT would return before the join, and destroying a joinable
    // thread ends the process. If the thread sets the event before the wait begins, the wait is
    // still cancelled, because the event stays set until it is observed.
    EXPECT_EQ(a.ReceiveSome(buf, sizeof(buf), &got, kWaitForever, &cancel), Kx::EKX_CANCELLED);
    aborter.join();
    EXPECT_FALSE(cancel.Reset()) << "the observing operation resets the event";

    ASSERT_EQ(b.SendAll("hi", 2, 1000, nullptr), Kx::KX_OK);
    ASSERT_EQ(a.ReceiveSome(buf, sizeof(buf), &got, 1000, &cancel), Kx::KX_OK);
    EXPECT_EQ(got, 2u);

    // The peer's close is an error at once, never an endless zero-byte read;
    // a send to it fails without SIGPIPE killing the process.
    b.Close();
    EXPECT_EQ(a.ReceiveSome(buf, sizeof(buf), &got, kWaitForever, &cancel), Kx::EKX_FAILED);
    EXPECT_EQ(a.SendAll("x", 1, 1000, &cancel), Kx::EKX_FAILED);
}

TEST(LocalListener, AcceptCancelAndCloseKeepsAReplacement)
{
    const std::string path = PathOf(u"Cmd_replace");
    LocalListener listener;
    ASSERT_EQ(listener.Listen(path), Kx::KX_OK);
    CancelEvent cancel;
    ASSERT_EQ(cancel.Create(), Kx::KX_OK);
    cancel.Set();
    LocalSocket s;
    EXPECT_EQ(listener.Accept(kWaitForever, &cancel, &s), Kx::EKX_CANCELLED);
    // The first Accept used up the cancel, so the same event no longer stops this one, and a
    // time-out of 0 returns without waiting.
    EXPECT_EQ(listener.Accept(0, &cancel, &s), Kx::EKX_FAILED_TIMEOUT);

    // Somebody replaced the socket file: closing must not remove theirs.
    ASSERT_EQ(unlink(path.c_str()), 0);
    LocalListener newer;
    ASSERT_EQ(newer.Listen(path), Kx::KX_OK);
    // The old listener still holds its socket though its name is gone, so Close has to tell its
    // own file from the newer one at the same path.
    listener.Close();
    EXPECT_TRUE(std::filesystem::exists(path));
    LocalSocket c;
    EXPECT_EQ(c.Connect(path), Kx::KX_OK);
}
