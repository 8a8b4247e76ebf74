// Message addresses (newest first, matched as written) and the folder-path
// rewrite that follows a renamed folder.
#include "DatabaseFixture.h"

#include "KxGuidList.h"
#include "KxString.h"
#include "KxVariantList.h"

#include <climits>
#include <map>

using namespace DbTest;

namespace {

// The keys the message tests write: the two address roles and the time that orders messages.
// Addresses under either role count alike in the lookups below.
constexpr Kx::Guid kMsgCat = Kx::Guid::FromString("{4fade569-4bae-9344-9911-85e311d6557a}");
constexpr Kx::PropKey kSender{kMsgCat, 0x20};
constexpr Kx::PropKey kReceiver{kMsgCat, 0x30};
constexpr Kx::PropKey kMessageTime{kMsgCat, 0x40};
// Folders and files keep their paths under separate keys, so a rename test can check both on one
// record and see that the rewrite touched only the one it holds.
constexpr Kx::PropKey kFolderPath{Kx::Guid::FromString("{16cddd7c-bb39-ce4a-b974-4b3eb2f741b6}"), 32};
constexpr Kx::PropKey kFilePath{Kx::Guid::FromString("{8444454e-3b9e-e047-bfee-30eddf9fd214}"), 32};

// Takes the length from the string object rather than from a terminator. The pointer is
// dereferenced unchecked, so callers pass only a string they have obtained.
std::string Utf8(IKxString* s)
{
    return Kx::ToUtf8String(std::u16string_view(s->GetBuffer(), s->GetLength()));
}

// Resolves symbolic links, so an expected path matches a canonical one even when the test root
// lies behind a link. A path that cannot be resolved, such as a missing one, comes back unchanged.
std::string Real(const std::string& path)
{
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

} // namespace

// Each message gets a readable label when written, and lookups are turned back into those labels,
// so expectations read as text instead of random ids.
class DatabaseMessages : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        ASSERT_EQ(OpenDb(0), Kx::KX_OK);
    }
    // Stores one message with its address under the given role. A negative time leaves the time
    // property out altogether, which makes the message undated; zero would still be written as a
    // time.
    Kx::Guid Message(const std::string& name, Kx::PropKey role, const char16_t* address, int64_t time)
    {
        std::vector<std::pair<Kx::PropKey, CKxPtr<IKxVariant>>> props{{role, Text(address)}};
        if (time >= 0)
            props.push_back({kMessageTime, Var([&](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetDateTimeValue(time)); })});
        const Kx::Guid id = Kx::NewGuid();
        EXPECT_EQ(m_db->WriteObject(NewObject(id, Kx::Guid(), Kx::kClassItem, props), 0), Kx::KX_OK);
        names[id] = name;
        return id;
    }
    // Joins the labels of the matches in the order returned. The call must answer KX_OK even when
    // nothing matches, as for "%" below; the not-found answer is expected only while the database
    // holds no messages.
    std::string Find(const char16_t* address)
    {
        CKxPtr<IKxGuidList> out;
        EXPECT_EQ(m_db->FindByPhoneNumber(Text(address), out.ResetForOutput()), Kx::KX_OK);
        std::string joined;
        for (uint32_t i = 0; out && i < out->GetCount(); ++i) {
            Kx::Guid id;
            EXPECT_EQ(Kx::KX_OK, out->GetAt(i, &id));
            joined += (joined.empty() ? "" : " ") + names[id];
        }
        return joined;
    }
    // Joins the addresses with single spaces. An address with a space of its own, such as "+358
    // 1", therefore reads like two words in the expected text.
    std::string Recent()
    {
        CKxPtr<IKxVariantList> out;
        EXPECT_EQ(m_db->GetRecentPhoneNumbers(out.ResetForOutput()), Kx::KX_OK);
        std::string joined;
        for (uint32_t i = 0; out && i < out->GetCount(); ++i) {
            CKxPtr<IKxVariant> v;
            CKxPtr<IKxString> s;
            EXPECT_EQ(Kx::KX_OK, out->GetAt(i, v.ResetForOutput()));
            EXPECT_EQ(Kx::KX_OK, v->GetString(s.ResetForOutput()));
            if (!joined.empty())
                joined += ' ';
            joined += Utf8(s);
        }
        return joined;
    }
    // Filled by Message and read by Find.
    std::map<Kx::Guid, std::string> names;
};

