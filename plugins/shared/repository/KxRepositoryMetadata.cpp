// Metadata of single files between the file, its record and the objects of
// the libraries: UpdateFileObject hands the repository's knowledge of a
// file to a caller's object, RegisterFileObject takes a changed object back
// (tags into the file, a new name on disk, the record and index entry).
#include "KxCommonFileRepository.h"

#include "CKxAutoLock.h"
#include "KxDatabaseLookup.h"
#include "KxFileStream.h"
#include "KxFileSystemIds.h"
#include "KxFileTypes.h"
#include "KxFsHelpers.h"
#include "KxFsObjects.h"
#include "KxLogger.h"
#include "KxNameChecks.h"
#include "KxPropIdList.h"
#include "KxResourceManager.h"
#include "KxVariant.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

using namespace Kx::FileSystem;
using namespace Kx::Repository;

namespace {

// Media usage: use counts, ratings and the like.
constexpr Kx::Guid kMediaUsageSet = kLibraryItemSet;
constexpr uint32_t kMetadataFlushMs = 10000;

bool HasOwnModifiedTime(IKxObject* object)
{
    CKxPtr<IKxVariant> value;
    return Kx::Succeeded(object->GetPropertyImpl(Kx::kKeyModifiedTime, value.ResetForOutput(), Kx::kPropFlagsPublic)) &&
           value;
}

// Copies the values `source` has in `group`; the result of the last read or
// write, KX_OK when there was nothing to copy.
Kx::Result CopyGroup(IKxObject* source, IKxObject* target, const Kx::Guid& group)
{
    CKxPtr<IKxPropIdList> keys;
    Kx::Result last = source->GetPropertyIdsImpl(Kx::kIdsWithValues, keys.ResetForOutput(), &group);
    if (Kx::Failed(last) || !keys)
        return Kx::KX_OK; // nothing of that group
    last = Kx::KX_OK;
    const uint32_t n = keys->GetCount();
    for (uint32_t i = 0; i < n; ++i) {
        Kx::PropKey key;
        if (Kx::Failed(keys->GetAt(i, &key)))
            continue;
        CKxPtr<IKxVariant> value;
        last = source->GetPropertyImpl(key, value.ResetForOutput(), Kx::kPropFlagsPublic);
        if (Kx::Failed(last) || !value)
            continue; // a value that cannot be read is left out
        last = target->SetPropertyImpl(key, value, Kx::kPropFlagsPublic);
    }
    return last;
}

} // namespace

// "File path" + "/" + "File name" of the object. A missing name is the
// failure; a missing folder too when `needFolder`, else the name alone.
// The letter case is kept: on this system it tells files apart.
Kx::Result CKxCommonFileRepository::PathFromObject(IKxObject* object, bool needFolder, QString* out)
{
    CKxPtr<IKxVariant> value;
    CKxPtr<IKxString> text;
    Kx::Result r = object->GetPropertyImpl(kKeyFileName, value.ResetForOutput(), Kx::kPropFlagsPublic);
    if (Kx::Succeeded(r))
        r = value ? value->GetString(text.ResetForOutput()) : Kx::EKX_NOT_FOUND;
    if (Kx::Failed(r) || !text)
        return Kx::Failed(r) ? r : Kx::EKX_NOT_FOUND;
    const QString name = QString::fromUtf16(text->GetBuffer(), static_cast<qsizetype>(text->GetLength()));
    QString folder;
    if (!TextProperty(object, kKeyFilePath, &folder)) {
        if (needFolder) {
            value.Release();
            r = object->GetPropertyImpl(kKeyFilePath, value.ResetForOutput(), Kx::kPropFlagsPublic);
            return Kx::Failed(r) ? r : Kx::EKX_INVALID_VARIANT_TYPE;
        }
    }
    QString path = folder.isEmpty() ? name : JoinPath(folder, name);
    path.replace(u'\\', u'/');
    const QString key = PathKey(path);
    if (key.isEmpty())
        return Kx::EKX_FILE_NOT_FOUND;
    *out = key;
    return Kx::KX_OK;
}

