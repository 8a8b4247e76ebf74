// The repository's worker thread: it writes the records of new and changed
// files, rescans the folder list, makes missing thumbnails, tells the
// watchers that records changed and drops the index when nothing happens.
//
// The worker never changes an index object that other threads may be
// reading: it works on a copy and puts the result back under the index
// lock. A record that cannot be written goes back to the pending map and
// is tried again at a later time-out; the worker ends only through
// Shutdown.
#include "KxCommonFileRepository.h"

#include "CKxAutoLock.h"
#include "KxEnumeratorItf.h"
#include "KxFileSystemIds.h"
#include "KxFileTypes.h"
#include "KxFsHelpers.h"
#include "KxFsObjects.h"
#include "KxGuidList.h"
#include "KxListItf.h"
#include "KxLogger.h"
#include "KxParamList.h"
#include "KxRepositoryFile.h"
#include "KxRepositoryRecords.h"
#include "KxStringList.h"
#include "KxTransactionScope.h"
#include "KxVariant.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include <vector>

using namespace Kx::FileSystem;
using namespace Kx::Repository;

namespace {

// How many records request 102 writes per transaction, and so how many
// parsed objects with their thumbnails it holds at most.
constexpr size_t kThumbnailBatch = 50;

// How many keys of records dropped as gone are remembered with their file
// system (m_goneDevices).
constexpr qsizetype kMaxGoneKept = 4096;

// The batch size a watcher's refresh commits with.
constexpr uint32_t kWatcherBatchSize = 500;

void LogFailure(const char* what, Kx::Result r)
{
    Kx::Logger().AppendText("CommonFileRepository:").AppendText(what).AppendHex(static_cast<uint32_t>(r));
}

Kx::Result SetModifiedSeconds(IKxObject* object, int64_t seconds)
{
    CKxPtr<CKxVariant> value(new CKxVariant());
    Kx::CheckResult(value->SetDateTimeValue(seconds));
    return object->SetPropertyImpl(Kx::kKeyModifiedTime, value, Kx::kPropFlagsPublic);
}

CKxPtr<IKxGuidList> MediaTypes()
{
    CKxPtr<CKxGuidList> types(new CKxGuidList());
    for (const Kx::Guid& type : {kTypeAudio, kTypeImage, kTypeVideo})
        Kx::CheckResult(types->Add(type));
    return CKxPtr<IKxGuidList>(types.Get());
}

// The keys of prepared writes, for them to go back to the pending map.
template <class Writes>
QStringList KeysOf(const Writes& writes)
{
    QStringList keys;
    keys.reserve(qsizetype(writes.size()));
    for (const auto& w : writes)
        keys << w.key;
    return keys;
}

} // namespace

// One file on its way to the database: the index object it came from and
// the copy that is parsed and written.
struct CKxCommonFileRepository::PendingWrite {
    QString key;
    CKxPtr<IKxObject> indexed;
    CKxPtr<IKxObject> work;
    int64_t modified = 0;
    bool first = false; // no record yet: the key is bound to the new id
    uint64_t droppedBefore = 0; // the callers' record changes counted before it was prepared (see m_dropped)
};

// Only a database given here ends the shutdown's mark: a repository started
// again without one works without a database, not with the closed one.
void CKxCommonFileRepository::SetDatabase(IKxDatabase* database)
{
    if (!database)
        m_database.Release();
    else
        m_database.Assign(new CKxRepositoryRecords(database, m_settings.lockWaitMs));
    m_shut = false;
}

bool CKxCommonFileRepository::IsWorkerThread()
{
    uint32_t id = 0;
    return Kx::Succeeded(GetThreadId(&id)) && id != 0 && id == Kx::CurrentThreadId();
}

Kx::Result CKxCommonFileRepository::WorkerMain(uint32_t request)
{
    switch (request) {
    case kRequestRefresh: return WritePendingFiles();
    case kRequestRescanFolders: return RescanFolderList();
    case kRequestChangeNotice: return MakeMissingThumbnails();
    default: return Kx::KX_OK;
    }
}

Kx::Result CKxCommonFileRepository::OnTimeout(uint32_t)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (m_stop)
            return Kx::EKX_CANCELLED;
        // A lock that cannot be had now is tried again at the next time-out:
        // the worker stays for as long as the repository runs.
        const int pending = PendingCount();
        if (pending < 0)
            return Kx::EKX_FAILED_TIMEOUT;
        if (pending > 0)
            return RequestRefresh();
        if (m_changes.exchange(false)) {
            const Kx::Result told = NotifyWatchers();
            WaitIdleUnlessChanged();
            return told;
        }
        // Idle: the index is built again from the database when next asked.
        {
            CKxAutoLock guard(&m_indexLock);
            if (Kx::Succeeded(Take(guard, m_settings.lockWaitMs, "index")))
                m_index.clear();
        }
        WaitIdleUnlessChanged();
        return Kx::KX_OK;
    });
}

