/*
 * Checks what a framework log call leaves on disk: the exact bytes of a line, when the setting
 * allows it, and in which file and folder it lands. A call builds its line in a Kx::Logger object,
 * and the line reaches the file when the last copy of that object is destroyed, so a temporary has
 * written its line by the end of its statement. One scratch folder and one settings path serve the
 * whole program, while the fixture gives each test its own runtime folder through the environment.
 * A test therefore writes the settings first, logs, and then reads the file back.
 */
#include "KxLogger.h"
#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The settings' location is fixed by Qt at first use, so the whole program
// gets one scratch folder with the configuration home in it, set up before
// any test runs.
class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The optional ties the folder object's life to SetUp and TearDown instead of to static
        // initialization and destruction.
        dir.emplace();
        scratch = dir->Path();
        // The last argument replaces a value that is already set, so the settings of the user
        // running the tests are not read.
        setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    }
    void TearDown() override { dir.reset(); }
    static inline std::optional<KxTest::TempDir> dir;
    static inline fs::path scratch;
};

// The initializer runs before main, which registers the environment in time for the test run.
// GoogleTest takes ownership of the object and deletes it, so nothing here may do so.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

// Stands for an IKxString: the log reads only its UTF-8 form.
struct FakeString {
    const char* utf8;
    const char* ToUtf8() { return utf8; }
};

// A file that can't be opened gives an empty string, so a missing log shows up as a mismatch with
// the expected text and not as an error of its own.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Each test name gives its own folder, so one test's log can't be read by another.
        // create_directories returns false for a folder that already exists, so a leftover of the
        // same name stops the test here.
        m_runtime = LogEnvironment::scratch / ("run-" + name);
        ASSERT_TRUE(fs::create_directories(m_runtime));
        // Sets the mode to exactly 0700 whatever the umask left; the tests of refused folders then
        // change one property at a time.
        fs::permissions(m_runtime, fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
        // Where the runtime folder is refused, the log falls back to TMPDIR:
        // keep that inside the scratch folder too.
        fs::create_directories(m_runtime / "fallback");
        setenv("TMPDIR", (m_runtime / "fallback").c_str(), 1);
    }
    // The settings file is shared by the tests, and removing it gives the next one a start without
    // settings. Removing a file that doesn't exist is no error, so tests that wrote none pass
    // through here too.
    void TearDown() override { fs::remove(SettingsPath()); }

    static fs::path SettingsPath() { return fs::path(getenv("XDG_CONFIG_HOME")) / "Halvern" / "Kestrix.conf"; }
    static void WriteSettings(const std::string& content)
    {
        fs::create_directories(SettingsPath().parent_path());
        // The stream is a temporary, closed at the end of the statement, so the content is
        // complete before the next log call reads it.
        std::ofstream(SettingsPath(), std::ios::binary | std::ios::trunc) << content;
    }
    static void EnableLogs() { WriteSettings("[General]\nLogsEnabled=true\n"); }
    fs::path LogPath() const { return m_runtime / "kestrix" / "kxcore.log"; }

    fs::path m_runtime;
};

} // namespace

TEST_F(LoggerTest, LinesAreWrittenByteForByte)
{
    EnableLogs();
    FakeString ab{"ab"};
    FakeString song{"Song"};
    FakeString unconvertible{nullptr};
    struct Case {
        std::function<void()> log;
        std::string line;
    };
    // Items are joined by one space, and hexadecimal numbers have eight lowercase digits: 255
    // becomes 0x000000ff. An empty text still counts as an item, which is why the line with the
    // null text ends in a space before its CRLF. Each case is a function so that its logger is
    // gone, and its line written, when the function returns.
    const Case cases[] = {
        {[] { Kx::Logger().AppendText("EnumObjectsBegin(): Failed! retVal:").AppendHex(0x8010000D); },
         "EnumObjectsBegin(): Failed! retVal: 0x8010000d\r\n"},
        {[&] {
             Kx::Logger()
                 .AppendText("CommitChanges(): Operation failed! retVal:")
                 .AppendHex(0x80100010u)
                 .AppendText("opertype:")
                 .AppendUInt(5)
                 .AppendText("name:")
                 .AppendString(&song);
         },
         "CommitChanges(): Operation failed! retVal: 0x80100010 opertype: 5 name: \"Song\"\r\n"},
        // The hexadecimal format does not stick to the next number.
        {[] { Kx::Logger().AppendHex(255).AppendUInt(255).AppendHex(0).AppendUInt(4294967295u); },
         "0x000000ff 255 0x00000000 4294967295\r\n"},
        {[&] { Kx::Logger().AppendString(&ab); }, "\"ab\"\r\n"},
        {[] { Kx::Logger().AppendString(nullptr).AppendString(static_cast<FakeString*>(nullptr)); },
         "<NULL pointer to IKxString> <NULL pointer to IKxString>\r\n"},
        {[&] { Kx::Logger().AppendString(&unconvertible); }, "<failed conversion to UTF-8>\r\n"},
        {[] { Kx::Logger().AppendText(nullptr).AppendText(""); }, "<NULL pointer to char> \r\n"},
        {[] { Kx::Logger().AppendText("two\nlines"); }, "two\\nlines\r\n"}, // one call, one line
        {[] { Kx::Logger(); }, "\r\n"},
    };
    std::string expected;
    for (const Case& c : cases) {
        c.log();
        expected += c.line;
        // The whole file is compared after each case, so a rewritten earlier line fails as well as
        // a wrong new one.
        EXPECT_EQ(ReadAll(LogPath()), expected); // each line appended at once, none lost
    }
}

