// The resource stream wrapper: over a recording stand-in stream (what each
// slot passes on, the sink's life) and over the real engine and client
// library (content, progress and cancel of a contact's resource).
#include "KxResStreamInt.h"
#include "QKxNotifyHandlers.h"
#include "QKxResStream.h"
#include "WrapperEngineSupport.h"

#include <QSignalSpy>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

using namespace Kx::App;

namespace {

using namespace KxWrapperTest;
using Kx::KX_OK;

// A stream that records every call and answers reads from `left` bytes.
class RecordingStream : public CKxSingleInterfaceT<IKxResStream> {
public:
    // Calls in the order they arrived. Tests compare the whole list, so an extra or missing call
    // fails as well as a wrong argument.
    std::vector<std::string> calls;
    // Shrinks with each read. At 0 a read still answers KX_OK, with a length of 0, so the end
    // shows only in the count.
    uint64_t left = 0;
    // How many bytes one write takes at most.
    uint64_t writeRoom = UINT64_MAX;
    uint32_t flushTimeout = 0;
    uint32_t readMode = 0;
    // An owning reference, so the sink can outlive the wrapper that made it.
    CKxPtr<IKxUnknown> sink;
    // Raw pointers for comparing identity only; they keep nothing alive.
    std::vector<IKxUnknown*> sinksGiven;

