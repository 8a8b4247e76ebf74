#pragma once
// The frame of every parser class.
//
// CKxParser carries the parse completions that run after a reader has
// succeeded: FinishAVParse and FinishImageParse, and the video frame
// thumbnail of the second pass (KxParseCompletion.cpp). It is a video
// utility, so every parser object owns one picture toolbox. CKxParserObject adds the object's identity
// (IKxUnknown and IParserPlugin, one count starting at zero) and the answer
// of the operations a class does not support (EKX_NOT_SUPPORTED); each class
// overrides the operations it has. Every slot runs inside GuardSlot, so no
// exception leaves the object.

#include "KxParserGuard.h"
#include "KxParserPluginItf.h"
#include "KxParserReaders.h"
#include "KxPropertyItf.h"
#include "KxVideoUtility.h"

#include <atomic>
#include <cstdint>
#include <vector>

class CKxPropertyList;

class CKxParser : public CKxVideoUtility {
public:
    CKxParser();
    CKxParser(const CKxParser&) = delete;
    CKxParser& operator=(const CKxParser&) = delete;
    ~CKxParser() override;

    // Parser objects alive in this module (every class counts), for leak checks.
    static uint32_t LiveObjects();

protected:
    // After an audio or video reader succeeded on the stream.
    Kx::Result FinishAVParse(IKxResStream* stream, IParserAV& reader, IKxObject* target);
    // After an image reader succeeded (readerOnly true), or for the
    // thumbnail pass over the whole stream (no reader, readerOnly false).
    Kx::Result FinishImageParse(IKxResStream* stream, IParserImage* reader, IKxObject* target, bool readerOnly);
    // The frame thumbnail and the full-size frame of a video object; the
    // frame rate when the object has none.
    Kx::Result MakeVideoThumbnail(IKxResStream* stream, IKxObject* target);
    // Writes one picture as resource `id` of the target (origin: what the
    // resource manager is told). A resource of that id already there is
    // kept until the new one is completely written; a failed size, write
    // or flush is answered and leaves the old one in place.
    Kx::Result StoreResourceBytes(const Kx::Guid& id, uint64_t size, const uint8_t* bytes, CKxPropertyList* properties,
                                  IKxObject* target, uint8_t origin);

private:
    // The last PNG or BMP cover turned into JPEG and what it became: the
    // tracks of an album carry the same cover one after another, and the
    // encoding gives the same bytes for the same picture every time.
    std::vector<uint8_t> m_lastCoverSource;
    std::vector<uint8_t> m_lastCoverJpeg;
};

// A parser plug-in object: IKxUnknown and IParserPlugin on one count; the
// last release deletes it.
class CKxParserObject : public CKxCountedT<Kx::RefCount, Kx::NoBase, IParserPlugin>, public CKxParser {
public:
    // Not supported by any class.
    Kx::Result Generate(IKxObject* object, IKxResStream** out) override;
    // Not supported unless the class overrides them.
    Kx::Result WriteMetadata(IKxObject* object, IKxResStream* stream) override;
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
    Kx::Result ParseInto(IKxResStream* stream, IKxObject* target) override;

protected:
    CKxParserObject() = default;
};

namespace Kx::Parsers {

// Stamps the format on the object (when there is one); the stamp's own
// answer changes nothing about the parse's.
void SetFormatOf(IKxObject* object, const Guid& format);

// A new list of class List handed out as IKxPropInfoList (the caller holds
// the only reference).
template <class List>
Result HandOutList(IKxPropInfoList** out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    *out = nullptr;
    CKxPtr<List> list(new List());
    return list->QueryInterface(IID_IKxPropInfoList, reinterpret_cast<void**>(out));
}

// The answer of a parse whose reader did not recognise the stream.
inline constexpr Result kNotRecognised = EKX_FAILED;

} // namespace Kx::Parsers
