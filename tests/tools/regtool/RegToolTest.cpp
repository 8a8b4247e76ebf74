// Drives the real KxRegTool, with the real KxEngine where one is needed, on
// a scratch install whose plug-in folder holds the test plug-ins.
#include "KxCommandSets.h"
#include "KxEngineProcess.h"
#include "KxPluginTestInstall.h"
#include "KxTestFiles.h"
#include "TestPluginIds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace Kx;
using namespace KxTestPlugins;
namespace fs = std::filesystem;

namespace {

constexpr char kUsage[] = "KxRegTool: illegal options\n"
                          "usage: [-u] [-s] plugin_file\n"
                          "       -u unregister plugin;\n"
                          "       -s silent mode.\n";

struct Outcome {
    int code = -1;
    std::string out, err;
};

// One run of the tool: its arguments, exit status, exact standard output,
// and the result it reports on standard error (none: nothing there).
struct Row {
    std::vector<std::string> args;
    int code;
    std::string out;
    const char* result;
};

using KxTest::ReadFile;

class RegToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_install.Ready());
        ::unsetenv("KX_ENGINE_IDLE_MS");
        m_two = m_install.AddPlugin("KxTestTwoClasses.so").string();
        m_one = m_install.AddPlugin("KxTestOneClass.so").string();
    }
    void TearDown() override { KxTest::EndEngineLeftRunning(); }

    Outcome Run(const std::vector<std::string>& args)
    {
        const fs::path out = m_install.Home().Root() / "tool.out";
        const fs::path err = m_install.Home().Root() / "tool.err";
        KxTest::Program tool;
        Outcome o;
        EXPECT_TRUE(tool.StartWithOutput(KX_REGTOOL_PROGRAM, args, out.string(), err.string()));
        EXPECT_TRUE(tool.WaitForExit(&o.code));
        o.out = ReadFile(out);
        o.err = ReadFile(err);
        return o;
    }

    void ExpectRows(const std::vector<Row>& rows)
    {
        for (const Row& row : rows) {
            std::string line;
            for (const std::string& a : row.args)
                line += " [" + a + "]";
            SCOPED_TRACE("KxRegTool" + line);
            const Outcome o = Run(row.args);
            EXPECT_EQ(o.code, row.code);
            EXPECT_EQ(o.out, row.out);
            if (row.result) {
                EXPECT_NE(o.err.find(std::string("KxRegTool: result ") + row.result), std::string::npos) << o.err;
            } else {
                EXPECT_EQ(o.err, "");
            }
        }
    }

    // An engine that stays for the whole test, however slow the machine.
    void StartEngine()
    {
        ::setenv("KX_ENGINE_IDLE_MS", "600000", 1);
        ASSERT_TRUE(m_engine.Start(KX_ENGINE_PROGRAM));
        CKxIPCClientWin client;
        ASSERT_TRUE(KxTest::ConnectToEngine(client, m_engine));
    }

    // The module path the running engine has stored for the class (empty
    // when it has none). The control end point serves one client at a time,
    // so the connection is let go at once.
    std::u16string Registered(const Guid& classId)
    {
        CKxIPCClientWin client;
        EXPECT_EQ(KxTest::ConnectToEngine(client), Kx::KX_OK);
        CKxPtr<CKxCommand> reply;
        EXPECT_EQ(KxTest::SendCommand(client, Cmd::kQueryPlugin, &reply,
                                      [&](CKxCommand* c) {
                                          CKxVariant cls(classId);
                                          ASSERT_EQ(c->SetParam(Cmd::kParamObjectId, &cls), Kx::KX_OK);
                                      }),
                  Kx::KX_OK);
        return reply->GetStatus() == Kx::KX_OK ? KxTest::TextParam(reply.Get(), Cmd::kParamModulePath) : u"";
    }

    static bool EngineLockHeld()
    {
        std::string path;
        Platform::LockHolder holder;
        return KxEngineLockFilePath(&path) == Kx::KX_OK && Platform::FindLockHolder(path, &holder) == Kx::KX_OK;
    }

    KxTest::PluginInstall m_install{KX_TEST_PLUGIN_DIR};
    KxTest::Program m_engine;
    std::string m_two, m_one;
};

} // namespace

TEST_F(RegToolTest, IllegalCommandLinesPrintTheUsage)
{
    ExpectRows({
                   {{}, 1, kUsage, "0x80100004"},
                   {{"-x", m_two}, 1, kUsage, "0x80100004"},
                   {{"-sx", m_two}, 1, kUsage, "0x80100004"},   // options are compared whole
                   {{m_two, "-s"}, 1, kUsage, "0x80100004"},    // the file must come last
                   {{"-u"}, 1, kUsage, "0x80100004"},           // no file at all
                   {{"-s", "-x", m_two}, 1, "", "0x80100004"},  // silent before the fault
                   {{"-x", "-s", m_two}, 1, kUsage, "0x80100004"}, // parsing stopped at -x
    });
    EXPECT_FALSE(EngineLockHeld()); // nothing reached for an engine
}

