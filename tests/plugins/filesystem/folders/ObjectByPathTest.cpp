// Object by path: each level recorded once in the drive's database, the
// same id again, spellings of one path alike, and paths the service does
// not serve refused without a trace.
#include "FsTreeFixture.h"
#include "KxParamList.h"
#include "KxSqliteTool.h"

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
    std::string StoredKeys()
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
        return KxTest::SqliteTool(found, "SELECT value FROM omtable WHERE value IS NOT NULL ORDER BY value");
    }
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
