// A batch of children read by the client's enumerator from the bytes an
// engine might put on the wire, through a real pipe as the session pipe
// reads them. A whole batch hands out its children, in order, each bound to
// the session; a batch cut off, or whose record says more than it holds
// anywhere (the list's count, a category's count, a value's length), is a
// failure that hands out nothing and leaves the read position where it was.
#include "KxCommandSets.h"
#include "KxGenObject.h"
#include "KxObjectEnumerator.h"
#include "KxObjectList.h"
#include "KxPipeCommand.h"
#include "KxString.h"
#include "KxVariant.h"
#include "ScriptedPipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace Kx;
using KxTest::ScriptedPipe;

namespace {

constexpr Guid kType = Guid::FromString("{4ad2c85e-5e2d-45e5-8864-4f229e3c6cf0}");
constexpr Guid kStorage = Guid::FromString("{0c1dfa37-3d1c-4b59-9a3b-58b63e1a1c11}");
constexpr PropKey kSize(Guid::FromString("{ef6b490d-5cd8-437a-affc-da8b60ee4a3c}"), 16);

std::u16string NameOf(int i)
{
    const std::string number = std::to_string(i);
    return u"song " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u"-" +
           std::u16string(number.begin(), number.end());
}

Guid IdOf(int i)
{
    Guid id = kStorage;
    id.bytes[15] = static_cast<uint8_t>(i);
    id.bytes[14] = static_cast<uint8_t>(i >> 8);
    id.bytes[0] = 0x77;
    return id;
}

// The frame of a batch reply holding `n` children, each with a header, a
// name and a size, as the engine writes it.
std::vector<uint8_t> BatchFrame(int n)
{
    CKxPtr<CKxObjectList> list(new CKxObjectList());
    for (int i = 0; i < n; ++i) {
        CKxPtr<CKxGenObject> child(new CKxGenObject());
        EXPECT_EQ(child->Initialize(), KX_OK);
        EXPECT_EQ(child->SetSid(kStorage), KX_OK);
        EXPECT_EQ(child->SetOid(IdOf(i)), KX_OK);
        EXPECT_EQ(child->SetClass(kClassItem), KX_OK);
        EXPECT_EQ(child->SetType(kType), KX_OK);
        EXPECT_EQ(child->SetName(NameOf(i).c_str()), KX_OK);
        CKxVariant size(uint64_t{65536} + static_cast<uint64_t>(i));
        EXPECT_EQ(child->SetProperty(kSize, &size), KX_OK);
        EXPECT_EQ(list->Add(static_cast<IKxObject*>(child.Get())), KX_OK);
    }
    CKxPtr<CKxCommand> reply;
    reply.Attach(new CKxCommand({Cmd::kSetEnumerator, Cmd::Enumerator::kNextList}));
    EXPECT_EQ(reply->SetDirection(kCmdReply), KX_OK);
    CKxVariant record;
    EXPECT_EQ(record.SetObjectRecord(16, IID_IKxObjectList, static_cast<IKxObjectList*>(list.Get())), KX_OK);
    EXPECT_EQ(reply->SetParam(Cmd::kParamObjectList, &record), KX_OK);
    std::vector<uint8_t> frame;
    EXPECT_EQ(SaveCommandFrame(reply.Get(), &frame), KX_OK);
    return frame;
}

// Where `bytes` first lie in `frame` (the frame's size when nowhere).
size_t Find(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& bytes)
{
    return static_cast<size_t>(std::search(frame.begin(), frame.end(), bytes.begin(), bytes.end()) - frame.begin());
}

std::vector<uint8_t> Utf16Bytes(const std::u16string& text)
{
    std::vector<uint8_t> bytes(2 * text.size());
    std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

void AddTo(std::vector<uint8_t>& frame, size_t at, uint32_t more)
{
    uint32_t value = 0;
    std::memcpy(&value, frame.data() + at, 4);
    value += more;
    std::memcpy(frame.data() + at, &value, 4);
}

std::string Utf8(IKxObject* object)
{
    CKxPtr<IKxString> name;
    if (Failed(object->GetName(name.ResetForOutput())) || !name || !name->GetBuffer())
        return "(no name)";
    std::u16string text = name->GetBuffer();
    return std::string(text.begin(), text.end());
}

} // namespace

TEST(ClientBatchWire, ABatchIsHandedOutWholeOrNotAtAll)
{
    constexpr int kChildren = 3;
    const std::vector<uint8_t> whole = BatchFrame(kChildren);
    // The list's record: number, interface id, then the child count.
    std::vector<uint8_t> listHead(4 + 16);
    {
        const uint32_t number = 16;
        std::memcpy(listHead.data(), &number, 4);
        std::memcpy(listHead.data() + 4, IID_IKxObjectList.bytes.data(), 16);
    }
    const size_t countAt = Find(whole, listHead) + listHead.size();
    ASSERT_LT(countAt, whole.size());
    // The last child's name: its length lies just before its text.
    const size_t lastName = Find(whole, Utf16Bytes(NameOf(kChildren - 1)));
    ASSERT_LT(lastName, whole.size());
    // What the record holds from the last child's name on: the list's
    // record ends the frame.
    uint32_t nameBytes = 0;
    std::memcpy(&nameBytes, whole.data() + lastName - 4, 4);
    const auto rest = static_cast<uint32_t>(whole.size() - lastName);
    ASSERT_GE(rest, nameBytes);
    // The last child's size category: its GUID, then its value count.
    std::vector<uint8_t> sizeCategory(kSize.category.bytes.begin(), kSize.category.bytes.end());
    const auto lastSize = std::find_end(whole.begin(), whole.end(), sizeCategory.begin(), sizeCategory.end());
    ASSERT_NE(lastSize, whole.end());
    const auto valueCountAt = static_cast<size_t>(lastSize - whole.begin()) + sizeCategory.size();
    std::vector<uint8_t> moreChildren = whole, longerName = whole, hugeName = whole, moreValues = whole;
    AddTo(moreChildren, countAt, 1);
    AddTo(moreValues, valueCountAt, 1);
    AddTo(longerName, lastName - 4, rest - nameBytes + 1);
    AddTo(hugeName, lastName - 4, 0x7FFFFFF0u);
    std::vector<uint8_t> shortFrame = whole;
    PutFrameHeader(static_cast<uint32_t>(whole.size() - kFrameHeaderBytes - 1), shortFrame.data());
    shortFrame.pop_back();

    struct Case {
        const char* what;
        std::vector<uint8_t> answer;
        size_t cutAt; // bytes sent before the engine leaves (0: all)
        int children; // handed out; -1: a failure
    } cases[] = {
        {"the whole batch", whole, 0, kChildren},
        {"a batch of many", BatchFrame(2000), 0, 2000},
        {"cut off halfway, the engine leaving", whole, whole.size() / 2, -1},
        {"cut off one byte short, the engine leaving", whole, whole.size() - 1, -1},
        {"a frame one byte short of its last child", shortFrame, 0, -1},
        {"a list that counts one child more than it holds", moreChildren, 0, -1},
        {"a category that counts one value more than it holds", moreValues, 0, -1},
        {"a name one byte longer than what is left of the record", longerName, 0, -1},
        {"a name longer than any record", hugeName, 0, -1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.cutAt)
            c.answer.resize(c.cutAt);
        CKxPtr<ScriptedPipe> pipe(new ScriptedPipe(c.answer, c.cutAt != 0, 2000));
        CKxPtr<CKxObjectEnumerator> walk(new CKxObjectEnumerator(kStorage, IdOf(9999), pipe.Get(), 5));
        CKxPtr<IKxObjectList> batch;
        const Result r = walk->EnumObjectsNextN(nullptr, 100000, batch.ResetForOutput());
        uint32_t position = 12345;
        ASSERT_EQ(walk->GetPosition(nullptr, &position), KX_OK);
        if (c.children < 0) {
            EXPECT_TRUE(Failed(r)) << std::hex << r;
            EXPECT_FALSE(batch.IsValid()) << "nothing of a broken batch is handed out";
            EXPECT_EQ(position, 0u) << "the read position stays";
            continue;
        }
        ASSERT_EQ(r, KX_OK);
        ASSERT_TRUE(batch.IsValid());
        ASSERT_EQ(batch->GetCount(), static_cast<uint32_t>(c.children));
        EXPECT_EQ(position, static_cast<uint32_t>(c.children));
        for (int i = 0; i < c.children; ++i) {
            CKxPtr<IKxObject> child;
            ASSERT_EQ(batch->GetAt(static_cast<uint32_t>(i), child.ResetForOutput()), KX_OK);
            Guid id;
            ASSERT_EQ(child->GetOid(&id), KX_OK);
            ASSERT_EQ(id, IdOf(i)) << i;
            const std::u16string name = NameOf(i);
            ASSERT_EQ(Utf8(child.Get()), std::string(name.begin(), name.end())) << i;
            CKxPtr<IKxVariant> size, session;
            ASSERT_EQ(child->GetPropertyImpl(kSize, size.ResetForOutput(), Client::kLocationOwn), KX_OK) << i;
            uint64_t bytes = 0;
            ASSERT_EQ(size->GetUInt64(&bytes), KX_OK);
            ASSERT_EQ(bytes, uint64_t{65536} + static_cast<uint64_t>(i)) << i;
            ASSERT_EQ(child->GetPropertyImpl(Client::kKeySessionHandle, session.ResetForOutput(), Client::kLocationOwn),
                      KX_OK)
                << "bound to the session";
            uint32_t handle = 0;
            ASSERT_EQ(session->GetUInt32(&handle), KX_OK);
            EXPECT_EQ(handle, 1u);
        }
    }
}
