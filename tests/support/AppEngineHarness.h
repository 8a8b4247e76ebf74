#pragma once
// The application's engine harness: the real KxEngine started by the real
// client library from a scratch install, under a private home of the
// test's own, with the file-system plug-in on that home's Music, Pictures
// and Videos folders and the phone plug-in on simulated phones kept in a
// private folder ("KX_SIMULATED_PHONES"). The phones are made and driven
// from the test process with the KxSimPhone tool, so a fault the test sets
// (a write failing on the N-th object, the phone leaving, busy calls) is
// met by the engine, another process. Header-only: a suite passes the
// built programs' paths.

#include "KxEngineProcess.h"
#include "KxPluginTestInstall.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace KxTest {

// A file's bytes; empty when it cannot be read.
inline std::string FileBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class AppEngineHarness {
public:
    struct Built {
        std::string engine;     // KxEngine
        std::string api;        // libKxAPI.so
        std::string pluginDir;  // the folder holding KxFileSystem.so and KxWpdPlugin.so
        std::string simPhone;   // KxSimPhone
    };
    static constexpr const char* kPhonesEnv = "KX_SIMULATED_PHONES";
    // The folder of the media-player stand-in (platform/mediaplayer).
    static constexpr const char* kMediaPlayerEnv = "KX_MEDIAPLAYER_DIR";

    // What the engine loads beyond the file-system and phone plug-ins (all
    // from the same plug-in folder).
    struct Extras {
        // The parser plug-ins: media files get their tags and thumbnails.
        bool parsers = false;
        // The media-player connector over the stand-in player kept in
        // MediaPlayerFolder(); the folder starts empty (a player with an
        // empty library). Without it no player is configured.
        bool mediaPlayer = false;
        // The iTunes connector; it finds its library only where the machine
        // configuration names the program (KX_MACHINE_CONFIG).
        bool iTunes = false;
    };

    explicit AppEngineHarness(Built built) : AppEngineHarness(std::move(built), Extras{}) {}
    AppEngineHarness(Built built, Extras extras) : m_built(std::move(built)), m_install(m_built.pluginDir)
    {
        if (!m_install.Ready())
            return;
        // The engine outlives the test's pauses however slow the machine.
        ::setenv("KX_ENGINE_IDLE_MS", "600000", 1);
        namespace fs = std::filesystem;
        for (const fs::path& folder : {Music(), Pictures(), Videos(), Phones()}) {
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::owner_all);
        }
        m_install.AddPlugin("KxFileSystem.so");
        m_install.AddPlugin("KxWpdPlugin.so");
        if (extras.parsers) {
            m_install.AddPlugin("KxAVParser.so");
            m_install.AddPlugin("KxImageParser.so");
        }
        if (extras.mediaPlayer) {
            m_install.AddPlugin("KxWMP.so");
            fs::create_directories(MediaPlayerFolder());
            fs::permissions(MediaPlayerFolder(), fs::perms::owner_all);
            ::setenv(kMediaPlayerEnv, MediaPlayerFolder().c_str(), 1);
            m_mediaPlayerSet = true;
        }
        if (extras.iTunes)
            m_install.AddPlugin("KxiTunes.so");
        m_install.LinkEngine(m_built.engine);
        fs::create_symlink(m_built.api, m_install.InstallFolder() / "libKxAPI.so");
        ::setenv(kPhonesEnv, Phones().c_str(), 1);
        m_ready = true;
    }
    ~AppEngineHarness()
    {
        EndEngineLeftRunning();
        ::unsetenv(kPhonesEnv);
        if (m_mediaPlayerSet)
            ::unsetenv(kMediaPlayerEnv);
    }
    AppEngineHarness(const AppEngineHarness&) = delete;
    AppEngineHarness& operator=(const AppEngineHarness&) = delete;

    bool Ready() const { return m_ready; }
    const PluginInstall& Install() const { return m_install; }
    std::filesystem::path Home() const { return m_install.Home().Root() / "home"; }
    std::filesystem::path Music() const { return Home() / "Music"; }
    std::filesystem::path Pictures() const { return Home() / "Pictures"; }
    std::filesystem::path Videos() const { return Home() / "Videos"; }
    std::filesystem::path Phones() const { return m_install.Home().Root() / "phones"; }
    std::filesystem::path Phone(const std::string& name) const { return Phones() / name; }
    std::filesystem::path MediaPlayerFolder() const { return m_install.Home().Root() / "mediaplayer"; }

    // A file of the PC's media folders (made with its parents).
    std::filesystem::path AddLocalFile(const std::filesystem::path& folder, const std::string& name,
                                       const std::string& bytes) const
    {
        std::filesystem::create_directories(folder);
        const std::filesystem::path file = folder / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    // KxSimPhone with `args`; its standard output in *out.
    ::testing::AssertionResult SimPhone(const std::vector<std::string>& args, std::string* out = nullptr) const
    {
        const std::string outFile = (m_install.Home().Root() / "simphone.out").string();
        const std::string errFile = (m_install.Home().Root() / "simphone.err").string();
        Program tool;
        if (!tool.StartWithOutput(m_built.simPhone, args, outFile, errFile))
            return ::testing::AssertionFailure() << "KxSimPhone did not start";
        int code = -1;
        ::testing::AssertionResult ended = tool.WaitForExit(&code);
        if (!ended)
            return ended;
        if (out)
            *out = FileBytes(outFile);
        if (code != 0) {
            std::string line;
            for (const std::string& a : args)
                line += " " + a;
            return ::testing::AssertionFailure() << "KxSimPhone" << line << " ended with " << code << ": "
                                                 << FileBytes(errFile);
        }
        return ::testing::AssertionSuccess();
    }

    // A new phone in the phones folder; `extra` goes to "create" as it is.
    ::testing::AssertionResult MakePhone(const std::string& name, const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> args{"create", Phone(name).string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return SimPhone(args);
    }

    // A file with these bytes under `parent` ("Phone memory/Music") that
    // the phone lets be replaced and deleted.
    ::testing::AssertionResult AddPhoneFile(const std::string& phone, const std::string& parent,
                                            const std::string& name, const std::string& bytes) const
    {
        const std::filesystem::path local = m_install.Home().Root() / ("phonefile-" + name);
        std::ofstream(local, std::ios::binary) << bytes;
        ::testing::AssertionResult added = SimPhone({"add-file", Phone(phone).string(), parent, local.string(), name});
        if (!added)
            return added;
        return SimPhone({"can-delete", Phone(phone).string(), parent + "/" + name, "on"});
    }

    // Replaces the phone's faults ("" clears them); the rules are those of
    // KxSimControl.h, counted from now on.
    ::testing::AssertionResult SetFaults(const std::string& phone, const std::string& text) const
    {
        const std::filesystem::path file = m_install.Home().Root() / "faults.txt";
        std::ofstream(file) << text << "\n";
        return SimPhone({"faults", Phone(phone).string(), file.string()});
    }

    // The phone's call counters by name ("write", "create-data", ...).
    std::map<std::string, uint64_t> Counters(const std::string& phone) const
    {
        std::string text;
        std::map<std::string, uint64_t> out;
        if (!SimPhone({"counters", Phone(phone).string()}, &text))
            return out;
        std::istringstream lines(text);
        std::string name;
        uint64_t n = 0;
        while (lines >> name >> n)
            out[name] = n;
        return out;
    }

private:
    Built m_built;
    PluginInstall m_install;
    bool m_ready = false;
    bool m_mediaPlayerSet = false;
};

} // namespace KxTest
