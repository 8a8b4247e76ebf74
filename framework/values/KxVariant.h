#pragma once
// The tagged value of the system: every property value, command parameter
// and variant-list element is a CKxVariant.
//
// A variant holds a type code and the value's bytes in one block, its own
// or, for large content, one lent to it (LendBlock, or a load from a stream
// that lends runs) and kept alive by a keeper it holds; a lent block is
// never written through the variant.
// Scalars, dates, GUIDs, keys, texts and blobs are kept as raw bytes;
// composite values (an object, the lists, an object record, an array) are
// kept as their saved form and turned back into a fresh value on every read.
// So a variant never refers to another object, and copying or sending one
// copies plain bytes. There are no conversions: each getter accepts exactly
// one type code.
//
// Saved form: uint8 low byte of the type code, uint32 length, the bytes.

#include "KxValueBase.h"

#include <cstdint>
#include <functional>
#include <memory>

class IKxDate;
class IKxDateTime;
class IKxString;
class IKxData;
class IKxArray;
class IKxObject;
class IKxStringList;
class IKxVariantList;
class IKxGuidList;
class IKxPropIdList;
class IKxObjectList;
template <class T>
class IKxList;

namespace Kx::VarType {
inline constexpr uint32_t Empty = 0;
inline constexpr uint32_t Int8 = 1;
inline constexpr uint32_t Int16 = 2;
inline constexpr uint32_t Int32 = 3;
inline constexpr uint32_t Int64 = 4;
inline constexpr uint32_t Bool = 6;
inline constexpr uint32_t Float = 7;
inline constexpr uint32_t Double = 8;
inline constexpr uint32_t DateTime = 10;
inline constexpr uint32_t Date = 11;
inline constexpr uint32_t UInt8 = 17;
inline constexpr uint32_t UInt16 = 18;
inline constexpr uint32_t UInt32 = 19;
inline constexpr uint32_t UInt64 = 20;
inline constexpr uint32_t Guid = 28;
inline constexpr uint32_t PropKey = 29;
inline constexpr uint32_t Text = 30;
inline constexpr uint32_t Blob = 32;
inline constexpr uint32_t Object = 33;
inline constexpr uint32_t DateTimeList = 58;
inline constexpr uint32_t UInt8List = 61;
inline constexpr uint32_t UInt16List = 62;
inline constexpr uint32_t UInt32List = 63;
inline constexpr uint32_t UInt64List = 64;
inline constexpr uint32_t GuidList = 66;
inline constexpr uint32_t PropIdList = 67;
inline constexpr uint32_t StringList = 68;
inline constexpr uint32_t VariantList = 69;
inline constexpr uint32_t ObjectList = 70;
inline constexpr uint32_t ObjectRecord = 80;
inline constexpr uint32_t Array = 81;
} // namespace Kx::VarType

