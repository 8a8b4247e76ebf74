#pragma once
// What the tag-writer suites share: an object with change lists, values and
// a cover; a file of bytes in a private folder with a content stream on it;
// reading a written file back; and the outside tools as second readers.
#include "BufferStream.h"
#include "KxFileStream.h"
#include "KxGenObject.h"
#include "KxMemStream.h"
#include "KxParserIds.h"
#include "KxPropIdList.h"
#include "KxPropertyList.h"
#include "KxResourceManager.h"
#include "KxString.h"
#include "KxTagCommon.h"
#include "KxTestFiles.h"
#include "KxTestTempDir.h"
#include "KxToolOutput.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace TagWriteTest {

using Bytes = std::string;
using Kx::PropKey;

inline CKxPtr<CKxPropIdList> KeyList(const std::vector<PropKey>& keys)
{
    CKxPtr<CKxPropIdList> list(new CKxPropIdList());
    for (const PropKey& k : keys)
        EXPECT_EQ(list->Add(k), Kx::KX_OK);
    return list;
}

// An object whose values are set one by one; its change lists are set only
// when a test names them (otherwise it has none, as a never-stored object).
class TagObject {
public:
    TagObject() : object(new CKxGenObject()) {}

    TagObject& Text(const PropKey& key, const std::u16string& text)
    {
        CKxPtr<CKxVariant> v(new CKxVariant(text.c_str()));
        EXPECT_EQ(object->SetProperty(key, v), Kx::KX_OK);
        return *this;
    }
    TagObject& Number(const PropKey& key, uint16_t n)
    {
        CKxPtr<CKxVariant> v(new CKxVariant());
        EXPECT_EQ(v->SetUInt16(n), Kx::KX_OK);
        EXPECT_EQ(object->SetProperty(key, v), Kx::KX_OK);
        return *this;
    }
    // Sets the three lists: added, changed, removed.
    TagObject& Lists(const std::vector<PropKey>& added, const std::vector<PropKey>& changed,
                     const std::vector<PropKey>& removed)
    {
        const PropKey keys[] = {Kx::kKeyStoredIds1, Kx::kKeyStoredIds2, Kx::kKeyStoredIds3};
        const std::vector<PropKey>* lists[] = {&added, &changed, &removed};
        for (int i = 0; i < 3; ++i) {
            CKxPtr<CKxVariant> v(new CKxVariant());
            EXPECT_EQ(v->SetPropIdList(KeyList(*lists[i])), Kx::KX_OK);
            EXPECT_EQ(object->SetProperty(keys[i], v), Kx::KX_OK);
        }
        return *this;
    }
    TagObject& Cover(const Bytes& bytes, const Kx::Guid& format, const std::u16string& description = u"")
    {
        CKxPtr<CKxBufResourceManager> manager(new CKxBufResourceManager());
        CKxPtr<IKxObjectInternal> internal;
        EXPECT_EQ(internal.QueryFrom(object.Get()), Kx::KX_OK);
        EXPECT_EQ(internal->SetResourceManager(static_cast<IKxResourceManager*>(manager.Get())), Kx::KX_OK);
        CKxPtr<CKxPropertyList> props(new CKxPropertyList());
        CKxPtr<CKxVariant> f(new CKxVariant(format));
        EXPECT_EQ(props->SetValue(Kx::Parsers::kKeyResourceFormat, f), Kx::KX_OK);
        if (!description.empty()) {
            CKxPtr<CKxVariant> d(new CKxVariant(description.c_str()));
            EXPECT_EQ(props->SetValue(Kx::Parsers::kKeyResourceDescription, d), Kx::KX_OK);
        }
        CKxPtr<IKxResStream> stream;
        EXPECT_EQ(object->CreateResource(Kx::Parsers::kAlbumArtResourceId, bytes.size(), stream.ResetForOutput(),
                                         props, Kx::kResourceScopeOwn),
                  Kx::KX_OK);
        if (stream) {
            uint32_t n = uint32_t(bytes.size());
            EXPECT_EQ(stream->SetSize(bytes.size()), Kx::KX_OK);
            EXPECT_EQ(stream->Write(&n, bytes.data()), Kx::KX_OK);
            EXPECT_EQ(stream->Flush(1000), Kx::KX_OK);
            EXPECT_EQ(stream->Close(), Kx::KX_OK);
        }
        return *this;
    }

    CKxPtr<CKxGenObject> object;
};

using KxTest::ReadFile;
using KxTest::WriteFile;
inline Bytes Fixture(const char* name) { return ReadFile(std::filesystem::path(KX_MP3_FIXTURES) / name); }

