#pragma once
// The reader chains of the MP3 and AAC parsers, written over the reader
// types so that the order, the rewinds and the completions can be checked
// with scripted readers. `complete` is the parse completion for the reader
// that succeeded: Kx::Result complete(IParserAV&).

#include "KxParser.h"

namespace Kx::Parsers {

// An ID3v2 tag, else an ID3v1 tag, else the MPEG audio frames of an untagged
// file read by the ID3v2 reader again from the start without requiring its
// tag. Only the reader that succeeds is completed.
template <class Id3v2, class Id3v1, class Complete>
Result ParseMp3Chain(IKxResStream* stream, Id3v2& v2, Id3v1& v1, Complete&& complete)
{
    v2.SetTagRequired(true);
    if (v2.Parse(stream))
        return complete(v2);
    if (v1.Parse(stream))
        return complete(v1);
    // The untagged pass must start at the first byte; from anywhere else it
    // would read garbage as frames.
    if (!stream)
        return kNotRecognised;
    const Result rewound = stream->Seek(0);
    if (Failed(rewound))
        return rewound;
    v2.SetTagRequired(false);
    if (v2.Parse(stream))
        return complete(v2);
    return kNotRecognised;
}

// Whether the stream begins with an ID3v2 tag (false when it cannot be read).
inline bool BeginsWithId3v2(IKxResStream* stream)
{
    char magic[3] = {};
    uint32_t n = sizeof magic;
    return stream && Succeeded(stream->Seek(0)) && Succeeded(stream->Read(&n, magic, 0)) && n == sizeof magic
           && magic[0] == 'I' && magic[1] == 'D' && magic[2] == '3';
}

// The ID3v2 writer, else the ID3v1 writer. A file whose ID3v2 tag could not
// be written answers that failure: its ID3v1 block, which the readers show
// only without an ID3v2 tag, would take the change out of sight.
template <class Id3v2, class Id3v1>
Result WriteMp3Chain(IKxObject* object, IKxResStream* stream, Id3v2& v2, Id3v1& v1)
{
    if (v2.Write(object, stream))
        return KX_OK;
    if (BeginsWithId3v2(stream))
        return EKX_FAILED;
    if (v1.Write(object, stream))
        return KX_OK;
    return EKX_FAILED;
}

// A tag pass (ID3v2, ID3v1, APE: the first found is completed, its answer
// not kept; the stream is rewound when none is found), then a stream pass
// (ADTS, else MP4) whose completion is the answer.
template <class Aac, class Id3v2, class Id3v1, class Ape, class Mp4, class Complete>
Result ParseAacChain(IKxResStream* stream, Aac& aac, Id3v2& v2, Id3v1& v1, Ape& ape, Mp4& mp4, Complete&& complete)
{
    v2.SetTagRequired(true);
    IParserAV* tag = nullptr;
    if (v2.Parse(stream))
        tag = &v2;
    else if (v1.Parse(stream))
        tag = &v1;
    else if (ape.Parse(stream))
        tag = &ape;
    if (tag) {
        IgnoreResult(complete(*tag)); // the stream pass's completion gives the answer
    } else if (stream) {
        const Result rewound = stream->Seek(0);
        if (Failed(rewound))
            return rewound;
    }
    if (aac.Parse(stream))
        return complete(aac);
    if (mp4.Parse(stream))
        return complete(mp4);
    return kNotRecognised;
}

} // namespace Kx::Parsers
