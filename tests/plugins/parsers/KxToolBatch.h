#pragma once
// exiftool and mutagen as second readers of a whole table of files at
// once. Both are interpreted programs that take a good part of a second to
// start, so a table test that started them once per value spent its time
// there. One exiftool process in -stay_open mode runs each command line on
// its own (no option carries over from one to the next) and answers each
// with exactly the standard output that command line would have given
// alone; mutagen-inspect lists many files in one run, each exactly as a
// run of its own would; and a Python reader script runs over many files in
// one interpreter, each run in fresh globals as `python3 -c script path`.
#include "KxTestTempDir.h"
#include "KxToolOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <fstream>
#include <string>
#include <vector>

namespace KxTest {

// The standard output of `exiftool <args>` for each entry, in order, from
// one exiftool process; its errors are dropped as with 2>/dev/null. An
// argument must not hold a line break (the argument file holds one a line).
inline std::vector<std::string> ExiftoolEach(const std::vector<std::vector<std::string>>& commands)
{
    std::vector<std::string> out(commands.size());
    if (commands.empty())
        return out;
    TempDir dir;
    const std::string argFile = (dir.Path() / "args").string();
    {
        std::ofstream args(argFile, std::ios::binary);
        for (size_t i = 0; i < commands.size(); ++i) {
            for (const std::string& arg : commands[i]) {
                EXPECT_EQ(arg.find_first_of("\r\n"), std::string::npos) << arg;
                args << arg << '\n';
            }
            args << "-execute" << i << '\n';
        }
        args << "-stay_open\nFalse\n";
        EXPECT_TRUE(args.good()) << argFile;
    }
    const std::string all = ToolOutput("exiftool -stay_open True -@ '" + argFile + "' 2>/dev/null");
    // Each command's output ends with "{ready<i>}" on a line of its own.
    size_t from = 0;
    for (size_t i = 0; i < commands.size(); ++i) {
        const std::string mark = "{ready" + std::to_string(i) + "}\n";
        const size_t at = all.find(mark, from);
        EXPECT_NE(at, std::string::npos) << "exiftool gave no answer to command " << i;
        if (at == std::string::npos)
            break;
        out[i] = all.substr(from, at - from);
        from = at + mark.size();
    }
    return out;
}

// The fields of one line of ffprobe's compact output (-of compact), by
// name: "stream|codec_type=audio|sample_rate=44100" gives codec_type and
// sample_rate.
inline std::map<std::string, std::string> CompactFields(const std::string& line)
{
    std::map<std::string, std::string> fields;
    size_t from = 0;
    while (from <= line.size()) {
        size_t to = line.find('|', from);
        if (to == std::string::npos)
            to = line.size();
        const std::string part = line.substr(from, to - from);
        const size_t eq = part.find('=');
        if (eq != std::string::npos)
            fields[part.substr(0, eq)] = part.substr(eq + 1);
        from = to + 1;
    }
    return fields;
}

// What `mutagen-inspect <path> 2>&1` lists for each path, in order, from
// one run over them all (each file's listing begins "-- <path>").
inline std::vector<std::string> MutagenInspectEach(const std::vector<std::string>& paths)
{
    std::vector<std::string> out(paths.size());
    if (paths.empty())
        return out;
    std::string command = "mutagen-inspect";
    for (const std::string& path : paths) {
        EXPECT_EQ(path.find_first_of("'\r\n"), std::string::npos) << path;
        command += " '" + path + "'";
    }
    const std::string all = ToolOutput(command + " 2>&1");
    std::vector<size_t> starts;
    size_t from = 0;
    for (const std::string& path : paths) {
        const size_t at = all.find("-- " + path + "\n", from);
        EXPECT_NE(at, std::string::npos) << "mutagen-inspect did not list " << path << ":\n" << all;
        starts.push_back(at == std::string::npos ? all.size() : at);
        from = std::min(starts.back(), all.size());
    }
    for (size_t i = 0; i < paths.size(); ++i)
        out[i] = all.substr(starts[i], (i + 1 < paths.size() ? starts[i + 1] : all.size()) - starts[i]);
    return out;
}

// The standard output of `python3 -c <script> <path> 2>/dev/null` for each
// path, in order, from one interpreter: each run gets fresh globals and
// sys.argv [-c, path], and ends where the script would have ended alone
// (sys.exit or an uncaught exception, whose trace is dropped).
inline std::vector<std::string> PythonEach(const std::string& script, const std::vector<std::string>& paths)
{
    std::vector<std::string> out(paths.size());
    if (paths.empty())
        return out;
    TempDir dir;
    const std::string scriptFile = (dir.Path() / "reader.py").string();
    const std::string runnerFile = (dir.Path() / "each.py").string();
    {
        std::ofstream(scriptFile, std::ios::binary) << script;
        std::ofstream(runnerFile, std::ios::binary)
            << "import sys\n"
               "code = compile(open(sys.argv[1], encoding='utf-8').read(), '<string>', 'exec')\n"
               "paths = sys.argv[2:]\n"
               "for i, path in enumerate(paths):\n"
               "    sys.argv = ['-c', path]\n"
               "    try:\n"
               "        exec(code, {'__name__': '__main__'})\n"
               "    except BaseException:\n"
               "        pass\n"
               "    sys.stdout.flush()\n"
               "    print('\\x1e' + str(i), flush=True)\n";
    }
    std::string command = "/usr/bin/python3 '" + runnerFile + "' '" + scriptFile + "'";
    for (const std::string& path : paths) {
        EXPECT_EQ(path.find_first_of("'\r\n"), std::string::npos) << path;
        command += " '" + path + "'";
    }
    const std::string all = ToolOutput(command + " 2>/dev/null");
    size_t from = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string mark = "\x1e" + std::to_string(i) + "\n";
        const size_t at = all.find(mark, from);
        EXPECT_NE(at, std::string::npos) << "python gave no answer for " << paths[i];
        if (at == std::string::npos)
            break;
        out[i] = all.substr(from, at - from);
        from = at + mark.size();
    }
    return out;
}

} // namespace KxTest
