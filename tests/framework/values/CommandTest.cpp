/*
 * Pins down the exact bytes of a saved command and how commands and parameter lists behave when
 * loaded, copied, reset or given bad input. Expected forms are hex text appended to a shared
 * default header, and most checks save an object and compare it whole. Commands live on the stack
 * while their interfaces are reference counted, so each needs a reference of its own: one made
 * from a key starts with it, a default-made one gets AddRef first.
 */
#include "KxArray.h"
#include "KxCommand.h"
#include "LargestAllocation.h"
#include "SavedForm.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using KxTest::Bytes;
using KxTest::Hex;

namespace {

// The 36 header bytes: four single bytes, with direction at offset 1 and call mode at 2, then
// object handle, status and timeout, then the key as 16 bytes and a number. Numbers are stored
// lowest byte first, so E0 93 04 00 is 0x000493E0, a timeout of 300000. The parameter count
// follows the header and is not part of it.
const Bytes kDefaultHeader = Hex("24 01 10 00 | 00 00 00 00 | 00 00 00 00 | E0 93 04 00 | "
                                 "00000000000000000000000000000000 | 00 00 00 00");

const Kx::KxCmdId kKey(Kx::Guid::FromHex("0102030405060708090a0b0c0d0e0f10"), 0x11223344u);

Bytes SavedOf(CKxCommand& c) { return KxTest::Saved(&c); }

// A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on. The
// local variant may end here because the command stores a copy.
void SetUInt32Param(CKxCommand& c, uint32_t id, uint32_t value)
{
    CKxVariant v;
    ASSERT_EQ(v.SetUInt32(value), Kx::KX_OK);
    ASSERT_EQ(c.SetParam(id, &v), Kx::KX_OK);
}

// Keeps the order GetParamIds answers, so callers check sorting as well as content. It uses EXPECT
// because ASSERT needs a function that returns void.
std::vector<uint32_t> ParamIds(IKxCommand* c)
{
    CKxPtr<IKxList<uint32_t>> ids;
    EXPECT_EQ(c->GetParamIds(ids.ResetForOutput()), Kx::KX_OK);
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < ids->GetCount(); ++i) {
        uint32_t id = 0;
        EXPECT_EQ(ids->GetAt(i, &id), Kx::KX_OK);
        out.push_back(id);
    }
    return out;
}

// count, then `n` parameters id i, uint8 variant holding i.
Bytes ParamBlock(uint32_t count, uint32_t n)
{
    Bytes b;
    // Lowest byte first, as in the header: 0x11223344 becomes 44 33 22 11.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // The count is written as given, not taken from n, so a caller can make it promise more than
    // follows.
    put32(count);
    for (uint32_t i = 0; i < n; ++i) {
        put32(i);
        // Type 0x11 and a length of 1; the single value byte comes next, making 10 bytes per
        // parameter.
        b += Hex("11 01 00 00 00");
        b.push_back(static_cast<uint8_t>(i));
    }
    return b;
}

} // namespace

TEST(Command, DefaultCommandSavesFortyBytes)
{
    CKxCommand c;
    c.AddRef();
    const Bytes form = SavedOf(c);
    EXPECT_EQ(KxTest::ToHex(form), KxTest::ToHex(kDefaultHeader + Hex("00 00 00 00")));
    EXPECT_EQ(form.size(), 40u);
    EXPECT_EQ(c.GetDirection(), 1);
    EXPECT_EQ(c.GetCallMode(), 16);
    EXPECT_EQ(c.GetTimeout(), 300000u);
    EXPECT_EQ(c.GetStatus(), 0);
    EXPECT_EQ(c.GetObjectHandle(), 0u);
    // Starts as a different key, so the comparison below proves that GetCommandId really wrote the
    // empty one.
    Kx::KxCmdId key(kKey);
    EXPECT_EQ(c.GetCommandId(&key), Kx::KX_OK);
    EXPECT_EQ(key, Kx::KxCmdId());
}

