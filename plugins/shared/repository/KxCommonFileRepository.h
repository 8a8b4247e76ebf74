#pragma once
// CKxCommonFileRepository: the process's one index of media files (audio,
// image, video) with the database that records them.
//
// Every file the repository has met is a record in its database (key text =
// the path key) and a CKxRepositoryFile in the in-memory index. Callers only
// ever get copies of index objects. New and changed files wait in the
// pending map for the worker thread, which writes their records.
//
// The path key is the file's canonical path with its letter case kept:
// Linux file systems tell "Music" from "music".
//
// Three recursive locks guard the pending map, the index and the watch set;
// an operation holds at most one of them at a time (Shutdown alone nests
// them, pending, index, watch). A fourth, the record lock, is held while new
// records are written (the worker's writes, RecordNow) and taken before any
// of the others (Shutdown too). A lock wait that runs out is logged and
// returned.

#include "KxCommonFileRepositoryItf.h"
#include "KxRepositorySettings.h"

#include "CKxThreadWin.h"
#include "CKxWaitObjectWin.h"
#include "KxDatabaseIf.h"
#include "KxEngineAccess.h"
#include "KxFsObjects.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QMap>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

class IKxObjectManagerNtf;
class QFileInfo;
namespace Kx::FileSystem {
struct FileFacts;
}

