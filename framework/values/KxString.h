#pragma once
// Text values: IKxString and CKxString (UTF-16 with a cached UTF-8 form),
// plus the text helpers the rest of the system shares: UTF-8 <-> UTF-16
// conversion and the fixed case mapping.
//
// The case mapping never looks at the process locale: names folded by it
// become ids and database keys, so every process and every machine must fold
// a text the same way. It is the Unicode simple (one code unit to one code
// unit) mapping of the Basic Multilingual Plane; surrogates and unassigned
// code units map to themselves.

#include "KxValueBase.h"

#include <cstdint>
#include <string>
#include <string_view>

class IKxString : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxString)

    // Number of UTF-16 code units, terminator not counted.
    virtual uint32_t GetLength() = 0;
    virtual Kx::Result Assign(const char16_t* text) = 0;
    virtual Kx::Result Append(const char16_t* text) = 0;
    virtual Kx::Result Clear() = 0;
    // A malloc'ed copy with its terminator (the caller frees it); null for an
    // empty text or when the allocation fails.
    virtual char16_t* AllocCopy() = 0;
    // The string's own NUL-terminated text, valid until the text changes.
    virtual const char16_t* GetBuffer() = 0;
    virtual const char* GetUtf8() = 0;
    // The cached UTF-8 form (owned by the string), made on first use.
    virtual const char* ToUtf8() = 0;
    virtual const char16_t* GetString() = 0;
    virtual Kx::Result SetUtf8(const char* utf8) = 0;
    virtual Kx::Result SetUtf8N(const char* utf8, int32_t bytes) = 0;
    virtual Kx::Result SetText(const char16_t* text) = 0;
    // Takes exactly `count` code units, NULs included.
    virtual Kx::Result SetTextN(const char16_t* text, uint32_t count) = 0;
    virtual Kx::Result ToLower() = 0;
    virtual Kx::Result ToUpper() = 0;

    // SetUtf8, returning this string for chaining; a failure is thrown.
    IKxString* AssignUtf8(const char* utf8)
    {
        Kx::CheckResult(SetUtf8(utf8));
        return this;
    }
};

class CKxString : public CKxValueT<IKxString> {
public:
    CKxString();
    explicit CKxString(const char16_t* text);
    explicit CKxString(IKxString* other);
    explicit CKxString(const char* utf8);
    CKxString(const CKxString& other);
    ~CKxString() override;

    // IKxString
    uint32_t GetLength() override;
    Kx::Result Assign(const char16_t* text) override;
    Kx::Result Append(const char16_t* text) override;
    Kx::Result Clear() override;
    // Clear without a result: emptying cannot fail.
    void Empty();
    char16_t* AllocCopy() override;
    const char16_t* GetBuffer() override;
    const char* GetUtf8() override;
    const char* ToUtf8() override;
    const char16_t* GetString() override;
    Kx::Result SetUtf8(const char* utf8) override;
    Kx::Result SetUtf8N(const char* utf8, int32_t bytes) override;
    Kx::Result SetText(const char16_t* text) override;
    Kx::Result SetTextN(const char16_t* text, uint32_t count) override;
    Kx::Result ToLower() override;
    Kx::Result ToUpper() override;

    // Replaces this value with a copy of `source` (save and load).
    Kx::Result CopyFrom(IKxUnknown* source) { return CopyFromSaved(source); }

    // IKxSerialization: uint32 byte count (2 x code units), then the code units.
    Kx::Result Save(IKxStream* stream) override;
    Kx::Result Load(IKxStream* stream) override;

    CKxString& operator=(const CKxString& other);
    CKxString& operator=(const char16_t* text);
    CKxString& operator+=(IKxString* other);
    bool operator==(const CKxString& other) const;
    bool operator==(const char16_t* text) const;
    // Code unit order as unsigned 16-bit numbers, a proper prefix first: the
    // key order wherever a string keys a map.
    bool operator<(const CKxString& other) const;

    const std::u16string& Text() const { return m_text; }

private:
    void DropUtf8();

    std::u16string m_text;
    char* m_utf8 = nullptr;
};

namespace Kx {

// Longest text (in code units) a loader accepts.
inline constexpr uint32_t kMaxStringUnits = 1u << 28;

// UTF-16 (NUL-terminated) to a malloc'ed NUL-terminated UTF-8 block; the
// caller frees it with free(). Lone surrogates become U+FFFD. Null for a null
// text or an allocation failure; an empty text gives a one-byte block.
char* WideToUtf8(const char16_t* text);

// UTF-8 (`bytes` bytes, or -1 for NUL-terminated, the NUL included) to a
// malloc'ed NUL-terminated UTF-16 block; the caller frees it with free().
// Invalid sequences become U+FFFD. Null when the input gives no code unit
// (`bytes` 0) or the allocation fails.
char16_t* Utf8ToWide(const char* utf8, int32_t bytes);

// The same conversions on standard strings (no terminator handling: every
// unit or byte given is converted).
std::string ToUtf8String(std::u16string_view text);
std::u16string FromUtf8String(std::string_view utf8);

// Fixed, locale-independent simple case mapping of one UTF-16 code unit.
char16_t ToLowerUnit(char16_t c);
char16_t ToUpperUnit(char16_t c);
// The same over a whole text, one code unit at a time.
void ToLowerInPlace(std::u16string& text);
void ToUpperInPlace(std::u16string& text);
std::u16string ToLowerText(std::u16string_view text);
std::u16string ToUpperText(std::u16string_view text);

// Length of a NUL-terminated UTF-16 text (0 for null).
size_t TextLength(const char16_t* text);

} // namespace Kx
