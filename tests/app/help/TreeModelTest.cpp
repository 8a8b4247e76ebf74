// The help's table of contents: folders opened and closed (checked by Qt's
// model tester), links cleaned, bad entries kept without a page.

#include "HelpTestSupport.h"
#include "KxTestFiles.h"
#include "TreeModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Kx::App;

namespace {

using KxTest::WriteFile;

// The UTF-8 byte order mark stands ahead of the XML declaration, so each link expected to survive
// also shows that a page starting with the mark is accepted.
constexpr char kPage[] = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>T</title></head>"
                         "<body><p>text</p></body></html>\n";

// Folder A holds a page and folder B (two pages); C is a page at the top.
constexpr char kNestedToc[] = R"(<?xml version="1.0" encoding="utf-8"?>
<toc version="1.0"><properties><x/></properties>
  <item name="A">
    <item name="A1" link="a\one.htm"/>
    <item name="B">
      <item name="B1" link="a\b\one.htm"/>
      <item name="B2" link="a\b\two.htm"/>
    </item>
  </item>
  <item name="C" link="c.htm"/>
</toc>
)";

// A scratch help folder that QTemporaryDir deletes with the object. The tests declare it ahead of
// the model, so the folder outlives the model.
class TocFolder {
public:
    // Every page gets the same text; only its path matters. A page left out of the list is how a
    // test makes a link lead nowhere.
    TocFolder(const QByteArray& toc, const QStringList& pages)
    {
        // The model is told only the folder, so this name has to match the one it looks for;
        // otherwise the list would come out empty.
        WriteFile((Folder() + "Teluma.hhc").toStdString(), toc);
        for (const QString& page : pages)
            WriteFile((Folder() + page).toStdString(), kPage);
    }
    // The closing slash is part of the result because callers append relative names directly.
    QString Folder() const { return m_dir.path() + '/'; }

private:
    QTemporaryDir m_dir;
};

// Lists the rows shown at the moment, top to bottom, so entries inside a closed folder are absent.
QStringList Names(const TreeModel& model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.data(model.index(row), TreeModel::NameRole).toString();
    return names;
}

TEST(HelpTreeModel, FoldersOpenAndCloseWithTheirNestedRows)
{
    HelpTest::EnsureApplication();
    const TocFolder folder(kNestedToc, {"a/one.htm", "a/b/one.htm", "a/b/two.htm", "c.htm"});
    TreeModel model(folder.Folder());
    // Attached before the first openItem, so the row insertions and removals below are all
    // checked; Fatal ends the run at the first inconsistency.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    EXPECT_EQ(Names(model), (QStringList{"A", "C"}));
    EXPECT_TRUE(model.data(model.index(0), TreeModel::HasChildrenRole).toBool());
    EXPECT_FALSE(model.data(model.index(1), TreeModel::HasChildrenRole).toBool());
    EXPECT_EQ(model.link(1), "c.htm");

    // A1 and B go in below A, which moves C from row 1 to row 3.
    model.openItem(0);
    EXPECT_EQ(Names(model), (QStringList{"A", "A1", "B", "C"}));
    EXPECT_EQ(model.link(1), "a/one.htm") << "backslashes become slashes";
    model.openItem(2);
    EXPECT_EQ(Names(model), (QStringList{"A", "A1", "B", "B1", "B2", "C"}));
    // Levels count from 0: A is 0, B is 1 and B1 is 2.
    EXPECT_EQ(model.data(model.index(3), TreeModel::LevelRole).toInt(), 2);
    model.openItem(2);
    EXPECT_EQ(model.rowCount(), 6) << "opening an open folder changes nothing";

    // Closing A takes out A1, B, B1 and B2 together, from six rows to two.
    model.closeItem(0);
    EXPECT_EQ(Names(model), (QStringList{"A", "C"}));
    model.openItem(0);
    EXPECT_EQ(Names(model), (QStringList{"A", "A1", "B", "C"})) << "the nested folder shows closed";
    EXPECT_FALSE(model.data(model.index(2), TreeModel::IsOpenedRole).toBool());

    // Four rows are shown now, so -1 and 4 lie just outside the valid 0 to 3.
    for (int row : {-1, 4, 100}) {
        model.openItem(row);
        model.closeItem(row);
        EXPECT_TRUE(model.link(row).isEmpty());
        EXPECT_TRUE(model.topicName(row).isEmpty());
        EXPECT_FALSE(model.data(model.index(row), TreeModel::NameRole).isValid());
    }
    EXPECT_FALSE(model.data(model.index(0), Qt::UserRole + 2).isValid()) << "no role 34";
    EXPECT_EQ(model.roleNames().value(TreeModel::HasChildrenRole), "hasChildren");

    QSignalSpy links(&model, &TreeModel::gotoLink);
    // Row 3 is C again, which also relies on the out-of-range calls having changed nothing.
    model.linkClicked(3);
    ASSERT_EQ(links.count(), 1);
    EXPECT_EQ(links.at(0).at(0).toUrl(), QUrl::fromLocalFile(folder.Folder() + "c.htm"));
}

TEST(HelpTreeModel, BadLinksAndPagesKeepTheirEntryWithoutAPage)
{
    HelpTest::EnsureApplication();
    const QByteArray toc = R"(<?xml version="1.0" encoding="utf-8"?>
<toc version="1.0">
  <item name="Good" link="good.htm"/>
  <item name="Missing" link="missing.htm"/>
  <item name="Outside" link="..\outside.htm"/>
  <item name="Absolute" link="\etc\passwd"/>
  <item name="Broken" link="broken.htm"/>
</toc>
)";
    const TocFolder folder(toc, {"good.htm"});
    // This page exists and is well-formed, so only its place above the help folder can cost the
    // entry its link.
    WriteFile((folder.Folder() + "../outside.htm").toStdString(), kPage);
    // The body closes while the paragraph is still open, which is not well-formed XML.
    WriteFile((folder.Folder() + "broken.htm").toStdString(), "<html><body><p>unclosed</body></html>");

    // Installed before the model is built, so that messages from loading the table are caught too.
    HelpTest::MessageLog log;
    TreeModel model(folder.Folder());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(Names(model), (QStringList{"Good", "Missing", "Outside", "Absolute", "Broken"}));
    EXPECT_EQ(model.link(0), "good.htm");
    QSignalSpy links(&model, &TreeModel::gotoLink);
    // Row 0 is the good entry; rows 1 to 4 must have no link and emit nothing when clicked.
    for (int row = 1; row < 5; ++row) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(model.link(row).isEmpty());
        model.linkClicked(row);
    }
    EXPECT_EQ(links.count(), 0);
    for (const char* name : {"Missing", "Outside", "Absolute", "Broken"})
        EXPECT_TRUE(log.text().contains(name)) << name;
}

TEST(HelpTreeModel, AMissingOrUnparsableTableGivesAnEmptyList)
{
    HelpTest::EnsureApplication();
    // One table breaks off with its elements open, the other has no markup at all.
    for (const QByteArray& toc : {QByteArray("<toc version=\"1.0\"><item name=\"x\">"), QByteArray("not xml")}) {
        const TocFolder folder(toc, {});
        HelpTest::MessageLog log;
        TreeModel model(folder.Folder());
        EXPECT_EQ(model.rowCount(), 0);
    }
    // Here the folder itself does not exist.
    TreeModel none("/nonexistent/help/");
    EXPECT_EQ(none.rowCount(), 0);
}

} // namespace