class IKxVariant : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxVariant)

    virtual uint32_t GetType() = 0;
    // A word the owner may attach; not saved, copied, compared or cleared.
    virtual uint32_t GetTag() = 0;
    virtual Kx::Result SetTag(uint32_t tag) = 0;
    // Type and bytes of `source` by save and load; null changes nothing.
    virtual Kx::Result CopyFrom(IKxUnknown* source) = 0;
    // Same saved form (digest, confirmed byte for byte); null is never equal.
    virtual bool IsEqual(IKxUnknown* other) = 0;
    virtual Kx::Result Clear() = 0;

    virtual Kx::Result SetInt8(int8_t v) = 0;
    virtual Kx::Result SetUInt8(uint8_t v) = 0;
    virtual Kx::Result SetInt16(int16_t v) = 0;
    virtual Kx::Result SetUInt16(uint16_t v) = 0;
    virtual Kx::Result SetInt32(int32_t v) = 0;
    virtual Kx::Result SetUInt32(uint32_t v) = 0;
    virtual Kx::Result SetInt64(int64_t v) = 0;
    virtual Kx::Result SetUInt64(uint64_t v) = 0;
    virtual Kx::Result SetFloat(float v) = 0;
    virtual Kx::Result SetDouble(double v) = 0;
    // The byte as given (0 or 1).
    virtual Kx::Result SetBool(bool v) = 0;
    virtual Kx::Result SetDate(IKxDate* date) = 0;
    // year * 65536 + month * 256 + day.
    virtual Kx::Result SetDateValue(uint32_t packed) = 0;
    virtual Kx::Result SetDateTime(IKxDateTime* time) = 0;
    // Seconds since 1970-01-01 00:00:00 UTC.
    virtual Kx::Result SetDateTimeValue(int64_t seconds) = 0;
    virtual Kx::Result SetGuid(Kx::Guid id) = 0;
    virtual Kx::Result SetPropKey(Kx::PropKey key) = 0;
    virtual Kx::Result SetString(IKxString* text) = 0;
    // The NUL-terminated text and its terminator.
    virtual Kx::Result SetText(const char16_t* text) = 0;
    virtual Kx::Result SetData(IKxData* data) = 0;
    // `len` bytes from src (zeros for a null src).
    virtual Kx::Result SetBytes(uint32_t len, const void* src) = 0;

    // Composite setters: the value's saved form is stored.
    virtual Kx::Result SetObject(IKxUnknown* object) = 0;
    virtual Kx::Result SetStringList(IKxStringList* list) = 0;
    virtual Kx::Result SetVariantList(IKxVariantList* list) = 0;
    virtual Kx::Result SetGuidList(IKxGuidList* list) = 0;
    virtual Kx::Result SetPropIdList(IKxPropIdList* list) = 0;
    virtual Kx::Result SetObjectList(IKxObjectList* list) = 0;
    virtual Kx::Result SetUInt8List(IKxList<uint8_t>* list) = 0;
    virtual Kx::Result SetUInt16List(IKxList<uint16_t>* list) = 0;
    virtual Kx::Result SetUInt32List(IKxList<uint32_t>* list) = 0;
    virtual Kx::Result SetUInt64List(IKxList<uint64_t>* list) = 0;
    virtual Kx::Result SetDateTimeList(IKxList<uint64_t>* list) = 0;

    // Scalar getters: a null out only checks.
    virtual Kx::Result GetInt8(int8_t* out) = 0;
    virtual Kx::Result GetUInt8(uint8_t* out) = 0;
    virtual Kx::Result GetInt16(int16_t* out) = 0;
    virtual Kx::Result GetUInt16(uint16_t* out) = 0;
    virtual Kx::Result GetInt32(int32_t* out) = 0;
    virtual Kx::Result GetUInt32(uint32_t* out) = 0;
    virtual Kx::Result GetInt64(int64_t* out) = 0;
    virtual Kx::Result GetUInt64(uint64_t* out) = 0;
    virtual Kx::Result GetFloat(float* out) = 0;
    virtual Kx::Result GetDouble(double* out) = 0;
    virtual Kx::Result GetBool(bool* out) = 0;
    virtual Kx::Result GetDate(IKxDate** out) = 0;
    virtual Kx::Result GetDateValue(uint32_t* out) = 0;
    virtual Kx::Result GetDateTime(IKxDateTime** out) = 0;
    virtual Kx::Result GetDateTimeValue(int64_t* out) = 0;
    virtual Kx::Result GetGuid(Kx::Guid* out) = 0;
    virtual Kx::Result GetPropKey(Kx::PropKey* out) = 0;
    virtual Kx::Result GetString(IKxString** out) = 0;
    virtual Kx::Result GetData(IKxData** out) = 0;

    // Composite getters: a new value loaded from the stored form; the
    // caller holds the only reference.
    virtual Kx::Result GetObject(IKxObject** out) = 0;
    virtual Kx::Result GetStringList(IKxStringList** out) = 0;
    virtual Kx::Result GetVariantList(IKxVariantList** out) = 0;
    virtual Kx::Result GetGuidList(IKxGuidList** out) = 0;
    virtual Kx::Result GetPropIdList(IKxPropIdList** out) = 0;
    virtual Kx::Result GetObjectList(IKxObjectList** out) = 0;
    virtual Kx::Result GetUInt8List(IKxList<uint8_t>** out) = 0;
    virtual Kx::Result GetUInt16List(IKxList<uint16_t>** out) = 0;
    virtual Kx::Result GetUInt32List(IKxList<uint32_t>** out) = 0;
    virtual Kx::Result GetUInt64List(IKxList<uint64_t>** out) = 0;
    virtual Kx::Result GetDateTimeList(IKxList<uint64_t>** out) = 0;

    // uint32 element size, uint32 element count, the element bytes.
    virtual Kx::Result SetArray(IKxArray* array) = 0;
    virtual Kx::Result GetArray(IKxArray** out) = 0;
    // uint32 number, 16-byte id, then the value's saved form.
    virtual Kx::Result SetObjectRecord(uint32_t number, Kx::Guid id, IKxUnknown* value) = 0;
    // Loads the record's value into `target` (the getter makes nothing);
    // a null target returns the number and id only.
    virtual Kx::Result GetObjectRecord(uint32_t* number, Kx::Guid* id, IKxUnknown* target) = 0;
};

