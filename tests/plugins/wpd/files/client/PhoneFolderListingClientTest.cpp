// A phone folder of more children than one batch holds, listed through the
// client library a batch at a time against the real engine: every child
// once, in the order of the ids, with what the phone says of it; a child
// changed on the phone since the last listing with its new state, whatever
// the size of the phone's batches; and a phone that leaves between two
// batches answered with a failure, never a shorter list.
#include "PhoneClientFixture.h"

#include "KxClientItf.h"
#include "KxObjectList.h"
#include "KxStream.h"
#include "KxTestSmallDisk.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

using namespace PhoneClientTest;

namespace {

constexpr uint32_t kListRefresh = 1;
// More than two of the engine's batches (1,024 each).
constexpr int kFolderFiles = 2300;
constexpr uint32_t kAskPerBatch = 1000;
constexpr uint8_t kOwnCopy = 1;
const PropKey kListedFileSize{Guid::FromString("{8444454E-3B9E-E047-BFEE-30EDDF9FD214}"), 48};

std::u16string ListedFileName(int i)
{
    const std::string name = "song" + std::to_string(i) + ".mp3";
    return std::u16string(name.begin(), name.end());
}

uint64_t ListedSizeOf(IKxObject* child)
{
    CKxPtr<IKxVariant> v;
    uint64_t size = 0;
    if (Failed(child->GetPropertyImpl(kListedFileSize, v.ResetForOutput(), kOwnCopy)) || !v || Failed(v->GetUInt64(&size)))
        return ~uint64_t{0};
    return size;
}

// The folder as another session (on its own thread) reaches it.
CKxPtr<IKxObject> FolderOf(KxTest::ClientApi& api)
{
    CKxPtr<IKxObject> at = api.Phone(u"sim:client");
    for (const char16_t* name : {u"MyFiles", u"Phone memory", u"Many"}) {
        if (!at)
            return {};
        at = api.Children(at)[name];
    }
    return at;
}

class PhoneFolderListing : public PhoneClient {
protected:
    void SetUp() override
    {
        PhoneClient::SetUp();
        ASSERT_EQ(phone->AddFolder(PhoneId(u"Phone memory"), u"Many", &m_folderId), pd::Status::Ok);
        for (int i = 0; i < m_files; ++i) {
            pd::Values v;
            v.SetString(pd::kObjectOriginalFileName, ListedFileName(i));
            v.SetGuid(pd::kObjectContentType, pd::kContentTypeGenericFile);
            v.SetUInt64(pd::kObjectSize, 1000u + static_cast<uint64_t>(i));
            v.SetDate(pd::kObjectDateModified, 45000.0 + i / 86400.0);
            std::u16string id;
            ASSERT_EQ(phone->AddObject(m_folderId, v, &id), pd::Status::Ok);
            m_ids[ListedFileName(i)] = id;
        }
    }

    // One listing of the folder from the phone, every result read in
    // batches until an empty one: name to size; *answer the first failure
    // (the listing stops there), *batches how many lists held children.
    std::map<std::u16string, uint64_t> List(IKxObject* folder, Result* answer, int* batches = nullptr,
                                            const std::function<void(int)>& afterBatch = {})
    {
        return List(folder, kListRefresh, answer, batches, afterBatch);
    }
    std::map<std::u16string, uint64_t> List(IKxObject* folder, uint32_t flags, Result* answer, int* batches = nullptr,
                                            const std::function<void(int)>& afterBatch = {},
                                            uint32_t askPerBatch = kAskPerBatch)
    {
        std::map<std::u16string, uint64_t> out;
        CKxPtr<IKxObjectEnumerator> e;
        *answer = m_api.EnumObjectsBegin(m_api.Handle(), flags, folder, e.ResetForOutput());
        if (Failed(*answer) || !e)
            return out;
        std::vector<Guid> ids;
        int n = 0;
        while (Succeeded(*answer)) {
            CKxPtr<IKxObjectList> list;
            *answer = e->EnumObjectsNextN(nullptr, askPerBatch, list.ResetForOutput());
            if (Failed(*answer))
                break;
            if (!list) {
                *answer = EKX_INVALID_POINTER;
                break;
            }
            if (list->GetCount() == 0)
                break; // the end of the walk
            for (uint32_t i = 0; i < list->GetCount(); ++i) {
                CKxPtr<IKxObject> child;
                EXPECT_EQ(list->GetAt(i, child.ResetForOutput()), KX_OK);
                if (!child)
                    continue;
                ids.push_back(OidOf(child));
                EXPECT_TRUE(out.emplace(NameOf(child), ListedSizeOf(child)).second) << "listed twice: " << Ascii(NameOf(child));
            }
            ++n;
            if (afterBatch)
                afterBatch(n);
        }
        if (batches)
            *batches = n;
        lastOrder = ids;
        IgnoreResult(m_api.EnumObjectsEnd(e.Detach())); // the listing's answer is what is checked
        return out;
    }

