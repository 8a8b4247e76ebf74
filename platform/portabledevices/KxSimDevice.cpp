// The simulated back end: sessions, devices with their vendor operations,
// services, the listing of phone folders and their arrival and removal.

#include "KxPdBackend.h"
#include "KxPdUtil.h"
#include "KxSimBackend.h"
#include "KxSimTree.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <unistd.h>

namespace Kx::Platform::pd::sim {

namespace {

// Joins a device path and a phone's own service id into one id: GetDeviceServices builds it and
// SplitServiceId takes it apart, so both must use this mark.
constexpr char16_t kServiceMark[] = u"#service:";
constexpr char kVendorBlobFile[] = "vendor.bin";
constexpr char kVendorReceivedFile[] = "vendor-received.bin";
// As many as the counter slots from LastVendorParam0 on (40 to 44) that ExecuteVendorCommand
// fills.
constexpr size_t kMaxVendorParams = 5;

// The folder of the phone listed under devicePath.
Status FindPhone(const std::string& root, const std::u16string& devicePath, std::shared_ptr<PhoneFolder>* out)
{
    // Lists the folder anew on each call, so a phone that is no longer listed answers NotFound
    // even if its path was valid a moment ago.
    std::vector<PhoneFolder::Listed> phones;
    const Status s = PhoneFolder::List(root, &phones);
    if (IsFailure(s))
        return s;
    for (const auto& p : phones) {
        if (p.devicePath == devicePath)
            return PhoneFolder::Open(p.folder, out);
    }
    return Status::NotFound;
}

// A call made outside a session (listing a phone's services): counted and
// meeting the faults like any other, but never stalled.
Status EnterWithoutSession(PhoneFolder& phone, SimCall call)
{
    phone.LookAtControls();
    // Counted before the faults are asked, so a call refused by a rule shows in the counters too.
    phone.Counters().Add(CounterSlot(call));
    const FaultDecision d = phone.Faults().Enter(call);
    if (d.gone) {
        IgnoreStatus(phone.SetGone(true)); // the answer says gone whether or not the marker could be made
        return Status::DeviceGone;
    }
    return d.status;
}

bool SplitServiceId(const std::u16string& serviceId, std::u16string* devicePath, std::u16string* local)
{
    // Searches from the end, so a mark inside the device path stays with the path. "p1#service:2"
    // gives "p1" and "2"; whether either exists is for the caller to find out.
    const size_t at = serviceId.rfind(kServiceMark);
    if (at == std::u16string::npos)
        return false;
    *devicePath = serviceId.substr(0, at);
    *local = serviceId.substr(at + std::char_traits<char16_t>::length(kServiceMark));
    return true;
}

// A vendor-opcodes line replaces the default list: after "vendor-opcodes 9701", operation 0x9702
// is refused.
bool Supported(const FaultRules& rules, uint16_t opcode)
{
    return std::find(rules.vendorOpcodes.begin(), rules.vendorOpcodes.end(), opcode) != rules.vendorOpcodes.end();
}

// ---- device ----

class SimDevice : public Device {
public:
    // m_lock guards the session pointer and the transfers. Calls that go through the private Enter
    // copy the pointer under the lock and let go of it before they meet the faults, because a
    // stalled call may wait there for long and Cancel and Close need the lock to end it.
    explicit SimDevice(std::string root) : m_root(std::move(root)) {}
    ~SimDevice() override { IgnoreStatus(Close()); } // nothing to report to anybody

    Status Open(const std::u16string& devicePath, const ClientInfo&) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_session)
            return Status::Other; // already open
        std::shared_ptr<PhoneFolder> phone;
        Status s = FindPhone(m_root, devicePath, &phone);
        if (IsFailure(s))
            return s;
        // Kept local until the Open call has passed its faults. A failed open thus leaves the
        // device without a session, and Open can be tried again.
        auto session = std::make_shared<SimSession>(phone);
        s = session->Enter(SimCall::Open);
        if (IsFailure(s)) {
            session->Close();
            return s;
        }
        m_session = session;
        return Status::Ok;
    }

