/*
 * Keeps the counters and the fault rules behind a simulated phone. Counters sit in a mapped file
 * shared between processes; they are dropped or read as 0 until Open has succeeded. Fault rules
 * come from a text: Refresh parses it when the file's stamp changes and restarts the tallies, then
 * Enter judges calls and Transfer judges byte counts against the rules. Rules, tallies and stamp
 * change together under one mutex, so a call never meets new rules with old counts. The tallies
 * belong to one process, unlike the counters.
 */
#include "KxSimControl.h"

#include "KxString.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx::Platform::pd::sim {

namespace {

// Indexed by the number of SimCall, so the order must follow the enum: "read" is entry 15, as
// SimCall::Read is. An entry left out would be a null pointer that ParseSimCall then compares
// with.
const char* const kCallNames[kSimCallCount] = {
    "open",         "enum",           "get-values",        "set-values",         "delete-values", "supported",
    "attributes",   "create",         "create-data",       "delete",             "copy",          "move",
    "persistent-ids", "resources",    "stream-open",       "read",               "write",         "commit",
    "bulk",         "vendor-opcodes", "vendor-command",    "vendor-begin-read",  "vendor-begin-write",
    "vendor-read",  "vendor-write",   "vendor-end",        "services",           "service-open",
};

constexpr char kCountersFile[] = "counters";
constexpr char kFaultsFile[] = "faults";
// Eight characters without a terminating zero, so sizeof gives exactly the bytes to compare and
// copy.
constexpr char kCountersMagic[8] = {'K', 'X', 'S', 'I', 'M', 'C', 'N', 'T'};
// Room for the 64 bytes before the slots and 64 slots of 8 bytes, which end at byte 576.
constexpr size_t kCountersBytes = 4096;
// A larger faults file is not read at all and counts as no rules.
constexpr size_t kMaxFaultsBytes = 1 << 20;

// Splits at runs of blanks and tabs. The words are views into the line, so the text must outlive
// them.
std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t')
            ++j;
        // Blanks at the end of the line leave j equal to i; no empty word is made of them.
        if (j > i)
            out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// The whole text must be a number: a sign, a blank, a 0x prefix or an overflow fails. *out may be
// changed even then: "12a" stores 12 and answers false.
bool Number(std::string_view text, uint64_t* out, int base = 10)
{
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
    return ec == std::errc() && end == text.data() + text.size();
}

bool NumberList(std::string_view text, std::vector<uint64_t>* out, int base = 10)
{
    out->clear();
    size_t start = 0;
    // With <= the piece after a last comma is looked at too: "5," comes back with start 2, finds
    // an empty piece and fails. "5" alone moves start to 2, past its size of 1, and ends.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        uint64_t v = 0;
        if (!Number(text.substr(start, comma - start), &v, base))
            return false;
        out->push_back(v);
        start = comma + 1;
    }
    return true;
}

} // namespace

const char* SimCallName(SimCall call)
{
    const auto i = static_cast<uint8_t>(call);
    return i < kSimCallCount ? kCallNames[i] : "unknown";
}

// Names match exactly, case included; *out is left alone when none does.
bool ParseSimCall(std::string_view name, SimCall* out)
{
    for (uint8_t i = 0; i < kSimCallCount; ++i) {
        if (name == kCallNames[i]) {
            *out = static_cast<SimCall>(i);
            return true;
        }
    }
    return false;
}

// ---- counters ----

SimCounters::~SimCounters()
{
    // Only this mapping goes. The file keeps its counts for the next opener.
    if (m_map != nullptr)
        munmap(m_map, kCountersBytes);
}

Status SimCounters::Open(int folderFd)
{
    // There is no O_TRUNC, so counts of earlier openers stay. O_NOFOLLOW makes a symbolic link
    // under this name fail the open.
    const int fd = openat(folderFd, kCountersFile, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Status::AccessDenied;
    struct stat st {};
    Status result = Status::Ok;
    // Checked on the open descriptor, before the file is resized or mapped, so it is the very file
    // that gets used.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        // Only a shorter file is resized, which adds zeros and loses no count. Touching a mapped
        // page beyond the end of the file would raise SIGBUS.
        result = Status::AccessDenied;
    } else if (static_cast<size_t>(st.st_size) < kCountersBytes && ftruncate(fd, kCountersBytes) != 0) {
        result = Status::DiskFull;
    } else {
        void* map = mmap(nullptr, kCountersBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            result = Status::NoResources;
        } else {
            m_map = map;
            auto* bytes = static_cast<char*>(map);
            // A fresh file is all zeros: mark it. Two openers marking at once
            // write the same bytes.
            if (std::memcmp(bytes, kCountersMagic, sizeof kCountersMagic) != 0)
                std::memcpy(bytes, kCountersMagic, sizeof kCountersMagic);
            // A mapping starts on a page boundary, so offset 64 is aligned for the 64-bit atomics
            // used on the slots.
            m_slots = reinterpret_cast<uint64_t*>(bytes + 64);
        }
    }
    // The mapping stays valid without the descriptor.
    close(fd);
    return result;
}

