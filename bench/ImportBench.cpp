// A library import against cp(1) copying the same file:
//
//   BM_ImportVsCp  the common file repository imports one large media file
//                  of a "MyFiles" drive (the drive's file object, whose
//                  content stream is the file, copied into the library's
//                  folder under a hidden name, synced, then put in place)
//                  and cp copies it into a folder beside, without sharing
//                  blocks
//
// Each iteration runs both, who goes first alternating, and removes both
// copies again. Counters: the seconds of each, "ratio_import_to_cp" and the
// import's "MiB_per_s". The file is $KX_BENCH_IMPORT_MIB MiB (1024 unless
// set), made once below $KX_BENCH_DIR (else the working folder), which is
// mounted as a drive of its own through the test volume back end, as the
// import suite does. cp does not sync; the import does (one fsync of the
// copy and of its folder), so "cp_sync_s" times cp followed by sync(1) of
// the copy as well, and "ratio_import_to_cp_sync" compares with that.

#include "FakeParserEngine.h"
#include "FakeVolumeBackend.h"
#include "KxBenchFolder.h"
#include "KxCommonFileRepository.h"
#include "KxDatabase.h"
#include "KxFileSystemService.h"
#include "KxGenObject.h"
#include "KxResourceManager.h"
#include "KxString.h"
#include "RealDatabaseEngineAccess.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr Kx::Guid kServiceId = Kx::Guid::FromString("{edcd47dd-b69d-dd04-8c20-d779f197899c}");
constexpr Kx::Guid kLibraryId = Kx::Guid::FromString("{7e57b005-be11-4000-8000-000000000001}");

uint64_t SizeMiB()
{
    const char* env = std::getenv("KX_BENCH_IMPORT_MIB");
    const long value = env ? std::atol(env) : 0;
    return value > 0 ? static_cast<uint64_t>(value) : 1024;
}

