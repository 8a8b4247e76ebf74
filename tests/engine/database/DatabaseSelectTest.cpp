// Queries across objects: child listing with its options, rule selection
// (numbers with their sign, text patterns against the sqlite3 tool), sorted
// selection and the values a property takes.
#include "DatabaseFixture.h"

#include "KxGuidList.h"
#include "KxParamList.h"
#include "KxPropIdList.h"
#include "KxPropertyList.h"
#include "KxRuleList.h"
#include "KxString.h"
#include "KxVariantList.h"

#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

using namespace DbTest;

namespace {

// Key numbers step by 16. The SQL written out below looks for key 48 as propid BETWEEN 48 AND 63,
// so keys of one category less than 16 apart would overlap in it.
constexpr Kx::Guid kSelectCat = Kx::Guid::FromString("{51111111-2222-3333-4444-555555555555}");
// No test puts an object, a type or a property under this id, so the database cannot know it.
// Storing something under it would break the cases that expect an empty answer or EKX_NOT_FOUND.
constexpr Kx::Guid kNeverStored = Kx::Guid::FromString("{61111111-2222-3333-4444-555555555555}");
constexpr Kx::PropKey kSigned{kSelectCat, 16};
constexpr Kx::PropKey kUnsigned{kSelectCat, 32};
constexpr Kx::PropKey kTextKey{kSelectCat, 48};
constexpr Kx::PropKey kGenre{kSelectCat, 64};
constexpr Kx::PropKey kArtist{kSelectCat, 80};
// The number 48 is also that of kTextKey; the category keeps the two apart, so one object can hold
// both.
constexpr Kx::PropKey kFileSize{Kx::Guid::FromString("{8444454e-3b9e-e047-bfee-30eddf9fd214}"), 48};
// The time that the since argument of GetPropertyValues is compared with.
constexpr Kx::PropKey kAddedToLibrary{Kx::Guid::FromString("{dcd4c0ae-e8ee-8347-ab94-92b5f65067bb}"), 0x70};
// The first uint64 with no int64 counterpart. SQLite integers are signed 64-bit, so the bits of
// this value and of larger ones read as negative numbers, and a plain comparison would put them
// below 0.
constexpr uint64_t k2p63 = 1ull << 63;

// The type of the variant matters, not only its bits: I64(-1) and the largest U64 share the same
// 64 bits, yet a rule with one must not find the other.
CKxPtr<IKxVariant> I64(int64_t n)
{
    return Var([&](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetInt64(n)); });
}
CKxPtr<IKxVariant> U64(uint64_t n)
{
    return Var([&](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetUInt64(n)); });
}

// Gives the text of a string variant (type 30) as UTF-8. Any other kind, or a string that cannot
// be read, becomes its type number in angle brackets, so an empty variant reads "<0>" in the
// expected lists.
std::string TextOfVariant(IKxVariant* v)
{
    CKxPtr<IKxString> s;
    // The type is tested first, so GetString is asked only of a string variant.
    if (v->GetType() != 30 || v->GetString(s.ResetForOutput()) != Kx::KX_OK)
        return "<" + std::to_string(v->GetType()) + ">";
    return Kx::ToUtf8String(std::u16string_view(s->GetBuffer(), s->GetLength()));
}

} // namespace

// Runs each test on a freshly opened database and lets it speak of objects by label. Put writes an
// object and notes its label under its new id; Names, Ordered and Values turn the lists a query
// returns into one line of text, so that an expected answer is a plain string. Select builds a
// rule list, runs it and hands back both the result code and the labels found.
class DatabaseSelect : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // database that did not open.
        ASSERT_EQ(OpenDb(0), Kx::KX_OK);
        parent = Kx::NewGuid();
    }

    // Writes one object below parent and returns its id. The name is only a label for the expected
    // strings and is not stored: object "X" of the first test has the stored name "b". Failures
    // are reported with EXPECT because ASSERT cannot be used in a function that returns a value.
    Kx::Guid Put(const std::string& name, std::vector<std::pair<Kx::PropKey, CKxPtr<IKxVariant>>> properties,
                 uint32_t cls = Kx::kClassItem, Kx::Guid type = Kx::Guid())
    {
        const Kx::Guid id = Kx::NewGuid();
        CKxPtr<IKxObject> o = NewObject(id, parent, cls, std::move(properties));
        EXPECT_EQ(Kx::KX_OK, o->SetType(type));
        EXPECT_EQ(m_db->WriteObject(o, 0), Kx::KX_OK) << name;
        // Recorded after the write, whatever its result, so a label in the map does not prove that
        // the object is stored.
        names[id] = name;
        return id;
    }

    // Joins the labels in byte order, whatever order the list has, for queries whose order is not
    // under test. Numbers sort as text: n-1 comes before n-5, and n5 after n20. A repeated id
    // shows once, so use Ordered where repeats or order matter. A null list gives an empty string.
    std::string Names(IKxGuidList* list)
    {
        std::set<std::string> out;
        for (uint32_t i = 0; list && i < list->GetCount(); ++i) {
            Kx::Guid id;
            EXPECT_EQ(Kx::KX_OK, list->GetAt(i, &id));
            // An id that Put did not create shows as "?". The count comes first because operator[]
            // on a missing id would add an empty label to the map.
            out.insert(names.count(id) ? names[id] : "?");
        }
        std::string joined;
        for (const auto& n : out)
            joined += (joined.empty() ? "" : " ") + n;
        return joined;
    }

    // Keeps the order of the list and any repeats, for checking sorted answers.
    std::string Ordered(IKxGuidList* list)
    {
        std::string joined;
        for (uint32_t i = 0; list && i < list->GetCount(); ++i) {
            Kx::Guid id;
            EXPECT_EQ(Kx::KX_OK, list->GetAt(i, &id));
            joined += (joined.empty() ? "" : " ") + (names.count(id) ? names[id] : "?");
        }
        return joined;
    }

    // Joins the values in list order: uint64 values (type 20) in decimal, texts as they are,
    // everything else as its type in brackets. The values 10, "Rock" and an empty one read "10
    // Rock <0>".
    std::string Values(IKxVariantList* list)
    {
        std::string joined;
        for (uint32_t i = 0; list && i < list->GetCount(); ++i) {
            CKxPtr<IKxVariant> v;
            EXPECT_EQ(Kx::KX_OK, list->GetAt(i, v.ResetForOutput()));
            uint64_t n = 0;
            const std::string text = v->GetType() == 20 && v->GetUInt64(&n) == Kx::KX_OK ? std::to_string(n)
                                                                                       : TextOfVariant(v);
            joined += (joined.empty() ? "" : " ") + text;
        }
        return joined;
    }

    // One condition on one property. A null value with kRuleEqual asks for objects that lack the
    // property.
    struct RuleSpec {
        uint32_t code;
        Kx::PropKey key;
        CKxPtr<IKxVariant> value;
    };
    // Operator 1 asks for all rules to hold, 2 for one of them to be enough. Class 0 does not
    // restrict the class. The labels are written to found even when the query fails, so the caller
    // must check the returned result as well.
    Kx::Result Select(uint8_t op, const std::vector<RuleSpec>& rules, std::string* found, uint32_t cls = 0)
    {
        CKxPtr<IKxRuleList> list;
        list.Assign(new CKxRuleList());
        EXPECT_EQ(Kx::KX_OK, list->SetOperator(op));
        for (const auto& r : rules)
            EXPECT_EQ(Kx::KX_OK, list->AddRule(r.code, r.key, r.value));
        CKxPtr<IKxGuidList> out;
        const Kx::Result r = m_db->SelectObjects(list, cls, out.ResetForOutput());
        *found = Names(out);
        return r;
    }

    Kx::Guid parent;
    std::map<Kx::Guid, std::string> names;
};

