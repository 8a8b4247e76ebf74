// A phone folder's children read from the engine's store in batches while
// another session deletes children the reader has not reached yet: the
// engine's batch passes over them, and the client's read position is the
// one the engine reports after the batch. What follows the batch (a single
// read, a position query, a repositioning) goes on after the last child
// handed out and never hands one out again.
#include "PhoneClientFixture.h"

#include <functional>
#include <thread>
#include <vector>

using namespace PhoneClientTest;

namespace BatchPosition {

constexpr uint32_t kFromPhone = 1;
constexpr uint32_t kFromStore = 0;
constexpr int kFiles = 12;

class BatchPositionClient : public PhoneClient {
protected:
    // A folder of kFiles files on the phone, listed from the phone once so
    // that the engine's store holds every child; their names in the
    // store's order.
    void MakeFolder()
    {
        std::u16string folderId;
        ASSERT_EQ(phone->AddFolder(PhoneId(u"Phone memory"), u"Positions", &folderId), pd::Status::Ok);
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "p" + std::to_string(10 + i) + ".mp3";
            pd::Values v;
            v.SetString(pd::kObjectOriginalFileName, std::u16string(name.begin(), name.end()));
            v.SetGuid(pd::kObjectContentType, pd::kContentTypeGenericFile);
            v.SetUInt64(pd::kObjectSize, 1000u + static_cast<uint64_t>(i));
            std::u16string id;
            ASSERT_EQ(phone->AddObject(folderId, v, &id), pd::Status::Ok);
        }
        m_folder = At({u"MyFiles", u"Phone memory", u"Positions"});
        ASSERT_TRUE(m_folder);
        ASSERT_EQ(m_api.Children(m_folder, kFromPhone).size(), static_cast<size_t>(kFiles));
        for (const CKxPtr<IKxObject>& child : m_api.List(m_folder, kFromStore))
            m_names.push_back(Ascii(NameOf(child)));
        ASSERT_EQ(m_names.size(), static_cast<size_t>(kFiles));
    }

    // Another session, on a thread of its own, deletes the children at
    // these places of the listing.
    void DeleteElsewhere(std::vector<int> places)
    {
        std::thread other([&] {
            KxTest::ClientApi api;
            ASSERT_EQ(api.Open(), KX_OK);
            CKxPtr<IKxObjectManager> manager = ManagerOf(m_folder);
            ASSERT_TRUE(manager);
            for (const CKxPtr<IKxObject>& child : api.List(m_folder, kFromStore)) {
                const std::string name = Ascii(NameOf(child));
                for (int place : places) {
                    if (name == m_names[place]) {
                        EXPECT_EQ(manager->DeleteObject(nullptr, OidOf(child), 0), KX_OK) << name;
                    }
                }
            }
        });
        other.join();
    }

    CKxPtr<IKxObject> m_folder;
    std::vector<std::string> m_names;
};

} // namespace BatchPosition

using BatchPosition::BatchPositionClient;

TEST_F(BatchPositionClient, AfterABatchPassedOverDeletedChildrenTheWalkGoesOnAfterItsLastChild)
{
    MakeFolder();
    CKxPtr<IKxObjectEnumerator> walk;
    ASSERT_EQ(m_api.EnumObjectsBegin(m_api.Handle(), BatchPosition::kFromStore, m_folder, walk.ResetForOutput()),
              KX_OK);
    ASSERT_TRUE(walk);
    using Names = std::vector<std::string>;
    const auto batch = [&](uint32_t count) {
        CKxPtr<IKxObjectList> list;
        const Result r = walk->EnumObjectsNextN(nullptr, count, list.ResetForOutput());
        if (r != KX_OK)
            return Names{"failed " + std::to_string(static_cast<uint32_t>(r))};
        Names out;
        for (uint32_t i = 0; i < list->GetCount(); ++i) {
            CKxPtr<IKxObject> child;
            if (list->GetAt(i, child.ResetForOutput()) == KX_OK)
                out.push_back(Ascii(NameOf(child)));
        }
        return out;
    };
    const auto next = [&] {
        CKxPtr<IKxObject> child;
        const Result r = m_api.EnumObjectsNext(walk.Get(), child.ResetForOutput());
        return r == KX_OK && child ? Ascii(NameOf(child)) : "failed " + std::to_string(static_cast<uint32_t>(r));
    };
    const auto position = [&] {
        uint32_t at = 0;
        EXPECT_EQ(walk->GetPosition(nullptr, &at), KX_OK);
        return at;
    };
    const Names& n = m_names;

    EXPECT_EQ(next(), n[0]);
    // The next two go: the batch of two passes over them.
    DeleteElsewhere({1, 2});
    EXPECT_EQ(batch(2), (Names{n[3], n[4]}));
    EXPECT_EQ(position(), 5u) << "the position the engine reached";
    // A single read goes on after the batch's last child.
    EXPECT_EQ(next(), n[5]);
    DeleteElsewhere({6, 7});
    EXPECT_EQ(batch(1), Names{n[8]});
    const uint32_t reached = position();
    EXPECT_EQ(reached, 9u);
    // Set where it says it is, the walk goes on from there.
    ASSERT_EQ(walk->SetPosition(nullptr, reached), KX_OK);
    EXPECT_EQ(batch(1), Names{n[9]});
    EXPECT_EQ(next(), n[10]);
    EXPECT_EQ(m_api.EnumObjectsEnd(walk.Detach()), KX_OK);
}
