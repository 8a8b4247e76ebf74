#include "WpdBackupStorage.h"

#include "KxDatabaseIf.h"
#include "KxDatabaseLookup.h"
#include "KxFileStream.h"
#include "KxFolders.h"
#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxHeaderIds.h"
#include "KxParamList.h"
#include "KxPropInfo.h"
#include "KxStorageSession.h"
#include "KxString.h"
#include "KxVariant.h"
#include "WpdBackupFile.h"
#include "WpdBackupThread.h"
#include "WpdPhone.h"
#include "WpdMyRestorePoint.h"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace Kx::Wpd {

namespace {

constexpr uint32_t kTypeGuid = 28;
constexpr uint32_t kTypeText = 30;
constexpr uint32_t kTypeGuidList = 66;

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct CategoryRow {
    Guid id;
    const char16_t* name;
};
constexpr CategoryRow kCategories[] = {
    {kBackupContacts, u"Contacts"},  {kBackupCalendar, u"Calendar"},
    {kBackupMessages, u"Messages"},  {kBackupBookmarks, u"Bookmarks"},
    {kBackupSettings, u"Settings"},  {kBackupApplications, u"Applications"},
    {kBackupUserFiles, u"User Files"}, {kBackupFull, u"Full Backup"},
};

std::string RealPath(const std::string& path)
{
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::u16string Text(const char* ascii)
{
    return std::u16string(ascii, ascii + std::char_traits<char>::length(ascii));
}

// The UTC calendar fields of `seconds`.
std::tm UtcFields(int64_t seconds)
{
    std::tm fields{};
    const std::time_t t = static_cast<std::time_t>(seconds);
    ::gmtime_r(&t, &fields);
    return fields;
}

Kx::Result GuidsOf(IKxVariant* value, std::vector<Guid>* out)
{
    CKxPtr<IKxGuidList> list;
    CheckResult(value->GetGuidList(list.ResetForOutput()));
    out->clear();
    if (!list)
        return KX_OK;
    for (uint32_t i = 0, n = list->GetCount(); i < n; ++i) {
        Guid id;
        CheckResult(list->GetAt(i, &id));
        out->push_back(id);
    }
    return KX_OK;
}

std::u16string StringOf(IKxVariant* value)
{
    CKxPtr<IKxString> text;
    CheckResult(value->GetString(text.ResetForOutput()));
    return text && text->GetBuffer() ? std::u16string(text->GetBuffer()) : std::u16string();
}

CKxPtr<IKxVariant> ParamOf(IKxParamList* params, uint32_t id)
{
    CKxPtr<IKxVariant> value;
    if (!params || Failed(params->GetParam(id, value.ResetForOutput())))
        return {};
    return value;
}

Kx::Result SetParam(CKxParamList* params, uint32_t id, CKxVariant value)
{
    return params->SetParam(id, &value);
}

CKxVariant KeyVariant(const PropKey& key)
{
    CKxVariant v;
    CheckResult(v.SetPropKey(key));
    return v;
}

CKxVariant UInt32Variant(uint32_t n)
{
    CKxVariant v;
    CheckResult(v.SetUInt32(n));
    return v;
}

// Backups in progress in this process, per storage id: a storage of the
// same model that starts meanwhile (a second phone of the model) must not
// take their unfinished records for leftovers.
std::mutex g_backupsLock;
std::map<Guid, int> g_backups;

void CountBackup(const Guid& storage, int step)
{
    std::lock_guard<std::mutex> g(g_backupsLock);
    if ((g_backups[storage] += step) <= 0)
        g_backups.erase(storage);
}

// The name a file stream gives the new file it writes before renaming it
// over its target (KxFileStream.h): "." + target name + ".kx-" + a suffix.
bool TemporaryName(const std::string& name)
{
    const size_t mark = name.rfind(".kx-");
    if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark < 2 || mark + 4 == name.size())
        return false;
    for (size_t i = mark + 4; i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])) && !std::islower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

constexpr uint32_t kTypeDate = 11;
constexpr uint32_t kTypeUInt64 = 20;
constexpr uint32_t kReadable = 0x1;
constexpr uint32_t kNameFlags = 0x103; // readable, writable, mandatory
constexpr uint64_t kNoLimit = UINT64_MAX;

