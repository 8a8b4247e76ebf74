// The start-up's pieces that need no window: version text, language codes,
// the switches, the file log, the engine wait after an update and the
// GUI-test hook.
#include "AppLanguage.h"
#include "AppLog.h"
#include "AppMain.h"
#include "AppRunner.h"
#include "AppVersion.h"
#include "EngineStopAfterUpdate.h"
#include "KxTestProgram.h"
#include "KxTestTempDir.h"
#include "TestHook.h"

#include <gtest/gtest.h>

#include <QDebug>
#include <QFile>
#include <QThread>

#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Kx::App;

namespace {

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

} // namespace

// Before anything of the start-up ran, the export hands out the comma form;
// the start-up's own text is the dotted one.
TEST(AppVersion, GetVersionBeforeStartIsCommaForm)
{
    EXPECT_STREQ(get_version(), "1,1,280,2527");
    EXPECT_EQ(moduleVersionText(), QStringLiteral("1.1.280.2527"));
}

TEST(AppVersion, EachThreadKeepsItsOwnBytes)
{
    const char* mine = get_version();
    const std::string before = mine;
    std::string other;
    QThread* thread = QThread::create([&] { other = get_version(); });
    thread->start();
    thread->wait();
    delete thread;
    EXPECT_EQ(other, before);
    EXPECT_EQ(std::string(mine), before); // not replaced by the other thread's call
}

TEST(AppLanguage, CodeForSettingValue)
{
    const struct {
        const char* value;
        const char* code;
    } cases[] = {
        {"3082", "es-419"}, // Spanish, sub-language 3
        {"1034", "es"},     // Spanish, sub-language 1
        {"2052", "zh"},     // Chinese, sub-language 2
        {"1028", "zh-TW"},  {"3076", "zh-HK"}, {"1033", "en-US"}, {"2057", "en"}, {"3084", "fr-CA"},
        {"1046", "pt-BR"},  {"2070", "pt-PT"}, {"1035", "fi"},    {"1086", "ms"},  {"1050", "en"},
        {"dansk", "en"},    {"", "en"},        {"-1", "en"},      {"0x409", "en"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(uiLanguageCodeFor(QString::fromLatin1(c.value)), QString::fromLatin1(c.code)) << c.value;
}

TEST(AppRunnerSwitches, NoShowIsExactAndUpdatedIsAnyCaseAfterTheProgram)
{
    const struct {
        QStringList arguments;
        bool show;
        bool updated;
    } cases[] = {
        {{"prog"}, true, false},
        {{"prog", "--noshow"}, false, false},
        {{"prog", "--NOSHOW"}, true, false},
        {{"prog", "--noshow", "UpDaTeD"}, false, true},
        {{"prog", "updated"}, true, true},
        {{"updated"}, true, false}, // the program path alone never counts
        {{"prog", "updated-now"}, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppRunner::showAtStart(c.arguments), c.show) << c.arguments.join(u' ').toStdString();
        EXPECT_EQ(AppRunner::announcesUpdate(c.arguments), c.updated) << c.arguments.join(u' ').toStdString();
    }
}

TEST(AppLog, OnlyExactTrueTurnsItOn)
{
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"true", true}, {"True", false}, {"TRUE", false}, {" true", false}, {"1", false}, {"", false},
                 {"false", false}};
    for (const auto& c : cases)
        EXPECT_EQ(AppLog::enabledBy(QString::fromLatin1(c.value)), c.on) << c.value;
}

class AppLogFile : public ::testing::Test {
protected:
    void TearDown() override
    {
        qInstallMessageHandler(nullptr);
        AppLog::closeFile();
    }
    std::filesystem::path logPath(const char* version) const
    {
        return m_home.Root() / "run" / "kestrix" / ("Tandrel_debug_log_" + std::string(version) + ".txt");
    }
    KxTest::ScratchHome m_home;
};

// The log of a run starts empty at start-up, is the user's alone, and each
// message is one line of time stamp, thread name and kind.
TEST_F(AppLogFile, EmptiedAtStartPrivateAndOneLinePerMessage)
{
    std::filesystem::create_directories(logPath("9.9").parent_path());
    std::filesystem::permissions(logPath("9.9").parent_path(), std::filesystem::perms::owner_all);
    writeFile(logPath("9.9"), "line of an earlier run\n");
    ::chmod(logPath("9.9").c_str(), 0644);

    ASSERT_TRUE(AppLog::installFileLog(QStringLiteral("9.9")));
    EXPECT_EQ(readFile(logPath("9.9")), "") << "emptied before any message";
    struct stat st {};
    ASSERT_EQ(::stat(logPath("9.9").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    QThread::currentThread()->setObjectName(QStringLiteral("GUI thread"));
    qDebug() << "first";
    qWarning() << "second";
    QThread* worker = QThread::create([] { qCritical() << "third"; });
    worker->start();
    worker->wait();
    delete worker;
    // Hostile text (a phone's name, a forwarded argument) cannot forge a
    // line of its own.
    qDebug().noquote() << "name\n01.01.2020 00:00:00.000 -- GUI thread -- Debug: forged\r\x1b[2J";

    const std::string text = readFile(logPath("9.9"));
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line))
        all.push_back(line);
    ASSERT_EQ(all.size(), 4u) << text;
    EXPECT_NE(all[0].find(" -- GUI thread -- Debug: first "), std::string::npos) << all[0];
    EXPECT_NE(all[1].find(" -- GUI thread -- Warning: second"), std::string::npos) << all[1];
    EXPECT_NE(all[2].find(" -- Thread: "), std::string::npos) << all[2];
    EXPECT_NE(all[2].find(" -- Critical: third"), std::string::npos) << all[2];
    EXPECT_NE(all[3].find("Debug: name\\n01.01.2020 00:00:00.000 -- GUI thread -- Debug: forged\\r\\x1b[2J "),
              std::string::npos)
        << all[3];
    // "dd.MM.yyyy hh:mm:ss.zzz -- "
    EXPECT_EQ(all[0].size() > 27 ? all[0].substr(23, 4) : std::string(), " -- ") << all[0];
}

