#include "KxFileSystemService.h"

#include "KxDatabaseLookup.h"
#include "KxFileSystemIds.h"
#include "KxFileSystemStorage.h"
#include "KxFileTypes.h"
#include "KxFsHelpers.h"
#include "KxParamList.h"
#include "KxLogger.h"
#include "KxStorageSessionItf.h"
#include "KxTransactionScope.h"
#include "KxVariant.h"
#include "KxVolumes.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace Kx::FileSystem;

namespace {

// Flag of an enumeration the service does not serve.
constexpr uint32_t kEnumOptUnsupported = 0x80;
// What the service asks of a drive's refresh: its state, read again.
constexpr uint32_t kDriveRefreshFlags = 3;

// The drives of the mount table as one text: two listings read the same
// table when their texts are equal.
std::string TableText(const std::vector<Kx::Platform::Volume>& volumes)
{
    std::string text;
    for (const Kx::Platform::Volume& v : volumes) {
        for (const std::string* field : {&v.mountPoint, &v.root, &v.source, &v.fsType, &v.options, &v.superOptions}) {
            text += *field;
            text += '\0';
        }
        text += std::to_string(v.major) + ':' + std::to_string(v.minor) + '\n';
    }
    return text;
}

} // namespace

Kx::Result CKxFileSystemService::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        // The same id on every machine: the service's class id.
        Kx::CheckResult(SetOid(kFileSystemServiceClassId));
        Kx::CheckResult(SetType(kFileServiceTypeId));
        Kx::CheckResult(SetFormat(kLocalFormatId));
        Kx::CheckResult(SetName(kFileServiceName));
        return CKxServiceObject::Initialize();
    });
}

Kx::Result CKxFileSystemService::Uninitialize()
{
    return Kx::Guard([&] { return CKxServiceObject::Uninitialize(); });
}

Kx::Result CKxFileSystemService::AddDrive(const Kx::Guid& id, const QString& path, const std::string& identity,
                                          IKxStorageSession* session)
{
    CKxPtr<CKxFileSystemStorage> drive(new CKxFileSystemStorage());
    Kx::CheckResult(drive->SetOid(id));
    drive->SetDrivePath(path);
    CKxPtr<IKxObject> object(static_cast<IKxObject*>(drive.Get()));
    Kx::Result r = InitializeChild(object);
    if (Kx::Failed(r))
        return r;
    if (!identity.empty()) {
        const QString text = QString::fromUtf8(identity);
        CKxPtr<CKxVariant> value(new CKxVariant());
        r = value->SetText(reinterpret_cast<const char16_t*>(text.utf16()));
        if (Kx::Succeeded(r))
            r = object->SetPropertyImpl(kKeyMountUniqueId, value, Kx::kPropFlagsPublic);
    }
    if (Kx::Succeeded(r))
        r = object->Refresh(kDriveRefreshFlags);
    if (Kx::Succeeded(r))
        r = session->AddObject(object, 0);
    // A drive that is not listed takes back what its initialisation set up
    // (its registration with the engine, its store and database).
    if (Kx::Failed(r))
        Kx::IgnoreResult(object->Uninitialize()); // the drive's own failure is the answer
    return r;
}

