// Objects handed between two loaded plug-ins whose object classes share one
// full name but not one layout copy each other's values, read where each
// object's own class puts them.

#include "KxPluginExports.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace {

const Kx::Guid kModuleCopyCat = Kx::Guid::FromHex("0d0000000000000000000000000000dc");

CKxPtr<IKxObject> MakeInModule(const char* module)
{
    const std::string path = std::string(KX_TEST_PLUGIN_DIR) + "/" + module + ".so";
    // Never closed: the module's code must outlive its objects.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    if (!handle)
        return {};
    auto load = reinterpret_cast<Kx::Plugin::LoadObjectFn>(dlsym(handle, Kx::Plugin::kLoadObjectExport));
    EXPECT_NE(load, nullptr);
    CKxPtr<IKxObject> object;
    EXPECT_EQ(load(Kx::Guid{}, IID_IKxObject, reinterpret_cast<void**>(object.ResetForOutput())), Kx::KX_OK);
    return object;
}

} // namespace

TEST(ModuleCopy, ObjectsOfSameNamedClassesFromTwoModulesCopyEachOther)
{
    const char* const modules[] = {"KxTestRecordPlain", "KxTestRecordLed"};
    for (int from = 0; from < 2; ++from) {
        SCOPED_TRACE(std::string("from ") + modules[from]);
        CKxPtr<IKxObject> source = MakeInModule(modules[from]);
        CKxPtr<IKxObject> into = MakeInModule(modules[1 - from]);
        ASSERT_TRUE(source && into);
        const Kx::Guid oid = Kx::Guid::FromHex("0f0000000000000000000000000000a1");
        ASSERT_EQ(source->SetOid(oid), Kx::KX_OK);
        CKxPtr<CKxVariant> value(new CKxVariant(uint64_t{4242}));
        ASSERT_EQ(source->SetProperty({kModuleCopyCat, 7}, value.Get()), Kx::KX_OK);

        ASSERT_EQ(into->CopyFrom(source.Get()), Kx::KX_OK);
        Kx::Guid got;
        ASSERT_EQ(into->GetOid(&got), Kx::KX_OK);
        EXPECT_EQ(got, oid);
        CKxPtr<IKxVariant> copied;
        ASSERT_EQ(into->GetProperty({kModuleCopyCat, 7}, copied.ResetForOutput()), Kx::KX_OK);
        uint64_t n = 0;
        ASSERT_TRUE(copied);
        ASSERT_EQ(copied->GetUInt64(&n), Kx::KX_OK);
        EXPECT_EQ(n, 4242u);
    }
}