TEST_F(DatabaseMessages, AddressesNewestFirstAndMatchedAsWritten)
{
    // Must run before the first message is stored: both calls answer not found on an empty
    // database.
    CKxPtr<IKxVariantList> values;
    CKxPtr<IKxGuidList> ids;
    EXPECT_EQ(m_db->GetRecentPhoneNumbers(values.ResetForOutput()), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(m_db->FindByPhoneNumber(Text(u"1"), ids.ResetForOutput()), Kx::EKX_NOT_FOUND);

    // Times are the hour in the label times 3600, so 10:30 is 37800. They are not written in time
    // order, so a listing in row order would fail.
    Message("from+3581@10", kSender, u"+3581", 36000);
    Message("to+3581@11", kReceiver, u"+3581", 39600);
    const Kx::Guid from0401 = Message("from0401@10:30", kSender, u"0401", 37800);
    Message("from3581", kSender, u"3581", 30000);
    Message("from+358 1", kSender, u"+358 1", 29000);
    // One undated message shares its address with dated ones and one has an address of its own;
    // neither may turn up in any result.
    Message("undated", kSender, u"+3581", -1);
    Message("undated2", kSender, u"999", -1);
    // These pairs differ only where SQL's LIKE has a wildcard: "_" would let a_b match axb, and
    // "%" would let 040% match 0405.
    Message("a_b", kSender, u"a_b", 20000);
    Message("axb", kSender, u"axb", 19000);
    Message("040%", kReceiver, u"040%", 18000);
    Message("0405", kReceiver, u"0405", 17000);

    // An address is listed once, at its newest use in either role: +3581 stands at 39600, ahead of
    // 0401 at 37800, though its other message is older at 36000.
    EXPECT_EQ(Recent(), "+3581 0401 3581 +358 1 a_b axb 040% 0405");
    // Letter case is ignored (A_B finds a_b), but the plus sign and the space count, so 3581 and
    // +3581 are different addresses.
    struct Case {
        const char16_t* address;
        const char* expected;
    } cases[] = {
        {u"+3581", "to+3581@11 from+3581@10"}, {u"3581", "from3581"}, {u"+358 1", "from+358 1"},
        {u"a_b", "a_b"},                       {u"A_B", "a_b"},        {u"040%", "040%"},
        {u"999", ""},                          {u"%", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(Find(c.address), c.expected) << Kx::ToUtf8String(c.address);

    // The two wrong types are refused with different codes: a number gives the unknown error, a
    // GUID the invalid type.
    EXPECT_EQ(m_db->FindByPhoneNumber(Var([](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetInt32(3581)); }), ids.ResetForOutput()),
              Kx::EKX_UNKNOWN_ERROR);
    EXPECT_EQ(m_db->FindByPhoneNumber(Var([](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetGuid(kMsgCat)); }), ids.ResetForOutput()),
              Kx::EKX_INVALID_VARIANT_TYPE);

    // Soft-deleted messages take no part.
    ASSERT_EQ(m_db->DeleteObject(Kx::Db::kDeleteSoft, from0401), Kx::KX_OK);
    // 0401 had only this one message, so the address leaves the list and the others keep their
    // order.
    EXPECT_EQ(Recent(), "+3581 3581 +358 1 a_b axb 040% 0405");
}

// An address that is not a text (a sender written as bytes or as a number,
// the newest message) is read as the value it is and left out; the text
// addresses are listed around it as before.
TEST_F(DatabaseMessages, AnAddressStoredAsBytesIsLeftOutOfTheRecentAddresses)
{
    Message("from0401", kSender, u"0401", 1000);
    Message("to0403", kReceiver, u"0403", 2000);
    // Later than both text messages, so the odd address would come first if it were listed.
    const auto time = Var([](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetDateTimeValue(3000)); });
    for (const CKxPtr<IKxVariant>& address :
         {Var([](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetBytes(4, "0402")); }),
          Var([](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetInt64(402)); }),
          Var([](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetUInt32(402)); })}) {
        SCOPED_TRACE(address->GetType());
        const Kx::Guid odd = Kx::NewGuid();
        ASSERT_EQ(m_db->WriteObject(
                          NewObject(odd, Kx::Guid(), Kx::kClassItem, {{kSender, address}, {kMessageTime, time}}), 0),
                  Kx::KX_OK);
        EXPECT_EQ(Recent(), "0403 0401");
        // Removed before the next type is tried, so each round has exactly one odd message.
        ASSERT_EQ(m_db->DeleteObject(0, odd), Kx::KX_OK);
    }
}

