// The help window offscreen: the first page, topics, the search through the
// QML view's search box and the highlighting, languages and closing.

#include "HelpBrowser.h"
#include "HelpTestSupport.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextLayout>

#include <QDirIterator>
#include <QRegularExpression>
#include <QFileInfo>
#include <QFile>
#include <gtest/gtest.h>

using namespace Kx::App;

namespace {

// Drives a real HelpBrowser through its QML search box, its slots and its topic changes, then
// reads back the window title, the page text, the result list and the tree's row count. The static
// helpers share no state, and each test builds its own browser, so no search or page carries over
// between tests. Only the application object, ensured before each test, outlives them.
class HelpWindow : public ::testing::Test {
protected:
    void SetUp() override { HelpTest::EnsureApplication(); }

    // Looks the box up by its QML object name, at any depth. It dereferences the root object, so
    // the view must have loaded; the first test asserts that before calling this.
    static QObject* SearchBox(HelpBrowser& browser)
    {
        return browser.declarativeView()->rootObject()->findChild<QObject*>("searchText");
    }
    // Types `text` into the search box and lets the window notice it.
    static void Type(HelpBrowser& browser, const QString& text)
    {
        SearchBox(browser)->setProperty("text", text);
        // The slot is called by name. The browser lives in the calling thread, so the call is
        // direct and has finished when Type returns.
        QMetaObject::invokeMethod(&browser, "onSearchKeyPressed");
    }
    // The highlighted ranges of the page shown.
    static QList<QPair<int, int>> Highlighted(HelpBrowser& browser)
    {
        // The marks are read from each block's layout, as extra formats laid over the text; the
        // document's own character formats would not show them. A range starts relative to its
        // block, so the block's position is added: a block at 120 with a range at 5 gives 125.
        QList<QPair<int, int>> ranges;
        const QTextDocument* document = browser.textBrowser()->document();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
                if (range.format.background().color() == QColor(Qt::yellow))
                    ranges << qMakePair(block.position() + range.start, range.length);
            }
        }
        return ranges;
    }
};

TEST_F(HelpWindow, ShowsTheFirstPageAndTopicsWithoutTheirMacBlocks)
{
    HelpBrowser browser;
    ASSERT_TRUE(browser.declarativeView()->errors().isEmpty());
    ASSERT_NE(browser.declarativeView()->rootObject(), nullptr);
    ASSERT_NE(SearchBox(browser), nullptr);
    EXPECT_EQ(browser.helpFolder(), ":/help/en/");
    EXPECT_EQ(browser.windowTitle(), "Tandrel Help - Welcome to Tandrel");
    EXPECT_EQ(browser.layoutDirection(), Qt::LeftToRight);

    browser.onChangeTopic("Settings.htm");
    EXPECT_EQ(browser.windowTitle(), "Tandrel Help - Settings");
    const QString text = browser.textBrowser()->toPlainText();
    EXPECT_TRUE(text.contains("kept for each user")) << "the PC block stays";
    EXPECT_FALSE(text.contains("Preferences")) << "the Mac block goes";

    // No step out of the help folder, and no blank page for a topic the
    // pages lack: the welcome page stands in.
    for (const char* topic : {"../en/Settings.htm", "about.html", "/Settings.htm", "Transferring_media"}) {
        // Leaves the welcome page first, so that its title afterwards comes from the refused topic
        // and not from the previous round.
        browser.onChangeTopic("Settings.htm");
        browser.onChangeTopic(topic);
        EXPECT_EQ(browser.windowTitle(), "Tandrel Help - Welcome to Tandrel") << topic;
        EXPECT_TRUE(browser.textBrowser()->toPlainText().contains("Tandrel keeps the music")) << topic;
    }

    QSignalSpy closed(&browser, &HelpBrowser::helpClosed);
    browser.show();
    EXPECT_FALSE(browser.close()) << "closing only hides the window";
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(browser.isVisible());
}

