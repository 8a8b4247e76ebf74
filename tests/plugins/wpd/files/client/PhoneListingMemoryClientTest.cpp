// The engine's memory while a client lists large phone folders through the
// client library, in batches as the application does: a listing peaks no
// higher than a bound per child, listing a folder again keeps nothing more,
// and listing another folder keeps a small amount per child, so that the
// engine does not grow with everything ever listed in a session. The
// engine's resident memory is read from /proc (its peak reset before each
// listing): the bounds are of memory, not of time.
#include "PhoneClientFixture.h"

#include "KxObjectList.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace PhoneClientTest;

namespace {

constexpr uint32_t kMemoryListRefresh = 1;
constexpr uint32_t kMemoryBatch = 1000;
// Large enough that what is kept per child stands out from the engine's
// own start-up and the phone's set-up, small enough for CI.
constexpr int kChildren = 15000;
constexpr int kFolders = 2;

// Bounds per child of the folder listed, in KiB. A folder's first listing
// makes, writes and hands out an object per child and may peak that high
// over what the engine held before it; a folder listed after another may
// keep no more per child once its listing ended than the engine's caches
// of a child's ids take (the database's pages and the listing's objects
// are let go). A re-listing keeps nothing more.
constexpr uint64_t kFirstPeakPerChildKiB = 10;
constexpr uint64_t kKeptPerChildKiB = 1;
// What the allocator's and the database's pages may differ by from one
// listing to the next, whatever the folder's size.
constexpr uint64_t kSlackKiB = 8 * 1024;

struct Memory {
    uint64_t residentKiB = 0;
    uint64_t peakKiB = 0;
};

// The engine's resident memory now and at its peak since the last reset.
Memory EngineMemory(uint32_t pid)
{
    Memory m;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            m.residentKiB = std::stoull(line.substr(6));
        else if (line.rfind("VmHWM:", 0) == 0)
            m.peakKiB = std::stoull(line.substr(6));
    }
    return m;
}

// Starts the engine's peak over from what it holds now.
bool ResetPeak(uint32_t pid)
{
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// Whether the engine runs with a sanitizer's runtime, whose shadow memory
// and quarantine of freed blocks are no measure of the engine's own.
bool EngineSanitized(uint32_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libasan") != std::string::npos || line.find("libtsan") != std::string::npos)
            return true;
    }
    return false;
}

std::u16string FolderName(int f)
{
    const std::string name = "Large" + std::to_string(f);
    return std::u16string(name.begin(), name.end());
}

class PhoneListingMemory : public PhoneClient {
protected:
    void SetUp() override
    {
        PhoneClient::SetUp();
        for (int f = 0; f < kFolders; ++f) {
            std::u16string folderId;
            ASSERT_EQ(phone->AddFolder(PhoneId(u"Phone memory"), FolderName(f), &folderId), pd::Status::Ok);
            for (int i = 0; i < kChildren; ++i) {
                pd::Values v;
                const std::string file = "song" + std::to_string(i) + ".mp3";
                v.SetString(pd::kObjectOriginalFileName, std::u16string(file.begin(), file.end()));
                v.SetGuid(pd::kObjectContentType, pd::kContentTypeGenericFile);
                v.SetUInt64(pd::kObjectSize, 65536u + static_cast<uint64_t>(i));
                v.SetDate(pd::kObjectDateModified, 45000.0 + i / 86400.0);
                std::u16string id;
                ASSERT_EQ(phone->AddObject(folderId, v, &id), pd::Status::Ok);
            }
        }
    }

    // One listing from the phone, every child read in batches and let go
    // with its batch, the engine's peak reset before it: the engine's
    // memory once it ended (its peak that of the listing), and how many
    // children came.
    Memory ListAll(uint32_t pid, IKxObject* folder, uint32_t* read)
    {
        *read = 0;
        EXPECT_TRUE(ResetPeak(pid));
        CKxPtr<IKxObjectEnumerator> e;
        EXPECT_EQ(m_api.EnumObjectsBegin(m_api.Handle(), kMemoryListRefresh, folder, e.ResetForOutput()), KX_OK);
        if (!e)
            return {};
        for (;;) {
            CKxPtr<IKxObjectList> list;
            const Result r = e->EnumObjectsNextN(nullptr, kMemoryBatch, list.ResetForOutput());
            EXPECT_EQ(r, KX_OK);
            if (Failed(r) || !list || list->GetCount() == 0)
                break;
            *read += list->GetCount();
        }
        EXPECT_EQ(m_api.EnumObjectsEnd(e.Detach()), KX_OK);
        return EngineMemory(pid);
    }
};

// Two large folders, each listed first (every child new to the engine) and
// then again unchanged, in one session. The first listing peaks no higher
// than a bound per child over what the engine held before it; a re-listing
// leaves the engine holding what it held after the first; the second
// folder's listings keep no more per child than the bound and peak no
// higher than the first folder's did, plus what the first kept.
TEST_F(PhoneListingMemory, ListingAgainAndListingMoreFoldersKeepsTheEnginesMemoryBounded)
{
    std::vector<CKxPtr<IKxObject>> folders;
    for (int f = 0; f < kFolders; ++f) {
        folders.push_back(At({u"MyFiles", u"Phone memory", FolderName(f)}));
        ASSERT_TRUE(folders.back()) << f;
    }
    const uint32_t pid = KxClientTest::EnginePid();
    ASSERT_NE(pid, 0u);
    if (EngineSanitized(pid))
        GTEST_SKIP() << "the engine runs under a sanitizer";
    const Memory idle = EngineMemory(pid);
    ASSERT_NE(idle.residentKiB, 0u);

    Memory held = idle;
    uint64_t firstPeak = 0;
    for (int f = 0; f < kFolders; ++f) {
        SCOPED_TRACE("folder " + std::to_string(f));
        uint32_t read = 0;
        const Memory first = ListAll(pid, folders[static_cast<size_t>(f)], &read);
        ASSERT_EQ(read, static_cast<uint32_t>(kChildren));
        const Memory again = ListAll(pid, folders[static_cast<size_t>(f)], &read);
        ASSERT_EQ(read, static_cast<uint32_t>(kChildren));
        std::printf("engine KiB: idle %llu; folder %d held before %llu, first listing peak %llu, after %llu; "
                    "re-listing peak %llu, after %llu\n",
                    static_cast<unsigned long long>(idle.residentKiB), f,
                    static_cast<unsigned long long>(held.residentKiB), static_cast<unsigned long long>(first.peakKiB),
                    static_cast<unsigned long long>(first.residentKiB), static_cast<unsigned long long>(again.peakKiB),
                    static_cast<unsigned long long>(again.residentKiB));
        if (f == 0) {
            EXPECT_LE(first.peakKiB, held.residentKiB + kSlackKiB + kChildren * kFirstPeakPerChildKiB)
                << "the first listing's peak";
            firstPeak = first.peakKiB;
        } else {
            EXPECT_LE(first.residentKiB, held.residentKiB + kSlackKiB + kChildren * kKeptPerChildKiB)
                << "kept once another folder's listing ended";
            EXPECT_LE(first.peakKiB, firstPeak + kSlackKiB + kChildren * kKeptPerChildKiB)
                << "another folder's first listing peaks higher than the first folder's";
        }
        EXPECT_LE(again.residentKiB, first.residentKiB + kSlackKiB) << "kept once the re-listing ended";
        EXPECT_LE(again.peakKiB, std::max(first.peakKiB, firstPeak) + kSlackKiB) << "the re-listing's peak";
        held = again;
    }
}

} // namespace
