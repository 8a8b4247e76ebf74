// Enumeration contexts over the real client library and engine: what a
// synchronous enumeration sends (seen by the test storage plug-in), filters
// and order applied by the engine's database (contacts), cancel, and the
// asynchronous context's delivery, stop and destruction.
#include "KxEndsWithin.h"
#include "KxTestWait.h"
#include "QKxEnumObject.h"
#include "QKxPropId.h"
#include "WrapperEngineSupport.h"

#include "KxListItf.h"
#include "KxParamList.h"
#include "KxPropertyItf.h"
#include "KxVariant.h"
#include "QKxValueClasses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using namespace Kx::App;

using Kx::KX_OK;
using namespace KxWrapperTest;
using namespace std::chrono_literals;

namespace {

// What the plug-in's container saw of the last enumeration begun on it.
struct Seen {
    // The fields mirror values 1 to 4 of the container's answer to the inspect command, in this
    // order; LastEnumeration fills them.
    quint32 options = 0;
    bool list = false;
    // A bit mask: bit n is set when parameter n was in the list, the same form that Bits builds
    // for the expected side.
    quint32 ids = 0;
    bool sink = false;
};

// Asks the container itself through an engine command that fills a parameter list. The answer
// describes the latest enumeration begun, so call this before starting another one on the same
// container.
Seen LastEnumeration(QKxObject& container)
{
    Seen seen;
    CKxPtr<IKxParamList> params;
    EXPECT_EQ(createValue(QKxValueClass::kParamList, params.ResetForOutput()), KX_OK);
    EXPECT_EQ(container.engineObject()->ExecuteCommandImpl(
                  Kx::PropKey{KxTestStorage::kInspectGroup, KxTestStorage::kLastEnumeration}, params.Get()),
              KX_OK);
    // The answer mixes 32-bit numbers and byte flags under numeric ids. The wide read is tried
    // first and the byte read is the fallback, so the flags at ids 2 and 4 come back as numbers
    // too; a value that is neither reads as 0.
    auto read = [&](uint32_t id) {
        CKxPtr<IKxVariant> v;
        uint32_t value = 0;
        uint8_t flag = 0;
        EXPECT_EQ(params->GetParam(id, v.ResetForOutput()), KX_OK);
        if (v->GetUInt32(&value) != KX_OK && v->GetUInt8(&flag) == KX_OK)
            value = flag;
        return value;
    };
    seen.options = read(1);
    seen.list = read(2) != 0;
    seen.ids = read(3);
    seen.sink = read(4) != 0;
    return seen;
}

// Turns parameter ids into the mask form of Seen::ids. Bits({3, 4, 6, 7}) gives 8 + 16 + 64 + 128
// = 216. Ids must stay within 0 to 31, the width of the shifted value.
constexpr quint32 Bits(std::initializer_list<int> ids)
{
    quint32 bits = 0;
    for (int id : ids)
        bits |= 1u << id;
    return bits;
}

// The database test sorts contacts by this property and gets them in the order of their names.
const QKxPropId kName(Kx::kObjectCategory, 96);

using EnumContextEngine = TestStorageEngine;

} // namespace