// ---- request 100: the records of the pending files ----------------------------------

Kx::Result CKxCommonFileRepository::CopyOfIndexed(const QString& key, IKxObject* indexed, CKxPtr<IKxObject>& out)
{
    CKxAutoLock guard(&m_indexLock);
    Kx::CheckResult(Take(guard, m_settings.lockWaitMs, "index"));
    // Facts a scan kept back are filled in on the copy alone, which
    // RefillFacts fills in any case (it has no "Modified time"), not first
    // on the entry and then once more on its copy.
    auto* from = dynamic_cast<CKxRepositoryFile*>(indexed);
    int64_t stamped = 0;
    const bool keptBack = from && from->HasDeferredFacts() && !ModifiedSeconds(indexed, &stamped);
    if (!keptBack)
        Kx::CheckResult(SettleFacts(indexed));
    Kx::CheckResult(NewFileObject(key, out.ResetForOutput()));
    Kx::CheckResult(out->CopyFrom(indexed));
    // The copy learns which state of the entry it holds: a hand-back then
    // tells whether anyone changed the entry since.
    auto* copy = dynamic_cast<CKxRepositoryFile*>(out.Get());
    if (from && copy) {
        copy->SetCopiedAtChange(from->Changes());
        if (keptBack)
            copy->CopyDeferredFactsFrom(*from);
    }
    return Kx::KX_OK;
}

// The written copy becomes the index object's content, unless the file
// changed meanwhile: then the index object keeps the newer facts that
// GetFileObject gave it, and stays without "Modified time" for the next run.
//
// A copy that was parsed but not written (`workDone` false: a caller's read
// of the metadata) gives the index object its "Modified time" all the same,
// so that the file is parsed once per change, and the file waits in the
// pending map until the worker has compared it with its record: both under
// one hold of the locks, so that no run takes the file in between. Without
// that, a run that took the file before it was written again would record
// the older version while the index took the record for current, and no
// later look would queue the file.
//
// The file's time is read under the index lock: a look that found the file
// written again refilled the index object and queued the file under that
// lock, and a time read before it would let the older version over it.
// A written copy needs no new read when nobody changed the entry since the
// worker copied it, before it read the file's status: no look has seen a
// newer version then, and one written since is for the next look to find.
void CKxCommonFileRepository::CopyBackToIndex(const QString& key, IKxObject* indexed, IKxObject* work,
                                              int64_t modified, bool workDone)
{
    // The pending lock before the index lock, as Shutdown takes them.
    CKxAutoLock pending(&m_pendingLock);
    if (!workDone && Kx::Failed(Take(pending, m_settings.lockWaitMs, "pending")))
        return; // the index object stays without "Modified time": the next look queues it again
    CKxAutoLock guard(&m_indexLock);
    if (Kx::Failed(Take(guard, m_settings.lockWaitMs, "index")))
        return; // (idem)
    auto it = m_index.find(key);
    if (it == m_index.end() || it.value().Get() != indexed)
        return;
    auto* entry = dynamic_cast<CKxRepositoryFile*>(indexed);
    auto* written = workDone ? dynamic_cast<CKxRepositoryFile*>(work) : nullptr;
    if (!entry || !written || written->CopiedAtChange() != entry->Changes()) {
        const FileFacts facts = FactsOf(key);
        if (!facts.exists || facts.modified != modified)
            return;
    }
    // A repository file is an object of the base model: the casts above
    // already answer for the two below, which are asked only of others.
    CKxObject<IKxObject>* from = written;
    if (!from && workDone)
        from = dynamic_cast<CKxObject<IKxObject>*>(work);
    CKxObject<IKxObject>* to = entry;
    if (!to)
        to = dynamic_cast<CKxObject<IKxObject>*>(indexed);
    const Kx::Result r = from && to ? to->TakeContentOf(*from) : indexed->CopyFrom(work);
    if (entry)
        entry->NoteChange(); // (a content taken over is a change too)
    if (Kx::Failed(r)) {
        LogFailure("index entry not updated:", r);
        return;
    }
    // The copy's facts were read after any the entry kept back (see
    // CopyOfIndexed): those must not be written over them later.
    if (entry)
        entry->DropDeferredFacts();
    if (workDone)
        return;
    CKxPtr<IKxObject>& waiting = m_pending[key]; // one look-up, a null slot when new
    if (waiting == indexed)
        return; // already waiting: the worker comes to it as planned
    // An older object of the file may still wait, one whose entry was
    // dropped or replaced since (a delete, a client's change): the entry,
    // now stamped as current, takes its place. Else the worker would record
    // that older version, and the entry would let no look queue the file.
    const bool queued = waiting;
    waiting = indexed;
    if (queued)
        return; // the worker comes to it as planned
    Kx::IgnoreResult(guard.Unlock());   // released before the worker is woken
    Kx::IgnoreResult(pending.Unlock()); // (idem)
    Kx::IgnoreResult(RequestRefresh()); // no worker: the file waits in the pending map
}

