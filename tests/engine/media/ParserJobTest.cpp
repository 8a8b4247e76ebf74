// Background thumbnail jobs: what a job parses, when it commits, and how
// it stops with the engine and runs again after a reset.
#include "KxGenObject.h"
#include "KxMediaIds.h"
#include "KxObjectList.h"
#include "KxObjectStorageStatic.h"
#include "KxParserEngine.h"
#include "KxResStream.h"
#include "KxResourceManager.h"
#include "KxStorageSessionItf.h"
#include "KxTestWait.h"
#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace Kx::Media;

namespace {

constexpr Kx::Guid kParserClass = Kx::Guid::FromString("{00000011-0000-0000-0000-000000000011}");
constexpr Kx::Guid kContent = Kx::Guid::FromString("{07ce65f7-ea20-8b42-8e73-0bb4668707af}");
constexpr Kx::Guid kThumbnail = Kx::Guid::FromString("{f4da7e35-b9fe-c84c-b06a-0553fe78e262}");

// Counts what it parses; optionally holds its first call until the job's
// thread is asked to stop.
class CountingParser : public CKxSingleInterfaceT<IParserPlugin> {
public:
    std::atomic<int> parsed{0};
    std::atomic<bool> holdFirst{false};
    std::atomic<bool> holding{false};

    Kx::Result Parse(IKxResStream*, IKxVariant*, IKxObject**) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Generate(IKxObject*, IKxResStream**) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result WriteMetadata(IKxObject*, IKxResStream*) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result GetPropInfoList(IKxPropInfoList**) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result ParseInto(IKxResStream*, IKxObject*) override
    {
        if (holdFirst.exchange(false)) {
            holding = true;
            // The engine's stop reaches a job inside a parser as its
            // thread's stop request.
            EXPECT_TRUE(KxTest::WaitUntil("the job's stop request", [] { return CKxThreadWin::IsStopRequested(); }));
        }
        ++parsed;
        return Kx::KX_OK;
    }
};

// A list that notes every use of it from a thread other than the one that
// made it: a list is a value, counted without interlocking, so only its
// owner's thread may touch it.
class OwnThreadList : public CKxObjectList {
public:
    std::atomic<int> foreignUses{0};

    uint32_t InnerAddRef() override { return Note(), CKxObjectList::InnerAddRef(); }
    uint32_t InnerRelease() override { return Note(), CKxObjectList::InnerRelease(); }
    uint32_t GetCount() override { return Note(), CKxObjectList::GetCount(); }
    Kx::Result GetAt(uint32_t index, IKxObject** out) override { return Note(), CKxObjectList::GetAt(index, out); }

private:
    void Note()
    {
        if (std::this_thread::get_id() != m_owner)
            ++foreignUses;
    }
    const std::thread::id m_owner = std::this_thread::get_id();
};

// One parser class for the image and video formats.
class OneParserRegistry : public KxTest::FixedPluginRegistry {
public:
    explicit OneParserRegistry(IParserPlugin* parser) : m_parser(parser) {}
    // Runs while the engine reads the registrations.
    std::function<void()> duringQuery;

    Kx::Result QueryPlugins(const Kx::Guid&, std::vector<KxPluginInfo>* out) override
    {
        if (duringQuery)
            duringQuery();
        out->push_back({kParserClass, kTypeImage, kFormatJpeg, 0, {u"jpg"}});
        return Kx::KX_OK;
    }
    Kx::Result GetPluginIdsByCategory(const Kx::Guid&, std::vector<Kx::Guid>* out) override
    {
        out->push_back(kParserClass);
        return Kx::KX_OK;
    }
    Kx::Result LoadObject(const Kx::Guid&, const Kx::Guid& iid, void** out) override
    {
        return m_parser->QueryInterface(iid, out);
    }

private:
    CKxPtr<IParserPlugin> m_parser;
};

// A store whose sessions only queue: each commit records how many updates
// had been committed once it is done, and empties the session.
class RecordingStore : public CKxObjectStorageStatic {
public:
    std::mutex lock;
    std::vector<uint32_t> commits; // updates committed so far, at each commit
    std::atomic<bool> closed{false};

