#include "WpdBackupThread.h"

#include "KxDatabaseIf.h"
#include "KxFileStream.h"
#include "KxGenObject.h"
#include "KxGuidList.h"
#include "KxHeaderIds.h"
#include "KxWpdLocalStores.h"
#include "KxObjectManagerItf.h"
#include "KxPropertyList.h"
#include "KxString.h"
#include "KxVariant.h"
#include "WpdBackupFile.h"
#include "WpdBackupStorage.h"
#include "WpdPhone.h"
#include "WpdMyRestorePoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace Kx::Wpd {

namespace {

constexpr uint32_t kFlushMs = 10000;
constexpr int32_t kRunEstimateMs = 120000;
constexpr int32_t kFinalGapMs = 1000;
constexpr uint32_t kLockBackup = 1;
constexpr uint32_t kLockRestore = 2;
constexpr uint32_t kLockFlags = 1;

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int32_t Clamp(int32_t v) { return std::clamp(v, 0, 100); }

} // namespace

// ---- progress ----

WpdBackupNotifier::WpdBackupNotifier(Report report, Clock clock, uint32_t tickMs)
    : m_report(std::move(report)), m_clock(clock ? std::move(clock) : Clock(SteadyMs)), m_tickMs(tickMs)
{
    m_rangeStart = m_clock();
}

WpdBackupNotifier::~WpdBackupNotifier() { Stop(); }

void WpdBackupNotifier::Start()
{
    std::lock_guard<std::mutex> g(m_stateLock);
    if (!m_thread.joinable() && !m_stop)
        m_thread = std::thread([this] { Run(); });
}

void WpdBackupNotifier::Stop()
{
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

Kx::Result WpdBackupNotifier::UpdateRange(int32_t from, int32_t to, int32_t gapMs)
{
    from = Clamp(from);
    to = Clamp(to);
    from = std::min(from, to);
    if (gapMs == 0)
        gapMs = 1000;
    return UpdateRangeEstimated(from, to, gapMs * (to - from) * 2);
}

Kx::Result WpdBackupNotifier::UpdateRangeEstimated(int32_t from, int32_t to, int32_t estimateMs)
{
    from = Clamp(from);
    to = Clamp(to);
    from = std::min(from, to);
    // A tick already on its way is heard before this range's start: the
    // reports go out one at a time, each with the range of its moment.
    std::lock_guard<std::mutex> order(m_reportLock);
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        m_justUpdated = true;
        m_rangeStart = m_clock();
        m_start = from;
        m_span = to - from;
        m_estimate = estimateMs;
    }
    m_wake.notify_all();
    return m_report(static_cast<uint32_t>(from));
}

void WpdBackupNotifier::Run()
{
    std::unique_lock<std::mutex> g(m_stateLock);
    while (!m_stop) {
        m_wake.wait_for(g, std::chrono::milliseconds(m_tickMs));
        if (m_stop)
            break;
        if (m_justUpdated) {
            m_justUpdated = false;
            continue;
        }
        // The value is taken once no other report can go out before this
        // one: a range set (and reported) in between is seen here, so a tick
        // never reports a range that was already replaced, and the reports
        // never step back.
        g.unlock();
        std::unique_lock<std::mutex> order(m_reportLock);
        g.lock();
        if (m_stop)
            break;
        if (m_justUpdated) {
            m_justUpdated = false;
            continue;
        }
        double share = 0;
        if (m_estimate > 0)
            share = std::min(1.0, static_cast<double>(m_clock() - m_rangeStart) / m_estimate);
        const auto value = static_cast<uint32_t>(m_start + m_span * std::max(0.0, share));
        // The report may cancel the run and wait for its phone call to end:
        // never with the state held. The run's phone call is not held up by
        // this report, and its next range report waits for it.
        g.unlock();
        IgnoreResult(m_report(value)); // a cancel it brings reaches the run through the storage
        order.unlock();
        g.lock();
    }
}

// ---- the run ----

WpdBackupThread::WpdBackupThread(WpdBackupStorage* storage, BackupRunSpec spec)
    : m_storage(storage), m_spec(std::move(spec))
{
}

WpdBackupThread::~WpdBackupThread()
{
    Join();
}

void WpdBackupThread::Start()
{
    static_cast<IKxObject*>(m_storage)->AddRef(); // released when the run ends
    m_thread = std::thread([this] { Run(); });
}

void WpdBackupThread::Join()
{
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    else
        m_thread.detach(); // the run let the storage go as its last step and ends right after
}

