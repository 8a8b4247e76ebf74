#pragma once
// CKxZuneLibrary: what the three libraries of the Zune storage share. Each
// registers itself in its storage and carries attribute bit 0x2 whether or
// not its initialisation succeeded; the album and playlist libraries find
// the id of a listed path and tell whether a known child's stored time
// still matches its file.

#include "KxContainer.h"

#include <QString>

class CKxZuneLibrary : public CKxContainerObjectImpl {
public:
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;

protected:
    CKxZuneLibrary() = default;
    ~CKxZuneLibrary() override = default;

    // The library's own part of Initialize, after the base succeeded.
    virtual Kx::Result InitializeLibrary() { return Kx::KX_OK; }

    // The id of `path`: queued in the session, else recorded in the object
    // map. Kx::EKX_NOT_FOUND when neither knows it.
    Kx::Result FindPathId(IKxStorageSession* session, const QString& path, Kx::Guid* id);
    // True when the "Modified time" the database stores for `id` is `seconds`.
    bool StoredModifiedIs(const Kx::Guid& id, int64_t seconds);
};