TEST_F(HelpWindow, SearchInAnyCaseFindsAndHighlightsTheSameOccurrences)
{
    HelpBrowser browser;
    TreeModel* model = browser.treeModel();
    // Taken before any search, while the folders are still collapsed; the comparison with 16 at
    // the end relies on it.
    const int topRows = model->rowCount();

    Type(browser, "phone");
    const QStringList lower = browser.searchResults();
    ASSERT_FALSE(lower.isEmpty());
    EXPECT_TRUE(lower.contains("Welcome to Tandrel (<b>2</b>)")) << lower.join(" | ").toStdString();
    EXPECT_EQ(model->rowCount(), 16) << "every folder is expanded";
    // Runs a highlight pass before the marks are read. The two marks on the page shown match the
    // count of 2 in its result entry.
    QMetaObject::invokeMethod(&browser, "onRehighlight");
    const auto lowerMarks = Highlighted(browser);
    EXPECT_EQ(lowerMarks.size(), 2);

    Type(browser, "PHONE");
    EXPECT_EQ(browser.searchResults(), lower);
    QMetaObject::invokeMethod(&browser, "onRehighlight");
    // Compares positions and lengths, not just the number of marks.
    EXPECT_EQ(Highlighted(browser), lowerMarks);

    Type(browser, "");
    // No highlight pass is requested here: emptying the box must clear the old marks by itself.
    EXPECT_TRUE(browser.searchResults().isEmpty());
    EXPECT_TRUE(Highlighted(browser).isEmpty());

    Type(browser, "xylophone");
    EXPECT_TRUE(browser.searchResults().isEmpty());
    EXPECT_EQ(model->rowCount(), 16) << "folders stay expanded";
    EXPECT_GT(16, topRows);

    // A result clicked shows its page.
    QQuickItem* root = browser.declarativeView()->rootObject();
    // The text is passed with its count markup, as a result entry carries it. The last search
    // found nothing, so the page must be found without being among the current results, and its
    // file name differs from its title.
    root->setProperty("searchTopicText", "Tandrel backup (<b>2</b>)");
    QMetaObject::invokeMethod(root, "searchTopicClicked");
    EXPECT_TRUE(browser.textBrowser()->source().toString().endsWith("Backup_and_restore/Teluma_backup.htm"))
        << browser.textBrowser()->source().toString().toStdString();
}

TEST_F(HelpWindow, LanguagesChooseFolderDirectionAndFont)
{
    {
        HelpBrowser browser(nullptr, {}, "ar");
        EXPECT_EQ(browser.helpFolder(), ":/help/ar/");
        EXPECT_TRUE(browser.rightToLeft());
        EXPECT_EQ(browser.layoutDirection(), Qt::RightToLeft);
        EXPECT_TRUE(browser.declarativeView()->rootContext()->contextProperty("isRTL").toBool());
        Type(browser, QString::fromUtf8("الهاتف"));
        ASSERT_FALSE(browser.searchResults().isEmpty());
        EXPECT_TRUE(browser.searchResults().at(0).startsWith("(<b>")) << "the count comes first";
    }
    {
        // No Chinese pages are shipped: the English ones, in the system's face.
        HelpBrowser browser(nullptr, {}, "zh-TW");
        EXPECT_EQ(browser.helpFolder(), ":/help/en/");
        // The font follows the requested language even though the folder has fallen back to
        // English.
        EXPECT_EQ(browser.textBrowser()->font().family(),
                  QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
        EXPECT_EQ(browser.textBrowser()->font().pointSize(), 13);
        EXPECT_FALSE(browser.rightToLeft());
    }
    EXPECT_EQ(HelpBrowser::helpFolderFor("../en"), ":/help/en/");
}

// Every sub-view of the application names, as its help topic, a page each
// shipped language has, and that page shows text in the help window.
TEST_F(HelpWindow, EverySubViewsTopicIsAPageWithText)
{
    // Multiline mode lets the pattern match at the start of every line. It takes only a quoted
    // literal; an empty one is captured too and then fails the file check below, since it names
    // just the folder.
    const QRegularExpression topicLine(QStringLiteral("^\\s*helpTopic:\\s*\"([^\"]*)\""),
                                       QRegularExpression::MultilineOption);
    QStringList topics;
    // Without a subdirectory flag, only views directly in this folder are read.
    QDirIterator views(QStringLiteral(":/components"), {QStringLiteral("*.qml")});
    while (views.hasNext()) {
        QFile view(views.next());
        ASSERT_TRUE(view.open(QIODevice::ReadOnly)) << view.fileName().toStdString();
        const QString text = QString::fromUtf8(view.readAll());
        for (auto match = topicLine.globalMatch(text); match.hasNext();)
            topics << QFileInfo(view.fileName()).fileName() + u'=' + match.next().captured(1);
    }
    // Settings, Backup, About, feedback and the three selections.
    ASSERT_GE(topics.size(), 7) << topics.join(u' ').toStdString();
    for (const char* language : {"en", "ar"}) {
        HelpBrowser browser(nullptr, {}, QString::fromLatin1(language));
        for (const QString& entry : std::as_const(topics)) {
            // Entries have the form view=topic, so a failure trace names the view; everything
            // after the first equals sign is the topic.
            const QString topic = entry.section(u'=', 1);
            SCOPED_TRACE(entry.toStdString() + " in " + language);
            EXPECT_TRUE(QFileInfo(browser.helpFolder() + topic).isFile());
            // Starts from a known page, so a topic that fails to load cannot pass on the page left
            // by the previous entry.
            browser.onChangeTopic(QStringLiteral("Settings.htm"));
            browser.onChangeTopic(topic);
            EXPECT_TRUE(browser.textBrowser()->source().toString().endsWith(topic));
            EXPECT_GT(browser.textBrowser()->toPlainText().trimmed().size(), 40);
        }
    }
}

} // namespace
