#pragma once
// The help window: the table of contents and a full-text search over the
// pages in a small QML view on the left, the page on the right, the words
// searched for highlighted in it. The pages of the user's language come from
// the resources (":/help/<code>/", with the table "Teluma.hhc"); a language
// without its own pages gets the English ones. Closing the window hides it.

#include "HighlighterClass.h"
#include "TreeModel.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>
#include <QUrl>

class QQuickWidget;
class QSplitter;
class QTextBrowser;

namespace Kx::App {

class HelpBrowser : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kRehighlightDelayMs = 600;
    static constexpr int kKeyBurstMs = 500;

    // `languageCode` is the user-interface language (as the application's
    // start-up chose it); empty: "en".
    explicit HelpBrowser(QWidget* parent = nullptr, Qt::WindowFlags flags = {},
                         const QString& languageCode = QString());
    ~HelpBrowser() override;

    // The language folder's path: ":/help/<code>/" for the code given when
    // it holds a table of contents, else ":/help/en/".
    static QString helpFolderFor(const QString& languageCode);
    static bool isRightToLeft(const QString& languageCode);

    QString helpFolder() const { return m_helpFolder; }
    bool rightToLeft() const { return m_rtl; }
    TreeModel* treeModel() const { return m_treeModel; }
    QTextBrowser* textBrowser() const { return m_textBrowser; }
    QQuickWidget* declarativeView() const { return m_view; }
    HighlighterClass* highlighter() { return &m_highlighter; }
    QStringList searchResults() const { return m_searchResults; }

signals:
    void helpClosed();

public slots:
    void onChangeTopic(const QString& topic);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onSearchKeyPressed();
    void onSearchStart();
    void onSearchClear();
    void onSearchTopicClicked();
    void onSourceChanged(const QUrl& url);
    void onRehighlight();

private:
    // The text of the QML search box; null when the view has none.
    QString searchBoxText(bool* found = nullptr) const;
    void setSearchResults(const QStringList& results);

    QString m_languageCode;
    QString m_helpFolder;
    bool m_rtl = false;
    QSplitter* m_splitter = nullptr;
    QQuickWidget* m_view = nullptr;
    QTextBrowser* m_textBrowser = nullptr;
    HighlighterClass m_highlighter;
    TreeModel* m_treeModel = nullptr;
    QStringList m_searchResults;
    // Search as you type: the time since the last key and the text last
    // handled.
    QElapsedTimer m_sinceLastKey;
    QString m_lastSearchText;
};

} // namespace Kx::App