    Status Close() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Closing twice is Ok, which the destructor relies on after an explicit Close.
        if (!m_session)
            return Status::Ok;
        // Must come before the session is reset, as Drop reaches the phone folder through it to
        // remove temporary files. A write that was not ended is discarded here.
        for (auto& [context, t] : m_transfers)
            Drop(t);
        m_transfers.clear();
        // Contents handed out earlier share this session; from now on its Check answers them with
        // DeviceNotOpen.
        m_session->Close();
        m_session.reset();
        return Status::Ok;
    }

    Status Cancel() override
    {
        const auto session = Session();
        if (!session)
            return Status::DeviceNotOpen;
        // Ends only stalls already under way. A call that enters later notes the new cancel count
        // and is not affected.
        session->Cancel();
        return Status::Ok;
    }

    Status GetContent(std::shared_ptr<Content>* out) override
    {
        const auto session = Session();
        if (!session)
            return Status::DeviceNotOpen;
        // Its calls meet the phone gone, all but the kept identification.
        const Status s = session->CheckKeepingIdentity();
        if (IsSuccess(s))
            *out = MakeSimContent(session, kDeviceObjectId);
        return s;
    }

    Status GetSupportedVendorOpcodes(std::vector<uint32_t>* opcodes) override
    {
        // Cleared first, so a failed call leaves an empty list rather than an old one.
        opcodes->clear();
        std::shared_ptr<SimSession> session;
        const Status s = Enter(SimCall::VendorOpcodes, &session);
        if (IsSuccess(s))
            *opcodes = session->Phone().Rules().vendorOpcodes;
        return s;
    }

    Status ExecuteVendorCommand(uint16_t opcode, const std::vector<uint32_t>& params, VendorResponse* response) override
    {
        std::shared_ptr<SimSession> session;
        Status s = Enter(SimCall::VendorCommand, &session);
        if (IsFailure(s))
            return s;
        if (params.size() > kMaxVendorParams)
            return Status::InvalidArgument;
        SimCounters& counters = session->Phone().Counters();
        // Recorded before the support test, so a test can see an unsupported opcode too. A call
        // with more than five parameters has returned above and leaves the slots unchanged.
        counters.Set(CounterSlot(SimCounter::LastVendorOpcode), opcode);
        counters.Set(CounterSlot(SimCounter::LastVendorParamCount), params.size());
        // Writes all five slots, so nothing of an earlier command shows: {1, 2, 3} followed by {7}
        // leaves 7, 0, 0, 0, 0.
        for (size_t i = 0; i < kMaxVendorParams; ++i)
            counters.Set(CounterSlot(SimCounter::LastVendorParam0) + static_cast<uint32_t>(i),
                         i < params.size() ? params[i] : 0);
        const FaultRules rules = session->Phone().Rules();
        if (!Supported(rules, opcode))
            return Status::NotSupported;
        // Nothing is executed; the answer is the code set by the vendor-response rule, without
        // parameters.
        response->code = rules.vendorResponse;
        response->params.clear();
        return Status::Ok;
    }

    Status BeginVendorRead(uint16_t opcode, const std::vector<uint32_t>& params, VendorTransfer* transfer) override
    {
        return Begin(SimCall::VendorBeginRead, opcode, params, false, transfer);
    }

    Status BeginVendorWrite(uint16_t opcode, const std::vector<uint32_t>& params, uint64_t totalSize,
                            VendorTransfer* transfer) override
    {
        const Status s = Begin(SimCall::VendorBeginWrite, opcode, params, true, transfer);
        // Replaces the size set by Begin with the caller's own. WriteVendorData does not hold the
        // data to it.
        if (IsSuccess(s))
            transfer->totalSize = totalSize;
        return s;
    }

    // The request is cut down in turn by the chunk script, by what is left of the blob and by the
    // faults, and only what remains is read. The end of the data shows as Ok with *got 0.
    Status ReadVendorData(const std::u16string& context, void* buffer, size_t size, size_t* got) override
    {
        *got = 0;
        std::shared_ptr<SimSession> session;
        const Status s = Enter(SimCall::VendorRead, &session);
        if (IsFailure(s))
            return s;
        const FaultRules rules = session->Phone().Rules();
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_transfers.find(context);
        if (it == m_transfers.end() || it->second.write)
            return Status::InvalidArgument;
        Transfer& t = it->second;
        uint64_t wanted = size;
        // With "vendor-chunks 10,20", a blob of 100 bytes and requests of 50, successive reads
        // give 10, 20, 50 and 20 bytes, then 0.
        if (t.step < rules.vendorChunks.size())
            wanted = std::min<uint64_t>(wanted, rules.vendorChunks[t.step]);
        // Moves on with each read that gets here, even one that ends up delivering nothing.
        ++t.step;
        // The size is the one seen when the transfer began. Without a blob it is 0, so the call
        // returns below before the descriptor, then -1, is used.
        wanted = std::min<uint64_t>(wanted, t.size > t.pos ? t.size - t.pos : 0);
        uint64_t allowed = 0;
        // A read that crosses the gone limit hands over nothing: *got stays 0, although the limit
        // may have left room for some bytes.
        if (session->Phone().Faults().Transfer(false, true, wanted, &allowed) == Status::DeviceGone)
            return session->MarkGone();
        if (allowed == 0)
            return Status::Ok;
        ssize_t n;
        do {
            // Reads at the transfer's own position. The descriptor's offset stands at the end of
            // the file since Begin measured the size, so a plain read would find nothing.
            n = pread(t.fd, buffer, static_cast<size_t>(allowed), static_cast<off_t>(t.pos));
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            return Status::Other;
        // Advances by what was really read, so a short read is continued by the next call.
        t.pos += static_cast<uint64_t>(n);
        *got = static_cast<size_t>(n);
        session->Phone().Counters().Add(CounterSlot(SimCounter::VendorBytesRead), static_cast<uint64_t>(n));
        return Status::Ok;
    }

    Status WriteVendorData(const std::u16string& context, const void* data, size_t size, size_t* written) override
    {
        *written = 0;
        std::shared_ptr<SimSession> session;
        const Status s = Enter(SimCall::VendorWrite, &session);
        if (IsFailure(s))
            return s;
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_transfers.find(context);
        // A context from BeginVendorRead is refused here, just as ReadVendorData refuses one made
        // for writing.
        if (it == m_transfers.end() || !it->second.write)
            return Status::InvalidArgument;
        Transfer& t = it->second;
        uint64_t allowed = 0;
        // The transfer ends with the phone: its temporary file is removed, so incomplete data
        // never takes the place of the received file.
        if (session->Phone().Faults().Transfer(true, true, size, &allowed) == Status::DeviceGone) {
            Drop(t);
            m_transfers.erase(it);
            return session->MarkGone();
        }
        // Under "vendor-accept 4" a write of 10 bytes stores 4 and answers Ok with *written 4;
        // sending the other 6 is up to the caller.
        const Status stored = WriteFully(t.fd, data, static_cast<size_t>(allowed));
        if (IsFailure(stored))
            return stored;
        *written = static_cast<size_t>(allowed);
        session->Phone().Counters().Add(CounterSlot(SimCounter::VendorBytesWritten), allowed);
        return Status::Ok;
    }

    Status EndVendorTransfer(const std::u16string& context, VendorResponse* response) override
    {
        std::shared_ptr<SimSession> session;
        const Status s = Enter(SimCall::VendorEnd, &session);
        if (IsFailure(s))
            return s;
        const uint16_t code = session->Phone().Rules().vendorResponse;
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_transfers.find(context);
        if (it == m_transfers.end())
            return Status::InvalidArgument;
        // Taken out of the map before anything can fail, so a context ends once. From here the
        // local copy is what owns the descriptor and the temporary file.
        Transfer t = it->second;
        m_transfers.erase(it);
        Status result = Status::Ok;
        // Only the response code 0x2001, the default, keeps the data. With another code set by
        // vendor-response, Drop below removes the temporary file and the received file is not
        // touched.
        if (t.write && code == 0x2001) {
            close(t.fd);
            // Keeps Drop from closing the same number again, which another thread may have been
            // given meanwhile.
            t.fd = -1;
            // On success the temporary name is cleared so that Drop does not unlink it; on failure
            // it stays and Drop cleans up. The response is filled in either way.
            result = session->Phone().Place(t.temp, kVendorReceivedFile);
            if (IsSuccess(result))
                t.temp.clear();
        }
        Drop(t);
        response->code = code;
        response->params.clear();
        return result;
    }

private:
    // A plain value that may be copied, with no destructor to release anything: whoever takes an
    // entry out of the map must pass it to Drop exactly once.
    struct Transfer {
        bool write = false;
        int fd = -1;
        std::string temp; // a write's data until it ends OK
        // Size of the blob when a read began; stays 0 for a write.
        uint64_t size = 0;
        uint64_t pos = 0;
        size_t step = 0; // reads made, for the chunk script
    };

    // The returned pointer keeps the session alive for the running call even when Close lets go of
    // it in the meantime.
    std::shared_ptr<SimSession> Session()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_session;
    }

    Status Enter(SimCall call, std::shared_ptr<SimSession>* session)
    {
        *session = Session();
        if (!*session)
            return Status::DeviceNotOpen;
        // Runs without m_lock. When it fails *session is already set, so callers must go by the
        // status and not by the pointer.
        return (*session)->Enter(call);
    }

    // The caller holds m_lock, and m_session must still be set for the temporary file to be
    // removed. Calling it again on the same entry does nothing.
    void Drop(Transfer& t)
    {
        if (t.fd >= 0)
            close(t.fd);
        t.fd = -1;
        if (!t.temp.empty() && m_session)
            m_session->Phone().Unlink(t.temp);
        t.temp.clear();
    }

    Status Begin(SimCall call, uint16_t opcode, const std::vector<uint32_t>& params, bool write,
                 VendorTransfer* transfer)
    {
        std::shared_ptr<SimSession> session;
        Status s = Enter(call, &session);
        if (IsFailure(s))
            return s;
        if (params.size() > kMaxVendorParams)
            return Status::InvalidArgument;
        const FaultRules rules = session->Phone().Rules();
        if (!Supported(rules, opcode))
            return Status::NotSupported;
        PhoneFolder& phone = session->Phone();
        Transfer t;
        t.write = write;
        if (write) {
            s = phone.NewTempFile(&t.fd, &t.temp);
            if (IsFailure(s))
                return s;
        } else {
            // A missing blob is no error: the descriptor stays -1, the size 0, and reads deliver
            // no bytes.
            t.fd = openat(phone.Fd(), kVendorBlobFile, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (t.fd >= 0) {
                const off_t end = lseek(t.fd, 0, SEEK_END);
                t.size = end > 0 ? static_cast<uint64_t>(end) : 0;
            }
        }
        // Needed only from here on, to register the transfer; the faults and the file work above
        // run without it.
        std::lock_guard<std::mutex> g(m_lock);
        // Close does not reset the count, so a number is not used again when the same device is
        // opened once more.
        transfer->context = u"vendor-" + HexId(u'x', ++m_transferCount);
        // The rule changes only what is announced: a blob of 100 bytes under "vendor-total 500"
        // announces 500 and still delivers 100.
        transfer->totalSize = rules.vendorTotal.value_or(t.size);
        transfer->optimalBufferSize = rules.vendorOptimal;
        // The map entry now owns the descriptor and the temporary file, until EndVendorTransfer,
        // Close or a phone that goes during a write.
        m_transfers[transfer->context] = t;
        return Status::Ok;
    }

    const std::string m_root;
    std::mutex m_lock;
    std::shared_ptr<SimSession> m_session;
    std::map<std::u16string, Transfer> m_transfers;
    uint64_t m_transferCount = 0;
};

