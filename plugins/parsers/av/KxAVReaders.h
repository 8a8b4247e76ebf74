#pragma once
// The audio and video readers. Until each format's reader is written, its
// Parse recognises nothing and its Write writes nothing (both answer false).

#include "KxParserReaders.h"

#define KX_AV_READER(Name) \
    class Name : public IParserAV { \
    public: \
        using IParserAV::IParserAV; \
        bool Parse(IKxResStream* stream) override; \
        bool Write(IKxObject* object, IKxResStream* stream) override; \
    };

KX_AV_READER(MPG4Parser)
KX_AV_READER(ASFParser)
KX_AV_READER(MOVParser)
KX_AV_READER(MPEGParser)
KX_AV_READER(AVIParser)
KX_AV_READER(ID3v1Parser)
KX_AV_READER(ApetagParser)
KX_AV_READER(AACParser)
KX_AV_READER(WAVParser)
KX_AV_READER(MKAVParser)

#undef KX_AV_READER

// The ID3v2 reader. With its tag required (the default) a stream without an
// ID3v2 tag is not recognised; without, it reads the MPEG audio frames of an
// untagged file.
class ID3v2Parser : public IParserAV {
public:
    using IParserAV::IParserAV;
    void SetTagRequired(bool required) { m_tagRequired = required; }
    bool TagRequired() const { return m_tagRequired; }
    bool Parse(IKxResStream* stream) override;
    bool Write(IKxObject* object, IKxResStream* stream) override;

private:
    bool m_tagRequired = true;
};
