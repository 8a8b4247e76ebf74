// A renamed folder on this system: paths start at '/' and only '/' parts
// them, so a backslash is part of a name ("AC\DC"). The rewrite beneath the
// folder must keep such names whole, keep '/' as the separator, and leave
// alone a sibling whose name merely begins with the folder's name and a
// backslash.
#include "DatabaseFixture.h"

#include "KxString.h"

#include <climits>
#include <filesystem>
#include <fstream>

using namespace DbTest;

namespace {

// Both keys share the number 32 and differ only in their GUID, so a test must ask for the right
// one: containers here carry the first, items the second.
constexpr Kx::PropKey kFolderPath{Kx::Guid::FromString("{16cddd7c-bb39-ce4a-b974-4b3eb2f741b6}"), 32};
constexpr Kx::PropKey kFilePath{Kx::Guid::FromString("{8444454e-3b9e-e047-bfee-30eddf9fd214}"), 32};

// Resolves symbolic links, and hands the path back unchanged when it does not resolve, as for a
// missing file. Expected values use it for objects that exist on disk; for missing ones the tests
// expect the plain spelling.
std::string Real(const std::string& path)
{
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// The parent directories come first because an ofstream creates none. A backslash does not split
// the path here, so "AC\DC\Live/s.mp3" makes one directory and one file.
void Touch(const std::string& path)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "x";
}

} // namespace

class UnixFolderRename : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        // A fatal failure here makes gtest skip the test body, so no test runs on a database that
        // did not open.
        ASSERT_EQ(OpenDb(Kx::Db::kOpenChangeLog), Kx::KX_OK);
        folder = Kx::NewGuid();
    }
    // A child with an optional key and one path property.
    Kx::Guid Child(Kx::Guid parent, uint32_t cls, const std::string& key, Kx::PropKey pathKey, const std::string& path)
    {
        const Kx::Guid id = Kx::NewGuid();
        const std::u16string p = Kx::FromUtf8String(path);
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(m_db->WriteObject(NewObject(id, parent, cls, {{pathKey, Text(p.c_str())}, {Kx::kKeyName, Text(u"c")}}),
                                    0),
                  Kx::KX_OK);
        // An empty key leaves the object without one, which Key() later reports as "-".
        if (!key.empty()) {
            EXPECT_EQ(m_db->SetObjectKey(Kx::FromUtf8String(key).c_str(), id), Kx::KX_OK);
        }
        return id;
    }
    // Every call writes the same GUID: the first creates the folder, and a second with another
    // path and the rewrite flags is the rename under test.
    void WriteFolder(const std::string& path, uint32_t flags)
    {
        const std::u16string p = Kx::FromUtf8String(path);
        ASSERT_EQ(m_db->WriteObject(NewObject(folder, Kx::Guid(), Kx::kClassContainer, {{kFolderPath, Text(p.c_str())}}),
                                    flags),
                  Kx::KX_OK);
    }
    std::string Key(const Kx::Guid& id)
    {
        CKxPtr<IKxString> s;
        if (m_db->GetObjectKey(id, s.ResetForOutput()) != Kx::KX_OK)
            return "-";
        return Kx::ToUtf8String(std::u16string_view(s->GetBuffer(), s->GetLength()));
    }
    // A failure at either step gives "-", which cannot be mistaken for a path because those all
    // start with m_root.
    std::string Path(const Kx::Guid& id, Kx::PropKey key)
    {
        CKxPtr<IKxVariant> v;
        CKxPtr<IKxString> s;
        if (m_db->GetProperty(id, key, v.ResetForOutput()) != Kx::KX_OK || v->GetString(s.ResetForOutput()) != Kx::KX_OK)
            return "-";
        return Kx::ToUtf8String(std::u16string_view(s->GetBuffer(), s->GetLength()));
    }
    // "-" in a field demands that the object has no such value, so a rewrite that adds a key or
    // path fails too.
    struct Expect {
        const char* what;
        Kx::Guid id;
        std::string key, folderPath, filePath;
    };
    void Check(const std::vector<Expect>& cases)
    {
        for (const Expect& k : cases) {
            EXPECT_EQ(Key(k.id), k.key) << k.what;
            EXPECT_EQ(Path(k.id, kFolderPath), k.folderPath) << k.what;
            EXPECT_EQ(Path(k.id, kFilePath), k.filePath) << k.what;
        }
    }
    Kx::Guid folder;
};

