// The id cache, delete, copy and move, property updates, credentials and
// the device family.
#include "GatewayFixture.h"

#include "KxArray.h"
#include "KxPropIdList.h"
#include "KxSimControl.h"

#include <atomic>
#include <thread>

namespace GatewayTest {
namespace {

// Drives the gateway against a simulated phone and judges it three ways: by the result code, by
// what the phone then holds, and by how many calls of a kind the phone counted. Tests hand the
// gateway framework objects that carry a persistent id, and the gateway turns that into a phone id
// from its cache or by asking the phone. The call counts keep running through a test, so most
// checks compare against a reading taken just before the step of interest. Where order matters,
// faults are set before the call they should hit, and a cache entry is made before a test forgets
// it.
class GatewayObjects : public GatewayFixture {
protected:
    // A framework object standing for the phone object `id`.
    CKxPtr<IKxObject> ObjectFor(const std::u16string& id, uint32_t cls, const std::u16string& name = {})
    {
        CKxPtr<IKxObject> o(new CKxGenObject());
        EXPECT_EQ(o->SetClass(cls), KX_OK);
        // The object gets the persistent id and not the phone id itself, so the phone id has to be
        // looked up before the phone can be addressed.
        CKxPtr<CKxVariant> persistent(new CKxVariant(PersistentIdOf(id).c_str()));
        EXPECT_EQ(o->SetProperty(kKxPersistentIdKey, persistent), KX_OK);
        // Without a name the property stays absent, so a test that passes none also shows that the
        // call works from the persistent id alone.
        if (!name.empty()) {
            CKxPtr<CKxVariant> text(new CKxVariant(name.c_str()));
            EXPECT_EQ(o->SetProperty(cls == kClassItem ? kKxFileNameKey : kKxFolderNameKey, text), KX_OK);
        }
        return o;
    }
};

uint64_t Calls(sim::SimPhone& phone, sim::SimCall call) { return phone.Calls(call); }

TEST_F(GatewayObjects, ASecondLookUpOfAnObjectMakesNoPhoneCall)
{
    std::u16string id;
    ASSERT_EQ(phone->AddFile(music, u"c.mp3", "x", {}, &id), pd::Status::Ok);
    CKxPtr<IKxObject> item = ObjectFor(id, kClassItem);
    CKxString first, second;
    ASSERT_EQ(gateway->GetObjectId(item, &first), KX_OK);
    EXPECT_EQ(std::u16string(first.GetBuffer()), id);
    // The count of 1 covers the setup too: neither adding the file nor building the object may
    // raise it.
    const uint64_t calls = Calls(*phone, sim::SimCall::PersistentIds);
    EXPECT_EQ(calls, 1u);
    ASSERT_EQ(gateway->GetObjectId(item, &second), KX_OK);
    EXPECT_EQ(std::u16string(second.GetBuffer()), id);
    EXPECT_EQ(Calls(*phone, sim::SimCall::PersistentIds), calls);

    // Forgetting by either id makes the next look-up ask the phone again.
    EXPECT_EQ(gateway->ForgetObjectId(id.c_str()), KX_OK);
    // This look-up also fills the cache again, so the forget by persistent id below has an entry
    // to remove. The count goes from 1 to 2 here and to 3 after the second forget.
    ASSERT_EQ(gateway->GetObjectId(item, &second), KX_OK);
    EXPECT_EQ(Calls(*phone, sim::SimCall::PersistentIds), calls + 1);
    EXPECT_EQ(gateway->ForgetPersistentId(PersistentIdOf(id).c_str()), KX_OK);
    ASSERT_EQ(gateway->GetObjectId(item, &second), KX_OK);
    EXPECT_EQ(Calls(*phone, sim::SimCall::PersistentIds), calls + 2);
    // Nothing to forget is no failure; no text is.
    EXPECT_EQ(gateway->ForgetObjectId(u"no such id"), KX_OK);
    EXPECT_EQ(gateway->ForgetObjectId(nullptr), EKX_INVALID_POINTER);
    EXPECT_EQ(gateway->CacheObjectId(nullptr, u"x"), EKX_INVALID_PARAMETER);

    CKxPtr<IKxObject> unknown(new CKxGenObject());
    CKxPtr<CKxVariant> text(new CKxVariant(u"not on this phone"));
    ASSERT_EQ(unknown->SetProperty(kKxPersistentIdKey, text), KX_OK);
    // A persistent id the phone does not know is reported as an error, not as success with an
    // empty id.
    EXPECT_EQ(gateway->GetObjectId(unknown, &second), EKX_NOT_AVAILABLE);
}

// Forgetting one phone id leaves the other entries; a cached id that is
// replaced no longer answers for its old phone id.
TEST_F(GatewayObjects, TheCacheKeepsItsReverseIndexInStep)
{
    CKxPtr<IKxObject> a(new CKxGenObject()), b(new CKxGenObject());
    CKxPtr<CKxVariant> pa(new CKxVariant(u"pa")), pb(new CKxVariant(u"pb"));
    ASSERT_EQ(a->SetProperty(kKxPersistentIdKey, pa), KX_OK);
    ASSERT_EQ(b->SetProperty(kKxPersistentIdKey, pb), KX_OK);
    // The phone holds no object for pa or pb, so a right answer can only come from the cache and a
    // miss shows as EKX_NOT_AVAILABLE.
    ASSERT_EQ(gateway->CacheObjectId(u"pa", u"w1"), KX_OK);
    ASSERT_EQ(gateway->CacheObjectId(u"pb", u"w2"), KX_OK);
    ASSERT_EQ(gateway->CacheObjectId(u"pa", u"w3"), KX_OK);
    ASSERT_EQ(gateway->ForgetObjectId(u"w1"), KX_OK); // no longer pa's: nothing goes
    CKxString out;
    ASSERT_EQ(gateway->GetObjectId(a, &out), KX_OK);
    EXPECT_EQ(std::u16string(out.GetBuffer()), u"w3");
    ASSERT_EQ(gateway->ForgetObjectId(u"w3"), KX_OK);
    EXPECT_EQ(gateway->GetObjectId(a, &out), EKX_NOT_AVAILABLE);
    ASSERT_EQ(gateway->GetObjectId(b, &out), KX_OK);
    EXPECT_EQ(std::u16string(out.GetBuffer()), u"w2");
    // The single call is the look-up of pa after w3 was forgotten. The answers w3 and w2 came from
    // the cache.
    EXPECT_EQ(Calls(*phone, sim::SimCall::PersistentIds), 1u);
}

// The backup thread uses the cache beside the engine's commands: entries
// added and forgotten on several threads while the phone is reopened (which
// empties the cache) leave it whole.
TEST_F(GatewayObjects, TheCacheStaysWholeUnderThreads)
{
    CKxPtr<CKxData> certificate(new CKxData()), key(new CKxData());
    ASSERT_EQ(certificate->Assign(4, "cert"), KX_OK);
    ASSERT_EQ(key->Assign(3, "key"), KX_OK);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !stop.load(); i = (i + 1) % 500) {
                // Persistent ids are separate per thread, for example p2000 to p2499 for thread 2,
                // while the phone ids w0 to w499 are shared by all four. One thread's forget can
                // therefore hit an entry another thread has just added.
                const std::u16string p = u"p" + U16(std::to_string(t * 1000 + i));
                const std::u16string w = u"w" + U16(std::to_string(i));
                IgnoreResult(gateway->CacheObjectId(p.c_str(), w.c_str())); // may meet the phone closed for a reopen
                IgnoreResult(gateway->ForgetObjectId(w.c_str()));            // answers 0 either way
                IgnoreResult(gateway->ForgetPersistentId(p.c_str()));        // answers 0 either way
            }
        });
    }
    // The check must not be a fatal one: leaving the test here would destroy threads that are
    // still joinable, which ends the whole process.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(gateway->SetDrmCredentials(certificate, key), KX_OK);
    // The loops end only on this flag, so it has to be set before the joins or they would wait
    // forever.
    stop = true;
    for (auto& t : threads)
        t.join();
    // Still a working cache.
    CKxPtr<IKxObject> item(new CKxGenObject());
    CKxPtr<CKxVariant> text(new CKxVariant(u"pz"));
    ASSERT_EQ(item->SetProperty(kKxPersistentIdKey, text), KX_OK);
    // The worker threads only used p followed by a number, so no entry of theirs can stand in for
    // pz.
    ASSERT_EQ(gateway->CacheObjectId(u"pz", u"wz"), KX_OK);
    CKxString out;
    ASSERT_EQ(gateway->GetObjectId(item, &out), KX_OK);
    EXPECT_EQ(std::u16string(out.GetBuffer()), u"wz");
}

