/*
 * Checks the built plug-in library at KX_UI_PLUGIN_FILE through its C entry point, Qt's own loader
 * and the resources readable once it is loaded. The first test compares the object handed out by
 * the raw entry point with the one QPluginLoader returns. The second builds two expected qmldir
 * texts from one table and compares them byte for byte with the resource files.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonObject>
#include <QPluginLoader>
#include <QQmlExtensionPlugin>

#include <dlfcn.h>

namespace {

TEST(UiPlugin, ExportsOneQtPluginInstance)
{
    void* library = dlopen(KX_UI_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using InstanceFunction = QObject* (*)();
    // Qt looks this unmangled symbol up by name; it makes the plug-in's root object on the first
    // call and returns the same one afterwards.
    auto instance = reinterpret_cast<InstanceFunction>(dlsym(library, "qt_plugin_instance"));
    ASSERT_NE(instance, nullptr);
    QObject* const first = instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(instance(), first);
    EXPECT_NE(qobject_cast<QQmlExtensionPlugin*>(first), nullptr);

    // Qt's own loader, twice, finds the same object.
    QPluginLoader loader(QStringLiteral(KX_UI_PLUGIN_FILE));
    QPluginLoader again(QStringLiteral(KX_UI_PLUGIN_FILE));
    EXPECT_EQ(loader.metaData().value(QStringLiteral("IID")).toString(),
              QStringLiteral("org.qt-project.Qt.QQmlExtensionInterface/1.0"));
    // The library is already mapped by dlopen, so the loader reaches the same static instance
    // instead of a second copy. The pointers can only match while that mapping lasts, which is why
    // dlclose comes last.
    EXPECT_EQ(loader.instance(), first) << qPrintable(loader.errorString());
    EXPECT_EQ(again.instance(), first);
    dlclose(library);
}

QByteArray readResource(const QString& path)
{
    // The marker text keeps a file that cannot be opened apart from one that is empty.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The component list, as the application's views import it, both from the
// component folder and from the folder above it.
TEST(UiPlugin, CarriesTheComponentTypeLists)
{
    QPluginLoader loader(QStringLiteral(KX_UI_PLUGIN_FILE));
    ASSERT_TRUE(loader.load()) << qPrintable(loader.errorString());
    // Row order matters, since whole files are compared. Resource paths are case-sensitive, so
    // Radiobutton.qml must keep its spelling although the type is RadioButton.
    const char* const types[][2] = {
        {"Button", "Button.qml"},           {"Tooltip", "Tooltip.qml"},
        {"TooltipLoader", "TooltipLoader.qml"}, {"ProgressBar", "ProgressBar.qml"},
        {"Spinner", "Spinner.qml"},         {"PopupMenu", "PopupMenu.qml"},
        {"PopupMenu2", "PopupMenu2.qml"},   {"Label", "Label.qml"},
        {"Checkbox", "Checkbox.qml"},       {"ScrollView", "ScrollView.qml"},
        {"ScrollGrid", "ScrollGrid.qml"},   {"ScrollBar", "ScrollBar.qml"},
        {"ScrollBarMini", "ScrollBarMini.qml"}, {"LineEdit", "LineEdit.qml"},
        {"RadioButton", "Radiobutton.qml"}, {"TextEdit", "TextEdit.qml"},
    };
    QByteArray components;
    QByteArray top;
    for (const auto& type : types) {
        components += QByteArray(type[0]) + " 1.0 " + type[1] + '\n';
        top += QByteArray(type[0]) + " 1.0 components/" + type[1] + '\n';
    }
    EXPECT_EQ(readResource(QStringLiteral(":/Teluma_UI/components/qmldir")), components);
    EXPECT_EQ(readResource(QStringLiteral(":/Teluma_UI/qmldir")), top);
}

} // namespace
