#pragma once
// CKxPluginManager: the engine's registry of plug-in classes and the loader
// of their objects.
//
// Registrations live in a database of their own ("ee3f96ead05b48fe-
// 941331af7d14b806" in the user product folder), one record per class (see
// KxPluginRecord.h), and persist between runs. Initialize opens it and scans
// the plug-in folder: each library there is loaded once, registers its
// classes through KxRegister with the manager as registrar, and is unloaded
// again. A registration is written unless the version gate keeps the stored
// one (a library of the same version and no newer build, or within major
// version 2 one of an older or equal minor); a library without a version is
// written on every scan.
//
// LoadObject loads the library that registered a class on first use and
// keeps it loaded, once per module path, until Uninitialize; the library's
// KxLoadObject makes the object.
//
// Only libraries that are regular files directly in the plug-in folder,
// reached without a symbolic link as the last step and writable by their
// owner alone, are ever loaded (KxPluginFolder.h); any other module path,
// whether from a client's register command or from a stored record, is
// Kx::EKX_INVALID_PARAMETER.
//
// Thread safety: the queries and LoadObject are called from any engine
// thread. The database is used by one thread at a time (a recursive lock,
// since a scan's KxRegister calls back into RegisterPlugin), and the list of
// loaded libraries has a lock of its own; no plug-in code runs under it.

#include "KxEngineParts.h"
#include "KxPluginExports.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CKxDatabase;
class CKxFolderInformation;
class CKxPlugin;

// Identity: IKxUnknown and IKxPluginRegister. The manager belongs to whoever
// made it; the count only tracks the registrar's users, and reaching zero
// destroys nothing.
class CKxPluginManager : public CKxKeptT<Kx::NoBase, IKxPluginRegister>, public CKxPluginRegistry {
public:
    // The registration database's id; its file is named by its text form.
    static constexpr Kx::Guid kDatabaseId = Kx::Guid::FromString("{d05b48fe-96ea-ee3f-06b8-147daf311394}");

    // folders: where the user product folder and the plug-in folder are (not
    // owned); null uses the product's own folder information.
    explicit CKxPluginManager(CKxFolderInformation* folders = nullptr);
    ~CKxPluginManager() override;
    CKxPluginManager(const CKxPluginManager&) = delete;
    CKxPluginManager& operator=(const CKxPluginManager&) = delete;

    // IKxPluginRegister, for the libraries a scan loads: stores the class
    // under the module being scanned (none: Kx::EKX_INVALID_PARAMETER).
    Kx::Result RegisterPlugin(Kx::Guid category, Kx::Guid classId, IKxParamList* parameters) override;
    // Removes the class's registration; the category is not used.
    Kx::Result UnregisterPlugin(Kx::Guid category, Kx::Guid classId) override;

    // Opens the registration database, then scans; the open's failure (then
    // nothing is scanned) or the scan's result.
    Kx::Result Initialize() override;
    // Unloads every loaded library and closes the database; Kx::KX_OK.
    Kx::Result Uninitialize() override;

    // StoreRegistration, RemoveRegistration and GetModulePath serve the
    // engine-control commands, which may reach an engine no client has
    // initialised yet: they open the database when it is not open. The
    // queries and LoadObject, reached from engine objects, never do: after
    // Uninitialize they fail until the next Initialize.

    // Registers every library of the plug-in folder (ListPluginFiles) in one
    // transaction. A library that is refused, does not load, lacks
    // KxRegister or whose KxRegister fails is skipped. The result is the
    // folder's, the transaction begin's or the commit's (a failed commit is
    // rolled back: the next scan writes the registrations again).
    Kx::Result ScanPluginFolder();

    // Writes or refreshes one registration. The library is loaded for its
    // version (refused path: Kx::EKX_INVALID_PARAMETER; not loadable:
    // Kx::EKX_FAILED; nothing is written either way). A null class id is
    // Kx::EKX_INVALID_PARAMETER; a registration parameter of the wrong type is
    // its read failure, and nothing is written.
    Kx::Result StoreRegistration(const Kx::Guid& category, const Kx::Guid& classId, const std::u16string& modulePath,
                                 IKxParamList* params) override;
    // Deletes the registration in a transaction; the delete's failure (a
    // class without one: Kx::EKX_NOT_FOUND) or the commit's.
    Kx::Result RemoveRegistration(const Kx::Guid& classId) override;
    // The module path of the class's registration (none: Kx::EKX_NOT_FOUND).
    Kx::Result GetModulePath(const Kx::Guid& classId, std::u16string* out) override;
    // Registrations whose record cannot be read are left out.
    Kx::Result QueryPlugins(const Kx::Guid& category, std::vector<KxPluginInfo>* out) override;
    Kx::Result GetPluginIdsByCategory(const Kx::Guid& category, std::vector<Kx::Guid>* out) override;
    // An unregistered class: GetModulePath's failure; a refused module path:
    // Kx::EKX_INVALID_PARAMETER; a library that does not load or has no
    // KxLoadObject: Kx::EKX_FAILED; otherwise KxLoadObject's answer.
    Kx::Result LoadObject(const Kx::Guid& classId, const Kx::Guid& iid, void** out) override;

    // The module paths of the libraries LoadObject holds loaded, in load order.
    std::vector<std::u16string> LoadedModules() const;

private:
    Kx::Result OpenDatabase();
    Kx::Result ReadModulePath(const Kx::Guid& classId, std::u16string* out);
    // The plug-in folder's path (made when missing).
    Kx::Result PluginFolder(std::string* out);
    // The loaded library for the module path, loaded now when needed.
    Kx::Result LoadedPlugin(const Kx::Guid& classId, const std::u16string& path, std::shared_ptr<CKxPlugin>* out);
    // The version the library at the (checked) path reports; 0.0.0 without one.
    static Kx::Result ModuleVersion(const std::string& path, KxModuleVersion* out);
    Kx::Result StoredVersion(const Kx::Guid& classId, KxModuleVersion* out, bool* exists);

    CKxFolderInformation* m_folders;
    std::unique_ptr<CKxFolderInformation> m_ownFolders;

    std::recursive_mutex m_dbLock; // the database, the current module path
    CKxDatabase* m_db;             // one reference held
    bool m_open = false;
    std::u16string m_currentModule; // the library being scanned

    mutable std::mutex m_loadLock;
    std::vector<std::shared_ptr<CKxPlugin>> m_loaded;
};