// ---- service ----

class SimPhoneService : public Service {
public:
    // Has a session of its own, apart from those of devices on the same phone, so closing such a
    // device does not close the service.
    explicit SimPhoneService(std::string root) : m_root(std::move(root)) {}
    ~SimPhoneService() override { IgnoreStatus(Close()); } // nothing to report to anybody

    Status Open(const std::u16string& serviceId, const ClientInfo&) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_session)
            return Status::Other;
        std::u16string devicePath;
        std::u16string local;
        // An id without the mark gets the same answer as one whose phone is not listed.
        if (!SplitServiceId(serviceId, &devicePath, &local))
            return Status::NotFound;
        std::shared_ptr<PhoneFolder> phone;
        Status s = FindPhone(m_root, devicePath, &phone);
        if (IsFailure(s))
            return s;
        std::u16string objectId;
        // Looked up before a session exists, so an unknown service answers NotFound without
        // counting as a ServiceOpen call.
        s = phone->Read([&](const PhoneState& state) {
            for (const SimService& each : state.Services()) {
                if (each.serviceId == local) {
                    objectId = each.objectId;
                    return Status::Ok;
                }
            }
            return Status::NotFound;
        });
        if (IsFailure(s))
            return s;
        auto session = std::make_shared<SimSession>(phone);
        // Counts and meets faults as ServiceOpen; rules for the Open call do not apply to
        // services.
        s = session->Enter(SimCall::ServiceOpen);
        if (IsFailure(s)) {
            session->Close();
            return s;
        }
        m_session = session;
        m_objectId = objectId;
        return Status::Ok;
    }

    Status Close() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_session)
            m_session->Close();
        m_session.reset();
        return Status::Ok;
    }

    Status GetContent(std::shared_ptr<Content>* out) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_session)
            return Status::DeviceNotOpen;
        // Uses the plain Check: the identity-kept rule helps a device's content, but not a service
        // on a phone that has left. The content starts at the service's object instead of the
        // device object.
        const Status s = m_session->Check();
        if (IsSuccess(s))
            *out = MakeSimContent(m_session, m_objectId);
        return s;
    }

    Status GetServiceObjectId(std::u16string* id) override
    {
        // Answered from memory without entering the session, so it is neither counted nor subject
        // to faults, and it still works after the phone has left.
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_session)
            return Status::DeviceNotOpen;
        *id = m_objectId;
        return Status::Ok;
    }

