#pragma once
// Test controls of a simulated phone: the faults it shows and the counters
// of the calls made to it.
//
// Faults are lines of the phone folder's text file "faults" (KxSimPhone
// writes it; '#' starts a comment). A back end reads the file again as soon
// as it changes, and counts every rule from that moment on.
//
//   hung                        every call answers device-hung
//   gone-after-bytes N          data moved (read or written, contents and
//                               vendor data alike) beyond N bytes: the call
//                               answers device-gone and the phone is gone
//   gone-at CALL N              the N-th call of CALL (from 1): device-gone
//   busy CALL N                 the next N calls of CALL answer busy
//   stall CALL [N]              from the N-th call of CALL (default 1) on,
//                               the call waits until Device::Cancel, Close
//                               or the phone leaving
//   short-write K               a content write takes at most K bytes (0 too)
//   zero-read-after N           content reads return 0 bytes once N bytes
//                               have been read
//   item-error CALL STATUS      each item of delete, copy, move or
//                               set-values fails with STATUS
//   refuse-format GUID STATUS   creating an object of that format fails
//   refuse-suffix SUFFIX STATUS creating an object whose file name ends so
//                               (without regard to ASCII case) fails
//   no-bulk                     Properties::GetBulk answers not-supported
//   identity-kept               the device object's values still answer
//                               on a connection the phone has left (as a
//                               driver that keeps a phone's identification)
//   bulk-never-ends             a bulk request delivers, then never ends
//   bulk-batch N                objects per bulk batch (default 16)
//   bulk-gone-after N           the phone leaves once a bulk request has
//                               delivered N batches (from 0), before the next
//   bulk-resend N               a bulk request sends each object's values
//                               N + 1 times: N rounds over every object (in
//                               turn backwards and forwards), each with its
//                               size N - round greater, then a last round of
//                               each object's id and true size alone
//   optimal-size N              preferred chunk of content streams
//                               (default 262144; 0: no preference)
//   resource-write              resource streams may be opened for writing
//                               (without it: invalid-argument, as MTP phones)
//   vendor-opcodes H,H,...      supported vendor operations (hex; default
//                               9701,9702,9703)
//   vendor-total N              announced size of a vendor read (default:
//                               the vendor blob's size)
//   vendor-optimal N            announced chunk of a vendor read (default 0)
//   vendor-chunks N,N,...       sizes of the successive vendor reads, then
//                               as asked
//   vendor-response H           response code of vendor operations (hex;
//                               default 2001)
//   vendor-accept K             a vendor write takes at most K bytes
//
// CALL names one kind of call (SimCall). STATUS is a status name
// (StatusName). Counters live in the shared file "counters", so that a test
// sees the calls of a phone opened in another process too.

#include "KxPdValues.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kx::Platform::pd::sim {

enum class SimCall : uint8_t {
    Open,
    Enum,
    GetValues,
    SetValues,
    DeleteValues,
    Supported,
    Attributes,
    Create,
    CreateWithData,
    Delete,
    Copy,
    Move,
    PersistentIds,
    Resources,
    StreamOpen,
    Read,
    Write,
    Commit,
    Bulk,
    VendorOpcodes,
    VendorCommand,
    VendorBeginRead,
    VendorBeginWrite,
    VendorRead,
    VendorWrite,
    VendorEnd,
    Services,
    ServiceOpen,
};
inline constexpr uint8_t kSimCallCount = 28;

const char* SimCallName(SimCall call);
bool ParseSimCall(std::string_view name, SimCall* out);

// Counter slots: one per call kind (its number), then these.
enum class SimCounter : uint32_t {
    BytesRead = 32,       // content and resource data read
    BytesWritten,         // content data the phone took
    DeletesRecursive,     // Content::Delete calls with recursion
    DeletesFlat,          // ... without
    VendorBytesRead,
    VendorBytesWritten,
    LastVendorOpcode,     // of ExecuteVendorCommand
    LastVendorParamCount,
    LastVendorParam0,     // ... up to LastVendorParam0 + 4
};
inline constexpr uint32_t kSimCounterSlots = 64;
// The last slot counts changes of the phone's controls (not reset).
inline constexpr uint32_t kControlGenerationSlot = kSimCounterSlots - 1;
// The one before counts the phone's departures (not reset): every session
// opened before a departure is dead from then on, as every connection to a
// real phone that left is, even when the phone is back before it calls.
inline constexpr uint32_t kDepartureSlot = kSimCounterSlots - 2;

