#pragma once
// What the ASF reader and tag writer share: the object ids, the walk over a
// run of objects, the UTF-16 strings, the descriptors of an Extended Content
// Description body and the five fields of a Content Description body.
//
// Every object is a 16-byte id, a 64-bit size that counts these 24 bytes,
// and a body. The Header Object at the start of a file is a 30-byte
// preamble (id, size, child count, two reserved bytes) and its children.
// All numbers are little-endian.

#include "KxGuid.h"
#include "KxParserIds.h"
#include "KxResStream.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Kx::Parsers::Asf {

inline constexpr Guid kHeaderObject = Guid::FromString("{75b22630-668e-11cf-a6d9-00aa0062ce6c}");
inline constexpr Guid kContentDescription = Guid::FromString("{75b22633-668e-11cf-a6d9-00aa0062ce6c}");
inline constexpr Guid kExtendedContentDescription = Guid::FromString("{d2d0a440-e307-11d2-97f0-00a0c95ea850}");
inline constexpr Guid kFileProperties = Guid::FromString("{8cabdca1-a947-11cf-8ee4-00c00c205365}");
inline constexpr Guid kCodecList = Guid::FromString("{86d15240-311d-11d0-a3a4-00a0c90348f6}");
inline constexpr Guid kContentEncryption = Guid::FromString("{2211b3fb-bd23-11d2-b4b7-00a0c955fc6e}");
inline constexpr Guid kHeaderExtension = Guid::FromString("{5fbf03b5-a92e-11cf-8ee3-00c00c205365}");
inline constexpr Guid kStreamProperties = Guid::FromString("{b7dc0791-a9b7-11cf-8ee6-00c00c205365}");
inline constexpr Guid kExtendedStreamProperties = Guid::FromString("{14e6a5cb-c672-4332-8399-a96952065b5a}");
inline constexpr Guid kStreamBitrateProperties = Guid::FromString("{7bf875ce-468d-11d1-8d82-006097c9a2b2}");
inline constexpr Guid kMetadataLibrary = Guid::FromString("{44231c94-9498-49d1-a141-1d134e457054}");
inline constexpr Guid kAudioMedia = Guid::FromString("{f8699e40-5b4d-11cf-a8fd-00805f5c442b}");
inline constexpr Guid kVideoMedia = Guid::FromString("{bc19efc0-5b4d-11cf-a8fd-00805f5c442b}");

inline constexpr uint64_t kPreambleBytes = 30;
inline constexpr uint64_t kObjectHeadBytes = 24;
// The largest Header Object read into memory: far above what tags and
// pictures need (a picture in the Extended Content Description is below
// 64 KiB), small enough to refuse a hostile size before allocating.
inline constexpr uint64_t kMaxHeaderBytes = 64ull << 20;
// A 16-bit length field of a string, a name or a value.
inline constexpr size_t kMaxFieldBytes = 0xFFFF;

// The keys this format sets beside those of KxTagCommon.h.
inline constexpr PropKey kKeyAuthor{kSetCommon, 432};
inline constexpr PropKey kKeyRating{kSetRating, 80};
inline constexpr PropKey kKeyCategory{kSetCommon, 32};
inline constexpr PropKey kKeyProvider{kSetCommon, 400};
inline constexpr PropKey kKeyPublisher{kSetCommon, 416};
inline constexpr PropKey kKeyDrm{kSetCommon, 1120};
inline constexpr PropKey kKeyMood{kSetAudio, 128};
inline constexpr PropKey kKeyVbr{kSetAudio, 208};

// Extended Content Description value types.
enum DescriptorType : uint16_t { kString = 0, kByteArray = 1, kBool = 2, kDword = 3, kQword = 4, kWord = 5 };

uint16_t Le16(const uint8_t* p);
uint32_t Le32(const uint8_t* p);
uint64_t Le64(const uint8_t* p);
void PutLe(std::vector<uint8_t>* out, uint64_t value, unsigned width);
void SetLe(uint8_t* at, uint64_t value, unsigned width);
Guid GuidAt(const uint8_t* p);

// One object of a walk: where it starts in the walked bytes, its whole
// size, and its body.
struct Object {
    Guid id;
    size_t offset = 0;
    size_t size = 0;
    const uint8_t* body = nullptr;
    size_t bodySize = 0;
};

// How a walk ended: at the end of the bytes; at an object that runs past
// them (a header's trailing bytes, a cut file); or at a size below the
// 24 bytes of an object's own head.
enum class WalkEnd { Complete, PastEnd, Malformed };
// Calls `visit` for each object that lies whole inside the bytes, in order.
// Fewer than 24 bytes left end the walk as complete.
WalkEnd WalkObjects(const uint8_t* data, size_t size, const std::function<void(const Object&)>& visit);

// UTF-16LE bytes as text, up to the first NUL (an odd last byte is dropped).
std::u16string Utf16Text(const uint8_t* bytes, size_t length);
// Text as UTF-16LE bytes with a terminating NUL.
std::vector<uint8_t> Utf16Bytes(std::u16string_view text);

// One descriptor of an Extended Content Description body.
struct Descriptor {
    size_t offset = 0; // from the start of the body
    size_t size = 0;   // the whole descriptor
    std::u16string name;
    uint16_t type = 0;
    const uint8_t* value = nullptr;
    size_t valueLength = 0;
};
// The descriptors the count at the body's start announces. A descriptor
// that runs past the body ends the list; *complete then says false.
// *end is where the last whole descriptor ends.
std::vector<Descriptor> ReadDescriptors(const uint8_t* body, size_t size, bool* complete, size_t* end = nullptr);

// The five fields of a Content Description body: title, author,
// copyright, description, rating.
inline constexpr size_t kDescriptionFields = 5;
extern const char16_t* const kDescriptionFieldNames[kDescriptionFields];
struct DescriptionFields {
    size_t offset[kDescriptionFields] = {};
    size_t length[kDescriptionFields] = {};
};
// False when the body is shorter than its ten length bytes or a field runs
// past it.
bool ReadDescriptionFields(const uint8_t* body, size_t size, DescriptionFields* out);

// The Header Object of a file: its size and count, and the bytes of its
// children (size - 30 of them).
struct Header {
    uint64_t size = 0;
    uint32_t count = 0;
    uint8_t reserved[2] = {};
    std::vector<uint8_t> children;
};
// Reads the Header Object at the start of the stream; its size is checked
// against the file's and against kMaxHeaderBytes before anything is
// allocated. False with a reason when the stream holds no whole header.
bool ReadHeader(IKxResStream* stream, uint64_t fileSize, Header* out, std::string* reason);

} // namespace Kx::Parsers::Asf
