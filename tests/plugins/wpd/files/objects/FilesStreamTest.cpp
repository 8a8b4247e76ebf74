// A phone file's content, read through its object and written back by a tag
// writer; its album art copied.
#include "FilesFixture.h"
#include "KxSafeRewrite.h"

using namespace FilesTest;

namespace {

constexpr Guid kContent = Guid::FromString("{07CE65F7-EA20-8B42-8E73-0BB4668707AF}");
constexpr Guid kCoverArt = Guid::FromString("{CD2C4044-26EC-0949-B51C-71BFB2BC632F}");

class FileContent : public FilesFixture {
protected:
    CKxPtr<IKxObject> File(const std::u16string& name, const std::string& bytes, const pd::Values& extra = {})
    {
        std::u16string id;
        EXPECT_EQ(phone->AddFile(PhoneId(u"Phone memory"), name, bytes, extra, &id), pd::Status::Ok);
        return Children(At({u"Phone memory"}, 0))[name];
    }

    static Result Open(IKxObject* file, const Guid& resource, uint32_t mode, CKxPtr<IKxResStream>& out,
                       uint8_t scope = kResourceScopeOwn)
    {
        CKxPtr<IKxResourceManager> manager;
        EXPECT_EQ(manager.QueryFrom(file), KX_OK);
        return manager->GetResourceStream(resource, mode, out.ResetForOutput(), scope);
    }

