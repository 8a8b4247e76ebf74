#pragma once
// Containers of objects, real and virtual.
//
// QKxContainerObject runs single child operations at once (add, update,
// delete, recover, copy, move), opens batches (QKxManageContext), lists the
// object templates the container accepts and asks the container for its
// library size and folder content. QKxVirtualContainer is a container whose
// children are references (playlists, albums, contact groups): it reads and
// writes the reference list.
//
// Every answer of the engine is returned and recorded as the last error.

#include "QKxEnumObject.h"

#include <QDateTime>

namespace Kx::App {

class QKxManageContext;

// A batch committed on its own thread is the same context.
using QKxAsyncManageContext = QKxManageContext;

namespace QKxContainerCommand {
// The container's information commands (group and numbers).
inline constexpr Kx::Guid kGroup = Kx::Guid::FromString("{3a9a82e5-9d5b-b541-a321-28e7ae07a945}");
inline constexpr uint32_t kFolderContent = 0x20;
inline constexpr uint32_t kLibrarySize = 0x30;
} // namespace QKxContainerCommand

class QKxContainerObject : public QKxEnumObject {
    Q_OBJECT
public:
    using QKxEnumObject::QKxEnumObject;

public slots:
    // Releases what the context held and opens a batch on this container
    // (see QKxManageContext). Kx::EKX_INVALID_PARAMETER for a null context,
    // Kx::EKX_NOT_INITIALIZED for an empty wrapper, Kx::EKX_BUSY when called
    // on the context's own thread (its commit still runs there).
    Kx::Result manageObjects(QKxManageContext* context);
    Kx::Result manageObjects(QKxManageContext& context);
    Kx::Result manageObjectsAsync(QKxAsyncManageContext& context);

    // Immediate operations (batch handle 0). A null child or target, or one
    // without engine object, is Kx::EKX_INVALID_PARAMETER; an empty
    // container Kx::EKX_NOT_INITIALIZED.
    Kx::Result addObject(QKxObject* object, quint32 options);
    Kx::Result addObject(QKxObject* object);
    Kx::Result updateObject(QKxObject* object);
    Kx::Result deleteObject(const QUuid& id, quint32 options);
    Kx::Result recoverObject(const QUuid& id);
    // `id` names the child; on success it becomes the id of the copy (or of
    // the moved object), on failure it keeps its value.
    Kx::Result copyObject(QUuid& id, QKxObject* target, quint32 options);
    Kx::Result copyObject(QUuid& id, QKxObject* target);
    Kx::Result moveObject(QUuid& id, QKxObject* target, quint32 options);
    Kx::Result moveObject(QUuid& id, QKxObject* target);

    // Appends a wrapper (owned by the list) of every template the container
    // accepts; a template that cannot be wrapped is skipped.
    Kx::Result getSupportedObjects(QKxObjectList& list);

    // The bytes of the items of the library: all, those changed since a
    // time, or those of the listed ids. `size` changes only on success.
    // An empty wrapper answers Kx::EKX_INVALID_POINTER here.
    Kx::Result getLibrarySize(quint64& size);
    Kx::Result getLibrarySize(quint64& size, const QDateTime& since);
    Kx::Result getLibrarySize(quint64& size, const QKxOidList& ids);
    // Containers, items and bytes below this container; a value the engine
    // leaves out keeps the caller's.
    Kx::Result getFolderContent(quint32& folders, quint32& files, quint64& totalSize);

private:
    // Runs one immediate operation on this container's object manager.
    template <class Run>
    Kx::Result immediate(Run run);
    Kx::Result copyOrMove(bool move, QUuid& id, QKxObject* target, quint32 options);
    // Runs an information command with `params` (made when null) and keeps
    // the list for reading.
    Kx::Result command(uint32_t number, CKxPtr<IKxParamList>& params);
    Kx::Result librarySize(quint64& size, CKxPtr<IKxParamList>& params);
};

class QKxVirtualContainer : public QKxContainerObject {
    Q_OBJECT
public:
    using QKxContainerObject::QKxContainerObject;

    // The kind of references the short forms ask for.
    static constexpr quint8 kDefaultReferences = 2;

public slots:
    // On success `ids` is emptied and refilled; a failure leaves it alone.
    Kx::Result getReferences(QKxOidList& ids, quint8 kind);
    Kx::Result getReferences(QKxOidList& ids);
    Kx::Result setReferences(const QKxOidList& ids, quint8 kind);
    Kx::Result setReferences(const QKxOidList& ids);
    virtual QString getTitle() = 0;
};

} // namespace Kx::App
