// Feeds bytes to the reader of the device manager's records, and to the
// decoder of the names it writes (labels come from the medium, so from
// anybody). Reading ends; every property has a key without '=' or a line
// break; a decoded name is never longer than its text and holds no NUL the
// text did not.
#include "../values_strings/FuzzCheck.h"
#include "KxSystemVolumes.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& [key, value] : Kx::Platform::ParseUdevProperties(text)) {
        KX_FUZZ_CHECK(!key.empty() && key.find('=') == std::string::npos && key.find('\n') == std::string::npos);
        KX_FUZZ_CHECK(value.find('\n') == std::string::npos);
    }
    const std::string name = Kx::Platform::DecodeUdevName(text);
    KX_FUZZ_CHECK(name.size() <= text.size());
    if (text.find('\0') == std::string_view::npos)
        KX_FUZZ_CHECK(name.find('\0') == std::string::npos);
    return 0;
}