    Kx::Result GetSize(uint64_t* size) override
    {
        calls.push_back("size");
        *size = 77;
        return KX_OK;
    }
    Kx::Result SetSize(uint64_t size) override
    {
        calls.push_back("setsize " + std::to_string(size));
        return KX_OK;
    }
    Kx::Result Read(uint32_t* len, void* dst, uint32_t mode) override
    {
        calls.push_back("read " + std::to_string(*len));
        readMode = mode;
        // The minimum is taken in 64 bits, so a large `left` is not cut off before the comparison.
        // The result never exceeds *len, so the cast back loses nothing.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(*len, left));
        std::memset(dst, 'r', n);
        left -= n;
        *len = n;
        return KX_OK;
    }
    // Stores no data and answers KX_OK even when it takes less than offered. A short write shows
    // only in *len, which the wrapper has to check.
    Kx::Result Write(uint32_t* len, const void*) override
    {
        calls.push_back("write " + std::to_string(*len));
        *len = static_cast<uint32_t>(std::min<uint64_t>(*len, writeRoom));
        return KX_OK;
    }
    Kx::Result Seek(uint64_t pos) override
    {
        calls.push_back("seek " + std::to_string(pos));
        return KX_OK;
    }
    Kx::Result Flush(uint32_t timeoutMs) override
    {
        calls.push_back("flush");
        flushTimeout = timeoutMs;
        return KX_OK;
    }
    Kx::Result GetStreamInfo(uint32_t, IKxVariant*) override { return KX_OK; }
    Kx::Result Close() override
    {
        calls.push_back("close");
        return KX_OK;
    }
    Kx::Result SetTransferNotifications(IKxUnknown* given) override
    {
        calls.push_back(given ? "notify on" : "notify off");
        sinksGiven.push_back(given);
        sink = given; // the stream keeps the sink, as the library's does
        return KX_OK;
    }
    // A progress callback through the sink the stream holds.
    Kx::Result Report(uint32_t percent)
    {
        // The sink is held as IKxUnknown, so the progress interface has to be queried first. The
        // sink's answer is returned as it is, because that is how a cancel reaches the stream.
        CKxPtr<IKxTransferNotify> notify;
        if (!sink.IsValid() || notify.QueryFrom(sink.Get()) != KX_OK)
            return Kx::EKX_NOT_INITIALIZED;
        return notify->OnDataTransferred(1, percent, 100, percent);
    }
};

// Keeps its own reference to the stream, so a test can still read the recorded calls after the
// wrapper has closed or been destroyed.
struct StandIn {
    CKxPtr<RecordingStream> stream{new RecordingStream()};
    void PutInto(QKxResStream& wrapper)
    {
        IKxResStream** slot = wrapper.resetForOutput();
        *slot = stream.Get();
        // The slot is filled with a bare pointer, which counts no reference. This adds the one the
        // wrapper owns; without it two owners would release a single reference.
        stream->AddRef();
    }
};

TEST(ResStream, WithoutAStreamOnlyGetSizeAnswersAndItGivesZero)
{
    QKxResStream stream;
    QByteArray bytes("kept");
    quint64 amount = 4;
    quint8 buffer[4] = {};
    EXPECT_EQ(stream.getSize(), 0u);
    EXPECT_EQ(stream.setSize(1), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(stream.read(4, bytes), Kx::EKX_INVALID_POINTER);
    // A failed read must leave the caller's array as it was.
    EXPECT_EQ(bytes, QByteArray("kept"));
    EXPECT_EQ(stream.read(amount, buffer), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(stream.write(4, bytes), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(stream.write(4, buffer), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(stream.seek(0), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(stream.flush(), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(stream.close(), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(stream.enableTransferNotifications(), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(stream.disableTransferNotifications(), Kx::EKX_INVALID_POINTER);
    // There is neither a stream nor a sink to cancel, so the call only has to return without using
    // one.
    stream.cancel();
}

TEST(ResStream, EachSlotIsOneCallOfTheStreamWithWhatItWasGiven)
{
    StandIn standIn;
    QKxResStream stream;
    standIn.PutInto(stream);
    standIn.stream->left = 40;

    EXPECT_EQ(stream.getSize(), 77u);
    // 5000000000 is above the 32-bit limit of 4294967295, so a size narrowed on its way would show
    // in the log. The seek below does the same with 6000000000.
    EXPECT_EQ(stream.setSize(5000000000ull), KX_OK);
    QByteArray bytes;
    EXPECT_EQ(stream.read(100, bytes, static_cast<Kx::KxReadOpType>(3)), KX_OK);
    EXPECT_EQ(bytes, QByteArray(40, 'r')) << "the array holds what came, no stale bytes after it";
    EXPECT_EQ(standIn.stream->readMode, 3u) << "the read kind passes unchanged";
    quint64 amount = 100;
    quint8 buffer[100] = {};
    // The read above used up all 40 bytes, so the stream is refilled for the pointer form.
    standIn.stream->left = 40;
    EXPECT_EQ(stream.read(amount, buffer), KX_OK);
    EXPECT_EQ(amount, 40u) << "the pointer form tells the count";
    // The count given decides, not the array's size: the log must say 3 although the array holds 6
    // bytes.
    EXPECT_EQ(stream.write(3, QByteArray("abcdef")), KX_OK);
    EXPECT_EQ(stream.write(2, buffer), KX_OK);
    EXPECT_EQ(stream.seek(6000000000ull), KX_OK);
    EXPECT_EQ(stream.flush(), KX_OK);
    // flush() was called without an argument, so this pins the wrapper's default timeout.
    EXPECT_EQ(standIn.stream->flushTimeout, 10000u);
    EXPECT_EQ(standIn.stream->calls,
              (std::vector<std::string>{"size", "setsize 5000000000", "read 100", "read 100", "write 3", "write 2",
                                        "seek 6000000000", "flush"}));

    // What no single call can carry, or more than the array holds, is not sent.
    standIn.stream->calls.clear();
    EXPECT_EQ(stream.write(7, QByteArray("abcdef")), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(stream.read(quint64(1) << 31, bytes), Kx::EKX_INVALID_PARAMETER);
    // The stream's length is a uint32_t, in which 2^32 would become 0 and pass for an empty
    // request. The wrapper has to refuse it before the call.
    amount = quint64(1) << 32;
    EXPECT_EQ(stream.read(amount, buffer), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(stream.write(quint64(1) << 32, buffer), Kx::EKX_INVALID_PARAMETER);
    EXPECT_TRUE(standIn.stream->calls.empty());

    // Closing also makes the wrapper let go of the stream. The seek and getSize after it are
    // answered by the wrapper alone, so the log holds just the close.
    EXPECT_EQ(stream.close(), KX_OK);
    EXPECT_EQ(stream.seek(0), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(stream.getSize(), 0u);
    EXPECT_EQ(standIn.stream->calls, (std::vector<std::string>{"close"}));
}

// The end of a stream is a read that brings nothing, and a write the stream
// takes only part of is a failure: no caller loses data unknowing.
TEST(ResStream, ReadsHoldWhatCameAndAShortWriteIsAFailure)
{
    StandIn standIn;
    QKxResStream stream;
    standIn.PutInto(stream);
    // 150 bytes read 64 at a time come as 64, 64 and 22, then 0 for the end. The limit of 10
    // rounds stops the loop should the end never show.
    standIn.stream->left = 150;
    QByteArray part("stale bytes from an earlier read");
    QList<qsizetype> sizes;
    do {
        ASSERT_EQ(stream.read(64, part), KX_OK);
        sizes << part.size();
    } while (!part.isEmpty() && sizes.size() < 10);
    EXPECT_EQ(sizes, (QList<qsizetype>{64, 64, 22, 0})) << "a read loop sees the end";

    const QByteArray six("abcdef");
    // The stream takes 4 of the 6 bytes and still answers KX_OK, so the failure expected here
    // comes from the wrapper comparing counts. With exactly 4 offered nothing is left over and the
    // write succeeds.
    standIn.stream->writeRoom = 4;
    EXPECT_EQ(stream.write(6, six), Kx::EKX_FILE_WRITING_FAILED);
    EXPECT_EQ(stream.write(6, reinterpret_cast<const quint8*>(six.constData())), Kx::EKX_FILE_WRITING_FAILED);
    EXPECT_EQ(stream.write(4, six), KX_OK) << "all of it taken";
}

TEST(ResStream, TheSinkIsMadeOnceGivenOnEveryEnableAndCancelStopsOneTransfer)
{
    StandIn standIn;
    QKxResStream stream;
    standIn.PutInto(stream);
    QSignalSpy progress(&stream, &QKxResStream::onDataTransferred);

    // A stream is present here; the error comes from there being no sink to take back.
    EXPECT_EQ(stream.disableTransferNotifications(), Kx::EKX_INVALID_POINTER) << "nothing enabled";
    ASSERT_EQ(stream.enableTransferNotifications(), KX_OK);
    ASSERT_EQ(stream.enableTransferNotifications(), KX_OK);
    ASSERT_EQ(standIn.stream->sinksGiven.size(), 2u);
    EXPECT_EQ(standIn.stream->sinksGiven[0], standIn.stream->sinksGiven[1]) << "one sink, given twice";

    EXPECT_EQ(standIn.stream->Report(10), KX_OK);
    stream.cancel();
    // The first callback after cancel() uses up the request and answers EKX_CANCELLED, so the
    // callback with 30 goes through again.
    EXPECT_EQ(standIn.stream->Report(20), Kx::EKX_CANCELLED);
    EXPECT_EQ(standIn.stream->Report(30), KX_OK) << "one cancel stops one transfer";
    ASSERT_EQ(progress.size(), 2) << "the cancelled callback emits nothing";
    // Argument 1 of the signal is the percentage. 10 and 30 arrive, while the cancelled 20 is
    // missing.
    EXPECT_EQ(progress[0].at(1).toUInt(), 10u);
    EXPECT_EQ(progress[1].at(1).toUInt(), 30u);

    // Enabling clears a cancel that no transfer took.
    stream.cancel();
    // If enabling kept the old request, the callback with 40 would answer EKX_CANCELLED.
    ASSERT_EQ(stream.enableTransferNotifications(), KX_OK);
    EXPECT_EQ(standIn.stream->Report(40), KX_OK);

    ASSERT_EQ(stream.disableTransferNotifications(), KX_OK);
    // Disabling hands the stream a null sink, which makes it drop its reference. The wrapper
    // forgets its own as well, so a second disable fails.
    EXPECT_EQ(standIn.stream->sinksGiven.back(), nullptr);
    EXPECT_EQ(stream.disableTransferNotifications(), Kx::EKX_INVALID_POINTER) << "the sink is gone";
}

TEST(ResStream, DestructionTakesTheSinkBackClosesTheStreamAndCutsTheSinkOff)
{
    StandIn standIn;
    CKxPtr<IKxUnknown> kept;
    {
        QKxResStream stream;
        standIn.PutInto(stream);
        ASSERT_EQ(stream.enableTransferNotifications(), KX_OK);
        // This extra reference keeps the sink alive after both the wrapper and the stream have let
        // go of it.
        kept = standIn.stream->sinksGiven.back(); // as a stream still busy on another thread would
        // Cleared last in the scope, so what the log holds afterwards was done by the destructor
        // alone.
        standIn.stream->calls.clear();
    }
    // The order matters: the sink is taken back first, so the stream no longer holds it while
    // closing.
    EXPECT_EQ(standIn.stream->calls, (std::vector<std::string>{"notify off", "close"}));
    // A callback that comes after the wrapper is gone calls nothing of it.
    CKxPtr<IKxTransferNotify> late;
    ASSERT_EQ(late.QueryFrom(kept.Get()), KX_OK);
    EXPECT_EQ(late->OnDataTransferred(1, 50, 100, 50), KX_OK);
}

using ResStreamEngine = TestStorageEngine;

TEST_F(ResStreamEngine, TenMegabytesWrittenAreReadBackEqual)
{
    Probe contact;
    ASSERT_EQ(m_contacts->Add(contact, "Ada"), KX_OK);
    QKxObject stored(contact.engineObject());
    const QUuid id("{7e57c0b0-0000-4000-8000-00000000bbbb}");
    constexpr int kSize = 10 << 20;
    constexpr int kChunk = 96 << 10; // below what the library keeps pooled
    QByteArray content(kSize, '\0');
    // i * 13 repeats every 256 bytes, and i >> 11 adds 1 every 2048 bytes. A chunk spans 48 such
    // steps, so one read back in its neighbour's place does not match.
    for (int i = 0; i < kSize; ++i)
        content[i] = static_cast<char>(i * 13 + (i >> 11));

    {
        QKxResStream stream;
        ASSERT_EQ(stored.createResource(id, QUuid(), kSize, stream), KX_OK);
        for (int at = 0; at < kSize; at += kChunk) {
            // 10485760 bytes make 106 full chunks and a last one of 65536. mid() shortens that
            // one, so the write passes part.size() instead of kChunk.
            const QByteArray part = content.mid(at, kChunk);
            ASSERT_EQ(stream.write(part.size(), part), KX_OK) << at;
        }
        ASSERT_EQ(stream.flush(), KX_OK);
        ASSERT_EQ(stream.close(), KX_OK);
        EXPECT_EQ(stream.seek(0), Kx::EKX_INVALID_POINTER) << "closed";
    }

    QKxResStream stream;
    ASSERT_EQ(stored.getResourceStream(id, 1, stream), KX_OK);
    EXPECT_EQ(stream.getSize(), static_cast<quint64>(kSize));
    // Read in chunks until a read brings nothing (the engine answers the
    // read at the end with Kx::EKX_NO_DATA); the size is no multiple of the
    // chunk, so the last read with bytes comes back short.
    static_assert(kSize % kChunk != 0);
    QByteArray back;
    back.reserve(kSize);
    QByteArray part;
    int reads = 0;
    for (;;) {
        const Kx::Result r = stream.read(kChunk, part);
        // Has to come before the assertion on r, since EKX_NO_DATA is the expected end and not a
        // failure.
        if (r == Kx::EKX_NO_DATA || part.isEmpty())
            break;
        ASSERT_EQ(r, KX_OK) << back.size();
        back += part;
        // 106 full reads and one short one make 107, which is exactly kSize / kChunk + 1. One more
        // read with bytes fails the test instead of looping on.
        ASSERT_LE(++reads, kSize / kChunk + 1) << "a read loop sees the end";
    }
    EXPECT_TRUE(part.isEmpty()) << "the read at the end brings nothing";
    EXPECT_EQ(back.size(), kSize);
    EXPECT_TRUE(back == content);
    // Past the end the pointer form tells that nothing came.
    ASSERT_EQ(stream.seek(kSize - 10), KX_OK);
    quint64 amount = 100;
    quint8 tail[100];
    ASSERT_EQ(stream.read(amount, tail), KX_OK);
    EXPECT_EQ(amount, 10u);
    EXPECT_EQ(std::memcmp(tail, content.constData() + kSize - 10, 10), 0);
}

TEST_F(ResStreamEngine, ACancelEndsOneTransferOfTheEngineAndTheNextReportsAgain)
{
    Probe contact;
    ASSERT_EQ(m_contacts->Add(contact, "Bea"), KX_OK);
    QKxObject stored(contact.engineObject());
    const QUuid id("{7e57c0b0-0000-4000-8000-00000000cccd}");
    // The resource is four parts long, so each write moves the progress by 25 percent.
    constexpr int kPart = 10000;
    QKxResStream stream;
    ASSERT_EQ(stored.createResource(id, QUuid(), 4 * kPart, stream), KX_OK);
    ASSERT_EQ(stream.enableTransferNotifications(), KX_OK);
    // The direct connection runs the lambda on whichever thread emits the signal, so the list
    // needs a lock. It also needs no event loop, which this test does not run.
    std::mutex lock;
    QList<quint32> percents;
    QObject::connect(
        &stream, &QKxResStream::onDataTransferred, &stream,
        [&](quint32 operation, quint32 percent, quint64 total, quint64 done) {
            std::lock_guard<std::mutex> hold(lock);
            EXPECT_EQ(operation, 2u);
            EXPECT_EQ(total, 4u * kPart);
            // For the first part this is 25 * 40000 / 100 = 10000 bytes.
            EXPECT_EQ(done, percent * total / 100);
            percents << percent;
        },
        Qt::DirectConnection);
    const QByteArray part(kPart, 'x');
    ASSERT_EQ(stream.write(kPart, part), KX_OK);
    // The request waits in the sink until the next write reports its progress, and that write
    // returns EKX_CANCELLED.
    stream.cancel();
    EXPECT_EQ(stream.write(kPart, part), Kx::EKX_CANCELLED);
    EXPECT_EQ(stream.write(kPart, part), KX_OK);
    {
        // The scope releases the lock before the next write. A slot called during write() takes
        // the same mutex, which is not recursive, so holding it there would deadlock.
        std::lock_guard<std::mutex> hold(lock);
        // The third write reports 75 and not 50, so the part whose write was cancelled still
        // counts towards the progress.
        EXPECT_EQ(percents, QList<quint32>({25, 75})) << "the cancelled write reported nothing";
    }
    ASSERT_EQ(stream.disableTransferNotifications(), KX_OK);
    // The last quarter is written with the sink taken back: the write succeeds and the list stays
    // at two entries.
    EXPECT_EQ(stream.write(kPart, part), KX_OK);
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(percents.size(), 2) << "nothing after disable";
}

} // namespace
