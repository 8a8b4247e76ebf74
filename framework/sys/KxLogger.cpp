#include "KxLogger.h"

#include "KxFolders.h"

#include <QSettings>

#include <cerrno>
#include <fcntl.h>
#include <iomanip>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx {

namespace {

bool LogsEnabled()
{
    // On Linux the application settings are the INI file
    // $XDG_CONFIG_HOME/Halvern/Kestrix.conf.
    QSettings settings(QStringLiteral("Halvern"), QStringLiteral("Kestrix"));
    return settings.value(QStringLiteral("LogsEnabled"), false).toBool();
}

// The log is a text file with Windows line ends: every line feed is written
// as carriage return and line feed.
std::string WithCrLf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Writes `text` so that one line object stays one line of the file, whatever
// a logged name holds: C0 control characters (line feed, carriage return,
// tab ...) and DEL become "\n", "\r", "\t" or "\xHH", the UTF-8 forms of the
// C1 controls and of the Unicode line and paragraph separators "\uHHHH", and
// a backslash "\\" (so an escape is never mistaken for text). Everything
// else passes unchanged.
void AppendEscaped(std::ostream& out, const char* text)
{
    static const char kHex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char c = *p;
        if (c == '\\') {
            out << "\\\\";
        } else if (c == '\n') {
            out << "\\n";
        } else if (c == '\r') {
            out << "\\r";
        } else if (c == '\t') {
            out << "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out << "\\x" << kHex[c >> 4] << kHex[c & 0xF];
        } else if (c == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F) {
            out << "\\u00" << kHex[p[1] >> 4] << kHex[p[1] & 0xF];
            ++p;
        } else if (c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
            out << (p[2] == 0xA8 ? "\\u2028" : "\\u2029");
            p += 2;
        } else {
            out << static_cast<char>(c);
        }
        ++p;
    }
}

void AppendToLogFile(const std::string& text)
{
    int dir = -1;
    if (Failed(Platform::OpenPrivateTempFolder(&dir)))
        return;
    const int fd = openat(dir, "kxcore.log", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    close(dir);
    if (fd < 0)
        return;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
        // One write per line keeps lines of concurrent writers whole.
        const std::string bytes = WithCrLf(text);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    }
    close(fd);
}

} // namespace

Logger::Logger() : m_data(std::make_shared<LogData>()) {}

Logger::Logger(LogData* data) : m_data(data ? std::shared_ptr<LogData>(data) : std::make_shared<LogData>()) {}

Logger::~Logger()
{
    try {
        const bool enabled = LogsEnabled();
        if (enabled && m_data && m_data.use_count() == 1) {
            m_data->text << std::endl;
            AppendToLogFile(m_data->text.str());
        }
    } catch (...) {
        // The log never fails its caller.
    }
}

void Logger::Separate()
{
    if (m_data->firstItem)
        m_data->firstItem = false;
    else if (m_data->spaces)
        m_data->text << ' ';
}

Logger& Logger::AppendText(const char* text)
{
    Separate();
    AppendEscaped(m_data->text, text ? text : "<NULL pointer to char>");
    return *this;
}

Logger& Logger::AppendHex(uint32_t value)
{
    Separate();
    m_data->savedFormat.copyfmt(m_data->text);
    m_data->text << "0x" << std::hex << std::nouppercase << std::setw(8) << std::setfill('0') << value;
    m_data->text.copyfmt(m_data->savedFormat);
    return *this;
}

Logger& Logger::AppendUInt(uint32_t value)
{
    Separate();
    m_data->text << value;
    return *this;
}

Logger& Logger::AppendString(std::nullptr_t)
{
    Separate();
    m_data->text << "<NULL pointer to IKxString>";
    return *this;
}

Logger& Logger::AppendQuotedUtf8(const char* utf8)
{
    Separate();
    if (utf8) {
        m_data->text << '"';
        AppendEscaped(m_data->text, utf8);
        m_data->text << '"';
    } else
        m_data->text << "<failed conversion to UTF-8>";
    return *this;
}

} // namespace Kx
