#pragma once
// CKxiTunesMultiMediaLibrary: the "Multimedia Library" child of the iTunes
// storage. Its children are the audio and video files the library file
// lists, one CKxiTunesFile each, found again under the id recorded for
// their path, so a file keeps its id from one engine session to the next.
// A file met again is written only when its modification time moved.
//
// It is also the way into iTunes for new content: an add with copy (flag 8)
// writes the source's content into iTunes' automatic-import folder under
// the music folder, from where iTunes imports it itself (no child is made
// now: iTunes lists it later); an add by reference (flag 0x8000) makes a
// child for a file that already lies in one of the user's media folders, or
// that the library file lists. Nothing here writes the library file, any
// iTunes setting, or deletes a file.

#include "KxContainer.h"
#include "KxEngineAccess.h"
#include "KxFileStream.h"
#include "KxGuid.h"
#include "KxiTunesLibraryFile.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

#include <functional>

namespace Kx::ITunes {

// Add flags of the library.
inline constexpr uint32_t kAddSkipDuplicateCheck = 0x1 | 0x2;
inline constexpr uint32_t kAddCopy = 0x8;
inline constexpr uint32_t kAddByReference = 0x8000;
// Enumeration option the iTunes containers refuse.
inline constexpr uint32_t kEnumRefused = 0x40;
// Session flag of an object queued as changed.
inline constexpr uint32_t kUpdateChanged = 0x2000000;
// Bytes moved per step when content is copied into the import folder.
inline constexpr uint32_t kImportCopyBlock = 500000;
// Most "name (n).ext" tries before a copy gives up on a free name.
inline constexpr int kMaxUniqueNameTries = 1000;

// The folder of the music folder that iTunes imports from, named after the
// library's master playlist ("Library", "Mediathek", ...), ending in "/".
// Names compare exactly. For "Bibliotek" and "Biblioteca" the first
// candidate is taken when a folder of that name exists in `musicFolder`.
//   Kx::EKX_FOLDER_NOT_FOUND   no master playlist, or a name not in the table
Result GetAutoAddFolderName(const LibraryDocument& doc, const QString& musicFolder, QString* out);
// The same from the master playlist's name.
Result AutoAddFolderForLibraryName(const QString& libraryName, const QString& musicFolder, QString* out);

// Kx::EKX_INVALID_PARAMETER when the name holds one of \ / ? : * < > " |
// or a control character; else 0.
Result CheckNameCharacters(const QString& name);
// Kx::EKX_INVALID_PARAMETER when nothing is left of the name once it is cut
// at its last "." and trimmed, or when the name is only dots; else 0.
Result CheckBaseName(const QString& name);

// The format of a lower-case file extension (null for one not in the
// table).
Guid FormatOfExtension(const QString& extension);

// Gives the whole file `temp` the name `path` without ever replacing what
// is there: the name itself when it is free, else "name (2).ext",
// "name (3).ext" ... *made receives the name taken.
//   Kx::EKX_FILE_OPENING_FAILED   no free name
//   Kx::EKX_FILE_WRITING_FAILED   the rename failed otherwise
Result PublishUnique(const QString& temp, const QString& path, QString* made);

// What the enumerations of the library and the playlists share.
// ReadForEnumeration refuses the option kEnumRefused
// (Kx::EKX_NOT_SUPPORTED) and a null session, then reads the library file
// (ReadLibraryContentOfFile's failures) into *content.
Result ReadForEnumeration(uint32_t flags, IKxStorageSession* session, std::shared_ptr<const LibraryContent>* content);
// The object id of a keyed child: the id the session holds for `key`; else
// the one `stored` finds in the engine database, which the session then
// learns; else, only when `stored` says for certain that the database has
// none (Kx::EKX_NOT_FOUND), a new id recorded under the key in the session.
// The session's failure (a cancel among them) is the answer. A failure of
// `stored` (the database busy past its wait, or closing) is thrown, as
// Kx::CheckResult does, so that the caller's listing ends with it: a new id
// would make a second object of the child, and the next look-ups would meet
// the same database.
Result IdOfKey(IKxStorageSession* session, const QString& key,
               const std::function<Result(const char16_t* key, Guid* out)>& stored, Guid* out);

} // namespace Kx::ITunes

class CKxiTunesMultiMediaLibrary : public CKxContainerObjectImpl {
public:
    CKxiTunesMultiMediaLibrary() = default;

    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;

    // Enumeration and child hooks
    Kx::Result LoadChildren(uint32_t flags, IKxStorageSession* session) override;
    // Parses an audio child that the library left without an artist.
    Kx::Result ProcessChild(Kx::Guid id, IKxObject* child, IKxStorageSession* session) override;
    Kx::Result OnEnumObjectsEnd(IKxStorageSession* session, uint32_t flags) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

    // The format of a lower-case extension, from the table filled at
    // Initialize (null before, and for one not in the table).
    Kx::Guid FormatByExtension(const QString& extension) const { return m_formats.value(extension); }

protected:
    ~CKxiTunesMultiMediaLibrary() override = default;

private:
    Kx::Result AddByReference(CKxOperItem* item, IKxStorageSession* session);
    Kx::Result AddByCopy(CKxOperItem* item, IKxStorageSession* session);
    // The id recorded for `key`: in the session, else in the engine database.
    Kx::Result RecordedId(IKxStorageSession* session, const QString& key, Kx::Guid* out);

    // Removes the work files that copies of an earlier run, stopped midway,
    // left in the import folder.
    void RemoveCopyLeftovers();

    CKxPtr<IParserEngine> m_parserEngine;
    QHash<QString, Kx::Guid> m_formats;
    std::atomic<bool> m_leftoversRemoved{false}; // the first listing removes an earlier run's work files
};