// The add is atomic on the shared memory, so callers adding at once lose nothing. Relaxed order is
// enough, as no other data is published through a slot. A slot from 64 on is ignored.
void SimCounters::Add(uint32_t slot, uint64_t n)
{
    if (m_slots != nullptr && slot < kSimCounterSlots)
        std::atomic_ref<uint64_t>(m_slots[slot]).fetch_add(n, std::memory_order_relaxed);
}

void SimCounters::Set(uint32_t slot, uint64_t value)
{
    if (m_slots != nullptr && slot < kSimCounterSlots)
        std::atomic_ref<uint64_t>(m_slots[slot]).store(value, std::memory_order_relaxed);
}

// A 0 can also mean that nothing is mapped or that the slot is out of range.
uint64_t SimCounters::Get(uint32_t slot) const
{
    if (m_slots == nullptr || slot >= kSimCounterSlots)
        return 0;
    return std::atomic_ref<uint64_t>(m_slots[slot]).load(std::memory_order_relaxed);
}

void SimCounters::Reset()
{
    // Clears slots 0 to 61 and stops before the departure slot (62) and the control generation
    // (63), which must go on counting.
    for (uint32_t i = 0; i < kDepartureSlot; ++i)
        Set(i, 0);
}

// ---- fault rules ----

bool ParseFaults(std::string_view text, FaultRules* rules, std::string* error)
{
    // Filled here and moved to *rules only at the end, so a bad line leaves the caller's rules as
    // they were. For single values a later line wins; busy, stall and the other list rules add up.
    FaultRules r;
    size_t lineNo = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNo;
        // The mark cuts even inside a word, so no argument can contain '#'.
        if (const size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::vector<std::string_view> w = Words(line);
        if (w.empty())
            continue;
        auto bad = [&](const char* why) {
            if (error)
                *error = "line " + std::to_string(lineNo) + " (" + std::string(w[0]) + "): " + why;
            return false;
        };
        const std::string_view op = w[0];
        uint64_t n = 0;
        SimCall call{};
        Status status{};
        // A flag takes no argument: "hung 1" falls through to the last branch and is refused.
        if (op == "hung" && w.size() == 1) {
            r.hung = true;
        } else if (op == "no-bulk" && w.size() == 1) {
            r.noBulk = true;
        } else if (op == "identity-kept" && w.size() == 1) {
            r.identityKept = true;
        } else if (op == "bulk-never-ends" && w.size() == 1) {
            r.bulkNeverEnds = true;
        } else if (op == "resource-write" && w.size() == 1) {
            r.resourceWrite = true;
        } else if (op == "gone-after-bytes" || op == "short-write" || op == "zero-read-after" || op == "bulk-batch" ||
                   op == "bulk-gone-after" || op == "bulk-resend" || op == "optimal-size" || op == "vendor-total" || op == "vendor-optimal" || op == "vendor-accept") {
            if (w.size() != 2 || !Number(w[1], &n))
                return bad("needs one number");
            // The order of this chain matters. The five 64-bit rules come first, then the range
            // test stops larger numbers before the 32-bit casts: "gone-after-bytes 5000000000" is
            // taken, "optimal-size 5000000000" is refused.
            if (op == "gone-after-bytes")
                r.goneAfterBytes = n;
            else if (op == "short-write")
                r.shortWrite = n;
            else if (op == "zero-read-after")
                r.zeroReadAfter = n;
            else if (op == "vendor-total")
                r.vendorTotal = n;
            else if (op == "vendor-accept")
                r.vendorAccept = n;
            else if (n > UINT32_MAX || (op == "bulk-batch" && n == 0))
                return bad("number out of range");
            else if (op == "bulk-batch")
                r.bulkBatch = static_cast<uint32_t>(n);
            else if (op == "bulk-gone-after")
                r.bulkGoneAfter = static_cast<uint32_t>(n);
            else if (op == "bulk-resend" && n > 64)
                return bad("number out of range");
            else if (op == "bulk-resend")
                r.bulkResend = static_cast<uint32_t>(n);
            else if (op == "optimal-size")
                r.optimalSize = static_cast<uint32_t>(n);
            else
                r.vendorOptimal = static_cast<uint32_t>(n);
        } else if (op == "gone-at" || op == "busy" || op == "stall") {
            if (w.size() < 2 || w.size() > 3 || !ParseSimCall(w[1], &call))
                return bad("needs a call name");
            // The count that a bare "stall CALL" gets: stalled from the first call on.
            n = 1;
            if (w.size() == 3 && (!Number(w[2], &n) || n == 0))
                return bad("needs a count from 1");
            if (w.size() == 2 && op != "stall")
                return bad("needs a count");
            (op == "gone-at" ? r.goneAt : op == "busy" ? r.busy : r.stall).push_back({call, n});
        } else if (op == "item-error") {
            if (w.size() != 3 || !ParseSimCall(w[1], &call) || !ParseStatus(w[2], &status))
                return bad("needs a call and a status");
            r.itemErrors.push_back({call, status});
        } else if (op == "refuse-format") {
            // w[1] is touched only when there are three words; otherwise the size test below
            // refuses the line, whatever the guid came out as.
            const Kx::Guid g = Kx::Guid::FromString(w.size() == 3 ? w[1] : std::string_view());
            if (w.size() != 3 || g.IsNull() || !ParseStatus(w[2], &status))
                return bad("needs a format guid and a status");
            r.refuseFormats.push_back({g, status});
        } else if (op == "refuse-suffix") {
            if (w.size() != 3 || !ParseStatus(w[2], &status))
                return bad("needs a suffix and a status");
            // Stored in lower case, so a file name must be lowered before it is compared.
            std::u16string suffix = Kx::FromUtf8String(w[1]);
            Kx::ToLowerInPlace(suffix);
            r.refuseSuffixes.push_back({suffix, status});
        } else if (op == "vendor-opcodes" || op == "vendor-chunks") {
            std::vector<uint64_t> list;
            const bool hex = op == "vendor-opcodes";
            if (w.size() != 2 || !NumberList(w[1], &list, hex ? 16 : 10))
                return bad("needs a comma-separated list");
            if (hex) {
                // The line replaces the default operations rather than adding to them, and a
                // second such line replaces the first.
                r.vendorOpcodes.clear();
                for (uint64_t v : list) {
                    if (v > 0xFFFF)
                        return bad("operation code beyond 16 bits");
                    r.vendorOpcodes.push_back(static_cast<uint32_t>(v));
                }
            } else {
                r.vendorChunks = list;
            }
        } else if (op == "vendor-response") {
            if (w.size() != 2 || !Number(w[1], &n, 16) || n > 0xFFFF)
                return bad("needs a 16-bit hex code");
            r.vendorResponse = static_cast<uint16_t>(n);
        } else {
            return bad("unknown rule or wrong arguments");
        }
    }
    *rules = std::move(r);
    return true;
}

