#pragma once
// The sqlite3 tool as a second opinion on what a database file holds.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace KxTest {

// What the sqlite3 tool prints for a query on the file (read-only), without
// the final line break.
inline std::string SqliteTool(const std::string& file, const std::string& sql)
{
    const std::string command = "sqlite3 -readonly '" + file + "' \"" + sql + "\" 2>&1";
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

// A count the tool prints; -1 when it prints nothing.
inline int SqliteCount(const std::string& file, const std::string& sql)
{
    const std::string text = SqliteTool(file, sql);
    return text.empty() ? -1 : std::atoi(text.c_str());
}

} // namespace KxTest
