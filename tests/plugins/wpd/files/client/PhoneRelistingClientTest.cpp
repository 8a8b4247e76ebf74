// Files the phone renames or changes (with a new modified time, as a phone
// marks a change) are listed through the client library against the real
// engine as the phone now holds them: name, file name and size, on the
// listing that meets the change, after the engine starts again and after
// the phone leaves and comes back. A name holding a NUL is listed up to it.
// A folder the phone renames is listed, and found by path, under its new
// name, with its children. A re-listing of unchanged folders writes nothing
// to the engine's files. Folders renamed among each other, to a file's name
// or in case only, made again under a name another had, or moved, list
// under their ids.
#include "PhoneClientFixture.h"

#include "KxEngineProcess.h"

#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

#include <sys/stat.h>

using namespace PhoneClientTest;

namespace Relisting {

constexpr uint32_t kRelistFromPhone = 1;
constexpr uint8_t kRelistValueCopy = 1;
const PropKey kRelistFileName{Guid::FromString("{8444454e-3b9e-e047-bfee-30eddf9fd214}"), 16};
const PropKey kRelistFileSize{Guid::FromString("{8444454E-3B9E-E047-BFEE-30EDDF9FD214}"), 48};

struct Listed {
    std::u16string fileName;
    uint64_t size = ~uint64_t{0};
    bool operator==(const Listed& o) const { return fileName == o.fileName && size == o.size; }
};

class PhoneRelisting : public PhoneClient {
protected:
    void SetUp() override
    {
        PhoneClient::SetUp();
        ASSERT_EQ(phone->AddFolder(PhoneId(u"Phone memory"), u"Relisted", &m_folderId), pd::Status::Ok);
        m_a = Add(u"a.mp3", 100);
        m_b = Add(u"b.mp3", 200);
        m_c = Add(u"c.mp3", 300);
        // The phone takes no such name when a file is made; it may hold one.
        ASSERT_EQ(phone->SetValue(m_c, pd::kObjectOriginalFileName,
                                  pd::PropValue::FromString(std::u16string(u"c.mp3\0.jpg", 10))),
                  pd::Status::Ok);
    }

    std::u16string Add(const std::u16string& name, uint64_t size)
    {
        pd::Values v;
        v.SetString(pd::kObjectOriginalFileName, name);
        v.SetGuid(pd::kObjectContentType, pd::kContentTypeGenericFile);
        v.SetUInt64(pd::kObjectSize, size);
        v.SetDate(pd::kObjectDateModified, 42000.5 + static_cast<double>(++m_day));
        std::u16string id;
        EXPECT_EQ(phone->AddObject(m_folderId, v, &id), pd::Status::Ok);
        return id;
    }

    // A change on the phone: a new modified time with it.
    void Change(const std::u16string& id, const PropKey& key, pd::PropValue value)
    {
        ASSERT_EQ(phone->SetValue(id, key, std::move(value)), pd::Status::Ok);
        ASSERT_EQ(phone->SetValue(id, pd::kObjectDateModified,
                                  pd::PropValue::FromDate(43000.5 + static_cast<double>(++m_day))),
                  pd::Status::Ok);
    }

    std::map<std::u16string, Listed> List(uint32_t flags)
    {
        std::map<std::u16string, Listed> out;
        CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Relisted"});
        if (!folder)
            return out;
        for (const auto& [name, child] : m_api.Children(folder, flags)) {
            Listed l;
            CKxPtr<IKxVariant> v;
            CKxPtr<IKxString> text;
            if (Succeeded(child->GetPropertyImpl(kRelistFileName, v.ResetForOutput(), kRelistValueCopy)) && v &&
                Succeeded(v->GetString(text.ResetForOutput())) && text && text->GetBuffer())
                l.fileName.assign(text->GetBuffer(), text->GetLength());
            if (Failed(child->GetPropertyImpl(kRelistFileSize, v.ResetForOutput(), kRelistValueCopy)) || !v ||
                Failed(v->GetUInt64(&l.size)))
                l.size = ~uint64_t{0};
            out[name] = l;
        }
        return out;
    }