// ---- runtime ----

void SimFaults::Refresh(int folderFd)
{
    struct stat st {};
    // All zeros stand for a missing file, so removing the file is a change like any other and
    // brings back the default rules.
    uint64_t stamp[4] = {0, 0, 0, 0};
    const bool exists = fstatat(folderFd, kFaultsFile, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    if (exists) {
        stamp[0] = st.st_dev;
        stamp[1] = st.st_ino;
        stamp[2] = static_cast<uint64_t>(st.st_size);
        // One number in nanoseconds: 5 s and 7 ns give 5000000007.
        stamp[3] = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(st.st_mtim.tv_nsec);
    }
    std::lock_guard<std::mutex> g(m_lock);
    // m_loaded lets the first call through, when a missing file's zeros would already equal the
    // initial stamp.
    if (m_loaded && std::equal(std::begin(stamp), std::end(stamp), std::begin(m_stamp)))
        return;
    FaultRules rules;
    if (exists && static_cast<size_t>(st.st_size) <= kMaxFaultsBytes) {
        const int fd = openat(folderFd, kFaultsFile, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            std::string text(static_cast<size_t>(st.st_size), '\0');
            // A failed read leaves an empty text, which parses to the default rules.
            const ssize_t n = read(fd, text.data(), text.size());
            close(fd);
            text.resize(n > 0 ? static_cast<size_t>(n) : 0);
            // A text the writer checked never fails here; a hand-made bad one
            // counts as no faults rather than half of them.
            if (!ParseFaults(text, &rules, nullptr))
                rules = FaultRules();
        }
    }
    m_rules = std::move(rules);
    std::copy(std::begin(stamp), std::end(stamp), std::begin(m_stamp));
    m_loaded = true;
    std::fill(std::begin(m_calls), std::end(m_calls), 0);
    m_busyLeft.clear();
    // Runs parallel to m_rules.busy by index; Enter counts these down and leaves the rules as
    // written.
    for (const auto& b : m_rules.busy)
        m_busyLeft.push_back(b.n);
    m_moved = 0;
    m_read = 0;
}

// The first rule that applies decides, in the order hung, gone-at, busy, stall. Calls answered by
// hung are not tallied.
FaultDecision SimFaults::Enter(SimCall call)
{
    std::lock_guard<std::mutex> g(m_lock);
    FaultDecision d;
    if (m_rules.hung) {
        d.status = Status::DeviceHung;
        return d;
    }
    // Raised before the comparisons, so the first call is number 1. Busy answers count too: with
    // "busy read 2" and "gone-at read 3", reads 1 and 2 are busy and the third is gone.
    const uint64_t n = ++m_calls[static_cast<uint8_t>(call)];
    for (const auto& rule : m_rules.goneAt) {
        if (rule.call == call && rule.n == n) {
            d.status = Status::DeviceGone;
            d.gone = true;
            return d;
        }
    }
    // Two lines for the same call are used up one after the other, so their counts add up.
    for (size_t i = 0; i < m_rules.busy.size(); ++i) {
        if (m_rules.busy[i].call == call && m_busyLeft[i] > 0) {
            --m_busyLeft[i];
            d.status = Status::Busy;
            return d;
        }
    }
    // Only marks the call. The waiting is left to the caller, since it would block the other calls
    // if done under this lock.
    for (const auto& rule : m_rules.stall) {
        if (rule.call == call && n >= rule.n)
            d.stall = true;
    }
    return d;
}

Status SimFaults::Transfer(bool write, bool vendor, uint64_t wanted, uint64_t* allowed)
{
    std::lock_guard<std::mutex> g(m_lock);
    uint64_t n = wanted;
    if (write && !vendor && m_rules.shortWrite)
        n = std::min(n, *m_rules.shortWrite);
    if (write && vendor && m_rules.vendorAccept)
        n = std::min(n, *m_rules.vendorAccept);
    // With "zero-read-after 100" and 80 bytes read, a read of 50 may move 20, and the next one 0.
    if (!write && !vendor && m_rules.zeroReadAfter)
        n = m_read >= *m_rules.zeroReadAfter ? 0 : std::min(n, *m_rules.zeroReadAfter - m_read);
    Status s = Status::Ok;
    // Reaching the limit exactly is still Ok. With a limit of 1000 and 900 moved, 100 bytes pass,
    // while 200 are cut to 100 and answered with DeviceGone.
    if (m_rules.goneAfterBytes && m_moved + n > *m_rules.goneAfterBytes) {
        n = *m_rules.goneAfterBytes > m_moved ? *m_rules.goneAfterBytes - m_moved : 0;
        s = Status::DeviceGone;
    }
    // Tallies what was allowed, not what was wanted, and before the caller has moved it.
    m_moved += n;
    if (!write && !vendor)
        m_read += n;
    *allowed = n;
    return s;
}

FaultRules SimFaults::Rules()
{
    // Hands out a copy, so a caller keeps one consistent set even when Refresh swaps the rules
    // meanwhile.
    std::lock_guard<std::mutex> g(m_lock);
    return m_rules;
}

std::optional<Status> SimFaults::ItemError(SimCall call)
{
    std::lock_guard<std::mutex> g(m_lock);
    // The first matching line wins, and it is not used up by answering.
    for (const auto& e : m_rules.itemErrors) {
        if (e.call == call)
            return e.status;
    }
    return std::nullopt;
}

} // namespace Kx::Platform::pd::sim
