// Folder scans and the repository's folder list.
#include "IKxDatabaseChildValues.h"
#include "IKxDatabaseKeys.h"
#include "KxCommonFileRepository.h"

#include "CKxAutoLock.h"

#include "KxFileSystemIds.h"
#include "KxFileTypes.h"
#include "KxFsHelpers.h"
#include "KxFsObjects.h"
#include "KxGuidList.h"
#include "KxVariantList.h"
#include "KxListItf.h"
#include "KxLogger.h"
#include "KxRepositoryFile.h"
#include "KxStorageSessionItf.h"
#include "KxStringList.h"
#include "KxVariant.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Kx::FileSystem;
using namespace Kx::Repository;

namespace {

// Flags of the session update of a child whose file changed.
constexpr uint32_t kUpdateChanged = 0x2000000;

// The suffixes of the wanted media types (null `types`: all three), in
// lower case. A file is walked when its name ends in "." and one of them,
// in any letter case, as the name filter "*.<suffix>" would take it; the
// set answers that with one look-up instead of a pattern per suffix.
QSet<QString> WantedSuffixes(IKxGuidList* types)
{
    QSet<QString> wanted;
    for (const Kx::Guid& media : {kTypeAudio, kTypeImage, kTypeVideo}) {
        if (types && !types->Contains(media))
            continue;
        for (const QString& suffix : FileTypes().SuffixesOf(media))
            wanted.insert(suffix.trimmed().toLower());
    }
    return wanted;
}

bool Wanted(const QSet<QString>& wanted, const QString& name)
{
    if (wanted.isEmpty())
        return true; // no media type asked for: no filter at all
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    const QStringView suffix = QStringView(name).mid(dot + 1);
    // Most names end in a lower-case suffix already: looked up in place,
    // without a copy.
    for (const QChar c : suffix) {
        if (c != c.toLower())
            return wanted.contains(suffix.toString().toLower());
    }
    return wanted.contains(QString::fromRawData(suffix.data(), suffix.size()));
}

void LogSkipped(const char* what, const QString& path, Kx::Result r)
{
    Kx::Logger()
        .AppendText(what)
        .AppendText(QFile::encodeName(path).constData())
        .AppendHex(static_cast<uint32_t>(r));
}

// Seconds of a stored "Modified time" value, 0 when it can be read as none.
uint64_t ModifiedValue(IKxVariant* value)
{
    if (!value)
        return 0;
    int64_t seconds = 0;
    if (Kx::Succeeded(value->GetDateTimeValue(&seconds)))
        return static_cast<uint64_t>(seconds);
    uint64_t number = 0;
    return Kx::Succeeded(value->GetUInt64(&number)) ? number : 0;
}

uint64_t StoredModified(IKxDatabase* db, const Kx::Guid& id)
{
    CKxPtr<IKxVariant> value;
    if (Kx::Failed(db->GetProperty(id, Kx::kKeyModifiedTime, value.ResetForOutput())))
        return 0;
    return ModifiedValue(value);
}

// Reads every stored key of `db` that begins with the folder `canonical`
// into the database's key cache, in one query: a walk then looks each file
// up in memory, found or not. A database without the query, or one that
// fails it, is asked file by file: slower, the same answers.
void PreloadKeys(IKxDatabase* db, const QString& canonical)
{
    if (canonical.isEmpty() || !db)
        return;
    CKxPtr<IKxDatabaseKeys> keys;
    if (Kx::Failed(db->QueryInterface(IID_IKxDatabaseKeys, reinterpret_cast<void**>(keys.ResetForOutput()))))
        return;
    const QString prefix = canonical.endsWith(u'/') ? canonical : canonical + u'/';
    const Kx::Result r = keys->LoadKeysUnder(Utf16(prefix));
    if (Kx::Failed(r))
        LogSkipped("ScanFolder(): keys looked up one by one", prefix, r);
}

// Whether a listed folder text names anything on disk ("\\" read as "/").
bool Exists(QString text)
{
    return QFileInfo::exists(text.replace(u'\\', u'/'));
}

// What a scan needs of the library storage it reports to.
struct StorageTarget {
    CKxPtr<IKxObjectInternal> internal;
    CKxPtr<IKxDatabase> database;
    IKxStorageSession* session = nullptr;
    QString parent; // the scanned folder's parent, for "Relative path"
    // The stored "Modified time" of every child of the storage, read in one
    // query when the database offers it (else asked child by child).
    std::unordered_map<Kx::Guid, uint64_t, Kx::GuidHash> times;
    bool timesRead = false;

