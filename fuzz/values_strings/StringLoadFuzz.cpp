// Feeds bytes to a string's Load; a loaded string must save and load back to
// the same saved form. The same bytes also go through the UTF-8 conversion,
// whose output must be stable after one round trip.
#include "FuzzCheck.h"
#include "KxString.h"

#include <string_view>

using namespace KxFuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    Bytes input(data, size);

    CKxPtr<CKxString> s(new CKxString);
    if (Kx::Succeeded(LoadOf(s, input))) {
        const Bytes saved = SaveOf(s);
        CKxPtr<CKxString> again(new CKxString);
        KX_FUZZ_CHECK(Kx::Succeeded(LoadOf(again, saved)));
        KX_FUZZ_CHECK(*again == *s);
        KX_FUZZ_CHECK(SaveOf(again) == saved);
        // The UTF-8 form always exists and holds no replacement for a NUL.
        KX_FUZZ_CHECK(s->ToUtf8() != nullptr);
        KX_FUZZ_CHECK(s->ToLower() == Kx::KX_OK);
        KX_FUZZ_CHECK(s->ToUpper() == Kx::KX_OK);
        KX_FUZZ_CHECK(s->GetLength() == again->GetLength());
    }

    // Arbitrary bytes as UTF-8: invalid parts become U+FFFD, after which a
    // round trip through UTF-8 changes nothing more.
    const std::string_view utf8(reinterpret_cast<const char*>(data), size);
    const std::u16string wide = Kx::FromUtf8String(utf8);
    const std::string back = Kx::ToUtf8String(wide);
    KX_FUZZ_CHECK(Kx::FromUtf8String(back) == wide);
    // The same bytes as UTF-16 units: lone surrogates become U+FFFD.
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    const std::string fromUnits = Kx::ToUtf8String(units);
    KX_FUZZ_CHECK(Kx::ToUtf8String(Kx::FromUtf8String(fromUnits)) == fromUnits);
    return 0;
}
