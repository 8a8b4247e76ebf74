// Where the binder finds the client library, and how sessions load, count
// and free it, with stand-in libraries (stub/) that answer without an engine.
// Whether a library is still loaded is read from /proc/self/maps.
#include "CKxAPI.h"
#include "KxTestProgram.h"
#include "QKxApi.h"
#include "WrapperTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace Kx::App;

namespace fs = std::filesystem;
using Kx::KX_OK;
using KxWrapperTest::Binder;
using KxWrapperTest::Mapped;

namespace {

const std::string kFull = KX_STUB_FULL_DIR;
const std::string kNoVersion = KX_STUB_NOVERSION_DIR;

std::string LibraryIn(const std::string& folder) { return folder + "/libKxAPI.so"; }

class BinderLoading : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_home.Root().empty());
        fs::create_directories(m_home.Root() / "config" / "Halvern");
        fs::create_directories(Empty());
        ::setenv("KX_MACHINE_CONFIG", (m_home.Root() / "machine.conf").c_str(), 1);
        ASSERT_EQ(Binder().useCount(), 0u);
    }
    void TearDown() override
    {
        EXPECT_EQ(Binder().useCount(), 0u) << "the test left a session open";
        ::unsetenv("KX_STUB_FAIL_INITIALIZE");
        ::unsetenv("KX_STUB_FAIL_TERMINATE");
    }

    // Settings files; a null text removes the file.
    void User(const char* text) { Write(m_home.Root() / "config" / "Halvern" / "Kestrix.conf", text); }
    void Machine(const char* text) { Write(m_home.Root() / "machine.conf", text); }
    void UserInstall(const std::string& folder) { User(("InstallPath=" + folder + "\n").c_str()); }
    std::string Empty() const { return (m_home.Root() / "empty").string(); }

    static void Write(const fs::path& path, const char* text)
    {
        fs::remove(path);
        if (text)
            std::ofstream(path) << text;
    }

    KxTest::ScratchHome m_home;
};

} // namespace

TEST_F(BinderLoading, FindsTheLibraryInTheInstallPlacesOnly)
{
    struct Case {
        std::string user;    // "-": no user file
        std::string machine; // "-": no machine file
        std::string found;   // folder the library loads from; empty: none
    } cases[] = {
        {"InstallPath=" + kFull + "\n", "-", kFull}, // no trailing "/": one is added
        {"InstallPath=" + kFull + "/\n", "InstallPath=" + kNoVersion + "\n", kFull},
        {"-", "InstallPath=" + kNoVersion + "\n", kNoVersion},
        {"[General]\nVersion=1.0\n", "[General]\nInstallPath=" + kNoVersion + "\n", kNoVersion},
        {"InstallPath=\n", "InstallPath=" + kFull + "\n", kFull},
        {"InstallPath=" + Empty() + "\n", "InstallPath=" + kFull + "\n", kFull}, // user folder lacks it
        {"InstallPath=.\n", "-", ""}, // relative: never the current folder
        {"InstallPath=" + Empty() + "\n", "InstallPath=" + Empty() + "\n", ""},
        {"-", "-", ""},
    };
    // The current folder holds a library: it must never be taken.
    const fs::path before = fs::current_path();
    fs::current_path(kFull);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " | " + c.machine);
        User(c.user == "-" ? nullptr : c.user.c_str());
        Machine(c.machine == "-" ? nullptr : c.machine.c_str());
        QKxApi api;
        const Kx::Result opened = api.Initialize();
        if (c.found.empty()) {
            EXPECT_EQ(opened, Kx::EKX_INIT_FAILED);
            EXPECT_EQ(api.session(), 0u);
            EXPECT_FALSE(Binder().isLoaded());
            EXPECT_TRUE(Binder().modulePath().empty()) << "nothing stays loaded";
            EXPECT_EQ(Binder().entries().GetVersion.load(), nullptr) << "nothing stays bound";
            int32_t version = 0;
            EXPECT_EQ(Binder().GetVersion(&version), Kx::EKX_FUNCTION_NOT_FOUND);
            EXPECT_FALSE(Mapped(LibraryIn(kFull)));
            continue;
        }
        ASSERT_EQ(opened, KX_OK);
        EXPECT_NE(api.session(), 0u);
        EXPECT_EQ(fs::canonical(Binder().modulePath()), fs::canonical(LibraryIn(c.found)));
        EXPECT_TRUE(Mapped(LibraryIn(c.found)));
        EXPECT_EQ(api.Terminate(), KX_OK);
        EXPECT_FALSE(Binder().isLoaded());
        EXPECT_TRUE(Binder().modulePath().empty());
        EXPECT_FALSE(Mapped(LibraryIn(c.found))) << "the last Terminate frees the library";
    }
    fs::current_path(before);
}

TEST_F(BinderLoading, AMissingExportAnswersFunctionNotFoundAndTheRestWork)
{
    UserInstall(kNoVersion);
    QKxApi api;
    ASSERT_EQ(api.Initialize(), KX_OK);
    QString version("unchanged");
    EXPECT_EQ(api.getKxVersion(version), Kx::EKX_FUNCTION_NOT_FOUND);
    EXPECT_EQ(version, QString("unchanged"));
    int32_t apiVersion = 0;
    EXPECT_EQ(Binder().GetVersion(&apiVersion), KX_OK);
    EXPECT_EQ(apiVersion, 10);
    IKxObjectList* devices = nullptr;
    EXPECT_EQ(Binder().GetManagedDevices(api.session(), &devices), KX_OK);
    EXPECT_EQ(api.Terminate(), KX_OK);

    UserInstall(kFull);
    ASSERT_EQ(api.Initialize(), KX_OK);
    EXPECT_EQ(api.getKxVersion(version), KX_OK);
    EXPECT_EQ(version, QString("stub 1.0"));
    EXPECT_EQ(api.Terminate(), KX_OK);
    // Without a session the library is gone and so is the export.
    EXPECT_EQ(api.getKxVersion(version), Kx::EKX_FUNCTION_NOT_FOUND);
}

