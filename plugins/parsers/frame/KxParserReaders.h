#pragma once
// The two reader contracts. A reader is a plain class made on the stack of
// one parser operation for the object it fills; it runs once over a content
// stream and leaves what the parse completion needs in its base fields.
//
//   IParserAV      every audio and video reader: Parse -> true when the
//                  format was recognised and read; Write puts the object's
//                  tags into a stream.
//   IParserImage   every image reader: Parse -> a reader state (below).

#include "KxObjectItf.h"
#include "KxResStream.h"

#include <cstdint>
#include <string>
#include <vector>

class IParserAV {
public:
    explicit IParserAV(IKxObject* target) : m_target(target) {}
    IParserAV(const IParserAV&) = delete;
    IParserAV& operator=(const IParserAV&) = delete;
    virtual ~IParserAV() = default;

    virtual bool Parse(IKxResStream* stream) = 0;
    virtual bool Write(IKxObject* object, IKxResStream* stream) = 0;

    // What the completion asks. The media kind: false when the reader did
    // not learn it.
    bool GetMediaKind(bool* isVideo) const;
    // The embedded picture: false unless the reader found one. The bytes
    // belong to the reader and live as long as it does.
    bool GetPicture(const uint8_t** data, uint32_t* length) const;
    std::u16string GetPictureDescription() const { return PictureDescription; }
    // The identifier text of "WM/WMContentID", "WM/WMCollectionID" or
    // "WM/WMCollectionGroupID"; empty for any other name.
    std::u16string GetIdentifier(const std::u16string& attribute) const;

    IKxObject* Target() const { return m_target.Get(); }

    // Filled by the readers.
    bool IsVideo = false;
    bool MediaKindKnown = false;
    uint32_t PictureLength = 0;
    const uint8_t* PictureData = nullptr;
    std::u16string PictureDescription;
    std::u16string ContentId;
    std::u16string CollectionId;
    std::u16string CollectionGroupId;

protected:
    CKxPtr<IKxObject> m_target;
};

// Reader states of IParserImage::Parse.
namespace Kx::Parsers {
inline constexpr int32_t kImageStreamFailed = -1; // no stream, or sizing/reading it failed
inline constexpr int32_t kImageDone = 0;          // recognised and read completely
inline constexpr int32_t kImageTruncated = 1;     // recognised; the data ended early
inline constexpr int32_t kImageNoSignature = 2;   // not this format
inline constexpr int32_t kImageMalformed = 3;     // recognised but malformed

// States after which the completion runs.
inline bool ImageStateRead(int32_t state) { return state == kImageDone || state == kImageTruncated; }
} // namespace Kx::Parsers

class IParserImage {
public:
    explicit IParserImage(IKxObject* target) : m_target(target) {}
    IParserImage(const IParserImage&) = delete;
    IParserImage& operator=(const IParserImage&) = delete;
    virtual ~IParserImage() = default;

    virtual int32_t Parse(IKxResStream* stream) = 0;

    IKxObject* Target() const { return m_target.Get(); }

    // A thumbnail the format carries itself (empty when none).
    std::vector<uint8_t> Thumbnail;
    bool Flag = false;
    // The bytes read so far and the read position in them (at their end at
    // start).
    std::vector<uint8_t> Buffer;
    size_t Position = 0;

protected:
    CKxPtr<IKxObject> m_target;
};
