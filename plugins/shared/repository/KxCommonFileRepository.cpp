// The repository object: life cycle, index, pending map, watchers and the
// operations on single files. Resources are in KxRepositoryResources.cpp,
// folder scans and the folder list in KxRepositoryFolders.cpp.
#include "KxCommonFileRepository.h"

#include "CKxAutoLock.h"
#include "KxFileSystemIds.h"
#include "KxFileTypes.h"
#include "KxFsHelpers.h"
#include "KxFsObjects.h"
#include "KxListItf.h"
#include "KxLogger.h"
#include "KxRepositoryFile.h"
#include "KxVariant.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Kx::FileSystem;
using namespace Kx::Repository;

namespace {

// The order of the repository's locks: the record lock first, as every
// holder of it takes the others after it; a thread that holds any of `later`
// must not take it.
[[maybe_unused]] bool HoldsAnyOf(std::initializer_list<const CKxWaitObject*> later)
{
    return std::any_of(later.begin(), later.end(), [](const CKxWaitObject* lock) { return lock->IsHeldByThisThread(); });
}
#define KX_ASSERT_RECORD_LOCK_FIRST()                                                                    \
    KX_ASSERT(!HoldsAnyOf({&m_pendingLock, &m_indexLock, &m_watchLock}),                                   \
              "the record lock is taken before the pending, index and watch locks")

bool IsMediaType(const Kx::Guid& type)
{
    return type == kTypeAudio || type == kTypeImage || type == kTypeVideo;
}

// The name of the file at `path` (what follows its last "/") and the
// suffix of a name (what follows its last ".", none without one), as
// QFileInfo tells them, without building one per file of a scan.
QStringView NameOf(const QString& path)
{
    return QStringView(path).mid(path.lastIndexOf(u'/') + 1);
}

QStringView SuffixOf(QStringView name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QStringView() : name.mid(dot + 1);
}

// The canonical path of the folder `folder` as the kernel names the folder
// it opened (links followed, "." and ".." applied): one open and one read of
// the descriptor's name, where resolving the path a component at a time
// asks the kernel once per component. "" when the folder cannot be opened
// or named so (no /proc, a folder removed meanwhile, one outside the root).
QString CanonicalFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char name[PATH_MAX];
    const ssize_t n = ::readlink(link, name, sizeof name);
    ::close(fd);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof name) || name[0] != '/')
        return {};
    const QByteArray text(name, n);
    // A removed folder's name carries a mark; a folder really named so is
    // resolved the long way.
    if (text.endsWith(" (deleted)"))
        return {};
    return QFile::decodeName(text);
}

// The canonical path of the existing regular file `raw` (its own entry no
// link): its folder's canonical path and its name; "" when the folder
// cannot be named so.
QString CanonicalOfRegularFile(const QByteArray& raw)
{
    const qsizetype slash = raw.lastIndexOf('/');
    const QByteArray name = raw.mid(slash + 1);
    if (name.isEmpty() || name == "." || name == "..")
        return {};
    const QString folder = CanonicalFolder(slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : raw.left(slash));
    if (folder.isEmpty())
        return {};
    return (folder.endsWith(u'/') ? folder : folder + u'/') + QFile::decodeName(name);
}

} // namespace

// Whether the object has a name it can answer. The repository's own objects
// are looked at in place: every file's facts are filled once or twice on its
// way to its record, and a copy of the name costs more than the answer.
bool CKxCommonFileRepository::HasName(IKxObject* object)
{
    if (auto* file = dynamic_cast<CKxRepositoryFile*>(object)) {
        bool text = false;
        file->Properties().FindValue(Kx::kKeyName,
                                     [&](CKxVariant& value) { text = value.GetType() == Kx::VarType::Text; });
        return text;
    }
    CKxPtr<IKxString> name;
    return Kx::Succeeded(object->GetName(name.ResetForOutput())) && name;
}

bool CKxCommonFileRepository::ModifiedSeconds(IKxObject* object, int64_t* out)
{
    // The repository's own objects are read in place: a rescan asks this of
    // every known file, and a copy of the value costs more than the answer.
    if (auto* file = dynamic_cast<CKxRepositoryFile*>(object)) {
        bool read = false;
        file->Properties().FindValue(Kx::kKeyModifiedTime,
                                     [&](CKxVariant& value) { read = Kx::Succeeded(value.GetDateTimeValue(out)); });
        return read;
    }
    CKxPtr<IKxVariant> value;
    if (Kx::Failed(object->GetPropertyImpl(Kx::kKeyModifiedTime, value.ResetForOutput(), Kx::kPropFlagsPublic)) ||
        !value)
        return false;
    return Kx::Succeeded(value->GetDateTimeValue(out));
}

