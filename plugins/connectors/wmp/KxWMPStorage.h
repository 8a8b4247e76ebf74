#pragma once
// CKxWMPStorage: the media player's library as one storage named "WMP",
// with three children: the media library, the playlist library and the
// smart-view library with the music views. It creates the player when the
// engine initialises it (EKX_INIT_FAILED when there is none, and then it
// leaves nothing registered), shares it with its children and lets it go on
// Uninitialize. It also registers the property descriptions of every object
// of the connector, its own and the parser engine's.

#include "KxStorageObject.h"
#include "KxWMPChildren.h"
#include "KxWMPMediaLibrary.h"
#include "KxWMPMusicPlaylists.h"
#include "KxWMPPlaylist.h"

class CKxWMPStorage : public CKxStorageObjectImpl {
public:
    CKxWMPStorage() = default;

    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;

    // Enumeration and child hooks
    Kx::Result LoadChildren(uint32_t flags, IKxStorageSession* session) override;
    // An update that carries an object is accepted and changes nothing; the
    // children cannot be added, deleted, copied or moved.
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

    // IKxObjectAllocator: rebuilds a stored object of this storage.
    Kx::Result AllocateObject(Kx::Guid oid, uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObject** out) override;
    // A rebuilt object reaches the storage's services as a child made by
    // an enumeration does (the libraries their repository and player).
    Kx::Result InitializeObject(IKxObject* object) override;

    // The link the children share (null before Initialize made a player).
    const WMPPlayerLink& PlayerLink() const { return m_player; }

protected:
    ~CKxWMPStorage() override;

private:
    void RegisterDescriptions();
    void RegisterParserDescriptions(IKxEngineAccess* access);
    template <class Library>
    Kx::Result MakeLibrary(const Kx::Guid& id, const Kx::Guid& format, const char16_t* name,
                           IKxStorageSession* session);

    WMPPlayerLink m_player;
};
