#pragma once
// CKxiTunesStorage: the iTunes library as one storage named "iTunes", with
// three children: the multimedia library, the playlist library and the
// smart-view library with the music views. The storage can exist only where
// iTunes is installed in version 7.7 or later (CheckLibrary, run by
// Initialize); it registers the property descriptions of every object of
// the connector, its own and the parser engine's.

#include "KxStorageObject.h"

#include <QString>

namespace Kx::ITunes {

// iTunes' key in the machine's settings (the registry key of the system
// this was designed for) and the value that names its folder below the
// user's music folder.
inline constexpr std::u16string_view kiTunesKey = u"SOFTWARE/Apple Computer, Inc./iTunes";
inline constexpr std::u16string_view kProgramFolderValue = u"ProgramFolder";
// A longer "ProgramFolder" reads as empty.
inline constexpr qsizetype kMaxProgramFolderLength = 255;

// The installation and version check. Finds the library folder (the home
// folder, "My Documents/My Music/" on XP and "Music/" on later systems,
// then "ProgramFolder" with "\" made "/", ending in "/"), reads the library
// file's "Application Version" and, when it is 7.7 or later, sets
// LibraryFolder() and answers 0.
//   Kx::EKX_NOT_INITIALIZED        iTunes' key is not in the machine's settings
//   Kx::EKX_FILE_OPENING_FAILED    the library file could not be opened by
//                                  the open schedule
//   Kx::EKX_NOT_SUPPORTED_VERSION  the version is older, missing, not a
//                                  number, or the file is no XML
//   Kx::EKX_NOT_SUPPORTED_FORMAT, Kx::EKX_OUT_OF_RANGE  the file was refused
//                                  (ParseLibraryBytes)
Result CheckLibrary();

// The folder CheckLibrary looks in, from the settings alone.
Result FindLibraryFolder(QString* folder);

} // namespace Kx::ITunes

class CKxiTunesStorage : public CKxStorageObjectImpl {
public:
    CKxiTunesStorage() = default;

    // IKxObject
    Kx::Result Initialize() override;

    // Enumeration and child hooks
    Kx::Result LoadChildren(uint32_t flags, IKxStorageSession* session) override;
    // An update that carries an object is accepted and changes nothing; the
    // children cannot be added, deleted, copied or moved.
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

    // IKxObjectAllocator: rebuilds a stored object of this storage.
    Kx::Result AllocateObject(Kx::Guid oid, uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObject** out) override;
    // A stored object rebuilt by AllocateObject reaches the storage's store,
    // database and engine, and is initialised as its kind needs.
    Kx::Result InitializeObject(IKxObject* object) override;

protected:
    ~CKxiTunesStorage() override = default;

private:
    void RegisterDescriptions();
    template <class Library>
    Kx::Result MakeLibrary(const Kx::Guid& id, const Kx::Guid& format, const char16_t* name,
                           IKxStorageSession* session);
};