TEST_F(RegToolTest, LibrariesThatCannotServeSayWhy)
{
    std::ofstream(m_install.PluginFolder() / "text.so") << "not a library";
    const std::string text = (m_install.PluginFolder() / "text.so").string();
    ExpectRows({
                   {{text}, 2, "Plugin file loading has failed.\n", "0x80100010"},
                   {{"-s", (m_install.PluginFolder() / "missing.so").string()}, 2, "", "0x80100010"},
                   {{""}, 2, "Plugin file loading has failed.\n", "0x80100010"}, // a name, if an empty one
                   {{KX_MODULE_WITHOUT_EXPORTS}, 3, "GetFunctionPtr for KxRegister failed\nRegistration has failed.\n",
                    "0x80100001"},
                   {{"-u", m_one}, 3, "GetFunctionPtr for KxUnRegister failed\nUnregistration has failed.\n",
                    "0x80100001"},
                   // The missing export is named even in silent mode.
                   {{"-s", "-u", m_one}, 3, "GetFunctionPtr for KxUnRegister failed\n", "0x80100001"},
    });
    EXPECT_FALSE(EngineLockHeld());
}

TEST_F(RegToolTest, RegistersAndUnregistersThroughTheRunningEngine)
{
    StartEngine();
    const fs::path outside = m_install.Home().Root() / "KxTestTwoClasses.so";
    fs::copy_file(m_install.Built("KxTestTwoClasses.so"), outside);

    Outcome o = Run({m_two});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "Plugin has been successfully registered.\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Registered(kBusClass), Kx::FromUtf8String(m_two));
    EXPECT_EQ(Registered(kParserClass), Kx::FromUtf8String(m_two));

    // -s -u file: unregistered silently, with the engine's status.
    o = Run({"-s", "-u", m_two});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(Registered(kBusClass), u"");
    EXPECT_EQ(Registered(kParserClass), u"");

    ExpectRows({
                   // Nothing left to remove: the engine's delete reports it.
                   {{"-u", m_two}, 4, "Unregistration has failed.\n", "0x8010000d"},
                   // A library outside the plug-in folder is refused by the engine.
                   {{outside.string()}, 4, "Registration has failed.\n", "0x80100004"},
                   {{"-u", "-s", m_two}, 4, "", "0x8010000d"},
                   {{m_one}, 0, "Plugin has been successfully registered.\n", nullptr},
    });
    EXPECT_EQ(Registered(kBusClass), u"");
    EXPECT_EQ(Registered(kStorageClass), Kx::FromUtf8String(m_one));
}

TEST_F(RegToolTest, ALibraryTheEngineRefusesNamesTheRuleItBreaksOnStandardError)
{
    StartEngine();
    const fs::path outside = m_install.Home().Root() / "KxTestOneClass.so";
    fs::copy_file(m_install.Built("KxTestOneClass.so"), outside);
    const fs::path shared = m_install.AddPlugin("KxTestOneClass.so", "KxShared.so");
    fs::permissions(shared, fs::perms::group_write, fs::perm_options::add);
    struct Case {
        fs::path file;
        const char* rule; // null: accepted, nothing on standard error
    };
    const Case cases[] = {
        {outside, "the file is not directly in the plug-in folder (<InstallPath>/plugins)"},
        {shared, "the file is writable by its group or by others"},
        {m_one, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        const Outcome o = Run({c.file.string()});
        if (!c.rule) {
            EXPECT_EQ(o.code, 0);
            EXPECT_EQ(o.err, "");
            continue;
        }
        // The tool's own text stays as it was; the rule goes to standard
        // error, on one line, before the result.
        EXPECT_EQ(o.code, 4);
        EXPECT_EQ(o.out, "Registration has failed.\n");
        const std::string line =
            "KxRegTool: the engine refused " + fs::canonical(c.file).string() + ": " + c.rule + "\n";
        EXPECT_EQ(o.err.substr(0, line.size()), line) << o.err;
        EXPECT_NE(o.err.find("KxRegTool: result 0x80100004"), std::string::npos) << o.err;
    }
}

TEST_F(RegToolTest, StartsAnEngineThatLeavesOnceIdle)
{
    m_install.LinkEngine(KX_ENGINE_PROGRAM);
    const auto started = std::chrono::steady_clock::now();
    const Outcome o = Run({"-s", m_one});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(Registered(kStorageClass), Kx::FromUtf8String(m_one));
    ASSERT_TRUE(EngineLockHeld());
    // No session was opened: the engine's idle time (10 s) ends it.
    ASSERT_TRUE(KxTest::WaitUntil("the started engine to leave", [] { return !EngineLockHeld(); },
                                  std::chrono::seconds(10) + KxTest::kEventDeadline));
    EXPECT_GE(KxTest::MsSince(started), 10000);
}

TEST_F(RegToolTest, AnEngineThatCannotBeStartedFailsTheRegistration)
{
    // The install folder has no engine program and none runs.
    ExpectRows({{{m_two}, 4, "Registration has failed.\n", "0x8010"}});
    EXPECT_FALSE(EngineLockHeld());
}
