/*
 * Converts text between UTF-16 and UTF-8, maps its case by fixed tables, and implements the string
 * value built on both. The decoders hand code points to a callback, so the same loop can first
 * measure the output and then write it. CKxString holds its text as UTF-16 and makes the UTF-8
 * form on demand, keeping it in m_utf8 until the text changes; a method that changes m_text
 * therefore drops that block. Save writes a byte count and little-endian units, which Load checks
 * and reads back.
 */
#include "KxString.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

// ---------------------------------------------------------------- conversion

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Calls emit(code point) for each code point of the units; a surrogate
// without its partner becomes U+FFFD.
template <typename Emit>
void DecodeUtf16(const char16_t* units, size_t n, Emit&& emit)
{
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = units[i];
        if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(units[i + 1])) {
            // Each half of a pair carries ten bits, offset by 0x10000. For D83D DE00 the high half
            // gives 0x3D << 10 = 0xF400 and the low half 0x200, so the sum is U+1F600.
            emit(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            emit(kReplacement);
        } else {
            emit(c);
        }
    }
}

size_t Utf8Width(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Writes exactly Utf8Width(cp) bytes and returns the position after them. Callers size their
// blocks with Utf8Width, so the limits in both functions must stay the same. U+20AC, for example,
// falls below 0x10000 and becomes the three bytes E2 82 AC.
char* PutUtf8(char32_t cp, char* out)
{
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Calls emit(code point) for each code point of the bytes. Each maximal
// part of an ill-formed sequence (a stray continuation byte, a truncated
// sequence, an overlong form, an encoded surrogate, a value past U+10FFFF)
// becomes one U+FFFD, the practice Unicode recommends.
template <typename Emit>
void DecodeUtf8(const unsigned char* s, size_t n, Emit&& emit)
{
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            emit(b);
            ++i;
            continue;
        }
        size_t need = 0;
        char32_t cp = 0;
        unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
        // C0 and C1 are left out because they could only start overlong forms of values below
        // 0x80; they fall through to the replacement branch.
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            // Narrowing the second byte is enough to rule out bad values early: after E0 a byte
            // below A0 would give a value under 0x800, and after ED a byte above 9F would give a
            // surrogate.
            if (b == 0xE0)
                lo = 0xA0;
            else if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0)
                lo = 0x90;
            else if (b == 0xF4)
                hi = 0x8F;
        } else {
            emit(kReplacement);
            ++i;
            continue;
        }
        size_t j = 1;
        for (; j <= need; ++j) {
            if (i + j >= n)
                break;
            const unsigned char c = s[i + j];
            const unsigned char min = j == 1 ? lo : 0x80;
            const unsigned char max = j == 1 ? hi : 0xBF;
            if (c < min || c > max)
                break;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (j > need) {
            emit(cp);
            i += need + 1;
        } else {
            emit(kReplacement);
            // For E2 82 41 the loop stops at j = 2, so one U+FFFD stands for E2 82 and 41 is then
            // read as the letter A. As j is at least 1 here, the outer loop always advances.
            i += j; // the valid prefix is consumed; the offending byte starts again
        }
    }
}

template <typename Emit>
void EncodeUtf16(char32_t cp, Emit&& put)
{
    if (cp >= 0x10000) {
        cp -= 0x10000;
        put(static_cast<char16_t>(0xD800 + (cp >> 10)));
        put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        put(static_cast<char16_t>(cp));
    }
}

} // namespace

