#include "KxZuneReferences.h"

#include "KxAddObjectsHandler.h"
#include "KxCommonFileRepositoryItf.h"
#include "KxDatabaseLookup.h"
#include "KxFsHelpers.h"
#include "KxGuidList.h"
#include "KxLogger.h"
#include "KxObjectList.h"
#include "KxVirtualContainer.h"
#include "KxZuneIds.h"
#include "KxZuneSettings.h"

#include <QFile>
#include <QFileInfo>

#include <optional>
#include <vector>

namespace Kx::Zune {

namespace {

void LogEntry(const char* why, const QString& entry)
{
    Logger().AppendText(why).AppendText(QFile::encodeName(entry).constData());
}

} // namespace

Result ReadFileReferences(CKxVirtualContainer* container, const QStringList& paths, IKxGuidList* list)
{
    if (!container || !list)
        return EKX_INVALID_POINTER;
    IKxObject* self = static_cast<IKxObject*>(container);
    CKxPtr<IKxCommonFileRepository> repository;
    CheckResult(self->GetInterface(IID_IKxCommonFileRepository, reinterpret_cast<void**>(repository.ResetForOutput())));
    if (!repository)
        return EKX_NOT_INITIALIZED;

    // One slot per entry in the order given: an id known at once, or the
    // path whose id the import below records.
    struct Slot {
        Guid id;
        QString pending;
    };
    std::vector<Slot> places;
    CKxPtr<CKxObjectList> unknown(new CKxObjectList());
    std::optional<QStringList> zuneFolders;
    for (const QString& entry : paths) {
        if (!QFileInfo(entry).isAbsolute()) {
            LogEntry("Zune: entry not an absolute path, skipped:", entry);
            continue;
        }
        QString key = entry;
        CKxPtr<IKxObject> object;
        if (Failed(repository->GetFileObject(key, object.ResetForOutput(), 0)) || !object)
            continue; // missing, or no media file
        // Only an entry the storage definitely lacks is taken into the
        // library: a look-up that failed (the database busy past its wait,
        // or closing) fails the reading, where the entry would become a
        // second object of its file.
        Guid id;
        if (!Db::KeyIsFree(FileSystem::FindKey(self, key, &id))) {
            places.push_back({id, QString()});
            continue;
        }
        if (!zuneFolders)
            CheckResult(AllZuneFolders(&zuneFolders.emplace()));
        if (!IsInsideZuneFolders(key, *zuneFolders)) {
            LogEntry("Zune: entry outside the Zune folders, skipped:", key);
            continue;
        }
        CheckResult(unknown->Add(object));
        places.push_back({Guid(), key});
    }
    if (unknown->GetCount() > 0) {
        CKxPtr<IKxObject> library;
        CheckResult(container->FindReferencedObject(kZuneMediaLibraryId, library.ResetForOutput()));
        if (!library)
            return EKX_NOT_FOUND;
        CKxPtr<CKxGuidList> added(new CKxGuidList());
        CKxPtr<CKxAddObjectsHandler> handler(new CKxAddObjectsHandler(nullptr));
        const Result imported = handler->AddObjects(library, unknown, kAddByReference, added, nullptr);
        if (Failed(imported))
            Logger().AppendText("Zune: entries not all taken into the library:").AppendHex(static_cast<uint32_t>(imported));
    }
    for (const Slot& place : places) {
        Guid id = place.id;
        if (!place.pending.isEmpty() && Db::KeyIsFree(FileSystem::FindKey(self, place.pending, &id))) {
            LogEntry("Zune: entry not taken into the library, skipped:", place.pending);
            continue;
        }
        CheckResult(list->Add(id));
    }
    return KX_OK;
}

} // namespace Kx::Zune
