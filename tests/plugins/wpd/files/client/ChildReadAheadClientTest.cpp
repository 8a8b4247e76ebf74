// A phone folder's children read through the client library one at a time
// (one command per child) or in batches, while something else changes a
// child the reader has not reached yet: another session's listing that meets the phone's
// rename, change, removal or addition, another session's delete or property
// write through its own objects, or a write to the engine's file by another
// connection. Every child is read as it stands when it is read: the
// engine, which reads records ahead of such readers (the next children of a
// reader of one at a time, the next batch of a reader of batches), never
// answers from what it read before the change.
#include "PhoneClientFixture.h"

#include "KxSqliteTool.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

using namespace PhoneClientTest;

namespace ReadAhead {

constexpr uint32_t kFromPhone = 1;
constexpr uint32_t kFromStore = 0;
constexpr uint8_t kValueCopy = 1;
constexpr uint8_t kEngineValue = 2;
constexpr int kFiles = 40;
// Children read before the change (one batch), and the one changed: in the
// next batch, well inside what a reader of one child at a time may have had
// read ahead of i
constexpr uint32_t kReadFirst = 4;
constexpr uint32_t kBatch = kReadFirst;
constexpr uint32_t kChanged = 6;
const PropKey kFileSize{Guid::FromString("{8444454E-3B9E-E047-BFEE-30EDDF9FD214}"), 48};
// A property no plug-in describes: stored as the client writes i
const PropKey kMark{Guid::FromString("{3a8f0c52-6d1e-4b97-a0c4-81e5f2d7b936}"), 16};

// What one read answered.
struct Read {
    Result result = EKX_UNKNOWN_ERROR;
    std::u16string name;
    uint64_t size = 0;
    std::u16string mark;
    bool operator==(const Read& o) const
    {
        return result == o.result && name == o.name && size == o.size && mark == o.mark;
    }
};

std::string Describe(const Read& r)
{
    char result[16];
    std::snprintf(result, sizeof result, "%08x", static_cast<unsigned>(r.result));
    return std::string(result) + " " + Ascii(r.name) + " " + std::to_string(r.size) + " " + Ascii(r.mark);
}

Read ReadOf(Result result, IKxObject* child)
{
    Read r;
    r.result = result;
    if (Failed(result) || !child)
        return r;
    r.name = NameOf(child);
    CKxPtr<IKxVariant> v;
    if (Succeeded(child->GetPropertyImpl(kFileSize, v.ResetForOutput(), kValueCopy)) && v)
        IgnoreResult(v->GetUInt64(&r.size)); // no size reads as 0
    CKxPtr<IKxString> text;
    if (Succeeded(child->GetPropertyImpl(kMark, v.ResetForOutput(), kValueCopy)) && v
        && Succeeded(v->GetString(text.ResetForOutput())) && text && text->GetBuffer())
        r.mark.assign(text->GetBuffer(), text->GetLength());
    return r;
}

class ChildReadAhead : public PhoneClient {
protected:
    // A folder "Ahead<n>" of kFiles files named "<n>f<i>.mp3" on the phone,
    // listed from the phone once, so that from here on the engine's store
    // holds every child and a listing from the store reads their records.
    void MakeFolder(int n)
    {
        m_before.clear();
        const std::string folder = "Ahead" + std::to_string(n);
        m_folderName.assign(folder.begin(), folder.end());
        ASSERT_EQ(phone->AddFolder(PhoneId(u"Phone memory"), m_folderName, &m_folderId), pd::Status::Ok);
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = std::to_string(n) + "f" + std::to_string(10 + i) + ".mp3";
            pd::Values v;
            v.SetString(pd::kObjectOriginalFileName, std::u16string(name.begin(), name.end()));
            v.SetGuid(pd::kObjectContentType, pd::kContentTypeGenericFile);
            v.SetUInt64(pd::kObjectSize, 1000u + static_cast<uint64_t>(i));
            v.SetDate(pd::kObjectDateModified, 42000.5 + i);
            std::u16string id;
            ASSERT_EQ(phone->AddObject(m_folderId, v, &id), pd::Status::Ok);
        }
        m_folder = At({u"MyFiles", u"Phone memory", m_folderName});
        ASSERT_TRUE(m_folder);
        ASSERT_EQ(m_api.Children(m_folder, kFromPhone).size(), static_cast<size_t>(kFiles));
        for (const CKxPtr<IKxObject>& child : m_api.List(m_folder, kFromStore))
            m_before.push_back(ReadOf(KX_OK, child));
        ASSERT_EQ(m_before.size(), static_cast<size_t>(kFiles));
    }

