// A phone storage's database as clients on libKxAPI meet it through the
// real engine: a phone that leaves while a client holds streams of a file's
// local copy and lists a folder, and two client sessions committing to one
// phone storage at once while a third writes a file's local copy.
#include "PhoneClientFixture.h"

#include "KxResourceManager.h"

#include <atomic>
#include <cstdio>
#include <set>
#include <thread>

using namespace PhoneClientTest;

namespace {

// The local copy of a phone file's thumbnail, kept in the storage's database
// (a file of no media type has no copy of the phone's own to mix with it).
const Guid kThumbnail = Guid::FromString("{F4DA7E35-B9FE-C84C-B06A-0553FE78E262}");
const Guid kCoverArt = Guid::FromString("{CD2C4044-26EC-0949-B51C-71BFB2BC632F}");
const Guid kSecondVideoImage = Guid::FromString("{76DF45CA-B73C-E64F-A1EF-B393D63F8A6B}");
// The resources of the object itself, not those of its in-memory manager.
constexpr uint8_t kOwnScope = 2;
constexpr uint32_t kRead = 1;

class PhoneStorageDatabase : public PhoneClient {
protected:
    // A new stream of the local copy `resource` of `file` (none yet) with
    // `bytes` written, not flushed; *made the failure when it cannot be made
    // (null then).
    static CKxPtr<IKxResStream> WrittenCopy(IKxObject* file, const Guid& resource, const std::string& bytes,
                                            Result* made = nullptr)
    {
        CKxPtr<IKxResourceManager> resources;
        CKxPtr<IKxResStream> stream;
        Result r = resources.QueryFrom(file);
        if (Succeeded(r))
            r = resources->CreateResource(resource, bytes.size(), stream.ResetForOutput(), nullptr, kOwnScope);
        uint32_t n = static_cast<uint32_t>(bytes.size());
        if (Succeeded(r) && stream)
            r = stream->Write(&n, bytes.data());
        if (Succeeded(r) && n != bytes.size())
            r = EKX_FAILED;
        if (made)
            *made = r;
        if (Failed(r) || !stream)
            return {};
        return stream;
    }
    // Creates the local copy `resource` of `file` with `bytes` and writes it
    // through, with no delete before: the first failure.
    static Result CreateCopy(IKxObject* file, const Guid& resource, const std::string& bytes)
    {
        Result made = KX_OK;
        CKxPtr<IKxResStream> stream = WrittenCopy(file, resource, bytes, &made);
        if (!stream)
            return Failed(made) ? made : EKX_INVALID_POINTER;
        const Result flushed = stream->Flush(0);
        const Result closed = stream->Close();
        return Failed(flushed) ? flushed : closed;
    }
    // Writes the local thumbnail of `file` through, in place of the one it
    // has: the first failure.
    static Result WriteThumbnail(IKxObject* file, const std::string& bytes)
    {
        CKxPtr<IKxResourceManager> resources;
        Result made = resources.QueryFrom(file);
        if (Failed(made))
            return made;
        made = resources->DeleteResource(kThumbnail, kOwnScope);
        if (Failed(made) && made != EKX_NOT_FOUND)
            return made;
        CKxPtr<IKxResStream> stream = WrittenCopy(file, kThumbnail, bytes, &made);
        if (!stream)
            return Failed(made) ? made : EKX_INVALID_POINTER;
        const Result flushed = stream->Flush(0);
        const Result closed = stream->Close();
        return Failed(flushed) ? flushed : closed;
    }
    // A stream of the local copy `resource` of `file` open for reading;
    // null when it cannot be opened, *opened the failure then.
    static CKxPtr<IKxResStream> CopyToRead(IKxObject* file, const Guid& resource = kThumbnail,
                                           Result* opened = nullptr)
    {
        CKxPtr<IKxResourceManager> resources;
        CKxPtr<IKxResStream> stream;
        Result r = resources.QueryFrom(file);
        if (Succeeded(r))
            r = resources->GetResourceStream(resource, kRead, stream.ResetForOutput(), kOwnScope);
        if (opened)
            *opened = r;
        if (Failed(r))
            return {};
        return stream;
    }
    // What a stream reads to its end; *status the first failure.
    static std::string ReadAll(IKxResStream* stream, Result* status)
    {
        std::string out;
        *status = KX_OK;
        for (;;) {
            char chunk[4096];
            uint32_t n = sizeof chunk;
            const Result r = stream->Read(&n, chunk, 0);
            if (r == EKX_NO_DATA)
                return out; // the end
            if (Failed(r)) {
                *status = r;
                return out;
            }
            out.append(chunk, n);
            if (n == 0 || r == KX_FALSE)
                return out;
        }
    }
    // The local copy `resource` of `file` as a new stream reads it
    // ("<failed>" when it cannot be read, with the failure of its open).
    static std::string Thumbnail(IKxObject* file, const Guid& resource = kThumbnail)
    {
        Result opened = KX_OK;
        CKxPtr<IKxResStream> stream = CopyToRead(file, resource, &opened);
        if (!stream) {
            char code[16];
            std::snprintf(code, sizeof code, "%08x", static_cast<uint32_t>(opened));
            return std::string("<failed> ") + code;
        }
        Result read = KX_OK;
        const std::string bytes = ReadAll(stream, &read);
        EXPECT_EQ(stream->Close(), KX_OK);
        return Failed(read) ? "<failed>" : bytes;
    }
    // Whether `resource` is among the resources `file` lists as held.
    static bool Lists(IKxObject* file, const Guid& resource)
    {
        CKxPtr<IKxResourceManager> resources;
        CKxPtr<IKxGuidList> ids;
        if (Failed(resources.QueryFrom(file)) || Failed(resources->GetResourceIds(ids.ResetForOutput(), 1)) || !ids)
            return false;
        for (uint32_t i = 0; i < ids->GetCount(); ++i) {
            Guid id;
            if (Succeeded(ids->GetAt(i, &id)) && id == resource)
                return true;
        }
        return false;
    }
    // The names of the children of `folder` listed with `flags` (0: the
    // engine's store, 1: read from the phone again).
    std::set<std::u16string> Names(IKxObject* folder, uint32_t flags)
    {
        std::set<std::u16string> out;
        for (const auto& [name, child] : m_api.Children(folder, flags))
            out.insert(name);
        return out;
    }
    // The phone folder at `path`, once the engine serves it.
    CKxPtr<IKxObject> ServedFolder(const std::vector<std::u16string>& path)
    {
        CKxPtr<IKxObject> folder;
        EXPECT_TRUE(KxTest::WaitUntil("the phone's folder to be served", [&] {
            folder = Served(path);
            return folder != nullptr;
        }));
        return folder;
    }
};

} // namespace