// The folder's own name holds a backslash: the paths beneath keep their '/'
// separators and their names, and a sibling named "AC\DC\Live" is no child.
TEST_F(UnixFolderRename, AFolderNamedWithABackslashKeepsSlashPathsBeneath)
{
    const std::string old = m_root + "/AC\\DC";
    const std::string sibling = m_root + "/AC\\DC\\Live";
    Touch(old + "/a.mp3");
    Touch(old + "/Set\\1/b.mp3");
    Touch(sibling + "/s.mp3");
    WriteFolder(old, 0);
    // The key is the file's full path while the property holds only its folder, so the rewrite
    // must also match a value equal to the old path, with nothing after it.
    const Kx::Guid a = Child(folder, Kx::kClassItem, old + "/a.mp3", kFilePath, old);
    const Kx::Guid set = Child(folder, Kx::kClassContainer, "", kFolderPath, old + "/Set\\1");
    const Kx::Guid b = Child(set, Kx::kClassItem, old + "/Set\\1/b.mp3", kFilePath, old + "/Set\\1");
    // Never created on disk, so its path is expected unresolved.
    const Kx::Guid gone = Child(folder, Kx::kClassItem, old + "/x\\y.mp3", kFilePath, old);
    // Stored as a child of the folder although its path lies outside, so the parent link alone
    // cannot decide what is rewritten.
    const Kx::Guid s = Child(folder, Kx::kClassItem, sibling + "/s.mp3", kFilePath, sibling);

    const std::string now = m_root + "/AC\\DC (live)";
    // The disk goes first, so that the new paths already exist when the database rewrites them.
    std::filesystem::rename(old, now);
    WriteFolder(now, Kx::Db::kWriteFolderPaths | Kx::Db::kWriteMerge);

    Check({
        {"file with a key", a, now + "/a.mp3", "-", Real(now)},
        {"sub-folder named with a backslash", set, "-", Real(now + "/Set\\1"), "-"},
        {"file in that sub-folder", b, now + "/Set\\1/b.mp3", "-", Real(now + "/Set\\1")},
        {"file missing on disk, named with a backslash", gone, now + "/x\\y.mp3", "-", now},
        {"sibling named after the folder and a backslash", s, sibling + "/s.mp3", "-", sibling},
    });
}

// The folder's name has no backslash, the names beneath and beside it do.
TEST_F(UnixFolderRename, NamesWithBackslashesBeneathAPlainFolderStayWhole)
{
    const std::string old = m_root + "/Music";
    const std::string sibling = m_root + "/Music\\Old";
    // Creates only "Music\Old"; neither "Music" nor "Songs" ever exists on disk, hence no rename
    // there and no Real() below.
    Touch(sibling + "/s.mp3");
    WriteFolder(old, 0);
    const Kx::Guid gone = Child(folder, Kx::kClassItem, old + "/a\\b.mp3", kFilePath, old);
    // With no key, the full file path in the property is the only thing to rewrite.
    const Kx::Guid bare = Child(folder, Kx::kClassItem, "", kFilePath, old + "/c\\d.mp3");
    const Kx::Guid s = Child(folder, Kx::kClassItem, sibling + "/s.mp3", kFilePath, sibling);

    const std::string now = m_root + "/Songs";
    WriteFolder(now, Kx::Db::kWriteFolderPaths | Kx::Db::kWriteMerge);

    // "/Music/a\b.mp3" becomes "/Songs/a\b.mp3", while "/Music\Old" stays, because the character
    // after "/Music" is not '/'.
    Check({
        {"file with a key, missing on disk", gone, now + "/a\\b.mp3", "-", now},
        {"file without a key, missing on disk", bare, "-", "-", now + "/c\\d.mp3"},
        {"sibling named after the folder and a backslash", s, sibling + "/s.mp3", "-", sibling},
    });
}