class CKxVariant : public CKxValueT<IKxVariant> {
public:
    CKxVariant() = default;
    explicit CKxVariant(const char16_t* text);
    explicit CKxVariant(uint64_t v);
    explicit CKxVariant(bool v);
    explicit CKxVariant(const Kx::Guid& id);
    // Copies type, length and bytes; the tag starts at 0.
    CKxVariant(const CKxVariant& other);
    // Clear, then the same copy; the tag stays as it was.
    CKxVariant& operator=(const CKxVariant& other);
    // Takes type, length and bytes (a block of its own or a lent one moves
    // over without a copy; inline bytes are copied); `other` is left empty
    // and its tag as it was. The tag starts at 0, as with a copy.
    CKxVariant(CKxVariant&& other) noexcept;
    // Clear, then the same move; the tag stays as it was.
    CKxVariant& operator=(CKxVariant&& other) noexcept;
    ~CKxVariant() override;

    // IKxVariant
    uint32_t GetType() override { return m_type; }
    uint32_t GetTag() override { return m_tag; }
    Kx::Result SetTag(uint32_t tag) override;
    // Another variant is copied directly (its type's low byte and its
    // bytes, as its saved form carries them; the tag stays); any other
    // value through its saved form.
    Kx::Result CopyFrom(IKxUnknown* source) override;
    bool IsEqual(IKxUnknown* other) override;
    Kx::Result Clear() override;
    // Clear without a result: emptying cannot fail.
    void Empty();

    Kx::Result SetInt8(int8_t v) override;
    Kx::Result SetUInt8(uint8_t v) override;
    Kx::Result SetInt16(int16_t v) override;
    Kx::Result SetUInt16(uint16_t v) override;
    Kx::Result SetInt32(int32_t v) override;
    Kx::Result SetUInt32(uint32_t v) override;
    Kx::Result SetInt64(int64_t v) override;
    Kx::Result SetUInt64(uint64_t v) override;
    Kx::Result SetFloat(float v) override;
    Kx::Result SetDouble(double v) override;
    Kx::Result SetBool(bool v) override;
    Kx::Result SetDate(IKxDate* date) override;
    Kx::Result SetDateValue(uint32_t packed) override;
    Kx::Result SetDateTime(IKxDateTime* time) override;
    Kx::Result SetDateTimeValue(int64_t seconds) override;
    Kx::Result SetGuid(Kx::Guid id) override;
    Kx::Result SetPropKey(Kx::PropKey key) override;
    Kx::Result SetString(IKxString* text) override;
    Kx::Result SetText(const char16_t* text) override;
    Kx::Result SetData(IKxData* data) override;
    Kx::Result SetBytes(uint32_t len, const void* src) override;

