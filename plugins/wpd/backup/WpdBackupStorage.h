#pragma once
// The backup storage ("Backup Storage") below a Tirra phone's backup
// service, its restore points and their contents.
//
// The storage keeps its objects in an engine database of its own, opened
// for its storage id (the name id of the phone's type designator), so the
// restore points of a model survive disconnection. It takes three commands:
// create a backup (parameter 0: the categories, a GUID list; parameter 1: a
// backup file path), restore (parameter 0: a restore point id or a backup
// file path; parameter 1: the categories) and cancel. Create and restore
// answer at once and run on a thread of their own (WpdBackupThread.h); their
// course reaches the clients as command notifications (begun, progress,
// done, failed) to the listeners of IKxCommandNotify.
//
// Backup files live only in the application's backup folder
// ($XDG_DATA_HOME/Halvern/Tandrel/Backups/): a path elsewhere, through a
// link or with "." or ".." parts is refused. A backup writes its file under
// a fresh name beside the target and renames it into place only when the
// whole backup succeeded, so an earlier file of the same name survives a
// failed run.

#include "KxStorageObject.h"
#include "KxWpdManagerItf.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class IKxResStream;

namespace Kx::Wpd {

class WpdBackupThread;
struct BackupRunClock; // WpdBackupThread.h

// Types and formats of the backup objects.
inline constexpr Guid kTypeStorageBackup = Guid::FromString("{b53ab146-ca5c-074b-b2ed-3b23ff975ad6}");
inline constexpr Guid kFormatLocalDatabase = Guid::FromString("{282c617d-55a0-bb48-933a-5042e1b26e7e}");
inline constexpr Guid kTypeRestorePoint = Guid::FromString("{80edea75-c87f-8448-8ddf-9d8f1a9392e2}");
inline constexpr Guid kFormatAbstract = Guid::FromString("{a8009425-6209-4b4f-97f7-143f4ec7ed1b}");
inline constexpr Guid kTypeBackupContent = Guid::FromString("{c19e63c8-980a-d546-992e-418c6a5087c3}");
// Backup categories (the format of a content object).
inline constexpr Guid kBackupContacts = Guid::FromString("{a1d9139d-9920-744d-8d2d-85fb6984f90d}");
inline constexpr Guid kBackupCalendar = Guid::FromString("{3fd8391c-5418-0b4b-b500-1110d8af4d08}");
inline constexpr Guid kBackupMessages = Guid::FromString("{d29235f2-7338-bc49-8c02-3df66741e1b1}");
inline constexpr Guid kBackupBookmarks = Guid::FromString("{9f17c337-53d5-6c45-9718-24db175df7c3}");
inline constexpr Guid kBackupSettings = Guid::FromString("{7dd15a46-ff36-724d-88f7-a2fd59a3b45e}");
inline constexpr Guid kBackupApplications = Guid::FromString("{70ccb787-067f-7243-9b8b-cf4c2f4e8897}");
inline constexpr Guid kBackupUserFiles = Guid::FromString("{6455a594-2c47-6c42-acce-07d60544876c}");
inline constexpr Guid kBackupFull = Guid::FromString("{EF786A63-EE3C-AB4E-A610-DB115FF7A89F}");

// Notifications of the storage (command set and codes).
inline constexpr Guid kBackupNotifySet = Guid::FromString("{919B820D-001B-B34B-ADDA-46DBDC8C786D}");
inline constexpr uint32_t kBackupNotifyBegun = 0x10;
inline constexpr uint32_t kBackupNotifyProgress = 0x20;
inline constexpr uint32_t kBackupNotifyDone = 0x30;
inline constexpr uint32_t kBackupNotifyFailed = 0x40;

// Keys the backup objects carry.
inline constexpr Guid kGenericCategory = Guid::FromString("{b4277acf-043b-184e-b97c-a277881a7a05}");
inline constexpr PropKey kKeyCreatedTime{kGenericCategory, 1648};
inline constexpr PropKey kKeyObjectVersion{kGenericCategory, 144};
inline constexpr PropKey kKeyObjectSize{kGenericCategory, 1616};
inline constexpr PropKey kKeyDeviceSerial{Guid::FromString("{34501017-1EEF-384E-B37F-91BFC3BA52D4}"), 32};
inline constexpr PropKey kKeyObjectName{kGenericCategory, 96};
inline constexpr PropKey kKeyModifiedTime{kGenericCategory, 1632};
inline constexpr Guid kStorageCategory = Guid::FromString("{6901CB6F-CCE5-2B42-A904-AD717896A36B}");
inline constexpr PropKey kKeyStorageType{kStorageCategory, 80};
inline constexpr PropKey kKeyDefaultLibrary{kStorageCategory, 96};
inline constexpr PropKey kKeyResourceUrl{Guid::FromString("{BE37EBB2-73E6-4545-AAB9-43ADB245C537}"), 48};

// Property descriptions: of a backup storage (the storage adds its
// "Default library" row to these), of a restore point and of a backup
// content. Built on first use and kept.
IKxPropInfoList* WpdPropInfoStorageBackup();
IKxPropInfoList* WpdPropInfoRestorePoint();
IKxPropInfoList* WpdPropInfoBackupContent();

// The content name of a category; null for an id that names none.
const char16_t* BackupCategoryName(const Guid& category);

// The application's backup folder (ending in '/'), made when missing.
Kx::Result BackupFolder(std::string* out);
// `path` (UTF-16) as a file path inside the backup folder: absolute, no
// empty, "." or ".." part, its folder the backup folder or below it (after
// resolving links), the file itself no link. EKX_INVALID_PARAMETER else.
Kx::Result CheckBackupPath(const std::u16string& path, std::string* out);

// The text the id of a restore point made at `seconds` (UTC) is the name id
// of: "yyyy-MM-ddThh:mm:ssZ" (ISO 8601), fixed whatever the Qt version.
std::u16string RestorePointIdText(int64_t seconds);
// "Restore Point yyyy.MM.dd hh:mm:ss" (UTC).
std::u16string RestorePointName(int64_t seconds);

class WpdBackupStorage : public CKxStorageObjectImpl {
public:
    WpdBackupStorage(const Guid& storageId, const Guid& family, std::u16string typeDesignator,
                     std::u16string serialNumber);

