// A client on libKxAPI changes a simulated phone's folders through the real
// engine: deletes plain and whole, copies and moves by flags, a new folder,
// and the path look-up command of MyFiles.
#include "ClientTestInstall.h"
#include "KxApiLoader.h"
#include "KxGenObject.h"
#include "KxObjectManagerItf.h"
#include "KxParamList.h"
#include "KxSimControl.h"
#include "KxString.h"
#include "KxTestWait.h"
#include "KxVariant.h"
#include "PdTestPhones.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <map>

using namespace Kx;
namespace pd = Kx::Platform::pd;
namespace sim = Kx::Platform::pd::sim;

namespace {

const Guid kWpdBusClassId = Guid::FromString("{C6914BF3-E021-ACE9-3E43-F2377036E696}");
const PropKey kFolderName{Guid::FromString("{16cddd7c-bb39-ce4a-b974-4b3eb2f741b6}"), 16};
const PropKey kPathLookup{Guid::FromString("{06F04085-B352-A24F-879D-D70339BF9C75}"), 0x10};
const PropKey kPersistentId{Guid::FromString("{6C37487F-F09A-6A08-BCC8-521112CC4381}"), 1936};

const Guid kRootStorageId = Guid::FromString("{A61BF635-6CAB-E84C-8376-E60D2D6BE8FA}");
const Guid kRootObjectId = Guid::FromString("{02CFEDE0-D4A2-F943-8A8E-D590C3A96A8F}");

// Names in failure messages (the tests' names are ASCII).
std::string Ascii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

uint32_t ThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

std::u16string NameOf(IKxObject* object)
{
    CKxPtr<IKxString> name;
    if (!object || Failed(object->GetName(name.ResetForOutput())) || !name || !name->GetBuffer())
        return {};
    return name->GetBuffer();
}

Guid OidOf(IKxObject* object)
{
    Guid id;
    EXPECT_EQ(object->GetOid(&id), KX_OK);
    return id;
}

class Api : public KxApiLoader {
public:
    Api() : KxApiLoader(KX_API_LIBRARY) {}
};

class PhoneClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_install.Ready());
        sim::PhoneOptions o;
        o.devicePath = u"sim:client";
        o.contacts = false;
        o.icon = false;
        phone = m_phones.Make("client", o);
        ASSERT_TRUE(phone);
        ::setenv(pd::kSimulatedPhonesEnv, m_phones.Path().c_str(), 1);
        ASSERT_TRUE(m_api.Loaded()) << ::dlerror();
        ASSERT_EQ(m_api.Initialize(10, &m_handle), KX_OK);
    }
    void TearDown() override
    {
        if (m_api.Loaded())
            IgnoreResult(m_api.Terminate(ThreadId(), 0)); // nothing left is fine too
        ::unsetenv(pd::kSimulatedPhonesEnv);
    }

    std::map<std::u16string, CKxPtr<IKxObject>> Children(IKxObject* parent, uint32_t flags = 1)
    {
        std::map<std::u16string, CKxPtr<IKxObject>> out;
        CKxPtr<IKxObjectEnumerator> e;
        EXPECT_EQ(m_api.EnumObjectsBegin(m_handle, flags, parent, e.ResetForOutput()), KX_OK);
        if (!e)
            return out;
        CKxPtr<IKxObject> child;
        while (m_api.EnumObjectsNext(e.Get(), child.ResetForOutput()) == KX_OK && child)
            out[NameOf(child)] = child;
        EXPECT_EQ(m_api.EnumObjectsEnd(e.Detach()), KX_OK);
        return out;
    }
    CKxPtr<IKxObject> At(const std::vector<std::u16string>& path)
    {
        Guid device;
        EXPECT_EQ(MakeNameId(u"sim:client", &device), KX_OK);
        CKxPtr<IKxObject> at;
        // The phone is there once a listing of the bus has seen it.
        EXPECT_TRUE(KxTest::WaitUntil("the phone is listed", [&] {
            CKxPtr<IKxObject> root, bus;
            if (Succeeded(m_api.GetObject(m_handle, kRootStorageId, kRootObjectId, root.ResetForOutput())) && root)
                Children(root, 0);
            if (Succeeded(m_api.GetObject(m_handle, kRootStorageId, kWpdBusClassId, bus.ResetForOutput())) && bus)
                Children(bus);
            return Succeeded(m_api.GetObject(m_handle, kWpdBusClassId, device, at.ResetForOutput())) && at;
        }));
        for (const std::u16string& name : path) {
            if (!at)
                return {};
            auto children = Children(at);
            auto found = children.find(name);
            if (found == children.end()) {
                ADD_FAILURE() << "no child " << Ascii(name);
                return {};
            }
            at = found->second;
        }
        return at;
    }
    std::u16string PhoneId(const std::u16string& path)
    {
        std::u16string id;
        EXPECT_EQ(phone->Find(path, &id), pd::Status::Ok) << Ascii(path);
        return id;
    }
    bool OnPhone(const std::u16string& path)
    {
        std::u16string id;
        return phone->Find(path, &id) == pd::Status::Ok;
    }
    static CKxPtr<IKxObjectManager> ManagerOf(IKxObject* container)
    {
        CKxPtr<IKxObjectManager> manager;
        EXPECT_EQ(manager.QueryFrom(container), KX_OK);
        return manager;
    }

    KxClientTest::Install m_install{{"KxWpdPlugin.so"}};
    PdTest::PhoneRoot m_phones;
    std::unique_ptr<sim::SimPhone> phone;
    Api m_api;
    uint32_t m_handle = 0;
};

