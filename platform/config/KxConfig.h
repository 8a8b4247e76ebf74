#pragma once
// The product's settings: organisation "Halvern", application "Kestrix", kept
// where QSettings keeps them on Linux, so the Qt programs and the Qt-free
// client library and tools read the same values.
//
//   user     $XDG_CONFIG_HOME/Halvern/Kestrix.conf (default ~/.config/...)
//   machine  /etc/xdg/Halvern/Kestrix.conf, or the file named by
//            $KX_MACHINE_CONFIG (tests)
//
// Which scope is read first is the caller's choice: each value has its own
// look-up order.

#include "KxResult.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kx::Platform {

enum class ConfigScope { User, Machine };

// Environment variable naming the machine settings file instead of /etc/xdg.
inline constexpr const char* kMachineConfigEnv = "KX_MACHINE_CONFIG";

Result ConfigFilePath(ConfigScope scope, std::string* out);

// Reads a top-level text value of one scope's file.
//   Kx::KX_OK               found (the text may be empty)
//   Kx::EKX_NOT_FOUND       the file was read but holds no such text value
//   Kx::EKX_FILE_NOT_FOUND  there is no readable settings file for the scope
//   Kx::EKX_FILE_OPENING_FAILED  the file could not be read or is too large
Result ReadConfigString(ConfigScope scope, std::u16string_view key, std::u16string* out);

// Whether one scope's file has the group `path` (levels separated by '/' or
// a backslash, compared exactly): a section of that name or below it, or a
// value inside it (IniFile::HasGroup). A value named `path` alone does not
// count. There is one file per scope, so a key that a registry would keep in
// two views is looked up once.
//   Kx::KX_OK                    *exists tells; a missing file is "absent"
//   Kx::EKX_INVALID_PARAMETER    the path names no group (empty, or separators only)
//   Kx::EKX_FILE_OPENING_FAILED  the file could not be read or is too large
Result KeyExists(ConfigScope scope, std::u16string_view path, bool* exists);

// Values that other programs keep under their own keys (a registry key and
// one of its values on the system this was designed for): the value `name`
// in the group `group` of one scope's file, e.g. group
// "SOFTWARE/Vendor/Program", name "ProgramFolder". Nothing of the kind is
// set unless the machine's or the user's file says so.
//
// A text value: a plain value, the text of @String/@ByteArray, or the only
// item of a one-item list.
//   Kx::KX_OK                    *out holds it (it may be empty)
//   Kx::EKX_NOT_FOUND            the file holds no such text value (none,
//                                a list of several items, another type)
//   Kx::EKX_FILE_NOT_FOUND       there is no readable settings file
//   Kx::EKX_FILE_OPENING_FAILED  the file could not be read or is too large
Result ReadConfigKeyString(ConfigScope scope, std::u16string_view group, std::u16string_view name,
                           std::u16string* out);

// A multi-string value: a list gives its items, a single text one item (an
// empty text too). Answers as ReadConfigKeyString; *out is left as it was on
// every failure.
Result ReadConfigKeyStrings(ConfigScope scope, std::u16string_view group, std::u16string_view name,
                            std::vector<std::u16string>* out);

// The version of the desktop system whose folder layout and features the
// connectors follow. The machine's file chooses it with
//
//   [Platform]
//   WindowsVersion=XP        (or 7, or any other text for a later system)
//
// and without the setting (or without the file) it is Seven.
enum class WindowsVersion { XP, Seven, Other };
inline constexpr std::u16string_view kWindowsVersionGroup = u"Platform";
inline constexpr std::u16string_view kWindowsVersionName = u"WindowsVersion";
WindowsVersion ConfiguredWindowsVersion();

} // namespace Kx::Platform