// The rows a restore point and a content share, a content's serial number
// before the size; a name is 1 to 255 long.
void AddObjectRows(CKxPropInfoList* list, bool serialNumber)
{
    list->Add(kKeyObjectName, 1, kTypeText, kNameFlags, u"Object Name", 1, 255, 0);
    list->Add(kKeyObjectVersion, 1, kTypeText, kReadable, u"Version", kNoLimit, kNoLimit, 0);
    list->Add(kKeyCreatedTime, 1, kTypeDate, kReadable, u"Created", kNoLimit, kNoLimit, 0);
    list->Add(kKeyModifiedTime, 1, kTypeDate, kReadable, u"Modified", kNoLimit, kNoLimit, 0);
    if (serialNumber)
        list->Add(kKeyDeviceSerial, 1, kTypeText, kReadable, u"Device Serial Number", kNoLimit, kNoLimit, 0);
    list->Add(kKeyObjectSize, 1, kTypeUInt64, kReadable, u"Object Size", kNoLimit, kNoLimit, 0);
}

class StorageBackupPropInfoList : public CKxPropInfoList {
public:
    StorageBackupPropInfoList()
    {
        Add(kKeyObjectName, 1, kTypeText, kNameFlags, u"Storage Name", 1, 255, 0);
        Add(kKeyStorageType, 1, kTypeText, kReadable, u"Storage Type", kNoLimit, kNoLimit, 0);
    }
};

class RestorePointPropInfoList : public CKxPropInfoList {
public:
    RestorePointPropInfoList() { AddObjectRows(this, false); }
};

class BackupContentPropInfoList : public CKxPropInfoList {
public:
    BackupContentPropInfoList() { AddObjectRows(this, true); }
};

} // namespace

IKxPropInfoList* WpdPropInfoStorageBackup()
{
    static const CKxPtr<CKxPropInfoList> list(new StorageBackupPropInfoList());
    return list.Get();
}

IKxPropInfoList* WpdPropInfoRestorePoint()
{
    static const CKxPtr<CKxPropInfoList> list(new RestorePointPropInfoList());
    return list.Get();
}

IKxPropInfoList* WpdPropInfoBackupContent()
{
    static const CKxPtr<CKxPropInfoList> list(new BackupContentPropInfoList());
    return list.Get();
}

const char16_t* BackupCategoryName(const Guid& category)
{
    for (const CategoryRow& row : kCategories)
        if (row.id == category)
            return row.name;
    return nullptr;
}

Kx::Result BackupFolder(std::string* out)
{
    return Kx::Platform::ApplicationBackupFolder(out);
}

