/*
 * Makes the types carried by queued signals known to Qt's meta-type system, which has to copy such
 * arguments between threads. AppRunner::runApp() calls this before it starts the engine, so the
 * types are registered by the time signals flow.
 */
#include "AppMetaTypes.h"

#include "OperationResults.h"
#include "QKxBackups.h"
#include "TransferRules.h"
#include "TransferRulesContainer.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QSet>
#include <QUuid>

namespace Kx::App {

void registerMetaTypes()
{
    // Ids, results, content items, tasks, error records and library kinds.
    registerOperationMetaTypes();
    qRegisterMetaType<TransferRulesContainer*>("TransferRulesContainer*");
    qRegisterMetaType<QMap<QUuid, QSet<QUuid>>>("QMap<QUuid, QSet<QUuid> >");
    qRegisterMetaType<FromDeviceRule>("FromDeviceRule");
    qRegisterMetaType<ToDeviceRule>("ToDeviceRule");
    qRegisterMetaType<QList<ToDeviceRule>>("QList<ToDeviceRule>");
    qRegisterMetaType<Kx::KxCmdId>("Kx::KxCmdId");
}

} // namespace Kx::App
