// Threads and connections: an instance shared by threads that take turns
// under their owner's lock (its streams too, kept open from one turn to the
// next), and instances of their own on one file written at the same time.
// A connection carries no lock of SQLite's: these are the two ways the
// engine uses it from several threads, and each must keep every record whole.
#include "DatabaseFixture.h"

#include "KxGuidList.h"
#include "KxResStream.h"
#include "KxString.h"

#include <atomic>
#include <mutex>
#include <thread>

using namespace DbTest;

// Named: the test sources are built together, and others have helpers of
// the same names.
namespace ThreadsTest {

constexpr Kx::Guid kCat = Kx::Guid::FromString("{7a1d0c55-3e2b-4f61-9a88-0c1d2e3f4a5b}");
constexpr Kx::PropKey kLabel{kCat, 0x10};
constexpr Kx::PropKey kNumber{kCat, 0x20};
constexpr Kx::Guid kContentResource = Kx::Guid::FromString("{07ce65f7-ea20-8b42-8e73-0bb4668707af}");

std::u16string LabelOf(int thread, int i)
{
    const std::string s = "t" + std::to_string(thread) + " item " + std::to_string(i);
    return std::u16string(s.begin(), s.end());
}

std::string ContentOf(int thread, int i)
{
    return std::string(64 + (i % 7) * 100, static_cast<char>('a' + thread)) + std::to_string(i);
}

CKxPtr<IKxObject> Item(const Kx::Guid& oid, const Kx::Guid& parent, int thread, int i)
{
    const std::u16string label = LabelOf(thread, i);
    return NewObject(oid, parent, Kx::kClassItem,
                     {{kLabel, Text(label.c_str())},
                      {kNumber, Var([&](IKxVariant* v) { EXPECT_EQ(v->SetUInt32(1000u * thread + i), Kx::KX_OK); })}});
}

std::string ReadWhole(IKxResStream* s)
{
    std::string out;
    char buf[97];
    for (;;) {
        uint32_t len = sizeof buf;
        if (s->Read(&len, buf, 0) != Kx::KX_OK || len == 0)
            return out;
        out.append(buf, len);
    }
}

// What a record read back holds, as text, for comparing with what was written.
std::string Describe(IKxObject* o)
{
    CKxPtr<IKxVariant> label, number;
    CKxPtr<IKxString> text;
    uint32_t n = 0;
    if (o->GetPropertyImpl(kLabel, label.ResetForOutput(), 1) != Kx::KX_OK ||
        label->GetString(text.ResetForOutput()) != Kx::KX_OK ||
        o->GetPropertyImpl(kNumber, number.ResetForOutput(), 1) != Kx::KX_OK || number->GetUInt32(&n) != Kx::KX_OK)
        return "(incomplete)";
    const std::u16string s(text->GetBuffer());
    return std::string(s.begin(), s.end()) + "|" + std::to_string(n);
}

std::string Expected(int thread, int i)
{
    const std::u16string s = LabelOf(thread, i);
    return std::string(s.begin(), s.end()) + "|" + std::to_string(1000 * thread + i);
}

} // namespace ThreadsTest

using namespace ThreadsTest;

class DatabaseThreads : public DatabaseFixture {};

