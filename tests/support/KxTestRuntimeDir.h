#pragma once
// Gives a test program a private XDG_RUNTIME_DIR (a fresh 0700 folder) for
// its whole run, so that end points of parallel test programs never meet and
// nothing lands in the user's real runtime folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

class KxTestRuntimeDir : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kx-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_path = tmpl;
        setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    static const std::string& Path() { return m_path; }

private:
    static inline std::string m_path;
};

// Registers the environment once per test program.
#define KX_TEST_PRIVATE_RUNTIME_DIR() \
    static ::testing::Environment* const kx_runtime_dir_env = ::testing::AddGlobalTestEnvironment(new KxTestRuntimeDir)