private:
    const std::string m_root;
    std::mutex m_lock;
    std::shared_ptr<SimSession> m_session;
    std::u16string m_objectId;
};

// ---- notifier ----

// Watches the phones' folder (inotify, with a rescan every half second for
// what inotify cannot see, such as the folder itself appearing) and reports
// every change of the listed device paths.
class SimNotifier : public DeviceNotifier {
public:
    explicit SimNotifier(std::string root) : m_root(std::move(root)) {}
    ~SimNotifier() override { Stop(); }

    Status Start(Callback callback) override
    {
        if (m_thread.Running())
            return Status::Unexpected;
        // Non-blocking because Run reads until nothing is left; a blocking descriptor would hang
        // the thread there. Must exist before Scan, which adds watches to it.
        m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotify < 0)
            return Status::NoResources;
        m_callback = std::move(callback);
        // Taken before the thread starts, so phones already present are not reported as arrivals.
        // After this the thread alone reads and changes the set.
        m_known = Scan();
        const Status s = m_thread.Start([this](int wake) { Run(wake); });
        if (IsFailure(s))
            CloseInotify();
        return s;
    }

    void Stop() override
    {
        // Run polls the inotify descriptor, so it is closed only once the thread has been stopped.
        if (m_thread.Stop())
            CloseInotify();
    }