Kx::Result CKxCommonFileRepository::ParseFileMetadata(const QString& path, IKxObject* object)
{
    if (!object)
        return Kx::EKX_INVALID_POINTER;
    const CKxPtr<IParserEngine> parsers = Parsers();
    if (!parsers)
        return Kx::EKX_NOT_INITIALIZED;
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<CKxResourceStreamStatic> stream(new CKxResourceStreamStatic());
        Kx::CheckResult(stream->Open(Utf16(path), Kx::Resource::kModeRead, false));
        CKxPtr<IKxVariant> name;
        if (Kx::Failed(object->GetProperty(kKeyFileName, name.ResetForOutput())) || !name)
            return Kx::KX_OK;
        IKxObject* target = object;
        const Kx::Result parsed = parsers->ParseStream(stream, name, &target);
        Kx::IgnoreResult(stream->Close()); // a read-only stream has nothing to lose
        return parsed;
    });
}

Kx::Result CKxCommonFileRepository::CopyMediaProperties(IKxObject* source, IKxObject* target)
{
    if (!source || !target)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Guid type = TypeOfObject(source);
        Kx::Guid format;
        Kx::CheckResult(target->SetType(type));
        if (Kx::Succeeded(source->GetFormat(&format)))
            Kx::CheckResult(target->SetFormat(format));
        Kx::IgnoreResult(CopyGroup(source, target, kMediaUsageSet)); // as the type's own group below decides the answer
        Kx::IgnoreResult(CopyGroup(source, target, kMediaSet));      // (idem)
        const Kx::Guid own = OwnSetOf(type);
        if (own.IsNull())
            return Kx::KX_OK;
        Kx::Result last = CopyGroup(source, target, own);
        // A video's sound is described in the audio group.
        if (type == kTypeVideo) {
            const Kx::Result audio = CopyGroup(source, target, kAudioSet);
            CKxPtr<IKxPropIdList> keys;
            if (Kx::Succeeded(source->GetPropertyIdsImpl(Kx::kIdsWithValues, keys.ResetForOutput(), &kAudioSet)) &&
                keys && keys->GetCount() > 0)
                last = audio;
        }
        return last;
    });
}

Kx::Result CKxCommonFileRepository::WriteBackFileMetadata(IKxObject* object)
{
    if (!object)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<IKxPropIdList> lists[3];
        const uint32_t kinds[3] = {Kx::kIdsStoredList1, Kx::kIdsStoredList2, Kx::kIdsStoredList3};
        bool any = false;
        for (int i = 0; i < 3; ++i) {
            if (Kx::Failed(object->GetPropertyIds(kinds[i], lists[i].ResetForOutput(), nullptr)) || !lists[i])
                return Kx::KX_OK; // no change lists: nothing was changed by a client
            any = any || lists[i]->GetCount() > 0;
        }
        const Kx::Guid own = OwnSetOf(TypeOfObject(object));
        bool changed = false;
        if (any && !own.IsNull()) {
            for (auto& list : lists)
                changed = changed || list->IndexOf(Kx::PropKey{kMediaSet, 0}) != -1 ||
                          list->IndexOf(Kx::PropKey{own, 0}) != -1;
        }
        CKxPtr<IKxVariant> request;
        const bool asked =
            Kx::Succeeded(object->GetPropertyImpl(kKeyWriteMetadata, request.ResetForOutput(), Kx::kPropFlagsPublic)) &&
            request;
        if (!changed && !asked)
            return Kx::KX_OK;
        // Tags that were asked for and cannot be written are no success.
        const CKxPtr<IParserEngine> parsers = Parsers();
        if (!parsers)
            return Kx::EKX_NOT_INITIALIZED;
        CKxPtr<IKxResourceManager> resources;
        Kx::CheckResult(
            object->QueryInterface(IID_IKxResourceManager, reinterpret_cast<void**>(resources.ResetForOutput())));
        CKxPtr<IKxResStream> stream;
        Kx::CheckResult(resources->GetResourceStream(kContentResourceId,
                                                     Kx::Resource::kModeRead | Kx::Resource::kModeWrite,
                                                     stream.ResetForOutput(), Kx::kResourceScopeOwn));
        if (!stream)
            return Kx::EKX_INVALID_POINTER;
        Kx::Result r = parsers->WriteMetadata(object, stream);
        if (Kx::Succeeded(r))
            r = stream->Flush(kMetadataFlushMs);
        const Kx::Result closed = stream->Close();
        if (Kx::Succeeded(r))
            r = closed;
        // A format whose tags cannot be written keeps its file as it is.
        return r == Kx::EKX_NOT_SUPPORTED ? Kx::KX_OK : r;
    });
}

