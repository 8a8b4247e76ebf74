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
KX_AV_READER(AACParser)
KX_AV_READER(WAVParser)
KX_AV_READER(MKAVParser)

#undef KX_AV_READER

// The ID3v2 reader. With its tag required (the default) a stream without an
// ID3v2 tag is not recognised; without, it reads the MPEG audio frames of an
// untagged file. Either way the audio after the tag is measured by the MPEG
// frame scan (duration, sample rate, bit rate).
class ID3v2Parser : public IParserAV {
public:
    using IParserAV::IParserAV;
    void SetTagRequired(bool required) { m_tagRequired = required; }
    bool TagRequired() const { return m_tagRequired; }
    bool Parse(IKxResStream* stream) override;
    bool Write(IKxObject* object, IKxResStream* stream) override;

    // The text of a tag field under its encoding byte: 0 Windows-1252,
    // 1 UTF-16 (byte-order mark decides; little-endian without one),
    // 2 UTF-16BE, 3 UTF-8, anything else as 0.
    static std::u16string DecodeTagText(uint8_t encoding, const uint8_t* bytes, size_t length);
    // The frame scan over bytes that begin where the audio begins, with
    // AudioSize() bytes of audio; sets duration, sample rate and bit rate
    // and answers true when it found a usable frame header.
    bool ScanMpegFrames(const uint8_t* buffer, size_t length);
    // Hands an "APIC" (or version-2 "PIC") body to the reader base.
    bool TakeAttachedPicture(const uint8_t* body, size_t length);

    uint8_t TagVersion() const { return m_tagVersion; }
    uint64_t AudioSize() const { return m_audioSize; }
    void SetAudioSize(uint64_t size) { m_audioSize = size; }

private:
    bool ScanFrom(IKxResStream* stream, uint64_t position);
    bool ReadTag(IKxResStream* stream, const uint8_t header[10], uint64_t streamSize);

    uint8_t m_tagVersion = 0;
    uint64_t m_audioSize = 0;
    bool m_tagRequired = true;
    std::vector<uint8_t> m_picture;
};

// The 128-byte ID3v1 block at the end of a stream (or, where a file has it
// there, at its start), and the frame scan over the audio beside it.
class ID3v1Parser : public IParserAV {
public:
    using IParserAV::IParserAV;
    bool Parse(IKxResStream* stream) override;
    bool Write(IKxObject* object, IKxResStream* stream) override;
    // Sets the block's properties; false unless the bytes begin with "TAG".
    bool ParseTagBlock(const uint8_t block[128]);
    uint64_t FileSize() const { return m_fileSize; }

private:
    uint64_t m_fileSize = 0;
};

// An APEv2 tag ending at the very end of a stream: its text items.
class ApetagParser : public IParserAV {
public:
    using IParserAV::IParserAV;
    bool Parse(IKxResStream* stream) override;
    // APE tags are not written.
    bool Write(IKxObject* object, IKxResStream* stream) override;
};
