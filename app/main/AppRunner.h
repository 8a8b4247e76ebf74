#pragma once
// The application's start-up, event loop and exit path.
//
// runApp: one instance per user (a second start hands its program path and
// arguments to the first, joined by ";", and ends with 0), the optional file
// log, the version text, Qt's identity for the application, translations,
// the engine starter and the GUI core with their connections, the event loop;
// then the GUI core and the engine starter go, and after an installed update
// (exit code -4) the engine is shut down and waited for before the code goes
// back to the launcher, which starts the new version.

#include <QString>
#include <QStringList>

namespace Kx::App {

class AppRunner {
public:
    AppRunner() = default;

    int runApp(int argc, char** argv);
    // Installs the translations ":/language/TandrelMain_<code>.qm" for the
    // user-interface language (English when it has none); true when one was
    // installed.
    [[nodiscard]] bool translateApplication();

    // The start-up switches, as runApp reads them from the arguments (the
    // program path first, Qt's own options already taken out).
    static bool showAtStart(const QStringList& arguments);
    static bool announcesUpdate(const QStringList& arguments);
};

} // namespace Kx::App
