// The backup file header reader over hostile bytes: every input ends with
// one of its known answers, and a header that is accepted lies inside the
// bytes given and within the header's size limit.
#include "../values_strings/FuzzCheck.h"
#include "WpdBackupFile.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Kx::Wpd;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The model asked for: the first string of a well-formed header, when
    // the input has one, so that both the match and the mismatch are reached.
    for (const std::u16string& model : {std::u16string(u"TD-100"), std::u16string()}) {
        uint64_t offset = 0;
        const Kx::Result r = ParseBackupFileHeader(bytes, model, &offset);
        KX_FUZZ_CHECK(r == Kx::KX_OK || r == Kx::EKX_FILE_OPENING_FAILED || r == Kx::EKX_NOT_SUPPORTED_FORMAT ||
                      r == Kx::EKX_NOT_SUPPORTED_DEVICE);
        if (r == Kx::KX_OK)
            KX_FUZZ_CHECK(offset >= kBackupHeaderFixedBytes + 8 && offset <= size && offset <= kBackupHeaderMaxBytes);
    }
    return 0;
}
