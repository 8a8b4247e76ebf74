// Feeds bytes to the variant's loader. A loaded variant must save exactly the
// bytes it read, load back equal, and survive every getter.
#include "../values_strings/FuzzCheck.h"
#include "KxArray.h"
#include "KxDate.h"
#include "KxNumberList.h"
#include "KxString.h"
#include "KxVariant.h"

using namespace KxFuzz;

namespace {

void TouchEveryGetter(CKxVariant* v)
{
    int8_t i8;
    uint8_t u8;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    float f;
    double d;
    bool b;
    Kx::Guid g;
    Kx::PropKey k;
    v->GetInt8(&i8);
    v->GetUInt8(&u8);
    v->GetInt16(&i16);
    v->GetUInt16(&u16);
    v->GetInt32(&i32);
    v->GetUInt32(&u32);
    v->GetInt64(&i64);
    v->GetUInt64(&u64);
    v->GetFloat(&f);
    v->GetDouble(&d);
    v->GetBool(&b);
    v->GetDateValue(&u32);
    v->GetDateTimeValue(&i64);
    v->GetGuid(&g);
    v->GetPropKey(&k);
    { CKxPtr<IKxDate> x; v->GetDate(x.ResetForOutput()); }
    { CKxPtr<IKxDateTime> x; v->GetDateTime(x.ResetForOutput()); }
    { CKxPtr<IKxString> x; v->GetString(x.ResetForOutput()); }
    { CKxPtr<IKxData> x; v->GetData(x.ResetForOutput()); }
    { CKxPtr<IKxArray> x; v->GetArray(x.ResetForOutput()); }
    { CKxPtr<IKxList<uint8_t>> x; v->GetUInt8List(x.ResetForOutput()); }
    { CKxPtr<IKxList<uint16_t>> x; v->GetUInt16List(x.ResetForOutput()); }
    { CKxPtr<IKxList<uint32_t>> x; v->GetUInt32List(x.ResetForOutput()); }
    { CKxPtr<IKxList<uint64_t>> x; v->GetUInt64List(x.ResetForOutput()); }
    { CKxPtr<IKxList<uint64_t>> x; v->GetDateTimeList(x.ResetForOutput()); }
    uint32_t number = 0;
    CKxPtr<CKxVariant> target(new CKxVariant);
    v->GetObjectRecord(&number, &g, target.Get()->Unknown());
}

} // namespace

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
