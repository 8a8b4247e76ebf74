#pragma once
// The ".zbk" backup file: a short big-endian header, then the phone's backup
// bytes as its vendor read delivered them. The header's length is the data
// offset: a backup writes the data from there, a restore sends what follows
// it.
//
//   quint32  magic 0xDBAC1337
//   quint16  version (100; lower versions are read too)
//   quint32  Julian day, quint32 ms since midnight, one time-spec byte:
//            the creation time in UTC, as a Qt data stream of version 12
//            writes a UTC date-time (byte 2)
//   string   the phone's type designator (model code)
//   string   the phone's serial number
// A string is a quint32 byte count (0xFFFFFFFF: a null string) and UTF-16
// code units, big-endian.
//
// Reading is bounded: a string longer than kBackupHeaderTextCap bytes, an
// odd byte count or a file that ends inside the header is a read failure.

#include "KxResult.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Kx::Wpd {

inline constexpr uint32_t kBackupFileMagic = 0xDBAC1337u;
inline constexpr uint16_t kBackupFileVersion = 100;
// The longest header string read (bytes).
inline constexpr uint32_t kBackupHeaderTextCap = 1024;
// Magic, version and the date-time: the fixed part of the header.
inline constexpr size_t kBackupHeaderFixedBytes = 15;
// The most a header can take.
inline constexpr size_t kBackupHeaderMaxBytes = kBackupHeaderFixedBytes + 2 * (4 + kBackupHeaderTextCap);
// The time-spec byte a Qt data stream of version 12 writes for a UTC
// date-time. Files of earlier builds carry 1 there for the same UTC time.
inline constexpr uint8_t kBackupTimeSpecUtc = 2;

// The fields of a header that was read.
struct BackupFileHeader {
    uint16_t version = 0;
    int64_t createdMs = 0; // UTC, ms since 1970
    uint8_t timeSpec = 0;
    std::u16string typeDesignator;
    std::u16string serialNumber;
};

// The header bytes for the phone, stamped with the UTC time `msSinceEpoch`.
std::string EncodeBackupFileHeader(const std::u16string& typeDesignator, const std::u16string& serialNumber,
                                   int64_t msSinceEpoch);

// Checks a header at the start of `bytes` against the phone's type
// designator and answers its length in *offset:
//   EKX_FILE_OPENING_FAILED    the bytes end inside the header, or a string
//                              is longer than the cap or of odd length
//   EKX_NOT_SUPPORTED_FORMAT   another magic, or a version above 100
//   EKX_NOT_SUPPORTED_DEVICE   another type designator (exact comparison)
Kx::Result ParseBackupFileHeader(std::string_view bytes, const std::u16string& typeDesignator, uint64_t* offset);

// Reads the header at the start of `bytes` without checking the model:
// EKX_FILE_OPENING_FAILED and EKX_NOT_SUPPORTED_FORMAT as above. The time
// fields are taken as UTC whatever the time-spec byte: this program writes
// only UTC times, and its earlier builds marked them with 1 instead of 2.
Kx::Result DecodeBackupFileHeader(std::string_view bytes, BackupFileHeader* header, uint64_t* offset);

// Reads and checks the header of the file at `path` (opened without
// following a link; EKX_FILE_OPENING_FAILED when it cannot be opened or
// read), answering the data offset.
Kx::Result ReadBackupFileHeader(const std::string& path, const std::u16string& typeDesignator, uint64_t* offset);

} // namespace Kx::Wpd
