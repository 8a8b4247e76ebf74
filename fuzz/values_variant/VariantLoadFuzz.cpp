// Feeds bytes to the variant's loader. A loaded variant must save exactly the
// bytes it read, load back equal, and survive every getter, the ones that
// rebuild objects and lists from the stored bytes included.
#include "VariantGetters.h"

using namespace KxFuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    Bytes input(data, size);
    CKxPtr<CKxVariant> v(new CKxVariant);
    CKxBufferStreamer s(input.data(), static_cast<uint32_t>(input.size()));
    const Kx::Result r = v->Load(&s);
    KX_FUZZ_CHECK(s.Position() <= input.size());
    if (Kx::Succeeded(r)) {
        const Bytes saved = SaveOf(v);
        KX_FUZZ_CHECK(saved == Bytes(data, s.Position()));
        CKxPtr<CKxVariant> again(new CKxVariant);
        KX_FUZZ_CHECK(Kx::Succeeded(LoadOf(again, saved)));
        KX_FUZZ_CHECK(again->IsEqual(v->Unknown()));
        KX_FUZZ_CHECK(again->CopyFrom(v->Unknown()) == Kx::KX_OK);
        KX_FUZZ_CHECK(SaveOf(again) == saved);
    }
    // A failed load leaves no bytes behind, only (at most) the type code.
    if (Kx::Failed(r))
        KX_FUZZ_CHECK(v->GetLength() == 0);
    TouchEveryGetter(v.Get());
    return 0;
}
