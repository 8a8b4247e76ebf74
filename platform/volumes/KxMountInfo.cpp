#include "KxMountInfo.h"

#include "KxTextParts.h"

namespace Kx::Platform {

namespace {

bool ParseNumber(std::string_view text, uint32_t* out)
{
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX)
        return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

// The fields of one line, split at single spaces as the kernel writes them;
// no more than `limit` (a longer line is not a mount line).
bool SplitFields(std::string_view line, std::vector<std::string_view>* fields, size_t limit)
{
    fields->clear();
    size_t pos = 0;
    for (;;) {
        if (fields->size() == limit)
            return false;
        const size_t space = line.find(' ', pos);
        fields->push_back(line.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos));
        if (space == std::string_view::npos)
            return true;
        pos = space + 1;
    }
}

bool ParseLine(std::string_view line, std::vector<std::string_view>& fields, Volume* out)
{
    // Ten fields and the "-", plus the optional fields, of which the kernel
    // writes a handful at most.
    constexpr size_t kMaxFields = 64;
    if (!SplitFields(line, &fields, kMaxFields) || fields.size() < 9)
        return false;
    uint32_t id = 0;
    if (!ParseNumber(fields[0], &id) || !ParseNumber(fields[1], &id))
        return false;
    const size_t colon = fields[2].find(':');
    if (colon == std::string_view::npos || !ParseNumber(fields[2].substr(0, colon), &out->major)
        || !ParseNumber(fields[2].substr(colon + 1), &out->minor))
        return false;

    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-")
        ++dash;
    // The type and the source must follow the "-", then the file system's
    // own options (which an old kernel may leave out) and nothing more.
    if (dash + 2 >= fields.size() || fields.size() > dash + 4)
        return false;
    const std::string_view superOptions = dash + 3 < fields.size() ? fields[dash + 3] : std::string_view();

    if (!DecodeMountField(fields[3], &out->root) || !DecodeMountField(fields[4], &out->mountPoint)
        || !DecodeMountField(fields[5], &out->options) || !DecodeMountField(fields[dash + 1], &out->fsType)
        || !DecodeMountField(fields[dash + 2], &out->source) || !DecodeMountField(superOptions, &out->superOptions))
        return false;
    return !out->mountPoint.empty() && out->mountPoint[0] == '/';
}

} // namespace

bool DecodeMountField(std::string_view field, std::string* out)
{
    out->clear();
    // An escape is four characters for one: a longer field cannot decode
    // short enough, and is refused before anything is copied.
    if (field.size() > 4 * kMaxMountField)
        return false;
    size_t runStart = 0;
    for (size_t i = 0; i < field.size();) {
        const char c = field[i];
        if (c == '\0')
            return false;
        if (c != '\\') {
            ++i;
            continue;
        }
        if (i + 3 >= field.size())
            return false;
        unsigned value = 0;
        for (size_t k = 1; k <= 3; ++k) {
            const char d = field[i + k];
            if (d < '0' || d > '7')
                return false;
            value = value * 8 + static_cast<unsigned>(d - '0');
        }
        if (value == 0 || value > 0377)
            return false;
        out->append(field.substr(runStart, i - runStart));
        out->push_back(static_cast<char>(value));
        i += 4;
        runStart = i;
    }
    out->append(field.substr(runStart));
    return out->size() <= kMaxMountField;
}

std::vector<Volume> ParseMountInfo(std::string_view text)
{
    std::vector<Volume> out;
    std::vector<std::string_view> fields;
    ForEachPart(text, '\n', [&](std::string_view line) {
        Volume volume;
        if (!line.empty() && ParseLine(line, fields, &volume))
            out.push_back(std::move(volume));
    });
    return out;
}

} // namespace Kx::Platform