    // IKxObject
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;
    Kx::Result HandleCommand(Kx::PropKey command, IKxParamList* params) override;
    Kx::Result ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session) override;
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
    // IKxObjectAllocator
    Kx::Result AllocateObject(Kx::Guid oid, uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObject** out) override;
    // Restore points and contents read back from the database become this
    // storage's children: they reach its store and database (to list, to
    // delete) like the ones it made.
    Kx::Result InitializeObject(IKxObject* object) override { return InitializeChild(object); }

    const Guid& StorageId() const { return m_storageId; }
    const Guid& Family() const { return m_family; }
    const std::u16string& TypeDesignator() const { return m_typeDesignator; }
    const std::u16string& SerialNumber() const { return m_serialNumber; }
    CKxPtr<IKxDatabase> Database();
    CKxPtr<IWpdManager> Gateway();

    // Notifications to the command listeners; each answers EKX_CANCELLED
    // while the cancel flag is set, else the listeners' answer. A listener
    // that answers EKX_CANCELLED sets the flag and (but for done) cancels
    // the running operation. The elapsed time each carries is that of the
    // reporting run's `clock`, which "begun" starts.
    Kx::Result NotifyOperationBegin(const PropKey& command, uint32_t count, BackupRunClock& clock);
    Kx::Result NotifyProgress(const PropKey& command, uint32_t value, const BackupRunClock& clock);
    Kx::Result NotifyOperationDone(const PropKey& command, const Guid& restorePoint, const BackupRunClock& clock);
    Kx::Result NotifyOperationFailed(const PropKey& command, const Guid& category, const Guid& id, Kx::Result code,
                                     const BackupRunClock& clock);

    bool Cancelled() const { return m_cancel.load(); }
    // The run of `command` gives up its place (called by the run before its
    // "done", while no other run can start): clears the cancel flag.
    void EndRun(const PropKey& command);
    // The run in progress registers itself here for the cancels that
    // notifications bring (they arrive on the run's own threads).
    void SetActiveRun(WpdBackupThread* run) { m_active.store(run); }
    // The clock of the "elapsed" values (ms); tests may replace it.
    void SetClock(std::function<int64_t()> clock) { m_clock = std::move(clock); }

protected:
    ~WpdBackupStorage() override;

private:
    Kx::Result Create(IKxParamList* params);
    Kx::Result Restore(IKxParamList* params);
    // `cancellable`: a cancel answered to the report cancels the run.
    Kx::Result Notify(uint32_t code, IKxParamList* params, bool cancelRunning, bool cancellable = true);
    // Removes what runs that never ended left: the restore points below the
    // unfinished parent and this phone model's temporary backup files in
    // the backup folder. Nothing while a backup of the model runs in this
    // process.
    void SweepUnfinished();
    void CancelRunning();
    // Joins a finished run; false while one runs.
    bool ReapFinishedRun();
    uint32_t Elapsed(const BackupRunClock& clock);

    Guid m_storageId;
    Guid m_family;
    std::u16string m_typeDesignator;
    std::u16string m_serialNumber;
    std::atomic<bool> m_cancel{false};
    std::function<int64_t()> m_clock;
    std::mutex m_runLock; // m_run, m_endingRuns, m_closing
    std::unique_ptr<WpdBackupThread> m_run;
    // Runs sending their closing report: they hold nothing more, and a new
    // run may start beside them (the client that hears the report may start
    // it from the report's own callback).
    std::vector<std::unique_ptr<WpdBackupThread>> m_endingRuns;
    bool m_closing = false; // Uninitialize has begun: no run starts

    std::atomic<WpdBackupThread*> m_active{nullptr};
};

} // namespace Kx::Wpd
