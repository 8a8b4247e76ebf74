// Look-ups of one service from several threads at once (two client sessions
// each run their commands on a thread of their own): every look-up answers
// the object of its path, each path keeps one id, and no thread is handed
// a drive, folder or database another thread has let go.
#include "FsTreeFixture.h"

#include <atomic>
#include <map>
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

    // What a thread saw: the id of each path it looked up, and the
    // failures it was not to meet.
    struct Seen {
        std::map<std::string, Guid> ids;
        std::vector<std::string> failures;
    };
    // `mayFail`: the drive may be gone meanwhile, and a look-up may answer
    // that it found nothing or that the drive closed under it, but never a
    // success without an object.
    void Look(const std::string& path, Seen& seen, bool mayFail = false)
    {
        CKxPtr<IKxObject> object;
        const Kx::Result r = ByPath(path, object);
        if (mayFail && Kx::Failed(r) && !object)
            return;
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
// service whose drives have not been listed yet, on one whose drives a
// client lists afresh meanwhile, and on one whose drive leaves (its medium
// out: the service lets go of it and closes its database under the
// look-ups) and comes back again and again. A look-up on a drive that left
// may fail, but never crashes or hands out half an object, and a path keeps
// its one id across the drive's return.
TEST_F(ConcurrentLookUp, ThreadsLookingUpNewAndKnownPathsEachGetTheOneObjectOfThePath)
{
    const struct {
        const char* name;
        bool listedFirst;
        bool relistMeanwhile;
        bool driveLeaves;
    } cases[] = {
        {"drives not listed yet", false, false, false},
        {"drives listed", true, false, false},
        {"drives listed afresh meanwhile", true, true, false},
        {"the drive leaving and coming back meanwhile", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.listedFirst) {
            ASSERT_TRUE(Drive());
        }
        const bool leaves = c.driveLeaves;
        // The service lets go of the drive (and closes its database) when
        // its medium is out at a listing, and makes it anew from the same
        // database at the next listing that finds it in.
        const auto medium = [&](bool in) {
            m_fake->Set([&](FakeVolumeBackend& fake) { fake.devices["/dev/sdb1"].hasMedium = in; });
        };
        m_drive.Release();
        std::vector<Seen> seen(kThreads);
        Together([&](int t) {
            for (int i = 0; i < kRounds; ++i) {
                if (c.relistMeanwhile && t == 0) {
                    if (leaves)
                        medium(i % 2 != 0);
                    const size_t expected = leaves && i % 2 == 0 ? 1 : 2;
                    const auto drives = ListOf(CKxPtr<IKxObjectEnumerator>(EnumeratorOf(m_service)));
                    if (drives.size() != expected)
                        seen[t].failures.push_back("drives listed: " + std::to_string(drives.size()));
                }
                Look(P("shared/s" + std::to_string(i) + "/f.mp3"), seen[t], leaves);
                Look(P("own" + std::to_string(t) + "/o" + std::to_string(i) + ".mp3"), seen[t], leaves);
                Look(P("known/k.mp3"), seen[t], leaves);
                Look(P("shared/s" + std::to_string((i + t) % kRounds)), seen[t], leaves);
            }
        });
        if (leaves) {
            medium(true);
            ASSERT_TRUE(Drive());
        }
        ExpectOneIdPerPath(seen);
    }
}

// The other look-ups of the service at the same time as look-ups by path:
// a folder listed afresh, a drive listed afresh and objects fetched by id
// through the service. Every thread meets each object under the one id.
TEST_F(ConcurrentLookUp, ListingsAndLookUpsByIdBesideLookUpsByPathMeetOneIdPerObject)
{
    ASSERT_TRUE(Drive());
    CKxPtr<IKxObject> shared;
    ASSERT_EQ(ByPath(P("shared"), shared), Kx::KX_OK);
    std::map<std::string, Guid> listed;
    for (const auto& [name, child] : List(shared))
        listed[P("shared/" + QString::fromStdU16String(name).toStdString())] = OidOf(child);
    ASSERT_EQ(listed.size(), static_cast<size_t>(kRounds));
    CKxPtr<IKxFileSystemService> files;
    ASSERT_EQ(m_service->QueryInterface(IID_IKxFileSystemService, reinterpret_cast<void**>(files.ResetForOutput())),
              Kx::KX_OK);

    std::vector<Seen> seen(kThreads);
    Together([&](int t) {
        Seen& mine = seen[static_cast<size_t>(t)];
        for (int i = 0; i < kRounds; ++i) {
            const std::string folder = P("shared/s" + std::to_string(i));
            switch (t % 4) {
            case 0: // the folder listed afresh
                for (const auto& [name, child] : List(shared)) {
                    const std::string path = P("shared/" + QString::fromStdU16String(name).toStdString());
                    if (listed[path] != OidOf(child))
                        mine.failures.push_back(path + ": listed under another id");
                }
                break;
            case 1: { // by id through the service
                CKxPtr<IKxObject> object;
                const Kx::Result r = files->GetObject(listed[folder], object.ResetForOutput());
                if (r != Kx::KX_OK || !object || OidOf(object) != listed[folder])
                    mine.failures.push_back(folder + ": by id " + std::to_string(static_cast<uint32_t>(r)));
                break;
            }
            case 2: // the drive listed afresh
                if (List(Drive()).count(u"shared") != 1)
                    mine.failures.push_back("the drive's listing lacks the folder");
                break;
            default:
                break;
            }
            Look(folder, mine);
            Look(folder + "/f.mp3", mine);
        }
    });
    ExpectOneIdPerPath(seen);
    for (const Seen& s : seen)
        for (const auto& [path, id] : s.ids)
            if (listed.count(path)) {
                EXPECT_EQ(id, listed[path]) << path;
            }
}

// The first look-ups of a service that has listed no drive yet, all at
// once: the first of them lists the drives, and every other finds the drive
// that listing brings, never "not found" for a path on it because it came
// while the drives were still being listed. A fresh service each round, so
// that many first listings meet.
TEST_F(ConcurrentLookUp, FirstLookUpsOfAFreshServiceAllFindTheirDrive)
{
    constexpr int kFreshServices = 60;
    constexpr int kCallers = 8;
    std::map<uint32_t, int> refused; // by answer
    for (int round = 0; round < kFreshServices; ++round) {
        TearDown();
        SetUp();
        std::atomic<int> ready{0};
        std::vector<Kx::Result> answers(kCallers, Kx::KX_OK);
        std::vector<std::thread> threads;
        for (int t = 0; t < kCallers; ++t)
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kCallers)
                    std::this_thread::yield();
                CKxPtr<IKxObject> object;
                answers[static_cast<size_t>(t)] = ByPath(P("known/k.mp3"), object);
                if (answers[static_cast<size_t>(t)] == Kx::KX_OK && !object)
                    answers[static_cast<size_t>(t)] = Kx::EKX_INVALID_POINTER;
            });
        for (auto& thread : threads)
            thread.join();
        for (const Kx::Result r : answers)
            if (r != Kx::KX_OK)
                ++refused[static_cast<uint32_t>(r)];
    }
    for (const auto& [answer, count] : refused)
        ADD_FAILURE() << count << " of " << kFreshServices * kCallers << " look-ups of an existing path answered "
                      << std::hex << answer;
}

