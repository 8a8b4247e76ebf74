#pragma once
// Checked reading and ordered writing of the Qt data-stream forms that the
// per-device settings file holds (strings, byte arrays, id and number lists,
// id-keyed maps), on a stream at any version and byte order.
//
// The file comes from disk and may be damaged or hostile: every length and
// count is checked against the bytes left on the stream's device and against
// a cap before anything is allocated. A check that fails puts the stream in
// ReadCorruptData and logs why, so the caller's next status test stops it.
//
// Maps are written by hand, largest key first, and read with equal keys
// kept (QMultiMap): the files carry the order Qt 4 wrote maps in, which Qt 6's
// own QMap streaming does not keep.

#include <QByteArray>
#include <QDataStream>
#include <QList>
#include <QMultiMap>
#include <QString>
#include <QUuid>

namespace Kx::App {

namespace KxStreamIO {

// Caps of what one file may hold, far above any real phone's settings.
inline constexpr quint32 kMaxCount = 1u << 20;          // entries of one list or map
inline constexpr quint32 kMaxStringBytes = 1u << 20;    // bytes of one string
inline constexpr quint32 kMaxByteArrayBytes = 1u << 26; // bytes of one byte array (the phone's picture)

// Bytes each element takes on the stream at least.
inline constexpr qint64 kUuidBytes = 16;
inline constexpr qint64 kStringMinBytes = 4;

// Bytes left to read on the stream's device (0 without a device).
qint64 bytesLeft(const QDataStream& in);
// The offset of the stream's device (-1 without a device), for log texts.
qint64 position(const QDataStream& in);

// Puts the stream in ReadCorruptData (unless it already failed) and logs the
// reason with the offset.
void markCorrupt(QDataStream& in, const char* what);

// Reads a quint32 count (a qint32 count reads the same bytes: a negative one
// exceeds every cap) and checks count * minElementBytes against the bytes
// left and count against cap. False, the stream failed, otherwise.
[[nodiscard]] bool readCount(QDataStream& in, quint32& count, qint64 minElementBytes, const char* what,
                             quint32 cap = kMaxCount);

// QString: quint32 byte count (0xFFFFFFFF for a null string) and UTF-16 code
// units in the stream's byte order. Null and empty strings keep apart.
[[nodiscard]] bool readString(QDataStream& in, QString& out, quint32 cap = kMaxStringBytes);
// QByteArray: quint32 length (0xFFFFFFFF for a null array) and the bytes.
[[nodiscard]] bool readByteArray(QDataStream& in, QByteArray& out, quint32 cap = kMaxByteArrayBytes);

// QList<T>: quint32 count, then the elements first to last. Reading clears
// the list first.
void writeIdList(QDataStream& out, const QList<QUuid>& list);
[[nodiscard]] bool readIdList(QDataStream& in, QList<QUuid>& list);
void writeU64List(QDataStream& out, const QList<quint64>& list);
[[nodiscard]] bool readU64List(QDataStream& in, QList<quint64>& list);
void writeStringList(QDataStream& out, const QList<QString>& list);
[[nodiscard]] bool readStringList(QDataStream& in, QList<QString>& list);

// QMap<QUuid, V>: quint32 count, then key and value pairs from the largest
// key to the smallest (equal keys in the order that reads them back the same).
template <class V, class WriteValue>
void writeMapLargestFirst(QDataStream& out, const QMultiMap<QUuid, V>& map, WriteValue writeValue)
{
    out << quint32(map.size());
    for (auto it = map.constEnd(); it != map.constBegin();) {
        --it;
        out << it.key();
        writeValue(out, it.value());
    }
}

// Reads the pairs in stream order, keeping equal keys; empties the map again
// when the stream fails on the way. minValueBytes: the least a value takes.
template <class V, class ReadValue>
[[nodiscard]] bool readMap(QDataStream& in, QMultiMap<QUuid, V>& map, qint64 minValueBytes, const char* what,
                           ReadValue readValue)
{
    map.clear();
    quint32 count = 0;
    if (!readCount(in, count, kUuidBytes + minValueBytes, what))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        QUuid key;
        V value{};
        in >> key;
        if (in.status() != QDataStream::Ok || !readValue(in, value)) {
            map.clear();
            return false;
        }
        map.insert(key, value);
    }
    if (in.status() != QDataStream::Ok) {
        map.clear();
        return false;
    }
    return true;
}

} // namespace KxStreamIO

} // namespace Kx::App