// A result's code as eight hex digits, for the skip message.
std::string Hex(Kx::Result result)
{
    char code[16];
    std::snprintf(code, sizeof code, "%08x", static_cast<uint32_t>(result));
    return code;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Setup {
    KxBenchFolder scratch{"kx-import"};
    KxBenchFolder data{"kx-import-db"};
    std::string root, source, library, beside;
    std::shared_ptr<FakeVolumeBackend> volumes = std::make_shared<FakeVolumeBackend>();
    std::shared_ptr<Kx::Platform::VolumeBackend> previous;
    CKxPtr<KxTest::FakeParserEngine> parser{new KxTest::FakeParserEngine()};
    CKxPtr<KxTest::RealDatabaseParserAccess> access;
    CKxPtr<CKxFileSystemService> drives;
    CKxPtr<CKxCommonFileRepository> repo;
    CKxPtr<CKxGenObject> target;
    bool ok = false;
    std::string failure; // what went wrong, for the skip message

    Setup()
    {
        root = std::filesystem::canonical(scratch.path).string();
        source = root + "/Source.mp3";
        library = root + "/Library";
        beside = root + "/Beside";
        std::filesystem::create_directories(library);
        std::filesystem::create_directories(beside);
        {
            std::ofstream out(source, std::ios::binary);
            std::vector<char> block(1 << 20);
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>(i * 131 + 7);
            for (uint64_t i = 0; i < SizeMiB() && out; ++i)
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            if (!out)
                return;
        }
        // The scratch folder is a drive of its own, as in the import suite.
        volumes->mountTable = "20 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                              "21 20 8:17 / " + root + " rw,relatime shared:2 - ext4 /dev/sdb1 rw\n";
        volumes->devices = {{"/dev/sda1", {"sda1", "sda", false, true, "", "", {}}},
                            {"/dev/sdb1", {"sdb1", "sdb", false, true, "", "", {}}}};
        volumes->spaces = {{"/", {1000, 400}}, {root, {1000, 400}}};
        previous = Kx::Platform::SetVolumeBackend(volumes);
        const std::u16string dataFolder = QString::fromStdString(data.path + "/").toStdU16String();
        // The real database with the test parser engine, as in the import suite:
        // the drive types its files through a parser engine.
        access.Assign(new KxTest::RealDatabaseParserAccess(dataFolder, parser.Get()));
        drives.Assign(new CKxFileSystemService());
        if (drives->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(access.Get())) != Kx::KX_OK ||
            drives->Initialize() != Kx::KX_OK)
            return;

        CKxPtr<CKxDatabase> db(new CKxDatabase());
        db->SetFolder(dataFolder);
        const std::u16string name = Kx::FormatObjectId(Kx::Repository::kRepositoryObjectId);
        if (db->Open(kServiceId, name.c_str(), Kx::Db::kOpenResources, nullptr) != Kx::KX_OK)
            return;
        repo.Assign(new CKxCommonFileRepository());
        repo->SetDatabase(db);
        target.Assign(new CKxGenObject());
        ok = repo->Start() == Kx::KX_OK && target->SetClass(Kx::kClassContainer) == Kx::KX_OK &&
             target->SetOid(kLibraryId) == Kx::KX_OK;
    }
    ~Setup()
    {
        if (repo)
            Kx::IgnoreResult(repo->Shutdown()); // the figures are taken already
        if (drives)
            Kx::IgnoreResult(drives->Uninitialize()); // idem
        drives.Release();
        if (previous)
            Kx::Platform::SetVolumeBackend(previous);
    }

    // The drive's file object of the source, as a client hands it over.
    CKxPtr<IKxObject> SourceObject()
    {
        CKxPtr<IKxFileSystemService> files;
        CKxPtr<IKxObject> out;
        if (drives->QueryInterface(IID_IKxFileSystemService, reinterpret_cast<void**>(files.ResetForOutput())) !=
                Kx::KX_OK ||
            !files)
            return out;
        CKxPtr<CKxString> text(new CKxString(QString::fromStdString(source).toStdU16String().c_str()));
        const Kx::Result found = files->GetObjectByPath(text, out.ResetForOutput());
        if (found != Kx::KX_OK) {
            failure = "the drive gave no object for the source: 0x" + Hex(found);
            out.Release();
        }
        return out;
    }

    double Import()
    {
        CKxPtr<IKxObject> item = SourceObject();
        if (!item)
            return -1;
        const auto start = std::chrono::steady_clock::now();
        QString folder = QString::fromStdString(library);
        CKxPtr<IKxObject> added;
        const Kx::Result imported = repo->ImportFile(folder, item, target, 0, added.ResetForOutput(), nullptr);
        if (imported != Kx::KX_OK) {
            failure = "the import answered 0x" + Hex(imported);
            return -1;
        }
        const double seconds = Seconds(start);
        // Only a whole copy counts: an import that made a shorter file
        // measured nothing.
        std::error_code ec;
        uintmax_t copied = 0;
        for (const auto& entry : std::filesystem::directory_iterator(library, ec)) {
            if (entry.is_regular_file(ec))
                copied += entry.file_size(ec);
            std::filesystem::remove(entry.path(), ec);
        }
        return copied == SizeMiB() << 20 ? seconds : -2;
    }

    // cp alone, or cp and a sync of its copy (what the import does too).
    double Copy(bool synced)
    {
        const std::string to = beside + "/Source.mp3";
        const std::string command = "cp --reflink=never '" + source + "' '" + to + "'" +
                                    (synced ? " && sync '" + to + "'" : std::string());
        const auto start = std::chrono::steady_clock::now();
        const int rc = std::system(command.c_str());
        const double seconds = Seconds(start);
        std::filesystem::remove(to);
        if (rc != 0)
            failure = "cp failed: " + command;
        return rc == 0 ? seconds : -1;
    }
};

void BM_ImportVsCp(benchmark::State& state)
{
    CKxBufResourceManager::InstallAsDefault();
    Setup setup;
    if (!setup.ok) {
        state.SkipWithError("the source file or the repository could not be made");
        return;
    }
    double importTotal = 0, cpTotal = 0, cpSyncTotal = 0;
    int turn = 0;
    for (auto _ : state) {
        // The three in turn, each first once every three iterations.
        double seconds[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const int which = (turn + k) % 3;
            seconds[which] = which == 0 ? setup.Import() : setup.Copy(which == 2);
        }
        turn = (turn + 1) % 3;
        if (seconds[0] == -2) {
            state.SkipWithError("the import made no whole copy of the source");
            return;
        }
        if (seconds[0] < 0 || seconds[1] < 0 || seconds[2] < 0) {
            state.SkipWithError(setup.failure.c_str());
            return;
        }
        state.SetIterationTime(seconds[0]);
        importTotal += seconds[0];
        cpTotal += seconds[1];
        cpSyncTotal += seconds[2];
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["import_s"] = importTotal / n;
    state.counters["cp_s"] = cpTotal / n;
    state.counters["cp_sync_s"] = cpSyncTotal / n;
    state.counters["ratio_import_to_cp"] = cpTotal > 0 ? importTotal / cpTotal : 0;
    state.counters["ratio_import_to_cp_sync"] = cpSyncTotal > 0 ? importTotal / cpSyncTotal : 0;
    state.counters["MiB_per_s"] = importTotal > 0 ? static_cast<double>(SizeMiB()) * n / importTotal : 0;
}
BENCHMARK(BM_ImportVsCp)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
