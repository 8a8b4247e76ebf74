#include "KxArray.h"
#include "KxDate.h"
#include "KxString.h"
#include "SavedForm.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

using namespace KxTest;

namespace {

struct Freer {
    void operator()(void* p) const { std::free(p); }
};
using Utf8Block = std::unique_ptr<char, Freer>;
using WideBlock = std::unique_ptr<char16_t, Freer>;

std::u16string Units(std::initializer_list<int> units)
{
    std::u16string s;
    for (int u : units)
        s.push_back(static_cast<char16_t>(u));
    return s;
}

} // namespace

TEST(StringSavedForm, GoldenBytes)
{
    CKxPtr<CKxString> abc(new CKxString(u"abc"));
    EXPECT_EQ(Saved(abc), B({0x06, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0}));

    CKxPtr<CKxString> empty(new CKxString);
    EXPECT_EQ(Saved(empty), B({0, 0, 0, 0}));

    CKxPtr<CKxString> loaded(new CKxString(u"old"));
    EXPECT_EQ(LoadFrom(loaded, B({0, 0, 0, 0})), Kx::KX_OK);
    EXPECT_EQ(loaded->GetLength(), 0u);
    EXPECT_EQ(LoadFrom(loaded, B({0x06, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0})), Kx::KX_OK);
    EXPECT_TRUE(*loaded == u"abc");

    // A supplementary character travels as its two surrogate units.
    CKxPtr<CKxString> emoji(new CKxString(u"\U0001F600"));
    EXPECT_EQ(Saved(emoji), B({0x04, 0, 0, 0, 0x3D, 0xD8, 0x00, 0xDE}));
}

TEST(StringSavedForm, OddCountAndInnerNulStayInsideTheGivenBytes)
{
    CKxPtr<CKxString> s(new CKxString);
    uint32_t consumed = 0;
    // An odd count (no writer makes one): the dangling byte is no whole unit.
    EXPECT_EQ(LoadFrom(s, B({0x03, 0, 0, 0, 0x61, 0, 0x62, 0x99}), &consumed), Kx::KX_OK);
    EXPECT_TRUE(*s == u"a");
    EXPECT_EQ(consumed, 7u);
    // The text ends at the first NUL unit, but all counted bytes are consumed.
    EXPECT_EQ(LoadFrom(s, B({0x06, 0, 0, 0, 0x61, 0, 0, 0, 0x62, 0}), &consumed), Kx::KX_OK);
    EXPECT_TRUE(*s == u"a");
    EXPECT_EQ(consumed, 10u);
}