namespace Kx {

size_t TextLength(const char16_t* text)
{
    if (!text)
        return 0;
    return std::char_traits<char16_t>::length(text);
}

char* WideToUtf8(const char16_t* text)
{
    if (!text)
        return nullptr;
    const size_t n = TextLength(text);
    size_t bytes = 0;
    // The first pass only counts. The second must decode the same units in the same way, or it
    // would write past the block.
    DecodeUtf16(text, n, [&](char32_t cp) { bytes += Utf8Width(cp); });
    auto* block = static_cast<char*>(std::calloc(bytes + 1, 1));
    if (!block)
        return nullptr;
    char* out = block;
    DecodeUtf16(text, n, [&](char32_t cp) { out = PutUtf8(cp, out); });
    return block;
}

char16_t* Utf8ToWide(const char* utf8, int32_t bytes)
{
    if (!utf8 || bytes < -1)
        return nullptr;
    // -1: up to and including the terminator, which converts to a NUL unit.
    const size_t n = bytes == -1 ? std::strlen(utf8) + 1 : static_cast<size_t>(bytes);
    const auto* s = reinterpret_cast<const unsigned char*>(utf8);
    size_t units = 0;
    DecodeUtf8(s, n, [&](char32_t cp) { units += cp >= 0x10000 ? 2 : 1; });
    // Any input byte leads to at least one unit, so this happens only for a count of 0; with -1
    // the terminator alone already gives one.
    if (units == 0)
        return nullptr;
    // One unit more than converted: a terminator in both input forms.
    auto* block = static_cast<char16_t*>(std::calloc(units + 1, sizeof(char16_t)));
    if (!block)
        return nullptr;
    char16_t* out = block;
    DecodeUtf8(s, n, [&](char32_t cp) { EncodeUtf16(cp, [&](char16_t u) { *out++ = u; }); });
    return block;
}

std::string ToUtf8String(std::u16string_view text)
{
    std::string out;
    size_t bytes = 0;
    DecodeUtf16(text.data(), text.size(), [&](char32_t cp) { bytes += Utf8Width(cp); });
    out.reserve(bytes);
    DecodeUtf16(text.data(), text.size(), [&](char32_t cp) {
        char buf[4];
        out.append(buf, PutUtf8(cp, buf));
    });
    return out;
}

std::u16string FromUtf8String(std::string_view utf8)
{
    std::u16string out;
    // The byte count is an upper bound for the units: a four-byte sequence gives two units, and
    // shorter or ill-formed ones give one. The appends therefore never need to grow the buffer.
    out.reserve(utf8.size());
    DecodeUtf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(),
               [&](char32_t cp) { EncodeUtf16(cp, [&](char16_t u) { out.push_back(u); }); });
    return out;
}

} // namespace Kx

// ---------------------------------------------------------------- case mapping

namespace {

struct CaseEntry {
    char16_t from;
    char16_t to;
};

#include "KxCaseTables.inc"

// The table must be sorted by `from`, since lower_bound searches it by halves. A unit without an
// entry comes back unchanged.
template <size_t N>
char16_t MapUnit(const CaseEntry (&table)[N], char16_t c)
{
    if (c < 0x80) // the common case, and the table's first entries
        return c;
    const CaseEntry* end = table + N;
    const CaseEntry* it = std::lower_bound(table, end, c, [](const CaseEntry& e, char16_t v) { return e.from < v; });
    return it != end && it->from == c ? it->to : c;
}

} // namespace

namespace Kx {

char16_t ToLowerUnit(char16_t c)
{
    if (c < 0x80)
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c;
    return MapUnit(kLowerMap, c);
}

char16_t ToUpperUnit(char16_t c)
{
    if (c < 0x80)
        return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
    return MapUnit(kUpperMap, c);
}

void ToLowerInPlace(std::u16string& text)
{
    // One unit replaces one unit, so the length stays the same and the text is never reallocated.
    for (char16_t& c : text)
        c = ToLowerUnit(c);
}

void ToUpperInPlace(std::u16string& text)
{
    for (char16_t& c : text)
        c = ToUpperUnit(c);
}

std::u16string ToLowerText(std::u16string_view text)
{
    std::u16string out(text);
    ToLowerInPlace(out);
    return out;
}

std::u16string ToUpperText(std::u16string_view text)
{
    std::u16string out(text);
    ToUpperInPlace(out);
    return out;
}

} // namespace Kx

// ---------------------------------------------------------------- CKxString

CKxString::CKxString() = default;

CKxString::CKxString(const char16_t* text)
{
    if (text)
        m_text = text;
}

