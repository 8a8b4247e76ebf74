/*
 * Lets a test run a parser completion without a real media file behind it. A test makes a target
 * with a resource manager attached, puts into a scripted reader's fields what a parse would have
 * found, calls a completion through Completer and reads properties and resources back from the
 * target. Something absent comes back as an empty, null or zero value instead of a test failure,
 * so tests can check for absence as well.
 */
#pragma once
// What the completion suites share: the parser base with its completions
// made callable, scripted readers, targets with a resource manager of their
// own, and reading a stored resource back.
#include "KxGenObject.h"
#include "KxListItf.h"
#include "KxParser.h"
#include "KxParserIds.h"
#include "KxPropertyList.h"
#include "KxResourceManager.h"
#include "KxString.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KxTest {

// The using-declarations make these base members public here. Nothing is overridden, so a test
// runs the base's own code.
class Completer : public CKxParser {
public:
    using CKxParser::FinishAVParse;
    using CKxParser::FinishImageParse;
    using CKxParser::MakeVideoThumbnail;
    using CKxParser::StoreResourceBytes;
};

class ScriptedAVReader : public IParserAV {
public:
    explicit ScriptedAVReader(IKxObject* target) : IParserAV(target) {}
    bool Parse(IKxResStream*) override { return true; }
    bool Write(IKxObject*, IKxResStream*) override { return false; }
    // PictureData points into m_picture, so the reader keeps its own copy of the bytes and must
    // outlive every use of that pointer. Empty bytes give a null pointer and length 0, which
    // stands for no cover.
    void SetPicture(const std::vector<uint8_t>& bytes)
    {
        m_picture = bytes;
        PictureData = m_picture.empty() ? nullptr : m_picture.data();
        PictureLength = static_cast<uint32_t>(m_picture.size());
    }

private:
    std::vector<uint8_t> m_picture;
};

class ScriptedImageReader : public IParserImage {
public:
    explicit ScriptedImageReader(IKxObject* target) : IParserImage(target) {}
    // Reports success without filling any field, so a completion sees just what the test put
    // there, such as Thumbnail.
    int32_t Parse(IKxResStream*) override { return Kx::Parsers::kImageDone; }
};

// An in-memory object whose resources a manager of its own keeps; files in
// `root` may be named by its resources.
inline CKxPtr<CKxGenObject> TargetObject(const std::string& root = {})
{
    CKxPtr<CKxGenObject> object(new CKxGenObject());
    CKxPtr<CKxBufResourceManager> manager(new CKxBufResourceManager());
    if (!root.empty()) {
        EXPECT_EQ(manager->AddServedRoot(root), Kx::KX_OK);
    }
    // The manager is attached through the object's internal interface; the helpers below then
    // reach it by querying the object itself.
    CKxPtr<IKxObjectInternal> internal;
    EXPECT_EQ(internal.QueryFrom(object.Get()), Kx::KX_OK);
    EXPECT_EQ(internal->SetResourceManager(static_cast<IKxResourceManager*>(manager.Get())), Kx::KX_OK);
    return object;
}

inline void SetTextProperty(IKxObject* object, const Kx::PropKey& key, const std::string& text)
{
    const std::u16string wide = Kx::FromUtf8String(text);
    CKxPtr<CKxVariant> value(new CKxVariant(wide.c_str()));
    EXPECT_EQ(object->SetProperty(key, value), Kx::KX_OK);
}

// Also false when the object has no manager or the id list cannot be had, so false alone does not
// prove that the manager was asked.
inline bool HasResource(IKxObject* object, const Kx::Guid& id)
{
    CKxPtr<IKxResourceManager> manager;
    CKxPtr<IKxGuidList> ids;
    return Kx::Succeeded(manager.QueryFrom(object)) && Kx::Succeeded(manager->GetResourceIds(ids.ResetForOutput(), 1))
           && ids && ids->Contains(id);
}

// An empty result means either no such resource or one without bytes; HasResource tells them
// apart.
inline std::vector<uint8_t> ResourceBytes(IKxObject* object, const Kx::Guid& id)
{
    CKxPtr<IKxResourceManager> manager;
    CKxPtr<IKxResStream> stream;
    if (Kx::Failed(manager.QueryFrom(object))
        || Kx::Failed(manager->GetResourceStream(id, 1, stream.ResetForOutput(), 2)))
        return {};
    uint64_t size = 0;
    EXPECT_EQ(stream->GetSize(&size), Kx::KX_OK);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // Goes in as the number of bytes wanted and comes out as the number read, so the resize below
    // trims a short read.
    uint32_t len = static_cast<uint32_t>(size);
    if (len) {
        EXPECT_EQ(stream->Read(&len, bytes.data(), 0), Kx::KX_OK);
    }
    bytes.resize(len);
    Kx::IgnoreResult(stream->Close()); // read only
    return bytes;
}

inline CKxPtr<IKxVariant> ResourceProperty(IKxObject* object, const Kx::Guid& id, const Kx::PropKey& key)
{
    CKxPtr<IKxResourceManager> manager;
    CKxPtr<IKxPropertyList> list;
    CKxPtr<IKxVariant> value;
    if (Kx::Succeeded(manager.QueryFrom(object))
        && Kx::Succeeded(manager->GetResourceInfo(id, list.ResetForOutput(), 2)) && list)
        Kx::IgnoreResult(list->GetValue(key, value.ResetForOutput())); // absent: a null value
    return value;
}

// Without the property the result is a default Guid, so a comparison with the expected format
// fails instead of touching a null value.
inline Kx::Guid ResourceFormat(IKxObject* object, const Kx::Guid& id)
{
    Kx::Guid format;
    CKxPtr<IKxVariant> value = ResourceProperty(object, id, Kx::Parsers::kKeyResourceFormat);
    if (value) {
        EXPECT_EQ(value->GetGuid(&format), Kx::KX_OK);
    }
    return format;
}

inline std::string ResourceText(IKxObject* object, const Kx::Guid& id, const Kx::PropKey& key)
{
    CKxPtr<IKxVariant> value = ResourceProperty(object, id, key);
    CKxPtr<IKxString> text;
    if (!value || Kx::Failed(value->GetString(text.ResetForOutput())) || !text)
        return {};
    return Kx::ToUtf8String(text->GetBuffer());
}

// A stored 0 and a missing property both return 0; pass `present` where the difference matters.
inline uint32_t UIntProperty(IKxObject* object, const Kx::PropKey& key, bool* present = nullptr)
{
    CKxPtr<IKxVariant> value;
    uint32_t v = 0;
    const bool found = Kx::Succeeded(object->GetProperty(key, value.ResetForOutput())) && value
                       && Kx::Succeeded(value->GetUInt32(&v));
    if (present)
        *present = found;
    return v;
}

} // namespace KxTest
