#pragma once
// What the image readers share: the properties they set, the head of the
// stream the PNG and GIF readers look at, and a byte-string search.

#include "KxGuid.h"
#include "KxObjectItf.h"
#include "KxParserIds.h"
#include "KxResStream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Kx::Parsers {

// Properties of the image set the readers fill.
inline constexpr PropKey kKeyBitDepth{kSetImage, 16};
inline constexpr PropKey kKeyDateTimeOriginal{kSetImage, 64};
inline constexpr PropKey kKeyCameraMake{kSetImage, 96};
inline constexpr PropKey kKeyCameraModel{kSetImage, 128};
inline constexpr PropKey kKeyOrientation{kSetImage, 608};
inline constexpr PropKey kKeyResolutionUnit{kSetImage, 656};
inline constexpr PropKey kKeyXResolution{kSetImage, 1360};
inline constexpr PropKey kKeyYResolution{kSetImage, 1376};
// And of the common set.
inline constexpr PropKey kKeyMediaDateTime{kSetCommon, 112};
inline constexpr PropKey kKeyCopyright{kSetCommon, 160};
inline constexpr PropKey kKeyArtist{kSetCommon, 224};
inline constexpr PropKey kKeyDescription{kSetCommon, 304};
inline constexpr PropKey kKeyComment{kSetCommon, 336};
inline constexpr PropKey kKeyGpsLatitude{kSetCommon, 816};
inline constexpr PropKey kKeyGpsLongitude{kSetCommon, 832};
inline constexpr PropKey kKeyGpsAltitude{kSetCommon, 848};

// The readers read at most this much of a PNG or GIF stream.
inline constexpr uint32_t kImageHeadBytes = 64000;

// Each sets one property on the object (nothing when there is none). A
// property the object refuses is simply left out: what the reader found
// elsewhere in the file still counts.
void SetImageU32(IKxObject* object, const PropKey& key, uint32_t value);
void SetImageU16(IKxObject* object, const PropKey& key, uint16_t value);
void SetImageReal(IKxObject* object, const PropKey& key, float value);
void SetImageText(IKxObject* object, const PropKey& key, const std::u16string& text);
void SetImageDateTime(IKxObject* object, const PropKey& key, int64_t seconds);

// One read of up to `want` bytes from the stream's position, appended to
// *out; *delivered is what came. The read's own answer.
Result ReadHead(IKxResStream* stream, uint32_t want, std::vector<uint8_t>* out, uint32_t* delivered);

// Position of the first `needle` in `bytes`, or npos.
size_t FindBytes(const std::vector<uint8_t>& bytes, const uint8_t* needle, size_t length);

// Keeps only the last `keep` bytes (a signature split between two reads can
// still be found).
void KeepTail(std::vector<uint8_t>* bytes, size_t keep);

} // namespace Kx::Parsers
