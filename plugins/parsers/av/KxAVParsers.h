#pragma once
// The parser classes of KxAVParser and the module's table.
//
// Each class runs its readers on the stream in its order, completes the one
// that succeeded where the format has a completion, and stamps the object
// with its format whatever the outcome. The MP4, ASF and Matroska classes
// serve several registrations and keep the class id they were made for: it
// chooses the format they stamp and the list they hand out. AIFF files are
// registered so that they get their format, but are not read.

#include "KxAVReaders.h"
#include "KxParserIds.h"
#include "KxParserModule.h"
#include "KxParserPropInfo.h"

// What the audio and video classes share.
class CKxAVParserObject : public CKxParserObject {
protected:
    // Runs one reader on the stream into *target; with `complete` the
    // reader that succeeded is completed and the completion answers,
    // otherwise success is KX_OK. The format is stamped either way.
    template <class Reader>
    Kx::Result ParseWith(IKxResStream* stream, IKxObject** target, const Kx::Guid& format, bool complete)
    {
        if (!target)
            return Kx::EKX_NOT_SUPPORTED;
        IKxObject* object = *target;
        Reader reader(object);
        Kx::Result r = Kx::Parsers::kNotRecognised;
        if (reader.Parse(stream))
            r = complete ? FinishAVParse(stream, reader, object) : Kx::KX_OK;
        Kx::Parsers::SetFormatOf(object, format);
        return r;
    }
    // Writes the object's tags with the class's writer; `whenFalse` when it
    // writes nothing.
    template <class Reader>
    static Kx::Result WriteWith(IKxObject* object, IKxResStream* stream, Kx::Result whenFalse)
    {
        Reader writer(object);
        return writer.Write(object, stream) ? Kx::KX_OK : whenFalse;
    }
    // The frame thumbnail of a video object (EKX_NOT_SUPPORTED_TYPE for any
    // other type), and the frame rate of that frame when the object has none.
    Kx::Result VideoParseInto(IKxResStream* stream, IKxObject* target);
};

// A class that serves several registrations and keeps the one it was made for.
class CKxClassIdParserObject : public CKxAVParserObject {
public:
    const Kx::Guid& ClassId() const { return m_classId; }

protected:
    explicit CKxClassIdParserObject(const Kx::Guid& classId) : m_classId(classId) {}
    const Kx::Guid m_classId;
};

// MP4 family: m4a, 3gp and mp4 registrations.
class CKxMPG4Parser : public CKxClassIdParserObject {
public:
    explicit CKxMPG4Parser(const Kx::Guid& classId) : CKxClassIdParserObject(classId) {}
    Kx::Result Parse(IKxResStream* stream, IKxVariant* hint, IKxObject** target) override;
    Kx::Result WriteMetadata(IKxObject* object, IKxResStream* stream) override;
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
    Kx::Result ParseInto(IKxResStream* stream, IKxObject* target) override;
};

// ASF family: wma, wmv and asf registrations.
class CKxASFParser : public CKxClassIdParserObject {
public:
    explicit CKxASFParser(const Kx::Guid& classId) : CKxClassIdParserObject(classId) {}
    Kx::Result Parse(IKxResStream* stream, IKxVariant* hint, IKxObject** target) override;
    Kx::Result WriteMetadata(IKxObject* object, IKxResStream* stream) override;
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
    Kx::Result ParseInto(IKxResStream* stream, IKxObject* target) override;
};

// Matroska family: mka and mkv registrations.
class CKxMKAVParserPlugin : public CKxClassIdParserObject {
public:
    explicit CKxMKAVParserPlugin(const Kx::Guid& classId) : CKxClassIdParserObject(classId) {}
    Kx::Result Parse(IKxResStream* stream, IKxVariant* hint, IKxObject** target) override;
    Kx::Result WriteMetadata(IKxObject* object, IKxResStream* stream) override;
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
    Kx::Result ParseInto(IKxResStream* stream, IKxObject* target) override;
};

class CKxMOVParser : public CKxAVParserObject {
public:
    Kx::Result Parse(IKxResStream* stream, IKxVariant* hint, IKxObject** target) override;
    Kx::Result WriteMetadata(IKxObject* object, IKxResStream* stream) override;
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
    Kx::Result ParseInto(IKxResStream* stream, IKxObject* target) override;
};

class CKxMPEGParser : public CKxAVParserObject {
public:
    Kx::Result Parse(IKxResStream* stream, IKxVariant* hint, IKxObject** target) override;
    // Program streams carry no tags: EKX_NOT_SUPPORTED.
    Kx::Result WriteMetadata(IKxObject* object, IKxResStream* stream) override;
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
    Kx::Result ParseInto(IKxResStream* stream, IKxObject* target) override;
};

class CKxAVIParser : public CKxAVParserObject {
public:
    Kx::Result Parse(IKxResStream* stream, IKxVariant* hint, IKxObject** target) override;
    // AVI tags are not written: EKX_NOT_SUPPORTED.
    Kx::Result WriteMetadata(IKxObject* object, IKxResStream* stream) override;
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
    Kx::Result ParseInto(IKxResStream* stream, IKxObject* target) override;
};

class CKxMp3ParserPlugin : public CKxAVParserObject {
public:
    Kx::Result Parse(IKxResStream* stream, IKxVariant* hint, IKxObject** target) override;
    Kx::Result WriteMetadata(IKxObject* object, IKxResStream* stream) override;
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
};

class CKxAacParserPlugin : public CKxAVParserObject {
public:
    Kx::Result Parse(IKxResStream* stream, IKxVariant* hint, IKxObject** target) override;
    Kx::Result WriteMetadata(IKxObject* object, IKxResStream* stream) override;
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
};

class CKxWavParserPlugin : public CKxAVParserObject {
public:
    Kx::Result Parse(IKxResStream* stream, IKxVariant* hint, IKxObject** target) override;
    Kx::Result WriteMetadata(IKxObject* object, IKxResStream* stream) override;
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
};

// Stamps the format and answers EKX_NOT_SUPPORTED: AIFF files are not read.
class CKxAIFFParser : public CKxAVParserObject {
public:
    Kx::Result Parse(IKxResStream* stream, IKxVariant* hint, IKxObject** target) override;
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;
};

namespace Kx::Parsers {
// The table of KxAVParser.
const ParserModule& AVParserModule();
} // namespace Kx::Parsers
