// The real KxEngine registers the plug-ins of its install's plug-in folder
// when it is first initialised; the sqlite3 tool reads what it stored.
#include "KxCommandSets.h"
#include "KxEngineProcess.h"
#include "KxPluginRecord.h"
#include "KxPluginTestInstall.h"
#include "KxToolOutput.h"
#include "TestPluginIds.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Kx;
using namespace KxTestPlugins;
using KxTest::IdText;
using KxTest::RowOf;
using KxTest::Sqlite3;

namespace {

std::string Line(const Guid& cls, const Guid& category, const std::string& path, const Guid& type, const Guid& format,
                 uint32_t attributes)
{
    return FormatObjectIdUtf8(cls) + "|" + FormatObjectIdUtf8(category) + "|" + path + "|" + FormatObjectIdUtf8(type)
           + "|" + FormatObjectIdUtf8(format) + "|" + std::to_string(attributes) + "\n";
}

} // namespace

TEST(EngineScan, TheRealEngineRegistersItsPluginsAsRecords)
{
    KxTest::PluginInstall install(KX_TEST_PLUGIN_DIR);
    ASSERT_TRUE(install.Ready());
    const std::string two = install.AddPlugin("KxTestTwoClasses.so").string();
    const std::string one = install.AddPlugin("KxTestOneClass.so").string();

    KxTest::Program engine;
    ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
    CKxIPCClientWin client;
    ASSERT_TRUE(KxTest::ConnectToEngine(client, engine));
    CKxPtr<CKxCommand> reply;
    ASSERT_EQ(KxTest::SendCommand(client, Cmd::kInitialize, &reply), Kx::KX_OK);
    EXPECT_EQ(reply->GetStatus(), Kx::KX_OK);

    const std::string db = install.DatabasePath().string();
    // class = object id, category = parent id, path = name; type, format and
    // attributes as the category takes them.
    const std::string records = Sqlite3(
        db, "SELECT " + IdText("c") + ", " + IdText("p") + ", n.string, " + IdText("t") + ", " + IdText("f")
                + ", o.attr FROM otable o JOIN omtable c ON c.ROWID=o.oid JOIN omtable p ON p.ROWID=o.pid"
                  " LEFT JOIN omtable t ON t.ROWID=o.tid LEFT JOIN omtable f ON f.ROWID=o.fid"
                  " JOIN ptable n ON n.oid=o.oid AND n.propcat="
                + RowOf(kObjectCategory) + " AND n.propid=" + std::to_string(kKeyName.number) + " ORDER BY 1");
    std::vector<std::string> expected = {
        Line(kBusClass, Plugin::kCategoryBus, two, kBusType, kBusFormat, kBusAttributes),
        Line(kParserClass, Plugin::kCategoryParser, two, kParserMediaClass, kParserFormat, 0),
        Line(kStorageClass, Plugin::kCategoryStorage, one, kStorageType, kStorageFormat, 0),
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(records, expected[0] + expected[1] + expected[2]);

    // Major and minor as uint8 (17), the build as uint32 (19); 0.0.0 for the
    // library without a version.
    const std::string versions = "SELECT propid, proptype, value1 FROM ptable WHERE propcat="
                                 + RowOf(PluginRegistry::kRegistryCategory) + " AND propid IN (32, 48, 64) AND oid=";
    EXPECT_EQ(Sqlite3(db, versions + RowOf(kParserClass) + " ORDER BY propid"), "32|17|2\n48|17|3\n64|19|7\n");
    EXPECT_EQ(Sqlite3(db, versions + RowOf(kStorageClass) + " ORDER BY propid"), "32|17|0\n48|17|0\n64|19|0\n");
    // The parser's extension list is kept as it was handed over.
    EXPECT_EQ(Sqlite3(db, "SELECT proptype FROM ptable WHERE propcat=" + RowOf(PluginRegistry::kRegistryCategory)
                              + " AND propid=16 AND oid=" + RowOf(kParserClass)),
              "80\n");

    ASSERT_EQ(KxTest::SendCommand(client, Cmd::kShutDown), Kx::KX_OK);
    int code = -1;
    ASSERT_TRUE(engine.WaitForExit(&code));
    EXPECT_EQ(code, 0);
}