Kx::Result CKxFileSystemService::LoadChildren(uint32_t options, IKxStorageSession* session)
{
    if (!session)
        return Kx::EKX_INVALID_POINTER;
    if (options & kEnumOptUnsupported)
        return Kx::EKX_NOT_SUPPORTED;
    return Kx::Guard([&]() -> Kx::Result {
        {
            // Until this listing ends, a look-up lists the drives itself
            // (and so waits for this one) rather than trust the last.
            std::lock_guard<std::mutex> lock(m_listedLock);
            m_listed = false;
        }
        std::vector<Kx::Platform::Volume> volumes;
        Kx::CheckResult(Kx::Platform::ListVolumes(&volumes));
        std::set<QString> passedOver;
        for (const Kx::Platform::Volume& volume : volumes) {
            const QString path = QString::fromUtf8(volume.mountPoint);
            if (path.toUtf8().toStdString() != volume.mountPoint) {
                Kx::Logger().AppendText("MyFiles: drive left out, its mount point is not UTF-8:")
                    .AppendText(path.toUtf8().constData());
                passedOver.insert(path);
                continue;
            }
            Kx::Guid id;
            if (Kx::Failed(Kx::MakeNameId(reinterpret_cast<const char16_t*>(path.utf16()), &id))) {
                passedOver.insert(path);
                continue;
            }
            Kx::Result r = Kx::KX_OK;
            if (session->IsKnownObject(id)) {
                CKxPtr<IKxObject> drive;
                r = session->GetObject(id, drive.ResetForOutput(), nullptr);
                if (Kx::Succeeded(r) && drive && Kx::Failed(drive->Refresh(kDriveRefreshFlags))) {
                    r = session->DeleteObject(id, 0);
                    passedOver.insert(path);
                }
            } else {
                std::string identity;
                r = Kx::Platform::MountIdentity(volume, &identity);
                if (Kx::Succeeded(r))
                    r = AddDrive(id, path, identity, session);
                if (Kx::Failed(r))
                    passedOver.insert(path);
            }
            // One drive's failure leaves the others; a cancel ends the pass.
            if (r == Kx::EKX_CANCELLED)
                return r;
        }
        std::string table = TableText(volumes);
        std::lock_guard<std::mutex> lock(m_listedLock);
        m_listed = true;
        m_listedTable = std::move(table);
        m_passedOver = std::move(passedOver);
        return Kx::KX_OK;
    });
}