    bool Usable() const { return internal && database && session; }

    void ReadTimes(const Kx::Guid& parentId)
    {
        CKxPtr<IKxDatabaseChildValues> children;
        CKxPtr<IKxGuidList> ids;
        CKxPtr<IKxVariantList> values;
        if (Kx::Failed(children.QueryFrom(database.Get())) ||
            Kx::Failed(children->GetChildValues(parentId, Kx::kKeyModifiedTime, ids.ResetForOutput(),
                                                values.ResetForOutput())) ||
            !ids || !values || ids->GetCount() != values->GetCount())
            return;
        for (uint32_t i = 0; i < ids->GetCount(); ++i) {
            Kx::Guid id;
            CKxPtr<IKxVariant> value;
            if (Kx::Failed(ids->GetAt(i, &id)) || Kx::Failed(values->GetAt(i, value.ResetForOutput())))
                return; // a list that cannot be read whole is not used
            times[id] = ModifiedValue(value);
        }
        timesRead = true;
    }
    uint64_t StoredTime(const Kx::Guid& id) const
    {
        if (!timesRead)
            return StoredModified(database, id);
        const auto it = times.find(id);
        return it == times.end() ? 0 : it->second;
    }
    // The id the storage holds for `key`: its session's, else its
    // database's; Kx::EKX_NOT_FOUND when it definitely holds none, or the
    // database's failure to answer.
    Kx::Result FindId(const QString& key, Kx::Guid* id) const
    {
        if (Kx::Succeeded(session->FindIdByPath(Utf16(key), id)))
            return Kx::KX_OK;
        return database->FindObjectByKey(Utf16(key), id);
    }
    // Whether the child `id` (null: none) is one the storage knows with the
    // time `modified`: then nothing about it is reported again.
    bool KnownUnchanged(const Kx::Guid& id, int64_t modified) const
    {
        return !id.IsNull() && session->IsKnownObject(id) && StoredTime(id) == static_cast<uint64_t>(modified);
    }
};

// Reports one file's object to the session as a new or changed child of the
// storage; an unchanged known child is not reported again. `known`: the id
// the storage holds for the file, null when it definitely holds none (the
// file then keeps the repository's id).
Kx::Result ReportToSession(const StorageTarget& target, IKxObject* object, const QString& key,
                           const QString& folder, int64_t modified, const Kx::Guid& known)
{
    IKxStorageSession* session = target.session;
    Kx::Guid id = known;
    if (id.IsNull()) {
        Kx::CheckResult(object->GetOid(&id));
        Kx::CheckResult(session->AddPathWithId(id, Utf16(key)));
    } else {
        Kx::CheckResult(object->SetOid(id));
    }
    if (session->IsKnownObject(id)) {
        const uint64_t stored = target.StoredTime(id);
        if (stored == static_cast<uint64_t>(modified))
            return Kx::KX_OK;
        Kx::CheckResult(object->SetOid(id));
        Kx::CheckResult(target.internal->InitializeChild(object));
        return session->UpdateObject(object, kUpdateChanged);
    }
    Kx::CheckResult(target.internal->InitializeChild(object));
    CKxPtr<CKxVariant> now(new CKxVariant());
    Kx::CheckResult(now->SetDateTimeValue(QDateTime::currentSecsSinceEpoch()));
    Kx::CheckResult(object->SetPropertyImpl(kKeyDateAdded, now, Kx::kPropFlagsPublic));
    QString prefix = target.parent;
    if (!prefix.endsWith(u'/'))
        prefix += u'/';
    if (folder.startsWith(prefix, Qt::CaseSensitive))
        SetTextProperty(object, kKeyRelativePath, folder.mid(prefix.size()));
    return session->AddObject(object, 0);
}


// A name read from the disk as text. Most names are plain ASCII, which reads
// the same in every encoding a file system name may be in: those skip the
// general conversion, which costs several times more per name.
QString DecodeName(const std::string& raw)
{
    for (const char c : raw) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return QFile::decodeName(QByteArray::fromRawData(raw.data(), qsizetype(raw.size())));
    }
    return QString::fromLatin1(raw.data(), qsizetype(raw.size()));
}