Kx::Result CKxCommonFileRepository::RenameTarget(const QString& path, IKxObject* object, QString* target)
{
    target->clear();
    CKxPtr<IKxPropIdList> changed;
    if (Kx::Failed(object->GetPropertyIds(Kx::kIdsStoredList2, changed.ResetForOutput(), nullptr)) || !changed)
        return Kx::KX_OK;
    if (changed->IndexOf(kKeyFileName) == -1 && changed->IndexOf(kKeyFolderName) == -1)
        return Kx::KX_OK;
    QString name;
    {
        CKxPtr<IKxVariant> value;
        CKxPtr<IKxString> text;
        if (Kx::Failed(object->GetProperty(kKeyFileName, value.ResetForOutput())) || !value ||
            Kx::Failed(value->GetString(text.ResetForOutput())) || !text)
            return Kx::EKX_INVALID_PARAMETER;
        name = QString::fromUtf16(text->GetBuffer(), static_cast<qsizetype>(text->GetLength()));
    }
    if (Kx::Failed(CheckNameCharacters(name)) || Kx::Failed(CheckBaseName(name)))
        return Kx::EKX_INVALID_PARAMETER;
    const QFileInfo old(path);
    // Names differ in letter case alone are two names on this system.
    if (old.fileName() == name)
        return Kx::KX_OK;
    QString folder = QFileInfo(old.path()).canonicalFilePath();
    if (folder.isEmpty())
        return Kx::EKX_FAILED;
    if (!folder.endsWith(u'/'))
        folder += u'/';
    *target = folder + name;
    return Kx::KX_OK;
}

Kx::Result CKxCommonFileRepository::RenameOnNameChange(QString& path, IKxObject* object)
{
    if (!object)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        QString renamed;
        Kx::CheckResult(RenameTarget(path, object, &renamed));
        if (renamed.isEmpty())
            return Kx::KX_OK;
        // The record follows the file. It is looked up first: a look-up that
        // failed (the database busy past its wait, or closing) leaves the
        // file under its name, where renaming it would leave its record
        // behind under a name that is gone.
        Kx::Guid id;
        const bool recorded = !Kx::Db::KeyIsFree(FindRecord(path, &id));
        // QFile::rename never replaces an existing file.
        if (!QFile::rename(path, renamed))
            return Kx::EKX_FAILED;
        if (recorded) {
            const Kx::Result bound = m_database->SetObjectKey(Utf16(renamed), id);
            if (Kx::Failed(bound)) {
                // The record cannot follow: the file goes back to its name.
                if (!QFile::rename(renamed, path))
                    Kx::Logger().AppendText("CommonFileRepository: renamed file not renamed back");
                return bound;
            }
        }
        path = renamed;
        return FillRepositoryFileProperties(object, renamed);
    });
}

Kx::Result CKxCommonFileRepository::UpdateFileObject(IKxObject* object, const QString& path)
{
    if (!object)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        QString key = path;
        if (key.isEmpty())
            Kx::CheckResult(PathFromObject(object, false, &key));
        CKxPtr<IKxObject> indexed;
        {
            CKxAutoLock guard(&m_indexLock);
            Kx::CheckResult(Take(guard, m_settings.lockWaitMs, "index"));
            if (auto it = m_index.find(key); it != m_index.end()) {
                indexed = it.value();
            } else {
                if (!HasDatabase())
                    return Kx::EKX_NOT_INITIALIZED;
                Kx::Guid id;
                Kx::CheckResult(m_database->FindObjectByKey(Utf16(key), &id));
                Kx::CheckResult(NewFileObject(key, indexed.ResetForOutput()));
                Kx::CheckResult(indexed->SetOid(id));
                Kx::CheckResult(m_database->ReadObject(id, indexed, nullptr));
                m_index.insert(key, indexed);
            }
        }
        {
            // Looked at under the lock: other callers refill the same object.
            CKxAutoLock guard(&m_indexLock);
            Kx::CheckResult(Take(guard, m_settings.lockWaitMs, "index"));
            if (HasOwnModifiedTime(indexed))
                return CopyMediaProperties(indexed, object);
        }
        // Parsed on a copy, out of the lock; the index object takes the
        // result at once, so the file is parsed once per change.
        CKxPtr<IKxObject> work;
        Kx::CheckResult(CopyOfIndexed(key, indexed, work));
        int64_t modified = 0;
        Kx::CheckResult(RefillFacts(key, work, FactsOf(key), &modified));
        const Kx::Result parsed = ParseFileMetadata(key, work);
        if (Kx::Failed(parsed))
            Kx::Logger().AppendText("UpdateFileObject(): no metadata:").AppendHex(static_cast<uint32_t>(parsed));
        CopyBackToIndex(key, indexed, work, modified, false); // work is read below
        return CopyMediaProperties(work, object);
    });
}

