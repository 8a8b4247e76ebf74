#pragma once
// The views the suites open, each with the text objects that must show in
// it, and the means to open one in a loaded main window and to find what it
// shows.

#include <QQuickItem>
#include <QString>
#include <QStringList>

#include <ostream>
#include <vector>

class QQuickWidget;

namespace Kx::App {
class MainWindow;
} // namespace Kx::App

QT_BEGIN_NAMESPACE
// Lists of texts read as texts in failure messages.
inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
QT_END_NAMESPACE

struct ViewCase {
    const char* name;     // also the screenshot's file name
    bool withPhone;
    const char* subView;  // file name under "components/", or "" for the main view
    QStringList visibleObjects;
};

const std::vector<ViewCase>& viewCatalogue();
// A case reads as its name in test output.
inline void PrintTo(const ViewCase& view, std::ostream* out) { *out << view.name; }

// The item of that object name under the window's root, or null.
QQuickItem* findItem(Kx::App::MainWindow& window, const QString& objectName);
// Visible on screen: the item and all its parents visible, not empty, some
// of it inside the window and inside every clipping parent, and its text
// (when it has one) not empty.
bool shownOnScreen(QQuickItem* item);
// The object names of `names` that are not shown.
QStringList notShown(Kx::App::MainWindow& window, const QStringList& names);
// A left click in the middle of the item of that name, through the window;
// false when the item is not shown.
bool clickItem(Kx::App::MainWindow& window, const QString& objectName);
// The catalogue's case of that name, or null.
const ViewCase* viewCase(const char* name);
// Opens the sub-view (none for "") and waits until it is loaded and the
// window has taken its final height.
bool openView(Kx::App::MainWindow& window, const char* subView);
// Records every warning of the QML engine or of a view's script (or naming a
// view's file) from now until stopped; stopping gives them.
void startRecordingViewWarnings();
QStringList stopRecordingViewWarnings();
// Waits until the root's state animation has ended.
bool waitForSettledHeight(Kx::App::MainWindow& window);
// What a user of the window cannot read, one line per fault, over every
// text the window shows (visible, not empty, not scrolled or clipped out of
// sight, not covered by what is painted over it): text drawn outside its
// parent or outside the window, two texts drawn over each other, and a
// check box whose label is drawn away from its box.
// Any QML view will do: the main window's or the help window's.
QStringList layoutFaults(QQuickWidget& window);