// Whether a name read from the disk came through the conversion to text
// unchanged: one that did not (not UTF-8) names no file as a text path.
bool Faithful(const QString& name, const char* raw)
{
    return !name.contains(QChar::ReplacementCharacter) || QFile::encodeName(name) == QByteArrayView(raw);
}

// A folder the walk is in: the path it was reached by, as the walk shows it
// (and its length in bytes) and made absolute, and its canonical path
// (empty when that cannot be worked out).
struct WalkedFolder {
    QString shown;
    QString absolute;
    QString canonical;
    QString canonicalSlash; // the canonical path ending in "/", a file's name follows
    qsizetype shownBytes = 0;
    bool shownIsCanonical = false; // a file's path and key are then one text

    void Settle()
    {
        canonicalSlash = canonical.isEmpty() || canonical.endsWith(u'/') ? canonical : canonical + u'/';
        shownIsCanonical = shown == canonical;
    }
};

// Walks a folder the way a listing of plain files without hidden entries
// does: regular files only (links to files are never visited), no "." and
// ".." and no hidden entries; when recursive, it descends into sub-folders
// and follows links to folders, each folder walked once however many ways
// lead to it (a link loop ends there).
//
// It reads each folder through its descriptor and asks the status of each
// entry relative to it, so no path is built or walked by the kernel per
// file. A folder that cannot be opened is left out; a folder whose path
// outgrows the longest path taken in is not entered, as nothing below it
// could be.
class FolderWalk {
public:
    // Called once for each folder with the names of its regular files as the
    // disk has them, the folder's descriptor open; false ends the walk (a
    // cancelled visit).
    using Visit = std::function<bool(const WalkedFolder&, int folderFd, const std::vector<std::string>& files)>;

    FolderWalk(bool recursive, const std::atomic<bool>& stop, Visit visit)
        : m_recursive(recursive), m_stop(stop), m_visit(std::move(visit))
    {
    }

    // Walks the folder open at `fd` (taken over); false when a visit
    // cancelled the walk.
    bool Walk(int fd, const WalkedFolder& reached)
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || (m_recursive && !m_visited.insert({st.st_dev, st.st_ino}).second)) {
            ::close(fd);
            return true;
        }
        // The folder's path was put together from the names that led to it,
        // but the descriptor follows the folder wherever it goes: one moved
        // or replaced since files nothing under a path that names something
        // else (its files get no key, as a folder that went away).
        WalkedFolder moved;
        const WalkedFolder* in = &reached;
        if (!reached.canonical.isEmpty() && !StillAt(reached.canonical, st)) {
            moved = reached;
            moved.canonical.clear();
            moved.Settle();
            in = &moved;
        }
        const WalkedFolder& folder = *in;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return true;
        }
        std::vector<std::string> files;
        std::vector<std::pair<std::string, bool>> subfolders; // name, whether a link
        while (!m_stop) {
            const dirent* entry = ::readdir(dir);
            if (!entry)
                break;
            const char* name = entry->d_name;
            if (name[0] == '.')
                continue; // ".", ".." and hidden entries
            unsigned type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISREG(st.st_mode)   ? DT_REG
                       : S_ISDIR(st.st_mode) ? DT_DIR
                       : S_ISLNK(st.st_mode) ? DT_LNK
                                             : DT_UNKNOWN;
            }
            if (type == DT_REG)
                files.emplace_back(name);
            else if ((type == DT_DIR || type == DT_LNK) && m_recursive)
                subfolders.emplace_back(name, type == DT_LNK); // a link is followed only to a folder
        }
        bool going = m_stop || files.empty() || m_visit(folder, ::dirfd(dir), files);
        for (const auto& [name, isLink] : subfolders) {
            if (!going || m_stop)
                break;
            going = Descend(::dirfd(dir), folder, name, isLink);
        }
        ::closedir(dir);
        return going;
    }

