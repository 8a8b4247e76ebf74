/*
 * Each Parse here answers kImageNoSignature at once, without touching its stream or object.
 */
#include "KxImageReaders.h"

int32_t PNGParser::Parse(IKxResStream*) { return Kx::Parsers::kImageNoSignature; }

int32_t EXIFParser::Parse(IKxResStream*) { return Kx::Parsers::kImageNoSignature; }

int32_t GIFParser::Parse(IKxResStream*) { return Kx::Parsers::kImageNoSignature; }
