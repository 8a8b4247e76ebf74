#pragma once
// What the MP3 reader suites share: byte strings of tags and frames, a
// stream over bytes or a file, and reading the properties back.
#include "KxGenObject.h"
#include "KxMemStream.h"
#include "KxString.h"
#include "KxTagCommon.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace Mp3Test {

using Bytes = std::string;

inline Bytes Be32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
inline Bytes SyncSafe(uint32_t v)
{
    return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}
// A version-3 or -4 frame (size plain in 3, sync-safe in 4) or a version-2 frame.
inline Bytes Frame(int version, const Bytes& id, const Bytes& body, uint8_t flags2 = 0)
{
    if (version <= 2) {
        const uint32_t n = uint32_t(body.size());
        return id + Bytes{char(n >> 16), char(n >> 8), char(n)} + body;
    }
    return id + (version == 4 ? SyncSafe(uint32_t(body.size())) : Be32(uint32_t(body.size()))) + Bytes{0, char(flags2)}
           + body;
}
inline Bytes Text(const Bytes& latin1) { return Bytes(1, '\0') + latin1; }
// A tag: header (size counting what follows it), frames, padding.
inline Bytes Tag(int version, const Bytes& frames, uint8_t flags = 0, size_t padding = 16)
{
    const Bytes area = frames + Bytes(padding, '\0');
    return Bytes("ID3") + char(version) + '\0' + char(flags) + SyncSafe(uint32_t(area.size())) + area;
}
// An MPEG-1 Layer III frame header at 128 kbit/s, 44100 Hz, then zeros.
inline Bytes Audio(size_t size, const Bytes& header = "\xFF\xFB\x90\x00")
{
    Bytes out = header;
    out.resize(size, '\0');
    return out;
}

inline CKxPtr<CKxStream> StreamOf(const Bytes& bytes)
{
    CKxPtr<CKxStream> stream(new CKxStream());
    uint32_t n = uint32_t(bytes.size());
    if (n) {
        EXPECT_EQ(stream->Write(&n, bytes.data()), Kx::KX_OK);
    }
    EXPECT_EQ(stream->Seek(0), Kx::KX_OK);
    return stream;
}

inline Bytes FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline CKxPtr<CKxGenObject> NewObject() { return CKxPtr<CKxGenObject>(new CKxGenObject()); }

// A text property as UTF-8; nullopt when it is absent.
inline std::optional<std::string> TextOf(IKxObject* object, const Kx::PropKey& key)
{
    CKxPtr<IKxVariant> value;
    CKxPtr<IKxString> text;
    if (Kx::Failed(object->GetProperty(key, value.ResetForOutput())) || !value
        || Kx::Failed(value->GetString(text.ResetForOutput())) || !text)
        return std::nullopt;
    return Kx::ToUtf8String(text->GetBuffer() ? std::u16string_view(text->GetBuffer()) : std::u16string_view());
}

// A number property of any unsigned width; nullopt when it is absent.
inline std::optional<uint64_t> NumberOf(IKxObject* object, const Kx::PropKey& key)
{
    CKxPtr<IKxVariant> value;
    if (Kx::Failed(object->GetProperty(key, value.ResetForOutput())) || !value)
        return std::nullopt;
    uint16_t a = 0;
    uint32_t b = 0;
    uint64_t c = 0;
    if (Kx::Succeeded(value->GetUInt16(&a)))
        return a;
    if (Kx::Succeeded(value->GetUInt32(&b)))
        return b;
    if (Kx::Succeeded(value->GetUInt64(&c)))
        return c;
    return std::nullopt;
}

// What one reader made of the bytes: its answer and the object it filled.
struct ReaderRun {
    bool ok = false;
    CKxPtr<CKxGenObject> object;
};

template <class Reader>
ReaderRun RunReader(const Bytes& bytes)
{
    ReaderRun r;
    r.object = NewObject();
    Reader reader(r.object);
    CKxPtr<CKxStream> stream = StreamOf(bytes);
    r.ok = reader.Parse(stream);
    return r;
}

} // namespace Mp3Test
