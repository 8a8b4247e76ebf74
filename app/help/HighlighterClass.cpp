/*
 * Qt calls highlightBlock() for a block of text, and it paints the positions occurrences() finds
 * there; setSearchText() only stores the words, so the page changes at the next rehighlight.
 */
#include "HighlighterClass.h"

namespace Kx::App {

HighlighterClass::HighlighterClass(QTextDocument* document) : QSyntaxHighlighter(document) {}

QList<qsizetype> HighlighterClass::occurrences(const QString& text, const QString& needle)
{
    QList<qsizetype> found;
    // An empty needle would match without moving on, and the loop below would not end.
    if (text.isEmpty() || needle.isEmpty())
        return found;
    // Matches do not overlap: "aa" in "aaaa" gives 0 and 2.
    for (qsizetype at = text.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(needle, at + needle.size(), Qt::CaseInsensitive))
        found.append(at);
    return found;
}

void HighlighterClass::highlightBlock(const QString& text)
{
    QTextCharFormat format;
    format.setBackground(Qt::yellow);
    for (const qsizetype at : occurrences(text, m_searchText))
        setFormat(int(at), int(m_searchText.size()), format);
}

} // namespace Kx::App
