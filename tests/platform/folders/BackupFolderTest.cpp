// The application's backup folder: where it lies, that it is made, and
// that it is never the root of the file system.
#include "KxFolders.h"
#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(ApplicationBackupFolder, IsMadeBelowTheUserDataFolderAndNeverAtTheRoot)
{
    KxTest::TempDir tmp;
    ::setenv("XDG_DATA_HOME", (tmp.Path() / "data").c_str(), 1);
    std::string folder;
    ASSERT_EQ(Kx::Platform::ApplicationBackupFolder(&folder), Kx::KX_OK);
    EXPECT_EQ(folder, (tmp.Path() / "data" / "Halvern" / "Tandrel" / "Backups").string() + "/");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    std::ofstream(tmp.Path() / "file") << "x";
    for (const std::string& data : {std::string("/"), (tmp.Path() / "file").string()}) {
        SCOPED_TRACE(data);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        std::string out = "unchanged";
        EXPECT_EQ(Kx::Platform::ApplicationBackupFolder(&out), Kx::EKX_FAILED);
        EXPECT_EQ(out, "unchanged");
    }
    ::unsetenv("XDG_DATA_HOME");
}
