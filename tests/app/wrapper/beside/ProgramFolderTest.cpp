// A client library in the running program's folder comes first, before the
// install places of the settings.
#include "CKxAPI.h"
#include "KxTestProgram.h"
#include "QKxApi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace Kx::App;

namespace fs = std::filesystem;

TEST(BinderProgramFolder, TheProgramsFolderComesFirst)
{
    KxTest::ScratchHome home;
    ASSERT_FALSE(home.Root().empty());
    fs::create_directories(home.Root() / "config" / "Halvern");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Initialize runs. It offers a rival install folder for the program's own to win against.
    std::ofstream(home.Root() / "config" / "Halvern" / "Kestrix.conf") << "InstallPath=" KX_STUB_FULL_DIR "\n";
    ::setenv("KX_MACHINE_CONFIG", (home.Root() / "machine.conf").c_str(), 1);

    const fs::path beside = fs::canonical("/proc/self/exe").parent_path() / "libKxAPI.so";
    ASSERT_TRUE(fs::exists(beside));
    QKxApi api;
    ASSERT_EQ(api.Initialize(), Kx::KX_OK);
    // modulePath is made canonical like beside, so a symbolic link in either path can't cause a
    // false mismatch.
    EXPECT_EQ(fs::canonical(Kx::CKxAPI::instance().modulePath()), beside);
    EXPECT_EQ(api.Terminate(), Kx::KX_OK);
    EXPECT_FALSE(Kx::CKxAPI::instance().isLoaded());
}