// A content stream on a file, read and write, as the engine opens it.
inline CKxPtr<CKxFileStream> OpenFile(const std::filesystem::path& path, uint32_t mode = 3)
{
    CKxPtr<CKxFileStream> stream(new CKxFileStream());
    EXPECT_EQ(stream->Open(path.u16string().c_str(), mode, false), Kx::KX_OK) << path;
    return stream;
}

// A file stream that notes what the file at its path holds after every
// call made to it, and before each write what that write cut short would
// leave (its bytes down to the last one that changes the file, that one
// not): the states a writer killed at that moment would leave. A write is
// cut by a kill (the kernel stops a write to a file between pages on a
// fatal signal) or by a crash before all its bytes reach the disk.
class WatchedFile : public CKxFileStream {
public:
    explicit WatchedFile(std::filesystem::path path) : m_path(std::move(path)) { Note(); }
    ~WatchedFile() override = default;

    Kx::Result GetSize(uint64_t* size) override { return Noted(CKxFileStream::GetSize(size)); }
    Kx::Result SetSize(uint64_t size) override { return Noted(CKxFileStream::SetSize(size)); }
    Kx::Result Read(uint32_t* len, void* dst, uint32_t reserved) override
    {
        return Noted(CKxFileStream::Read(len, dst, reserved));
    }
    Kx::Result Write(uint32_t* len, const void* src) override
    {
        if (len && src) {
            Bytes torn = ReadFile(m_path);
            const size_t at = size_t(Position());
            const auto* bytes = static_cast<const char*>(src);
            size_t first = *len, last = 0;
            for (size_t i = 0; i < *len; ++i) {
                if (at + i >= torn.size() || torn[at + i] != bytes[i]) {
                    first = std::min(first, i);
                    last = i;
                }
            }
            if (first < last) { // one changed byte cannot be cut
                if (torn.size() < at + last)
                    torn.resize(at + last, '\0');
                torn.replace(at, last, bytes, last);
                seen.insert(std::move(torn));
            }
        }
        return Noted(CKxFileStream::Write(len, src));
    }
    Kx::Result Seek(uint64_t pos) override { return Noted(CKxFileStream::Seek(pos)); }
    Kx::Result Flush(uint32_t timeoutMs) override { return Noted(CKxFileStream::Flush(timeoutMs)); }

    // How many of the states seen are neither `before` nor `after`.
    size_t Between(const Bytes& before, const Bytes& after) const
    {
        return size_t(std::count_if(seen.begin(), seen.end(),
                                    [&](const Bytes& state) { return state != before && state != after; }));
    }

    std::set<Bytes> seen;

private:
    void Note() { seen.insert(ReadFile(m_path)); }
    Kx::Result Noted(Kx::Result r)
    {
        Note();
        return r;
    }

    std::filesystem::path m_path;
};

// A memory stream whose writes or flushes fail on cue; a failing write
// still puts half its bytes down, as a torn write would.
class FaultyStream : public BufferStream {
public:
    int failWrite = -1; // the index of the write call that fails
    bool failFlush = false;
    int writes = 0;
    Kx::Result Write(uint32_t* len, const void* src) override
    {
        if (writes++ == failWrite) {
            uint32_t half = *len / 2;
            Kx::IgnoreResult(BufferStream::Write(&half, src)); // the torn half
            *len = half;
            return Kx::EKX_FAILED;
        }
        return BufferStream::Write(len, src);
    }
    Kx::Result Flush(uint32_t) override
    {
        if (failFlush) {
            failFlush = false;
            return Kx::EKX_FAILED;
        }
        return Kx::KX_OK;
    }
};

inline CKxPtr<BufferStream> MemoryStream(const Bytes& bytes)
{
    CKxPtr<BufferStream> stream(new BufferStream());
    uint32_t n = uint32_t(bytes.size());
    if (n) {
        EXPECT_EQ(stream->Write(&n, bytes.data()), Kx::KX_OK);
    }
    EXPECT_EQ(stream->Seek(0), Kx::KX_OK);
    return stream;
}

// The names in a folder.
inline std::vector<std::string> Names(const std::filesystem::path& folder)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

inline bool HasTool(const char* name)
{
    return KxTest::ToolOutput(std::string("command -v ") + name + " 2>/dev/null").find(name) != std::string::npos;
}

// The tag's whole length from its header (0 when the bytes have no tag).
inline size_t TagLength(const Bytes& file)
{
    if (file.size() < 10 || file.compare(0, 3, "ID3") != 0)
        return 0;
    const auto b = [&](int i) { return size_t(uint8_t(file[size_t(i)])); };
    return 10 + ((b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9));
}

// A file name as a test's name, for one test per fixture file: every
// character gtest does not take becomes '_' ("no-tags.webm" → "no_tags_webm").
inline std::string TestNameOf(const std::string& fileName)
{
    std::string name = fileName;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

} // namespace TagWriteTest
