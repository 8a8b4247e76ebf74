// The object keys below one prefix, read in one query and then answered
// from memory, found or not.
#include "DatabaseFixture.h"
#include "IKxDatabaseKeys.h"
#include "KxString.h"
#include "KxValueColumns.h"

#include <sqlite3.h>

#include <iterator>
#include <string_view>

using namespace DbTest;

namespace {

const Kx::Guid kA = Kx::Guid::FromString("{0a000000-0000-0000-0000-000000000001}");
const Kx::Guid kB = Kx::Guid::FromString("{0a000000-0000-0000-0000-000000000002}");
const Kx::Guid kOther = Kx::Guid::FromString("{0a000000-0000-0000-0000-000000000003}");
const Kx::Guid kNeighbour = Kx::Guid::FromString("{0a000000-0000-0000-0000-000000000004}");
const Kx::Guid kNewId = Kx::Guid::FromString("{0a000000-0000-0000-0000-000000000005}");

class DatabaseKeys : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        ASSERT_EQ(OpenDb(), Kx::KX_OK);
        ASSERT_EQ(m_db->QueryInterface(IID_IKxDatabaseKeys, reinterpret_cast<void**>(keys.ResetForOutput())), Kx::KX_OK);
        for (auto [key, id] : {std::pair{u"/m/a.mp3", kA}, {u"/m/sub/b.mp3", kB}, {u"/n/c.mp3", kOther},
                               {u"/m0", kNeighbour}})
            ASSERT_EQ(m_db->SetObjectKey(key, id), Kx::KX_OK);
        // A fresh connection state: nothing cached from the writes above.
        ASSERT_EQ(m_db->Close(0), Kx::KX_OK);
        ASSERT_EQ(OpenDb(), Kx::KX_OK);
        ASSERT_EQ(m_db->QueryInterface(IID_IKxDatabaseKeys, reinterpret_cast<void**>(keys.ResetForOutput())), Kx::KX_OK);
        sqlite3_trace_v2(m_db->MainConnection(), SQLITE_TRACE_STMT, &DatabaseKeys::Count, this);
    }

    // Statements that read the file, and apart the reads of the data
    // version (whether another connection wrote), which only read the
    // file's header but take its lock.
    static int Count(unsigned, void* self, void*, void* sql)
    {
        auto* test = static_cast<DatabaseKeys*>(self);
        if (std::string_view(static_cast<const char*>(sql)).starts_with("PRAGMA main.data_version"))
            ++test->versions;
        else
            ++test->statements;
        return 0;
    }

    Kx::Result Find(const char16_t* key, Kx::Guid* id = nullptr)
    {
        Kx::Guid found;
        const Kx::Result r = m_db->FindObjectByKey(key, &found);
        if (id)
            *id = found;
        return r;
    }

    // Another connection, as another process would, stores `key`.
    void StoreThroughAnotherConnection(const char16_t* key, const Kx::Guid& id)
    {
        CKxPtr<CKxDatabase> other;
        other.Assign(new CKxDatabase());
        other->SetFolder(std::u16string(m_folder.begin(), m_folder.end()));
        ASSERT_EQ(other->Open(kDbId, u"objects", 0, nullptr), Kx::KX_OK);
        ASSERT_EQ(other->SetObjectKey(key, id), Kx::KX_OK);
        ASSERT_EQ(other->Close(0), Kx::KX_OK);
    }

    CKxPtr<IKxDatabaseKeys> keys;
    int statements = 0;
    int versions = 0;
};

