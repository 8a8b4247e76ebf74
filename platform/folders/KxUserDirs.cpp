#include "KxUserDirs.h"

#include "KxTextParts.h"

#include <vector>

namespace Kx::Platform {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

bool IsNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsNameChar(char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9');
}

// One shell word, with its quotes and escapes resolved. `expansions` holds the
// offsets in `text` of every '$' a shell would expand; a '`' or a character
// that ends a command (';', '|', ...) makes the word unusable.
struct Word {
    std::string text;
    std::vector<size_t> expansions;
};

// Reads the word at the start of `line` and checks that only blanks or a
// comment follow it. false when the line is not that simple.
bool ReadWord(std::string_view line, Word* word)
{
    size_t i = 0;
    while (i < line.size() && !IsBlank(line[i])) {
        const char c = line[i++];
        if (c == '"') {
            for (;;) {
                if (i >= line.size())
                    return false; // unclosed quote
                const char q = line[i++];
                if (q == '"')
                    break;
                if (q == '\\' && i < line.size()
                    && (line[i] == '$' || line[i] == '`' || line[i] == '"' || line[i] == '\\')) {
                    word->text.push_back(line[i++]);
                } else if (q == '`') {
                    return false;
                } else {
                    if (q == '$')
                        word->expansions.push_back(word->text.size());
                    word->text.push_back(q);
                }
            }
        } else if (c == '\'') {
            const size_t close = line.find('\'', i);
            if (close == std::string_view::npos)
                return false;
            word->text.append(line.substr(i, close - i));
            i = close + 1;
        } else if (c == '\\') {
            if (i >= line.size())
                return false; // a continued line
            word->text.push_back(line[i++]);
        } else if (c == '`' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')') {
            return false;
        } else {
            if (c == '$')
                word->expansions.push_back(word->text.size());
            word->text.push_back(c);
        }
    }
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    return i == line.size() || line[i] == '#';
}

// `path` made absolute and clean: "" when it is relative, names another
// variable, climbs with "..", holds a NUL or is too long.
std::string ResolvePath(const Word& word, std::string_view home)
{
    std::string_view rest = word.text;
    std::string joined;
    if (!word.expansions.empty()) {
        constexpr std::string_view kHome = "$HOME";
        if (word.expansions.size() != 1 || word.expansions[0] != 0 || rest.substr(0, kHome.size()) != kHome
            || (rest.size() > kHome.size() && rest[kHome.size()] != '/'))
            return {};
        joined.append(home);
        joined.append(rest.substr(kHome.size()));
        rest = joined;
    }
    if (rest.empty() || rest[0] != '/' || rest.size() > kMaxUserDirPath || rest.find('\0') != std::string_view::npos)
        return {};

    std::string clean;
    bool climbs = false;
    ForEachPart(rest, '/', [&](std::string_view level) {
        if (level == "..") {
            climbs = true;
        } else if (!level.empty() && level != ".") {
            clean.push_back('/');
            clean.append(level);
        }
    });
    if (climbs)
        return {};
    return clean.empty() ? std::string("/") : clean;
}

} // namespace

std::map<std::string, std::string> ParseUserDirs(std::string_view text, std::string_view home)
{
    while (home.size() > 1 && home.back() == '/')
        home.remove_suffix(1);
    std::map<std::string, std::string> out;
    ForEachPart(text, '\n', [&](std::string_view line) {
        while (!line.empty() && IsBlank(line.front()))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#' || !IsNameStart(line.front()))
            return;
        size_t nameEnd = 1;
        while (nameEnd < line.size() && IsNameChar(line[nameEnd]))
            ++nameEnd;
        if (nameEnd >= line.size() || line[nameEnd] != '=' || line.size() > kMaxUserDirPath * 2)
            return;
        Word word;
        if (!ReadWord(line.substr(nameEnd + 1), &word))
            return;
        std::string path = ResolvePath(word, home);
        if (!path.empty())
            out.insert_or_assign(std::string(line.substr(0, nameEnd)), std::move(path));
    });
    return out;
}

} // namespace Kx::Platform