void WpdBackupThread::Cancel()
{
    m_cancel = true;
    IgnoreResult(Guard([&] {
        // No operation in progress answers a failure: the flag stops the run.
        IgnoreResult(m_storage->Gateway()->Cancel());
    }));
}

void WpdBackupThread::Run()
{
    m_storage->SetActiveRun(this);
    const PropKey command = m_spec.command;
    const Result r = Guard([&] { return RunLocked(); });
    // A new backup file that was never published goes with its stream:
    // gone before the client hears that the run is over.
    m_spec.file.Release();
    Guid id; // the restore point made, or the one restored from; a restore from a file has none
    if (Failed(r)) {
        if (command == kKxBackupCreateCommand)
            RemoveTraces();
        IgnoreResult(m_storage->NotifyOperationFailed(command, Guid(), Guid(), r, m_clock)); // the run is over either way
    } else if (m_spec.restorePoint) {
        id = OidOf(static_cast<IKxObject*>(m_spec.restorePoint.Get()));
    }
    // Everything the run holds goes before its closing report: a client that
    // hears it may start the next run at once, and the storage waits out only
    // the report itself (Ending).
    m_storage->SetActiveRun(nullptr);
    m_spec.restorePoint.Release();
    m_storage->EndRun(command);
    m_ending = true;
    IgnoreResult(m_storage->NotifyOperationDone(command, id, m_clock)); // the run is over either way
    m_finished = true;
    static_cast<IKxObject*>(m_storage)->Release();
}

Kx::Result WpdBackupThread::RunLocked()
{
    const bool create = m_spec.command == kKxBackupCreateCommand;
    if (create ? !m_spec.restorePoint : (!m_spec.restorePoint && m_spec.path.empty()))
        return EKX_INVALID_HANDLE;

    // A storage without a device access (none set: not found) runs
    // unlocked; one whose access cannot be had fails the run, which must not
    // go on without the lock that its phone may still need.
    CKxPtr<IKxDeviceAccess> access;
    const Result found = m_storage->GetInterface(IID_IKxDeviceAccess, reinterpret_cast<void**>(access.ResetForOutput()));
    if (Failed(found) && found != EKX_NOT_FOUND)
        return found;
    auto* device = dynamic_cast<IWpdPhoneRuns*>(access.Get());
    uint32_t handle = 0;
    if (device)
        CheckResult(device->Lock(create ? kLockBackup : kLockRestore, kLockFlags, &handle));
    else if (access)
        CheckResult(access->Lock());

    // From here on a cancel that finds no phone operation running is kept
    // by the gateway for the next one: a cancel that lands between the
    // run's last look at its flag and the start of the phone call still
    // stops that call before the phone is asked for anything.
    if (device)
        device->OpenVendorCancelScope();
    Result r = m_storage->NotifyOperationBegin(m_spec.command,
                                               create ? std::max<uint32_t>(1, m_spec.categories.size())
                                                      : static_cast<uint32_t>(m_spec.categories.size()),
                                               m_clock);
    if (r != EKX_CANCELLED)
        r = m_spec.family == kFamilyTirra ? Guard([&] { return Main(); }) : EKX_NOT_SUPPORTED_DEVICE;
    if (device)
        device->CloseVendorCancelScope();

    if (device)
        IgnoreResult(device->Unlock(handle)); // only this run's own hold is let go
    else if (access)
        IgnoreResult(access->Unlock()); // the same
    return r;
}

Kx::Result WpdBackupThread::Main()
{
    WpdBackupNotifier notifier(
        [this](uint32_t value) { return m_storage->NotifyProgress(m_spec.command, value, m_clock); }, nullptr);
    {
        std::lock_guard<std::mutex> g(m_notifierLock);
        m_notifier = &notifier;
    }
    notifier.Start();
    Result r = m_spec.command == kKxBackupCreateCommand ? Guard([&] { return DoBackup(); })
                                                        : Guard([&] { return DoRestore(); });
    if (Failed(r) || Cancelled()) {
        if (Cancelled())
            r = EKX_CANCELLED;
        if (m_storage->NotifyOperationFailed(m_spec.command, kBackupFull, Guid(), r, m_clock) == EKX_CANCELLED)
            r = EKX_CANCELLED;
    }
    IgnoreResult(notifier.UpdateRange(100, 100, kFinalGapMs)); // the last report; its answer changes nothing
    notifier.Stop();
    {
        std::lock_guard<std::mutex> g(m_notifierLock);
        m_notifier = nullptr;
    }
    return r;
}

