// The two parser modules as the real engine meets them: its scan stores one
// registration per class, and its parser engine picks a class by extension.
#include "KxCommandSets.h"
#include "KxEngineProcess.h"
#include "KxGenObject.h"
#include "KxMemStream.h"
#include "KxParserEngine.h"
#include "KxParserIds.h"
#include "KxPluginManager.h"
#include "KxPluginTestInstall.h"
#include "KxToolOutput.h"
#include "KxString.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace Kx::Parsers;
using Kx::Guid;

namespace {

// The single test installs both parser modules, runs the engine as its own process from start-up
// to shut-down, and then reads what that run stored in two ways: as rows through the sqlite3 tool,
// and through a plugin manager and parser engine built inside the test process. Both reads depend
// on the engine having run and exited first. This array is the expected set of classes, so a
// parser class added to or dropped from either module has to change here too.
const Guid kAllClasses[] = {kClassPng, kClassJpeg, kClassGif, kClassBmp, kClassM4a, kClass3gp, kClassMp4,
                            kClassWma, kClassWmv, kClassAsf, kClassMpg, kClassAvi, kClassMp3, kClassAac,
                            kClassWav, kClassMov, kClassAiff, kClassMka, kClassMkv};

} // namespace

TEST(ParserEngineScan, TheRealEngineStoresOneRegistrationPerParserClass)
{
    KxTest::PluginInstall install(KX_PARSER_PLUGIN_DIR);
    ASSERT_TRUE(install.Ready());
    install.AddPlugin("KxImageParser.so");
    install.AddPlugin("KxAVParser.so");

    KxTest::Program engine;
    ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
    CKxIPCClientWin client;
    ASSERT_TRUE(KxTest::ConnectToEngine(client, engine));
    CKxPtr<CKxCommand> reply;
    ASSERT_EQ(KxTest::SendCommand(client, Kx::Cmd::kInitialize, &reply), Kx::KX_OK);
    EXPECT_EQ(reply->GetStatus(), Kx::KX_OK);
    ASSERT_EQ(KxTest::SendCommand(client, Kx::Cmd::kShutDown), Kx::KX_OK);
    // Starts at -1 so that the 0 checked below can only come from the finished process.
    int code = -1;
    ASSERT_TRUE(engine.WaitForExit(&code));
    EXPECT_EQ(code, 0);

    const std::string db = install.DatabasePath().string();
    std::vector<std::string> expected;
    for (const Guid& id : kAllClasses)
        expected.push_back(Kx::FormatObjectIdUtf8(id) + "\n");
    // The query sorts by id text, while the array is grouped by media kind. Comparing the whole
    // output as one string makes a missing, extra or doubled row fail.
    std::sort(expected.begin(), expected.end());
    std::string lines;
    for (const std::string& line : expected)
        lines += line;
    EXPECT_EQ(KxTest::Sqlite3(db, "SELECT " + KxTest::IdText("c")
                                      + " FROM otable o JOIN omtable c ON c.ROWID=o.oid WHERE o.pid="
                                      + KxTest::RowOf(Kx::Plugin::kCategoryParser) + " ORDER BY 1"),
              lines);

    // The engine's parser engine, over what the scan stored, sends "x.JPE"
    // to the JPEG parser: it stamps the JPEG format on the object.
    CKxPluginManager manager;
    ASSERT_EQ(manager.Initialize(), Kx::KX_OK);
    ParserEngine parsers(&manager);
    ASSERT_EQ(parsers.Initialize(), Kx::KX_OK);
    CKxPtr<CKxString> name(new CKxString(u"x.JPE"));
    Guid type, format;
    ASSERT_EQ(parsers.GetFileTypeByName(name, &type, &format), Kx::KX_OK);
    EXPECT_EQ(type, kTypeImage);
    EXPECT_EQ(format, kFormatJpeg);

    CKxPtr<CKxStream> stream(new CKxStream());
    CKxPtr<CKxGenObject> object(new CKxGenObject());
    IKxObject* target = object.Get();
    CKxPtr<CKxVariant> hint(new CKxVariant(u"x.JPE"));
    // The stream is empty, so the parse fails, yet the object must still carry the format of the
    // class that the hint's extension chose.
    EXPECT_EQ(parsers.ParseStream(stream, hint, &target), Kx::EKX_FAILED); // the reader reads no JPEG yet
    Guid stamped;
    ASSERT_EQ(object->GetFormat(&stamped), Kx::KX_OK);
    EXPECT_EQ(stamped, kFormatJpeg);
    // The parser engine was given a pointer to the manager, so it is shut down first.
    EXPECT_EQ(parsers.Uninitialize(), Kx::KX_OK);
    EXPECT_EQ(manager.Uninitialize(), Kx::KX_OK);
}