    int m_files = kFolderFiles;
    std::u16string m_folderId;
    std::map<std::u16string, std::u16string> m_ids;
    // The ids of the last listing, in the order they came.
    std::vector<Guid> lastOrder;
};

TEST_F(PhoneFolderListing, EveryChildOnceInBatchesAndAChangedOneWithItsNewState)
{
    CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Many"});
    ASSERT_TRUE(folder);
    std::map<std::u16string, uint64_t> expected;
    for (int i = 0; i < kFolderFiles; ++i)
        expected[ListedFileName(i)] = 1000u + static_cast<uint64_t>(i);

    Result answer = KX_OK;
    int batches = 0;
    EXPECT_EQ(List(folder, &answer, &batches), expected) << "first listing";
    EXPECT_EQ(answer, KX_OK);
    EXPECT_EQ(batches, (kFolderFiles + static_cast<int>(kAskPerBatch) - 1) / static_cast<int>(kAskPerBatch));
    EXPECT_EQ(List(folder, &answer), expected) << "unchanged listing";
    EXPECT_EQ(answer, KX_OK);
    // The batches hand out the children in the order one by one does.
    std::vector<Guid> oneByOne;
    for (const CKxPtr<IKxObject>& child : m_api.List(folder, 0))
        oneByOne.push_back(OidOf(child));
    EXPECT_TRUE(oneByOne == lastOrder) << "the batches' order differs from the walk's";

    // One file in the first batch and one in the last grow on the phone,
    // with a new modification time; the rest stay as they were.
    for (int i : {7, kFolderFiles - 3}) {
        const std::u16string& id = m_ids[ListedFileName(i)];
        ASSERT_EQ(phone->SetValue(id, pd::kObjectSize, pd::PropValue::FromUInt64(777777u + i)), pd::Status::Ok);
        ASSERT_EQ(phone->SetValue(id, pd::kObjectDateModified, pd::PropValue::FromDate(46000.0 + i)), pd::Status::Ok);
        expected[ListedFileName(i)] = 777777u + static_cast<uint64_t>(i);
    }
    EXPECT_EQ(List(folder, &answer), expected) << "listing after the change";
    EXPECT_EQ(answer, KX_OK);
    EXPECT_EQ(List(folder, &answer), expected) << "listing after that";
    EXPECT_EQ(answer, KX_OK);
}

// Whatever the size of the phone's batches (one value set split over two
// batches for every child, batches smaller and larger than the engine takes
// at a time), a re-listing after the phone changed children (the first, at
// batch and slice edges, the last), removed one and added one shows each
// child once with the size the phone holds now, and so does the listing
// after that, when nothing changed.
TEST_F(PhoneFolderListing, ChangesAnywhereInTheBatchesAreListedWhateverTheBatchSize)
{
    std::map<std::u16string, uint64_t> expected;
    for (int i = 0; i < kFolderFiles; ++i)
        expected[ListedFileName(i)] = 1000u + static_cast<uint64_t>(i);
    for (const int batch : {1, 16, 300}) {
        SCOPED_TRACE("batches of " + std::to_string(batch));
        ASSERT_EQ(phone->SetFaults("bulk-batch " + std::to_string(batch)), pd::Status::Ok);
        CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Many"});
        ASSERT_TRUE(folder);
        Result answer = KX_OK;
        EXPECT_EQ(List(folder, &answer), expected) << "listing before the changes";
        ASSERT_EQ(answer, KX_OK);

        for (int i : {0, 15, 16, 17, 255, 256, 257, 299, 300, 1200, kFolderFiles - 1}) {
            const auto at = m_ids.find(ListedFileName(i));
            ASSERT_NE(at, m_ids.end());
            const uint64_t size = 900000u + static_cast<uint64_t>(batch) * 10000u + static_cast<uint64_t>(i);
            ASSERT_EQ(phone->SetValue(at->second, pd::kObjectSize, pd::PropValue::FromUInt64(size)), pd::Status::Ok);
            ASSERT_EQ(phone->SetValue(at->second, pd::kObjectDateModified,
                                      pd::PropValue::FromDate(46000.0 + batch + i / 86400.0)),
                      pd::Status::Ok);
            expected[ListedFileName(i)] = size;
        }
        const std::u16string removed = ListedFileName(100 + batch);
        ASSERT_EQ(phone->Remove(m_ids[removed]), pd::Status::Ok);
        m_ids.erase(removed);
        expected.erase(removed);
        pd::Values added;
        const std::u16string addedName = u"added" + ListedFileName(batch);
        added.SetString(pd::kObjectOriginalFileName, addedName);
        added.SetGuid(pd::kObjectContentType, pd::kContentTypeGenericFile);
        added.SetUInt64(pd::kObjectSize, 4242u + static_cast<uint64_t>(batch));
        added.SetDate(pd::kObjectDateModified, 45500.0);
        std::u16string addedId;
        ASSERT_EQ(phone->AddObject(m_folderId, added, &addedId), pd::Status::Ok);
        expected[addedName] = 4242u + static_cast<uint64_t>(batch);

        EXPECT_EQ(List(folder, &answer), expected) << "listing after the changes";
        EXPECT_EQ(answer, KX_OK);
        EXPECT_EQ(List(folder, &answer), expected) << "listing after that";
        EXPECT_EQ(answer, KX_OK);
    }
}

// The folder is removed on the phone just after the engine asked for its
// children, while the phone still makes and sends them in small batches:
// the listing answers a failure, or the whole folder had the phone sent it
// all before; never part of it as a success.
TEST_F(PhoneFolderListing, AFolderRemovedWhileThePhoneSendsItIsNeverListedShort)
{
    ASSERT_EQ(phone->SetFaults("bulk-batch 2"), pd::Status::Ok);
    CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Many"});
    ASSERT_TRUE(folder);
    const uint64_t bulks = phone->Calls(sim::SimCall::Bulk);
    std::thread remover([&] {
        if (KxTest::WaitUntil("the phone's read of the folder", [&] { return phone->Calls(sim::SimCall::Bulk) > bulks; })) {
            EXPECT_EQ(phone->Remove(m_folderId), pd::Status::Ok);
        }
    });
    Result answer = KX_OK;
    const std::map<std::u16string, uint64_t> listed = List(folder, &answer);
    remover.join();
    if (Succeeded(answer)) {
        EXPECT_EQ(listed.size(), static_cast<size_t>(kFolderFiles)) << "a short listing answered as whole";
    }
}

// A phone that sends each child's values several times, between other
// children's and across many batches, an earlier set with a size a later
// one overwrites and the last with only the id and the size: every listing
// (the first, an unchanged one, one after the phone changed, removed and
// added children) shows each child once, named, with the size the phone
// holds now; and a phone that leaves part way through such a reply fails
// the listing.
TEST_F(PhoneFolderListing, APhoneThatSendsEachChildManyTimesListsItAsItIsNow)
{
    std::map<std::u16string, uint64_t> expected;
    for (int i = 0; i < kFolderFiles; ++i)
        expected[ListedFileName(i)] = 1000u + static_cast<uint64_t>(i);
    ASSERT_EQ(phone->SetFaults("bulk-batch 37\nbulk-resend 3"), pd::Status::Ok);
    CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Many"});
    ASSERT_TRUE(folder);
    Result answer = KX_OK;
    EXPECT_EQ(List(folder, &answer), expected) << "first listing";
    EXPECT_EQ(answer, KX_OK);
    EXPECT_EQ(List(folder, &answer), expected) << "unchanged listing";
    EXPECT_EQ(answer, KX_OK);

    for (int i : {0, 1200, kFolderFiles - 1}) {
        const std::u16string& id = m_ids[ListedFileName(i)];
        ASSERT_EQ(phone->SetValue(id, pd::kObjectSize, pd::PropValue::FromUInt64(5u + i)), pd::Status::Ok);
        ASSERT_EQ(phone->SetValue(id, pd::kObjectDateModified, pd::PropValue::FromDate(46000.0 + i)), pd::Status::Ok);
        expected[ListedFileName(i)] = 5u + static_cast<uint64_t>(i);
    }
    ASSERT_EQ(phone->Remove(m_ids[ListedFileName(7)]), pd::Status::Ok);
    expected.erase(ListedFileName(7));
    pd::Values added;
    added.SetString(pd::kObjectOriginalFileName, u"added.mp3");
    added.SetGuid(pd::kObjectContentType, pd::kContentTypeGenericFile);
    added.SetUInt64(pd::kObjectSize, 4242u);
    added.SetDate(pd::kObjectDateModified, 45500.0);
    std::u16string addedId;
    ASSERT_EQ(phone->AddObject(m_folderId, added, &addedId), pd::Status::Ok);
    expected[u"added.mp3"] = 4242u;
    EXPECT_EQ(List(folder, &answer), expected) << "listing after the changes";
    EXPECT_EQ(answer, KX_OK);
    EXPECT_EQ(List(folder, &answer), expected) << "listing after that";
    EXPECT_EQ(answer, KX_OK);

    // Gone after 100 of about 250 batches: the stale rounds came, the last
    // did not.
    ASSERT_EQ(phone->SetFaults("bulk-batch 37\nbulk-resend 3\nbulk-gone-after 100"), pd::Status::Ok);
    CKxPtr<IKxObjectEnumerator> e;
    const Result begun = m_api.EnumObjectsBegin(m_api.Handle(), kListRefresh, folder, e.ResetForOutput());
    EXPECT_TRUE(Failed(begun)) << std::hex << begun;
    if (Succeeded(begun) && e)
        IgnoreResult(m_api.EnumObjectsEnd(e.Detach())); // the begin's answer is what is checked
}

// The phone leaves once the first batch is read: a batch after it answers a
// failure or every child the listing counted, never a success with fewer.
TEST_F(PhoneFolderListing, APhoneThatLeavesBetweenBatchesAnswersAFailure)
{
    CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Many"});
    ASSERT_TRUE(folder);
    Result answer = KX_OK;
    ASSERT_EQ(List(folder, &answer).size(), static_cast<size_t>(kFolderFiles));
    ASSERT_EQ(answer, KX_OK);

    const auto listed = List(folder, &answer, nullptr, [&](int batch) {
        if (batch != 1)
            return;
        ASSERT_EQ(phone->Unplug(), pd::Status::Ok);
        EXPECT_TRUE(KxTest::WaitUntil("the phone to be let go", [&] { return !Served({u"MyFiles"}); }));
    });
    EXPECT_TRUE(Failed(answer) || listed.size() == static_cast<size_t>(kFolderFiles))
        << std::hex << answer << " after " << std::dec << listed.size() << " children";
}

// The phone leaves while the engine reads the folder from it, after some of
// the phone's batches of values have come (or none): the listing, the
// first of the folder or a later one, answers a failure as it begins (the
// phone lost, or the device let go when the engine has seen it leave first),
// never a success with the children that came; once the phone is back the
// listing is whole.
TEST_F(PhoneFolderListing, APhoneThatLeavesWhileItsValuesComeFailsTheListing)
{
    std::map<std::u16string, uint64_t> expected;
    for (int i = 0; i < kFolderFiles; ++i)
        expected[ListedFileName(i)] = 1000u + static_cast<uint64_t>(i);
    const struct Case {
        const char* name;
        const char* faults;
    } cases[] = {
        {"first listing, gone after 3 batches", "bulk-batch 100\nbulk-gone-after 3"},
        {"later listing, gone before the first batch", "bulk-batch 100\nbulk-gone-after 0"},
        {"later listing, gone after 20 batches", "bulk-batch 100\nbulk-gone-after 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Many"});
        ASSERT_TRUE(folder);
        ASSERT_EQ(phone->SetFaults(c.faults), pd::Status::Ok);
        CKxPtr<IKxObjectEnumerator> e;
        const Result begun = m_api.EnumObjectsBegin(m_api.Handle(), kListRefresh, folder, e.ResetForOutput());
        EXPECT_TRUE(Failed(begun)) << std::hex << begun;
        if (Succeeded(begun) && e) {
            uint32_t count = 0;
            IgnoreResult(e->GetCount(nullptr, &count)); // only told, as the listing should not have begun
            ADD_FAILURE() << "a listing of " << count << " children";
            IgnoreResult(m_api.EnumObjectsEnd(e.Detach())); // the begin's answer is what is checked
        }

        ASSERT_EQ(phone->SetFaults(""), pd::Status::Ok);
        // The engine lets the phone go before it is back, so that the phone
        // served next is the one plugged in again.
        ASSERT_TRUE(KxTest::WaitUntil("the phone to be let go", [&] { return !Served({u"MyFiles"}); }));
        ASSERT_EQ(phone->Plug(), pd::Status::Ok);
        ASSERT_TRUE(KxTest::WaitUntil("the phone to be served", [&] { return Served({u"MyFiles"}); }));
        folder = At({u"MyFiles", u"Phone memory", u"Many"});
        ASSERT_TRUE(folder);
        Result answer = KX_OK;
        EXPECT_EQ(List(folder, &answer), expected);
        EXPECT_EQ(answer, KX_OK);
    }
}

} // namespace