CKxCommonFileRepository::CKxCommonFileRepository(CKxRepositorySettings settings) : m_settings(settings) {}

CKxCommonFileRepository::~CKxCommonFileRepository() = default;

QString CKxCommonFileRepository::PathKey(const QString& path)
{
    QString text = path;
    text.replace(u'\\', u'/');
    return QFileInfo(text).canonicalFilePath();
}

Kx::WaitResult CKxCommonFileRepository::Take(CKxAutoLock& guard, uint32_t waitMs, const char* what)
{
    const Kx::WaitResult r = guard.Lock(waitMs);
    if (Kx::Failed(r))
        Kx::Logger().AppendText("CommonFileRepository: lock wait failed:").AppendText(what).AppendHex(
            static_cast<uint32_t>(r.Code()));
    return r;
}

// ---- life cycle ---------------------------------------------------------------

Kx::Result CKxCommonFileRepository::Start()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(m_pendingLock.Create());
        Kx::CheckResult(m_indexLock.Create());
        Kx::CheckResult(m_recordLock.Create());
        Kx::CheckResult(m_watchLock.Create());
        m_stop = false;
        SetWaitTimeout(m_settings.idleWaitMs);
        const Kx::Result started = CKxThreadWin::Start(nullptr, 0);
        if (Kx::Succeeded(started)) {
            for (uint32_t request : {kRetimeSignal, kRequestRefresh, kRequestRescanFolders, kRequestChangeNotice})
                Kx::IgnoreResult(AddSignal(request)); // a request that cannot be posted fails when posted
        }
        return started;
    });
}

Kx::Result CKxCommonFileRepository::Shutdown()
{
    return Kx::Guard([&]() -> Kx::Result {
        m_stop = true;
        const Kx::WaitResult stopped = Stop(m_settings.workerStopMs);
        if (Kx::Failed(stopped)) {
            // The worker may still be inside the maps and the database:
            // nothing of theirs is touched, and a later Shutdown tries again.
            Kx::Logger().AppendText("CommonFileRepository: worker did not stop:").AppendHex(
                static_cast<uint32_t>(stopped.Code()));
            return stopped.Code();
        }
        // The maps are emptied under all the locks or not at all: a wait
        // that runs out means a caller is still inside one, and clearing it
        // then would pull the map from under that caller. The answer tells
        // the owner to try again. A lock that is closed (never started, or
        // shut before) has nobody inside.
        const auto take = [&](CKxAutoLock& guard, uint32_t waitMs, const char* what) {
            const Kx::WaitResult r = Take(guard, waitMs, what);
            if (r != Kx::EKX_NOT_INITIALIZED)
                Kx::CheckResult(r);
        };
        // First the record lock, as every holder of it takes the others
        // after it: a caller writing a record now (RecordNow) is let finish
        // before the database goes.
        KX_ASSERT_RECORD_LOCK_FIRST();
        CKxAutoLock record(&m_recordLock);
        take(record, m_settings.shutdownLockWaitMs, "record");
        CKxAutoLock pending(&m_pendingLock);
        take(pending, m_settings.shutdownLockWaitMs, "pending");
        CKxAutoLock index(&m_indexLock);
        take(index, m_settings.shutdownLockWaitMs, "index");
        CKxAutoLock watch(&m_watchLock);
        take(watch, m_settings.lockWaitMs, "watch");
        m_pending.clear();
        m_index.clear();
        m_watches.clear();
        Kx::IgnoreResult(watch.Unlock());   // released before the locks close
        Kx::IgnoreResult(index.Unlock());   // (idem)
        Kx::IgnoreResult(pending.Unlock()); // (idem)
        // The database is kept (see m_shut): a caller that looked at it
        // before the flag was set is still inside it, or about to call it.
        const bool open = HasDatabase();
        m_shut = true;
        if (open) {
            const Kx::Result closed = m_database->Close(0);
            if (Kx::Failed(closed))
                Kx::Logger().AppendText("CommonFileRepository: database close failed:").AppendHex(
                    static_cast<uint32_t>(closed));
        }
        Kx::IgnoreResult(record.Unlock()); // released before the locks close
        Kx::IgnoreResult(m_pendingLock.Close()); // closing a lock that never opened changes nothing
        Kx::IgnoreResult(m_indexLock.Close());   // (idem)
        Kx::IgnoreResult(m_watchLock.Close());   // (idem)
        Kx::IgnoreResult(m_recordLock.Close());  // (idem)
        SetParserEngine(nullptr);
        return Kx::KX_OK;
    });
}