// A link put where the log goes is never followed: its target stays as it
// was and no message reaches it.
TEST_F(AppLogFile, LinkInPlaceOfTheFileIsNotFollowed)
{
    std::filesystem::create_directories(logPath("9.8").parent_path());
    std::filesystem::permissions(logPath("9.8").parent_path(), std::filesystem::perms::owner_all);
    const std::filesystem::path target = m_home.Root() / "home" / "precious.txt";
    writeFile(target, "keep me\n");
    std::filesystem::create_symlink(target, logPath("9.8"));

    EXPECT_FALSE(AppLog::installFileLog(QStringLiteral("9.8")));
    qDebug() << "must not land in the target";
    EXPECT_EQ(readFile(target), "keep me\n");
}

namespace {

// A listener on a local socket path, as the engine's end point is.
class DummyEndPoint {
public:
    explicit DummyEndPoint(const std::filesystem::path& path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
               && ::listen(m_fd, 4) == 0;
    }
    ~DummyEndPoint()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        std::filesystem::remove(m_path);
    }
    bool ok() const { return m_ok; }

private:
    std::filesystem::path m_path;
    int m_fd = -1;
    bool m_ok = false;
};

} // namespace

// After an installed update the shut-down tool runs once, then the engine's
// end point is probed after each pause: at most 10 probes, fewer once it is
// gone; a missing tool only changes the logged code.
TEST(EngineStopAfterUpdate, RunsToolOnceAndProbesAtMostTenTimes)
{
    KxTest::TempDir dir(KxTest::kSocketFolderBase);
    const std::filesystem::path runs = dir.Path() / "runs.txt";
    const std::filesystem::path endPoint = dir.Path() / "Cmd_engine";
    const std::filesystem::path tool = dir.Path() / "KxShutDown";
    const std::filesystem::path closingTool = dir.Path() / "KxShutDownThatStops";
    writeFile(tool, "#!/bin/sh\necho run >> '" + runs.string() + "'\nexit 3\n");
    writeFile(closingTool, "#!/bin/sh\necho run >> '" + runs.string() + "'\nrm -f '" + endPoint.string() + "'\n");
    ::chmod(tool.c_str(), 0700);
    ::chmod(closingTool.c_str(), 0700);

    const struct {
        const char* what;
        std::filesystem::path tool;
        bool listener;
        int exitCode;
        int probes;
        bool gone;
    } cases[] = {
        {"engine stays", tool, true, 3, 10, false},
        {"engine already gone", tool, false, 3, 1, true},
        {"tool stops the engine", closingTool, true, 0, 1, true},
        {"tool missing", dir.Path() / "absent", true, -2, 10, false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(runs);
        std::optional<DummyEndPoint> listener;
        if (c.listener) {
            listener.emplace(endPoint);
            ASSERT_TRUE(listener->ok()) << c.what;
        }
        EngineStopConfig config;
        config.shutDownProgram = QString::fromStdString(c.tool.string());
        config.engineEndPoint = QString::fromStdString(endPoint.string());
        config.pauseMs = 5;
        const EngineStopReport report = stopEngineAfterUpdate(config);
        EXPECT_EQ(report.toolExitCode, c.exitCode) << c.what;
        EXPECT_EQ(report.probes, c.probes) << c.what;
        EXPECT_EQ(report.engineGone, c.gone) << c.what;
        EXPECT_EQ(readFile(runs), c.exitCode == -2 ? "" : "run\n") << c.what;
    }
}

// The outside GUI-test tool's hook library is loaded only by builds made for
// it; any other build ignores the variable, even when the library is there.
TEST(TestHook, LoadedOnlyInBuildsMadeForIt)
{
    ASSERT_EQ(::setenv("SQUISH_PREFIX", KX_TEST_HOOK_PREFIX, 1), 0);
    TestHookEntry entry = resolveTestHook("squishqtbuiltinhook_init_hooking");
#if KX_GUI_TEST_HOOK
    ASSERT_NE(entry, nullptr);
    entry();
    EXPECT_STREQ(std::getenv("KX_TEST_HOOK_CALLED"), "1");
    EXPECT_EQ(resolveTestHook("no_such_entry"), nullptr);
#else
    EXPECT_EQ(entry, nullptr);
#endif
    ::unsetenv("SQUISH_PREFIX");
    EXPECT_EQ(resolveTestHook("squishqtbuiltinhook_init_hooking"), nullptr);
}