inline constexpr uint32_t CounterSlot(SimCall call) { return static_cast<uint32_t>(call); }
inline constexpr uint32_t CounterSlot(SimCounter counter) { return static_cast<uint32_t>(counter); }

// The counters of one phone, in its shared file.
class SimCounters {
public:
    SimCounters() = default;
    ~SimCounters();
    SimCounters(const SimCounters&) = delete;
    SimCounters& operator=(const SimCounters&) = delete;

    // Maps the file (made when missing), through the phone folder's fd.
    Status Open(int folderFd);
    void Add(uint32_t slot, uint64_t n = 1);
    void Set(uint32_t slot, uint64_t value);
    uint64_t Get(uint32_t slot) const;
    void Reset();

private:
    uint64_t* m_slots = nullptr;
    void* m_map = nullptr;
};

struct FaultRules {
    struct CallCount {
        SimCall call;
        uint64_t n;
    };
    struct CallStatus {
        SimCall call;
        Status status;
    };
    struct FormatStatus {
        Kx::Guid format;
        Status status;
    };
    struct SuffixStatus {
        std::u16string suffix;
        Status status;
    };

    bool hung = false;
    std::optional<uint64_t> goneAfterBytes;
    std::vector<CallCount> goneAt;
    std::vector<CallCount> busy;
    std::vector<CallCount> stall;
    std::optional<uint64_t> shortWrite;
    std::optional<uint64_t> zeroReadAfter;
    std::vector<CallStatus> itemErrors;
    std::vector<FormatStatus> refuseFormats;
    std::vector<SuffixStatus> refuseSuffixes;
    bool noBulk = false;
    bool identityKept = false;
    bool bulkNeverEnds = false;
    uint32_t bulkBatch = 16;
    std::optional<uint32_t> bulkGoneAfter;
    uint32_t bulkResend = 0;
    uint32_t optimalSize = 262144;
    bool resourceWrite = false;
    std::vector<uint32_t> vendorOpcodes{0x9701, 0x9702, 0x9703};
    std::optional<uint64_t> vendorTotal;
    uint32_t vendorOptimal = 0;
    std::vector<uint64_t> vendorChunks;
    uint16_t vendorResponse = 0x2001;
    std::optional<uint64_t> vendorAccept;
};

// Parses a faults text; false with *error naming the line on a bad one.
bool ParseFaults(std::string_view text, FaultRules* rules, std::string* error);

// What a call meets on entry.
struct FaultDecision {
    Status status = Status::Ok; // a failure to answer at once
    bool stall = false;         // wait for a cancel first
    bool gone = false;          // the phone leaves (status is device-gone)
};

// The faults of one phone as one process sees them: the rules of the file's
// current text and what has been counted against them since it was read.
class SimFaults {
public:
    // Reads the file again when it changed (cheap when it did not).
    void Refresh(int folderFd);
    FaultDecision Enter(SimCall call);
    // A transfer of `wanted` bytes (write: content written; read: content
    // read; vendor: vendor data): *allowed is how many may move. Device-gone
    // (with *allowed bytes still moving) once the gone limit is reached.
    Status Transfer(bool write, bool vendor, uint64_t wanted, uint64_t* allowed);
    // Rules that are read, not counted.
    FaultRules Rules();
    std::optional<Status> ItemError(SimCall call);

private:
    std::mutex m_lock;
    FaultRules m_rules;
    uint64_t m_stamp[4] = {0, 0, 0, 0}; // dev, ino, size, mtime of the text read
    bool m_loaded = false;
    uint64_t m_calls[kSimCallCount] = {};
    std::vector<uint64_t> m_busyLeft;
    uint64_t m_moved = 0;
    uint64_t m_read = 0;
};

} // namespace Kx::Platform::pd::sim