    std::u16string m_folderId, m_a, m_b, m_c;
    int m_day = 0;
};

std::string Describe(const std::map<std::u16string, Listed>& listed)
{
    std::string out;
    for (const auto& [name, l] : listed)
        out += Ascii(name) + " (" + Ascii(l.fileName) + ", " + std::to_string(l.size) + ") ";
    return out;
}

TEST_F(PhoneRelisting, ARenamedOrChangedFileIsListedAsThePhoneHoldsIt)
{
    std::map<std::u16string, Listed> expected{
        {u"a.mp3", {u"a.mp3", 100}}, {u"b.mp3", {u"b.mp3", 200}}, {u"c.mp3", {u"c.mp3", 300}}};
    EXPECT_EQ(List(kRelistFromPhone), expected) << Describe(List(0));
    EXPECT_EQ(List(kRelistFromPhone), expected) << "unchanged";

    // Renamed and resized on the phone while the engine runs.
    ASSERT_NO_FATAL_FAILURE(Change(m_a, pd::kObjectOriginalFileName, pd::PropValue::FromString(u"z.mp3")));
    ASSERT_NO_FATAL_FAILURE(Change(m_b, pd::kObjectSize, pd::PropValue::FromUInt64(555)));
    expected.erase(u"a.mp3");
    expected[u"z.mp3"] = {u"z.mp3", 100};
    expected[u"b.mp3"] = {u"b.mp3", 555};
    const auto met = List(kRelistFromPhone);
    EXPECT_EQ(met, expected) << "meeting the changes: " << Describe(met);
    const auto stored = List(0);
    EXPECT_EQ(stored, expected) << "stored: " << Describe(stored);

    // Changed while the engine is down: the engine that starts again knows
    // each file's record, and lists the change.
    ASSERT_EQ(m_api.Terminate(ThreadId(), 0), KX_OK);
    KxTest::EndEngineLeftRunning();
    ASSERT_NO_FATAL_FAILURE(Change(m_a, pd::kObjectOriginalFileName, pd::PropValue::FromString(u"y.mp3")));
    ASSERT_NO_FATAL_FAILURE(Change(m_c, pd::kObjectSize, pd::PropValue::FromUInt64(777)));
    ASSERT_EQ(m_api.Open(), KX_OK);
    expected.erase(u"z.mp3");
    expected[u"y.mp3"] = {u"y.mp3", 100};
    expected[u"c.mp3"] = {u"c.mp3", 777};
    const auto restarted = List(kRelistFromPhone);
    EXPECT_EQ(restarted, expected) << "after the restart: " << Describe(restarted);
    EXPECT_EQ(List(kRelistFromPhone), expected) << "unchanged after the restart";
}

// A folder the phone renames keeps its time (as phones do): a re-listing
// shows it under its new name with its id kept, with the children listed
// below it before still there under their ids, and MyFiles' path look-up
// finds it and its children by the new path and no longer by the old one;
// also when the engine was down while the phone renamed it.
TEST_F(PhoneRelisting, AFolderThePhoneRenamedIsListedUnderItsNewName)
{
    std::u16string box, plain, inside;
    ASSERT_EQ(phone->AddFolder(m_folderId, u"Box", &box), pd::Status::Ok);
    ASSERT_EQ(phone->AddFolder(m_folderId, u"Plain", &plain), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(box, u"in1.mp3", "one", {}, &inside), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(box, u"in2.mp3", "two", {}, &inside), pd::Status::Ok);

    CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Relisted"});
    ASSERT_TRUE(folder);
    auto before = m_api.Children(folder, kRelistFromPhone);
    ASSERT_TRUE(before.count(u"Box") && before.count(u"Plain"));
    const Guid boxId = OidOf(before[u"Box"]), plainId = OidOf(before[u"Plain"]);
    std::map<std::u16string, Guid> insideIds;
    for (const auto& [name, child] : m_api.Children(before[u"Box"], kRelistFromPhone))
        insideIds[name] = OidOf(child);
    ASSERT_EQ(insideIds.size(), 2u);

    auto rename = [&](const std::u16string& id, const std::u16string& name) {
        ASSERT_EQ(phone->SetValue(id, pd::kObjectOriginalFileName, pd::PropValue::FromString(name)), pd::Status::Ok);
        ASSERT_EQ(phone->SetValue(id, pd::kObjectName, pd::PropValue::FromString(name)), pd::Status::Ok);
    };
    // What a client meets: the folder's id under each name, listed from the
    // phone and from the engine's store; its children's ids below it; the
    // path look-up by the new path and by the old one.
    auto check = [&](const std::u16string& boxName, const std::u16string& plainName, const std::u16string& oldName,
                     const std::vector<std::u16string>& gone) {
        for (uint32_t flags : {kRelistFromPhone, 0u}) {
            SCOPED_TRACE(flags);
            auto listed = m_api.Children(folder, flags);
            ASSERT_TRUE(listed.count(boxName) && listed.count(plainName)) << Ascii(boxName);
            for (const std::u16string& name : gone)
                EXPECT_EQ(listed.count(name), 0u) << Ascii(name);
            EXPECT_EQ(OidOf(listed[boxName]), boxId);
            EXPECT_EQ(OidOf(listed[plainName]), plainId);
            std::map<std::u16string, Guid> below;
            for (const auto& [name, child] : m_api.Children(listed[boxName], flags))
                below[name] = OidOf(child);
            EXPECT_EQ(below, insideIds);
        }
        CKxPtr<IKxObject> myFiles = At({u"MyFiles"});
        ASSERT_TRUE(myFiles);
        struct Row {
            std::u16string path;
            Result result;
            Guid id;
        } rows[] = {
            {u"C:\\Data\\Relisted\\" + boxName + u"\\", KX_OK, boxId},
            {u"C:\\Data\\Relisted\\" + boxName + u"\\in2.mp3", KX_OK, insideIds[u"in2.mp3"]},
            {u"C:\\Data\\Relisted\\" + oldName + u"\\", EKX_NOT_FOUND, Guid()},
            {u"C:\\Data\\Relisted\\" + oldName + u"\\in2.mp3", EKX_NOT_FOUND, Guid()},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(Ascii(row.path));
            CKxPtr<CKxParamList> params(new CKxParamList());
            CKxPtr<CKxVariant> text(new CKxVariant(row.path.c_str()));
            ASSERT_EQ(params->SetParam(1, text), KX_OK);
            EXPECT_EQ(myFiles->ExecuteCommand(kPathLookup, params), row.result);
            if (row.result != KX_OK)
                continue;
            CKxPtr<IKxVariant> answer;
            CKxPtr<IKxObject> found;
            ASSERT_EQ(params->GetParam(2, answer.ResetForOutput()), KX_OK);
            ASSERT_TRUE(answer);
            ASSERT_EQ(answer->GetObject(found.ResetForOutput()), KX_OK);
            EXPECT_EQ(OidOf(found), row.id);
        }
    };

    ASSERT_NO_FATAL_FAILURE(rename(box, u"Crate"));
    ASSERT_NO_FATAL_FAILURE(check(u"Crate", u"Plain", u"Box", {u"Box"}));

    // Renamed while the engine is down.
    ASSERT_EQ(m_api.Terminate(ThreadId(), 0), KX_OK);
    KxTest::EndEngineLeftRunning();
    ASSERT_NO_FATAL_FAILURE(rename(box, u"Bin"));
    ASSERT_NO_FATAL_FAILURE(rename(plain, u"Level"));
    ASSERT_EQ(m_api.Open(), KX_OK);
    folder = At({u"MyFiles", u"Phone memory", u"Relisted"});
    ASSERT_TRUE(folder);
    ASSERT_NO_FATAL_FAILURE(check(u"Bin", u"Level", u"Crate", {u"Box", u"Crate", u"Plain"}));
}

// The engine's files (size and time of each) below its data folder.
std::map<std::string, std::pair<int64_t, int64_t>> EngineFiles()
{
    std::map<std::string, std::pair<int64_t, int64_t>> out;
    const char* data = std::getenv("XDG_DATA_HOME");
    if (!data)
        return out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
        struct stat st {};
        if (entry.is_regular_file() && ::stat(entry.path().c_str(), &st) == 0)
            out[entry.path().string()] = {st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    return out;
}

// Folders the phone has not changed, listed again from the phone, write
// nothing to the engine's files: one whose name the store keeps in another
// form (an unpaired surrogate), and one stored without a time (as an
// earlier engine stored every folder) once the listing that meets its time
// has stored it; a folder the phone renamed is written.
TEST_F(PhoneRelisting, UnchangedFoldersListedAgainWriteNothing)
{
    std::u16string plain, odd, timeless;
    ASSERT_EQ(phone->AddFolder(m_folderId, u"Plain", &plain), pd::Status::Ok);
    ASSERT_EQ(phone->AddFolder(m_folderId, u"Odd", &odd), pd::Status::Ok);
    ASSERT_EQ(phone->SetValue(odd, pd::kObjectOriginalFileName, pd::PropValue::FromString(u"odd \xD800")),
              pd::Status::Ok);
    ASSERT_EQ(phone->AddFolder(m_folderId, u"Timeless", &timeless), pd::Status::Ok);
    ASSERT_EQ(phone->RemoveValue(timeless, pd::kObjectDateModified), pd::Status::Ok);
    CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Relisted"});
    ASSERT_TRUE(folder);
    ASSERT_EQ(m_api.Children(folder, kRelistFromPhone).size(), 6u);
    ASSERT_FALSE(EngineFiles().empty());

    auto writes = [&](const char* what) {
        SCOPED_TRACE(what);
        const auto before = EngineFiles();
        EXPECT_EQ(m_api.Children(folder, kRelistFromPhone).size(), 6u);
        const auto after = EngineFiles();
        std::string changed;
        for (const auto& [path, state] : after) {
            const auto was = before.find(path);
            if (was == before.end() || was->second != state)
                changed += path + " ";
        }
        return changed;
    };
    EXPECT_EQ(writes("unchanged"), "");
    ASSERT_EQ(phone->SetValue(timeless, pd::kObjectDateModified, pd::PropValue::FromDate(44000.5)), pd::Status::Ok);
    EXPECT_NE(writes("the time first met"), "");
    EXPECT_EQ(writes("unchanged with its time"), "");
    ASSERT_EQ(phone->SetValue(plain, pd::kObjectOriginalFileName, pd::PropValue::FromString(u"Renamed")),
              pd::Status::Ok);
    EXPECT_NE(writes("renamed"), "");
    EXPECT_EQ(m_api.Children(folder, 0).count(u"Renamed"), 1u);
    EXPECT_EQ(writes("unchanged after the rename"), "");
}

// Folders the phone renames among each other (names swapped, a name taken
// by a file, in case only), deletes or moves while new ones take their old
// names: each step's listing, from the phone and then from the store, shows
// every child once under the name the phone gives now, a renamed or moved
// folder with its id kept and a new one with an id none had.
TEST_F(PhoneRelisting, FoldersRenamedMovedOrMadeAgainListUnderTheirIds)
{
    std::u16string other;
    ASSERT_EQ(phone->AddFolder(m_folderId, u"Other", &other), pd::Status::Ok);
    std::map<std::u16string, std::u16string> phoneIds; // by first name
    for (const char16_t* name : {u"A", u"B", u"C", u"D", u"E"})
        ASSERT_EQ(phone->AddFolder(m_folderId, name, &phoneIds[name]), pd::Status::Ok);
    CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Relisted"});
    ASSERT_TRUE(folder);
    using Listing = std::multiset<std::pair<std::u16string, Guid>>;
    auto list = [&](IKxObject* at, uint32_t flags) {
        Listing out;
        for (CKxPtr<IKxObject>& child : m_api.List(at, flags))
            out.emplace(NameOf(child), OidOf(child));
        return out;
    };
    std::map<std::u16string, Guid> ids; // by phone id
    Listing expected;
    for (const auto& [name, child] : m_api.Children(folder, kRelistFromPhone)) {
        expected.emplace(name, OidOf(child));
        for (const auto& [first, phoneId] : phoneIds)
            if (first == name)
                ids[phoneId] = OidOf(child);
    }
    ASSERT_EQ(ids.size(), 5u);
    CKxPtr<IKxObject> otherFolder = m_api.Children(folder, 0)[u"Other"];
    ASSERT_TRUE(otherFolder);
    std::set<Guid> everyId;
    for (const auto& entry : expected)
        everyId.insert(entry.second);

    auto rename = [&](const std::u16string& phoneId, const std::u16string& name) {
        ASSERT_EQ(phone->SetValue(phoneId, pd::kObjectOriginalFileName, pd::PropValue::FromString(name)),
                  pd::Status::Ok);
        ASSERT_EQ(phone->SetValue(phoneId, pd::kObjectName, pd::PropValue::FromString(name)), pd::Status::Ok);
    };
    auto relabel = [&](const Guid& id, const std::u16string& name) {
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            if (it->second == id) {
                expected.erase(it);
                break;
            }
        }
        if (!name.empty())
            expected.emplace(name, id);
    };
    // A new folder named `name` in Relisted: its id, new, is taken from the
    // listing that first shows it.
    std::vector<std::u16string> made;
    auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        Listing listed = list(folder, kRelistFromPhone);
        for (const std::u16string& name : made) {
            bool found = false;
            for (const auto& [n, id] : listed) {
                if (n == name && !everyId.count(id)) {
                    EXPECT_FALSE(found) << "two new " << Ascii(name);
                    found = true;
                    expected.emplace(n, id);
                    everyId.insert(id);
                }
            }
            EXPECT_TRUE(found) << "no new " << Ascii(name);
        }
        made.clear();
        EXPECT_EQ(listed, expected);
        EXPECT_EQ(list(folder, 0), expected) << "stored";
    };

