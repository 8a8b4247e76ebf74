// A library import against cp(1) copying the same file:
//
//   BM_ImportVsCp  the common file repository imports one large media file
//                  (its content stream copied into the library's folder
//                  under a hidden name, then put in place) and cp copies it
//                  into a folder beside, without sharing blocks
//
// Each iteration runs both, who goes first alternating, and removes both
// copies again. Counters: the seconds of each, "ratio_import_to_cp" and the
// import's "MiB_per_s". The file is $KX_BENCH_IMPORT_MIB MiB (1024 unless
// set), made once below $KX_BENCH_DIR (else the working folder).

#include "KxBenchFolder.h"
#include "KxCommonFileRepository.h"
#include "KxDatabase.h"
#include "KxGenObject.h"
#include "KxResourceManager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Setup {
    KxBenchFolder scratch{"kx-import"};
    KxBenchFolder data{"kx-import-db"};
    std::string source, library, beside;
    CKxPtr<CKxCommonFileRepository> repo;
    CKxPtr<CKxGenObject> target;
    bool ok = false;

    Setup()
    {
        source = scratch.path + "/Source.mp3";
        library = scratch.path + "/Library";
        beside = scratch.path + "/Beside";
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
        CKxPtr<CKxDatabase> db(new CKxDatabase());
        db->SetFolder(QString::fromStdString(data.path + "/").toStdU16String());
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
    }

    double Import()
    {
        QString path = QString::fromStdString(source);
        CKxPtr<IKxObject> item;
        if (repo->GetFileObject(path, item.ResetForOutput(), 0) != Kx::KX_OK)
            return -1;
        const auto start = std::chrono::steady_clock::now();
        QString folder = QString::fromStdString(library);
        CKxPtr<IKxObject> added;
        if (repo->ImportFile(folder, item, target, 0, added.ResetForOutput(), nullptr) != Kx::KX_OK)
            return -1;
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

    double Copy()
    {
        const std::string to = beside + "/Source.mp3";
        const auto start = std::chrono::steady_clock::now();
        const int rc = std::system(("cp --reflink=never '" + source + "' '" + to + "'").c_str());
        const double seconds = Seconds(start);
        std::filesystem::remove(to);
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
    double importTotal = 0, cpTotal = 0;
    bool importFirst = true;
    for (auto _ : state) {
        double importSeconds = 0, cpSeconds = 0;
        if (importFirst) {
            importSeconds = setup.Import();
            cpSeconds = setup.Copy();
        } else {
            cpSeconds = setup.Copy();
            importSeconds = setup.Import();
        }
        importFirst = !importFirst;
        if (importSeconds == -2) {
            state.SkipWithError("the import made no whole copy of the source");
            return;
        }
        if (importSeconds < 0 || cpSeconds < 0) {
            state.SkipWithError("the import or cp failed");
            return;
        }
        state.SetIterationTime(importSeconds);
        importTotal += importSeconds;
        cpTotal += cpSeconds;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["import_s"] = importTotal / n;
    state.counters["cp_s"] = cpTotal / n;
    state.counters["ratio_import_to_cp"] = cpTotal > 0 ? importTotal / cpTotal : 0;
    state.counters["MiB_per_s"] = importTotal > 0 ? static_cast<double>(SizeMiB()) * n / importTotal : 0;
}
BENCHMARK(BM_ImportVsCp)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
