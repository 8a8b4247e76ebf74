// Records that arrive in pieces, and the refusal an end point sends when it
// takes no more connections.
#include "KxCommandSets.h"
#include "KxFrameReader.h"
#include "KxIPCClient.h"
#include "KxPipeCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

using namespace Kx;

namespace {

// How long the refusing end point waits for what its client does at once.
constexpr uint32_t kWaitMs = 60000;

// The returned vector is exactly one frame long, which lets the tests use its size as the expected
// record length. The check is an EXPECT because a fatal assertion cannot be used in a function
// that returns a value.
std::vector<uint8_t> FrameOf(IKxCommand* command)
{
    std::vector<uint8_t> frame;
    EXPECT_EQ(SaveCommandFrame(command, &frame), Kx::KX_OK);
    return frame;
}

std::vector<uint8_t> FrameOf(const KxCmdId& key)
{
    CKxPtr<CKxCommand> command;
    command.Attach(new CKxCommand(key));
    return FrameOf(command.Get());
}

// A command carrying `size` bytes of `fill`.
CKxPtr<CKxCommand> CommandWithBlob(uint32_t size, uint8_t fill)
{
    CKxPtr<CKxCommand> command;
    command.Attach(new CKxCommand({Cmd::kSetResourceStream, 0x50}));
    // With a size of 0 the vector is empty and data() may be null, so SetBytes has to accept a
    // null pointer together with a zero length.
    const std::vector<uint8_t> bytes(size, fill);
    CKxVariant blob;
    EXPECT_EQ(blob.SetBytes(size, bytes.data()), Kx::KX_OK);
    EXPECT_EQ(command->SetParam(Cmd::kParamData, &blob), Kx::KX_OK);
    return command;
}

} // namespace

// Storage handed back is received into again, without being cleared: each
// record taken must still be exactly its own bytes, whatever larger record
// the storage held before, and so must each frame saved into reused storage.
TEST(FrameReaderTest, ReusedStorageNeverShowsAnEarlierRecord)
{
    // Large and small blobs alternate so that a short record follows a longer one in the same
    // storage: 10 bytes after 300,000, then 0 after 70,000. Stale bytes or a stale length would
    // show there.
    const std::vector<std::pair<uint32_t, uint8_t>> blobs = {
        {300'000, 0xaa}, {10, 0xbb}, {70'000, 0xcc}, {0, 0}, {300'000, 0xdd}, {5, 0xee}};
    std::vector<std::vector<uint8_t>> sent;
    std::vector<uint8_t> stream;
    std::vector<uint8_t> saveStorage;
    for (const auto& [size, fill] : blobs) {
        CKxPtr<CKxCommand> command = CommandWithBlob(size, fill);
        sent.push_back(FrameOf(command.Get()));
        size_t saved = 0;
        // This overload reports the frame length separately, since the storage may stay longer
        // than the frame. After the 300,000-byte blob, only the first saved bytes belong to the
        // 10-byte one, so the comparison covers just that range.
        ASSERT_EQ(SaveCommandFrame(command.Get(), &saveStorage, &saved), Kx::KX_OK);
        ASSERT_EQ(saved, sent.back().size());
        ASSERT_GE(saveStorage.size(), saved);
        EXPECT_TRUE(std::equal(sent.back().begin(), sent.back().end(), saveStorage.begin())) << size;
        stream.insert(stream.end(), sent.back().begin(), sent.back().end());
    }
    // At 4096 and 65536 the larger records span several appends, while the last step delivers all
    // six records in a single one.
    for (const size_t step : {size_t{4096}, size_t{65536}, stream.size()}) {
        SCOPED_TRACE(step);
        CKxFrameReader reader;
        std::vector<uint8_t> storage;
        size_t taken = 0;
        for (size_t at = 0; at < stream.size(); at += step) {
            const size_t n = std::min(step, stream.size() - at);
            ASSERT_EQ(reader.Append(stream.data() + at, n), Kx::KX_OK);
            size_t frameBytes = 0;
            // One append may complete no record or several, so the reader is drained before the
            // next piece goes in. The same storage is handed back each time, and only its first
            // frameBytes bytes are the record.
            while (reader.TakeRecord(&storage, &frameBytes)) {
                ASSERT_LT(taken, sent.size());
                ASSERT_EQ(frameBytes, sent[taken].size());
                EXPECT_TRUE(std::equal(sent[taken].begin(), sent[taken].end(), storage.begin()));
                CKxPtr<CKxCommand> loaded;
                loaded.Attach(new CKxCommand());
                ASSERT_EQ(LoadCommandFrame(storage.data(), frameBytes, loaded.Get()), Kx::KX_OK);
                CKxVariant* blob = loaded->FindParam(Cmd::kParamData);
                ASSERT_NE(blob, nullptr);
                // For the empty blob the parameter must still be present, with length 0.
                EXPECT_EQ(blob->GetLength(), blobs[taken].first);
                ++taken;
            }
        }
        EXPECT_EQ(taken, sent.size());
        EXPECT_TRUE(reader.Empty());
    }
}

TEST(FrameReaderTest, RecordsComeOutWholeHoweverTheBytesArrive)
{
    const std::vector<uint8_t> a = FrameOf({Cmd::kSetEngineControl, 0x10});
    const std::vector<uint8_t> b = FrameOf({Cmd::kSetEngineControl, 0x30});
    std::vector<uint8_t> stream = a;
    stream.insert(stream.end(), b.begin(), b.end());

    // Pieces of 1, 2 and 3 bytes split the frame header itself. With a.size() - 1 the first record
    // lacks its last byte until the second append, and with a.size() + 1 the first append also
    // brings one byte of the second record, which must be kept for later.
    for (const size_t chunk : {size_t{1}, size_t{2}, size_t{3}, a.size() - 1, a.size() + 1, stream.size()}) {
        SCOPED_TRACE(chunk);
        CKxFrameReader reader;
        std::vector<std::vector<uint8_t>> out;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            const size_t n = std::min(chunk, stream.size() - at);
            ASSERT_EQ(reader.Append(stream.data() + at, n), Kx::KX_OK);
            std::vector<uint8_t> frame;
            while (reader.TakeRecord(&frame))
                out.push_back(frame);
        }
        EXPECT_TRUE(reader.Empty());
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0], a);
        EXPECT_EQ(out[1], b);
        CKxPtr<CKxCommand> loaded;
        loaded.Attach(new CKxCommand());
        ASSERT_EQ(LoadCommandFrame(out[1], loaded.Get()), Kx::KX_OK);
        KxCmdId key;
        ASSERT_EQ(loaded->GetCommandId(&key), Kx::KX_OK);
        EXPECT_EQ(key.code, 0x30u);
    }
}

