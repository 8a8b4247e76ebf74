// Object by path: each level recorded once in the drive's database, the
// same id again, spellings of one path alike, and paths the service does
// not serve refused without a trace.
#include "FsTreeFixture.h"
#include "KxParamList.h"
#include "KxDatabase.h"
#include "KxSqliteTool.h"

#include <sqlite3.h>

#include <cstring>

using namespace FsTest;
using namespace Kx::FileSystem;

namespace {

class ObjectByPath : public Tree {
protected:
    void SetUp() override
    {
        Tree::SetUp();
        std::filesystem::create_directories(m_root / "a" / "b");
        WriteFile(m_root / "a" / "b" / "c.mp3", "abc");
    }

    // The keys the drive's database holds, as sqlite3 reads them.
    std::string StoredKeys() { return KxTest::SqliteTool(DatabaseFile(), "SELECT value FROM omtable WHERE value IS NOT NULL ORDER BY value"); }

    // The drive's main database file.
    std::string DatabaseFile()
    {
        const std::string id = Kx::FormatObjectIdUtf8(OidOf(Drive()));
        std::string found;
        for (const auto& entry : std::filesystem::directory_iterator(m_dbDir.Path())) {
            const std::string file = entry.path().filename().string();
            if (file.rfind(id, 0) == 0 && file.find("_res") == std::string::npos
                && file.find("_cl") == std::string::npos && file.find("-journal") == std::string::npos
                && file.find("-wal") == std::string::npos && file.find("-shm") == std::string::npos)
                found = entry.path().string();
        }
        EXPECT_FALSE(found.empty());
        return found;
    }
};

// Counts the commits of the drive's database connection; from the
// `refuseFrom`-th on (1 the first, 0 none) each is refused, and SQLite rolls
// it back.
class Commits {
public:
    explicit Commits(sqlite3* db) : m_db(db) { sqlite3_commit_hook(db, &Commits::Hook, this); }
    ~Commits() { sqlite3_commit_hook(m_db, nullptr, nullptr); }
    Commits(const Commits&) = delete;
    Commits& operator=(const Commits&) = delete;
    int tried = 0;
    int refuseFrom = 0;

private:
    static int Hook(void* self)
    {
        auto* me = static_cast<Commits*>(self);
        ++me->tried;
        return me->refuseFrom > 0 && me->tried >= me->refuseFrom ? 1 : 0;
    }
    sqlite3* m_db;
};

} // namespace

TEST_F(ObjectByPath, RecordsEachLevelOnceAndAnswersTheSameIdAgain)
{
    Drive();
    CKxPtr<IKxObject> file;
    ASSERT_EQ(ByPath(P("a/b/c.mp3"), file), Kx::KX_OK);
    ASSERT_TRUE(file);
    EXPECT_EQ(NameOf(file), u"c.mp3");
    EXPECT_EQ(TypeOf(file), kTypeAudio);
    uint32_t cls = 0;
    ASSERT_EQ(file->GetClass(&cls), Kx::KX_OK);
    EXPECT_EQ(cls, static_cast<uint32_t>(Kx::kClassItem));
    EXPECT_EQ(KeyOf(OidOf(file)), P("a/b/c.mp3"));

    // The folders on the way are recorded, each with the one before as parent.
    Guid folderA, folderB;
    ASSERT_EQ(Database()->FindObjectByKey(QString::fromStdString(P("a")).toStdU16String().c_str(), &folderA), Kx::KX_OK);
    ASSERT_EQ(Database()->FindObjectByKey(QString::fromStdString(P("a/b")).toStdU16String().c_str(), &folderB), Kx::KX_OK);
    Guid pid;
    ASSERT_EQ(file->GetPid(&pid), Kx::KX_OK);
    EXPECT_EQ(pid, folderB);
    const std::string keys = StoredKeys();
    EXPECT_EQ(keys, P("a") + "\n" + P("a/b") + "\n" + P("a/b/c.mp3")) << keys;

    // Again, and in other spellings: the same object, nothing recorded twice.
    std::string backslashed = P("a/b/c.mp3");
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    for (const std::string& spelling : {P("a/b/c.mp3"), backslashed, P("a/./b/../b/c.mp3")}) {
        SCOPED_TRACE(spelling);
        CKxPtr<IKxObject> again;
        ASSERT_EQ(ByPath(spelling, again), Kx::KX_OK);
        EXPECT_EQ(OidOf(again), OidOf(file));
    }
    CKxPtr<IKxObject> folder;
    ASSERT_EQ(ByPath(P("a/b") + "/", folder), Kx::KX_OK);
    EXPECT_EQ(OidOf(folder), folderB);
    CKxPtr<IKxObject> folderAgain;
    ASSERT_EQ(ByPath(P("a\\b\\"), folderAgain), Kx::KX_OK);
    EXPECT_EQ(OidOf(folderAgain), folderB);
    EXPECT_EQ(StoredKeys(), keys);

    // The drive's own path is the drive.
    CKxPtr<IKxObject> drive;
    ASSERT_EQ(ByPath(m_root.string() + "/", drive), Kx::KX_OK);
    EXPECT_EQ(OidOf(drive), OidOf(Drive()));
}

