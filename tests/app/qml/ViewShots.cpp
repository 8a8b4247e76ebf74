// Shows each main view in a real window, saves a PNG of it and checks that
// its texts are shown: `app_view_shots --out <folder>`. The main view is
// shot a second time right to left, in Arabic. Exits 1 when a view fails to
// load or to show a text, or a picture cannot be written.
#include "MainWindow.h"
#include "ViewCatalogue.h"
#include "ViewTestContext.h"

#include <QCommandLineParser>
#include <QDir>
#include <QImage>
#include <QTranslator>

#include <cstdio>

using namespace Kx::App;

namespace {

bool shoot(const ViewCase& view, const QDir& out, bool rightToLeft, const QString& fileName)
{
    ViewTestContext context(view.withPhone);
    MainWindow window;
    if (!context.load(window, rightToLeft)) {
        std::fprintf(stderr, "%s: the view did not load\n", qPrintable(fileName));
        return false;
    }
    window.show();
    if (!waitForSettledHeight(window) || !openView(window, view.subView)) {
        std::fprintf(stderr, "%s: the view did not open\n", qPrintable(fileName));
        return false;
    }
    waitFor([] { return false; }, 300); // thumbnails load asynchronously
    bool ok = true;
    const QStringList missing = notShown(window, view.visibleObjects);
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "%s: not shown: %s\n", qPrintable(fileName), qPrintable(missing.join(", ")));
        ok = false;
    }
    const QImage shot = window.grabFramebuffer();
    if (shot.isNull() || !shot.save(out.filePath(fileName + ".png"))) {
        std::fprintf(stderr, "%s: the picture could not be written\n", qPrintable(fileName));
        ok = false;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    ensureViewApplication();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.addOption({"out", "Folder for the pictures.", "folder"});
    parser.process(arguments);
    const QDir out(parser.value("out"));
    if (!parser.isSet("out") || !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "usage: app_view_shots --out <folder>\n");
        return 2;
    }

    bool ok = true;
    for (const ViewCase& view : viewCatalogue())
        ok = shoot(view, out, false, QString::fromLatin1(view.name)) && ok;

    // Right to left, with the Arabic texts.
    auto* arabic = new QTranslator(QCoreApplication::instance());
    if (arabic->load(QStringLiteral(":/language/tandrel_ar.qm")))
        QCoreApplication::installTranslator(arabic);
    else
        std::fprintf(stderr, "main-rtl: no Arabic translation; English texts mirrored\n");
    ok = shoot(viewCatalogue().front(), out, true, QStringLiteral("main-rtl")) && ok;
    return ok ? 0 : 1;
}
