/*
 * Reads and writes length-prefixed values on a QDataStream and refuses damaged input before
 * allocating memory for it. Strings and byte arrays share one block reader and lists share one
 * template; both hold the length or count found on the stream against the bytes still left. A
 * failure shows twice: the function returns false and the stream's status leaves Ok, so later
 * checked reads on that stream return false too. The writers leave the stream's status to their
 * caller.
 */
#include "KxDataStreamIO.h"

#include <QDebug>
#include <QIODevice>

namespace Kx::App {

namespace KxStreamIO {

qint64 bytesLeft(const QDataStream& in)
{
    QIODevice* device = in.device();
    return device ? device->bytesAvailable() : 0;
}

qint64 position(const QDataStream& in)
{
    QIODevice* device = in.device();
    return device ? device->pos() : -1;
}

void markCorrupt(QDataStream& in, const char* what)
{
    // Only the first failure is logged, and setStatus likewise keeps the first error. The offset
    // is where reading stopped, so for a bad count it lies behind the count's own four bytes.
    if (in.status() == QDataStream::Ok)
        qWarning().noquote() << QStringLiteral("KxStreamIO: damaged %1 at byte %2").arg(QLatin1String(what)).arg(position(in));
    in.setStatus(QDataStream::ReadCorruptData);
}

bool readCount(QDataStream& in, quint32& count, qint64 minElementBytes, const char* what, quint32 cap)
{
    count = 0;
    quint32 raw = 0;
    in >> raw;
    if (in.status() != QDataStream::Ok)
        return false;
    // The product is taken in 64 bits, so a large count cannot wrap round to a small one. Five ids
    // need 5 * 16 = 80 bytes: with 79 left the read fails here, before the caller loops.
    if (raw > cap || qint64(raw) * minElementBytes > bytesLeft(in)) {
        markCorrupt(in, what);
        return false;
    }
    count = raw;
    return true;
}

namespace {

// A length-prefixed block: quint32 length (0xFFFFFFFF: a null array) and
// the bytes, the length checked against the cap and the bytes left.
bool readBlock(QDataStream& in, QByteArray& out, quint32 cap, const char* what)
{
    out = QByteArray();
    quint32 length = 0;
    in >> length;
    if (in.status() != QDataStream::Ok)
        return false;
    if (length == 0xFFFFFFFFu)
        return true;
    if (length > cap || qint64(length) > bytesLeft(in)) {
        markCorrupt(in, what);
        return false;
    }
    QByteArray data(qsizetype(length), Qt::Uninitialized);
    if (in.readRawData(data.data(), int(length)) != int(length)) {
        in.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    // The empty literal gives an array that is not null, which is how readString tells a zero
    // length from the null marker.
    out = length == 0 ? QByteArray("") : data;
    return true;
}

} // namespace

bool readString(QDataStream& in, QString& out, quint32 cap)
{
    out = QString();
    QByteArray raw;
    if (!readBlock(in, raw, cap, "string"))
        return false;
    if (raw.isNull())
        return true;
    if (raw.size() % 2 != 0) {
        markCorrupt(in, "string (odd byte count)");
        return false;
    }
    QString text(raw.size() / 2, Qt::Uninitialized);
    const bool bigEndian = in.byteOrder() == QDataStream::BigEndian;
    const auto* bytes = reinterpret_cast<const uchar*>(raw.constData());
    // The raw bytes bypass the stream's own byte swapping, so each unit is put together by hand:
    // big-endian 00 41 and little-endian 41 00 both give 0x0041, the letter A.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const uchar a = bytes[2 * i];
        const uchar b = bytes[2 * i + 1];
        text[i] = QChar(char16_t(bigEndian ? (a << 8 | b) : (b << 8 | a)));
    }
    // A zero length is an empty, not a null, string.
    out = raw.isEmpty() ? QString(QLatin1String("")) : text;
    return true;
}

bool readByteArray(QDataStream& in, QByteArray& out, quint32 cap)
{
    return readBlock(in, out, cap, "byte array");
}

namespace {

template <class T, class WriteOne>
void writeList(QDataStream& out, const QList<T>& list, WriteOne writeOne)
{
    out << quint32(list.size());
    for (const T& value : list)
        writeOne(out, value);
}

template <class T, class ReadOne>
bool readList(QDataStream& in, QList<T>& list, qint64 minElementBytes, const char* what, ReadOne readOne)
{
    list.clear();
    quint32 count = 0;
    if (!readCount(in, count, minElementBytes, what))
        return false;
    // Elements read before a failure stay in the list, unlike in readMap, so callers have to heed
    // the result.
    for (quint32 i = 0; i < count; ++i) {
        T value{};
        if (!readOne(in, value))
            return false;
        list.append(value);
    }
    return in.status() == QDataStream::Ok;
}

template <class T>
bool readPlain(QDataStream& in, T& value)
{
    in >> value;
    return in.status() == QDataStream::Ok;
}

template <class T>
void writePlain(QDataStream& out, const T& value)
{
    out << value;
}

} // namespace

void writeIdList(QDataStream& out, const QList<QUuid>& list)
{
    writeList(out, list, writePlain<QUuid>);
}

bool readIdList(QDataStream& in, QList<QUuid>& list)
{
    return readList(in, list, kUuidBytes, "id list", readPlain<QUuid>);
}

void writeU64List(QDataStream& out, const QList<quint64>& list)
{
    writeList(out, list, writePlain<quint64>);
}

bool readU64List(QDataStream& in, QList<quint64>& list)
{
    return readList(in, list, 8, "number list", readPlain<quint64>);
}

void writeStringList(QDataStream& out, const QList<QString>& list)
{
    writeList(out, list, writePlain<QString>);
}

bool readStringList(QDataStream& in, QList<QString>& list)
{
    // Goes through readString rather than readPlain, so that each string's length meets the cap
    // too.
    return readList(in, list, kStringMinBytes, "string list", [](QDataStream& s, QString& v) { return readString(s, v); });
}

} // namespace KxStreamIO

} // namespace Kx::App
