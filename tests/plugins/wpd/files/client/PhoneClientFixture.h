#pragma once
// A client program on libKxAPI against the real engine, which the library
// starts from a scratch install holding the phone plug-in (and the plug-ins
// a test adds), with one simulated phone "sim:client": the walk from the
// root to a phone object by names (also with every level read from the
// phone again, while the phone may be away), and the phone's own view of
// its files.
#include "ClientTestInstall.h"
#include "KxGenObject.h"
#include "KxObjectManagerItf.h"
#include "KxParamList.h"
#include "KxSimControl.h"
#include "KxString.h"
#include "KxTestClientApi.h"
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
        o.modelCode = modelCode;
        phone = m_phones.Make("client", o);
        ASSERT_TRUE(phone);
        ::setenv(pd::kSimulatedPhonesEnv, m_phones.Path().c_str(), 1);
        ASSERT_TRUE(m_api.Loaded()) << ::dlerror();
        ASSERT_EQ(m_api.Open(), KX_OK);
    }
    void TearDown() override { ::unsetenv(pd::kSimulatedPhonesEnv); }

    CKxPtr<IKxObject> At(const std::vector<std::u16string>& path)
    {
        CKxPtr<IKxObject> at = m_api.Phone(u"sim:client");
        for (const std::u16string& name : path) {
            if (!at)
                return {};
            auto children = m_api.Children(at);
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
    // The child of that name, listed from the phone; null when there is
    // none or the listing fails.
    CKxPtr<IKxObject> Named(IKxObject* parent, const std::u16string& name)
    {
        CKxPtr<IKxObjectEnumerator> e;
        if (Failed(m_api.EnumObjectsBegin(m_api.Handle(), 1, parent, e.ResetForOutput())) || !e)
            return {};
        CKxPtr<IKxObject> child, found;
        while (m_api.EnumObjectsNext(e.Get(), child.ResetForOutput()) == KX_OK && child) {
            if (NameOf(child) == name)
                found = child;
        }
        IgnoreResult(m_api.EnumObjectsEnd(e.Detach())); // what was listed is the answer
        return found;
    }
    // The phone's object at a path of names, walked from the bus with every
    // level read from the phone again; null while the phone is not served.
    CKxPtr<IKxObject> Served(const std::vector<std::u16string>& path)
    {
        Guid device;
        EXPECT_EQ(MakeNameId(u"sim:client", &device), KX_OK);
        CKxPtr<IKxObject> root, bus, at;
        if (Succeeded(m_api.GetObject(m_api.Handle(), kRootStorageId, kRootObjectId, root.ResetForOutput())) && root)
            m_api.Children(root, 0);
        if (Failed(m_api.GetObject(m_api.Handle(), kRootStorageId, kWpdBusClassId, bus.ResetForOutput())) || !bus)
            return {};
        m_api.Children(bus);
        if (Failed(m_api.GetObject(m_api.Handle(), kWpdBusClassId, device, at.ResetForOutput())) || !at)
            return {};
        for (const std::u16string& name : path) {
            at = Named(at, name);
            if (!at)
                return {};
        }
        return at;
    }
    static CKxPtr<IKxObjectManager> ManagerOf(IKxObject* container)
    {
        CKxPtr<IKxObjectManager> manager;
        EXPECT_EQ(manager.QueryFrom(container), KX_OK);
        return manager;
    }

    // The phone's model (empty: the simulator's own); one of a family with
    // default folders lets its media libraries take adds.
    std::u16string modelCode;
    KxClientTest::Install m_install;
    PdTest::PhoneRoot m_phones;
    std::unique_ptr<sim::SimPhone> phone;
    KxTest::ClientApi m_api;
};

} // namespace PhoneClientTest
