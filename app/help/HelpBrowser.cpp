/*
 * Shows the help pages in a text browser beside a QML view with the contents and the search.
 * Contents links, topics and the first page all go through the text browser's source, and
 * onSourceChanged() then loads the page, sets the title and schedules the highlighting. A search
 * walks the rows of the tree model, counts matches in each page and hands the result lines to the
 * QML as a context property. A clicked result is matched back to the model's rows by name.
 */
#include "HelpBrowser.h"

#include "HelpPage.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSplitter>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QtDebug>

namespace Kx::App {

namespace {

constexpr char kHelpRoot[] = ":/help/";
constexpr char kTocName[] = "Teluma.hhc";
constexpr char kFallbackLanguage[] = "en";

QString windowTitleBase()
{
    return QCoreApplication::translate("HelpBrowserClass", "Tandrel Help");
}

} // namespace

// A language counts only when its folder holds the contents file: "de" gives ":/help/de/" if
// ":/help/de/Teluma.hhc" exists, else ":/help/en/". An empty code, or one with a slash, also gives
// the English folder.
QString HelpBrowser::helpFolderFor(const QString& languageCode)
{
    const QString folder = QLatin1String(kHelpRoot) + languageCode + QLatin1Char('/');
    if (!languageCode.isEmpty() && !languageCode.contains(QLatin1Char('/'))
        && QFile::exists(folder + QLatin1String(kTocName)))
        return folder;
    return QLatin1String(kHelpRoot) + QLatin1String(kFallbackLanguage) + QLatin1Char('/');
}

bool HelpBrowser::isRightToLeft(const QString& languageCode)
{
    return languageCode == QLatin1String("ar") || languageCode == QLatin1String("hb");
}

HelpBrowser::HelpBrowser(QWidget* parent, Qt::WindowFlags flags, const QString& languageCode)
    : QMainWindow(parent, flags),
      m_languageCode(languageCode.isEmpty() ? QString::fromLatin1(kFallbackLanguage) : languageCode),
      m_highlighter(nullptr)
{
    setObjectName(QStringLiteral("HelpBrowserClass"));
    resize(715, 500);
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    auto* grid = new QGridLayout(central);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(1);
    grid->setContentsMargins(2, 2, 2, 2);
    m_splitter = new QSplitter(Qt::Horizontal, central);
    m_splitter->setObjectName(QStringLiteral("splitter"));
    m_view = new QQuickWidget(m_splitter);
    m_view->setObjectName(QStringLiteral("declarativeView"));
    m_textBrowser = new QTextBrowser(m_splitter);
    m_textBrowser->setObjectName(QStringLiteral("textBrowser"));
    m_splitter->addWidget(m_view);
    m_splitter->addWidget(m_textBrowser);
    // The two widths add up to the window's initial 715.
    m_splitter->setSizes({215, 500});
    grid->addWidget(m_splitter, 0, 0);
    setCentralWidget(central);
    setWindowTitle(windowTitleBase());
    setWindowIcon(QIcon(QStringLiteral(":/resources/icon_help_active.png")));

    m_rtl = isRightToLeft(m_languageCode);
    setLayoutDirection(m_rtl ? Qt::RightToLeft : Qt::LeftToRight);

    // No typeface is bundled: Chinese takes the system's own face (which
    // carries its script), the rest the application's typeface.
    QFont font(m_languageCode.startsWith(QLatin1String("zh"))
                   ? QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()
                   : QApplication::font().family());
    font.setPointSize(13);
    font.setWeight(QFont::Light);
    font.setItalic(false);
    m_textBrowser->setFont(font);
    m_view->setFont(font);

    m_helpFolder = helpFolderFor(m_languageCode);
    if (!m_helpFolder.startsWith(QLatin1String(kHelpRoot) + m_languageCode + QLatin1Char('/')))
        qDebug() << "Help: no pages for" << m_languageCode << "- showing" << m_helpFolder;
    m_treeModel = new TreeModel(m_helpFolder);

    // These names are set before the QML is loaded, so that its bindings find them when first
    // evaluated.
    QQmlContext* context = m_view->rootContext();
    context->setContextProperty(QStringLiteral("searchResults"), QStringList());
    context->setContextProperty(QStringLiteral("treeModel"), m_treeModel);
    context->setContextProperty(QStringLiteral("isRTL"), m_rtl);
    context->setContextProperty(QStringLiteral("helpFont"), font.family());
    m_view->setResizeMode(QQuickWidget::SizeRootObjectToView);
    m_view->setSource(QUrl(QStringLiteral("qrc:/components/Help.qml")));
    if (!m_view->errors().isEmpty())
        qWarning() << "Help: the contents view did not load:" << m_view->errors();

    // Connected before the first setSource() on the text browser below, so the first page also
    // goes through onSourceChanged().
    connect(m_textBrowser, &QTextBrowser::sourceChanged, this, &HelpBrowser::onSourceChanged);
    connect(m_treeModel, &TreeModel::gotoLink, m_textBrowser, [this](const QUrl& url) { m_textBrowser->setSource(url); });
    // Without a root object the QML did not load; the pages still show, but there is no search.
    // The signals are declared in QML and have no C++ member to point to, hence the connections by
    // name.
    if (QQuickItem* root = m_view->rootObject()) {
        connect(root, SIGNAL(searchKeyPressed()), this, SLOT(onSearchKeyPressed()));
        connect(root, SIGNAL(searchStart()), this, SLOT(onSearchStart()));
        connect(root, SIGNAL(searchClear()), this, SLOT(onSearchClear()));
        connect(root, SIGNAL(searchTopicClicked()), this, SLOT(onSearchTopicClicked()));
    }
    m_textBrowser->setOpenExternalLinks(true);

    const QString first = m_treeModel->link(0);
    if (!first.isEmpty())
        m_textBrowser->setSource(HelpPage::urlOf(m_helpFolder + first));
    m_textBrowser->moveCursor(QTextCursor::Start);
}

HelpBrowser::~HelpBrowser()
{
    // The view's bindings refer to the model: the view goes first.
    delete m_view;
    m_view = nullptr;
    // The model was created without a parent, so nothing else deletes it.
    delete m_treeModel;
}

void HelpBrowser::closeEvent(QCloseEvent* event)
{
    // Closing only hides the window: the ignored event keeps the object, with its page and search,
    // for the next time it is shown.
    emit helpClosed();
    hide();
    event->ignore();
}

void HelpBrowser::onChangeTopic(const QString& topic)
{
    // Only a whole step ".." is refused: "a/../b.html" is turned down, "a..b.html" is not. An
    // absolute path is refused too, as topics are relative to the help folder.
    const QStringList steps = topic.split(QLatin1Char('/'));
    const bool inside = !topic.isEmpty() && !topic.startsWith(QLatin1Char('/')) && !steps.contains(QStringLiteral(".."));
    if (inside && QFileInfo(m_helpFolder + topic).isFile()) {
        m_textBrowser->setSource(HelpPage::urlOf(m_helpFolder + topic));
        return;
    }
    // A blank page would tell the user nothing: the first page of the
    // contents (the welcome page) stands in.
    qWarning() << "Help: no such topic:" << topic << "- showing the first page";
    const QString first = m_treeModel ? m_treeModel->link(0) : QString();
    if (!first.isEmpty())
        m_textBrowser->setSource(HelpPage::urlOf(m_helpFolder + first));
}

void HelpBrowser::onSourceChanged(const QUrl& url)
{
    const QString text = HelpPage::load(HelpPage::pathOf(url));
    m_textBrowser->setHtml(text);
    // Relative addresses in the page resolve against this, the page's own address.
    m_textBrowser->document()->setBaseUrl(url);
    // The title is read from the parsed document, so this has to follow setHtml().
    setWindowTitle(windowTitleBase() + QLatin1String(" - ")
                   + m_textBrowser->document()->metaInformation(QTextDocument::DocumentTitle));
    QTimer::singleShot(kRehighlightDelayMs, this, &HelpBrowser::onRehighlight);
}

void HelpBrowser::onRehighlight()
{
    m_highlighter.setDocument(m_textBrowser->document());
    m_highlighter.rehighlight();
}

QString HelpBrowser::searchBoxText(bool* found) const
{
    QObject* box = m_view && m_view->rootObject()
                       ? m_view->rootObject()->findChild<QObject*>(QStringLiteral("searchText"))
                       : nullptr;
    // A missing box and an empty one both return an empty text; only this flag tells them apart.
    if (found)
        *found = box != nullptr;
    return box ? box->property("text").toString() : QString();
}

void HelpBrowser::setSearchResults(const QStringList& results)
{
    m_searchResults = results;
    m_view->rootContext()->setContextProperty(QStringLiteral("searchResults"), results);
}

void HelpBrowser::onSearchKeyPressed()
{
    // A burst of keys: look once more after it, so the last text is handled.
    if (m_sinceLastKey.isValid() && m_sinceLastKey.elapsed() < kKeyBurstMs)
        QTimer::singleShot(kRehighlightDelayMs, this, &HelpBrowser::onSearchKeyPressed);
    // Restarted on every call, the delayed ones included, so the next call measures its gap from
    // this one.
    m_sinceLastKey.start();
    bool found = false;
    const QString text = searchBoxText(&found);
    // Ends the delayed look cheaply when the last key's text was already handled.
    if (!found || text == m_lastSearchText)
        return;
    m_highlighter.setSearchText(text);
    onRehighlight();
    m_lastSearchText = text;
    if (text.isEmpty())
        onSearchClear();
    else
        onSearchStart();
}

void HelpBrowser::onSearchStart()
{
    const QString text = searchBoxText();
    if (text.isEmpty())
        return;
    QStringList results;
    // The row count is read afresh in each round, because opening a folder adds rows to visit.
    // Every page is loaded and parsed again for each search, and the window waits meanwhile.
    for (int row = 0; row < m_treeModel->rowCount(); ++row) {
        const QString link = m_treeModel->link(row);
        if (link.isEmpty()) {
            // A folder: opened so that its entries are visited next.
            m_treeModel->openItem(row);
            continue;
        }
        QTextDocument page;
        page.setHtml(HelpPage::load(m_helpFolder + link));
        // Counted in the plain text, so that words inside the page's tags do not match.
        const qsizetype count = HighlighterClass::occurrences(page.toPlainText(), text).size();
        if (count == 0)
            continue;
        const QString title = page.metaInformation(QTextDocument::DocumentTitle);
        // Both values are filled in by one call, so a "%2" within a title stays as it is. Three
        // matches in "Sync" read "Sync (3)", or "(3) Sync" for right-to-left languages, with the
        // number in bold.
        results << (m_rtl ? QStringLiteral("(<b>%2</b>) %1") : QStringLiteral("%1 (<b>%2</b>)"))
                       .arg(title, QString::number(count));
        qDebug() << "Help search: Found" << count << "occurrences of " << text << "in" << title << "-" << link;
    }
    setSearchResults(results);
}

void HelpBrowser::onSearchClear()
{
    // The marks in the shown page go as well as the result list; the page itself stays.
    m_highlighter.setSearchText(QString());
    onRehighlight();
    setSearchResults({});
}

void HelpBrowser::onSearchTopicClicked()
{
    QQuickItem* root = m_view->rootObject();
    if (!root)
        return;
    const QString topic = root->property("searchTopicText").toString();
    for (int row = 0; row < m_treeModel->rowCount(); ++row) {
        const QString name = m_treeModel->topicName(row);
        // The name is looked for inside the clicked text, since a result line holds the count
        // besides the title. An empty name is left out because every text contains it.
        if (!name.isEmpty() && topic.contains(name))
            m_treeModel->linkClicked(row);
    }
}

} // namespace Kx::App