TEST_F(LoggerTest, NothingIsWrittenWhileTheSettingIsOffOrMissing)
{
    // The null entry stands for no settings file and must come first, because the later entries
    // leave a file behind. The last entry has the right key in another section, which must not
    // count.
    const char* const settings[] = {nullptr, "[General]\nLogsEnabled=false\n", "[General]\nLogsEnabled=0\n",
                                    "[General]\nOtherSetting=true\n", "[Elsewhere]\nLogsEnabled=true\n"};
    for (const char* content : settings) {
        if (content)
            WriteSettings(content);
        Kx::Logger().AppendText("hidden");
        // Not even an empty log file may be created while logging is off.
        EXPECT_FALSE(fs::exists(LogPath())) << (content ? content : "(no settings file)");
    }
}

TEST_F(LoggerTest, SettingIsReadAgainForEveryLine)
{
    EnableLogs();
    Kx::Logger().AppendText("one");
    // The three contents written in this test are 27, 28 and 24 bytes long, so each differs in
    // size from the one before it.
    WriteSettings("[General]\nLogsEnabled=false\n");
    Kx::Logger().AppendText("two");
    // Qt notices a changed file by its size and time; a new size makes the
    // change visible even within the same clock tick.
    WriteSettings("[General]\nLogsEnabled=1\n");
    Kx::Logger().AppendText("three");
    EXPECT_EQ(ReadAll(LogPath()), "one\r\nthree\r\n");
}

TEST_F(LoggerTest, CopiesShareOneLineWrittenByTheLastOfThem)
{
    EnableLogs();
    {
        Kx::Logger first;
        first.AppendText("shared");
        {
            // The copy adds to the same line as the first object, and its end writes nothing
            // because the first still holds the line. The file appears only after the outer block,
            // with the items in the order they were appended.
            Kx::Logger second(first);
            second.AppendUInt(1);
        }
        EXPECT_FALSE(fs::exists(LogPath()));
        first.AppendUInt(2);
    }
    EXPECT_EQ(ReadAll(LogPath()), "shared 1 2\r\n");
}

TEST_F(LoggerTest, LineObjectTakesOverGivenLineData)
{
    EnableLogs();
    // There is no delete here because the logger built from the pointer takes the data over. With
    // firstItem false, the 7 is set off from the prepared text by a space.
    auto* data = new Kx::Logger::LogData;
    data->text << "prepared";
    data->firstItem = false;
    Kx::Logger(data).AppendUInt(7);
    EXPECT_EQ(ReadAll(LogPath()), "prepared 7\r\n");
}

TEST_F(LoggerTest, LogIsAPrivateFileInAPrivateFolder)
{
    EnableLogs();
    Kx::Logger().AppendText("x");
    struct stat folder {}, file {};
    // lstat describes the entry itself, so a symbolic link could not pass for the folder or the
    // file. The mask 07777 also covers the set-id and sticky bits, not just the permissions.
    ASSERT_EQ(lstat((m_runtime / "kestrix").c_str(), &folder), 0);
    ASSERT_EQ(lstat(LogPath().c_str(), &file), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_uid, geteuid());
}

TEST_F(LoggerTest, WithoutARuntimeFolderTheLogGoesToAPerUserFolderInTmpdir)
{
    EnableLogs();
    unsetenv("XDG_RUNTIME_DIR");
    const fs::path tmp = m_runtime / "tmp";
    fs::create_directories(tmp);
    // The trailing slash checks that the folder name is joined correctly to such a value. For user
    // id 1000 the log is expected in kestrix-1000 below it. SetUp sets both variables again for
    // the next test.
    setenv("TMPDIR", (tmp.string() + "/").c_str(), 1);
    Kx::Logger().AppendText("x");
    unsetenv("TMPDIR");
    const fs::path folder = tmp / ("kestrix-" + std::to_string(geteuid()));
    EXPECT_EQ(ReadAll(folder / "kxcore.log"), "x\r\n");
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
}

TEST_F(LoggerTest, LinksAndOpenFoldersAreNotWrittenThrough)
{
    EnableLogs();
    const fs::path outside = m_runtime / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "victim", std::ios::binary) << "keep";

    // A link in place of the log file.
    fs::create_directories(m_runtime / "kestrix");
    // The folder has the mode the log accepts, so only the link in place of the file can be what
    // stops the write.
    fs::permissions(m_runtime / "kestrix", fs::perms::owner_all);
    fs::create_symlink(outside / "victim", LogPath());
    Kx::Logger().AppendText("x");
    EXPECT_EQ(ReadAll(outside / "victim"), "keep");
    // Removes the link, not its target. Left in place, it would make the next exists check true,
    // since that follows links.
    fs::remove(LogPath());

    // A folder others may enter.
    fs::permissions(m_runtime / "kestrix", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    Kx::Logger().AppendText("x");
    EXPECT_FALSE(fs::exists(LogPath()));

    // A link in place of the folder.
    fs::remove_all(m_runtime / "kestrix");
    // The target gets mode 0700 so that its permissions can't be the reason for the refusal,
    // leaving only the link.
    fs::permissions(outside, fs::perms::owner_all);
    fs::create_directory_symlink(outside, m_runtime / "kestrix");
    Kx::Logger().AppendText("x");
    EXPECT_FALSE(fs::exists(outside / "kxcore.log"));
}

TEST_F(LoggerTest, FolderOfAnotherUserIsNotUsed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a folder of another user needs root";
    EnableLogs();
    const fs::path folder = m_runtime / "kestrix";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    // Only the owner differs from a folder the log would accept, as the mode is already 0700. Root
    // could write there regardless, so a missing log shows that ownership itself is checked.
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    Kx::Logger().AppendText("x");
    EXPECT_FALSE(fs::exists(LogPath()));
}