TEST_F(GatewayObjects, ABusyPhoneIsAskedOnceMoreToDelete)
{
    std::u16string id;
    ASSERT_EQ(phone->AddFile(music, u"d.mp3", "x", {}, &id), pd::Status::Ok);
    CKxPtr<IKxObject> item = ObjectFor(id, kClassItem);
    // One busy answer is used up by the first attempt and the second goes through, which gives the
    // two Delete calls counted below.
    ASSERT_EQ(phone->SetFaults("busy delete 1"), pd::Status::Ok);
    EXPECT_EQ(gateway->DeleteObject(item, false), KX_OK);
    EXPECT_EQ(Calls(*phone, sim::SimCall::Delete), 2u);
    EXPECT_TRUE(Child(u"d.mp3").empty());

    // Busy twice: the second answer is the result, and the object stays.
    ASSERT_EQ(phone->AddFile(music, u"e.mp3", "x", {}, &id), pd::Status::Ok);
    // AddFile has overwritten id, and the old item still carries the persistent id of the deleted
    // file, so a new one is needed.
    item = ObjectFor(id, kClassItem);
    // Two busy answers use up both attempts. A third attempt would have succeeded, so EKX_BUSY
    // also shows that there is none.
    ASSERT_EQ(phone->SetFaults("busy delete 2"), pd::Status::Ok);
    EXPECT_EQ(gateway->DeleteObject(item, false), EKX_BUSY);
    EXPECT_FALSE(Child(u"e.mp3").empty());
}

