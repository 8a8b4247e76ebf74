#pragma once
// The "Album Library" of the Zune storage and its albums.
//
// CKxZuneAlbums: one album for every folder below the Zune picture and video
// folders (at any depth, links not followed; the top folders themselves are
// never albums) that directly holds a picture or a video. The album's name
// is the folder's name trimmed (a name of spaces only gives no album); its
// id is the one recorded for the folder's path, kept across listings and
// restarts. A known album whose folder changed is reported changed.
//
// CKxZuneAlbum: a read-only virtual container whose references are the
// pictures and videos directly in its folder; a file the engine does not
// know yet is taken into the Zune "Multimedia Library" where it lies.
// Neither the library nor an album accepts any change.

#include "KxVirtualContainer.h"
#include "KxZuneLibrary.h"

class CKxZuneAlbums : public CKxZuneLibrary {
public:
    CKxZuneAlbums() = default;

    // Deepest folder walked below a Zune folder, and most albums one listing takes.
    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxAlbums = 10000;

    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    Kx::Result ProcessChild(Kx::Guid id, IKxObject* child, IKxStorageSession* session) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

protected:
    ~CKxZuneAlbums() override = default;

private:
    // Lists one album folder under `known`, its id, or under a fresh one
    // recorded for it (null: the storage has none).
    Kx::Result ListFolder(const QString& path, const Kx::Guid* known, IKxStorageSession* session);
};

class CKxZuneAlbum : public CKxVirtualContainerImpl {
public:
    CKxZuneAlbum() = default;

    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    Kx::Result Refresh(uint32_t flags) override;
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;

    Kx::Result ReadReferences(IKxGuidList* list);
    Kx::Result LoadExternalReferences(IKxGuidList* list) override { return ReadReferences(list); }
    // An album's folder is never changed.
    Kx::Result SaveExternalReferences(IKxGuidList*) override { return Kx::KX_OK; }

protected:
    ~CKxZuneAlbum() override = default;
};
