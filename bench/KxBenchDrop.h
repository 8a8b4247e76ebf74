#pragma once
// What the drop benchmarks share: tagged mp3 files made from a fixture, the
// processor time of the benchmark and of the engine it started, and the
// removal of a drop's copies from the phone through the engine.
#include "AppEngineHarness.h"
#include "EngineErrorMapper.h"
#include "KxBenchCopy.h"
#include "KxObjectIds.h"
#include "KxTestTaggedMp3.h"
#include "KxAppUtilities.h"
#include "OperationResults.h"
#include "QKxApi.h"
#include "QKxGuid.h"
#include "QKxManageContext.h"
#include "QKxStorages.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace KxBench {

// The ids of this process's running children (the engine among them).
inline std::vector<pid_t> ChildPids()
{
    std::vector<pid_t> out;
    const pid_t me = getpid();
    std::error_code ec;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line))
            continue;
        const size_t close = line.rfind(')'); // the name may hold spaces
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        long long parent = 0;
        fields >> state >> parent;
        if (parent == me)
            out.push_back(static_cast<pid_t>(std::atoll(entry.path().filename().c_str())));
    }
    return out;
}

// Processor seconds (user and system) of this process and of its running
// children (the engine): what a drop costs the machine, whatever else runs.
inline double CpuSeconds()
{
    rusage self{};
    double seconds = 0;
    if (getrusage(RUSAGE_SELF, &self) == 0)
        seconds = static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                  static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const pid_t child : ChildPids()) {
        std::ifstream in("/proc/" + std::to_string(child) + "/stat");
        std::string line;
        if (!std::getline(in, line))
            continue;
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::string skip;
        for (int i = 0; i < 11; ++i)
            fields >> skip; // state .. cmajflt
        unsigned long long user = 0, system = 0;
        if (fields >> user >> system)
            seconds += static_cast<double>(user + system) / tick;
    }
    return seconds;
}

// An mp3 of `size` bytes with its own title (no two files are duplicates
// of each other on the phone).
inline std::string Track(const std::string& title, const std::string& audio, uint64_t size,
                         const std::string& artist = "Bench Artist", const std::string& album = "Bench Album")
{
    return KxTest::TaggedMp3(title, artist, album, audio, size);
}

// The application's engine harness with the audio parser, set up as the
// application starts (its failure texts built, its types registered); null,
// with *error set, when it does not start. *audio gets the audio frames of
// the mp3 fixture the songs are made of.
inline std::unique_ptr<KxTest::AppEngineHarness> StartHarness(const KxTest::AppEngineHarness::Built& built,
                                                              std::string* audio, std::string* error)
{
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    Kx::App::EngineErrorMapper::translateMessages();
    Kx::App::registerOperationMetaTypes();
    auto harness = std::make_unique<KxTest::AppEngineHarness>(built);
    if (!harness->Ready()) {
        *error = "the harness did not start";
        return nullptr;
    }
    harness->Install().AddPlugin("KxAVParser.so");
    std::ifstream in(std::filesystem::path(KX_MP3_FIXTURES) / "cbr.mp3", std::ios::binary);
    audio->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (audio->empty()) {
        *error = "no audio fixture";
        return nullptr;
    }
    return harness;
}

// Deletes a drop's copies from the phone through the engine, one batch on
// each folder that holds some (a library or a made folder), so that every
// drop meets the same phone; false when they are not all gone. Files dropped
// loose are items of the phone's music storage; the copies in a dropped
// folder made again are items of the phone's file storage.
inline bool DeleteCopies(Kx::App::QKxApi& api, const QUuid& phone, const Kx::App::UidList& ids)
{
    Kx::App::QKxStorageList media, files;
    if (ids.isEmpty() || api.getStorages(phone, Kx::App::guidToQUuid(Kx::App::KX_SERVICE_MULTIMEDIA), media) != Kx::KX_OK ||
        api.getStorages(phone, Kx::App::guidToQUuid(Kx::App::KX_SERVICE_FILES), files) != Kx::KX_OK)
        return false;
    std::vector<Kx::App::QKxStorage*> holders;
    for (Kx::App::QKxStorage* storage : std::as_const(media))
        if (storage->getType() == Kx::App::guidToQUuid(Kx::App::KX_STORAGE_MUSIC))
            holders.push_back(storage);
    for (Kx::App::QKxStorage* storage : std::as_const(files))
        holders.push_back(storage);
    if (holders.empty())
        return false;
    std::vector<std::pair<std::unique_ptr<Kx::App::QKxObject>, Kx::App::UidList>> batches; // holder -> its items
    for (const QUuid& id : ids) {
        Kx::App::QKxObject* item = nullptr;
        Kx::Result found = Kx::EKX_NOT_FOUND;
        for (Kx::App::QKxStorage* storage : holders) {
            delete item;
            item = nullptr;
            found = storage->getStorageObject(id, &item);
            if (found == Kx::KX_OK && item)
                break;
        }
        if (found != Kx::KX_OK || !item) {
            delete item;
            std::fprintf(stderr, "a copy was not found to delete: %s\n",
                         Kx::App::resultCodeName(static_cast<uint32_t>(found)).toStdString().c_str());
            return false;
        }
        std::unique_ptr<Kx::App::QKxObject> owned(item);
        Kx::App::QKxObject* parent = nullptr;
        const Kx::Result up = owned->getParentObject(&parent);
        if (up != Kx::KX_OK || !parent) {
            std::fprintf(stderr, "a copy's folder was not found: %s\n",
                         Kx::App::resultCodeName(static_cast<uint32_t>(up)).toStdString().c_str());
            return false;
        }
        std::unique_ptr<Kx::App::QKxObject> holder(parent);
        auto same = std::find_if(batches.begin(), batches.end(),
                                 [&](const auto& b) { return b.first->getOid() == holder->getOid(); });
        if (same == batches.end())
            batches.emplace_back(std::move(holder), Kx::App::UidList{id});
        else
            same->second << id;
    }
    bool ok = true;
    for (auto& [holder, items] : batches) {
        auto* container = qobject_cast<Kx::App::QKxContainerObject*>(holder.get());
        Kx::App::QKxContainerObject wrapped(holder.get());
        Kx::App::QKxContainerObject* target = container ? container : &wrapped;
        Kx::App::QKxManageContext context;
        bool done = target->manageObjects(context) == Kx::KX_OK;
        for (const QUuid& id : std::as_const(items))
            done = done && context.deleteObject(id, 0) == Kx::KX_OK;
        const Kx::Result committed = done ? context.commit() : Kx::EKX_FAILED;
        context.release();
        if (committed != Kx::KX_OK)
            std::fprintf(stderr, "the delete of %d copies in %s failed: %s\n", static_cast<int>(items.size()),
                         holder->getName().toStdString().c_str(),
                         Kx::App::resultCodeName(static_cast<uint32_t>(committed)).toStdString().c_str());
        ok = ok && committed == Kx::KX_OK;
    }
    return ok;
}

} // namespace KxBench