void CKxCommonFileRepository::SetParserEngine(IParserEngine* parsers)
{
    std::lock_guard<std::mutex> g(m_parsersLock);
    m_parsers = parsers;
}

CKxPtr<IParserEngine> CKxCommonFileRepository::Parsers() const
{
    std::lock_guard<std::mutex> g(m_parsersLock);
    return m_parsers;
}

void CKxCommonFileRepository::SetWaitTimeout(uint32_t ms)
{
    m_waitTimeout = ms;
    // A wait under way keeps the time-out it began with, even when woken:
    // the signal ends it, and the next wait counts the new time-out from
    // now. Before Start there is no wait to end.
    Kx::IgnoreResult(SetSignal(kRetimeSignal));
}

void CKxCommonFileRepository::MarkChanges()
{
    std::lock_guard<std::mutex> g(m_retimeMutex);
    m_changes = true;
    SetWaitTimeout(m_settings.watchWaitMs);
}

void CKxCommonFileRepository::WaitIdleUnlessChanged()
{
    std::lock_guard<std::mutex> g(m_retimeMutex);
    SetWaitTimeout(m_changes ? m_settings.watchWaitMs : m_settings.idleWaitMs);
}

Kx::Result CKxCommonFileRepository::OnSignal(uint32_t, uint32_t signalId)
{
    return Kx::Guard([&] { return WorkerMain(signalId); });
}

Kx::Result CKxCommonFileRepository::RequestRefresh()
{
    return SetSignal(kRequestRefresh);
}

Kx::Result CKxCommonFileRepository::RequestChangeNotice()
{
    Kx::IgnoreResult(SetSignal(kRequestChangeNotice)); // a notice is a hint: none before Start is no error
    return Kx::KX_OK;
}

// ---- watchers -------------------------------------------------------------------

Kx::Result CKxCommonFileRepository::AddWatch(IKxObject* watcher)
{
    if (!watcher)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        CKxAutoLock guard(&m_watchLock);
        Kx::CheckResult(Take(guard, m_settings.lockWaitMs, "watch"));
        m_watches.insert(watcher);
        Kx::CheckResult(guard.Unlock());
        MarkChanges();
        return Kx::KX_OK;
    });
}

Kx::Result CKxCommonFileRepository::RemoveWatch(IKxObject* watcher)
{
    return Kx::Guard([&]() -> Kx::Result {
        CKxAutoLock guard(&m_watchLock);
        Kx::CheckResult(Take(guard, m_settings.lockWaitMs, "watch"));
        m_watches.erase(watcher);
        Kx::CheckResult(guard.Unlock());
        // A notice to this watcher under way on the worker ends before the
        // caller may let the watcher go; from inside the notice itself
        // there is nothing to wait for.
        if (IsWorkerThread())
            return Kx::KX_OK;
        std::unique_lock<std::mutex> notice(m_noticeMutex);
        if (!m_noticeDone.wait_for(notice, std::chrono::milliseconds(m_settings.lockWaitMs),
                                   [&] { return m_notifying != watcher; })) {
            Kx::Logger().AppendText("CommonFileRepository: a watcher's notice did not end in time");
            return Kx::EKX_FAILED_TIMEOUT;
        }
        return Kx::KX_OK;
    });
}

// ---- looking at the maps ------------------------------------------------------------

bool CKxCommonFileRepository::IsPending(const QString& key)
{
    CKxAutoLock guard(&m_pendingLock);
    return Kx::Succeeded(Take(guard, m_settings.lockWaitMs, "pending")) && m_pending.contains(key);
}

bool CKxCommonFileRepository::IsIndexed(const QString& key)
{
    CKxAutoLock guard(&m_indexLock);
    return Kx::Succeeded(Take(guard, m_settings.lockWaitMs, "index")) && m_index.contains(key);
}