    // Names swapped, and one in case only.
    ASSERT_NO_FATAL_FAILURE(rename(phoneIds[u"A"], u"B"));
    ASSERT_NO_FATAL_FAILURE(rename(phoneIds[u"B"], u"A"));
    ASSERT_NO_FATAL_FAILURE(rename(phoneIds[u"C"], u"c"));
    relabel(ids[phoneIds[u"A"]], u"B");
    relabel(ids[phoneIds[u"B"]], u"A");
    relabel(ids[phoneIds[u"C"]], u"c");
    ASSERT_NO_FATAL_FAILURE(check("swapped and in case only"));

    // A folder takes a file's name; another is renamed and a new folder
    // takes its old name.
    ASSERT_NO_FATAL_FAILURE(rename(phoneIds[u"D"], u"a.mp3"));
    relabel(ids[phoneIds[u"D"]], u"a.mp3");
    ASSERT_NO_FATAL_FAILURE(rename(phoneIds[u"C"], u"C2"));
    relabel(ids[phoneIds[u"C"]], u"C2");
    std::u16string again;
    ASSERT_EQ(phone->AddFolder(m_folderId, u"c", &again), pd::Status::Ok);
    made.push_back(u"c");
    ASSERT_NO_FATAL_FAILURE(check("a file's name, and a new folder under an old name"));

