#include "KxDll.h"
#include "KxString.h"
#include "KxProcess.h"
#include "KxProcessManager.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

using Kx::FromUtf8String;

TEST(ProcessManager, KillingAMissingProcessIsNotFound)
{
    CKxProcessManagerWin manager;
    EXPECT_EQ(static_cast<uint32_t>(manager.KillProcess(0x7FFFFFF0u)), 0x8010000Du);
    EXPECT_EQ(manager.KillProcess(0), EKX_NOT_FOUND);
    uint32_t pid = 0;
    EXPECT_EQ(static_cast<uint32_t>(manager.StartProcess(u"", &pid)), 0x80100001u);
}

TEST(ProcessManager, KillByNameMatchesLetterCaseExactly)
{
    // The stand-in engine idles without a lock in this mode.
    ::setenv("KX_FAKE_ENGINE_MODE", "anonymous", 1);
    CKxProcessManagerWin manager;
    uint32_t pid = 0;
    ASSERT_EQ(manager.StartProcess(FromUtf8String(KX_FAKE_ENGINE_DIR "KxEngine"), &pid), KX_OK);
    const auto listed = [&] {
        std::vector<ProcessEntry> list;
        EXPECT_EQ(manager.ListProcesses(&list), KX_OK);
        for (const ProcessEntry& e : list) {
            if (e.processId == pid)
                return e.moduleName;
        }
        return std::u16string(u"<gone>");
    };
    for (int i = 0; i < 500 && listed() != u"KxEngine"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(listed(), u"KxEngine");

    EXPECT_EQ(manager.KillProcessByName(u"kxengine"), KX_OK);
    EXPECT_EQ(Kx::Platform::WaitForProcessEnd(pid, 200), EKX_FAILED_TIMEOUT);
    EXPECT_EQ(manager.KillProcessByName(u"KxEngine"), KX_OK);
    EXPECT_EQ(Kx::Platform::WaitForProcessEnd(pid, 5000), KX_OK);
}

TEST(Dll, LoadsByPathAndFreesOnDestruction)
{
    CKxDllWin dll;
    EXPECT_EQ(dll.GetProcAddress("KxRegister"), nullptr);
    EXPECT_EQ(static_cast<uint32_t>(dll.Load(u"/nonexistent/plugin.so")), 0x80100010u);
    EXPECT_EQ(dll.Load(nullptr), EKX_FAILED);
    ASSERT_EQ(dll.Load(FromUtf8String(KX_TEST_PLUGIN).c_str()), KX_OK) << dll.LoadError();
    auto reg = reinterpret_cast<int (*)(void*)>(dll.GetProcAddress("KxRegister"));
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg(nullptr), 7);
    EXPECT_EQ(dll.GetProcAddress("KxUnregister"), nullptr);
    EXPECT_EQ(dll.Free(), KX_OK);
    EXPECT_EQ(dll.GetProcAddress("KxRegister"), nullptr);
    EXPECT_TRUE(dll.ModulePath().empty());
}
