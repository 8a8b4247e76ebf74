#pragma once
// Fixed translations between the framework's object types and formats and a
// phone's object formats and content types, the translations from a file
// name's extension, and the two checks that turn a per-item failure inside a
// phone's result set into a thrown result code.
//
// Eight read-only maps, each built once on its first look-up. A key that is
// absent gives the map's default. Results refer to ids held by the maps or
// to constants, valid for the life of the program.
//
// Extensions are the text after the last "." of a name (the whole name when
// it has none), lower-cased by the fixed case mapping, compared exactly.

#include "KxGuid.h"
#include "KxPdValues.h"

#include <string_view>
#include <vector>

class IKxString;

namespace Kx::Wpd {

namespace pd = Kx::Platform::pd;

// Content types the maps use beyond those the platform names.
inline constexpr Guid kWpdContentTypeAppointment = Guid::FromString("{0FED060E-8793-4B1E-90C9-48AC389AC631}");
inline constexpr Guid kWpdContentTypeTask = Guid::FromString("{63252F2C-887F-4CB6-B1AC-D29855DCEF6C}");

// Framework format -> phone object format; absent: the unspecified format.
const Guid& WpdFormatForKxType(const Guid& kxFormat);
// Phone object format -> framework format; absent: the null id.
const Guid& KxFormatForWpdFormat(const Guid& wpdFormat);
// Framework type -> phone content type; absent: the unspecified content type.
const Guid& WpdContentTypeForKxType(const Guid& kxType);
// The framework type of a phone object: its content type when the map knows
// it and it is not video; else the content type of the extension of the
// name's last path component; else video when the content type said so;
// else the null id. So a "video" named .mp3 is audio.
const Guid& KxClassForWpdObject(const Guid& contentType, IKxString* name);
const Guid& KxClassForWpdObject(const Guid& contentType, std::u16string_view name);

// By extension (any case; without the dot).
const Guid& WpdObjectFormatOfExtension(std::u16string_view extension); // absent: unspecified format
const Guid& WpdContentTypeOfExtension(std::u16string_view extension); // absent: unspecified content type

// The content type and format of a file name's extension into the outputs
// that are given. EKX_INVALID_PARAMETER for a null or empty name or when
// both outputs are null. Throws nothing.
Result WpdFormatForExtension(IKxString* name, Guid* contentType, Guid* format);
// The framework format of a file name's extension; absent: the null id.
const Guid& KxObjectTypeForExtension(IKxString* name);
const Guid& KxObjectTypeForExtension(std::u16string_view name);
// audio, video or image by a file name's extension; absent: the null id.
const Guid& KxMediaClassForExtension(IKxString* name);
const Guid& KxMediaClassForExtension(std::u16string_view name);

// Throw the mapped code of the first item that is an error value with a
// failure; other items pass. A null argument does nothing.
void ThrowOnCollectionErrors(const std::vector<pd::PropValue>* items);
void ThrowOnValuesErrors(const pd::Values* values);

} // namespace Kx::Wpd
