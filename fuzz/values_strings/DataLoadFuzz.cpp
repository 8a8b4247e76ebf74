// Feeds bytes to the loaders of the raw byte values: the first byte chooses
// the byte buffer, the array's own form or the array's variant form, the rest
// is the record. A loaded value must save and load back to the same form.
#include "FuzzCheck.h"
#include "KxArray.h"

using namespace KxFuzz;

namespace {

Bytes SaveVariant(IKxArray* a)
{
    CKxBufferStreamer s;
    KX_FUZZ_CHECK(Kx::Succeeded(s.Allocate(static_cast<uint32_t>(Kx::ArrayVariantFormSize(a)))));
    KX_FUZZ_CHECK(Kx::Succeeded(Kx::SaveArrayVariantForm(a, &s)));
    return Bytes(s.Data(), s.Size());
}

Kx::Result LoadVariant(IKxArray* a, Bytes bytes)
{
    CKxBufferStreamer s(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return Kx::LoadArrayVariantForm(&s, a);
}

template <class T>
void RoundTrip(const Bytes& record)
{
    CKxPtr<T> v(new T);
    if (Kx::Failed(LoadOf(v, record)))
        return;
    const Bytes saved = SaveOf(v);
    CKxPtr<T> again(new T);
    KX_FUZZ_CHECK(Kx::Succeeded(LoadOf(again, saved)));
    KX_FUZZ_CHECK(SaveOf(again) == saved);
    KX_FUZZ_CHECK(again->CopyFrom(v->Unknown()) == Kx::KX_OK);
    KX_FUZZ_CHECK(SaveOf(again) == saved);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const Bytes record(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        RoundTrip<CKxData>(record);
        break;
    case 1:
        RoundTrip<CKxArray>(record);
        break;
    default: {
        CKxPtr<CKxArray> a(new CKxArray);
        if (Kx::Succeeded(LoadVariant(a, record))) {
            const Bytes saved = SaveVariant(a);
            CKxPtr<CKxArray> again(new CKxArray);
            KX_FUZZ_CHECK(Kx::Succeeded(LoadVariant(again, saved)));
            KX_FUZZ_CHECK(SaveVariant(again) == saved);
        }
        break;
    }
    }
    return 0;
}
