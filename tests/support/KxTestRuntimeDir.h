#pragma once
// Gives a test program a private XDG_RUNTIME_DIR (a fresh 0700 folder) for
// its whole run, so that end points of parallel test programs never meet and
// nothing lands in the user's real runtime folder.

#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

class KxTestRuntimeDir : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_dir.emplace(KxTest::kSocketFolderBase);
        m_path = m_dir->String();
        setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
    }
    void TearDown() override { m_dir.reset(); }
    static const std::string& Path() { return m_path; }

private:
    std::optional<KxTest::TempDir> m_dir;
    static inline std::string m_path;
};

// Registers the environment once per test program.
#define KX_TEST_PRIVATE_RUNTIME_DIR() \
    static ::testing::Environment* const kx_runtime_dir_env = ::testing::AddGlobalTestEnvironment(new KxTestRuntimeDir)
