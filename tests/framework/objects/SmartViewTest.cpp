// The smart view library and the evaluation of smart views and folders
// against a database whose answers the test chooses.

#include "SmartTestEnv.h"

#include "KxGuidList.h"
#include "KxPropDescTable.h"
#include "KxPropertyList.h"
#include "KxVariantList.h"

#include <cstdlib>
#include <ctime>
#include <map>

using namespace KxTest;
namespace Smart = Kx::Smart;

namespace {

// Rule selection by the fake; the other four queries answer what the test
// puts in, and every call is recorded.
class CannedDatabase : public FakeDatabase {
public:
    // With selectAnswer at KX_OK the fake evaluates the rules against the items AddItem wrote.
    // Another value is returned in place of the query, and the call is still counted and its class
    // recorded.
    Kx::Result SelectObjects(IKxRuleList* rules, uint32_t classCode, IKxGuidList** out) override
    {
        ++selectCalls;
        lastClass = classCode;
        if (selectAnswer != Kx::KX_OK)
            return selectAnswer;
        return FakeDatabase::SelectObjects(rules, classCode, out);
    }
    // The answer is the recent list in the order the test gave it; key, direction and bound do not
    // filter it but are kept for checking. The bound is stored by the very call that tests whether
    // start is a date.
    Kx::Result SelectObjectsSorted(Kx::PropKey key, IKxVariant* start, uint8_t ascending, uint32_t classCode,
                                   IKxGuidList** out) override
    {
        sortedKey = key;
        sortedAscending = ascending;
        lastClass = classCode;
        // A start that is no date is a query the database refuses.
        if (!start || Kx::Failed(start->GetDateTimeValue(&sortedBound)))
            return Kx::EKX_INVALID_PARAMETER;
        return Ids(recent, out);
    }
    // Looks the answer up by key number alone, so two keys with equal numbers in different
    // categories would share an entry. A missing entry and an empty one both give EKX_NOT_FOUND.
    // The class, distinct and since arguments are checked here, because they are not recorded for
    // the tests.
    Kx::Result GetPropertyValues(Kx::PropKey key, IKxPropertyList* filter, uint32_t classCode, uint8_t distinct,
                                 const uint64_t* since, IKxVariantList** out) override
    {
        valueCalls.push_back({key, filter ? filter->GetCount() : 0u});
        EXPECT_EQ(classCode, 0u);
        EXPECT_EQ(distinct, 1);
        EXPECT_TRUE(since && *since == 0);
        auto it = values.find(key.number);
        if (it == values.end())
            return Kx::EKX_NOT_FOUND;
        return Values(it->second, out);
    }
    Kx::Result GetRecentPhoneNumbers(IKxVariantList** out) override { return Values(numbers, out); }
    // The same ids are returned whatever number is asked for. A test therefore has to read
    // askedNumber to learn which number reached the database.
    Kx::Result FindByPhoneNumber(IKxVariant* number, IKxGuidList** out) override
    {
        CKxPtr<IKxString> s;
        if (!number || Kx::Failed(number->GetString(s.ResetForOutput())))
            return Kx::EKX_INVALID_PARAMETER;
        askedNumber = s ? s->GetBuffer() : u"";
        return Ids(byNumber, out);
    }

    // An empty list is reported as EKX_NOT_FOUND and not as a successful answer without entries,
    // so the views have to treat that code as "nothing there".
    static Kx::Result Ids(const std::vector<Kx::Guid>& ids, IKxGuidList** out)
    {
        if (ids.empty())
            return Kx::EKX_NOT_FOUND;
        return Kx::Guard([&] {
            CKxPtr<CKxGuidList> list(new CKxGuidList());
            for (auto& id : ids)
                Kx::CheckResult(list->Add(id));
            return list->QueryInterface(IID_IKxGuidList, reinterpret_cast<void**>(out));
        });
    }
    static Kx::Result Values(const std::vector<CKxPtr<IKxVariant>>& in, IKxVariantList** out)
    {
        if (in.empty())
            return Kx::EKX_NOT_FOUND;
        return Kx::Guard([&] {
            CKxPtr<CKxVariantList> list(new CKxVariantList());
            for (auto& v : in)
                Kx::CheckResult(list->Add(v));
            return list->QueryInterface(IID_IKxVariantList, reinterpret_cast<void**>(out));
        });
    }

