// The resource sets of a session over the real pipes: resources of an item
// kept in the engine's real SQLite database, opened as streams the session
// keeps under handles of its own, read and written in pieces; transfer
// notifications of a stream; and the requests the session refuses.

#include "SessionCommands.h"

#include "KxFileStream.h"
#include "KxGuidList.h"
#include "KxPipeCommand.h"
#include "KxPropertyList.h"
#include "KxResourceManager.h"
#include "KxResStreamInt.h"
#include "KxTestTempDir.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <unistd.h>
#include <csignal>
#include <sys/resource.h>

using namespace Kx;
using namespace KxTest;

namespace {

const Guid kResourcesType = Guid::FromString("{c0c0c0c0-0000-4000-8000-000000000001}");
const Guid kThumbnail = Guid::FromString("{f4da7e35-b9fe-c84c-b06a-0553fe78e262}");

KxCmdId E(uint32_t code)
{
    return {Cmd::kSetResourceManager, code};
}
KxCmdId F(uint32_t code)
{
    return {Cmd::kSetResourceStream, code};
}

Fill Bytes(const std::vector<uint8_t>& data)
{
    return [data](CKxCommand* c) {
        CKxVariant v;
        ASSERT_EQ(v.SetBytes(static_cast<uint32_t>(data.size()), data.data()), Kx::KX_OK);
        ASSERT_EQ(c->SetParam(Cmd::kParamData, &v), Kx::KX_OK);
    };
}

std::vector<uint8_t> BlobOf(CKxCommand* reply)
{
    CKxVariant* v = reply->FindParam(Cmd::kParamData);
    if (!v)
        return {};
    std::vector<uint8_t> out(v->GetLength());
    EXPECT_EQ(v->CopyBytesTo(v->GetLength(), out.data()), Kx::KX_OK);
    return out;
}

// A property list record, with a "Resource url" when `path` is given.
Fill Properties(const char16_t* path)
{
    return [path](CKxCommand* c) {
        CKxPtr<CKxPropertyList> list(new CKxPropertyList());
        CKxVariant size(uint64_t{5});
        ASSERT_EQ(list->SetValue(Resource::kKeySize, &size), Kx::KX_OK);
        if (path) {
            CKxVariant url(path);
            ASSERT_EQ(list->SetValue(Resource::kKeyPath, &url), Kx::KX_OK);
        }
        CKxVariant record;
        ASSERT_EQ(record.SetObjectRecord(16, IID_IKxPropertyList, static_cast<IKxPropertyList*>(list.Get())), Kx::KX_OK);
        ASSERT_EQ(c->SetParam(Cmd::kParamPropertyList, &record), Kx::KX_OK);
    };
}

// A stream over a file that reports every write to its transfer sink.
class ReportingStream : public CKxResourceStreamStatic {
public:
    Result SetTransferNotifications(IKxUnknown* sink) override
    {
        m_sink.Release();
        if (sink)
            CheckResult(m_sink.QueryFrom(sink));
        // With `readProgress` set, reads report their progress too, as a
        // plain file stream's do.
        if (readProgress)
            return CKxResourceStreamStatic::SetTransferNotifications(sink);
        return Kx::KX_OK;
    }
    Result Write(uint32_t* len, const void* src) override
    {
        const uint32_t asked = len ? *len : 0;
        CheckResult(CKxResourceStreamStatic::Write(len, src));
        if (m_sink)
            lastAnswer.store(m_sink->OnDataTransferred(1, 100, asked, *len));
        return Kx::KX_OK;
    }
    // With `overclaim` set, a read says it delivered one byte more than it
    // was given room for.
    Result Read(uint32_t* len, void* dst, uint32_t flags) override
    {
        CheckResult(CKxResourceStreamStatic::Read(len, dst, flags));
        if (overclaim && len)
            ++*len;
        return Kx::KX_OK;
    }
    // A large read answered from the file locates its bytes instead; the
    // same overclaim, and with `cutShort` set the file loses the located
    // bytes before they are sent (another writer cut it short).
    Result LocateChunk(uint32_t* len, uint32_t least, int* fd, int64_t* offset,
                       std::shared_ptr<const void>* keeper) override
    {
        // Not CheckResult: a stream that declines answers so, it throws nothing.
        const Result r = CKxResourceStreamStatic::LocateChunk(len, least, fd, offset, keeper);
        if (Failed(r))
            return r;
        if (overclaim)
            ++*len;
        if (cutShort && ftruncate(*fd, *offset + 10) != 0)
            return Kx::EKX_FAILED;
        return Kx::KX_OK;
    }
    Result Close() override
    {
        ++closed;
        return CKxResourceStreamStatic::Close();
    }
    static inline std::atomic<Result> lastAnswer{Kx::KX_OK};
    static inline std::atomic<int> closed{0};
    static inline std::atomic<bool> overclaim{false};
    static inline std::atomic<bool> cutShort{false};
    static inline std::atomic<bool> readProgress{false};

private:
    CKxPtr<IKxTransferNotify> m_sink;
};

// An item whose thumbnail is a reporting stream over a file of its own.
class ReportingItem : public EngineItem {
public:
    Result GetResourceStream(Guid id, uint32_t mode, IKxResStream** out, uint8_t scope) override
    {
        if (id != kThumbnail)
            return EngineItem::GetResourceStream(id, mode, out, scope);
        CKxPtr<ReportingStream> stream(new ReportingStream());
        CheckResult(stream->Open(path.c_str(), 3, false));
        *out = static_cast<IKxResStream*>(stream.Detach());
        return Kx::KX_OK;
    }
    static inline std::u16string path;
};

class ReportingStorage : public EngineDbStorage {
public:
    CKxPtr<IKxObject> NewItem() override { return CKxPtr<IKxObject>(new ReportingItem()); }
    // An add reads the thumbnail of the object it is given, as a library
    // reads the content it copies, and tries to open it for writing.
    Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override
    {
        if (item->Kind() == Kx::kOperAdd && item->Object()) {
            CKxPtr<IKxResourceManager> resources;
            CheckResult(resources.QueryFrom(item->Object()));
            CKxPtr<IKxResStream> stream;
            addedRead = resources->GetResourceStream(kThumbnail, Resource::kModeRead, stream.ResetForOutput(), 0);
            if (Succeeded(addedRead)) {
                char buf[64] = {};
                uint32_t len = sizeof buf;
                addedRead = stream->Read(&len, buf, 0);
                addedBytes.assign(buf, len);
                CheckResult(stream->Close());
            }
            CKxPtr<IKxResStream> writer;
            addedWrite = resources->GetResourceStream(kThumbnail, Resource::kModeWrite, writer.ResetForOutput(), 0);
            if (writer)
                CheckResult(writer->Close());
        }
        return EngineDbStorage::ApplyOperation(handle, item, session);
    }
    static inline Result addedRead = Kx::EKX_FAILED;
    static inline Result addedWrite = Kx::KX_OK;
    static inline std::string addedBytes;
};

class SessionResourcesTest : public SessionTest {
protected:
    // Objects make their resource managers as the engine program has them do.
    static void SetUpTestSuite() { CKxBufResourceManager::InstallAsDefault(); }
    void SetUp() override
    {
        SessionTest::SetUp();
        m_storage = AddDbStorage<ReportingStorage>(m_storageId);
        ASSERT_EQ(m_storage->AddItems({{m_item, u"song"}}, kResourcesType), Kx::KX_OK);
        ReportingItem::path = (m_temp.Path() / "thumbnail").u16string();
        ConnectSession();
    }
    Fill Item() const
    {
        return [this](CKxCommand* c) {
            Param(Cmd::kParamStorageId, m_storageId)(c);
            Param(Cmd::kParamObjectId, m_item)(c);
        };
    }
    Fill Resource(const Guid& id = Resource::kContentId) const { return Param(Cmd::kParamResourceId, id); }
    CKxPtr<CKxCommand> Run(const KxCmdId& key, std::vector<Fill> fills, uint32_t handle = 0)
    {
        CKxPtr<CKxCommand> reply;
        EXPECT_EQ(KxTest::SendCommand(m_session, key, &reply,
                                      [&](CKxCommand* c) {
                                          ASSERT_EQ(c->SetObjectHandle(handle), Kx::KX_OK);
                                          for (const Fill& fill : fills)
                                              fill(c);
                                      }),
                  Kx::KX_OK);
        return reply;
    }
    // A command exchanged over another session's pipe: its answer.
    static CKxPtr<CKxCommand> OnPipe(CKxPipe& pipe, const KxCmdId& key, std::vector<Fill> fills)
    {
        CKxPtr<CKxCommand> c;
        c.Attach(new CKxCommand(key));
        for (const Fill& fill : fills)
            fill(c.Get());
        EXPECT_EQ(ExchangeCommand(&pipe, c.Get()), Kx::KX_OK);
        return c;
    }
    uint64_t Create(uint64_t size)
    {
        CKxPtr<CKxCommand> made =
            Run(E(Cmd::ResourceManager::kCreateResource), {Item(), Resource(), Param(Cmd::kParamSize, size)});
        EXPECT_EQ(made->GetStatus(), Kx::KX_OK);
        return UInt64Param(made.Get(), Cmd::kParamContextHandle);
    }