Kx::Result WpdBackupThread::DoBackup()
{
    if (m_notifier->UpdateRangeEstimated(0, 99, kRunEstimateMs) == EKX_CANCELLED)
        m_cancel = true;
    if (Cancelled())
        return EKX_CANCELLED;
    if (!m_spec.restorePoint)
        return EKX_INVALID_POINTER;
    CKxPtr<IWpdManager> gateway = m_storage->Gateway();
    CKxPtr<IKxDatabase> database = m_storage->Database();

    CKxPtr<WpdMyBackupContent> content;
    CheckResult(m_spec.restorePoint->CreateContent(kBackupFull, &content));
    const Guid id = OidOf(static_cast<IKxObject*>(content.Get()));
    CKxPtr<IKxResStream> stream = m_spec.file;
    const bool toFile = !m_spec.path.empty();
    if (!toFile)
        CheckResult(database->CreateResource(id, kKxResourceContent, 0, nullptr, stream.ResetForOutput()));
    if (!stream)
        return EKX_INVALID_POINTER;

    Result r = Cancelled() ? EKX_CANCELLED : gateway->VendorOperationRead(stream);
    uint64_t size = 0;
    if (Succeeded(r) && !Cancelled() && !toFile)
        r = stream->Flush(kFlushMs);
    if (Succeeded(r))
        r = stream->GetSize(&size);
    // The size of a backup file's data leaves out the file's header.
    if (toFile)
        size = size >= m_spec.dataOffset ? size - m_spec.dataOffset : 0;
    if (Succeeded(r) && !Cancelled()) {
        if (toFile) {
            CKxPtr<CKxPropertyList> link(new CKxPropertyList());
            CKxVariant url(FromUtf8String(m_spec.path).c_str());
            CheckResult(link->SetValue(kKeyResourceUrl, &url));
            r = database->CreateResource(id, kKxResourceContent, 0, link, nullptr);
        }
        CKxVariant objectSize(size);
        if (Succeeded(r))
            r = content->SetProperty(kKeyObjectSize, &objectSize);
        if (Succeeded(r))
            r = database->WriteObject(static_cast<IKxObject*>(content.Get()), Db::kWriteReplaceAll);
        if (Succeeded(r))
            r = m_spec.restorePoint->AddObjectSize(size);
        if (Succeeded(r))
            r = m_spec.restorePoint->AddObjectSize(0);
        // The file takes its name when everything else is stored. Once it
        // has, the earlier file of that name is gone and the run is
        // complete: a cancel after this point changes nothing.
        if (Succeeded(r) && toFile && !Cancelled()) {
            r = stream->Flush(kFlushMs);
            if (Succeeded(r))
                m_complete = true;
        }
        // The restore point lists from now on.
        if (Succeeded(r) && !Cancelled()) {
            r = m_spec.restorePoint->Publish(m_storage->StorageId());
            if (Succeeded(r))
                m_complete = true;
        }
    }
    // A file stream closed without its publishing flush removes its new file.
    const Result closed = stream->Close();
    if (Succeeded(r) && Failed(closed))
        r = closed;
    m_spec.file.Release();
    if (Failed(r) || Cancelled()) {
        IgnoreResult(database->DeleteResource(id, kKxResourceContent)); // may never have been made
        IgnoreResult(database->DeleteObject(0, id)); // the same
        return Cancelled() ? EKX_CANCELLED : r;
    }
    // The data is stored and the restore point lists: the progress shows it
    // before the run ends. A client that answers with a cancel is too late.
    IgnoreResult(m_notifier->UpdateRangeEstimated(99, 99, kRunEstimateMs));
    return KX_OK;
}

Kx::Result WpdBackupThread::SendStream(IKxResStream* stream, uint64_t size)
{
    if (size > UINT32_MAX)
        return EKX_OUT_OF_RANGE;
    if (m_cancel.load())
        return KX_OK;
    return m_storage->Gateway()->VendorOperationWrite(stream, static_cast<uint32_t>(size));
}

namespace {

// A backup file read from a descriptor opened without following links: the
// stream reads it from the start, so the header is read and dropped before
// the data goes out, a chunk at a time.
class BackupFileSource : public CKxFileStream {
public:
    // Takes `fd` (closed with the stream, also on failure).
    Kx::Result OpenDescriptor(int fd)
    {
        if (!m_device.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return EKX_FILE_OPENING_FAILED;
        }
        return KX_OK;
    }