TEST_F(ObjectByPath, RefusedPathsRecordNothing)
{
    Drive();
    const std::string before = StoredKeys();
    // The tree's parent lies on "/", which is no drive the service lists
    // here (its refresh fails: no sizes for it).
    m_fake->spaces.erase("/");
    m_fake->devices["/dev/sda1"].hasMedium = false;
    m_drive.Release();
    ASSERT_TRUE(Drive());
    WriteFile(m_dbDir.Path() / "outside.txt", "x");
    const struct {
        std::string path;
        Kx::Result expected;
    } cases[] = {
        {P("a/missing.mp3"), Kx::EKX_NOT_FOUND},
        {P("a/b/c.mp3/.."), Kx::EKX_NOT_FOUND},     // a file is no folder
        {(m_dbDir.Path() / "outside.txt").string(), Kx::EKX_NOT_FOUND}, // on no listed drive
        {P("a/../../"), Kx::EKX_NOT_FOUND},           // climbs off the drive
        {"", Kx::EKX_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CKxPtr<IKxObject> none;
        EXPECT_EQ(ByPath(c.path, none), c.expected);
        EXPECT_FALSE(none);
    }
    EXPECT_EQ(StoredKeys(), before);
}

// A backslash is a plain character of a Linux name: a path written with "/"
// names the file or folder whose name holds one, while a path in which no
// such name exists still takes each backslash as a level's end.
TEST_F(ObjectByPath, NamesHoldingABackslashAreFoundUnderTheirOwnPath)
{
    Drive();
    WriteFile(m_root / "odd\\name.mp3", "1");
    std::filesystem::create_directories(m_root / "x\\y");
    WriteFile(m_root / "x\\y" / "in.mp3", "2");
    WriteFile(m_root / "ends\\", "3");
    // Both "p\q.mp3" beside "p" and "q.mp3" inside it.
    WriteFile(m_root / "p\\q.mp3", "4");
    std::filesystem::create_directories(m_root / "p");
    WriteFile(m_root / "p" / "q.mp3", "5");
    const struct {
        std::string path;
        std::u16string name;
        std::string key;      // the key recorded for the object found
        std::string parentKey; // "" when the parent is the drive
    } cases[] = {
        {P("odd\\name.mp3"), u"odd\\name.mp3", P("odd\\name.mp3"), ""},
        {P("x\\y/in.mp3"), u"in.mp3", P("x\\y/in.mp3"), P("x\\y")},
        {P("x\\y") + "/", u"x\\y", P("x\\y"), ""},
        {P("ends\\"), u"ends\\", P("ends\\"), ""},
        {P("p\\q.mp3"), u"p\\q.mp3", P("p\\q.mp3"), ""},
        {P("p/q.mp3"), u"q.mp3", P("p/q.mp3"), P("p")},
        // No name "a\b" exists: the backslashes separate levels, as before.
        {P("a\\b\\c.mp3"), u"c.mp3", P("a/b/c.mp3"), P("a/b")},
        {P("a\\b\\"), u"b", P("a/b"), P("a")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CKxPtr<IKxObject> found;
        ASSERT_EQ(ByPath(c.path, found), Kx::KX_OK);
        ASSERT_TRUE(found);
        EXPECT_EQ(NameOf(found), c.name);
        EXPECT_EQ(KeyOf(OidOf(found)), c.key);
        Guid pid;
        ASSERT_EQ(found->GetPid(&pid), Kx::KX_OK);
        if (c.parentKey.empty())
            EXPECT_EQ(pid, OidOf(Drive()));
        else
            EXPECT_EQ(KeyOf(pid), c.parentKey);
        // Asked again, the same object.
        CKxPtr<IKxObject> again;
        ASSERT_EQ(ByPath(c.path, again), Kx::KX_OK);
        EXPECT_EQ(OidOf(again), OidOf(found));
    }
}

// The object command: parameter 1 in, the object as parameter 2 out; a
// missing path sets nothing, another command is not served.
TEST_F(ObjectByPath, Command)
{
    Drive();
    CKxPtr<CKxParamList> params(new CKxParamList());
    CKxPtr<CKxVariant> path(new CKxVariant());
    ASSERT_EQ(path->SetText(QString::fromStdString(P("a/b/c.mp3")).toStdU16String().c_str()), Kx::KX_OK);
    ASSERT_EQ(params->SetParam(kParamPath, path), Kx::KX_OK);
    ASSERT_EQ(m_service->ExecuteCommandImpl(kCommandObjectByPath, params), Kx::KX_OK);
    CKxPtr<IKxVariant> answer;
    ASSERT_EQ(params->GetParam(kParamObject, answer.ResetForOutput()), Kx::KX_OK);

    CKxPtr<CKxParamList> missing(new CKxParamList());
    ASSERT_EQ(path->SetText(QString::fromStdString(P("nothing")).toStdU16String().c_str()), Kx::KX_OK);
    ASSERT_EQ(missing->SetParam(kParamPath, path), Kx::KX_OK);
    EXPECT_EQ(m_service->ExecuteCommandImpl(kCommandObjectByPath, missing), Kx::EKX_NOT_FOUND);
    EXPECT_NE(missing->GetParam(kParamObject, answer.ResetForOutput()), Kx::KX_OK);

    CKxPtr<CKxParamList> empty(new CKxParamList());
    EXPECT_TRUE(Kx::Failed(m_service->ExecuteCommandImpl(kCommandObjectByPath, empty)));
    const Kx::PropKey other{kCommandObjectByPath.category, 32};
    EXPECT_EQ(m_service->ExecuteCommandImpl(other, params), Kx::EKX_NOT_SUPPORTED);
}

// A path whose last levels are new costs two commits whatever its depth (the
// keys of the new levels, then the records of every level), not one per key
// and per level; a known path costs none. When either commit is refused the
// look-up answers a failure and hands out nothing; a refused key commit
// leaves no key, a refused record commit leaves keys without records, and
// the next look-up records the path under those keys' ids.
TEST_F(ObjectByPath, ANewPathIsRecordedInTwoCommitsAndARefusedCommitIsMadeGoodByTheNextLookUp)
{
    Drive();
    auto* db = m_access->LastDatabase();
    ASSERT_NE(db, nullptr);
    const std::vector<std::string> levels = {"a/n1", "a/n1/n2", "a/n1/n2/n3", "a/n1/n2/n3/x.mp3"};
    WriteFile(m_root / "a" / "n1" / "n2" / "n3" / "x.mp3", "xyz");
    const auto keyed = [&]() {
        int count = 0;
        for (const std::string& level : levels) {
            Guid id;
            if (Database()->FindObjectByKey(QString::fromStdString(P(level)).toStdU16String().c_str(), &id)
                == Kx::KX_OK)
                ++count;
        }
        return count;
    };
    const struct {
        int refuseFrom;
        int keysLeft;
    } refusals[] = {{1, 0}, {2, static_cast<int>(levels.size())}};
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.refuseFrom);
        Commits commits(db->MainConnection());
        commits.refuseFrom = c.refuseFrom;
        CKxPtr<IKxObject> none;
        EXPECT_TRUE(Kx::Failed(ByPath(P(levels.back()), none)));
        EXPECT_FALSE(none);
        EXPECT_EQ(commits.tried, c.refuseFrom);
        EXPECT_EQ(keyed(), c.keysLeft);
    }
    Guid keptKey;
    ASSERT_EQ(Database()->FindObjectByKey(QString::fromStdString(P(levels.back())).toStdU16String().c_str(), &keptKey),
              Kx::KX_OK);

    CKxPtr<IKxObject> file;
    {
        Commits commits(db->MainConnection());
        ASSERT_EQ(ByPath(P(levels.back()), file), Kx::KX_OK);
        EXPECT_EQ(commits.tried, 1); // the keys were there: only the records
    }
    ASSERT_TRUE(file);
    EXPECT_EQ(OidOf(file), keptKey);
    EXPECT_EQ(NameOf(file), u"x.mp3");
    Guid pid, n3;
    ASSERT_EQ(file->GetPid(&pid), Kx::KX_OK);
    ASSERT_EQ(Database()->FindObjectByKey(QString::fromStdString(P("a/n1/n2/n3")).toStdU16String().c_str(), &n3),
              Kx::KX_OK);
    EXPECT_EQ(pid, n3);
    CKxPtr<IKxObject> folder;
    ASSERT_EQ(ByPath(P("a/n1/n2/n3"), folder), Kx::KX_OK);
    EXPECT_EQ(OidOf(folder), n3);

    WriteFile(m_root / "a" / "m1" / "m2" / "y.mp3", "xyz");
    {
        Commits commits(db->MainConnection());
        CKxPtr<IKxObject> other;
        ASSERT_EQ(ByPath(P("a/m1/m2/y.mp3"), other), Kx::KX_OK);
        EXPECT_EQ(commits.tried, 2);
    }
    {
        Commits commits(db->MainConnection());
        CKxPtr<IKxObject> again;
        ASSERT_EQ(ByPath(P(levels.back()), again), Kx::KX_OK);
        EXPECT_EQ(OidOf(again), keptKey);
        EXPECT_EQ(commits.tried, 0);
    }
}

