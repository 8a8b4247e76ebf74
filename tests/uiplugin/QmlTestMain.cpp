// Runs the QML test files (TestCase) named on the command line, the way
// qmltestrunner does, but linked like every other test program of the build
// so that the plug-in built with sanitizers can be loaded into it. The tests
// get a private runtime folder of their own.

#include <QtQuickTest/quicktest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

int main(int argc, char** argv)
{
    std::string folder = (std::filesystem::temp_directory_path() / "kx-qmltest-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    const int result = quick_test_main(argc, argv, "uiplugin", nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