// Puts the files of `keys` back into the pending map, as their index
// objects are now, for another run.
void CKxCommonFileRepository::Requeue(const QStringList& keys)
{
    if (keys.isEmpty())
        return;
    QMap<QString, CKxPtr<IKxObject>> current;
    {
        CKxAutoLock guard(&m_indexLock);
        if (Kx::Failed(Take(guard, m_settings.lockWaitMs, "index")))
            return;
        for (const QString& key : keys) {
            auto it = m_index.find(key);
            if (it != m_index.end()) {
                // Without "Modified time" the next run reads the file again.
                Kx::IgnoreResult(it.value()->DeletePropertyImpl(Kx::kKeyModifiedTime, Kx::kPropFlagsPublic)); // absent is fine
                current.insert(key, it.value());
            }
        }
    }
    CKxAutoLock guard(&m_pendingLock);
    if (Kx::Failed(Take(guard, m_settings.lockWaitMs, "pending")))
        return;
    for (auto it = current.begin(); it != current.end(); ++it)
        if (!m_pending.contains(it.key()))
            m_pending.insert(it.key(), it.value());
}

Kx::Result CKxCommonFileRepository::RefillFacts(const QString& key, IKxObject* work, const FileFacts& facts,
                                                int64_t* modified)
{
    // By the path the facts were first read by (it may run through a link),
    // while that still leads to the file; else by the key. A copy that took
    // kept-back facts along (CopyOfIndexed) has that path, and its name when
    // it has one, from them.
    QString path = key, folder, name, shown;
    auto* file = dynamic_cast<CKxRepositoryFile*>(work);
    FileFacts kept;
    bool named = true;
    if (file && file->TakeDeferredFacts(&shown, &kept, &named)) {
        if (!named)
            Kx::CheckResult(work->SetName(Utf16(shown.mid(shown.lastIndexOf(u'/') + 1))));
    } else if (TextProperty(work, kKeyFilePath, &folder) && TextProperty(work, kKeyFileName, &name)) {
        shown = JoinPath(folder, name);
    }
    if (!shown.isEmpty() && shown != key && PathKey(shown) == key) // the same text needs no look at the disk
        path = shown;
    Kx::CheckResult(FillRepositoryFileProperties(work, path, facts));
    if (ModifiedSeconds(work, modified))
        return Kx::KX_OK;
    // Gone meanwhile: stamped with the time it was queued by.
    *modified = FactsOf(key).modified;
    return SetModifiedSeconds(work, *modified);
}

