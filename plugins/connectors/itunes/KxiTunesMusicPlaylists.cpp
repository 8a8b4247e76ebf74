/*
 * Turns the playlists of the iTunes library file into child objects of this container.
 * LoadChildren reads the file through ReadForEnumeration, then takes each playlist from persistent
 * id to key text to object id. An id the session already knows leads to an update of that object,
 * and any other id leads to a new CKxiTunesPlaylist adopted as a child. ProcessChild then has a
 * child refresh itself, and ApplyOperation refuses every operation.
 */
#include "KxiTunesMusicPlaylists.h"

#include "KxConnectorStorage.h"
#include "KxFsHelpers.h"
#include "KxLogger.h"
#include "KxStorageSession.h"
#include "KxVariant.h"
#include "KxiTunesIds.h"
#include "KxiTunesLibraryFile.h"
#include "KxiTunesMultiMediaLibrary.h"
#include "KxiTunesPlaylist.h"

#include <QSet>

using namespace Kx::ITunes;
using Kx::FileSystem::Utf16;

namespace {

// Attribute bits of an ordinary playlist (it takes adds).
constexpr uint32_t kOrdinaryPlaylistAttributes = 7;

// The persistent id a playlist reads its members by.
Kx::Result SetPersistentId(IKxObject* object, const Kx::Guid& value)
{
    CKxPtr<CKxVariant> persistent(new CKxVariant());
    const Kx::Result r = persistent->SetGuid(value);
    return Kx::Failed(r) ? r : object->SetProperty(kKeyPlaylistPersistentId, persistent);
}

// A playlist met again: its new name and its persistent id (an object read
// back from the database does not hold it), and queued as updated.
Kx::Result UpdatePlaylist(IKxStorageSession* session, const Kx::Guid& id, const QString& name, const Kx::Guid& value)
{
    CKxPtr<IKxObject> known;
    Kx::Result r = session->GetObject(id, known.ResetForOutput(), nullptr);
    // A success that delivers no object becomes EKX_NOT_FOUND, since returning r as it stands
    // would report an update that never took place.
    if (Kx::Failed(r) || !known)
        return Kx::Failed(r) ? r : Kx::EKX_NOT_FOUND;
    CKxPtr<IKxString> current;
    // An empty name in the library file leaves the object's present name alone, and an equal name
    // is not set again.
    if (!name.isEmpty() && Kx::Succeeded(known->GetName(current.ResetForOutput())) && current &&
        QString::fromUtf16(current->GetString()) != name) {
        r = known->SetName(Utf16(name));
        if (Kx::Failed(r))
            return r;
    }
    r = SetPersistentId(known, value);
    if (Kx::Failed(r))
        return r;
    // Queued last, once the name and the persistent id are both on the object.
    return session->UpdateObject(known, kUpdateChanged);
}

} // namespace

Kx::Result CKxiTunesMusicPlaylists::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Result base = CKxContainerObjectImpl::Initialize();
        if (Kx::Failed(base))
            return base;
        return AddToStorage(static_cast<IKxObject*>(this));
    });
}

Kx::Result CKxiTunesMusicPlaylists::LoadChildren(uint32_t flags, IKxStorageSession* session)
{
    return Kx::Guard([&]() -> Kx::Result {
        std::shared_ptr<const LibraryContent> read;
        Kx::Result status = ReadForEnumeration(flags, session, &read);
        if (Kx::Failed(status))
            return status;
        // The reference stays valid because `read` shares ownership of the content until the
        // lambda returns.
        const LibraryContent& content = *read;
        QSet<QString> keys;
        for (const Playlist& playlist : content.playlists) {
            // A playlist is found again by its persistent id: one without a
            // valid one, or with one an earlier playlist of the file holds,
            // would take another playlist's object, so it is left out.
            if (!IsPersistentId(playlist.persistentId)) {
                // The cut counts UTF-8 bytes, not characters: a name of 150 two-byte letters takes
                // 300 bytes and is logged as its first 100 letters.
                Kx::Logger().AppendText("KxiTunes: playlist without a valid persistent id left out:").AppendText(
                    playlist.name.toUtf8().left(200).constData());
                continue;
            }
            const Kx::Guid value = PersistentIdValue(playlist.persistentId);
            const QString key = PersistentIdKey(value);
            if (keys.contains(key)) {
                Kx::Logger().AppendText("KxiTunes: playlist with a persistent id given twice left out:").AppendText(
                    playlist.name.toUtf8().left(200).constData());
                continue;
            }
            // Recorded before the id look-up, so a later playlist with the same key is left out
            // even if this one then fails.
            keys.insert(key);
            Kx::Guid id;
            status = IdOfKey(
                session, key, [this](const char16_t* text, Kx::Guid* out) { return FindObjectByKey(text, out); }, &id);
            // A cancel ends the whole listing, while another failure returned here costs only this
            // playlist.
            if (status == Kx::EKX_CANCELLED)
                return status;
            if (Kx::Failed(status))
                continue;
            if (session->IsKnownObject(id)) {
                status = UpdatePlaylist(session, id, playlist.name, value);
            } else {
                // A distinguished playlist is handled like a smart one: it gets the smart format
                // and is not given the bits for taking adds.
                const bool smart = playlist.smart || playlist.distinguished;
                const Kx::Guid format = smart ? kiTunesSmartPlaylistFormatId : kAbstractPlaylistFormatId;
                CKxPtr<CKxiTunesPlaylist> made(new CKxiTunesPlaylist());
                Kx::CheckResult(made->SetName(Utf16(playlist.name)));
                Kx::CheckResult(made->SetOid(id));
                Kx::CheckResult(made->SetType(kPlaylistTypeId));
                Kx::CheckResult(made->SetFormat(format));
                CKxPtr<IKxObject> object;
                status = made->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(object.ResetForOutput()));
                // From here each step runs only while status is a success, so the first failure
                // skips the rest of this playlist's setup.
                if (Kx::Succeeded(status))
                    status = Kx::Connectors::AdoptChild(this, object, session);
                if (Kx::Succeeded(status))
                    status = Kx::Connectors::SetTimeNow(object, kKeyDateAdded, Kx::kPropFlagsPublic);
                uint32_t attributes = 0;
                if (Kx::Succeeded(status) && !smart) {
                    status = object->GetAttributes(&attributes);
                    // The bits are OR-ed in to keep those already set: 0x10 becomes 0x17.
                    if (Kx::Succeeded(status))
                        status = object->SetAttributes(attributes | kOrdinaryPlaylistAttributes);
                }
                if (Kx::Succeeded(status))
                    status = SetPersistentId(object, value);
            }
            if (status == Kx::EKX_CANCELLED)
                return status;
        }
        return status;
    });
}

Kx::Result CKxiTunesMusicPlaylists::ProcessChild(Kx::Guid, IKxObject* child, IKxStorageSession*)
{
    // A null child is refused before the guarded call, which would otherwise dereference it.
    if (!child)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&] { return child->Refresh(3); });
}

Kx::Result CKxiTunesMusicPlaylists::ApplyOperation(void*, CKxOperItem*, IKxStorageSession*)
{
    return Kx::EKX_NOT_SUPPORTED;
}