private:
    // Whether `path` still leads to the folder whose status is `st`.
    static bool StillAt(const QString& path, const struct stat& st)
    {
        struct stat at {};
        return ::stat(QFile::encodeName(path).constData(), &at) == 0 && at.st_dev == st.st_dev &&
               at.st_ino == st.st_ino;
    }

    bool Descend(int parentFd, const WalkedFolder& parent, const std::string& raw, bool isLink)
    {
        const QString name = QFile::decodeName(QByteArray::fromRawData(raw.data(), qsizetype(raw.size())));
        WalkedFolder folder;
        folder.shown = JoinPath(parent.shown, name);
        folder.shownBytes = parent.shownBytes + 1 + qsizetype(raw.size());
        // Nothing below a folder whose name is no text, or whose path is
        // already too long, could be filed.
        if (!Faithful(name, raw.c_str()) || folder.shownBytes > CKxCommonFileRepository::kMaxPathBytes) {
            LogSkipped("ScanFolder(): folder skipped", folder.shown, Kx::EKX_INVALID_PARAMETER);
            return true;
        }
        const int fd = ::openat(parentFd, raw.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            // A link to a file or to nothing is no folder; a folder nobody
            // may read, or one past the open-file limit, is said.
            if (errno != ENOTDIR && errno != ENOENT)
                LogSkipped("ScanFolder(): folder skipped", folder.shown,
                           errno == EACCES ? Kx::EKX_FILE_NO_PERMISSION : Kx::EKX_FAILED);
            return true;
        }
        folder.absolute = JoinPath(parent.absolute, name);
        if (isLink)
            folder.canonical = QFileInfo(folder.absolute).canonicalFilePath();
        else if (!parent.canonical.isEmpty())
            folder.canonical = JoinPath(parent.canonical, name);
        folder.Settle();
        return Walk(fd, folder);
    }

    bool m_recursive;
    const std::atomic<bool>& m_stop;
    Visit m_visit;
    std::set<std::pair<dev_t, ino_t>> m_visited;
};

} // namespace

// The keys of every file the database holds below `canonical`, read in one
// query: the scan then looks each file up in memory, found or not.
void CKxCommonFileRepository::PreloadKeysUnder(const QString& canonical)
{
    PreloadKeys(HasDatabase() ? m_database.Get() : nullptr, canonical);
}

// The records of a folder's files that the index lacks, looked up in one
// call: the database then checks once, not once per file, that what it
// holds in memory is still current. A file left unasked (the index lock not
// had, a database without the call, a failed look-up) is looked up alone.
// Under the same look at the index, the files it knows with their current
// time are marked, so that a rescan passes them over without taking the
// lock again for each.
void CKxCommonFileRepository::LookUpRecords(std::vector<ScanEntry>& entries, bool markUnchanged)
{
    if (!HasDatabase() || entries.empty())
        return;
    std::vector<ScanEntry*> missing;
    {
        CKxAutoLock guard(&m_indexLock);
        if (Kx::Failed(Take(guard, m_settings.lockWaitMs, "index")))
            return;
        for (ScanEntry& e : entries) {
            if (Kx::Failed(e.early))
                continue;
            const auto it = m_index.constFind(e.key);
            if (it == m_index.constEnd()) {
                missing.push_back(&e);
                continue;
            }
            if (!markUnchanged || !e.facts.exists || !e.facts.regular)
                continue;
            const auto* file = dynamic_cast<const CKxRepositoryFile*>(it.value().Get());
            int64_t known = 0;
            e.unchanged = (!file || !file->HasDeferredFacts()) && ModifiedSeconds(it.value(), &known) &&
                          known == e.facts.modified;
        }
    }
    if (missing.empty())
        return;
    std::vector<const QString*> keys;
    keys.reserve(missing.size());
    for (const ScanEntry* e : missing)
        keys.push_back(&e->key);
    std::vector<RecordHint> records;
    std::vector<bool> answered;
    FindRecords(keys, &records, &answered);
    for (size_t i = 0; i < missing.size(); ++i) {
        missing[i]->asked = answered[i];
        missing[i]->record = records[i];
    }
}

void CKxCommonFileRepository::FindRecords(const std::vector<const QString*>& keys, std::vector<RecordHint>* records,
                                          std::vector<bool>* answered)
{
    const auto n = static_cast<uint32_t>(keys.size());
    records->assign(n, RecordHint());
    answered->assign(n, false);
    CKxPtr<IKxDatabaseKeys> batch;
    if (n == 0 || !HasDatabase() ||
        Kx::Failed(m_database->QueryInterface(IID_IKxDatabaseKeys, reinterpret_cast<void**>(batch.ResetForOutput()))))
        return;
    std::vector<const char16_t*> texts(n);
    std::vector<Kx::Guid> ids(n);
    std::vector<Kx::Result> results(n, Kx::EKX_FAILED);
    for (uint32_t i = 0; i < n; ++i)
        texts[i] = Utf16(*keys[i]);
    if (Kx::Failed(batch->FindObjectsByKeys(n, texts.data(), ids.data(), results.data())))
        return;
    for (uint32_t i = 0; i < n; ++i) {
        if (results[i] != Kx::KX_OK && results[i] != Kx::EKX_NOT_FOUND)
            continue;
        (*answered)[i] = true;
        (*records)[i].found = results[i] == Kx::KX_OK;
        (*records)[i].id = ids[i];
    }
}