// Decides what one pending file needs: `wanted` false when its record is
// already up to date.
Kx::Result CKxCommonFileRepository::PrepareWrite(const QString& key, IKxObject* indexed, PendingWrite* out,
                                                 bool* wanted, const RecordHint* record)
{
    *wanted = false;
    // Copied before the file's status is read: a look that changes the
    // entry after the copy is seen at the hand-back (CopyBackToIndex).
    CKxPtr<IKxObject> work;
    Kx::CheckResult(CopyOfIndexed(key, indexed, work));
    const FileFacts facts = FactsOf(key);
    if (!facts.exists)
        return Kx::KX_OK; // gone: nothing to record

    Kx::Guid id = record ? record->id : Kx::Guid();
    const Kx::Result looked = record ? (record->found ? Kx::KX_OK : Kx::EKX_NOT_FOUND) : FindRecord(key, &id);
    // A failed look-up is no "no record": the file waits for the next run
    // rather than get a second record under a fresh id.
    if (Kx::Failed(looked) && looked != Kx::EKX_NOT_FOUND)
        return looked;
    const bool found = Kx::Succeeded(looked);
    int64_t recorded = 1; // an unreadable record value differs from every time
    if (found) {
        CKxPtr<IKxVariant> value;
        if (Kx::Failed(m_database->GetProperty(id, Kx::kKeyModifiedTime, value.ResetForOutput())) || !value ||
            Kx::Failed(value->GetDateTimeValue(&recorded)))
            recorded = 1;
        Kx::CheckResult(work->SetOid(id));
    } else {
        Kx::CheckResult(work->SetOid(NewRandomId()));
    }

    int64_t own = 0;
    bool parsed = ModifiedSeconds(work, &own);
    if (parsed && own != facts.modified) {
        // Parsed for a version of the file that is gone: an object that
        // waited in the queue while the file was written again (the look
        // that saw it may have refilled a newer entry of the file instead).
        // Neither its facts nor the record's time decide anything now.
        Kx::IgnoreResult(work->DeletePropertyImpl(Kx::kKeyModifiedTime, Kx::kPropFlagsPublic)); // read anew below
        parsed = false;
    }
    if (!parsed) {
        if (found && recorded == facts.modified) {
            // Recorded as it is: nothing is written, and the index entry
            // goes, for the next look to build it again from the record.
            // The entry may hold what a caller's read parsed of a version
            // that is gone (the file put back as recorded since); stamped
            // with the file's time, it would hand those tags out as current.
            // Unless the file was written since (its time read under the
            // index lock, as in CopyBackToIndex): a look may have refilled
            // the entry and queued the file meanwhile. An object that left
            // the index is left alone.
            CKxAutoLock guard(&m_indexLock);
            Kx::CheckResult(Take(guard, m_settings.lockWaitMs, "index"));
            const FileFacts now = FactsOf(key);
            if (!now.exists || now.modified != facts.modified)
                return Kx::KX_OK; // left without "Modified time": a look queues it
            const auto it = m_index.find(key);
            if (it != m_index.end() && it.value().Get() == indexed)
                m_index.erase(it);
            return Kx::KX_OK;
        }
    } else if (found) {
        if (recorded == own)
            return Kx::KX_OK;
        Kx::IgnoreResult(work->DeletePropertyImpl(Kx::kKeyModifiedTime, Kx::kPropFlagsPublic)); // parsed anew below
    }

    int64_t modified = own;
    if (!ModifiedSeconds(work, &modified)) {
        // The facts were read when the file was queued; it may have been
        // written since (a copy still under way then).
        Kx::CheckResult(RefillFacts(key, work, facts, &modified));
        // A file whose content cannot be parsed is recorded with its facts;
        // so is every file of a repository that was given no parser engine.
        if (Parsers()) {
            const Kx::Result parsed = Kx::Guard([&] { return ParseFileMetadata(key, work); });
            if (Kx::Failed(parsed))
                LogFailure("no metadata for a file:", parsed);
        }
        // The key's suffix, read without a QFileInfo per file.
        if (key.endsWith(u".amr", Qt::CaseInsensitive))
            Kx::CheckResult(work->SetFormat(kFormatAmr));
    }
    out->indexed = indexed;
    out->work = work;
    out->modified = modified;
    out->first = !found;
    *wanted = true;
    return Kx::KX_OK;
}

Kx::Result CKxCommonFileRepository::WritePendingFiles()
{
    return Kx::Guard([&]() -> Kx::Result {
        PendingMap snapshot;
        // Records written meanwhile by RecordNow are looked for only when
        // there were any (see StoreWritesLocked).
        const uint64_t madeBefore = m_recordsMadeNow.load();
        {
            // No write prepared before now is left: the callers' record
            // changes before it no longer matter.
            std::lock_guard<std::mutex> g(m_droppedLock);
            m_dropped.clear();
        }
        Kx::CheckResult(TakePending(&snapshot, false));
        if (!HasDatabase())
            return Kx::EKX_NOT_INITIALIZED;
        std::vector<PendingWrite> writes;
        QStringList retry;
        // The files in key order, as the records are written (the map's
        // keys are unique); every key looked up in one batch, and a key
        // the batch could not answer on its own.
        std::vector<PendingMap::iterator> files;
        files.reserve(size_t(snapshot.size()));
        for (auto it = snapshot.begin(); it != snapshot.end(); ++it)
            files.push_back(it);
        std::sort(files.begin(), files.end(),
                  [](const PendingMap::iterator& a, const PendingMap::iterator& b) { return a.key() < b.key(); });
        std::vector<const QString*> keys;
        keys.reserve(files.size());
        for (const auto& it : files)
            keys.push_back(&it.key());
        std::vector<RecordHint> hints;
        std::vector<bool> answered;
        FindRecords(keys, &hints, &answered);
        writes.reserve(files.size());
        for (size_t at = 0; at < files.size(); ++at) {
            if (m_stop)
                return Kx::EKX_FAILED;
            const auto& it = files[at];
            PendingWrite write;
            write.droppedBefore = m_dropCount.load();
            bool wanted = false;
            const RecordHint* hint = answered[at] ? &hints[at] : nullptr;
            const Kx::Result r =
                    Kx::Guard([&] { return PrepareWrite(it.key(), it.value(), &write, &wanted, hint); });
            if (Kx::Failed(r)) {
                LogFailure("pending file kept for later:", r);
                retry << it.key();
            } else if (wanted) {
                write.key = it.key();
                writes.push_back(std::move(write));
            }
        }
        files.clear();
        snapshot.clear();
        const Kx::Result stored = writes.empty() ? Kx::KX_OK : StoreWrites(writes, madeBefore);
        Requeue(retry);
        return stored;
    });
}

