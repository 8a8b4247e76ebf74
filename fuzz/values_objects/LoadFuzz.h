#pragma once
// One fuzz step for a value loader: load the input; when it loads, the
// value's saved form must load into a fresh value and save to the same bytes.

#include "KxStream.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace KxFuzz {

template <class Value, class Inspect>
int LoadAndResave(const uint8_t* data, size_t size, Inspect&& inspect)
{
    if (size > (1u << 20))
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    CKxPtr<Value> value(new Value());
    CKxBufferStreamer in(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (Kx::Failed(value->Load(&in)))
        return 0;
    inspect(value.Get());
    std::basic_string<uint8_t> saved;
    if (Kx::Failed(Kx::SaveToBytes(value.Get(), &saved)))
        std::abort();
    CKxPtr<Value> again(new Value());
    CKxBufferStreamer in2(saved.data(), static_cast<uint32_t>(saved.size()));
    if (Kx::Failed(again->Load(&in2)) || in2.Position() != saved.size())
        std::abort();
    std::basic_string<uint8_t> resaved;
    if (Kx::Failed(Kx::SaveToBytes(again.Get(), &resaved)) || resaved != saved)
        std::abort();
    return 0;
}

} // namespace KxFuzz
