// A phone that leaves while a client on libKxAPI works with it, and is
// plugged in again at once (a USB reset, a broken session): the call that
// met the phone gone fails, and the same client goes on through the real
// engine: the storages are listed again, a phone file reads and takes a new
// content. Round after round in one engine, for each way of meeting the
// phone gone: a content stream's flush, a folder's listing and a path
// look-up. In every other round the phone's identification still answers
// once it has left, as drivers that keep it answer.
#include "KxFileSystemIds.h"
#include "KxResourceManager.h"
#include "PhoneClientFixture.h"

#include <cstdio>

using namespace PhoneClientTest;

namespace PhoneLeavesTest {

const Guid kContent = Guid::FromString("{07CE65F7-EA20-8B42-8E73-0BB4668707AF}");
constexpr uint32_t kRead = 1;
constexpr uint32_t kWrite = 2;
constexpr uint8_t kOwnScope = 2;
// Small enough to keep a round cheap, larger than the bytes the phone takes
// before it leaves, so that it leaves in the middle of the flush.
constexpr size_t kContentBytes = 3000;
constexpr char kGoneInTheFlush[] = "gone-after-bytes 1000";

std::string Content(int round)
{
    std::string bytes = "round " + std::to_string(round) + " ";
    while (bytes.size() < kContentBytes)
        bytes.push_back(static_cast<char>('a' + (bytes.size() * 7 + static_cast<size_t>(round)) % 26));
    return bytes;
}

std::string Hex(Result r)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<uint32_t>(r));
    return text;
}

class PhoneLeaves : public PhoneClient {
protected:
    void SetUp() override
    {
        PhoneClient::SetUp();
        std::u16string landing, id;
        ASSERT_EQ(phone->AddFolder(PhoneId(u"Phone memory"), u"Landing", &landing), pd::Status::Ok);
        ASSERT_EQ(phone->AddFile(landing, u"w.bin", Content(-1), {}, &id), pd::Status::Ok);
        m_held = Content(-1);
    }

    // The phone file as the client finds it, walked from the bus with every
    // level read from the phone again: null while the phone is not served.
    CKxPtr<IKxObject> ServedFile() { return Served({u"MyFiles", u"Phone memory", u"Landing", u"w.bin"}); }

    // Writes `bytes` as the file's content through a content stream of the
    // client: the first failure.
    static Result WriteContent(IKxObject* file, const std::string& bytes)
    {
        CKxPtr<IKxResourceManager> resources;
        Result r = resources.QueryFrom(file);
        CKxPtr<IKxResStream> stream;
        if (Succeeded(r))
            r = resources->GetResourceStream(kContent, kWrite, stream.ResetForOutput(), kOwnScope);
        if (Failed(r))
            return r;
        if (!stream)
            return EKX_INVALID_POINTER;
        uint32_t n = static_cast<uint32_t>(bytes.size());
        r = stream->SetSize(bytes.size());
        if (Succeeded(r))
            r = stream->Write(&n, bytes.data());
        if (Succeeded(r) && n != bytes.size())
            r = EKX_FAILED;
        if (Succeeded(r))
            r = stream->Flush(60000);
        const Result closed = stream->Close();
        return Failed(r) ? r : closed;
    }
    // The file's content as a content stream of the client reads it;
    // "<failed ...>" with the failure when it cannot be read.
    static std::string ReadContent(IKxObject* file)
    {
        CKxPtr<IKxResourceManager> resources;
        Result r = resources.QueryFrom(file);
        CKxPtr<IKxResStream> stream;
        if (Succeeded(r))
            r = resources->GetResourceStream(kContent, kRead, stream.ResetForOutput(), kOwnScope);
        if (Failed(r) || !stream)
            return "<failed open " + Hex(r) + ">";
        std::string out;
        for (;;) {
            char chunk[4096];
            uint32_t n = sizeof chunk;
            r = stream->Read(&n, chunk, 0);
            if (r == EKX_NO_DATA)
                break;
            if (Failed(r)) {
                IgnoreResult(stream->Close()); // the read's failure is the answer
                return "<failed read " + Hex(r) + ">";
            }
            out.append(chunk, n);
            if (n == 0 || r == KX_FALSE)
                break;
        }
        r = stream->Close();
        return Failed(r) ? "<failed close " + Hex(r) + ">" : out;
    }
    // The path look-up of the phone's MyFiles: the object found, or null
    // with *result the failure.
    CKxPtr<IKxObject> LookUp(IKxObject* myFiles, const std::u16string& path, Result* result)
    {
        CKxPtr<CKxParamList> params(new CKxParamList());
        CKxPtr<CKxVariant> text(new CKxVariant(path.c_str()));
        *result = params->SetParam(FileSystem::kParamPath, text);
        if (Succeeded(*result))
            *result = myFiles->ExecuteCommand(kPathLookup, params);
        CKxPtr<IKxVariant> answer;
        CKxPtr<IKxObject> found;
        if (Succeeded(*result))
            *result = params->GetParam(FileSystem::kParamObject, answer.ResetForOutput());
        if (Succeeded(*result) && answer)
            *result = answer->GetObject(found.ResetForOutput());
        return Succeeded(*result) ? found : CKxPtr<IKxObject>();
    }

