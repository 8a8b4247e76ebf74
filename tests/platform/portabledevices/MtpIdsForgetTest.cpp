// A real phone's object deleted during the session: its persistent id names
// nothing any more, and a file put back at the same path with the same size
// and time (a new handle) is the same file to the engine and gets that id
// again, not a key of this session only. Over the id rule's scripted phone.

#include "KxMtpIds.h"
#include "PdTestPhones.h"

#include <map>

namespace {

using namespace PdTest;

constexpr uint32_t kForgetStorage = 0x10001;

// A phone of one storage whose objects the test adds and deletes.
class EditablePhone : public pd::MtpObjectSource {
public:
    void Put(uint32_t handle, const pd::MtpObjectFacts& facts, const std::u16string& uid = {})
    {
        m_objects[handle] = facts;
        m_uids[handle] = uid;
    }
    void Remove(uint32_t handle)
    {
        m_objects.erase(handle);
        m_uids.erase(handle);
    }

    Status Facts(uint32_t handle, pd::MtpObjectFacts* out) override
    {
        const auto it = m_objects.find(handle);
        if (it == m_objects.end())
            return Status::NotFound;
        *out = it->second;
        return Status::Ok;
    }
    std::u16string UniqueObjectId(uint32_t handle, const pd::MtpObjectFacts&) override
    {
        const auto it = m_uids.find(handle);
        return it != m_uids.end() ? it->second : std::u16string();
    }
    Status Storages(std::vector<uint32_t>* out) override
    {
        *out = {kForgetStorage};
        return Status::Ok;
    }
    std::u16string StorageKey(uint32_t) override { return u"vol-phone"; }
    Status Children(uint32_t storage, uint32_t parent, std::vector<uint32_t>* handles) override
    {
        handles->clear();
        for (const auto& [handle, f] : m_objects)
            if (f.storage == storage && f.parent == parent)
                handles->push_back(handle);
        return Status::Ok;
    }

private:
    std::map<uint32_t, pd::MtpObjectFacts> m_objects;
    std::map<uint32_t, std::u16string> m_uids;
};

pd::MtpObjectFacts FactsOf(uint32_t parent, const std::u16string& name, bool folder, uint64_t size = 0,
                           int64_t modified = 0)
{
    pd::MtpObjectFacts f;
    f.storage = kForgetStorage;
    f.parent = parent;
    f.name = name;
    f.folder = folder;
    f.size = size;
    f.modified = modified;
    return f;
}

} // namespace

TEST(MtpIdsForget, ADeletedObjectsIdNamesNothingAndTheSameFilePutBackGetsItAgain)
{
    // With the phone's identifier the id follows it; without, the path key.
    struct Case {
        const char* what;
        std::u16string uid;
    };
    for (const Case& c : {Case{"by path", u""}, Case{"by identifier", u"a1b2c3d4e5f6"}}) {
        SCOPED_TRACE(c.what);
        EditablePhone phone;
        constexpr uint32_t kMusic = 1, kSong = 2, kSongAgain = 9;
        const pd::MtpObjectFacts song = FactsOf(kMusic, u"a.mp3", false, 4000, 1700000000);
        phone.Put(kMusic, FactsOf(0, u"Music", true));
        phone.Put(kSong, song, c.uid);
        pd::MtpIdRule rule(&phone, 42);
        const std::u16string id = rule.IdOf(kSong);
        ASSERT_FALSE(id.empty());
        ASSERT_EQ(id.rfind(u"mtp-session-", 0), std::u16string::npos) << "a stable id to begin with";

        // Deleted: the id names nothing, however the rule looks for it.
        phone.Remove(kSong);
        rule.Forget(kSong);
        uint32_t handle = 0;
        EXPECT_FALSE(rule.HandleOf(id, &handle)) << "the deleted file's id names handle " << handle;

        // Put back as it was, under a new handle: the same id, found again.
        phone.Put(kSongAgain, song, c.uid);
        EXPECT_TRUE(rule.IdOf(kSongAgain) == id) << "the file put back has another id";
        handle = 0;
        EXPECT_TRUE(rule.HandleOf(id, &handle));
        EXPECT_EQ(handle, kSongAgain);
    }
}
