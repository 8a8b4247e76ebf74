#pragma once
// CKxMediaStorageBase: what every storage of media files below the
// multimedia service does alike, whatever libraries it lists: it takes the
// parsers' property descriptions for a media type and rebuilds a media file
// from the path the object map records for its id. Its libraries are listed
// from a client's session and from the repository's worker at once; the
// storage base shares its database between them behind one lock.

#include "KxStorageObject.h"

class IParserEngine;

class CKxMediaStorageBase : public CKxStorageObjectImpl {
public:
    // A rebuilt object comes up below the storage, with its services.
    Kx::Result InitializeObject(IKxObject* object) override;

protected:
    CKxMediaStorageBase() = default;
    ~CKxMediaStorageBase() override = default;

    // Registers the parsers' descriptions of each format of `type`; a type
    // or format the parsers cannot describe keeps the storage's own rows.
    void RegisterParserDescriptions(IParserEngine* parsers, const Kx::Guid& type);
    // The repository's file object for the path recorded for `oid`,
    // carrying `oid`.
    Kx::Result MakeFileObject(const Kx::Guid& oid, IKxObject** out);
};