namespace {

// Another client session, on its own thread, lists the folder from the
// phone (storing two children's new sizes) while a listing of this session
// is between two batches: the rest of the listing shows the stored sizes,
// never the old ones, and every child once.
TEST_F(PhoneFolderListing, AChangeStoredByAnotherSessionBetweenBatchesShowsInTheRest)
{
    CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Many"});
    ASSERT_TRUE(folder);
    Result answer = KX_OK;
    std::map<std::u16string, uint64_t> expected = List(folder, &answer);
    ASSERT_EQ(answer, KX_OK);
    ASSERT_EQ(expected.size(), static_cast<size_t>(kFolderFiles));
    // The names in the walk's order, to pick children of the later batches.
    std::vector<std::u16string> order;
    for (const CKxPtr<IKxObject>& child : m_api.List(folder, 0))
        order.push_back(NameOf(child));
    ASSERT_EQ(order.size(), static_cast<size_t>(kFolderFiles));
    const std::u16string second = order[1500], last = order[2100];

    const auto otherSession = [&] {
        KxTest::ClientApi api;
        ASSERT_EQ(api.Open(), KX_OK);
        CKxPtr<IKxObject> at = FolderOf(api);
        ASSERT_TRUE(at);
        auto children = api.Children(at);
        EXPECT_EQ(ListedSizeOf(children[second]), 4242u);
        EXPECT_EQ(ListedSizeOf(children[last]), 4343u);
    };
    const auto listed = List(folder, &answer, nullptr, [&](int batch) {
        if (batch != 1)
            return;
        for (const auto& [name, size] : {std::pair{second, 4242u}, std::pair{last, 4343u}}) {
            ASSERT_EQ(phone->SetValue(m_ids[name], pd::kObjectSize, pd::PropValue::FromUInt64(size)), pd::Status::Ok);
            ASSERT_EQ(phone->SetValue(m_ids[name], pd::kObjectDateModified, pd::PropValue::FromDate(47000.0 + size)),
                      pd::Status::Ok);
        }
        std::thread other(otherSession);
        other.join();
    });
    expected[second] = 4242u;
    expected[last] = 4343u;
    EXPECT_EQ(answer, KX_OK) << std::hex << answer;
    EXPECT_EQ(listed, expected);
}

// Another client session deletes a child of a later batch (through the
// engine) and finds another gone from the phone, while a listing of this
// session is between two batches: the listing passes over both and answers
// every other child once; the next listing has neither.
TEST_F(PhoneFolderListing, ChildrenDeletedByAnotherSessionBetweenBatchesAreNeverShownNorASuccessShort)
{
    CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Many"});
    ASSERT_TRUE(folder);
    Result answer = KX_OK;
    std::map<std::u16string, uint64_t> expected = List(folder, &answer);
    ASSERT_EQ(answer, KX_OK);
    std::vector<std::u16string> order;
    for (const CKxPtr<IKxObject>& child : m_api.List(folder, 0))
        order.push_back(NameOf(child));
    ASSERT_EQ(order.size(), static_cast<size_t>(kFolderFiles));
    const std::u16string deleted = order[1800], gone = order[2100];
    ASSERT_EQ(phone->SetCanDelete(m_ids[deleted], true), pd::Status::Ok);

    const auto otherSession = [&] {
        KxTest::ClientApi api;
        ASSERT_EQ(api.Open(), KX_OK);
        CKxPtr<IKxObject> at = FolderOf(api);
        ASSERT_TRUE(at);
        auto children = api.Children(at);
        EXPECT_EQ(children.count(gone), 0u);
        ASSERT_EQ(children.count(deleted), 1u);
        CKxPtr<IKxObjectManager> manager = ManagerOf(at);
        ASSERT_TRUE(manager);
        EXPECT_EQ(manager->DeleteObject(nullptr, OidOf(children[deleted]), 0), KX_OK);
    };
    const auto listed = List(folder, &answer, nullptr, [&](int batch) {
        if (batch != 1)
            return;
        ASSERT_EQ(phone->Remove(m_ids[gone]), pd::Status::Ok);
        std::thread other(otherSession);
        other.join();
    });
    expected.erase(deleted);
    expected.erase(gone);
    EXPECT_FALSE(OnPhone(u"Phone memory/Many/" + deleted));
    EXPECT_EQ(listed.count(deleted), 0u) << "shown after its delete";
    EXPECT_EQ(listed.count(gone), 0u) << "shown after it was found gone";
    EXPECT_EQ(answer, KX_OK) << std::hex << answer;
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(List(folder, &answer), expected) << "the next listing";
    EXPECT_EQ(answer, KX_OK);
}

// Two sessions list the folder over and over, one of them in batches of its
// own size while the phone changes sizes under it (its listings store the
// changes), the other with and without reading the phone: every listing of
// both answers every child once, and neither waits on the other for good.
TEST_F(PhoneFolderListing, TwoSessionsListingAndStoringTogether)
{
    CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Many"});
    ASSERT_TRUE(folder);
    Result answer = KX_OK;
    ASSERT_EQ(List(folder, &answer).size(), static_cast<size_t>(kFolderFiles));
    std::atomic<bool> done{false};
    std::atomic<int> otherRounds{0};
    std::thread other([&] {
        KxTest::ClientApi api;
        ASSERT_EQ(api.Open(), KX_OK);
        CKxPtr<IKxObject> at = FolderOf(api);
        ASSERT_TRUE(at);
        for (int round = 0; !done; ++round) {
            for (int i = round % 50; i < kFolderFiles; i += 97) {
                const std::u16string& id = m_ids[ListedFileName(i)];
                ASSERT_EQ(phone->SetValue(id, pd::kObjectSize, pd::PropValue::FromUInt64(5000u + round)), pd::Status::Ok);
                ASSERT_EQ(phone->SetValue(id, pd::kObjectDateModified, pd::PropValue::FromDate(48000.0 + round)),
                          pd::Status::Ok);
            }
            CKxPtr<IKxObjectEnumerator> e;
            ASSERT_EQ(api.EnumObjectsBegin(api.Handle(), kListRefresh, at, e.ResetForOutput()), KX_OK);
            std::set<Guid> seen;
            for (;;) {
                CKxPtr<IKxObjectList> list;
                const Result r = e->EnumObjectsNextN(nullptr, 300, list.ResetForOutput());
                ASSERT_EQ(r, KX_OK) << std::hex << r;
                if (list->GetCount() == 0)
                    break;
                for (uint32_t i = 0; i < list->GetCount(); ++i) {
                    CKxPtr<IKxObject> child;
                    ASSERT_EQ(list->GetAt(i, child.ResetForOutput()), KX_OK);
                    EXPECT_TRUE(seen.insert(OidOf(child)).second) << "listed twice";
                }
            }
            EXPECT_EQ(seen.size(), static_cast<size_t>(kFolderFiles));
            IgnoreResult(api.EnumObjectsEnd(e.Detach())); // what was listed is what is checked
            ++otherRounds;
        }
    });
    for (int round = 0; round < 8; ++round) {
        const auto listed = List(folder, round % 2 ? 0u : kListRefresh, &answer);
        EXPECT_EQ(answer, KX_OK) << std::hex << answer;
        EXPECT_EQ(listed.size(), static_cast<size_t>(kFolderFiles));
    }
    done = true;
    other.join();
    EXPECT_GT(otherRounds.load(), 0);
}

} // namespace