// The phone leaves while a client holds a read and a write stream of a
// file's local thumbnail (streams of the storage's database; the phone is
// not asked) and lists a folder from the phone, the listing inside a call
// to the phone. The listing answers an error; once the engine lets the
// phone's storage go, the write's flush answers an error and nothing of it
// is kept, the read answers the rest of the copy it had read in or an
// error, never other bytes, and a listing of the folder left behind
// answers an error. The engine goes on: the phone that comes back is served
// again, with the copy as it was stored, and takes a new one.
TEST_F(PhoneStorageDatabase, APhoneThatLeavesUnderAClientsStreamsAndListingIsServedAgain)
{
    std::u16string id;
    ASSERT_EQ(phone->AddFile(PhoneId(u"Phone memory/Pictures"), u"notes.bin", "notes", {}, &id), pd::Status::Ok);
    const std::vector<std::u16string> pictures{u"MyFiles", u"Phone memory", u"Pictures"};
    CKxPtr<IKxObject> folder = ServedFolder(pictures);
    ASSERT_TRUE(folder);
    CKxPtr<IKxObject> file = Named(folder, u"notes.bin");
    ASSERT_TRUE(file);
    const std::string stored = "stored copy " + std::string(30000, 's');
    const uint64_t opened = phone->Calls(sim::SimCall::StreamOpen);
    ASSERT_EQ(WriteThumbnail(file, stored), KX_OK);
    ASSERT_EQ(Thumbnail(file), stored);
    CKxPtr<IKxResStream> reading = CopyToRead(file);
    ASSERT_TRUE(reading);
    char first[100];
    uint32_t n = sizeof first;
    ASSERT_EQ(reading->Read(&n, first, 0), KX_OK);
    ASSERT_EQ(std::string(first, n), stored.substr(0, n));
    CKxPtr<IKxResStream> writing = WrittenCopy(file, kCoverArt, "never kept");
    ASSERT_TRUE(writing);
    ASSERT_EQ(phone->Calls(sim::SimCall::StreamOpen), opened) << "the copy went through the phone";

    // The listing waits inside the phone's bulk read of the folder's entries
    // when the phone goes.
    const uint64_t bulks = phone->Calls(sim::SimCall::Bulk);
    ASSERT_EQ(phone->SetFaults("stall bulk 1"), pd::Status::Ok);
    Result listed = KX_OK;
    std::thread lister([&] {
        CKxPtr<IKxObjectEnumerator> e;
        listed = m_api.EnumObjectsBegin(m_api.Handle(), 1, folder, e.ResetForOutput());
        if (Succeeded(listed) && e)
            IgnoreResult(m_api.EnumObjectsEnd(e.Detach())); // the begin's answer is what is checked
    });
    EXPECT_TRUE(KxTest::WaitUntil("the listing inside the phone",
                                  [&] { return phone->Calls(sim::SimCall::Bulk) > bulks; }));
    ASSERT_EQ(phone->Unplug(), pd::Status::Ok);
    lister.join();
    EXPECT_TRUE(Failed(listed)) << std::hex << listed;
    ASSERT_EQ(phone->SetFaults(""), pd::Status::Ok);
    EXPECT_TRUE(KxTest::WaitUntil("the phone to be let go", [&] { return !Served({u"MyFiles"}); }));

    const Result flushed = writing->Flush(0);
    EXPECT_TRUE(Failed(flushed)) << std::hex << flushed;
    IgnoreResult(writing->Close()); // the flush's failure is what is checked; the close may answer one too
    writing.Release();
    Result read = KX_OK;
    const std::string rest = ReadAll(reading, &read);
    if (Succeeded(read)) {
        EXPECT_TRUE(std::string(first, n) + rest == stored) << "the read gave other bytes";
    }
    IgnoreResult(reading->Close()); // a stream of a storage gone may answer a failure; either is fine
    reading.Release();
    CKxPtr<IKxObjectEnumerator> stale;
    EXPECT_TRUE(Failed(m_api.EnumObjectsBegin(m_api.Handle(), 1, folder, stale.ResetForOutput())));

    ASSERT_EQ(phone->Plug(), pd::Status::Ok);
    folder = ServedFolder(pictures);
    ASSERT_TRUE(folder);
    file = Named(folder, u"notes.bin");
    ASSERT_TRUE(file);
    EXPECT_TRUE(Thumbnail(file) == stored) << "the copy was lost";
    EXPECT_FALSE(CopyToRead(file, kCoverArt)) << "the write made while the phone left was kept";
    const std::string again = "again " + std::string(500, 'a');
    EXPECT_EQ(WriteThumbnail(file, again), KX_OK);
    EXPECT_TRUE(Thumbnail(file) == again);
}

