#pragma once
// Turns the result code of a failed engine call, and the task that was
// running, into the lines of a translated message; collects such errors
// while an operation runs and joins them into the one text the main
// window's notification shows.
//
// An instance is used on one thread only. The texts are shared by all
// instances and built by translateMessages (start-up calls it once after the
// translations are installed); before that they are empty.

#include "TelumaError.h"

#include <QList>
#include <QString>

namespace Kx::App {

class EngineErrorMapper {
public:
    EngineErrorMapper() = default;
    virtual ~EngineErrorMapper();

    static void translateMessages();
    // "Can't read your media." and "Exit Tandrel and then open it again."
    static QString enumerationErrorText();
    // "1 track", "%1 photos" ... for a task and a count; "" for other tasks.
    static QString getMediaType(int task, quint16 count);

    void addTransferError(int task, Kx::Result code, quint16 count, const QString& name);
    void addError(int task, Kx::Result code, const QString& name);
    void addBackupError(Kx::Result code);
    void addRestoreError(Kx::Result code);
    // Fills the record's lines from the code and collects it, unless the code
    // is no error.
    void setError(TelumaError record, int task, Kx::Result code, const QString& name);
    // Collects a record built elsewhere; one without lines is dropped.
    void appendError(const TelumaError& error);

    bool hasErrors() const;
    TelumaError firstError() const;
    void clearErrors();
    QString getErrorText() const;

    // Texts other parts of the application show on their own.
    static QString reconnectPhoneText();      // "- Reconnect your phone"
    static QString reinstallText();           // "Please reinstall Tandrel from %1." filled
    static QString foldersAvailableText();    // "Please make sure that all selected folders are available."
    static QString foldersReadOnlyText();     // "Make sure that you haven't set the selected folders as read-only."

    // Where the product can be downloaded again (no scheme).
    static const char* const kDownloadPage;

private:
    void addBackupRestoreError(const QString& title, Kx::Result code);

    QList<TelumaError> m_errors;
};

} // namespace Kx::App
