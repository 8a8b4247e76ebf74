#pragma once
// What the image reader suites share: fixtures, streams over bytes (honest
// or lying about their size), running one reader, and reading back what it
// set on its object.
#include "KxGenObject.h"
#include "KxImageReaderSupport.h"
#include "KxImageReaders.h"
#include "KxMediaFixtures.h"
#include "KxMemStream.h"
#include "KxResourceManager.h"
#include "KxString.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace KxImageTest {

inline std::string Fixture(const std::string& relative) { return std::string(KX_IMAGE_FIXTURES) + "/" + relative; }

inline std::vector<uint8_t> FixtureBytes(const std::string& relative)
{
    const auto bytes = KxTest::ReadBytes(Fixture(relative));
    EXPECT_FALSE(bytes.empty()) << relative;
    return bytes;
}

// Every fixture of one folder ("png", "gif", "jpeg"), by name.
inline std::vector<std::string> FixtureNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Fixture(folder)))
        names.push_back(folder + "/" + e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A memory stream whose size says `extra` bytes more than it holds, or
// whose size query fails.
class LyingStream : public CKxStream {
public:
    uint64_t extra = 0;
    bool failSize = false;
    Kx::Result GetSize(uint64_t* size) override
    {
        if (failSize)
            return Kx::EKX_FAILED;
        const Kx::Result r = CKxStream::GetSize(size);
        *size += extra;
        return r;
    }
};

template <class Stream = CKxStream>
CKxPtr<Stream> StreamOf(const std::vector<uint8_t>& bytes)
{
    CKxPtr<Stream> stream(new Stream());
    uint32_t n = static_cast<uint32_t>(bytes.size());
    if (n) {
        EXPECT_EQ(stream->Write(&n, bytes.data()), Kx::KX_OK);
    }
    EXPECT_EQ(stream->Seek(0), Kx::KX_OK);
    return stream;
}

inline CKxPtr<CKxGenObject> NewObject() { return CKxPtr<CKxGenObject>(new CKxGenObject()); }

// An object that keeps its resources in memory, as the engine's do.
inline CKxPtr<CKxGenObject> ObjectWithResources()
{
    CKxPtr<CKxGenObject> object = NewObject();
    CKxPtr<CKxBufResourceManager> manager(new CKxBufResourceManager());
    CKxPtr<IKxObjectInternal> internal;
    EXPECT_EQ(internal.QueryFrom(object.Get()), Kx::KX_OK);
    EXPECT_EQ(internal->SetResourceManager(static_cast<IKxResourceManager*>(manager.Get())), Kx::KX_OK);
    return object;
}

inline CKxPtr<IKxVariant> ValueOf(IKxObject* object, const Kx::PropKey& key)
{
    CKxPtr<IKxVariant> value;
    if (Kx::Failed(object->GetProperty(key, value.ResetForOutput())))
        value.Release();
    return value;
}

// A value of the property through one of the variant's getters, or nothing.
template <class T>
std::optional<T> ValueAs(IKxObject* object, const Kx::PropKey& key, Kx::Result (IKxVariant::*get)(T*))
{
    CKxPtr<IKxVariant> v = ValueOf(object, key);
    T out{};
    if (!v || Kx::Failed((v.Get()->*get)(&out)))
        return std::nullopt;
    return out;
}

inline std::optional<uint32_t> U32(IKxObject* o, const Kx::PropKey& k) { return ValueAs(o, k, &IKxVariant::GetUInt32); }
inline std::optional<uint16_t> U16(IKxObject* o, const Kx::PropKey& k) { return ValueAs(o, k, &IKxVariant::GetUInt16); }
inline std::optional<float> Real(IKxObject* o, const Kx::PropKey& k) { return ValueAs(o, k, &IKxVariant::GetFloat); }
inline std::optional<int64_t> Seconds(IKxObject* o, const Kx::PropKey& k)
{
    return ValueAs(o, k, &IKxVariant::GetDateTimeValue);
}

inline std::optional<std::string> Text(IKxObject* object, const Kx::PropKey& key)
{
    CKxPtr<IKxVariant> v = ValueOf(object, key);
    CKxPtr<IKxString> s;
    if (!v || Kx::Failed(v->GetString(s.ResetForOutput())) || !s)
        return std::nullopt;
    return Kx::ToUtf8String(s->GetBuffer() ? std::u16string(s->GetBuffer()) : std::u16string());
}

// Runs a reader of type Reader over the bytes into `object`.
template <class Reader>
int32_t RunReader(const std::vector<uint8_t>& bytes, IKxObject* object)
{
    CKxPtr<CKxStream> stream = StreamOf(bytes);
    Reader reader(object);
    return reader.Parse(stream);
}

// Dates in the tests are read as UTC.
struct UtcZone {
    UtcZone()
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

} // namespace KxImageTest
