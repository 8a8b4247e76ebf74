// A drive whose database cannot answer a path's key look-up (its lock wait
// expired behind another thread's commit, or it is closing): only a key the
// database definitely lacks is given a fresh id. The listing, the object by
// path, an add or copy that replaces a file and a folder copied onto a
// folder of its name answer the look-up's failure and write nothing (no
// key written over, no second object, no file changed); once the database
// answers again, every path keeps the id it had.
#include "FsTreeFixture.h"
#include "KxKeyLookUpCases.h"
#include "KxSqliteTool.h"

using namespace FsTest;
using namespace Kx::FileSystem;

namespace {

class KeyLookUpFailure : public Tree {
protected:
    void SetUp() override
    {
        Tree::SetUp();
        WriteFile(m_root / "a.txt", "alpha");
        WriteFile(m_root / "music" / "plain.mp3", "old plain");
        WriteFile(m_root / "sub" / "a.txt", "older");
        WriteFile(m_root / "sub" / "deeper" / "new.txt", "never listed");
        WriteFile(m_root / "from" / "Box" / "inside.txt", "inside");
        std::filesystem::create_directories(m_root / "to" / "Box");
        WriteFile(m_source.Path() / "tune.mp3", "new tune bytes");
    }

    // The drive's database file.
    std::string DatabaseFile()
    {
        const std::string id = Kx::FormatObjectIdUtf8(OidOf(Drive()));
        for (const auto& entry : std::filesystem::directory_iterator(m_dbDir.Path())) {
            const std::string file = entry.path().filename().string();
            if (file.rfind(id, 0) == 0 && file.find("_res") == std::string::npos
                && file.find("_cl") == std::string::npos && file.find("-journal") == std::string::npos
                && file.find("-wal") == std::string::npos && file.find("-shm") == std::string::npos)
                return entry.path().string();
        }
        ADD_FAILURE() << "no database file";
        return {};
    }
    // Every key with its id, and the number of objects, as sqlite3 reads
    // them: a key written over or a second object shows here.
    std::string Stored()
    {
        return KxTest::SqliteTool(DatabaseFile(), "SELECT value || ' ' || oidhi || ' ' || oidlo FROM omtable "
                                                  "WHERE value IS NOT NULL ORDER BY value; "
                                                  "SELECT count(*) FROM otable");
    }
    // Every file of the tree with its bytes.
    std::map<std::string, std::string> OnDisk()
    {
        std::map<std::string, std::string> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root))
            out[entry.path().string()] = entry.is_regular_file() ? ReadFile(entry.path()) : "<folder>";
        return out;
    }

    CKxPtr<IKxObject> Tune(const std::u16string& name)
    {
        CKxPtr<CKxFSFile> file(new CKxFSFile());
        file->SetPath(QString::fromStdString((m_source.Path() / "tune.mp3").string()));
        EXPECT_EQ(file->Initialize(), Kx::KX_OK);
        CKxPtr<IKxObject> o(static_cast<IKxObject*>(file.Get()));
        EXPECT_EQ(o->SetClass(Kx::kClassItem), Kx::KX_OK);
        EXPECT_EQ(o->SetType(kTypeAudio), Kx::KX_OK);
        CKxPtr<CKxVariant> text(new CKxVariant());
        EXPECT_EQ(text->SetText(name.c_str()), Kx::KX_OK);
        EXPECT_EQ(o->SetPropertyImpl(kKeyFileName, text, 1), Kx::KX_OK);
        return o;
    }

    KxTest::TempDir m_source;
};

} // namespace

TEST_F(KeyLookUpFailure, OnlyAKeyTheDatabaseLacksGetsAFreshId)
{
    // Everything listed once: every entry has its key and id.
    auto top = List(Drive());
    std::map<std::u16string, CKxPtr<IKxObject>> folders;
    for (const std::u16string name : {u"music", u"sub", u"from", u"to"}) {
        ASSERT_TRUE(top[name]) << QString::fromStdU16String(name).toStdString();
        folders[name] = top[name];
        List(top[name]);
    }
    CKxPtr<IKxObject> fromBox = List(folders[u"from"])[u"Box"];
    ASSERT_TRUE(fromBox);
    List(fromBox);
    const Guid aId = OidOf(top[u"a.txt"]);
    const Guid boxId = OidOf(fromBox);
    const std::string keys = Stored();
    ASSERT_NE(keys.find(P("to/Box") + " "), std::string::npos) << keys;
    ASSERT_NE(keys.find(P("sub/deeper") + " "), std::string::npos) << keys;
    ASSERT_EQ(keys.find(P("sub/deeper/new.txt")), std::string::npos) << keys;
    const auto disk = OnDisk();

    // The look-ups fail wherever the drive and its folders ask them.
    const std::vector<IKxObject*> all{Drive(),           folders[u"music"].Get(), folders[u"sub"].Get(),
                                      folders[u"from"].Get(), folders[u"to"].Get(), fromBox.Get()};
    using KxTest::KeyIs;
    KxTest::ExpectKeyLookUpFailuresAnswered(
        {
            {"a listing of the drive", all, {}, [&] { return KxTest::RefreshedListing(Drive()); }},
            {"a listing of a folder", all, {}, [&] { return KxTest::RefreshedListing(folders[u"sub"]); }},
            {"the object of a recorded path", all, {}, [&] {
                 CKxPtr<IKxObject> out;
                 return ByPath(P("a.txt"), out);
             }},
            {"the object of a path below a recorded folder", all, KeyIs(P("sub/deeper")), [&] {
                 CKxPtr<IKxObject> out;
                 return ByPath(P("sub/deeper/new.txt"), out);
             }},
            {"an add that replaces a file", all, KeyIs(P("music/plain.mp3")),
             [&] { return ManagerOf(folders[u"music"])->AddObject(nullptr, Tune(u"plain.mp3"), 0x1); }},
            {"a copy that replaces a file", all, KeyIs(P("sub/a.txt")), [&] {
                 Guid copied;
                 return ManagerOf(Drive())->CopyObject(nullptr, aId, folders[u"sub"], 0x1, &copied);
             }},
            {"a folder copied onto a folder of its name", all, KeyIs(P("to/Box")), [&] {
                 Guid copied;
                 return ManagerOf(folders[u"from"])->CopyObject(nullptr, boxId, folders[u"to"], 0, &copied);
             }},
        },
        [&] {
            EXPECT_EQ(Stored(), keys);
            EXPECT_EQ(OnDisk(), disk);
        });

    // The database answers again: the same ids, and the paths never looked
    // up meanwhile are recorded now.
    top = List(Drive());
    EXPECT_EQ(OidOf(top[u"a.txt"]), aId);
    EXPECT_EQ(OidOf(List(folders[u"from"])[u"Box"]), boxId);
    CKxPtr<IKxObject> added;
    ASSERT_EQ(ByPath(P("sub/deeper/new.txt"), added), Kx::KX_OK);
    EXPECT_EQ(KeyOf(OidOf(added)), P("sub/deeper/new.txt"));
    EXPECT_EQ(KeyOf(aId), P("a.txt"));
}