int CKxCommonFileRepository::PendingCount()
{
    CKxAutoLock guard(&m_pendingLock);
    return Kx::Succeeded(Take(guard, m_settings.lockWaitMs, "pending")) ? int(m_pending.size()) : -1;
}

int CKxCommonFileRepository::IndexCount()
{
    CKxAutoLock guard(&m_indexLock);
    return Kx::Succeeded(Take(guard, m_settings.lockWaitMs, "index")) ? int(m_index.size()) : -1;
}

int CKxCommonFileRepository::WatchCount()
{
    CKxAutoLock guard(&m_watchLock);
    return Kx::Succeeded(Take(guard, m_settings.lockWaitMs, "watch")) ? int(m_watches.size()) : -1;
}

Kx::Result CKxCommonFileRepository::TakePending(PendingMap* out, bool settle)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        {
            CKxAutoLock guard(&m_pendingLock);
            Kx::CheckResult(Take(guard, m_settings.lockWaitMs, "pending"));
            out->swap(m_pending);
            m_pending.clear();
        }
        if (!settle)
            return Kx::KX_OK;
        // Whoever takes the files works on their objects: each has its facts.
        CKxAutoLock guard(&m_indexLock);
        const Kx::WaitResult locked = Take(guard, m_settings.lockWaitMs, "index");
        Kx::Result settled = locked.Code();
        for (auto it = out->begin(); Kx::Succeeded(locked) && it != out->end(); ++it) {
            const Kx::Result r = SettleFacts(it.value());
            if (Kx::Failed(r))
                settled = r;
        }
        if (Kx::Succeeded(settled))
            return Kx::KX_OK;
        // Nothing is lost: the files wait in the map again.
        Kx::IgnoreResult(guard.Unlock()); // the pending lock is never taken inside the index lock
        KX_ASSERT_NOT_HELD(m_indexLock, "the pending lock is never taken inside the index lock");
        CKxAutoLock pending(&m_pendingLock);
        Kx::CheckResult(Take(pending, m_settings.lockWaitMs, "pending"));
        for (auto it = out->begin(); it != out->end(); ++it)
            if (!m_pending.contains(it.key()))
                m_pending.insert(it.key(), it.value());
        out->clear();
        return settled;
    });
}

// ---- single files ---------------------------------------------------------------------

Kx::Result CKxCommonFileRepository::NewFileObject(const QString& path, IKxObject** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<CKxRepositoryFile> file(new CKxRepositoryFile(path, this));
        Kx::CheckResult(file->SetClass(Kx::kClassItem));
        return file->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
    });
}

Kx::Result CKxCommonFileRepository::FindRecord(const QString& key, Kx::Guid* id)
{
    // A repository shut down still has its records, only closed: "none"
    // would let a caller still under way move a file away from its record.
    // Started again without a database, it has none.
    if (!HasDatabase())
        return m_shut && m_stop ? Kx::EKX_NOT_INITIALIZED : Kx::EKX_NOT_FOUND;
    return m_database->FindObjectByKey(Utf16(key), id);
}

Kx::Result CKxCommonFileRepository::SettleFacts(IKxObject* object)
{
    KX_ASSERT_HELD(m_indexLock, "the facts of an index object are settled under the index lock");
    auto* file = dynamic_cast<CKxRepositoryFile*>(object);
    QString display;
    FileFacts facts;
    bool named = true;
    if (!file || !file->TakeDeferredFacts(&display, &facts, &named))
        return Kx::KX_OK;
    if (!named) {
        const Kx::Result r = object->SetName(Utf16(NameOf(display).toString()));
        if (Kx::Failed(r)) {
            file->DeferFacts(display, facts, false); // tried again at the next hand-out
            return r;
        }
    }
    const Kx::Result filled = FillRepositoryFileProperties(object, display, facts, false);
    if (Kx::Failed(filled))
        file->DeferFacts(display, facts, true); // (idem)
    return filled;
}

// A fresh object of `key` holding a copy of `source`; the caller holds the
// index lock, so the copy sees no half-filled header.
Kx::Result CKxCommonFileRepository::CopyOf(const QString& key, IKxObject* source, bool freshId, IKxObject** out)
{
    KX_ASSERT_HELD(m_indexLock, "an index object is copied under the index lock");
    CKxPtr<IKxObject> copy;
    Kx::Result r = SettleFacts(source);
    if (Kx::Succeeded(r))
        r = NewFileObject(key, copy.ResetForOutput());
    if (Kx::Succeeded(r))
        r = copy->CopyFrom(source);
    if (Kx::Succeeded(r) && freshId)
        r = copy->SetOid(NewRandomId());
    if (Kx::Succeeded(r))
        *out = copy.Detach();
    return r;
}

