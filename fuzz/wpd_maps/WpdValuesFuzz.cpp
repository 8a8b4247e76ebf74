// Turns bytes into one phone value (byte 0: the kind; byte 1: which row of
// the key table it is read under; the rest: the payload), converts it to
// every framework type and each result back to every phone kind, and copies
// it through an object both ways. Whatever the value: no conversion writes
// past a buffer or reaches undefined behaviour, a result is empty or of the
// type asked for, a date text never grows past its form, and a value of a
// type's own kind comes back as itself.
#include "../values_strings/FuzzCheck.h"
#include "KxGenObject.h"
#include "KxOpdVariant.h"
#include "KxWpdPropertyMaps.h"
#include "KxWpdVariant.h"

#include <cstring>
#include <string>
#include <vector>

namespace pd = Kx::Platform::pd;
using pd::PropValue;
using pd::ValueKind;
using namespace Kx::Wpd;

namespace {

uint64_t Word(const uint8_t* p, size_t n)
{
    uint64_t w = 0;
    std::memcpy(&w, p, n < 8 ? n : 8);
    return w;
}

PropValue Decode(const uint8_t* data, size_t size)
{
    const auto kind = static_cast<ValueKind>(data[0] % pd::kValueKindCount);
    const uint8_t* p = data + 2;
    const size_t n = size - 2;
    const uint64_t w = Word(p, n);
    double real = 0;
    std::memcpy(&real, &w, sizeof real);
    switch (kind) {
    case ValueKind::Null: return PropValue::NullValue();
    case ValueKind::Error: return PropValue::FromError(static_cast<pd::Status>(w % (pd::kStatusCount + 2)));
    case ValueKind::Bool: return PropValue::FromBool(w & 1);
    case ValueKind::Int8: return PropValue::FromInt8(static_cast<int8_t>(w));
    case ValueKind::Int16: return PropValue::FromInt16(static_cast<int16_t>(w));
    case ValueKind::Int32: return PropValue::FromInt32(static_cast<int32_t>(w));
    case ValueKind::Int64: return PropValue::FromInt64(static_cast<int64_t>(w));
    case ValueKind::UInt8: return PropValue::FromUInt8(static_cast<uint8_t>(w));
    case ValueKind::UInt16: return PropValue::FromUInt16(static_cast<uint16_t>(w));
    case ValueKind::UInt32: return PropValue::FromUInt32(static_cast<uint32_t>(w));
    case ValueKind::UInt64: return PropValue::FromUInt64(w);
    case ValueKind::Float: {
        float f = 0;
        std::memcpy(&f, &w, sizeof f);
        return PropValue::FromFloat(f);
    }
    case ValueKind::Double: return PropValue::FromDouble(real);
    case ValueKind::Date: return PropValue::FromDate(real);
    case ValueKind::FileTime: return PropValue::FromFileTime(w);
    case ValueKind::String: {
        std::u16string text(n / 2, u'\0');
        std::memcpy(text.data(), p, text.size() * 2);
        return PropValue::FromString(std::move(text));
    }
    case ValueKind::Guid: return PropValue::FromGuid(Kx::Guid());
    case ValueKind::Bytes: return PropValue::FromBytes(std::vector<uint8_t>(p, p + n));
    case ValueKind::Collection: return PropValue::FromCollection({PropValue::FromUInt32(static_cast<uint32_t>(w))});
    default: return PropValue();
    }
}

const uint32_t kTypes[] = {0,  1,  2,  3,  4,  6,  7,  8,  10, 11, 17, 18, 19, 20, 28, 29, 30, 32, 33, 58,
                           61, 62, 63, 64, 66, 67, 68, 69, 70, 80, 81, 5,  9,  12, 255};

bool IsIntegerKind(ValueKind k) { return k >= ValueKind::Int8 && k <= ValueKind::UInt64; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 4096)
        return 0;
    const PropValue value = Decode(data, size);
    for (uint32_t type : kTypes) {
        CKxPtr<OpdVariant> framework(new OpdVariant(value, type));
        const uint32_t got = framework->GetType();
        KX_FUZZ_CHECK(got == 0 || got == type);
        KX_FUZZ_CHECK(got == 0 || VarTypeOfKxType(type) != ValueKind::Empty);
        for (uint8_t k = 0; k < pd::kValueKindCount; ++k) {
            const auto vt = static_cast<ValueKind>(k);
            WpdVariant back(framework, vt);
            KX_FUZZ_CHECK(back.Kind() == ValueKind::Empty || back.Kind() == vt);
            if (vt == ValueKind::String && (got == Kx::VarType::Date || got == Kx::VarType::DateTime))
                KX_FUZZ_CHECK(back.Kind() == ValueKind::Empty || back.Value().Text().size() <= 19);
        }
        // A value of the type's own kind comes back as itself.
        const ValueKind own = VarTypeOfKxType(type);
        if (own == value.Kind() && (IsIntegerKind(own) || own == ValueKind::Bool)) {
            WpdVariant same(framework, own);
            KX_FUZZ_CHECK(same.Value() == value);
        }
        if (own == ValueKind::String && value.Kind() == ValueKind::String &&
            value.Text().find(u'\0') == std::u16string::npos) {
            KX_FUZZ_CHECK(WpdVariant(framework, own).Value() == value);
        }
    }

    // Through an object: read under one key of the table, written back.
    size_t rows = 0;
    const KeyTableRow* table = KeyTable(&rows);
    const KeyTableRow& row = table[data[1] % rows];
    pd::Values in;
    in.Set(row.wpd, value);
    CKxPtr<IKxObject> object;
    object.Assign(new CKxGenObject());
    KX_FUZZ_CHECK(Kx::Guard([&] { WpdValuesToProperties(&in, object); }) == Kx::KX_OK);
    pd::Values out;
    KX_FUZZ_CHECK(Kx::Guard([&] { AllPropertiesToWpdValues(object, &out); }) == Kx::KX_OK);
    for (const auto& [key, written] : out.Items())
        KX_FUZZ_CHECK(written.Kind() != ValueKind::Empty);
    return 0;
}