    // Counts refused calls too; a count of zero proves that the rule query was not used at all.
    int selectCalls = 0;
    Kx::Result selectAnswer = Kx::KX_OK;
    uint32_t lastClass = 0;
    std::vector<Kx::Guid> recent, byNumber;
    Kx::PropKey sortedKey;
    // Starts at 9, which is neither 0 nor 1, so a later check for 0 also shows that the sorted
    // query was really made.
    uint8_t sortedAscending = 9;
    int64_t sortedBound = 0;
    std::map<uint32_t, std::vector<CKxPtr<IKxVariant>>> values; // by key number
    std::vector<std::pair<Kx::PropKey, uint32_t>> valueCalls;   // key, number of parent values
    std::vector<CKxPtr<IKxVariant>> numbers;
    std::u16string askedNumber;
};

// Starts each test with a new canned database and an environment around it. The library is left to
// the test, which stores it in the member so that TearDown can drop it in the right order.
class SmartViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = new CannedDatabase();
        EXPECT_EQ(db->Open(Kx::Guid(), nullptr, 0, nullptr), Kx::KX_OK);
        env = std::make_unique<SmartTestEnv>(db.Get());
    }
    void TearDown() override
    {
        // Closing the store shuts the views down, and each gives its
        // registration back.
        CKxPtr<FakeEngineAccess> engine = env->engine;
        // The test body's own pointers are gone by now. The library reference goes next, then the
        // environment, whose destructor closes the store. The engine reference taken above
        // outlives both, so the registrations can still be counted afterwards.
        library.Release();
        env.reset();
        EXPECT_EQ(engine->RegisteredCount(), 0u);
    }

    CKxPtr<SmartView> View(const Kx::Guid& id) { return env->Object<SmartView>(id); }

    CKxPtr<IKxVariant> Property(IKxObject* o, Kx::PropKey key)
    {
        CKxPtr<IKxVariant> v;
        EXPECT_EQ(o->GetProperty(key, v.ResetForOutput()), Kx::KX_OK);
        return v;
    }

    // Reads the grouping keys in their stored order, which is the order of the levels. Use it on
    // objects that have the property, since the value is dereferenced at once.
    std::vector<Kx::PropKey> Keys(IKxObject* o)
    {
        CKxPtr<IKxPropIdList> keys;
        EXPECT_EQ(Property(o, Smart::kKeyGroupingKeys)->GetPropIdList(keys.ResetForOutput()), Kx::KX_OK);
        std::vector<Kx::PropKey> out(keys->GetCount());
        for (uint32_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(keys->GetAt(i, &out[i]), Kx::KX_OK);
        return out;
    }

    // One rule in comparable form. Text is filled for text values and seconds for dates; with
    // another type they stay empty and zero, so the type tells whether they mean anything.
    struct Rule {
        uint32_t condition;
        Kx::PropKey key;
        uint32_t type;
        std::u16string text;
        int64_t seconds;
    };
    // The rules are stored as an object record inside a variant. The caller supplies an empty rule
    // list, GetObjectRecord fills it, and the record number and id confirm that the content is a
    // rule list. The operator is read on request.
    std::vector<Rule> Rules(IKxObject* o, uint8_t* op = nullptr)
    {
        CKxPtr<CKxRuleList> rules(new CKxRuleList());
        uint32_t number = 0;
        Kx::Guid id;
        EXPECT_EQ(Property(o, Smart::kKeyRules)->GetObjectRecord(&number, &id, static_cast<IKxRuleList*>(rules.Get())),
                  Kx::KX_OK);
        EXPECT_EQ(number, 16u);
        EXPECT_EQ(id, Smart::kRuleRecordId);
        if (op) {
            EXPECT_EQ(rules->GetOperator(op), Kx::KX_OK);
        }
        std::vector<Rule> out;
        for (uint32_t i = 0; i < rules->GetCount(); ++i) {
            Rule r{};
            CKxPtr<IKxVariant> v;
            EXPECT_EQ(rules->GetRule(i, &r.condition, &r.key, v.ResetForOutput()), Kx::KX_OK);
            r.type = v->GetType();
            if (r.type == Kx::VarType::Text) {
                CKxPtr<IKxString> s;
                EXPECT_EQ(v->GetString(s.ResetForOutput()), Kx::KX_OK);
                r.text = s->GetBuffer();
            } else if (r.type == Kx::VarType::DateTime) {
                EXPECT_EQ(v->GetDateTimeValue(&r.seconds), Kx::KX_OK);
            }
            out.push_back(r);
        }
        return out;
    }

    CKxPtr<CannedDatabase> db;
    std::unique_ptr<SmartTestEnv> env;
    CKxPtr<SmartViewLibrary> library;
};

// Takes the wording from the property description table, so the tests compare view names with the
// table instead of a second copy of the text. A key without a row is reported as a failure and
// gives an empty text.
std::u16string Description(const Kx::PropKey& key)
{
    const Kx::PropDescription* row = nullptr;
    EXPECT_EQ(Kx::FindPropertyDescription(key, &row), Kx::KX_OK);
    return row ? row->description : u"";
}

} // namespace