CKxString::CKxString(IKxString* other)
{
    // The text is taken up to its first NUL, because only a pointer is passed on. The copy
    // constructor, in contrast, copies m_text whole, inner NULs included.
    if (other && other->GetBuffer())
        m_text = other->GetBuffer();
}

// Only an allocation failure can stop the conversion; it is thrown.
CKxString::CKxString(const char* utf8) { Kx::CheckResult(SetUtf8(utf8)); }

// The count is not copied: the new string is a value of its own.
CKxString::CKxString(const CKxString& other) : CKxValueT<IKxString>(), m_text(other.m_text) {}

CKxString::~CKxString() { std::free(m_utf8); }

// Must run with every change of m_text; otherwise ToUtf8 would go on returning the old text. It
// also ends the life of pointers that ToUtf8 and GetUtf8 handed out earlier.
void CKxString::DropUtf8()
{
    std::free(m_utf8);
    m_utf8 = nullptr;
}

uint32_t CKxString::GetLength() { return static_cast<uint32_t>(m_text.size()); }

Kx::Result CKxString::Assign(const char16_t* text)
{
    return Kx::Guard([&] {
        DropUtf8();
        if (text)
            m_text.assign(text);
        else
            m_text.clear();
    });
}

Kx::Result CKxString::Append(const char16_t* text)
{
    return Kx::Guard([&] {
        DropUtf8();
        if (text)
            m_text.append(text);
    });
}

void CKxString::Empty()
{
    DropUtf8();
    m_text.clear();
}

Kx::Result CKxString::Clear()
{
    Empty();
    return Kx::KX_OK;
}

char16_t* CKxString::AllocCopy()
{
    if (m_text.empty())
        return nullptr;
    // The extra zeroed unit is the terminator. Copying by size rather than by terminator keeps
    // NULs inside the text.
    auto* block = static_cast<char16_t*>(std::calloc(m_text.size() + 1, sizeof(char16_t)));
    if (block)
        std::memcpy(block, m_text.data(), m_text.size() * sizeof(char16_t));
    return block;
}

const char16_t* CKxString::GetBuffer() { return m_text.c_str(); }

const char* CKxString::GetUtf8() { return ToUtf8(); }

const char* CKxString::ToUtf8()
{
    // A failed allocation leaves m_utf8 null, so the next call tries again. An empty text still
    // yields an empty UTF-8 string rather than null. The conversion reads up to the first NUL of
    // the text.
    if (!m_utf8)
        m_utf8 = Kx::WideToUtf8(m_text.c_str());
    return m_utf8;
}

const char16_t* CKxString::GetString() { return m_text.c_str(); }

Kx::Result CKxString::SetUtf8(const char* utf8) { return SetUtf8N(utf8, -1); }

Kx::Result CKxString::SetUtf8N(const char* utf8, int32_t bytes)
{
    Empty();
    if (!utf8)
        return Kx::KX_OK;
    // The converted block comes from calloc, hence free as the deleter; it is released on each way
    // out, including a failed assign.
    std::unique_ptr<char16_t, decltype(&std::free)> wide(Kx::Utf8ToWide(utf8, bytes), &std::free);
    if (wide) {
        // A failed allocation leaves the text empty, as a failed conversion
        // does, and is answered.
        const Kx::Result r = Kx::Guard([&] { m_text.assign(wide.get()); });
        if (Kx::Failed(r)) {
            m_text.clear();
            return r;
        }
    }
    return Kx::KX_OK;
}

Kx::Result CKxString::SetText(const char16_t* text) { return Assign(text); }

Kx::Result CKxString::SetTextN(const char16_t* text, uint32_t count)
{
    return Kx::Guard([&] {
        Empty();
        if (text && count)
            m_text.assign(text, count);
    });
}

Kx::Result CKxString::ToLower()
{
    DropUtf8();
    Kx::ToLowerInPlace(m_text);
    return Kx::KX_OK;
}

Kx::Result CKxString::ToUpper()
{
    DropUtf8();
    Kx::ToUpperInPlace(m_text);
    return Kx::KX_OK;
}