Kx::Result CheckBackupPath(const std::u16string& path, std::string* out)
{
    const std::string utf8 = ToUtf8String(path);
    if (utf8.empty() || utf8.front() != '/' || utf8.back() == '/' || utf8.find('\0') != std::string::npos)
        return EKX_INVALID_PARAMETER;
    for (size_t at = 1; at <= utf8.size();) {
        const size_t end = std::min(utf8.find('/', at), utf8.size());
        const std::string part = utf8.substr(at, end - at);
        if (part.empty() || part == "." || part == "..")
            return EKX_INVALID_PARAMETER;
        for (unsigned char c : part)
            if (c < 0x20 || c == 0x7F)
                return EKX_INVALID_PARAMETER;
        at = end + 1;
    }
    std::string folder;
    if (Failed(BackupFolder(&folder)))
        return EKX_INVALID_PARAMETER;
    const size_t slash = utf8.rfind('/');
    const std::string parent = RealPath(utf8.substr(0, slash + 1));
    const std::string root = RealPath(folder);
    if (parent.empty() || root.empty())
        return EKX_INVALID_PARAMETER;
    if (parent != root && parent.compare(0, root.size() + 1, root + "/") != 0)
        return EKX_INVALID_PARAMETER;
    struct stat st {};
    const std::string real = parent + utf8.substr(slash);
    if (::lstat(real.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return EKX_INVALID_PARAMETER; // a link, a folder or a device
    *out = real;
    return KX_OK;
}

std::u16string RestorePointIdText(int64_t seconds)
{
    const std::tm f = UtcFields(seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday,
                  f.tm_hour, f.tm_min, f.tm_sec);
    return Text(text);
}

std::u16string RestorePointName(int64_t seconds)
{
    const std::tm f = UtcFields(seconds);
    char text[64];
    std::snprintf(text, sizeof text, "Restore Point %04d.%02d.%02d %02d:%02d:%02d", f.tm_year + 1900, f.tm_mon + 1,
                  f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
    return Text(text);
}

// ---- the storage ----

WpdBackupStorage::WpdBackupStorage(const Guid& storageId, const Guid& family, std::u16string typeDesignator,
                                   std::u16string serialNumber)
    : m_storageId(storageId), m_family(family), m_typeDesignator(std::move(typeDesignator)),
      m_serialNumber(std::move(serialNumber)), m_clock(SteadyMs)
{
    // Its cancel must get through while its own run holds the device.
    SetLockExempt(true);
}

WpdBackupStorage::~WpdBackupStorage() = default;

Kx::Result WpdBackupStorage::Initialize()
{
    return Guard([&]() -> Result {
        CheckResult(SetType(kTypeStorageBackup));
        CheckResult(SetFormat(kFormatLocalDatabase));
        CheckResult(SetName(u"Backup Storage"));
        // The store, its registration and the database go by the storage
        // id (one per phone model); the object keeps its own id.
        const Guid own = OidOf(static_cast<IKxObject*>(this));
        CheckResult(SetOid(m_storageId));
        const Result r = CKxStorageObjectImpl::Initialize();
        CheckResult(SetOid(own));
        SetForeignParent(m_storageId);
        if (Failed(r))
            return r;
        CheckResult(SetPropInfoList(kTypeRestorePoint, Guid(), WpdPropInfoRestorePoint()));
        CheckResult(SetPropInfoList(kTypeBackupContent, Guid(), WpdPropInfoBackupContent()));
        SweepUnfinished();
        return KX_OK;
    });
}

void WpdBackupStorage::SweepUnfinished()
{
    // Under the lock a backup is counted in by: one that starts meanwhile
    // writes its restore point and its new file only after the sweep, and
    // one counted in before keeps the sweep away.
    std::lock_guard<std::mutex> counted(g_backupsLock);
    if (g_backups.count(m_storageId) != 0)
        return;
    // Leftovers are litter, not data: what cannot be removed now is tried
    // again at the next start.
    IgnoreResult(Guard([&] {
        CKxPtr<IKxDatabase> database = Database();
        CKxPtr<IKxGuidList> unfinished(new CKxGuidList());
        CheckResult(database->FindObjects(0, kUnfinishedRestorePoints, unfinished, nullptr));
        for (uint32_t i = 0, n = unfinished->GetCount(); i < n; ++i) {
            Guid id;
            if (Succeeded(unfinished->GetAt(i, &id)))
                IgnoreResult(RemoveRestorePointRecords(database, id)); // the next start tries again
        }
        return KX_OK;
    }));
    std::string folder;
    if (Failed(BackupFolder(&folder)))
        return;
    std::error_code error;
    namespace fs = std::filesystem;
    // Links are neither followed nor removed; a folder that cannot be read
    // is passed over.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path path = it->path();
        if (!TemporaryName(path.filename().string()) || !it->is_regular_file(error) || it->is_symlink(error))
            continue;
        // Only a file of this phone model: its header names the model.
        uint64_t offset = 0;
        if (Succeeded(ReadBackupFileHeader(path.string(), m_typeDesignator, &offset)))
            fs::remove(path, error);
        error.clear();
    }
}

void WpdBackupStorage::EndRun(const PropKey& command)
{
    if (command == kKxBackupCreateCommand)
        CountBackup(m_storageId, -1);
    // Cleared while the run still holds its place: once the next run may
    // start, a cancel is that run's, and the ending run's "done" leaves it.
    m_cancel = false;
}

Kx::Result WpdBackupStorage::Uninitialize()
{
    std::unique_ptr<WpdBackupThread> run;
    std::vector<std::unique_ptr<WpdBackupThread>> ending;
    {
        std::lock_guard<std::mutex> g(m_runLock);
        // No run starts from here on: one started while the runs below are
        // waited for (a client may ask for it from the closing report's
        // callback) would be waited for by no one.
        m_closing = true;
        run = std::move(m_run);
        ending.swap(m_endingRuns);
    }
    if (run) {
        m_cancel = true;
        run->Cancel();
        run->Join(); // a cancelled run ends at its next step; nothing is killed
    }
    for (const auto& done : ending)
        done->Join();
    if (IsRegistered()) {
        CKxPtr<IKxEngineAccess> engine;
        if (Succeeded(GetInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(engine.ResetForOutput()))) && engine)
            IgnoreResult(engine->UnregisterStorage(m_storageId)); // the storage goes either way
    }
    return CKxStorageObjectImpl::Uninitialize();
}

Kx::Result WpdBackupStorage::LoadChildren(uint32_t, IKxStorageSession*)
{
    return KX_OK; // the restore points come from the database
}

Kx::Result WpdBackupStorage::ApplyOperation(void*, CKxOperItem* item, IKxStorageSession*)
{
    if (!item)
        return EKX_INVALID_POINTER;
    return item->Kind() == 4 ? KX_OK : EKX_NOT_ALLOWED;
}

Kx::Result WpdBackupStorage::AllocateObject(Kx::Guid, uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObject** out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    *out = nullptr;
    return Guard([&]() -> Result {
        if (cls == kClassContainer && type == kTypeRestorePoint) {
            CKxPtr<WpdMyRestorePoint> point(new WpdMyRestorePoint());
            return point->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
        }
        if (cls == kClassItem && type == kTypeBackupContent && BackupCategoryName(format)) {
            CKxPtr<WpdMyBackupContent> content(new WpdMyBackupContent());
            return content->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
        }
        return KX_OK;
    });
}

Kx::Result WpdBackupStorage::GetPropInfoList(IKxPropInfoList** out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    return Guard([&] {
        CKxPtr<CKxPropInfoList> list(new CKxPropInfoList());
        CheckResult(list->Merge(WpdPropInfoStorageBackup()));
        list->Add(kKeyDefaultLibrary, 1, kTypeGuid, kReadable, u"Default library", kNoLimit, kNoLimit, 0);
        return list->QueryInterface(IID_IKxPropInfoList, reinterpret_cast<void**>(out));
    });
}

CKxPtr<IKxDatabase> WpdBackupStorage::Database()
{
    CKxPtr<IKxDatabase> database;
    CheckResult(GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(database.ResetForOutput())));
    if (!database)
        throw EKX_INVALID_POINTER;
    return database;
}

