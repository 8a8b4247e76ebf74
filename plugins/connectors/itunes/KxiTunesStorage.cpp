/*
 * Finds the iTunes library on this machine and presents it to the engine as a storage object.
 * FindLibraryFolder builds the folder from the settings, CheckLibrary opens and checks the library
 * file there, and Initialize goes on only if that succeeds. Objects then come about in two ways:
 * LoadChildren builds the libraries a session does not know yet, while AllocateObject makes a bare
 * object for a recorded id, which InitializeObject then connects. The type and format that
 * MakeLibrary sets are what AllocateObject chooses the class by, so the two must agree.
 */
#include "KxiTunesStorage.h"

#include "KxConfig.h"
#include "KxConnectorStorage.h"
#include "KxStorageSession.h"
#include "KxiTunesChildren.h"
#include "KxiTunesFile.h"
#include "KxiTunesIds.h"
#include "KxiTunesLibraryFile.h"
#include "KxiTunesPropInfo.h"

#include <QDir>

using namespace Kx::ITunes;

namespace Kx::ITunes {

// Writes the result only at the end, so a failure leaves the caller's string as it was. On a
// system later than XP, the home folder /home/user and a ProgramFolder of iTunes\Media give
// /home/user/Music/iTunes/Media/.
Result FindLibraryFolder(QString* folder)
{
    return Guard([&]() -> Result {
        namespace P = Kx::Platform;
        bool installed = false;
        // A settings look-up that fails is answered like a missing key.
        if (Failed(P::KeyExists(P::ConfigScope::Machine, kiTunesKey, &installed)) || !installed)
            return Kx::EKX_NOT_INITIALIZED;
        QString path = QDir::homePath();
        // A home folder that is the root already ends in a slash; a second one would give
        // //Music/.
        if (!path.endsWith(u'/'))
            path.append(u'/');
        path += QStringView(P::ConfiguredWindowsVersion() == P::WindowsVersion::XP ? u"My Documents/My Music/" : u"Music/");
        std::u16string program;
        // A missing, unreadable or overlong value is no error: the music folder itself is then the
        // library folder. A value of exactly 255 characters is still taken.
        if (P::ReadConfigKeyString(P::ConfigScope::Machine, kiTunesKey, kProgramFolderValue, &program) == Kx::KX_OK
            && program.size() <= static_cast<size_t>(kMaxProgramFolderLength))
            path += QString::fromStdU16String(program);
        path.replace(u'\\', u'/');
        // Needed when ProgramFolder has no final slash; CheckLibrary appends the file name
        // directly and relies on it.
        if (!path.endsWith(u'/'))
            path.append(u'/');
        *folder = path;
        return Kx::KX_OK;
    });
}

Result CheckLibrary()
{
    return Guard([&]() -> Result {
        QString folder;
        const Result found = FindLibraryFolder(&folder);
        if (Failed(found))
            return found;
        LibraryDocument doc;
        const Result opened = OpenLibraryFileAt(folder + QString::fromUtf16(kLibraryFileName), &doc);
        // A file that is no XML has no version; one that was refused for its
        // size or its declarations says so.
        if (opened == Kx::EKX_FILE_OPENING_FAILED || opened == Kx::EKX_OUT_OF_RANGE
            || opened == Kx::EKX_NOT_SUPPORTED_FORMAT)
            return opened;
        // The open result is tested first, so a version is read only from a document that did
        // open. Open failures other than the three above end here too.
        if (Failed(opened) || !VersionSupported(ReadApplicationVersion(doc)))
            return Kx::EKX_NOT_SUPPORTED_VERSION;
        // Done last, so a failed check does not replace a folder set by an earlier successful one.
        SetLibraryFolder(folder);
        return Kx::KX_OK;
    });
}

} // namespace Kx::ITunes

// Makes a new list object for each registration. Libraries and playlists are registered by type
// and format, media files by type with the null format.
void CKxiTunesStorage::RegisterDescriptions()
{
    // A description list that cannot be registered leaves its objects with
    // the common descriptions only; the storage works on.
    Kx::IgnoreResult(SetPropInfoList(kMediaLibraryTypeId, kGenericLibraryFormatId,
                                     CKxPtr<IKxPropInfoList>(new CKxPropInfoiTunesLibraryGeneric())));
    Kx::IgnoreResult(SetPropInfoList(kMediaLibraryTypeId, kPlaylistLibraryFormatId,
                                     CKxPtr<IKxPropInfoList>(new CKxPropInfoiTunesLibraryPlaylist())));
    for (const Kx::Guid& type : {kAudioMediaClassId, kVideoMediaClassId})
        Kx::IgnoreResult(SetPropInfoList(type, Kx::Guid(), CKxPtr<IKxPropInfoList>(new CKxPropInfoiTunesMediaFile())));
    for (const Kx::Guid& format : {kAbstractPlaylistFormatId, kiTunesSmartPlaylistFormatId})
        Kx::IgnoreResult(
            SetPropInfoList(kPlaylistTypeId, format, CKxPtr<IKxPropInfoList>(new CKxPropInfoiTunesPlaylist())));
}

