// Feeds bytes to the settings-file reader as the contents of a file. Whatever
// the bytes, parsing ends, gives the same values twice, every value is one of
// the three shapes the reader hands out (a text, a list of two or more items,
// or a typed value that no text look-up answers), and the levels above every
// key are groups.
#include "../values_strings/FuzzCheck.h"
#include "KxIniFile.h"

#include <string_view>

namespace {

bool Same(const Kx::Platform::IniFile::Value& a, const Kx::Platform::IniFile::Value& b)
{
    return a.text == b.text && a.list == b.list && a.isList == b.isList && a.isTyped == b.isTyped;
}

// Whether a key or group text names anything once its separators are
// dropped.
bool HasLevel(std::u16string_view text)
{
    return text.find_first_not_of(u"/\\") != std::u16string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > Kx::Platform::IniFile::kMaxFileSize)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Kx::Platform::IniFile ini;
    ini.Parse(text);
    Kx::Platform::IniFile again;
    again.Parse(text);
    KX_FUZZ_CHECK(ini.Values().size() == again.Values().size());

    for (const auto& [key, value] : ini.Values()) {
        const Kx::Platform::IniFile::Value* found = again.Find(key);
        KX_FUZZ_CHECK(found != nullptr && Same(*found, value));
        KX_FUZZ_CHECK(!value.isList || (value.list.size() >= 2 && value.text.empty() && !value.isTyped));
        // Every level above a key is a group.
        const size_t slash = key.find_first_of(u"/\\");
        if (slash != std::u16string::npos && HasLevel(key.substr(0, slash)) && HasLevel(key.substr(slash + 1))) {
            KX_FUZZ_CHECK(ini.HasGroup(key.substr(0, slash)));
        }
        std::u16string out;
        const Kx::Result r = ini.GetString(key, &out);
        if (value.isTyped || value.isList) {
            KX_FUZZ_CHECK(r == Kx::EKX_NOT_FOUND);
        } else {
            KX_FUZZ_CHECK(r == Kx::KX_OK && out == value.text);
        }
    }
    return 0;
}