private:
    void CloseInotify()
    {
        if (m_inotify >= 0)
            close(m_inotify);
        m_inotify = -1;
    }

    // Lists the phones and watches the folders that tell of changes.
    std::set<std::u16string> Scan()
    {
        constexpr uint32_t kRootEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;
        constexpr uint32_t kPhoneEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR;
        // Repeated on each scan: watching a folder again only updates its existing watch, and a
        // root that was missing earlier gets its watch once it appears. A failure is ignored
        // because the timed rescan still finds changes.
        inotify_add_watch(m_inotify, m_root.c_str(), kRootEvents);
        std::vector<PhoneFolder::Listed> phones;
        std::set<std::u16string> paths;
        if (IsFailure(PhoneFolder::List(m_root, &phones)))
            return m_known; // keep what was known rather than report everything gone
        for (const auto& p : phones)
            paths.insert(p.devicePath);
        // Unplugged phones are not listed but still watched, for their return.
        if (DIR* dir = opendir(m_root.c_str())) {
            while (const dirent* e = readdir(dir)) {
                // Skips "." and ".." together with hidden entries. IN_ONLYDIR in the mask makes
                // plain files fail to be watched.
                if (e->d_name[0] != '.')
                    inotify_add_watch(m_inotify, (m_root + "/" + e->d_name).c_str(), kPhoneEvents);
            }
            closedir(dir);
        }
        return paths;
    }

    void Run(int wake)
    {
        for (;;) {
            pollfd fds[2] = {{m_inotify, POLLIN, 0}, {wake, POLLIN, 0}};
            // A timeout is treated like an event and leads to the same rescan.
            const int r = poll(fds, 2, 500);
            // The wake descriptor is tested before anything else, so a stop request reports no
            // more changes. An interrupted poll simply scans once more.
            if ((r < 0 && errno != EINTR) || fds[1].revents != 0)
                return;
            if (fds[0].revents != 0) {
                char buffer[4096];
                // What the events say is thrown away; they only mean that it is time to look. Left
                // unread, they would make poll return at once each time.
                while (read(m_inotify, buffer, sizeof buffer) > 0) {
                }
            }
            // Compares two complete listings: from {A, B} to {B, C} reports the removal of A, then
            // the arrival of C. A phone that leaves and returns between two scans is not noticed.
            const std::set<std::u16string> now = Scan();
            for (const auto& gone : m_known) {
                if (now.count(gone) == 0)
                    m_callback(DeviceEvent::Removal, gone);
            }
            for (const auto& added : now) {
                if (m_known.count(added) == 0)
                    m_callback(DeviceEvent::Arrival, added);
            }
            m_known = now;
        }
    }

    const std::string m_root;
    int m_inotify = -1;
    Callback m_callback;
    std::set<std::u16string> m_known;
    WakeableThread m_thread; // last: stopped before the members it uses go
};