Kx::Result CKxString::Save(IKxStream* stream)
{
    // Texts longer than a 32-bit byte count can carry cannot be saved.
    if (m_text.size() > UINT32_MAX / 2)
        return Kx::EKX_INVALID_VALUE;
    // The check above keeps this product within 32 bits: the largest accepted size, 2147483647
    // units, gives 4294967294 bytes.
    const uint32_t bytes = static_cast<uint32_t>(m_text.size() * 2);
    Kx::Result r = stream->WriteUInt32(bytes);
    if (Kx::Succeeded(r) && bytes != 0) {
        // Little-endian code units, whatever the host order.
        std::basic_string<uint8_t> le(bytes, 0);
        for (size_t i = 0; i < m_text.size(); ++i) {
            // The low byte goes first, so U+20AC is stored as AC 20; Load joins the bytes in the
            // same order.
            le[2 * i] = static_cast<uint8_t>(m_text[i]);
            le[2 * i + 1] = static_cast<uint8_t>(m_text[i] >> 8);
        }
        r = stream->WriteBytes(bytes, le.data());
    }
    return r;
}

Kx::Result CKxString::Load(IKxStream* stream)
{
    Empty();
    uint32_t bytes = 0;
    Kx::Result r = stream->ReadUInt32(&bytes);
    if (Kx::Failed(r))
        return r;
    if (bytes == 0)
        return Kx::KX_OK;
    // The count comes from outside: it must fit the cap and what the stream
    // still holds before anything is allocated for it.
    if (bytes / 2 > Kx::kMaxStringUnits)
        return Kx::EKX_BUFFER_TOO_SMALL;
    r = Kx::CheckLoadable(stream, bytes, 1);
    if (Kx::Failed(r))
        return r;
    // The cap on units limits `bytes` to 2^29 + 1, so adding 2 cannot overflow. The block is
    // zeroed, so bytes that a failing read never wrote count as NUL and end the text.
    std::unique_ptr<uint8_t, decltype(&std::free)> block(static_cast<uint8_t*>(std::calloc(bytes + 2u, 1)),
                                                         &std::free);
    if (!block)
        return Kx::EKX_NOT_ENOUGH_MEMORY;
    r = stream->ReadBytes(bytes, block.get());
    // Whatever was read is taken up to the first NUL unit; an odd last byte
    // (no writer makes one) is no whole code unit and is dropped.
    const Kx::Result taken = Kx::Guard([&] {
        const uint8_t* p = block.get();
        m_text.reserve(bytes / 2);
        // With 5 bytes the loop takes the units at 0 and 2 and stops at 4, where no second byte
        // follows.
        for (uint32_t i = 0; i + 1 < bytes; i += 2) {
            const char16_t u = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
            if (u == 0)
                break;
            m_text.push_back(u);
        }
    });
    if (Kx::Failed(taken)) {
        m_text.clear();
        return taken;
    }
    // Returns the result of the read itself, so a failed read is still reported although the text
    // keeps what was taken.
    return r;
}

CKxString& CKxString::operator=(const CKxString& other)
{
    // Assigning a string to itself leaves the cached UTF-8 form, and pointers to it, in place.
    if (&other != this) {
        DropUtf8();
        m_text = other.m_text;
    }
    return *this;
}

CKxString& CKxString::operator=(const char16_t* text)
{
    // An allocation failure is thrown, as std::u16string's own would be.
    if (text)
        Kx::CheckResult(Assign(text));
    else
        Empty();
    return *this;
}

CKxString& CKxString::operator+=(IKxString* other)
{
    if (other)
        Kx::CheckResult(Append(other->GetBuffer()));
    return *this;
}

bool CKxString::operator==(const CKxString& other) const { return m_text == other.m_text; }

bool CKxString::operator==(const char16_t* text) const
{
    // Null equals no string, not even an empty one, although Assign treats null as empty text.
    if (!text)
        return false;
    return std::u16string_view(m_text) == std::u16string_view(text);
}

// Units are compared, not code points: U+1F600 starts with D83D and so sorts before U+FF5E. Maps
// keyed by strings depend on this order.
bool CKxString::operator<(const CKxString& other) const { return m_text < other.m_text; }