    Kx::Result SetObject(IKxUnknown* object) override;
    Kx::Result SetStringList(IKxStringList* list) override;
    Kx::Result SetVariantList(IKxVariantList* list) override;
    Kx::Result SetGuidList(IKxGuidList* list) override;
    Kx::Result SetPropIdList(IKxPropIdList* list) override;
    Kx::Result SetObjectList(IKxObjectList* list) override;
    Kx::Result SetUInt8List(IKxList<uint8_t>* list) override;
    Kx::Result SetUInt16List(IKxList<uint16_t>* list) override;
    Kx::Result SetUInt32List(IKxList<uint32_t>* list) override;
    Kx::Result SetUInt64List(IKxList<uint64_t>* list) override;
    Kx::Result SetDateTimeList(IKxList<uint64_t>* list) override;

    Kx::Result GetInt8(int8_t* out) override;
    Kx::Result GetUInt8(uint8_t* out) override;
    Kx::Result GetInt16(int16_t* out) override;
    Kx::Result GetUInt16(uint16_t* out) override;
    Kx::Result GetInt32(int32_t* out) override;
    Kx::Result GetUInt32(uint32_t* out) override;
    Kx::Result GetInt64(int64_t* out) override;
    Kx::Result GetUInt64(uint64_t* out) override;
    Kx::Result GetFloat(float* out) override;
    Kx::Result GetDouble(double* out) override;
    Kx::Result GetBool(bool* out) override;
    Kx::Result GetDate(IKxDate** out) override;
    Kx::Result GetDateValue(uint32_t* out) override;
    Kx::Result GetDateTime(IKxDateTime** out) override;
    Kx::Result GetDateTimeValue(int64_t* out) override;
    Kx::Result GetGuid(Kx::Guid* out) override;
    Kx::Result GetPropKey(Kx::PropKey* out) override;
    Kx::Result GetString(IKxString** out) override;
    Kx::Result GetData(IKxData** out) override;

    Kx::Result GetObject(IKxObject** out) override;
    Kx::Result GetStringList(IKxStringList** out) override;
    Kx::Result GetVariantList(IKxVariantList** out) override;
    Kx::Result GetGuidList(IKxGuidList** out) override;
    Kx::Result GetPropIdList(IKxPropIdList** out) override;
    Kx::Result GetObjectList(IKxObjectList** out) override;
    Kx::Result GetUInt8List(IKxList<uint8_t>** out) override;
    Kx::Result GetUInt16List(IKxList<uint16_t>** out) override;
    Kx::Result GetUInt32List(IKxList<uint32_t>** out) override;
    Kx::Result GetUInt64List(IKxList<uint64_t>** out) override;
    Kx::Result GetDateTimeList(IKxList<uint64_t>** out) override;

    Kx::Result SetArray(IKxArray* array) override;
    Kx::Result GetArray(IKxArray** out) override;
    Kx::Result SetObjectRecord(uint32_t number, Kx::Guid id, IKxUnknown* value) override;
    Kx::Result GetObjectRecord(uint32_t* number, Kx::Guid* id, IKxUnknown* target) override;
    // An object record whose value is a list written entry by entry, as
    // they come: `write` writes the entries into the stream it is given and
    // answers their count, which goes in front of them (the list's saved
    // form: uint32 count, the entries). A batch of a listing is saved this
    // way without a list that holds all of its objects. On failure the
    // variant is left empty of bytes, as SetObjectRecord leaves it.
    using EntryWriter = std::function<Kx::Result(IKxStream* stream, uint32_t* count)>;
    Kx::Result SetObjectListRecord(uint32_t number, Kx::Guid id, const EntryWriter& write);

    // IKxSerialization
    Kx::Result Save(IKxStream* stream) override;
    Kx::Result Load(IKxStream* stream) override;
    // Load, except that a blob of at least CKxBufferStreamer::kLendMinBytes
    // and at most `capacity` bytes is read straight into `dst` (its owner's
    // memory, not copied again), which the value then holds as lent with
    // `keeper`. Whatever else the stream holds loads as Load does.
    Kx::Result LoadInto(IKxStream* stream, void* dst, uint32_t capacity, std::shared_ptr<const void> keeper);

