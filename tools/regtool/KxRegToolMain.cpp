// KxRegTool: registers the classes of one plug-in library with the engine,
// or with -u removes their registration.
//
//     KxRegTool [-u] [-s] plugin_file
//
// The library is loaded and its KxRegister (KxUnregister with -u) is called
// with a registrar that sends each class to the engine, which is started when
// none runs. Options are compared whole; the plug-in file must come last,
// and parsing stops at the first argument that breaks these rules. Unless -s
// is given, one closing message goes to standard output; the line naming a
// missing export is written even with -s.
//
// A process can return only 8 bits, so the exit status is a small number and
// the 32-bit result goes to standard error ("KxRegTool: result 0x80100004"),
// after a line naming the rule the engine applied when it refused the
// library's path:
//   0  the library's export succeeded (the engine stored or removed every class)
//   1  illegal options (the usage text)
//   2  the plug-in file could not be loaded
//   3  the library lacks the export
//   4  the registration or unregistration failed (engine unreachable, the
//      engine's refusal, or the export's own failure)
#include "KxDll.h"
#include "KxFolderInformation.h"
#include "KxObjectRegister.h"
#include "KxPluginExports.h"
#include "KxPluginFolder.h"
#include "KxString.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

enum ExitStatus { kExitOk = 0, kExitUsage = 1, kExitNotLoaded = 2, kExitNoExport = 3, kExitFailed = 4 };

void Say(const char* text)
{
    std::fputs(text, stdout);
}

// When the engine refused the module's path, the rule of the engine's the
// file breaks (it loads only a regular file, not a link, writable by its
// owner alone, directly in <InstallPath>/plugins), said on standard error:
// the tool's own answer is the engine's code alone.
void SayWhyRefused(const std::string& modulePath)
{
    CKxFolderWin folders;
    std::u16string folder;
    const char* rule = nullptr;
    if (Kx::Failed(folders.GetPluginFolder(&folder)))
        rule = "no install folder is set (InstallPath in the configuration file)";
    else
        rule = Kx::PluginRegistry::BrokenModulePathRule(Kx::ToUtf8String(folder), modulePath);
    if (rule)
        std::fprintf(stderr, "KxRegTool: the engine refused %s: %s\n", modulePath.c_str(), rule);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace Kx;
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    Result status = Kx::KX_OK;
    ExitStatus exit = kExitOk;
    bool silent = false;
    bool unregister = false;
    std::string file;
    bool haveFile = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-s") {
            silent = true;
        } else if (args[i] == "-u") {
            unregister = true;
        } else if (i + 1 == args.size() && (args[i].empty() || args[i][0] != '-')) {
            // An empty name is a file name too: one that does not load.
            file = args[i];
            haveFile = true;
        } else {
            break;
        }
    }
    // No plug-in file (no arguments at all, options only, or an argument
    // that broke the rules) is an illegal command line.
    if (!haveFile) {
        status = Kx::EKX_INVALID_PARAMETER;
        exit = kExitUsage;
    }

    CKxDllWin library;
    if (status == Kx::KX_OK && Failed(library.Load(FromUtf8String(file).c_str()))) {
        status = Kx::EKX_FAILED;
        exit = kExitNotLoaded;
    }
    CObjectRegister* registrar = new CObjectRegister();
    if (status == Kx::KX_OK) {
        registrar->SetModulePath(FromUtf8String(library.ModulePath()));
        const char* name = unregister ? Plugin::kUnregisterExport : Plugin::kRegisterExport;
        const auto run = reinterpret_cast<Plugin::RegisterFn>(library.GetProcAddress(name));
        if (run) {
            status = run(registrar);
            if (Failed(status))
                exit = kExitFailed;
            if (status == Kx::EKX_INVALID_PARAMETER && !unregister)
                SayWhyRefused(library.ModulePath());
        } else {
            Say(unregister ? "GetFunctionPtr for KxUnRegister failed\n" : "GetFunctionPtr for KxRegister failed\n");
            status = Kx::EKX_UNKNOWN_ERROR;
            exit = kExitNoExport;
        }
        IgnoreResult(library.Free()); // always succeeds
    }

    if (!silent) {
        if (!Failed(status)) {
            Say(unregister ? "Plugin has been successfully unregistered.\n"
                           : "Plugin has been successfully registered.\n");
        } else if (exit == kExitUsage) {
            Say("KxRegTool: illegal options\nusage: [-u] [-s] plugin_file\n       -u unregister plugin;\n"
                "       -s silent mode.\n");
        } else if (exit == kExitNotLoaded) {
            Say("Plugin file loading has failed.\n");
        } else {
            Say(unregister ? "Unregistration has failed.\n" : "Registration has failed.\n");
        }
    }
    if (Failed(status)) {
        const char* known = ResultName(status);
        std::fprintf(stderr, "KxRegTool: result 0x%08x%s%s%s\n", static_cast<uint32_t>(status), known ? " (" : "",
                     known ? known : "", known ? ")" : "");
    }
    registrar->Release();
    std::fflush(stdout);
    return exit;
}