// Writes the prepared records in one transaction. What cannot be written
// goes back to the pending map.
Kx::Result CKxCommonFileRepository::StoreWrites(std::vector<PendingWrite>& writes, uint64_t madeBefore)
{
    CKxAutoLock recording(&m_recordLock);
    const Kx::WaitResult locked = Take(recording, m_settings.lockWaitMs, "record");
    if (Kx::Failed(locked)) {
        Requeue(KeysOf(writes));
        return locked.Code();
    }
    return StoreWritesLocked(writes, madeBefore);
}

Kx::Result CKxCommonFileRepository::RecordNow(const QString& key, Kx::Guid* id)
{
    // Held to the end: Shutdown takes it before it lets the database go.
    CKxAutoLock recording(&m_recordLock);
    Kx::CheckResult(Take(recording, m_settings.lockWaitMs, "record"));
    if (m_stop || !HasDatabase())
        return Kx::EKX_CANCELLED;
    // The worker may have written it while this waited.
    const Kx::Result looked = FindRecord(key, id);
    if (looked != Kx::EKX_NOT_FOUND)
        return looked;
    CKxPtr<IKxObject> indexed;
    bool fromQueue = false;
    {
        CKxAutoLock guard(&m_pendingLock);
        Kx::CheckResult(Take(guard, m_settings.lockWaitMs, "pending"));
        if (auto it = m_pending.find(key); it != m_pending.end()) {
            indexed = it.value();
            m_pending.erase(it);
            fromQueue = true;
        }
    }
    // A file taken from the queue goes back to it, as it was, on any
    // failure below: the index it would be rebuilt from may be gone by then.
    const auto backToQueue = [&] {
        if (!fromQueue)
            return;
        CKxAutoLock guard(&m_pendingLock);
        if (Kx::Failed(Take(guard, m_settings.lockWaitMs, "pending")))
            return; // logged; the next look at the file queues it again
        if (!m_pending.contains(key))
            m_pending.insert(key, indexed);
    };
    const Kx::Result found = Kx::Guard([&]() -> Kx::Result {
        CKxAutoLock guard(&m_indexLock);
        Kx::CheckResult(Take(guard, m_settings.lockWaitMs, "index"));
        if (!indexed) {
            auto it = m_index.find(key);
            if (it == m_index.end())
                return Kx::EKX_NOT_FOUND; // never seen: nothing to record
            indexed = it.value();
        }
        return SettleFacts(indexed);
    });
    if (Kx::Failed(found)) {
        backToQueue();
        return found;
    }
    PendingWrite write;
    write.droppedBefore = m_dropCount.load(); // (nothing is dropped while this holds the record lock)
    bool wanted = false;
    const Kx::Result prepared = Kx::Guard([&] { return PrepareWrite(key, indexed, &write, &wanted); });
    if (Kx::Failed(prepared)) {
        backToQueue();
        return prepared;
    }
    if (!wanted)
        return FindRecord(key, id); // gone meanwhile, or recorded as it is
    write.key = key;
    std::vector<PendingWrite> one;
    one.push_back(std::move(write));
    // Nothing else writes records while this holds the lock: the look-up
    // above still stands.
    const Kx::Result stored = StoreWritesLocked(one, m_recordsMadeNow.load());
    if (Kx::Failed(stored)) {
        backToQueue();
        return stored;
    }
    ++m_recordsMadeNow;
    return FindRecord(key, id);
}

bool CKxCommonFileRepository::DroppedSince(const QString& key, uint64_t droppedBefore)
{
    std::lock_guard<std::mutex> g(m_droppedLock);
    const auto it = m_dropped.constFind(key);
    return it != m_dropped.constEnd() && it.value() > droppedBefore;
}

