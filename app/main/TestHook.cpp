/*
 * Finds a function by name in a library below the directory that SQUISH_PREFIX names, giving up
 * with null at the first step that fails.
 */
#include "TestHook.h"

#if KX_GUI_TEST_HOOK
#include <QLibrary>
#include <QString>
#include <QtGlobal>
#endif

namespace Kx::App {

TestHookEntry resolveTestHook(const char* name)
{
#if KX_GUI_TEST_HOOK
    const QByteArray prefix = qgetenv("SQUISH_PREFIX");
    if (prefix.isEmpty())
        return nullptr;
    QLibrary library(QString::fromLocal8Bit(prefix) + QLatin1String("/bin/squishqtbuiltinhook"));
    if (!library.load())
        return nullptr;
    // Destroying a QLibrary does not unload the library, so the pointer stays valid after return.
    return reinterpret_cast<TestHookEntry>(library.resolve(name));
#else
    (void)name;
    return nullptr;
#endif
}

} // namespace Kx::App