// Threads looking up paths on mounts the service does not list (a network
// share, a stick whose medium is out) are refused, record nothing and ask
// no drive of its state again, however often they ask, while the mount
// table stays as the last listing read it. Once the table changes (the
// stick mounted again), the next look-up lists the drives and finds the
// drive the listing gives.
TEST_F(ConcurrentLookUp, PathsOnMountsThatAreNotListedCostNoListingUntilTheMountTableChanges)
{
    WriteFile(m_root / "share" / "song.mp3", "s");
    WriteFile(m_root / "stick" / "song.mp3", "t");
    const std::string stick = "23 21 8:33 / " + P("stick") + " rw - vfat /dev/sdc1 rw\n";
    m_fake->mountTable += "22 21 0:60 / " + P("share") + " rw - nfs4 server:/music rw\n" + stick;
    m_fake->devices["/dev/sdc1"] = {"sdc1", "sdc", true, false, "", "", {}};
    m_fake->spaces[P("stick")] = {1000, 400};
    ASSERT_EQ(List(m_service).size(), 2u) << "the root and the tree";
    const int asked = m_fake->deviceLookUps;
    const char* const paths[] = {"share/song.mp3", "share", "stick/song.mp3", "stick"};
    std::vector<Seen> seen(kThreads);
    Together([&](int t) {
        for (int i = 0; i < kRounds; ++i)
            for (const char* path : paths) {
                CKxPtr<IKxObject> none;
                const Kx::Result r = ByPath(P(path), none);
                if (r != Kx::EKX_NOT_FOUND || none)
                    seen[static_cast<size_t>(t)].failures.push_back(std::string(path) + ": "
                                                                    + std::to_string(static_cast<uint32_t>(r)));
            }
    });
    ExpectOneIdPerPath(seen);
    m_fake->Set([&](FakeVolumeBackend& fake) { EXPECT_EQ(fake.deviceLookUps, asked) << "a drive was asked again"; });
    for (const char* path : paths) {
        Guid none;
        EXPECT_EQ(Database()->FindObjectByKey(QString::fromStdString(P(path)).toStdU16String().c_str(), &none),
                  Kx::EKX_NOT_FOUND)
            << path;
    }

    const size_t at = m_fake->mountTable.find(stick);
    ASSERT_NE(at, std::string::npos);
    m_fake->mountTable.replace(at, stick.size(), "24 21 8:49 / " + P("stick") + " rw - vfat /dev/sdd1 rw\n");
    m_fake->devices["/dev/sdd1"] = {"sdd1", "sdd", true, true, "", "", {}};
    CKxPtr<IKxObject> song;
    ASSERT_EQ(ByPath(P("stick/song.mp3"), song), Kx::KX_OK);
    ASSERT_TRUE(song);
    CKxPtr<IKxObject> found;
    ASSERT_EQ(ByPath(P("stick"), found), Kx::KX_OK);
    const auto drives = List(m_service);
    const auto listed = drives.find(QString::fromStdString(P("stick")).toStdU16String());
    ASSERT_NE(listed, drives.end());
    EXPECT_EQ(OidOf(found), OidOf(listed->second)) << "the drive a look-up finds is the listed one";
}

