/*
 * Turns the bytes of an INI file into a sorted map from UTF-16 key paths to decoded values and
 * answers lookups in it. Load reads the file and hands its bytes to Parse, which cuts them into
 * logical lines in one scan. Each key then goes through UnescapeKey, and each value through
 * UnescapeValue and after that ResolveTyped. Parse also records the section headers, because
 * HasGroup must find sections that hold no keys. The pointers that the lookups return point into
 * the map, so they last until the next Load or Parse.
 */
#include "KxIniFile.h"

#include "KxFolders.h"
#include "KxString.h"
#include "KxTextParts.h"

namespace Kx::Platform {

namespace {

// Narrower than IsSpace: a line break inside a value is content, not padding to skip.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// What counts as white space between lines and around keys.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && IsSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// Folds ASCII letters only; any other byte must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Key text: %UXXXX is one UTF-16 unit, %XX one Latin-1 character, '\' a '/'.
std::u16string UnescapeKey(std::string_view key)
{
    std::u16string out;
    size_t runStart = 0;
    // Plain text is converted a whole run at a time, so a multi-byte UTF-8 sequence is not cut
    // apart. Each escape flushes the run before it and starts the next run after itself.
    const auto flush = [&](size_t end) { out += FromUtf8String(key.substr(runStart, end - runStart)); };
    for (size_t i = 0; i < key.size();) {
        const char c = key[i];
        if (c == '\\') {
            flush(i);
            out.push_back(u'/');
            runStart = ++i;
        } else if (c == '%' && i + 5 < key.size() && key[i + 1] == 'U' && HexDigit(key[i + 2]) >= 0
                   && HexDigit(key[i + 3]) >= 0 && HexDigit(key[i + 4]) >= 0 && HexDigit(key[i + 5]) >= 0) {
            flush(i);
            // "%U20AC" gives 2<<12 | 0<<8 | 10<<4 | 12 = 0x20AC.
            out.push_back(static_cast<char16_t>((HexDigit(key[i + 2]) << 12) | (HexDigit(key[i + 3]) << 8)
                                                | (HexDigit(key[i + 4]) << 4) | HexDigit(key[i + 5])));
            runStart = i += 6;
        } else if (c == '%' && i + 2 < key.size() && HexDigit(key[i + 1]) >= 0 && HexDigit(key[i + 2]) >= 0) {
            flush(i);
            // "%20" gives 2<<4 | 0 = 0x20, a blank that the trimming of the raw key could not
            // remove.
            out.push_back(static_cast<char16_t>((HexDigit(key[i + 1]) << 4) | HexDigit(key[i + 2])));
            runStart = i += 3;
        } else {
            // A '%' without enough hexadecimal digits after it stays in the run and is copied
            // literally.
            ++i;
        }
    }
    flush(key.size());
    return out;
}

// Removes trailing blanks but never shortens s below limit, which protects characters that came
// from escapes.
void ChopBlanks(std::u16string& s, size_t limit)
{
    while (s.size() > limit && (s.back() == u' ' || s.back() == u'\t'))
        s.pop_back();
}

// Value text after the '=': quotes, escapes and the list commas.
IniFile::Value UnescapeValue(std::string_view s)
{
    IniFile::Value v;
    std::u16string& cur = v.text;
    bool inQuotes = false;
    bool quoted = false; // the current item had quotes: its blanks are kept
    size_t i = 0;
    // Length of cur that ChopBlanks must leave alone. For x\t followed by two raw blanks, the
    // escape sets it to 2, cur grows to 4, and chopping stops at 2, so the tab survives.
    size_t chopLimit = 0;

    const auto skipBlanks = [&] {
        while (i < s.size() && IsBlank(s[i]))
            ++i;
        chopLimit = cur.size();
    };
    skipBlanks();
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\\') {
            // A lone backslash at the end of the value is dropped.
            if (++i >= s.size())
                break;
            const char e = s[i++];
            static constexpr struct {
                char name;
                char16_t value;
            } kSimple[] = {{'a', u'\a'}, {'b', u'\b'}, {'f', u'\f'}, {'n', u'\n'}, {'r', u'\r'}, {'t', u'\t'},
                           {'v', u'\v'}, {'"', u'"'},  {'?', u'?'},  {'\'', u'\''}, {'\\', u'\\'}};
            bool simple = false;
            for (const auto& esc : kSimple) {
                if (e == esc.name) {
                    cur.push_back(esc.value);
                    simple = true;
                    break;
                }
            }
            if (!simple) {
                if (e == 'x' && i < s.size() && HexDigit(s[i]) >= 0) {
                    uint16_t unit = 0;
                    // Takes every hexadecimal digit that follows, not a fixed number; the 16-bit
                    // unit keeps the last four, so \x12345 gives 0x2345.
                    while (i < s.size() && HexDigit(s[i]) >= 0)
                        unit = static_cast<uint16_t>((unit << 4) + HexDigit(s[i++]));
                    cur.push_back(static_cast<char16_t>(unit));
                } else if (e >= '0' && e <= '7') {
                    uint16_t unit = static_cast<uint16_t>(e - '0');
                    // \101 runs through 1, 1*8+0 = 8 and 8*8+1 = 65, which is 'A'.
                    while (i < s.size() && s[i] >= '0' && s[i] <= '7')
                        unit = static_cast<uint16_t>((unit << 3) + (s[i++] - '0'));
                    cur.push_back(static_cast<char16_t>(unit));
                } else if (e == '\n' || e == '\r') {
                    // A backslash before a line break joins the lines; a
                    // two-character break (\r\n or \n\r) is consumed whole.
                    if (i < s.size() && (s[i] == '\n' || s[i] == '\r') && s[i] != e)
                        ++i;
                }
                // Any other escaped character is dropped.
            }
            chopLimit = cur.size();
        } else if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            // Blanks between a closing quote and the next comma are padding. They must be skipped
            // here, because a quoted item is not chopped at its end.
            if (!inQuotes)
                skipBlanks();
        } else if (c == ',' && !inQuotes) {
            if (!quoted)
                ChopBlanks(cur, chopLimit);
            v.isList = true;
            v.list.push_back(std::move(cur));
            // A moved-from string has an unspecified value, so it is cleared before the next item
            // is built in it.
            cur.clear();
            quoted = false;
            ++i;
            skipBlanks();
        } else {
            // Starts one past i because s[i] may be a comma inside quotes; a scan from i would
            // stop at once and the outer loop would never advance.
            size_t j = i + 1;
            while (j < s.size() && s[j] != '\\' && s[j] != '"' && s[j] != ',')
                ++j;
            cur += FromUtf8String(s.substr(i, j - i));
            i = j;
        }
    }
    if (!quoted)
        ChopBlanks(cur, chopLimit);
    // The last item has no comma after it and is added here, so "a," gives the two items "a" and
    // "".
    if (v.isList) {
        v.list.push_back(std::move(cur));
        cur.clear();
    }
    return v;
}

