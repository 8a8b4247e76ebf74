#pragma once
// The wrapper's entry object: one client-library session for the thread that
// owns it. Every thread that talks to the engine owns one QKxApi and calls
// Initialize on it; all of them share the process's binder (Kx::CKxAPI).

#include "KxResult.h"

#include <QObject>
#include <QString>

class QKxApi : public QObject {
    Q_OBJECT
public:
    QKxApi() = default;
    // Closes the session this object still holds.
    ~QKxApi() override;

    // This object's session; 0 while it has none.
    quint32 session() const { return m_session; }

public slots:
    // Opens a session for the calling thread through the binder. While this
    // object already holds a session nothing happens (0).
    Kx::Result Initialize();
    // Closes this object's session (and forgets it, whatever the library
    // answers); without a session nothing happens and the answer is 0, so a
    // repeated call cannot close a session of another QKxApi.
    Kx::Result Terminate(quint32 options);
    Kx::Result Terminate();
    // The installed platform version text; `version` changes only on success.
    // Kx::EKX_FUNCTION_NOT_FOUND when the library lacks the export (or is not
    // loaded).
    Kx::Result getKxVersion(QString& version);

private:
    quint32 m_session = 0;
};