TEST_F(SmartViewTest, LibraryTakesItsIdFromTheParentAndAnswersItsTwoInterfaces)
{
    library = env->MakeLibrary();
    // The id is the parent's id combined with a fixed mask, so a library made again below the same
    // parent gets the same id.
    Kx::Guid expected = kFolderId;
    expected ^= Smart::kLibraryIdMask;
    EXPECT_EQ(OidOf(library), expected);
    EXPECT_EQ(NameOf(library), u"SmartView library");
    uint32_t attributes = 0;
    ASSERT_EQ(library->GetAttributes(&attributes), Kx::KX_OK);
    EXPECT_TRUE(attributes & 0x2);
    CKxPtr<ISmartManager> manager;
    CKxPtr<IKxObjectAllocator> allocator;
    EXPECT_EQ(manager.QueryFrom(static_cast<IKxObject*>(library.Get())), Kx::KX_OK);
    EXPECT_EQ(allocator.QueryFrom(static_cast<IKxObject*>(library.Get())), Kx::KX_OK);
    CKxPtr<IKxRuleList> other;
    void* none = nullptr;
    EXPECT_EQ(library->QueryInterface(IID_IKxRuleList, &none), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(none, nullptr);
    // The library is in the store, reachable by its id.
    EXPECT_TRUE(env->Object<SmartViewLibrary>(OidOf(library)));

    // The allocator rebuilds the three kinds and nothing else.
    struct Case {
        Kx::Guid type, format;
        Kx::Result answer;
    } cases[] = {
        {Smart::kTypeLibrary, Smart::kFormatLibrary, Kx::KX_OK},
        {Smart::kTypeSmartContainer, Smart::kFormatSmartView, Kx::KX_OK},
        {Smart::kTypeSmartContainer, Smart::kFormatSmartFolder, Kx::KX_OK},
        {Smart::kTypeSmartContainer, Smart::kFormatLibrary, Kx::EKX_NOT_SUPPORTED},
    };
    // Type and format are judged as a pair. In the last case both ids also occur in accepted
    // pairs, yet the combination is refused, and a refusal has to leave the output pointer empty.
    for (const Case& c : cases) {
        CKxPtr<IKxObject> made;
        EXPECT_EQ(allocator->AllocateObject(Kx::Guid(), 6, c.type, c.format, made.ResetForOutput()), c.answer);
        EXPECT_EQ(bool(made), c.answer == Kx::KX_OK);
    }
}

TEST_F(SmartViewTest, DefaultAudioViewsHaveStableIdsNamesAndDefinitions)
{
    std::vector<Kx::Guid> firstRun;
    for (int run = 0; run < 2; ++run) {
        // A fresh storage each run: the library and its views made again
        // below the same parent.
        if (run == 1) {
            // The library reference is dropped and the old store closed before the new environment
            // is built, so the second run starts without views from the first.
            library.Release();
            env.reset();
            db = new CannedDatabase();
            env = std::make_unique<SmartTestEnv>(db.Get());
        }
        library = env->MakeLibrary();
        ASSERT_EQ(library->CreateDefaultViews(&Smart::kKindAudio), Kx::KX_OK);
        CKxPtr<IKxGuidList> ids;
        ASSERT_EQ(env->store->GetChildIds(OidOf(library), ids.ResetForOutput(), nullptr), Kx::KX_OK);
        std::vector<Kx::Guid> got;
        for (uint32_t i = 0; i < ids->GetCount(); ++i) {
            Kx::Guid id;
            ASSERT_EQ(ids->GetAt(i, &id), Kx::KX_OK);
            got.push_back(id);
        }
        // The ids are compared as a list, so their order counts as well: artist, genre, then
        // recent items.
        ASSERT_EQ(got.size(), 3u);
        if (run == 0) {
            firstRun = got;
        } else {
            EXPECT_EQ(got, firstRun);
        }
    }
    const Kx::Guid lib = OidOf(library);
    EXPECT_EQ(firstRun[0], Smart::GroupingViewId(lib, Smart::kKeyMediaArtist));
    EXPECT_EQ(firstRun[1], Smart::GroupingViewId(lib, Smart::kKeyMediaGenre));
    EXPECT_EQ(firstRun[2], Smart::RecentItemsViewId(lib, 14));
    // Word layout of the two formulas, written out once.
    Kx::Guid artist = lib;
    // A grouping view's id is the library id combined with the view mask and the category of the
    // first key. The key's number, 224 for the artist, then goes into the third 32-bit word, bytes
    // 8 to 11, and leaves the other words alone.
    artist ^= Smart::kViewIdMask;
    artist ^= Smart::kKeyMediaArtist.category;
    const uint32_t w2 = artist.Word(2) ^ Smart::kKeyMediaArtist.number;
    std::memcpy(artist.bytes.data() + 8, &w2, 4);
    EXPECT_EQ(firstRun[0], artist);
    Kx::Guid recent = lib;
    // A recent items view uses the smart category in place of a key's. The period goes into word 0
    // and the constant 64 into word 1, so views for 14 and for 3 days below one library differ in
    // word 0 and can exist side by side.
    recent ^= Smart::kViewIdMask;
    recent ^= Smart::kSmartCategory;
    const uint32_t r0 = recent.Word(0) ^ 14, r1 = recent.Word(1) ^ 64;
    std::memcpy(recent.bytes.data(), &r0, 4);
    std::memcpy(recent.bytes.data() + 4, &r1, 4);
    EXPECT_EQ(firstRun[2], recent);

    CKxPtr<SmartView> byArtist = View(firstRun[0]), byGenre = View(firstRun[1]), recentView = View(firstRun[2]);
    ASSERT_TRUE(byArtist && byGenre && recentView);
    EXPECT_EQ(NameOf(byArtist), u"By " + Description(Smart::kKeyMediaArtist));
    EXPECT_EQ(NameOf(byGenre), u"By " + Description(Smart::kKeyMediaGenre));
    EXPECT_EQ(NameOf(recentView), u"Recent items smart view");
    // The first key gives the view its name and its id. The keys after it are the lower folder
    // levels and show up in neither.
    EXPECT_EQ(Keys(byArtist), (std::vector<Kx::PropKey>{Smart::kKeyMediaArtist, Smart::kKeyMediaAlbum}));
    EXPECT_EQ(Keys(byGenre),
              (std::vector<Kx::PropKey>{Smart::kKeyMediaGenre, Smart::kKeyMediaArtist, Smart::kKeyMediaAlbum}));
    CKxPtr<IKxVariant> days = Property(recentView, Smart::kKeyPeriodDays);
    EXPECT_EQ(days->GetType(), Kx::VarType::UInt16);
    uint16_t d = 0;
    ASSERT_EQ(days->GetUInt16(&d), Kx::KX_OK);
    EXPECT_EQ(d, 14);
    Kx::Guid type, format;
    ASSERT_EQ(byArtist->GetType(&type), Kx::KX_OK);
    ASSERT_EQ(byArtist->GetFormat(&format), Kx::KX_OK);
    EXPECT_EQ(type, Smart::kTypeSmartContainer);
    EXPECT_EQ(format, Smart::kFormatSmartView);
    EXPECT_EQ(PidOf(byArtist), lib);
    // Each view's own store is registered under the view's id.
    EXPECT_EQ(env->engine->Registered(firstRun[0]), static_cast<IKxObjectStorage*>(byArtist->OwnStore()));
}

TEST_F(SmartViewTest, DefaultViewsPerKind)
{
    library = env->MakeLibrary();
    const Kx::Guid unknownKind = TestId(0x99, 0x99);
    struct Case {
        const Kx::Guid* kind;
        size_t views;
    } cases[] = {{&Smart::kKindImage, 3}, {&Smart::kKindMessage, 1}, {&Smart::kKindMediaLibrary, 1}, {&unknownKind, 0}};
    // The views of earlier kinds stay in the library, so the count is checked as a running total:
    // 3, 4, 5 and again 5. An unknown kind is answered with KX_OK and adds no view.
    size_t total = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(library->CreateDefaultViews(c.kind), Kx::KX_OK);
        total += c.views;
        EXPECT_EQ(env->store->GetChildCount(OidOf(library)), total);
    }
    CKxPtr<SmartView> message = View(Smart::SpecialViewId(OidOf(library), Smart::kKindMessage));
    ASSERT_TRUE(message);
    EXPECT_EQ(NameOf(message), u"Special case smart view");
    Kx::Guid kind;
    ASSERT_EQ(Property(message, Smart::kKeySpecialKind)->GetGuid(&kind), Kx::KX_OK);
    EXPECT_EQ(kind, Smart::kKindMessage);
    CKxPtr<SmartView> created = View(Smart::GroupingViewId(OidOf(library), Smart::kKeyCreatedTime));
    ASSERT_TRUE(created);
    EXPECT_EQ(NameOf(created), u"By " + Description(Smart::kKeyCreatedTime));
}

