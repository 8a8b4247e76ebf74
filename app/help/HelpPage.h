#pragma once
// Reading the help's pages: addresses of pages in the resources or on disk,
// and a page's text with the Mac-only blocks taken out.

#include <QString>
#include <QUrl>

namespace Kx::App {

namespace HelpPage {

// The address of a help file: "qrc:" for a resource path (":/..."), a
// local-file URL otherwise.
QUrl urlOf(const QString& path);
// The file an address names: ":/..." for "qrc:", the local path for
// "file:", empty for anything else.
QString pathOf(const QUrl& url);

// The page's text (its byte-order mark chooses the encoding); empty when the
// file cannot be read.
QString read(const QString& path);

// Takes out every block from `<?rh-cbt_start condition="MAC" ?>` to the
// first `<?rh-cbt_end ?>` after it, last block first. A block that starts
// the text is kept; one without its end marker stops the removal.
QString removeMacBlocks(QString text);

// The page as shown: read, without its Mac-only blocks.
QString load(const QString& path);

} // namespace HelpPage

} // namespace Kx::App