namespace {

// A folder of a few batches, read 256 at a time.
class SmallPhoneFolderListing : public PhoneFolderListing {
protected:
    SmallPhoneFolderListing() { m_files = 600; }
};

// Every child a session's listing of `folder` answers, read in batches of
// 300; *answer the first failure.
std::set<Guid> ListedIds(KxTest::ClientApi& api, IKxObject* folder, uint32_t flags, Result* answer)
{
    std::set<Guid> seen;
    CKxPtr<IKxObjectEnumerator> e;
    *answer = api.EnumObjectsBegin(api.Handle(), flags, folder, e.ResetForOutput());
    while (Succeeded(*answer) && e) {
        CKxPtr<IKxObjectList> list;
        *answer = e->EnumObjectsNextN(nullptr, 300, list.ResetForOutput());
        if (Failed(*answer) || !list || list->GetCount() == 0)
            break;
        for (uint32_t i = 0; i < list->GetCount(); ++i) {
            CKxPtr<IKxObject> child;
            EXPECT_EQ(list->GetAt(i, child.ResetForOutput()), KX_OK);
            if (child) {
                EXPECT_TRUE(seen.insert(OidOf(child)).second) << "listed twice";
            }
        }
    }
    if (e)
        IgnoreResult(api.EnumObjectsEnd(e.Detach())); // what was listed is what is checked
    return seen;
}

// Two sessions begin the first listings of a folder the engine has never
// listed at the same moment, a new folder each round, one plainly and the
// other plainly or reading the phone again: every listing of both answers
// every child, never the empty or part-filled store of a first pass that has
// not ended.
TEST_F(SmallPhoneFolderListing, TwoSessionsBeginningTheFirstListingOfAFolderTogetherBothListEveryChild)
{
    constexpr int kRounds = 8;
    constexpr int kFiles = 400;
    const auto fresh = [](int round) {
        const std::string name = "Fresh" + std::to_string(round);
        return std::u16string(name.begin(), name.end());
    };
    for (int round = 0; round < kRounds; ++round) {
        std::u16string folderId;
        ASSERT_EQ(phone->AddFolder(PhoneId(u"Phone memory"), fresh(round), &folderId), pd::Status::Ok);
        for (int i = 0; i < kFiles; ++i) {
            pd::Values v;
            v.SetString(pd::kObjectOriginalFileName, ListedFileName(i));
            v.SetGuid(pd::kObjectContentType, pd::kContentTypeGenericFile);
            v.SetUInt64(pd::kObjectSize, 10u + static_cast<uint64_t>(i));
            std::u16string id;
            ASSERT_EQ(phone->AddObject(folderId, v, &id), pd::Status::Ok);
        }
    }
    std::atomic<int> atTheStart{0};
    const auto startTogether = [&](int round) {
        ++atTheStart;
        while (atTheStart.load() < 2 * (round + 1))
            std::this_thread::yield();
    };
    // Each side reaches the start of every round, whatever it met before, so
    // that neither waits there for good.
    std::thread other([&] {
        KxTest::ClientApi api;
        const bool open = api.Open() == KX_OK;
        EXPECT_TRUE(open);
        for (int round = 0; round < kRounds; ++round) {
            CKxPtr<IKxObject> at = open ? api.Phone(u"sim:client") : CKxPtr<IKxObject>();
            for (const std::u16string& name : {std::u16string(u"MyFiles"), std::u16string(u"Phone memory"), fresh(round)})
                at = at ? api.Children(at)[name] : at;
            startTogether(round);
            if (!at) {
                ADD_FAILURE() << "the other session did not reach the folder of round " << round;
                continue;
            }
            Result answer = KX_OK;
            const auto seen = ListedIds(api, at, round % 2 ? kListRefresh : 0u, &answer);
            EXPECT_EQ(answer, KX_OK) << std::hex << answer;
            EXPECT_EQ(seen.size(), static_cast<size_t>(kFiles)) << "the other session, round " << round;
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", fresh(round)});
        startTogether(round);
        if (!folder) {
            ADD_FAILURE() << "this session did not reach the folder of round " << round;
            continue;
        }
        Result answer = KX_OK;
        const auto seen = ListedIds(m_api, folder, 0u, &answer);
        EXPECT_EQ(answer, KX_OK) << std::hex << answer;
        EXPECT_EQ(seen.size(), static_cast<size_t>(kFiles)) << "this session, round " << round;
    }
    other.join();
}

// Another client session deletes (through the engine) a child of the second
// batch once the first is read: the listing goes on past it with no failure,
// and hands out every other child exactly once, in the walk's order.
TEST_F(SmallPhoneFolderListing, AChildDeletedBetweenBatchesIsPassedOver)
{
    constexpr uint32_t kAsk = 256;
    CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Many"});
    ASSERT_TRUE(folder);
    Result answer = KX_OK;
    std::map<std::u16string, uint64_t> expected = List(folder, &answer);
    ASSERT_EQ(answer, KX_OK);
    ASSERT_EQ(expected.size(), 600u);
    std::vector<Guid> order;
    std::u16string deleted;
    for (const CKxPtr<IKxObject>& child : m_api.List(folder, 0)) {
        order.push_back(OidOf(child));
        if (order.size() == 300)
            deleted = NameOf(child);
    }
    ASSERT_EQ(order.size(), 600u);
    ASSERT_EQ(phone->SetCanDelete(m_ids[deleted], true), pd::Status::Ok);

    const auto otherSession = [&] {
        KxTest::ClientApi api;
        ASSERT_EQ(api.Open(), KX_OK);
        CKxPtr<IKxObject> at = FolderOf(api);
        ASSERT_TRUE(at);
        auto children = api.Children(at);
        ASSERT_EQ(children.count(deleted), 1u);
        CKxPtr<IKxObjectManager> manager = ManagerOf(at);
        ASSERT_TRUE(manager);
        EXPECT_EQ(manager->DeleteObject(nullptr, OidOf(children[deleted]), 0), KX_OK);
    };
    int batches = 0;
    const auto listed = List(
        folder, 0, &answer, &batches,
        [&](int batch) {
            if (batch == 1)
                std::thread(otherSession).join();
        },
        kAsk);
    EXPECT_EQ(answer, KX_OK) << std::hex << answer;
    expected.erase(deleted);
    EXPECT_EQ(listed, expected);
    order.erase(order.begin() + 299);
    EXPECT_TRUE(lastOrder == order) << "a child doubled, lost or out of the walk's order";
    EXPECT_EQ(batches, 3);
}

} // namespace

namespace {

// What a listed child says of itself: its saved form (header and every
// property in order) without the two values the client library itself puts
// on a proxy (its session's handle, and the resource ids a single read
// brings along).
std::string SavedFormOf(IKxObject* child)
{
    CKxPtr<CKxGenObject> copy(new CKxGenObject());
    if (Failed(copy->CopyFrom(child)))
        return "(no copy)";
    IgnoreResult(copy->DeletePropertyImpl(Client::kKeySessionHandle, 0)); // absent or gone: the same
    IgnoreResult(copy->DeletePropertyImpl(Client::kKeySupportedResources, 0)); // absent or gone: the same
    CKxStreamLenCounter counter(false);
    CKxBufferStreamer buffer;
    if (Failed(copy->Save(&counter)) || Failed(buffer.Allocate(counter.Total())) || Failed(copy->Save(&buffer)))
        return "(not saved)";
    uint32_t size = 0;
    IgnoreResult(buffer.GetSize(&size));
    // Hex, so that a difference shows where it lies.
    std::string hex;
    for (uint32_t i = 0; i < size; ++i) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[buffer.Data()[i] >> 4];
        hex += digits[buffer.Data()[i] & 15];
    }
    return hex;
}

class BatchAndSingleReads : public SmallPhoneFolderListing {
protected:
    // Every child of one listing of the folder (flags as EnumObjectsBegin
    // takes them) read in batches of 256: name to position and child.
    std::map<std::u16string, std::pair<uint32_t, CKxPtr<IKxObject>>> ByBatch(IKxObject* folder, uint32_t flags)
    {
        std::map<std::u16string, std::pair<uint32_t, CKxPtr<IKxObject>>> out;
        CKxPtr<IKxObjectEnumerator> e;
        EXPECT_EQ(m_api.EnumObjectsBegin(m_api.Handle(), flags, folder, e.ResetForOutput()), KX_OK);
        if (!e)
            return out;
        for (uint32_t at = 0;;) {
            CKxPtr<IKxObjectList> list;
            const Result r = e->EnumObjectsNextN(nullptr, 256, list.ResetForOutput());
            EXPECT_EQ(r, KX_OK) << std::hex << r;
            if (Failed(r) || list->GetCount() == 0)
                break;
            for (uint32_t i = 0; i < list->GetCount(); ++i, ++at) {
                CKxPtr<IKxObject> child;
                EXPECT_EQ(list->GetAt(i, child.ResetForOutput()), KX_OK);
                out[NameOf(child)] = {at, child};
            }
        }
        IgnoreResult(m_api.EnumObjectsEnd(e.Detach())); // what was read is what is checked
        return out;
    }

    // Each of `names` read on its own (one command each) in a listing of the
    // folder, at the position `batched` gives it, against its batch read.
    void ExpectSameOnTheirOwn(IKxObject* folder, uint32_t flags,
                              const std::map<std::u16string, std::pair<uint32_t, CKxPtr<IKxObject>>>& batched,
                              const std::vector<std::u16string>& names)
    {
        CKxPtr<IKxObjectEnumerator> e;
        ASSERT_EQ(m_api.EnumObjectsBegin(m_api.Handle(), flags, folder, e.ResetForOutput()), KX_OK);
        for (const std::u16string& name : names) {
            SCOPED_TRACE(Ascii(name));
            const auto found = batched.find(name);
            ASSERT_NE(found, batched.end());
            const auto& [at, inBatch] = found->second;
            CKxPtr<IKxObject> single;
            ASSERT_EQ(e->EnumObjectsNextAt(nullptr, at, single.ResetForOutput()), KX_OK);
            ASSERT_TRUE(single);
            EXPECT_EQ(OidOf(single), OidOf(inBatch));
            IKxObject* const one = single.Get();
            IKxObject* const other = inBatch.Get();
            EXPECT_EQ(typeid(*one), typeid(*other)) << "a different proxy";
            EXPECT_EQ(SavedFormOf(inBatch), SavedFormOf(single));
        }
        IgnoreResult(m_api.EnumObjectsEnd(e.Detach())); // what was read is what is checked
    }
};

// A stored file, a stored folder and a file the phone changed since the
// listing before, read by batch and then one by one in a listing of the
// same kind: the client gets the same kind of proxy with the same saved
// form (header and every property).
TEST_F(BatchAndSingleReads, AChildReadByBatchIsTheChildReadOnItsOwn)
{
    std::u16string innerId;
    ASSERT_EQ(phone->AddFolder(m_folderId, u"Inner", &innerId), pd::Status::Ok);
    CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Many"});
    ASSERT_TRUE(folder);
    Result answer = KX_OK;
    ASSERT_EQ(List(folder, &answer).size(), 601u);
    ASSERT_EQ(answer, KX_OK);
    const std::u16string file = ListedFileName(7), inner = u"Inner", changed = ListedFileName(42);
    ASSERT_EQ(phone->SetValue(m_ids[changed], pd::kObjectSize, pd::PropValue::FromUInt64(4242u)), pd::Status::Ok);
    ASSERT_EQ(phone->SetValue(m_ids[changed], pd::kObjectDateModified, pd::PropValue::FromDate(47000.0)), pd::Status::Ok);

    // The listing that meets the change: the changed file as the listing
    // made it.
    const auto refreshed = ByBatch(folder, kListRefresh);
    ASSERT_EQ(refreshed.size(), 601u);
    ASSERT_EQ(refreshed.count(changed), 1u);
    EXPECT_EQ(ListedSizeOf(refreshed.at(changed).second), 4242u);

    // Listings from what the engine stored.
    const auto stored = ByBatch(folder, 0);
    ASSERT_EQ(stored.size(), 601u);
    ExpectSameOnTheirOwn(folder, 0, stored, {file, inner, changed});
    EXPECT_EQ(ListedSizeOf(stored.at(changed).second), 4242u);
    uint32_t innerClass = 0;
    EXPECT_EQ(stored.at(inner).second->GetClass(&innerClass), KX_OK);
    EXPECT_EQ(innerClass, static_cast<uint32_t>(kClassContainer));
}

} // namespace

namespace {

class PassedOverChildren : public SmallPhoneFolderListing {
protected:
    // The children of one listing from the store, in the walk's order.
    std::vector<CKxPtr<IKxObject>> Walk(IKxObject* folder)
    {
        std::vector<CKxPtr<IKxObject>> out;
        for (const CKxPtr<IKxObject>& child : m_api.List(folder, 0))
            out.push_back(child);
        return out;
    }

