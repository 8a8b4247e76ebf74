#pragma once
// A client program on libKxAPI against the real engine, which the library
// starts from a scratch install holding the phone plug-in (and the plug-ins
// a test adds), with one simulated phone "sim:client": the walk from the
// root to a phone object by names, and the phone's own view of its files.
#include "ClientTestInstall.h"
#include "KxApiLoader.h"
#include "KxGenObject.h"
#include "KxObjectManagerItf.h"
#include "KxParamList.h"
#include "KxSimControl.h"
#include "KxString.h"
#include "KxTestObjects.h"
#include "KxTestWait.h"
#include "KxVariant.h"
#include "PdTestPhones.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <map>

namespace PhoneClientTest {

using namespace Kx;
namespace pd = Kx::Platform::pd;
namespace sim = Kx::Platform::pd::sim;

inline const Guid kWpdBusClassId = Guid::FromString("{C6914BF3-E021-ACE9-3E43-F2377036E696}");
inline const PropKey kFolderName{Guid::FromString("{16cddd7c-bb39-ce4a-b974-4b3eb2f741b6}"), 16};
inline const PropKey kPathLookup{Guid::FromString("{06F04085-B352-A24F-879D-D70339BF9C75}"), 0x10};
inline const PropKey kPersistentId{Guid::FromString("{6C37487F-F09A-6A08-BCC8-521112CC4381}"), 1936};

inline const Guid kRootStorageId = Guid::FromString("{A61BF635-6CAB-E84C-8376-E60D2D6BE8FA}");
inline const Guid kRootObjectId = Guid::FromString("{02CFEDE0-D4A2-F943-8A8E-D590C3A96A8F}");

// Names in failure messages (the tests' names are ASCII).
inline std::string Ascii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

inline uint32_t ThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

using KxTest::NameOf;
using KxTest::OidOf;

class Api : public KxApiLoader {
public:
    Api() : KxApiLoader(KX_API_LIBRARY) {}
};

class PhoneClient : public ::testing::Test {
protected:
    explicit PhoneClient(std::vector<std::string> plugins = {"KxWpdPlugin.so"}) : m_install(plugins) {}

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

    KxClientTest::Install m_install;
    PdTest::PhoneRoot m_phones;
    std::unique_ptr<sim::SimPhone> phone;
    Api m_api;
    uint32_t m_handle = 0;
};

} // namespace PhoneClientTest
