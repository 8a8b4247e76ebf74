#pragma once
// A fresh folder of the test's own (mode 0700, made by mkdtemp) in the
// temporary folder, which the test scripts give every run privately
// ($TMPDIR), or in a folder the test names; removed with everything in it
// when the object goes. Links inside are removed, never followed.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace KxTest {

// Where a folder that will hold local sockets is made: a socket's path is
// limited to 107 bytes, and the temporary folder of a test run may itself
// lie deep.
inline const std::filesystem::path kSocketFolderBase = "/tmp";

class TempDir {
public:
    TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
    // Throws when the folder cannot be made: the test stops before it could
    // write anywhere else.
    explicit TempDir(const std::filesystem::path& base)
    {
        std::string pattern = (base / "kx-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "no temporary folder in " + base.string());
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
        if (ec)
            ADD_FAILURE() << "cannot remove " << m_path << ": " << ec.message();
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, without a separator at the end.
    const std::filesystem::path& Path() const { return m_path; }
    std::string String() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
};

} // namespace KxTest