Kx::Result CKxCommonFileRepository::RegisterFileObject(IKxObject* object, QString& path)
{
    if (!object)
        return Kx::EKX_INVALID_POINTER;
    if (!HasDatabase())
        return Kx::EKX_NOT_INITIALIZED;
    return Kx::Guard([&]() -> Kx::Result {
        QString key = path;
        if (key.isEmpty())
            Kx::CheckResult(PathFromObject(object, true, &key));
        // Only a file the repository knows can be registered: one it has
        // never seen is not written into, renamed or recorded.
        Kx::Guid recordId;
        Kx::Result looked = m_database->FindObjectByKey(Utf16(key), &recordId);
        if (looked == Kx::EKX_NOT_FOUND) {
            // Listed before the worker wrote its record: a client may change
            // a file the moment it sees it, so the record is written now.
            looked = RecordNow(key, &recordId);
        }
        Kx::CheckResult(looked);
        // A new name that cannot be given is refused before any tag is
        // written into the file. (The rename itself still never replaces a
        // file that appears meanwhile.)
        QString target;
        Kx::CheckResult(RenameTarget(key, object, &target));
        if (!target.isEmpty() && QFileInfo::exists(target))
            return Kx::EKX_FAILED;
        Kx::CheckResult(WriteBackFileMetadata(object));
        // The record is the client's from here: a worker run that prepared
        // the file before the change must not write its older version over
        // it, nor, after a rename, the old name (see m_dropped).
        CKxAutoLock recording(&m_recordLock);
        Kx::CheckResult(Take(recording, m_settings.lockWaitMs, "record"));
        NoteReplaced(key);
        // A change that fails from here leaves the file to the worker again:
        // the run that prepared it before has not written it.
        bool recorded = false;
        const auto requeue = qScopeGuard([&] {
            if (!recorded)
                Requeue({key});
        });
        const QString before = key;
        Kx::CheckResult(RenameOnNameChange(key, object));
        path = key;
        if (key != before) {
            NoteReplaced(key);
            // The old name is gone from disk: its entries go with it.
            {
                CKxAutoLock guard(&m_pendingLock);
                Kx::CheckResult(Take(guard, m_settings.lockWaitMs, "pending"));
                m_pending.remove(before);
            }
            CKxAutoLock guard(&m_indexLock);
            Kx::CheckResult(Take(guard, m_settings.lockWaitMs, "index"));
            m_index.remove(before);
        }

        const Kx::Guid ownId = OidOfObject(object);
        Kx::Guid ownParent;
        Kx::IgnoreResult(object->GetPid(&ownParent)); // no parent reads as the null id, given back as such
        Kx::Result r = object->SetOid(recordId);
        if (Kx::Succeeded(r))
            r = object->SetPid(kRepositoryObjectId);
        if (Kx::Succeeded(r))
            r = m_database->WriteObject(object, Kx::Db::kWriteReplaceAll);
        if (Kx::Succeeded(r)) {
            r = Kx::Guard([&]() -> Kx::Result {
                CKxPtr<IKxObject> entry;
                Kx::CheckResult(NewFileObject(key, entry.ResetForOutput()));
                Kx::CheckResult(entry->CopyFrom(object));
                CKxAutoLock guard(&m_indexLock);
                Kx::CheckResult(Take(guard, m_settings.lockWaitMs, "index"));
                m_index.insert(key, entry);
                return Kx::KX_OK;
            });
        }
        if (Kx::Failed(r) && key != before) {
            // The record follows the renamed file but still describes it by
            // its old name: without its time, the next look at the file
            // writes it anew.
            const Kx::Result forgotten = m_database->DeleteProperty(recordId, Kx::kKeyModifiedTime, 0);
            if (Kx::Failed(forgotten))
                Kx::Logger().AppendText("RegisterFileObject(): renamed file's record kept its time:").AppendHex(
                    static_cast<uint32_t>(forgotten));
        }
        const Kx::Result idBack = object->SetOid(ownId);
        const Kx::Result parentBack = object->SetPid(ownParent);
        if (Kx::Succeeded(r))
            r = Kx::Failed(idBack) ? idBack : parentBack;
        recorded = Kx::Succeeded(r);
        return r;
    });
}
