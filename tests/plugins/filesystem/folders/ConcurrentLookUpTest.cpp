// Look-ups of one service from several threads at once (two client sessions
// each run their commands on a thread of their own): every look-up answers
// the object of its path, each path keeps one id, and no thread is handed
// a drive, folder or database another thread has let go.
#include "FsTreeFixture.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace FsTest;

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 15;

class ConcurrentLookUp : public Tree {
protected:
    void SetUp() override
    {
        Tree::SetUp();
        for (int i = 0; i < kRounds; ++i)
            WriteFile(m_root / "shared" / ("s" + std::to_string(i)) / "f.mp3", "x");
        for (int t = 0; t < kThreads; ++t)
            for (int i = 0; i < kRounds; ++i)
                WriteFile(m_root / ("own" + std::to_string(t)) / ("o" + std::to_string(i) + ".mp3"), "y");
        WriteFile(m_root / "known" / "k.mp3", "z");
    }

    // Runs `work(thread)` on kThreads threads started together.
    template <class Work>
    void Together(Work work)
    {
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                work(t);
            });
        for (auto& thread : threads)
            thread.join();
    }

    // What a thread saw: the id of each path it looked up.
    struct Seen {
        std::map<std::string, Guid> ids;
        std::vector<std::string> failures;
    };
    void Look(const std::string& path, Seen& seen)
    {
        CKxPtr<IKxObject> object;
        const Kx::Result r = ByPath(path, object);
        if (r != Kx::KX_OK || !object) {
            seen.failures.push_back(path + ": " + std::to_string(static_cast<uint32_t>(r)));
            return;
        }
        const Guid id = OidOf(object);
        auto [at, fresh] = seen.ids.emplace(path, id);
        if (!fresh && at->second != id)
            seen.failures.push_back(path + ": a second id");
    }

    // Every thread's ids agree with one another and with the database.
    void ExpectOneIdPerPath(const std::vector<Seen>& seen)
    {
        std::map<std::string, Guid> all;
        for (const Seen& s : seen) {
            for (const std::string& f : s.failures)
                ADD_FAILURE() << f;
            for (const auto& [path, id] : s.ids) {
                auto [at, fresh] = all.emplace(path, id);
                EXPECT_TRUE(fresh || at->second == id) << path;
            }
        }
        for (const auto& [path, id] : all) {
            Guid recorded;
            ASSERT_EQ(Database()->FindObjectByKey(QString::fromStdString(path).toStdU16String().c_str(), &recorded),
                      Kx::KX_OK)
                << path;
            EXPECT_EQ(recorded, id) << path;
        }
    }
};

} // namespace

// Each thread looks up paths no one has looked up (its own and ones the
// others look up at the same moment) and a path that is known, on a
// service whose drives have not been listed yet, and on one whose drives a
// client lists afresh meanwhile.
TEST_F(ConcurrentLookUp, ThreadsLookingUpNewAndKnownPathsEachGetTheOneObjectOfThePath)
{
    const struct {
        const char* name;
        bool listedFirst;
        bool relistMeanwhile;
    } cases[] = {
        {"drives not listed yet", false, false},
        {"drives listed", true, false},
        {"drives listed afresh meanwhile", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.listedFirst)
            ASSERT_TRUE(Drive());
        std::vector<Seen> seen(kThreads);
        Together([&](int t) {
            for (int i = 0; i < kRounds; ++i) {
                if (c.relistMeanwhile && t == 0) {
                    const auto drives = ListOf(CKxPtr<IKxObjectEnumerator>(EnumeratorOf(m_service)));
                    if (drives.size() != 2)
                        seen[t].failures.push_back("drives listed: " + std::to_string(drives.size()));
                }
                Look(P("shared/s" + std::to_string(i) + "/f.mp3"), seen[t]);
                Look(P("own" + std::to_string(t) + "/o" + std::to_string(i) + ".mp3"), seen[t]);
                Look(P("known/k.mp3"), seen[t]);
                Look(P("shared/s" + std::to_string((i + t) % kRounds)), seen[t]);
            }
        });
        ExpectOneIdPerPath(seen);
    }
}