// Plain and whole deletes, a kept file, the phone's own copy, an add-based
// move and refused flags, and a new folder, each seen on the phone.
TEST_F(PhoneClient, ChangesAPhoneFolder)
{
    std::u16string music, box, id;
    ASSERT_EQ(phone->Find(u"Phone memory/Music", &music), pd::Status::Ok);
    pd::Values deletable;
    deletable.SetBool(pd::kObjectCanDelete, true);
    pd::Values kept;
    kept.SetBool(pd::kObjectCanDelete, false);
    ASSERT_EQ(phone->AddFolder(music, u"Box", &box), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(box, u"in.mp3", "in", deletable, &id), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(music, u"kept.mp3", "k", kept, &id), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(music, u"a.mp3", "aaa", deletable, &id), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(music, u"b.mp3", "bbb", deletable, &id), pd::Status::Ok);

    CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Music"});
    CKxPtr<IKxObject> pictures = At({u"MyFiles", u"Phone memory", u"Pictures"});
    ASSERT_TRUE(folder && pictures);
    auto children = Children(folder);
    ASSERT_EQ(children.count(u"Box"), 1u);
    CKxPtr<IKxObjectManager> manager = ManagerOf(folder);
    ASSERT_TRUE(manager);
    phone->ResetCounters();

    EXPECT_EQ(manager->DeleteObject(nullptr, OidOf(children[u"kept.mp3"]), 0), EKX_FILE_NO_PERMISSION);
    CKxManageContext* ctx = nullptr;
    ASSERT_EQ(manager->ManageObjectsBegin(0, &ctx), KX_OK);
    ASSERT_EQ(manager->DeleteObject(ctx, OidOf(children[u"Box"]), kOperFlagSubtree), KX_OK);
    EXPECT_EQ(manager->CommitChanges(ctx, nullptr), KX_OK);
    EXPECT_EQ(manager->ManageObjectsEnd(ctx), KX_OK);
    EXPECT_EQ(phone->Counter(sim::CounterSlot(sim::SimCounter::DeletesRecursive)), 1u);
    EXPECT_FALSE(OnPhone(u"Phone memory/Music/Box"));
    EXPECT_TRUE(OnPhone(u"Phone memory/Music/kept.mp3"));

    Guid newId;
    EXPECT_EQ(manager->CopyObject(nullptr, OidOf(children[u"a.mp3"]), pictures, 0, &newId), KX_OK);
    EXPECT_EQ(phone->Calls(sim::SimCall::Copy), 1u);
    EXPECT_TRUE(OnPhone(u"Phone memory/Pictures/a.mp3"));
    EXPECT_TRUE(OnPhone(u"Phone memory/Music/a.mp3"));
    EXPECT_EQ(manager->MoveObject(nullptr, OidOf(children[u"b.mp3"]), pictures, 2, &newId), KX_OK);
    std::string bytes;
    EXPECT_EQ(phone->ReadData(PhoneId(u"Phone memory/Pictures/b.mp3"), &bytes), pd::Status::Ok);
    EXPECT_EQ(bytes, "bbb");
    EXPECT_FALSE(OnPhone(u"Phone memory/Music/b.mp3"));
    EXPECT_EQ(manager->CopyObject(nullptr, OidOf(children[u"a.mp3"]), pictures, 3, &newId), EKX_INVALID_PARAMETER);

    CKxPtr<IKxObject> made(new CKxGenObject());
    ASSERT_EQ(made->SetClass(kClassContainer), KX_OK);
    CKxPtr<CKxVariant> name(new CKxVariant(u"Made by a client"));
    ASSERT_EQ(made->SetProperty(kFolderName, name), KX_OK);
    EXPECT_EQ(manager->AddObject(nullptr, made, 0), KX_OK);
    EXPECT_TRUE(OnPhone(u"Phone memory/Music/Made by a client"));
    auto after = Children(folder);
    EXPECT_EQ(after.count(u"Made by a client"), 1u);
    EXPECT_EQ(after.count(u"b.mp3"), 0u);
    EXPECT_EQ(after.count(u"Box"), 0u);
}

// The path look-up command of MyFiles answers the object of a path.
TEST_F(PhoneClient, LooksUpAPathOverTheCommand)
{
    std::u16string id;
    ASSERT_EQ(phone->AddFile(PhoneId(u"Phone memory/Music"), u"x.mp3", "x", {}, &id), pd::Status::Ok);
    CKxPtr<IKxObject> myFiles = At({u"MyFiles"});
    ASSERT_TRUE(myFiles);
    struct Row {
        const char16_t* path;
        Result result;
        const char16_t* name;
    } rows[] = {
        {u"C:\\Data\\Music\\x.mp3", KX_OK, u"x.mp3"},
        {u"C:\\Music\\", KX_OK, u"Music"},
        {u"c:\\Music\\x.mp3", EKX_NOT_FOUND, nullptr},
        {u"/", EKX_NOT_FOUND, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Ascii(row.path));
        CKxPtr<CKxParamList> params(new CKxParamList());
        CKxPtr<CKxVariant> text(new CKxVariant(row.path));
        ASSERT_EQ(params->SetParam(1, text), KX_OK);
        EXPECT_EQ(myFiles->ExecuteCommand(kPathLookup, params), row.result);
        if (!row.name)
            continue;
        CKxPtr<IKxVariant> answer;
        CKxPtr<IKxObject> found;
        ASSERT_EQ(params->GetParam(2, answer.ResetForOutput()), KX_OK);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->GetObject(found.ResetForOutput()), KX_OK);
        EXPECT_EQ(NameOf(found), row.name);
    }
}

} // namespace
