// The content classes with the real neighbours: a file copy reporting to a
// storage session and through it to the commit's receiver, and a content
// object built on the engine object.

#include "KxContentObject.h"
#include "KxEngineObject.h"
#include "KxFileStream.h"
#include "KxObjectNtf.h"
#include "KxStorageSession.h"
#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Stands at the far end of the progress path and records what arrives there. Only item progress is
// kept; the other callbacks just answer success, so they cannot disturb a copy.
class ProgressReceiver : public CKxCountedT<Kx::RefCount, Kx::NoBase, IKxObjectManagerNtf> {
public:
    Kx::Result OnCommitAdded(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitUpdated(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitDeleted(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitRecovered(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitCopied(int32_t, Kx::Guid, Kx::Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitMoved(int32_t, Kx::Guid, Kx::Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString* name) override
    {
        seen.push_back({kind, value});
        // A null name or null buffer is stored as an empty string, so `names` gets one entry per
        // call and stays index-aligned with `seen`.
        names.push_back(name && name->GetBuffer() ? name->GetBuffer() : u"");
        return Kx::KX_OK;
    }
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    std::vector<std::u16string> names;
};

class Item : public CKxContentObjectImplT<CKxEngineObject<IKxObject>> {};

} // namespace

TEST(ContentWiring, FileCopyReportsThroughTheStorageSession)
{
    // Declared first and so destroyed last, after the stream pointers below have let go of their
    // files.
    const KxTest::TempDir tmp;
    const std::string tmpl = tmp.String();
    const std::string src = tmpl + "/src";
    const std::string dst = tmpl + "/dst";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before `source` opens it.
    std::ofstream(src, std::ios::binary) << std::string(100000, 'q');

    CKxPtr<CKxFileStream> source(new CKxFileStream);
    CKxPtr<CKxFileStream> target(new CKxFileStream);
    ASSERT_EQ(source->Open(QString::fromStdString(src).toStdU16String().c_str(), 1, false), Kx::KX_OK);
    ASSERT_EQ(target->Open(QString::fromStdString(dst).toStdU16String().c_str(), 2, false), Kx::KX_OK);
    CKxPtr<CKxStorageSession> session(new CKxStorageSession);
    CKxPtr<ProgressReceiver> receiver(new ProgressReceiver);
    session->SetManagerNtf(receiver);
    ASSERT_EQ(target->CopyFromStream(source, session, u"clip.mp4"), Kx::KX_OK);
    // Order and count must match exactly. The 65 fits a first step of 65536 bytes: 65536 * 100 /
    // 100000 = 65.5, cut to 65.
    EXPECT_EQ(receiver->seen, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0}, {3, 65}, {3, 100}, {4, 100}}));
    EXPECT_EQ(receiver->names.back(), u"clip.mp4");
    // Closed before the size is read, so the check sees the finished file.
    ASSERT_EQ(target->Close(), Kx::KX_OK);
    EXPECT_EQ(fs::file_size(dst), 100000u);
}

TEST(ContentWiring, ContentObjectOnTheEngineObject)
{
    CKxPtr<Item> item(new Item);
    ASSERT_EQ(item->Initialize(), Kx::KX_OK);
    uint32_t cls = 0;
    ASSERT_EQ(item->GetClass(&cls), Kx::KX_OK);
    EXPECT_EQ(cls, Kx::kClassItem);
    void* p = nullptr;
    ASSERT_EQ(item->QueryInterface(IID_IKxResourceManager, &p), Kx::KX_OK);
    // The cast matters: with several bases, the interface pointer may differ from the item's own
    // address.
    EXPECT_EQ(p, static_cast<IKxResourceManager*>(item.Get()));
    // Gives back the reference QueryInterface added; without it the final count would be 2.
    static_cast<IKxResourceManager*>(p)->Release();
    EXPECT_EQ(item->QueryInterface(IID_IKxStorageSession, &p), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    // Only `item` still holds a reference, so the refused query above must not have added one.
    EXPECT_EQ(item->RefCountForTest(), 1u);
}
