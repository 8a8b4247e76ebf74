/*
 * Turns the libraries of the plug-in folder into database records, and records back into loaded
 * libraries and objects. A scan calls each library's register export with the manager itself;
 * RegisterPlugin then takes the path from m_currentModule and hands it to StoreRegistration, which
 * checks the path, reads the version and writes the record if the gate allows. LoadObject goes the
 * other way, from class id to stored path to a library held in m_loaded. m_dbLock covers the
 * database, m_open and m_currentModule, while m_loadLock covers m_loaded alone.
 */
#include "KxPluginManager.h"

#include "KxDatabase.h"
#include "KxFolderInformation.h"
#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxLogger.h"
#include "KxPlugin.h"
#include "KxPluginFolder.h"
#include "KxPluginRecord.h"
#include "KxString.h"
#include "KxVariant.h"

using namespace Kx;

namespace {

// A registration replaces every stored property of its record.
constexpr uint32_t kWriteReplaceAll = Kx::Db::kWriteReplaceAll;

void LogSkipped(const char* what, const std::string& path, Result r)
{
    Logger().AppendText("CKxPluginManager::ScanPluginFolder():").AppendText(what).AppendText(path.c_str())
        .AppendText("retVal:").AppendHex(static_cast<uint32_t>(r));
}

// There is no Result to return here, so a failing GetName leaves through CheckResult and ends at
// the Guard in ReadModulePath. A record without a name gives an empty string, which LoadObject
// later refuses because it is not an absolute path.
std::u16string NameOf(IKxObject* record)
{
    CKxPtr<IKxString> name;
    CheckResult(record->GetName(name.ResetForOutput()));
    const char16_t* chars = name ? name->GetBuffer() : nullptr;
    return chars ? std::u16string(chars, name->GetLength()) : std::u16string();
}

} // namespace

CKxPluginManager::CKxPluginManager(CKxFolderInformation* folders) : m_folders(folders), m_db(new CKxDatabase())
{
    m_db->AddRef();
    // m_folders is the pointer used everywhere; m_ownFolders is filled only for the fallback, so a
    // caller's object is never deleted here and must outlive the manager.
    if (!m_folders) {
        m_ownFolders = std::make_unique<CKxFolderWin>();
        m_folders = m_ownFolders.get();
    }
}

CKxPluginManager::~CKxPluginManager()
{
    IgnoreResult(Uninitialize()); // always succeeds
    m_db->Release();
}

// Does nothing when already open, so callers may use it freely, also with m_dbLock held, as
// RemoveRegistration does. m_open is set last: after a failed folder lookup or open, the next call
// tries again.
Result CKxPluginManager::OpenDatabase()
{
    std::lock_guard<std::recursive_mutex> hold(m_dbLock);
    if (m_open)
        return Kx::KX_OK;
    std::u16string folder;
    CheckResult(m_folders->GetUserProductFolder(&folder));
    // The parts are joined without a separator, so the folder text has to end with one.
    const std::u16string path = folder + FormatObjectId(kDatabaseId);
    CheckResult(m_db->Open(kDatabaseId, path.c_str(), 0, nullptr));
    m_open = true;
    return Kx::KX_OK;
}

Result CKxPluginManager::Initialize()
{
    return Guard([&]() -> Result {
        CheckResult(OpenDatabase());
        return ScanPluginFolder();
    });
}

Result CKxPluginManager::Uninitialize()
{
    // The list is emptied under the lock but released outside it, so unloading does not hold up
    // threads that want m_loadLock. A thread inside LoadObject has its own shared_ptr, and its
    // library stays until that call returns.
    std::vector<std::shared_ptr<CKxPlugin>> loaded;
    {
        std::lock_guard<std::mutex> hold(m_loadLock);
        loaded.swap(m_loaded);
    }
    // Each library is freed once nobody is inside its KxLoadObject.
    loaded.clear();
    std::lock_guard<std::recursive_mutex> hold(m_dbLock);
    // Cleared before Close and whatever Close returns, so the next OpenDatabase opens the database
    // again.
    m_open = false;
    return m_db->Close(0);
}