// ---- back end ----

class SimBackend : public Backend {
public:
    explicit SimBackend(std::string root) : m_root(std::move(root)) {}

    Status List(std::vector<std::u16string>* devicePaths) override
    {
        std::vector<PhoneFolder::Listed> phones;
        const Status s = PhoneFolder::List(m_root, &phones);
        // Adds to what the caller's list already holds.
        for (const auto& p : phones)
            devicePaths->push_back(p.devicePath);
        return s;
    }

    bool Owns(const std::u16string& devicePath) override
    {
        // Lists the folder on each call, so the answer holds for that moment only.
        std::vector<std::u16string> paths;
        IgnoreStatus(List(&paths)); // a folder that cannot be listed owns nothing
        return std::find(paths.begin(), paths.end(), devicePath) != paths.end();
    }

    bool OwnsService(const std::u16string& serviceId) override
    {
        std::u16string devicePath;
        std::u16string local;
        // Looks only for the phone; whether it has such a service is settled when the service is
        // opened.
        return SplitServiceId(serviceId, &devicePath, &local) && Owns(devicePath);
    }

    std::shared_ptr<Device> NewDevice() override { return std::make_shared<SimDevice>(m_root); }
    std::shared_ptr<Service> NewService() override { return std::make_shared<SimPhoneService>(m_root); }

    Status GetDeviceServices(const std::u16string& devicePath, const Kx::Guid& interfaceClass,
                             std::vector<std::u16string>* serviceIds) override
    {
        serviceIds->clear();
        std::shared_ptr<PhoneFolder> phone;
        Status s = FindPhone(m_root, devicePath, &phone);
        if (IsFailure(s))
            return s;
        s = EnterWithoutSession(*phone, SimCall::Services);
        // Tested after the call was counted and met its faults. Another interface class is no
        // error: it gives Ok and an empty list.
        if (IsFailure(s) || interfaceClass != kServiceInterfaceClass)
            return s;
        return phone->Read([&](const PhoneState& state) {
            for (const SimService& each : state.Services())
                serviceIds->push_back(devicePath + kServiceMark + each.serviceId);
            return Status::Ok;
        });
    }

    std::unique_ptr<DeviceNotifier> NewNotifier() override { return std::make_unique<SimNotifier>(m_root); }

private:
    const std::string m_root;
};

} // namespace

// ---- session ----

SimSession::~SimSession() { Close(); }