    // The "Many" folder listed whole once (its children by name and size in
    // `listed`) and walked in order from the store (`walk`).
    void ListMany(CKxPtr<IKxObject>& folder, std::map<std::u16string, uint64_t>& listed,
                  std::vector<CKxPtr<IKxObject>>& walk)
    {
        folder = At({u"MyFiles", u"Phone memory", u"Many"});
        ASSERT_TRUE(folder);
        Result answer = KX_OK;
        listed = List(folder, &answer);
        ASSERT_EQ(answer, KX_OK);
        ASSERT_EQ(listed.size(), 600u);
        walk = Walk(folder);
        ASSERT_EQ(walk.size(), 600u);
    }

    // Another client session deletes `names` through the engine.
    void DeleteInAnotherSession(const std::vector<std::u16string>& names)
    {
        for (const std::u16string& name : names)
            ASSERT_EQ(phone->SetCanDelete(m_ids[name], true), pd::Status::Ok);
        std::thread([&] {
            KxTest::ClientApi api;
            ASSERT_EQ(api.Open(), KX_OK);
            CKxPtr<IKxObject> at = FolderOf(api);
            ASSERT_TRUE(at);
            auto children = api.Children(at);
            CKxPtr<IKxObjectManager> manager = ManagerOf(at);
            ASSERT_TRUE(manager);
            for (const std::u16string& name : names) {
                ASSERT_EQ(children.count(name), 1u) << Ascii(name);
                EXPECT_EQ(manager->DeleteObject(nullptr, OidOf(children[name]), 0), KX_OK);
            }
        }).join();
    }
};

// After a batch passed over a child another session deleted, the client's
// position is the engine's: the next single read hands out the child after
// the batch (not one of the batch again), and a later batch goes on from
// there.
TEST_F(PassedOverChildren, TheClientPositionAfterAPassedOverChildIsTheEngines)
{
    CKxPtr<IKxObject> folder;
    std::map<std::u16string, uint64_t> expected;
    std::vector<CKxPtr<IKxObject>> walk;
    ASSERT_NO_FATAL_FAILURE(ListMany(folder, expected, walk));

    CKxPtr<IKxObjectEnumerator> e;
    ASSERT_EQ(m_api.EnumObjectsBegin(m_api.Handle(), 0, folder, e.ResetForOutput()), KX_OK);
    CKxPtr<IKxObjectList> list;
    ASSERT_EQ(e->EnumObjectsNextN(nullptr, 10, list.ResetForOutput()), KX_OK);
    ASSERT_EQ(list->GetCount(), 10u);
    DeleteInAnotherSession({NameOf(walk[12])});
    ASSERT_EQ(e->EnumObjectsNextN(nullptr, 10, list.ResetForOutput()), KX_OK);
    ASSERT_EQ(list->GetCount(), 10u);
    CKxPtr<IKxObject> last;
    ASSERT_EQ(list->GetAt(9, last.ResetForOutput()), KX_OK);
    EXPECT_EQ(OidOf(last), OidOf(walk[20]));
    uint32_t position = 0;
    EXPECT_EQ(e->GetPosition(nullptr, &position), KX_OK);
    EXPECT_EQ(position, 21u);
    CKxPtr<IKxObject> next;
    ASSERT_EQ(e->EnumObjectsNext(nullptr, next.ResetForOutput()), KX_OK);
    EXPECT_EQ(OidOf(next), OidOf(walk[21])) << "a child of the batch again";
    ASSERT_EQ(e->EnumObjectsNextN(nullptr, 2, list.ResetForOutput()), KX_OK);
    ASSERT_EQ(list->GetCount(), 2u);
    ASSERT_EQ(list->GetAt(0, next.ResetForOutput()), KX_OK);
    EXPECT_EQ(OidOf(next), OidOf(walk[22]));
    IgnoreResult(m_api.EnumObjectsEnd(e.Detach())); // what was read is what is checked
}

// Every child of a whole batch, several in a row across two batches and the
// last child deleted by another session between two batches: the listing
// answers success, every other child once in the walk's order, and ends only
// at the end of the walk.
TEST_F(PassedOverChildren, RunsOfDeletedChildrenAndTheLastArePassedOver)
{
    constexpr uint32_t kAsk = 4;
    CKxPtr<IKxObject> folder;
    std::map<std::u16string, uint64_t> expected;
    std::vector<CKxPtr<IKxObject>> walk;
    ASSERT_NO_FATAL_FAILURE(ListMany(folder, expected, walk));
    Result answer = KX_OK;
    // A whole batch (4..7), a run over a batch's end (10..13) and the last.
    const std::vector<size_t> gone{4, 5, 6, 7, 10, 11, 12, 13, 599};
    std::vector<std::u16string> names;
    for (size_t i : gone)
        names.push_back(NameOf(walk[i]));
    std::vector<Guid> order;
    for (size_t i = 0; i < walk.size(); ++i)
        if (std::find(gone.begin(), gone.end(), i) == gone.end())
            order.push_back(OidOf(walk[i]));

    const auto listed = List(
        folder, 0, &answer, nullptr,
        [&](int batch) {
            if (batch == 1)
                DeleteInAnotherSession(names);
        },
        kAsk);
    EXPECT_EQ(answer, KX_OK) << std::hex << answer;
    for (const std::u16string& name : names)
        expected.erase(name);
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(lastOrder == order) << "a child doubled, lost or out of the walk's order";
}

} // namespace

namespace {

const Guid kPhoneMediaKeys = Guid::FromString("{2ED8BA05-0AD3-42DC-B0D0-BC95AC396AC8}");
const Guid kPhoneMusicKeys = Guid::FromString("{B324F56A-DC5D-46E5-B6DF-D2EA414888C6}");
const Guid kListedMediaKeys = Guid::FromString("{CE7A4115-640B-C149-A055-4BF3D069C9ED}");
const PropKey kPhoneTitle{kPhoneMediaKeys, 18}, kPhoneAlbum{kPhoneMusicKeys, 3};
const PropKey kListedTitle{kListedMediaKeys, 128}, kListedAlbum{kListedMediaKeys, 240};

std::u16string ListedTextOf(IKxObject* child, const PropKey& key)
{
    CKxPtr<IKxVariant> v;
    CKxPtr<IKxString> text;
    if (Failed(child->GetPropertyImpl(key, v.ResetForOutput(), kOwnCopy)) || !v
        || Failed(v->GetString(text.ResetForOutput())) || !text || !text->GetBuffer())
        return u"(none)";
    return std::u16string(text->GetBuffer(), text->GetLength());
}

// A song whose tags the phone changed, with a new modified time but the same
// size: the listing that meets the change hands out its new tags, and so do
// later listings from the store, by batch and one by one alike.
TEST_F(BatchAndSingleReads, ASongsChangedTagsOfTheSameSizeAreListed)
{
    pd::Values v;
    v.SetString(pd::kObjectOriginalFileName, u"tagged.mp3");
    v.SetGuid(pd::kObjectContentType, pd::kContentTypeAudio);
    v.SetUInt64(pd::kObjectSize, 5000u);
    v.SetDate(pd::kObjectDateModified, 45000.0);
    v.SetString(kPhoneTitle, u"Old title");
    v.SetString(kPhoneAlbum, u"Old album");
    std::u16string id;
    ASSERT_EQ(phone->AddObject(m_folderId, v, &id), pd::Status::Ok);
    CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Many"});
    ASSERT_TRUE(folder);
    auto first = ByBatch(folder, kListRefresh);
    ASSERT_EQ(first.count(u"tagged.mp3"), 1u);
    ASSERT_EQ(ListedTextOf(first.at(u"tagged.mp3").second, kListedTitle), u"Old title");

    ASSERT_EQ(phone->SetValue(id, kPhoneTitle, pd::PropValue::FromString(u"Nouveau t\u00eetre \u266b")), pd::Status::Ok);
    ASSERT_EQ(phone->SetValue(id, kPhoneAlbum, pd::PropValue::FromString(u"New album")), pd::Status::Ok);
    ASSERT_EQ(phone->SetValue(id, pd::kObjectDateModified, pd::PropValue::FromDate(46000.0)), pd::Status::Ok);

    const auto refreshed = ByBatch(folder, kListRefresh);
    ASSERT_EQ(refreshed.count(u"tagged.mp3"), 1u);
    EXPECT_EQ(ListedTextOf(refreshed.at(u"tagged.mp3").second, kListedTitle), u"Nouveau t\u00eetre \u266b");
    EXPECT_EQ(ListedTextOf(refreshed.at(u"tagged.mp3").second, kListedAlbum), u"New album");
    const auto stored = ByBatch(folder, 0);
    ASSERT_EQ(stored.count(u"tagged.mp3"), 1u);
    EXPECT_EQ(ListedTextOf(stored.at(u"tagged.mp3").second, kListedTitle), u"Nouveau t\u00eetre \u266b");
    ExpectSameOnTheirOwn(folder, 0, stored, {u"tagged.mp3"});
}

} // namespace

namespace {

// A whole batch of children deleted by another session and then the phone
// leaving, between two batches: the rest of the listing answers a failure or
// every other child, never a success with fewer.
TEST_F(PassedOverChildren, APhoneThatLeavesAfterDeletesStillFailsTheListing)
{
    constexpr uint32_t kAsk = 4;
    CKxPtr<IKxObject> folder;
    std::map<std::u16string, uint64_t> expected;
    std::vector<CKxPtr<IKxObject>> walk;
    ASSERT_NO_FATAL_FAILURE(ListMany(folder, expected, walk));
    Result answer = KX_OK;
    std::vector<std::u16string> names;
    for (size_t i : {4, 5, 6, 7})
        names.push_back(NameOf(walk[i]));
    for (uint32_t flags : {0u, kListRefresh}) {
        SCOPED_TRACE(flags);
        if (flags == kListRefresh) {
            ASSERT_EQ(phone->Plug(), pd::Status::Ok);
            ASSERT_TRUE(KxTest::WaitUntil("the phone to be served", [&] { return Served({u"MyFiles"}); }));
            folder = At({u"MyFiles", u"Phone memory", u"Many"});
            ASSERT_TRUE(folder);
            ASSERT_EQ(List(folder, &answer).size(), 596u);
            ASSERT_EQ(answer, KX_OK);
            const auto now = Walk(folder);
            ASSERT_EQ(now.size(), 596u);
            names.clear();
            for (size_t i : {4, 5, 6, 7})
                names.push_back(NameOf(now[i]));
        }
        const auto listed = List(
            folder, flags, &answer, nullptr,
            [&](int batch) {
                if (batch != 1)
                    return;
                DeleteInAnotherSession(names);
                ASSERT_EQ(phone->Unplug(), pd::Status::Ok);
                EXPECT_TRUE(KxTest::WaitUntil("the phone to be let go", [&] { return !Served({u"MyFiles"}); }));
            },
            kAsk);
        const size_t whole = flags == 0 ? 596u : 592u;
        EXPECT_TRUE(Failed(answer) || listed.size() == whole)
            << std::hex << answer << " after " << std::dec << listed.size() << " children";
    }
}

} // namespace

namespace {

// A child the phone changed (so the listing that meets it updates it) and
// that another session deletes once the first batch is read: that listing
// answers every other child, and the next has the deleted one not at all
// (the listing that held it does not bring it back).
TEST_F(PassedOverChildren, AChangedChildDeletedBetweenBatchesIsNotBroughtBack)
{
    constexpr uint32_t kAsk = 256;
    CKxPtr<IKxObject> folder;
    std::map<std::u16string, uint64_t> expected;
    std::vector<CKxPtr<IKxObject>> walk;
    ASSERT_NO_FATAL_FAILURE(ListMany(folder, expected, walk));
    Result answer = KX_OK;
    const std::u16string changed = NameOf(walk[300]);
    ASSERT_EQ(phone->SetValue(m_ids[changed], pd::kObjectSize, pd::PropValue::FromUInt64(777u)), pd::Status::Ok);
    ASSERT_EQ(phone->SetValue(m_ids[changed], pd::kObjectDateModified, pd::PropValue::FromDate(47000.0)),
              pd::Status::Ok);
    const auto listed = List(
        folder, kListRefresh, &answer, nullptr,
        [&](int batch) {
            if (batch == 1)
                DeleteInAnotherSession({changed});
        },
        kAsk);
    EXPECT_EQ(answer, KX_OK) << std::hex << answer;
    expected.erase(changed);
    for (const auto& [name, size] : expected)
        EXPECT_EQ(listed.count(name), 1u) << Ascii(name);
    EXPECT_EQ(List(folder, 0, &answer), expected) << "the next listing";
    EXPECT_EQ(answer, KX_OK);
}

} // namespace

namespace {

// The engine's files on a small disk of their own: a listing that must
// store what the phone changed can find the disk full.
class FullDiskPhoneFolderListing : public PhoneFolderListing {
protected:
    FullDiskPhoneFolderListing() { m_files = 600; }
    void SetUp() override
    {
        if (!m_disk.Mounted())
            GTEST_SKIP() << "no small disk can be mounted here";
        if (const char* data = std::getenv("XDG_DATA_HOME"))
            m_savedData = data;
        ::setenv("XDG_DATA_HOME", (m_disk.Path() / "data").c_str(), 1);
        PhoneFolderListing::SetUp();
    }
    void TearDown() override
    {
        PhoneFolderListing::TearDown();
        if (!m_savedData.empty())
            ::setenv("XDG_DATA_HOME", m_savedData.c_str(), 1);
    }

