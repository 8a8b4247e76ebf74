#pragma once
// The QML extension plug-in: registers TopLevelItemHelper, ButtonGroup and
// RangeModel in "com.halvern.QiloUi" 1.0. The library also carries the shared
// QML components as resources under ":/Teluma_UI/", available from the
// moment it is loaded.

#include <QQmlExtensionPlugin>

class QiloUiPlugin : public QQmlExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)

public:
    using QQmlExtensionPlugin::QQmlExtensionPlugin;

    // Registers under "com.halvern.QiloUi" whatever uri the engine passes.
    void registerTypes(const char* uri) override;
};