// Another caller records a level of the path (through its own connection)
// after this look-up found the level missing and before it records its
// keys: the look-up takes that caller's id for the level, never a second
// key for one path, and the level below names it as parent.
TEST_F(ObjectByPath, ALevelRecordedByAnotherCallerMidLookUpKeepsItsOneId)
{
    Drive();
    auto* db = m_access->LastDatabase();
    ASSERT_NE(db, nullptr);
    struct Interloper {
        std::string file, key;
        bool armed = false;
        static int Trace(unsigned, void* self, void*, void* sql)
        {
            auto* me = static_cast<Interloper*>(self);
            if (!me->armed || std::strncmp(static_cast<const char*>(sql), "BEGIN", 5) != 0)
                return 0;
            me->armed = false;
            sqlite3* other = nullptr;
            if (sqlite3_open_v2(me->file.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
                sqlite3_busy_timeout(other, 5000);
                const std::string insert =
                    "INSERT INTO omtable (oidhi,oidlo,value) VALUES(4242,2424,'" + me->key + "')";
                EXPECT_EQ(sqlite3_exec(other, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
                    << sqlite3_errmsg(other);
            }
            sqlite3_close(other);
            return 0;
        }
    };
    const struct {
        std::string file, recorded; // recorded by the other caller
    } cases[] = {
        {"mid/one/two/x.mp3", "mid/one"},
        {"last/one/y.mp3", "last/one/y.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recorded);
        WriteFile(m_root / c.file, "xyz");
        Interloper interloper{DatabaseFile(), P(c.recorded), true};
        sqlite3_trace_v2(db->MainConnection(), SQLITE_TRACE_STMT, &Interloper::Trace, &interloper);
        CKxPtr<IKxObject> file;
        const Kx::Result found = ByPath(P(c.file), file);
        sqlite3_trace_v2(db->MainConnection(), 0, nullptr, nullptr);
        ASSERT_FALSE(interloper.armed) << "the other caller never came in";
        ASSERT_EQ(found, Kx::KX_OK);
        ASSERT_TRUE(file);

        const std::string keys = StoredKeys();
        EXPECT_EQ(keys.find(P(c.recorded) + "\n" + P(c.recorded) + "\n"), std::string::npos) << keys;
        EXPECT_EQ(KxTest::SqliteTool(DatabaseFile(), "SELECT count(*) FROM omtable WHERE value='" + P(c.recorded) + "'"),
                  "1");
        Guid recorded;
        ASSERT_EQ(Database()->FindObjectByKey(QString::fromStdString(P(c.recorded)).toStdU16String().c_str(), &recorded),
                  Kx::KX_OK);
        CKxPtr<IKxObject> level;
        ASSERT_EQ(ByPath(P(c.recorded), level), Kx::KX_OK);
        EXPECT_EQ(OidOf(level), recorded);
        // Each level's parent is the level above, the other caller's among them.
        std::string at = P(c.file);
        CKxPtr<IKxObject> object = file;
        while (std::filesystem::path(at).parent_path() != m_root) {
            const std::string above = std::filesystem::path(at).parent_path().string();
            CKxPtr<IKxObject> parent;
            ASSERT_EQ(ByPath(above, parent), Kx::KX_OK) << above;
            Guid pid;
            ASSERT_EQ(object->GetPid(&pid), Kx::KX_OK);
            EXPECT_EQ(pid, OidOf(parent)) << at;
            at = above;
            object = parent;
        }
    }
}