// A rename here is a second write of the same folder id with a new path; the tests then look at
// what became of the children's keys and paths.
class DatabaseFolderPaths : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        // The change log is open because the rename test counts its entries.
        ASSERT_EQ(OpenDb(Kx::Db::kOpenChangeLog), Kx::KX_OK);
        folder = Kx::NewGuid();
    }
    // An empty key or path is left out rather than stored empty, which gives the cases without a
    // key or path.
    Kx::Guid Child(Kx::Guid parent, uint32_t cls, const std::string& key, Kx::PropKey pathKey, const std::string& path)
    {
        const Kx::Guid id = Kx::NewGuid();
        std::vector<std::pair<Kx::PropKey, CKxPtr<IKxVariant>>> props;
        const std::u16string p = Kx::FromUtf8String(path);
        if (!path.empty())
            props.push_back({pathKey, Text(p.c_str())});
        props.push_back({Kx::kKeyName, Text(u"child")});
        EXPECT_EQ(m_db->WriteObject(NewObject(id, parent, cls, props), 0), Kx::KX_OK);
        if (!key.empty()) {
            EXPECT_EQ(m_db->SetObjectKey(Kx::FromUtf8String(key).c_str(), id), Kx::KX_OK);
        }
        return id;
    }
    // Flags of 0 store the folder at first; the folder-paths and merge flags together make the
    // later write a rename. A failed ASSERT leaves only this helper, and the calling test goes on.
    void WriteFolder(const std::string& path, uint32_t flags)
    {
        const std::u16string p = Kx::FromUtf8String(path);
        ASSERT_EQ(m_db->WriteObject(NewObject(folder, Kx::Guid(), Kx::kClassContainer, {{kFolderPath, Text(p.c_str())}}),
                                    flags),
                  Kx::KX_OK);
    }
    // Any failure reads as "-", the mark the case tables use for no key.
    std::string Key(const Kx::Guid& id)
    {
        CKxPtr<IKxString> s;
        return m_db->GetObjectKey(id, s.ResetForOutput()) == Kx::KX_OK ? Utf8(s) : "-";
    }
    std::string Path(const Kx::Guid& id, Kx::PropKey key)
    {
        CKxPtr<IKxVariant> v;
        CKxPtr<IKxString> s;
        if (m_db->GetProperty(id, key, v.ResetForOutput()) != Kx::KX_OK || v->GetString(s.ResetForOutput()) != Kx::KX_OK)
            return "-";
        return Utf8(s);
    }
    // Shared by WriteFolder and the tests; assigning a new id starts an unrelated folder.
    Kx::Guid folder;
};