    // One round: the phone leaves under `meet`, which must fail, and is
    // plugged in again at once; then the same client lists the storages, and
    // the file reads what it held and takes a new content.
    struct Held {
        CKxPtr<IKxObject> myFiles, folder, file;
    };
    template <class Meet>
    void Round(int round, const char* faults, Meet meet)
    {
        SCOPED_TRACE(round);
        const std::string kept = round % 2 == 0 ? "identity-kept\n" : "";
        Held held;
        ASSERT_TRUE(KxTest::WaitUntil("the phone's file to be served", [&] {
            held.myFiles = Served({u"MyFiles"});
            CKxPtr<IKxObject> memory = held.myFiles ? Named(held.myFiles, u"Phone memory") : nullptr;
            held.folder = memory ? Named(memory, u"Landing") : nullptr;
            held.file = held.folder ? Named(held.folder, u"w.bin") : nullptr;
            return held.file != nullptr;
        }));
        ASSERT_EQ(phone->SetFaults(kept + faults), pd::Status::Ok);
        const Result met = meet(held, round);
        // Whatever the phone did before it left, it is plugged in again.
        EXPECT_TRUE(phone->IsUnplugged()) << "the phone never met the fault";
        ASSERT_EQ(phone->SetFaults(kept), pd::Status::Ok);
        ASSERT_EQ(phone->Plug(), pd::Status::Ok);
        EXPECT_TRUE(Failed(met)) << Hex(met);

        ASSERT_TRUE(KxTest::WaitUntil("the phone's storages to be listed again", [&] {
            CKxPtr<IKxObject> myFiles = Served({u"MyFiles"});
            return myFiles && Named(myFiles, u"Phone memory");
        }));
        CKxPtr<IKxObject> file = ServedFile();
        ASSERT_TRUE(file) << "the file is not listed once the storages are";
        EXPECT_EQ(ReadContent(file), m_held);
        const std::string next = Content(round);
        ASSERT_EQ(WriteContent(file, next), KX_OK);
        m_held = next;
        std::string onPhone;
        EXPECT_EQ(phone->ReadData(PhoneId(u"Phone memory/Landing/w.bin"), &onPhone), pd::Status::Ok);
        EXPECT_EQ(onPhone, next);
    }

    std::string m_held; // what the phone's file holds
};

constexpr int kRounds = 50;

// The flush of a content stream that replaces the phone's object (the phone
// writes no resource in place) meets the phone gone half way: the file
// keeps what it held.
TEST_F(PhoneLeaves, UnderAContentStreamWriteAndIsServedAgain)
{
    for (int round = 0; round < kRounds && !HasFatalFailure(); ++round) {
        Round(round, kGoneInTheFlush,
            [&](const Held& held, int n) { return WriteContent(held.file, Content(1000 + n)); });
    }
}

// A folder's listing read from the phone meets the phone gone.
TEST_F(PhoneLeaves, UnderAListingAndIsServedAgain)
{
    for (int round = 0; round < kRounds && !HasFatalFailure(); ++round) {
        Round(round, "gone-at bulk 1", [&](const Held& held, int) {
            CKxPtr<IKxObjectEnumerator> e;
            Result r = m_api.EnumObjectsBegin(m_api.Handle(), 1, held.folder, e.ResetForOutput());
            CKxPtr<IKxObject> child;
            while (Succeeded(r) && e && (r = m_api.EnumObjectsNext(e.Get(), child.ResetForOutput())) == KX_OK) { }
            if (e)
                IgnoreResult(m_api.EnumObjectsEnd(e.Detach())); // the listing's answer is r
            return r == EKX_ALL_LISTED ? KX_OK : r;
        });
    }
}

// The path look-up of the phone's MyFiles meets the phone gone.
TEST_F(PhoneLeaves, UnderAPathLookUpAndIsServedAgain)
{
    for (int round = 0; round < kRounds && !HasFatalFailure(); ++round) {
        Round(round, "gone-at bulk 1", [&](const Held& held, int) {
            Result r = KX_OK;
            const CKxPtr<IKxObject> found = LookUp(held.myFiles, u"Phone memory/Landing/w.bin", &r);
            return found && Succeeded(r) ? KX_OK : Failed(r) ? r : EKX_NOT_FOUND;
        });
    }
}

} // namespace PhoneLeavesTest
