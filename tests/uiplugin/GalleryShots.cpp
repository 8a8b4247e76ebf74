// Shows the control gallery in a real window and takes one screenshot per
// control: the control's section as it stands, then once more for each item
// of the section named "hover", "press" or "click" with the mouse doing that
// to it, all stacked into one image.
//
//   uiplugin_gallery --import DIR --gallery FILE --save DIR
//       writes <control>.png into DIR (the references);
//   uiplugin_gallery --import DIR --gallery FILE --compare DIR [--actual DIR]
//       compares with the references in DIR, writes what it saw (and where it
//       differed) into the --actual folder, and fails when a shot differs by
//       more than the tolerance below.
//
// The run is made repeatable: Qt Quick draws in software, every timer and
// animation runs on a clock that only this program advances (a fixed 16 ms
// per frame), text cursors do not blink, and the components' font is pinned
// to DejaVu Sans (installed with fontconfig on Debian). What may still differ
// between machines is how FreeType draws that font.

#include <QAnimationDriver>
#include <QCommandLineParser>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QStyleHints>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// On one machine the shots come out the same to the bit, run after run. The
// tolerance absorbs rounding differences of the raster engine between
// machines: a pixel differs when one of its channels is off by more than
// this much...
constexpr int kChannelTolerance = 24;
// ...and a shot fails when more pixels than this differ (a drop-down arrow
// moved by two pixels changes some 35). A different font stack changes far
// more: the references must then be made anew on that stack.
constexpr long kMaxDifferingPixels = 8;

constexpr qint64 kFrameMs = 16;
// Long enough for tooltips (half a second, then a 300 ms fade), scroll
// animations and deferred deletes to be over.
constexpr qint64 kSettleMs = 1000;

// Time passes only when the program says so. The driver runs from its
// installation on and never stops, so that every animation and timer counts
// from the same start in whole frames.
class SteppedAnimationDriver : public QAnimationDriver {
public:
    qint64 elapsed() const override { return m_elapsed; }
    void begin()
    {
        install();
        start();
    }
    void step()
    {
        m_elapsed += kFrameMs;
        advance();
    }

protected:
    void stop() override {}

private:
    qint64 m_elapsed = 0;
};

struct Shot {
    QString name;
    QImage image;
};

class Gallery {
public:
    Gallery(QQuickView& view, SteppedAnimationDriver& driver)
        : m_view(view)
        , m_driver(driver)
    {
    }

    void settle()
    {
        for (qint64 t = 0; t < kSettleMs; t += kFrameMs) {
            m_driver.step();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    QImage crop(QQuickItem* section)
    {
        const QRect area = section->mapRectToScene(QRectF(0, 0, section->width(), section->height())).toAlignedRect();
        return m_view.grabWindow().copy(area);
    }

    QPoint centreOf(QQuickItem* item)
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    // Away from every control: the gallery's margin.
    void rest()
    {
        QTest::mouseMove(&m_view, QPoint(2, 2));
        settle();
    }

    Shot shoot(QQuickItem* section)
    {
        std::vector<QImage> parts;
        rest();
        parts.push_back(crop(section));
        for (QQuickItem* marker : markersIn(section)) {
            const QPoint at = centreOf(marker);
            const QString how = marker->objectName();
            QTest::mouseMove(&m_view, at);
            if (how == QLatin1String("press")) {
                QTest::mousePress(&m_view, Qt::LeftButton, {}, at);
            } else if (how == QLatin1String("click")) {
                QTest::mouseClick(&m_view, Qt::LeftButton, {}, at);
                // What now lies under the mouse learns so from a move, not
                // from whenever the next frame happens to be drawn.
                QTest::mouseMove(&m_view, at + QPoint(1, 0));
                QTest::mouseMove(&m_view, at);
            }
            settle();
            parts.push_back(crop(section));
            if (how == QLatin1String("press")) {
                QTest::mouseRelease(&m_view, Qt::LeftButton, {}, at);
            } else if (how == QLatin1String("click")) {
                // Whatever opened closes on a click outside it.
                QTest::mouseClick(&m_view, Qt::LeftButton, {}, QPoint(2, 2));
            }
            rest();
        }
        return {section->objectName().mid(5), stack(parts)};
    }

private:
    static std::vector<QQuickItem*> markersIn(QQuickItem* item)
    {
        std::vector<QQuickItem*> found;
        for (QQuickItem* child : item->childItems()) {
            const QString name = child->objectName();
            if (name == QLatin1String("hover") || name == QLatin1String("press") || name == QLatin1String("click"))
                found.push_back(child);
            for (QQuickItem* inner : markersIn(child))
                found.push_back(inner);
        }
        return found;
    }

    static QImage stack(const std::vector<QImage>& parts)
    {
        int width = 0;
        int height = 0;
        for (const QImage& part : parts) {
            width = std::max(width, part.width());
            height += part.height();
        }
        QImage all(width, height, QImage::Format_ARGB32);
        all.fill(Qt::transparent);
        QPainter painter(&all);
        int y = 0;
        for (const QImage& part : parts) {
            painter.drawImage(0, y, part);
            y += part.height();
        }
        return all;
    }

    QQuickView& m_view;
    SteppedAnimationDriver& m_driver;
};

std::vector<QQuickItem*> sectionsIn(QQuickItem* item)
{
    std::vector<QQuickItem*> found;
    for (QQuickItem* child : item->childItems()) {
        if (child->objectName().startsWith(QLatin1String("shot:")))
            found.push_back(child);
        else
            for (QQuickItem* inner : sectionsIn(child))
                found.push_back(inner);
    }
    return found;
}

// How many pixels differ, and an image that marks them in red over a faded
// copy of the reference.
long compareImages(const QImage& actual, const QImage& reference, QImage& marks)
{
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    const QImage r = reference.convertToFormat(QImage::Format_ARGB32);
    marks = r;
    long differing = 0;
    for (int y = 0; y < r.height(); ++y) {
        for (int x = 0; x < r.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = r.pixel(x, y);
            const bool differs = std::abs(qRed(p) - qRed(q)) > kChannelTolerance
                || std::abs(qGreen(p) - qGreen(q)) > kChannelTolerance
                || std::abs(qBlue(p) - qBlue(q)) > kChannelTolerance
                || std::abs(qAlpha(p) - qAlpha(q)) > kChannelTolerance;
            if (differs)
                ++differing;
            marks.setPixel(x, y, differs ? qRgb(255, 0, 0) : qRgb(128 + qGray(q) / 2, 128 + qGray(q) / 2, 128 + qGray(q) / 2));
        }
    }
    return differing;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QSG_RENDER_LOOP", "basic");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qputenv("QT_SCALE_FACTOR", "1");
    // No session bus: the window system's accessibility bridge would reach
    // for one (and libdbus would try to start one on the X display).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    QGuiApplication app(argc, argv);
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    QFont::insertSubstitution(QStringLiteral("Tessit Text"), QStringLiteral("DejaVu Sans"));
    QGuiApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));

