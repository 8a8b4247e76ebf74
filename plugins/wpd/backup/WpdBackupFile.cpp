/*
 * Writes and reads the header in front of a phone's backup data. The encoder appends the fields to
 * a string as big-endian bytes. On the reading side one routine, DecodeFields, walks the fields in
 * file order for both in-memory entry points, one of which gives it a model to match. The file
 * entry point loads no more than the largest header and hands those bytes to the checking parser.
 * The offset answered is the reader's position after the last string.
 */
#include "WpdBackupFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Kx::Wpd {

namespace {

// The Julian day of 1970-01-01.
constexpr int64_t kJulianDayOfEpoch = 2440588;
constexpr int64_t kMsPerDay = 86400000;
constexpr uint32_t kNullString = 0xFFFFFFFFu;

void PutU32(std::string* out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The count is in bytes, not in code units: "AB" becomes 00 00 00 04 00 41 00 42. An empty text is
// written as count 0, not as the null marker.
void PutText(std::string* out, const std::u16string& text)
{
    PutU32(out, static_cast<uint32_t>(text.size() * 2));
    for (char16_t c : text) {
        out->push_back(static_cast<char>((c >> 8) & 0xFF));
        out->push_back(static_cast<char>(c & 0xFF));
    }
}

// Reads fields from the front of the bytes; every read checks what is left.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}
    bool U8(uint8_t* v)
    {
        if (m_at + 1 > m_bytes.size())
            return false;
        *v = static_cast<uint8_t>(m_bytes[m_at++]);
        return true;
    }
    bool U16(uint16_t* v)
    {
        // A failed read may already have used up the first byte, so a caller has to give up after
        // a failure instead of trying another field.
        uint8_t a = 0, b = 0;
        if (!U8(&a) || !U8(&b))
            return false;
        *v = static_cast<uint16_t>(a << 8 | b);
        return true;
    }
    bool U32(uint32_t* v)
    {
        uint16_t a = 0, b = 0;
        if (!U16(&a) || !U16(&b))
            return false;
        *v = static_cast<uint32_t>(a) << 16 | b;
        return true;
    }
    bool Text(std::u16string* out)
    {
        uint32_t n = 0;
        if (!U32(&n))
            return false;
        out->clear();
        // A null string has no bytes after its count; it reads as an empty text, the same as count
        // 0.
        if (n == kNullString)
            return true;
        // The subtraction cannot wrap, because m_at never passes the end of the bytes. Checking
        // the count first also keeps a bad one from growing the output.
        if (n > kBackupHeaderTextCap || n % 2 != 0 || n > m_bytes.size() - m_at)
            return false;
        for (uint32_t i = 0; i < n / 2; ++i) {
            uint16_t c = 0;
            if (!U16(&c))
                return false;
            out->push_back(static_cast<char16_t>(c));
        }
        return true;
    }
    size_t At() const { return m_at; }

private:
    std::string_view m_bytes;
    size_t m_at = 0;
};

} // namespace

std::string EncodeBackupFileHeader(const std::u16string& typeDesignator, const std::u16string& serialNumber,
                                   int64_t msSinceEpoch)
{
    int64_t day = msSinceEpoch / kMsPerDay;
    int64_t ms = msSinceEpoch % kMsPerDay;
    // Division rounds toward zero, so a time before 1970 leaves a negative remainder. For -1 ms,
    // day 0 and ms -1 become day -1 and ms 86399999.
    if (ms < 0) {
        ms += kMsPerDay;
        --day;
    }
    std::string out;
    PutU32(&out, kBackupFileMagic);
    out.push_back(static_cast<char>(kBackupFileVersion >> 8));
    out.push_back(static_cast<char>(kBackupFileVersion & 0xFF));
    PutU32(&out, static_cast<uint32_t>(day + kJulianDayOfEpoch));
    PutU32(&out, static_cast<uint32_t>(ms));
    out.push_back(static_cast<char>(kBackupTimeSpecUtc));
    PutText(&out, typeDesignator);
    PutText(&out, serialNumber);
    return out;
}

namespace {

// Reads the fields in file order; with `model`, another type designator
// stops the read as soon as it is seen.
Kx::Result DecodeFields(std::string_view bytes, const std::u16string* model, BackupFileHeader* header,
                        uint64_t* offset)
{
    Reader in(bytes);
    uint32_t magic = 0;
    if (!in.U32(&magic))
        return EKX_FILE_OPENING_FAILED;
    if (magic != kBackupFileMagic)
        return EKX_NOT_SUPPORTED_FORMAT;
    if (!in.U16(&header->version))
        return EKX_FILE_OPENING_FAILED;
    // Lower versions go on through the same field layout.
    if (header->version > kBackupFileVersion)
        return EKX_NOT_SUPPORTED_FORMAT;
    uint32_t day = 0, ms = 0;
    if (!in.U32(&day) || !in.U32(&ms) || !in.U8(&header->timeSpec))
        return EKX_FILE_OPENING_FAILED;
    // The day is widened before the subtraction so that dates before 1970 come out negative. Day
    // 2440589 with ms 5 gives 86400005.
    header->createdMs = (static_cast<int64_t>(day) - kJulianDayOfEpoch) * kMsPerDay + ms;
    if (!in.Text(&header->typeDesignator))
        return EKX_FILE_OPENING_FAILED;
    // Compared before the serial number is read, so another model is reported as such even when
    // the bytes end right after it. *offset is still untouched here.
    if (model && header->typeDesignator != *model)
        return EKX_NOT_SUPPORTED_DEVICE;
    if (!in.Text(&header->serialNumber))
        return EKX_FILE_OPENING_FAILED;
    *offset = in.At();
    return KX_OK;
}

} // namespace

Kx::Result DecodeBackupFileHeader(std::string_view bytes, BackupFileHeader* header, uint64_t* offset)
{
    if (!header || !offset)
        return EKX_INVALID_POINTER;
    return DecodeFields(bytes, nullptr, header, offset);
}

Kx::Result ParseBackupFileHeader(std::string_view bytes, const std::u16string& typeDesignator, uint64_t* offset)
{
    if (!offset)
        return EKX_INVALID_POINTER;
    BackupFileHeader header;
    return DecodeFields(bytes, &typeDesignator, &header, offset);
}

Kx::Result ReadBackupFileHeader(const std::string& path, const std::u16string& typeDesignator, uint64_t* offset)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return EKX_FILE_OPENING_FAILED;
    // Room for 15 + 2 * (4 + 1024) = 2071 bytes; the backup data behind the header may fill part
    // of it.
    std::string bytes(kBackupHeaderMaxBytes, '\0');
    size_t got = 0;
    // One read may deliver less than asked for, so the loop goes on until the buffer is full or
    // the file ends.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return EKX_FILE_OPENING_FAILED;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // Cuts off the unused zero filler, which would otherwise be parsed as header fields when the
    // file is short.
    bytes.resize(got);
    return ParseBackupFileHeader(bytes, typeDesignator, offset);
}

} // namespace Kx::Wpd
