#pragma once
// The sqlite3 tool as a second opinion on what a database file holds.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace KxTest {

// What the sqlite3 tool prints for `sql` on the file, without the final
// line break; `options` go before the file name.
inline std::string RunSqliteTool(const std::string& options, const std::string& file, const std::string& sql)
{
    const std::string command = "sqlite3 " + options + " '" + file + "' \"" + sql + "\" 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, pipe))
            out += buf;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// A query on the file, read-only.
inline std::string SqliteTool(const std::string& file, const std::string& sql)
{
    return RunSqliteTool("-readonly", file, sql);
}

// A change to the file behind its owner's back; what the tool prints.
inline std::string SqliteWrite(const std::string& file, const std::string& sql)
{
    return RunSqliteTool("", file, sql);
}

// A count the tool prints; -1 when it prints nothing.
inline int SqliteCount(const std::string& file, const std::string& sql)
{
    const std::string text = SqliteTool(file, sql);
    return text.empty() ? -1 : std::atoi(text.c_str());
}

} // namespace KxTest