TEST(StringSavedForm, LyingCountsFailBeforeAnythingIsAllocated)
{
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"count all ones", B({0xFF, 0xFF, 0xFF, 0xFF, 0x61, 0})},
        {"count past the end", B({0x08, 0, 0, 0, 0x61, 0, 0x62, 0})},
        {"count near the cap", B({0x00, 0x00, 0x00, 0x40, 0x61, 0})},
        {"truncated count", B({0x06, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CKxPtr<CKxString> s(new CKxString(u"old"));
        EXPECT_TRUE(Kx::Failed(LoadFrom(s, c.bytes)));
        EXPECT_EQ(s->GetLength(), 0u); // emptied first, nothing taken
    }
    // Without a known remainder the cap still refuses a huge count, and the
    // stream is never asked for the bytes.
    PipeLikeStream pipe(B({0xFF, 0xFF, 0xFF, 0xFF, 0x61, 0}));
    CKxPtr<CKxString> s(new CKxString);
    EXPECT_TRUE(Kx::Failed(s->Load(&pipe)));
    EXPECT_EQ(pipe.overReads, 0);
}

TEST(StringSavedForm, ShortStreamKeepsWhatWasRead)
{
    PipeLikeStream pipe(B({0x06, 0, 0, 0, 0x61, 0, 0x62, 0}));
    CKxPtr<CKxString> s(new CKxString);
    EXPECT_EQ(s->Load(&pipe), Kx::EKX_FAILED);
    EXPECT_TRUE(*s == u"ab");
}

TEST(String, BuffersAndCopies)
{
    CKxPtr<CKxString> s(new CKxString(u"abc"));
    WideBlock copy(s->AllocCopy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(std::u16string(copy.get(), 4), Units({'a', 'b', 'c', 0}));

    CKxPtr<CKxString> empty(new CKxString);
    EXPECT_EQ(empty->AllocCopy(), nullptr);
    EXPECT_STREQ(empty->ToUtf8(), "");
    EXPECT_EQ(empty->GetBuffer()[0], u'\0');

    CKxPtr<CKxString> null(new CKxString(static_cast<const char16_t*>(nullptr)));
    EXPECT_EQ(null->GetLength(), 0u);
    CKxPtr<CKxString> fromUtf8(new CKxString("h\xC3\xA9llo"));
    EXPECT_TRUE(*fromUtf8 == u"h\u00E9llo");
    CKxPtr<CKxString> fromOther(new CKxString(static_cast<IKxString*>(fromUtf8.Get())));
    EXPECT_TRUE(*fromOther == *fromUtf8);
}

TEST(String, Utf8CacheFollowsTheText)
{
    CKxPtr<CKxString> s(new CKxString(u"Ab"));
    const char* first = s->ToUtf8();
    EXPECT_STREQ(first, "Ab");
    EXPECT_EQ(s->GetUtf8(), first); // same cached block

    ASSERT_EQ(s->Append(u"C"), Kx::KX_OK);
    EXPECT_STREQ(s->ToUtf8(), "AbC");
    ASSERT_EQ(s->ToLower(), Kx::KX_OK);
    EXPECT_STREQ(s->ToUtf8(), "abc");
    ASSERT_EQ(s->ToUpper(), Kx::KX_OK);
    EXPECT_STREQ(s->ToUtf8(), "ABC");
    ASSERT_EQ(s->SetText(u"x"), Kx::KX_OK);
    EXPECT_STREQ(s->ToUtf8(), "x");
    *s = u"y";
    EXPECT_STREQ(s->ToUtf8(), "y");
    ASSERT_EQ(s->Clear(), Kx::KX_OK);
    EXPECT_STREQ(s->ToUtf8(), "");
}

TEST(String, SettersEdgeCases)
{
    CKxPtr<CKxString> s(new CKxString(u"keep"));
    EXPECT_EQ(s->SetUtf8N("abc", 0), Kx::KX_OK);
    EXPECT_EQ(s->GetLength(), 0u);

    ASSERT_EQ(s->SetText(u"keep"), Kx::KX_OK);
    EXPECT_EQ(s->SetUtf8(nullptr), Kx::KX_OK);
    EXPECT_EQ(s->GetLength(), 0u);

    EXPECT_EQ(s->SetUtf8N("ab\0cd", 5), Kx::KX_OK); // ends at the first NUL
    EXPECT_TRUE(*s == u"ab");

    // A count spanning a NUL keeps it inside the text.
    const char16_t withNul[] = {u'a', 0, u'b'};
    EXPECT_EQ(s->SetTextN(withNul, 3), Kx::KX_OK);
    EXPECT_EQ(s->GetLength(), 3u);
    EXPECT_STREQ(s->ToUtf8(), "a");
    EXPECT_FALSE(*s == u"a");
    EXPECT_EQ(Saved(s), B({0x06, 0, 0, 0, 0x61, 0, 0, 0, 0x62, 0}));

    EXPECT_EQ(s->AssignUtf8("chain")->GetLength(), 5u);
}

TEST(String, OperatorsOrderByUnsignedCodeUnits)
{
    CKxString a(u"abc"), prefix(u"ab"), high(u"\uFFFF"), same(u"abc");
    EXPECT_TRUE(prefix < a);
    EXPECT_FALSE(a < prefix);
    EXPECT_TRUE(a < high); // 0xFFFF is a large unsigned unit
    EXPECT_TRUE(a == same);
    EXPECT_FALSE(a == static_cast<const char16_t*>(nullptr));

    const CKxString& self = a; // through a reference: the compiler would flag "a = a"
    a = self;                  // self-assignment keeps the text
    EXPECT_TRUE(a == u"abc");
    a = static_cast<const char16_t*>(nullptr);
    EXPECT_EQ(a.GetLength(), 0u);
    a = same;
    a += &prefix;
    EXPECT_TRUE(a == u"abcab");

    // Copies are values of their own: the count is not copied.
    CKxPtr<CKxString> counted(new CKxString(u"x"));
    CKxString copy(*counted);
    EXPECT_EQ(copy.RefCountForTest(), 0u);
}

TEST(String, InterfacesAnswered)
{
    CKxPtr<CKxString> s(new CKxString(u"x"));
    void* out = nullptr;
    EXPECT_EQ(s->QueryInterface(IID_IKxString, &out), Kx::KX_OK);
    EXPECT_EQ(out, static_cast<IKxString*>(s.Get()));
    EXPECT_EQ(s->RefCountForTest(), 2u);
    s->Release();
    EXPECT_EQ(s->QueryInterface(IID_IKxSerializationNoRef, &out), Kx::KX_OK);
    EXPECT_EQ(s->RefCountForTest(), 1u);
    void* untouched = &out;
    out = untouched;
    EXPECT_EQ(s->QueryInterface(IID_IKxDate, &out), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(out, untouched);

    // A string's saved form loads into a byte buffer as its UTF-16 bytes.
    CKxPtr<CKxData> data(new CKxData);
    CKxPtr<CKxString> ab(new CKxString(u"ab"));
    EXPECT_EQ(data->CopyFrom(ab->Unknown()), Kx::KX_OK);
    ASSERT_EQ(data->GetLength(), 4u);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(data->GetData()), 4), B({0x61, 0, 0x62, 0}));
}

// ---------------------------------------------------------------- conversion

TEST(TextConversion, Utf16ToUtf8)
{
    const struct {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"", ""},
        {u"abc", "abc"},
        {u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
        {Units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
        {Units({0xD83D}), "\xEF\xBF\xBD"},                 // lone high surrogate
        {Units({0xDE00, 'a'}), "\xEF\xBF\xBD" "a"},        // lone low surrogate
        {Units({0xD83D, 'a', 0xD83D}), "\xEF\xBF\xBD" "a" "\xEF\xBF\xBD"},
        {Units({0xDE00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD"}, // pair in the wrong order
    };
    for (const auto& c : cases) {
        Utf8Block block(Kx::WideToUtf8(c.in.c_str()));
        ASSERT_TRUE(block);
        EXPECT_EQ(std::string(block.get()), c.out);
        EXPECT_EQ(Kx::ToUtf8String(c.in), c.out);
    }
    EXPECT_EQ(Kx::WideToUtf8(nullptr), nullptr);
}

TEST(TextConversion, Utf8ToUtf16)
{
    const struct {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"abc", u"abc"},
        {"\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
        {"\xF0\x9F\x98\x80", Units({0xD83D, 0xDE00})},
        {"\xC0\x80", Units({0xFFFD, 0xFFFD})},             // overlong NUL
        {"\xE0\x80\xAF", Units({0xFFFD, 0xFFFD, 0xFFFD})}, // overlong slash
        {"\xED\xA0\x80", Units({0xFFFD, 0xFFFD, 0xFFFD})}, // encoded surrogate
        {"\xF4\x90\x80\x80", Units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})}, // past U+10FFFF
        {"\xE2\x82" "A", Units({0xFFFD, 'A'})},             // truncated, then a letter
        {"a\xE2\x82", Units({'a', 0xFFFD})},                // truncated at the end
        {"\x80\xBF", Units({0xFFFD, 0xFFFD})},              // stray continuations
        {"\xFE\xFF", Units({0xFFFD, 0xFFFD})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        WideBlock block(Kx::Utf8ToWide(c.in.data(), static_cast<int32_t>(c.in.size())));
        ASSERT_TRUE(block);
        EXPECT_EQ(std::u16string(block.get()), c.out);
        EXPECT_EQ(Kx::FromUtf8String(c.in), c.out);
    }
    // Byte count 0 gives nothing; -1 converts up to and including the NUL.
    EXPECT_EQ(Kx::Utf8ToWide("abc", 0), nullptr);
    WideBlock empty(Kx::Utf8ToWide("", -1));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty.get()[0], 0);
    // A counted input without NUL still ends in a terminator.
    WideBlock counted(Kx::Utf8ToWide("abcdef", 3));
    EXPECT_EQ(std::u16string(counted.get()), u"abc");
}

// ---------------------------------------------------------------- case mapping

namespace {

struct CaseCase {
    char16_t in, lower, upper;
};

const CaseCase kCaseCases[] = {
    {u'A', u'a', u'A'},
    {u'z', u'z', u'Z'},
    {u'1', u'1', u'1'},
    {u'\u00C4', u'\u00E4', u'\u00C4'}, // A with diaeresis
    {u'\u00FF', u'\u00FF', u'\u0178'}, // y with diaeresis: upper is outside Latin-1
    {u'\u00DF', u'\u00DF', u'\u00DF'}, // sharp s has no one-unit upper case
    {u'\u1E9E', u'\u00DF', u'\u1E9E'}, // capital sharp s
    {u'I', u'i', u'I'},                // never the Turkish dotless i
    {u'\u0130', u'i', u'\u0130'},      // capital I with dot above
    {u'\u0131', u'\u0131', u'I'},      // dotless i
    {u'\u00B5', u'\u00B5', u'\u039C'}, // micro sign
    {u'\u03A3', u'\u03C3', u'\u03A3'}, // sigma
    {u'\u03C2', u'\u03C2', u'\u03A3'}, // final sigma
    {u'\u0414', u'\u0434', u'\u0414'}, // Cyrillic De
    {u'\u01C5', u'\u01C6', u'\u01C4'}, // title-case Dz with caron
    {u'\uFF21', u'\uFF41', u'\uFF21'}, // full-width A
    {0xD801, 0xD801, 0xD801}, // surrogates map to themselves
    {0xDC00, 0xDC00, 0xDC00},
    {u'\u4E2D', u'\u4E2D', u'\u4E2D'},
};

void ExpectCaseTable()
{
    for (const auto& c : kCaseCases) {
        SCOPED_TRACE(static_cast<int>(c.in));
        EXPECT_EQ(Kx::ToLowerUnit(c.in), c.lower);
        EXPECT_EQ(Kx::ToUpperUnit(c.in), c.upper);
    }
    CKxString s(u"Stra\u00DFe \u0130\u03A3\u0414");
    ASSERT_EQ(s.ToLower(), Kx::KX_OK);
    EXPECT_TRUE(s == u"stra\u00DFe i\u03C3\u0434");
    ASSERT_EQ(s.ToUpper(), Kx::KX_OK);
    EXPECT_TRUE(s == u"STRA\u00DFE I\u03A3\u0414");
    EXPECT_EQ(Kx::ToUtf8String(u"\u00C4\U0001F600"), "\xC3\x84\xF0\x9F\x98\x80");
    EXPECT_EQ(Kx::FromUtf8String("\xC3\x84\xFF"), u"\u00C4\uFFFD");
}

} // namespace

TEST(CaseMapping, SameAnswerWhateverTheLocale)
{
    // The C library's mapping changes with the locale (in "C" it maps ASCII
    // only); ours must not. Try every locale this machine can switch to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    int tried = 0;
    for (const char* name : {"C", "POSIX", "C.UTF-8", "C.utf8", "tr_TR.UTF-8", "de_DE.UTF-8", "en_US.UTF-8"}) {
        if (!std::setlocale(LC_ALL, name))
            continue;
        SCOPED_TRACE(name);
        ++tried;
        ExpectCaseTable();
    }
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_GE(tried, 2);
}

TEST(CaseMapping, MapsAreConsistent)
{
    // Every unit the lower map changes is upper or title case itself: its
    // lower form maps back up to a unit that maps down to the same lower form.
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        const char16_t u = static_cast<char16_t>(c);
        const char16_t lower = Kx::ToLowerUnit(u);
        if (lower != u) {
            EXPECT_EQ(Kx::ToLowerUnit(Kx::ToUpperUnit(lower)), lower) << std::hex << c;
        }
        // Mapping twice changes nothing more.
        EXPECT_EQ(Kx::ToLowerUnit(lower), lower) << std::hex << c;
    }
}
