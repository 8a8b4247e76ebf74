// One framework log call is one line of the file, whatever the logged texts
// and names hold: line breaks and other control characters are escaped.

#include "KxLogger.h"
#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Stands for an IKxString: the log reads only its UTF-8 form.
struct FakeString {
    const char* utf8;
    const char* ToUtf8() { return utf8; }
};

// The settings' location is fixed by Qt at first use: the scratch folder and
// the settings are made before any test runs.
class EscapeEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir.emplace();
        scratch = dir->Path();
        setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
        fs::create_directories(scratch / "config" / "Halvern");
        std::ofstream(scratch / "config" / "Halvern" / "Kestrix.conf") << "[General]\nLogsEnabled=true\n";
        fs::create_directories(scratch / "run");
        fs::permissions(scratch / "run", fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (scratch / "run").c_str(), 1);
    }
    void TearDown() override { dir.reset(); }
    static inline std::optional<KxTest::TempDir> dir;
    static inline fs::path scratch;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new EscapeEnvironment);

std::string LogText()
{
    std::ifstream in(EscapeEnvironment::scratch / "run" / "kestrix" / "kxcore.log", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

TEST(LoggerEscape, TextsAndNamesStayOnTheirLine)
{
    struct Case {
        const char* text;    // logged through AppendText
        const char* name;    // logged through AppendString
        const char* written; // the file's line, without its CRLF
    };
    const Case cases[] = {
        {"plain", "name", "plain \"name\""},
        {"two\nlines", "a\r\nb", "two\\nlines \"a\\r\\nb\""},
        {"tab\there", "bell\x07", "tab\\there \"bell\\x07\""},
        {"del\x7f", "esc\x1b[31m", "del\\x7f \"esc\\x1b[31m\""},
        {"back\\slash", "C:\\x", "back\\\\slash \"C:\\\\x\""},
        // C1 NEL and the Unicode line separator in UTF-8; other text passes.
        {"nel\xc2\x85", "ls\xe2\x80\xa8 caf\xc3\xa9", "nel\\u0085 \"ls\\u2028 caf\xc3\xa9\""},
    };
    size_t at = 0;
    for (const Case& c : cases) {
        FakeString name{c.name};
        Kx::Logger().AppendText(c.text).AppendString(&name);
        const std::string log = LogText();
        const std::string line = std::string(c.written) + "\r\n";
        ASSERT_EQ(log.substr(at), line) << c.text;
        at = log.size();
    }
}