// The mount at a listed drive's point changes without a listing between:
// the look-up answers what a listing of the drives would give now, never
// the drive it listed before. A network share in the drive's place is not
// served; another stick in its place is the drive the listing gives.
TEST_F(ConcurrentLookUp, ALookUpAfterTheMountAtADrivesPointChangedAnswersAsAListingWouldNow)
{
    const struct {
        const char* name;
        const char* mount; // the tree's line in the mount table, after its point
        Kx::Result expected;
    } cases[] = {
        {"a network share", " rw - nfs4 server:/music rw\n", Kx::EKX_NOT_FOUND},
        {"another stick", " rw - vfat /dev/sdd1 rw\n", Kx::KX_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        CKxPtr<IKxObject> before;
        ASSERT_EQ(ByPath(P("known/k.mp3"), before), Kx::KX_OK);
        const std::string line = "21 20 8:17 / " + m_root.string() + " rw,relatime shared:2 - ext4 /dev/sdb1 rw\n";
        const size_t at = m_fake->mountTable.find(line);
        ASSERT_NE(at, std::string::npos);
        m_fake->mountTable.replace(at, line.size(), "25 20 0:70 / " + m_root.string() + c.mount);
        m_fake->devices["/dev/sdd1"] = {"sdd1", "sdd", true, true, "", "", {}};
        CKxPtr<IKxObject> after;
        EXPECT_EQ(ByPath(P("known/k.mp3"), after), c.expected);
        EXPECT_EQ(after.IsValid(), c.expected == Kx::KX_OK);
        CKxPtr<IKxObject> drive;
        const Kx::Result found = ByPath(m_root.string(), drive);
        const auto drives = List(m_service);
        const auto listed = drives.find(QString::fromStdString(m_root.string()).toStdU16String());
        ASSERT_EQ(found == Kx::KX_OK, listed != drives.end());
        if (listed != drives.end()) {
            EXPECT_EQ(OidOf(drive), OidOf(listed->second));
        }
    }
}

// A drive's mount point in each form the mount table may give it: the look-up
// of the mount point (with and without a trailing slash, and through a link
// to it) finds the drive the listing gives, and a file on it lies under
// that drive.
TEST_F(ConcurrentLookUp, EachFormOfAMountPointFindsTheDriveTheListingGives)
{
    const struct {
        const char* name;
        std::string folder;  // under the tree
        std::string escaped; // as the mount table writes it
        const char* source;
    } cases[] = {
        {"a space", "with space", "with\\040space", "/dev/sdc1"},
        {"a tab and a newline", "tab\tnew\nline", "tab\\011new\\012line", "/dev/sdc2"},
        {"letters beyond ASCII", "M\xC3\xBCsik \xE9\x9F\xB3\xE6\xA5\xBD", "M\xC3\xBCsik\\040\xE9\x9F\xB3\xE6\xA5\xBD", "/dev/sdc3"},
        {"the tree's own device bound a second time", "bound", "bound", "/dev/sdb1"},
        {"a mount inside a folder of the drive", "deep/er", "deep/er", "/dev/sdc4"},
    };
    int n = 30;
    for (const auto& c : cases) {
        WriteFile(m_root / c.folder / "f.mp3", "x");
        const std::string number = std::to_string(n++);
        m_fake->mountTable += number + " 21 8:" + number + " / " + m_root.string() + "/" + c.escaped + " rw - ext4 "
                              + c.source + " rw\n";
        m_fake->devices[c.source] = {"d", "d", false, true, "", "", {}};
        m_fake->spaces[P(c.folder)] = {1000, 400};
    }
    std::filesystem::create_directory_symlink(m_root / "bound", m_root / "link");
    const auto drives = List(m_service);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto listed = drives.find(QString::fromStdString(P(c.folder)).toStdU16String());
        ASSERT_NE(listed, drives.end());
        const Guid id = OidOf(listed->second);
        for (const std::string& spelling : {P(c.folder), P(c.folder) + "/"}) {
            CKxPtr<IKxObject> drive;
            ASSERT_EQ(ByPath(spelling, drive), Kx::KX_OK) << spelling;
            EXPECT_EQ(OidOf(drive), id) << spelling;
        }
        CKxPtr<IKxObject> file;
        ASSERT_EQ(ByPath(P(c.folder + "/f.mp3"), file), Kx::KX_OK);
        Guid sid;
        ASSERT_EQ(file->GetSid(&sid), Kx::KX_OK);
        EXPECT_EQ(sid, id) << "the file lies on the drive of its mount point";
    }
    CKxPtr<IKxObject> throughLink;
    ASSERT_EQ(ByPath(P("link"), throughLink), Kx::KX_OK);
    EXPECT_EQ(OidOf(throughLink), OidOf(drives.at(QString::fromStdString(P("bound")).toStdU16String())));
}