// X is named "b", Y "A" and Z has no name. By name the order is Y X, descending X Y, and Z comes
// last both ways. D is soft-deleted and must show up only under kFindDeleted.
TEST_F(DatabaseSelect, FindObjectsSortsAndFiltersChildren)
{
    const Kx::Guid typeA = Kx::NewGuid();
    Put("X", {{Kx::kKeyName, Text(u"b")}}, Kx::kClassItem, typeA);
    Put("Y", {{Kx::kKeyName, Text(u"A")}}, Kx::kClassItem, typeA);
    Put("Z", {{kSigned, I64(1)}});
    ASSERT_EQ(m_db->DeleteObject(Kx::Db::kDeleteSoft, Put("D", {{Kx::kKeyName, Text(u"c")}})), Kx::KX_OK);

    const auto keyList = [](std::initializer_list<Kx::PropKey> keys) {
        CKxPtr<IKxPropIdList> list;
        list.Assign(new CKxPropIdList());
        for (const auto& k : keys)
            EXPECT_EQ(Kx::KX_OK, list->Add(k));
        return Var([&](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetPropIdList(list)); });
    };
    // Wraps a list of ids in a variant, the form in which the type filter is passed as an option.
    const auto guids = [](std::initializer_list<Kx::Guid> ids) {
        CKxPtr<IKxGuidList> list;
        list.Assign(new CKxGuidList());
        for (const auto& g : ids)
            EXPECT_EQ(Kx::KX_OK, list->Add(g));
        return Var([&](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetGuidList(list)); });
    };
    struct Case {
        const char* what;
        uint32_t flags;
        std::vector<std::pair<uint32_t, CKxPtr<IKxVariant>>> options;
        // When false, a null option list is passed instead of an empty one.
        bool withOptions;
        Kx::Result result;
        const char* expected;
        // False where the case is about which children are found, not their order; the labels are
        // then compared through Names.
        bool ordered = true;
    } cases[] = {
        {"ascending by name", 0,
         {{Kx::Db::kFindSortOrder, Var([](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetUInt8(1)); })},
          {Kx::Db::kFindSortKey, Var([](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetPropKey(Kx::kKeyName)); })}},
         true, Kx::KX_OK, "Y X Z"},
        {"descending by name", 0,
         {{Kx::Db::kFindSortOrder, Var([](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetUInt8(2)); })},
          {Kx::Db::kFindSortKey, Var([](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetPropKey(Kx::kKeyName)); })}},
         true, Kx::KX_OK, "X Y Z"},
        {"one-key sort list sorts like the key", 0, {{Kx::Db::kFindSortKeys, keyList({Kx::kKeyName})}}, true,
         Kx::KX_OK, "Y X Z"},
        {"type list: a never-stored type is left out", 0, {{Kx::Db::kFindTypes, guids({kNeverStored, typeA})}},
         true, Kx::KX_OK, "X Y", false},
        {"only soft-deleted children", Kx::Db::kFindDeleted, {}, false, Kx::KX_OK, "D"},
        {"refused sort order", 0, {{Kx::Db::kFindSortOrder, Var([](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetUInt8(3)); })}}, true,
         Kx::EKX_INVALID_PARAMETER, ""},
    };
    for (auto& c : cases) {
        CKxPtr<IKxParamList> options;
        options.Assign(new CKxParamList());
        for (auto& [id, v] : c.options)
            EXPECT_EQ(Kx::KX_OK, options->SetParam(id, v));
        CKxPtr<IKxGuidList> out;
        // FindObjects fills a list that the caller creates, unlike SelectObjects, which hands one
        // out. The refused sort order therefore also checks that the list is left empty.
        out.Assign(new CKxGuidList());
        EXPECT_EQ(m_db->FindObjects(c.flags, parent, out, c.withOptions ? options.Get() : nullptr), c.result)
            << c.what;
        EXPECT_EQ(c.ordered ? Ordered(out) : Names(out), c.expected) << c.what;
    }
}