Kx::Result CKxCommonFileRepository::GetFileObject(QString& path, IKxObject** out, uint32_t flags)
{
    if (out)
        *out = nullptr;
    if (path.isEmpty())
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&]() -> Kx::Result {
        QString display = path;
        display.replace(u'\\', u'/');
        if (QFile::encodeName(display).size() > kMaxPathBytes)
            return Kx::EKX_INVALID_PARAMETER;
        // The system would read the name only up to a NUL, and so look at
        // another file than the one named.
        if (display.contains(QChar(u'\0')))
            return Kx::EKX_INVALID_PARAMETER;
        // The entry itself first, a link not followed: a plain file's key
        // is its folder's canonical path and its name, and its facts are
        // those just read.
        const QByteArray raw = QFile::encodeName(display);
        const FileFacts own = FactsAt(AT_FDCWD, raw.constData());
        if (!own.exists)
            return Kx::EKX_FILE_NOT_FOUND;
        QString key = own.regular ? CanonicalOfRegularFile(raw) : QString();
        FileFacts facts = own;
        if (key.isEmpty()) {
            key = QFileInfo(display).canonicalFilePath();
            if (key.isEmpty())
                return Kx::EKX_FILE_NOT_FOUND; // gone between the two looks
            facts = FactsOf(key);
        }
        const Kx::Result r = IndexFile(display, key, facts, out, flags);
        if (r != Kx::EKX_FILE_NOT_FOUND)
            path = key;
        return r;
    });
}

// The table never changes and a scan meets the same few suffixes again and
// again: each text is matched against the lists once, not once per file.
// Only a bounded number are kept, as names come from anywhere.
Kx::Guid CKxCommonFileRepository::MediaKindLocked(const QString& key)
{
    KX_ASSERT_HELD(m_indexLock, "the suffix table is read and filled under the index lock");
    constexpr qsizetype kMaxKept = 256;
    const QStringView suffix = SuffixOf(NameOf(key));
    const auto it = m_suffixKinds.constFind(QString::fromRawData(suffix.data(), suffix.size()));
    if (it != m_suffixKinds.constEnd())
        return it.value();
    const Kx::Guid kind = FileTypes().TypeForSuffix(Kx::Guid(), suffix);
    if (m_suffixKinds.size() < kMaxKept)
        m_suffixKinds.insert(suffix.toString(), kind);
    return kind;
}