    KxTest::SmallDisk m_disk{64u << 20};
    std::string m_savedData;
};

// Every file changes on the phone and new ones come, and the disk the
// engine stores the listing on is full (none left, a little, some): the
// listing answers a failure or the whole folder as the phone has it, never a
// short success. The new files go again and others come; once the disk has
// room the next listing stores and shows every file as it is (none that
// went, whatever the failed listing had begun to store), and an unchanged
// one after it the same.
TEST_F(FullDiskPhoneFolderListing, AListingOnAFullDiskAnswersAFailureOrTheWholeFolderAndTheNextIsWhole)
{
    CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Many"});
    ASSERT_TRUE(folder);
    Result answer = KX_OK;
    std::map<std::u16string, uint64_t> expected = List(folder, &answer);
    ASSERT_EQ(answer, KX_OK);
    ASSERT_EQ(expected.size(), static_cast<size_t>(m_files));
    int round = 0;
    for (const uint64_t free : {uint64_t{0}, uint64_t{32} << 10, uint64_t{4} << 20}) {
        SCOPED_TRACE("free bytes " + std::to_string(free));
        ++round;
        for (int i = 0; i < m_files; ++i) {
            const std::u16string& id = m_ids[ListedFileName(i)];
            const uint64_t size = 100000u * round + static_cast<uint64_t>(i);
            ASSERT_EQ(phone->SetValue(id, pd::kObjectSize, pd::PropValue::FromUInt64(size)), pd::Status::Ok);
            ASSERT_EQ(phone->SetValue(id, pd::kObjectDateModified, pd::PropValue::FromDate(46000.0 + round + i / 86400.0)),
                      pd::Status::Ok);
            expected[ListedFileName(i)] = size;
        }
        const auto add = [&](const std::string& prefix) {
            std::vector<std::u16string> ids;
            for (int k = 0; k < 40; ++k) {
                const std::string name = prefix + std::to_string(round) + "_" + std::to_string(k) + ".mp3";
                pd::Values v;
                v.SetString(pd::kObjectOriginalFileName, std::u16string(name.begin(), name.end()));
                v.SetGuid(pd::kObjectContentType, pd::kContentTypeGenericFile);
                v.SetUInt64(pd::kObjectSize, 7u + static_cast<uint64_t>(k));
                v.SetDate(pd::kObjectDateModified, 45000.0 + k);
                ids.emplace_back();
                EXPECT_EQ(phone->AddObject(m_folderId, v, &ids.back()), pd::Status::Ok);
                expected[std::u16string(name.begin(), name.end())] = 7u + static_cast<uint64_t>(k);
            }
            return ids;
        };
        const std::vector<std::u16string> come = add("new");
        ASSERT_TRUE(m_disk.LeaveFree(free));
        const auto listed = List(folder, &answer);
        EXPECT_TRUE(Failed(answer) || listed == expected)
            << std::hex << answer << std::dec << " with " << listed.size() << " children";
        for (const std::u16string& id : come)
            ASSERT_EQ(phone->Remove(id), pd::Status::Ok);
        std::erase_if(expected, [](const auto& entry) { return entry.first.starts_with(u"new"); });
        add("other");
        std::filesystem::remove(m_disk.Path() / ".filler");
        EXPECT_EQ(List(folder, &answer), expected) << "once the disk has room";
        EXPECT_EQ(answer, KX_OK);
        EXPECT_EQ(List(folder, &answer), expected) << "unchanged";
        EXPECT_EQ(answer, KX_OK);
    }
}

} // namespace

namespace {

// Every child folder is renamed on the phone (keeping its time, as phones
// do) and the disk the engine stores the listing on is full (none left, a
// little, some): the listing answers a failure or the whole folder under
// the new names, never a success with the old ones; the store holds the
// old names or the new, never a mix. Once the disk has room the next
// listing shows and stores every new name, and one after it the same.
TEST_F(FullDiskPhoneFolderListing, RenamedFoldersOnAFullDiskAnswerAFailureOrTheNewNamesAndNeverAMix)
{
    constexpr int kFolders = 60;
    std::vector<std::u16string> folders(kFolders);
    auto named = [](int round, int k) {
        const std::string n = (round == 0 ? "dir" : "r" + std::to_string(round) + "_") + std::to_string(k);
        return std::u16string(n.begin(), n.end());
    };
    for (int k = 0; k < kFolders; ++k)
        ASSERT_EQ(phone->AddFolder(m_folderId, named(0, k), &folders[k]), pd::Status::Ok);
    CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Many"});
    ASSERT_TRUE(folder);
    Result answer = KX_OK;
    auto expected = List(folder, &answer);
    ASSERT_EQ(answer, KX_OK);
    ASSERT_EQ(expected.size(), static_cast<size_t>(m_files + kFolders));
    int round = 0;
    for (const uint64_t free : {uint64_t{0}, uint64_t{8} << 10, uint64_t{32} << 10}) {
        SCOPED_TRACE("free bytes " + std::to_string(free));
        ++round;
        const auto before = expected;
        for (int k = 0; k < kFolders; ++k) {
            const std::u16string name = named(round, k);
            ASSERT_EQ(phone->SetValue(folders[k], pd::kObjectOriginalFileName, pd::PropValue::FromString(name)),
                      pd::Status::Ok);
            ASSERT_EQ(phone->SetValue(folders[k], pd::kObjectName, pd::PropValue::FromString(name)), pd::Status::Ok);
            const auto was = expected.find(named(round - 1, k));
            ASSERT_NE(was, expected.end());
            const uint64_t size = was->second;
            expected.erase(was);
            expected[name] = size;
        }
        ASSERT_TRUE(m_disk.LeaveFree(free));
        const auto listed = List(folder, &answer);
        EXPECT_TRUE(Failed(answer) || listed == expected)
            << std::hex << answer << std::dec << " with " << listed.size() << " children";
        const auto stored = List(folder, 0u, &answer);
        EXPECT_EQ(answer, KX_OK);
        EXPECT_TRUE(stored == before || stored == expected) << "the store while the disk is full";
        std::filesystem::remove(m_disk.Path() / ".filler");
        EXPECT_EQ(List(folder, &answer), expected) << "once the disk has room";
        EXPECT_EQ(answer, KX_OK);
        EXPECT_EQ(List(folder, 0u, &answer), expected) << "stored";
        EXPECT_EQ(answer, KX_OK);
        EXPECT_EQ(List(folder, &answer), expected) << "unchanged";
        EXPECT_EQ(answer, KX_OK);
    }
}

} // namespace