CKxPtr<IWpdManager> WpdBackupStorage::Gateway()
{
    CKxPtr<IWpdManager> gateway;
    CheckResult(GetInterface(IID_IWpdManager, reinterpret_cast<void**>(gateway.ResetForOutput())));
    if (!gateway)
        throw EKX_INVALID_POINTER;
    return gateway;
}

bool WpdBackupStorage::ReapFinishedRun()
{
    std::erase_if(m_endingRuns, [](const std::unique_ptr<WpdBackupThread>& run) {
        if (!run->Finished())
            return false;
        run->Join();
        return true;
    });
    if (!m_run)
        return true;
    if (m_run->Finished()) {
        m_run->Join();
        m_run.reset();
        return true;
    }
    if (!m_run->Ending())
        return false;
    m_endingRuns.push_back(std::move(m_run));
    return true;
}

Kx::Result WpdBackupStorage::HandleCommand(Kx::PropKey command, IKxParamList* params)
{
    if (command == kKxBackupCreateCommand || command == kKxBackupRestoreCommand) {
        // A run of this storage holds the device: the answer is busy.
        std::lock_guard<std::mutex> g(m_runLock);
        if (m_run && !m_run->Finished() && !m_run->Ending())
            return EKX_BUSY;
    }
    const Result lock = CheckDeviceLock(static_cast<IKxObject*>(this), command);
    if (Failed(lock))
        return lock;
    if (command == kKxBackupCancelCommand) {
        std::lock_guard<std::mutex> g(m_runLock);
        if (!m_run || m_run->Finished() || m_run->Ending())
            return EKX_NOT_INITIALIZED;
        m_cancel = true;
        m_run->Cancel();
        return KX_OK;
    }
    if (command == kKxBackupCreateCommand || command == kKxBackupRestoreCommand) {
        std::lock_guard<std::mutex> g(m_runLock);
        if (m_closing)
            return EKX_NOT_INITIALIZED;
        if (!ReapFinishedRun())
            return EKX_BUSY;
        m_cancel = false;
        return Guard([&] { return command == kKxBackupCreateCommand ? Create(params) : Restore(params); });
    }
    const Result r = CKxStorageObjectImpl::HandleCommand(command, params);
    return Failed(r) ? r : KX_OK;
}

