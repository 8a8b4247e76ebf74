#pragma once
// The audio and video readers; each format's Parse and Write live in its
// own files.

#include "KxParserReaders.h"

#include <initializer_list>
#include <string_view>
#include <vector>

#define KX_AV_READER(Name) \
    class Name : public IParserAV { \
    public: \
        using IParserAV::IParserAV; \
        bool Parse(IKxResStream* stream) override; \
        bool Write(IKxObject* object, IKxResStream* stream) override; \
    };

KX_AV_READER(MPEGParser)
KX_AV_READER(AVIParser)
KX_AV_READER(WAVParser)
KX_AV_READER(MKAVParser)

#undef KX_AV_READER

namespace Kx::Parsers {
class KxTagChanges;
// The tags a change of `object` asks for that the Matroska writer, which
// writes the title alone, leaves out (the cover among them).
std::vector<PropKey> MatroskaUnwrittenTags(IKxObject* object);
} // namespace Kx::Parsers

// The ASF reader keeps the picture it hands to the parse completion: the
// bytes live as long as the reader.
class ASFParser : public IParserAV {
public:
    using IParserAV::IParserAV;
    bool Parse(IKxResStream* stream) override;
    bool Write(IKxObject* object, IKxResStream* stream) override;

private:
    std::vector<uint8_t> m_picture;
};

// What the MP4 and QuickTime readers share: the walk of the top-level atoms
// up to the movie atom, which is read whole (up to a cap) into memory, and
// the walk of the movie's tracks and tag list there.
class CKxAtomReader : public IParserAV {
public:
    using IParserAV::IParserAV;

    // The stream's size, set at the start of Parse.
    uint64_t StreamSize = 0;

    // Sets the media and tag properties from the body of a movie atom
    // (what follows its header).
    void ParseMoov(const uint8_t* body, size_t size);
    // Sets the tag properties from the children of the first "ilst" inside
    // a "meta" atom's bytes (header included); false when there is none.
    bool ParseIlst(const uint8_t* meta, size_t size);

protected:
    // Walks the top-level atoms, each of a type `accepted` lists, up to the
    // movie atom, reads its body and walks it. With `ftypFirst` the file
    // must begin with a file-type atom whose major brand is accepted.
    bool ParseFile(IKxResStream* stream, bool ftypFirst, std::initializer_list<std::string_view> accepted);

private:
    void ParseTrack(const uint8_t* trak, size_t size);
    void ParseTag(uint32_t name, const uint8_t* item, size_t size);

    virtual bool IsQuickTime() const = 0;

    uint64_t m_movieMs = 0; // from the movie header (QuickTime)
    uint32_t m_bitRate = 0; // remembered from the tracks (MP4)
    std::vector<uint8_t> m_picture;
};

// ISO base media files (m4a, mp4, m4v, 3gp, 3g2): the file-type atom admits
// the file; tracks give duration, bit rate, sample rate, picture size and
// frame rate; the iTunes-style tag list gives the tags and the cover.
class MPG4Parser : public CKxAtomReader {
public:
    using CKxAtomReader::CKxAtomReader;
    bool Parse(IKxResStream* stream) override;
    bool Write(IKxObject* object, IKxResStream* stream) override;
    // True when the 12 bytes begin an "ftyp" atom of an accepted major
    // brand; *ftypSize is the atom's size field either way.
    static bool CheckFileType(const uint8_t head[12], uint32_t* ftypSize);

private:
    bool IsQuickTime() const override { return false; }
};

// QuickTime movies: no brand check, more top-level atom types, the movie
// header as the source of duration and bit rate, no "----" tags. Never written.
class MOVParser : public CKxAtomReader {
public:
    using CKxAtomReader::CKxAtomReader;
    bool Parse(IKxResStream* stream) override;
    bool Write(IKxObject* object, IKxResStream* stream) override;

private:
    bool IsQuickTime() const override { return true; }
};

// Raw AAC made of ADTS frames: sample rate, whole-second duration and bit
// rate from a walk over the frame headers. A stream in which no frame is
// found is not recognised, so that the MP4 reader can try it.
class AACParser : public IParserAV {
public:
    using IParserAV::IParserAV;
    bool Parse(IKxResStream* stream) override;
    // AAC files are not written here.
    bool Write(IKxObject* object, IKxResStream* stream) override;
};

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
    // Puts the object's values into the fields of a block that the changes
    // name (every field when the object takes all its values), so that a
    // block kept beside a tag of another kind shows no stale value.
    static void UpdateTagBlock(IKxObject* object, const Kx::Parsers::KxTagChanges& changes, uint8_t block[128]);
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
