// The three exports of KxFileSystem: nothing else in its dynamic table, the
// registrations with their parameters, and the class factory's answers.
#include "KxFileSystemEntry.h"
#include "KxFileSystemIds.h"
#include "KxGenObject.h"
#include "KxParamList.h"
#include "KxTestModule.h"
#include "KxToolOutput.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace Kx;
using namespace Kx::FileSystem;

namespace {

const std::string kModulePath = KX_FS_MODULE;

// Records each call with the GUID parameters it was given, and refuses the
// classes named in `refuse`.
class RecordingRegistrar : public CKxInterface<IKxPluginRegister> {
public:
    Result InnerQueryInterface(Guid, void**) override { return EKX_NOT_SUPPORTED_INTERFACE; }
    uint32_t InnerAddRef() override { return 1; }
    uint32_t InnerRelease() override { return 1; }
    Result RegisterPlugin(Guid category, Guid classId, IKxParamList* parameters) override
    {
        Call call{'+', category, classId, {}};
        for (uint32_t id = 0; parameters && id < 8; ++id) {
            CKxPtr<IKxVariant> value;
            Guid g;
            if (parameters->GetParam(id, value.ResetForOutput()) == KX_OK && value->GetGuid(&g) == KX_OK)
                call.params.push_back({id, g});
        }
        calls.push_back(call);
        return classId == refuse ? EKX_DATABASE_ERROR : KX_OK;
    }
    Result UnregisterPlugin(Guid category, Guid classId) override
    {
        calls.push_back({'-', category, classId, {}});
        return classId == refuse ? EKX_DATABASE_ERROR : KX_OK;
    }
    struct Call {
        char kind;
        Guid category, classId;
        std::vector<std::pair<uint32_t, Guid>> params;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    Guid refuse;
};

// A plain object that answers only IKxObject and tells when it goes.
class Tracked : public CKxGenObject {
public:
    explicit Tracked(int* gone) : m_gone(gone) {}
    Result InnerQueryInterface(Guid iid, void** out) override
    {
        if (iid != IID_IKxObject)
            return EKX_NOT_SUPPORTED_INTERFACE;
        return CKxGenObject::InnerQueryInterface(iid, out);
    }
    Result Uninitialize() override
    {
        ++m_uninitialized;
        return CKxGenObject::Uninitialize();
    }
    static int m_uninitialized;

protected:
    ~Tracked() override { *m_gone += 1; }

private:
    int* m_gone;
};
int Tracked::m_uninitialized = 0;

int g_gone = 0;
IKxObject* MakeTracked() { return new Tracked(&g_gone); }

} // namespace

TEST(FileSystemModule, OnlyTheThreeExportsAreDynamicSymbols)
{
    // No KxGetModuleVersion, and nothing else at all.
    EXPECT_EQ(KxTest::ToolOutput("nm -D --defined-only '" + kModulePath + "' | awk '{print $2, $3}' | sort"),
              "T KxLoadObject\nT KxRegister\nT KxUnregister\n");
}

// A registrar that refuses "MyFiles" still gets the other two; the answer
// is the Zune storage's. The services carry parameter 1, the Zune storage
// 1 and 4.
TEST(FileSystemModule, RegistersTheThreeClassesWithTheirParameters)
{
    KxTest::Module module(kModulePath.c_str());
    ASSERT_TRUE(module.Loaded()) << dlerror();
    auto reg = module.Get<Plugin::RegisterFn>("KxRegister");
    auto unreg = module.Get<Plugin::UnregisterFn>("KxUnregister");
    ASSERT_TRUE(reg && unreg);
    EXPECT_EQ(module.Get<Plugin::GetModuleVersionFn>("KxGetModuleVersion"), nullptr);

    RecordingRegistrar registrar;
    registrar.refuse = kFileSystemServiceClassId;
    EXPECT_EQ(reg(&registrar), KX_OK);
    EXPECT_EQ(unreg(&registrar), KX_OK);
    const std::vector<std::pair<uint32_t, Guid>> services{{1, kComputerTypeId}};
    const std::vector<std::pair<uint32_t, Guid>> zune{{1, kComputerTypeId}, {4, kMultimediaServiceTypeId}};
    const std::vector<RecordingRegistrar::Call> expected{
        {'+', Plugin::kCategoryService, kFileSystemServiceClassId, services},
        {'+', Plugin::kCategoryService, kMultiMediaServiceClassId, services},
        {'+', Plugin::kCategoryStorage, kZuneStorageClassId, zune},
        {'-', Plugin::kCategoryService, kFileSystemServiceClassId, {}},
        {'-', Plugin::kCategoryService, kMultiMediaServiceClassId, {}},
        {'-', Plugin::kCategoryStorage, kZuneStorageClassId, {}},
    };
    EXPECT_EQ(registrar.calls, expected);

    registrar.refuse = kZuneStorageClassId;
    EXPECT_EQ(reg(&registrar), EKX_DATABASE_ERROR);
    EXPECT_EQ(unreg(&registrar), EKX_DATABASE_ERROR);
    EXPECT_EQ(reg(nullptr), EKX_INVALID_POINTER);
    EXPECT_EQ(unreg(nullptr), EKX_INVALID_POINTER);
}

TEST(FileSystemModule, LoadObjectAnswers)
{
    KxTest::Module module(kModulePath.c_str());
    ASSERT_TRUE(module.Loaded()) << dlerror();
    auto load = module.Get<Plugin::LoadObjectFn>("KxLoadObject");
    ASSERT_TRUE(load);

    const Guid unknown = Guid::FromString("{7e57b005-0000-4000-8000-000000000001}");
    const struct {
        const char* what;
        Guid classId, iid;
        Result expected;
    } cases[] = {
        {"unknown class", unknown, IID_IKxObject, EKX_NOT_FOUND},
        // The half-made service is destroyed (LeakSanitizer tells otherwise).
        {"service, foreign interface", kFileSystemServiceClassId, IID_IKxObjectManager, EKX_FAILED},
        {"multimedia service, foreign interface", kMultiMediaServiceClassId, IID_IKxObjectManager, EKX_FAILED},
        {"Zune storage, foreign interface", kZuneStorageClassId, IID_IKxFileSystemService, EKX_NOT_SUPPORTED_INTERFACE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        void* out = &load;
        EXPECT_EQ(load(c.classId, c.iid, &out), c.expected);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(load(kFileSystemServiceClassId, IID_IKxObject, nullptr), EKX_INVALID_POINTER);

    // A fresh, uninitialised service for every call.
    IKxObject* first = nullptr;
    IKxObject* second = nullptr;
    ASSERT_EQ(load(kFileSystemServiceClassId, IID_IKxObject, reinterpret_cast<void**>(&first)), KX_OK);
    ASSERT_EQ(load(kFileSystemServiceClassId, IID_IKxObject, reinterpret_cast<void**>(&second)), KX_OK);
    EXPECT_NE(first, second);
    uint32_t cls = 99;
    EXPECT_EQ(first->GetClass(&cls), KX_OK);
    EXPECT_EQ(cls, 0u);
    CKxPtr<IKxUnknown> service;
    EXPECT_EQ(first->QueryInterface(IID_IKxFileSystemService, reinterpret_cast<void**>(service.ResetForOutput())),
              KX_OK);
    service.Release();
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(second->Release(), 0u);
}

// The rule the Zune storage's entry follows: a foreign interface gives the
// query's own answer, where the services answer EKX_FAILED; either way the
// object is uninitialised and destroyed.
TEST(FileSystemModule, FailedQueryAnswerByClass)
{
    const Guid a = Guid::FromString("{7e57b005-0000-4000-8000-00000000000a}");
    const Guid b = Guid::FromString("{7e57b005-0000-4000-8000-00000000000b}");
    const ClassEntry table[] = {{a, &MakeTracked, false}, {b, &MakeTracked, true}};
    g_gone = 0;
    Tracked::m_uninitialized = 0;
    void* out = nullptr;
    EXPECT_EQ(LoadClassObject(table, a, IID_IKxObjectManager, &out), EKX_FAILED);
    EXPECT_EQ(LoadClassObject(table, b, IID_IKxObjectManager, &out), EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_gone, 2);
    EXPECT_GE(Tracked::m_uninitialized, 2); // by the factory, and again as the last reference goes
    // The module's own table: the Zune storage entry takes the query's answer.
    bool zuneAnswersLookup = false;
    for (const ClassEntry& c : ModuleClasses())
        zuneAnswersLookup = zuneAnswersLookup || (c.classId == kZuneStorageClassId && c.answerLookup);
    EXPECT_TRUE(zuneAnswersLookup);
}