// Identity: IKxUnknown and IKxCommonFileRepository on one atomic count (file
// objects on many threads hold one); the last release deletes it.
class CKxCommonFileRepository : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxCommonFileRepository>,
                                public CKxThreadWin {
public:
    explicit CKxCommonFileRepository(CKxRepositorySettings settings = {});

    // Given by the owner before Start: the open repository database and the
    // engine's parser engine. The repository's threads share the database
    // through a lock of its own (KxLockedDatabase.h).
    void SetDatabase(IKxDatabase* database);
    void SetParserEngine(IParserEngine* parsers);
    IKxDatabase* Database() const { return m_shut ? nullptr : m_database.Get(); }
    const CKxRepositorySettings& Settings() const { return m_settings; }

    Kx::Result Start();
    // Stops the worker, empties the maps and closes the database. When the
    // worker does not end, or a caller keeps one of the locks past its wait,
    // that failure is answered and nothing is torn down: call it again.
    Kx::Result Shutdown();

    // Removes below `folder` (links are not followed) the hidden work files
    // that copies of a run cut short left: regular files of this user, named
    // as a copy's work file and last written before `before`; *removed tells
    // how many. Any other file stays. (KxRepositoryImport.cpp)
    static Kx::Result RemoveCopyLeftovers(const QString& folder, const QDateTime& before, uint32_t* removed);
    // When this code was loaded: a work file written before that belongs to
    // a run that has ended.
    static QDateTime LoadedAt();

    // IKxCommonFileRepository
    Kx::Result NewFileObject(const QString& path, IKxObject** out) override;
    Kx::Result GetFileObject(QString& path, IKxObject** out, uint32_t flags) override;
    Kx::Result GetFileObjects(const QStringList& paths, IKxObjectList* list) override;
    Kx::Result ScanFolder(QString folder, bool recursive, IKxObjectList* list, IKxObject* storage,
                          IKxStorageSession* session, IKxGuidList* types) override;
    Kx::Result RequestRefresh() override;
    Kx::Result FindFile(const QString& key, IKxObject** out) override;
    Kx::Result UpdateFileObject(IKxObject* object, const QString& path) override;
    Kx::Result GetResourceStream(const QString& key, Kx::Guid resource, uint32_t mode,
                                 IKxResStream** out) override;
    Kx::Result CreateResource(const QString& key, Kx::Guid resource, uint64_t size, IKxPropertyList* properties,
                              IKxResStream** out) override;
    Kx::Result DeleteResource(const QString& key, Kx::Guid resource) override;
    Kx::Result GetResourceIds(const QString& key, IKxGuidList** out) override;
    Kx::Result GetResourceProperties(const QString& key, Kx::Guid resource, IKxPropertyList** out) override;
    Kx::Result SetResourceProperties(const QString& key, Kx::Guid resource, IKxPropertyList* properties) override;
    Kx::Result ImportFile(QString& folder, IKxObject* source, IKxObject* library, uint32_t flags, IKxObject** out,
                          IKxStorageSession* session) override;
    Kx::Result RegisterFileObject(IKxObject* object, QString& path) override;
    Kx::Result DeleteFile(const QString& path) override;
    Kx::Result CreateFolderObject(const QString& folder, uint32_t& flags, IKxObject* source, IKxObject* library,
                                  IKxObject** out, IKxStorageSession* session, IKxGuidList* types) override;
    Kx::Result AddFolder(const QString& folder) override;
    Kx::Result AddWatch(IKxObject* watcher) override;
    Kx::Result RemoveWatch(IKxObject* watcher) override;
    Kx::Result RequestChangeNotice() override;

    // One level of a folder copy: the folder of the source's own name below
    // `path` (none with kImportFlatten), then its items and sub-folders.
    // `relative` is the "Relative path" its items get.
    Kx::Result CopyFolderTree(QString path, QString relative, uint32_t flags, IKxObject* source, IKxObject* library,
                              IKxStorageSession* session, IKxGuidList* types, IKxObjectManagerNtf* notifier);
    // Copies the resource `resource` of `source` to `target` in blocks.
    Kx::Result CopyObjectResource(Kx::Guid resource, IKxObject* source, IKxObject* target, uint32_t flags);

    // File name, folder, size, times and access bits of the file at `path`.
    Kx::Result FillRepositoryFileProperties(IKxObject* object, const QString& path);
    // With `modifiedTime` false the "Modified time" is not written: the
    // object is to wait for the worker, which its absence marks.
    Kx::Result FillRepositoryFileProperties(IKxObject* object, const QString& path,
                                            const Kx::FileSystem::FileFacts& facts, bool modifiedTime = true);

    // The worker's callbacks: a posted request, and a wait that ran out.
    // The worker's jobs (writing pending records, rescanning the folder list,
    // telling watchers) are built on these.
    virtual Kx::Result WorkerMain(uint32_t request);
    Kx::Result OnTimeout(uint32_t threadId) override;
    Kx::Result OnSignal(uint32_t threadId, uint32_t signalId) override;
    // Sets the worker's wait time-out and wakes the wait.
    void SetWaitTimeout(uint32_t ms);
    // Marks news for the watchers: they are told after the short wait.
    void MarkChanges();
    // Back to the idle wait, unless news came meanwhile (a watcher added or
    // records written while the worker was busy): then the short wait stays.
    void WaitIdleUnlessChanged();

    // What the tests and the worker look at: sizes of the maps and whether a
    // key waits for the worker (each under its lock; false on a failed wait).
    bool IsPending(const QString& key);
    bool IsIndexed(const QString& key);
    int PendingCount();
    int IndexCount();
    int WatchCount();
    // The files waiting for the worker by path key. Hashed: a scan of new
    // files adds every one, and sorted paths share long prefixes that each
    // compare walks again.
    using PendingMap = QHash<QString, CKxPtr<IKxObject>>;
    // Hands the pending map over (the worker writes those records) and
    // leaves it empty. With `settle` each object has its facts written in
    // first; the worker, which fills in a copy of each anyway, asks for none.
    Kx::Result TakePending(PendingMap* out, bool settle = true);
    bool StopRequested() const { return m_stop.load(); }
    bool ChangesFlag() const { return m_changes.load(); }

    // Whether the file once met at the path key `key` is surely gone: no
    // entry there, and the nearest folder above it that is there on the
    // file system the file was on (kKeyFileSystemId). A file whose folder is
    // on another file system (the bare mount point of a disk unplugged or a
    // share offline), or that cannot be looked at, is not.
    Kx::Result IsFileGone(const QString& key, bool* gone);

    // The path key of `path`: "\" turned into "/", then the canonical path;
    // empty when nothing exists there.
    static QString PathKey(const QString& path);

    // Longest path taken in, in bytes of its file-system form.
    static constexpr qsizetype kMaxPathBytes = 4096;

protected:
    ~CKxCommonFileRepository() override;

private:
    // "Modified time" of the object's own list as seconds; false when it has
    // none (or it is no time).
    static bool ModifiedSeconds(IKxObject* object, int64_t* out);
    // Whether the object's name can be read.
    static bool HasName(IKxObject* object);
    Kx::WaitResult Take(class CKxAutoLock& guard, uint32_t waitMs, const char* what);
    // The index's object of the file with path key `key`: EKX_NOT_FOUND when
    // the index has none; the failed wait (EKX_FAILED_TIMEOUT when the
    // worker holds the index lock too long), which says nothing of whether
    // the file is indexed.
    Kx::Result IndexObject(const QString& key, CKxPtr<IKxObject>& out);
    // GetFileObject once the path key is known: `display` the path the file
    // was asked for by, `key` its canonical path, `facts` what one status
    // call told of it.
    // `record`, when given, is what the database answered already for
    // `key`: whether it holds a record of it, and its id.
    struct RecordHint {
        bool found = false;
        Kx::Guid id;
    };
    Kx::Result IndexFile(const QString& display, const QString& key, const Kx::FileSystem::FileFacts& facts,
                         IKxObject** out, uint32_t flags, const RecordHint* record = nullptr);
    Kx::Result FindRecord(const QString& key, Kx::Guid* id);
    // Looks `keys` up in one batch: (*answered)[i] tells whether the
    // database answered keys[i] (found or not, in (*records)[i]); a key it
    // could not answer (a failure, a database without the batch) is for
    // FindRecord.
    void FindRecords(const std::vector<const QString*>& keys, std::vector<RecordHint>* records,
                     std::vector<bool>* answered);
    void PreloadKeysUnder(const QString& canonical);
    // One file of a folder being scanned: its name as the disk has it, its
    // key and the path it was reached by, a failure known before its status
    // is read, and the database's answer for its record when asked.
    struct ScanEntry {
        const char* raw = nullptr;
        QString key;
        QString path;
        Kx::Result early = Kx::KX_OK;
        Kx::FileSystem::FileFacts facts;
        bool asked = false;
        bool unchanged = false; // indexed with the file's own time: nothing to do
        RecordHint record;
    };
    // `markUnchanged`: entries the index holds as they are get `unchanged`.
    void LookUpRecords(std::vector<ScanEntry>& entries, bool markUnchanged);
    Kx::Result CopyOf(const QString& key, IKxObject* source, bool freshId, IKxObject** out);
    Kx::Result DropRecord(const QString& key);
    // Writes the facts a scan kept back on an index object (see
    // CKxRepositoryFile::DeferFacts); the caller holds the index lock.
    Kx::Result SettleFacts(IKxObject* object);
    // ImportFile's pieces (KxRepositoryImport.cpp).
    Kx::Result ImportTargetFolder(const QString& root, IKxObject* source, IKxObject* library, QString* folder,
                                  QString* relative);
    Kx::Result IndexImported(const QString& key, IKxObject* source);

    CKxRepositorySettings m_settings;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_changes{false};
    // The database stays until the destructor (or SetDatabase), also after
    // Shutdown: a caller that was past its look at it when Shutdown ran
    // still calls a live object, which answers Kx::EKX_NOT_INITIALIZED once
    // closed.
    // `m_shut` tells that Shutdown has closed it; from then on the
    // repository answers as one without a database, also when started
    // again, until SetDatabase gives it one.
    std::atomic<bool> m_shut{false};
    CKxPtr<IKxDatabase> m_database;
    bool HasDatabase() const { return m_database && !m_shut; }
    // The parser engine may be one its owner ends (the engine's own), so
    // Shutdown lets it go. A caller parses with a counted copy taken under
    // m_parsersLock, which Shutdown takes too: the engine is never taken
    // from under a parse that has begun.
    CKxPtr<IParserEngine> Parsers() const;
    mutable std::mutex m_parsersLock;
    CKxPtr<IParserEngine> m_parsers;

    CKxWaitObjectWin m_pendingLock;
    PendingMap m_pending;
    CKxWaitObjectWin m_indexLock;
    // Hashed: a scan looks every file up, and sorted paths share long
    // prefixes that each compare walks again.
    QHash<QString, CKxPtr<IKxObject>> m_index;
    // The type table's answer for each suffix text met so far (under the
    // index lock, see MediaKindLocked).
    QHash<QString, Kx::Guid> m_suffixKinds;
    // The type of a file named `key` as the type table gives it; the caller
    // holds the index lock.
    Kx::Guid MediaKindLocked(const QString& key);
    CKxWaitObjectWin m_watchLock;
    std::set<IKxObject*> m_watches;
    // Held while new records are written, by the worker and by RecordNow,
    // so that a file is never given two records.
    CKxWaitObjectWin m_recordLock;
    std::atomic<uint64_t> m_recordsMadeNow{0}; // records RecordNow wrote, counted under m_recordLock
    // The keys whose records a caller dropped (DropRecord) or wrote itself
    // (RegisterFileObject), each with the count of such changes then
    // (m_dropCount): a worker run that prepared a file's record before
    // writes none over it. Both change under m_recordLock, so that a change
    // comes either before a run's writes, which then know of it, or after
    // them and replaces what they wrote. The map has a lock of its own, so
    // that a run forgets the changes before it without waiting for a write.
    void NoteReplaced(const QString& key); // the caller holds m_recordLock
    std::mutex m_droppedLock;
    QHash<QString, uint64_t> m_dropped;
    std::atomic<uint64_t> m_dropCount{0};
    // Serialises the read, change and write of the folder list, so that
    // concurrent additions are all kept.
    std::mutex m_folderListLock;

    // ---- the worker's jobs (KxRepositoryWorker.cpp) and the metadata of
    // single files (KxRepositoryMetadata.cpp) ----
public:
    // Fills `object` from the content of the file at `path` through the
    // parser engine, chosen by the object's "File name".
    Kx::Result ParseFileMetadata(const QString& path, IKxObject* object);
    // Type, format and the media properties of `source` into `target`.
    static Kx::Result CopyMediaProperties(IKxObject* source, IKxObject* target);
    // Writes the object's changed tags into its file.
    Kx::Result WriteBackFileMetadata(IKxObject* object);
    // Renames the file at `path` when the object's "File name" changed; the
    // file's record follows and `path` becomes the new path.
    Kx::Result RenameOnNameChange(QString& path, IKxObject* object);
    // The path the file at `path` is to be renamed to, empty when the
    // object asks for no new name; Kx::EKX_INVALID_PARAMETER for a name
    // that cannot be a file's.
    Kx::Result RenameTarget(const QString& path, IKxObject* object, QString* target);
    // Asks every watcher to look at its folders again.
    Kx::Result NotifyWatchers();

private:
    struct PendingWrite;
    Kx::Result WritePendingFiles();
    Kx::Result RescanFolderList();
    // Drops the records below the folder `canonical` (not recursive: in it)
    // whose files are surely gone (IsFileGone); `seen`: the keys of the
    // files a walk of it just met, which need no look. `kept`, when given,
    // gets the keys of the files not met and not there that are not surely
    // gone (away with their disk, or not to be looked at).
    Kx::Result DropVanishedRecords(const QString& canonical, bool recursive, const QSet<QString>& seen,
                                   QStringList* kept = nullptr);
    // The file system recorded for the file `key` (kKeyFileSystemId): from
    // its index object, else its record, else the one it had when its
    // record was dropped as gone. Kx::EKX_NOT_FOUND when none is known.
    Kx::Result RecordedFileSystem(const QString& key, uint64_t* device);
    // The file systems of the files whose records were dropped as gone, so
    // that a library asking after them afterwards hears the same answer.
    // Under m_droppedLock.
    QHash<QString, uint64_t> m_goneDevices;
    Kx::Result MakeMissingThumbnails();
    // `record`, when given, is the database's answer for `key` already.
    Kx::Result PrepareWrite(const QString& key, IKxObject* indexed, PendingWrite* out, bool* wanted,
                            const RecordHint* record = nullptr);
    // Takes the record lock and writes (StoreWritesLocked). `madeBefore`:
    // the count of RecordNow's records when the writes were prepared; when
    // it has grown, a write prepared as a file's first record is dropped if
    // the file has one by now or is gone.
    // The writes are in key order, one per key.
    Kx::Result StoreWrites(std::vector<PendingWrite>& writes, uint64_t madeBefore);
    Kx::Result StoreWritesLocked(std::vector<PendingWrite>& writes, uint64_t madeBefore);
    // Whether a caller dropped or wrote the record of `key` (NoteReplaced)
    // after the change counted `droppedBefore`.
    bool DroppedSince(const QString& key, uint64_t droppedBefore);
    // The record of a file that is indexed or queued but not recorded yet
    // (listed before the worker came to it), written now; its id in `id`.
    // EKX_NOT_FOUND for a file the repository has not seen.
    Kx::Result RecordNow(const QString& key, Kx::Guid* id);
    void Requeue(const QStringList& keys);
    Kx::Result CopyOfIndexed(const QString& key, IKxObject* indexed, CKxPtr<IKxObject>& out);
    // `workDone`: the caller drops `work` after this, so its values may
    // move to the index object instead of being copied.
    void CopyBackToIndex(const QString& key, IKxObject* indexed, IKxObject* work, int64_t modified, bool workDone);
    Kx::Result PathFromObject(IKxObject* object, bool needFolder, QString* out);
    // Reads the file's facts into `work` again just before its content is
    // parsed, so that the time a record is stamped with never comes with
    // the size and times of an older version of the file.
    // `facts`: what a status call just told of the file.
    Kx::Result RefillFacts(const QString& key, IKxObject* work, const Kx::FileSystem::FileFacts& facts,
                           int64_t* modified);
    bool IsWorkerThread();

    // Raised by SetWaitTimeout so that a wait under way starts again with
    // the new time-out; the worker does nothing else for it.
    static constexpr uint32_t kRetimeSignal = 1;

    // The watcher being told of changes, so that RemoveWatch on another
    // thread waits for that notice to end.
    std::mutex m_noticeMutex;
    // Orders the setting of the changes flag with its wait against the
    // worker's return to the idle wait, so that neither undoes the other.
    std::mutex m_retimeMutex;
    std::condition_variable m_noticeDone;
    IKxObject* m_notifying = nullptr;
};