Kx::Result CKxCommonFileRepository::StoreWritesLocked(std::vector<PendingWrite>& writes, uint64_t madeBefore)
{
    if (!HasDatabase())
        return Kx::EKX_NOT_INITIALIZED; // shut down: nothing is written any more
    const bool madeMeanwhile = m_recordsMadeNow.load() != madeBefore;
    // Rolled back should anything below throw: the transaction must not
    // keep the shared database's lock from the repository's callers.
    CKxTransactionScope transaction(m_database);
    const Kx::Result begun = transaction.Begin();
    if (Kx::Failed(begun)) {
        LogFailure("records not written, transaction refused:", begun);
        Requeue(KeysOf(writes));
        return begun;
    }
    QStringList failed;
    for (PendingWrite& w : writes) {
        if (m_stop) {
            Kx::IgnoreResult(transaction.Rollback()); // stopping: nothing of this run is kept
            return Kx::EKX_FAILED;
        }
        if (w.droppedBefore != m_dropCount.load() && DroppedSince(w.key, w.droppedBefore)) {
            // Its file was deleted or replaced, or a client recorded its
            // change, after it was prepared: the record would describe a
            // version that is gone.
            w.work.Release();
            continue;
        }
        const Kx::Guid id = OidOfObject(w.work);
        Kx::Result r = Kx::KX_OK;
        if (w.first && madeMeanwhile) {
            // Prepared without a record: a caller that needed the record at
            // once (RecordNow) may have written it since, and renamed the
            // file; a second record, or one of a name now gone, is not made.
            Kx::Guid recorded;
            const Kx::Result looked = FindRecord(w.key, &recorded);
            if (Kx::Succeeded(looked) || (looked == Kx::EKX_NOT_FOUND && !FactsOf(w.key).exists)) {
                w.work.Release();
                continue;
            }
        }
        bool keyBound = false;
        if (w.first) {
            r = m_database->SetObjectKey(Utf16(w.key), id);
            keyBound = Kx::Succeeded(r);
        }
        if (Kx::Succeeded(r))
            r = w.work->SetPid(kRepositoryObjectId);
        if (Kx::Succeeded(r))
            r = m_database->WriteObject(w.work, w.first ? Kx::Db::kWriteMerge : Kx::Db::kWriteReplaceAll);
        if (Kx::Failed(r)) {
            // A refused first write undoes its own rows, but the key bound
            // before it would be committed with the others: a key naming an
            // empty record, which later looks would take for the file's.
            // Unbound here, only on this path; should that fail too, nothing
            // of this run is kept.
            if (keyBound) {
                const Kx::Result unbound = m_database->DeleteObject(0, id);
                if (Kx::Failed(unbound)) {
                    LogFailure("key of a refused record not removed, run undone:", unbound);
                    Kx::IgnoreResult(transaction.Rollback()); // the failure above is the answer
                    Requeue(KeysOf(writes));
                    return unbound;
                }
            }
            LogFailure("record not written, kept for later:", r);
            failed << w.key;
            w.work.Release(); // its index object stays as it is
        }
    }
    const Kx::Result committed = transaction.Commit();
    if (Kx::Failed(committed)) {
        LogFailure("records not committed, kept for later:", committed);
        Kx::IgnoreResult(transaction.Rollback()); // a commit that failed may have left it open
        Requeue(KeysOf(writes));
        return committed;
    }
    bool any = false;
    for (const PendingWrite& w : writes) {
        if (!w.work)
            continue; // not written, or left to the record made meanwhile
        // The written copy goes with the batch.
        CopyBackToIndex(w.key, w.indexed, w.work, w.modified, true);
        any = true;
    }
    writes.clear();
    Requeue(failed);
    if (any)
        MarkChanges();
    return failed.isEmpty() ? Kx::KX_OK : Kx::EKX_FAILED;
}

// ---- request 101: the folder list scanned again ----------------------------------------

Kx::Result CKxCommonFileRepository::RescanFolderList()
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!HasDatabase())
            return Kx::EKX_NOT_INITIALIZED;
        CKxPtr<IKxVariant> stored;
        CKxPtr<IKxStringList> folders;
        if (Kx::Failed(m_database->GetProperty(kRepositoryObjectId, kKeyFolderList, stored.ResetForOutput())) ||
            !stored || Kx::Failed(stored->GetStringList(folders.ResetForOutput())) || !folders)
            return Kx::KX_OK; // no folder list: nothing to scan
        const CKxPtr<IKxGuidList> types = MediaTypes();
        const uint32_t n = folders->GetCount();
        for (uint32_t i = 0; i < n; ++i) {
            if (m_stop)
                return Kx::EKX_FAILED;
            CKxPtr<IKxString> entry;
            if (Kx::Failed(folders->GetAt(i, entry.ResetForOutput())) || !entry)
                continue;
            const QString folder = QString::fromUtf16(entry->GetBuffer(), static_cast<qsizetype>(entry->GetLength()));
            // The scan drops the records of the folder's files that are gone.
            const Kx::Result r = ScanFolder(folder, true, nullptr, nullptr, nullptr, types);
            if (Kx::Failed(r))
                LogFailure("folder of the list not scanned:", r); // one folder does not stop the others
        }
        return RequestRefresh();
    });
}