Kx::Result CKxiTunesStorage::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Result checked = CheckLibrary();
        if (Kx::Failed(checked))
            return checked;
        // A failure from here to the inner Guard returns without Uninitialize, as the base class
        // has not been set up yet.
        Kx::CheckResult(SetOid(kiTunesStorageId));
        Kx::CheckResult(SetType(kMultimediaStorageTypeId));
        Kx::CheckResult(SetFormat(kiTunesStorageFormatId));
        Kx::CheckResult(SetName(u"iTunes"));
        // A failure after the template's set-up takes it back (its
        // registration with the engine, its store and database, which hold
        // this object): a storage the engine drops leaves nothing behind.
        const Kx::Result r = Kx::Guard([&]() -> Kx::Result {
            const Kx::Result base = CKxStorageObjectImpl::Initialize();
            if (Kx::Failed(base))
                return base;
            RegisterDescriptions();
            for (const Kx::Guid& format : {kGenericLibraryFormatId, kPlaylistLibraryFormatId})
                Kx::CheckResult(CreateGenObject(Kx::kClassContainer, kMediaLibraryTypeId, format));
            CKxPtr<IKxEngineAccess> access;
            const Kx::Result found =
                GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(access.ResetForOutput()));
            if (Kx::Failed(found))
                return found;
            Kx::Connectors::RegisterParserDescriptions(
                access, {kAudioMediaClassId, kVideoMediaClassId},
                [this](const Kx::Guid& type, const Kx::Guid& format, IKxPropInfoList* list) {
                    Kx::IgnoreResult(SetPropInfoList(type, format, list)); // as the connector's own lists
                });
            return Kx::KX_OK;
        });
        if (Kx::Failed(r))
            Kx::IgnoreResult(CKxStorageObjectImpl::Uninitialize()); // the first failure is the answer
        return r;
    });
}

// Builds one library and hands it to AdoptChild, whose result goes back to LoadChildren. A setter
// that fails leaves through CheckResult instead and ends the whole listing.
template <class Library>
Kx::Result CKxiTunesStorage::MakeLibrary(const Kx::Guid& id, const Kx::Guid& format, const char16_t* name,
                                         IKxStorageSession* session)
{
    CKxPtr<Library> library(new Library());
    Kx::CheckResult(library->SetOid(id));
    Kx::CheckResult(library->SetType(kMediaLibraryTypeId));
    Kx::CheckResult(library->SetFormat(format));
    Kx::CheckResult(library->SetName(name));
    CKxPtr<IKxObject> object;
    const Kx::Result r = library->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(object.ResetForOutput()));
    return Kx::Failed(r) ? r : Kx::Connectors::AdoptChild(this, object, session);
}

Kx::Result CKxiTunesStorage::LoadChildren(uint32_t, IKxStorageSession* session)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!session)
            return Kx::EKX_INVALID_POINTER;
        Kx::Result status = Kx::KX_OK;
        // A library the session already knows is not built a second time under the same id.
        if (!session->IsKnownObject(kiTunesMultimediaLibraryId)) {
            status = MakeLibrary<CKxiTunesMultiMediaLibrary>(kiTunesMultimediaLibraryId, kGenericLibraryFormatId,
                                                             u"Multimedia Library", session);
            // Only a cancel stops the listing here; after another failure returned by MakeLibrary
            // the playlist library is still tried.
            if (status == Kx::EKX_CANCELLED)
                return status;
        }
        if (!session->IsKnownObject(kiTunesPlaylistLibraryId)) {
            status = MakeLibrary<CKxiTunesMusicPlaylists>(kiTunesPlaylistLibraryId, kPlaylistLibraryFormatId,
                                                          u"Playlist Library", session);
            if (status == Kx::EKX_CANCELLED)
                return status;
        }
        Kx::CheckResult(
            Kx::Connectors::MakeSmartViewLibrary(this, kiTunesStorageId, kAudioMediaClassId, session));
        return status;
    });
}

// The handle and the session are not used: the answer depends on the item alone.
Kx::Result CKxiTunesStorage::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession*)
{
    return Kx::Connectors::ApplyStorageChildOperation(item);
}

// Chooses the class by type, and for libraries by format as well. The id serves only to look up a
// file's path; no id, name or format is set on the new object here. The out pointer is cleared
// first, so an unsupported type or a failed path look-up leaves it null.
Kx::Result CKxiTunesStorage::AllocateObject(Kx::Guid oid, uint32_t, Kx::Guid type, Kx::Guid format, IKxObject** out)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        *out = nullptr;
        if (type == kMediaLibraryTypeId && format == kGenericLibraryFormatId) {
            CKxPtr<CKxiTunesMultiMediaLibrary> library(new CKxiTunesMultiMediaLibrary());
            return library->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
        }
        if (type == kAudioMediaClassId || type == kVideoMediaClassId) {
            // The file's path is its key in the engine database.
            QString path;
            // Looked up before the object is made, so a file without a recorded path is answered
            // with the look-up's failure.
            const Kx::Result key = GetObjectMapValue(oid, &path);
            if (Kx::Failed(key))
                return key;
            CKxPtr<CKxiTunesFile> file(new CKxiTunesFile());
            file->SetPath(path);
            return file->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
        }
        if (type == kMediaLibraryTypeId && format == kPlaylistLibraryFormatId) {
            CKxPtr<CKxiTunesMusicPlaylists> playlists(new CKxiTunesMusicPlaylists());
            return playlists->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
        }
        // The format is not tested: ordinary and smart playlists are rebuilt as the same class.
        if (type == kPlaylistTypeId) {
            CKxPtr<CKxiTunesPlaylist> playlist(new CKxiTunesPlaylist());
            return playlist->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
        }
        return Kx::EKX_NOT_SUPPORTED;
    });
}

// Second step after AllocateObject, which sets nothing on an object beyond a file's path;
// InitializeChild does the rest.
Kx::Result CKxiTunesStorage::InitializeObject(IKxObject* object)
{
    if (!object)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&] { return InitializeChild(object); });
}