Kx::Result WpdBackupStorage::Create(IKxParamList* params)
{
    if (params && params->GetCount() > 2)
        return EKX_INVALID_PARAMETER;
    BackupRunSpec spec;
    spec.command = kKxBackupCreateCommand;
    spec.family = m_family;
    std::u16string path;
    if (CKxPtr<IKxVariant> p0 = ParamOf(params, 0)) {
        if (p0->GetType() != kTypeGuidList)
            return EKX_INVALID_PARAMETER;
        CheckResult(GuidsOf(p0, &spec.categories));
    }
    if (CKxPtr<IKxVariant> p1 = ParamOf(params, 1)) {
        if (p1->GetType() != kTypeText)
            return EKX_INVALID_PARAMETER;
        path = StringOf(p1);
        if (Failed(CheckBackupPath(path, &spec.path)))
            return EKX_INVALID_PARAMETER;
    }

    // Counted from before its restore point is written until the run ends.
    CountBackup(m_storageId, 1);
    bool started = false;
    struct Uncount {
        const Guid& id;
        const bool& started;
        ~Uncount()
        {
            if (!started)
                CountBackup(id, -1);
        }
    } uncount{m_storageId, started};

    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    const int64_t seconds = ms / 1000;
    Guid id;
    CheckResult(MakeNameId(RestorePointIdText(seconds).c_str(), &id));
    CKxPtr<IKxDatabase> database = Database();
    // Only a database that definitely holds no restore point of this second
    // has one written: a look-up that failed (the database busy past its
    // wait, or closing) is that failure, never a licence to write over one.
    const Result known = Kx::Db::LookUpObject(database, id);
    if (Succeeded(known))
        return EKX_BUSY; // a restore point of this second exists: it is never replaced
    if (known != EKX_NOT_FOUND)
        return known;

    if (!spec.path.empty()) {
        // The header goes into a new file beside the target; the run's last
        // step gives it the target's name.
        const std::string header = EncodeBackupFileHeader(m_typeDesignator, m_serialNumber, ms);
        CKxPtr<CKxFileStream> file(new CKxFileStream());
        const std::u16string name = FromUtf8String(spec.path);
        if (Failed(file->Open(name.c_str(), 2, false)))
            return EKX_FILE_NO_PERMISSION;
        uint32_t len = static_cast<uint32_t>(header.size());
        const Result wrote = file->Write(&len, header.data());
        if (Failed(wrote) || len != header.size()) {
            IgnoreResult(file->Close()); // closing unflushed removes the new file
            return EKX_FILE_NO_PERMISSION;
        }
        spec.dataOffset = header.size();
        spec.file = file;
    }

    CKxPtr<WpdMyRestorePoint> point(new WpdMyRestorePoint());
    CheckResult(point->SetOid(id));
    CheckResult(point->SetName(RestorePointName(seconds).c_str()));
    CKxVariant created;
    CheckResult(created.SetDateTimeValue(seconds));
    CheckResult(point->SetProperty(kKeyCreatedTime, &created));
    CKxVariant version(u"1.0");
    CheckResult(point->SetProperty(kKeyObjectVersion, &version));
    if (!m_serialNumber.empty()) {
        CKxVariant serial(m_serialNumber.c_str());
        CheckResult(point->SetProperty(kKeyDeviceSerial, &serial));
    }
    CheckResult(InitializeChild(static_cast<IKxObject*>(point.Get())));
    // Without its size and below the unfinished parent until its backup is
    // stored: no listing shows it before.
    CheckResult(point->SetPid(kUnfinishedRestorePoints));
    CheckResult(point->SetSid(m_storageId));
    CheckResult(database->WriteObject(static_cast<IKxObject*>(point.Get()), Db::kWriteReplaceAll));
    spec.restorePoint = point;

    m_run = std::make_unique<WpdBackupThread>(this, std::move(spec));
    m_run->Start();
    started = true;
    return KX_OK;
}

