#pragma once
// Text conversion between the UTF-8 the operating system speaks (paths,
// settings files, environment) and the UTF-16 of the callers.
//
// Both directions replace an invalid sequence (a stray continuation byte, an
// overlong form, a lone surrogate) by U+FFFD, so a conversion never fails and
// never drops text silently.

#include <string>
#include <string_view>

namespace Kx::Platform {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Appends the UTF-16 form of one code point (U+FFFD for a surrogate or a value
// past U+10FFFF).
void AppendCodePoint(std::u16string& out, char32_t cp);

} // namespace Kx::Platform
