// Probe (tests/tsan/suppressions): a QML view loads one plain item and ends;
// nothing of ours runs, yet the tool reports races between the GUI thread and
// the QML engine's loader thread, inside Qt: on the wait conditions through
// which the two hand work over and on the data of objects moved to the
// loader thread. The reports depend on timing: run the probe a few times.
#include <QFile>
#include <QGuiApplication>
#include <QQuickView>
#include <QTemporaryDir>
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    QFile file(dir.filePath("Probe.qml"));
    if (!file.open(QIODevice::WriteOnly) || file.write("import QtQuick\nItem {}\n") < 0)
        return 1;
    file.close();
    {
        QQuickView view;
        view.setSource(QUrl::fromLocalFile(file.fileName()));
        view.show();
    }
    return 0;
}
