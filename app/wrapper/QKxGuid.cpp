/*
 * Converts ids by building integers from bytes, so the result does not depend on the machine's
 * byte order; only the raw swap works on memory images.
 */
#include "QKxGuid.h"

#include <cstring>

namespace Kx::App {

QUuid guidToQUuid(const unsigned char* bytes16)
{
    // Bytes 01 02 03 04 give 0x01020304.
    const auto be = [bytes16](int at, int count) {
        uint v = 0;
        for (int i = 0; i < count; ++i)
            v = v << 8 | bytes16[at + i];
        return v;
    };
    return QUuid(be(0, 4), static_cast<ushort>(be(4, 2)), static_cast<ushort>(be(6, 2)), bytes16[8], bytes16[9],
                 bytes16[10], bytes16[11], bytes16[12], bytes16[13], bytes16[14], bytes16[15]);
}

QUuid guidToQUuid(const Kx::Guid& guid)
{
    return guidToQUuid(guid.bytes.data());
}

bool guidEqualsQUuid(const Kx::Guid& guid, const QUuid& uuid)
{
    return guidToQUuid(guid) == uuid;
}

Kx::Guid quuidToGuid(const QUuid& uuid)
{
    // toRfc4122 writes the first three fields big-endian, as the engine keeps them.
    const QByteArray bytes = uuid.toRfc4122();
    Kx::Guid guid;
    std::memcpy(guid.bytes.data(), bytes.constData(), guid.bytes.size());
    return guid;
}

void swapGuidByteOrder(void* destination, const void* source)
{
    // Reading all 16 bytes before writing any lets both pointers name one buffer.
    unsigned char in[16];
    std::memcpy(in, source, sizeof in);
    // The table is its own inverse: 0 and 3 trade places, so swapping twice restores the input.
    static constexpr int kFrom[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    unsigned char out[16];
    for (int i = 0; i < 16; ++i)
        out[i] = in[kFrom[i]];
    std::memcpy(destination, out, sizeof out);
}

} // namespace Kx::App