Result CKxPluginManager::PluginFolder(std::string* out)
{
    std::u16string folder;
    CheckResult(m_folders->GetPluginFolder(&folder));
    *out = ToUtf8String(folder);
    return Kx::KX_OK;
}

Result CKxPluginManager::ScanPluginFolder()
{
    return Guard([&]() -> Result {
        std::string folder;
        CheckResult(PluginFolder(&folder));
        std::vector<std::string> names;
        CheckResult(PluginRegistry::ListPluginFiles(folder, &names));

        // Held from the begin of the transaction to its commit. RegisterPlugin re-enters it on
        // this thread, while database calls from other threads wait until the scan is over. The
        // folder is listed before this, so an unreadable folder returns with no transaction begun.
        std::lock_guard<std::recursive_mutex> hold(m_dbLock);
        CheckResult(m_db->BeginTransaction());
        for (const std::string& name : names) {
            std::string path;
            // Folder and name are joined without a separator here too; path receives the real
            // path, and that is what gets loaded and registered.
            Result r = PluginRegistry::CheckModulePath(folder, folder + name, &path);
            if (Failed(r)) {
                LogSkipped("refused", folder + name, r);
                continue;
            }
            CKxDllWin library;
            // Must be set before the register export runs, since RegisterPlugin has no other way
            // to know which library is calling. It is cleared after each library, so a call
            // outside a scan finds it empty and is refused.
            m_currentModule = FromUtf8String(path);
            r = library.Load(m_currentModule.c_str());
            const auto doRegister = reinterpret_cast<Plugin::RegisterFn>(library.GetProcAddress(Plugin::kRegisterExport));
            // A library that loaded but lacks the export has a successful r, so the log gets
            // Kx::EKX_NOT_FOUND in its place.
            if (Failed(r) || !doRegister) {
                LogSkipped(Failed(r) ? "not loaded" : "without KxRegister", path, Failed(r) ? r : Kx::EKX_NOT_FOUND);
            } else {
                // A library that fails to register some class keeps the
                // classes it did register; the scan goes on.
                r = doRegister(this);
                if (Failed(r))
                    LogSkipped("KxRegister failed", path, r);
            }
            m_currentModule.clear();
        }
        const Result committed = m_db->CommitTransaction();
        if (Failed(committed))
            IgnoreResult(m_db->RollbackTransaction()); // the commit's failure is what counts
        return committed;
    });
}

Result CKxPluginManager::RegisterPlugin(Guid category, Guid classId, IKxParamList* parameters)
{
    return Guard([&]() -> Result {
        // A call from another thread during a scan blocks here, so it cannot be stored under the
        // module being scanned.
        std::lock_guard<std::recursive_mutex> hold(m_dbLock);
        if (m_currentModule.empty())
            return Kx::EKX_INVALID_PARAMETER;
        return StoreRegistration(category, classId, m_currentModule, parameters);
    });
}

Result CKxPluginManager::UnregisterPlugin(Guid, Guid classId)
{
    return RemoveRegistration(classId);
}

// Only a failed load is an error. A missing or failing version export leaves 0.0.0, which
// VersionGateWrites lets through every time.
Result CKxPluginManager::ModuleVersion(const std::string& path, KxModuleVersion* out)
{
    CKxDllWin library;
    CheckResult(library.Load(FromUtf8String(path).c_str()));
    *out = KxModuleVersion{0, 0, 0};
    const auto version =
        reinterpret_cast<Plugin::GetModuleVersionFn>(library.GetProcAddress(Plugin::kGetModuleVersionExport));
    // Read into a local, so that an export which writes something and then fails does not leave
    // part of a version in *out.
    KxModuleVersion reported{0, 0, 0};
    if (version && Succeeded(version(&reported)))
        *out = reported;
    return Kx::KX_OK;
}