TEST_F(BinderLoading, OnlyNewSessionsCountAndTheLastOneFreesTheLibrary)
{
    UserInstall(kFull);
    QKxApi first;
    QKxApi second;
    QKxApi idle;
    ASSERT_EQ(first.Initialize(), KX_OK);
    const quint32 session = first.session();
    EXPECT_EQ(first.Initialize(), KX_OK);
    EXPECT_EQ(first.session(), session) << "a second Initialize keeps the session";
    // The same thread again: the library answers handle 0, which opens nothing.
    EXPECT_EQ(second.Initialize(), KX_OK);
    EXPECT_EQ(second.session(), 0u);
    EXPECT_EQ(Binder().useCount(), 1u);

    // Terminate without a session: 0, nothing changes.
    EXPECT_EQ(idle.Terminate(), KX_OK);
    EXPECT_EQ(second.Terminate(), KX_OK);
    EXPECT_EQ(Binder().useCount(), 1u);
    EXPECT_TRUE(Mapped(LibraryIn(kFull)));

    // A session the library does not know: its failure, and the open session
    // keeps the library.
    EXPECT_EQ(Binder().Terminate(session + 1000, 0), Kx::EKX_SESSION_NOT_FOUND);
    EXPECT_EQ(Binder().Terminate(0, 0), KX_OK);
    EXPECT_EQ(Binder().useCount(), 1u);

    EXPECT_EQ(first.Terminate(), KX_OK);
    EXPECT_EQ(first.session(), 0u);
    EXPECT_EQ(first.Terminate(), KX_OK);
    EXPECT_FALSE(Mapped(LibraryIn(kFull)));
}

TEST_F(BinderLoading, TheDefaultSessionStandsInForSessionZero)
{
    UserInstall(kFull);
    IKxObjectList* devices = nullptr;
    ASSERT_EQ(Binder().Initialize(), KX_OK);
    const uint32_t session = Binder().defaultSession();
    EXPECT_NE(session, 0u);
    EXPECT_EQ(Binder().Initialize(), KX_OK);
    EXPECT_EQ(Binder().defaultSession(), session);
    EXPECT_EQ(Binder().GetManagedDevices(0, &devices), KX_OK) << "0 is the default session";
    EXPECT_EQ(Binder().GetManagedDevices(session + 1000, &devices), Kx::EKX_SESSION_NOT_FOUND);
    EXPECT_EQ(Binder().Terminate(), KX_OK);
    EXPECT_EQ(Binder().defaultSession(), 0u);
    EXPECT_FALSE(Binder().isLoaded());
    EXPECT_EQ(Binder().GetManagedDevices(0, &devices), Kx::EKX_FUNCTION_NOT_FOUND);
    EXPECT_EQ(Binder().Terminate(), KX_OK) << "no default session: nothing to do";
}

TEST_F(BinderLoading, AFailedInitializeIsReturnedAndCountsNothing)
{
    UserInstall(kFull);
    ::setenv("KX_STUB_FAIL_INITIALIZE", "1", 1);
    QKxApi api;
    EXPECT_EQ(api.Initialize(), Kx::EKX_FAILED_TIMEOUT);
    EXPECT_EQ(api.session(), 0u);
    EXPECT_EQ(Binder().useCount(), 0u);
    EXPECT_FALSE(Mapped(LibraryIn(kFull))) << "no session: the library does not stay";
    ::unsetenv("KX_STUB_FAIL_INITIALIZE");
    EXPECT_EQ(api.Initialize(), KX_OK);
    EXPECT_EQ(api.Terminate(), KX_OK);
}

// A session the library fails to close (its engine is gone) is still closed
// for the binder: its QKxApi has forgotten the handle and nobody can close
// it again, so counting it would keep the library loaded for good.
TEST_F(BinderLoading, AFailedCloseIsReturnedAndStillFreesTheLibrary)
{
    UserInstall(kFull);
    QKxApi api;
    ASSERT_EQ(api.Initialize(), KX_OK);
    ::setenv("KX_STUB_FAIL_TERMINATE", "1", 1);
    EXPECT_EQ(api.Terminate(), Kx::EKX_CONNECTION_TO_SERVER_FAILED) << "the failure is told";
    EXPECT_EQ(api.session(), 0u);
    EXPECT_EQ(Binder().useCount(), 0u);
    EXPECT_FALSE(Mapped(LibraryIn(kFull))) << "the last session is gone: the library goes";

    // The default session likewise.
    ::unsetenv("KX_STUB_FAIL_TERMINATE");
    ASSERT_EQ(Binder().Initialize(), KX_OK);
    ::setenv("KX_STUB_FAIL_TERMINATE", "1", 1);
    EXPECT_EQ(Binder().Terminate(), Kx::EKX_CONNECTION_TO_SERVER_FAILED);
    EXPECT_EQ(Binder().defaultSession(), 0u);
    EXPECT_FALSE(Binder().isLoaded());
}
