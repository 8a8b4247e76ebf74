// GIFParser over hostile bytes, alone and through its parser class.
#include "ImageReaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return KxFuzz::FuzzImageReader<GIFParser>(Kx::Parsers::kClassGif, data, size);
}
