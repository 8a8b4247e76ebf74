#pragma once
// The local computer's personal-information services, each kept in the
// engine's own object database: contacts, calendar, messages, bookmarks and
// notes.
//
// CKxDatabaseService (one per kind, a child of the local computer) holds one
// CKxDatabaseStorage, whose database is named by the storage's object id,
// plus any storage plug-in registered for the service. The storage makes
// its fixed libraries (CKxDatabaseContainer), declares which kinds of
// objects may be created where, registers the property descriptions of its
// item kinds and makes the live objects for what it stores: containers,
// contact groups and items (CKxDatabaseItem). Adding, copying and moving
// objects goes through the framework's change sets; the hooks here decide
// whether an object may go where it is sent and complete its name, format,
// attribute bits and id (KxDatabaseOperations.cpp).

#include "KxBusDeviceService.h"
#include "KxContainer.h"
#include "KxContentObject.h"
#include "KxEngineObject.h"
#include "KxStorageObject.h"

#include <string>
#include <vector>

class CKxOperItem;

namespace Kx::Tree {

// The five storages, told apart by their object id or type.
enum class PimKind { None, Contacts, Calendar, Messages, Bookmarks, Notes };

// One row of the services table.
struct PimServiceRow {
    PimKind kind;
    Guid serviceId;
    Guid serviceType;
    const char16_t* serviceName;
    Guid storageId;
    Guid storageType;
    const char16_t* storageName;
};
const std::vector<PimServiceRow>& PimServices();
const PimServiceRow* PimServiceById(const Guid& serviceId);
PimKind PimKindOfStorageId(const Guid& storageId);
PimKind PimKindOfStorageType(const Guid& storageType);

// One fixed library of a storage.
struct FixedLibrary {
    const char16_t* name;
    Guid id;
    Guid format;
};
std::vector<FixedLibrary> FixedLibrariesOf(PimKind kind);

// A kind of object that may be created in a container.
struct SupportedKind {
    uint32_t cls;
    Guid type;
    Guid format;
};
// The kinds a container of the storage accepts: the storage itself
// (isStorage) or a container of that type and format.
std::vector<SupportedKind> SupportedKindsOf(PimKind kind, bool isStorage, const Guid& containerType,
                                            const Guid& containerFormat);

// Cuts a name longer than kNoteNameLimit code units to that many, one
// fewer when the cut would split a surrogate pair, and appends "...".
std::u16string CutNoteName(const std::u16string& name);

// Adds to the session, as children of `owner`, the plug-in objects of the
// category registered for `type` (and `format`, unless null) that are not
// children yet; each reaches `owner` through its device-access entry. A
// plug-in that does not load or come up is left out. The listing's failure
// is the answer.
Result AddPluginChildren(IKxObject* owner, const Guid& category, const Guid& type, const Guid& format,
                         IKxStorageSession* session);

// The add, copy and move hooks (KxDatabaseOperations.cpp). `container` is
// the receiving container (its storage is found through its interface
// map); the storage hook is told its storage's kind.
Result ApplyContainerOperation(IKxObject* container, CKxOperItem* item, IKxStorageSession* session);
Result ApplyStorageOperation(PimKind kind, CKxOperItem* item, IKxStorageSession* session);
// Queues every resource of the object but its content in the session for
// `newId`, without "Resource url" in the copied properties.
Result CopyResourcesIntoSession(IKxObject* object, IKxStorageSession* session, const Guid& newId);

} // namespace Kx::Tree

class CKxDatabaseService : public CKxServiceObjectImpl {
public:
    CKxDatabaseService() = default;
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;

protected:
    ~CKxDatabaseService() override = default;
};

class CKxDatabaseContainer : public CKxContainerObjectImpl {
public:
    CKxDatabaseContainer() = default;
    Kx::Result Initialize() override;
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;
    // Adds one kind to the container's supported objects.
    Kx::Result AddSupportedKind(const Kx::Tree::SupportedKind& kind);

protected:
    ~CKxDatabaseContainer() override = default;
};

class CKxDatabaseStorage : public CKxStorageObjectImpl {
public:
    CKxDatabaseStorage() = default;
    Kx::Result Initialize() override;
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    Kx::Result AllocateObject(Kx::Guid oid, uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObject** out) override;
    // What the store reads back gets the storage's interfaces, as the
    // storage's own children do.
    Kx::Result InitializeObject(IKxObject* object) override { return InitializeChild(object); }
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;
    // Fills the container's supported kinds from the table by the storage's
    // type and the container's type and format.
    Kx::Result RegisterSupportedKinds(CKxDatabaseContainer* container);

    Kx::Tree::PimKind Kind();

protected:
    ~CKxDatabaseStorage() override = default;

private:
    Kx::Result RegisterOwnKinds();
    Kx::Result RegisterDescriptions();
};

class CKxDatabaseItem : public CKxContentObjectImplT<CKxEngineObject<IKxObject>> {
public:
    CKxDatabaseItem() = default;
    Kx::Result Initialize() override;

protected:
    ~CKxDatabaseItem() override = default;
};