TEST(FrameReaderTest, AHeaderPastTheLargestRecordIsRefusedBeforeAnyOfItIsKept)
{
    CKxFrameReader reader;
    uint8_t header[kFrameHeaderBytes];
    // The announced length is one byte over the limit. Two header bytes do not yet give the
    // length, so the first append succeeds; the next two complete it, and the refusal comes
    // without any record bytes having arrived.
    PutFrameHeader(CKxPipe::kMaxRecordBytes + 1, header);
    ASSERT_EQ(reader.Append(header, 2), Kx::KX_OK); // not known yet
    EXPECT_EQ(reader.Append(header + 2, 2), Kx::EKX_OUT_OF_RANGE);
    std::vector<uint8_t> frame;
    EXPECT_FALSE(reader.TakeRecord(&frame));

    // A record whose bytes do not fill its frame exactly does not load.
    std::vector<uint8_t> padded = FrameOf({Cmd::kSetEngineControl, 0x10});
    padded.push_back(0);
    // The header counts the bytes after itself, so it is rewritten to include the added one. The
    // frame length is then consistent, and the load can fail only on the byte left over behind the
    // command.
    PutFrameHeader(static_cast<uint32_t>(padded.size() - kFrameHeaderBytes), padded.data());
    CKxPtr<CKxCommand> loaded;
    loaded.Attach(new CKxCommand());
    EXPECT_EQ(LoadCommandFrame(padded, loaded.Get()), Kx::EKX_INVALID_VALUE);
}

// An end point that refuses: the client's send answers Kx::EKX_BUSY, whether the
// refusal came before its command went out or after.
TEST(RefusalTest, AClientOfARefusingEndPointReadsBusy)
{
    for (const bool refuseFirst : {true, false}) {
        SCOPED_TRACE(refuseFirst);
        // Each round has its own id and therefore its own pipe path.
        const std::u16string id = refuseFirst ? u"refusal-first" : u"refusal-after";
        std::string path;
        ASSERT_EQ(Platform::PipePath(u"Cmd_" + id, &path), Kx::KX_OK);
        Platform::LocalListener listener;
        ASSERT_EQ(listener.Listen(path), Kx::KX_OK);

        CKxIPCClientWin client;
        // Connect returns before Accept is called on this same thread, so it must not depend on
        // the end point having taken the connection.
        ASSERT_EQ(client.Connect(id.c_str()), Kx::KX_OK);
        Platform::LocalSocket accepted;
        ASSERT_EQ(listener.Accept(kWaitMs, nullptr, &accepted), Kx::KX_OK);
        // The refusal is a bare frame header with kFrameRefused where a length would stand,
        // followed by closing the connection. No record comes after it.
        auto refuse = [&] {
            uint8_t marker[kFrameHeaderBytes];
            PutFrameHeader(kFrameRefused, marker);
            ASSERT_EQ(accepted.SendAll(marker, sizeof(marker), kWaitMs, nullptr), Kx::KX_OK);
            accepted.Close();
        };
        if (refuseFirst)
            refuse();
        std::thread later;
        if (!refuseFirst) {
            // Refuses once the command has arrived.
            later = std::thread([&] {
                uint8_t byte = 0;
                size_t got = 0;
                // One byte is enough to show that the command is on its way; the rest is left
                // unread when the connection closes.
                EXPECT_EQ(accepted.ReceiveSome(&byte, 1, &got, kWaitMs, nullptr), Kx::KX_OK);
                refuse();
            });
        }
        CKxPtr<CKxCommand> command;
        command.Attach(new CKxCommand(Cmd::kOpenSession));
        // The client's limit is shorter than the end point's kWaitMs, so a refusal that never
        // arrives ends the send with some other result instead of blocking the test.
        ASSERT_EQ(command->SetTimeout(20000), Kx::KX_OK);
        EXPECT_EQ(client.SendCommand(command.Get()), Kx::EKX_BUSY);
        // Only the refuse-after round started a thread. It uses accepted by reference and must be
        // joined before that socket and the thread object go out of scope.
        if (later.joinable())
            later.join();
        // Disconnecting must still succeed after the other side has refused and closed.
        EXPECT_EQ(client.Disconnect(), Kx::KX_OK);
    }
}