TEST_F(DatabaseFolderPaths, RenameRewritesOnlyPathsUnderTheFolder)
{
    const std::string music = m_root + "/Music";
    // Real folders and files are needed because the rewritten paths are compared with their
    // canonical form on disk. c.mp3 is deliberately not created.
    ASSERT_EQ(std::system(("mkdir -p '" + music + "/Sub' '" + m_root + "/Music2' && touch '" + music +
                           "/a.mp3' '" + music + "/Sub/b.mp3'")
                              .c_str()),
              0);
    WriteFolder(music, 0);
    const Kx::Guid a = Child(folder, Kx::kClassItem, music + "/a.mp3", kFilePath, music);
    const Kx::Guid sub = Child(folder, Kx::kClassContainer, "", kFolderPath, music + "/Sub");
    const Kx::Guid b = Child(sub, Kx::kClassItem, music + "/Sub/b.mp3", kFilePath, music + "/Sub");
    const Kx::Guid c = Child(folder, Kx::kClassItem, "", kFilePath, music + "/c.mp3");
    // Music2 begins with the same letters as Music. A bare prefix replacement would turn it into
    // Songs2, so the match has to end at a path separator.
    const Kx::Guid sibling = Child(folder, Kx::kClassItem, m_root + "/Music2/x.mp3", kFilePath, m_root + "/Music2");
    const Kx::Guid bare = Child(folder, Kx::kClassItem, "", kFilePath, "");

    // The move on disk comes before the folder's rewrite, so the new paths already exist when they
    // are resolved.
    ASSERT_EQ(std::system(("mv '" + music + "' '" + m_root + "/Songs'").c_str()), 0);
    const std::string songs = m_root + "/Songs";
    WriteFolder(songs, Kx::Db::kWriteFolderPaths | Kx::Db::kWriteMerge);

    struct Case {
        const char* what;
        Kx::Guid id;
        std::string key, folderPath, filePath;
    } cases[] = {
        {"file with a key: key, canonical folder", a, songs + "/a.mp3", "-", Real(songs)},
        {"sub-folder: canonical folder path", sub, "-", Real(songs + "/Sub"), "-"},
        {"grandchild", b, songs + "/Sub/b.mp3", "-", Real(songs + "/Sub")},
        {"file without key, missing on disk: the new path", c, "-", "-", songs + "/c.mp3"},
        {"sibling sharing the name's beginning", sibling, m_root + "/Music2/x.mp3", "-", m_root + "/Music2"},
        {"no key, no path", bare, "-", "-", "-"},
    };
    for (auto& k : cases) {
        EXPECT_EQ(Key(k.id), k.key) << k.what;
        EXPECT_EQ(Path(k.id, kFolderPath), k.folderPath) << k.what;
        EXPECT_EQ(Path(k.id, kFilePath), k.filePath) << k.what;
    }
    // Each rewritten property is logged as an update.
    EXPECT_EQ(Sqlite3(PathOf("objects_cl"), "SELECT count(*) FROM cltable WHERE cltype=2"), "5\n");
}

// No file on disk stands behind these paths, so they must be rewritten as text, with their
// backslashes kept.
TEST_F(DatabaseFolderPaths, BackslashPathsKeepTheirFormAndNetworkPrefix)
{
    WriteFolder("D:\\Music", 0);
    const Kx::Guid a = Child(folder, Kx::kClassItem, "D:\\Music\\a.mp3", kFilePath, "D:\\Music");
    const Kx::Guid sibling = Child(folder, Kx::kClassItem, "D:\\Music2\\a.mp3", kFilePath, "D:\\Music2");
    WriteFolder("D:\\Songs", Kx::Db::kWriteFolderPaths | Kx::Db::kWriteMerge);
    EXPECT_EQ(Key(a), "D:\\Songs\\a.mp3");
    // A path equal to the folder's own, with nothing after it, is rewritten too.
    EXPECT_EQ(Path(a, kFilePath), "D:\\Songs");
    EXPECT_EQ(Key(sibling), "D:\\Music2\\a.mp3");

    // A fresh id makes the network folder a new record instead of another rename of D:\Songs.
    folder = Kx::NewGuid();
    WriteFolder("\\\\srv\\Music", 0);
    const Kx::Guid share = Child(folder, Kx::kClassContainer, "", kFolderPath, "\\\\srv\\Music\\Sub");
    WriteFolder("\\\\srv\\Songs", Kx::Db::kWriteFolderPaths | Kx::Db::kWriteMerge);
    // Only the Music part changes: \\srv\Music\Sub becomes \\srv\Songs\Sub, with both leading
    // backslashes intact.
    EXPECT_EQ(Path(share, kFolderPath), "\\\\srv\\Songs\\Sub");
}