TEST_F(GatewayObjects, CopyAndMoveFindTheFileAgainAndRefuseFolders)
{
    std::u16string pictures, file, sub;
    ASSERT_EQ(phone->Find(u"Phone memory/Pictures", &pictures), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(music, u"m.mp3", "bytes", {}, &file), pd::Status::Ok);
    ASSERT_EQ(phone->AddFolder(music, u"sub", &sub), pd::Status::Ok);
    CKxPtr<IKxObject> target = ObjectFor(pictures, kClassContainer);
    CKxPtr<IKxObject> folderItem = ObjectFor(sub, kClassContainer);
    Guid out;
    // The third argument selects the operation: false copies, true moves.
    EXPECT_EQ(gateway->CopyOrMoveObject(folderItem, target, false, &out), EKX_NOT_SUPPORTED);

    CKxPtr<IKxObject> item = ObjectFor(file, kClassItem, u"m.mp3");
    ASSERT_EQ(gateway->CopyOrMoveObject(item, target, false, &out), KX_OK);
    std::u16string copy;
    ASSERT_EQ(phone->Find(u"Phone memory/Pictures/m.mp3", &copy), pd::Status::Ok);
    // The id handed back belongs to the new object in the target folder, not to the source.
    EXPECT_EQ(out, NameIdOf(copy));
    EXPECT_FALSE(Child(u"m.mp3").empty());

    std::u16string videos;
    ASSERT_EQ(phone->Find(u"Phone memory/Videos", &videos), pd::Status::Ok);
    target = ObjectFor(videos, kClassContainer);
    // The same item serves again because the copy left its source in place, so its persistent id
    // still leads to the file in the music folder.
    ASSERT_EQ(gateway->CopyOrMoveObject(item, target, true, &out), KX_OK);
    EXPECT_TRUE(Child(u"m.mp3").empty());
    std::u16string moved;
    ASSERT_EQ(phone->Find(u"Phone memory/Videos/m.mp3", &moved), pd::Status::Ok);
    EXPECT_EQ(out, NameIdOf(moved));
}

TEST_F(GatewayObjects, ARenamedFileIsFoundAgainUnderItsParent)
{
    std::u16string file;
    ASSERT_EQ(phone->AddFile(music, u"old.mp3", "bytes", {}, &file), pd::Status::Ok);
    // The item pairs the persistent id of old.mp3 with the new name. The name alone is not the
    // whole request: the list stored under kKeyStoredIds2 below says which property changed.
    CKxPtr<IKxObject> item = ObjectFor(file, kClassItem, u"new name.mp3");
    CKxPtr<CKxPropIdList> changed(new CKxPropIdList());
    ASSERT_EQ(changed->Add(kKxFileNameKey), KX_OK);
    CKxPtr<CKxVariant> list(new CKxVariant());
    ASSERT_EQ(list->SetPropIdList(changed), KX_OK);
    ASSERT_EQ(item->SetProperty(kKeyStoredIds2, list), KX_OK);
    CKxPtr<IKxObject> parent = ObjectFor(music, kClassContainer);

    Guid out;
    ASSERT_EQ(gateway->UpdateObjectProperties(item, &out, parent), KX_OK);
    const std::u16string renamed = Child(u"new name.mp3");
    ASSERT_FALSE(renamed.empty());
    EXPECT_TRUE(Child(u"old.mp3").empty());
    EXPECT_EQ(out, NameIdOf(renamed));

    // A bad new name is refused before the phone is asked.
    CKxPtr<CKxVariant> bad(new CKxVariant(u" lead.mp3"));
    // The stored list still names the file name as changed, so this second update attempts a
    // rename again, now to a name with a leading space.
    ASSERT_EQ(item->SetProperty(kKxFileNameKey, bad), KX_OK);
    EXPECT_EQ(gateway->UpdateObjectProperties(item, &out, parent), EKX_INVALID_FILE_NAME);
    EXPECT_FALSE(Child(u"new name.mp3").empty());
}