Kx::Result CKxFileSystemService::HandleCommand(Kx::PropKey command, IKxParamList* params)
{
    if (!(command == kCommandObjectByPath))
        return Kx::EKX_NOT_SUPPORTED;
    if (!params)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<IKxVariant> value;
        Kx::Result r = params->GetParam(kParamPath, value.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        if (!value)
            return Kx::EKX_INVALID_PARAMETER;
        CKxPtr<IKxString> path;
        r = value->GetString(path.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        CKxPtr<IKxObject> found;
        r = GetObjectByPath(path, found.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        CKxPtr<CKxVariant> answer(new CKxVariant());
        Kx::CheckResult(answer->SetObject(found));
        return params->SetParam(kParamObject, answer);
    });
}

Kx::Result CKxFileSystemService::FindDrive(const QString& mountPoint, CKxPtr<IKxObject>& out)
{
    // A drive's id is the name-based id of its mount point, as the listing
    // gives it.
    Kx::Guid id;
    Kx::Result r = Kx::MakeNameId(Utf16(mountPoint), &id);
    if (Kx::Failed(r))
        return r;
    switch (AsLastListed(mountPoint)) {
    case Listed::PassedOver:
        // Listing every drive again for it would pass it over again, and
        // cost what a caller repeating the look-up could make without end.
        return Kx::EKX_NOT_FOUND;
    case Listed::AsNow:
        r = CKxEnumObject::GetObject(id, out.ResetForOutput());
        if (r != Kx::EKX_NOT_FOUND)
            return r;
        break; // the listing may still be storing what it found
    case Listed::NotSince:
        // The mount table moved since: the drive the store holds for this
        // mount point may be one a listing would now let go.
        break;
    }
    // The drives are listed afresh. A refresh loads them under the
    // listing's lock, so a look-up that comes while another thread's
    // listing is still loading waits for it, where a plain listing could
    // answer the store it met.
    CKxEnumContext* ctx = nullptr;
    r = EnumObjectsBegin(Kx::kEnumOptRefresh, nullptr, nullptr, &ctx);
    if (Kx::Failed(r))
        return r;
    Kx::IgnoreResult(EnumObjectsEnd(ctx)); // the listing's work is done; only its context goes
    return CKxEnumObject::GetObject(id, out.ResetForOutput());
}

CKxFileSystemService::Listed CKxFileSystemService::AsLastListed(const QString& mountPoint)
{
    std::string listedTable;
    bool passedOver = false;
    {
        std::lock_guard<std::mutex> lock(m_listedLock);
        if (!m_listed)
            return Listed::NotSince;
        listedTable = m_listedTable;
        passedOver = m_passedOver.count(mountPoint) != 0;
    }
    std::vector<Kx::Platform::Volume> volumes;
    // A table that cannot be read is no proof: the drives are listed.
    if (Kx::Failed(Kx::Platform::ListVolumes(&volumes)) || TableText(volumes) != listedTable)
        return Listed::NotSince;
    return passedOver ? Listed::PassedOver : Listed::AsNow;
}

Kx::Result CKxFileSystemService::ResolvePath(const QString& text, IKxObject** out)
{
    const auto trimmed = [](QString path) {
        if (path.size() > 1 && path.endsWith(u'/'))
            path.chop(1);
        return path;
    };
    // A path written with "/" may name a file or folder whose name holds a
    // backslash (a plain character in a Linux name): what is there under
    // the text as written is what it names. Otherwise, and for a path
    // written with backslashes, each backslash separates levels.
    QString given = trimmed(text);
    if (!given.startsWith(u'/') || !given.contains(u'\\') || !QFileInfo::exists(given)) {
        given = text;
        given.replace(u'\\', u'/');
        given = trimmed(given);
    }
    if (given.isEmpty())
        return Kx::EKX_INVALID_PARAMETER;
    const QFileInfo info(given);
    const QString working = info.canonicalFilePath();
    if (working.isEmpty())
        return Kx::EKX_NOT_FOUND;

    // The drive that holds the path must be one this service lists.
    Kx::Platform::Volume volume;
    const std::string native = working.toUtf8().toStdString();
    if (Kx::Failed(Kx::Platform::VolumeOf(native, &volume)))
        return Kx::EKX_NOT_FOUND;
    const QString mountPoint = QString::fromUtf8(volume.mountPoint);
    CKxPtr<IKxObject> drive;
    Kx::Result r = FindDrive(mountPoint, drive);
    if (Kx::Failed(r))
        return r;
    if (working == mountPoint) {
        *out = drive.Detach();
        return Kx::KX_OK;
    }

    CKxPtr<IKxDatabase> db;
    r = DatabaseOf(drive, db);
    if (Kx::Failed(r))
        return r;
    // Only levels the database definitely lacks are recorded anew: a look-up
    // that failed (the database busy past its wait, or closing) is the
    // answer, never a licence to give a recorded path a fresh id.
    Kx::Guid known;
    if (!Kx::Db::KeyIsFree(db->FindObjectByKey(Utf16(working), &known))) {
        // A key without its record (the records' commit was refused after
        // the keys' went through) is recorded below under its own id.
        r = GetObject(known, out);
        if (r != Kx::EKX_NOT_FOUND)
            return r;
    }

    CKxPtr<IKxObjectAllocator> allocator;
    r = drive->QueryInterface(IID_IKxObjectAllocator, reinterpret_cast<void**>(allocator.ResetForOutput()));
    if (Kx::Failed(r))
        return r;
    const bool targetIsFolder = info.isDir();
    const QStringList parts = working.mid(mountPoint.size()).split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return Kx::EKX_INVALID_PARAMETER;
    // The keys of the levels the database lacks are recorded first (an
    // object finds its path by its key), then each level's object is made
    // and the records of all levels are written: two transactions for the
    // whole path, not a commit (and its syncs) per key and per level.
    struct Level {
        QString key;
        Kx::Guid id;
        bool fresh = false;
    };
    std::vector<Level> levels;
    levels.reserve(static_cast<size_t>(parts.size()));
    QString current = mountPoint;
    for (const QString& part : parts) {
        if (!current.endsWith(u'/'))
            current += u'/';
        current += part;
        Level level;
        level.key = current;
        level.fresh = Kx::Db::KeyIsFree(db->FindObjectByKey(Utf16(current), &level.id));
        if (level.fresh)
            level.id = NewRandomId();
        levels.push_back(std::move(level));
    }
    const auto inOneTransaction = [&](const std::function<Kx::Result()>& body) -> Kx::Result {
        CKxTransactionScope transaction(db);
        Kx::Result done = transaction.Begin();
        if (Kx::Failed(done))
            return done;
        done = Kx::Guard(body);
        if (Kx::Succeeded(done))
            done = transaction.Commit();
        if (Kx::Failed(done))
            Kx::IgnoreResult(transaction.Rollback()); // the failure is the answer
        return done;
    };
    if (std::any_of(levels.begin(), levels.end(), [](const Level& l) { return l.fresh; })) {
        r = inOneTransaction([&]() -> Kx::Result {
            // Another caller may have recorded a level since it was looked
            // up: inside the transaction no other call lands, so a key found
            // now is taken, never given a second id.
            for (Level& level : levels) {
                if (!level.fresh)
                    continue;
                Kx::Guid recorded;
                if (!Kx::Db::KeyIsFree(db->FindObjectByKey(Utf16(level.key), &recorded)))
                    level.id = recorded;
                else
                    Kx::CheckResult(db->SetObjectKey(Utf16(level.key), level.id));
            }
            return Kx::KX_OK;
        });
        if (Kx::Failed(r))
            return r;
    }
    std::vector<CKxPtr<IKxObject>> objects;
    objects.reserve(levels.size());
    Kx::Guid parentId = OidOfObject(drive);
    for (size_t i = 0; i < levels.size(); ++i) {
        const QString& path = levels[i].key;
        const Kx::Guid& id = levels[i].id;
        const bool folder = i + 1 < levels.size() || targetIsFolder;
        CKxPtr<IKxObject> object;
        r = allocator->AllocateObject(id, folder ? Kx::kClassContainer : Kx::kClassItem,
                                      folder ? kTypeFolder : kTypeFile, Kx::Guid(), object.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        if (!object)
            return Kx::EKX_INVALID_POINTER;
        Kx::CheckResult(object->SetOid(id));
        // A file takes the type of its suffix, as the listing gives it.
        if (!folder)
            Kx::CheckResult(object->SetType(FileTypes().TypeForSuffix(Kx::Guid(), QFileInfo(path).suffix())));
        r = allocator->InitializeObject(object);
        if (Kx::Failed(r))
            return r;
        Kx::CheckResult(object->SetName(Utf16(folder ? QDir(path).dirName() : QFileInfo(path).fileName())));
        Kx::CheckResult(object->SetPid(parentId));
        r = object->Refresh(3);
        if (Kx::Failed(r))
            return r;
        parentId = id;
        objects.push_back(std::move(object));
    }
    r = inOneTransaction([&]() -> Kx::Result {
        for (const CKxPtr<IKxObject>& object : objects)
            Kx::CheckResult(db->WriteObject(object, Kx::Db::kWriteReplaceAll));
        return Kx::KX_OK;
    });
    if (Kx::Failed(r))
        return r;
    *out = objects.back().Detach();
    return Kx::KX_OK;
}

Kx::Result CKxFileSystemService::GetObjectByPath(IKxString* path, IKxObject** out)
{
    if (!path || !out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    return Kx::Guard([&] {
        return ResolvePath(QString::fromUtf16(path->GetBuffer(), static_cast<qsizetype>(path->GetLength())), out);
    });
}

Kx::Result CKxFileSystemService::GetObject(Kx::Guid id, IKxObject** out)
{
    return Kx::Guard([&] { return CKxServiceObject::GetObject(id, out); });
}
