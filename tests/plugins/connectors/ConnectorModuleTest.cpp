// The connector modules as the engine sees them: loaded from their files,
// their four exports called with a registrar that keeps what it is told.
#include "KxConnectorEntry.h"
#include "KxNumberList.h"
#include "KxParamList.h"
#include "KxVariant.h"
#include "KxWMPStorage.h"
#include "KxTestModule.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <vector>

using Kx::Guid;
using namespace Kx::Connectors;

namespace {

// Keeps the registrations as the plug-in manager does: one per class id.
class RecordingRegistrar : public CKxSingleInterfaceT<IKxPluginRegister> {
public:
    struct Entry {
        Guid category;
        std::vector<uint32_t> paramIds;
        std::map<uint32_t, Guid> values;
    };
    // Copies the category, the ids and their values during the call, so the entry does not depend
    // on the parameter list afterwards. The ids stay in the order given, and a second registration
    // of a class replaces the first. The call is counted even when the answer is a refusal.
    Kx::Result RegisterPlugin(Guid category, Guid classId, IKxParamList* params) override
    {
        ++calls;
        Entry entry{category, {}, {}};
        CKxPtr<IKxList<uint32_t>> ids;
        EXPECT_EQ(params->GetParamIds(ids.ResetForOutput()), Kx::KX_OK);
        for (uint32_t i = 0; i < ids->GetCount(); ++i) {
            uint32_t id = 0;
            EXPECT_EQ(ids->GetAt(i, &id), Kx::KX_OK);
            entry.paramIds.push_back(id);
            CKxPtr<IKxVariant> value;
            EXPECT_EQ(params->GetParam(id, value.ResetForOutput()), Kx::KX_OK);
            EXPECT_EQ(value->GetType(), 28u); // a GUID value
            EXPECT_EQ(value->GetGuid(&entry.values[id]), Kx::KX_OK);
        }
        // A refusal set by the test leaves the map untouched.
        if (Kx::Succeeded(answer))
            registered[classId] = entry;
        return answer;
    }
    Kx::Result UnregisterPlugin(Guid category, Guid classId) override
    {
        EXPECT_EQ(category, kStoragePluginCategoryId);
        // Erasing a class that was never registered changes nothing and still gives the set
        // answer.
        if (Kx::Succeeded(answer))
            registered.erase(classId);
        return answer;
    }

    // Open to the tests, so that one can plant another plug-in's entry beforehand.
    std::map<Guid, Entry> registered;
    int calls = 0;
    Kx::Result answer = Kx::KX_OK;
};

using KxTest::Module;

struct ConnectorCase {
    const char* path;
    Guid classId;
};
const ConnectorCase kConnectors[] = {{KX_WMP_MODULE, kWMPStorageId}, {KX_ITUNES_MODULE, kiTunesStorageId}};

} // namespace

TEST(ConnectorModules, RegisterOnceWithTheTwoTypesAndWithdrawOnlyTheirOwnClass)
{
    for (const ConnectorCase& c : kConnectors) {
        SCOPED_TRACE(c.path);
        Module module(c.path);
        ASSERT_TRUE(module.Loaded()) << ::dlerror();
        RecordingRegistrar registrar;
        const Guid other = Guid::FromString("{00000000-0000-0000-0000-000000000042}");
        // Stands for another plug-in in the same category. A module that withdrew more than its
        // own class would take this entry with it, and the count after KxUnregister would not be
        // 1.
        registrar.registered[other] = {kStoragePluginCategoryId, {}, {}};
        ASSERT_EQ(module.Get<Kx::Plugin::RegisterFn>("KxRegister")(&registrar), Kx::KX_OK);
        EXPECT_EQ(registrar.calls, 1);
        // Has to come before the index below, since a map's operator[] would quietly add an empty
        // entry for a missing class.
        ASSERT_EQ(registrar.registered.count(c.classId), 1u);
        const auto& entry = registrar.registered[c.classId];
        EXPECT_EQ(entry.category, kStoragePluginCategoryId);
        EXPECT_EQ(entry.paramIds, (std::vector<uint32_t>{1, 4}));
        EXPECT_EQ(entry.values.at(1), kComputerTypeId);
        EXPECT_EQ(entry.values.at(4), kMultimediaServiceTypeId);

        ASSERT_EQ(module.Get<Kx::Plugin::UnregisterFn>("KxUnregister")(&registrar), Kx::KX_OK);
        EXPECT_EQ(registrar.registered.size(), 1u);
        EXPECT_EQ(registrar.registered.count(other), 1u);

        // The registrar's refusal is the answer, unchanged.
        registrar.answer = Kx::EKX_DATABASE_BUSY;
        EXPECT_EQ(module.Get<Kx::Plugin::RegisterFn>("KxRegister")(&registrar), Kx::EKX_DATABASE_BUSY);
        EXPECT_EQ(module.Get<Kx::Plugin::UnregisterFn>("KxUnregister")(&registrar), Kx::EKX_DATABASE_BUSY);
    }
}

