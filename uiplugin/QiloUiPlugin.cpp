/*
 * Makes the plug-in's C++ classes creatable from QML documents, all under one module name and
 * version.
 */
#include "QiloUiPlugin.h"

#include "QMxButtonGroup.h"
#include "QMxTopLevelItem.h"
#include "QRangeModel.h"

#include <QtQml/qqml.h>

namespace {
constexpr const char* kModuleUri = "com.halvern.QiloUi";
}

void QiloUiPlugin::registerTypes(const char* uri)
{
    Q_UNUSED(uri);
    // QML documents know the type by this string, not by its class name.
    qmlRegisterType<QMxTopLevelItem>(kModuleUri, 1, 0, "TopLevelItemHelper");
    qmlRegisterType<QMxButtonGroup>(kModuleUri, 1, 0, "ButtonGroup");
    qmlRegisterType<QRangeModel>(kModuleUri, 1, 0, "RangeModel");
}