    TempDir m_temp;
    Guid m_storageId = NewGuid();
    Guid m_item = NewGuid();
    ReportingStorage* m_storage = nullptr;
};

TEST_F(SessionResourcesTest, AFileStreamIsWrittenReadInPiecesAndClosedOnce)
{
    using namespace Cmd::ResourceStream;
    CKxPtr<CKxCommand> opened = Run(E(Cmd::ResourceManager::kGetResourceStream),
                                    {Item(), Resource(kThumbnail), UInt32(Cmd::kParamFlags, 3)});
    ASSERT_EQ(opened->GetStatus(), Kx::KX_OK);
    const uint64_t first = UInt64Param(opened.Get(), Cmd::kParamContextHandle);
    const uint64_t second = Create(100); // without a property list
    ASSERT_NE(first, 0u);
    EXPECT_EQ(second, first + 1); // the session's own counter, never an address

    std::vector<uint8_t> data(100);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    CKxPtr<CKxCommand> wrote = Run(F(kWrite), {Handle(first), UInt32(Cmd::kParamByteCount, 100), Bytes(data)});
    ASSERT_EQ(wrote->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(UInt32Param(wrote.Get(), Cmd::kParamByteCount), 100u);
    EXPECT_EQ(wrote->FindParam(Cmd::kParamData), nullptr);
    CKxPtr<CKxCommand> size = Run(F(kGetSize), {Handle(first)});
    EXPECT_EQ(UInt64Param(size.Get(), Cmd::kParamSize), 100u);

    ASSERT_EQ(Run(F(kFlush), {Handle(first), UInt32(Cmd::kParamFlags, 1000)})->GetStatus(), Kx::KX_OK);
    // Without flags, a read reads with flags 0 (a file stream's first read
    // starts at its beginning).
    CKxPtr<CKxCommand> head = Run(F(kRead), {Handle(first), UInt32(Cmd::kParamByteCount, 10)});
    ASSERT_EQ(head->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(BlobOf(head.Get()), std::vector<uint8_t>(data.begin(), data.begin() + 10));
    // 100 bytes asked 40 before the end: the 40 there are.
    ASSERT_EQ(Run(F(kSeek), {Handle(first), Param(Cmd::kParamStreamPosition, uint64_t{60})})->GetStatus(), Kx::KX_OK);
    CKxPtr<CKxCommand> read = Run(F(kRead), {Handle(first), UInt32(Cmd::kParamByteCount, 100)});
    ASSERT_EQ(read->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(BlobOf(read.Get()), std::vector<uint8_t>(data.begin() + 60, data.end()));

    // A large read (its room reused from the one before, still holding
    // those bytes) that the stream fills only in part: only the part leaves.
    std::vector<uint8_t> large(1u << 20);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<uint8_t>(i * 13 + 1);
    ASSERT_EQ(Run(F(kSeek), {Handle(first), Param(Cmd::kParamStreamPosition, uint64_t{0})})->GetStatus(), Kx::KX_OK);
    const uint32_t largeBytes = static_cast<uint32_t>(large.size());
    ASSERT_EQ(Run(F(kWrite), {Handle(first), UInt32(Cmd::kParamByteCount, largeBytes), Bytes(large)})->GetStatus(),
              Kx::KX_OK);
    ASSERT_EQ(Run(F(kSeek), {Handle(first), Param(Cmd::kParamStreamPosition, uint64_t{0})})->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(BlobOf(Run(F(kRead), {Handle(first), UInt32(Cmd::kParamByteCount, largeBytes)}).Get()), large);
    // Reads that end at the end of the file, from anywhere: a small rest is
    // copied, a large one goes from the file to the socket (from an offset
    // off any page boundary too); each gives exactly the bytes there are.
    for (const uint64_t tail : {large.size() - 1000, uint64_t{100}, uint64_t{4096}}) {
        ASSERT_EQ(Run(F(kSeek), {Handle(first), Param(Cmd::kParamStreamPosition, tail)})->GetStatus(), Kx::KX_OK);
        EXPECT_EQ(BlobOf(Run(F(kRead), {Handle(first), UInt32(Cmd::kParamByteCount, largeBytes)}).Get()),
                  std::vector<uint8_t>(large.begin() + static_cast<ptrdiff_t>(tail), large.end()))
            << "from " << tail;
    }
    // Two large reads in a row go on where the first stopped.
    ASSERT_EQ(Run(F(kSeek), {Handle(first), Param(Cmd::kParamStreamPosition, uint64_t{0})})->GetStatus(), Kx::KX_OK);
    const uint32_t half = largeBytes / 2;
    EXPECT_EQ(BlobOf(Run(F(kRead), {Handle(first), UInt32(Cmd::kParamByteCount, half)}).Get()),
              std::vector<uint8_t>(large.begin(), large.begin() + half));
    EXPECT_EQ(BlobOf(Run(F(kRead), {Handle(first), UInt32(Cmd::kParamByteCount, half)}).Get()),
              std::vector<uint8_t>(large.begin() + half, large.end()));
    // A stream that claims more bytes than it had room for fails the read,
    // and no byte leaves.
    ASSERT_EQ(Run(F(kSeek), {Handle(first), Param(Cmd::kParamStreamPosition, uint64_t{0})})->GetStatus(), Kx::KX_OK);
    ReportingStream::overclaim = true;
    CKxPtr<CKxCommand> claimed = Run(F(kRead), {Handle(first), UInt32(Cmd::kParamByteCount, largeBytes)});
    ReportingStream::overclaim = false;
    EXPECT_EQ(claimed->GetStatus(), Kx::EKX_FAILED);
    EXPECT_EQ(claimed->FindParam(Cmd::kParamData), nullptr);

    EXPECT_EQ(Run(F(0x10), {Handle(first)})->GetStatus(), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(Run(F(kClose), {Handle(first)})->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(Run(F(kClose), {Handle(first)})->GetStatus(), Kx::EKX_INVALID_HANDLE);
    EXPECT_EQ(Run(F(kGetSize), {Handle(first)})->GetStatus(), Kx::EKX_INVALID_HANDLE);

}

TEST_F(SessionResourcesTest, ALargeReadWhoseFileIsCutShortBeforeItIsSentEndsTheConnection)
{
    using namespace Cmd::ResourceStream;
    CKxPtr<CKxCommand> opened = Run(E(Cmd::ResourceManager::kGetResourceStream),
                                    {Item(), Resource(kThumbnail), UInt32(Cmd::kParamFlags, 3)});
    ASSERT_EQ(opened->GetStatus(), Kx::KX_OK);
    const uint64_t handle = UInt64Param(opened.Get(), Cmd::kParamContextHandle);
    const std::vector<uint8_t> data(1u << 20, 0x5c);
    const auto count = static_cast<uint32_t>(data.size());
    ASSERT_EQ(Run(F(kWrite), {Handle(handle), UInt32(Cmd::kParamByteCount, count), Bytes(data)})->GetStatus(),
              Kx::KX_OK);
    ASSERT_EQ(Run(F(kSeek), {Handle(handle), Param(Cmd::kParamStreamPosition, uint64_t{0})})->GetStatus(), Kx::KX_OK);
    // The answer's head may be out when the file's bytes run out: no answer
    // arrives whole (never one padded with other bytes), and the session's
    // connection ends.
    ReportingStream::cutShort = true;
    CKxPtr<CKxCommand> reply;
    const Result r = KxTest::SendCommand(m_session, F(kRead), &reply, [&](CKxCommand* c) {
        Handle(handle)(c);
        UInt32(Cmd::kParamByteCount, count)(c);
    });
    ReportingStream::cutShort = false;
    EXPECT_NE(r, Kx::KX_OK);
    EXPECT_NE(KxTest::SendCommand(m_session, F(kGetSize), nullptr, Handle(handle)), Kx::KX_OK);
}

TEST_F(SessionResourcesTest, ALargeReadFromAFileWaitingForItsClientEndsWithTheSessionOrTheClient)
{
    using namespace Cmd::ResourceStream;
    // A second session whose client asks for 8 MiB and never reads them:
    // the answer waits for room on the socket until the session closes.
    const std::u16string id = OpenSession();
    CKxPipe pipe;
    ASSERT_EQ(pipe.Open((u"Cmd_" + id).c_str()), Kx::KX_OK);
    const auto exchange = [&](const KxCmdId& key, std::vector<Fill> fills, bool answered) {
        CKxPtr<CKxCommand> c;
        c.Attach(new CKxCommand(key));
        for (const Fill& fill : fills)
            fill(c.Get());
        EXPECT_EQ(answered ? ExchangeCommand(&pipe, c.Get()) : WriteCommand(&pipe, c.Get()), Kx::KX_OK);
        return c;
    };
    CKxPtr<CKxCommand> opened = exchange(E(Cmd::ResourceManager::kGetResourceStream),
                                         {Item(), Resource(kThumbnail), UInt32(Cmd::kParamFlags, 3)}, true);
    ASSERT_EQ(opened->GetStatus(), Kx::KX_OK);
    const uint64_t handle = UInt64Param(opened.Get(), Cmd::kParamContextHandle);
    const std::vector<uint8_t> data(8u << 20, 0x3a);
    const auto count = static_cast<uint32_t>(data.size());
    ASSERT_EQ(exchange(F(kWrite), {Handle(handle), UInt32(Cmd::kParamByteCount, count), Bytes(data)}, true)->GetStatus(),
              Kx::KX_OK);
    ASSERT_EQ(exchange(F(kSeek), {Handle(handle), Param(Cmd::kParamStreamPosition, uint64_t{0})}, true)->GetStatus(),
              Kx::KX_OK);
    exchange(F(kRead), {Handle(handle), UInt32(Cmd::kParamByteCount, count)}, false);
    // The first session goes on meanwhile, and closing the second breaks
    // its wait off.
    EXPECT_EQ(Run(E(Cmd::ResourceManager::kGetResourceIds), {Item()})->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(CloseSession(id), Kx::KX_OK);
    EXPECT_EQ(Run(E(Cmd::ResourceManager::kGetResourceIds), {Item()})->GetStatus(), Kx::KX_OK);

    // A client that leaves while its answer goes out from the file ends only
    // its own connection (no signal ends the engine).
    const std::u16string third = OpenSession();
    CKxPipe leaving;
    ASSERT_EQ(leaving.Open((u"Cmd_" + third).c_str()), Kx::KX_OK);
    CKxPtr<CKxCommand> again =
        OnPipe(leaving, E(Cmd::ResourceManager::kGetResourceStream), {Item(), Resource(kThumbnail), UInt32(Cmd::kParamFlags, 1)});
    const uint64_t mine = UInt64Param(again.Get(), Cmd::kParamContextHandle);
    CKxPtr<CKxCommand> big;
    big.Attach(new CKxCommand(F(kRead)));
    Handle(mine)(big.Get());
    UInt32(Cmd::kParamByteCount, count)(big.Get());
    ASSERT_EQ(WriteCommand(&leaving, big.Get()), Kx::KX_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the answer waits for room by then
    ASSERT_EQ(leaving.Close(), Kx::KX_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Run(E(Cmd::ResourceManager::kGetResourceIds), {Item()})->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(CloseSession(third), Kx::KX_OK);
}

TEST_F(SessionResourcesTest, LargeReadsAtTheCapPastTheEndAndFromTwoSessionsAtOnceGiveTheFilesBytes)
{
    using namespace Cmd::ResourceStream;
    CKxPtr<CKxCommand> opened = Run(E(Cmd::ResourceManager::kGetResourceStream),
                                    {Item(), Resource(kThumbnail), UInt32(Cmd::kParamFlags, 3)});
    ASSERT_EQ(opened->GetStatus(), Kx::KX_OK);
    const uint64_t handle = UInt64Param(opened.Get(), Cmd::kParamContextHandle);
    constexpr uint32_t kCap = 16u << 20;
    std::vector<uint8_t> data(kCap + 5);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
    ASSERT_EQ(Run(F(kWrite), {Handle(handle), UInt32(Cmd::kParamByteCount, static_cast<uint32_t>(data.size())),
                              Bytes(data)})
                  ->GetStatus(),
              Kx::KX_OK);
    const uint64_t size = data.size();
    const struct {
        uint64_t at;
        uint32_t count;
        Result status;
        uint64_t from, to; // the bytes the answer carries
    } cases[] = {
        {0, kCap, Kx::KX_OK, 0, kCap},                          // the cap, whole
        {5, kCap, Kx::KX_OK, 5, size},                          // the cap, to the end
        {size - (300u << 10), kCap, Kx::KX_OK, size - (300u << 10), size}, // a large rest
        {size, 1u << 20, Kx::EKX_NO_DATA, 0, 0},                // at the end
        {size + 4096, 1u << 20, Kx::EKX_NO_DATA, 0, 0},         // past it
        {0, kCap + 1, Kx::EKX_INVALID_PARAMETER, 0, 0},         // above the cap
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Run(F(kSeek), {Handle(handle), Param(Cmd::kParamStreamPosition, c.at)})->GetStatus(), Kx::KX_OK);
        CKxPtr<CKxCommand> reply = Run(F(kRead), {Handle(handle), UInt32(Cmd::kParamByteCount, c.count)});
        EXPECT_EQ(reply->GetStatus(), c.status) << "at " << c.at << " count " << c.count;
        EXPECT_EQ(BlobOf(reply.Get()), std::vector<uint8_t>(data.begin() + static_cast<ptrdiff_t>(c.from),
                                                             data.begin() + static_cast<ptrdiff_t>(c.to)))
            << "at " << c.at << " count " << c.count;
    }

    // Two sessions reading the same file in large pieces at the same time
    // each get exactly its bytes.
    const std::u16string id = OpenSession();
    CKxPipe pipe;
    ASSERT_EQ(pipe.Open((u"Cmd_" + id).c_str()), Kx::KX_OK);
    CKxPtr<CKxCommand> other =
        OnPipe(pipe, E(Cmd::ResourceManager::kGetResourceStream), {Item(), Resource(kThumbnail), UInt32(Cmd::kParamFlags, 1)});
    ASSERT_EQ(other->GetStatus(), Kx::KX_OK);
    const uint64_t otherHandle = UInt64Param(other.Get(), Cmd::kParamContextHandle);
    constexpr uint32_t kPiece = 3u << 20;
    std::vector<uint8_t> second;
    std::thread reader([&] {
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(OnPipe(pipe, F(kSeek), {Handle(otherHandle), Param(Cmd::kParamStreamPosition, uint64_t{0})})
                          ->GetStatus(),
                      Kx::KX_OK);
            second.clear();
            for (;;) {
                CKxPtr<CKxCommand> read = OnPipe(pipe, F(kRead), {Handle(otherHandle), UInt32(Cmd::kParamByteCount, kPiece)});
                if (read->GetStatus() != Kx::KX_OK)
                    break;
                const std::vector<uint8_t> piece = BlobOf(read.Get());
                second.insert(second.end(), piece.begin(), piece.end());
            }
            if (second != data)
                return;
        }
    });
    std::vector<uint8_t> first;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(Run(F(kSeek), {Handle(handle), Param(Cmd::kParamStreamPosition, uint64_t{0})})->GetStatus(), Kx::KX_OK);
        first.clear();
        for (;;) {
            CKxPtr<CKxCommand> reply = Run(F(kRead), {Handle(handle), UInt32(Cmd::kParamByteCount, kPiece)});
            if (reply->GetStatus() != Kx::KX_OK)
                break;
            const std::vector<uint8_t> piece = BlobOf(reply.Get());
            first.insert(first.end(), piece.begin(), piece.end());
        }
        if (first != data)
            break;
    }
    reader.join();
    EXPECT_TRUE(first == data);
    EXPECT_TRUE(second == data);
    EXPECT_EQ(CloseSession(id), Kx::KX_OK);
}

TEST_F(SessionResourcesTest, AClientCancellingALargeReadsProgressGetsTheCancelAndNoBytes)
{
    using namespace Cmd::ResourceStream;
    ASSERT_EQ(m_session.SubscribeNotifications(), Kx::KX_OK);
    ReportingStream::readProgress = true;
    CKxPtr<CKxCommand> opened = Run(E(Cmd::ResourceManager::kGetResourceStream),
                                    {Item(), Resource(kThumbnail), UInt32(Cmd::kParamFlags, 3)});
    ASSERT_EQ(opened->GetStatus(), Kx::KX_OK);
    const uint64_t stream = UInt64Param(opened.Get(), Cmd::kParamContextHandle);
    std::vector<uint8_t> data(4u << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13);
    const auto quarter = static_cast<uint32_t>(data.size() / 4);
    ASSERT_EQ(Run(F(kWrite), {Handle(stream), UInt32(Cmd::kParamByteCount, static_cast<uint32_t>(data.size())),
                              Bytes(data)})
                  ->GetStatus(),
              Kx::KX_OK);
    ASSERT_EQ(Run(F(kGetSize), {Handle(stream)})->GetStatus(), Kx::KX_OK); // progress needs the size
    ASSERT_EQ(Run(F(kSeek), {Handle(stream), Param(Cmd::kParamStreamPosition, uint64_t{0})})->GetStatus(), Kx::KX_OK);
    ASSERT_EQ(Run(F(kTransferNotificationsOn), {Handle(stream)}, 5)->GetStatus(), Kx::KX_OK);
    // A large read reports its progress and gives its bytes.
    const size_t before = m_session.Received().size();
    CKxPtr<CKxCommand> read = Run(F(kRead), {Handle(stream), UInt32(Cmd::kParamByteCount, quarter)});
    EXPECT_EQ(read->GetStatus(), Kx::KX_OK);
    EXPECT_TRUE(BlobOf(read.Get()) == std::vector<uint8_t>(data.begin(), data.begin() + quarter));
    auto seen = m_session.Received();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().progress, 25u);
    // The client answers the next report with a cancel: the read answers
    // the cancel and carries no byte.
    m_session.answer.store(Kx::EKX_CANCELLED);
    read = Run(F(kRead), {Handle(stream), UInt32(Cmd::kParamByteCount, quarter)});
    m_session.answer.store(Kx::KX_OK);
    ReportingStream::readProgress = false;
    EXPECT_EQ(read->GetStatus(), Kx::EKX_CANCELLED);
    EXPECT_TRUE(BlobOf(read.Get()).empty());
    EXPECT_EQ(m_session.Received().size(), before + 2);
    // The session goes on.
    EXPECT_EQ(Run(F(kGetSize), {Handle(stream)})->GetStatus(), Kx::KX_OK);
}

TEST_F(SessionResourcesTest, ASmallWriteTheFileCannotTakeFailsTheWrite)
{
    using namespace Cmd::ResourceStream;
    CKxPtr<CKxCommand> opened = Run(E(Cmd::ResourceManager::kGetResourceStream),
                                    {Item(), Resource(kThumbnail), UInt32(Cmd::kParamFlags, 3)});
    ASSERT_EQ(opened->GetStatus(), Kx::KX_OK);
    const uint64_t handle = UInt64Param(opened.Get(), Cmd::kParamContextHandle);
    // The file may grow to 50 bytes (a full disk, as far as the write can
    // tell); past that the system answers EFBIG instead of a signal.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    rlimit limited = was;
    limited.rlim_cur = 50;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::vector<uint8_t> data(100, 0x11);
    const int32_t written = Run(F(kWrite), {Handle(handle), UInt32(Cmd::kParamByteCount, 100), Bytes(data)})->GetStatus();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
    ASSERT_EQ(sigaction(SIGXFSZ, &old, nullptr), 0);
    EXPECT_EQ(written, Kx::EKX_FAILED) << "half the bytes reached the file";
    EXPECT_EQ(Run(F(kClose), {Handle(handle)})->GetStatus(), Kx::KX_OK);
}

TEST_F(SessionResourcesTest, TheResourcesAnItemHoldsAreListedAndDescribed)
{
    using namespace Cmd::ResourceStream;
    const uint64_t made = Create(4);
    ASSERT_EQ(Run(F(kWrite), {Handle(made), UInt32(Cmd::kParamByteCount, 4), Bytes({1, 2, 3, 4})})->GetStatus(),
              Kx::KX_OK);
    ASSERT_EQ(Run(F(kFlush), {Handle(made), UInt32(Cmd::kParamFlags, 1000)})->GetStatus(), Kx::KX_OK);
    ASSERT_EQ(Run(F(kClose), {Handle(made)})->GetStatus(), Kx::KX_OK);

    CKxPtr<CKxCommand> listed = Run(E(Cmd::ResourceManager::kGetResourceIds), {Item()});
    ASSERT_EQ(listed->GetStatus(), Kx::KX_OK);
    CKxPtr<IKxVariant> value;
    ASSERT_EQ(listed->GetParam(Cmd::kParamResourceIds, value.ResetForOutput()), Kx::KX_OK);
    CKxPtr<IKxGuidList> ids;
    ASSERT_EQ(value->GetGuidList(ids.ResetForOutput()), Kx::KX_OK);
    ASSERT_TRUE(ids);
    EXPECT_TRUE(ids->Contains(Resource::kContentId));

    CKxPtr<CKxCommand> info = Run(E(Cmd::ResourceManager::kGetResourceInfo), {Item(), Resource()});
    ASSERT_EQ(info->GetStatus(), Kx::KX_OK);
    CKxPtr<CKxPropertyList> properties(new CKxPropertyList());
    LoadRecord(info.Get(), Cmd::kParamPropertyList, static_cast<IKxPropertyList*>(properties.Get()));
    CKxPtr<IKxVariant> size;
    ASSERT_EQ(properties->GetValue(Resource::kKeySize, size.ResetForOutput()), Kx::KX_OK);
    uint64_t bytes = 0;
    ASSERT_EQ(size->GetUInt64(&bytes), Kx::KX_OK);
    EXPECT_EQ(bytes, 4u);
}

TEST_F(SessionResourcesTest, BadRequestsAreRefusedAndOpenNothing)
{
    using namespace Cmd::ResourceStream;
    const uint64_t open = Create(10);
    struct Case {
        const char* what;
        KxCmdId key;
        std::vector<Fill> fills;
        Result expected;
    };
    const Case cases[] = {
        {"open mode with bit 0x1000000", E(Cmd::ResourceManager::kGetResourceStream),
         {Item(), Resource(), UInt32(Cmd::kParamFlags, 0x1000001)}, Kx::EKX_NOT_IMPLEMENTED},
        {"create above the resource limit", E(Cmd::ResourceManager::kCreateResource),
         {Item(), Resource(), Param(Cmd::kParamSize, uint64_t{1} << 32)}, Kx::EKX_INVALID_PARAMETER},
        {"create naming a path", E(Cmd::ResourceManager::kCreateResource),
         {Item(), Resource(), Param(Cmd::kParamSize, uint64_t{5}), Properties(u"/etc/passwd")},
         Kx::EKX_INVALID_PARAMETER},
        {"properties naming a path", E(Cmd::ResourceManager::kSetResourceInfo),
         {Item(), Resource(), Properties(u"/etc/passwd")}, Kx::EKX_INVALID_PARAMETER},
        {"object not found", E(Cmd::ResourceManager::kGetResourceIds),
         {Param(Cmd::kParamStorageId, m_storageId), Param(Cmd::kParamObjectId, NewGuid())}, Kx::EKX_NOT_FOUND},
        {"unknown resource code", E(0x990), {Item()}, Kx::EKX_NOT_SUPPORTED},
        {"stream without a handle", F(kGetSize), {}, Kx::EKX_INVALID_PARAMETER},
        {"stream never opened", F(kGetSize), {Handle(open + 100)}, Kx::EKX_INVALID_HANDLE},
        {"read above 16 MiB", F(kRead), {Handle(open), UInt32(Cmd::kParamByteCount, (16u << 20) + 1)},
         Kx::EKX_INVALID_PARAMETER},
        {"write of more than the blob", F(kWrite),
         {Handle(open), UInt32(Cmd::kParamByteCount, 11), Bytes(std::vector<uint8_t>(10))}, Kx::EKX_INVALID_PARAMETER},
        {"write without data", F(kWrite), {Handle(open), UInt32(Cmd::kParamByteCount, 1)}, Kx::EKX_PROP_ID_NOT_FOUND},
    };
    for (const Case& c : cases) {
        CKxPtr<CKxCommand> reply = Run(c.key, c.fills);
        EXPECT_EQ(reply->GetStatus(), c.expected) << c.what;
        EXPECT_EQ(reply->FindParam(Cmd::kParamContextHandle) && c.key.commandSet == Cmd::kSetResourceManager, false)
            << c.what;
    }
    // Only the first stream is open; a properly described one still opens.
    CKxPtr<CKxCommand> described = Run(E(Cmd::ResourceManager::kCreateResource),
                                       {Item(), Resource(kThumbnail), Param(Cmd::kParamSize, uint64_t{5}),
                                        Properties(nullptr)});
    EXPECT_EQ(described->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(UInt64Param(described.Get(), Cmd::kParamContextHandle), open + 1);
}

// This process's resident memory in KiB, from its own status file.
static uint64_t ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoull(line.substr(6));
    }
    return 0;
}

TEST_F(SessionResourcesTest, CreatedResourcesTakeMemoryAsWrittenAndASessionHoldsOnlySoManyStreams)
{
    using namespace Cmd::ResourceStream;
    constexpr uint64_t kLarge = uint64_t{1} << 30; // the largest content a stream holds
    // Flat: far less than one such resource.
    constexpr uint64_t kSlackKiB = 64 * 1024;
    const uint64_t before = ResidentKiB();
    ASSERT_NE(before, 0u);
    std::vector<uint64_t> open;
    for (size_t i = 0; i < CKxSessionEndPoint::kMaxOpenStreams; ++i) {
        CKxPtr<CKxCommand> made = Run(E(Cmd::ResourceManager::kCreateResource),
                                      {Item(), Resource(NewGuid()), Param(Cmd::kParamSize, kLarge)});
        ASSERT_EQ(made->GetStatus(), Kx::KX_OK) << i;
        open.push_back(UInt64Param(made.Get(), Cmd::kParamContextHandle));
        ASSERT_LT(ResidentKiB(), before + kSlackKiB) << "after " << i + 1 << " resources of 1 GiB";
    }
    // One more is refused, and opens nothing.
    for (const KxCmdId& key : {E(Cmd::ResourceManager::kCreateResource), E(Cmd::ResourceManager::kGetResourceStream)}) {
        CKxPtr<CKxCommand> refused =
            Run(key, {Item(), Resource(NewGuid()), Param(Cmd::kParamSize, kLarge), UInt32(Cmd::kParamFlags, 1)});
        EXPECT_EQ(refused->GetStatus(), Kx::EKX_BUSY);
        EXPECT_EQ(refused->FindParam(Cmd::kParamContextHandle), nullptr);
    }
    EXPECT_LT(ResidentKiB(), before + kSlackKiB);

    CKxPtr<CKxCommand> size = Run(F(kGetSize), {Handle(open.front())});
    EXPECT_EQ(UInt64Param(size.Get(), Cmd::kParamSize), kLarge);

    // A closed stream makes room for the next. Its content is what was
    // written where it was written, and zeros elsewhere up to its size.
    ASSERT_EQ(Run(F(kClose), {Handle(open.back())})->GetStatus(), Kx::KX_OK);
    const uint64_t small = Create(16);
    ASSERT_EQ(Run(F(kSeek), {Handle(small), Param(Cmd::kParamStreamPosition, uint64_t{4})})->GetStatus(), Kx::KX_OK);
    ASSERT_EQ(Run(F(kWrite), {Handle(small), UInt32(Cmd::kParamByteCount, 3), Bytes({7, 8, 9})})->GetStatus(),
              Kx::KX_OK);
    ASSERT_EQ(Run(F(kFlush), {Handle(small), UInt32(Cmd::kParamFlags, 1000)})->GetStatus(), Kx::KX_OK);
    CKxPtr<CKxCommand> content = Run(F(kRead), {Handle(small), UInt32(Cmd::kParamByteCount, 32)});
    ASSERT_EQ(content->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(BlobOf(content.Get()), (std::vector<uint8_t>{0, 0, 0, 0, 7, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_LT(ResidentKiB(), before + kSlackKiB);
}

// What a session's streams hold in memory together is bounded: a write that
// would hold more is refused with a clear error and changes nothing, and a
// stream closed gives its memory back to the others.
TEST_F(SessionResourcesTest, ASessionsStreamsHoldNoMoreMemoryTogetherThanItsBudget)
{
    using namespace Cmd::ResourceStream;
    constexpr uint64_t kBudget = CKxSessionEndPoint::kStreamMemoryBudget;
    const auto create = [&](uint64_t size) {
        CKxPtr<CKxCommand> made =
            Run(E(Cmd::ResourceManager::kCreateResource), {Item(), Resource(NewGuid()), Param(Cmd::kParamSize, size)});
        EXPECT_EQ(made->GetStatus(), Kx::KX_OK);
        return UInt64Param(made.Get(), Cmd::kParamContextHandle);
    };
    // The last byte of a stream of `size`: written, or refused.
    const auto writeLast = [&](uint64_t handle, uint64_t size) {
        EXPECT_EQ(Run(F(kSeek), {Handle(handle), Param(Cmd::kParamStreamPosition, size - 1)})->GetStatus(), Kx::KX_OK);
        return static_cast<Result>(
            Run(F(kWrite), {Handle(handle), UInt32(Cmd::kParamByteCount, 1), Bytes({0x5A})})->GetStatus());
    };
    const auto sizeOf = [&](uint64_t handle) {
        return UInt64Param(Run(F(kGetSize), {Handle(handle)}).Get(), Cmd::kParamSize);
    };

    const uint64_t larger = kBudget / 4 * 3;
    const uint64_t smaller = kBudget / 2;
    const uint64_t first = create(larger);
    const uint64_t second = create(smaller);
    const uint64_t whole = create(kBudget + 1);
    ASSERT_EQ(writeLast(first, larger), Kx::KX_OK);
    // Refused, as the stream was: its size and its writes further on stand.
    EXPECT_EQ(writeLast(second, smaller), Kx::EKX_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(sizeOf(second), smaller);
    EXPECT_EQ(writeLast(whole, kBudget + 1), Kx::EKX_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(Run(F(kWrite), {Handle(second), UInt32(Cmd::kParamByteCount, 3), Bytes({1, 2, 3})})->GetStatus(),
              Kx::EKX_NOT_ENOUGH_MEMORY);
    // Closed, the first stream makes room for the second; never for one
    // larger than the whole budget.
    ASSERT_EQ(Run(F(kClose), {Handle(first)})->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(writeLast(second, smaller), Kx::KX_OK);
    EXPECT_EQ(sizeOf(second), smaller);
    EXPECT_EQ(writeLast(whole, kBudget + 1), Kx::EKX_NOT_ENOUGH_MEMORY);
}

TEST_F(SessionResourcesTest, TransferNotificationsReachTheClientUntilTurnedOff)
{
    using namespace Cmd::ResourceStream;
    ASSERT_EQ(m_session.SubscribeNotifications(), Kx::KX_OK);
    CKxPtr<CKxCommand> opened = Run(E(Cmd::ResourceManager::kGetResourceStream),
                                    {Item(), Resource(kThumbnail), UInt32(Cmd::kParamFlags, 3)});
    ASSERT_EQ(opened->GetStatus(), Kx::KX_OK);
    const uint64_t stream = UInt64Param(opened.Get(), Cmd::kParamContextHandle);
    ASSERT_EQ(Run(F(kTransferNotificationsOn), {Handle(stream)}, 5)->GetStatus(), Kx::KX_OK);
    const std::vector<uint8_t> data(8, 0x5a);
    ASSERT_EQ(Run(F(kWrite), {Handle(stream), UInt32(Cmd::kParamByteCount, 8), Bytes(data)})->GetStatus(), Kx::KX_OK);
    const auto seen = m_session.Received();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].key.commandSet, Cmd::kSetResourceStream);
    EXPECT_EQ(seen[0].key.code, kNtfDataTransferred);
    EXPECT_EQ(seen[0].handle, 5u);
    EXPECT_EQ(seen[0].progress, 100u);

    ASSERT_EQ(Run(F(kTransferNotificationsOff), {Handle(stream)})->GetStatus(), Kx::KX_OK);
    ASSERT_EQ(Run(F(kWrite), {Handle(stream), UInt32(Cmd::kParamByteCount, 8), Bytes(data)})->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(m_session.Received().size(), 1u);

    // Notifications on again, then the session ends: the stream is closed
    // and its notifier unlinked, so a late report sends nothing.
    ASSERT_EQ(Run(F(kTransferNotificationsOn), {Handle(stream)}, 5)->GetStatus(), Kx::KX_OK);
    const int closedBefore = ReportingStream::closed;
    EXPECT_EQ(CloseSession(m_sessionId), Kx::KX_OK);
    EXPECT_EQ(ReportingStream::closed, closedBefore + 1);
    EXPECT_EQ(m_session.Received().size(), 1u);
}

// A client adds a live item somewhere by its record alone: the copy the add
// works on reads the live item's content, and only reads it.
TEST_F(SessionResourcesTest, AnAddNamingALiveItemReadsItsContentAndNeverWritesIt)
{
    std::ofstream(std::filesystem::path(ReportingItem::path)) << "live bytes";
    CKxPtr<IKxObject> live;
    ASSERT_EQ(m_engine->FindObject(m_storageId, m_item, live.ResetForOutput()), Kx::KX_OK);
    CKxPtr<CKxCommand> reply = Run({Cmd::kSetObjectManager, Cmd::ObjectManager::kAddObject},
                                   {Param(Cmd::kParamStorageId, m_treeId), Param(Cmd::kParamParentId, m_storageId),
                                    UInt32(Cmd::kParamFlags, 0), [&](CKxCommand* c) {
                                        CKxVariant record;
                                        ASSERT_EQ(record.SetObjectRecord(kClassItem, kResourcesType, live.Get()), Kx::KX_OK);
                                        ASSERT_EQ(c->SetParam(Cmd::kParamObject, &record), Kx::KX_OK);
                                    }});
    ASSERT_EQ(reply->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(ReportingStorage::addedRead, Kx::KX_OK);
    EXPECT_EQ(ReportingStorage::addedBytes, "live bytes");
    EXPECT_TRUE(Failed(ReportingStorage::addedWrite)) << "the live item's content is never opened for writing";
    std::ifstream in{std::filesystem::path(ReportingItem::path)};
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "live bytes");
}

// The same add with content of the client's own: the copy reads the
// client's bytes, never the live item's in their place.
TEST_F(SessionResourcesTest, AnAddNamingALiveItemWithContentOfItsOwnReadsTheClientsContent)
{
    std::ofstream(std::filesystem::path(ReportingItem::path)) << "live bytes";
    CKxPtr<IKxObject> live;
    ASSERT_EQ(m_engine->FindObject(m_storageId, m_item, live.ResetForOutput()), Kx::KX_OK);
    CKxPtr<CKxBufResourceManager> manager(new CKxBufResourceManager());
    {
        const std::string own = "own bytes";
        CKxPtr<IKxResStream> stream;
        ASSERT_EQ(manager->CreateResource(kThumbnail, own.size(), stream.ResetForOutput(), nullptr, kResourceScopeOwn),
                  Kx::KX_OK);
        uint32_t len = static_cast<uint32_t>(own.size());
        ASSERT_EQ(stream->Write(&len, own.data()), Kx::KX_OK);
        ASSERT_EQ(stream->Close(), Kx::KX_OK);
    }
    ReportingStorage::addedRead = Kx::EKX_FAILED;
    ReportingStorage::addedBytes.clear();
    CKxPtr<CKxCommand> reply = Run({Cmd::kSetObjectManager, Cmd::ObjectManager::kAddObject},
                                   {Param(Cmd::kParamStorageId, m_treeId), Param(Cmd::kParamParentId, m_storageId),
                                    UInt32(Cmd::kParamFlags, 0), [&](CKxCommand* c) {
                                        CKxVariant record;
                                        ASSERT_EQ(record.SetObjectRecord(kClassItem, kResourcesType, live.Get()), Kx::KX_OK);
                                        ASSERT_EQ(c->SetParam(Cmd::kParamObject, &record), Kx::KX_OK);
                                        CKxVariant resources;
                                        ASSERT_EQ(resources.SetObjectRecord(16, IID_IKxResourceManager,
                                                                             static_cast<IKxResourceManager*>(manager.Get())),
                                                  Kx::KX_OK);
                                        ASSERT_EQ(c->SetParam(Cmd::kParamResourceManager, &resources), Kx::KX_OK);
                                    }});
    ASSERT_EQ(reply->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(ReportingStorage::addedRead, Kx::KX_OK);
    EXPECT_EQ(ReportingStorage::addedBytes.substr(0, 9), "own bytes");
    std::ifstream in{std::filesystem::path(ReportingItem::path)};
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "live bytes");
}

TEST_F(SessionResourcesTest, AnAddCarryingAResourcePathIsRefused)
{
    // A client's resource manager record whose content names a file.
    // (The client's own manager serves the folder it names.)
    CKxPtr<CKxBufResourceManager> manager(new CKxBufResourceManager());
    ASSERT_EQ(manager->AddServedRoot(m_temp.Path().string()), Kx::KX_OK);
    CKxPtr<CKxPropertyList> info(new CKxPropertyList());
    CKxVariant url((m_temp.Path() / "content").u16string().c_str());
    ASSERT_EQ(info->SetValue(Resource::kKeyPath, &url), Kx::KX_OK);
    CKxPtr<IKxResStream> stream;
    ASSERT_EQ(manager->CreateResource(Resource::kContentId, 4, stream.ResetForOutput(),
                                      static_cast<IKxPropertyList*>(info.Get()), kResourceScopeOwn),
              Kx::KX_OK);
    CKxPtr<IKxObject> item(new EngineItem());
    ASSERT_EQ(item->SetClass(kClassItem), Kx::KX_OK);
    ASSERT_EQ(item->SetType(kResourcesType), Kx::KX_OK);
    ASSERT_EQ(item->SetName(u"carrier"), Kx::KX_OK);
    CKxPtr<CKxCommand> reply = Run({Cmd::kSetObjectManager, Cmd::ObjectManager::kAddObject},
                                   {Param(Cmd::kParamStorageId, m_treeId), Param(Cmd::kParamParentId, m_storageId),
                                    UInt32(Cmd::kParamFlags, 0),
                                    [&](CKxCommand* c) {
                                        CKxVariant record;
                                        ASSERT_EQ(record.SetObjectRecord(kClassItem, kResourcesType, item.Get()), Kx::KX_OK);
                                        ASSERT_EQ(c->SetParam(Cmd::kParamObject, &record), Kx::KX_OK);
                                        CKxVariant resources;
                                        ASSERT_EQ(resources.SetObjectRecord(16, IID_IKxResourceManager,
                                                                             static_cast<IKxResourceManager*>(manager.Get())),
                                                  Kx::KX_OK);
                                        ASSERT_EQ(c->SetParam(Cmd::kParamResourceManager, &resources), Kx::KX_OK);
                                    }});
    EXPECT_LT(reply->GetStatus(), 0); // refused, by the check or by the load
    EXPECT_EQ(reply->FindParam(Cmd::kParamObjectId), nullptr);
}

} // namespace