// Signed and unsigned values lie on both sides of the points where a comparison of raw 64-bit
// values would go wrong. Each case must succeed even when it finds nothing: a never-stored
// category gives an empty answer here, not an error.
TEST_F(DatabaseSelect, NumberRulesCompareWithTheirSign)
{
    for (int64_t n : {-5, -1, 0, 5, 10, 15, 19, 20})
        Put("n" + std::to_string(n), {{kSigned, I64(n)}});
    Put("u1", {{kUnsigned, U64(1)}});
    // The unsigned values surround the sign limit. Read as signed numbers, uBelow is the largest
    // int64, u2p63 the smallest, uAbove is five more than the smallest, and uMax is -1.
    Put("uBelow", {{kUnsigned, U64(k2p63 - 1)}});
    Put("u2p63", {{kUnsigned, U64(k2p63)}});
    Put("uAbove", {{kUnsigned, U64(k2p63 + 5)}});
    Put("uMax", {{kUnsigned, U64(std::numeric_limits<uint64_t>::max())}});
    // A null category names no particular property. On its own, "greater than 5" is met by a
    // property under either key: n10 to n20 and the three unsigned values from 2^63 up, plus
    // uBelow. After a rule on kSigned it closes a range: from 10, below 20, which leaves n10, n15
    // and n19.
    const Kx::PropKey anyKey{Kx::Guid(), 0};
    // A value rule on this key can hold for no object, so it empties an "and" and adds nothing to
    // an "or". The rule with a null value, "lacks it", holds for every object and so leaves an
    // "and" unchanged.
    const Kx::PropKey unknown{kNeverStored, 16};

    struct Case {
        const char* what;
        uint8_t op;
        std::vector<RuleSpec> rules;
        const char* expected;
    } cases[] = {
        {"equal to a negative number", 1, {{Kx::kRuleEqual, kSigned, I64(-1)}}, "n-1"},
        {"less than zero", 1, {{Kx::kRuleLess, kSigned, I64(0)}}, "n-1 n-5"},
        {"range: first key, then the null key", 1,
         {{Kx::kRuleGreaterEqual, kSigned, I64(10)}, {Kx::kRuleLess, anyKey, I64(20)}}, "n10 n15 n19"},
        {"null category: any property above 5", 1, {{Kx::kRuleGreater, anyKey, I64(5)}},
         "n10 n15 n19 n20 u2p63 uAbove uBelow uMax"},
        {"uint64 above 2^63", 1, {{Kx::kRuleGreater, kUnsigned, U64(k2p63)}}, "uAbove uMax"},
        {"uint64 from 2^63", 1, {{Kx::kRuleGreaterEqual, kUnsigned, U64(k2p63)}}, "u2p63 uAbove uMax"},
        {"uint64 below 2^63", 1, {{Kx::kRuleLess, kUnsigned, U64(k2p63)}}, "u1 uBelow"},
        {"uint64 up to 2^63", 1, {{Kx::kRuleLessEqual, kUnsigned, U64(k2p63)}}, "u1 u2p63 uBelow"},
        {"uint64 maximum equals itself", 1,
         {{Kx::kRuleEqual, kUnsigned, U64(std::numeric_limits<uint64_t>::max())}}, "uMax"},
        {"-1 is not the uint64 maximum", 1, {{Kx::kRuleEqual, kUnsigned, I64(-1)}}, ""},
        {"every uint64 lies above -1", 1, {{Kx::kRuleGreater, kUnsigned, I64(-1)}}, "u1 u2p63 uAbove uBelow uMax"},
        {"empty value: lacks the key", 1, {{Kx::kRuleEqual, kUnsigned, nullptr}},
         "n-1 n-5 n0 n10 n15 n19 n20 n5"},
        {"or of two keys", 2, {{Kx::kRuleEqual, kSigned, I64(5)}, {Kx::kRuleEqual, kUnsigned, U64(1)}}, "n5 u1"},
        {"never-stored category alone", 1, {{Kx::kRuleEqual, unknown, I64(1)}}, ""},
        {"and with a never-stored category matches nothing", 1,
         {{Kx::kRuleLess, kSigned, I64(0)}, {Kx::kRuleEqual, unknown, I64(1)}}, ""},
        {"or with a never-stored category", 2,
         {{Kx::kRuleLess, kSigned, I64(0)}, {Kx::kRuleEqual, unknown, I64(1)}}, "n-1 n-5"},
        {"lacking a never-stored property holds for all", 1,
         {{Kx::kRuleLess, kSigned, I64(0)}, {Kx::kRuleEqual, unknown, nullptr}}, "n-1 n-5"},
    };
    for (auto& c : cases) {
        std::string found;
        EXPECT_EQ(Select(c.op, c.rules, &found), Kx::KX_OK) << c.what;
        EXPECT_EQ(found, c.expected) << c.what;
    }
}

TEST_F(DatabaseSelect, RulesRefuseWhatTheyCannotCompare)
{
    // The folder and the item hold the same value, so only the class argument can tell them apart.
    const Kx::Guid folder = Put("folder", {{kSigned, I64(3)}}, Kx::kClassContainer);
    Put("item", {{kSigned, I64(3)}});
    (void)folder;
    std::string found;
    EXPECT_EQ(Select(1, {{Kx::kRuleEqual, kSigned, I64(3)}}, &found, Kx::kClassContainer), Kx::KX_OK);
    EXPECT_EQ(found, "folder");

    // The result codes differ by kind of rule: an unknown number condition is an invalid
    // parameter, while an unknown text condition is a database error. In the last case no object
    // holds 404, yet the bad text rule behind it must still be reported; an empty first answer may
    // not end the query early with success.
    struct Case {
        const char* what;
        uint8_t op;
        std::vector<RuleSpec> rules;
        Kx::Result result;
    } cases[] = {
        {"number condition 3", 1, {{3, kSigned, I64(1)}}, Kx::EKX_INVALID_PARAMETER},
        {"a GUID value", 1, {{1, kSigned, Var([](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetGuid(kSelectCat)); })}},
         Kx::EKX_INVALID_VARIANT_TYPE},
        {"text condition 12", 1, {{12, kTextKey, Text(u"x")}}, Kx::EKX_DATABASE_ERROR},
        {"no rules", 1, {}, Kx::EKX_DATABASE_ERROR},
        {"list operator 3", 3, {{Kx::kRuleEqual, kSigned, I64(3)}}, Kx::EKX_INVALID_PARAMETER},
        {"text condition 12 after a number rule that finds nothing",
         1,
         {{Kx::kRuleEqual, kSigned, I64(404)}, {12, kTextKey, Text(u"x")}},
         Kx::EKX_DATABASE_ERROR},
    };
    // Only the result code is checked here; found is overwritten on each pass.
    for (auto& c : cases)
        EXPECT_EQ(Select(c.op, c.rules, &found), c.result) << c.what;
    CKxPtr<IKxGuidList> out;
    EXPECT_EQ(m_db->SelectObjects(nullptr, 0, out.ResetForOutput()), Kx::EKX_INVALID_PARAMETER);
}

