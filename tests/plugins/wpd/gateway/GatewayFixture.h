#pragma once
// The gateway as the plug-in's objects meet it: the real KxWpdPlugin.so is
// loaded into the in-process engine harness, its bus (on the engine's own
// engine access) lists one simulated phone, and the tests take IWpdManager
// from the device the bus lists. Helpers make the framework objects a
// gateway creates phone objects for: files whose content is a local file,
// and folders.

#include "KxEngineHarness.h"
#include "KxEnumeratorItf.h"
#include "KxFileStream.h"
#include "KxFolders.h"
#include "KxGenObject.h"
#include "KxPluginExports.h"
#include "KxTestModule.h"
#include "KxTestTempDir.h"
#include "KxWpdManagerItf.h"
#include "PdTestPhones.h"
#include "WpdTestItems.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace GatewayTest {

using namespace Kx;
using namespace Kx::Wpd;
namespace pd = Kx::Platform::pd;
namespace sim = Kx::Platform::pd::sim;

inline constexpr Guid kWpdBusClassId = Guid::FromString("{C6914BF3-E021-ACE9-3E43-F2377036E696}");

inline std::string Sha256(std::string_view bytes)
{
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

inline std::u16string U16(const std::string& s) { return QString::fromStdString(s).toStdU16String(); }

class GatewayFixture : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        phone = phones.Make("gw", PhoneOptions());
        ASSERT_TRUE(phone);
        ::setenv(pd::kSimulatedPhonesEnv, phones.Path().c_str(), 1);
        ASSERT_NO_FATAL_FAILURE(LoadBus());
        ASSERT_TRUE(bus);
        ASSERT_EQ(bus->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_engine.get())), KX_OK);
        ASSERT_EQ(bus->Initialize(), KX_OK);
        CKxPtr<IKxObjectEnumerator> enumerator;
        ASSERT_EQ(enumerator.QueryFrom(bus.Get()), KX_OK);
        CKxEnumContext* ctx = nullptr;
        ASSERT_EQ(enumerator->EnumObjectsBegin(0, nullptr, nullptr, &ctx), KX_OK);
        ASSERT_EQ(enumerator->EnumObjectsNext(ctx, device.ResetForOutput()), KX_OK);
        ASSERT_EQ(enumerator->EnumObjectsEnd(ctx), KX_OK);
        ASSERT_EQ(gateway.QueryFrom(device.Get()), KX_OK);
        ASSERT_EQ(phone->Find(u"Phone memory/Music", &music), pd::Status::Ok);
        folder = new CKxString(music.c_str());
        phone->ResetCounters();
    }

    // The phone the fixture lists.
    virtual sim::PhoneOptions PhoneOptions()
    {
        sim::PhoneOptions o;
        o.devicePath = u"sim:gw";
        o.contacts = false;
        return o;
    }
    // The bus, from the plug-in's KxLoadObject.
    virtual void LoadBus()
    {
        module = std::make_unique<KxTest::Module>(KX_WPD_PLUGIN);
        ASSERT_TRUE(module->Loaded());
        auto load = module->Get<Plugin::LoadObjectFn>("KxLoadObject");
        ASSERT_EQ(load(kWpdBusClassId, IID_IKxObject, reinterpret_cast<void**>(bus.ResetForOutput())), KX_OK);
    }

    void TearDown() override
    {
        gateway.Release();
        device.Release();
        if (bus) {
            EXPECT_EQ(bus->Uninitialize(), KX_OK);
        }
        bus.Release();
        module.reset();
        ::unsetenv(pd::kSimulatedPhonesEnv);
        EngineTest::TearDown();
    }

    // A local file of `size` pattern bytes.
    std::string LocalFile(uint64_t size, uint64_t seed = 1)
    {
        const std::string path = files.String() + "/src" + std::to_string(++m_files);
        std::ofstream(path, std::ios::binary) << sim::PatternBytes(size, seed);
        return path;
    }

    static CKxPtr<IKxObject> FileItem(const std::u16string& name, const std::string& path)
    {
        CKxPtr<IKxObject> item = WpdTest::LocalFileItem(name, path);
        EXPECT_TRUE(item);
        return item;
    }

    static CKxPtr<IKxObject> FolderItem(const std::u16string& name)
    {
        CKxPtr<IKxObject> item(new CKxGenObject());
        EXPECT_EQ(item->SetClass(kClassContainer), KX_OK);
        CKxPtr<CKxVariant> value(new CKxVariant(name.c_str()));
        EXPECT_EQ(item->SetProperty(kKxFolderNameKey, value), KX_OK);
        return item;
    }

    Result Create(IKxObject* source, uint32_t flags = 0, IKxStorageSession* session = nullptr, Guid* out = nullptr)
    {
        return gateway->CreateDeviceObject(folder, source, nullptr, out, flags, session, nullptr, false);
    }

    // The phone id of the music folder's child `name` (empty: none).
    std::u16string Child(const std::u16string& name)
    {
        std::u16string id;
        if (phone->Find(u"Phone memory/Music/" + name, &id) != pd::Status::Ok)
            return {};
        return id;
    }

    // The persistent id of the phone object `id`, and the object id made of it.
    std::u16string PersistentIdOf(const std::u16string& id)
    {
        sim::SimObject o;
        EXPECT_EQ(phone->Object(id, &o), pd::Status::Ok);
        std::u16string persistent;
        EXPECT_EQ(o.values.GetString(pd::kObjectPersistentUniqueId, &persistent), pd::Status::Ok);
        return persistent;
    }
    Guid NameIdOf(const std::u16string& id)
    {
        Guid oid;
        EXPECT_EQ(MakeNameId(PersistentIdOf(id).c_str(), &oid), KX_OK);
        return oid;
    }

    std::string DataOf(const std::u16string& id)
    {
        std::string bytes;
        EXPECT_EQ(phone->ReadData(id, &bytes), pd::Status::Ok);
        return bytes;
    }

    std::vector<std::u16string> MusicNames()
    {
        std::vector<std::u16string> ids, names;
        EXPECT_EQ(phone->Children(music, &ids), pd::Status::Ok);
        for (const auto& id : ids) {
            sim::SimObject o;
            EXPECT_EQ(phone->Object(id, &o), pd::Status::Ok);
            std::u16string name;
            pd::IgnoreStatus(o.values.GetString(pd::kObjectOriginalFileName, &name)); // an object without one shows empty
            names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Staging files of the private temporary folder: named ones, and
    // unnamed ones (made with O_TMPFILE) that this process holds open.
    static size_t StagingFiles()
    {
        std::string tmp;
        if (Failed(Kx::Platform::PrivateTempFolder(&tmp)))
            return 0;
        if (tmp.empty() || tmp.back() != '/')
            tmp += '/';
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(tmp))
            n += e.path().filename().string().rfind("kxwpd-", 0) == 0;
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
            const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
            n += !ec && target.rfind(tmp, 0) == 0;
        }
        return n;
    }

    PdTest::PhoneRoot phones;
    KxTest::TempDir files;
    std::unique_ptr<sim::SimPhone> phone;
    std::unique_ptr<KxTest::Module> module;
    CKxPtr<IKxObject> bus, device;
    CKxPtr<IWpdManager> gateway;
    std::u16string music;
    CKxPtr<CKxString> folder;

private:
    int m_files = 0;
};

} // namespace GatewayTest