Status SimSession::Check()
{
    if (!m_open.load())
        return Status::DeviceNotOpen;
    if (m_gone.load())
        return Status::DeviceGone;
    // Once the phone was seen to have left, m_gone makes that last for this session, even if the
    // phone comes back. Wake lets stalled calls learn of it without waiting for their next look.
    if (PhoneLeft()) {
        m_gone = true;
        Wake();
        return Status::DeviceGone;
    }
    return Status::Ok;
}

Status SimSession::CheckKeepingIdentity()
{
    const Status s = Check();
    // Only DeviceGone is turned into Ok; a closed session still answers DeviceNotOpen.
    return s == Status::DeviceGone && m_phone->Rules().identityKept ? Status::Ok : s;
}

Status SimSession::Enter(SimCall call)
{
    // Read before anything else, so a Cancel that arrives between here and the wait in Stall is
    // not lost: the count then differs and Stall returns at once.
    const uint64_t generation = m_cancels.load();
    const Status s = Check();
    if (IsFailure(s))
        return s;
    // A dead session's calls are not counted, while calls that a fault rule refuses are.
    m_phone->Counters().Add(CounterSlot(call));
    const FaultDecision d = m_phone->Faults().Enter(call);
    if (d.gone)
        return MarkGone();
    if (IsFailure(d.status))
        return d.status;
    return d.stall ? Stall(generation) : Status::Ok;
}

Status SimSession::MarkGone()
{
    // Set before Wake, so that the calls it wakes find it.
    m_gone = true;
    IgnoreStatus(m_phone->SetGone(true)); // this session answers gone even when the marker cannot be made
    Wake();
    return Status::DeviceGone;
}

Status SimSession::Stall(uint64_t generation)
{
    std::unique_lock<std::mutex> g(m_waitLock);
    for (;;) {
        // With a count of 4 at entry, a Cancel makes it 5 and the call ends as Cancelled. It is
        // tested first, so a cancel wins when the session was closed as well. The loop also
        // absorbs wake-ups without a cause.
        if (m_cancels.load() != generation)
            return Status::Cancelled;
        if (!m_open.load())
            return Status::DeviceNotOpen;
        if (m_gone.load() || PhoneLeft()) {
            m_gone = true;
            return Status::DeviceGone;
        }
        // The phone leaving is seen by looking; cancel and close wake at once.
        m_wake.wait_for(g, std::chrono::milliseconds(20));
    }
}

void SimSession::Wake()
{
    // The flags are changed outside this lock. Taking it here keeps the notification from falling
    // between a waiter's tests and its wait, where it would be missed until the next look.
    std::lock_guard<std::mutex> g(m_waitLock);
    m_wake.notify_all();
}

void SimSession::Cancel()
{
    {
        std::lock_guard<std::mutex> g(m_waitLock);
        ++m_cancels;
    }
    // Sent after the lock is released, so a woken call can take it straight away.
    m_wake.notify_all();
}

void SimSession::Close()
{
    // Comes first, so that calls woken next see the session closed and new ones are refused.
    m_open = false;
    Wake();
    // Strong pointers are collected under the lock and cancelled after it is released. A Cancel
    // that came back to this session's bulk list would otherwise block on m_bulkLock. A second
    // Close finds the list empty.
    std::vector<std::shared_ptr<BulkRequest>> running;
    {
        std::lock_guard<std::mutex> g(m_bulkLock);
        for (auto& weak : m_bulk) {
            if (auto request = weak.lock())
                running.push_back(std::move(request));
        }
        m_bulk.clear();
    }
    for (auto& request : running)
        request->Cancel();
}

void SimSession::AddBulk(const std::shared_ptr<BulkRequest>& request)
{
    std::lock_guard<std::mutex> g(m_bulkLock);
    // Finished requests are cleared out on each add, which keeps the list from growing. It holds
    // weak pointers, so the session does not keep a request alive.
    m_bulk.erase(std::remove_if(m_bulk.begin(), m_bulk.end(), [](const auto& w) { return w.expired(); }),
                 m_bulk.end());
    m_bulk.push_back(request);
}

} // namespace Kx::Platform::pd::sim

namespace Kx::Platform::pd {

std::unique_ptr<Backend> CreateSimBackend(const std::string& root)
{
    // The folder is not looked at here; a missing one shows only when phones are listed.
    return std::make_unique<sim::SimBackend>(root);
}

} // namespace Kx::Platform::pd
