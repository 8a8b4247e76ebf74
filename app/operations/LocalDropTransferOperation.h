#pragma once
// The drop transfer: copies PC files, folders and playlist files the user
// dragged onto the window to the phone, without any transfer rule. One
// request carries the paths of one media type (the type of its receiver's
// task). Media files go into the phone's library of that type, filed into
// folders by their metadata; a dropped folder is made again, with its
// sub-folders, under that library's save folder; playlist files that the
// PC's media-player libraries know go into the phone's playlist library.
// Before each group the phone's free space is checked against what the
// group needs. Requests run on the runner's thread
// ("LocalOpRunnerChangelog").

#include "KxCommonOperations.h"
#include "QueueOperation.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QUuid>

namespace Kx::App {

class QKxResultList;

// A file of a folder as the engine listed it.
struct ListedFile {
    QUuid id;
    quint64 size = 0;
    bool sized = false; // the listing carried the file's size
};
// A folder's files by name, read in the batches of its listing.
using FolderListing = QHash<QString, ListedFile>;

// One folder of a drop while it is copied (built and freed within a run).
struct DropFolder {
    DropFolder() = default;
    ~DropFolder();
    DropFolder(const DropFolder&) = delete;
    DropFolder& operator=(const DropFolder&) = delete;

    // Empties the record (sub-folders and container freed).
    void reset();
    // Frees the folder's container and those of its sub-folders.
    void releaseContainers();
    // Matching files here and below; computed once.
    int itemCount();
    // Bytes of the matching files here and below, as the engine reported
    // them.
    quint64 totalBytes() const;

    QStringList files;             // matching files of this folder
    QList<QUuid> objectIds;        // their engine ids (null: unknown to the engine)
    QList<DropFolder*> subFolders; // owned; each holds a matching file somewhere below
    QString name;                  // last component of folderPath
    QString folderPath;            // ends in a separator
    QUuid folderId;
    QKxObject* container = nullptr;  // owned: the folder's engine object
    FolderListing listing;           // its files, when its listing was read
    quint64 bytes = 0;               // of `files`
    int count = -1;
};

struct LocalDropTransferQueueOp : QueuedRequest {
    QStringList paths;
    QUuid targetDeviceId;
};

class LocalDropTransferOperation : public QueueOperation<LocalDropTransferQueueOp, KxCommonOperations> {
    Q_OBJECT
public:
    LocalDropTransferOperation();
    ~LocalDropTransferOperation() override;

    // GUI thread: queues the request and announces it; the caller hands over
    // one reference on the receiver.
    void transferFilesToDevice(const QStringList& paths, const QUuid& targetDeviceId, ProgressInterface* receiver);

    void runNextOperation(QKxApi* api) override;

    // Runs of paths in one folder, in sorted order.
    static QList<QStringList> groupByFolders(const QStringList& paths);
    // The media type a drop of that task copies; null for other tasks.
    static QUuid mediaTypeOfTask(int task);

protected:
    LocalDropTransferResult* transferFilesToDevicePrivate(QKxApi* api, LocalDropTransferQueueOp& request);
    void mapMediaFiles(DropFolder& record, QKxApi* api, const QUuid& mediaType, const QStringList& paths);
    QKxLibrary* mapPlaylistFiles(QKxApi* api, const QStringList& paths, const QUuid& storageFormat,
                                 QList<QUuid>& ids, quint32& playlistCount, quint64& playlistSize);
    // Paths found in `listed` take their id and size from there; the others
    // are looked up one by one.
    QList<QUuid> mapLocalFilesToOids(QKxApi* api, const QStringList& paths, quint32& count, quint64& size,
                                     const FolderListing* listed = nullptr);
    // With `listing`, the folder's files are read from the enumeration that
    // makes the engine read the folder, when it holds not many more entries
    // than `wanted` (a drop of a few files of a big folder looks those up).
    QKxContainerObject* getContainer(QKxApi* api, const QString& folderPath, FolderListing* listing = nullptr,
                                     qsizetype wanted = 0);
    // The folder's engine object (and with it its id), then its files' ids
    // and bytes, from one look-up of the folder and one listing.
    void readFolder(QKxApi* api, DropFolder& folder);
    Kx::Result copyFilesToDevice(QKxApi* api, LocalDropTransferResult* result, const QUuid& targetDeviceId,
                                 DropFolder& group, const QUuid& mediaType);
    Kx::Result copyFoldersToTarget(QKxApi* api, LocalDropTransferResult* result, const QList<DropFolder*>& folders,
                                   QKxObject* target);
    Kx::Result copyFilesToTarget(LocalDropTransferResult* result, QKxObject* target, QKxObject* source,
                                 const QList<QUuid>& ids, quint32 options, const QList<QKxPropId*>& properties,
                                 bool addMode);
    Kx::Result copyPlaylistsToDevice(QKxApi* api, LocalDropTransferResult* result, const QUuid& targetDeviceId,
                                     QKxLibrary* playlistLibrary, const QList<QUuid>& ids);
    void appendResults(LocalDropTransferResult* result, const QKxResultList& commitResults);

private:
    // Items of this run that were already on the phone: done, not failed.
    quint32 m_existing = 0;
};

} // namespace Kx::App