// A size and a name that must both hold: the answer is the objects holding
// both, whichever rule comes first, with few objects of that size and with
// many (more than a narrowed text look-up takes).
TEST_F(DatabaseSelect, NumberAndTextRulesTogetherFindObjectsHoldingBoth)
{
    // One transaction for all 600 objects, because SQLite would otherwise commit each write by
    // itself, which is slow.
    ASSERT_EQ(m_db->BeginTransaction(), Kx::KX_OK);
    // All 600 share size 7, but only the last has the wanted name, with a capital S. Finding
    // many599 for "song.mp3" therefore takes both the full set of sizes and a match that ignores
    // ASCII case.
    for (int i = 0; i < 600; ++i)
        Put("many" + std::to_string(i), {{kFileSize, U64(7)}, {kTextKey, Text(i == 599 ? u"Song.mp3" : u"other")}});
    ASSERT_EQ(m_db->CommitTransaction(), Kx::KX_OK);
    // Each object below misses one half of the pair 5 and "song.mp3" or changes it. Three objects
    // have size 5 and four have the name in some casing, but "song" alone is in both groups.
    Put("song", {{kFileSize, U64(5)}, {kTextKey, Text(u"song.mp3")}});
    Put("same name, other size", {{kFileSize, U64(6)}, {kTextKey, Text(u"song.mp3")}});
    Put("same size, other name", {{kFileSize, U64(5)}, {kTextKey, Text(u"song.mp4")}});
    Put("size only", {{kFileSize, U64(5)}});
    Put("name only", {{kTextKey, Text(u"song.mp3")}});

    // Size 5 has few objects and size 7 has 600; size 8 has none, and "nothing" is a name no
    // object has.
    const struct {
        uint64_t size;
        const char16_t* name;
        const char* expected;
    } cases[] = {
        {5, u"song.mp3", "song"},
        {5, u"SONG.MP3", "song"},
        {6, u"song.mp3", "same name, other size"},
        {7, u"song.mp3", "many599"},
        {7, u"nothing", ""},
        {8, u"song.mp3", ""},
    };
    for (const auto& c : cases) {
        std::string found;
        EXPECT_EQ(Select(1, {{Kx::kRuleEqual, kFileSize, U64(c.size)}, {Kx::kRuleEqual, kTextKey, Text(c.name)}},
                         &found),
                  Kx::KX_OK);
        EXPECT_EQ(found, c.expected) << c.size << " size first";
        // The same two rules in the other order must give the same answer.
        EXPECT_EQ(Select(1, {{Kx::kRuleEqual, kTextKey, Text(c.name)}, {Kx::kRuleEqual, kFileSize, U64(c.size)}},
                         &found),
                  Kx::KX_OK);
        EXPECT_EQ(found, c.expected) << c.size << " name first";
    }
    // Either one is enough with "or".
    std::string found;
    EXPECT_EQ(Select(2, {{Kx::kRuleEqual, kFileSize, U64(6)}, {Kx::kRuleEqual, kTextKey, Text(u"song.mp4")}}, &found),
              Kx::KX_OK);
    // Two labels, not four: "same name, other size" is found by its size 6 and "same size, other
    // name" by its text song.mp4.
    EXPECT_EQ(found, "same name, other size same size, other name");

    // A search by a number's value is looked up in an index, not by
    // reading every property row (with thousands of items on a phone, one
    // search per item would otherwise read the whole table each time).
    ASSERT_EQ(m_db->Close(0), Kx::KX_OK);
    // EXPLAIN QUERY PLAN only describes how SQLite would run the statement, so the literals 4 and
    // 5 need not match stored rows. The NOT part leaves out uint64 values (type 20) that are
    // stored as negative numbers, those from 2^63 up; with it in place the planner must still
    // choose pvalueindex.
    EXPECT_NE(Sqlite3(PathOf("objects"), "EXPLAIN QUERY PLAN SELECT oid FROM ptable WHERE propcat=4 AND propid "
                                         "BETWEEN 48 AND 63 AND (NOT (proptype=20 AND value1<0) AND value1=5)")
                  .find("USING INDEX pvalueindex"),
              std::string::npos);
}

