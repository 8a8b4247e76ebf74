// The application's views import the shared component folder by resource
// path. The application carries that folder itself: a view that imports
// only the folder loads, in a process where nothing imported the component
// module before, and the components that use the module's types bring its
// plug-in in through their own import.
#include "AppMain.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <memory>

namespace {

TEST(FolderImport, AViewImportingOnlyTheComponentFolderLoads)
{
    // This process links the application; nothing has loaded the plug-in.
    ASSERT_NE(reinterpret_cast<void*>(&appMain), nullptr);
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/Teluma_UI/components/qmldir")));

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(KX_QML_IMPORT_DIR));
    QQmlComponent view(&engine);
    view.setData("import QtQuick 2.0\n"
                 "import \"qrc:/Teluma_UI/components\"\n"
                 "Item { width: 200; height: 100\n"
                 "  Button { id: button }\n"
                 "  ScrollBar { id: bar }\n"
                 "  property bool made: button !== null && bar !== null }\n",
                 QUrl(QStringLiteral("qrc:/view/FolderOnly.qml")));
    ASSERT_EQ(view.status(), QQmlComponent::Ready) << qPrintable(view.errorString());
    std::unique_ptr<QObject> item(view.create());
    ASSERT_TRUE(item) << qPrintable(view.errorString());
    EXPECT_TRUE(item->property("made").toBool());
}

} // namespace
