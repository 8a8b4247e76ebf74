#pragma once
// The object tree in this process: a root on the engine's real database in
// a private folder, with plug-in classes the test registers (made in
// process) and a network probe the test sets.

#include "KxDatabaseServices.h"
#include "KxGuidList.h"
#include "KxHeaderIds.h"
#include "KxString.h"
#include "KxManagedBus.h"
#include "KxNetworkProbe.h"
#include "KxObjectList.h"
#include "KxObjectManagerItf.h"
#include "KxStorageSession.h"
#include "KxResourceManager.h"
#include "KxRootObject.h"
#include "KxTestObjects.h"
#include "KxTestTempDir.h"
#include "KxTestWait.h"
#include "KxTreeDevices.h"
#include "KxTreeIds.h"
#include "RealDatabaseEngineAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KxTest {

// A plug-in object: a fixed-set object whose id is its class id and which
// has no children of its own.
template <class Base>
class PluginObject : public CKxObjectImplT<Base> {
public:
    explicit PluginObject(const Kx::Guid& classId) : m_classId(classId) {}
    Kx::Result Initialize() override
    {
        Kx::IgnoreResult(this->SetOid(m_classId)); // a field of this object
        return Base::Initialize();
    }
    Kx::Result LoadChildren(uint32_t, IKxStorageSession*) override { return Kx::KX_OK; }

private:
    Kx::Guid m_classId;
};

// The engine's services with plug-in registrations made in process.
class TreeEngineAccess : public RealDatabaseEngineAccess {
public:
    struct Plugin {
        Kx::Guid category, classId, type, format;
        std::function<IKxObject*(const Kx::Guid&)> make;
    };
    explicit TreeEngineAccess(std::u16string folder) : RealDatabaseEngineAccess(std::move(folder)) {}

    void AddPlugin(Plugin plugin)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_plugins.push_back(std::move(plugin));
    }
    Kx::Result GetPluginIds(Kx::Guid type, Kx::Guid format, Kx::Guid category, uint32_t, IKxGuidList** out) override
    {
        CKxPtr<CKxGuidList> list(new CKxGuidList());
        std::lock_guard<std::mutex> hold(m_lock);
        for (const Plugin& p : m_plugins) {
            if (p.category == category && (type.IsNull() || p.type == type) && (format.IsNull() || p.format == format))
                Kx::CheckResult(list->Add(p.classId));
        }
        return list->QueryInterface(IID_IKxGuidList, reinterpret_cast<void**>(out));
    }
    Kx::Result LoadPluginObject(Kx::Guid classId, IKxObject** out) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const Plugin& p : m_plugins) {
            if (p.classId == classId) {
                ++loads;
                ++m_loadsByClass[classId];
                CKxPtr<IKxObject> made(p.make(classId));
                return made->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
            }
        }
        return Kx::EKX_NOT_FOUND;
    }
    Kx::Result CreateDeviceXCodingProfiles(const char16_t* code, IKxDeviceXCodingProfiles**) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        productCodes.push_back(code ? std::u16string(code) : std::u16string());
        return Kx::EKX_NOT_IMPLEMENTED;
    }

    // How often one plug-in was loaded: background work (a bus's auto-eject
    // pass loading the computer's services) adds loads of other classes at
    // any time.
    int LoadsOf(const Kx::Guid& classId)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto it = m_loadsByClass.find(classId);
        return it == m_loadsByClass.end() ? 0 : it->second;
    }

    std::atomic<int> loads{0};
    std::vector<std::u16string> productCodes;

protected:
    ~TreeEngineAccess() override = default;

private:
    std::mutex m_lock;
    std::vector<Plugin> m_plugins;
    std::map<Kx::Guid, int> m_loadsByClass;
};

// A probe that answers what the test says.
class FixedProbe : public Kx::Network::NetworkProbe {
public:
    explicit FixedProbe(bool up) : m_up(up) {}
    std::vector<Kx::Network::InterfaceInfo> Interfaces() const override
    {
        if (!m_up.load())
            return {};
        return {{"eth-test", true, false, {"192.0.2.1"}}};
    }
    void Set(bool up) { m_up = up; }

private:
    std::atomic<bool> m_up;
};

// The children of an enumerable object (options 0: as stored, 1: reloaded).
inline std::vector<CKxPtr<IKxObject>> ChildrenOf(IKxUnknown* parent, uint32_t options = 0)
{
    std::vector<CKxPtr<IKxObject>> out;
    CKxPtr<IKxObjectEnumerator> e;
    EXPECT_EQ(parent->QueryInterface(IID_IKxObjectEnumerator, reinterpret_cast<void**>(e.ResetForOutput())),
              Kx::KX_OK);
    if (!e)
        return out;
    CKxEnumContext* ctx = nullptr;
    EXPECT_EQ(e->EnumObjectsBegin(options, nullptr, nullptr, &ctx), Kx::KX_OK);
    if (!ctx)
        return out;
    for (;;) {
        CKxPtr<IKxObject> child;
        if (Kx::Failed(e->EnumObjectsNext(ctx, child.ResetForOutput())) || !child)
            break;
        out.push_back(child);
    }
    EXPECT_EQ(e->EnumObjectsEnd(ctx), Kx::KX_OK);
    return out;
}

inline std::vector<std::u16string> NamesOf(const std::vector<CKxPtr<IKxObject>>& objects)
{
    std::vector<std::u16string> out;
    for (const auto& o : objects)
        out.push_back(NameOf(o));
    return out;
}

inline CKxPtr<IKxObject> ChildById(IKxUnknown* parent, const Kx::Guid& id)
{
    for (auto& child : ChildrenOf(parent)) {
        if (Kx::OidOf(child) == id)
            return child;
    }
    return CKxPtr<IKxObject>();
}

class TreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As in the engine program: objects keep their resources in the
        // buffered manager unless a store gives them another.
        CKxBufResourceManager::InstallAsDefault();
        Kx::Network::SetNetworkProbe(probe);
        access = new TreeEngineAccess(folder.Path16());
    }
    void TearDown() override
    {
        StopRoot();
        Kx::Network::SetNetworkProbe(nullptr);
    }
    // Makes and initialises the root.
    void StartRoot()
    {
        root = CKxPtr<CKxRootObject>(new CKxRootObject(access));
        ASSERT_EQ(root->Initialize(), Kx::KX_OK);
    }
    void StopRoot()
    {
        if (root) {
            EXPECT_EQ(root->Uninitialize(), Kx::KX_OK);
            root.Release();
        }
    }
    CKxPtr<IKxObject> Bus() { return ChildById(static_cast<IKxObject*>(root.Get()), Kx::Tree::kManagedBusId); }
    CKxPtr<IKxObject> Computer() { return ChildById(Bus(), Kx::Tree::kLocalComputerId); }
    CKxPtr<IKxObject> Service(const Kx::Guid& id) { return ChildById(Computer(), id); }
    CKxPtr<IKxObject> Storage(const Kx::Guid& serviceId, const Kx::Guid& storageId)
    {
        return ChildById(Service(serviceId), storageId);
    }

    struct Folder {
        TempDir dir;
        std::string path = dir.String() + "/";
        std::u16string Path16() const { return std::u16string(path.begin(), path.end()); }
    } folder;
    std::shared_ptr<FixedProbe> probe = std::make_shared<FixedProbe>(true);
    CKxPtr<TreeEngineAccess> access;
    CKxPtr<CKxRootObject> root;
};

} // namespace KxTest