// The text conditions give exactly the rows the sqlite3 tool finds with the
// LIKE or GLOB pattern the condition stands for, written here independently.
TEST_F(DatabaseSelect, TextRulesMatchTheSqliteToolOnTheSameRows)
{
    // Checked first, so that a missing tool is reported as such and not as differing rows.
    ASSERT_EQ(std::system("test -x /usr/bin/sqlite3"), 0) << "the set-up installs the sqlite3 tool";
    // The texts hold pattern characters literally next to texts that the same characters would
    // match as wildcards: "50%" beside "50" and "150", "a_b" beside "axb". Case variants, a letter
    // outside ASCII, quotes, the escape character itself and the empty text are there as well.
    const char16_t* texts[] = {u"50%",  u"50",   u"150",  u"a_b",  u"axb",  u"A_B",  u"aXb",  u"AXB",
                               u"it's", u"50!%", u"Ölja", u"ölja", u"[ab]", u"a*b",  u"",     u"a%b",
                               u"x'y",  u"!",    u"_",    u"%",    u"aab",  u"Ab",   u"a?b",  u"b"};
    // The tool prints row numbers; this leads from them back to the labels that Select reports.
    std::map<int64_t, std::string> byRow;
    for (const char16_t* t : texts) {
        const std::string name = Kx::ToUtf8String(t);
        // The brackets give the empty text a visible label, "[]".
        const Kx::Guid id = Put("[" + name + "]", {{kTextKey, Text(t)}});
        byRow[RowOf(id)] = "[" + name + "]";
    }
    const char* patterns[] = {"50%", "a_b", "it's", "!", "%", "_", "a*b", "A?B", "[ab]", "ölja", "x'y", "50!%", "b", ""};
    // 1 and 8 compare the whole text, 9 looks for it anywhere, 10 at the start and 11 at the end,
    // all with LIKE. 0x1001 and 0x1008 use the text as a GLOB pattern.
    const uint32_t codes[] = {1, 8, 9, 10, 11, 0x1001, 0x1008};

    // The pattern each condition stands for, in SQL text for the tool.
    const auto quote = [](const std::string& s) {
        std::string q = "'";
        for (char c : s)
            q += c == '\'' ? std::string("''") : std::string(1, c);
        return q + "'";
    };
    // Puts "!" before each LIKE wildcard and before "!" itself, so that the text is matched
    // literally under ESCAPE '!'. The text 50!% becomes 50!!!%.
    const auto escaped = [](const std::string& s) {
        std::string e;
        for (char c : s) {
            if (c == '!' || c == '%' || c == '_')
                e += '!';
            e += c;
        }
        return e;
    };
    // In ptable the category is a row number, not a GUID, so the script needs the row of
    // kSelectCat.
    int64_t category = RowOf(kSelectCat);
    std::ostringstream script;
    std::vector<std::string> expectedOrder;
    for (const char* p : patterns) {
        for (uint32_t code : codes) {
            std::string condition;
            switch (code) {
            case 1: case 8: condition = "LIKE " + quote(escaped(p)) + " ESCAPE '!'"; break;
            case 9: condition = "LIKE " + quote("%" + escaped(p) + "%") + " ESCAPE '!'"; break;
            case 10: condition = "LIKE " + quote(escaped(p) + "%") + " ESCAPE '!'"; break;
            case 11: condition = "LIKE " + quote("%" + escaped(p)) + " ESCAPE '!'"; break;
            // GLOB gets the text unescaped, because here its *, ? and [ ] are meant as wildcards.
            // Unlike LIKE, GLOB tells upper from lower case.
            default: condition = "GLOB " + quote(p); break;
            }
            // The word "case" is printed before each query. Without that marker a query with no
            // rows would leave no trace in the output, and every later answer would be compared
            // with the wrong condition.
            script << "SELECT 'case';\nSELECT oid FROM ptable WHERE ns=" << m_db->OwnNamespace()
                   << " AND propcat=" << category << " AND propid BETWEEN 48 AND 63 AND string " << condition
                   << " ORDER BY oid;\n";
        }
    }
    const std::string scriptPath = m_root + "/like.sql";
    // The temporary stream is destroyed at the end of this statement, which writes the file out in
    // full before the tool reads it.
    std::ofstream(scriptPath) << script.str();
    // Error messages go into the same output, which the assertions below print on failure.
    FILE* pipe = popen(("sqlite3 '" + PathOf("objects") + "' < '" + scriptPath + "' 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        output.append(buf, n);
    pclose(pipe);
    // One set of labels for each marker, in script order. A set sorts the labels as Names does, so
    // both sides join to the same string.
    std::vector<std::set<std::string>> tool;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line == "case")
            tool.emplace_back();
        else
            ASSERT_FALSE(tool.empty()) << output;
        // A row that belongs to none of the texts is kept as "?" and its number, which makes the
        // comparison fail visibly.
        if (line != "case")
            tool.back().insert(byRow.count(std::stoll(line)) ? byRow[std::stoll(line)] : "?" + line);
    }
    // 14 patterns times 7 codes make 98 answers; another count means that the tool stopped early
    // or printed something unexpected.
    ASSERT_EQ(tool.size(), std::size(patterns) * std::size(codes)) << output;

    // Counts through the tool's answers. These loops must nest in the same order as those that
    // wrote the script.
    size_t k = 0;
    int nonEmpty = 0;
    for (const char* p : patterns) {
        for (uint32_t code : codes) {
            const std::u16string text = Kx::FromUtf8String(p);
            std::string found;
            ASSERT_EQ(Select(1, {{code, kTextKey, Text(text.c_str())}}, &found), Kx::KX_OK);
            std::string expected;
            for (const auto& name : tool[k])
                expected += (expected.empty() ? "" : " ") + name;
            EXPECT_EQ(found, expected) << "pattern " << p << " code " << code;
            nonEmpty += !tool[k].empty();
            ++k;
        }
    }
    // Two empty answers are equal too, so this makes sure that a good part of the 98 comparisons
    // had rows to compare.
    EXPECT_GT(nonEmpty, 40);

    // The cases the escaping is for, spelt out.
    std::string found;
    // As a wildcard, the percent sign would also let in "50", "150" and "50!%".
    EXPECT_EQ(Kx::KX_OK, Select(1, {{9, kTextKey, Text(u"50%")}}, &found));
    EXPECT_EQ(found, "[50%]");
    // The underscore is literal but case is ignored, so A_B is found and axb is not. The capital
    // sorts first in byte order.
    EXPECT_EQ(Kx::KX_OK, Select(1, {{1, kTextKey, Text(u"a_b")}}, &found));
    EXPECT_EQ(found, "[A_B] [a_b]");
    // The star is a wildcard here and case counts, so "A_B", "AXB" and "Ab" are missing.
    EXPECT_EQ(Kx::KX_OK, Select(1, {{0x1001, kTextKey, Text(u"a*b")}}, &found));
    EXPECT_EQ(found, "[a%b] [a*b] [a?b] [aXb] [a_b] [aab] [axb]");
}

