#pragma once
// The sqlite3 command-line tool as a second reader of what the engine
// stored: its output for one statement, and SQL pieces for the id table.

#include "KxGuid.h"

#include <cstdio>
#include <string>

namespace KxTest {

// What a shell command line writes to its standard output.
inline std::string ToolOutput(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

// The sqlite3 tool's output for `sql` on `file` (its errors included).
inline std::string Sqlite3(const std::string& file, const std::string& sql)
{
    return ToolOutput("sqlite3 -separator '|' '" + file + "' \"" + sql + "\" 2>&1");
}

// SQL for the id-table row of a GUID.
inline std::string RowOf(const Kx::Guid& id)
{
    return "(SELECT ROWID FROM omtable WHERE oidhi=" + std::to_string(static_cast<int64_t>(id.Low()))
           + " AND oidlo=" + std::to_string(static_cast<int64_t>(id.High())) + ")";
}

// SQL for the text form of the GUID in an id-table row.
inline std::string IdText(const std::string& alias)
{
    return "printf('%016x-%016x', " + alias + ".oidhi, " + alias + ".oidlo)";
}

} // namespace KxTest