TEST(ConnectorModules, VersionIsTheSixBytesOfTwoThreeBuild13506)
{
    for (const ConnectorCase& c : kConnectors) {
        Module module(c.path);
        ASSERT_TRUE(module.Loaded());
        unsigned char bytes[8];
        // The filler shows which bytes the module wrote. The last two must still be 0xAA, so a
        // version structure longer than six bytes would be caught.
        std::memset(bytes, 0xAA, sizeof bytes);
        ASSERT_EQ(module.Get<Kx::Plugin::GetModuleVersionFn>("KxGetModuleVersion")(
                      reinterpret_cast<KxModuleVersion*>(bytes)),
                  Kx::KX_OK);
        // The build is stored with its lowest byte first: C2 34 is 0x34C2, which is 13506.
        const unsigned char expected[8] = {0x02, 0x03, 0xC2, 0x34, 0x00, 0x00, 0xAA, 0xAA};
        EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
    }
}

TEST(ConnectorModules, LoadObjectAnswersOnlyItsOwnClassAndInterfacesTheStorageHas)
{
    Module module(KX_WMP_MODULE);
    ASSERT_TRUE(module.Loaded());
    auto load = module.Get<Kx::Plugin::LoadObjectFn>("KxLoadObject");
    // Starts as a non-null value that must never be used, so the null afterwards proves that the
    // failing call cleared it. It is set again before the second failure for the same reason.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(load(kiTunesStorageId, IID_IKxObject, &out), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(load(kWMPStorageId, IID_IKxPluginRegister, &out), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(out, nullptr);
    // Each call makes a new storage, answering the interfaces of a storage.
    for (const Guid& iid : {IID_IKxObject, IID_IKxObjectEnumerator, IID_IKxObjectAllocator}) {
        // Both objects are still held when their addresses are compared; had the first been
        // released, the second might have been given the same address.
        CKxPtr<IKxUnknown> a, b;
        ASSERT_EQ(load(kWMPStorageId, iid, reinterpret_cast<void**>(a.ResetForOutput())), Kx::KX_OK);
        ASSERT_EQ(load(kWMPStorageId, iid, reinterpret_cast<void**>(b.ResetForOutput())), Kx::KX_OK);
        EXPECT_NE(a.Get(), b.Get());
    }
}

namespace {

// A storage that tells what happened to it.
struct Fate {
    int made = 0, uninitialized = 0, destroyed = 0;
};
// Global because the storage may be destroyed within the call under test, when it can no longer be
// asked, and because the maker is a plain function without a context. A test has to reset it
// before it counts.
Fate g_fate;

// Counts its own making, shutdown and destruction in g_fate and otherwise behaves as the real
// storage, to which Uninitialize still passes on.
class TrackedStorage : public CKxWMPStorage {
public:
    TrackedStorage() { ++g_fate.made; }
    Kx::Result Uninitialize() override
    {
        ++g_fate.uninitialized;
        return CKxWMPStorage::Uninitialize();
    }

protected:
    ~TrackedStorage() override { ++g_fate.destroyed; }
};

IKxObject* MakeTracked() { return new TrackedStorage(); }

} // namespace

TEST(ConnectorEntry, AForeignClassMakesNothingAndAMissingInterfaceDestroysTheStorage)
{
    g_fate = {};
    void* out = nullptr;
    // The maker is handed over as a function, so the class id can be compared before anything is
    // built; the count of 0 below checks that order.
    EXPECT_EQ(LoadConnectorObject(kWMPStorageId, MakeTracked, kMSLPGStorageId, IID_IKxObject, &out),
              Kx::EKX_NOT_FOUND);
    EXPECT_EQ(g_fate.made, 0);

    EXPECT_EQ(LoadConnectorObject(kWMPStorageId, MakeTracked, kWMPStorageId, IID_IKxPluginRegister, &out),
              Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_fate.made, 1);
    // At least one, since a repeated shutdown is allowed. A call made from the base class's
    // destructor would not be counted, as the override no longer applies by then, so this shows a
    // shutdown before destruction reached the base.
    EXPECT_GE(g_fate.uninitialized, 1);
    EXPECT_EQ(g_fate.destroyed, 1);

    // A good lookup hands out exactly one reference.
    ASSERT_EQ(LoadConnectorObject(kWMPStorageId, MakeTracked, kWMPStorageId, IID_IKxObject, &out), Kx::KX_OK);
    ASSERT_NE(out, nullptr);
    static_cast<IKxObject*>(out)->Release();
    // The first of the two is the storage of the refused look-up above. The second goes after a
    // single Release, which one reference too many would have prevented.
    EXPECT_EQ(g_fate.destroyed, 2);

    EXPECT_EQ(RegisterConnector(kWMPStorageId, nullptr), Kx::EKX_INVALID_POINTER);
}
