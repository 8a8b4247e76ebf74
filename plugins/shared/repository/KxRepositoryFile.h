#pragma once
// CKxRepositoryFile: the object the common file repository makes for a media
// file. Its properties are the file's facts and metadata; its content
// resource is the file itself, its derived resources (thumbnail, album art,
// second audio and video) are rows of the file's record in the repository
// database, so resource requests go to the repository. The declared
// resources and the content stream are those of any file object.

#include "KxCommonFileRepositoryItf.h"
#include "KxFsObjects.h"

#include <QString>

#include <atomic>

class CKxRepositoryFile : public CKxFSFile {
    using Base = CKxFSFile;

public:
    CKxRepositoryFile(const QString& path, IKxCommonFileRepository* repository);

    IKxCommonFileRepository* Repository() const { return m_repository.Get(); }

    // The facts a scan read of the file, kept to be written as properties
    // when the object is first handed out or worked on: a scan of many new
    // files then makes no property values for files nobody looks at before
    // the worker does. The repository sets and takes them under its index
    // lock; `named` false when the object still needs its name.
    void DeferFacts(const QString& display, const Kx::FileSystem::FileFacts& facts, bool named);
    bool TakeDeferredFacts(QString* display, Kx::FileSystem::FileFacts* facts, bool* named);
    bool HasDeferredFacts() const { return m_deferred; }
    // The worker's copy of an index object takes the facts still kept back
    // (the index object keeps them too), and fills them in once, with the
    // facts of the status it reads anyway; when its content goes back to
    // the index object, what that kept back is older and goes.
    void CopyDeferredFactsFrom(const CKxRepositoryFile& source);
    void DropDeferredFacts();

    // How often the object's properties or name were changed (an index
    // object is changed under the repository's index lock): the worker
    // tells by it whether a look refilled an index object while it recorded
    // a copy of it.
    uint64_t Changes() const { return m_changes.load(std::memory_order_relaxed); }
    void NoteChange() { m_changes.fetch_add(1, std::memory_order_relaxed); }
    // The change count of the object this one was last made a copy of,
    // taken with the copy (see CopyOfIndexed).
    uint64_t CopiedAtChange() const { return m_copiedAt; }
    void SetCopiedAtChange(uint64_t changes) { m_copiedAt = changes; }

    // IKxObject: the changes of properties and name, counted.
    Kx::Result SetPropertyImpl(Kx::PropKey key, IKxVariant* value, uint32_t flags) override;
    Kx::Result SetPropertiesImpl(IKxPropertyList* values, uint32_t flags) override;
    Kx::Result DeletePropertyImpl(Kx::PropKey key, uint32_t flags) override;
    Kx::Result DeletePropertiesImpl(IKxPropIdList* keys, uint32_t flags) override;
    Kx::Result ClearPropertiesImpl(const Kx::Guid* category) override;
    Kx::Result CopyFrom(IKxUnknown* source) override;
    Kx::Result SetName(const char16_t* text) override;
    Kx::Result Load(IKxStream* stream) override;

    // IKxObject
    // Reads the file's facts again; a file that is not empty is parsed too
    // (flags 0x2 its metadata, 0x4 the derived resources of images and
    // videos) and handed to the repository as its file's description.
    Kx::Result Refresh(uint32_t flags) override;

    Kx::Result GetResourceStreamImpl(Kx::Guid id, uint32_t mode, IKxResStream** out) override;

    // IKxResourceManager: flags with bit 0x2 ask the repository for a derived
    // resource; what it has no record of is answered from memory.
    Kx::Result GetResourceIds(IKxGuidList** out, uint32_t flags) override;
    Kx::Result GetResourceInfo(Kx::Guid id, IKxPropertyList** out, uint8_t flags) override;
    Kx::Result SetResourceInfo(Kx::Guid id, IKxPropertyList* properties, uint8_t flags) override;
    Kx::Result CreateResource(Kx::Guid id, uint64_t size, IKxResStream** out, IKxPropertyList* properties,
                              uint8_t flags) override;
    Kx::Result GetResourceStream(Kx::Guid id, uint32_t mode, IKxResStream** out, uint8_t flags) override;
    Kx::Result DeleteResource(Kx::Guid id, uint8_t flags) override;

protected:
    ~CKxRepositoryFile() override = default;

private:
    bool AsksRepository(const Kx::Guid& id, uint32_t flags) const;

    CKxPtr<IKxCommonFileRepository> m_repository;
    QString m_deferredDisplay;
    Kx::FileSystem::FileFacts m_deferredFacts;
    bool m_deferred = false;
    bool m_deferredNamed = false;
    std::atomic<uint64_t> m_changes{0};
    uint64_t m_copiedAt = 0;
};