Kx::Result WpdBackupStorage::Restore(IKxParamList* params)
{
    if (params && params->GetCount() > 2)
        return EKX_INVALID_PARAMETER;
    BackupRunSpec spec;
    spec.command = kKxBackupRestoreCommand;
    spec.family = m_family;
    CKxPtr<IKxVariant> p0 = ParamOf(params, 0);
    if (!p0)
        return EKX_INVALID_PARAMETER;
    if (p0->GetType() == kTypeText) {
        if (Failed(CheckBackupPath(StringOf(p0), &spec.path)))
            return EKX_INVALID_PARAMETER;
        CheckResult(ReadBackupFileHeader(spec.path, m_typeDesignator, &spec.dataOffset));
    } else if (p0->GetType() == kTypeGuid) {
        Guid id;
        CheckResult(p0->GetGuid(&id));
        if (id.IsNull())
            return EKX_INVALID_PARAMETER;
        CKxPtr<IKxObject> object;
        CheckResult(GetObject(id, object.ResetForOutput()));
        auto* point = dynamic_cast<WpdMyRestorePoint*>(object.Get());
        Guid parent;
        // A restore point whose backup never ended has nothing to restore.
        if (!point || Failed(point->GetPid(&parent)) || parent != m_storageId)
            return EKX_NOT_FOUND;
        spec.restorePoint = point;
    } else {
        return EKX_INVALID_PARAMETER;
    }
    if (CKxPtr<IKxVariant> p1 = ParamOf(params, 1)) {
        if (p1->GetType() != kTypeGuidList)
            return EKX_INVALID_PARAMETER;
        CheckResult(GuidsOf(p1, &spec.categories));
    }
    if (spec.categories.empty()) {
        if (spec.restorePoint) {
            CKxPtr<IKxDatabase> database = Database();
            CKxPtr<IKxGuidList> children(new CKxGuidList());
            CheckResult(database->FindObjects(0, OidOf(static_cast<IKxObject*>(spec.restorePoint.Get())), children,
                                              nullptr));
            for (uint32_t i = 0, n = children->GetCount(); i < n; ++i) {
                Guid child;
                CheckResult(children->GetAt(i, &child));
                CKxPtr<IKxObject> header(static_cast<IKxObject*>(new CKxGenObject()));
                Guid format;
                if (Succeeded(database->ReadObjectHeader(child, header)) && Succeeded(header->GetFormat(&format)) &&
                    !format.IsNull())
                    spec.categories.push_back(format);
            }
        } else {
            spec.categories.push_back(kBackupFull);
        }
    }
    m_run = std::make_unique<WpdBackupThread>(this, std::move(spec));
    m_run->Start();
    return KX_OK;
}

// ---- notifications ----

uint32_t WpdBackupStorage::Elapsed(const BackupRunClock& clock)
{
    const int64_t now = m_clock();
    const int64_t start = clock.start.load();
    if (start < 0)
        return 0;
    const int64_t elapsed = now - start;
    return elapsed < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(elapsed, UINT32_MAX));
}