Kx::Result CKxCommonFileRepository::ScanFolder(QString folder, bool recursive, IKxObjectList* list,
                                               IKxObject* storage, IKxStorageSession* session, IKxGuidList* types)
{
    return Kx::Guard([&]() -> Kx::Result {
        folder.replace(u'\\', u'/');
        const QFileInfo root(folder);
        if (!root.isDir())
            return Kx::EKX_FOLDER_NOT_FOUND;
        if (!root.isReadable() || !QDir(folder).isReadable())
            return Kx::EKX_FILE_NO_PERMISSION;

        StorageTarget target;
        if (storage && session) {
            if (Kx::Succeeded(storage->QueryInterface(IID_IKxObjectInternal,
                                                      reinterpret_cast<void**>(target.internal.ResetForOutput()))))
                Kx::IgnoreResult(DatabaseOf(storage, target.database)); // without one nothing is reported
            target.session = session;
        }
        QDir parent(folder);
        (void)parent.cdUp(); // a folder without a parent stays itself
        target.parent = parent.path();

        const QSet<QString> wanted = WantedSuffixes(types);
        PreloadKeysUnder(root.canonicalFilePath());
        if (target.Usable()) {
            // The storage's keys and times of the tree, each in one query.
            PreloadKeys(target.database, root.canonicalFilePath());
            target.ReadTimes(OidOfObject(storage));
        }
        Kx::Result last = Kx::KX_OK;
        std::vector<ScanEntry> entries;
        // The keys of the files met, so that only the records of the others
        // are looked at for files gone.
        QSet<QString> seen;
        const auto visit = [&](const WalkedFolder& in, int folderFd, const std::vector<std::string>& files) {
            entries.clear();
            entries.reserve(files.size());
            for (const std::string& raw : files) {
                QString name = DecodeName(raw);
                if (!Wanted(wanted, name))
                    continue;
                ScanEntry& e = entries.emplace_back();
                e.raw = raw.c_str();
                e.key = in.canonical.isEmpty() ? QString() : in.canonicalSlash + name;
                if (!e.key.isEmpty())
                    seen.insert(e.key);
                e.path = in.shownIsCanonical ? e.key : JoinPath(in.shown, name);
                if (!Faithful(name, e.raw))
                    e.early = Kx::EKX_INVALID_PARAMETER; // no text path names it
                else if (in.canonical.isEmpty())
                    e.early = Kx::EKX_FILE_NOT_FOUND; // its folder went away or was moved: no key to file it under
                else if (in.shownBytes + 1 + qsizetype(raw.size()) > kMaxPathBytes)
                    e.early = Kx::EKX_INVALID_PARAMETER;
                // Each file is looked at now: one that went away since the
                // folder was read is skipped below.
                if (Kx::Succeeded(e.early))
                    e.facts = FactsAt(folderFd, e.raw);
            }
            // With no object to hand out, a file indexed as it is needs nothing.
            LookUpRecords(entries, !list && !storage);
            for (ScanEntry& e : entries) {
                if (m_stop)
                    break;
                if (e.unchanged)
                    continue;
                Kx::Result r = e.early;
                // The storage's id of the file. Only a file its database
                // definitely lacks is reported under the repository's id: a
                // look-up that failed (the database busy past its wait, or
                // closing) ends the scan with its failure, as the next files
                // would meet the same database.
                Kx::Guid known;
                if (Kx::Succeeded(r) && target.Usable()) {
                    const Kx::Result looked = target.FindId(e.key, &known);
                    if (Kx::Failed(looked) && looked != Kx::EKX_NOT_FOUND) {
                        last = looked;
                        return false;
                    }
                    if (Kx::Failed(looked))
                        known = Kx::Guid();
                }
                if (Kx::Succeeded(r)) {
                    const FileFacts& facts = e.facts;
                    const RecordHint* hint = e.asked ? &e.record : nullptr;
                    // A file the storage knows as it is needs no object of its
                    // own: the repository's index alone hears of it.
                    if ((!list && !storage) || (!list && target.Usable() && facts.exists && facts.regular &&
                                                target.KnownUnchanged(known, facts.modified))) {
                        r = IndexFile(e.path, e.key, facts, nullptr, 0, hint);
                    } else {
                        CKxPtr<IKxObject> object;
                        r = IndexFile(e.path, e.key, facts, object.ResetForOutput(), 0, hint);
                        if (Kx::Succeeded(r) && target.Usable())
                            r = Kx::Guard([&] {
                                return ReportToSession(target, object, e.key, in.absolute, facts.modified, known);
                            });
                        if (Kx::Succeeded(r) && list)
                            r = list->Add(object);
                    }
                }
                if (r == Kx::EKX_CANCELLED) {
                    last = r;
                    return false;
                }
                // One file that vanished, is no media file or cannot be
                // recorded does not end the walk, nor fail the scan of the
                // others.
                if (Kx::Failed(r))
                    LogSkipped("ScanFolder(): skipped", e.path, r);
            }
            return true;
        };

        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return Kx::EKX_FILE_NO_PERMISSION;
        WalkedFolder top;
        top.shown = folder;
        top.absolute = root.absoluteFilePath();
        top.canonical = root.canonicalFilePath();
        top.shownBytes = QFile::encodeName(folder).size();
        top.Settle();
        const bool whole = FolderWalk(recursive, m_stop, visit).Walk(fd, top);
        // Only a walk that went through to its end tells which files are gone.
        if (whole && !m_stop && last != Kx::EKX_CANCELLED) {
            QStringList away;
            const Kx::Result dropped = DropVanishedRecords(top.canonical, recursive, seen, target.Usable() ? &away : nullptr);
            if (Kx::Failed(dropped))
                LogSkipped("ScanFolder(): records of files gone not all dropped under", folder, dropped);
            // The storage's children of files away with their disk or share
            // count as met: its listing keeps them for their return.
            for (const QString& key : std::as_const(away)) {
                Kx::Guid id;
                if (Kx::Succeeded(target.FindId(key, &id)))
                    (void)target.session->IsKnownObject(id); // marks the child seen; whether it was known changes nothing
            }
        }
        return last;
    });
}

