#pragma once
// CKxMediaStorageBase: what every storage of media files below the
// multimedia service does alike, whatever libraries it lists: it shares its
// store's database behind one lock, takes the parsers' property
// descriptions for a media type, and rebuilds a media file from the path
// the object map records for its id.

#include "KxStorageObject.h"

class IParserEngine;

class CKxMediaStorageBase : public CKxStorageObjectImpl {
public:
    // A rebuilt object comes up below the storage, with its services.
    Kx::Result InitializeObject(IKxObject* object) override;

protected:
    CKxMediaStorageBase() = default;
    ~CKxMediaStorageBase() override = default;

    // The libraries below a media storage are listed from two threads at
    // once: a client's session and the repository's worker, which tells each
    // library of the files it recorded by a listing of its own. Both reach
    // this storage's database, one SQLite connection with cached statements
    // and id maps that are not safe to share; the libraries also read it
    // outside the store's lock. So the store and every child use the
    // database through the lock the repository's own database is shared
    // under. Call after the base initialisation.
    Kx::Result ShareDatabase();
    // Registers the parsers' descriptions of each format of `type`; a type
    // or format the parsers cannot describe keeps the storage's own rows.
    void RegisterParserDescriptions(IParserEngine* parsers, const Kx::Guid& type);
    // The repository's file object for the path recorded for `oid`,
    // carrying `oid`.
    Kx::Result MakeFileObject(const Kx::Guid& oid, IKxObject** out);
};