TEST_F(DatabaseKeys, KeysBelowThePrefixAreAnsweredFromMemoryFoundOrNot)
{
    ASSERT_EQ(keys->LoadKeysUnder(u"/m/"), Kx::KX_OK);
    statements = 0;
    Kx::Guid id;
    EXPECT_EQ(Find(u"/m/a.mp3", &id), Kx::KX_OK);
    EXPECT_EQ(id, kA);
    EXPECT_EQ(Find(u"/m/sub/b.mp3", &id), Kx::KX_OK);
    EXPECT_EQ(id, kB);
    EXPECT_EQ(Find(u"/m/missing.mp3"), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(Find(u"/m/sub/deeper/missing.mp3"), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(statements, 0);

    // Outside the prefix (the neighbour differs in the byte after "/m") the
    // database is asked as before.
    EXPECT_EQ(Find(u"/m0", &id), Kx::KX_OK);
    EXPECT_EQ(id, kNeighbour);
    EXPECT_EQ(Find(u"/n/c.mp3", &id), Kx::KX_OK);
    EXPECT_EQ(id, kOther);
    EXPECT_GT(statements, 0);
}

TEST_F(DatabaseKeys, KeysWrittenOrUndoneLaterAreAnsweredTruly)
{
    ASSERT_EQ(keys->LoadKeysUnder(u"/m/"), Kx::KX_OK);
    Kx::Guid id;
    ASSERT_EQ(m_db->SetObjectKey(u"/m/new.mp3", kNewId), Kx::KX_OK);
    EXPECT_EQ(Find(u"/m/new.mp3", &id), Kx::KX_OK);
    EXPECT_EQ(id, kNewId);

    // A key written in a transaction that is rolled back is gone again, and
    // the keys that stayed are still found.
    ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
    ASSERT_EQ(m_db->SetObjectKey(u"/m/undone.mp3", kNewId), Kx::KX_OK);
    ASSERT_EQ(m_db->RollbackTransaction(), Kx::KX_OK);
    EXPECT_EQ(Find(u"/m/undone.mp3"), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(Find(u"/m/a.mp3", &id), Kx::KX_OK);
    EXPECT_EQ(id, kA);
    EXPECT_EQ(Find(u"/m/new.mp3", &id), Kx::KX_OK);
    EXPECT_EQ(id, kNewId);
}

TEST_F(DatabaseKeys, AnEmptyOrMissingPrefixIsRefused)
{
    EXPECT_EQ(keys->LoadKeysUnder(u""), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(keys->LoadKeysUnder(nullptr), Kx::EKX_INVALID_PARAMETER);
    Kx::Guid id;
    EXPECT_EQ(Find(u"/m/a.mp3", &id), Kx::KX_OK);
}

TEST_F(DatabaseKeys, KeysWithSurrogatesAreFoundAsWithoutLoading)
{
    // A lone surrogate is stored as U+FFFD; a high surrogate ending a prefix
    // begins a pair in the key below it.
    struct Case {
        std::u16string prefix, key;
    };
    const Case cases[] = {
        {u"/s\xD800/", u"/s\xD800/x.mp3"},
        {u"/t/", u"/t/\xDC00.mp3"},
        {u"/u\xD83D", u"/u\xD83D\xDE00.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key.begin(), c.key.end()));
        ASSERT_EQ(m_db->SetObjectKey(c.key.c_str(), kNewId), Kx::KX_OK);
        ASSERT_EQ(m_db->Close(0), Kx::KX_OK);
        ASSERT_EQ(OpenDb(), Kx::KX_OK);
        ASSERT_EQ(m_db->QueryInterface(IID_IKxDatabaseKeys, reinterpret_cast<void**>(keys.ResetForOutput())),
                  Kx::KX_OK);
        ASSERT_EQ(keys->LoadKeysUnder(c.prefix.c_str()), Kx::KX_OK);
        Kx::Guid id;
        EXPECT_EQ(Find(c.key.c_str(), &id), Kx::KX_OK);
        EXPECT_EQ(id, kNewId);
    }
}

TEST_F(DatabaseKeys, ASoftDeletedKeyIsFoundAsWithoutLoading)
{
    // A soft delete keeps the id's row, key included: the lookup finds it,
    // and a recovered object is found by its key again.
    ASSERT_EQ(keys->LoadKeysUnder(u"/m/"), Kx::KX_OK);
    ASSERT_EQ(m_db->DeleteObject(Kx::Db::kDeleteSoft, kA), Kx::KX_OK);
    Kx::Guid id;
    EXPECT_EQ(Find(u"/m/a.mp3", &id), Kx::KX_OK);
    EXPECT_EQ(id, kA);
    ASSERT_EQ(keys->LoadKeysUnder(u"/m/"), Kx::KX_OK);
    EXPECT_EQ(Find(u"/m/a.mp3", &id), Kx::KX_OK);
    EXPECT_EQ(id, kA);
    // A hard delete removes it.
    ASSERT_EQ(m_db->DeleteObject(0, kB), Kx::KX_OK);
    EXPECT_EQ(Find(u"/m/sub/b.mp3"), Kx::EKX_NOT_FOUND);
}

TEST_F(DatabaseKeys, AKeyAnotherConnectionStoresIsFound)
{
    ASSERT_EQ(keys->LoadKeysUnder(u"/m/"), Kx::KX_OK);
    EXPECT_EQ(Find(u"/m/theirs.mp3"), Kx::EKX_NOT_FOUND);
    StoreThroughAnotherConnection(u"/m/theirs.mp3", kNewId);
    Kx::Guid id;
    EXPECT_EQ(Find(u"/m/theirs.mp3", &id), Kx::KX_OK);
    EXPECT_EQ(id, kNewId);
    // Loaded again, the keys below the prefix are answered from memory.
    ASSERT_EQ(keys->LoadKeysUnder(u"/m/"), Kx::KX_OK);
    statements = 0;
    EXPECT_EQ(Find(u"/m/missing.mp3"), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(Find(u"/m/a.mp3", &id), Kx::KX_OK);
    EXPECT_EQ(id, kA);
    EXPECT_EQ(statements, 0);
}

TEST_F(DatabaseKeys, StoredBytesThatAreNoUtf8AreNotAnsweredAsTheirDecodedText)
{
    // Written by another program: the lookup binds "/m/\uFFFD" as UTF-8,
    // which these bytes are not.
    ASSERT_EQ(sqlite3_exec(m_db->MainConnection(),
                           "INSERT INTO omtable (oidhi,oidlo,value) VALUES(7,7,CAST(X'2F6D2FFF' AS TEXT))", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(Find(u"/m/\xFFFD"), Kx::EKX_NOT_FOUND);
    ASSERT_EQ(keys->LoadKeysUnder(u"/m/"), Kx::KX_OK);
    EXPECT_EQ(Find(u"/m/\xFFFD"), Kx::EKX_NOT_FOUND);
    Kx::Guid id;
    EXPECT_EQ(Find(u"/m/a.mp3", &id), Kx::KX_OK);
    EXPECT_EQ(id, kA);
}

TEST_F(DatabaseKeys, ABatchAnswersEachKeyAsAloneCheckingTheFileOnce)
{
    ASSERT_EQ(keys->LoadKeysUnder(u"/m/"), Kx::KX_OK);
    StoreThroughAnotherConnection(u"/m/theirs.mp3", kNewId);

    struct Case {
        const char16_t* key;
        Kx::Result result;
        Kx::Guid id;
    };
    // Another connection's key below the loaded prefix is found, not
    // answered "missing" from memory; a null key fails alone.
    const Case cases[] = {
        {u"/m/a.mp3", Kx::KX_OK, kA},         {u"/m/missing.mp3", Kx::EKX_NOT_FOUND, {}},
        {u"/m/theirs.mp3", Kx::KX_OK, kNewId},  {u"/n/c.mp3", Kx::KX_OK, kOther},
        {nullptr, Kx::EKX_INVALID_PARAMETER, {}}, {u"/m/sub/b.mp3", Kx::KX_OK, kB},
    };
    constexpr uint32_t n = std::size(cases);
    const auto ask = [&](Kx::Result (&results)[n], Kx::Guid (&ids)[n]) {
        const char16_t* texts[n];
        for (uint32_t i = 0; i < n; ++i)
            texts[i] = cases[i].key;
        versions = 0;
        statements = 0;
        ASSERT_EQ(keys->FindObjectsByKeys(n, texts, ids, results), Kx::KX_OK);
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(results[i], cases[i].result) << i;
            if (cases[i].result == Kx::KX_OK) {
                EXPECT_EQ(ids[i], cases[i].id) << i;
            }
        }
    };
    Kx::Result results[n];
    Kx::Guid ids[n];
    ask(results, ids);
    EXPECT_EQ(versions, 1);

    // Loaded again, the whole batch is answered from memory after one check.
    ASSERT_EQ(keys->LoadKeysUnder(u"/m/"), Kx::KX_OK);
    ask(results, ids);
    EXPECT_EQ(versions, 1);
    EXPECT_EQ(statements, 0);

    EXPECT_EQ(keys->FindObjectsByKeys(0, nullptr, nullptr, nullptr), Kx::KX_OK);
    EXPECT_EQ(keys->FindObjectsByKeys(1, nullptr, ids, results), Kx::EKX_INVALID_PARAMETER);
    const char16_t* one[] = {u"/m/a.mp3"};
    EXPECT_EQ(keys->FindObjectsByKeys(1, one, nullptr, results), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(keys->FindObjectsByKeys(1, one, ids, nullptr), Kx::EKX_INVALID_POINTER);
}

} // namespace

namespace {

// A key set on an id this instance has not met: the id the file already
// holds (with that key, another, or none) keeps its one row and takes the
// key; a new id gets a row of its own. The stored bytes are the key's
// UTF-8, written out here by hand.
TEST_F(DatabaseKeys, AKeySetOnAnIdNotMetYetLeavesOneRowHoldingItsUtf8)
{
    const Kx::Guid keyless = Kx::Guid::FromString("{0a000000-0000-0000-0000-000000000006}");
    constexpr Kx::PropKey kNote{Kx::Guid::FromString("{0a000000-0000-0000-0000-0000000000aa}"), 16};
    struct Case {
        const char* what;
        Kx::Guid id;
        std::u16string key;
        const char* utf8Hex;
        const char16_t* goneKey; // a key that no longer names the id (or null)
    };
    const Case cases[] = {
        {"held, another key", kA, u"/m/renamed.mp3", "2F6D2F72656E616D65642E6D7033", u"/m/a.mp3"},
        {"held, the same key", kB, u"/m/sub/b.mp3", "2F6D2F7375622F622E6D7033", nullptr},
        {"held without a key", keyless, u"/m/k", "2F6D2F6B", nullptr},
        {"new, a key beyond ASCII", kNewId, u"/m/\u00e9\U0001F3B5.mp3", "2F6D2FC3A9F09F8EB52E6D7033", nullptr},
    };
    for (const bool inBatch : {false, true}) {
        // A new file: the fixture's keys, and an id entered without a key
        // by another instance storing a value; this instance met none.
        ASSERT_EQ(m_db->Close(0), Kx::KX_OK);
        m_db.Release();
        std::remove(PathOf("objects").c_str());
        SetUp();
        CKxPtr<CKxDatabase> other;
        other.Assign(new CKxDatabase());
        other->SetFolder(std::u16string(m_folder.begin(), m_folder.end()));
        ASSERT_EQ(other->Open(kDbId, u"objects", 0, nullptr), Kx::KX_OK);
        ASSERT_EQ(other->SetProperty(keyless, kNote, Text(u"n"), 0), Kx::KX_OK);
        ASSERT_EQ(other->Close(0), Kx::KX_OK);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (inBatch ? ", in a batch" : ""));
            if (inBatch) {
                ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
            }
            ASSERT_EQ(m_db->SetObjectKey(c.key.c_str(), c.id), Kx::KX_OK);
            if (inBatch) {
                ASSERT_EQ(m_db->CommitTransaction(), Kx::KX_OK);
            }
            const std::string ofId = " FROM omtable WHERE oidhi=" + std::to_string(static_cast<int64_t>(c.id.Low())) +
                                     " AND oidlo=" + std::to_string(static_cast<int64_t>(c.id.High()));
            EXPECT_EQ(QueryInt("SELECT count(*)" + ofId), 1);
            EXPECT_EQ(QueryInt("SELECT count(*)" + ofId + " AND hex(value)='" + c.utf8Hex + "'"), 1);
            for (const bool reopened : {false, true}) {
                if (reopened) {
                    ASSERT_EQ(m_db->Close(0), Kx::KX_OK);
                    ASSERT_EQ(OpenDb(), Kx::KX_OK);
                }
                Kx::Guid found;
                EXPECT_EQ(Find(c.key.c_str(), &found), Kx::KX_OK);
                EXPECT_EQ(found, c.id);
                if (c.goneKey) {
                    EXPECT_EQ(Find(c.goneKey), Kx::EKX_NOT_FOUND);
                }
            }
        }
    }
}

} // namespace

namespace {

std::string HexOf(std::string_view bytes)
{
    static const char* const kDigits = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0xF];
    }
    return hex;
}

using DatabaseText = DatabaseFixture;

// Keys and text values, ASCII or not, are stored as their UTF-8, written out
// here by hand (a surrogate without its partner as U+FFFD), and read back
// as it decodes. The encoder keeps a NUL as its byte; a text value ends at
// its first NUL, as the value itself answers it, and a key is a terminated
// text.
TEST_F(DatabaseText, KeysAndTextValuesAreStoredAsTheirUtf8AndReadBackAsItDecodes)
{
    constexpr Kx::PropKey kNote{Kx::Guid::FromString("{0a000000-0000-0000-0000-0000000000ab}"), 16};
    std::string longHex;
    for (int i = 0; i < 300; ++i)
        longHex += "6B";
    longHex += "EFBFBD";
    struct Case {
        const char* what;
        std::u16string text;
        std::string utf8Hex;
        std::string storedHex; // empty: the same
    };
    const Case cases[] = {
        {"ASCII", u"/m/a.mp3", "2F6D2F612E6D7033", ""},
        {"ASCII with a NUL inside", std::u16string(u"a\0b", 3), "610062", "61"},
        {"the last ASCII unit and the first beyond", u"\u007f\u0080", "7FC280", ""},
        {"two and three bytes", u"\u00e9\u4e2d", "C3A9E4B8AD", ""},
        {"a surrogate pair", u"x\U0001F3B5", "78F09F8EB5", ""},
        {"a high surrogate alone, last", std::u16string(u"a") + char16_t(0xD800), "61EFBFBD", ""},
        {"a low surrogate alone, first", std::u16string(1, char16_t(0xDC00)) + u"b", "EFBFBD62", ""},
        {"a high surrogate before a pair", std::u16string{char16_t(0xD800), char16_t(0xD83C), char16_t(0xDFB5)},
         "EFBFBDF09F8EB5", ""},
        {"ASCII then a lone surrogate far in", std::u16string(300, u'k') + char16_t(0xDBFF), longHex, ""},
    };
    ASSERT_EQ(OpenDb(), Kx::KX_OK);
    int n = 0;
    std::vector<std::pair<Kx::Guid, std::u16string>> keyed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HexOf(Kx::Db::Values::Utf8Of(c.text)), c.utf8Hex);
        EXPECT_EQ(Kx::Db::Values::Utf8Of(c.text), Kx::ToUtf8String(c.text));
        const std::string hex = c.storedHex.empty() ? c.utf8Hex : c.storedHex;
        std::string bytes;
        for (size_t i = 0; i < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        const std::u16string back = Kx::FromUtf8String(bytes);

        const Kx::Guid id = Kx::NewGuid();
        CKxPtr<IKxString> text;
        text.Assign(new CKxString());
        ASSERT_EQ(text->SetTextN(c.text.data(), static_cast<uint32_t>(c.text.size())), Kx::KX_OK);
        ASSERT_EQ(m_db->SetProperty(id, kNote, Var([&](IKxVariant* v) { EXPECT_EQ(v->SetString(text), Kx::KX_OK); }), 0),
                  Kx::KX_OK);
        const int64_t row = RowOf(id);
        EXPECT_EQ(QueryInt("SELECT count(*) FROM ptable WHERE oid=" + std::to_string(row) + " AND hex(string)='" + hex + "'"), 1);
        CKxPtr<IKxVariant> v;
        CKxPtr<IKxString> read;
        ASSERT_EQ(m_db->GetProperty(id, kNote, v.ResetForOutput()), Kx::KX_OK);
        ASSERT_EQ(v->GetString(read.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(std::u16string(read->GetBuffer(), read->GetLength()), back);

        if (!c.storedHex.empty())
            continue;
        const std::u16string key = c.text + u"/" + std::u16string(1, static_cast<char16_t>(u'a' + n++));
        ASSERT_EQ(m_db->SetObjectKey(key.c_str(), id), Kx::KX_OK);
        EXPECT_EQ(QueryInt("SELECT count(*) FROM omtable WHERE ROWID=" + std::to_string(row) + " AND hex(value)='" + hex +
                           HexOf(Kx::ToUtf8String(key.substr(c.text.size()))) + "'"),
                  1);
        Kx::Guid found;
        EXPECT_EQ(m_db->FindObjectByKey(key.c_str(), &found), Kx::KX_OK);
        EXPECT_EQ(found, id);
        keyed.emplace_back(id, back + key.substr(c.text.size()));
    }
    // Read from the file, a key is its stored UTF-8 decoded.
    ASSERT_EQ(m_db->Close(0), Kx::KX_OK);
    ASSERT_EQ(OpenDb(), Kx::KX_OK);
    for (const auto& [id, key] : keyed) {
        CKxPtr<IKxString> stored;
        ASSERT_EQ(m_db->GetObjectKey(id, stored.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(std::u16string(stored->GetBuffer(), stored->GetLength()), key);
    }
}

} // namespace