TEST_F(DatabaseSelect, SortedSelectionBelowOrAboveAStart)
{
    const Kx::PropKey key{kSelectCat, 0x70};
    // Written out of order, so that the expected order cannot come from the order of writing.
    for (int64_t t : {300, 100, 400, 200})
        Put("t" + std::to_string(t), {{key, Var([&](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetDateTimeValue(t)); })}});
    // A container whose time lies between those of two items: it appears when the class is 0 and
    // drops out of the items-only case.
    Put("c250", {{key, Var([&](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetDateTimeValue(250)); })}}, Kx::kClassContainer);
    // Has no value under the sorted key and must not be listed in any case.
    Put("other", {{kSigned, I64(5)}});
    struct Case {
        const char* what;
        // The limit, which is itself left out. The direction decides its side: ascending lists
        // values below the start, descending those above it. From 300 ascending come 100, 200 and
        // 250; from 200 descending, items only, come 400 and 300.
        CKxPtr<IKxVariant> start;
        uint8_t ascending;
        uint32_t cls;
        const char* expected;
    } cases[] = {
        {"all, ascending", nullptr, 1, 0, "t100 t200 c250 t300 t400"},
        {"all, descending", nullptr, 0, 0, "t400 t300 c250 t200 t100"},
        {"below 300, smallest first", Var([](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetDateTimeValue(300)); }), 1, 0,
         "t100 t200 c250"},
        {"above 200, largest first, items only", Var([](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetDateTimeValue(200)); }), 0,
         Kx::kClassItem, "t400 t300"},
    };
    for (auto& c : cases) {
        CKxPtr<IKxGuidList> out;
        EXPECT_EQ(m_db->SelectObjectsSorted(key, c.start, c.ascending, c.cls, out.ResetForOutput()), Kx::KX_OK)
            << c.what;
        EXPECT_EQ(Ordered(out), c.expected) << c.what;
    }
    CKxPtr<IKxGuidList> out;
    // The start must be of a kind that can be ordered against the values; a text is refused.
    EXPECT_EQ(m_db->SelectObjectsSorted(key, Text(u"x"), 1, 0, out.ResetForOutput()), Kx::EKX_INVALID_VARIANT_TYPE);
    // An unknown category is no error for this call: it succeeds and hands out an empty list, not
    // a null one.
    EXPECT_EQ(m_db->SelectObjectsSorted({kNeverStored, 16}, nullptr, 1, 0, out.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(out->GetCount(), 0u);
}

// Ordered by their stored signed numbers, u2p63 and uMax would come before u1. The start at 2^63 +
// 1 checks that the limit is compared as unsigned too, which leaves only uMax above it.
TEST_F(DatabaseSelect, SortedSelectionOrdersBigUnsignedValuesLast)
{
    Put("uMax", {{kUnsigned, U64(std::numeric_limits<uint64_t>::max())}});
    Put("u1", {{kUnsigned, U64(1)}});
    Put("u2p63", {{kUnsigned, U64(k2p63)}});
    Put("uBelow", {{kUnsigned, U64(k2p63 - 1)}});
    CKxPtr<IKxGuidList> out;
    ASSERT_EQ(m_db->SelectObjectsSorted(kUnsigned, nullptr, 1, 0, out.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(Ordered(out), "u1 uBelow u2p63 uMax");
    ASSERT_EQ(m_db->SelectObjectsSorted(kUnsigned, U64(k2p63 + 1), 0, 0, out.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(Ordered(out), "uMax");
}

TEST_F(DatabaseSelect, PropertyValuesOfFilteredObjects)
{
    const auto added = [](int64_t t) { return Var([&](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetDateTimeValue(t)); }); };
    // g1 and g2 differ in the case of the genre, in one letter of the artist and in the added
    // time; g3 has no added time, g4 has no genre, and the folder's genre counts only when the
    // class is 0.
    const Kx::Guid g1 = Put("g1", {{kGenre, Text(u"Rock")}, {kArtist, Text(u"A_B")}, {kAddedToLibrary, added(1000)},
                                   {kFileSize, U64(10)}});
    Put("g2", {{kGenre, Text(u"rock")}, {kArtist, Text(u"AXB")}, {kAddedToLibrary, added(2000)},
               {kFileSize, U64(10)}});
    const Kx::Guid g3 = Put("g3", {{kGenre, Text(u"Pop")}, {kFileSize, U64(7)}});
    const Kx::Guid g4 = Put("g4", {{kSigned, I64(1)}});
    Put("folder", {{kGenre, Text(u"Jazz")}}, Kx::kClassContainer);

    // Builds a filter that asks for one property with one value.
    const auto filter = [](Kx::PropKey key, CKxPtr<IKxVariant> value) {
        CKxPtr<IKxPropertyList> list;
        list.Assign(new CKxPropertyList());
        EXPECT_EQ(Kx::KX_OK, list->SetValue(key, value));
        return list;
    };
    // Passed by address, since a null pointer means no time limit.
    const uint64_t since1500 = 1500;
    // In the answers "<0>" stands for objects that lack the property. For the filter, "a_b" finds
    // A_B but not AXB, so only g1's genre remains. With the limit 1500, g1 is too old and g3 has
    // no time, while the entry for the object without a genre stays. Sizes that are not distinct
    // are expected as 10 10 7, distinct ones in order as 7 10.
    struct Case {
        const char* what;
        Kx::PropKey key;
        CKxPtr<IKxPropertyList> filter;
        uint32_t cls;
        uint8_t distinct;
        const uint64_t* since;
        const char* expected;
        // A second accepted answer, or null where only one is right.
        const char* alternative;
    } cases[] = {
        {"case variants collapse, then the lacking object", kGenre, nullptr, Kx::kClassItem, 1, nullptr,
         "Pop Rock <0>", "Pop rock <0>"},
        {"filter text is matched as it is", kGenre, filter(kArtist, Text(u"a_b")), 0, 1, nullptr, "Rock", nullptr},
        {"added after 1500", kGenre, nullptr, 0, 0, &since1500, "rock <0>", nullptr},
        {"sizes of items, not distinct", kFileSize, nullptr, Kx::kClassItem, 0, nullptr, "10 10 7 <0>", nullptr},
        {"sizes, distinct", kFileSize, nullptr, Kx::kClassItem, 1, nullptr, "7 10 <0>", nullptr},
    };
    for (auto& c : cases) {
        CKxPtr<IKxVariantList> out;
        ASSERT_EQ(m_db->GetPropertyValues(c.key, c.filter, c.cls, c.distinct, c.since, out.ResetForOutput()),
                  Kx::KX_OK)
            << c.what;
        const std::string got = Values(out);
        EXPECT_TRUE(got == c.expected || (c.alternative && got == c.alternative)) << c.what << ": " << got;
    }
    // Of the two rock texts only one is listed; which one is SQLite's choice.
    // A soft-deleted object has no rows in the namespace and does not count
    // as an object without a genre.
    ASSERT_EQ(m_db->DeleteObject(0, g4), Kx::KX_OK);
    ASSERT_EQ(m_db->DeleteObject(Kx::Db::kDeleteSoft, Put("g5", {{kSigned, I64(2)}})), Kx::KX_OK);
    CKxPtr<IKxVariantList> out;
    // Class 0 brings in the folder's Jazz. With g4 deleted and g5 soft-deleted no object lacks a
    // genre, so "<0>" is gone.
    ASSERT_EQ(m_db->GetPropertyValues(kGenre, nullptr, 0, 1, nullptr, out.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(Values(out), "Jazz Pop Rock");

    CKxPtr<IKxGuidList> ids;
    ids.Assign(new CKxGuidList());
    // The id list is empty at this point; an empty list and a null one are both refused, not read
    // as "all objects".
    EXPECT_EQ(m_db->GetDistinctValues(kGenre, nullptr, ids, 1, out.ResetForOutput()), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(m_db->GetDistinctValues(kGenre, nullptr, nullptr, 1, out.ResetForOutput()), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(Kx::KX_OK, ids->Add(g1));
    EXPECT_EQ(Kx::KX_OK, ids->Add(g3));
    // An id without an object adds no value and causes no error.
    EXPECT_EQ(Kx::KX_OK, ids->Add(kNeverStored));
    ASSERT_EQ(m_db->GetDistinctValues(kGenre, nullptr, ids, 1, out.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(Values(out), "Pop Rock");
    // Both value queries report an unknown property as EKX_NOT_FOUND, whereas a selection by rule
    // answers it with success and an empty list.
    EXPECT_EQ(m_db->GetDistinctValues({kNeverStored, 16}, nullptr, ids, 1, out.ResetForOutput()), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(m_db->GetPropertyValues({kNeverStored, 16}, nullptr, 0, 1, nullptr, out.ResetForOutput()),
              Kx::EKX_NOT_FOUND);

    // Beyond ASCII a text rule tells case variants apart, so the values stay
    // apart too, and each value's rule finds its own object: none is lost.
    const Kx::Guid upper = Put("Ölja", {{kTextKey, Text(u"Ölja")}});
    const Kx::Guid lower = Put("ölja", {{kTextKey, Text(u"ölja")}});
    ASSERT_EQ(m_db->GetPropertyValues(kTextKey, nullptr, Kx::kClassItem, 1, nullptr, out.ResetForOutput()), Kx::KX_OK);
    // In UTF-8 the capital Ö has the smaller second byte, so it sorts first. The "<0>" stands for
    // the earlier items, which have no text under this key.
    EXPECT_EQ(Values(out), "Ölja ölja <0>");
    for (const auto& [text, id] : {std::pair{u"Ölja", upper}, std::pair{u"ölja", lower}}) {
        std::string found;
        // SQLite's LIKE ignores case for ASCII letters only, so each spelling finds just its own
        // object.
        ASSERT_EQ(Select(Kx::kRuleAnd, {{8, kTextKey, Text(text)}}, &found), Kx::KX_OK);
        EXPECT_EQ(found, names[id]);
    }
}

// Values stored as bytes (byte lists, ids, doubles) come back as stored,
// listed once per value when distinct and once per object when not; two
// byte lists that differ only past their first byte stay two values.
TEST_F(DatabaseSelect, ValueListsAnswerValuesStoredAsBytes)
{
    constexpr Kx::PropKey kBytes{kSelectCat, 96};
    constexpr Kx::PropKey kId{kSelectCat, 112};
    constexpr Kx::PropKey kDouble{kSelectCat, 128};
    const auto real = [](double d) { return Var([&](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetDouble(d)); }); };
    // The length comes from strlen, so the terminating zero is not stored and a test value cannot
    // contain a zero byte.
    const auto bytes = [](const char* b) {
        return Var([&](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetBytes(static_cast<uint32_t>(strlen(b)), b)); });
    };
    const Kx::Guid idA = Kx::Guid::FromString("{a1111111-2222-3333-4444-555555555555}");
    const Kx::Guid idB = Kx::Guid::FromString("{b1111111-2222-3333-4444-555555555555}");
    const auto guid = [](Kx::Guid g) { return Var([&](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetGuid(g)); }); };
    // x1 and x3 hold equal values under all three keys, x2 differs in each. "xa" and "xb" share
    // their first byte, so a comparison that stopped there would merge them.
    const Kx::Guid x1 = Put("x1", {{kBytes, bytes("xa")}, {kId, guid(idA)}, {kDouble, real(0.5)}});
    const Kx::Guid x2 = Put("x2", {{kBytes, bytes("xb")}, {kId, guid(idB)}, {kDouble, real(-0.25)}});
    const Kx::Guid x3 = Put("x3", {{kBytes, bytes("xa")}, {kId, guid(idA)}, {kDouble, real(0.5)}});
    // Lacks all three keys: it adds "<0>" to the answers of GetPropertyValues and nothing to those
    // of GetDistinctValues.
    const Kx::Guid none = Put("none", {{kSigned, I64(1)}});

    // The values as a multiset, so the reference does not depend on
    // SQLite's order.
    using Values = std::multiset<std::string>;
    // Turns each value into text by its kind: ids (type 28) and doubles (type 8) first, then
    // whatever gives out bytes, and otherwise the type number. Comparing doubles with == is exact
    // here, because 0.5 and -0.25 have exact binary forms. Within this test Values is the multiset
    // type and hides the fixture's method.
    const auto describe = [](IKxVariantList* list) {
        std::multiset<std::string> out;
        for (uint32_t i = 0; list && i < list->GetCount(); ++i) {
            CKxPtr<IKxVariant> v;
            EXPECT_EQ(Kx::KX_OK, list->GetAt(i, v.ResetForOutput()));
            CKxPtr<IKxData> data;
            Kx::Guid g;
            double d = 0;
            if (v->GetType() == 28 && v->GetGuid(&g) == Kx::KX_OK)
                out.insert(Kx::FormatObjectIdUtf8(g));
            else if (v->GetType() == 8 && v->GetDouble(&d) == Kx::KX_OK)
                out.insert(d == 0.5 ? "half" : d == -0.25 ? "-quarter" : "other " + std::to_string(d));
            else if (v->GetData(data.ResetForOutput()) == Kx::KX_OK && data)
                out.insert(std::string(static_cast<const char*>(data->GetData()), data->GetLength()));
            else
                out.insert("<" + std::to_string(v->GetType()) + ">");
        }
        return out;
    };
    const std::string a = Kx::FormatObjectIdUtf8(idA), b = Kx::FormatObjectIdUtf8(idB);
    CKxPtr<IKxGuidList> ids;
    ids.Assign(new CKxGuidList());
    for (const Kx::Guid& id : {x1, x2, x3, none})
        ASSERT_EQ(Kx::KX_OK, ids->Add(id));
    struct Case {
        Kx::PropKey key;
        uint8_t distinct;
        Values values; // GetPropertyValues: with the object that lacks it
        Values ofIds;  // GetDistinctValues of the four objects
    } cases[] = {
        {kBytes, 1, {"<0>", "xa", "xb"}, {"xa", "xb"}},
        {kBytes, 0, {"<0>", "xa", "xa", "xb"}, {"xa", "xa", "xb"}},
        {kId, 1, {"<0>", a, b}, {a, b}},
        {kId, 0, {"<0>", a, a, b}, {a, a, b}},
        {kDouble, 1, {"<0>", "half", "-quarter"}, {"half", "-quarter"}},
        {kDouble, 0, {"<0>", "half", "half", "-quarter"}, {"half", "half", "-quarter"}},
    };
    // For kBytes the three objects hold xa, xb and xa: distinct gives xa and xb, otherwise xa is
    // listed twice. The object without the key is the only difference between the two calls.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.key.number) + (c.distinct ? " distinct" : " all"));
        CKxPtr<IKxVariantList> out;
        ASSERT_EQ(m_db->GetPropertyValues(c.key, nullptr, Kx::kClassItem, c.distinct, nullptr, out.ResetForOutput()),
                  Kx::KX_OK);
        EXPECT_EQ(describe(out), c.values);
        ASSERT_EQ(m_db->GetDistinctValues(c.key, nullptr, ids, c.distinct, out.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(describe(out), c.ofIds);
    }
}

// One property that holds texts, numbers and bytes across objects: a
// distinct list names each value once by its kind and its value, merges
// only texts that differ in ASCII case, and never merges a text with bytes
// of the same letters or a number with bytes.
TEST_F(DatabaseSelect, ADistinctListOfMixedKindsKeepsEachKindsValuesApart)
{
    // A key of its own, so that no other kind of value or object comes into the lists.
    constexpr Kx::PropKey kMixed{kSelectCat, 144};
    const auto bytes = [](const char* b) {
        return Var([&](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetBytes(static_cast<uint32_t>(strlen(b)), b)); });
    };
    std::vector<Kx::Guid> ids;
    int n = 0;
    // Eleven values that must come down to eight. The texts Rock and rock merge, as do the two
    // byte lists "rock" and the two sevens. The byte list "Rock" stays apart, as bytes keep their
    // case; "rocks" differs only in length, and the byte 7 is not the number 7.
    for (CKxPtr<IKxVariant> value : {Text(u"Rock"), bytes("rock"), I64(7), Text(u"rock"), bytes("Rock"), bytes("rock"),
                                     I64(7), bytes("\x07"), Text(u"Pop"), bytes("rocks"), I64(8)})
        ids.push_back(Put("m" + std::to_string(n++), {{kMixed, value}}));
    ids.push_back(Put("without", {{kSigned, I64(1)}}));
    // Puts the kind before each value, so that text and bytes with the same letters differ. Texts
    // are put in lower case because either spelling may be the one listed; bytes are left alone,
    // since their case has to be kept. Type 0 is kept away from the getters and reads "<0>".
    const auto describe = [](IKxVariantList* list) {
        std::multiset<std::string> out;
        for (uint32_t i = 0; list && i < list->GetCount(); ++i) {
            CKxPtr<IKxVariant> v;
            EXPECT_EQ(Kx::KX_OK, list->GetAt(i, v.ResetForOutput()));
            CKxPtr<IKxData> data;
            int64_t number = 0;
            if (v->GetType() == 30) {
                std::string text = TextOfVariant(v);
                // The cast to unsigned char is needed because tolower is undefined for negative
                // values other than EOF.
                for (char& c : text)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                out.insert("text " + text);
            } else if (v->GetType() != 0 && v->GetData(data.ResetForOutput()) == Kx::KX_OK && data) {
                out.insert("bytes " + std::string(static_cast<const char*>(data->GetData()), data->GetLength()));
            } else if (v->GetType() != 0 && v->GetInt64(&number) == Kx::KX_OK) {
                out.insert("number " + std::to_string(number));
            } else {
                out.insert("<" + std::to_string(v->GetType()) + ">");
            }
        }
        return out;
    };
    const std::multiset<std::string> distinct{"text rock",    "text pop",    "bytes rock", "bytes Rock",
                                              "bytes rocks", "bytes \x07", "number 7",   "number 8"};
    CKxPtr<IKxVariantList> out;
    ASSERT_EQ(m_db->GetPropertyValues(kMixed, nullptr, Kx::kClassItem, 1, nullptr, out.ResetForOutput()), Kx::KX_OK);
    std::multiset<std::string> expected = distinct;
    // The last object has no kMixed value and shows up only in GetPropertyValues.
    expected.insert("<0>");
    EXPECT_EQ(describe(out), expected);
    CKxPtr<IKxGuidList> list;
    list.Assign(new CKxGuidList());
    for (const Kx::Guid& id : ids)
        ASSERT_EQ(Kx::KX_OK, list->Add(id));
    ASSERT_EQ(m_db->GetDistinctValues(kMixed, nullptr, list, 1, out.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(describe(out), distinct);
}

// A text rule, and the values of a property among the objects of one text
// (a grouping folder below another), are answered from indexes, not by
// reading every property or object row of the database: each statement is
// planned without a scan, so the work per folder does not grow with the
// library.
TEST_F(DatabaseSelect, TextRulesReadAnIndexNotEveryProperty)
{
    // Albums repeat every 10 songs and artists every 5, so Artist 3 has the songs with i % 5 = 3,
    // which lie on Album 3 and Album 8.
    for (int i = 0; i < 50; ++i) {
        const std::u16string album = u"Album " + Kx::FromUtf8String(std::to_string(i % 10));
        const std::u16string artist = u"Artist " + Kx::FromUtf8String(std::to_string(i % 5));
        Put("song" + std::to_string(i), {{kTextKey, Text(album.c_str())}, {kArtist, Text(artist.c_str())}});
    }
    std::vector<std::string> statements;
    // SQLite calls this when a statement finishes and passes the statement as the third argument.
    // The expanded text has the bound values filled in, so it can be planned again by itself; it
    // belongs to the caller and is released with sqlite3_free, which accepts null. The lambda
    // captures nothing, as it must convert to a C function pointer, so the vector arrives through
    // context.
    const auto keep = [](unsigned, void* context, void* stmt, void*) {
        char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
        if (sql)
            static_cast<std::vector<std::string>*>(context)->push_back(sql);
        sqlite3_free(sql);
        return 0;
    };
    sqlite3* db = m_db->MainConnection();
    // Set only after the songs are written, so that just the statements of the two queries are
    // collected.
    ASSERT_EQ(sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, keep, &statements), SQLITE_OK);
    std::string found;
    // The results are kept and asserted after the trace is off, because the callback writes to a
    // vector local to this test.
    const Kx::Result r =
        Select(Kx::kRuleAnd, {{8, kTextKey, Text(u"album 3")}, {8, kArtist, Text(u"Artist 3")}}, &found);
    CKxPtr<IKxPropertyList> artist;
    artist.Assign(new CKxPropertyList());
    ASSERT_EQ(artist->SetValue(kArtist, Text(u"Artist 3")), Kx::KX_OK);
    CKxPtr<IKxVariantList> albums;
    const Kx::Result v =
        m_db->GetPropertyValues(kTextKey, artist, Kx::kClassItem, 1, nullptr, albums.ResetForOutput());
    // Must come before the plans are read: the EXPLAIN statements run on the same connection and
    // would otherwise be added to the vector while the loop walks through it.
    ASSERT_EQ(sqlite3_trace_v2(db, 0, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(r, Kx::KX_OK);
    EXPECT_EQ(found, "song13 song23 song3 song33 song43"); // the case of a text rule does not matter
    ASSERT_EQ(v, Kx::KX_OK);
    EXPECT_EQ(Values(albums), "Album 3 Album 8");

    // With no statement collected the loop below would pass without checking anything.
    ASSERT_FALSE(statements.empty());
    for (const std::string& sql : statements) {
        sqlite3_stmt* plan = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &plan, nullptr), SQLITE_OK);
        std::string steps;
        // Column 3 of EXPLAIN QUERY PLAN holds the description of the step. SCAN there means a
        // pass over a whole table or index, SEARCH a look-up of part of it.
        while (sqlite3_step(plan) == SQLITE_ROW)
            steps += std::string(reinterpret_cast<const char*>(sqlite3_column_text(plan, 3))) + "; ";
        sqlite3_finalize(plan);
        EXPECT_EQ(steps.find("SCAN "), std::string::npos) << sql << "\n" << steps;
    }
}
