#pragma once
// Marks every occurrence of the help search's text in the page shown, in any
// letter case, with a yellow background.

#include <QSyntaxHighlighter>

namespace Kx::App {

class HighlighterClass : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit HighlighterClass(QTextDocument* document);

    void setSearchText(const QString& text) { m_searchText = text; }
    QString searchText() const { return m_searchText; }

    // Occurrences of `needle` in `text`, found case-insensitively from the
    // start and then from the end of the previous one: their positions.
    static QList<qsizetype> occurrences(const QString& text, const QString& needle);

protected:
    void highlightBlock(const QString& text) override;

private:
    QString m_searchText;
};

} // namespace Kx::App