// A plain string that starts with '@' was written as "@@"; other '@' forms are
// typed values.
void ResolveTyped(IniFile::Value& v)
{
    // Runs on the decoded text, so quotes and escapes are already gone. A list is left as it is,
    // even if an item starts with '@'.
    if (v.isList || v.text.empty() || v.text[0] != u'@')
        return;
    if (v.text.size() > 1 && v.text[1] == u'@') {
        v.text.erase(0, 1);
        return;
    }
    for (std::u16string_view prefix : {std::u16string_view(u"@ByteArray("), std::u16string_view(u"@String(")}) {
        // The size test leaves room for the ')' after the prefix. "@String(ab)" has 11 characters
        // and a prefix of 8, so 11-8-1 = 2 are kept; "@String()" gives an empty text.
        if (v.text.size() > prefix.size() && v.text.compare(0, prefix.size(), prefix) == 0 && v.text.back() == u')') {
            v.text = v.text.substr(prefix.size(), v.text.size() - prefix.size() - 1);
            return;
        }
    }
    v.isTyped = true;
}

// A group or key path with '/' between its levels: a backslash counts as '/', and
// empty levels (doubled, leading or trailing separators) are dropped.
std::u16string GroupPath(std::u16string_view name)
{
    std::u16string out;
    for (char16_t c : name) {
        if (c == u'\\')
            c = u'/';
        if (c == u'/' && (out.empty() || out.back() == u'/'))
            continue;
        out.push_back(c);
    }
    // Runs of separators were collapsed above, so at most one can be left at the end: "\A//B/"
    // becomes "A/B".
    if (!out.empty() && out.back() == u'/')
        out.pop_back();
    return out;
}

} // namespace

