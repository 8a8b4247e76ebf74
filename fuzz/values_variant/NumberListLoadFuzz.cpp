// Feeds bytes to the number-list loaders: the first byte chooses the kind
// (8, 16, 32, 64-bit or date-time), the rest is the record. A loaded list
// must save exactly the bytes it read and load back to the same form.
#include "../values_strings/FuzzCheck.h"
#include "KxNumberList.h"

using namespace KxFuzz;

namespace {

template <class L>
void RoundTrip(const Bytes& record)
{
    CKxPtr<L> list(new L);
    Bytes copy = record;
    CKxBufferStreamer s(copy.data(), static_cast<uint32_t>(copy.size()));
    IKxSerialization* ser = list.Get();
    const Kx::Result r = ser->Load(&s);
    // Never more elements than the bytes read could hold.
    KX_FUZZ_CHECK(uint64_t{list->GetCount()} * sizeof(list->Items()[0]) <= s.Position());
    if (Kx::Failed(r))
        return;
    const Bytes saved = SaveOf(list);
    KX_FUZZ_CHECK(saved == record.substr(0, s.Position()));
    CKxPtr<L> again(new L);
    KX_FUZZ_CHECK(again->CopyFrom(list->Unknown()) == Kx::KX_OK);
    KX_FUZZ_CHECK(SaveOf(again) == saved);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const Bytes record(data + 1, size - 1);
    switch (data[0] % 5) {
    case 0:
        RoundTrip<CKxUInt8List>(record);
        break;
    case 1:
        RoundTrip<CKxUInt16List>(record);
        break;
    case 2:
        RoundTrip<CKxUInt32List>(record);
        break;
    case 3:
        RoundTrip<CKxUInt64List>(record);
        break;
    default:
        RoundTrip<CKxDateTimeList>(record);
        break;
    }
    return 0;
}