    // Everything the stream gives; *result the first failure.
    static std::string ReadAll(IKxResStream* s, Result* result)
    {
        std::string all;
        std::vector<char> buffer(1 << 20);
        *result = KX_OK;
        for (;;) {
            uint32_t len = static_cast<uint32_t>(buffer.size());
            const Result r = s->Read(&len, buffer.data(), 0);
            if (r == EKX_NO_DATA)
                return all;
            if (Failed(r)) {
                *result = r;
                return all;
            }
            all.append(buffer.data(), len);
            if (len == 0 || r == KX_FALSE)
                return all;
        }
    }
};

// Below 5,000,000 bytes the content is staged in memory, from there on in a
// private temporary file that goes with the stream; the bytes are the
// phone's either way.
TEST_F(FileContent, ContentReadsAsThePhoneHoldsIt)
{
    for (uint64_t size : {4999999ull, 5000000ull, 6ull << 20}) {
        SCOPED_TRACE(size);
        const std::string bytes = sim::PatternBytes(size, size);
        CKxPtr<IKxObject> file = File(u"c" + QString::number(size).toStdU16String() + u".bin", bytes);
        ASSERT_TRUE(file);
        CKxPtr<IKxResStream> s;
        ASSERT_EQ(Open(file, kContent, 1, s), KX_OK);
        Result r = KX_OK;
        const std::string back = ReadAll(s, &r);
        EXPECT_EQ(r, KX_OK);
        EXPECT_EQ(Sha256(back), Sha256(bytes));
        EXPECT_EQ(StagingFiles() > 0, size >= 5000000) << "staged in a file from 5,000,000 bytes on";
        EXPECT_EQ(s->Close(), KX_OK);
        s.Release();
        EXPECT_EQ(StagingFiles(), 0u);
    }
}

// A change a tag writer makes in one step to a phone file opened for reading
// and writing reaches the phone with the stream's flush, however the
// content is staged (in memory below 5,000,000 bytes, in a private
// temporary file from there on): the writer edits the stream itself, whose
// flush sends what the stream holds, and never puts a new file in the
// staging file's place.
TEST_F(FileContent, AChangeWrittenInOneStepReachesThePhone)
{
    for (uint64_t size : {4999999ull, 5000000ull}) {
        SCOPED_TRACE(size);
        const std::u16string name = u"t" + QString::number(size).toStdU16String() + u".bin";
        std::string bytes = sim::PatternBytes(size, size);
        CKxPtr<IKxObject> file = File(name, bytes);
        ASSERT_TRUE(file);
        CKxPtr<IKxResStream> s;
        ASSERT_EQ(Open(file, kContent, 3, s), KX_OK);
        EXPECT_EQ(StagingFiles() > 0, size >= 5000000) << "staged in a file from 5,000,000 bytes on";
        const std::string tag = "NEW TAG";
        Parsers::KxSafeRewrite rewrite(s);
        EXPECT_TRUE(rewrite.InOneStep("FilesStreamTest", [&](IKxResStream* stream) {
            // As a writer does: the head read first, then the change.
            char head[16];
            uint32_t read = sizeof head;
            uint32_t written = static_cast<uint32_t>(tag.size());
            return Succeeded(stream->Read(&read, head, 0)) && Succeeded(stream->Seek(1000))
                   && Succeeded(stream->Write(&written, tag.data())) && written == tag.size();
        }));
        ASSERT_EQ(s->Flush(60000), KX_OK);
        EXPECT_EQ(s->Close(), KX_OK);
        s.Release();
        bytes.replace(1000, tag.size(), tag);
        EXPECT_EQ(Sha256(DataOf(PhoneId(u"Phone memory/" + name))), Sha256(bytes));
    }
}

// A phone that leaves mid-read fails the read with a lost connection and
// leaves no staging file behind; a file the phone does not let delete does
// not open for writing; a resource without a phone counterpart is refused.
TEST_F(FileContent, ReadsAndOpensThatCannotSucceedSaySo)
{
    pd::Values locked;
    locked.SetBool(pd::kObjectCanDelete, false);
    CKxPtr<IKxObject> kept = File(u"kept.bin", "abc", locked);
    ASSERT_TRUE(kept);
    CKxPtr<IKxResStream> w;
    EXPECT_EQ(Open(kept, kContent, 2, w), EKX_FILE_NO_PERMISSION);
    EXPECT_EQ(Open(kept, kContent, 1 | 0x01000000, w), EKX_NOT_SUPPORTED);

    const std::string bytes = sim::PatternBytes(6 << 20, 3);
    CKxPtr<IKxObject> file = File(u"big.bin", bytes);
    ASSERT_TRUE(file);
    ASSERT_EQ(phone->SetFaults("gone-after-bytes 3000000"), pd::Status::Ok);
    CKxPtr<IKxResStream> s;
    ASSERT_EQ(Open(file, kContent, 1, s), KX_OK);
    Result r = KX_OK;
    ReadAll(s, &r);
    EXPECT_EQ(r, EKX_CONNECTION_LOST);
    IgnoreResult(s->Close()); // the phone is gone: closing says what it can
    s.Release();
    EXPECT_EQ(StagingFiles(), 0u);

}

// Album art is copied into the engine database when the media properties
// are read; a picture past the cap is not.
TEST_F(FileContent, AlbumArtIsCopiedAndOversizedPicturesAreNot)
{
    const std::string art = sim::PatternBytes(70000, 9);
    CKxPtr<IKxObject> song = File(u"song.mp3", "mp3 bytes");
    CKxPtr<IKxObject> huge = File(u"huge.mp3", "mp3 bytes");
    ASSERT_TRUE(song && huge);
    ASSERT_EQ(phone->SetResource(PhoneId(u"Phone memory/song.mp3"), pd::kResourceAlbumArt, art), pd::Status::Ok);
    ASSERT_EQ(phone->SetResource(PhoneId(u"Phone memory/huge.mp3"), pd::kResourceAlbumArt,
                                 sim::PatternBytes((16u << 20) + 1, 1)),
              pd::Status::Ok);
    EXPECT_EQ(song->Refresh(1), KX_OK);
    EXPECT_EQ(huge->Refresh(1), KX_OK);
    CKxPtr<IKxResStream> s;
    ASSERT_EQ(Open(song, kCoverArt, 1, s), KX_OK);
    Result r = KX_OK;
    EXPECT_EQ(Sha256(ReadAll(s, &r)), Sha256(art));
    EXPECT_EQ(r, KX_OK);
    IgnoreResult(s->Close()); // read only
    CKxPtr<IKxResStream> t;
    EXPECT_NE(Open(huge, kCoverArt, 1, t), KX_OK);
}

} // namespace
