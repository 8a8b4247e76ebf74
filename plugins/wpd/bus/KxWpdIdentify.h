#pragma once
// Identification of a phone from the values of its device object: its type,
// family, name and the device properties the device object stores.
//
// A pure function of the values and the model table, so that every rule can
// be checked without a phone (and fuzzed). Every value is read leniently: a
// value that is missing, of another kind or of the wrong length or form is
// passed over, a text ends at its first NUL, and no text is ever read
// beyond its own length.

#include "KxPdValues.h"
#include "KxPhoneModels.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Kx::Wpd {

namespace pd = Kx::Platform::pd;

// The ten keys identification reads, in the order they are asked for:
// serial number, type, manufacturer, firmware version, friendly name, object
// name, model, and the vendor device properties 0xD102, 0xD311 and 0xD312.
const pd::KeyCollection& IdentificationKeys();

// What identification decided. A field left empty is not touched: the
// device keeps what an earlier identification stored.
struct DeviceIdentity {
    std::optional<Guid> type;
    std::optional<Guid> family; // the format id; set once the family is decided
    std::optional<std::u16string> name;
    std::map<PropKey, std::u16string> properties; // device properties to store
};

DeviceIdentity IdentifyDevice(const pd::Values& values, const PhoneModelTable& models);

// The text of the description property (UTF-16 code units, little-endian):
// nothing for 3 bytes or fewer; otherwise the whole units, the last of them
// taken as the terminator, cut at the first NUL before it. An odd last byte
// is not part of any unit.
std::optional<std::u16string> DescriptionText(const std::vector<uint8_t>& bytes);

} // namespace Kx::Wpd