    QCommandLineParser options;
    options.addOption({QStringLiteral("import"), QStringLiteral("QML import folder"), QStringLiteral("dir")});
    options.addOption({QStringLiteral("gallery"), QStringLiteral("the gallery QML file"), QStringLiteral("file")});
    options.addOption({QStringLiteral("save"), QStringLiteral("write the shots here"), QStringLiteral("dir")});
    options.addOption({QStringLiteral("compare"), QStringLiteral("compare with the shots here"), QStringLiteral("dir")});
    options.addOption({QStringLiteral("actual"), QStringLiteral("write what was seen here"), QStringLiteral("dir")});
    options.process(app);
    if (!options.isSet(QStringLiteral("gallery")) || options.isSet(QStringLiteral("save")) == options.isSet(QStringLiteral("compare"))) {
        std::fprintf(stderr, "usage: --import DIR --gallery FILE (--save DIR | --compare DIR [--actual DIR])\n");
        return 2;
    }

    // The window brings the render loop, and the render loop its own
    // animation driver: this one replaces it before anything starts.
    QQuickView view;
    SteppedAnimationDriver driver;
    driver.begin();
    view.engine()->addImportPath(options.value(QStringLiteral("import")));
    view.setSource(QUrl::fromLocalFile(options.value(QStringLiteral("gallery"))));
    if (view.status() != QQuickView::Ready) {
        for (const QQmlError& error : view.errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return 1;
    }
    view.setPosition(0, 0);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) {
        std::fprintf(stderr, "the gallery window was never shown\n");
        return 1;
    }

    Gallery gallery(view, driver);
    gallery.settle();
    std::vector<Shot> shots;
    for (QQuickItem* section : sectionsIn(view.rootObject()))
        shots.push_back(gallery.shoot(section));
    if (shots.empty()) {
        std::fprintf(stderr, "the gallery has no sections\n");
        return 1;
    }

    if (options.isSet(QStringLiteral("save"))) {
        const QDir folder(options.value(QStringLiteral("save")));
        folder.mkpath(QStringLiteral("."));
        for (const Shot& shot : shots) {
            if (!shot.image.save(folder.filePath(shot.name + QStringLiteral(".png")))) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(folder.filePath(shot.name)));
                return 1;
            }
        }
        std::printf("%zu shots written to %s\n", shots.size(), qPrintable(folder.path()));
        return 0;
    }

    const QDir references(options.value(QStringLiteral("compare")));
    QDir actual;
    const bool keep = options.isSet(QStringLiteral("actual"));
    if (keep) {
        actual = QDir(options.value(QStringLiteral("actual")));
        actual.mkpath(QStringLiteral("."));
    }
    int passed = 0;
    int failed = 0;
    for (const Shot& shot : shots) {
        const QString file = shot.name + QStringLiteral(".png");
        if (keep)
            shot.image.save(actual.filePath(file));
        const QImage reference(references.filePath(file));
        bool ok = false;
        if (reference.isNull()) {
            std::printf("%s: no reference\n", qPrintable(shot.name));
        } else if (reference.size() != shot.image.size()) {
            std::printf("%s: %dx%d, the reference is %dx%d\n", qPrintable(shot.name), shot.image.width(),
                        shot.image.height(), reference.width(), reference.height());
        } else {
            QImage marks;
            const long differing = compareImages(shot.image, reference, marks);
            ok = differing <= kMaxDifferingPixels;
            std::printf("%s: %ld pixels differ (at most %ld)\n", qPrintable(shot.name), differing, kMaxDifferingPixels);
            if (keep && differing > 0)
                marks.save(actual.filePath(shot.name + QStringLiteral("-differences.png")));
        }
        ok ? ++passed : ++failed;
    }
    // Every reference needs a shot: a control left out of the gallery fails.
    for (const QString& file : references.entryList({QStringLiteral("*.png")})) {
        const QString name = file.chopped(4);
        if (std::none_of(shots.begin(), shots.end(), [&](const Shot& shot) { return shot.name == name; })) {
            std::printf("%s: in the references, not in the gallery\n", qPrintable(name));
            ++failed;
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