    // Runs `body` on a thread of its own, which has a session of its own.
    static void InOtherSession(const std::function<void(KxTest::ClientApi&)>& body)
    {
        std::thread other([&] {
            KxTest::ClientApi api;
            ASSERT_EQ(api.Open(), KX_OK);
            body(api);
        });
        other.join();
    }

    // The changed child as the phone holds it, and as the other session lists i
    std::u16string ChangedPhoneId()
    {
        return PhoneId(u"Phone memory/" + m_folderName + u"/" + m_before[kChanged].name);
    }
    CKxPtr<IKxObject> ChildIn(KxTest::ClientApi& api, const std::u16string& name)
    {
        for (const CKxPtr<IKxObject>& child : api.List(m_folder, kFromStore))
            if (NameOf(child) == name)
                return child;
        ADD_FAILURE() << "no child " << Ascii(name);
        return {};
    }

    // The engine's object file that holds the folder's children (found by
    // the changed child's name).
    std::string EngineFile()
    {
        const char* data = std::getenv("XDG_DATA_HOME");
        if (!data)
            return {};
        const std::string name = Ascii(m_before[kChanged].name);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
            const std::string path = entry.path().string();
            if (!entry.is_regular_file() || path.ends_with("_res") || path.ends_with("_cl")
                || path.ends_with("-journal"))
                continue;
            if (KxTest::SqliteCount(path, "SELECT count(*) FROM ptable WHERE string='" + name + "'") > 0)
                return path;
        }
        return {};
    }

    // Reads the children from the store, one at a time or in batches of
    // kBatch, `change` made after the first kReadFirst: what each read
    // answered, in order (a batch passes over a child it finds gone).
    std::vector<Read> ReadAcross(bool batches, const std::function<void()>& change)
    {
        std::vector<Read> out;
        CKxPtr<IKxObjectEnumerator> e;
        EXPECT_EQ(m_api.EnumObjectsBegin(m_api.Handle(), kFromStore, m_folder, e.ResetForOutput()), KX_OK);
        if (!e)
            return out;
        uint32_t count = 0;
        EXPECT_EQ(e->GetCount(nullptr, &count), KX_OK);
        EXPECT_EQ(count, static_cast<uint32_t>(kFiles));
        for (uint32_t i = 0; batches && out.size() < count; ++i) {
            if (i == 1)
                change();
            CKxPtr<IKxObjectList> list;
            const Result r = e->EnumObjectsNextN(nullptr, kBatch, list.ResetForOutput());
            EXPECT_EQ(r, KX_OK) << "batch " << i;
            if (Failed(r) || !list || list->GetCount() == 0)
                break;
            for (uint32_t k = 0; k < list->GetCount(); ++k) {
                CKxPtr<IKxObject> child;
                const Result got = list->GetAt(k, child.ResetForOutput());
                out.push_back(ReadOf(got, child));
            }
        }
        for (uint32_t i = 0; !batches && i < count; ++i) {
            if (i == kReadFirst)
                change();
            CKxPtr<IKxObject> child;
            const Result r = m_api.EnumObjectsNext(e.Get(), child.ResetForOutput());
            out.push_back(ReadOf(r, child));
        }
        EXPECT_EQ(m_api.EnumObjectsEnd(e.Detach()), KX_OK);
        return out;
    }

    std::u16string m_folderName, m_folderId;
    CKxPtr<IKxObject> m_folder;
    std::vector<Read> m_before;
};

