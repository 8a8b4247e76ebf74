// Resources of repository files: the content is the file, derived resources
// are rows of the file's record, and what is not recorded yet is answered
// from the index object.
#include "RepositoryFixture.h"

#include "FakeParserEngine.h"
#include "KxListItf.h"
#include "KxEngineObject.h"
#include "KxObjectItf.h"
#include "KxResStream.h"
#include "KxResourceManager.h"

using namespace RepoTest;
using Kx::Result;
using namespace Kx::FileSystem;

namespace {

// These go in the last argument of the resource manager calls. The tests pass kOwn to list ids or
// to make a resource on the object itself, and kAskRepository for streams and deletions that may
// need the file or its record.
constexpr uint8_t kOwn = 1;
constexpr uint8_t kAskRepository = 2;

// Collects the stream in pieces of up to 256 bytes until a read yields nothing. A failed read ends
// the loop in the same way, so an error shows up as a short or empty string in the comparison that
// follows.
std::string ReadAll(IKxResStream* stream)
{
    std::string out;
    char buffer[256];
    for (;;) {
        // Read takes the buffer size in got and leaves the byte count there, so it must be set
        // again on each pass.
        uint32_t got = sizeof buffer;
        if (Kx::Failed(stream->Read(&got, buffer, 0)) || got == 0)
            break;
        out.append(buffer, got);
    }
    return out;
}

// A call that succeeds but takes fewer bytes than offered becomes EKX_FAILED; a failure code from
// Write is passed on as it is.
Result WriteAll(IKxResStream* stream, const std::string& bytes)
{
    uint32_t len = static_cast<uint32_t>(bytes.size());
    const Result r = stream->Write(&len, bytes.data());
    return Kx::Succeeded(r) && len != bytes.size() ? Kx::EKX_FAILED : r;
}

CKxPtr<IKxResourceManager> Manager(IKxObject* o)
{
    CKxPtr<IKxResourceManager> m;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(o->QueryInterface(IID_IKxResourceManager, reinterpret_cast<void**>(m.ResetForOutput())), Kx::KX_OK);
    return m;
}

class FileResources : public Fixture {
protected:
    // A recorded image and a copy of its index object, initialised.
    CKxPtr<IKxObject> RecordedImage(QString* key)
    {
        WriteFile(m_tree / "photo.jpg", "JPEG BYTES");
        *key = Q(m_tree / "photo.jpg");
        // No object is wanted back, hence the null output. The call is made to leave the file
        // pending, so it has to come before RecordPending.
        EXPECT_EQ(m_repo->GetFileObject(*key, nullptr, 0), Kx::KX_OK);
        RecordPending();
        CKxPtr<IKxObject> copy;
        EXPECT_EQ(m_repo->FindFile(*key, copy.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(copy->Initialize(), Kx::KX_OK);
        return copy;
    }
};

TEST_F(FileResources, ThumbnailComesFromTheRecordAndContentFromTheFile)
{
    QString key;
    CKxPtr<IKxObject> image = RecordedImage(&key);
    CKxPtr<IKxResStream> written;
    // The key needs its record by now: for an unrecorded file the same call answers EKX_NOT_FOUND.
    // The 5 is the length of "THUMB".
    ASSERT_EQ(m_repo->CreateResource(key, kThumbnailResourceId, 5, nullptr, written.ResetForOutput()), Kx::KX_OK);
    ASSERT_TRUE(written);
    ASSERT_EQ(WriteAll(written, "THUMB"), Kx::KX_OK);
    ASSERT_EQ(written->Flush(0), Kx::KX_OK);
    written.Release();

    // The image was copied before the thumbnail was written, so finding "THUMB" through it shows
    // that the stream comes from the record and not from something the copy carried along.
    CKxPtr<IKxResourceManager> manager = Manager(image);
    CKxPtr<IKxResStream> thumb;
    ASSERT_EQ(manager->GetResourceStream(kThumbnailResourceId, Kx::Resource::kModeRead, thumb.ResetForOutput(),
                                         kAskRepository),
              Kx::KX_OK);
    EXPECT_EQ(ReadAll(thumb), "THUMB");
    CKxPtr<IKxResStream> content;
    ASSERT_EQ(manager->GetResourceStream(kContentResourceId, Kx::Resource::kModeRead, content.ResetForOutput(),
                                         kAskRepository),
              Kx::KX_OK);
    EXPECT_EQ(ReadAll(content), "JPEG BYTES");

    // The ids the object lists: its content and what its record holds.
    CKxPtr<IKxGuidList> ids;
    ASSERT_EQ(manager->GetResourceIds(ids.ResetForOutput(), kOwn), Kx::KX_OK);
    EXPECT_TRUE(ids->Contains(kContentResourceId));
    EXPECT_TRUE(ids->Contains(kThumbnailResourceId));
}

TEST_F(FileResources, ContentCannotBeMadeOrDeletedAndTheFileStays)
{
    QString key;
    CKxPtr<IKxObject> image = RecordedImage(&key);
    CKxPtr<IKxResourceManager> manager = Manager(image);
    EXPECT_EQ(manager->DeleteResource(kContentResourceId, kAskRepository), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(m_repo->DeleteResource(key, kContentResourceId), Kx::EKX_NOT_SUPPORTED);
    // The refusal differs from the deletions above: the content exists as soon as the file does,
    // so making it is a duplicate.
    EXPECT_EQ(m_repo->CreateResource(key, kContentResourceId, 1, nullptr, nullptr), Kx::EKX_ALREADY_EXIST);
    EXPECT_TRUE(fs::exists(m_tree / "photo.jpg"));
    CKxPtr<IKxResStream> stream;
    // No thumbnail was made in this test, yet the expected answer is about the refused mode bit
    // and not about a missing resource.
    EXPECT_EQ(manager->GetResourceStream(kThumbnailResourceId, Kx::kResourceModeRefused | 1, stream.ResetForOutput(),
                                         kAskRepository),
              Kx::EKX_NOT_SUPPORTED);
    // A content stream on a file that is gone, or that nobody may write.
    fs::permissions(m_tree / "photo.jpg", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // fs::permissions replaces the whole mode by default, so the three read bits leave write
    // access to nobody.
    EXPECT_EQ(manager->GetResourceStream(kContentResourceId, Kx::Resource::kModeWrite, stream.ResetForOutput(),
                                         kAskRepository),
              Kx::EKX_FILE_NO_PERMISSION);
    // On POSIX, removal depends on write access to the directory, so the read-only mode does not
    // prevent it.
    fs::remove(m_tree / "photo.jpg");
    EXPECT_EQ(manager->GetResourceStream(kContentResourceId, Kx::Resource::kModeRead, stream.ResetForOutput(),
                                         kAskRepository),
              Kx::EKX_FILE_NOT_FOUND);
}

TEST_F(FileResources, UnrecordedFilesAnswerFromTheirIndexObject)
{
    WriteFile(m_tree / "clip.mp4", "MP4");
    QString key = Q(m_tree / "clip.mp4");
    // RecordPending is left out here, so the file stays in the index without a record.
    ASSERT_EQ(m_repo->GetFileObject(key, nullptr, 0), Kx::KX_OK);
    // No record: the repository has nothing of its own for the key.
    CKxPtr<IKxResStream> stream;
    // The index object exists but holds no thumbnail yet, so there is nothing to fall back on.
    EXPECT_EQ(m_repo->GetResourceStream(key, kThumbnailResourceId, 1, stream.ResetForOutput()), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(m_repo->CreateResource(key, kThumbnailResourceId, 1, nullptr, nullptr), Kx::EKX_NOT_FOUND);

    // A thumbnail made in memory on the index object (as a parse would).
    CKxPtr<IKxObject> indexed;
    ASSERT_EQ(m_repo->FindFile(key, indexed.ResetForOutput()), Kx::KX_OK);
    CKxCommonFileRepository::PendingMap pending;
    ASSERT_EQ(m_repo->TakePending(&pending), Kx::KX_OK);
    ASSERT_EQ(pending.size(), 1);
    // The pending map holds the index object itself, not a copy as FindFile gives, so what is made
    // on it is visible to the repository.
    CKxPtr<IKxResourceManager> own = Manager(pending.begin().value());
    CKxPtr<IKxResStream> made;
    ASSERT_EQ(own->CreateResource(kThumbnailResourceId, 3, made.ResetForOutput(), nullptr, kOwn), Kx::KX_OK);
    ASSERT_EQ(WriteAll(made, "TMB"), Kx::KX_OK);
    made.Release();

    // The call that failed above now succeeds, still without a record, and even though the pending
    // entries have been taken.
    ASSERT_EQ(m_repo->GetResourceStream(key, kThumbnailResourceId, 1, stream.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(ReadAll(stream), "TMB");

    // A file without record and without index entry lists only its content.
    WriteFile(m_tree / "other.mp3", "ID3");
    CKxPtr<IKxObject> loose;
    ASSERT_EQ(m_repo->NewFileObject(Q(m_tree / "other.mp3"), loose.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(loose->SetType(kTypeAudio), Kx::KX_OK);
    ASSERT_EQ(loose->Initialize(), Kx::KX_OK);
    CKxPtr<IKxGuidList> ids;
    ASSERT_EQ(Manager(loose)->GetResourceIds(ids.ResetForOutput(), kOwn), Kx::KX_OK);
    // The exact count matters: it rules out a thumbnail id being listed for a file that has none.
    ASSERT_EQ(ids->GetCount(), 1u);
    EXPECT_TRUE(ids->Contains(kContentResourceId));
}

TEST_F(FileResources, RefreshOfAnEmptyFileFillsItsFactsAndParsesNothing)
{
    WriteFile(m_tree / "empty.mp3", "");
    CKxPtr<KxTest::FakeParserEngine> parser(new KxTest::FakeParserEngine());
    CKxPtr<KxTest::FakeMediaEngineAccess> access(new KxTest::FakeMediaEngineAccess(parser, nullptr));
    CKxPtr<IKxObject> file;
    ASSERT_EQ(m_repo->NewFileObject(Q(m_tree / "empty.mp3"), file.ResetForOutput()), Kx::KX_OK);
    // The fake engine must be attached before Refresh. Without it a parse could not reach the
    // counter, and a count of zero would prove nothing.
    ASSERT_EQ(file->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(access.Get())), Kx::KX_OK);
    ASSERT_EQ(file->SetType(kTypeAudio), Kx::KX_OK);
    EXPECT_EQ(file->Refresh(0x6), Kx::KX_OK);
    EXPECT_EQ(Text(file, kKeyFileName), u"empty.mp3");
    EXPECT_EQ(parser->parses.load(), 0);
    // Neither NewFileObject nor Refresh enters the file in the index.
    EXPECT_EQ(m_repo->IndexCount(), 0);
}

} // namespace
