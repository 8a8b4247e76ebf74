#pragma once
// Files a test lays out for the code under test to find.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace KxTest {

// Writes `bytes` as the whole file at `path`, making its folders first. A
// write that fails fails the test: a test whose file is not there would
// otherwise check something else than it says.
inline void WriteFile(const std::filesystem::path& path, std::string_view bytes = "data")
{
    std::error_code ignored; // a folder that cannot be made fails the write below
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    EXPECT_TRUE(out) << "could not write " << path;
}

} // namespace KxTest