// Two client sessions commit new folders to two folders of one phone
// storage at the same moment, while a third writes a file's local thumbnail
// into the storage's database over and over: every answer is OK, every
// folder is on the phone and in the engine's store (listed from it, and
// again after the engine starts anew), and the thumbnail is the one written
// last.
// A write that landed in another session's transaction and was undone with
// it, or a commit that waited out the storage's lock, shows here.
TEST_F(PhoneStorageDatabase, TwoSessionsCommittingToOnePhoneStorageLoseNothing)
{
    constexpr int kFolders = 25;
    constexpr int kThumbnails = 20;
    std::u16string id;
    ASSERT_EQ(phone->AddFolder(PhoneId(u"Phone memory"), u"A", &id), pd::Status::Ok);
    ASSERT_EQ(phone->AddFolder(PhoneId(u"Phone memory"), u"B", &id), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(PhoneId(u"Phone memory/Pictures"), u"notes.bin", "notes", {}, &id), pd::Status::Ok);
    CKxPtr<IKxObject> a = At({u"MyFiles", u"Phone memory", u"A"});
    CKxPtr<IKxObject> b = At({u"MyFiles", u"Phone memory", u"B"});
    CKxPtr<IKxObject> pictures = At({u"MyFiles", u"Phone memory", u"Pictures"});
    ASSERT_TRUE(a && b && pictures);
    CKxPtr<IKxObject> file = m_api.Children(pictures)[u"notes.bin"];
    ASSERT_TRUE(file);

    auto name = [](char folder, int n) {
        const std::string text = std::string(1, folder) + std::to_string(n);
        return std::u16string(text.begin(), text.end());
    };
    std::atomic<int> ready{0};
    auto startTogether = [&] {
        ++ready;
        while (ready.load() < 3)
            std::this_thread::yield();
    };
    // Each thread has a session of its own.
    auto commit = [&](IKxObject* folder, char letter, Result* answer) {
        KxTest::ClientApi api;
        if (Failed(api.Open())) {
            *answer = EKX_FAILED;
            startTogether();
            return;
        }
        CKxPtr<IKxObjectManager> manager = ManagerOf(folder);
        CKxManageContext* ctx = nullptr;
        Result r = manager ? manager->ManageObjectsBegin(0, &ctx) : EKX_FAILED;
        for (int n = 0; n < kFolders && Succeeded(r); ++n) {
            CKxPtr<IKxObject> made(new CKxGenObject());
            r = made->SetClass(kClassContainer);
            CKxPtr<CKxVariant> text(new CKxVariant(name(letter, n).c_str()));
            if (Succeeded(r))
                r = made->SetProperty(kFolderName, text);
            if (Succeeded(r))
                r = manager->AddObject(ctx, made, 0);
        }
        startTogether();
        if (Succeeded(r))
            r = manager->CommitChanges(ctx, nullptr);
        if (ctx) {
            const Result ended = manager->ManageObjectsEnd(ctx);
            if (Succeeded(r))
                r = ended;
        }
        *answer = r;
    };
    Result first = EKX_UNKNOWN_ERROR, second = EKX_UNKNOWN_ERROR, thumbnails = EKX_UNKNOWN_ERROR;
    std::string last;
    std::thread one([&] { commit(a, 'a', &first); });
    std::thread two([&] { commit(b, 'b', &second); });
    std::thread three([&] {
        KxTest::ClientApi api;
        thumbnails = api.Open();
        startTogether();
        for (int n = 0; n < kThumbnails && Succeeded(thumbnails); ++n) {
            last = "thumbnail " + std::to_string(n) + std::string(10 + n, char('a' + n));
            thumbnails = WriteThumbnail(file, last);
        }
    });
    one.join();
    two.join();
    three.join();
    EXPECT_EQ(first, KX_OK);
    EXPECT_EQ(second, KX_OK);
    EXPECT_EQ(thumbnails, KX_OK);

    std::set<std::u16string> inA, inB;
    for (int n = 0; n < kFolders; ++n) {
        inA.insert(name('a', n));
        inB.insert(name('b', n));
        EXPECT_TRUE(OnPhone(u"Phone memory/A/" + name('a', n)));
        EXPECT_TRUE(OnPhone(u"Phone memory/B/" + name('b', n)));
    }
    EXPECT_EQ(Names(a, 0), inA);
    EXPECT_EQ(Names(b, 0), inB);
    EXPECT_TRUE(Thumbnail(file) == last);

    // What the store holds is in the database: the engine started anew
    // lists it from there.
    ASSERT_EQ(m_api.Terminate(ThreadId(), 0), KX_OK);
    KxTest::EndEngineLeftRunning();
    ASSERT_EQ(m_api.Open(), KX_OK);
    a = At({u"MyFiles", u"Phone memory", u"A"});
    b = At({u"MyFiles", u"Phone memory", u"B"});
    pictures = At({u"MyFiles", u"Phone memory", u"Pictures"});
    ASSERT_TRUE(a && b && pictures);
    EXPECT_EQ(Names(a, 0), inA);
    EXPECT_EQ(Names(b, 0), inB);
    file = m_api.Children(pictures, 0)[u"notes.bin"];
    ASSERT_TRUE(file);
    EXPECT_TRUE(Thumbnail(file) == last);
}