    // One deleted and made again under its name; one moved into Other
    // under a new name (the phone's object for it is new, its persistent
    // id the same) and a new folder under its name.
    ASSERT_EQ(phone->Remove(phoneIds[u"E"]), pd::Status::Ok);
    relabel(ids[phoneIds[u"E"]], u"");
    ASSERT_EQ(phone->AddFolder(m_folderId, u"E", &again), pd::Status::Ok);
    made.push_back(u"E");
    sim::SimObject moving;
    ASSERT_EQ(phone->Object(phoneIds[u"A"], &moving), pd::Status::Ok);
    std::u16string persistent;
    ASSERT_EQ(moving.values.GetString(pd::kObjectPersistentUniqueId, &persistent), pd::Status::Ok);
    ASSERT_EQ(phone->Remove(phoneIds[u"A"]), pd::Status::Ok);
    std::u16string moved;
    ASSERT_EQ(phone->AddFolder(other, u"Moved", &moved), pd::Status::Ok);
    ASSERT_EQ(phone->SetValue(moved, pd::kObjectPersistentUniqueId, pd::PropValue::FromString(persistent)),
              pd::Status::Ok);
    relabel(ids[phoneIds[u"A"]], u"");
    ASSERT_EQ(phone->AddFolder(m_folderId, u"B", &again), pd::Status::Ok);
    made.push_back(u"B");
    ASSERT_NO_FATAL_FAILURE(check("deleted, moved and made again"));
    const Listing inOther{{u"Moved", ids[phoneIds[u"A"]]}};
    EXPECT_EQ(list(otherFolder, kRelistFromPhone), inOther);
    EXPECT_EQ(list(otherFolder, 0), inOther) << "stored";
    ASSERT_NO_FATAL_FAILURE(check("unchanged"));
}

} // namespace Relisting