    Kx::Result Skip(uint64_t count)
    {
        std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(count, 4096)));
        while (count > 0) {
            uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), count));
            const Result r = Read(&len, buffer.data(), 0);
            if (Failed(r) || len == 0)
                return Failed(r) && r != EKX_NO_DATA ? r : EKX_FILE_OPENING_FAILED;
            count -= len;
        }
        return KX_OK;
    }

protected:
    ~BackupFileSource() override = default;
};

} // namespace

Kx::Result WpdBackupThread::SendFile(const std::string& path)
{
    // The header is read again: the file may have changed since the command.
    uint64_t offset = 0;
    CheckResult(ReadBackupFileHeader(path, m_storage->TypeDesignator(), &offset));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return EKX_FILE_OPENING_FAILED;
    CKxPtr<BackupFileSource> source(new BackupFileSource());
    CheckResult(source->OpenDescriptor(fd));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) < offset)
        return EKX_FILE_OPENING_FAILED;
    const uint64_t size = static_cast<uint64_t>(st.st_size) - offset;
    if (size > UINT32_MAX)
        return EKX_OUT_OF_RANGE;
    // The data after the header goes out as it is read, never the header.
    CheckResult(source->Skip(offset));
    const Result r = SendStream(source, size);
    IgnoreResult(source->Close()); // read only: nothing to keep
    return r;
}

Kx::Result WpdBackupThread::DoRestore()
{
    if (m_notifier->UpdateRangeEstimated(0, 99, kRunEstimateMs) == EKX_CANCELLED)
        m_cancel = true;
    if (m_cancel.load())
        return EKX_CANCELLED;
    CKxPtr<IWpdManager> gateway = m_storage->Gateway();
    if (m_cancel.load())
        return KX_OK;
    if (!m_spec.restorePoint) {
        if (m_spec.path.empty())
            return EKX_INVALID_PARAMETER;
        return SendFile(m_spec.path);
    }
    CKxPtr<IKxDatabase> database = m_storage->Database();
    CKxPtr<IKxGuidList> children(new CKxGuidList());
    CheckResult(database->FindObjects(0, OidOf(static_cast<IKxObject*>(m_spec.restorePoint.Get())), children,
                                      nullptr));
    for (uint32_t i = 0, n = children->GetCount(); i < n && !m_cancel.load(); ++i) {
        Guid id;
        CheckResult(children->GetAt(i, &id));
        CKxPtr<IKxObject> header(static_cast<IKxObject*>(new CKxGenObject()));
        Guid format;
        if (Failed(database->ReadObjectHeader(id, header)) || Failed(header->GetFormat(&format)) ||
            format != kBackupFull)
            continue;
        // A backup into a file keeps only a link to it: the file's data
        // after its header is what goes back, never the header.
        CKxPtr<IKxPropertyList> properties;
        if (Succeeded(database->GetResourceProperties(id, kKxResourceContent, properties.ResetForOutput())) &&
            properties) {
            CKxPtr<IKxVariant> url;
            if (Succeeded(properties->GetValue(kKeyResourceUrl, url.ResetForOutput())) && url &&
                url->GetType() == 30) {
                CKxPtr<IKxString> text;
                CheckResult(url->GetString(text.ResetForOutput()));
                std::string path;
                CheckResult(CheckBackupPath(text && text->GetBuffer() ? text->GetBuffer() : u"", &path));
                return SendFile(path);
            }
        }
        CKxPtr<IKxResStream> stream;
        CheckResult(database->OpenResourceStream(id, kKxResourceContent, 1, stream.ResetForOutput()));
        uint64_t size = 0;
        Result r = stream->GetSize(&size);
        if (Succeeded(r))
            r = SendStream(stream, size);
        IgnoreResult(stream->Close()); // read only: nothing to keep
        return r;
    }
    return m_cancel.load() ? KX_OK : EKX_NOT_FOUND;
}

void WpdBackupThread::RemoveTraces()
{
    if (!m_spec.restorePoint)
        return;
    IgnoreResult(Guard([&] {
        const Guid id = OidOf(static_cast<IKxObject*>(m_spec.restorePoint.Get()));
        CKxPtr<IKxObjectManager> manager;
        if (Succeeded(m_storage->QueryInterface(IID_IKxObjectManager, reinterpret_cast<void**>(manager.ResetForOutput()))) &&
            manager)
            IgnoreResult(manager->DeleteObject(nullptr, id, 0)); // the database delete below stands in
        // What is left stays below the unfinished parent: the storage's next
        // start removes it.
        return RemoveRestorePointRecords(m_storage->Database(), id);
    }));
}

} // namespace Kx::Wpd
