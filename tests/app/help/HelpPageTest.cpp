// The help's pages: the Mac-only filter and the shipped pages themselves.

#include "HelpPage.h"
#include "HelpTestSupport.h"
#include "TreeModel.h"

#include <QDirIterator>
#include <QProcess>

#include <gtest/gtest.h>

using namespace Kx::App;

// The help suites show text: fontconfig, under Qt's font database, keeps its
// configuration for the whole process and never frees it before the leak
// check at exit. Only allocations made inside fontconfig are exempt.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

TEST(HelpPage, RemovesMacBlocksAfterTheStartOnly)
{
    const QString mac = R"(<?rh-cbt_start condition="MAC" ?>)";
    const QString pc = R"(<?rh-cbt_start condition="PC" ?>)";
    const QString end = "<?rh-cbt_end ?>";
    struct Case {
        const char* what;
        QString page;
        QString shown;
    };
    const Case cases[] = {
        {"one block", "a" + mac + "m" + end + "b", "ab"},
        {"two blocks", "a" + mac + "m1" + end + "b" + mac + "m2" + end + "c", "abc"},
        {"a PC block stays", "a" + pc + "p" + end + mac + "m" + end, "a" + pc + "p" + end},
        {"a block at position 0 stays", mac + "m" + end + "a" + mac + "n" + end, mac + "m" + end + "a"},
        {"the last block without its end stops the removal", "a" + mac + "m" + end + "b" + mac + "open",
         "a" + mac + "m" + end + "b" + mac + "open"},
        {"another case of the marker stays", "a<?RH-CBT_START condition=\"MAC\" ?>m" + end,
         "a<?RH-CBT_START condition=\"MAC\" ?>m" + end},
        {"nothing to remove", "plain", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HelpPage::removeMacBlocks(c.page), c.shown);
    }
}

TEST(HelpPage, ResourceAndFileAddressesRoundTrip)
{
    EXPECT_EQ(HelpPage::urlOf(":/help/en/Settings.htm"), QUrl("qrc:/help/en/Settings.htm"));
    EXPECT_EQ(HelpPage::pathOf(QUrl("qrc:/help/en/Settings.htm")), ":/help/en/Settings.htm");
    EXPECT_EQ(HelpPage::pathOf(HelpPage::urlOf("/tmp/x.htm")), "/tmp/x.htm");
    EXPECT_TRUE(HelpPage::pathOf(QUrl("https://example.org/x.htm")).isEmpty());
    EXPECT_TRUE(HelpPage::read(":/help/en/none.htm").isEmpty());
}

// Every shipped table and page is well-formed to a parser we did not write,
// and every language folder has the English one's files, all in the table.
TEST(HelpPage, ShippedPagesAreWellFormedAndComplete)
{
    HelpTest::EnsureApplication();
    QStringList files;
    for (QDirIterator it(KX_HELP_PAGES, {"*.hhc", "*.htm"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();
    ASSERT_GE(files.size(), 30);
    QProcess lint;
    lint.start("xmllint", QStringList{"--noout", "--nonet"} + files);
    ASSERT_TRUE(lint.waitForFinished(60000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();

    const auto pagesOf = [](const QString& language) {
        QStringList pages;
        const QString folder = ":/help/" + language + "/";
        for (QDirIterator it(folder, {"*.htm"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            pages << it.next().mid(folder.size());
        pages.sort();
        return pages;
    };
    const QStringList english = pagesOf("en");
    EXPECT_EQ(english.size(), 14);
    for (const char* language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        EXPECT_EQ(pagesOf(language), english);
        TreeModel model(QString(":/help/") + language + "/");
        for (int row = 0; row < model.rowCount(); ++row)
            model.openItem(row);
        QStringList linked;
        for (int row = 0; row < model.rowCount(); ++row) {
            if (!model.data(model.index(row), TreeModel::HasChildrenRole).toBool()) {
                EXPECT_FALSE(model.link(row).isEmpty()) << model.topicName(row).toStdString();
                linked << model.link(row);
            }
        }
        linked.sort();
        EXPECT_EQ(linked, english);
        EXPECT_TRUE(QFile::exists(":/help/all/styles.css"));
    }
}

} // namespace