// A client writes the local copies a phone's media file keeps (a song's
// cover art, a picture's thumbnail, a video's thumbnail and second image)
// and writes each again with other bytes: each write answers OK, the copy
// is listed and reads back as written last, also when the file is looked
// up anew, and the phone is never asked for it. A copy the object declares
// and finds in the storage's database is read from there, where it read as
// absent. A file of no media type declares no copy: its thumbnail is a
// plain resource of the database, which a second create does not replace:
// it answers that the resource exists and keeps the first bytes.
TEST_F(PhoneStorageDatabase, AMediaFilesLocalCopyReadsBackAndIsReplacedByTheNextWrite)
{
    const struct {
        const char16_t* name;
        Guid resource;
        Result again;
    } cases[] = {{u"song.mp3", kCoverArt, KX_OK},
                 {u"photo.jpg", kThumbnail, KX_OK},
                 {u"clip.mp4", kThumbnail, KX_OK},
                 {u"clip2.mp4", kSecondVideoImage, KX_OK},
                 {u"notes.bin", kThumbnail, EKX_ALREADY_EXIST}};
    std::u16string id;
    for (const auto& c : cases)
        ASSERT_EQ(phone->AddFile(PhoneId(u"Phone memory/Pictures"), c.name, "media bytes", {}, &id), pd::Status::Ok);
    const std::vector<std::u16string> pictures{u"MyFiles", u"Phone memory", u"Pictures"};
    CKxPtr<IKxObject> folder = ServedFolder(pictures);
    ASSERT_TRUE(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(Ascii(c.name));
        CKxPtr<IKxObject> file = Named(folder, c.name);
        ASSERT_TRUE(file);
        const uint64_t opened = phone->Calls(sim::SimCall::StreamOpen);
        const std::string first = "first copy " + std::string(300, 'f');
        ASSERT_EQ(CreateCopy(file, c.resource, first), KX_OK);
        EXPECT_TRUE(Lists(file, c.resource));
        EXPECT_EQ(Thumbnail(file, c.resource), first) << "the copy written does not read back";

        const std::string second = "second copy " + std::string(20, 's');
        EXPECT_EQ(CreateCopy(file, c.resource, second), c.again);
        const std::string kept = Succeeded(c.again) ? second : first;
        EXPECT_EQ(Thumbnail(file, c.resource), kept);
        file = Named(folder, c.name);
        ASSERT_TRUE(file);
        EXPECT_TRUE(Lists(file, c.resource));
        EXPECT_EQ(Thumbnail(file, c.resource), kept) << "the copy read differently once looked up anew";
        EXPECT_EQ(phone->Calls(sim::SimCall::StreamOpen), opened) << "the copy went through the phone";
    }
}