TEST_F(ChildReadAhead, AChildChangedAfterTheReaderBeganIsReadAsItNowStands)
{
    struct Case {
        const char* what;
        // Makes the change; answers what the changed child now reads as.
        std::function<Read(const Read& was)> change;
    };
    const auto refreshedByOther = [&] {
        InOtherSession([&](KxTest::ClientApi& api) { api.Children(m_folder, kFromPhone); });
    };
    const auto newDate = [&](const std::u16string& id) {
        ASSERT_EQ(phone->SetValue(id, pd::kObjectDateModified, pd::PropValue::FromDate(45000.5)), pd::Status::Ok);
    };
    const std::vector<Case> cases{
        {"renamed on the phone, met by another session's listing",
         [&](const Read& was) {
             const std::u16string id = ChangedPhoneId();
             EXPECT_EQ(phone->SetValue(id, pd::kObjectOriginalFileName, pd::PropValue::FromString(u"renamed.mp3")),
                       pd::Status::Ok);
             newDate(id);
             refreshedByOther();
             Read now = was;
             now.name = u"renamed.mp3";
             return now;
         }},
        {"resized on the phone, met by another session's listing",
         [&](const Read& was) {
             const std::u16string id = ChangedPhoneId();
             EXPECT_EQ(phone->SetValue(id, pd::kObjectSize, pd::PropValue::FromUInt64(777777)), pd::Status::Ok);
             newDate(id);
             refreshedByOther();
             Read now = was;
             now.size = 777777;
             return now;
         }},
        {"removed from the phone, met by another session's listing",
         [&](const Read&) {
             EXPECT_EQ(phone->Remove(ChangedPhoneId()), pd::Status::Ok);
             refreshedByOther();
             Read gone;
             gone.result = EKX_NOT_FOUND;
             return gone;
         }},
        {"a file added on the phone, met by another session's listing",
         [&](const Read& was) {
             std::u16string id;
             EXPECT_EQ(phone->AddFile(m_folderId, m_folderName + u"added.mp3", "added", {}, &id),
                       pd::Status::Ok);
             refreshedByOther();
             return was;
         }},
        {"deleted by another session",
         [&](const Read& was) {
             InOtherSession([&](KxTest::ClientApi& api) {
                 CKxPtr<IKxObject> child = ChildIn(api, was.name);
                 CKxPtr<IKxObjectManager> manager = ManagerOf(m_folder);
                 ASSERT_TRUE(child && manager);
                 EXPECT_EQ(manager->DeleteObject(nullptr, OidOf(child), 0), KX_OK);
             });
             Read gone;
             gone.result = EKX_NOT_FOUND;
             return gone;
         }},
        {"a property written by another session",
         [&](const Read& was) {
             InOtherSession([&](KxTest::ClientApi& api) {
                 CKxPtr<IKxObject> child = ChildIn(api, was.name);
                 ASSERT_TRUE(child);
                 CKxPtr<CKxVariant> mark(new CKxVariant(u"marked"));
                 EXPECT_EQ(child->SetPropertyImpl(kMark, mark, kEngineValue), KX_OK);
             });
             Read now = was;
             now.mark = u"marked";
             return now;
         }},
        {"renamed in the engine's file by another connection",
         [&](const Read& was) {
             const std::string file = EngineFile();
             EXPECT_FALSE(file.empty());
             EXPECT_EQ(KxTest::SqliteWrite(file, "UPDATE ptable SET string='direct.mp3' WHERE string='"
                                                     + Ascii(was.name) + "'"),
                       "");
             Read now = was;
             now.name = u"direct.mp3";
             return now;
         }},
    };
    int n = 0;
    for (const bool batches : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (batches ? ", read in batches" : ", read one at a time"));
            // Each case on a folder of its own.
            ASSERT_NO_FATAL_FAILURE(MakeFolder(n++));

            std::vector<Read> expected = m_before;
            const std::vector<Read> read
                = ReadAcross(batches, [&] { expected[kChanged] = c.change(m_before[kChanged]); });
            // A batch passes over a child gone since the listing began.
            if (batches)
                std::erase_if(expected, [](const Read& r) { return r.result == EKX_NOT_FOUND; });
            ASSERT_EQ(read.size(), expected.size());
            for (size_t i = 0; i < read.size(); ++i)
                EXPECT_EQ(read[i], expected[i]) << "child " << i << ": read " << Describe(read[i]) << ", stands as "
                                                << Describe(expected[i]);
        }
    }
}

} // namespace ReadAhead