Kx::Result CKxCommonFileRepository::IndexFile(const QString& display, const QString& key, const FileFacts& facts,
                                              IKxObject** out, uint32_t flags, const RecordHint* record)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!facts.exists)
            return Kx::EKX_FILE_NOT_FOUND;
        if (!facts.regular)
            return Kx::EKX_NOT_SUPPORTED;
        const int64_t modified = facts.modified;

        bool changed = true;
        // A changed file's index object loses its "Modified time" below; only
        // the copy a caller gets is made with it, so it is written only then.
        const bool withTime = out != nullptr;
        CKxPtr<IKxObject> indexed;
        CKxPtr<IKxObject> copy;
        {
            CKxAutoLock guard(&m_indexLock);
            Kx::CheckResult(Take(guard, m_settings.lockWaitMs, "index"));
            if (auto it = m_index.find(key); it != m_index.end()) {
                indexed = it.value();
                Kx::CheckResult(SettleFacts(indexed));
                // An object still waiting for the worker has no "Modified
                // time"; its facts are read again all the same, so that no
                // caller gets the size and times of an older version.
                int64_t known = 0;
                if (ModifiedSeconds(indexed, &known) && known == modified)
                    changed = false;
                else
                    Kx::CheckResult(FillRepositoryFileProperties(indexed, display, facts, withTime));
            } else {
                // Only media files enter the index: an indexed key is one.
                const Kx::Guid kind = MediaKindLocked(key);
                if (!IsMediaType(kind))
                    return Kx::EKX_NOT_SUPPORTED;
                CKxPtr<IKxObject> made;
                Kx::CheckResult(NewFileObject(key, made.ResetForOutput()));
                Kx::CheckResult(made->SetType(kind));
                Kx::Guid id;
                bool found = false;
                if (record) {
                    found = record->found;
                    id = record->id;
                } else {
                    // A look-up that failed (a lock wait that expired, a
                    // database error) says nothing of the record: taking it
                    // for "none" would queue a second record of the file.
                    const Kx::Result looked = FindRecord(key, &id);
                    if (Kx::Failed(looked) && looked != Kx::EKX_NOT_FOUND)
                        return looked;
                    found = Kx::Succeeded(looked);
                }
                // A new object has no name yet: it is given one with its facts
                // (the fill then finds one instead of failing to read it).
                // A scan that hands no object out leaves both for later.
                auto* file = dynamic_cast<CKxRepositoryFile*>(made.Get());
                const bool defer = file && !out && changed && !found;
                if (!found && !defer) {
                    Kx::CheckResult(made->SetName(Utf16(NameOf(display).toString())));
                } else if (found) {
                    Kx::CheckResult(made->SetOid(id));
                    // A key can outlive a record that was never written (a
                    // write that failed after its key was set, committed
                    // with the rest of its batch): the file is queued like a
                    // new one, and its record is written under that id.
                    const Kx::Result read = m_database->ReadObject(id, made, nullptr);
                    if (read == Kx::EKX_NOT_FOUND) {
                        found = false;
                        Kx::CheckResult(made->SetName(Utf16(NameOf(display).toString())));
                    } else {
                        Kx::CheckResult(read);
                    }
                }
                if (found) {
                    CKxPtr<IKxVariant> stored;
                    int64_t seconds = 0;
                    if (Kx::Succeeded(m_database->GetProperty(id, Kx::kKeyModifiedTime, stored.ResetForOutput())) &&
                        stored && Kx::Succeeded(stored->GetDateTimeValue(&seconds)) && seconds == modified)
                        changed = false;
                }
                if (defer)
                    file->DeferFacts(display, facts, false);
                else if (changed)
                    Kx::CheckResult(FillRepositoryFileProperties(made, display, facts, withTime));
                m_index.insert(key, made);
                indexed = made;
            }
            if (out)
                Kx::CheckResult(CopyOf(key, indexed, true, copy.ResetForOutput()));
            // An index object without "Modified time" waits for its metadata.
            if (changed)
                Kx::IgnoreResult(indexed->DeletePropertyImpl(Kx::kKeyModifiedTime, Kx::kPropFlagsPublic)); // absent is fine
        }
        if (changed) {
            CKxAutoLock guard(&m_pendingLock);
            Kx::CheckResult(Take(guard, m_settings.lockWaitMs, "pending"));
            CKxPtr<IKxObject>& waiting = m_pending[key]; // one look-up, a null slot when new
            if (!waiting)
                waiting = indexed;
            Kx::CheckResult(guard.Unlock());
            if (flags & kGetFileRequestRefresh)
                Kx::CheckResult(RequestRefresh());
        }
        if (out)
            *out = copy.Detach();
        return Kx::KX_OK;
    });
}

Kx::Result CKxCommonFileRepository::GetFileObjects(const QStringList& paths, IKxObjectList* list)
{
    return Kx::Guard([&]() -> Kx::Result {
        for (const QString& path : paths) {
            if (m_stop)
                break;
            QString key = path;
            CKxPtr<IKxObject> object;
            const Kx::Result r = GetFileObject(key, object.ResetForOutput(), 0);
            if (Kx::Failed(r)) {
                Kx::Logger().AppendText("GetFileObjects(): skipped:").AppendHex(static_cast<uint32_t>(r));
                continue;
            }
            if (list)
                Kx::IgnoreResult(list->Add(object)); // a list that refuses one object still gets the others
        }
        Kx::IgnoreResult(RequestRefresh()); // no worker yet: the files wait in the pending map
        return Kx::KX_OK;
    });
}

Kx::Result CKxCommonFileRepository::IndexObject(const QString& key, CKxPtr<IKxObject>& out)
{
    CKxAutoLock guard(&m_indexLock);
    const Kx::WaitResult locked = Take(guard, m_settings.lockWaitMs, "index");
    if (Kx::Failed(locked))
        return locked.Code(); // busy, not absent
    auto it = m_index.find(key);
    if (it == m_index.end())
        return Kx::EKX_NOT_FOUND;
    Kx::CheckResult(SettleFacts(it.value()));
    out = it.value();
    return Kx::KX_OK;
}

