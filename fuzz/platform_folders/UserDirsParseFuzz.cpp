// Feeds bytes to the reader of the user's folder list as the contents of the
// file. Whatever the bytes, reading ends, and every folder it answers is a
// clean absolute path: no empty, "." or ".." level, no trailing '/', no NUL.
#include "../values_strings/FuzzCheck.h"
#include "KxUserDirs.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view kHome = "/home/user/";
    const auto dirs = Kx::Platform::ParseUserDirs(text, kHome);
    for (const auto& [name, path] : dirs) {
        KX_FUZZ_CHECK(!name.empty());
        KX_FUZZ_CHECK(!path.empty() && path[0] == '/');
        KX_FUZZ_CHECK(path.size() <= Kx::Platform::kMaxUserDirPath + kHome.size());
        KX_FUZZ_CHECK(path.find('\0') == std::string::npos);
        KX_FUZZ_CHECK(path.find("//") == std::string::npos);
        KX_FUZZ_CHECK(path == "/" || path.back() != '/');
        const std::string wrapped = path + "/";
        KX_FUZZ_CHECK(wrapped.find("/./") == std::string::npos && wrapped.find("/../") == std::string::npos);
    }
    return 0;
}