TEST_F(GatewayObjects, CredentialsReopenThePhoneAndEmptyTheCache)
{
    EXPECT_EQ(gateway->CheckDrmCredentials(), EKX_DRM_NO_CREDENTIALS_SET);
    CKxPtr<CKxData> certificate(new CKxData()), key(new CKxData());
    ASSERT_EQ(certificate->Assign(4, "cert"), KX_OK);
    ASSERT_EQ(key->Assign(3, "key"), KX_OK);
    // Certificate and key go together; one without the other is refused.
    EXPECT_EQ(gateway->SetDrmCredentials(certificate, nullptr), EKX_INVALID_PARAMETER);

    std::u16string id;
    ASSERT_EQ(phone->AddFile(music, u"k.mp3", "x", {}, &id), pd::Status::Ok);
    CKxPtr<IKxObject> item = ObjectFor(id, kClassItem);
    CKxString out;
    // Puts the id in the cache, so that the look-up after the reopen can show the entry is gone.
    ASSERT_EQ(gateway->GetObjectId(item, &out), KX_OK);

    // Not while a transfer runs.
    gateway->BeginTransfer();
    EXPECT_EQ(gateway->SetDrmCredentials(certificate, key), EKX_BUSY);
    // The transfer must be ended before the next attempt, which would otherwise be refused as busy
    // too. The check after it shows that the refused credentials were not kept.
    gateway->EndTransfer();
    EXPECT_EQ(gateway->CheckDrmCredentials(), EKX_DRM_NO_CREDENTIALS_SET);

    const uint64_t opens = Calls(*phone, sim::SimCall::Open);
    ASSERT_EQ(gateway->SetDrmCredentials(certificate, key), KX_OK);
    EXPECT_EQ(gateway->CheckDrmCredentials(), KX_OK);
    EXPECT_EQ(Calls(*phone, sim::SimCall::Open), opens + 1);
    // Read after the reopen, so that the one extra call can only come from the look-up that
    // follows.
    const uint64_t lookUps = Calls(*phone, sim::SimCall::PersistentIds);
    ASSERT_EQ(gateway->GetObjectId(item, &out), KX_OK);
    EXPECT_EQ(Calls(*phone, sim::SimCall::PersistentIds), lookUps + 1) << "the cache was emptied";
    EXPECT_EQ(std::u16string(out.GetBuffer()), id);

    Guid family, format;
    ASSERT_EQ(gateway->GetDeviceFamily(&family), KX_OK);
    ASSERT_EQ(device->GetFormat(&format), KX_OK);
    // The device family is the same identifier the device reports as its format.
    EXPECT_EQ(family, format);
    EXPECT_EQ(gateway->GetDeviceFamily(nullptr), EKX_INVALID_PARAMETER);
}

TEST_F(GatewayObjects, AClosedPhoneAnswersNotInitialized)
{
    std::shared_ptr<pd::Content> content;
    // Succeeds while the phone is open, so the failure of the same call below comes from closing
    // it.
    ASSERT_EQ(gateway->GetContent(&content), KX_OK);
    ASSERT_EQ(device->Uninitialize(), KX_OK);
    EXPECT_EQ(gateway->GetContent(&content), EKX_NOT_INITIALIZED);
    std::shared_ptr<pd::Properties> properties;
    EXPECT_EQ(gateway->GetProperties(&properties), EKX_NOT_INITIALIZED);
    EXPECT_EQ(gateway->FindChildByName(music.c_str(), u"x", nullptr, nullptr, nullptr), EKX_NOT_INITIALIZED);
    EXPECT_EQ(gateway->CheckDrmCredentials(), EKX_NOT_INITIALIZED);
    // Both ids are given, so the refusal is due to the closed phone and not to a missing argument.
    EXPECT_EQ(gateway->CacheObjectId(u"a", u"b"), EKX_NOT_INITIALIZED);
    CKxPtr<IKxObject> item = FileItem(u"x.mp3", LocalFile(10));
    EXPECT_EQ(Create(item), EKX_NOT_INITIALIZED);
}

} // namespace
} // namespace GatewayTest
