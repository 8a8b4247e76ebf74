// Folder scans and the repository's folder list.
#include "KxCommonFileRepository.h"

#include "KxFileSystemIds.h"
#include "KxFileTypes.h"
#include "KxFsHelpers.h"
#include "KxFsObjects.h"
#include "KxListItf.h"
#include "KxLogger.h"
#include "KxStorageSessionItf.h"
#include "KxStringList.h"
#include "KxVariant.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

using namespace Kx::FileSystem;
using namespace Kx::Repository;

namespace {

// Files only: links to files are never visited, "." and ".." are no entries.
constexpr QDir::Filters kScanEntries = QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot;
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
    return dot >= 0 && wanted.contains(name.mid(dot + 1).toLower());
}

void LogSkipped(const char* what, const QString& path, Kx::Result r)
{
    Kx::Logger()
        .AppendText(what)
        .AppendText(QFile::encodeName(path).constData())
        .AppendHex(static_cast<uint32_t>(r));
}

// Seconds of a stored "Modified time", 0 when none can be read.
uint64_t StoredModified(IKxDatabase* db, const Kx::Guid& id)
{
    CKxPtr<IKxVariant> value;
    if (Kx::Failed(db->GetProperty(id, Kx::kKeyModifiedTime, value.ResetForOutput())) || !value)
        return 0;
    int64_t seconds = 0;
    if (Kx::Succeeded(value->GetDateTimeValue(&seconds)))
        return static_cast<uint64_t>(seconds);
    uint64_t number = 0;
    return Kx::Succeeded(value->GetUInt64(&number)) ? number : 0;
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

    bool Usable() const { return internal && database && session; }
};

// Reports one file's object to the session as a new or changed child of the
// storage; an unchanged known child is not reported again.
Kx::Result ReportToSession(const StorageTarget& target, IKxObject* object, const QString& key,
                           const QFileInfo& found)
{
    IKxStorageSession* session = target.session;
    Kx::Guid id;
    if (Kx::Failed(session->FindIdByPath(Utf16(key), &id)) &&
        Kx::Failed(target.database->FindObjectByKey(Utf16(key), &id))) {
        Kx::CheckResult(object->GetOid(&id));
        Kx::CheckResult(session->AddPathWithId(id, Utf16(key)));
    } else {
        Kx::CheckResult(object->SetOid(id));
    }
    if (session->IsKnownObject(id)) {
        const uint64_t stored = StoredModified(target.database, id);
        if (stored == static_cast<uint64_t>(Seconds(found.lastModified())))
            return Kx::KX_OK;
        Kx::CheckResult(object->SetOid(id));
        Kx::CheckResult(target.internal->InitializeChild(object));
        return session->UpdateObject(object, kUpdateChanged);
    }
    Kx::CheckResult(target.internal->InitializeChild(object));
    CKxPtr<CKxVariant> now(new CKxVariant());
    Kx::CheckResult(now->SetDateTimeValue(QDateTime::currentSecsSinceEpoch()));
    Kx::CheckResult(object->SetPropertyImpl(kKeyDateAdded, now, Kx::kPropFlagsPublic));
    const QString folder = found.absolutePath();
    QString prefix = target.parent;
    if (!prefix.endsWith(u'/'))
        prefix += u'/';
    if (folder.startsWith(prefix, Qt::CaseSensitive))
        SetTextProperty(object, kKeyRelativePath, folder.mid(prefix.size()));
    return session->AddObject(object, 0);
}

} // namespace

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

        const QDirIterator::IteratorFlags walk =
            recursive ? (QDirIterator::Subdirectories | QDirIterator::FollowSymlinks) : QDirIterator::NoIteratorFlags;
        const QSet<QString> wanted = WantedSuffixes(types);
        QDirIterator it(folder, kScanEntries, walk);
        // The walk lists no links to files, so a file's key is the canonical
        // path of its folder, worked out once per folder, and its name.
        QString walkedFolder, canonicalFolder;
        while (!m_stop && it.hasNext()) {
            it.next();
            if (!Wanted(wanted, it.fileName()))
                continue;
            const QFileInfo found = it.fileInfo();
            const QString path = found.filePath();
            if (found.path() != walkedFolder) {
                walkedFolder = found.path();
                canonicalFolder = QFileInfo(walkedFolder).canonicalFilePath();
                if (!canonicalFolder.isEmpty() && !canonicalFolder.endsWith(u'/'))
                    canonicalFolder += u'/';
            }
            const QString key = canonicalFolder + found.fileName();
            Kx::Result r;
            if (canonicalFolder.isEmpty()) {
                r = Kx::EKX_FILE_NOT_FOUND; // its folder went away or was moved: no key to file it under
            } else if (QFile::encodeName(path).size() > kMaxPathBytes) {
                r = Kx::EKX_INVALID_PARAMETER;
            } else if (!list && !storage) {
                r = IndexFile(path, key, nullptr, 0);
            } else {
                CKxPtr<IKxObject> object;
                r = IndexFile(path, key, object.ResetForOutput(), 0);
                if (Kx::Succeeded(r) && target.Usable())
                    r = Kx::Guard([&] { return ReportToSession(target, object, key, found); });
                if (Kx::Succeeded(r) && list)
                    r = list->Add(object);
            }
            if (r == Kx::EKX_CANCELLED)
                return r;
            // One file that vanished, is no media file or cannot be recorded
            // does not end the walk, nor fail the scan of the others.
            if (Kx::Failed(r))
                LogSkipped("ScanFolder(): skipped", found.filePath(), r);
        }
        return Kx::KX_OK;
    });
}

Kx::Result CKxCommonFileRepository::AddFolder(const QString& folder)
{
    if (!m_database)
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