// Files that another program removed or renamed leave no trace for the
// repository to see but their absence: the records below a folder just
// walked whose files are surely gone (IsFileGone) are dropped as a delete
// by the engine would drop them, resource rows included, so that a later
// file at the path is a new file with an id of its own. A record whose
// file cannot be looked at, or whose folder is missing or on another file
// system than the file was (a disk unplugged, a share offline), stays.
Kx::Result CKxCommonFileRepository::DropVanishedRecords(const QString& canonical, bool recursive,
                                                      const QSet<QString>& seen, QStringList* kept)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (canonical.isEmpty() || !HasDatabase())
            return Kx::KX_OK;
        const QString prefix = canonical.endsWith(u'/') ? canonical : canonical + u'/';
        CKxPtr<CKxGuidList> ids(new CKxGuidList());
        Kx::CheckResult(m_database->FindObjects(0, kRepositoryObjectId, ids, nullptr));
        Kx::Result last = Kx::KX_OK;
        const uint32_t n = ids->GetCount();
        for (uint32_t i = 0; i < n && !m_stop; ++i) {
            Kx::Guid id;
            CKxPtr<IKxString> stored;
            if (Kx::Failed(ids->GetAt(i, &id)) || Kx::Failed(m_database->GetObjectKey(id, stored.ResetForOutput())) ||
                !stored)
                continue;
            const QString key = QString::fromUtf16(stored->GetBuffer(), static_cast<qsizetype>(stored->GetLength()));
            if (!key.startsWith(prefix) || (!recursive && key.indexOf(u'/', prefix.size()) >= 0))
                continue;
            if (seen.contains(key)) {
                // The record gets the file system its file is on now when
                // it has none (written before they were recorded) or
                // another (a disk back under a new number, as the system
                // may give it at each plug): else, once gone, its file
                // would be taken for one away with its disk for good.
                CKxPtr<IKxVariant> known;
                uint64_t recorded = 0;
                struct stat st {};
                const Kx::Result looked = m_database->GetProperty(id, kKeyFileSystemId, known.ResetForOutput());
                const bool held = Kx::Succeeded(looked) && known && Kx::Succeeded(known->GetUInt64(&recorded));
                if ((looked == Kx::EKX_NOT_FOUND || held) && ::stat(QFile::encodeName(key).constData(), &st) == 0 &&
                    !(held && recorded == static_cast<uint64_t>(st.st_dev))) {
                    CKxPtr<CKxVariant> device(new CKxVariant());
                    const Kx::Result set = device->SetUInt64(static_cast<uint64_t>(st.st_dev));
                    const Kx::Result stored =
                            Kx::Succeeded(set) ? m_database->SetProperty(id, kKeyFileSystemId, device, 0) : set;
                    if (Kx::Failed(stored))
                        last = stored;
                }
                continue;
            }
            // A file the walk did not meet that is there (a kind it did not
            // look for, a hidden one) is neither gone nor away.
            struct stat st {};
            if (::lstat(QFile::encodeName(key).constData(), &st) == 0)
                continue;
            bool gone = false;
            uint64_t device = 0;
            if (Kx::Failed(IsFileGone(key, &gone)) || !gone) {
                if (kept)
                    *kept << key;
                continue;
            }
            const bool knownDevice = Kx::Succeeded(RecordedFileSystem(key, &device));
            const Kx::Result dropped = DropRecord(key);
            if (Kx::Failed(dropped)) {
                last = dropped;
                continue;
            }
            if (knownDevice) {
                std::lock_guard<std::mutex> g(m_droppedLock);
                if (m_goneDevices.size() >= kMaxGoneKept)
                    m_goneDevices.clear(); // only the latest matter: a library asks right after its scan
                m_goneDevices.insert(key, device);
            }
        }
        return last;
    });
}

// ---- request 102: the missing thumbnails -----------------------------------------------