// Only a readable major version sets *exists. A missing minor or build counts as 0, so a record
// holding just major 3 reads as 3.0.0, and a class without a record is 0.0.0 with *exists false.
Result CKxPluginManager::StoredVersion(const Guid& classId, KxModuleVersion* out, bool* exists)
{
    *out = KxModuleVersion{0, 0, 0};
    *exists = false;
    CKxPtr<IKxVariant> value;
    if (Succeeded(m_db->GetProperty(classId, PluginRegistry::kKeyMajorVersion, value.ResetForOutput()))
        && Succeeded(value->GetUInt8(&out->major)))
        *exists = true;
    if (Succeeded(m_db->GetProperty(classId, PluginRegistry::kKeyMinorVersion, value.ResetForOutput())))
        IgnoreResult(value->GetUInt8(&out->minor)); // a stored value of another type counts as 0
    uint32_t build = 0;
    if (Succeeded(m_db->GetProperty(classId, PluginRegistry::kKeyBuildNumber, value.ResetForOutput())))
        IgnoreResult(value->GetUInt32(&build)); // as above
    out->build = build;
    return Kx::KX_OK;
}

// Starts no transaction of its own: within a scan the write belongs to the scan's transaction. The
// path is checked before ModuleVersion, because asking for the version already loads the library.
Result CKxPluginManager::StoreRegistration(const Guid& category, const Guid& classId, const std::u16string& modulePath,
                                           IKxParamList* params)
{
    return Guard([&]() -> Result {
        if (classId.IsNull())
            return Kx::EKX_INVALID_PARAMETER;
        CheckResult(OpenDatabase());
        std::string folder, path;
        CheckResult(PluginFolder(&folder));
        CheckResult(PluginRegistry::CheckModulePath(folder, ToUtf8String(modulePath), &path));
        KxModuleVersion offered{};
        CheckResult(ModuleVersion(path, &offered));

        // Reading the stored version, applying the gate and writing happen under one hold of the
        // lock; otherwise another thread could store a newer version in between and have it
        // overwritten.
        std::lock_guard<std::recursive_mutex> hold(m_dbLock);
        KxModuleVersion stored{};
        bool exists = false;
        CheckResult(StoredVersion(classId, &stored, &exists));
        // A registration the gate holds back is still a success for the caller, although nothing
        // is written.
        if (!PluginRegistry::VersionGateWrites(offered, stored, exists))
            return Kx::KX_OK;
        CKxPtr<CKxGenObject> record(new CKxGenObject());
        // Filled completely before the write, so a parameter of the wrong type leaves the stored
        // record as it was.
        CheckResult(PluginRegistry::FillRecord(record, category, classId, FromUtf8String(path), params, offered));
        return m_db->WriteObject(record, kWriteReplaceAll);
    });
}

Result CKxPluginManager::RemoveRegistration(const Guid& classId)
{
    return Guard([&]() -> Result {
        std::lock_guard<std::recursive_mutex> hold(m_dbLock);
        CheckResult(OpenDatabase());
        // Once begun, the transaction ends in a commit or a rollback on either outcome, all under
        // one hold of the lock.
        CheckResult(m_db->BeginTransaction());
        const Result deleted = m_db->DeleteObject(0, classId);
        if (Succeeded(deleted)) {
            const Result committed = m_db->CommitTransaction();
            if (Succeeded(committed))
                return committed;
            IgnoreResult(m_db->RollbackTransaction()); // the commit's failure is what counts
            return committed;
        }
        IgnoreResult(m_db->RollbackTransaction()); // the delete's failure is what counts
        return deleted;
    });
}

Result CKxPluginManager::GetModulePath(const Guid& classId, std::u16string* out)
{
    return Guard([&]() -> Result {
        CheckResult(OpenDatabase());
        return ReadModulePath(classId, out);
    });
}