Kx::Result WpdBackupStorage::Notify(uint32_t code, IKxParamList* params, bool cancelRunning, bool cancellable)
{
    Result answer = KX_OK;
    bool cancelled = false;
    for (const CKxPtr<IKxUnknown>& sink : SinksOf(IID_IKxCommandNotify)) {
        CKxPtr<IKxCommandNotify> listener;
        if (Failed(listener.QueryFrom(sink.Get())))
            continue;
        const Result r = listener->OnCommand({kBackupNotifySet, code}, params);
        if (r == EKX_CANCELLED)
            cancelled = true;
        else if (Failed(r) && r != EKX_INVALID_POINTER) // a listener whose session has ended
            answer = r;
    }
    // A run that is over has nothing to cancel: its report's answer must
    // not reach the next run, which may already have started.
    if (!cancellable)
        return answer;
    if (cancelled) {
        m_cancel = true;
        if (cancelRunning)
            CancelRunning();
    }
    return m_cancel.load() ? EKX_CANCELLED : answer;
}

void WpdBackupStorage::CancelRunning()
{
    // Called on the run's own threads, while the run exists.
    if (WpdBackupThread* run = m_active.load())
        run->Cancel();
}

Kx::Result WpdBackupStorage::NotifyOperationBegin(const PropKey& command, uint32_t count, BackupRunClock& clock)
{
    if (!(command == kKxBackupCreateCommand) && !(command == kKxBackupRestoreCommand))
        return EKX_NOT_SUPPORTED_TYPE;
    return Guard([&] {
        clock.start = m_clock();
        CKxPtr<CKxParamList> params(new CKxParamList());
        CheckResult(SetParam(params, 0, KeyVariant(command)));
        CheckResult(SetParam(params, 1, UInt32Variant(count)));
        return Notify(kBackupNotifyBegun, params, true);
    });
}

Kx::Result WpdBackupStorage::NotifyProgress(const PropKey& command, uint32_t value, const BackupRunClock& clock)
{
    if (!(command == kKxBackupCreateCommand) && !(command == kKxBackupRestoreCommand))
        return EKX_NOT_SUPPORTED_TYPE;
    if (m_cancel.load())
        return EKX_CANCELLED;
    return Guard([&] {
        CKxPtr<CKxParamList> params(new CKxParamList());
        CheckResult(SetParam(params, 0, KeyVariant(command)));
        CheckResult(SetParam(params, 1, UInt32Variant(value)));
        CheckResult(SetParam(params, 2, UInt32Variant(Elapsed(clock))));
        return Notify(kBackupNotifyProgress, params, true);
    });
}

Kx::Result WpdBackupStorage::NotifyOperationDone(const PropKey& command, const Guid& restorePoint,
                                                 const BackupRunClock& clock)
{
    if (!(command == kKxBackupCreateCommand) && !(command == kKxBackupRestoreCommand))
        return EKX_NOT_SUPPORTED_TYPE;
    return Guard([&] {
        CKxPtr<CKxParamList> params(new CKxParamList());
        CheckResult(SetParam(params, 0, KeyVariant(command)));
        CheckResult(SetParam(params, 1, UInt32Variant(Elapsed(clock))));
        CheckResult(SetParam(params, 2, CKxVariant(restorePoint)));
        // The cancel flag was cleared when the run gave up its place
        // (EndRun): the next run may have started and been cancelled since.
        return Notify(kBackupNotifyDone, params, false, false);
    });
}

Kx::Result WpdBackupStorage::NotifyOperationFailed(const PropKey& command, const Guid& category, const Guid& id,
                                                   Kx::Result code, const BackupRunClock& clock)
{
    if (!(command == kKxBackupCreateCommand) && !(command == kKxBackupRestoreCommand))
        return EKX_NOT_SUPPORTED_TYPE;
    return Guard([&] {
        CKxPtr<CKxParamList> params(new CKxParamList());
        CheckResult(SetParam(params, 0, KeyVariant(command)));
        CheckResult(SetParam(params, 1, CKxVariant(category)));
        CheckResult(SetParam(params, 2, CKxVariant(id)));
        CheckResult(SetParam(params, 3, UInt32Variant(static_cast<uint32_t>(code))));
        CheckResult(SetParam(params, 4, UInt32Variant(Elapsed(clock))));
        return Notify(kBackupNotifyFailed, params, true);
    });
}

} // namespace Kx::Wpd
