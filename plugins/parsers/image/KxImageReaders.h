#pragma once
// The image readers. Until each format's reader is written, its Parse finds
// no signature (state 2), so the class answers "not recognised".

#include "KxParserReaders.h"

#define KX_IMAGE_READER(Name) \
    class Name : public IParserImage { \
    public: \
        using IParserImage::IParserImage; \
        int32_t Parse(IKxResStream* stream) override; \
    };

KX_IMAGE_READER(PNGParser)
KX_IMAGE_READER(EXIFParser)
KX_IMAGE_READER(GIFParser)

#undef KX_IMAGE_READER