// Each case runs on a fresh context, so nothing set by one case can show up in the next. The
// container's record of the call is then compared with the expected options, list, ids and sink.
TEST_F(EnumContextEngine, SendsOnlyWhatTheContextHolds)
{
    struct Case {
        const char* what;
        std::function<Kx::Result(QKxEnumContext&)> run;
        Seen expected;
    };
    QKxPropIdList sortKeys;
    sortKeys.append(new QKxPropId(kName));
    const Case cases[] = {
        {"nothing set: no list, no sink", [&](QKxEnumContext& c) { return m_container->enumObjects(0x1, c); },
         {0x1, false, 0, false}},
        {"found objects without notifications add nothing",
         [&](QKxEnumContext& c) {
             c.enableObjectFoundNotifications();
             // The later call wins: with notifications off again, neither the sink nor the 0x1000
             // bit is sent, although found objects were enabled first.
             c.disableNotifications();
             return m_container->enumObjects(0, c);
         },
         {0, false, 0, false}},
        {"notifications only: the sink",
         [&](QKxEnumContext& c) {
             c.enableNotifications();
             return m_container->enumObjects(0, c);
         },
         {0, false, 0, true}},
        {"found objects: the sink and bit 0x1000",
         [&](QKxEnumContext& c) {
             // Enabling found objects is enough to bring the sink without enableNotifications. The
             // caller's option is kept beside the added bit: 0x1 | 0x1000 = 0x1001.
             c.enableObjectFoundNotifications();
             return m_container->enumObjects(0x1, c);
         },
         {0x1001, false, 0, true}},
        {"filters, properties and block size",
         [&](QKxEnumContext& c) {
             c.addTypeFilter(guidToQUuid(KxTestStorage::kTypeAudio));
             c.addFormatFilter(guidToQUuid(KxTestStorage::kItemFormat));
             c.addRequestedProperty(kName);
             // With the type filter in 3, the format filter in 4 and the requested properties in
             // 6, the block size takes 7. No order is asked for, so 1, 2 and 5 stay out.
             c.setCommitBlockSize(50);
             return m_container->enumObjects(0, c);
         },
         {0, true, Bits({3, 4, 6, 7}), false}},
        {"reset filters keep the block size",
         [&](QKxEnumContext& c) {
             c.addTypeFilter(guidToQUuid(KxTestStorage::kTypeAudio));
             c.addRequestedProperty(kName);
             c.setCommitBlockSize(50);
             // Drops the requested property as well as the type filter, which leaves parameter 7
             // alone in the list.
             c.resetFilters();
             return m_container->enumObjects(0, c);
         },
         {0, true, Bits({7}), false}},
        {"in order by one key",
         [&](QKxEnumContext& c) {
             c.addRequestedProperty(kName);
             // Parameter 1 is the direction and 2 the single sort key; the requested property
             // still travels in 6.
             return m_container->enumObjectsInOrder(0, Kx::KxEnumDescending, kName, &c);
         },
         {0, true, Bits({1, 2, 6}), false}},
        {"in order by a key list sends no requested properties",
         [&](QKxEnumContext& c) {
             c.addRequestedProperty(kName);
             // A key list goes in parameter 5 instead of 2. The property requested just above is
             // left out, so 6 is absent from the expected mask.
             return m_container->enumObjectsInOrder(0, Kx::KxEnumAscending, sortKeys, &c);
         },
         {0, true, Bits({1, 5}), false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QKxEnumContext context;
        // The plug-in's in-memory store takes no parameter list: the engine
        // refuses one, and its answer reaches the caller unchanged.
        const Kx::Result begun = c.run(context);
        // The expected list flag also decides the expected result: a case that sends a list must
        // be refused, one without a list must succeed.
        EXPECT_EQ(begun, c.expected.list ? Kx::EKX_NOT_SUPPORTED : KX_OK);
        EXPECT_EQ(m_container->getLastError(), begun);
        // Works for the refused cases too, because the container notes what it was sent even when
        // the enumeration then fails.
        const Seen seen = LastEnumeration(*m_container);
        EXPECT_EQ(seen.options, c.expected.options);
        EXPECT_EQ(seen.list, c.expected.list);
        EXPECT_EQ(seen.ids, c.expected.ids);
        EXPECT_EQ(seen.sink, c.expected.sink);
        // A refused enumeration leaves the context with nothing to count. A successful one counts
        // the folder on top of the m_children generated items.
        EXPECT_EQ(context.getCount(), begun == KX_OK ? m_children + 1 : 0u) << "the generated items and the folder";
    }
}

namespace {

// Writes a key as its category GUID, a slash and its number, so kName ends in "/96". Two keys of
// one category stay distinguishable in a failure message.
QString Text(const Kx::PropKey& key) { return guidToQUuid(key.category).toString() + "/" + QString::number(key.number); }

// Parameter `id` of the last enumeration, as the container got it, in words
// ("absent" when it did not come).
QString SentValue(QKxObject& container, uint32_t id)
{
    CKxPtr<IKxParamList> params;
    EXPECT_EQ(createValue(QKxValueClass::kParamList, params.ResetForOutput()), KX_OK);
    EXPECT_EQ(container.engineObject()->ExecuteCommandImpl(
                  Kx::PropKey{KxTestStorage::kInspectGroup, KxTestStorage::kLastEnumeration}, params.Get()),
              KX_OK);
    CKxPtr<IKxVariant> v;
    // The answer carries a copy of parameter id at kSeenValueBase + id. A failed read and a null
    // variant both count as a parameter that was not sent.
    if (params->GetParam(KxTestStorage::kSeenValueBase + id, v.ResetForOutput()) != KX_OK || !v)
        return "absent";
    QStringList parts;
    uint8_t byte = 0;
    uint32_t word = 0;
    Kx::PropKey key;
    CKxPtr<IKxGuidList> guids;
    CKxPtr<IKxPropIdList> keys;
    // The variant's type is found by trying one getter after another, which relies on a getter
    // failing for another type. The prefix keeps the type in the text: a block size sent as a byte
    // would read "u8 50" and not match "u32 50".
    if (v->GetUInt8(&byte) == KX_OK)
        return "u8 " + QString::number(byte);
    if (v->GetUInt32(&word) == KX_OK)
        return "u32 " + QString::number(word);
    if (v->GetPropKey(&key) == KX_OK)
        return "key " + Text(key);
    // The GUIDs are joined in the order they were sent, so a filter list that arrives reordered
    // fails the comparison as well.
    if (v->GetGuidList(guids.ResetForOutput()) == KX_OK && guids) {
        for (uint32_t i = 0; i < guids->GetCount(); ++i) {
            Kx::Guid g;
            EXPECT_EQ(guids->GetAt(i, &g), KX_OK);
            parts << guidToQUuid(g).toString();
        }
        return "guids " + parts.join(",");
    }
    if (v->GetPropIdList(keys.ResetForOutput()) == KX_OK && keys) {
        for (uint32_t i = 0; i < keys->GetCount(); ++i) {
            Kx::PropKey k;
            EXPECT_EQ(keys->GetAt(i, &k), KX_OK);
            parts << Text(k);
        }
        return "keys " + parts.join(",");
    }
    return "unreadable";
}

} // namespace

// The values themselves, not only their ids: GUIDs in the engine's byte
// order, the property keys as held, the ordering and the block size.
TEST_F(EnumContextEngine, TheParametersCarryTheContextsValues)
{
    // A second key in the same category, so that the lists below have two entries and their order
    // can be checked.
    const QKxPropId size(Kx::kObjectCategory, 11);
    QKxPropIdList sortKeys;
    sortKeys.append(new QKxPropId(kName));
    sortKeys.append(new QKxPropId(size));
    const QString audio = guidToQUuid(KxTestStorage::kTypeAudio).toString();
    const QString image = guidToQUuid(KxTestStorage::kTypeImage).toString();
    const QString format = guidToQUuid(KxTestStorage::kItemFormat).toString();
    // Applies the same filters, properties and block size in each case. The differences between
    // the expected lists therefore come from the enumeration call alone.
    const auto fill = [&](QKxEnumContext& c) {
        c.addTypeFilter(guidToQUuid(KxTestStorage::kTypeAudio));
        c.addTypeFilter(guidToQUuid(KxTestStorage::kTypeImage));
        c.addFormatFilter(guidToQUuid(KxTestStorage::kItemFormat));
        c.addRequestedProperty(kName);
        c.addRequestedProperty(size);
        c.setCommitBlockSize(50);
    };
    struct Case {
        const char* what;
        std::function<Kx::Result(QKxEnumContext&)> run;
        // Entry i stands for parameter i + 1, so the entry at index 6 is the block size.
        QStringList expected; // parameters 1 to 7
    };
    const Case cases[] = {
        {"filters, properties and block size",
         [&](QKxEnumContext& c) {
             fill(c);
             return m_container->enumObjects(0, c);
         },
         {"absent", "absent", "guids " + audio + "," + image, "guids " + format, "absent",
          "keys " + Text(kName.key()) + "," + Text(size.key()), "u32 50"}},
        {"descending by one key",
         [&](QKxEnumContext& c) {
             fill(c);
             // The sort key in parameter 2 is independent of the requested properties: both of
             // those still arrive in 6, in the order they were added.
             return m_container->enumObjectsInOrder(0, Kx::KxEnumDescending, size, &c);
         },
         {"u8 " + QString::number(Kx::KxEnumDescending), "key " + Text(size.key()), "guids " + audio + "," + image,
          "guids " + format, "absent", "keys " + Text(kName.key()) + "," + Text(size.key()), "u32 50"}},
        {"ascending by a key list",
         [&](QKxEnumContext& c) {
             fill(c);
             // The sort keys arrive in parameter 5 in list order, name before size. Parameter 6 is
             // absent although fill requested two properties.
             return m_container->enumObjectsInOrder(0, Kx::KxEnumAscending, sortKeys, &c);
         },
         {"u8 " + QString::number(Kx::KxEnumAscending), "absent", "guids " + audio + "," + image, "guids " + format,
          "keys " + Text(kName.key()) + "," + Text(size.key()), "absent", "u32 50"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QKxEnumContext context;
        Kx::IgnoreResult(c.run(context)); // the in-memory store refuses any list; what it got is the point
        QStringList sent;
        for (uint32_t id = 1; id <= 7; ++id)
            sent << SentValue(*m_container, id);
        EXPECT_EQ(sent, c.expected);
    }
}

// Follows one context through its states: unused, enumerated, walked to the end, reset, read by
// index and released.
TEST_F(EnumContextEngine, TheContextIsWalkedResetAndReleased)
{
    QKxEnumContext context;
    QKxObject* child = nullptr;
    // Before an enumeration, getNext and reset fail with a result of their own, while getCount
    // simply answers 0.
    EXPECT_EQ(context.getNext(&child), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(context.reset(), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(context.getCount(), 0u);
    // A wrapper with no engine object attached refuses to enumerate and keeps the refusal as its
    // last error.
    QKxEnumObject empty;
    EXPECT_EQ(empty.enumObjects(0, context), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(empty.getLastError(), Kx::EKX_NOT_INITIALIZED);

    ASSERT_EQ(m_container->enumObjects(0, context), KX_OK);
    const QStringList first = Walk(context);
    EXPECT_EQ(first, QStringList({"item 0", "item 1", "item 2", "Folder"}));
    // The first walk ran to the end, so the second one needs this reset to start again at "item
    // 0".
    ASSERT_EQ(context.reset(), KX_OK);
    EXPECT_EQ(Walk(context), first);
    // The index counts from zero, so 1 is the second child.
    ASSERT_EQ(context.getNextAt(1, &child), KX_OK);
    EXPECT_EQ(child->getName(), QString("item 1"));
    EXPECT_NE(qobject_cast<QKxObject*>(child), nullptr);
    // A child handed out by the context belongs to the caller, who has to delete it.
    delete child;

    // One child by its id, wrapped by the factory.
    QKxObject* folder = nullptr;
    ASSERT_EQ(m_container->getObject(guidToQUuid(KxTestStorage::kFolder), &folder), KX_OK);
    // The factory chooses the wrapper class by the kind of object. The folder comes back as a
    // QKxEnumObject, which can list its own children.
    EXPECT_NE(qobject_cast<QKxEnumObject*>(folder), nullptr);
    EXPECT_EQ(folder->getName(), QString("Folder"));
    delete folder;
    // An id the container does not hold gives a failure, which getLastError repeats. The folder
    // pointer was deleted above and must not be read after this call.
    EXPECT_NE(m_container->getObject(QUuid("{7e57c500-0000-4000-8000-0000000dead0}"), &folder), KX_OK);
    EXPECT_NE(m_container->getLastError(), KX_OK);

    // Puts the context back to its unused state: the count is 0 and getNext answers as it did
    // before the first enumeration.
    context.release();
    EXPECT_EQ(context.getCount(), 0u);
    EXPECT_EQ(context.getNext(&child), Kx::EKX_NOT_INITIALIZED);
}

TEST_F(EnumContextEngine, TheDatabaseFiltersAndOrdersWhatTheContextAsks)
{
    // Added out of alphabetical order on purpose: insertion order (Cy, Al, Bo), ascending (Al, Bo,
    // Cy) and descending (Cy, Bo, Al) all differ, so an ignored sort order cannot pass.
    for (const char* name : {"Cy", "Al", "Bo"}) {
        Probe contact;
        ASSERT_EQ(m_contacts->Add(contact, name), KX_OK);
    }
    QKxContainerObject library(m_contacts->library.Get());
    QKxPropIdList byName;
    byName.append(new QKxPropId(kName));
    struct Case {
        const char* what;
        std::function<Kx::Result(QKxEnumContext&)> run;
        QStringList expected;
    };
    const Case cases[] = {
        {"contacts only",
         [&](QKxEnumContext& c) {
             c.addTypeFilter(guidToQUuid(QKxTypeId::kContact));
             // No order is asked for here, and the contacts are expected as they were added.
             return library.enumObjects(0, c);
         },
         {"Cy", "Al", "Bo"}},
        {"their format",
         [&](QKxEnumContext& c) {
             c.addFormatFilter(guidToQUuid(kFormatAbstract));
             return library.enumObjects(0, c);
         },
         {"Cy", "Al", "Bo"}},
        {"ascending by name",
         [&](QKxEnumContext& c) { return library.enumObjectsInOrder(0, Kx::KxEnumAscending, kName, &c); },
         {"Al", "Bo", "Cy"}},
        {"descending by name",
         [&](QKxEnumContext& c) { return library.enumObjectsInOrder(0, Kx::KxEnumDescending, kName, &c); },
         {"Cy", "Bo", "Al"}},
        {"descending by a key list",
         [&](QKxEnumContext& c) { return library.enumObjectsInOrder(0, Kx::KxEnumDescending, byName, &c); },
         {"Cy", "Bo", "Al"}},
        {"with requested properties",
         [&](QKxEnumContext& c) {
             // Requesting a property must not change which contacts are found or their order; the
             // result equals the plain ascending case.
             c.addRequestedProperty(kName);
             return library.enumObjectsInOrder(0, Kx::KxEnumAscending, kName, &c);
         },
         {"Al", "Bo", "Cy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QKxEnumContext context;
        // Unlike the in-memory container of the tests above, this library is backed by the
        // database and accepts a parameter list.
        ASSERT_EQ(c.run(context), KX_OK);
        EXPECT_EQ(Walk(context), c.expected);
    }

    // A type the library does not hold; a group elsewhere in the storage
    // makes the database know it (the engine ignores filter ids it never
    // stored).
    Probe group;
    ASSERT_EQ(group.createEngineObject(Kx::kClassContainer, QKxTypeId::kContactGroup), KX_OK);
    ASSERT_EQ(group.setName("Friends"), KX_OK);
    QKxContainerObject groups(m_contacts->groups.Get());
    // The group goes into the groups container, not the library, so the filter below names a known
    // type that has no match in the library.
    ASSERT_EQ(groups.addObject(&group), KX_OK);
    QKxEnumContext context;
    context.addTypeFilter(guidToQUuid(QKxTypeId::kContactGroup));
    // No match is a success with an empty walk, not an error.
    ASSERT_EQ(library.enumObjects(0, context), KX_OK);
    EXPECT_EQ(Walk(context), QStringList());
}

TEST_F(EnumContextEngine, ACancelAnswersTheNextNotificationAndANewEnumerationClearsIt)
{
    QKxEnumContext context;
    context.enableObjectFoundNotifications();
    // The slot runs on whichever thread emits the signal, so the list and the flag it shares with
    // the test are guarded.
    std::mutex mutex;
    QStringList found;
    bool cancelOnFirst = true;
    // The direct connection makes the slot run inside the notification, so cancel is already set
    // when the next child is reported. A queued slot would run only once an event loop got to it.
    QObject::connect(
        &context, &QKxEnumContext::onEnumResult, &context,
        [&](QKxObject object) {
            // The lock is still held when cancel is called, so cancel must not emit onEnumResult
            // on this thread: the slot would then lock the same mutex twice.
            std::lock_guard<std::mutex> lock(mutex);
            found << object.getName();
            if (cancelOnFirst)
                context.cancel();
        },
        Qt::DirectConnection);

    // A refresh reports every child while the enumeration begins.
    const Kx::Result cancelled = m_container->enumObjects(Kx::kEnumOptRefresh, context);
    {
        // The lock has to be gone before the next enumeration starts. Its slot takes the same
        // mutex while enumObjects is still running and would block otherwise.
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(found, QStringList({"item 0"})) << "nothing emitted after the cancel";
        found.clear();
        cancelOnFirst = false;
    }
    EXPECT_EQ(cancelled, Kx::EKX_CANCELLED);

    ASSERT_EQ(m_container->enumObjects(Kx::kEnumOptRefresh, context), KX_OK);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(found.size(), static_cast<qsizetype>(m_children + 1)) << "the new enumeration cleared the flag";
}

// --- the asynchronous context ------------------------------------------------

namespace {

// Collects what an async context reports, from whatever thread.
struct AsyncRecord {
    // The slots capture this, so the record must stay alive for as long as the context can still
    // emit. They are connected directly and run on the emitting thread, hence the mutex and the
    // atomic.
    explicit AsyncRecord(QKxAsyncEnumContext& context)
    {
        QObject::connect(&context, &QKxAsyncEnumContext::onEnumStarted, &context, [this] { started = true; },
                         Qt::DirectConnection);
        QObject::connect(
            &context, &QKxAsyncEnumContext::onEnumResult, &context,
            [this](QKxObject object) {
                // The name is read before the lock is taken, so a test polling count() does not
                // wait for that call.
                const QString name = object.getName();
                std::lock_guard<std::mutex> lock(mutex);
                names << name;
            },
            Qt::DirectConnection);
        QObject::connect(
            &context, &QKxAsyncEnumContext::onEnumEnded, &context,
            [this](Kx::Result result) {
                std::lock_guard<std::mutex> lock(mutex);
                // Both fields change under one lock, so a reader that has seen hasEnded() return
                // true finds the matching result in endedWith.
                ended = true;
                endedWith = result;
            },
            Qt::DirectConnection);
    }
    qsizetype count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return names.size();
    }
    bool hasEnded()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ended;
    }

    std::mutex mutex;
    std::atomic<bool> started{false};
    QStringList names;
    bool ended = false;
    // Means something only once ended is true; until then KX_OK is just the starting value.
    Kx::Result endedWith = KX_OK;
};

class AsyncEnumEngine : public TestStorageEngine {
protected:
    // Enough items for several read-ahead batches and for the read at index 700.
    AsyncEnumEngine() : TestStorageEngine(1000) {}
};

class LargeAsyncEnumEngine : public TestStorageEngine {
protected:
    // Large enough that the enumeration is still under way when a test stops or deletes its
    // context after the first children.
    LargeAsyncEnumEngine() : TestStorageEngine(100000) {}
};

} // namespace

TEST_F(AsyncEnumEngine, DeliversWhatTheSyncContextWalksInTheSameOrder)
{
    QKxAsyncEnumContext async;
    AsyncRecord record(async);
    ASSERT_EQ(m_container->enumObjectsAsync(0, async), KX_OK);
    // The end is recorded by a slot on the context's thread, which is still running at that
    // moment. The wait on the next line covers the rest of that thread.
    ASSERT_TRUE(KxTest::WaitUntil("the enumeration ended", [&] { return record.hasEnded(); }));
    EXPECT_TRUE(async.wait(10000));
    EXPECT_TRUE(record.started);
    EXPECT_EQ(record.endedWith, KX_OK);

    QKxEnumContext sync;
    ASSERT_EQ(m_container->enumObjects(0, sync), KX_OK);
    const QStringList walked = Walk(sync);
    ASSERT_EQ(walked.size(), static_cast<qsizetype>(m_children + 1));
    std::lock_guard<std::mutex> lock(record.mutex);
    EXPECT_TRUE(record.names == walked);
}

// getNext reads ahead in batches; what it hands out is the same walk in the
// same order across the batches' edges, a reset or a read by index between
// them, and each child is a live wrapper: the folder at the end lists its
// own children through the engine.
TEST_F(AsyncEnumEngine, TheReadAheadKeepsTheWalksOrderAndHandsOutLiveChildren)
{
    // Guarantees that a full walk crosses more than one batch edge; with a larger kReadAhead the
    // checks below would lose their point.
    ASSERT_GT(m_children, 2 * QKxEnumContext::kReadAhead);
    QKxEnumContext context;
    ASSERT_EQ(m_container->enumObjects(0, context), KX_OK);
    // Takes one child, returns its name and deletes it. A failure comes back as "result" with the
    // code in hex, so a single string comparison checks both the result and the name.
    const auto next = [&] {
        QKxObject* child = nullptr;
        const Kx::Result r = context.getNext(&child);
        const QString name = r == KX_OK ? child->getName() : QString("result %1").arg(r, 0, 16);
        delete child;
        return name;
    };
    // Ends ten children past the first batch's edge, so the reset that follows meets a partly used
    // batch whose remaining children must not be handed out.
    for (quint32 i = 0; i < QKxEnumContext::kReadAhead + 10; ++i)
        ASSERT_EQ(next(), QString("item %1").arg(i));
    ASSERT_EQ(context.reset(), KX_OK);
    EXPECT_EQ(next(), "item 0");
    QKxObject* at = nullptr;
    ASSERT_EQ(context.getNextAt(700, &at), KX_OK);
    EXPECT_EQ(at->getName(), "item 700");
    delete at;
    EXPECT_EQ(next(), "item 1") << "a read by index leaves the walk where it was";
    const QStringList rest = Walk(context);
    // Of the m_children + 1 children, items 0 and 1 are already taken, which leaves m_children -
    // 1: with 1000 items, 999.
    ASSERT_EQ(rest.size(), static_cast<qsizetype>(m_children - 1));
    EXPECT_EQ(rest.first(), "item 2");
    EXPECT_EQ(rest.last(), "Folder");
    EXPECT_EQ(next(), QString("result %1").arg(Kx::EKX_ALL_LISTED, 0, 16));

    // The folder, handed out from a batch, lists its own children.
    QKxEnumContext reread;
    ASSERT_EQ(m_container->enumObjects(0, reread), KX_OK);
    std::unique_ptr<QKxEnumObject> folder;
    for (QKxObject* child = nullptr; reread.getNext(&child) == KX_OK;) {
        // Children that cannot list, or have another name, are deleted at once. The folder alone
        // is kept, and the unique_ptr takes over its ownership.
        if (auto* lister = qobject_cast<QKxEnumObject*>(child); lister != nullptr && child->getName() == "Folder")
            folder.reset(lister);
        else
            delete child;
    }
    ASSERT_NE(folder, nullptr);
    QKxEnumContext inner;
    ASSERT_EQ(folder->enumObjects(0, inner), KX_OK);
    EXPECT_EQ(Walk(inner).size(), static_cast<qsizetype>(KxTestStorage::kFolderChildren));
}

TEST_F(LargeAsyncEnumEngine, StopAndDestructionEndTheThreadWithoutWaitingForEveryChild)
{
    QKxAsyncEnumContext async;
    AsyncRecord record(async);
    ASSERT_EQ(m_container->enumObjectsAsync(0, async), KX_OK);
    // Waiting for a first child makes sure that stop meets an enumeration in progress and not one
    // that has yet to begin.
    ASSERT_TRUE(KxTest::WaitUntil("children arrive", [&] { return record.count() > 0; }));
    QKxAsyncEnumContext* context = &async;
    const auto stopped = KxTest::EndsWithin(20s, [context] { context->stop(); });
    ASSERT_TRUE(stopped.has_value());
    RecordProperty("stop_ms", static_cast<int>(stopped->count())); // how long the stop took, for the record
    EXPECT_FALSE(async.isRunning());
    // stop returns only after the end has been reported, so the record can be checked without
    // another wait.
    EXPECT_TRUE(record.hasEnded());
    EXPECT_EQ(record.endedWith, Kx::EKX_CANCELLED);
    EXPECT_LT(record.count(), static_cast<qsizetype>(m_children)) << "the cancel reached the engine";

    // A second enumeration on the context starts afresh; deleting the
    // running context stops it the same way.
    auto* running = new QKxAsyncEnumContext();
    // Declared after the context but destroyed after it, since the context is deleted by hand
    // below. The slots therefore still have a record to write to during the deletion.
    AsyncRecord second(*running);
    ASSERT_EQ(m_container->enumObjectsAsync(0, *running), KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("children arrive", [&] { return second.count() > 0; }));
    ASSERT_EQ(m_container->enumObjectsAsync(0, *running), KX_OK) << "the running thread is stopped first";
    // isRunning is part of the condition because the deletion is meant to meet a live thread.
    ASSERT_TRUE(KxTest::WaitUntil("children arrive again", [&] { return second.count() > 0 && running->isRunning(); }));
    ASSERT_TRUE(KxTest::EndsWithin(20s, [running] { delete running; }).has_value());
}

TEST_F(AsyncEnumEngine, ARestartFromTheContextsOwnThreadIsRefused)
{
    QKxAsyncEnumContext async;
    std::atomic<int> ends{0};
    std::atomic<Kx::Result> restart{KX_OK};
    QObject::connect(
        &async, &QKxAsyncEnumContext::onEnumEnded, &async,
        [&](Kx::Result) {
            // Runs on the context's thread while that thread is still emitting. Restarting means
            // stopping the running thread first, which a thread cannot do to itself, so the answer
            // is EKX_BUSY. The counter limits the attempt to the first end.
            if (ends++ == 0)
                restart.store(m_container->enumObjectsAsync(0, async));
        },
        Qt::DirectConnection);
    ASSERT_EQ(m_container->enumObjectsAsync(0, async), KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the enumeration ended", [&] { return ends.load() > 0; }));
    // The slot raises ends before it stores restart, so seeing ends above 0 is not enough. Once
    // the thread has finished, the stored result is final.
    EXPECT_TRUE(async.wait(10000));
    EXPECT_EQ(restart.load(), Kx::EKX_BUSY) << "the running thread could not have started again";

    // From its owner the context starts again.
    ASSERT_EQ(m_container->enumObjectsAsync(0, async), KX_OK);
    // Two ends in total, one for each accepted start; the refused restart adds none.
    ASSERT_TRUE(KxTest::WaitUntil("the second enumeration ended", [&] { return ends.load() == 2; }));
    EXPECT_TRUE(async.wait(10000));
}

TEST_F(AsyncEnumEngine, RunsOnItsOwnSessionWhenTheCallersSessionHasEnded)
{
    // The caller, on a thread of its own, starts the enumeration and ends its
    // session before the enumeration begins: the enumeration must not send
    // anything through the caller's pipe.
    QKxAsyncEnumContext async;
    AsyncRecord record(async);
    std::promise<void> callerDone;
    std::shared_future<void> callerEnded = callerDone.get_future().share();
    // Holds the context's thread in its started signal until the caller is done. That fixes the
    // order: the caller's session is closed first and the listing begins afterwards.
    QObject::connect(&async, &QKxAsyncEnumContext::onEnumStarted, &async, [callerEnded] { callerEnded.wait(); },
                     Qt::DirectConnection);
    // Both results start as failures, so if a step on the caller's thread fails, the asserts after
    // the join report it.
    Kx::Result started = Kx::EKX_FAILED;
    Kx::Result closed = Kx::EKX_FAILED;
    std::thread caller([&] {
        uint32_t session = 0;
        if (Kx::Succeeded(Binder().Initialize(&session))) {
            CKxPtr<IKxObject> bus;
            if (Kx::Succeeded(Binder().GetObject(session, kRootStorage, KxTestStorage::kBus, bus.ResetForOutput()))) {
                CKxPtr<IKxObject> container = Child(session, bus.Get(), KxTestStorage::kContainer);
                if (container.IsValid()) {
                    // The wrapper is gone by the end of this block, before the enumeration gets
                    // going, so the context must not depend on it.
                    QKxContainerObject wrapper(container.Get());
                    started = wrapper.enumObjectsAsync(0, async);
                }
            }
            closed = Binder().Terminate(session, 0);
        }
        // Outside the conditions, so it is reached when a step above failed too and the started
        // slot is not left waiting.
        callerDone.set_value();
    });
    // The join also makes the plain variables started and closed readable here without a lock.
    caller.join();
    ASSERT_EQ(started, KX_OK);
    ASSERT_EQ(closed, KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the enumeration ended", [&] { return record.hasEnded(); }));
    EXPECT_TRUE(async.wait(10000));
    std::lock_guard<std::mutex> lock(record.mutex);
    EXPECT_EQ(record.endedWith, KX_OK);
    EXPECT_EQ(record.names.size(), static_cast<qsizetype>(m_children + 1));
}

// An engine that stops answering while it lists (SIGSTOP) cannot hold the
// context: stop() returns within a bound, the listing ends as cancelled,
// and once the engine runs again the listing given up closes its session.
TEST_F(AsyncEnumEngine, AStoppedEngineCannotHoldStop)
{
    auto* async = new QKxAsyncEnumContext();
    std::promise<void> entered;
    std::promise<void> go;
    std::shared_future<void> goSignal = go.get_future().share();
    std::atomic<int> heard{0};
    std::atomic<Kx::Result> ended{KX_OK};
    // The first child holds the engine's notification: the listing is in
    // the engine's hands while the engine stops.
    QObject::connect(
        async, &QKxAsyncEnumContext::onEnumResult, async,
        [&, goSignal](QKxObject) {
            // The counter lets the first child alone through; a second set_value on the same
            // promise would throw. The wait has a deadline, so the slot returns even if go is
            // never set.
            if (heard++ == 0) {
                entered.set_value();
                goSignal.wait_for(KxTest::kEventDeadline);
            }
        },
        Qt::DirectConnection);
    QObject::connect(
        async, &QKxAsyncEnumContext::onEnumEnded, async, [&](Kx::Result r) { ended.store(r); },
        Qt::DirectConnection);
    // Taken before the listing opens a session of its own, as the value the count must return to
    // at the end.
    const uint32_t sessionsBefore = Binder().useCount();
    ASSERT_EQ(m_container->enumObjectsAsync(0, *async), KX_OK);
    std::future<void> inside = entered.get_future();
    if (inside.wait_for(KxTest::kEventDeadline) != std::future_status::ready) {
        // Frees the slot before the test gives up, so that it does not sit out its deadline.
        go.set_value();
        FAIL() << "no child was reported";
    }

    EngineStopped engine;
    const ::testing::AssertionResult stoppedEngine = engine.Stop();
    // Released after the engine has stopped, so the slot returns into a listing that gets no
    // answer. It comes before the assert so that the slot is freed even when stopping the engine
    // failed.
    go.set_value();
    ASSERT_TRUE(stoppedEngine);
    const auto stopped = KxTest::EndsWithin(KxTest::kEventDeadline, [async] { async->stop(); });
    // The engine is resumed before the result is checked, because a failing assert leaves the test
    // at once and would skip this call.
    engine.Continue();
    ASSERT_TRUE(stopped.has_value()) << "stop waited for the stopped engine";
    EXPECT_EQ(ended.load(), Kx::EKX_CANCELLED);
    EXPECT_TRUE(async->isFinished());
    delete async;
    // Polled, because the session can close only once the engine answers again, and by then the
    // context itself is already deleted.
    EXPECT_TRUE(KxTest::WaitUntil("the listing given up closed its session",
                                  [&] { return Binder().useCount() == sessionsBefore; }));
}
