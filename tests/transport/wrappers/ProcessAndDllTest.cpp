/*
 * Tests the process manager and the library wrapper on real processes and a real loadable module.
 * For processes, a result code alone does not show whether one was ended, so the test also waits
 * on the pid. The library test takes a single object through failed loads, a good load and a free,
 * and checks symbol lookup before, during and after.
 */
#include "KxDll.h"
#include "KxString.h"
#include "KxProcess.h"
#include "KxProcessManager.h"
#include "KxTestProgram.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using Kx::FromUtf8String;

TEST(ProcessManager, KillingAMissingProcessIsNotFound)
{
    CKxProcessManagerWin manager;
    // This pid lies far above the largest one Linux hands out, so it cannot belong to a process.
    // Pid 0 must be refused too, because kill() takes it to mean the caller's own process group.
    EXPECT_EQ(static_cast<uint32_t>(manager.KillProcess(0x7FFFFFF0u)), 0x8010000Du);
    EXPECT_EQ(manager.KillProcess(0), Kx::EKX_NOT_FOUND);
    uint32_t pid = 0;
    EXPECT_EQ(static_cast<uint32_t>(manager.StartProcess(u"", &pid)), 0x80100001u);
}

TEST(ProcessManager, KillByNameMatchesLetterCaseExactly)
{
    // Killing by name reaches every process of the user with that name, so
    // the program runs under a name no other test (nor anything else) uses:
    // a copy of the stand-in engine, which idles without a lock in this mode.
    KxTest::ScratchHome home;
    ASSERT_FALSE(home.Root().empty());
    const std::string name = "KxNamesake" + std::to_string(::getpid());
    std::string lower = name;
    // tolower is undefined for negative char values, hence the cast. "KxNamesake42" becomes
    // "kxnamesake42".
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::filesystem::path program = home.Root() / name;
    std::filesystem::copy_file(KX_FAKE_ENGINE_DIR "KxEngine", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    ::setenv("KX_FAKE_ENGINE_MODE", "anonymous", 1);

    CKxProcessManagerWin manager;
    uint32_t pid = 0;
    ASSERT_EQ(manager.StartProcess(FromUtf8String(program.string()), &pid), Kx::KX_OK);
    const auto listed = [&] {
        std::vector<ProcessEntry> list;
        EXPECT_EQ(manager.ListProcesses(&list), Kx::KX_OK);
        for (const ProcessEntry& e : list) {
            if (e.processId == pid)
                return e.moduleName;
        }
        // Spelled as a u16string because all returns of a lambda without a declared type must
        // agree with moduleName.
        return std::u16string(u"<gone>");
    };
    // Until the process is listed under its own name, a kill that misses it would prove nothing
    // about letter case.
    ASSERT_TRUE(KxTest::WaitUntil(name + " listed under its name", [&] { return listed() == FromUtf8String(name); }));

    // Success is expected even though no process matches, so only the timeout on the next line
    // shows that the program was spared.
    EXPECT_EQ(manager.KillProcessByName(FromUtf8String(lower)), Kx::KX_OK);
    EXPECT_EQ(Kx::Platform::WaitForProcessEnd(pid, 200), Kx::EKX_FAILED_TIMEOUT) << "a name in other letter case was killed";
    EXPECT_EQ(manager.KillProcessByName(FromUtf8String(name)), Kx::KX_OK);
    EXPECT_EQ(Kx::Platform::WaitForProcessEnd(pid, static_cast<uint32_t>(KxTest::kEventDeadline.count())), Kx::KX_OK)
        << name << " (pid " << pid << ") was not ended";
}

TEST(Dll, LoadsByPathAndFreesOnDestruction)
{
    CKxDllWin dll;
    EXPECT_EQ(dll.GetProcAddress("KxRegister"), nullptr);
    EXPECT_EQ(static_cast<uint32_t>(dll.Load(u"/nonexistent/plugin.so")), 0x80100010u);
    EXPECT_EQ(dll.Load(nullptr), Kx::EKX_FAILED);
    // The same object has just failed to load twice and must still be usable.
    ASSERT_EQ(dll.Load(FromUtf8String(KX_TEST_PLUGIN).c_str()), Kx::KX_OK) << dll.LoadError();
    auto reg = reinterpret_cast<int (*)(void*)>(dll.GetProcAddress("KxRegister"));
    ASSERT_NE(reg, nullptr);
    // The test module returns 7 for a null registrar and 0 for any other, so 7 shows that its
    // function really ran.
    EXPECT_EQ(reg(nullptr), 7);
    EXPECT_EQ(dll.GetProcAddress("KxUnregister"), nullptr);
    EXPECT_EQ(dll.Free(), Kx::KX_OK);
    EXPECT_EQ(dll.GetProcAddress("KxRegister"), nullptr);
    EXPECT_TRUE(dll.ModulePath().empty());
}