Kx::Result CKxCommonFileRepository::FindFile(const QString& key, IKxObject** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    return Kx::Guard([&]() -> Kx::Result {
        CKxAutoLock guard(&m_indexLock);
        Kx::CheckResult(Take(guard, m_settings.lockWaitMs, "index"));
        CKxPtr<IKxObject> found;
        if (auto it = m_index.find(key); it != m_index.end()) {
            found = it.value();
        } else {
            if (!HasDatabase())
                return Kx::EKX_NOT_FOUND;
            Kx::Guid id;
            Kx::CheckResult(m_database->FindObjectByKey(Utf16(key), &id));
            Kx::CheckResult(NewFileObject(key, found.ResetForOutput()));
            Kx::CheckResult(found->SetOid(id));
            Kx::CheckResult(m_database->ReadObject(id, found, nullptr));
            m_index.insert(key, found);
        }
        return CopyOf(key, found, false, out);
    });
}

void CKxCommonFileRepository::NoteReplaced(const QString& key)
{
    KX_ASSERT_HELD(m_recordLock, "a replaced record is noted under the record lock");
    std::lock_guard<std::mutex> g(m_droppedLock);
    m_dropped.insert(key, ++m_dropCount);
}

// Forgets the file `key`: its pending work, its cached index object and its
// record, with the record's resource rows.
Kx::Result CKxCommonFileRepository::DropRecord(const QString& key)
{
    // Under the record lock (see m_dropped): a run that prepared the file
    // before now does not write its record after this removed it.
    KX_ASSERT_RECORD_LOCK_FIRST();
    CKxAutoLock recording(&m_recordLock);
    Kx::CheckResult(Take(recording, m_settings.lockWaitMs, "record"));
    NoteReplaced(key);
    {
        CKxAutoLock guard(&m_pendingLock);
        Kx::CheckResult(Take(guard, m_settings.lockWaitMs, "pending"));
        m_pending.remove(key);
    }
    {
        CKxAutoLock guard(&m_indexLock);
        Kx::CheckResult(Take(guard, m_settings.lockWaitMs, "index"));
        m_index.remove(key);
    }
    Kx::Guid id;
    const Kx::Result looked = FindRecord(key, &id);
    if (Kx::Succeeded(looked))
        return m_database->DeleteObject(0, id);
    // Without an answer the record may still stand: that is no success.
    return looked == Kx::EKX_NOT_FOUND ? Kx::KX_OK : looked;
}

Kx::Result CKxCommonFileRepository::DeleteFile(const QString& path)
{
    return Kx::Guard([&]() -> Kx::Result {
        const QString key = PathKey(path);
        if (key.isEmpty())
            return Kx::EKX_FILE_NOT_FOUND;
        // Judged by the mode bits: an engine running as root must still
        // leave a file its user made read-only.
        if (!AnyoneMayWrite(QFileInfo(key)))
            return Kx::EKX_FILE_NO_PERMISSION;
        if (!QFile::remove(key)) {
            QThread::msleep(m_settings.deleteRetryMs);
            if (!QFile::remove(key))
                return Kx::EKX_FAILED;
        }
        // The record goes with its file, and its resource rows with it.
        return DropRecord(key);
    });
}

Kx::Result CKxCommonFileRepository::FillRepositoryFileProperties(IKxObject* object, const QString& path)
{
    return FillRepositoryFileProperties(object, path, FactsOf(path));
}

Kx::Result CKxCommonFileRepository::FillRepositoryFileProperties(IKxObject* object, const QString& path,
                                                                 const FileFacts& facts, bool modifiedTime)
{
    if (!object)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        if (!HasName(object))
            Kx::CheckResult(object->SetName(Utf16(QFileInfo(path).fileName())));
        Kx::CheckResult(FillFileProperties(object, path, facts, modifiedTime));
        // The file system the file is on now; a file gone meanwhile keeps
        // the one it had.
        struct stat st {};
        if (!facts.exists || ::stat(QFile::encodeName(path).constData(), &st) != 0)
            return Kx::KX_OK;
        CKxPtr<CKxVariant> device(new CKxVariant());
        Kx::CheckResult(device->SetUInt64(static_cast<uint64_t>(st.st_dev)));
        return object->SetPropertyImpl(kKeyFileSystemId, device, Kx::kPropFlagsPublic);
    });
}

