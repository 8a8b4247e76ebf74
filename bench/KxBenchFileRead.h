#pragma once
// What every tag-reading benchmark shares without the reference reader: the
// bytes this process has read, a file opened as a stream, one format reader
// run on a file.

#include "KxFileStream.h"
#include "KxGenObject.h"

#include <cstdint>
#include <fstream>
#include <string>

namespace KxTagReadBench {

// Bytes this process has read with read() and friends so far.
inline uint64_t ReadBytes()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// A file opened for reading; null when it cannot be opened.
inline CKxPtr<CKxFileStream> OpenFile(const std::string& path)
{
    CKxPtr<CKxFileStream> stream(new CKxFileStream());
    const std::u16string wide(path.begin(), path.end());
    if (Kx::Failed(stream->Open(wide.c_str(), 1, false)))
        return {};
    return stream;
}

// One format reader alone on a file (no completion).
template <class Reader>
bool ReadWith(const std::string& path)
{
    CKxPtr<CKxFileStream> stream = OpenFile(path);
    if (!stream)
        return false;
    CKxPtr<CKxGenObject> object(new CKxGenObject());
    Reader reader(object);
    const bool read = reader.Parse(stream);
    Kx::IgnoreResult(stream->Close()); // read only
    return read;
}

} // namespace KxTagReadBench
