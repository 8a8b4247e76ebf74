// One QGuiApplication for the whole test program, made after the private
// runtime folder is in place (Qt checks that folder when it starts).

#include "KxTestRuntimeDir.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <memory>

KX_TEST_PRIVATE_RUNTIME_DIR();

namespace {

class GuiApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { m_app = std::make_unique<QGuiApplication>(m_argc, m_argv); }
    void TearDown() override { m_app.reset(); }

private:
    int m_argc = 1;
    char m_name[10] = "test_ui";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QGuiApplication> m_app;
};

::testing::Environment* const kGuiApplication = ::testing::AddGlobalTestEnvironment(new GuiApplicationEnvironment);

} // namespace