namespace {

// Whether the folder `folder` holds any entry at all.
bool HoldsEntries(const QString& folder)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return true; // cannot be told: taken as holding some
    bool any = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            any = true;
            break;
        }
    }
    ::closedir(dir);
    return any;
}

// The device number a kKeyFileSystemId value holds.
bool DeviceValue(IKxVariant* value, uint64_t* device) { return value && Kx::Succeeded(value->GetUInt64(device)); }

bool DeviceOf(IKxObject* object, uint64_t* device)
{
    CKxPtr<IKxVariant> value;
    return object && Kx::Succeeded(object->GetPropertyImpl(kKeyFileSystemId, value.ResetForOutput(), Kx::kPropFlagsPublic)) &&
           DeviceValue(value, device);
}

} // namespace

Kx::Result CKxCommonFileRepository::RecordedFileSystem(const QString& key, uint64_t* device)
{
    {
        CKxAutoLock guard(&m_indexLock);
        Kx::CheckResult(Take(guard, m_settings.lockWaitMs, "index"));
        const auto it = m_index.constFind(key);
        if (it != m_index.constEnd() && DeviceOf(it.value(), device))
            return Kx::KX_OK;
    }
    Kx::Guid id;
    const Kx::Result looked = FindRecord(key, &id);
    if (Kx::Succeeded(looked)) {
        CKxPtr<IKxVariant> value;
        if (Kx::Succeeded(m_database->GetProperty(id, kKeyFileSystemId, value.ResetForOutput())) &&
            DeviceValue(value, device))
            return Kx::KX_OK;
        return Kx::EKX_NOT_FOUND; // recorded before file systems were
    }
    if (looked != Kx::EKX_NOT_FOUND)
        return looked;
    std::lock_guard<std::mutex> g(m_droppedLock);
    const auto it = m_goneDevices.constFind(key);
    if (it == m_goneDevices.constEnd())
        return Kx::EKX_NOT_FOUND;
    *device = it.value();
    return Kx::KX_OK;
}

// A file counts as gone only when the disk says so of the file itself: its
// entry is absent while the nearest folder above it that is there (its own,
// or one above a folder removed with it) is on the file system the file was
// on. A folder on another file system is the bare mount point of a disk
// unplugged or a share offline (or a folder above one that an automounter
// removed), whose files are to come back as they were.
Kx::Result CKxCommonFileRepository::IsFileGone(const QString& key, bool* gone)
{
    if (!gone)
        return Kx::EKX_INVALID_POINTER;
    *gone = false;
    return Kx::Guard([&]() -> Kx::Result {
        const qsizetype slash = key.lastIndexOf(u'/');
        if (slash < 0 || slash + 1 == key.size())
            return Kx::EKX_INVALID_PARAMETER;
        struct stat st {};
        if (::lstat(QFile::encodeName(key).constData(), &st) == 0 || errno != ENOENT)
            return Kx::KX_OK; // there, or not to be looked at
        const QString parent = slash == 0 ? QStringLiteral("/") : key.left(slash);
        QString folder = parent;
        struct stat in {};
        for (;;) {
            if (::stat(QFile::encodeName(folder).constData(), &in) == 0)
                break;
            if (errno != ENOENT && errno != ENOTDIR)
                return Kx::KX_OK; // a folder that cannot be looked at says nothing
            const qsizetype up = folder.lastIndexOf(u'/');
            if (up <= 0) {
                folder = QStringLiteral("/");
                if (::stat("/", &in) != 0)
                    return Kx::KX_OK;
                break;
            }
            folder.truncate(up);
        }
        if (!S_ISDIR(in.st_mode))
            return Kx::KX_OK; // a file where a folder was: not the disk the file was on
        uint64_t device = 0;
        const Kx::Result known = RecordedFileSystem(key, &device);
        if (Kx::Succeeded(known)) {
            *gone = device == static_cast<uint64_t>(in.st_dev);
            return Kx::KX_OK;
        }
        if (known != Kx::EKX_NOT_FOUND)
            return known;
        // Recorded without its file system: an empty folder may be a bare
        // mount point, and only its own folder holding other entries is
        // surely the one the file was in.
        *gone = folder == parent && HoldsEntries(folder);
        return Kx::KX_OK;
    });
}