Kx::Result CKxCommonFileRepository::MakeMissingThumbnails()
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!HasDatabase())
            return Kx::EKX_NOT_INITIALIZED;
        const CKxPtr<IParserEngine> parsers = Parsers();
        if (!parsers)
            return Kx::EKX_NOT_INITIALIZED;
        CKxPtr<CKxGuidList> ids(new CKxGuidList());
        CKxPtr<CKxGuidList> types(new CKxGuidList());
        Kx::CheckResult(types->Add(kTypeImage));
        Kx::CheckResult(types->Add(kTypeVideo));
        CKxPtr<CKxVariant> typeValue(new CKxVariant());
        Kx::CheckResult(typeValue->SetGuidList(types));
        CKxPtr<CKxParamList> options(new CKxParamList());
        Kx::CheckResult(options->SetParam(Kx::Db::kFindTypes, typeValue));
        Kx::CheckResult(m_database->FindObjects(0, kRepositoryObjectId, ids, options));

        // Written in batches, so that no more than one batch of parsed
        // objects and their thumbnails is held at a time.
        std::vector<CKxPtr<IKxObject>> batch;
        auto flush = [&]() -> Kx::Result {
            if (batch.empty())
                return Kx::KX_OK;
            // Rolled back should anything below throw (see StoreWritesLocked).
            CKxTransactionScope transaction(m_database);
            Kx::CheckResult(transaction.Begin());
            for (auto& object : batch) {
                if (m_stop) {
                    Kx::IgnoreResult(transaction.Rollback()); // stopping: nothing of this batch is kept
                    return Kx::EKX_FAILED;
                }
                const Kx::Result r = m_database->WriteObject(object, Kx::Db::kWriteReplaceAll);
                if (Kx::Failed(r))
                    LogFailure("record with its thumbnail not written:", r);
            }
            const Kx::Result committed = transaction.Commit();
            if (Kx::Failed(committed)) {
                Kx::IgnoreResult(transaction.Rollback()); // a commit that failed may have left it open
                return committed;
            }
            batch.clear();
            return Kx::KX_OK;
        };

        const uint32_t n = ids->GetCount();
        for (uint32_t i = 0; i < n; ++i) {
            if (m_stop)
                return Kx::EKX_FAILED;
            Kx::Guid id;
            if (Kx::Failed(ids->GetAt(i, &id)))
                continue;
            CKxPtr<IKxGuidList> resources;
            if (Kx::Failed(m_database->GetResourceIds(id, resources.ResetForOutput())) || !resources ||
                resources->Contains(kThumbnailResourceId))
                continue;
            CKxPtr<IKxString> keyText;
            if (Kx::Failed(m_database->GetObjectKey(id, keyText.ResetForOutput())) || !keyText)
                continue;
            const QString key = QString::fromUtf16(keyText->GetBuffer(), static_cast<qsizetype>(keyText->GetLength()));
            CKxPtr<IKxObject> object;
            const Kx::Result r = Kx::Guard([&]() -> Kx::Result {
                Kx::CheckResult(FindFile(key, object.ResetForOutput()));
                Kx::CheckResult(object->Initialize());
                return parsers->ParseObjectInto(object, kContentResourceId);
            });
            if (Kx::Failed(r))
                continue;
            batch.push_back(object);
            if (batch.size() >= kThumbnailBatch)
                Kx::CheckResult(flush());
        }
        return flush();
    });
}

// ---- watchers -----------------------------------------------------------------------------

Kx::Result CKxCommonFileRepository::NotifyWatchers()
{
    return Kx::Guard([&]() -> Kx::Result {
        // Each watcher is held while it is told, and told only while it is
        // still watching: RemoveWatch from another thread waits for a notice
        // under way, so that a removed watcher hears nothing more.
        std::vector<CKxPtr<IKxObject>> watchers;
        {
            CKxAutoLock guard(&m_watchLock);
            Kx::CheckResult(Take(guard, m_settings.lockWaitMs, "watch"));
            for (IKxObject* w : m_watches)
                watchers.emplace_back(w);
        }
        for (auto& watcher : watchers) {
            if (m_stop)
                break;
            {
                CKxAutoLock guard(&m_watchLock);
                if (Kx::Failed(Take(guard, m_settings.lockWaitMs, "watch")))
                    break;
                if (!m_watches.count(watcher.Get()))
                    continue;
                std::lock_guard<std::mutex> notice(m_noticeMutex);
                m_notifying = watcher.Get();
            }
            const Kx::Result r = Kx::Guard([&]() -> Kx::Result {
                CKxPtr<IKxObjectEnumerator> enumerator;
                Kx::CheckResult(watcher->QueryInterface(IID_IKxObjectEnumerator,
                                                        reinterpret_cast<void**>(enumerator.ResetForOutput())));
                CKxPtr<CKxVariant> size(new CKxVariant());
                Kx::CheckResult(size->SetUInt32(kWatcherBatchSize));
                CKxPtr<CKxParamList> params(new CKxParamList());
                Kx::CheckResult(params->SetParam(Kx::kEnumParamBatchSize, size));
                CKxEnumContext* context = nullptr;
                Kx::CheckResult(enumerator->EnumObjectsBegin(Kx::kEnumOptRefresh, nullptr, params, &context));
                return enumerator->EnumObjectsEnd(context);
            });
            {
                std::lock_guard<std::mutex> notice(m_noticeMutex);
                m_notifying = nullptr;
            }
            m_noticeDone.notify_all();
            if (Kx::Failed(r))
                LogFailure("a watcher was not told:", r); // the others still are
        }
        return Kx::KX_OK;
    });
}
