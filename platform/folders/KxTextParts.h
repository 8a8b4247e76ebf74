#pragma once
// Small pieces shared by the readers of the system's plain-text files
// (settings, the user's folder list, the mount table, device records).

#include <cstddef>
#include <string_view>

namespace Kx::Platform {

// Value of a hexadecimal digit, -1 for any other character.
constexpr int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Calls part(std::string_view) for each piece of `text` between separators:
// empty pieces between two separators count, an empty text and the nothing
// after a final separator do not ("a,,b," gives "a", "", "b").
template <class F>
void ForEachPart(std::string_view text, char separator, F&& part)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(separator, pos);
        if (end == std::string_view::npos)
            end = text.size();
        part(text.substr(pos, end - pos));
        pos = end + 1;
    }
}

} // namespace Kx::Platform
