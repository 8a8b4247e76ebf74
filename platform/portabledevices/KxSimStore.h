#pragma once
// One simulated phone's folder on disk.
//
//   <phone>/              mode 0700, owned by the user (else never listed)
//     index               the object tree (KxSimIndex.h)
//     device-path         the device path the phone is listed under (UTF-8)
//     data/<id>           the content of each object that has data
//     res/<id>_<key>      other resources (album art, thumbnails, the icon)
//     tmp/                data being written, not yet committed
//     vendor.bin          what the phone's vendor read operations deliver
//     vendor-received.bin the data of the last vendor write that ended OK
//     faults, counters    test controls (KxSimControl.h)
//     gone                present while the phone is unplugged
//     lock                serialises changes between processes (flock)
//
// Every process that opens a phone shares one PhoneFolder per folder. A
// change takes the folder lock, first reads what other processes appended,
// then appends its own records; a reader notices another process's change
// by the index file's size and time and reads it again. Object ids are safe
// file names (KxSimIndex.h), so every file stays inside the folder; files
// are opened relative to the folder and never through a link.

#include "KxSimControl.h"
#include "KxSimIndex.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kx::Platform::pd::sim {

class PhoneFolder {
public:
    struct Listed {
        std::string folder;
        std::u16string devicePath;
    };

    // The phones below root, by folder name: folders of this user closed to
    // others, with an index and a device path, and not unplugged.
    static Status List(const std::string& root, std::vector<Listed>* out);
    // Makes a phone folder (mode 0700, which must not exist yet) holding
    // only the device object.
    static Status Create(const std::string& folder, const std::u16string& devicePath, std::string* error);
    // The process's PhoneFolder of a folder. AccessDenied for a folder that
    // is not this user's or is open to others, NotFound for no phone.
    static Status Open(const std::string& folder, std::shared_ptr<PhoneFolder>* out);

    ~PhoneFolder();
    PhoneFolder(const PhoneFolder&) = delete;
    PhoneFolder& operator=(const PhoneFolder&) = delete;

    const std::string& Folder() const { return m_folder; }
    int Fd() const { return m_fd; }

    // Runs f on the current tree (another process's changes read first).
    template <class F>
    Status Read(F f)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        const Status s = RefreshLocked(false);
        if (IsFailure(s))
            return s;
        return f(static_cast<const PhoneState&>(m_state));
    }

    // A change: under the folder lock, with the tree up to date, change
    // writes its records into the journal (and may move files into place);
    // the records are applied and appended to the index. Nothing is
    // recorded when change fails or writes no record.
    using ChangeFn = std::function<Status(const PhoneState& state, Journal* journal)>;
    Status Change(const ChangeFn& change);

    // Unplugged: the "gone" marker is there, or the folder has gone.
    bool IsGone();
    // Setting the marker is a departure: it ends every session open now.
    Status SetGone(bool gone);
    // How often the phone has left (in any process).
    uint64_t Departures() const { return m_counters.Get(kDepartureSlot); }
    // Makes text (checked by the caller) the phone's faults.
    Status WriteFaults(const std::string& text);
    Status DevicePath(std::u16string* out);
    Status SetDevicePath(const std::u16string& path);

    // Relative paths of an object's files (for openat on Fd()).
    static std::string DataFile(const std::u16string& id);
    static std::string ResourceFile(const std::u16string& id, const Kx::PropKey& key);
    // A new, empty file in tmp/ (opened for writing); *name is its relative path.
    Status NewTempFile(int* fd, std::string* name);
    // A new file in tmp/ holding everything sourceFd gives; *size its length.
    Status NewTempCopy(int sourceFd, std::string* name, uint64_t* size);
    // Moves a file of the folder into place (rename within the folder).
    Status Place(const std::string& from, const std::string& to);
    void Unlink(const std::string& name);

    SimFaults& Faults() { return m_faults; }
    SimCounters& Counters() { return m_counters; }
    // The controls (the faults file and the gone marker) are looked at
    // again when a writer of this module changed them, which it tells every
    // process through the counters file, and at least every 100 ms for
    // changes made by hand; in between a call costs no file system access.
    void LookAtControls();
    // The fault rules as the file holds them now.
    FaultRules Rules()
    {
        LookAtControls();
        return m_faults.Rules();
    }

private:
    PhoneFolder(std::string folder, int fd);
    void ControlsChanged();
    Status RefreshLocked(bool exclusive);
    Status Compact();

    const std::string m_folder;
    const int m_fd;
    int m_lockFd = -1;
    int m_appendFd = -1;
    std::mutex m_mutex;
    PhoneState m_state;
    uint64_t m_indexStamp[4] = {0, 0, 0, 0};
    uint64_t m_baseBytes = 0;
    bool m_loaded = false;
    std::atomic<uint64_t> m_tempCounter{0};
    std::atomic<uint64_t> m_seenGeneration{~0ull};
    std::atomic<int64_t> m_lastLook{0};
    std::atomic<bool> m_goneSeen{false};
    SimFaults m_faults;
    SimCounters m_counters;
};

} // namespace Kx::Platform::pd::sim
