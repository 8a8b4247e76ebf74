#include "KxLibrary.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using Kx::Platform::Library;

TEST(Library, LoadsByPathAndFindsExports)
{
    Library lib;
    ASSERT_EQ(lib.Load(KX_TEST_MODULE), Kx::KX_OK) << lib.LastError();
    EXPECT_EQ(lib.Path(), std::filesystem::canonical(KX_TEST_MODULE).string());
    auto answer = reinterpret_cast<int (*)()>(lib.Symbol("KxTestAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(lib.Symbol("KxMissing"), nullptr);
    lib.Free();
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_EQ(lib.Symbol("KxTestAnswer"), nullptr);
}

TEST(Library, NeverSearchesTheLibraryPath)
{
    // The C library is on every search path, but not in the current folder.
    Library lib;
    ASSERT_EQ(::chdir(KX_TEST_MODULE_DIR), 0);
    EXPECT_EQ(lib.Load("libc.so.6"), Kx::EKX_FAILED);
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_FALSE(lib.LastError().empty());

    // A bare name is the file of that name in the current folder.
    const std::string name = std::filesystem::path(KX_TEST_MODULE).filename();
    ASSERT_EQ(lib.Load(name), Kx::KX_OK) << lib.LastError();
    EXPECT_EQ(lib.Path(), std::filesystem::canonical(KX_TEST_MODULE).string());
}

TEST(Library, RefusesWhatIsNotALibrary)
{
    Library lib;
    EXPECT_EQ(lib.Load(""), Kx::EKX_FAILED);
    EXPECT_EQ(lib.Load("/nonexistent/libx.so"), Kx::EKX_FAILED);
    EXPECT_EQ(lib.Load("/etc/hostname"), Kx::EKX_FAILED);
    EXPECT_FALSE(lib.IsLoaded());
}