    // The block store of every setter: the type code stays; `len` bytes
    // from src (zeros for a null src) replace the block. Answers Kx::KX_OK even
    // when the block could not be allocated (the variant then has none).
    Kx::Result StoreBytes(uint32_t len, const void* src);
    // Clear, set the type code and make a zero-filled block of `size` bytes
    // for the caller to fill; null when it could not be allocated.
    void* AllocateBlock(uint32_t type, uint32_t size);
    // The same without the zero fill, for a caller that fills the block at
    // once (a read of megabytes would otherwise write every byte twice): a
    // reused block still holds what it held before, so the caller must
    // overwrite every byte it keeps and cut the rest with KeepFirst before
    // the value is read or sent.
    void* AllocateUnfilledBlock(uint32_t type, uint32_t size);
    // Keeps only the first `len` bytes of the block (no copy); a longer
    // `len` than the block holds changes nothing.
    void KeepFirst(uint32_t len);
    // Clear, set the type code and refer to the `len` bytes at src instead
    // of copying them: `keeper` keeps them alive and unchanged for as long as
    // the value holds them (a value copied from this one gets a copy of its
    // own). Kx::EKX_INVALID_POINTER without src or keeper when len is not 0.
    Kx::Result LendBlock(uint32_t type, uint32_t len, const void* src, std::shared_ptr<const void> keeper);
    // The block is lent (LendBlock, or loaded from a lending stream).
    bool HoldsLentBlock() const { return m_keeper != nullptr; }
    // Copies the first `len` bytes of the block to dst (when not null);
    // fewer bytes or no block: Kx::EKX_INVALID_VARIANT_DATA.
    Kx::Result CopyBytesTo(uint32_t len, void* dst);

    uint32_t GetLength() const { return m_length; }
    // Keeps only the type's low byte, as the saved form does: a copy made
    // with the copy constructor then equals a saved and loaded one.
    void KeepSavedType() { m_type &= 0xFFu; }
    // The block's bytes where they lie (null without a block).
    const void* Data() const { return m_block; }

private:
    template <class T>
    Kx::Result SetScalar(uint32_t type, T v);
    template <class T>
    Kx::Result GetScalar(uint32_t type, T* out);
    // Checks the type code and that the block holds `size` bytes.
    Kx::Result CheckBlock(uint32_t type, uint32_t size) const;
    void FreeBlock();
    void CopyRaw(const CKxVariant& other);
    // Takes other's type and bytes into this empty variant; other ends empty.
    void MoveRaw(CKxVariant& other) noexcept;
    // The saved form matches other's byte for byte (after equal digests).
    bool SameSavedForm(IKxSerialization* other);

    // Load's work: into `dst` when a blob fits there (LoadInto).
    Kx::Result LoadFrom(IKxStream* stream, void* dst, uint32_t capacity, std::shared_ptr<const void>* keeper);

    // Composites: the value's saved form under `type`.
    Kx::Result StoreComposite(uint32_t type, IKxUnknown* value);
    // Type check, then a new C loaded from the stored form, handed out for `iid`.
    template <class C, class I>
    Kx::Result LoadComposite(uint32_t type, const Kx::Guid& iid, I** out);
    // For kinds whose value class is not linked into this library yet.

    // A block of `len` bytes (not 0) for this variant, which holds no block
    // of its own now: its inline room when the bytes fit there, else the
    // pool's (null when memory is short).
    uint8_t* TakeBlock(uint32_t len);

    uint32_t m_type = 0;
    uint32_t m_tag = 0;
    uint32_t m_length = 0;
    uint8_t* m_block = nullptr;
    // Set while m_block is lent: what keeps it alive.
    std::shared_ptr<const void> m_keeper;
    // The bytes of a small value (a number, a time, an id, a short name) lie
    // here instead of in a block of their own: a listing makes and drops
    // thousands of such values, and each allocation is a cost of its own.
    static constexpr uint32_t kInlineBytes = 32;
    alignas(8) uint8_t m_inline[kInlineBytes];
};