TEST(Command, HeaderFieldsAtTheirOffsets)
{
    CKxCommand c(kKey);
    EXPECT_EQ(c.RefCountForTest(), 1u) << "made from a key, the creator holds the first reference";
    ASSERT_EQ(c.SetDirection(Kx::kCmdReply), Kx::KX_OK);
    ASSERT_EQ(c.SetCallMode(Kx::kCmdAsynchronous), Kx::KX_OK);
    ASSERT_EQ(c.SetObjectHandle(0xA1B2C3D4u), Kx::KX_OK);
    ASSERT_EQ(c.SetStatus(Kx::EKX_NOT_FOUND), Kx::KX_OK);
    ASSERT_EQ(c.SetTimeout(5000), Kx::KX_OK);
    // Each field has a distinct value, so a swapped or shifted one shows up. The handle 0xA1B2C3D4
    // is stored as D4 C3 B2 A1 and the timeout 5000, which is 0x1388, as 88 13 00 00; the key's
    // first 16 bytes keep the order of their hex text.
    EXPECT_EQ(KxTest::ToHex(SavedOf(c)), KxTest::ToHex(Hex("24 02 20 00 | D4 C3 B2 A1 | 0D 00 10 80 | 88 13 00 00 | "
                                                           "0102030405060708090a0b0c0d0e0f10 | 44 33 22 11 | 00 00 00 00")));
    EXPECT_EQ(c.GetStatus(), Kx::EKX_NOT_FOUND);
}

TEST(Command, ParametersSaveInAscendingUnsignedIdOrder)
{
    CKxCommand c;
    c.AddRef();
    SetUInt32Param(c, 3, 9);
    EXPECT_EQ(SavedOf(c), kDefaultHeader + Hex("01 00 00 00 | 03 00 00 00 | 13 | 04 00 00 00 | 09 00 00 00"));

    CKxCommand d;
    d.AddRef();
    SetUInt32Param(d, 7, 1);
    SetUInt32Param(d, 2, 1);
    // As a signed number this id would be negative and sort first; it has to come last.
    SetUInt32Param(d, 0xFF000021u, 1);
    SetUInt32Param(d, 5, 1);
    EXPECT_EQ(ParamIds(&d), (std::vector<uint32_t>{2, 5, 7, 0xFF000021u}));
    const Bytes form = SavedOf(d);
    // The parameters start at byte 40 and take 4 + 1 + 4 + 4 = 13 bytes each, so their ids begin
    // at 40, 53, 66 and 79. Only the lowest byte is read, which for 0xFF000021 is 0x21.
    const uint8_t firstIds[4] = {form[40], form[53], form[66], form[79]};
    EXPECT_EQ(std::vector<uint8_t>(firstIds, firstIds + 4), (std::vector<uint8_t>{2, 5, 7, 0x21}));
}

TEST(Command, LoadAcceptsFiftyParametersAndRefusesFiftyOne)
{
    CKxCommand c;
    c.AddRef();
    ASSERT_EQ(KxTest::LoadFrom(&c, kDefaultHeader + ParamBlock(50, 50)), Kx::KX_OK);
    EXPECT_EQ(ParamIds(&c).size(), 50u);
    EXPECT_EQ(SavedOf(c), kDefaultHeader + ParamBlock(50, 50));

    // One above the limit fails the whole load instead of keeping the first 50, and the parameters
    // of the load before are gone too.
    EXPECT_EQ(KxTest::LoadFrom(&c, kDefaultHeader + ParamBlock(51, 51)), Kx::EKX_UNKNOWN_ERROR);
    EXPECT_EQ(ParamIds(&c).size(), 0u);

    // A lying count is refused before anything is read or allocated.
    Kx::Result r = Kx::KX_OK;
    const Bytes lying = kDefaultHeader + ParamBlock(0xFFFFFFFFu, 1);
    // Measures the largest single allocation during the load, which would show room being reserved
    // for the promised count.
    const size_t largest = KxTest::LargestAllocation([&] { r = KxTest::LoadFrom(&c, lying); });
    EXPECT_EQ(r, Kx::EKX_UNKNOWN_ERROR);
    EXPECT_EQ(ParamIds(&c).size(), 0u);
    if (KxTest::CanMeasureAllocations()) {
        // The bound follows the input size with a little slack, so it doesn't depend on exact
        // library allocations.
        EXPECT_LE(largest, lying.size() + 64);
    }
}

