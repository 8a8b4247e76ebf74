#pragma once
// IWpdFileSystemService: what the phone's "MyFiles" answers the plug-in's
// own objects about the phone's file system, besides the object of a path
// and an object by id (IKxFileSystemService, which it extends).

#include "KxFileSystemService.h"

class IKxGuidList;

class IWpdFileSystemService : public IKxFileSystemService {
public:
    KX_DECLARE_IID(IID_IWpdFileSystemService)
    // The folder at `relativePath` ('\' separators; a leading "E:\" names
    // the storage by its drive letter, else the default storage) below the
    // media root of the library format, made when missing. `createNew`
    // makes the first folder even when one of that name exists (the phone
    // then refuses with Kx::EKX_ALREADY_EXIST).
    virtual Kx::Result FindMediaFolders(Kx::Guid libraryFormat, bool createNew, IKxString* relativePath,
                                        IKxObject** out) = 0;
    // Lists the storages and, unless `storagesOnly`, each one's top level
    // from the phone.
    virtual Kx::Result EnumerateStorages(bool storagesOnly) = 0;
    // Adds to `found` the ids of the top-level folders whose names mark
    // them as folders of the library format on a phone of the family.
    virtual Kx::Result FindFoldersByName(IKxGuidList* found, Kx::Guid family, Kx::Guid libraryFormat) = 0;
};
