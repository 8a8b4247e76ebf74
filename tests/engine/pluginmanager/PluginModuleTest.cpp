// A plug-in built with cmake/KxPlugin.cmake shows nothing but its exports:
// the framework it carries stays its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// The names `nm -D --defined-only` lists for the module.
std::set<std::string> DefinedDynamicSymbols(const std::string& module)
{
    std::set<std::string> names;
    FILE* p = ::popen(("nm -D --defined-only '" + module + "' 2>&1").c_str(), "r");
    if (!p)
        return names;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (fields >> address >> kind >> name)
            names.insert(name);
        else
            names.insert("unreadable line: " + std::string(line));
    }
    ::pclose(p);
    return names;
}

} // namespace

TEST(PluginModule, ExportsTheFourEntryPointsOnly)
{
    const std::string folder = KX_TEST_PLUGIN_DIR;
    EXPECT_EQ(DefinedDynamicSymbols(folder + "/KxTestTwoClasses.so"),
              (std::set<std::string>{"KxGetModuleVersion", "KxLoadObject", "KxRegister", "KxUnregister"}));
    EXPECT_EQ(DefinedDynamicSymbols(folder + "/KxTestOneClass.so"),
              (std::set<std::string>{"KxLoadObject", "KxRegister"}));
}