    Kx::Result CommitSession(IKxStorageSession* session, bool clear) override
    {
        std::lock_guard hold(lock);
        m_committed += session->GetPendingCount(false);
        commits.push_back(m_committed);
        return clear ? session->Clear() : Kx::KX_OK;
    }
    Kx::Result CloseSession(IKxStorageSession* session) override
    {
        const Kx::Result r = CKxObjectStorageStatic::CloseSession(session);
        closed = true;
        return r;
    }
    std::vector<uint32_t> Commits()
    {
        std::lock_guard hold(lock);
        return commits;
    }

private:
    uint32_t m_committed = 0;
};

class ParserJobTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CKxBufResourceManager::InstallAsDefault(); }

    CKxPtr<CountingParser> parser{new CountingParser};
    OneParserRegistry registry{parser};
    ParserEngine engine{&registry};

    void SetUp() override { ASSERT_EQ(engine.Initialize(), Kx::KX_OK); }
    void TearDown() override { EXPECT_EQ(engine.Uninitialize(), Kx::KX_OK); }

    static void AddResource(IKxObject* object, const Kx::Guid& id)
    {
        CKxPtr<IKxResourceManager> manager;
        ASSERT_EQ(object->QueryInterface(IID_IKxResourceManager, reinterpret_cast<void**>(manager.ResetForOutput())),
                  Kx::KX_OK);
        CKxPtr<IKxResStream> stream;
        ASSERT_EQ(manager->CreateResource(id, 3, stream.ResetForOutput(), nullptr, 2), Kx::KX_OK);
        uint32_t len = 3;
        ASSERT_EQ(stream->Write(&len, "ABC"), Kx::KX_OK);
        ASSERT_EQ(stream->Close(), Kx::KX_OK);
    }

    // n objects of the type, with content and (when asked) a thumbnail.
    static void Add(CKxObjectList* list, int n, const Kx::Guid& type, const Kx::Guid& format, bool thumbnail)
    {
        for (int i = 0; i < n; ++i) {
            CKxPtr<CKxGenObject> object(new CKxGenObject);
            Kx::Guid id;
            id.bytes[0] = static_cast<uint8_t>(list->GetCount() + 1);
            id.bytes[15] = 0x51;
            ASSERT_EQ(object->SetOid(id), Kx::KX_OK);
            ASSERT_EQ(object->SetType(type), Kx::KX_OK);
            ASSERT_EQ(object->SetFormat(format), Kx::KX_OK);
            AddResource(object, kContent);
            if (thumbnail)
                AddResource(object, kThumbnail);
            ASSERT_EQ(list->Add(object), Kx::KX_OK);
        }
    }

    // 120 images and videos without a thumbnail among audio objects and
    // images that have one.
    static CKxPtr<OwnThreadList> Mixed()
    {
        CKxPtr<OwnThreadList> list(new OwnThreadList);
        for (int round = 0; round < 4; ++round) {
            Add(list, 25, kTypeImage, kFormatJpeg, false);
            Add(list, 3, kTypeAudio, kFormatMp3, false);
            Add(list, 5, kTypeVideo, kFormatJpeg, false);
            Add(list, 2, kTypeImage, kFormatJpeg, true);
        }
        return list;
    }

    static void WaitClosed(RecordingStore* store)
    {
        EXPECT_TRUE(KxTest::WaitUntil("the job's session closed", [&] { return store->closed.load(); }));
    }
};

TEST_F(ParserJobTest, CommitsAtEveryFiftyPendingAndAtTheEnd)
{
    CKxPtr<OwnThreadList> list = Mixed();
    CKxPtr<RecordingStore> store(new RecordingStore);
    ASSERT_EQ(engine.StartBackgroundParse(static_cast<IKxObjectList*>(list), static_cast<IKxObjectStorage*>(store)),
              Kx::KX_OK);
    WaitClosed(store);
    // Audio and images with a thumbnail are walked past, not parsed.
    EXPECT_EQ(parser->parsed.load(), 120);
    EXPECT_EQ(store->Commits(), (std::vector<uint32_t>{50, 100, 120}));

    // A finished job is joined when the next starts; a job without a store
    // ends at once. The closed session is not yet the end of the job's
    // thread, so the next start may still find it running: starts are
    // repeated until one finds every earlier job finished and joins them.
    ASSERT_TRUE(KxTest::WaitUntil("a start that joins every earlier job", [&] {
        EXPECT_EQ(engine.StartBackgroundParse(static_cast<IKxObjectList*>(list), nullptr), Kx::KX_OK);
        return engine.JobCountForTest() == 1;
    }));
    EXPECT_EQ(parser->parsed.load(), 120);

    // The jobs took what they walk on this thread: the caller's list was
    // never counted or read on theirs.
    ASSERT_EQ(engine.Uninitialize(), Kx::KX_OK);
    EXPECT_EQ(list->foreignUses.load(), 0);
}

TEST_F(ParserJobTest, UninitializeStopsARunningJobAndAResetEngineParsesAgain)
{
    CKxPtr<OwnThreadList> list = Mixed();
    CKxPtr<RecordingStore> store(new RecordingStore);
    parser->holdFirst = true;
    ASSERT_EQ(engine.StartBackgroundParse(static_cast<IKxObjectList*>(list), static_cast<IKxObjectStorage*>(store)),
              Kx::KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the job inside the parser", [&] { return parser->holding.load(); }));
    // Returns only once the job has ended: the object being parsed is
    // finished and committed, the rest left.
    ASSERT_EQ(engine.Uninitialize(), Kx::KX_OK);
    EXPECT_TRUE(store->closed.load());
    EXPECT_EQ(parser->parsed.load(), 1);
    EXPECT_EQ(store->Commits(), std::vector<uint32_t>{1});
    EXPECT_EQ(engine.JobCountForTest(), 0u);

    // While the engine is stopped no job starts.
    CKxPtr<RecordingStore> idle(new RecordingStore);
    EXPECT_EQ(engine.StartBackgroundParse(static_cast<IKxObjectList*>(list), static_cast<IKxObjectStorage*>(idle)),
              Kx::KX_OK);
    EXPECT_EQ(engine.JobCountForTest(), 0u);
    EXPECT_FALSE(idle->closed.load());

    // Nor while it reads its parsers again: a job would find them half read.
    size_t jobsWhileStarting = 0;
    registry.duringQuery = [&] {
        EXPECT_EQ(engine.StartBackgroundParse(static_cast<IKxObjectList*>(list), static_cast<IKxObjectStorage*>(idle)),
                  Kx::KX_OK);
        jobsWhileStarting = engine.JobCountForTest();
    };
    ASSERT_EQ(engine.Initialize(), Kx::KX_OK);
    registry.duringQuery = nullptr;
    EXPECT_EQ(jobsWhileStarting, 0u);

    CKxPtr<RecordingStore> again(new RecordingStore);
    ASSERT_EQ(engine.StartBackgroundParse(static_cast<IKxObjectList*>(list), static_cast<IKxObjectStorage*>(again)),
              Kx::KX_OK);
    WaitClosed(again);
    EXPECT_EQ(parser->parsed.load(), 121);
}

} // namespace