Result CKxPluginManager::ReadModulePath(const Guid& classId, std::u16string* out)
{
    return Guard([&]() -> Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<CKxGenObject> record(new CKxGenObject());
        {
            // The lock is needed only for the read; the record is this call's own object, so its
            // name is taken after release.
            std::lock_guard<std::recursive_mutex> hold(m_dbLock);
            CheckResult(m_db->ReadObject(classId, record, nullptr));
        }
        *out = NameOf(record);
        return Kx::KX_OK;
    });
}

Result CKxPluginManager::QueryPlugins(const Guid& category, std::vector<KxPluginInfo>* out)
{
    return Guard([&]() -> Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        // Held across the search and the reads, so a registration cannot be removed through this
        // manager between finding its id and reading its record. Results are appended, and a
        // failed search leaves *out untouched.
        std::lock_guard<std::recursive_mutex> hold(m_dbLock);
        CKxPtr<CKxGuidList> ids(new CKxGuidList());
        CheckResult(m_db->FindObjects(0, category, ids, nullptr));
        for (const Guid& id : ids->Items()) {
            CKxPtr<CKxGenObject> record(new CKxGenObject());
            KxPluginInfo info;
            if (Failed(m_db->ReadObject(id, record, nullptr)) || Failed(PluginRegistry::ReadInfo(record, category, &info)))
                continue; // a record that cannot be read describes no usable plug-in
            out->push_back(std::move(info));
        }
        return Kx::KX_OK;
    });
}

Result CKxPluginManager::GetPluginIdsByCategory(const Guid& category, std::vector<Guid>* out)
{
    return Guard([&]() -> Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<CKxGuidList> ids(new CKxGuidList());
        {
            std::lock_guard<std::recursive_mutex> hold(m_dbLock);
            CheckResult(m_db->FindObjects(0, category, ids, nullptr));
        }
        out->insert(out->end(), ids->Items().begin(), ids->Items().end());
        return Kx::KX_OK;
    });
}

// Libraries are matched by module path, not by class: two classes from one library share an entry,
// created with the class id asked for first. The lock stays held while loading, so two threads
// asking for the same path cannot both add it.
Result CKxPluginManager::LoadedPlugin(const Guid& classId, const std::u16string& path, std::shared_ptr<CKxPlugin>* out)
{
    std::lock_guard<std::mutex> hold(m_loadLock);
    for (const auto& plugin : m_loaded) {
        if (plugin->ModulePath() == path) {
            *out = plugin;
            return Kx::KX_OK;
        }
    }
    std::string folder, checked;
    CheckResult(PluginFolder(&folder));
    CheckResult(PluginRegistry::CheckModulePath(folder, ToUtf8String(path), &checked));
    auto plugin = std::make_shared<CKxPlugin>(classId, path);
    CheckResult(plugin->Load());
    // Tested before the library enters the list, so LoadObject can call the export of any listed
    // plug-in without testing it again.
    if (!plugin->LoadObjectExport())
        return Kx::EKX_FAILED;
    // The list takes its copy before the pointer is moved to the caller; the other way round it
    // would store a null entry.
    m_loaded.push_back(plugin);
    *out = std::move(plugin);
    return Kx::KX_OK;
}

Result CKxPluginManager::LoadObject(const Guid& classId, const Guid& iid, void** out)
{
    return Guard([&]() -> Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        std::u16string path;
        CheckResult(ReadModulePath(classId, &path));
        // This reference keeps the library loaded for the length of the call, even if Uninitialize
        // empties m_loaded meanwhile.
        std::shared_ptr<CKxPlugin> plugin;
        CheckResult(LoadedPlugin(classId, path, &plugin));
        // Outside the lock: the plug-in's object may load other classes.
        return plugin->LoadObjectExport()(classId, iid, out);
    });
}

std::vector<std::u16string> CKxPluginManager::LoadedModules() const
{
    std::lock_guard<std::mutex> hold(m_loadLock);
    std::vector<std::u16string> paths;
    for (const auto& plugin : m_loaded)
        paths.push_back(plugin->ModulePath());
    return paths;
}