void IniFile::Parse(std::string_view data)
{
    m_values.clear();
    m_sections.clear();
    if (data.substr(0, 3) == "\xEF\xBB\xBF")
        data.remove_prefix(3);

    std::u16string section; // "" at top level, else "Name/"
    size_t pos = 0;
    while (pos < data.size()) {
        // Also passes blank lines and the line break at which the previous line stopped.
        while (pos < data.size() && IsSpace(data[pos]))
            ++pos;
        const size_t start = pos;
        size_t equals = std::string_view::npos;
        bool inQuotes = false;
        bool comment = false;
        while (pos < data.size()) {
            const char c = data[pos++];
            if (c == '=') {
                // The first '=' outside quotes splits the line, so "a=b=c" has the value "b=c".
                if (!inQuotes && equals == std::string_view::npos)
                    equals = pos - 1;
            } else if (c == '\n' || c == '\r') {
                // A break inside quotes belongs to the value, and the line goes on.
                if (!inQuotes) {
                    --pos;
                    break;
                }
            } else if (c == '\\') {
                // The escaped character is passed unseen, so \" does not toggle the quotes and a
                // backslash before a break does not end the line. Decoding is left to
                // UnescapeValue.
                if (pos < data.size()) {
                    const char next = data[pos++];
                    if (pos < data.size()
                        && ((next == '\n' && data[pos] == '\r') || (next == '\r' && data[pos] == '\n')))
                        ++pos;
                }
            } else if (c == '"') {
                inQuotes = !inQuotes;
            } else if (c == ';') {
                // pos has already moved past the ';', hence the -1. The comment is skipped without
                // looking at its quotes or backslashes, which would otherwise affect the following
                // lines.
                if (pos - 1 == start) {
                    comment = true;
                    while (pos < data.size() && data[pos] != '\n' && data[pos] != '\r')
                        ++pos;
                    break;
                }
                // Steps back onto the ';' so that the next round starts there and skips the rest
                // as a comment.
                if (!inQuotes) {
                    --pos;
                    break;
                }
            }
        }
        if (comment)
            continue;
        const std::string_view line = data.substr(start, pos - start);
        // The scan starts on a character that is not white space, so an empty line means the data
        // has ended.
        if (line.empty())
            break;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            const std::string_view name =
                Trimmed(close == std::string_view::npos ? line.substr(1) : line.substr(1, close - 1));
            // The empty prefix makes later keys top-level ones. The header is not recorded, so it
            // does not count as a group for HasGroup.
            if (EqualsNoCase(name, "general")) {
                section.clear();
            } else {
                // UnescapeKey would keep the '%' here, since "Ge" is not a pair of hexadecimal
                // digits; the name is therefore taken after it, in its own letter case.
                section = EqualsNoCase(name, "%general") ? FromUtf8String(name.substr(1)) : UnescapeKey(name);
                m_sections.push_back(section);
                section.push_back(u'/');
            }
            continue;
        }
        if (equals == std::string_view::npos)
            continue;
        // equals is an offset into data, not into line. For "ab=c" at offset 10 it is 12, so the
        // key is the first 2 characters and the value starts at 3.
        const std::string_view rawKey = Trimmed(line.substr(0, equals - start));
        Value value = UnescapeValue(line.substr(equals - start + 1));
        ResolveTyped(value);
        m_values.insert_or_assign(section + UnescapeKey(rawKey), std::move(value));
    }
}

Result IniFile::Load(const std::string& path)
{
    // Cleared before reading, so a failed Load leaves the object empty instead of holding the
    // previous file's values.
    m_values.clear();
    m_sections.clear();
    std::string data;
    const Result r = ReadSmallFile(path, kMaxFileSize, &data);
    if (r == Kx::KX_OK)
        Parse(data);
    return r;
}

bool IniFile::HasGroup(std::u16string_view group) const
{
    const std::u16string wanted = GroupPath(group);
    // The top level is not a group, even when it holds keys.
    if (wanted.empty())
        return false;
    // itself tells whether an exact match counts: yes for a section header, no for a key. The test
    // for '/' right after the prefix keeps "AB/x" from counting as inside "A".
    const auto inside = [&](std::u16string_view name, bool itself) {
        const std::u16string path = GroupPath(name);
        if (path.size() == wanted.size())
            return itself && path == wanted;
        return path.size() > wanted.size() && path[wanted.size()] == u'/' && path.compare(0, wanted.size(), wanted) == 0;
    };
    for (const std::u16string& section : m_sections) {
        if (inside(section, true))
            return true;
    }
    for (const auto& entry : m_values) {
        if (inside(entry.first, false))
            return true;
    }
    return false;
}

const IniFile::Value* IniFile::FindInGroup(std::u16string_view group, std::u16string_view name) const
{
    if (name.empty())
        return nullptr;
    // Only the group is cleaned; name is appended as given. An empty group adds no '/', so name is
    // then looked up as a top-level key.
    std::u16string wanted = GroupPath(group);
    if (!wanted.empty())
        wanted.push_back(u'/');
    wanted += name;
    if (const Value* v = Find(wanted))
        return v;
    // A section written with other separators ("[A\\B]", "[A//B/]") names the
    // same group: compare the cleaned paths.
    for (const auto& entry : m_values) {
        if (GroupPath(entry.first) == wanted)
            return &entry.second;
    }
    return nullptr;
}

const IniFile::Value* IniFile::Find(std::u16string_view key) const
{
    // The map's transparent comparison takes the view directly, without building a string. Letter
    // case matters.
    const auto it = m_values.find(key);
    return it == m_values.end() ? nullptr : &it->second;
}

Result IniFile::GetString(std::u16string_view key, std::u16string* out) const
{
    const Value* v = Find(key);
    if (v == nullptr || v->isTyped)
        return Kx::EKX_NOT_FOUND;
    // A list of several items has no single text, so it is reported as not found and *out is left
    // alone.
    if (v->isList) {
        if (v->list.size() != 1)
            return Kx::EKX_NOT_FOUND;
        *out = v->list.front();
        return Kx::KX_OK;
    }
    *out = v->text;
    return Kx::KX_OK;
}

} // namespace Kx::Platform