TEST(Command, TruncatedOrLyingInputFailsAtTheFirstBadField)
{
    struct Case {
        const char* name;
        Bytes form;
        Kx::Result result;
        // The ids expected after the failed load. A parameter counts as kept once its id has been
        // read whole, even if its value then fails.
        std::vector<uint32_t> idsKept;
    };
    const Bytes one = Hex("00 00 00 00 13 04 00 00 00 09 00 00 00");   // id 0, uint32 9
    const Bytes lying = Hex("01 00 00 00 20 FF FF FF FF 01 02 03"); // id 1, blob of 4 GiB - 1
    const Bytes past = Hex("01 00 00 00 20 09 00 00 00 01 02 03");  // id 1, blob of 9 bytes, 3 sent
    // With "id cut" the second id has 2 of its 4 bytes, so only id 0 stays. In the two "value
    // length" cases id 1 is complete and only its blob is short, so both ids stay. Whatever the
    // break, the result code is the same.
    const Case cases[] = {
        {"empty input", Bytes(), Kx::EKX_BUFFER_TOO_SMALL, {}},
        {"short header", kDefaultHeader.substr(0, 35), Kx::EKX_BUFFER_TOO_SMALL, {}},
        {"no count", kDefaultHeader, Kx::EKX_BUFFER_TOO_SMALL, {}},
        {"id cut", kDefaultHeader + Hex("02 00 00 00") + one + Hex("05 00"), Kx::EKX_BUFFER_TOO_SMALL, {0}},
        {"value length all ones", kDefaultHeader + Hex("02 00 00 00") + one + lying, Kx::EKX_BUFFER_TOO_SMALL, {0, 1}},
        {"value length past the end", kDefaultHeader + Hex("02 00 00 00") + one + past, Kx::EKX_BUFFER_TOO_SMALL, {0, 1}},
        {"count above what follows", kDefaultHeader + Hex("03 00 00 00") + one, Kx::EKX_BUFFER_TOO_SMALL, {0}},
    };
    for (const Case& c : cases) {
        CKxCommand cmd(kKey);
        // An older parameter whose id is in none of the expected lists, so the comparison also
        // shows that a load drops what was there before.
        SetUInt32Param(cmd, 77, 1);
        Kx::Result r = Kx::KX_OK;
        const size_t largest = KxTest::LargestAllocation([&] { r = KxTest::LoadFrom(&cmd, c.form); });
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(ParamIds(&cmd), c.idsKept) << c.name << ": parameters read before the failure stay, nothing older";
        if (KxTest::CanMeasureAllocations()) {
            EXPECT_LE(largest, c.form.size() + 256) << c.name;
        }
    }

    // The value whose bytes failed is kept without bytes: its getter reports it.
    CKxCommand cmd;
    cmd.AddRef();
    ASSERT_EQ(KxTest::LoadFrom(&cmd, kDefaultHeader + Hex("01 00 00 00") + past), Kx::EKX_BUFFER_TOO_SMALL);
    CKxPtr<IKxVariant> v;
    ASSERT_EQ(cmd.GetParam(1, v.ResetForOutput()), Kx::KX_OK);
    // The type was read before the bytes failed and is kept: 32 is the 0x20 in the record. The
    // promised length of 9 is not, so the data reads as empty.
    EXPECT_EQ(v->GetType(), 32u);
    CKxPtr<IKxData> data;
    ASSERT_EQ(v->GetData(data.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(data->GetLength(), 0u);

    // A short header leaves the old header, and the parameters are gone.
    CKxCommand keep(kKey);
    SetUInt32Param(keep, 4, 4);
    // The three bytes include a 02 where the direction belongs. The direction still reads 1 below,
    // so a partial header is not applied field by field.
    EXPECT_EQ(KxTest::LoadFrom(&keep, Hex("99 02 20")), Kx::EKX_BUFFER_TOO_SMALL);
    Kx::KxCmdId key;
    ASSERT_EQ(keep.GetCommandId(&key), Kx::KX_OK);
    EXPECT_EQ(key, kKey);
    EXPECT_EQ(keep.GetDirection(), 1);
    EXPECT_EQ(ParamIds(&keep).size(), 0u);
}

TEST(Command, HeaderIsTakenAsReadAndDuplicateIdsKeepTheFirst)
{
    CKxCommand c;
    c.AddRef();
    Bytes header = kDefaultHeader;
    header[0] = 0x99; // never checked
    header[3] = 0x7F;
    const Bytes form = header + Hex("02 00 00 00 | 05 00 00 00 11 01 00 00 00 0A | 05 00 00 00 11 01 00 00 00 0B");
    uint32_t used = 0;
    ASSERT_EQ(KxTest::LoadFrom(&c, form, &used), Kx::KX_OK);
    // Both records are consumed although the second is dropped; a stream holding more data would
    // stand at the right place.
    EXPECT_EQ(used, form.size());
    uint8_t value = 0;
    ASSERT_NE(c.FindParam(5), nullptr);
    EXPECT_EQ(c.FindParam(5)->GetUInt8(&value), Kx::KX_OK);
    EXPECT_EQ(value, 0x0A);
    // The odd header bytes are saved again as they were read, while the count is written anew as
    // 1.
    EXPECT_EQ(SavedOf(c), header + Hex("01 00 00 00 | 05 00 00 00 11 01 00 00 00 0A"));
}

// A landing takes a large blob of the named parameter straight into the
// caller's memory, only when it fits and only once; anything else loads as
// it always does, and the memory is never written past its capacity.
TEST(Command, LandingTakesALargeBlobThatFitsOnce)
{
    // The smallest size used here that can land; the 16-byte case stays below it and is loaded the
    // usual way.
    constexpr uint32_t kLarge = CKxBufferStreamer::kLendMinBytes;
    constexpr uint32_t kId = 0xff000049;
    struct Case {
        const char* what;
        uint32_t id;
        uint32_t type;
        uint32_t bytes;
        uint32_t capacity;
        // Whether the blob should end up in the caller's memory. Each false case breaks just one
        // condition: room, size, type or id.
        bool landed;
    } cases[] = {
        {"a large blob that fits", kId, Kx::VarType::Blob, kLarge, kLarge + 8, true},
        {"exactly the capacity", kId, Kx::VarType::Blob, kLarge, kLarge, true},
        {"one byte more than the capacity", kId, Kx::VarType::Blob, kLarge + 1, kLarge, false},
        {"a small blob", kId, Kx::VarType::Blob, 16, kLarge, false},
        {"another type", kId, Kx::VarType::Text, kLarge, kLarge, false},
        {"another parameter", kId + 1, Kx::VarType::Blob, kLarge, kLarge, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKxCommand sent;
        sent.AddRef();
        CKxVariant value;
        std::vector<uint8_t> content(c.bytes);
        // The step of 13 is odd, so the pattern repeats only after 256 bytes, and shifted or
        // missing content would not compare equal.
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<uint8_t>(i * 13 + 1);
        ASSERT_NE(value.AllocateBlock(c.type, c.bytes), nullptr);
        ASSERT_EQ(value.StoreBytes(c.bytes, content.data()), Kx::KX_OK);
        ASSERT_EQ(sent.SetParam(c.id, &value), Kx::KX_OK);
        const Bytes form = KxTest::Saved(&sent);

        // The landing area, with guard bytes on both sides.
        std::vector<uint8_t> memory(c.capacity + 32, 0xCC);
        // 16 guard bytes lie before dst and 16 after its capacity, hence the 32 extra. The loop
        // further down checks them from both ends.
        uint8_t* dst = memory.data() + 16;
        auto keeper = std::make_shared<int>(0);
        CKxCommand got;
        got.AddRef();
        // Has to come before the load it applies to. The keeper is handed over with the memory, so
        // that whoever holds the block can hold the keeper too.
        got.LandNextLoad(kId, dst, c.capacity, keeper);
        ASSERT_EQ(KxTest::LoadFrom(&got, form), Kx::KX_OK);
        CKxVariant* loaded = got.FindParam(c.id);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->Data() == dst, c.landed);
        EXPECT_EQ(loaded->HoldsLentBlock(), c.landed);
        // A landed value shares the keeper, which makes 2. When nothing landed, the command must
        // have let go of it by the end of the load, which leaves the test's own reference.
        EXPECT_EQ(keeper.use_count(), c.landed ? 2 : 1);
        EXPECT_TRUE(loaded->IsEqual(value.Unknown()));
        for (size_t i = 0; i < 16; ++i) {
            ASSERT_EQ(memory[i], 0xCC);
            ASSERT_EQ(memory[memory.size() - 1 - i], 0xCC);
        }
        if (!c.landed) {
            // Without a landing the area itself must be untouched as well, not only its guards: no
            // partial copy before falling back.
            EXPECT_EQ(memory, std::vector<uint8_t>(c.capacity + 32, 0xCC));
        }
        // Once only: the next load keeps its bytes itself.
        ASSERT_EQ(KxTest::LoadFrom(&got, form), Kx::KX_OK);
        // Looked up again because the second load replaced the parameters, so the earlier pointer
        // no longer serves. With the lent value gone the keeper is back to one owner.
        EXPECT_FALSE(got.FindParam(c.id)->HoldsLentBlock());
        EXPECT_EQ(keeper.use_count(), 1);
    }
}

TEST(Command, ParameterAccess)
{
    CKxCommand c(kKey);
    CKxPtr<IKxVariant> out;
    EXPECT_EQ(c.GetParam(1, nullptr), Kx::EKX_INVALID_PARAMETER) << "a null out is refused even for an absent id";
    EXPECT_EQ(c.GetParam(1, out.ResetForOutput()), Kx::EKX_PROP_ID_NOT_FOUND);

    // A null value adds an empty variant for a new id, changes nothing for an old one.
    ASSERT_EQ(c.SetParam(1, nullptr), Kx::KX_OK);
    ASSERT_EQ(c.GetParam(1, out.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(out->GetType(), 0u);
    SetUInt32Param(c, 2, 9);
    // Unlike for id 1, the null value meets an existing parameter, and the 9 stored before must
    // survive.
    ASSERT_EQ(c.SetParam(2, nullptr), Kx::KX_OK);
    uint32_t nine = 0;
    EXPECT_EQ(c.FindParam(2)->GetUInt32(&nine), Kx::KX_OK);
    EXPECT_EQ(nine, 9u);

    // Values go in and come out as copies.
    CKxVariant mine;
    ASSERT_EQ(mine.SetText(u"in"), Kx::KX_OK);
    ASSERT_EQ(c.SetParam(3, &mine), Kx::KX_OK);
    ASSERT_EQ(mine.SetText(u"changed"), Kx::KX_OK);
    ASSERT_EQ(c.GetParam(3, out.ResetForOutput()), Kx::KX_OK);
    EXPECT_TRUE(out->IsEqual(CKxPtr<CKxVariant>(new CKxVariant(u"in"))->Unknown()));
    // The caller gets an object of its own, not the stored one, so changing it can't change the
    // command.
    EXPECT_NE(static_cast<IKxVariant*>(c.FindParam(3)), out.Get());
    EXPECT_EQ(out->AddRef(), 2u) << "the caller holds the only reference";
    out->Release();

    // A handler that takes and drops a reference to a stored value leaves it alive.
    {
        // The pointer takes a reference and drops it at the end of the block. The stored value
        // lives on because the command's own reference remains.
        CKxPtr<IKxVariant> borrowed(c.FindParam(3));
    }
    EXPECT_EQ(c.FindParam(3)->GetType(), 30u);

    CKxVariant target;
    // A null target gives EKX_INVALID_POINTER here, where GetParam answers EKX_INVALID_PARAMETER
    // for a null out.
    EXPECT_EQ(c.CopyParamTo(2, nullptr), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(c.CopyParamTo(42, &target), Kx::EKX_PROP_ID_NOT_FOUND);
    ASSERT_EQ(c.CopyParamTo(2, &target), Kx::KX_OK);
    EXPECT_EQ(target.GetUInt32(&nine), Kx::KX_OK);
    EXPECT_EQ(nine, 9u);
    // The failed lookup of id 42 must not have added it.
    EXPECT_EQ(ParamIds(&c), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(Command, ResetKeepsTheAddressing)
{
    CKxCommand c(kKey);
    ASSERT_EQ(c.SetDirection(Kx::kCmdReply), Kx::KX_OK);
    ASSERT_EQ(c.SetCallMode(Kx::kCmdAsynchronous), Kx::KX_OK);
    ASSERT_EQ(c.SetObjectHandle(12), Kx::KX_OK);
    ASSERT_EQ(c.SetTimeout(1000), Kx::KX_OK);
    ASSERT_EQ(c.SetStatus(Kx::EKX_FAILED), Kx::KX_OK);
    SetUInt32Param(c, 1, 1);
    // Clears only what belongs to one exchange, the status and the parameters; direction, call
    // mode, handle, timeout and key stay and must be set anew if the next use differs.
    ASSERT_EQ(c.Reset(), Kx::KX_OK);
    EXPECT_EQ(c.GetStatus(), 0);
    EXPECT_EQ(ParamIds(&c).size(), 0u);
    EXPECT_EQ(c.GetDirection(), Kx::kCmdReply);
    EXPECT_EQ(c.GetCallMode(), Kx::kCmdAsynchronous);
    EXPECT_EQ(c.GetObjectHandle(), 12u);
    EXPECT_EQ(c.GetTimeout(), 1000u);
    Kx::KxCmdId key;
    ASSERT_EQ(c.GetCommandId(&key), Kx::KX_OK);
    EXPECT_EQ(key, kKey);
}

TEST(Command, RequestAndReplyOverAPipe)
{
    // The sender saves a request; the receiver loads it, answers on the
    // same command and resets it; the sender loads the reply over its own.
    CKxCommand request(kKey);
    ASSERT_EQ(request.SetObjectHandle(3), Kx::KX_OK);
    SetUInt32Param(request, 1, 40);
    KxTest::PipeLikeStream toReceiver;
    IKxSerialization* req = &request;
    ASSERT_EQ(req->Save(&toReceiver), Kx::KX_OK);

    CKxCommand receiver;
    receiver.AddRef();
    IKxSerialization* rec = &receiver;
    ASSERT_EQ(rec->Load(&toReceiver), Kx::KX_OK);
    uint32_t arg = 0;
    ASSERT_EQ(receiver.FindParam(1)->GetUInt32(&arg), Kx::KX_OK);
    ASSERT_EQ(receiver.SetDirection(Kx::kCmdReply), Kx::KX_OK);
    ASSERT_EQ(receiver.SetStatus(Kx::KX_FALSE), Kx::KX_OK);
    // Added next to the request's parameter 1, which is still in the command, so the reply carries
    // both. Its value is 40 + 2 = 42.
    SetUInt32Param(receiver, 2, arg + 2);
    KxTest::PipeLikeStream toSender;
    ASSERT_EQ(rec->Save(&toSender), Kx::KX_OK);
    // The reply is already in the stream, so resetting the receiver's command can't alter it.
    ASSERT_EQ(receiver.Reset(), Kx::KX_OK);

    ASSERT_EQ(req->Load(&toSender), Kx::KX_OK);
    EXPECT_EQ(request.GetDirection(), Kx::kCmdReply);
    EXPECT_EQ(request.GetStatus(), Kx::KX_FALSE);
    // The handle made the round trip: the receiver never set it, so it came back from the loaded
    // request.
    EXPECT_EQ(request.GetObjectHandle(), 3u);
    uint32_t answer = 0;
    ASSERT_EQ(request.FindParam(2)->GetUInt32(&answer), Kx::KX_OK);
    EXPECT_EQ(answer, 42u);
}

TEST(Command, CopyFromTakesHeaderAndParameters)
{
    CKxCommand from(kKey);
    ASSERT_EQ(from.SetObjectHandle(8), Kx::KX_OK);
    SetUInt32Param(from, 6, 66);
    CKxCommand to;
    to.AddRef();
    // Exists only in the target; the equal saved forms below show that copying replaces parameters
    // instead of merging them.
    SetUInt32Param(to, 1, 11);
    ASSERT_EQ(to.CopyFrom(from.Unknown()), Kx::KX_OK);
    EXPECT_EQ(SavedOf(to), SavedOf(from));
    // A null source succeeds and changes nothing.
    ASSERT_EQ(to.CopyFrom(nullptr), Kx::KX_OK);
    EXPECT_EQ(SavedOf(to), SavedOf(from));

    CKxPtr<CKxParamList> list(new CKxParamList);
    ASSERT_EQ(list->CopyFrom(from.Unknown()), Kx::EKX_UNKNOWN_ERROR) << "a command is not a parameter list";
}

TEST(Command, SaveStopsAtTheFirstFailedWrite)
{
    CKxCommand c(kKey);
    SetUInt32Param(c, 1, 1);
    SetUInt32Param(c, 2, 2);
    struct Case {
        uint32_t room;
        // Where the stream must stand after the failure: at the end of the last field that fitted
        // whole.
        uint32_t written;
    };
    // Header 36, count 4, then id 4 + variant 9 per parameter.
    for (const Case& k : {Case{10, 0}, Case{38, 36}, Case{42, 40}, Case{44, 44}, Case{55, 53}, Case{61, 58}}) {
        // With 38 bytes the header fits, but the 2 left can't take the count, so 36 are written.
        // With 61, the first parameter ends at 53, the second id at 57 and its type byte at 58;
        // the 3 left are too few for the length. A variant is thus written as separate type,
        // length and bytes, while the header is a single write.
        Bytes block(k.room, 0);
        CKxBufferStreamer s(block.data(), k.room);
        IKxSerialization* ser = &c;
        EXPECT_EQ(ser->Save(&s), Kx::EKX_BUFFER_TOO_SMALL) << k.room;
        EXPECT_EQ(s.Position(), k.written) << k.room;
    }
}

TEST(ParamList, IdentityAndSavedForm)
{
    CKxPtr<CKxParamList> list(new CKxParamList);
    // A marker that is no real address: a refused query must leave it in place. It must never be
    // dereferenced.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(list->QueryInterface(IID_IKxCommand, &out), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
    ASSERT_EQ(list->QueryInterface(IID_IKxParamList, &out), Kx::KX_OK);
    // Gives back the reference the successful query took; list keeps its own.
    list->Release();
    EXPECT_EQ(KxTest::Saved(list.Get()), Hex("00 00 00 00"));
    CKxVariant v;
    ASSERT_EQ(v.SetInt8(-1), Kx::KX_OK);
    // Added first, yet saved second: ids sort as unsigned numbers, so 0x80000000 comes after 1.
    ASSERT_EQ(list->SetParam(0x80000000u, &v), Kx::KX_OK);
    ASSERT_EQ(list->SetParam(1, &v), Kx::KX_OK);
    EXPECT_EQ(KxTest::Saved(list.Get()),
              Hex("02 00 00 00 | 01 00 00 00 01 01 00 00 00 FF | 00 00 00 80 01 01 00 00 00 FF"));
    // Removing an absent id is an error, and its code differs from the EKX_PROP_ID_NOT_FOUND a
    // command's GetParam gives.
    EXPECT_EQ(list->RemoveParam(2), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(list->RemoveParam(1), Kx::KX_OK);
    EXPECT_EQ(list->FindParam(1), nullptr);
    EXPECT_EQ(list->GetCount(), 1u);
    EXPECT_EQ(list->Clear(), Kx::KX_OK);
    EXPECT_EQ(list->GetCount(), 0u);

    CKxCommand c;
    c.AddRef();
    void* cmd = nullptr;
    ASSERT_EQ(c.QueryInterface(IID_IKxCommand, &cmd), Kx::KX_OK);
    EXPECT_EQ(cmd, static_cast<IKxCommand*>(&c));
    // Balances the query only. The reference from AddRef stays, so the count does not reach 0 on
    // an object that lives on the stack.
    c.Release();
}