TEST_F(SmartViewTest, MakersRefuseEmptyDefinitionsAndNameUnknownKeys)
{
    library = env->MakeLibrary();
    CKxPtr<CKxPropIdList> keys(new CKxPropIdList());
    CKxPtr<CKxRuleList> rules(new CKxRuleList());
    // Null lists, empty lists and a period of zero are refused with the same code. The child count
    // at the end shows that no half-made view stayed behind in the store.
    EXPECT_EQ(library->CreateGroupingView(nullptr, nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(library->CreateGroupingView(keys, nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(library->CreateRuleView(nullptr, nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(library->CreateRuleView(rules, nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(library->CreateRecentItemsView(0, nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(env->store->GetChildCount(OidOf(library)), 0u);

    // A key that the property table does not know is no reason to refuse the view. Its id is
    // formed as usual, and the name falls back to a fixed text that is compared letter for letter.
    const Kx::PropKey unknown{TestId(7, 7), 16};
    ASSERT_EQ(keys->Add(unknown), Kx::KX_OK);
    EXPECT_EQ(library->CreateGroupingView(keys, nullptr), Kx::KX_OK);
    CKxPtr<SmartView> view = View(Smart::GroupingViewId(OidOf(library), unknown));
    ASSERT_TRUE(view);
    EXPECT_EQ(NameOf(view), u"By Unknown Propery Name");

    // A given name wins; the rule view's id hashes the first rule's value.
    ASSERT_EQ(rules->SetOperator(1), Kx::KX_OK);
    ASSERT_EQ(rules->AddRule(8, Smart::kKeyMediaArtist, TextValue(u"Abba")), Kx::KX_OK);
    CKxPtr<CKxString> name(new CKxString());
    ASSERT_EQ(name->SetText(u"Abba only"), Kx::KX_OK);
    EXPECT_EQ(library->CreateRuleView(rules, name), Kx::KX_OK);
    CKxPtr<SmartView> rule = View(Smart::RuleViewId(OidOf(library), 8, Smart::kKeyMediaArtist, TextValue(u"Abba")));
    ASSERT_TRUE(rule);
    EXPECT_EQ(NameOf(rule), u"Abba only");
    // The rule's value is part of the id: changing the last letter is enough for a different view,
    // while the same rule leads back to the same id.
    EXPECT_NE(Smart::RuleViewId(OidOf(library), 8, Smart::kKeyMediaArtist, TextValue(u"Abba")),
              Smart::RuleViewId(OidOf(library), 8, Smart::kKeyMediaArtist, TextValue(u"Abbb")));
    uint8_t op = 0;
    // Read back from the view's own property, which shows that the definition was stored with the
    // view and not just used for its id.
    auto stored = Rules(rule, &op);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].text, u"Abba");

    // A second live view with the same id is refused by the registry, and
    // its failure does not take the first view's registration away.
    EXPECT_EQ(library->CreateRuleView(rules, name), Kx::EKX_ALREADY_EXIST);
    EXPECT_EQ(env->engine->Registered(OidOf(rule)), static_cast<IKxObjectStorage*>(rule->OwnStore()));
    // Nor its place in the library's store.
    EXPECT_EQ(View(OidOf(rule)).Get(), rule.Get());
}

TEST_F(SmartViewTest, LibraryManagesOnlyViews)
{
    library = env->MakeLibrary();
    ASSERT_EQ(library->CreateRecentItemsView(3, nullptr), Kx::KX_OK);
    const Kx::Guid viewId = Smart::RecentItemsViewId(OidOf(library), 3);
    CKxPtr<IKxObjectManager> manager;
    ASSERT_EQ(manager.QueryFrom(static_cast<IKxObject*>(library.Get())), Kx::KX_OK);
    // The id belongs to a view the library does hold, so the refusal is not a failed lookup, and
    // the view must still be found afterwards.
    EXPECT_EQ(manager->DeleteObject(nullptr, viewId, 0), Kx::EKX_NOT_SUPPORTED);
    EXPECT_TRUE(View(viewId));
    CKxPtr<IKxObject> item(new TestItem());
    ASSERT_EQ(item->SetOid(TestId(0x77)), Kx::KX_OK);
    EXPECT_EQ(manager->AddObject(nullptr, item, 0), Kx::EKX_NOT_SUPPORTED);
    CKxPtr<IKxObject> out;
    // Success without a child: the result code alone does not tell a caller that an object was
    // made, so the pointer has to be tested too.
    EXPECT_EQ(library->CreateChild(nullptr, nullptr, nullptr, out.ResetForOutput(), nullptr), Kx::KX_OK);
    EXPECT_FALSE(out);
}

TEST_F(SmartViewTest, RuleViewHandsOutTheSelectedItemsWithoutMovingThem)
{
    auto abba = env->AddItem(TestId(1), {{Smart::kKeyMediaArtist, TextValue(u"Abba")}});
    env->AddItem(TestId(2), {{Smart::kKeyMediaArtist, TextValue(u"Queen")}});
    auto abba2 = env->AddItem(TestId(3), {{Smart::kKeyMediaArtist, TextValue(u"ABBA")}});
    library = env->MakeLibrary();
    CKxPtr<CKxRuleList> rules(new CKxRuleList());
    ASSERT_EQ(rules->SetOperator(1), Kx::KX_OK);
    // The rule is written in lower case on purpose. It has to select "Abba" and "ABBA", items 1
    // and 3, and pass over "Queen", item 2, so case does not count in the match.
    ASSERT_EQ(rules->AddRule(8, Smart::kKeyMediaArtist, TextValue(u"abba")), Kx::KX_OK);
    ASSERT_EQ(library->CreateRuleView(rules, nullptr), Kx::KX_OK);
    CKxPtr<SmartView> view = View(Smart::RuleViewId(OidOf(library), 8, Smart::kKeyMediaArtist, TextValue(u"abba")));
    ASSERT_TRUE(view);
    // Without a given name a rule view gets this fixed text, which says nothing about the rule;
    // such views are told apart by their ids.
    EXPECT_EQ(NameOf(view), u"Rule-based smart view");

    auto children = Children(view);
    EXPECT_EQ(IdsOf(children), (std::vector<Kx::Guid>{TestId(1), TestId(3)}));
    EXPECT_EQ(db->lastClass, 7u);
    // The children name the view as their parent while the stored items go on naming the folder.
    // What the view hands out is therefore not the stored object itself, and a change that
    // re-parented the shared item would break its place in the folder.
    for (auto& c : children)
        EXPECT_EQ(PidOf(c), OidOf(view));
    // The shared objects keep their real parent.
    EXPECT_EQ(PidOf(abba), kFolderId);
    EXPECT_EQ(PidOf(abba2), kFolderId);

    // GetObject through the view: found in the library's store, handed out
    // under the view.
    CKxPtr<IKxObject> got;
    // Item 2 does not match the rule and is still returned: a lookup by id does not apply the
    // view's rules, it just presents the object below the view.
    ASSERT_EQ(view->GetObject(TestId(2), got.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(PidOf(got), OidOf(view));
    EXPECT_EQ(NameOf(got), NameOf(env->Object<TestItem>(TestId(2)).Get()));
    EXPECT_EQ(PidOf(env->Object<TestItem>(TestId(2)).Get()), kFolderId);

    // A view's children cannot be managed.
    CKxPtr<IKxObjectManager> manager;
    ASSERT_EQ(manager.QueryFrom(static_cast<IKxObject*>(view.Get())), Kx::KX_OK);
    EXPECT_EQ(manager->DeleteObject(nullptr, TestId(1), 0), Kx::EKX_NOT_SUPPORTED);

    // Nothing matched is no failure; another database failure is.
    db->selectAnswer = Kx::EKX_NOT_FOUND;
    EXPECT_TRUE(Children(view).empty());
    db->selectAnswer = Kx::EKX_DATABASE_ERROR;
    Children(view, Kx::kEnumOptRefresh, Kx::EKX_DATABASE_ERROR);
}

TEST_F(SmartViewTest, RecentItemsAskForTheItemsAddedWithinThePeriodInUtc)
{
    // The threshold is UTC seconds: a far-off local zone changes nothing.
    const char* saved = std::getenv("TZ");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string savedTz = saved ? saved : "";
    // This zone is 14 hours ahead of UTC. A threshold taken from local time would be off by 50400
    // seconds and miss the narrow window checked below. The tzset call makes the C library read
    // the changed variable.
    setenv("TZ", "Pacific/Kiritimati", 1);
    tzset();
    env->AddItem(TestId(1));
    env->AddItem(TestId(2));
    // The reverse of the order in which the items were added, so the result shows that the view
    // keeps the database's order.
    db->recent = {TestId(2), TestId(1)};
    library = env->MakeLibrary();
    ASSERT_EQ(library->CreateRecentItemsView(14, nullptr), Kx::KX_OK);
    CKxPtr<SmartView> view = View(Smart::RecentItemsViewId(OidOf(library), 14));
    ASSERT_TRUE(view);
    // A rule list as well: the period wins.
    CKxPtr<CKxRuleList> rules(new CKxRuleList());
    ASSERT_EQ(rules->AddRule(1, Smart::kKeyMediaArtist, TextValue(u"x")), Kx::KX_OK);
    CKxPtr<CKxVariant> record(new CKxVariant());
    // The same record form that Rules reads: number 16, the rule record id and the list itself.
    ASSERT_EQ(record->SetObjectRecord(16, Smart::kRuleRecordId, static_cast<IKxRuleList*>(rules.Get())), Kx::KX_OK);
    ASSERT_EQ(view->SetProperty(Smart::kKeyRules, record), Kx::KX_OK);

    // The clock is read on both sides of the enumeration, so the test also holds when a second
    // passes in between. The bound must lie between the two readings, each less 14 * 86400 =
    // 1209600 seconds.
    const int64_t before = static_cast<int64_t>(static_cast<uint32_t>(std::time(nullptr)));
    auto children = Children(view);
    const int64_t after = static_cast<int64_t>(static_cast<uint32_t>(std::time(nullptr)));
    // The zone applies to the whole process and would reach later tests. A variable that was not
    // set before is removed, since an empty TZ is not the same as none.
    if (saved)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    EXPECT_EQ(IdsOf(children), (std::vector<Kx::Guid>{TestId(2), TestId(1)}));
    EXPECT_EQ(db->selectCalls, 0);
    EXPECT_EQ(db->sortedKey, Smart::kKeyDateAdded);
    EXPECT_EQ(db->sortedAscending, 0);
    EXPECT_EQ(db->lastClass, 7u);
    EXPECT_GE(db->sortedBound, before - 14 * 86400);
    EXPECT_LE(db->sortedBound, after - 14 * 86400);
    // Both results lie before 1970: 1000000 - 1209600 is -209600, and 100 - 86400 is -86300. In
    // unsigned 32-bit arithmetic the second would become 4294880996, a date far in the future that
    // no item could reach.
    EXPECT_EQ(Smart::RecentThreshold(1000000, 14), 1000000 - 14 * 86400);
    EXPECT_EQ(Smart::RecentThreshold(100, 1), 100 - 86400); // signed, not wrapped

    // The previous enumeration's children leave before the new list.
    db->recent = {TestId(1)};
    EXPECT_EQ(IdsOf(Children(view)), (std::vector<Kx::Guid>{TestId(1)}));
}

TEST_F(SmartViewTest, GroupingMakesStableFoldersAndTheLastLevelCarriesTheRules)
{
    // The time of day matters: 1267747200 is midnight, and 15 hours more give 1267801200. The
    // value thus differs from both ends of its day, and the rules checked at the end must have
    // been rounded to them.
    const int64_t day = 1267747200 + 3600 * 15; // 2010-03-05 15:00:00 UTC
    CKxPtr<IKxVariant> empty(new CKxVariant());
    CKxPtr<IKxVariant> number(new CKxVariant());
    ASSERT_EQ(number->SetUInt32(5), Kx::KX_OK);
    CKxPtr<IKxVariant> small(new CKxVariant());
    ASSERT_EQ(small->SetUInt16(1987), Kx::KX_OK);
    // One value for each case of folder naming. The order carries over to the folders, with a gap
    // where the 32-bit 5 is left out; the 16-bit 1987 does get a folder.
    db->values[Smart::kKeyMediaArtist.number] = {TextValue(u"Abba"), TextValue(u""), empty, DateValue(day), number,
                                                 small};
    db->values[Smart::kKeyMediaAlbum.number] = {TextValue(u"Arrival")};
    library = env->MakeLibrary();
    CKxPtr<CKxPropIdList> keys(new CKxPropIdList());
    ASSERT_EQ(keys->Add(Smart::kKeyMediaArtist), Kx::KX_OK);
    ASSERT_EQ(keys->Add(Smart::kKeyMediaAlbum), Kx::KX_OK);
    ASSERT_EQ(library->CreateGroupingView(keys, nullptr), Kx::KX_OK);
    CKxPtr<SmartView> view = View(Smart::GroupingViewId(OidOf(library), Smart::kKeyMediaArtist));
    ASSERT_TRUE(view);

    auto folders = Children(view);
    ASSERT_EQ(folders.size(), 5u); // the uint32 value has no folder
    std::vector<std::u16string> names;
    for (auto& f : folders)
        names.push_back(NameOf(f));
    // An empty text and an empty variant are different things: the first becomes "<empty>", the
    // second "Unknown". A date is written as day, month and year without leading zeros, and its
    // time is dropped.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Abba", u"<empty>", u"Unknown", u"5-3-2010", u"1987"}));
    // Folder id: the name id of view id, key category, key number and name.
    const std::string text = OidOf(view).ToString() + Smart::kKeyMediaArtist.category.ToString() + "224" + "Abba";
    Kx::Guid expected;
    // The parts are joined without separators and widened character by character, which is enough
    // for plain ASCII. Nothing that changes between runs goes in, so the same view and value lead
    // to the same folder.
    ASSERT_EQ(Kx::MakeNameId(std::u16string(text.begin(), text.end()).c_str(), &expected), Kx::KX_OK);
    EXPECT_EQ(OidOf(folders[0]), expected);
    // Enumerated again: the same folders, queued once.
    EXPECT_EQ(IdsOf(Children(view)), IdsOf(folders));

    // A first-level folder carries the remaining keys and its value.
    IKxObject* abba = folders[0];
    // The artist key is used up by this level, so one key remains and the next enumeration is the
    // last that groups.
    EXPECT_EQ(Keys(abba), (std::vector<Kx::PropKey>{Smart::kKeyMediaAlbum}));
    CKxPtr<CKxPropertyList> chosen(new CKxPropertyList());
    uint32_t recordNumber = 0;
    Kx::Guid recordId;
    ASSERT_EQ(Property(abba, Smart::kKeyParentValues)
                  ->GetObjectRecord(&recordNumber, &recordId, static_cast<IKxPropertyList*>(chosen.Get())),
              Kx::KX_OK);
    EXPECT_EQ(recordId, Smart::kValuesRecordId);
    ASSERT_EQ(chosen->GetCount(), 1u);
    Kx::Guid type, format;
    ASSERT_EQ(abba->GetType(&type), Kx::KX_OK);
    ASSERT_EQ(abba->GetFormat(&format), Kx::KX_OK);
    EXPECT_EQ(type, Smart::kTypeSmartContainer);
    EXPECT_EQ(format, Smart::kFormatSmartFolder);

    // Its folders: the album values, each with [album, artist] rules.
    CKxPtr<IKxObjectEnumerator> level1;
    ASSERT_EQ(level1.QueryFrom(abba), Kx::KX_OK);
    auto albums = Children(level1);
    ASSERT_EQ(albums.size(), 1u);
    // The canned database ignores the filter when it answers. The recorded count of one parent
    // value is thus the evidence that the artist was passed along to narrow the album query.
    EXPECT_EQ(db->valueCalls.back().first, Smart::kKeyMediaAlbum);
    EXPECT_EQ(db->valueCalls.back().second, 1u);
    EXPECT_EQ(NameOf(albums[0]), u"Arrival");
    uint8_t op = 0;
    // With no keys left, the folder turns the chosen values into rules: its own value first, then
    // that of the folder above. Both use condition 8, as text values do here.
    auto rules = Rules(albums[0], &op);
    EXPECT_EQ(op, 1);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].condition, 8u);
    EXPECT_EQ(rules[0].key, Smart::kKeyMediaAlbum);
    EXPECT_EQ(rules[0].text, u"Arrival");
    EXPECT_EQ(rules[1].condition, 8u);
    EXPECT_EQ(rules[1].key, Smart::kKeyMediaArtist);
    EXPECT_EQ(rules[1].text, u"Abba");

    // The date and unknown folders of a one-level grouping.
    db->values[Smart::kKeyMediaGenre.number] = {DateValue(day), empty};
    CKxPtr<CKxPropIdList> one(new CKxPropIdList());
    ASSERT_EQ(one->Add(Smart::kKeyMediaGenre), Kx::KX_OK);
    ASSERT_EQ(library->CreateGroupingView(one, nullptr), Kx::KX_OK);
    CKxPtr<SmartView> byGenre = View(Smart::GroupingViewId(OidOf(library), Smart::kKeyMediaGenre));
    auto genres = Children(byGenre);
    ASSERT_EQ(genres.size(), 2u);
    // A date becomes two rules instead of one, holding the first and the last second of its day:
    // 1267747200 and 1267747200 + 86399 = 1267833599. The original 15:00 appears in neither.
    auto dayRules = Rules(genres[0]);
    ASSERT_EQ(dayRules.size(), 2u);
    EXPECT_EQ(dayRules[0].condition, 4u);
    EXPECT_EQ(dayRules[0].seconds, 1267747200);
    EXPECT_EQ(dayRules[1].condition, 0x2004u);
    EXPECT_EQ(dayRules[1].seconds, 1267747200 + 86399);
    // "Unknown" is a name for display. The rule does not contain that text but an empty value with
    // condition 1, in place of the condition 8 used for text.
    auto unknownRules = Rules(genres[1]);
    ASSERT_EQ(unknownRules.size(), 1u);
    EXPECT_EQ(unknownRules[0].condition, 1u);
    EXPECT_EQ(unknownRules[0].type, Kx::VarType::Empty);
}

TEST_F(SmartViewTest, MessageViewMakesOneFolderPerRecentNumber)
{
    db->numbers = {TextValue(u"+4912345"), TextValue(u"555")};
    db->byNumber = {TestId(9)};
    env->AddItem(TestId(9));
    library = env->MakeLibrary();
    ASSERT_EQ(library->CreateDefaultViews(&Smart::kKindMessage), Kx::KX_OK);
    CKxPtr<SmartView> view = View(Smart::SpecialViewId(OidOf(library), Smart::kKindMessage));
    ASSERT_TRUE(view);
    auto folders = Children(view);
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(NameOf(folders[0]), u"+4912345");
    EXPECT_EQ(NameOf(folders[1]), u"555");
    Kx::Guid id;
    std::u16string name;
    // The message view's folders get their ids by the same function that takes a view id, a key
    // and a value, here with the receiver address as the key. The number itself serves as the
    // folder's name.
    ASSERT_EQ(Smart::FolderIdAndName(OidOf(view), Smart::kKeyReceiverAddress, TextValue(u"555"), &id, &name),
              Kx::KX_OK);
    EXPECT_EQ(OidOf(folders[1]), id);
    CKxPtr<IKxObjectEnumerator> folder;
    ASSERT_EQ(folder.QueryFrom(folders[0].Get()), Kx::KX_OK);
    auto messages = Children(folder);
    // Just the first folder was enumerated, so its number must have been asked for, with the
    // leading plus sign intact. The returned ids alone would not prove this, since the canned
    // answer is the same for both numbers.
    EXPECT_EQ(db->askedNumber, u"+4912345");
    EXPECT_EQ(IdsOf(messages), (std::vector<Kx::Guid>{TestId(9)}));

    // Another special kind lists nothing.
    ASSERT_EQ(library->CreateSpecialView(TestId(5, 5), nullptr), Kx::KX_OK);
    // The kind is not refused when the view is made. The view is stored, is found under its id and
    // enumerates successfully; it simply has no children.
    EXPECT_TRUE(Children(View(Smart::SpecialViewId(OidOf(library), TestId(5, 5)))).empty());
}
