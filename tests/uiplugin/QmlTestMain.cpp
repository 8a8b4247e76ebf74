// Runs the QML test files (TestCase) named on the command line, the way
// qmltestrunner does, but linked like every other test program of the build
// so that the plug-in built with sanitizers can be loaded into it. The tests
// get a private runtime folder of their own.

#include "KxTestTempDir.h"

#include <QtQuickTest/quicktest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    const KxTest::TempDir runtime(KxTest::kSocketFolderBase);
    setenv("XDG_RUNTIME_DIR", runtime.String().c_str(), 1);
    return quick_test_main(argc, argv, "uiplugin", nullptr);
}