Kx::Result CKxCommonFileRepository::AddFolder(const QString& folder)
{
    if (!HasDatabase())
        return Kx::EKX_NOT_INITIALIZED;
    return Kx::Guard([&]() -> Kx::Result {
        if (!Exists(folder))
            return Kx::EKX_FOLDER_NOT_FOUND;
        std::lock_guard<std::mutex> serial(m_folderListLock);
        CKxPtr<IKxStringList> folders;
        CKxPtr<IKxVariant> stored;
        if (Kx::Succeeded(m_database->GetProperty(kRepositoryObjectId, kKeyFolderList, stored.ResetForOutput())) &&
            stored)
            Kx::IgnoreResult(stored->GetStringList(folders.ResetForOutput())); // another kind of value: start anew
        if (!folders) {
            CKxPtr<CKxStringList> fresh(new CKxStringList());
            Kx::CheckResult(fresh->QueryInterface(IID_IKxStringList, reinterpret_cast<void**>(folders.ResetForOutput())));
        }
        QStringList vanished;
        const uint32_t n = folders->GetCount();
        for (uint32_t i = 0; i < n; ++i) {
            CKxPtr<IKxString> entry;
            if (Kx::Failed(folders->GetAt(i, entry.ResetForOutput())) || !entry)
                break;
            const QString text =
                QString::fromUtf16(entry->GetBuffer(), static_cast<qsizetype>(entry->GetLength()));
            if (text == folder)
                return Kx::KX_OK;
            if (!Exists(text))
                vanished << text;
        }
        for (const QString& gone : vanished)
            Kx::CheckResult(folders->Remove(Utf16(gone)));
        Kx::CheckResult(folders->Add(Utf16(folder)));
        CKxPtr<CKxVariant> value(new CKxVariant());
        Kx::CheckResult(value->SetStringList(folders));
        Kx::CheckResult(m_database->SetProperty(kRepositoryObjectId, kKeyFolderList, value, 0));
        return SetSignal(kRequestRescanFolders);
    });
}
