#pragma once
// Conversions between the engine's 16-byte ids and QUuid.
//
// The engine keeps an id as 16 bytes whose first three fields (4, 2 and 2
// bytes) are big-endian, followed by 8 bytes as they are: the order
// QUuid::toRfc4122 writes. A QUuid keeps those three fields as native
// integers, so its memory image differs from the engine's bytes in the first
// eight bytes on a little-endian machine. Every id that crosses between the
// engine and Qt code goes through these helpers.

#include "KxGuid.h"

#include <QUuid>

namespace Kx::App {

// The QUuid of an engine id: data1 is bytes 0-3 read big-endian, data2 bytes
// 4-5, data3 bytes 6-7, data4 bytes 8-15 in order.
QUuid guidToQUuid(const Kx::Guid& guid);
QUuid guidToQUuid(const unsigned char* bytes16);

// True when the engine id, read as guidToQUuid reads it, is the QUuid.
bool guidEqualsQUuid(const Kx::Guid& guid, const QUuid& uuid);

// The engine id of a QUuid: the inverse of guidToQUuid.
Kx::Guid quuidToGuid(const QUuid& uuid);

// Copies 16 bytes, reversing the byte order inside the first field (4 bytes)
// and inside each of the next two (2 bytes each); bytes 8-15 are copied as
// they are. It turns the memory image of a QUuid into the engine's bytes and
// back. Source and destination may be the same buffer.
void swapGuidByteOrder(void* destination, const void* source);

} // namespace Kx::App
