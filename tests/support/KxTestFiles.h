#pragma once
// Files a test lays out for the code under test to find, and reads back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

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

// The same for a container of bytes (QByteArray, std::vector<uint8_t>). Text
// takes the overload above: a string literal's array would bring its
// terminating NUL into the file.
template <class Bytes>
    requires(!std::is_convertible_v<const Bytes&, std::string_view>) && requires(const Bytes& b) {
        std::data(b);
        std::size(b);
    } && (sizeof(*std::data(std::declval<const Bytes&>())) == 1)
void WriteFile(const std::filesystem::path& path, const Bytes& bytes)
{
    const char* data = reinterpret_cast<const char*>(std::data(bytes));
    WriteFile(path, std::string_view(data, static_cast<size_t>(std::size(bytes))));
}

// The whole file at `path` (empty when it cannot be read), as a std::string
// or another container of bytes: one made from a pointer and a length
// (QByteArray) or from two iterators (std::vector<uint8_t>).
template <class Bytes = std::string>
Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if constexpr (std::is_same_v<Bytes, std::string>)
        return bytes;
    else if constexpr (std::is_constructible_v<Bytes, const char*, size_t>)
        return Bytes(bytes.data(), bytes.size());
    else
        return Bytes(bytes.begin(), bytes.end());
}

} // namespace KxTest
