#pragma once
// A plug-in manager on a scratch install (KxPluginTestInstall.h) whose
// plug-in folder the test fills with the test plug-ins.

#include "KxDatabase.h"
#include "KxGenObject.h"
#include "KxPluginManager.h"
#include "KxPluginTestInstall.h"
#include "KxString.h"
#include "KxVariant.h"
#include "TestPluginIds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class PluginManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_install.Ready()); }

    static std::u16string U16(const std::filesystem::path& path) { return Kx::FromUtf8String(path.string()); }

    // The module path stored for the class; empty when there is none.
    std::u16string StoredPath(const Kx::Guid& classId)
    {
        std::u16string out;
        if (m_manager.GetModulePath(classId, &out) != Kx::KX_OK)
            out.clear();
        return out;
    }

    std::vector<KxPluginInfo> Query(const Kx::Guid& category)
    {
        std::vector<KxPluginInfo> out;
        EXPECT_EQ(m_manager.QueryPlugins(category, &out), Kx::KX_OK);
        return out;
    }

    // Changes the stored record of classId behind the manager's back,
    // through a connection of its own.
    void EditRecord(const Kx::Guid& classId, const std::function<void(IKxObject*)>& edit)
    {
        CKxPtr<CKxDatabase> db(new CKxDatabase());
        ASSERT_EQ(db->Open(CKxPluginManager::kDatabaseId, U16(m_install.DatabasePath()).c_str(), 0, nullptr),
                  Kx::KX_OK);
        CKxPtr<CKxGenObject> record(new CKxGenObject());
        ASSERT_EQ(db->ReadObject(classId, record, nullptr), Kx::KX_OK);
        edit(record);
        ASSERT_EQ(db->WriteObject(record, Kx::Db::kWriteReplaceAll), Kx::KX_OK);
        ASSERT_EQ(db->Close(0), Kx::KX_OK);
    }

    // The module mark of an object a test plug-in made.
    static uint64_t MarkOf(IKxObject* object)
    {
        CKxPtr<IKxVariant> mark;
        uint64_t where = 0;
        EXPECT_EQ(object->GetProperty(KxTestPlugins::kModuleMark, mark.ResetForOutput()), Kx::KX_OK);
        if (mark) {
            EXPECT_EQ(mark->GetUInt64(&where), Kx::KX_OK);
        }
        return where;
    }

    KxTest::PluginInstall m_install{KX_TEST_PLUGIN_DIR};
    CKxPluginManager m_manager;
};