// Threads take turns on one instance under one lock, as an owner that shares
// it does. Each turn writes a record with its content, or reads back a record
// another thread wrote and opens its content; the stream is read in the
// thread's next turn, after other threads' writes and commits went through
// the same connection in between.
TEST_F(DatabaseThreads, ThreadsTakingTurnsOnOneInstanceKeepEveryRecordAndContentWhole)
{
    ASSERT_EQ(OpenDb(Kx::Db::kOpenResources), Kx::KX_OK);
    constexpr int kThreads = 4;
    constexpr int kItems = 60;
    const Kx::Guid parent = Kx::NewGuid();
    std::mutex owner;
    std::vector<std::vector<Kx::Guid>> ids(kThreads, std::vector<Kx::Guid>(kItems));
    for (auto& list : ids)
        for (auto& id : list)
            id = Kx::NewGuid();
    std::atomic<int> written[kThreads] = {};
    std::vector<std::vector<std::string>> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto fail = [&](const std::string& what) { failures[t].push_back(what); };
            CKxPtr<IKxResStream> pending; // opened in one turn, read in the next
            std::string pendingWant;
            for (int i = 0; i < kItems; ++i) {
                {
                    std::lock_guard<std::mutex> g(owner);
                    if (pending) {
                        const std::string got = ReadWhole(pending);
                        if (got != pendingWant)
                            fail("content read across turns differs");
                        if (pending->Close() != Kx::KX_OK)
                            fail("close of a kept stream failed");
                        pending.Release();
                    }
                    CKxPtr<IKxObject> o = Item(ids[t][i], parent, t, i);
                    CKxPtr<IKxResStream> out;
                    const std::string content = ContentOf(t, i);
                    uint32_t len = static_cast<uint32_t>(content.size());
                    if (m_db->BeginTransaction() != Kx::KX_OK || m_db->WriteObject(o, Kx::Db::kWriteReplaceAll) != Kx::KX_OK ||
                        m_db->CommitTransaction() != Kx::KX_OK ||
                        m_db->CreateResource(ids[t][i], kContentResource, len, nullptr, out.ResetForOutput()) != Kx::KX_OK ||
                        out->Write(&len, content.data()) != Kx::KX_OK || out->Flush(10000) != Kx::KX_OK ||
                        out->Close() != Kx::KX_OK)
                        fail("write of item " + std::to_string(i));
                    else
                        written[t] = i + 1;
                }
                std::this_thread::yield();
                {
                    // A record of the next thread, as far as it has come.
                    std::lock_guard<std::mutex> g(owner);
                    const int other = (t + 1) % kThreads;
                    const int upTo = written[other];
                    if (upTo == 0)
                        continue;
                    const int j = (i * 7) % upTo;
                    CKxPtr<IKxObject> target = NewObject(Kx::Guid{}, Kx::Guid{});
                    IKxObject* targets[] = {target.Get()};
                    Kx::Result result = Kx::EKX_FAILED;
                    if (m_db->ReadObjectRecords(1, &ids[other][j], targets, &result) != Kx::KX_OK || result != Kx::KX_OK)
                        fail("read of another thread's record");
                    else if (Describe(target) != Expected(other, j))
                        fail("another thread's record reads as " + Describe(target));
                    if (m_db->OpenResourceStream(ids[other][j], kContentResource, 1, pending.ResetForOutput()) != Kx::KX_OK)
                        fail("open of another thread's content");
                    else
                        pendingWant = ContentOf(other, j);
                }
            }
            std::lock_guard<std::mutex> g(owner);
            if (pending && ReadWhole(pending) != pendingWant)
                fail("last content read differs");
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(failures[t].empty()) << "thread " << t << ": " << failures[t].front();
        EXPECT_EQ(written[t], kItems) << t;
    }
    CKxPtr<CKxGuidList> children(new CKxGuidList());
    ASSERT_EQ(m_db->FindObjects(0, parent, children, nullptr), Kx::KX_OK);
    EXPECT_EQ(children->GetCount(), static_cast<uint32_t>(kThreads * kItems));
    m_db.Release();
    EXPECT_EQ(Sqlite3(PathOf("objects"), "PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(Sqlite3(PathOf("objects"), "SELECT count(*) FROM ptable"), std::to_string(2 * kThreads * kItems) + "\n");
}

// Threads that each open an instance of their own on one file write and read
// at the same time; they meet only through the file's locks. Every record
// lands once and reads back as written, from each thread and from a new
// instance afterwards.
TEST_F(DatabaseThreads, InstancesOfTheirOwnOnOneFileWriteAtOnceAndLoseNothing)
{
    ASSERT_EQ(OpenDb(0), Kx::KX_OK); // makes the file; the threads open it again
    m_db.Release();
    constexpr int kThreads = 4;
    constexpr int kBatches = 8;
    constexpr int kPerBatch = 12;
    const Kx::Guid parent = Kx::NewGuid();
    std::atomic<int> ready{0};
    std::vector<std::vector<std::string>> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto fail = [&](const std::string& what) { failures[t].push_back(what); };
            CKxPtr<CKxDatabase> db;
            db.Assign(new CKxDatabase());
            db->SetFolder(std::u16string(m_folder.begin(), m_folder.end()));
            ++ready;
            while (ready < kThreads)
                std::this_thread::yield();
            if (db->Open(kDbId, u"objects", 0, nullptr) != Kx::KX_OK) {
                fail("open");
                return;
            }
            std::vector<Kx::Guid> mine;
            for (int b = 0; b < kBatches; ++b) {
                if (db->BeginTransaction() != Kx::KX_OK) {
                    fail("begin");
                    continue;
                }
                bool ok = true;
                for (int k = 0; k < kPerBatch && ok; ++k) {
                    const int i = b * kPerBatch + k;
                    mine.push_back(Kx::NewGuid());
                    ok = db->WriteObject(Item(mine.back(), parent, t, i), Kx::Db::kWriteReplaceAll) == Kx::KX_OK &&
                         db->SetObjectKey(LabelOf(t, i).c_str(), mine.back()) == Kx::KX_OK;
                }
                if (!ok || db->CommitTransaction() != Kx::KX_OK) {
                    fail("batch " + std::to_string(b));
                    Kx::IgnoreResult(db->RollbackTransaction()); // the batch is reported failed already
                }
                // Everything this thread committed so far reads back.
                std::vector<CKxPtr<IKxObject>> targets;
                std::vector<IKxObject*> raw;
                for (size_t i = 0; i < mine.size(); ++i) {
                    targets.push_back(NewObject(Kx::Guid{}, Kx::Guid{}));
                    raw.push_back(targets.back().Get());
                }
                std::vector<Kx::Result> results(mine.size(), Kx::EKX_FAILED);
                if (db->ReadObjectRecords(static_cast<uint32_t>(mine.size()), mine.data(), raw.data(),
                                          results.data()) != Kx::KX_OK)
                    fail("read");
                for (size_t i = 0; i < mine.size(); ++i)
                    if (results[i] != Kx::KX_OK || Describe(raw[i]) != Expected(t, static_cast<int>(i)))
                        fail("record " + std::to_string(i) + " reads as " + Describe(raw[i]));
            }
            Kx::IgnoreResult(db->Close(0)); // what it wrote is checked from a new instance below
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_TRUE(failures[t].empty()) << "thread " << t << ": " << failures[t].front();
    ASSERT_EQ(OpenDb(0), Kx::KX_OK);
    CKxPtr<CKxGuidList> children(new CKxGuidList());
    ASSERT_EQ(m_db->FindObjects(0, parent, children, nullptr), Kx::KX_OK);
    EXPECT_EQ(children->GetCount(), static_cast<uint32_t>(kThreads * kBatches * kPerBatch));
    for (int t = 0; t < kThreads; ++t) {
        Kx::Guid found;
        EXPECT_EQ(m_db->FindObjectByKey(LabelOf(t, kBatches * kPerBatch - 1).c_str(), &found), Kx::KX_OK) << t;
    }
    m_db.Release();
    EXPECT_EQ(Sqlite3(PathOf("objects"), "PRAGMA integrity_check"), "ok\n");
}
