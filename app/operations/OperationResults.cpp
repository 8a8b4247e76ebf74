/*
 * Registers with Qt's meta-type system the types that queued signals carry as arguments; it must
 * run before the first such signal is delivered.
 */
#include "OperationResults.h"

#include "ELibraryType.h"

#include <QMetaType>

namespace Kx::App {

void registerOperationMetaTypes()
{
    qRegisterMetaType<QUuid>("QUuid");
    qRegisterMetaType<UidList>("UidList");
    qRegisterMetaType<Kx::Result>("Kx::Result");
    qRegisterMetaType<MapIdString_t>("MapIdString_t");
    // Same type as the line above, under the spelled-out name that a signature may use instead.
    qRegisterMetaType<MapIdString_t>("QMap<QUuid, QString>");
    qRegisterMetaType<QSet<QUuid>>("QSet<QUuid>");
    qRegisterMetaType<QSet<Kx::KxResult>>("QSet<Kx::KxResult>");
    qRegisterMetaType<ProgressTask>("ProgressTask");
    qRegisterMetaType<TelumaError>("TelumaError");
    qRegisterMetaType<ELibraryType>("ELibraryType");
    registerContentItemMetaTypes();
}

} // namespace Kx::App
