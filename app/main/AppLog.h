#pragma once
// The application's optional file log.
//
// Off unless the setting "TandrelLogsEnabled" is exactly "true"; then every
// Qt message goes to "Tandrel_debug_log_<version>.txt" in the user's private
// folder (KxFolders.h: PrivateTempFolder, 0700). The file is the user's only
// (0600), opened without following a link, and emptied when the log is
// installed at start, so a run's log holds that run alone. Each line is
// "dd.MM.yyyy hh:mm:ss.zzz -- <thread name> -- <Kind>: <text>"; one mutex
// keeps the lines of all threads apart. A fatal message ends the process
// once its line is written.

#include <QString>
#include <QtGlobal>

namespace Kx::App {

namespace AppLog {

inline constexpr char kFileNamePattern[] = "Tandrel_debug_log_%1.txt";

// True only for the exact text "true".
bool enabledBy(const QString& settingValue);
// Opens (and empties) the log file for `version` and installs the file
// handler; the file is opened again by the next message if that fails.
// Returns whether the file is open.
[[nodiscard]] bool installFileLog(const QString& version);
// Installs the handler that drops every message.
void installSilentLog();
// The log file's path (empty before installFileLog).
QString filePath();
// Closes the file; the handler stays (it reopens in append mode).
void closeFile();

} // namespace AppLog

void fileLogHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);
void silentLogHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);

} // namespace Kx::App
